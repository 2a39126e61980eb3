#include "media/nodes/cir_node_retx_req.h"

#include <algorithm>
#include <cstdio>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_retx_req_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RETX_REQ";
constexpr uint32_t kTimerPeriodMs = 20;
constexpr uint32_t kFbmCapacity = 1600;
constexpr int32_t kTsRes = 90000;

cir_node_retx_req_t* req_of(cir_module_t* m) { return reinterpret_cast<cir_node_retx_req_t*>(m); }

// Media time of an extended timestamp since the base, in whole ms.
int64_t elapsed_ms(const cir_node_retx_req_t* n, int64_t xts) {
  return static_cast<int64_t>(static_cast<double>(xts - n->base_rtp_ts) / (static_cast<double>(n->ts_res) / 1000.0));
}

cir_frame_t* slot_frame(cir_fsb_slot_t* s, int32_t i) {
  return static_cast<cir_frame_t*>(osm_array_obj_get(s->frames, i));
}
cir_frame_t* slot_first(cir_fsb_slot_t* s) { return slot_frame(s, 0); }
cir_frame_t* slot_last(cir_fsb_slot_t* s) { return static_cast<cir_frame_t*>(osm_array_obj_get_last(s->frames)); }

void _retx_req_reset(cir_node_retx_req_t* n) {
  if (n->fsb) cir_frame_stream_buff_reset(n->fsb);
  n->base_set = false;
  n->base_rcvd_time = 0;
  n->base_rtp_ts = 0;
  n->last_rtp_ts = 0;
  n->last_flushed_xseq = 0;
  n->max_xod_ms = 100;
}

void _retx_req_update_base_time(cir_node_retx_req_t* n, cir_frame_t* frame, int64_t now) {
  const int64_t ts = frame->desc.rtp_desc.xts;
  if (!n->base_set) {
    n->base_rtp_ts = ts;
    n->last_rtp_ts = ts;
    n->base_rcvd_time = now;
    n->base_set = true;
    OSM_LOG(OSM_LOG_INFO, kTag, "Received a first base packet, seq=%lld, base_rtp_ts=%lld, base_rcvd_time=%lld",
            static_cast<long long>(frame->desc.rtp_desc.xseq), static_cast<long long>(ts),
            static_cast<long long>(now));
    return;
  }
  if (ts <= n->last_rtp_ts) return;
  const int64_t implied = now - elapsed_ms(n, ts) * OSM_NS_PER_MS;
  const auto step = static_cast<int64_t>(0.2f * static_cast<float>(implied - n->base_rcvd_time));
  if (step != 0) {
    const int64_t old = n->base_rcvd_time;
    n->base_rcvd_time += step;
    OSM_LOG(OSM_LOG_DBG, kTag, "base_rcvd_time is newly assumed (xts=%lld), %lld +(%lld) -> new=%lld (%lld ms)",
            static_cast<long long>(ts), static_cast<long long>(old), static_cast<long long>(implied),
            static_cast<long long>(n->base_rcvd_time), static_cast<long long>(step / OSM_NS_PER_MS));
  }
  n->last_rtp_ts = ts;
}

void _retx_req_insert(cir_node_retx_req_t* n, cir_frame_t* frame) {
  if (cir_frame_stream_buff_get_frame_count(n->fsb) > static_cast<int32_t>(n->max_fsb_frm_cnt)) {
    cir_frame_t* old = cir_frame_stream_buff_pop_frame(n->fsb);
    (void)old;  // the buffer's reference is gone already
  }
  const int r = cir_frame_stream_buff_insert(n->fsb, frame);
  if (!cir_rtp_retxer_remove_requested(n->retxer, frame->desc.rtp_desc.xseq)) return;
  if (r == CIR_FSB_INSERT_OK)
    ++n->restored_cnt;
  else if (r == CIR_FSB_INSERT_DUPLICATE)
    ++n->duplicated_cnt;
  else
    ++n->discarded_cnt;
}

void _retx_req_send_rrr_fbm(cir_module_t* m, const uint16_t* seqs, uint32_t count) {
  cir_node_retx_req_t* n = req_of(m);
  char text[8 * CIR_NODE_RETX_REQ_LIST_MAX + 8];
  int used = snprintf(text, sizeof(text), "seq=");
  for (uint32_t i = 0; i < count && used > 0 && static_cast<size_t>(used) < sizeof(text); ++i)
    used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "%u ", seqs[i]);
  OSM_LOG(OSM_LOG_INFO, kTag, "Request the loss fragment retransmission in frame(ssrc=%u), %s", n->ssrc, text);
  cir_stat_t* obj = cir_stat_create(n->zone, "retx_req", kFbmCapacity);
  if (!obj) return;
  const int len = cir_fci_make_rrr(static_cast<uint8_t*>(obj->data), obj->capacity, 0, n->ssrc, seqs, count);
  if (len > 0) {
    obj->size = static_cast<uint32_t>(len);
    n->sent_cnt += count;
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, m};
    cir_event_dispatch_sync_with_data_param(m->evtq, CIR_EVENT_FBM_RRR, &src, obj);
  }
  cir_stat_release(obj);
}

