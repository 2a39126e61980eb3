// The audio receive mixer stream's measurements: the play timer's
// scheduling error, the device pulls, the on-demand mixing time, the
// stream's talk-spurt text derived from its tracks' texts, the report every
// 200 ticks, the stop log, and the statistics record with its log.
//
// Everything here runs on the stream's task queue.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/streams/cir_stream_audio_rx_mix_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char* const kTag = kCirArmTag;
constexpr char kStatTag[] = "CIR_STAT";
// The gap is compared in whole milliseconds and must exceed this: 20.9 ms truncates to 20 and
// passes as normal, 21 ms is recorded as abnormal.
constexpr int64_t kAbnormalMs = 20;
// A talk-spurt text longer than this many characters is folded into totals by summarize; at
// exactly 128 it is left alone.
constexpr size_t kRtstSummarizeLen = 128;
// Caps the track descriptions in one report. Inactive tracks are skipped without using up the cap.
constexpr uint32_t kMaxPrintedTracks = 15;
constexpr char kI64Fmt[] = "%lld~%lld(m=%.3f,s=%.3f,cnt=%u)";
constexpr char kFltFmt[] = "%.3f~%.3f(m=%.3f,s=%.3f,cnt=%u)";
// Prints the minimum and maximum with six decimals, where kFltFmt gives three.
constexpr char kOnDemandFmt[] = "%f~%f(m=%.3f,s=%.3f,cnt=%u)";

// "%lld~%lld(m=%.3f,s=%.3f,cnt=%u)"; the deviation is sqrt(sum / count), 0
// without samples.
std::string print_i64(const osm_math_sti64_t& st) {
  char buf[128];
  // The sum is divided by the count before the root, so it has to be a sum of squared deviations:
  // a sum of 50 over 2 samples prints 5. Testing the count first avoids 0/0, which would print as
  // a NaN.
  const double sd = st.count ? std::sqrt(st.sum / st.count) : 0.0;
  // Minimum and maximum are printed as 0 when there are no samples, so whatever an empty
  // accumulator holds in them never reaches the log.
  snprintf(buf, sizeof buf, kI64Fmt, static_cast<long long>(st.count ? st.min : 0),
           static_cast<long long>(st.count ? st.max : 0), static_cast<double>(st.mean), sd, st.count);
  return buf;
}

std::string print_flt(const osm_math_stflt_t& st, const char* fmt) {
  char buf[128];
  osm_math_stflt_print_fmt(&st, fmt, buf, sizeof buf);
  return buf;
}

// Both halves must receive the same samples: the report clears per after each round, while cum
// runs on until _rx_mix_stat_reset.
void add_i64(cir_arm_i64_pair_t* p, int64_t v) {
  osm_math_sti64_update(&p->per, v);
  osm_math_sti64_update(&p->cum, v);
}

void add_flt(cir_arm_flt_pair_t* p, float v) {
  osm_math_stflt_update(&p->per, v);
  osm_math_stflt_update(&p->cum, v);
}

// Counts frames by letter, separately from the run-length text. The totals survive when summarize
// replaces the text, and only _rx_mix_rtst_init zeroes them. Letters without a counter are
// ignored.
void bump(cir_arm_rtst_t* r, int32_t type) {
  switch (type) {
    case 'T': ++r->cnt_t; break;
    case 'S': ++r->cnt_s; break;
    case 'L': ++r->cnt_l; break;
    case 'K': ++r->cnt_k; break;
    case 'N': ++r->cnt_n; break;
    case 'R': ++r->cnt_r; break;
    default: break;
  }
}

