// The audio receive stream's playout: every 10 ms the play timer learns the
// target delay from the delays of the packets that arrived, shrinks the
// frame stream buffer by the discard rules, and, when the sample buffer
// would not cover the device until the next tick, takes one play step in
// the player state: a frame from the buffer, a played concealment frame in
// place of a missing one, or a generated one while the stream waits. The
// device pull runs the same step on demand.
//
// Everything here runs on the stream's task queue (the timer, and the
// on-demand task while the pulling thread waits for it).
// The call paths through this file: docs/ARCHITECTURE.md.
#include <algorithm>
#include <cmath>

#include "media/nodes/cir_node_aud_fsb.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_math_sthist.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

const char* const kTag = kCirAudioRxTag;
// The same limit bounds pending_ms and expected_ms in PENDING, and both tests are strict, so a
// counter that just equals it keeps the state.
constexpr int32_t kPendingLimitMs = 4 * kCirAudioRxFrameMs;  // at most four concealment frames in PENDING
constexpr int32_t kRecentDelayWindowMs = 1000;
constexpr int64_t kAbnormalElapsedMs = 2 * kCirAudioRxTimerMs;

// A stream without a sample buffer counts as holding 0 ms.
uint32_t asb_ms(cir_audio_sample_buff_t* asb) {
  return asb ? static_cast<uint32_t>(cir_audio_sample_buff_get_remain_length_ms(asb)) : 0;
}

// The delay a head frame has seen so far: sample buffer + its stay.
uint32_t head_delay(const cir_frame_t* head, int64_t now, uint32_t asb) {
  // A head stamped later than `now` gives a negative stay; it then counts as no stay, which keeps
  // the unsigned sum from wrapping.
  const int64_t stay = _rx_frame_stay_ms(head, now);
  return stay < 0 ? asb : asb + static_cast<uint32_t>(stay);
}

bool read_sid(cir_frame_t* f, uint8_t* sid) { return cir_audio_frame_get_silence_indication(f, sid) == CIR_OK; }
bool read_sig(cir_frame_t* f, uint32_t* sig) { return cir_audio_frame_get_signal_type(f, sig) == CIR_OK; }

// A frame whose silence indication cannot be read counts as not silent, so it has to go through
// the target check like speech.
bool has_sid(cir_frame_t* f) {
  uint8_t sid = 0;
  return read_sid(f, &sid) && sid == 1;
}

// Silence indication and signal type both read 0: the only frames the RUN
// rule may throw away.
bool discardable_in_run(cir_frame_t* f) {
  uint8_t sid = 1;
  uint32_t sig = 1;
  // No head, or a field that cannot be read, answers false, so the RUN rule drops a frame only
  // when both zeros are known.
  return f && read_sid(f, &sid) && sid == 0 && read_sig(f, &sig) && sig == 0;
}

// Silence indication 0 with a non-zero signal type: kept by the SRUN rule.
bool speech(cir_frame_t* f) {
  uint8_t sid = 1;
  uint32_t sig = 0;
  // Here an unreadable field also answers false, but the effect is the reverse of the RUN rule:
  // the SRUN rule drops a frame that it cannot prove to be speech.
  return read_sid(f, &sid) && sid == 0 && read_sig(f, &sig) && sig != 0;
}

// Call this after _rx_remove_head_frame, since the ordinal and the removal time are read from the
// stream. `since` and `distance` are the values from before the removal.
void log_remove(cir_stream_audio_rx_t* s, const char* how, uint32_t fsb, uint32_t target, int64_t since, int32_t rxed,
                int32_t distance) {
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Remove: %lldth. %s, fsb_ms(%u), target_fsd(%u), duration_from_last_discard_ms(%lld), last_rxed_pkts(%d), "
          "delay_distance_ms(%d) removed time=%f",
          static_cast<long long>(s->st.removed), how, fsb, target, static_cast<long long>(since), rxed, distance,
          static_cast<double>(s->last_discard_ns) / 1e9);
}

// The latency sample of a packet: the recent scheduling error, rounded
// up to a whole ms, plus its extra one-way delay.
int32_t latency_sample(const cir_stream_audio_rx_t* s, const cir_frame_t* f) {
  // Adding 1.0 before truncating also lifts a whole average: 2.3 becomes 3 and 2.0 becomes 3 as
  // well. With 40 ms of extra delay, both give a sample of 43.
  return static_cast<int32_t>(std::trunc(s->sch_err_avg + 1.0)) + static_cast<int32_t>(f->desc.rtp_desc.media_xod_ms);
}

