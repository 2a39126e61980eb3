// The audio frame-sync buffer node. Frames, the reset and the owner's calls
// (played position, recent delay, discard count) all run on the owner's task
// queue; the clock is the runtime's monotonic one.
#include "media/nodes/cir_node_aud_fsb.h"

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_aud_fsb_int.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "NODE_AFSB";
constexpr char kStatTag[] = "CIR_STAT";
constexpr int64_t kPenaltyHoldNs = 2000 * OSM_NS_PER_MS;  // a lower penalty replaces one this old
constexpr double kTicksPerMs = 48.0;                 // late timestamps count at 48 kHz

cir_node_aud_fsb_t* fsb_of(cir_module_t* m) { return reinterpret_cast<cir_node_aud_fsb_t*>(m); }

// Zero is a marker here: played_xts 0 means nothing was played, so every frame is in time, and
// penalty_time 0 means there is no penalty to report.
void clear_context(cir_node_aud_fsb_t* n) {
  n->played_xts = 0;
  n->played_xseq = 0;
  n->played_time = 0;
  n->penalty_ms = 0;
  n->penalty_time = 0;
}

// Gives 0 for an empty total, as when no restored frame has arrived yet, instead of dividing by
// zero.
double rate(int64_t part, int64_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0; }

// Takes over the buffer reference that cir_node_aud_fsb_create retained. Signals are accepted
// because _node_fbuffer_on_media handles them as well as audio.
bool _node_aud_fsb_init(cir_module_t* m, const char*, void* arg) {
  cir_node_aud_fsb_t* n = fsb_of(m);
  n->fsb = static_cast<cir_frame_stream_buff_t*>(arg);
  clear_context(n);
  cir_stat_aud_fsb_init(&n->stat);
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _node_aud_fsb_open(cir_module_t* m, void* arg) {
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("med_attr is null");
    return false;
  }
  // The buffer gets the stream's own RTP clock rate here, before frames with timestamps in that
  // unit are inserted.
  cir_frame_stream_buff_set_rtpts_resolution(fsb_of(m)->fsb, static_cast<int32_t>(attr->rtp.clock_rate));
  OSM_LOG(OSM_LOG_INFO, kTag, "nd_fsb[Open] clockrate = %u", attr->rtp.clock_rate);
  return true;
}

bool _node_aud_fsb_uninit(cir_module_t* m) {
  cir_node_aud_fsb_t* n = fsb_of(m);
  osm_ostr_t* s = osm_ostr_create(nullptr);
  // Without a string the report is skipped, but the buffer reference below is still given back.
  if (s) {
    cir_stat_aud_fsb_print(&n->stat, "%s", s, 0);
    OSM_LOG_LINES(OSM_LOG_INFO, kStatTag, osm_ostr_get_str(s), "[DESCRIPTION %s] %s", "cir_stat_aud_fsb_t", "aud_fsb");
    osm_ostr_release(s);
  }
  cir_frame_stream_buff_release(n->fsb);
  n->fsb = nullptr;
  return true;
}

// Clears more than a REMOTE_RESTARTED signal does: the penalty, the report time and the statistics
// go too. A call from another queue is only logged, and the reset still runs.
bool _node_aud_fsb_reset(cir_module_t* m, bool) {
  cir_node_aud_fsb_t* n = fsb_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq))
    OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  clear_context(n);
  cir_stat_aud_fsb_init(&n->stat);
  const int32_t dropped = cir_frame_stream_buff_reset(n->fsb);
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset rtp context and stored frames[cnt=%u] in aud_fsb[%s]",
          static_cast<unsigned>(dropped), cir_module_get_name(m));
  return true;
}

bool _node_aud_fsb_getstat(cir_module_t* m, void* stat) {
  auto* out = static_cast<cir_node_aud_fsb_stat_t*>(stat);
  if (!out) return false;
  out->kind = CIR_NODE_STAT_KIND_AUD_FSB;
  // Copied by value, so the caller's record does not change with later frames or a reset.
  out->rec = fsb_of(m)->stat;
  return true;
}

void log_inserted(cir_frame_t* frame) {
  // Tested first so that the three lookups below cost nothing per frame at normal log levels. A
  // relaxed load is enough, since it only decides about logging.
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_DUMP) return;
  uint8_t sid = 0;
  uint32_t sig = 0, cid = 0;
  const bool has_sid = cir_audio_frame_get_silence_indication(frame, &sid) == CIR_OK;
  const bool has_sig = cir_audio_frame_get_signal_type(frame, &sig) == CIR_OK;
  const bool has_cid = cir_audio_frame_get_chunk_id(frame, &cid) == CIR_OK;
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  if (has_sid && has_sig && has_cid) {
    OSM_LOG(OSM_LOG_DUMP, kTag, "node fsb inserted frame:xseq=%lld xts=%lld marker=%d sid=%d sig_type=%s chunk_id=%u",
            static_cast<long long>(r.xseq), static_cast<long long>(r.xts), r.marker, sid,
            cir_audio_signal_type_to_str(sig), cid);
  } else {
    OSM_LOG(OSM_LOG_DUMP, kTag,
            "Optional information was not set in audio extra description, sad was%s set, sid was%s set, cid was%s "
            "set",
            has_sig ? "" : " not", has_sid ? "" : " not", has_cid ? "" : " not");
  }
}

