// The video receive stream. Its operations, its controls of modes 1 and 2,
// its event handler, the completed-media handler and with it the whole RTST
// run on the stream's task queue (the shared worker pool); the handlers
// registered directly for the frame-sync buffer's requests run where the
// buffer fires them, which is the same queue.
#include "media/streams/cir_stream_video_rx.h"

#include <cctype>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_rtp.h"
#include "media/nodes/cir_node_rvk_decoder.h"
#include "media/nodes/cir_node_vid_fsb.h"
#include "media/flows/cir_flow_fec_receiver.h"
#include "media/streams/cir_resolution.h"
#include "media/streams/cir_stream_util.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "S.V.RX";
const int64_t kPendingMs = 200;       // shorter changes belong to the state they interrupt
const int64_t kFreezeMs = 200;        // decoding later than the timestamps by this much is a freeze
const int64_t kInitialTraceMs = 10000;
const size_t kSummaryFrom = 128;      // a longer trace becomes the totals
const char kNone = '*';

enum mod_idx : int {
  kNetAnalyzer,
  kFecReceiver,
  kRtpReceiver,
  kDecoder,
  kFsb,
  kModCount,
};

// Rows follow mod_idx, because the modules are made into mods[] by position and every later lookup
// uses those indexes. The init arguments in cir_stream_video_rx_create use the same order, so a
// new module needs all three places changed together.
const cir_stream_util_mod_spec_t kModSpecs[kModCount] = {
    {CIR_MOD_KIND_NODE, "net_analyzer_rx", nullptr}, {CIR_MOD_KIND_FLOW, "fec_receiver", nullptr},
    {CIR_MOD_KIND_FLOW, "rtp_receiver", nullptr},    {CIR_MOD_KIND_FLOW, "video_decoder", nullptr},
    {CIR_MOD_KIND_NODE, "nd_vid_fsb", nullptr},
};

// The letters in the order of the totals and their printed names.
const char kLetters[] = "TQVHUtqvhuZPI";
// The length of kLetters without its terminator. It sizes the totals, and the summary prints
// exactly this many values by fixed position, so a new letter means changing the string, this
// count and the summary format.
enum : int { kLetterCount = 13 };

// The RTST state; every time is in ms.
typedef struct vid_rx_rtst {
  // The run that is open now. Its time is collected in cur_ms on each update and reaches the text
  // and the totals only when the run is closed.
  int32_t cur;  // kNone when there is none
  int64_t cur_ms;
  // A state that wants to replace cur but has not yet lasted kPendingMs. While it is kNone,
  // pend_ms is 0, which the update relies on to choose its branch.
  int32_t pend;
  int64_t pend_ms;
  int64_t last_ns;   // time mark, monotonic; -1 unknown
  int64_t last_ts;   // 90 kHz; -1 unknown
  int64_t last_pid;  // -1 unknown
  int32_t saved;     // the letter kept over a pause
  // Exact milliseconds per letter over closed runs, in kLetters order. They are never reset after
  // creation, so a summary can replace the text without losing earlier runs.
  int64_t totals[kLetterCount];
  osm_obj_member<osm_ostr_t, osm_ostr_release> text;
  // The trace of the first ten seconds or so, frozen by the update that passes the limit, or
  // filled at stop if the stream ended earlier.
  char initial[CIR_STREAM_VIDEO_RX_RTST_LEN];
  uint8_t initial_captured;
} vid_rx_rtst_t;

}  // namespace

struct cir_stream_video_rx {
  // Must stay the first member: vrx_of casts the base pointer straight to this type.
  cir_stream_t base;
  cir_module_t* mods[kModCount];  // creator's references, released through the line's stops
  osm_obj_member<cir_rtp_net_analyze_rx_t, cir_rtp_net_analyze_rx_release> analyzer;
  vid_rx_rtst_t rtst;  // on the queue
};

