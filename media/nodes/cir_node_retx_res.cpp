#include "media/nodes/cir_node_retx_res.h"

#include <cinttypes>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_retx_res_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RETX_RES";
constexpr int64_t kTimerPeriodNs = 10 * OSM_NS_PER_MS;
constexpr uint32_t kFbmCapacity = 1600;
constexpr uint32_t kMaxAckOnce = 20;

cir_node_retx_res_t* res_of(cir_module_t* m) { return reinterpret_cast<cir_node_retx_res_t*>(m); }

int64_t now_ms() { return osm_time_get_mono_ns() / OSM_NS_PER_MS; }

// Each stored record, oldest first; fn must not change the window.
template <class Fn>
void for_each_rframe(osm_mvwnd_t* w, Fn&& fn) {
  osm_list_t* head = osm_mvwnd_head(w);
  if (!head) return;
  for (osm_list_t* p = head->next; p != head; p = p->next) {
    auto* ae = static_cast<osm_array_elem_t*>(p->owner);
    auto* we = static_cast<osm_mvwnd_elem_t*>(ae->u.obj);
    if (!fn(static_cast<cir_retx_res_rframe_t*>(we->u.obj))) return;
  }
}

void rframe_obj_release(void* p) {
  auto* r = static_cast<cir_retx_res_rframe_t*>(p);
  cir_frame_release(r->frame, nullptr, "retx_res");
  osm_mempool_free(r);
}

bool make_store(cir_node_retx_res_t* n) {
  if (!n->wnd_pkt) {
    n->wnd_pkt = osm_mvwnd_create(n->zone, "wnd_pkt", static_cast<int64_t>(n->max_pkt_keep_dur_ms) * OSM_NS_PER_MS);
    if (!n->wnd_pkt) {
      OSM_LOG_ASSERT("pkt wnd creation failure");
      return false;
    }
  }
  if (!n->rframe_pool) {
    n->rframe_pool = _osm_mempool_pool_create("mpool_rframe", nullptr, 8, sizeof(cir_retx_res_rframe_t));
    if (!n->rframe_pool) {
      OSM_LOG_ASSERT("restored frame mempool creation failure");
      return false;
    }
  }
  return true;
}

// The window first: its records give their blocks back to the pool.
void drop_store(cir_node_retx_res_t* n) {
  osm_mvwnd_release(n->wnd_pkt);
  n->wnd_pkt = nullptr;
  osm_mempool_release(n->rframe_pool);
  n->rframe_pool = nullptr;
}

void drop_timer(cir_node_retx_res_t* n) {
  n->last_tick_ns = 0;
  if (!n->timer) return;
  osm_tasktimer_cancel(n->timer);
  osm_tasktimer_release(n->timer);
  n->timer = nullptr;
}

cir_retx_res_rframe_t* _retx_res_restored_frame_create(cir_node_retx_res_t* n, cir_frame_t* frame, int64_t now) {
  auto* r = static_cast<cir_retx_res_rframe_t*>(_osm_mempool_calloc(n->rframe_pool));
  if (!r) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to allocate memory from mempool(%p,%s)", static_cast<void*>(n->rframe_pool),
            osm_mempool_get_label(n->rframe_pool));
    return nullptr;
  }
  if (!cir_frame_retain(frame, nullptr, "retx_res")) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released frame");
    osm_mempool_free(r);
    return nullptr;
  }
  osm_obj_init(r, "restored_frame", rframe_obj_release, r);
  r->frame = frame;
  r->stored_ns = now;
  r->next_retx_ms = (n->periodic_retx_intv_ms == 0 || n->in_dtx)
                        ? 0
                        : now / OSM_NS_PER_MS + static_cast<int64_t>(n->periodic_retx_intv_ms);
  return r;
}

// Sends the stored frame again inside a REQ_RETRANS_RTP signal frame.
bool send_retx_signal(cir_module_t* m, cir_frame_t* stored) {
  cir_frame_t* sig = cir_frame_create_signal(m->zone, CIR_SIGNAL_TYPE_REQ_RETRANS_RTP, "--", __LINE__);
  if (!sig) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create signal frame");
    return false;
  }
  osm_ova_put_obj(sig->desc.signal_pack, stored);
  cir_unit_send_frame(&m->unit, sig);
  cir_module_uc_newframe_arrived(m);
  cir_frame_release(sig, nullptr, "dflt-user");
  return true;
}

