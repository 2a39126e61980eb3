// The audio receive stream's concealment frames and talk-spurt tracker.
//
// A concealment frame is an empty audio frame that the decoder turns into
// concealment audio: generated (G-PLC) while the stream waits, leaving the
// playout timeline where it is, or played (P-PLC) in place of a missing
// frame, moving the timeline on by one frame. The tracker (log tag "RTST")
// writes the playout history as runs of state letters ("S12T50L3T40");
// once the text passes 128 characters everything after the first talk frame
// is replaced by letter totals.
//
// Everything here runs on the stream's task queue.
#include <cstdio>
#include <string>

#include "media/core/cir_media_line.h"
#include "media/nodes/cir_node_aud_fsb.h"
#include "media/streams/cir_stream_audio_rx_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char* const kTag = kCirAudioRxTag;
constexpr char kRtstTag[] = "RTST";
constexpr size_t kRtstBytes = CIR_STREAM_AUDIO_RX_RTST_LEN;
// Compared with the closed runs in the text only; the open run lives in `code` and `run`.
constexpr size_t kSummarizeAbove = 128;

// An empty frame of the receive format from the stream's frame pool.
cir_frame_t* make_plc_frame(cir_stream_audio_rx_t* s) {
  const cir_audio_attr_t& a = s->rx_attr.u.audio;
  cir_frame_t* f = cir_audio_frame_create(s->base.frame_zone, 0, cir_audio_bw_type_get_sample_rate(a.bw_type),
                                          a.channels, 0, a.sample_type, "--", __LINE__);
  // On failure the callers return early, so neither the counters nor the timeline move for that
  // step. On success the caller owns the frame and has to release it.
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create audio frame");
    return nullptr;
  }
  f->desc.ssrc = s->rx_attr.ssrc;
  f->desc.media_time = osm_time_get_mono_ns();
  return f;
}

void append_run(cir_audio_rx_rtst_t* r, int32_t code, long long run) {
  char buf[32];
  // The buffer holds the letter, the longest 64-bit number with its sign and the terminator, 22
  // bytes at most.
  snprintf(buf, sizeof buf, "%c%lld", static_cast<char>(code), run);
  osm_ostr_add(r->text, -1, buf);
}

void take(cir_audio_rx_rtst_t* r, int32_t code, int64_t run) {
  r->code = code;
  r->run = run;
}

int64_t* total_of(cir_audio_rx_rtst_t* r, int32_t code) {
  switch (code) {
    case 'T':
      return &r->total_t;
    case 'S':
      return &r->total_s;
    case 'L':
      return &r->total_l;
    case 'K':
      return &r->total_k;
    case 'I':
      return &r->total_i;
    // The open letters '@' and '*' have no total; their steps are counted once the wait gets its
    // real letter.
    default:
      return nullptr;
  }
}

}  // namespace

void _rx_run_from_fsb_node(cir_stream_audio_rx_t* s, cir_frame_t* frame) {
  // The frame goes to the node before the line is run from that node, so the run finds it there.
  cir_unit_send_frame(&s->fsb_node->unit, frame);
  cir_media_line_run_by_self_z(s->base.line, s->fsb_node);
}

// Does not call _rx_playout_update_last_frame, so last_ts stays and the same received frame is
// still the expected one afterwards.
void _rx_playout_gen_plc(cir_stream_audio_rx_t* s) {
  cir_frame_t* f = make_plc_frame(s);
  if (!f) return;
  _rx_run_from_fsb_node(s, f);
  ++s->st.gplc;
  s->last_kind = "G-PLC";
  OSM_LOG(OSM_LOG_DBG, kTag, "[MonPlayOut] %s last: ts:%lld  seq:%lld", "G-PLC", static_cast<long long>(s->last_ts),
          static_cast<long long>(s->last_seq));
  cir_frame_release(f, nullptr, "plc");
}