namespace {

typedef cir_stream_video_rx cir_stream_video_rx_t;

cir_stream_video_rx_t* vrx_of(cir_stream_t* s) { return reinterpret_cast<cir_stream_video_rx_t*>(s); }

const char* name_of(cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

// Returns the letter's position in kLetters, or -1 for anything else: 'Z' gives 10 and kNone gives
// -1. Zero is refused first because strchr would find the string's terminator and return 13, one
// past the end of the totals.
int letter_index(int32_t c) {
  const char* p = c > 0 ? strchr(kLetters, c) : nullptr;
  return p ? static_cast<int>(p - kLetters) : -1;
}

bool is_start_or_pause(int32_t c) { return c == 'I' || c == 'P'; }

// ---- RTST ---------------------------------------------------------------------------

void _vid_rx_rtst_init(vid_rx_rtst_t* r) {
  r->text.adopt(osm_ostr_create(nullptr));
  if (!r->text || !osm_ostr_alloc(r->text, CIR_STREAM_VIDEO_RX_RTST_LEN)) OSM_LOG_ASSERT("ostr creation fail");
  osm_ostr_set(r->text, "");
  r->cur = r->pend = r->saved = kNone;
  r->cur_ms = r->pend_ms = 0;
  r->last_ns = r->last_ts = r->last_pid = -1;
  memset(r->totals, 0, sizeof r->totals);
  r->initial[0] = '\0';
  r->initial_captured = 0;
}

const char* text_of(const vid_rx_rtst_t* r) {
  const char* t = r->text ? osm_ostr_get_str(r->text) : nullptr;
  return t ? t : "";
}

// Closes a run: its letter and time in 10 ms units go to the text, its time
// to the letter's total.
void close_run(vid_rx_rtst_t* r, int32_t letter, int64_t ms) {
  const int i = letter_index(letter);
  if (i < 0) return;
  if (r->text) osm_ostr_add_format(r->text, -1, "%c%lld", letter, static_cast<long long>(ms / 10));
  r->totals[i] += ms;
}

// Charges the time since last_ns to the open or pending run, then decides whether the state
// changes. With 'V' at 1000 ms, 'Z' after 300 ms makes V 1300 and Z pending at 0. Another 'Z'
// after 120 ms leaves it waiting at 120, and a third after 120 ms brings it to 240, so "V130" is
// written and Z becomes current with 240 ms. last_ns is not moved here; callers set it afterwards,
// and it must hold a real mark on entry.
void _vid_rx_rtst_update(vid_rx_rtst_t* r, int32_t next, int64_t now_ns) {
  const int64_t elapsed = (now_ns - r->last_ns) / OSM_NS_PER_MS;
  // Start and pause are exact events, not noise, so entering or leaving 'I' or 'P' skips the
  // pending wait.
  const bool immediate = is_start_or_pause(next) || is_start_or_pause(r->cur);
  if (immediate || r->pend == kNone)
    r->cur_ms += elapsed;
  else
    r->pend_ms += elapsed;
  // Checked before any change of state so that the still open run is part of the copy. With 9500
  // ms in the totals and 600 ms in the current 'V', the sum of 10100 passes the limit and "V60" is
  // put after the closed runs. This happens once per stream, since the flag is not cleared after
  // creation.
  if (!r->initial_captured) {
    int64_t sum = r->cur_ms;
    for (int64_t t : r->totals) sum += t;
    if (sum > kInitialTraceMs) {
      snprintf(r->initial, sizeof r->initial, "%s%c%lld", text_of(r), r->cur, static_cast<long long>(r->cur_ms / 10));
      r->initial_captured = 1;
    }
  }
  if (!immediate && r->pend_ms < kPendingMs) {
    // The interruption ended before 200 ms, so its time is given back to the current run and
    // leaves no letter in the trace.
    if (next == r->cur) {
      if (r->pend != kNone) {
        OSM_LOG(OSM_LOG_DBG, kTag, "Clear pending state %c, time: %lld", r->pend, static_cast<long long>(r->pend_ms));
        r->cur_ms += r->pend_ms;
        r->pend = kNone;
      }
    } else {
      // A different candidate replaces the pending one. The time of the old candidate goes to the
      // current run, and the new one starts its own 200 ms from zero.
      if (next != r->pend) {
        OSM_LOG(OSM_LOG_DBG, kTag, "Change pending state from %c to %c", r->pend, next);
        r->cur_ms += r->pend_ms;
        r->pend = next;
        r->pend_ms = 0;
      }
      OSM_LOG(OSM_LOG_DBG, kTag, "Wait pending state %c, time: %lld", r->pend, static_cast<long long>(r->pend_ms));
      // Returns before the reset at the end, because pend_ms has to keep growing while the
      // candidate waits.
      return;
    }
  } else {
    const int32_t from = r->cur;
    const int64_t ms = r->cur_ms;
    close_run(r, from, ms);
    if (immediate) {
      r->cur = next;
      r->cur_ms = 0;
    } else {
      // The candidate has lasted long enough and takes over with the time it already collected.
      // `next` plays no part here: if it differs from the new current state, it can become pending
      // at the following update.
      r->cur = r->pend;
      r->cur_ms = r->pend_ms;
    }
    r->pend = kNone;
    OSM_LOG(OSM_LOG_DBG, kTag, "Video RX RTST transit state from %c to %c, time: %lld, (%s)", from, r->cur,
            static_cast<long long>(ms), text_of(r));
  }
  r->pend_ms = 0;
}

// Start (I) and pause (P).
void _vid_rx_rtst_enter(vid_rx_rtst_t* r, int32_t letter, int64_t now_ns) {
  // Kept so that resume can go back to the state before the pause. When start finds no run this is
  // kNone, and resume would then fall back to 'I'.
  r->saved = r->cur;
  if (r->cur == kNone) {
    r->cur = letter;
    r->cur_ms = 0;
  } else {
    _vid_rx_rtst_update(r, letter, now_ns);
  }
  r->last_ns = now_ns;
}

void _vid_rx_rtst_resume(vid_rx_rtst_t* r, int64_t now_ns) {
  _vid_rx_rtst_update(r, r->saved != kNone ? r->saved : 'I', now_ns);
  r->last_ns = now_ns;
  // Forgetting the timestamp and picture id keeps the first picture after a pause from being
  // compared with the last one before it, which could report the gap as a freeze or a loss.
  r->last_ts = -1;
  r->last_pid = -1;
  r->saved = kNone;
}

// Turns one decoded picture into a state: its resolution letter, the lower-case letter when it
// played fast, or 'Z' for a freeze. The comparison needs a known timestamp and id for both this
// picture and the last; otherwise the plain letter is used. A negative ts or pid means unknown.
void _vid_rx_rtst_handle_state(vid_rx_rtst_t* r, int32_t letter, int64_t now_ns, int64_t ts, int64_t pid) {
  if (r->cur == kNone) {
    r->cur = letter;
    r->cur_ms = 0;
  } else if (r->cur == 'P') {
    OSM_LOG(OSM_LOG_MIN, kTag, "Video frame received without resume after paused.");
    _vid_rx_rtst_update(r, letter, now_ns);
  } else if (ts >= 0 && pid >= 0 && r->last_ns >= 0 && r->last_ts >= 0 && r->last_pid >= 0) {
    const int64_t e = (now_ns - r->last_ns) / OSM_NS_PER_MS;
    // Converts 90 kHz ticks to milliseconds: pictures 6000 ticks apart are 66 ms apart. If 300 ms
    // passed between the decodes, the difference of 234 ms is over kFreezeMs and the picture
    // counts as delayed.
    const int64_t s = (ts - r->last_ts) * 1000 / 90000;
    int32_t next = letter;
    if (e - s > kFreezeMs) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Detected freezing. (Delayed) ts_melapsed: %lld, decoding melapsed: %lld",
              static_cast<long long>(s), static_cast<long long>(e));
      next = 'Z';
    } else if (pid != (r->last_pid + 1) % 65536) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Detected freezing. (Loss) curr_pid: %d, prev_pid: %d", static_cast<int>(pid),
              static_cast<int>(r->last_pid));
      next = 'Z';
    }
    // A picture decoded in less than half its spacing played fast; a
    // freeze stays a freeze.
    if (e - s < -((ts - r->last_ts) * 1000 / 180000)) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Detected fast-playing. ts_melapsed: %lld, decoding melapsed: %lld",
              static_cast<long long>(s), static_cast<long long>(e));
      if (next != 'Z') next = tolower(next);
    }
    _vid_rx_rtst_update(r, next, now_ns);
  } else {
    _vid_rx_rtst_update(r, letter, now_ns);
  }
  r->last_ns = now_ns;
  if (ts >= 0) r->last_ts = ts;
  if (pid >= 0) r->last_pid = pid;
}