// The samples the sample buffer must hold before the next tick: the largest
// recent pull and the largest recent timer lateness, at least one frame,
// at most a second.
uint32_t required_samples(cir_stream_audio_rx_t* s, uint32_t rate) {
  int64_t e = 0;
  // Timer lateness counts only once its window spans a full second; until then the pull size alone
  // decides. A lateness of 12 ms at 48000 Hz asks for 576 samples.
  if (osm_mvwnd_get_duration(s->sch_err) >= 1000 * OSM_NS_PER_MS)
    e = _rx_wnd_max(s->sch_err, &s->sch_err_max, 0) * rate / 1000;
  const int64_t p = _rx_wnd_max(s->pull_wnd, &s->pull_wnd_max, static_cast<int64_t>(rate) * kCirAudioRxFrameMs / 1000);
  // The cap also turns the result into 0 when the rate is 0. With no sample buffer the tick
  // therefore sees its need as met and takes no play step.
  const int64_t r = std::min<int64_t>(std::max(e, p), rate);
  return static_cast<uint32_t>(r);
}

// The new target after packets arrived: it rises at once and falls by 5 %
// of the difference per tick, in single precision.
uint32_t next_target(uint32_t current, uint32_t want) {
  if (current <= want) return want;
  const float kept = static_cast<float>(current) * 0.95f;
  const float moved = static_cast<float>(want) * 0.050000012f;
  const float sum = kept + moved;
  // Truncation lets the fall reach the goal instead of stalling just above it: 200 towards 100
  // gives 195, and 101 towards 100 gives 100.95, so 100.
  return static_cast<uint32_t>(std::trunc(sum));
}

// A waiting step ends in a silence frame: the wait becomes silence, the
// frame is tracked as silence and played in SRUN. `line` names the caller
// in the state-change log.
void play_silence_after_wait(cir_stream_audio_rx_t* s, cir_frame_t* head, int64_t now, uint32_t fsb, uint32_t asb,
                             int32_t line) {
  // The wait must be closed before the new frame is tracked. An '@' run of 3 becomes S3 and enters
  // the silence total, then tracking makes it S4. In the other order the text would get "@3" and
  // the total would miss those three steps.
  _rx_rtst_wait_end_with_state(s, 'S');
  _rx_rtst_track(s, 'S');
  _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_SRUN, fsb, asb, line);
  _rx_play_one_frame(s, now, head, asb);
}

}  // namespace

const char* _rx_state_to_str(int32_t state) {
  switch (state) {
    case CIR_AUDIO_RX_ST_INIT:
      return "INIT";
    case CIR_AUDIO_RX_ST_BUFFERING:
      return "BUFFERING";
    case CIR_AUDIO_RX_ST_RUN:
      return "RUN";
    case CIR_AUDIO_RX_ST_SRUN:
      return "SRUN";
    case CIR_AUDIO_RX_ST_PENDING:
      return "PENDING";
    default:
      return "undef-audio-rx-state";
  }
}

// One frame is added to the length the buffer reports, and a single frame counts as one frame. If
// a frame is 20 ms, a reported 60 becomes 80. The length rules and the player state compare this
// figure with the target, so they must all take it from here.
uint32_t _rx_fsb_length_ms(cir_stream_audio_rx_t* s) {
  const int32_t frames = cir_frame_stream_buff_get_frame_count(s->fsb);
  if (frames <= 0) return 0;
  if (frames == 1) return kCirAudioRxFrameMs;
  return static_cast<uint32_t>(cir_frame_stream_buff_get_length_ms(s->fsb)) + kCirAudioRxFrameMs;
}

// Whole milliseconds since the frame's media_time, in the same monotonic nanoseconds as `now`. The
// result is negative when the frame is stamped a millisecond or more after `now`.
int64_t _rx_frame_stay_ms(const cir_frame_t* frame, int64_t now) {
  return (now - frame->desc.media_time) / OSM_NS_PER_MS;
}

void _rx_update_schedule_error(cir_stream_audio_rx_t* s, int64_t now) {
  // Zero means that no tick has been seen yet. The first tick only sets the reference, as there is
  // no interval to judge.
  if (s->last_tick_ns == 0) {
    s->last_tick_ns = now;
    return;
  }
  const int64_t elapsed = (now - s->last_tick_ns) / OSM_NS_PER_MS;
  if (elapsed > kAbnormalElapsedMs) {
    osm_math_sti64_update(&s->st.abnormal_per, elapsed);
    osm_math_sti64_update(&s->st.abnormal_cum, elapsed);
    s->st.last_abnormal_ms = elapsed;
    OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(elapsed));
  }
  // The deviation is absolute, so an early tick counts like a late one. With a 10 ms timer, an
  // elapsed 14 ms gives 4, which moves an average of 0 to 0.4.
  const int64_t dev = std::llabs(elapsed - kCirAudioRxTimerMs);
  s->sch_err_avg = 0.9 * s->sch_err_avg + (1 - 0.9) * static_cast<double>(dev);
  // The average feeds the latency samples, while this window feeds required_samples, which wants
  // the worst recent case and not the typical one.
  osm_mvwnd_val_update(s->sch_err, &now, dev, nullptr);
  s->last_tick_ns = now;
}