void _rx_playout_plc_frame(cir_stream_audio_rx_t* s, int64_t now) {
  cir_frame_t* f = make_plc_frame(s);
  if (!f) return;
  _rx_run_from_fsb_node(s, f);
  // The sequence number -1 says that no packet stands behind this step, while the timestamp moves
  // on by one frame so that the next real frame can match.
  _rx_playout_update_last_frame(s, s->last_ts + s->ts_incr, -1, "P-PLC", now);
  ++s->st.pplc;
  cir_frame_release(f, nullptr, "plc");
}

void _rx_playout_update_last_frame(cir_stream_audio_rx_t* s, int64_t ts, int64_t seq, const char* kind, int64_t now) {
  const int64_t old_ts = s->last_ts;
  const int64_t old_seq = s->last_seq;
  s->last_kind = kind;
  s->last_ts = ts;
  s->last_seq = seq;
  // The buffer node gets the same position as the stream, so the two must be updated together
  // here.
  cir_node_aud_fsb_set_last_played(s->fsb_node, ts, seq, &now);
  // The marker distance is logged in ms: at 16000 Hz, timestamp 4800 after a marker at 1600 gives
  // 200. A clock rate of 0 is logged as 0.
  const uint32_t clock = s->rx_attr.rtp.clock_rate;
  OSM_LOG(OSM_LOG_DBG, kTag, "[MonPlayOut] Update last-playout frame %s ts:%lld->%lld  seq:%lld->%lld diff_marker=%lldms",
          kind, static_cast<long long>(old_ts), static_cast<long long>(ts), static_cast<long long>(old_seq),
          static_cast<long long>(seq),
          static_cast<long long>(clock ? (ts - s->last_marker_ts) * 1000 / static_cast<int64_t>(clock) : 0));
}

// ---- the tracker -------------------------------------------------------------------

bool _rx_rtst_init(cir_stream_audio_rx_t* s) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  // The string is saved across the reset below and used again, so a repeated init does not
  // allocate a new one.
  osm_ostr_t* text = r->text;
  *r = cir_audio_rx_rtst_t{};
  r->code = '*';
  r->text = text;
  if (!r->text) {
    r->text = osm_ostr_create(nullptr);
    // A string without its buffer is given up at once. The tracker then has no text, and the other
    // functions test for that and keep counting totals.
    if (r->text && !osm_ostr_alloc(r->text, kRtstBytes)) {
      osm_ostr_release(r->text);
      r->text = nullptr;
    }
  } else {
    osm_ostr_set(r->text, "");
  }
  if (!r->text) {
    OSM_LOG(OSM_LOG_CRIT, kRtstTag, "ostr creation fail");
    return false;
  }
  return true;
}

void _rx_rtst_release(cir_stream_audio_rx_t* s) {
  osm_ostr_release(s->rtst.text);
  // Cleared so that _rx_rtst_text answers with an empty string and a later init creates a new one.
  s->rtst.text = nullptr;
}

const char* _rx_rtst_text(const cir_stream_audio_rx_t* s) {
  return s->rtst.text ? osm_ostr_get_str(s->rtst.text) : "";
}

// Run-length coding: S, S, T writes "S2" and leaves T open with a run of 1. The open run reaches
// the text only when another letter comes or the tracker finishes.
void _rx_rtst_add_with_type(cir_stream_audio_rx_t* s, int32_t code) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  if (r->code == '*') {
    take(r, code, 1);
    return;
  }
  if (r->code == code) {
    ++r->run;
    return;
  }
  // A run of 0 can be left by an odd wait end and is not written.
  if (r->run > 0 && r->text) {
    OSM_LOG(OSM_LOG_DBG, kRtstTag, "Add %c%lld Next:%c", r->code, static_cast<long long>(r->run), code);
    append_run(r, r->code, r->run);
    _rx_rtst_summarize_string(s);
  }
  take(r, code, 1);
}

void _rx_rtst_track(cir_stream_audio_rx_t* s, int32_t code) {
  _rx_rtst_add_with_type(s, code);
  // Only silence and loss are totalled here. Talk and initial frames get their totals in the add
  // functions, and an '@' run when its wait ends.
  if (int64_t* total = code == 'S' || code == 'L' ? total_of(&s->rtst, code) : nullptr) ++*total;
}