// Replaces a text of more than kSummaryFrom characters with the total of each letter. The totals
// use their own letters, so they can be told from runs appended later, and they are in ms while
// runs are in 10 ms units: 5000 ms of 'T' reads "A5000" here but "T500" as a run. A later summary
// is built from the totals again, so nothing is counted twice.
void _vid_rx_rtst_summarize_string(vid_rx_rtst_t* r) {
  if (!r->text || osm_ostr_get_len(r->text) <= kSummaryFrom) return;
  // Copied only for the log line, since setting the text below discards the old content.
  char before[CIR_STREAM_VIDEO_RX_RTST_LEN];
  snprintf(before, sizeof before, "%s", text_of(r));
  char sum[CIR_STREAM_VIDEO_RX_RTST_LEN];
  const int64_t* t = r->totals;
  snprintf(sum, sizeof sum, "A%lldB%lldC%lldD%lldE%llda%lldb%lldc%lldd%llde%lldF%lldG%lldJ%lld",
           static_cast<long long>(t[0]), static_cast<long long>(t[1]), static_cast<long long>(t[2]),
           static_cast<long long>(t[3]), static_cast<long long>(t[4]), static_cast<long long>(t[5]),
           static_cast<long long>(t[6]), static_cast<long long>(t[7]), static_cast<long long>(t[8]),
           static_cast<long long>(t[9]), static_cast<long long>(t[10]), static_cast<long long>(t[11]),
           static_cast<long long>(t[12]));
  osm_ostr_set(r->text, sum);
  OSM_LOG(OSM_LOG_DBG, kTag, "Summarize rtst string %s -> %s", before, sum);
}