// A frame at or before the played position: measured, counted, dropped.
void discard_late(cir_module_t* m, cir_frame_t* frame, bool restored) {
  cir_node_aud_fsb_t* n = fsb_of(m);
  const int64_t now = osm_time_get_mono_ns();
  const int64_t xts = frame->desc.rtp_desc.xts;
  const int64_t xseq = frame->desc.rtp_desc.xseq;
  // Whole milliseconds, by integer division. If the position was reported 30 ms ago and the frame
  // lies 960 ticks behind it, late is 30 + 960 / 48 = 50; a frame exactly at the position gets
  // just the 30.
  double late = static_cast<double>((now - n->played_time) / OSM_NS_PER_MS);
  if (xts < n->played_xts) late += static_cast<double>(n->played_xts - xts) / kTicksPerMs;
  cir_stat_aud_fsb_t& st = n->stat;
  osm_math_stflt_update(&st.late_total, static_cast<float>(late));
  if (restored) {
    ++st.discarded_restored;
    osm_math_stflt_update(&st.late_restored, static_cast<float>(late));
  } else {
    ++st.discarded_late;
    osm_math_stflt_update(&st.late_normal, static_cast<float>(late));
  }
  // Only a frame with the played timestamp itself can set the penalty. With 40 ms on record, a
  // frame 25 ms late is ignored for two seconds and then replaces it, while one 60 ms late
  // replaces it at once. Each replacement starts the two seconds anew.
  if (xts == n->played_xts &&
      (n->penalty_time == 0 || now - n->penalty_time >= kPenaltyHoldNs || late > n->penalty_ms)) {
    n->penalty_ms = static_cast<int32_t>(late);
    n->penalty_time = now;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Update penalty time. played(%lld, %lld), rcved(%lld, %lld) Penalty=%dmsec update time(%f)",
            static_cast<long long>(n->played_xseq), static_cast<long long>(n->played_xts),
            static_cast<long long>(xseq), static_cast<long long>(xts), n->penalty_ms,
            static_cast<double>(now) / 1e9);
  }
  // The frame was counted as received before it came here, so the total is at least 1 and no
  // discard rate can exceed 1.
  const int64_t rx_total = st.rx_normal + st.rx_restored;
  const int64_t discarded_total = st.discarded_late + st.discarded_restored;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "\nA %s frame was discarded by late. (played frame: %lld, %lld, rcved:%lld, %lld, diff_ts:%lld).\n\tDiscard "
          "rate of normal frame:%.3f(%lld/%lld)\n\tDiscard rate of restored frame:%.3f(%lld/%lld)\n\tTotal discard "
          "rate :%.3f(%lld/%lld)",
          restored ? "restored" : "normal", static_cast<long long>(n->played_xseq),
          static_cast<long long>(n->played_xts), static_cast<long long>(xseq), static_cast<long long>(xts),
          static_cast<long long>(n->played_xts - xts), rate(st.discarded_late, st.rx_normal),
          static_cast<long long>(st.discarded_late), static_cast<long long>(st.rx_normal),
          rate(st.discarded_restored, st.rx_restored), static_cast<long long>(st.discarded_restored),
          static_cast<long long>(st.rx_restored), rate(discarded_total, rx_total),
          static_cast<long long>(discarded_total), static_cast<long long>(rx_total));
}