void _retx_req_update_stream_buff(cir_node_retx_req_t* n, int64_t now) {
  for (cir_fsb_slot_t* s = cir_frame_stream_buff_get_head_slot(n->fsb); s;
       s = cir_frame_stream_buff_get_head_slot(n->fsb)) {
    cir_frame_t* first = slot_first(s);
    cir_frame_t* last = slot_last(s);
    if (!first || !last) {
      cir_frame_stream_buff_pop_slot(n->fsb);
      continue;
    }
    const int64_t due = n->base_rcvd_time + (elapsed_ms(n, first->desc.rtp_desc.xts) + n->fsb_len_ms) * OSM_NS_PER_MS;
    if (now <= due) return;
    const int64_t xfirst = first->desc.rtp_desc.xseq;
    const int64_t xlast = last->desc.rtp_desc.xseq;
    n->last_flushed_xseq = xlast;
    OSM_LOG(OSM_LOG_DBG, kTag, "retx_req[%u] flush a slot, xts=%llu (xseq=%zu/%llu, %llu~%llu)", n->ssrc,
            static_cast<unsigned long long>(s->rtpts), static_cast<size_t>(osm_array_get_count(s->frames)),
            static_cast<unsigned long long>(xlast - xfirst + 1), static_cast<unsigned long long>(xfirst),
            static_cast<unsigned long long>(xlast));
    cir_frame_stream_buff_pop_slot(n->fsb);
  }
}

void gather_slot(cir_module_t* m, cir_fsb_slot_t* slot, cir_fsb_slot_t* prev, cir_fsb_slot_t* next, int64_t now) {
  cir_node_retx_req_t* n = req_of(m);
  int64_t first;
  if (prev)
    first = slot_last(prev)->desc.rtp_desc.xseq + 1;
  else if (n->last_flushed_xseq != 0)
    first = n->last_flushed_xseq + 1;
  else
    first = slot_first(slot)->desc.rtp_desc.xseq;
  const int64_t last = next ? slot_first(next)->desc.rtp_desc.xseq - 1 : slot_last(slot)->desc.rtp_desc.xseq;
  uint16_t seqs[CIR_NODE_RETX_REQ_LIST_MAX];
  const uint32_t cap = std::min<uint32_t>(n->max_req_con_retrans_cnt, CIR_NODE_RETX_REQ_LIST_MAX);
  const uint32_t count = cir_rtp_retxer_gather_loss_packet(n->retxer, first, last, slot->frames, now, seqs, cap);
  if (count > 0) _retx_req_send_rrr_fbm(m, seqs, count);
}

void _retx_req_scan(cir_module_t* m, int64_t now) {
  cir_node_retx_req_t* n = req_of(m);
  if (cir_frame_stream_buff_is_empty(n->fsb)) return;
  if (n->nanlz) {
    osm_math_stu32_t st{};
    cir_rtp_net_analyze_rx_get_short_term_xod_stat(n->nanlz, &st);
    n->max_xod_ms = std::min<uint32_t>(st.max, 100);
  }
  osm_list_t* head = cir_frame_stream_buff_get_slot_list(n->fsb);
  cir_fsb_slot_t* prev = nullptr;
  for (osm_list_t* p = head->next; p != head; p = p->next) {
    auto* slot = static_cast<cir_fsb_slot_t*>(p->owner);
    if (!slot_first(slot)) continue;
    cir_fsb_slot_t* next = p->next != head ? static_cast<cir_fsb_slot_t*>(p->next->owner) : nullptr;
    if (next && !slot_first(next)) next = nullptr;
    if (!next) {
      const double wait = std::max(static_cast<double>(elapsed_ms(n, slot_first(slot)->desc.rtp_desc.xts)) +
                                       static_cast<double>(n->max_xod_ms),
                                   static_cast<double>(n->min_req_wait_ms));
      if (now < n->base_rcvd_time + static_cast<int64_t>(wait) * OSM_NS_PER_MS) return;
    }
    gather_slot(m, slot, prev, next, now);
    prev = slot;
  }
}

void _retx_req_on_timer(void* arg) {
  auto* m = static_cast<cir_module_t*>(arg);
  cir_node_retx_req_t* n = req_of(m);
  const int64_t now = osm_time_get_mono_ns();
  const int64_t gap_ms = n->last_tick_ns ? (now - n->last_tick_ns) / OSM_NS_PER_MS : 0;
  if (gap_ms > 2 * kTimerPeriodMs)
    OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(gap_ms));
  n->last_tick_ns = now;
  _retx_req_run_schedule(m, now);
}

