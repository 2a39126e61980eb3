// The audio receive stream's statistics: the record the stream base
// collects (getstat, logstat), the periodic description every 200 ticks
// (2 s), the stop log, the pull statistics task and the histogram of the
// delay played frames experienced.
//
// Everything here runs on the stream's task queue.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/flows/cir_flow_fec_receiver.h"
#include "media/nodes/cir_node_aud_fsb.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "media/streams/cir_stream_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

// Turns the receive stream's counters, accumulators and delay histogram into log texts and into
// one flat record. Values arrive through the add functions and the pull task and go to a periodic
// and a cumulative accumulator side by side. The describe step prints both and then clears the
// periodic half, so its next report covers just the time in between; counters get the same effect
// from marks. The stop log reads the cumulative halves. getstat fills a caller's record from the
// stream and its modules, and logstat prints such a record. The histogram must exist before delays
// are added or a record is filled.
const char* const kTag = kCirAudioRxTag;
constexpr char kStatTag[] = "CIR_STAT";
constexpr char kDashes[] = "---------------------------------------------------------";

// The limits widen as the delay grows: steps of 20 ms up to 200, of 40 up to 400, of 80 up to 800
// and of 100 up to 1000. The first two entries share the limit 0 and differ by label alone. The
// row count must equal CIR_STREAM_AUDIO_RX_DELAY_BINS; fewer rows would still compile and leave
// entries with a null label.
const cir_stat_uhist_def_t kDelayBins[CIR_STREAM_AUDIO_RX_DELAY_BINS] = {
    {"U", 0},     {"0", 0},     {"20", 20},   {"40", 40},   {"60", 60},   {"80", 80},   {"100", 100}, {"120", 120},
    {"140", 140}, {"160", 160}, {"180", 180}, {"200", 200}, {"240", 240}, {"280", 280}, {"320", 320}, {"360", 360},
    {"400", 400}, {"480", 480}, {"560", 560}, {"640", 640}, {"720", 720}, {"800", 800}, {"900", 900}, {"O", 1000},
};

// The periodic and cumulative texts of an accumulator pair, "%s/%s".
struct PairText {
  // Both buffers lie in the struct itself, so a returned PairText owns its texts and they stay
  // valid while a message is put together.
  char per[128];
  char cum[128];
};

PairText text_of(const cir_audio_rx_u32_pair_t& p) {
  PairText t;
  osm_math_stu32_print(&p.per, t.per, sizeof t.per);
  osm_math_stu32_print(&p.cum, t.cum, sizeof t.cum);
  return t;
}

PairText text_of(const cir_audio_rx_flt_pair_t& p) {
  PairText t;
  osm_math_stflt_print(&p.per, t.per, sizeof t.per);
  osm_math_stflt_print(&p.cum, t.cum, sizeof t.cum);
  return t;
}

// The late-wakeup accumulators are two separate fields and not a pair struct, so this overload
// takes the halves one by one.
PairText text_of(const osm_math_sti64_t& per, const osm_math_sti64_t& cum) {
  PairText t;
  osm_math_sti64_print(&per, t.per, sizeof t.per);
  osm_math_sti64_print(&cum, t.cum, sizeof t.cum);
  return t;
}

// Both halves must get each value: the describe step clears per alone, and cum has to keep what
// was cleared there.
void add_flt(cir_audio_rx_flt_pair_t* p, float v) {
  osm_math_stflt_update(&p->per, v);
  osm_math_stflt_update(&p->cum, v);
}

// A module's statistics into `out` when it answers with the expected kind;
// otherwise the part is left alone. The module writes its own tagged record
// into a scratch area large enough for any of them, never into `out`.
template <typename Tagged, typename Rec>
bool module_stat(cir_module_t* m, int32_t kind, Rec Tagged::*field, Rec* out, const char* label) {
  // As large as Tagged or 4096 bytes, whichever is more, and aligned for any fundamental type, so
  // the cast to Tagged below reads properly aligned memory.
  constexpr size_t kScratch = sizeof(Tagged) > 4096 ? sizeof(Tagged) : 4096;
  alignas(std::max_align_t) unsigned char scratch[kScratch];
  if (cir_stream_util_module_stat(m, kind, scratch, sizeof scratch)) {
    *out = reinterpret_cast<const Tagged*>(scratch)->*field;
    return true;
  }
  // A missing part does not fail the caller: getstat ignores this result and its record keeps the
  // initial values for the part.
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", label);
  return false;
}