// Finds the largest value in the window without a full scan on each read. `m` remembers the
// maximum, its time and how far the window has been read, so it must stay paired with one window.
// The list is circular: head->next is the oldest sample and head->prev the newest.
int64_t _rx_wnd_max(osm_mvwnd_t* w, cir_audio_rx_wnd_max_t* m, int64_t floor) {
  osm_list_t* head = osm_mvwnd_head(w);
  auto elem = [](osm_list_t* n) {
    return static_cast<const osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
  };
  // An empty window also drops the remembered maximum, so the next sample starts from a full scan.
  if (!head || head->next == head) {
    m->valid = false;
    return floor;
  }
  // Samples leave from the oldest end only, so the one at m->time is still
  // held while the oldest is not newer.
  if (m->valid && elem(head->next)->time > m->time) m->valid = false;
  // The samples since the last read, newest first (a full scan when nothing
  // is known). Times never go back; samples at `seen` itself are looked at
  // again, as more may have come in at that time.
  const bool full = !m->valid;
  for (osm_list_t* n = head->prev; n != head; n = n->prev) {
    const osm_mvwnd_elem_t* e = elem(n);
    if (!full && e->time < m->seen) break;
    // Among equal values the newest wins, because it stays in the window longest. With 5, 9, 9, 4
    // at times 1 to 4 the maximum is the 9 at time 3. It survives the loss of the 9 at time 2, and
    // a rescan comes only when the oldest sample is the 4.
    if (!m->valid || e->u.val > m->val || (e->u.val == m->val && e->time > m->time)) {
      m->valid = true;
      m->val = e->u.val;
      m->time = e->time;
    }
  }
  m->seen = elem(head->prev)->time;
  // The floor shapes the answer but is not stored, so the remembered value remains a real sample.
  return std::max(floor, m->val);
}

// Picks the delay that covers the configured share of recent latency samples, then rounds it to
// frames. The guard time is added by the timer, so the final target can lie above ms_fsbuff_mx.
uint32_t _rx_get_target_frame_latency(cir_stream_audio_rx_t* s, int64_t now) {
  const int32_t init = cir_audio_rx_load(s->param.ms_init_tfsbd);
  const int32_t mn = cir_audio_rx_load(s->param.ms_fsbuff_mn);
  const int32_t mx = cir_audio_rx_load(s->param.ms_fsbuff_mx);
  const int32_t fallback = std::max(init, mn);
  // With fewer than ten samples the percentile says little, so the configured start value is used,
  // but not less than the minimum.
  if (osm_mvwnd_get_count(osm_mvhist_get_wnd(s->latency)) < 10) return static_cast<uint32_t>(fallback);
  osm_math_sthist_t* h = osm_mvhist_get_hist(s->latency);
  const int32_t bin = osm_math_sthist_get_percentile_bin(h, cir_audio_rx_load(s->param.rt_reqd_cover));
  if (bin < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected value hist_idx = %d. use max(initial, fsb_mn) value %d(msec)", bin,
            fallback);
    return static_cast<uint32_t>(fallback);
  }
  int64_t v = static_cast<int64_t>(osm_math_sthist_get_bin_value(h, bin)) + h->step;
  const int32_t d = cir_node_aud_fsb_get_recent_delay(s->fsb_node, &now, kRecentDelayWindowMs);
  // Only a recent delay of under one frame is added; zero, negative or longer values leave the
  // estimate alone.
  if (d > 0 && d < kCirAudioRxFrameMs) v += d;
  // This goes to the next frame boundary even from an exact multiple: with 20 ms frames, 45 gives
  // 60 and 60 gives 80.
  int64_t r = (v / kCirAudioRxFrameMs + 1) * kCirAudioRxFrameMs;
  if (r < mn) r = mn;
  // The maximum is applied last, so it wins if the two limits are set the wrong way round.
  if (r > mx) r = mx;
  return static_cast<uint32_t>(r);
}

bool _rx_check_expecting_frame_to_play(cir_stream_audio_rx_t* s, cir_frame_t* frame) {
  if (!frame) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Frame should not null");
    return false;
  }
  // With last_ts 1600 and ts_incr 320, a frame at 1920 is due, while one at 2240 is early and has
  // a missing frame before it.
  const int64_t exp = s->last_ts + s->ts_incr;
  const int64_t ts = frame->desc.rtp_desc.xts;
  if (ts == exp) return true;
  if (ts > exp) return false;
  OSM_LOG(OSM_LOG_MIN, kTag, "Frame ts(%lld) smaller than exp_ts(%lld)", static_cast<long long>(ts),
          static_cast<long long>(exp));
  // An older frame counts as due too. The expected time moves on with each played frame, so such a
  // head would never match and would block the frames behind it.
  return true;
}