// Bounds the text's growth by replacing it with the letter totals: A is T, B is S, C is L, D is K,
// E is N and F is R. The counters are not cleared, so a later summary again covers everything
// since init and must not be added to an earlier one.
void summarize(cir_stream_audio_rx_mix_t* s) {
  cir_arm_rtst_t* r = &s->rtst;
  if (!r->text || osm_ostr_get_len(r->text) <= kRtstSummarizeLen) return;
  // Six letters and six 64-bit numbers of at most 20 characters need 127 bytes with the
  // terminator, so the summary is not cut.
  char sum[160];
  snprintf(sum, sizeof sum, "A%lldB%lldC%lldD%lldE%lldF%lld", static_cast<long long>(r->cnt_t),
           static_cast<long long>(r->cnt_s), static_cast<long long>(r->cnt_l), static_cast<long long>(r->cnt_k),
           static_cast<long long>(r->cnt_n), static_cast<long long>(r->cnt_r));
  // Logged before the replacement, because the detailed runs are gone from the text afterwards.
  OSM_LOG(OSM_LOG_INFO, kTag, "Summarize rtst string %s -> %s", osm_ostr_get_str(r->text), sum);
  osm_ostr_set(r->text, sum);
}

}  // namespace

// ---- scheduling and pulls ---------------------------------------------------------------

void _rx_mix_stat_reset(cir_stream_audio_rx_mix_t* s) {
  // Zeroing also clears last_tick_ns and last_pull_ns, whose 0 means that no earlier tick or pull
  // exists to measure from. The accumulators then go through their own reset instead of relying on
  // zero bytes being their empty state.
  s->st = cir_audio_rx_mix_internal_stat_t{};
  osm_math_sti64_reset(&s->st.abnormal.per);
  osm_math_sti64_reset(&s->st.abnormal.cum);
  for (cir_arm_flt_pair_t* p : {&s->st.asb_delay, &s->st.pull_len, &s->st.pull_intv}) {
    osm_math_stflt_reset(&p->per);
    osm_math_stflt_reset(&p->cum);
  }
  osm_math_stflt_reset(&s->st.ondemand_ms);
}

void _rx_mix_update_schedule_error(cir_stream_audio_rx_mix_t* s, int64_t now) {
  // The first tick has no predecessor, so it only sets the starting point; measuring from 0 would
  // record a huge false delay.
  if (s->st.last_tick_ns == 0) {
    s->st.last_tick_ns = now;
    return;
  }
  const int64_t elapsed = (now - s->st.last_tick_ns) / OSM_NS_PER_MS;
  // The pair feeds the periodic report and is cleared with the stream's internal statistics.
  // abnormal_sched is kept beside it because getstat copies that one into the statistics record.
  if (elapsed > kAbnormalMs) {
    add_i64(&s->st.abnormal, elapsed);
    osm_math_sti64_update(&s->abnormal_sched, elapsed);
    OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(elapsed));
  }
  // Early and late ticks count alike: 3 ms too soon and 3 ms too late both give a deviation of 3.
  const int64_t dev = std::llabs(elapsed - kCirArmTimerMs);
  // Exponential smoothing with a tenth of weight on the newest tick. Starting at 0, two deviations
  // of 10 ms in a row give 1.0 and then 1.9, so one bad tick moves the value little.
  s->st.scherr = 0.9 * s->st.scherr + 0.1 * static_cast<double>(dev);
  osm_mvwnd_val_update(s->sch_err, &now, dev, nullptr);
  s->st.last_tick_ns = now;
}

void _rx_mix_task_update_smplcnt(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  // The arguments are taken in the order the poster packed them, with exactly these types: time in
  // nanoseconds, samples wanted, sample rate, samples held. Changing one side alone would misread
  // all that follows.
  const auto time = osm_ova_next_as<int64_t>(ctx->args);
  const auto wanted = osm_ova_next_as<uint32_t>(ctx->args);
  const auto rate = osm_ova_next_as<uint32_t>(ctx->args);
  const auto held = osm_ova_next_as<uint32_t>(ctx->args);
  osm_mvwnd_val_update(s->pull_wnd, &time, wanted, nullptr);
  // A rate of 0 would divide by zero, so the two lengths are skipped then, while the interval
  // below is still measured. 480 samples wanted at 48000 Hz are recorded as 10 ms.
  if (rate) {
    add_flt(&s->st.pull_len, static_cast<float>(static_cast<double>(wanted) * 1000.0 / rate));
    add_flt(&s->st.asb_delay, static_cast<float>(static_cast<double>(held) * 1000.0 / rate));
  }
  // The division is done in floating point to keep fractions: 10,500,000 ns between pulls is
  // recorded as 10.5 ms. The first pull has nothing to be measured against.
  if (s->st.last_pull_ns != 0) add_flt(&s->st.pull_intv, static_cast<float>(static_cast<double>(time - s->st.last_pull_ns) / 1e6));
  s->st.last_pull_ns = time;
}