// Closes whatever is open at stop. With no open run nothing is added, and the text and totals stay
// readable for statistics after the stop.
void _vid_rx_rtst_finish(vid_rx_rtst_t* r, int64_t now_ns) {
  if (r->cur != kNone) {
    const int64_t elapsed = (now_ns - r->last_ns) / OSM_NS_PER_MS;
    if (is_start_or_pause(r->cur) || r->pend == kNone)
      r->cur_ms += elapsed;
    else
      r->pend_ms += elapsed;
    // A short pending run can outgrow the current one: no run gets a
    // negative time.
    close_run(r, r->cur, r->cur_ms > r->pend_ms ? r->cur_ms - r->pend_ms : 0);
    // A candidate that reached the 200 ms threshold by now is written as a run of its own, after
    // the current one.
    if (r->pend_ms >= kPendingMs) close_run(r, r->pend, r->pend_ms);
  }
  r->cur = kNone;
  r->cur_ms = 0;
  r->pend = kNone;
  r->pend_ms = 0;
  // A stream that stopped before the ten-second limit reports its whole trace as the initial one.
  // The captured flag stays clear, so if the stream is started again a later capture can still
  // replace this copy.
  if (!r->initial_captured) snprintf(r->initial, sizeof r->initial, "%s", text_of(r));
  OSM_LOG(OSM_LOG_DBG, kTag, "Finish Video RX RTST [rtst:%s] [irtst:%s]", text_of(r), r->initial);
}

// ---- attributes and events --------------------------------------------------------------

void set_default_attrs(cir_stream_t* s) {
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_COMPRESSED;
  a.u.video.target_kbps = 800;
  a.u.video.exist_detail = 1;
  a.u.video.width = 640;
  a.u.video.height = 480;
  a.u.video.resolution_type = static_cast<uint32_t>(cir_get_resolution_class_from_wxh(640, 480));
  a.u.video.target_frm_rate = 15;
  s->attr.src_attr = a;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
  s->attr.tgt_attr = a;
}


// Passes feedback requests from the frame-sync buffer and the decoder on as one stream event that
// carries the same data parameter. An event counts only if it comes from this stream's own module
// and carries data; the first-packet event is just logged.
void _on_rx_event(osm_evtq_event_t* e) {
  auto* vrx = static_cast<cir_stream_video_rx_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!vrx || !ev) return;
  cir_stream_t* s = &vrx->base;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] received event id[%s]", name_of(s), cir_event_id_name(ev->id));
  const void* src = ev->src.kind == CIR_EVENT_SRC_MODULE ? ev->src.obj : nullptr;
  const bool from_fsb = src == vrx->mods[kFsb] && (ev->id == CIR_EVENT_FBM_MDRR || ev->id == CIR_EVENT_FBM_RRR);
  const bool from_decoder = src == vrx->mods[kDecoder] && ev->id == CIR_EVENT_FBM_PEI;
  if ((from_fsb || from_decoder) && ev->param_type == CIR_EVENT_PARAM_DATA)
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, ev->param.data);
}