void _rx_state_change_with_log(cir_stream_audio_rx_t* s, int32_t state, uint32_t fsb_ms, uint32_t asb, int site) {
  // Staying in the same state changes nothing, so the resets below happen only on a real entry
  // into RUN.
  if (s->state == state) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Change state %s->%s FSB: %ums ASB: %ums[L%d]", _rx_state_to_str(s->state),
          _rx_state_to_str(state), fsb_ms, asb, site);
  // Anything that needs pending_cnt or last_ts must read it before the change to RUN. Callers then
  // play a frame at once, which gives last_ts a real value again before the next timestamp check.
  if (state == CIR_AUDIO_RX_ST_RUN) {
    s->pending_cnt = 0;
    s->last_ts = 0;
  }
  s->state = state;
}

// `frame` must be the head of the frame stream buffer, because the pop at the end takes whatever
// is at the head.
void _rx_play_one_frame(cir_stream_audio_rx_t* s, int64_t now, cir_frame_t* frame, uint32_t asb) {
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  if (cir_frame_get_payload_len(frame) == 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "Payload length is ZERO(seq=%lld ts=%lld) Pass this frame over codec",
            static_cast<long long>(r.xseq), static_cast<long long>(r.xts));
  ++s->st.played;
  uint32_t chunk = 0;
  // A frame without a readable chunk id keeps the current talk id. BUFFERING compares that id with
  // the next head, so it changes only when a frame is really played.
  if (cir_audio_frame_get_chunk_id(frame, &chunk) == CIR_OK && static_cast<int64_t>(chunk) != s->talk_id) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Update talk id(chunk id) %d->%u", s->talk_id, chunk);
    s->talk_id = static_cast<int32_t>(chunk);
  }
  // The mixer takes the frames of the stream's own track by SSRC, the one
  // its concealment frames carry; a received frame carries it in its RTP part only.
  frame->desc.ssrc = s->rx_attr.ssrc;
  _rx_run_from_fsb_node(s, frame);
  _rx_playout_update_last_frame(s, r.xts, r.xseq, "FRAME", now);
  // The total delay is stay plus extra one-way delay plus audio queued ahead: 30, 5 and 20 ms
  // count as 55.
  _rx_stat_add_delay(s, _rx_frame_stay_ms(frame, now) + static_cast<int64_t>(r.media_xod_ms) + asb);
  // These keep the last received frame that was played. Unlike last_ts and last_seq, they are not
  // touched by concealment or removal.
  s->last_frame_seq = r.xseq;
  s->last_frame_ts = r.xts;
  if (r.marker) s->last_marker_ts = r.xts;
  // The pop comes last, as the lines above still read the frame through `r`.
  cir_frame_stream_buff_pop_frame(s->fsb);
}