void _retx_res_send_pretxr_fbm(cir_module_t* m, uint32_t interval, uint32_t count) {
  cir_node_retx_res_t* n = res_of(m);
  cir_stat_t* obj = cir_stat_create(n->zone, "retx_res", kFbmCapacity);
  if (!obj) return;
  const int len = cir_fci_make_pretxr(static_cast<uint8_t*>(obj->data), obj->capacity, n->ssrc, n->ssrc,
                                      static_cast<uint16_t>(interval), static_cast<uint16_t>(count));
  obj->size = len > 0 ? static_cast<uint32_t>(len) : 0;
  if (len > 0) {
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, m};
    cir_event_dispatch_async_with_data_param(m->evtq, CIR_EVENT_FBM_PRETXR, m, &src, obj);
  }
  cir_stat_release(obj);
}

bool _node_retx_res_init(cir_module_t* m, const char*, void*) {
  cir_node_retx_res_t* n = res_of(m);
  n->max_pkt_keep_dur_ms = 600;
  n->max_pkt_keep_cnt = 500;
  n->max_ack_once_cnt = 5;
  n->retrans_direct = false;
  n->periodic_retx_intv_ms = 0;
  n->periodic_retx_cnt = 0;
  n->end_text = "--------------------";
  m->unit.iface.accept_signal = 1;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Default Attributes\n Maximum Packet storing dur (msec): %u\n Maximum packet storing count: %u\n Count of "
          "maximum ack. at once: %u\n Retrans by directly: %u\n Interval of periodic retrans (msec): %u\n Count of "
          "periodic retrans per pkt: %u",
          n->max_pkt_keep_dur_ms, n->max_pkt_keep_cnt, n->max_ack_once_cnt, n->retrans_direct ? 1u : 0u,
          n->periodic_retx_intv_ms, n->periodic_retx_cnt);
  return true;
}

bool _node_retx_res_open(cir_module_t* m, void* arg) {
  cir_node_retx_res_t* n = res_of(m);
  if (!n->zone) {
    n->zone = osm_zone_create("node_retx_res");
    if (!n->zone) {
      OSM_LOG_ASSERT("mzone creation failure");
      return false;
    }
  }
  if (arg) {
    const auto* a = static_cast<const cir_media_attr_t*>(arg);
    n->pt = static_cast<uint8_t>(a->rtp.pt);
    n->ssrc = a->ssrc;
  }
  return true;
}

bool _node_retx_res_start(cir_module_t* m) {
  cir_node_retx_res_t* n = res_of(m);
  n->in_dtx = false;
  return make_store(n);
}

bool _node_retx_res_stop(cir_module_t* m) {
  cir_node_retx_res_t* n = res_of(m);
  OSM_LOG(OSM_LOG_INFO, kTag, "Retxer Stat\n Count of requested RTP: %llu\n Count of response RTP: %llu\n End: %s",
          static_cast<unsigned long long>(n->req_cnt), static_cast<unsigned long long>(n->res_cnt), n->end_text);
  n->req_cnt = 0;
  n->res_cnt = 0;
  drop_store(n);
  return true;
}

bool _node_retx_res_pause(cir_module_t* m) {
  drop_store(res_of(m));
  return true;
}

bool _node_retx_res_resume(cir_module_t* m) { return make_store(res_of(m)); }

bool _node_retx_res_close(cir_module_t* m) {
  cir_node_retx_res_t* n = res_of(m);
  drop_timer(n);
  drop_store(n);
  osm_obj_release_default(n->zone);
  n->zone = nullptr;
  return true;
}

int32_t _node_retx_res_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_retx_res_t* n = res_of(m);
  cir_unit_send_frame(&m->unit, frame);
  const uint32_t fmt = frame->desc.format;
  if (fmt & CIR_FRAME_FMT_SIGNAL) {
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_START_DTX) n->in_dtx = true;
    if (frame->desc.signal_type == CIR_SIGNAL_TYPE_START_AUDIO_CHUNK) n->in_dtx = false;
    if (fmt == CIR_FRAME_FMT_SIGNAL) return CIR_OK;
  }
  if (!(fmt & CIR_FRAME_FMT_RTP) || frame->desc.rtp_desc.pt != n->pt) return CIR_OK;
  if (!n->wnd_pkt || !n->rframe_pool) return CIR_OK;
  const int64_t now = osm_time_get_mono_ns();
  osm_mvwnd_update(n->wnd_pkt, &now, nullptr);
  if (osm_mvwnd_get_count(n->wnd_pkt) >= n->max_pkt_keep_cnt) return CIR_OK;
  cir_retx_res_rframe_t* r = _retx_res_restored_frame_create(n, frame, now);
  if (!r) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create restored frame");
    return CIR_OK;
  }
  if (!osm_mvwnd_obj_update(n->wnd_pkt, &now, r, nullptr)) OSM_LOG(OSM_LOG_MIN, kTag, "Failed to update mvwnd");
  osm_obj_release_default(r);
  return CIR_OK;
}