// Signals are handled before the timing test, so a frame carrying both a restart signal and audio
// is judged against the cleared position and gets stored.
int32_t _node_fbuffer_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_aud_fsb_t* n = fsb_of(m);
  const cir_frame_desc_t& d = frame->desc;
  if (d.format & CIR_FRAME_FMT_SIGNAL) {
    if (d.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      // A restarted sender may begin at lower timestamps. With the old position kept, say 960000,
      // its first frames at 0 or 960 would all be dropped as late.
      n->played_xts = 0;
      n->played_xseq = 0;
      const int32_t dropped = cir_frame_stream_buff_reset(n->fsb);
      OSM_LOG(OSM_LOG_INFO, kTag, "Clear rtp context and stored frames[cnt=%u] in aud_fsb[%s] by signal[%s]",
              static_cast<unsigned>(dropped), cir_module_get_name(m), cir_signal_type_to_str(d.signal_type));
    }
    // The format is a set of bits: equality means a signal and nothing else. A frame with further
    // bits goes on to be counted and buffered as audio.
    if (d.format == CIR_FRAME_FMT_SIGNAL) {
      cir_unit_send_frame(&m->unit, frame);
      return CIR_OK;
    }
  }
  // Counted before the timing test, so the received totals include the frames dropped below.
  const bool restored = d.rtp_desc.restored == 1;
  if (restored)
    ++n->stat.rx_restored;
  else
    ++n->stat.rx_normal;
  // An equal timestamp counts as late, so a second copy of the frame just played is not stored
  // again.
  if (n->played_xts == 0 || d.rtp_desc.xts > n->played_xts) {
    cir_frame_stream_buff_insert(n->fsb, frame);
    log_inserted(frame);
    return CIR_QUEUED_TASK;
  }
  discard_late(m, frame, restored);
  // A dropped frame is not reported as an error; the owner learns of it through the discard count
  // and the recent delay.
  return CIR_OK;
}

// There is no close handler and no control map: the buffer stays held until uninit, and the owner
// steers the node through the functions at the end.
const cir_module_def_t kDef = {
    "nd_aud_fsb",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    1,
    1,
    {_node_aud_fsb_init, _node_aud_fsb_open, nullptr, nullptr, nullptr, _node_aud_fsb_uninit, nullptr, nullptr,
     _node_aud_fsb_reset, _node_aud_fsb_getstat, _node_fbuffer_on_media},
    nullptr,
    0,
};

// Takes the caller's name so that the assertion names the public function that was given the null
// node.
cir_node_aud_fsb_t* checked(cir_module_t* node, const char* func) {
  if (node) return fsb_of(node);
  osm_log_assert(func, __LINE__, "node is NULL");
  return nullptr;
}

}  // namespace

cir_module_t* cir_node_aud_fsb_create(osm_taskqueue_t* taskq, osm_evtq_t* evtq, cir_frame_stream_buff_t* fsb) {
  if (!fsb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create node_aud_fsb. fsb is null");
    return nullptr;
  }
  // This reference is for the node. Once init has succeeded, uninit gives it back, and the caller
  // keeps its own.
  if (!cir_frame_stream_buff_retain(fsb)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create node_aud_fsb. retain fsb fail");
    return nullptr;
  }
  cir_module_t* m = cir_mod_factory_create_custom_node(
      nullptr, "nd_aud_fsb", static_cast<int32_t>(sizeof(cir_node_aud_fsb_t)), &kDef, taskq, evtq, fsb, nullptr);
  // The status tells who holds the reference: INITED means the node does, anything else means it
  // must be released here.
  if (!m || m->status != CIR_MOD_STATUS_INITED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create node_aud_fsb");
    // A node that never got through its init does not release the buffer.
    cir_module_release(m);
    cir_frame_stream_buff_release(fsb);
    return nullptr;
  }
  return m;
}

// Starts again from 0 after a module reset, since that clears the statistics; a REMOTE_RESTARTED
// signal leaves it running.
int64_t cir_node_aud_fsb_get_discard_count(cir_module_t* node) {
  const cir_node_aud_fsb_t* n = checked(node, __func__);
  return n ? n->stat.discarded_late + n->stat.discarded_restored : 0;
}

int32_t cir_node_aud_fsb_get_recent_delay(cir_module_t* node, const int64_t* now_ns, int32_t window_ms) {
  const cir_node_aud_fsb_t* n = checked(node, __func__);
  if (!n || !now_ns || n->penalty_time == 0) return 0;
  // Widened to 64 bits before multiplying, since a window of 3000 ms is already 3,000,000,000 ns.
  // A penalty exactly window_ms old no longer counts. Reading does not clear it, so repeated calls
  // within the window return the same value.
  return *now_ns - n->penalty_time < static_cast<int64_t>(window_ms) * OSM_NS_PER_MS ? n->penalty_ms : 0;
}

// Moves the limit that _node_fbuffer_on_media tests against: frames at or before xts are late from
// now on. An xts of 0 puts the node back to accepting every frame.
void cir_node_aud_fsb_set_last_played(cir_module_t* node, int64_t xts, int64_t xseq, const int64_t* now_ns) {
  cir_node_aud_fsb_t* n = checked(node, __func__);
  if (!n) return;
  n->played_xts = xts;
  n->played_xseq = xseq;
  // Without a time the earlier report time stays, and discard_late goes on measuring from it. The
  // value must come from the same monotonic clock that discard_late reads.
  if (now_ns) n->played_time = *now_ns;
}