// One play step. Each branch that plays the head pops it; the others leave it for a later step and
// send a concealment frame instead. The tracker calls come before the state change and the play,
// since those overwrite values the tracker needs.
void _rx_play_frame_by_player_state(cir_stream_audio_rx_t* s, cir_frame_t* head, int64_t now, uint32_t target,
                                    uint32_t fsb, uint32_t asb) {
  const auto stay = head ? static_cast<uint32_t>(_rx_frame_stay_ms(head, now)) : 0u;
  // Both must fall short for the wait to go on. With a target of 80 and 40 ms buffered, a head
  // that has stayed 60 ms waits, but at 80 ms it plays, so a few lone frames are not held for
  // good.
  const bool not_enough = fsb < target && stay < target;
  const uint32_t clock = s->rx_attr.rtp.clock_rate;
  switch (s->state) {
    // The timer deals with INIT itself, so this case serves the on-demand pull. A head that is
    // already there stays put until a tick moves the state to BUFFERING.
    case CIR_AUDIO_RX_ST_INIT:
      ++s->st.init_plc;
      OSM_LOG(OSM_LOG_DBG, kTag, "Generate initplc(%lld)", static_cast<long long>(s->st.init_plc));
      _rx_rtst_track(s, 'S');
      _rx_playout_gen_plc(s);
      return;
    case CIR_AUDIO_RX_ST_BUFFERING:
      // How the wait will end is not yet known, so the open run just grows under its present
      // letter.
      if (!head) {
        _rx_rtst_add_current(s);
        _rx_playout_gen_plc(s);
        return;
      }
      // Silence ends the wait at once, whatever the target says.
      if (has_sid(head)) {
        play_silence_after_wait(s, head, now, fsb, asb, __LINE__);
        return;
      }
      if (not_enough) {
        _rx_rtst_add_current(s);
        _rx_playout_gen_plc(s);
        return;
      }
      {
        uint32_t chunk = 0;
        // The same talk id, or none, means the wait cut into running talk and is split into loss
        // and spike. A new id means it fell between two talks and counts as silence. This must
        // precede the change to RUN, which clears pending_cnt, and the play, which updates
        // talk_id.
        if (cir_audio_frame_get_chunk_id(head, &chunk) != CIR_OK || static_cast<int64_t>(chunk) == s->talk_id)
          _rx_rtst_wait_end_with_spike(s, s->pending_cnt, s->pending_start_ts, head->desc.rtp_desc.xts, clock);
        else
          _rx_rtst_wait_end_with_state(s, 'S');
      }
      _rx_rtst_add(s, head);
      _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_RUN, fsb, asb, __LINE__);
      OSM_LOG(OSM_LOG_INFO, kTag, " -Run from Buffering: fsb delay = %dms, stayed_durataion_in_fsb_ms = %d ms (target=%ums)",
              static_cast<int>(fsb), static_cast<int>(stay), target);
      _rx_play_one_frame(s, now, head, asb);
      return;
    case CIR_AUDIO_RX_ST_RUN:
      if (!head) {
        // '@' marks a run whose meaning is still open; the end of the wait renames it to silence,
        // loss or spike.
        _rx_rtst_add_with_type(s, '@');
        _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_PENDING, fsb, asb, __LINE__);
        s->pending_ms = kCirAudioRxFrameMs;
        s->expected_ms = 0;
        _rx_playout_plc_frame(s, now);
        // Read after the concealment frame has moved last_ts, so it holds the time of the first
        // missing frame: last_ts 1600 with ts_incr 320 gives 1920.
        s->pending_start_ts = s->last_ts;
        s->pending_cnt = 1;
        return;
      }
      // The head is early, so a frame is missing inside the talk. One concealment frame fills one
      // place and RUN goes on: after 1600, with ts_incr 320 and a head at 2560, the places 1920
      // and 2240 are concealed and then the head plays.
      if (!_rx_check_expecting_frame_to_play(s, head)) {
        _rx_rtst_track(s, 'L');
        _rx_playout_plc_frame(s, now);
        return;
      }
      if (has_sid(head)) {
        _rx_rtst_track(s, 'S');
        _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_SRUN, fsb, asb, __LINE__);
        _rx_play_one_frame(s, now, head, asb);
        return;
      }
      _rx_rtst_add(s, head);
      _rx_play_one_frame(s, now, head, asb);
      return;
    case CIR_AUDIO_RX_ST_SRUN: {
      // Generated concealment leaves last_ts alone, so silence without packets does not move the
      // timeline.
      if (!head) {
        _rx_rtst_track(s, 'S');
        _rx_playout_gen_plc(s);
        return;
      }
      uint32_t sig = 0;
      // Non-speech plays without waiting for the target. SRUN does not compare timestamps, so a
      // jump in them is not filled with concealment.
      if (!read_sig(head, &sig) || sig == 0) {
        _rx_rtst_add(s, head);
        _rx_play_one_frame(s, now, head, asb);
        return;
      }
      // Talk starts only when the target is met, which rebuilds the delay reserve during silence.
      if (not_enough) {
        _rx_rtst_track(s, 'S');
        _rx_playout_gen_plc(s);
        return;
      }
      _rx_rtst_add_talk(s);
      _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_RUN, fsb, asb, __LINE__);
      OSM_LOG(OSM_LOG_INFO, kTag, " -Run from Silence: fsb delay = %dms, stayed_durataion_in_fsb_ms = %d ms (target=%ums)",
              static_cast<int>(fsb), static_cast<int>(stay), target);
      _rx_play_one_frame(s, now, head, asb);
      return;
    }
    case CIR_AUDIO_RX_ST_PENDING:
      // Counted before the branches: pending_ms starts at one frame in RUN, so the fourth missing
      // step reaches the limit exactly and is still concealed, and the fifth exceeds it.
      s->pending_ms += kCirAudioRxFrameMs;
      s->pending_cnt += 1;
      if (!head || !_rx_check_expecting_frame_to_play(s, head)) {
        // Once an expected frame has played in PENDING, a single further gap is enough to go to
        // BUFFERING.
        if (s->expected_ms != 0 || s->pending_ms > kPendingLimitMs) {
          _rx_rtst_add_current(s);
          // This step generates audio outside the timeline, so it is taken out of the count that
          // the spike split uses later.
          s->pending_cnt -= 1;
          _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_BUFFERING, fsb, asb, __LINE__);
          _rx_playout_gen_plc(s);
        } else {
          _rx_rtst_add_current(s);
          _rx_playout_plc_frame(s, now);
        }
        return;
      }
      s->expected_ms += kCirAudioRxFrameMs;
      // Four expected frames play while still in PENDING; the fifth proves the flow is back and
      // returns to RUN.
      if (s->expected_ms > kPendingLimitMs) {
        _rx_rtst_wait_end_with_state(s, 'L');
        _rx_rtst_add(s, head);
        _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_RUN, fsb, asb, __LINE__);
        // Takes back this step's increments, so the log shows the pending time before it.
        s->pending_ms -= kCirAudioRxFrameMs;
        s->expected_ms -= kCirAudioRxFrameMs;
        OSM_LOG(OSM_LOG_INFO, kTag, " -Run from Pending: fsb delay = %dms (target=%ums) pending_time=%dms markdiff=%lldms",
                static_cast<int>(fsb), target, s->pending_ms,
                static_cast<long long>((head->desc.rtp_desc.xts - s->last_marker_ts) * 1000 / clock));
        s->expected_ms = 0;
        _rx_play_one_frame(s, now, head, asb);
        return;
      }
      if (has_sid(head)) {
        play_silence_after_wait(s, head, now, fsb, asb, __LINE__);
        return;
      }
      // The frame plays, but the wait is not settled, so it still counts in the open run.
      _rx_rtst_add_current(s);
      _rx_play_one_frame(s, now, head, asb);
      return;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid play state(%s:%d) fsbcount = %d asbuff count = %u",
              _rx_state_to_str(s->state), s->state, cir_frame_stream_buff_get_frame_count(s->fsb),
              s->asb ? cir_audio_sample_buff_get_sample_count(s->asb) : 0u);
      return;
  }
}