// Touches no total, because the letter of a waiting run may still change.
void _rx_rtst_add_current(cir_stream_audio_rx_t* s) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  ++r->run;
  OSM_LOG(OSM_LOG_DBG, kRtstTag, "add current=%c count=%lld", r->code, static_cast<long long>(r->run));
}

void _rx_rtst_add(cir_stream_audio_rx_t* s, cir_frame_t* frame) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  uint8_t sid = 0;
  if (cir_audio_frame_get_silence_indication(frame, &sid) == CIR_OK && sid == 1) {
    _rx_rtst_add_with_type(s, 'S');
    ++r->total_s;
    return;
  }
  uint32_t sig = 0;
  // Until the first talk frame, a frame with signal type 0 or none is 'I'. After that the same
  // frame counts as talk.
  if (r->total_t == 0 && (cir_audio_frame_get_signal_type(frame, &sig) != CIR_OK || sig == 0)) {
    _rx_rtst_add_with_type(s, 'I');
    ++r->total_i;
    return;
  }
  _rx_rtst_add_talk(s);
}

void _rx_rtst_add_talk(cir_stream_audio_rx_t* s) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  // Must come before the mark is taken: it closes the previous run into the text, so with "S12"
  // written the mark length is 3 and the prefix is complete.
  _rx_rtst_add_with_type(s, 'T');
  ++r->total_t;
  // The first talk frame fixes what the summary keeps: the text so far, and the totals to subtract
  // later.
  if (r->total_t == 1) {
    r->marked = true;
    r->mark_len = r->text ? static_cast<int64_t>(osm_ostr_get_len(r->text)) : 0;
    r->mark_s = r->total_s;
    r->mark_l = r->total_l;
    r->mark_k = r->total_k;
  }
}

void _rx_rtst_wait_end_with_state(cir_stream_audio_rx_t* s, int32_t code) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  // The run already has the final letter, so it simply goes on.
  if (r->code == code) return;
  // Normally only '@' runs are renamed. Another open letter is written out under its own name, and
  // the new run starts at 0.
  if (r->run > 0 && r->code != '@') {
    OSM_LOG(OSM_LOG_MIN, kRtstTag, "Weired wait end: %c%lld Next:%c", r->code, static_cast<long long>(r->run), code);
    if (r->text) append_run(r, r->code, r->run);
    take(r, code, 0);
  }
  switch (code) {
    case 'K':
      OSM_LOG(OSM_LOG_MIN, kRtstTag,
              "This function doesn't care end with TALKSPIKE. Use another end funtion. Ignore.");
      return;
    case 'S':
    case 'T':
    case 'L':
      // Renames the run in place and adds it to the total: '@' with 3 steps ending as 'L' becomes
      // L3. It stays open, so one more lost frame makes it L4.
      r->code = code;
      OSM_LOG(OSM_LOG_DBG, kRtstTag, "RTST End Wait as %c count = %lld", code, static_cast<long long>(r->run));
      *total_of(r, code) += r->run;
      return;
    default:
      OSM_LOG(OSM_LOG_MAJ, kRtstTag, "RTST End Wait with INVALID state: %c. This could be problem!!", code);
      return;
  }
}

