// The presentation frame-sync buffer node. The media path, the control and
// the 10 ms schedule timer run on the module's work queue; no lock.
#include "media/nodes/cir_node_pt_fsb.h"

#include <cstring>
#include <string>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_pt_fsb_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.PFSB";
constexpr int32_t kTsRes = 1000000000;  // object timestamps count nanoseconds
constexpr int64_t kAbnormalGapMs = 2 * CIR_PT_FSB_TIMER_MS;
constexpr uint64_t kDumpEvery = 200;

enum PutResult : int32_t { kPut = 0, kLate = 1, kRefused = 2 };

cir_node_pt_fsb_t* pt_of(cir_module_t* m) { return reinterpret_cast<cir_node_pt_fsb_t*>(m); }

int64_t ms_between(int64_t from_ts, int64_t to_ts) {
  return static_cast<int64_t>(cir_util_ts_diff_to_ms(from_ts, to_ts, static_cast<uint32_t>(kTsRes)));
}

std::string I32(const osm_math_sti32_t* st) {
  char b[160];
  return osm_math_sti32_print(st, b, sizeof(b));
}
std::string U32(const osm_math_stu32_t* st) {
  char b[160];
  return osm_math_stu32_print(st, b, sizeof(b));
}
std::string I64(const osm_math_sti64_t* st) {
  char b[160];
  return osm_math_sti64_print(st, b, sizeof(b));
}

void reset_times(cir_node_pt_fsb_t* n) {
  n->last_play_time = n->last_play_ts = 0;
  n->base_rcvd_time = n->base_rtp_ts = n->last_rtp_ts = 0;
}

int32_t _pt_fsb_put_frame_into_osb(cir_node_pt_fsb_t* n, cir_frame_t* frame, int64_t now) {
  if (!(frame->desc.format & CIR_FRAME_FMT_DATA)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Stream transport description is not set in the frame");
    return kRefused;
  }
  const int64_t ts = frame->desc.u.data.media_time;
  if (ts == n->last_play_ts) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Late packet received ts(%lld), last_time(%lld)", static_cast<long long>(ts),
            static_cast<long long>(n->last_play_time));
    return kLate;
  }
  const int r = cir_obj_stream_buff_put_obj(n->osb, frame, ts);
  if (r != CIR_OSB_PUT_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put frame to osb, reason=%s", cir_obj_stream_buff_put_result_to_str(r));
    return kRefused;
  }
  if (n->base_rcvd_time == 0) {
    n->base_rcvd_time = now;
    n->base_rtp_ts = ts;
    OSM_LOG(OSM_LOG_INFO, kTag, "Set initial base_rcvd_time,  base_rtp_ts=%lld, base_rcvd_time=%lld",
            static_cast<long long>(ts), static_cast<long long>(now));
  } else if (n->last_rtp_ts != 0 && n->last_rtp_ts < ts) {
    const int64_t implied = now - ms_between(n->base_rtp_ts, ts) * OSM_NS_PER_MS;
    const int64_t step = 2 * (implied - n->base_rcvd_time) / 10;
    if (step != 0) {
      const int64_t old = n->base_rcvd_time;
      n->base_rcvd_time += step;
      OSM_LOG(OSM_LOG_DBG, kTag, "base_rcvd_time is newly assumed (frm_ts=%lld ms), curr=%lld, old=%lld, new=%lld (%lld ms)",
              static_cast<long long>(ts / OSM_NS_PER_MS), static_cast<long long>(now), static_cast<long long>(old),
              static_cast<long long>(n->base_rcvd_time), static_cast<long long>(step / OSM_NS_PER_MS));
    }
  }
  n->last_rtp_ts = ts;
  return kPut;
}

void _pt_fsb_dump_curr_stat(cir_node_pt_fsb_t* n) {
  ++n->istat.dumps;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[%03u] PtFsb describe state\n%5s , bufftime=%ums remain_playout_time=%s/%s \n%5s , Packets: put=%u late=%u "
          "discard=%u \n%5s , Late : %s/%s\n%5s , Abnormal timer scheduling: %s/%s",
          n->istat.dumps, "", n->buff_time_ms, I32(&n->istat.remain_ms).c_str(), I32(&n->stat.remain_ms).c_str(), "",
          n->stat.put, n->stat.late, n->stat.discarded, "", U32(&n->istat.late_ms).c_str(),
          U32(&n->stat.late_ms).c_str(), "", I64(&n->istat.late_wakeup_ms).c_str(),
          I64(&n->stat.late_wakeup_ms).c_str());
  osm_math_sti32_reset(&n->istat.remain_ms);
  osm_math_stu32_reset(&n->istat.late_ms);
  osm_math_sti64_reset(&n->istat.late_wakeup_ms);
}