void _rx_play_timer_on_schedule(void* arg) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(arg);
  OSM_ASSERT_ON_QUEUE(s->base.taskq);
  const int64_t now = osm_time_get_mono_ns();
  ++s->st.ticks;
  // Must run before the packets are read, since their latency samples use the updated average.
  _rx_update_schedule_error(s, now);
  // Taken before the loop empties the list; the discard log and the statistics below need the
  // count.
  const auto n = static_cast<int32_t>(osm_array_get_count(s->pkt_frames));
  // The new target lives in `t` until the end of the tick. The stay-time rule reads s->target_fsd
  // and so works with the previous one.
  uint32_t t = s->target_fsd;
  int32_t last_sample = 0;
  if (n > 0) {
    s->st.rx_pkts += n;
    // In arrival order, each into the histogram at its arrival time.
    while (osm_array_get_count(s->pkt_frames) > 0) {
      const auto* f = static_cast<const cir_frame_t*>(osm_array_obj_get(s->pkt_frames, 0));
      last_sample = latency_sample(s, f);
      const int64_t at = f->desc.media_time;
      osm_mvhist_update(s->latency, &at, last_sample);
      osm_array_obj_del(s->pkt_frames, 0);
    }
    const uint32_t want =
        _rx_get_target_frame_latency(s, now) + static_cast<uint32_t>(cir_audio_rx_load(s->param.ms_fsbuff_gd));
    t = next_target(s->target_fsd, want);
    if (t != s->target_fsd) OSM_LOG(OSM_LOG_DBG, kTag, "Change target fsd %u->%u", s->target_fsd, t);
  }
  // Runs even when the sample buffer is full enough and no play step follows.
  _rx_shrink_fsb_by_staytime(s, now);

  uint32_t fsb = 0;
  uint32_t asb = 0;
  bool had_head = false;
  uint32_t delay = 0;
  const uint32_t held = s->asb ? cir_audio_sample_buff_get_sample_count(s->asb) : 0;
  const uint32_t rate = s->asb ? cir_audio_sample_buff_get_sample_rate(s->asb) : 0;
  const uint32_t required = required_samples(s, rate);
  if (held >= required) {
    ++s->st.enough;
    OSM_LOG(OSM_LOG_DBG, kTag, "ASB has already samples(asb_smpl=%u, required_smpl=%u, cnt_on_schedule=%lld)", held,
            required, static_cast<long long>(s->st.ticks));
  } else {
    asb = asb_ms(s->asb);
    fsb = _rx_fsb_length_ms(s);
    bool step = true;
    // The state's discard rule comes before the head is fetched, because a discard replaces the
    // head.
    switch (s->state) {
      case CIR_AUDIO_RX_ST_RUN:
        fsb = _rx_shrink_fsb_length_in_run(s, t, n, now);
        break;
      case CIR_AUDIO_RX_ST_SRUN:
        fsb = _rx_shrink_fsb_length_in_silence_run(s, now);
        break;
      case CIR_AUDIO_RX_ST_INIT:
        // With nothing received yet the tick makes its own concealment and skips the player.
        // Otherwise the state becomes BUFFERING and the same tick goes on to judge the head there.
        if (cir_frame_stream_buff_is_empty(s->fsb)) {
          ++s->st.init_plc;
          OSM_LOG(OSM_LOG_DBG, kTag, "Generate initplc(%lld) cnt_on_schedule(%lld)",
                  static_cast<long long>(s->st.init_plc), static_cast<long long>(s->st.ticks));
          _rx_rtst_track(s, 'S');
          _rx_playout_gen_plc(s);
          step = false;
        } else {
          _rx_state_change_with_log(s, CIR_AUDIO_RX_ST_BUFFERING, fsb, asb, __LINE__);
          OSM_LOG(OSM_LOG_INFO, kTag, "Initplc was %lld cnt_on_schedule(%lld)", static_cast<long long>(s->st.init_plc),
                  static_cast<long long>(s->st.ticks));
        }
        break;
      default:
        break;
    }
    if (step) {
      cir_frame_t* head = cir_frame_stream_buff_get_head_frame(s->fsb);
      if (head) {
        had_head = true;
        // Measured now, as the play step may pop the head.
        delay = head_delay(head, now, asb);
      }
      _rx_play_frame_by_player_state(s, head, now, t, fsb, asb);
    }
  }
  s->target_fsd = t;
  if (n > 0) {
    _rx_stat_add_u32(&s->st.fsb_asb_delay, fsb + asb);
    _rx_stat_add_u32(&s->st.reqd_delay, static_cast<uint32_t>(last_sample));
    _rx_stat_add_u32(&s->st.target, t);
  }
  if (had_head) _rx_stat_add_u32(&s->st.frame_delay, delay);
  if (s->st.ticks % 200 == 0) _rx_print_info(s);
}