const uint32_t kQueuedEvents[] = {CIR_EVENT_RECEIVED_FIRST_PACKET, CIR_EVENT_FBM_PEI};
const uint32_t kDirectEvents[] = {CIR_EVENT_FBM_MDRR, CIR_EVENT_FBM_RRR};

// Registration and removal go through the same two calls, so the id lists and the queue choice
// match in both directions. The count 2 is the length of each array and must change with it.
void subscribe_events(cir_stream_t* s, bool on) {
  cir_stream_util_subscribe(s, kQueuedEvents, 2, _on_rx_event, on, true);
  cir_stream_util_subscribe(s, kDirectEvents, 2, _on_rx_event, on, false);
}

// ---- operations -----------------------------------------------------------------------------

bool iface_open(cir_stream_t* s, const cir_media_attr_t* rx_attr, const cir_media_attr_t* out_attr) {
  if (!cir_stream_super_open(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open stream[%s]", name_of(s));
    return false;
  }
  if (rx_attr) {
    cir_stream_util_store_video_attr(&s->attr.src_attr, rx_attr);
  }
  if (out_attr) {
    cir_stream_util_store_video_attr(&s->attr.tgt_attr, out_attr);
  }
  // Done before the modules open, so that an event fired while they open already finds its
  // handler.
  subscribe_events(s, true);
  if (!cir_module_list_open(s->line, &s->attr.src_attr)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to open modules");
    cir_module_list_close(s->line);
    return false;
  }
  return true;
}

bool iface_start(cir_stream_t* s) {
  if (!cir_module_list_start(s->line)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start modules");
    cir_module_list_stop(s->line);
    return false;
  }
  // Reached only when the modules have started, so a failed start leaves no 'I' run in the trace.
  _vid_rx_rtst_enter(&vrx_of(s)->rtst, 'I', osm_time_get_mono_ns());
  return cir_stream_super_start(s);
}

bool iface_pause(cir_stream_t* s) {
  // The stream's own pause runs only if the modules paused, and the trace enters 'P' only after
  // both. Resume follows the same pattern.
  if (!cir_module_list_pause(s->line) || !cir_stream_super_pause(s)) return false;
  _vid_rx_rtst_enter(&vrx_of(s)->rtst, 'P', osm_time_get_mono_ns());
  return true;
}

bool iface_resume(cir_stream_t* s) {
  if (!cir_module_list_resume(s->line) || !cir_stream_super_resume(s)) return false;
  _vid_rx_rtst_resume(&vrx_of(s)->rtst, osm_time_get_mono_ns());
  return true;
}

bool iface_stop(cir_stream_t* s) {
  // Taken before the modules stop, so the time they need for stopping is not counted in the last
  // run.
  _vid_rx_rtst_finish(&vrx_of(s)->rtst, osm_time_get_mono_ns());
  cir_stream_super_stop(s);
  cir_module_list_stop(s->line);
  return true;
}

bool iface_close(cir_stream_t* s) {
  cir_stream_super_close(s);
  cir_module_list_close(s->line);
  set_default_attrs(s);
  // The event queue holds the stream while handlers are registered, so without this removal a
  // closed stream would be kept alive.
  subscribe_events(s, false);
  return true;
}

// ---- statistics ---------------------------------------------------------------------------

union module_stat {
  int32_t kind;
  cir_node_net_rx_stat_t net;
  cir_node_rtp_rx_stat_t rtp;
  cir_flow_fec_receiver_stat_rec_t fec;
  cir_node_vid_decoder_stat_t vid;
  cir_node_vid_fsb_stat_t fsb;
};

static_assert(sizeof(cir_stream_video_rx_stat_t) == 2640, "the statistics readers take 2640 bytes");

// Fills the record section by section. A module that gives no matching answer is logged and its
// section stays zero, yet the result is still true; only a statistics object that is too small
// fails. The trace text holds closed runs only, so on a running stream the current state's time is
// not in it yet.
bool iface_getstat(cir_stream_t* s, cir_stat_t* stat) {
  auto* rec = static_cast<cir_stream_video_rx_stat_t*>(
      cir_stream_util_stat_record(s, stat, sizeof(cir_stream_video_rx_stat_t), "Invalid buffer size"));
  if (!rec) return false;
  cir_stream_video_rx_t* vrx = vrx_of(s);
  snprintf(rec->rtst, sizeof rec->rtst, "%s", text_of(&vrx->rtst));
  snprintf(rec->initial_rtst, sizeof rec->initial_rtst, "%s", vrx->rtst.initial);
  module_stat u;
  const auto fail = [](const char* what) { OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get stat from module(%s)", what); };
  if (cir_stream_util_module_stat(vrx->mods[kNetAnalyzer], CIR_NODE_STAT_KIND_NET_RX, &u, sizeof u))
    rec->net = u.net.rec;
  else
    fail("net_rx");
  if (cir_stream_util_module_stat(vrx->mods[kRtpReceiver], CIR_NODE_STAT_KIND_RTP_RX, &u, sizeof u))
    rec->rtp = u.rtp.rec;
  else
    fail("rtp_rx");
  if (cir_stream_util_module_stat(vrx->mods[kDecoder], CIR_NODE_STAT_KIND_VID_DECODER, &u, sizeof u)) {
    rec->vid.duration_ms = u.vid.duration_ms;
    static_assert(sizeof rec->vid.res == sizeof u.vid.res, "one resolution slot per class");
    memcpy(rec->vid.res, u.vid.res, sizeof rec->vid.res);
    rec->vid.decoder = u.vid.rec;
    rec->vid.cur_fps = u.vid.fps;
  } else {
    fail("vid_rx");
  }
  if (cir_stream_util_module_stat(vrx->mods[kFsb], CIR_NODE_STAT_KIND_VID_FSB, &u, sizeof u))
    rec->vid.fsb = u.fsb.rec;
  else
    fail("vid_fsb");
  if (cir_stream_util_module_stat(vrx->mods[kFecReceiver], CIR_FEC_RECEIVER_STAT_KIND, &u, sizeof u))
    rec->fec = u.fec.stat;
  else
    fail("fec_rx");
  return true;
}

void iface_logstat(cir_stream_t* /*s*/, cir_stat_t* stat, const char* title) {
  const auto* rec = stat ? static_cast<const cir_stream_video_rx_stat_t*>(stat->data) : nullptr;
  // sizeof does not evaluate its operand, so using rec here is fine although it is null.
  if (!rec) return cir_stream_util_log_stat(stat, sizeof *rec, "", title, nullptr, 0);
  const cir_stream_util_stat_part_t parts[] = {
      {"Common statistics for stream(cir_stream_stat_t)",
       cir_stream_util_print<cir_stream_stat_t, cir_stream_stat_print>, &rec->common},
      {"Net statistics(cir_stat_net_rx_t)", cir_stream_util_print<cir_stat_net_rx_t, cir_stat_net_rx_print>,
       &rec->net},
      {"Rtp statistics(cir_stat_rtp_rx_t)", cir_stream_util_print<cir_stat_rtp_rx_t, cir_stat_rtp_rx_print>,
       &rec->rtp},
      {"Fec statistics(cir_stat_fec_rx_t)", cir_stream_util_print<cir_stat_fec_rx_t, cir_stat_fec_rx_print>,
       &rec->fec},
      {"Vid statistics(cir_stat_vid_rx_t)", cir_stream_util_print<cir_stat_vid_rx_t, cir_stat_vid_rx_print>,
       &rec->vid},
      {"Rtst(osm_char_t)", cir_stream_util_print_text, rec->rtst},
      {"Initial Real-time stat during 10 sec(osm_char_t)", cir_stream_util_print_text, rec->initial_rtst},
  };
  cir_stream_util_log_stat(stat, sizeof *rec, "cir_stream_video_rx_stat_t", title, parts,
                           sizeof parts / sizeof parts[0]);
}

// ---- controls --------------------------------------------------------------------------------

int32_t ctrl_modify(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "ova is NULL");
    return CIR_ERROR;
  }
  cir_module_t* fsb = vrx_of(s)->mods[kFsb];
  const auto key = static_cast<uint32_t>(osm_ova_next(pack));
  const auto value = static_cast<uint32_t>(osm_ova_next(pack));
  switch (key) {
    case CIR_STREAM_VIDEO_RX_KEY_ENABLE_RETRANS:
      return cir_module_ctrl(fsb, CIR_NODE_VID_FSB_CTRL_ENABLE_RETRANS, value);
    case CIR_STREAM_VIDEO_RX_KEY_MAX_REQ_CON_RETRANS_CNT:
    case CIR_STREAM_VIDEO_RX_KEY_MAX_BUFF_TIME_MS:
    case CIR_STREAM_VIDEO_RX_KEY_MIN_BUFF_TIME_MS:
    case CIR_STREAM_VIDEO_RX_KEY_BUF_SHRINK_UNIT_MS:
      // Maps the key by its distance from the first of the four: the first has distance 0 and
      // lands on the buffer's first key. This needs the four keys to be consecutive and in the
      // same order in both enumerations.
      return cir_module_ctrl(fsb, CIR_MOD_CTRL_MODIFY,
                             static_cast<int32_t>(CIR_NODE_VID_FSB_KEY_MAX_REQ_CON_RETRANS_CNT +
                                                  (key - CIR_STREAM_VIDEO_RX_KEY_MAX_REQ_CON_RETRANS_CNT)),
                             value);
    default:
      return CIR_ERROR_NOT_SUPPORTED;
  }
}