cir_frame_t* _retx_res_find_frame_by_seq(cir_node_retx_res_t* n, uint16_t seq) {
  cir_frame_t* found = nullptr;
  for_each_rframe(n->wnd_pkt, [&](cir_retx_res_rframe_t* r) {
    const auto stored = static_cast<uint16_t>(r->frame->desc.rtp_desc.xseq);
    if (stored == seq) {
      found = r->frame;
      return false;
    }
    // The oldest stored frames come first: a request older than this one
    // (modulo 2^16) is older than every frame still held.
    const auto ahead = static_cast<uint16_t>(stored - seq);
    if (ahead < 0x7fff) {
      OSM_LOG(OSM_LOG_DBG, kTag, "requested seq is older than stored frames, req_seq:%u < store_req:%u", seq, stored);
      return false;
    }
    return true;
  });
  return found;
}

int32_t _retx_res_recv_fbm_rrr(cir_module_t* m, const cir_rtcp_fb_hdr_t* hdr, const uint8_t* msg, size_t len) {
  cir_node_retx_res_t* n = res_of(m);
  if (!n->wnd_pkt) {
    OSM_LOG_ASSERT("wnd_pkt is null");
    return CIR_OK;
  }
  if (n->max_ack_once_cnt == 0) return CIR_OK;
  uint16_t seqs[kMaxAckOnce];
  cir_fci_rrr_t rrr{0, seqs};
  if (!msg || len > static_cast<size_t>(INT32_MAX) ||
      !cir_fci_parse_rrr(msg, static_cast<int>(len), &rrr, n->max_ack_once_cnt)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to parse flr fbm, payload_len=%zu", len);
    return CIR_OK;
  }
  n->req_cnt += rrr.seq_cnt;
  const uint32_t answer = rrr.seq_cnt < n->max_ack_once_cnt ? rrr.seq_cnt : n->max_ack_once_cnt;
  for (uint32_t i = 0; i < answer; ++i) {
    cir_frame_t* f = _retx_res_find_frame_by_seq(n, seqs[i]);
    if (!f) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to find a retrans req, ssrc=%u, seq=%u", hdr->mediasource_ssrc, seqs[i]);
      continue;
    }
    if (n->retrans_direct) {
      cir_unit_send_frame(&m->unit, f);
      cir_module_uc_newframe_arrived(m);
    } else {
      send_retx_signal(m, f);
    }
    ++n->res_cnt;
    OSM_LOG(OSM_LOG_INFO, kTag, "Sent retransmitted packet (%llu/%llu), ssrc=%u, xseq=%lld, xts=%lld",
            static_cast<unsigned long long>(n->res_cnt), static_cast<unsigned long long>(n->req_cnt),
            f->desc.rtp_desc.ssrc, static_cast<long long>(f->desc.rtp_desc.xseq),
            static_cast<long long>(f->desc.rtp_desc.xts));
  }
  return CIR_OK;
}

int32_t _node_retx_res_ctrl_recv_fbm(cir_module_t* m, uint32_t, va_list* args) {
  const auto* hdr = va_arg(*args, const cir_rtcp_fb_hdr_t*);
  const auto* msg = va_arg(*args, const uint8_t*);
  const auto len = va_arg(*args, size_t);
  if (!hdr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_OK;
  }
  if (hdr->pt != CIR_RTCP_PT_RTPFB || hdr->fmt != CIR_RTPFB_FMT_RRR) return CIR_OK;
  return _retx_res_recv_fbm_rrr(m, hdr, msg, len);
}

int32_t _node_retx_res_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_retx_res_t* n = res_of(m);
  const int32_t key = va_arg(*args, int32_t);
  const uint32_t v = va_arg(*args, uint32_t);
  const auto in_range = [&](uint32_t hi) {
    return cir_node_vqe_in_range_int(kTag, key, static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v), 0,
                                     static_cast<int32_t>(hi));
  };
  switch (key) {
    case CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS:
      if (!in_range(3000)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->max_pkt_keep_dur_ms) OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. max_pkt_keep_dur_ms: %u", v);
      n->max_pkt_keep_dur_ms = v;
      return CIR_OK;
    case CIR_NODE_RETX_RES_KEY_ACK_ONCE_CNT:
      if (!in_range(kMaxAckOnce)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->max_ack_once_cnt) OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. max_ack_once_cnt: %d", v);
      n->max_ack_once_cnt = v;
      return CIR_OK;
    case CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT:
      if ((v != 0) != n->retrans_direct) OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. retrans_direct: %u", v != 0);
      n->retrans_direct = v != 0;
      return CIR_OK;
    case CIR_NODE_RETX_RES_KEY_KEEP_CNT:
      if (!in_range(3000)) return CIR_ERROR_INVALID_VALUE;
      if (v != n->max_pkt_keep_cnt) OSM_LOG(OSM_LOG_INFO, kTag, "Changed attribute. max_pkt_keep_cnt: %u", v);
      n->max_pkt_keep_cnt = v;
      return CIR_OK;
    default:
      return CIR_ERROR_INCORRECT_TYPE;
  }
}