void _rx_mix_task_update_dec_time(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_mix_t*>(ctx->obj);
  // The poster must pack the elapsed milliseconds as a 64-bit integer.
  const auto ms = static_cast<float>(osm_ova_next_as<int64_t>(ctx->args));
  // This accumulator has no per-report half: the report prints it without clearing it.
  // get_frame_ms takes the same sample for the statistics record.
  osm_math_stflt_update(&s->st.ondemand_ms, ms);
  osm_math_stflt_update(&s->get_frame_ms, ms);
}

// ---- talk-spurt text ------------------------------------------------------------------------

bool _rx_mix_rtst_init(cir_stream_audio_rx_mix_t* s) {
  // Frees the text of an earlier init first; the assignment below would otherwise lose the pointer
  // and leak it.
  _rx_mix_rtst_release(s);
  cir_arm_rtst_t* r = &s->rtst;
  *r = cir_arm_rtst_t{};
  // '*' means that no run is open, so the first frame added writes nothing and just starts a run.
  r->type = '*';
  // Frames mixed before this point are left out: the first update begins at the following index.
  r->last_index = s->st.mixed;
  r->text = osm_ostr_create(s->base.zone);
  // When only the allocation fails, the created text stays in the record, and _rx_mix_rtst_release
  // frees it.
  if (!r->text || !osm_ostr_alloc(r->text, 1024)) {
    OSM_LOG_ASSERT("ostr creation fail");
    return false;
  }
  return true;
}

void _rx_mix_rtst_release(cir_stream_audio_rx_mix_t* s) {
  osm_ostr_release(s->rtst.text);
  // With the pointer cleared, appending and summarizing are skipped and _rx_mix_rtst_text gives an
  // empty string.
  s->rtst.text = nullptr;
}

// Run-length encodes one frame. Only a change of letter writes to the text, and what it writes is
// the run just ended: T, T, S leaves "T2" in the text with a run of one S still open.
void _rx_mix_rtst_add_with_type(cir_stream_audio_rx_mix_t* s, int32_t type) {
  cir_arm_rtst_t* r = &s->rtst;
  bump(r, type);
  if (r->type == type) {
    ++r->run;
    return;
  }
  if (r->type != '*' && r->text)
    osm_ostr_add_format(r->text, -1, "%c%lld", static_cast<char>(r->type), static_cast<long long>(r->run));
  r->type = type;
  r->run = 1;
  summarize(s);
}

// Writes out the open run, which the text lacks until then, and goes back to '*'. After T, T, S
// the text becomes "T2S1". A frame added later starts a new run even if its letter is the same as
// the last one.
void _rx_mix_rtst_flush(cir_stream_audio_rx_mix_t* s) {
  cir_arm_rtst_t* r = &s->rtst;
  if (r->type != '*' && r->text)
    osm_ostr_add_format(r->text, -1, "%c%lld", static_cast<char>(r->type), static_cast<long long>(r->run));
  r->type = '*';
  r->run = 0;
  summarize(s);
}