void print_part(osm_log_mmsg_t* msg, const char* label, osm_ostr_t* s) {
  // A null string prints as an empty part. The temporary std::string lives until the call returns,
  // so its c_str pointer is valid for the whole call.
  osm_log_msg_add_lines(msg, (std::string(s ? osm_ostr_get_str(s) : "") + "\n").c_str(), "%s: ", label);
}

}  // namespace

bool _rx_stat_create(cir_stream_audio_rx_t* s) {
  s->st.delay_hist = cir_stat_uhist_create(kDelayBins, CIR_STREAM_AUDIO_RX_DELAY_BINS);
  // _rx_stat_add_delay and getstat pass this pointer straight on, so a failure has to reach the
  // caller and not just the log.
  if (!s->st.delay_hist) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "delay histogram creation fail");
    return false;
  }
  return true;
}

void _rx_stat_release(cir_stream_audio_rx_t* s) {
  cir_stat_uhist_release(s->st.delay_hist);
  s->st.delay_hist = nullptr;
}

// Clears the counters, marks and stop texts. The accumulators, the histogram and last_pull_ns are
// not part of it.
void _rx_stat_reset_counters(cir_stream_audio_rx_t* s) {
  cir_audio_rx_stats_t& st = s->st;
  st.ticks = st.ondemand = st.pplc = st.gplc = st.played = st.enough = 0;
  st.init_plc = st.late = st.removed = st.rx_pkts = 0;
  st.describes = 0;
  // The marks go to zero together with their counters. The describe step prints counter minus
  // mark, so an old mark of 500 against a fresh counter of 20 would show as -480.
  st.mark_rx = st.mark_pplc = st.mark_gplc = st.mark_played = 0;
  for (int i = 0; i < 3; ++i) st.stop_text[i][0] = '\0';
  // Slot 3 holds the dashed line that closes the stop log; slots 0 to 2 stay empty until
  // _rx_stat_stop_log fills them.
  snprintf(st.stop_text[3], sizeof st.stop_text[3], "%s", kDashes);
}

void _rx_stat_add_u32(cir_audio_rx_u32_pair_t* pair, uint32_t value) {
  osm_math_stu32_update(&pair->per, value);
  osm_math_stu32_update(&pair->cum, value);
}

void _rx_stat_add_delay(cir_stream_audio_rx_t* s, int64_t delay_ms) {
  cir_stat_uhist_add(s->st.delay_hist, static_cast<double>(delay_ms));
}

// Books one pull of samples. The arguments are read in the order time, samples requested, sample
// rate, samples held, and must be packed in that order, because each read moves on to the next
// value.
void _rx_task_update_smplcnt_wnd(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  const auto time = osm_ova_next_as<int64_t>(ctx->args);
  const auto requested = osm_ova_next_as<uint32_t>(ctx->args);
  const auto rate = osm_ova_next_as<uint32_t>(ctx->args);
  const auto held = osm_ova_next_as<uint32_t>(ctx->args);
  cir_audio_rx_stats_t& st = s->st;
  // The window gets the raw sample count even when the rate is 0; the millisecond figures below
  // have to divide by the rate and are skipped then.
  osm_mvwnd_val_update(s->pull_wnd, &time, requested, nullptr);
  if (rate > 0) {
    // Samples to milliseconds: 480 samples at 48000 Hz are 480 * 1000 / 48000 = 10 ms. The product
    // is taken in double, so a large count does not overflow 32 bits.
    add_flt(&st.pull_len, static_cast<float>(static_cast<double>(requested) * 1000.0 / rate));
    add_flt(&st.asb_at_pull, static_cast<float>(static_cast<double>(held) * 1000.0 / rate));
  }
  // Zero means that there was no earlier pull, so the first one records no interval. Later pulls
  // at 5,000,000 ns and 25,000,000 ns give 20 ms.
  if (st.last_pull_ns != 0)
    add_flt(&st.pull_intv, static_cast<float>(static_cast<double>(time - st.last_pull_ns) / OSM_NS_PER_MS));
  st.last_pull_ns = time;
}