void _pt_fsb_schedule_timer_on_fired(void* arg) {
  _pt_fsb_schedule_timer_on_fired_at(static_cast<cir_node_pt_fsb_t*>(arg), osm_time_get_mono_ns());
}

void _pt_fsb_timer_finalized(void* arg) { cir_module_release(static_cast<cir_module_t*>(arg)); }

bool _pt_fsb_begin_schedule_timer(cir_node_pt_fsb_t* n) {
  if (n->timer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already began the schedule timer");
    return false;
  }
  n->last_fire_time = 0;
  if (!cir_module_retain(&n->mod)) return false;
  n->timer = osm_tasktimer_run(n->mod.taskq, _pt_fsb_schedule_timer_on_fired, CIR_PT_FSB_TIMER_MS * OSM_NS_PER_MS, 0,
                               -1, nullptr, _pt_fsb_timer_finalized, n);
  if (!n->timer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to create a schedule timer");
    cir_module_release(&n->mod);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Begin schedule timer, timer_period = %ums", CIR_PT_FSB_TIMER_MS);
  return true;
}

void stop_timer(cir_node_pt_fsb_t* n) {
  if (!n->timer) return;
  osm_tasktimer_cancel(n->timer);
  osm_tasktimer_release(n->timer);
  n->timer = nullptr;
}

bool _pt_fsb_init(cir_module_t* m, const char*, void*) {
  cir_node_pt_fsb_t* n = pt_of(m);
  n->buff_time_ms = 200;
  n->istat.expiries = 0;
  n->istat.dumps = 0;
  cir_stat_pt_fsb_init(&n->stat);
  n->last_fire_time = 0;
  reset_times(n);
  OSM_LOG(OSM_LOG_INFO, kTag, "_node_pt_fsb_init, buff_time=%u", n->buff_time_ms);
  return true;
}

bool _pt_fsb_open(cir_module_t* m, void* arg) {
  cir_node_pt_fsb_t* n = pt_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return false;
  }
  n->codec = attr->u.video.codec_type;
  if (!n->osb) n->osb = cir_obj_stream_buff_create(nullptr, "pt-fsb");
  if (!n->osb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create osb ");
    return false;
  }
  cir_obj_stream_buff_set_timestamp_resolution(n->osb, kTsRes);
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_node_pt_fsb_attr_t", "Default Attributes");
    osm_log_msg_add(&msg, "Buffering time (msec) for frame(osm_uint32_t): %u", n->buff_time_ms);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "_node_pt_fsb_open, codec=%s", cir_video_codec_type_to_short_str(n->codec));
  return true;
}

bool _pt_fsb_start(cir_module_t* m) {
  cir_node_pt_fsb_t* n = pt_of(m);
  memset(&n->istat, 0, sizeof(n->istat));
  cir_stat_pt_fsb_init(&n->stat);
  return _pt_fsb_begin_schedule_timer(n);
}

bool _pt_fsb_resume(cir_module_t* m) { return _pt_fsb_begin_schedule_timer(pt_of(m)); }

bool _pt_fsb_stop(cir_module_t* m) {
  cir_node_pt_fsb_t* n = pt_of(m);
  stop_timer(n);
  if (n->osb) cir_obj_stream_buff_reset(n->osb);
  reset_times(n);
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return true;
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (text) cir_stat_pt_fsb_print(&n->stat, "%s", text, 0);
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_internal_stat_pt_fsb_t", "PtFsb Stat");
  osm_log_msg_add(&msg, "Count of play timer schedule(osm_uint64_t): %llu",
                  static_cast<unsigned long long>(n->istat.expiries));
  osm_log_msg_add(&msg, "Count of printing describe(osm_uint_t): %u", n->istat.dumps);
  osm_log_msg_add_lines(&msg, text ? osm_ostr_get_str(text) : "", "Fsb statistics(cir_stat_pt_fsb_t): ");
  osm_log_msg_add(&msg, "(SHORT TERM) Remain time to play out (msec)(osm_math_sti32_t): %s",
                  I32(&n->istat.remain_ms).c_str());
  osm_log_msg_add(&msg, "(SHORT TERM) The elapsed time from last played of late packet (msec)(osm_math_stu32_t): %s",
                  U32(&n->istat.late_ms).c_str());
  osm_log_msg_add(&msg, "(SHORT TERM) Abnormal pFSB scheduling, wakeup is too late (msec)(osm_math_sti64_t): %s",
                  I64(&n->istat.late_wakeup_ms).c_str());
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
  osm_ostr_release(text);
  return true;
}

bool _pt_fsb_pause(cir_module_t* m) {
  cir_node_pt_fsb_t* n = pt_of(m);
  stop_timer(n);
  if (n->osb) cir_obj_stream_buff_reset(n->osb);
  reset_times(n);
  return true;
}

bool _pt_fsb_close(cir_module_t* m) {
  cir_node_pt_fsb_t* n = pt_of(m);
  stop_timer(n);
  cir_obj_stream_buff_release(n->osb);
  n->osb = nullptr;
  return true;
}