void _retx_req_timer_finalized(void* arg) { cir_module_release(static_cast<cir_module_t*>(arg)); }

void _retx_req_begin_schedule_timer(cir_module_t* m) {
  cir_node_retx_req_t* n = req_of(m);
  if (n->timer) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already begun schedul timer");
    return;
  }
  if (!cir_module_retain(m)) return;
  n->timer = osm_tasktimer_run(m->taskq, _retx_req_on_timer, kTimerPeriodMs * OSM_NS_PER_MS, 0, -1, nullptr,
                               _retx_req_timer_finalized, m);
  if (!n->timer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to create a schedule timer");
    cir_module_release(m);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Begin schedule timer, timer_period=%ums", kTimerPeriodMs);
}

void stop_timer(cir_node_retx_req_t* n) {
  n->last_tick_ns = 0;
  if (!n->timer) return;
  osm_tasktimer_cancel(n->timer);
  osm_tasktimer_release(n->timer);
  n->timer = nullptr;
}

void _retx_req_on_rx_event(osm_evtq_event_t* ev) {
  auto* n = static_cast<cir_node_retx_req_t*>(ev->user_data);
  cir_event_t* e = cir_event_from_evtq(ev);
  if (!e || e->id != CIR_EVENT_UPDATE_RTT) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated current RTT, rtt=%u ms", e->param.u32);
  cir_rtp_retxer_update_rtt(n->retxer, e->param.u32);
}

bool _node_retx_req_init(cir_module_t* m, const char*, void* arg) {
  cir_node_retx_req_t* n = req_of(m);
  n->max_req_con_retrans_cnt = 10;
  n->retrans_req_expire_msec = 200;
  n->fsb_len_ms = 400;
  n->max_fsb_frm_cnt = 500;
  n->enable_retx_req = true;
  n->min_req_wait_ms = 0;
  n->ts_res = kTsRes;
  n->max_xod_ms = 100;
  n->end_text = "--------------------";
  if (arg && cir_rtp_net_analyze_rx_retain(static_cast<cir_rtp_net_analyze_rx_t*>(arg)))
    n->nanlz = static_cast<cir_rtp_net_analyze_rx_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Default Attributes\n Maximum the count of concurrent retrans. request: %u\n Expiration time(msec) of "
          "retrans. request: %u\n Frame stream buffer(for retx) length (msec): %u\n Maximum count of frames in fsb: "
          "%u\n Enable send retrans. request: %u\n Minimum wait time (msec) of retrans. requst: %u",
          n->max_req_con_retrans_cnt, n->retrans_req_expire_msec, n->fsb_len_ms, n->max_fsb_frm_cnt,
          n->enable_retx_req ? 1u : 0u, n->min_req_wait_ms);
  return true;
}

bool _node_retx_req_open(cir_module_t* m, void* arg) {
  cir_node_retx_req_t* n = req_of(m);
  if (!n->zone) n->zone = osm_zone_create("node_retx_req");
  if (!n->zone) {
    OSM_LOG_ASSERT("Failed to create mzone");
    return false;
  }
  if (!n->retxer)
    n->retxer = cir_rtp_retxer_create("retxer", n->zone, n->max_req_con_retrans_cnt, n->retrans_req_expire_msec);
  if (!n->retxer) {
    OSM_LOG_ASSERT("Failed to create retxer");
    return false;
  }
  if (!n->fsb) n->fsb = cir_frame_stream_buff_create_with_allow_past_frame(n->zone, "test", false);
  if (!n->fsb) {
    OSM_LOG_ASSERT("Failed to create fsb");
    return false;
  }
  cir_frame_stream_buff_set_rtpts_resolution(n->fsb, kTsRes);
  n->ts_res = kTsRes;
  if (arg) n->ssrc = static_cast<const cir_media_attr_t*>(arg)->ssrc;
  _retx_req_reset(n);
  if (m->evtq && !n->subscribed) {
    osm_evtq_regist_int(m->evtq, n, CIR_EVENT_UPDATE_RTT, _retx_req_on_rx_event, n, nullptr);
    n->subscribed = true;
  }
  return true;
}

bool _node_retx_req_start(cir_module_t* m) {
  cir_node_retx_req_t* n = req_of(m);
  n->sent_cnt = n->restored_cnt = n->duplicated_cnt = n->discarded_cnt = 0;
  n->end_text = "--------------------";
  if (n->enable_retx_req) _retx_req_begin_schedule_timer(m);
  return true;
}