int32_t _rx_mix_find_track_rtst_type(const char* text, int64_t index) {
  // Walks the runs and adds up their lengths until the 1-based index is covered. In "T5S3" index 5
  // gives T, index 6 gives S, and index 9 lies past the end and gives U.
  int64_t sum = 0;
  const char* p = text;
  while (p && *p) {
    const char c = *p++;
    char* end = nullptr;
    const long long n = strtoll(p, &end, 10);
    // A letter without digits or one outside this set ends the search. Indexes covered by the runs
    // before the bad place have already been answered by then.
    if (end == p || (c != 'K' && c != 'L' && c != 'S' && c != 'T' && c != 'U')) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid rtst string:%s", text);
      return 'U';
    }
    sum += n;
    if (sum >= index) return c;
    p = end;
  }
  return 'U';
}

// Reduces the tracks' letters for one frame to the stream's letter. Talk on one track along with
// loss or K on another gives R: t=2, l=1 is R. Without talk the order is K, L, S, so k=1, l=2 is
// K. If there are texts but none covers the frame, the result is N.
int32_t _rx_mix_classify(int32_t t, int32_t s, int32_t l, int32_t k, bool any) {
  if (!any) return 'N';
  if (t > 0) return l == 0 && k == 0 ? 'T' : 'R';
  if (k > 0) return 'K';
  if (l > 0) return 'L';
  if (s > 0) return 'S';
  return 'N';
}

void _rx_mix_update_rtst(cir_stream_audio_rx_mix_t* s) {
  cir_arm_rtst_t* r = &s->rtst;
  // Tracks that are inactive or have an empty text are left out, so an empty list means that no
  // track had anything to say and each pending frame becomes N.
  std::vector<std::string> texts;
  for (osm_list_t* n = s->tracks.next; n && n != &s->tracks; n = n->next) {
    cir_stream_audio_rx_mix_track_t* t = cir_arm_track_of(n);
    if (!cir_stream_audio_rx_mix_track_is_active(t)) continue;
    osm_ostr_t* text = cir_stream_audio_rx_mix_track_get_rtst(t);
    if (text && osm_ostr_get_len(text) > 0) texts.emplace_back(osm_ostr_get_str(text));
  }
  // The tracks' texts count frames from the stream's open, as the mixed count does.
  for (int64_t i = r->last_index + 1; i <= s->st.mixed; ++i) {
    // Each frame mixed since the last update is classified once: with last_index 400 and mixed
    // 402, frames 401 and 402 are added. A track answering U is not counted.
    int32_t ct = 0, cs = 0, cl = 0, ck = 0;
    for (const std::string& text : texts) {
      switch (_rx_mix_find_track_rtst_type(text.c_str(), i)) {
        case 'T': ++ct; break;
        case 'S': ++cs; break;
        case 'L': ++cl; break;
        case 'K': ++ck; break;
        default: break;
      }
    }
    _rx_mix_rtst_add_with_type(s, _rx_mix_classify(ct, cs, cl, ck, !texts.empty()));
  }
  // Advanced even when no text was found; otherwise the same frames would be added again next
  // time.
  r->last_index = s->st.mixed;
  // The track texts are restarted only after all pending frames were read from them, as the
  // restart discards what the loop above needs.
  for (osm_list_t* n = s->tracks.next; n && n != &s->tracks; n = n->next) {
    cir_stream_audio_rx_mix_track_t* t = cir_arm_track_of(n);
    if (cir_stream_audio_rx_mix_track_is_active(t)) cir_stream_audio_rx_mix_track_reset_rtst(t);
  }
}

const char* _rx_mix_rtst_text(const cir_stream_audio_rx_mix_t* s) {
  // The pointer belongs to the stream's text, which appends and summaries change, so use it at
  // once and do not keep it. It is never null as long as the text itself yields a string, which
  // suits the %s formats.
  return s->rtst.text ? osm_ostr_get_str(s->rtst.text) : "";
}

// ---- report and stop log ---------------------------------------------------------------------