void _stream_rx_task_get_frame(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_audio_rx_t*>(ctx->obj);
  // The arguments must be taken in this order and with these types, matching how the task was
  // posted.
  const auto time = osm_ova_next_as<int64_t>(ctx->args);
  const auto requested = osm_ova_next_as<uint32_t>(ctx->args);
  if (!s->asb || s->base.status != CIR_STREAM_STATUS_STARTED) return;
  const uint32_t rate = cir_audio_sample_buff_get_sample_rate(s->asb);
  if (rate == 0) return;
  // A step that adds no samples (nothing decoded) must not keep the device
  // waiting: at most the pull's length in frames, plus two.
  const int64_t bound = static_cast<int64_t>(requested) * 1000 / rate / kCirAudioRxFrameMs + 2;
  for (int64_t steps = 0; steps < bound && cir_audio_sample_buff_get_sample_count(s->asb) < requested; ++steps) {
    cir_frame_t* head = cir_frame_stream_buff_get_head_frame(s->fsb);
    const uint32_t fsb = _rx_fsb_length_ms(s);
    const uint32_t asb = asb_ms(s->asb);
    ++s->st.ondemand;
    const int32_t code = s->rtst.code;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "[OnDemand Play Frame(%lld)] asbuff has %d samples < requested %d samples. state:%s, fsb_ms:%u ms, "
            "target_fsd:%u ms, current Rtst:%c",
            static_cast<long long>(s->st.ondemand), static_cast<int>(cir_audio_sample_buff_get_sample_count(s->asb)),
            static_cast<int>(requested), _rx_state_to_str(s->state), fsb, s->target_fsd, code);
    const uint32_t delay = head ? head_delay(head, time, asb) : 0;
    // The pull uses the target of the last finished tick and applies no discard rule.
    _rx_play_frame_by_player_state(s, head, time, s->target_fsd, fsb, asb);
    if (head) _rx_stat_add_u32(&s->st.frame_delay, delay);
  }
}

// ---- discard and shrink rules ------------------------------------------------------

bool _rx_remove_head_frame(cir_stream_audio_rx_t* s, int64_t now) {
  cir_frame_t* head = cir_frame_stream_buff_get_head_frame(s->fsb);
  if (!head) return false;
  // A removed frame still moves the timeline. If 1920 is dropped after 1600, the next frame at
  // 2240 is the expected one and no concealment is played for the gap.
  _rx_playout_update_last_frame(s, head->desc.rtp_desc.xts, head->desc.rtp_desc.xseq, "REM-FRAME", now);
  ++s->st.removed;
  cir_frame_stream_buff_pop_frame(s->fsb);
  // The normal discard rule measures its interval from here, whichever rule removed the frame.
  s->last_discard_ns = now;
  return true;
}