// Describes the time since the last call and then opens a new period. The marks and resets at the
// end run whatever the log level is, so raising the level later yields figures for one period and
// not for the whole run so far.
void _rx_print_info(cir_stream_audio_rx_t* s) {
  cir_audio_rx_stats_t& st = s->st;
  ++st.describes;
  // Sixteen texts are formatted below, work that is skipped when the message would not be logged.
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    const PairText asb = text_of(st.asb_at_pull);
    const PairText len = text_of(st.pull_len);
    const PairText intv = text_of(st.pull_intv);
    const PairText reqd = text_of(st.reqd_delay);
    const PairText target = text_of(st.target);
    const PairText frame = text_of(st.frame_delay);
    const PairText fsb_asb = text_of(st.fsb_asb_delay);
    const PairText abnormal = text_of(st.abnormal_per, st.abnormal_cum);
    const char* b = " ";
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    // The packet count is the distance to the mark: 1500 packets in all with a mark of 1400 print
    // as 100.
    osm_log_msg_add(&msg, "\n[%03d] AudRxStream describe state(%s) Last rxed=%lldpkts scherr=%fms\n", st.describes,
                    _rx_state_to_str(s->state), static_cast<long long>(st.rx_pkts - st.mark_rx), s->sch_err_avg);
    osm_log_msg_add(&msg, "%5s Audio sample buffered delay ms = %s/%s\n", b, asb.per, asb.cum);
    osm_log_msg_add(&msg, "%5s Playout sample length ms = %s/%s\n", b, len.per, len.cum);
    osm_log_msg_add(&msg, "%5s Playout interval ms = %s/%s\n", b, intv.per, intv.cum);
    // Each count shows the period first and the running total in brackets: 12 PLC frames with a
    // mark of 9 print as 3(12).
    osm_log_msg_add(&msg, "%5s PlayedPLC=%lld(%lld) GeneratedPLC=%lld(%lld) PlayedFrame=%lld(%lld)\n", b,
                    static_cast<long long>(st.pplc - st.mark_pplc), static_cast<long long>(st.pplc),
                    static_cast<long long>(st.gplc - st.mark_gplc), static_cast<long long>(st.gplc),
                    static_cast<long long>(st.played - st.mark_played), static_cast<long long>(st.played));
    osm_log_msg_add(&msg, "%5s Last frame's play out delay=%ums target_fsd=%dms \n", b, st.frame_delay.cum.last,
                    static_cast<int>(s->target_fsd));
    // asb may be null here and then counts as 0 samples.
    osm_log_msg_add(&msg, "%5s Last buffered delay = %ums(fsbcount=%d + asbuff=%usmpl)\n", b,
                    st.fsb_asb_delay.cum.last, cir_frame_stream_buff_get_frame_count(s->fsb),
                    s->asb ? cir_audio_sample_buff_get_sample_count(s->asb) : 0u);
    osm_log_msg_add(&msg, "%5s Required  delay %s/%s\n", b, reqd.per, reqd.cum);
    osm_log_msg_add(&msg, "%5s TargetFSB delay %s/%s\n", b, target.per, target.cum);
    osm_log_msg_add(&msg, "%5s Frame exp delay %s/%s\n", b, frame.per, frame.cum);
    osm_log_msg_add(&msg, "%5s FSB + ASB delay %s/%s\n", b, fsb_asb.per, fsb_asb.cum);
    osm_log_msg_add(&msg, "%5s Abnormal timer scheduling %s/%s\n", b, abnormal.per, abnormal.cum);
    osm_log_msg_add(&msg, "%5s RTST=%s\n", b, _rx_rtst_text(s));
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  // Closes the period: the marks take the present totals and the per halves are emptied, while the
  // cum halves keep running.
  st.mark_rx = st.rx_pkts;
  st.mark_pplc = st.pplc;
  st.mark_gplc = st.gplc;
  st.mark_played = st.played;
  osm_math_stflt_reset(&st.asb_at_pull.per);
  osm_math_stflt_reset(&st.pull_len.per);
  osm_math_stflt_reset(&st.pull_intv.per);
  osm_math_stu32_reset(&st.reqd_delay.per);
  osm_math_stu32_reset(&st.target.per);
  osm_math_stu32_reset(&st.frame_delay.per);
  osm_math_stu32_reset(&st.fsb_asb_delay.per);
  osm_math_sti64_reset(&st.abnormal_per);
}