int32_t ctrl_report_stat(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* /*pack*/) {
  return cir_stream_getstat_z(s, static_cast<int32_t>(sizeof(cir_stream_video_rx_stat_t)));
}

const cir_stream_ctrl_entry_t kCtrlMap[] = {
    {CIR_STREAM_CTRL_MODIFY_PARAM, ctrl_modify, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_REMOTE_RESTARTED, cir_stream_ctrl_on_remote_restarted, CIR_STREAM_CTRL_MODE_DIRECT},
    {CIR_STREAM_CTRL_REPORT_STAT, ctrl_report_stat, CIR_STREAM_CTRL_MODE_ASYNC},
    {CIR_STREAM_CTRL_OVERLOAD, cir_stream_ctrl_enable_oc, CIR_STREAM_CTRL_MODE_ASYNC},
};

// Also runs when creation fails half-way, since cir_stream_video_rx_create releases the stream
// then. The modules go first because two of them were given the analyzer as their init argument.
void _stream_video_rx_uninit(cir_stream_t* s) {
  cir_stream_video_rx_t* vrx = vrx_of(s);
  cir_stream_util_release_modules(s, vrx->mods, kModCount);
  vrx->rtst.text.release();
  vrx->analyzer.release();
}

}  // namespace

// ---- public functions ---------------------------------------------------------------------