void _rx_shrink_fsb_by_staytime(cir_stream_audio_rx_t* s, int64_t now) {
  const int32_t thre = cir_audio_rx_load(s->param.ms_fsbuff_staytime_thre);
  // A threshold of 0 turns the rule off.
  if (thre == 0 || cir_frame_stream_buff_is_empty(s->fsb)) return;
  const uint32_t limit = std::max(static_cast<uint32_t>(thre), s->target_fsd);
  for (cir_frame_t* head = cir_frame_stream_buff_get_head_frame(s->fsb); head;
       head = cir_frame_stream_buff_get_head_frame(s->fsb)) {
    const int64_t stay = _rx_frame_stay_ms(head, now);
    // This rule looks at age alone, so it removes speech too. With a threshold of 500 and a target
    // of 300, a head at 501 ms goes and one at 500 ms stays.
    if (stay <= static_cast<int64_t>(limit)) break;
    const uint32_t fsb = _rx_fsb_length_ms(s);
    _rx_remove_head_frame(s, now);
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Remove: %lldth. fsb_ms(%u), stayed time_ms(%lld) exceed ms_fsbuff_staytime_thre(%d). last removed time=%f",
            static_cast<long long>(s->st.removed), fsb, static_cast<long long>(stay), thre,
            static_cast<double>(s->last_discard_ns) / 1e9);
  }
}

uint32_t _rx_shrink_fsb_length_in_run(cir_stream_audio_rx_t* s, uint32_t target, int32_t rxed, int64_t now) {
  const auto heavy = static_cast<uint32_t>(cir_audio_rx_load(s->param.ms_heavy_fsb_len_thre));
  const int32_t intv = cir_audio_rx_load(s->param.ms_dscd_intv_thre);
  const int32_t normal = cir_audio_rx_load(s->param.ms_normal_dscd_distance);
  const int32_t aggressive = cir_audio_rx_load(s->param.ms_aggressive_dscd_distance);
  uint32_t fsb = _rx_fsb_length_ms(s);
  const uint32_t limit = std::max(target, heavy);
  // Signed, so a buffer shorter than the target gives a negative excess and meets no positive
  // distance.
  const int32_t excess = static_cast<int32_t>(fsb) - static_cast<int32_t>(target);
  // Before the first discard the interval counts as already over.
  const int64_t since = s->last_discard_ns == 0 ? static_cast<int64_t>(intv) + 1
                                                : (now - s->last_discard_ns) / OSM_NS_PER_MS;
  // Heavy discard removes several frames at once: with target 100, heavy threshold 200 and 20 ms
  // frames, 260 ms shrinks to 200. It stops early at a head that must be kept, and the milder
  // rules are not tried in that tick.
  if (fsb > limit) {
    while (fsb > limit) {
      if (!discardable_in_run(cir_frame_stream_buff_get_head_frame(s->fsb))) break;
      _rx_remove_head_frame(s, now);
      log_remove(s, "heavy discard", fsb, target, since, rxed, excess);
      fsb = _rx_fsb_length_ms(s);
      if (cir_frame_stream_buff_is_empty(s->fsb)) return 0;
    }
    return fsb;
  }
  if (!discardable_in_run(cir_frame_stream_buff_get_head_frame(s->fsb))) return fsb;
  const char* how = nullptr;
  // At most one frame goes per call here. With target 100, distances 40 and 80 and an interval of
  // 1000 ms, a length of 160 is cut only if the last discard is over 1000 ms old, while 200 is cut
  // regardless.
  if (excess > normal && since > intv)
    how = "normal discard";
  else if (excess > aggressive)
    how = "aggressive discard";
  if (!how) return fsb;
  _rx_remove_head_frame(s, now);
  log_remove(s, how, fsb, target, since, rxed, excess);
  return _rx_fsb_length_ms(s);
}

uint32_t _rx_shrink_fsb_length_in_silence_run(cir_stream_audio_rx_t* s, int64_t now) {
  const auto thre = static_cast<uint32_t>(cir_audio_rx_load(s->param.ms_fsb_len_thre_srun));
  uint32_t fsb = _rx_fsb_length_ms(s);
  if (fsb <= thre) return fsb;
  for (cir_frame_t* head = cir_frame_stream_buff_get_head_frame(s->fsb); head;
       head = cir_frame_stream_buff_get_head_frame(s->fsb)) {
    // Stopping at the first speech frame protects the start of the next talk, even if the buffer
    // stays above the threshold.
    if (speech(head)) break;
    _rx_remove_head_frame(s, now);
    OSM_LOG(OSM_LOG_INFO, kTag, "Remove: %lldth. fsb_ms(%u), silence_run_threshold_ms(%d) last removed time=%f",
            static_cast<long long>(s->st.removed), fsb, static_cast<int>(thre),
            static_cast<double>(s->last_discard_ns) / 1e9);
    fsb = _rx_fsb_length_ms(s);
    if (fsb <= thre) break;
  }
  return fsb;
}