// The three texts are written before the level check, so stop_text is filled even when nothing is
// logged. They come from the cum halves, which the describe step does not reset, and so reach back
// beyond the last period.
void _rx_stat_stop_log(cir_stream_audio_rx_t* s) {
  cir_audio_rx_stats_t& st = s->st;
  osm_math_stu32_print(&st.reqd_delay.cum, st.stop_text[0], sizeof st.stop_text[0]);
  osm_math_stu32_print(&st.target.cum, st.stop_text[1], sizeof st.stop_text[1]);
  osm_math_stu32_print(&st.frame_delay.cum, st.stop_text[2], sizeof st.stop_text[2]);
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s\n", "cir_audio_rx_internal_stat_t", "StopLog: Internal Audio Rx Stream Stat");
  osm_log_msg_add(&msg, "Count of play timer schedule(osm_int64_t): %lld\n", static_cast<long long>(st.ticks));
  osm_log_msg_add(&msg, "Count of On-demand frame(osm_int64_t): %lld\n", static_cast<long long>(st.ondemand));
  osm_log_msg_add(&msg, "Count of playing PLC frame(osm_int64_t): %lld\n", static_cast<long long>(st.pplc));
  osm_log_msg_add(&msg, "Count of generated PLC frame(osm_int64_t): %lld\n", static_cast<long long>(st.gplc));
  osm_log_msg_add(&msg, "Count of playing a frame(osm_int64_t): %lld\n", static_cast<long long>(st.played));
  osm_log_msg_add(&msg, "Count of already having enough samples(osm_int64_t): %lld\n", static_cast<long long>(st.enough));
  osm_log_msg_add(&msg, "Count of PLC frame in RX_ST_INIT(osm_int64_t): %lld\n", static_cast<long long>(st.init_plc));
  osm_log_msg_add(&msg, "Count of late frame(osm_int64_t): %lld\n", static_cast<long long>(st.late));
  osm_log_msg_add(&msg, "Count of removed internal-fsb frame(osm_int64_t): %lld\n", static_cast<long long>(st.removed));
  osm_log_msg_add(&msg, "Count of received rtp packets(osm_int64_t): %lld\n", static_cast<long long>(st.rx_pkts));
  osm_log_msg_add(&msg, "Count of print describe(osm_int_t): %d\n", st.describes);
  osm_log_msg_add(&msg, "Stat of Required Delay   (osm_char_t*): %s\n", st.stop_text[0]);
  osm_log_msg_add(&msg, "Stat of Target FSB Delay (osm_char_t*): %s\n", st.stop_text[1]);
  osm_log_msg_add(&msg, "Stat of Frm PlayOut Delay(osm_char_t*): %s\n", st.stop_text[2]);
  osm_log_msg_add(&msg, "(osm_char_t*): %s", st.stop_text[3]);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// Fills the buffer in layers: zeros, initial values of the module parts, the stream's own figures,
// then whatever the modules answer. Later layers overwrite earlier ones, so the order matters.
bool cir_stream_audio_rx_iface_getstat(cir_stream_t* b, cir_stat_t* stat) {
  cir_stream_audio_rx_t* s = cir_audio_rx_of(b);
  OSM_LOG(OSM_LOG_DBG, kTag, "%s", __func__);
  // A larger buffer is accepted; a smaller one would be overrun by the memset.
  if (!stat || !stat->data || stat->capacity < sizeof(cir_stream_audio_rx_stat_t)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid buffer size");
    return false;
  }
  auto* rec = static_cast<cir_stream_audio_rx_stat_t*>(stat->data);
  memset(rec, 0, sizeof *rec);
  cir_stat_net_rx_init(&rec->net_rx);
  cir_stat_rtp_rx_init(&rec->rtp_rx);
  cir_stat_fec_rx_init(&rec->fec_rx);
  cir_stat_aud_fsb_init(&rec->aud_fsb);
  cir_stat_uhist_get_bins(s->st.delay_hist, rec->delay_hist, CIR_STREAM_AUDIO_RX_DELAY_BINS);
  cir_stream_fill_stat(b, &rec->base);
  rec->target_fsd = s->st.target.cum;
  rec->frame_play_delay = s->st.frame_delay.cum;
  rec->abnormal_sched = s->st.abnormal_cum;
  rec->last_abnormal_ms = s->st.last_abnormal_ms;
  snprintf(rec->rtst, sizeof rec->rtst, "%s", _rx_rtst_text(s));
  rec->init_plc = s->st.init_plc;
  // Each call names the module's record type through a member pointer, and with it the part to
  // copy and its destination. The call returns true even if a module gives no answer.
  module_stat(s->net_rx, CIR_NODE_STAT_KIND_NET_RX, &cir_node_net_rx_stat_t::rec, &rec->net_rx, "net_rx");
  module_stat(s->rtp_rx, CIR_NODE_STAT_KIND_RTP_RX, &cir_node_rtp_rx_stat_t::rec, &rec->rtp_rx, "rtp_rx");
  module_stat(s->fec_rx, CIR_FEC_RECEIVER_STAT_KIND, &cir_flow_fec_receiver_stat_rec_t::stat, &rec->fec_rx, "fec_rx");
  module_stat(s->fsb_node, CIR_NODE_STAT_KIND_AUD_FSB, &cir_node_aud_fsb_stat_t::rec, &rec->aud_fsb, "aud_fsb");
  // Set last and on success only, because logstat accepts a record when its size is exactly this.
  stat->size = sizeof *rec;
  return true;
}

// Works from the record alone; the stream argument is unused, so the figures are those of the
// moment getstat ran.
void cir_stream_audio_rx_iface_logstat(cir_stream_t*, cir_stat_t* stat, const char* title) {
  OSM_LOG(OSM_LOG_DBG, kTag, "%s", __func__);
  // An exact match, unlike the capacity check in getstat: size tells what was written, not how
  // much room there is.
  if (!stat || !stat->data || stat->size != sizeof(cir_stream_audio_rx_stat_t)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid data size");
    return;
  }
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  const auto* rec = static_cast<const cir_stream_audio_rx_stat_t*>(stat->data);
  // Created before the message is begun, so that a failed allocation can return without leaving a
  // message open.
  osm_ostr_t* t = osm_ostr_create(nullptr);
  if (!t) return;
  char buf[160];
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kStatTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s\n", "cir_stream_audio_rx_stat_t", title ? title : "");
  // One string serves the parts in turn, so each part has to go into the message through
  // print_part before the next print call gets t.
  cir_stream_stat_print(&rec->base, "%s", t, 0);
  print_part(&msg, "Stream Base(cir_stream_stat_t)", t);
  cir_stat_net_rx_print(&rec->net_rx, "%s", t, 0);
  print_part(&msg, "NET-RX(cir_stat_net_rx_t)", t);
  cir_stat_rtp_rx_print(&rec->rtp_rx, "%s", t, 0);
  print_part(&msg, "RTP-RX(cir_stat_rtp_rx_t)", t);
  cir_stat_fec_rx_print(&rec->fec_rx, "%s", t, 0);
  print_part(&msg, "FEC-RX(cir_stat_fec_rx_t)", t);
  cir_stat_aud_fsb_print(&rec->aud_fsb, "%s", t, 0);
  print_part(&msg, "AUD-FSB(cir_stat_aud_fsb_t)", t);
  // buf is shared in the same way: each text is added to the message in the statement that formats
  // it.
  osm_log_msg_add(&msg, "TargetFSD(osm_math_stu32_t): %s\n", osm_math_stu32_print(&rec->target_fsd, buf, sizeof buf));
  osm_log_msg_add(&msg, "Frame's experienced delay in fsb and asb(msec)(osm_math_stu32_t): %s\n",
                  osm_math_stu32_print(&rec->frame_play_delay, buf, sizeof buf));
  cir_stat_hist_bin_print(rec->delay_hist, CIR_STREAM_AUDIO_RX_DELAY_BINS, "%s", t, 0);
  print_part(&msg, "Histogram of frame's experienced delay including xod(msec)(cir_stat_hist_bin_t)", t);
  osm_log_msg_add(&msg, "Rtst(osm_char_t): %s\n", rec->rtst);
  osm_log_msg_add(&msg, "Count of PLC frame in RX_ST_INIT(osm_int64_t): %lld\n", static_cast<long long>(rec->init_plc));
  osm_log_msg_add(&msg, "Abnormal scheduling, wakeup is too late (msec)(osm_math_sti64_t): %s",
                  osm_math_sti64_print(&rec->abnormal_sched, buf, sizeof buf));
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(t);
}