int32_t _cir_stream_video_rx_on_completed_media(void* stream, const cir_origin_t* sender, cir_frame_t* frame) {
  auto* vrx = static_cast<cir_stream_video_rx_t*>(stream);
  if (!vrx || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  // The trace has no lock; running everything that touches it on this queue is what protects it.
  OSM_ASSERT_ON_QUEUE(vrx->base.taskq);
  const cir_frame_video_desc_t& v = frame->desc.u.video;
  if (frame->desc.media_type == CIR_MEDIA_TYPE_VIDEO) {
    const int32_t cls = cir_get_resolution_class_from_wxh(v.width, v.height);
    if (cls < 0 || cls >= static_cast<int32_t>(CIR_RESOLUTION_TYPE_COUNT)) {
      OSM_LOG_ASSERT("Invalid resolution (%dx%d), %d", v.width, v.height, cls);
    } else {
      // The class number indexes the capital letters at the head of kLetters, so the order of the
      // resolution classes and that string must agree. Each capital also needs its lower-case form
      // there, or fast runs would not be recorded.
      _vid_rx_rtst_handle_state(&vrx->rtst, kLetters[cls], osm_time_get_mono_ns(), v.pic_ts,
                                static_cast<int64_t>(v.pic_id));
      // Called after each traced picture, so the text is shortened as soon as it passes the limit.
      _vid_rx_rtst_summarize_string(&vrx->rtst);
    }
  }
  return cir_stream_super_on_completed_media(stream, sender, frame);
}

// Builds the stream in steps: base object, trace, operations, analyzer, modules, then the line
// with its end callback. Any failure after the base exists releases the stream, whose uninit hook
// cleans up what was made so far, and gives null.
cir_stream_t* cir_stream_video_rx_create(void* /*ignored*/, const char* name, osm_zone_t* zone,
                                         osm_taskqueue_t* taskq, cir_frame_zone_t* frame_zone) {
  cir_stream_t* s = nullptr;
  cir_stream_init_as<cir_stream_video_rx_t>(name, zone, _stream_video_rx_uninit, CIR_STREAM_TYPE_NORMAL_VIDEO,
                                            CIR_DIRECTION_RX, CIR_MEDIA_TYPE_VIDEO, frame_zone, taskq,
                                            cir_stream_impl_on_media_cond, cir_stream_impl_on_scp_async, nullptr,
                                            nullptr, &s);
  if (!s) {
    OSM_LOG_ASSERT("Failed to create stream");
    return nullptr;
  }
  cir_stream_video_rx_t* vrx = vrx_of(s);
  _vid_rx_rtst_init(&vrx->rtst);
  s->ops.open = iface_open;
  s->ops.start = iface_start;
  s->ops.pause = iface_pause;
  s->ops.resume = iface_resume;
  s->ops.stop = iface_stop;
  s->ops.close = iface_close;
  s->ops.getstat = iface_getstat;
  s->ops.logstat = iface_logstat;
  s->ctrl_map = kCtrlMap;
  s->ctrl_count = sizeof(kCtrlMap) / sizeof(kCtrlMap[0]);
  vrx->analyzer.adopt(cir_rtp_net_analyze_rx_create());
  uint8_t fec_option = 1;  // keep receive statistics
  cir_flow_rtp_receiver_init_t rtp_init{nullptr, 1};
  // Indexed by mod_idx. The network analyzer node and the frame-sync buffer get the same analyzer
  // object, so both work on one state. The two option records are locals of this function and end
  // with it.
  void* args[kModCount] = {vrx->analyzer, &fec_option, &rtp_init, nullptr, vrx->analyzer};
  bool ok = vrx->analyzer && cir_stream_util_make_modules(s, kModSpecs, kModCount, args, vrx->mods);
  if (ok) {
    const cir_module_user_cbs_t cbs{cir_stream_run_on_line};
    cir_module_set_user_cbs(vrx->mods[kFsb], &cbs, s);
    set_default_attrs(s);
    cir_module_t** m = vrx->mods;
    // The order given here is the path of the media, and it differs from mod_idx: the frame-sync
    // buffer comes before the decoder.
    ok = cir_media_line_build(s->line, 0, m[kNetAnalyzer], m[kFecReceiver], m[kRtpReceiver], m[kFsb], m[kDecoder],
                              CIR_MODULE_LIST_END) == 1 &&
         cir_media_line_attach_target_callback(s->line, s, _cir_stream_video_rx_on_completed_media) == 1;
  }
  if (!ok) {
    OSM_LOG_ASSERT("Failed to create stream");
    cir_stream_release(s);
    return nullptr;
  }
  return s;
}

// Fills the records for opening without changing the stream: each starts as a copy of the stream's
// current attributes, so size and frame rate carry over. Either output may be null. On an invalid
// key the result is false, but out_attr and most of rx_attr have already been written, so the
// caller must not use them.
bool cir_stream_video_rx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t codec, uint32_t codec_opt,
                                   uint32_t pt, uint32_t fec_pt, uint32_t crypto_type, const uint8_t* key,
                                   uint32_t key_len, cir_media_attr_t* rx_attr, cir_media_attr_t* out_attr) {
  if (!stream) {
    OSM_LOG_ASSERT("Invalid stream");
    return false;
  }
  if (out_attr) {
    *out_attr = stream->attr.tgt_attr;
    out_attr->ssrc = ssrc;
    out_attr->u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RAW_I420;
    out_attr->u.video.codec_opt = codec_opt;
    // The output side carries raw pictures, not RTP packets.
    out_attr->rtp.enabled = 0;
  }
  if (rx_attr) {
    *rx_attr = stream->attr.src_attr;
    rx_attr->ssrc = ssrc;
    rx_attr->u.video.codec_type = codec;
    rx_attr->u.video.codec_opt = codec_opt;
    rx_attr->rtp.enabled = 1;
    rx_attr->rtp.pt = pt;
    rx_attr->fec.pt = fec_pt;
    rx_attr->rtp.clock_rate = 90000;
    if (!cir_stream_util_set_crypto(&rx_attr->rtp, crypto_type, key, key_len)) return false;
  }
  return true;
}