void _rx_mix_print_info(cir_stream_audio_rx_mix_t* s) {
  cir_audio_rx_mix_internal_stat_t& st = s->st;
  // Counted before the level check, so the number advances also for reports that are not printed.
  ++st.describes;
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    // Printed through %5s, the empty string becomes a five-space indent.
    const char* sp = "";
    OSM_LOG(OSM_LOG_INFO, kTag,
            "\n[%03d] AudRxMixStream describe state scherr=%fms\n%5s Audio sample buffered delay ms = %s/%s\n%5s "
            "Playout sample length ms = %s/%s\n%5s Playout interval ms = %s/%s\n%5s Abnormal timer scheduling = "
            "%s/%s\n%5s on_demand elapsed time ms =%s\n%5s RTST:%s\n%5s Active track count = %u",
            st.describes, st.scherr, sp, print_flt(st.asb_delay.per, kFltFmt).c_str(),
            print_flt(st.asb_delay.cum, kFltFmt).c_str(), sp, print_flt(st.pull_len.per, kFltFmt).c_str(),
            print_flt(st.pull_len.cum, kFltFmt).c_str(), sp, print_flt(st.pull_intv.per, kFltFmt).c_str(),
            print_flt(st.pull_intv.cum, kFltFmt).c_str(), sp, print_i64(st.abnormal.per).c_str(),
            print_i64(st.abnormal.cum).c_str(), sp, print_flt(st.ondemand_ms, kOnDemandFmt).c_str(), sp,
            _rx_mix_rtst_text(s), sp, s->active_groups);
    if (s->region) cir_stream_audio_rx_mix_region_print_info(s->region, 1);
    // Counts printed tracks, not visited ones, so a run of inactive tracks at the front cannot
    // hide active ones behind it.
    uint32_t printed = 0;
    for (osm_list_t* n = s->tracks.next; n && n != &s->tracks && printed < kMaxPrintedTracks; n = n->next) {
      cir_stream_audio_rx_mix_track_t* t = cir_arm_track_of(n);
      if (!cir_stream_audio_rx_mix_track_is_active(t)) continue;
      cir_stream_audio_rx_mix_track_print_info(t);
      ++printed;
    }
  }
  // Cleared even when logging is off, so the next report covers one interval only. The cumulative
  // halves are kept.
  osm_math_sti64_reset(&st.abnormal.per);
  osm_math_stflt_reset(&st.asb_delay.per);
  osm_math_stflt_reset(&st.pull_len.per);
  osm_math_stflt_reset(&st.pull_intv.per);
}

void _rx_mix_stop_log(cir_stream_audio_rx_mix_t* s) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  const cir_audio_rx_mix_internal_stat_t& st = s->st;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s\n", "cir_audio_rx_mix_internal_stat_t",
                  "StopLog: Internal Audio Rx Mix Stream Stat");
  osm_log_msg_add(&msg, "Count of play timer schedule(osm_int64_t): %lld\n", static_cast<long long>(st.ticks));
  osm_log_msg_add(&msg, "Count of On-demand frame(osm_int64_t): %lld\n", static_cast<long long>(st.ondemand));
  osm_log_msg_add(&msg, "Count of already having enough samples(osm_int64_t): %lld\n", static_cast<long long>(st.enough));
  osm_log_msg_add(&msg, "Count of mixed frame(osm_int64_t): %lld\n", static_cast<long long>(st.mixed));
  osm_log_msg_add(&msg, "Count of print describe(osm_int_t): %d\n", st.describes);
  osm_log_msg_add(&msg, "(osm_char_t*): %s", _rx_mix_rtst_text(s));
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// ---- the statistics record ---------------------------------------------------------------------

void cir_stream_audio_rx_mix_stat_init(cir_stream_audio_rx_mix_stat_t* st) {
  if (!st) return;
  // The sub-records are initialized after the zeroing, because their own init may set values other
  // than zero and the zeroing would wipe them.
  memset(st, 0, sizeof *st);
  cir_stream_stat_reset(&st->base);
  cir_stat_net_rx_init(&st->net_rx);
  cir_stat_rtp_rx_init(&st->rtp_rx);
  cir_stat_fec_rx_init(&st->fec_rx);
}