void _node_retx_timer_on_fired(void* arg) {
  auto* m = static_cast<cir_module_t*>(arg);
  cir_node_retx_res_t* n = res_of(m);
  const int64_t tick = osm_time_get_mono_ns();
  const int64_t gap_ms = n->last_tick_ns ? (tick - n->last_tick_ns) / OSM_NS_PER_MS : 0;
  if (gap_ms > 2 * kTimerPeriodNs / OSM_NS_PER_MS)
    OSM_LOG(OSM_LOG_MIN, kTag, "Abnormal timer elapased %lld msec", static_cast<long long>(gap_ms));
  n->last_tick_ns = tick;
  if (m->status != CIR_MOD_STATUS_STARTED || n->periodic_retx_intv_ms == 0 || n->periodic_retx_cnt == 0) return;
  const int64_t now = now_ms();
  // Sending runs the rest of the line, which may not touch this window; the
  // due records are gathered first all the same.
  std::vector<cir_retx_res_rframe_t*> due;
  for_each_rframe(n->wnd_pkt, [&](cir_retx_res_rframe_t* r) {
    if (r->next_retx_ms != 0 && r->next_retx_ms <= now && osm_obj_retain(r, "dflt-user", "--", __LINE__))
      due.push_back(r);
    return true;
  });
  for (cir_retx_res_rframe_t* r : due) {
    send_retx_signal(m, r->frame);
    ++r->retx_cnt;
    r->next_retx_ms += n->periodic_retx_intv_ms;
    if (r->retx_cnt >= n->periodic_retx_cnt) r->next_retx_ms = 0;
    osm_obj_release_default(r);
  }
}

void _node_retx_res_schedule_timer_finalized(void* arg) {
  auto* m = static_cast<cir_module_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "Schedule timer is finalized");
  cir_module_release(m);
}

int32_t _node_retx_res_ctrl_enable_periodic_retx(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_retx_res_t* n = res_of(m);
  n->periodic_retx_intv_ms = va_arg(*args, uint32_t);
  n->periodic_retx_cnt = va_arg(*args, uint32_t);
  if (!n->timer) {
    if (!cir_module_retain(m)) return CIR_ERROR;
    n->timer = osm_tasktimer_run(m->taskq, _node_retx_timer_on_fired, kTimerPeriodNs, kTimerPeriodNs, -1, nullptr,
                                 _node_retx_res_schedule_timer_finalized, m);
    if (!n->timer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to create a schedule timer");
      cir_module_release(m);
      return CIR_ERROR;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "Begin schedule timer");
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Enabled periodic retx - interval %u ms, cnt %u", n->periodic_retx_intv_ms,
          n->periodic_retx_cnt);
  _retx_res_send_pretxr_fbm(m, n->periodic_retx_intv_ms, n->periodic_retx_cnt);
  return CIR_OK;
}

int32_t _node_retx_res_ctrl_disable_periodic_retx(cir_module_t* m, uint32_t, va_list*) {
  cir_node_retx_res_t* n = res_of(m);
  n->periodic_retx_intv_ms = 0;
  n->periodic_retx_cnt = 0;
  drop_timer(n);
  OSM_LOG(OSM_LOG_INFO, kTag, "Disabled periodic retx - interval %u ms, cnt %u", n->periodic_retx_intv_ms,
          n->periodic_retx_cnt);
  _retx_res_send_pretxr_fbm(m, 0, 0);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_FEEDBACK, _node_retx_res_ctrl_recv_fbm, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_retx_res_ctrl_on_modify, nullptr},
    {CIR_NODE_RETX_RES_CTRL_ENABLE_PERIODIC, _node_retx_res_ctrl_enable_periodic_retx, nullptr},
    {CIR_NODE_RETX_RES_CTRL_DISABLE_PERIODIC, _node_retx_res_ctrl_disable_periodic_retx, nullptr},
};

const cir_module_def_t kDef = {
    "retx_res",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    0,
    {_node_retx_res_init, _node_retx_res_open, _node_retx_res_start, _node_retx_res_stop, _node_retx_res_close,
     _node_retx_res_close, _node_retx_res_pause, _node_retx_res_resume, nullptr, nullptr, _node_retx_res_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_retx_res_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "retx_res", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_retx_res_t)), &kDef);
}