// Splits a wait inside talk into lost frames and extra delay. At 16000 Hz with 20 ms frames, a
// timestamp distance of 1280 is 80 ms or 4 frames. If the run has 10 steps and 4 were pending,
// "L4" is written and a K run of 6 stays open.
void _rx_rtst_wait_end_with_spike(cir_stream_audio_rx_t* s, int32_t pending, int64_t pending_start_ts, int64_t ts,
                                  uint32_t clock_rate) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  // Happens when BUFFERING was entered from INIT, with no loss before it. The run stays as it is.
  if (pending == 0) {
    OSM_LOG(OSM_LOG_MIN, kRtstTag, "RTST: Frames_in_pending is ZERO. Abnormal case. Ignore...curr:%c curr_cmnt:%lld",
            r->code, static_cast<long long>(r->run));
    return;
  }
  if (r->run == 0) {
    OSM_LOG(OSM_LOG_MIN, kRtstTag, "RTST: cur_cnt is ZERO. Abnormal case. Ignore...curr:%c curr_cmnt:%lld", r->code,
            static_cast<long long>(r->run));
    return;
  }
  const int64_t per_ms = static_cast<int64_t>(clock_rate) / 1000;
  const auto elapsed = static_cast<int32_t>((per_ms ? (ts - pending_start_ts) / per_ms : 0) / kCirAudioRxFrameMs);
  const auto spike = static_cast<int32_t>(r->run - elapsed);
  OSM_LOG(OSM_LOG_INFO, kRtstTag, "RTST [TalkSpike] curr:%c cur_cnt:%lld. elapsed=%dfrms, pending=%dfrms, spike=%dfrms. ts:%lld~%lld, ",
          r->code, static_cast<long long>(r->run), elapsed, pending, spike, static_cast<long long>(pending_start_ts),
          static_cast<long long>(ts));
  if (r->text) {
    char buf[32];
    snprintf(buf, sizeof buf, "%c%d", 'L', pending);
    osm_ostr_add(r->text, -1, buf);
  }
  r->total_l += pending;
  if (spike > 0) {
    take(r, 'K', spike);
    r->total_k += spike;
  } else {
    take(r, 'L', pending);
  }
}

void _rx_rtst_finish(cir_stream_audio_rx_t* s) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  if (r->run > 0) {
    // A wait still open at the end is booked as silence, since no later frame can settle it.
    if (r->code == '@') _rx_rtst_wait_end_with_state(s, 'S');
    switch (r->code) {
      case 'I':
      case 'K':
      case 'L':
      case 'S':
      case 'T':
        OSM_LOG(OSM_LOG_DBG, kRtstTag, "Tail %c%lld", r->code, static_cast<long long>(r->run));
        if (r->text) append_run(r, r->code, r->run);
        break;
      default:
        break;
    }
  }
  // Back to the idle letter, so the next add starts a fresh run and the tail is not written twice.
  take(r, '*', 0);
}

void _rx_rtst_summarize_string(cir_stream_audio_rx_t* s) {
  cir_audio_rx_rtst_t* r = &s->rtst;
  if (!r->text || osm_ostr_get_len(r->text) <= kSummarizeAbove) return;
  // A copy is needed, as the string is overwritten below while the log still shows the old text.
  const std::string old = osm_ostr_get_str(r->text);
  const size_t mark = static_cast<size_t>(r->mark_len) < old.size() ? static_cast<size_t>(r->mark_len) : old.size();
  // The summary may use only what is left of the buffer behind the kept prefix; snprintf cuts it
  // to fit.
  const size_t room = osm_ostr_get_buffsz(r->text) > mark ? osm_ostr_get_buffsz(r->text) - mark : 0;
  char summary[kRtstBytes];
  // Talk needs no subtraction, as none came before the mark. With 500 talk frames, 62 silence
  // steps of which 12 were before the mark, 7 losses and no spike, "S12" becomes "S12A500B50C7D0".
  // A later summary cuts at the same mark and so replaces this one.
  snprintf(summary, room < sizeof summary ? room : sizeof summary, "A%lldB%lldC%lldD%lld",
           static_cast<long long>(r->total_t), static_cast<long long>(r->total_s - r->mark_s),
           static_cast<long long>(r->total_l - r->mark_l), static_cast<long long>(r->total_k - r->mark_k));
  // With a size of 0 snprintf writes nothing, not even the terminator, so it is set by hand.
  if (room == 0) summary[0] = '\0';
  const std::string text = old.substr(0, mark) + summary;
  osm_ostr_set(r->text, text.c_str());
  OSM_LOG(OSM_LOG_DBG, kRtstTag, "Summarize rtst string %s -> %s", old.c_str(), text.c_str());
}