bool cir_stream_audio_rx_mix_iface_getstat(cir_stream_t* b, cir_stat_t* stat) {
  cir_stream_audio_rx_mix_t* s = cir_arm_of(b);
  // The caller owns the buffer and states its capacity. On failure neither the buffer nor
  // stat->size is touched.
  if (!stat || !stat->data || stat->capacity < sizeof(cir_stream_audio_rx_mix_stat_t)) {
    OSM_LOG_ASSERT("Invalid buffer size");
    return false;
  }
  auto* rec = static_cast<cir_stream_audio_rx_mix_stat_t*>(stat->data);
  // Done before anything is filled in, so the three receive parts hold their initial values when
  // there is no region or it cannot report.
  cir_stream_audio_rx_mix_stat_init(rec);
  cir_stream_fill_stat(b, &rec->base);
  rec->abnormal_sched = s->abnormal_sched;
  rec->get_frame_ms = s->get_frame_ms;
  cir_stream_audio_rx_mix_region_stat_t rs{};
  if (s->region && cir_stream_audio_rx_mix_region_getstat(s->region, &rs)) {
    rec->net_rx = rs.net_rx;
    rec->rtp_rx = rs.rtp_rx;
    rec->fec_rx = rs.fec_rx;
  }
  // A text longer than the field is cut and stays terminated.
  snprintf(rec->rtst, sizeof rec->rtst, "%s", _rx_mix_rtst_text(s));
  // Set only on success. logstat demands exactly this size before it reads the record.
  stat->size = sizeof *rec;
  return true;
}

void cir_stream_audio_rx_mix_iface_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  if (!stat || !stat->data || stat->size != sizeof(cir_stream_audio_rx_mix_stat_t)) {
    OSM_LOG_ASSERT("Invalid data size");
    return;
  }
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  const auto* rec = static_cast<const cir_stream_audio_rx_mix_stat_t*>(stat->data);
  osm_ostr_t* t = osm_ostr_create(nullptr);
  if (!t) return;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s\n", "cir_stream_audio_rx_mix_stat_t", title ? title : "");
  cir_stream_stat_print(&rec->base, "%s", t, 0);
  // Building a std::string from a null pointer is undefined, so a text without a string is
  // replaced by an empty one. The same guard is used for the parts below.
  osm_log_msg_add_lines(&msg, (std::string(osm_ostr_get_str(t) ? osm_ostr_get_str(t) : "") + "\n").c_str(),
                        "Stream Base(cir_stream_stat_t): ");
  cir_stat_net_rx_print(&rec->net_rx, "%s", t, 0);
  osm_log_msg_add_lines(&msg, (std::string(osm_ostr_get_str(t) ? osm_ostr_get_str(t) : "") + "\n").c_str(),
                        "NET-RX(cir_stat_net_rx_t): ");
  cir_stat_rtp_rx_print(&rec->rtp_rx, "%s", t, 0);
  osm_log_msg_add_lines(&msg, (std::string(osm_ostr_get_str(t) ? osm_ostr_get_str(t) : "") + "\n").c_str(),
                        "RTP-RX(cir_stat_rtp_rx_t): ");
  cir_stat_fec_rx_print(&rec->fec_rx, "%s", t, 0);
  osm_log_msg_add_lines(&msg, (std::string(osm_ostr_get_str(t) ? osm_ostr_get_str(t) : "") + "\n").c_str(),
                        "FEC-RX(cir_stat_fec_rx_t): ");
  osm_log_msg_add(&msg, "Rtst(osm_char_t): %s\n", rec->rtst);
  osm_log_msg_add(&msg, "Abnormal scheduling, wakeup is too late (msec)(osm_math_sti64_t): %s\n",
                  print_i64(rec->abnormal_sched).c_str());
  osm_log_msg_add(&msg, "Elapsed time(ms) of get_frame when asb is not enough(osm_math_stflt_t): %s",
                  print_flt(rec->get_frame_ms, "%f~%f(m=%.3f,s=%.3f,cnt=%u)").c_str());
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(t);
}