bool _pt_fsb_getstat(cir_module_t* m, void* stat) {
  auto* out = static_cast<cir_node_pt_fsb_stat_t*>(stat);
  if (!out) return false;
  out->kind = CIR_NODE_STAT_KIND_PT_FSB;
  out->rec = pt_of(m)->stat;
  return true;
}

int32_t _pt_fsb_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_pt_fsb_t* n = pt_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  if (!frame || !n->osb) return CIR_ERROR;
  const int64_t now = osm_time_get_mono_ns();
  switch (_pt_fsb_put_frame_into_osb(n, frame, now)) {
    case kPut:
      ++n->stat.put;
      return CIR_OK_NO_OUTPUT;
    case kLate: {
      ++n->stat.late;
      const auto since = static_cast<uint32_t>((now - n->last_play_time) / OSM_NS_PER_MS);
      osm_math_stu32_update(&n->stat.late_ms, since);
      osm_math_stu32_update(&n->istat.late_ms, since);
      ++n->stat.played;
      return cir_unit_send_frame(&m->unit, frame);
    }
    default:
      ++n->stat.discarded;
      return CIR_ERROR;
  }
}

int32_t _pt_fsb_ctrl_change_attr(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_pt_fsb_t* n = pt_of(m);
  const uint32_t v = va_arg(*args, uint32_t);
  OSM_LOG(OSM_LOG_INFO, kTag, "Change buff_time_ms %u --> %u", n->buff_time_ms, v);
  n->buff_time_ms = v;
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_PT_FSB_CTRL_CHANGE_ATTR, _pt_fsb_ctrl_change_attr, nullptr},
};

const cir_module_def_t kDef = {
    "nd_pt_fsb",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {_pt_fsb_init, _pt_fsb_open, _pt_fsb_start, _pt_fsb_stop, _pt_fsb_close, _pt_fsb_close, _pt_fsb_pause,
     _pt_fsb_resume, nullptr, _pt_fsb_getstat, _pt_fsb_on_media},
    kCtrlMap,
    1,
};

}  // namespace

void _pt_fsb_schedule_timer_on_fired_at(cir_node_pt_fsb_t* n, int64_t now) {
  OSM_ASSERT_ON_QUEUE(n->mod.taskq);
  if (n->last_fire_time) {
    const int64_t gap = (now - n->last_fire_time) / OSM_NS_PER_MS;
    if (gap > kAbnormalGapMs) {
      osm_math_sti64_update(&n->stat.late_wakeup_ms, gap);
      osm_math_sti64_update(&n->istat.late_wakeup_ms, gap);
      OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(gap));
    }
  }
  n->last_fire_time = now;
  ++n->istat.expiries;
  if (n->istat.expiries % kDumpEvery == 0) _pt_fsb_dump_curr_stat(n);
  if (n->base_rcvd_time == 0 || !n->osb) return;
  if (!cir_obj_stream_buff_get_head_slot(n->osb)) {
    osm_math_sti32_update(&n->stat.remain_ms, 0);
    osm_math_sti32_update(&n->istat.remain_ms, 0);
    return;
  }
  const int64_t tail = cir_obj_stream_buff_get_tail_timestamp(n->osb);
  if (n->last_play_ts > 0 && tail > 0) {
    const auto remain =
        static_cast<int32_t>(ms_between(n->last_play_ts, tail) - (now - n->last_play_time) / OSM_NS_PER_MS);
    osm_math_sti32_update(&n->stat.remain_ms, remain);
    osm_math_sti32_update(&n->istat.remain_ms, remain);
  }
  bool passed = false;
  while (cir_osb_slot_t* s = cir_obj_stream_buff_get_head_slot(n->osb)) {
    const int64_t due =
        n->base_rcvd_time + (ms_between(n->base_rtp_ts, s->timestamp) + n->buff_time_ms) * OSM_NS_PER_MS;
    if (now < due) break;
    const int64_t ts = s->timestamp;
    const int64_t cnt = static_cast<int64_t>(osm_array_get_count(s->objs));
    for (int32_t i = 0; i < cnt; ++i) {
      cir_unit_send_frame(&n->mod.unit, static_cast<cir_frame_t*>(osm_array_obj_get(s->objs, i)));
      ++n->stat.played;
      passed = true;
    }
    n->last_play_time = now;
    n->last_play_ts = ts;
    // Passing frames on may call out: leave when the buffer changed under us.
    if (!n->osb || cir_obj_stream_buff_get_head_slot(n->osb) != s) break;
    cir_obj_stream_buff_pop_slot(n->osb);
  }
  if (passed) cir_module_uc_newframe_arrived(&n->mod);
}

bool cir_node_pt_fsb_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "nd_pt_fsb", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_pt_fsb_t)), &kDef);
}