bool _node_retx_req_stop(cir_module_t* m) {
  cir_node_retx_req_t* n = req_of(m);
  stop_timer(n);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "RETX_REQ Stat\n Count of sent packets of request: %llu\n Count of restored packets by retrans: %llu\n "
          "Count of duplicated packets by retrans: %llu\n Count of discarded packets by retrans: %llu\n End: %s",
          static_cast<unsigned long long>(n->sent_cnt), static_cast<unsigned long long>(n->restored_cnt),
          static_cast<unsigned long long>(n->duplicated_cnt), static_cast<unsigned long long>(n->discarded_cnt),
          n->end_text);
  return true;
}

bool release_all(cir_node_retx_req_t* n) {
  if (n->fsb) {
    cir_frame_stream_buff_reset(n->fsb);
    cir_frame_stream_buff_release(n->fsb);
    n->fsb = nullptr;
  }
  cir_rtp_net_analyze_rx_release(n->nanlz);
  n->nanlz = nullptr;
  cir_rtp_retxer_release(n->retxer);
  n->retxer = nullptr;
  stop_timer(n);
  osm_obj_release_default(n->zone);
  n->zone = nullptr;
  return true;
}

bool _node_retx_req_close(cir_module_t* m) {
  cir_node_retx_req_t* n = req_of(m);
  if (n->subscribed) {
    osm_evtq_unregist_int(m->evtq, n, CIR_EVENT_UPDATE_RTT, _retx_req_on_rx_event);
    n->subscribed = false;
  }
  return release_all(n);
}

bool _node_retx_req_uninit(cir_module_t* m) { return release_all(req_of(m)); }

int32_t _node_retx_req_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_retx_req_t* n = req_of(m);
  const uint32_t fmt = frame->desc.format;
  bool skip = false;
  if (fmt & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) _retx_req_reset(n);
    skip = fmt == CIR_FRAME_FMT_SIGNAL;
  }
  if (!skip && n->enable_retx_req && n->fsb) {
    _retx_req_update_base_time(n, frame, osm_time_get_mono_ns());
    _retx_req_insert(n, frame);
  }
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_retx_req_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_retx_req_t* n = req_of(m);
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  const auto iv = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
  switch (key) {
    case CIR_NODE_RETX_REQ_KEY_MAX_CON_RETRANS_CNT:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 1, CIR_NODE_RETX_REQ_LIST_MAX)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->max_req_con_retrans_cnt)
        OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. max_req_con_retrans_cnt: %u", v);
      n->max_req_con_retrans_cnt = v;
      return CIR_OK;
    case CIR_NODE_RETX_REQ_KEY_EXPIRE_MSEC:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 0, 3000)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->retrans_req_expire_msec)
        OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. retrans_req_expire_msec: %d", iv);
      n->retrans_req_expire_msec = v;
      return CIR_OK;
    case CIR_NODE_RETX_REQ_KEY_MAX_FSB_FRM_CNT:
      if (!cir_node_vqe_in_range_int(kTag, key, iv, 0, 1000)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->max_fsb_frm_cnt) OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. max_fsb_frm_cnt: %d", iv);
      n->max_fsb_frm_cnt = v;
      return CIR_OK;
    default:
      return CIR_ERROR_INCORRECT_TYPE;
  }
}

int32_t _node_retx_req_ctrl_enable_retx_req(cir_module_t* m, uint32_t, va_list*) {
  req_of(m)->enable_retx_req = true;
  if (m->status == CIR_MOD_STATUS_STARTED) _retx_req_begin_schedule_timer(m);
  OSM_LOG(OSM_LOG_INFO, kTag, "Enabled send retransmission request");
  return CIR_OK;
}

int32_t _node_retx_req_ctrl_disable_retx_req(cir_module_t* m, uint32_t, va_list*) {
  cir_node_retx_req_t* n = req_of(m);
  _retx_req_reset(n);
  n->enable_retx_req = false;
  stop_timer(n);
  OSM_LOG(OSM_LOG_INFO, kTag, "Disabled send retransmission request");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MODIFY, _node_retx_req_ctrl_on_modify, nullptr},
    {CIR_NODE_RETX_REQ_CTRL_ENABLE, _node_retx_req_ctrl_enable_retx_req, nullptr},
    {CIR_NODE_RETX_REQ_CTRL_DISABLE, _node_retx_req_ctrl_disable_retx_req, nullptr},
};

const cir_module_def_t kDef = {
    "retx_req",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    0,
    {_node_retx_req_init, _node_retx_req_open, _node_retx_req_start, _node_retx_req_stop, _node_retx_req_close,
     _node_retx_req_uninit, nullptr, nullptr, nullptr, nullptr, _node_retx_req_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

void _retx_req_run_schedule(cir_module_t* module, int64_t now) {
  OSM_ASSERT_ON_QUEUE(module->taskq);
  _retx_req_update_stream_buff(req_of(module), now);
  _retx_req_scan(module, now);
}

bool cir_node_retx_req_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "retx_req", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_retx_req_t)), &kDef);
}
