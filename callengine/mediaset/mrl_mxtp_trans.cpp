// The call's data transport (see mrl_mxtp_trans.h): creation and
// destruction, open from the negotiated "D" session with the derived keys,
// the engine's events turned into the transport's status, the call's and the
// data sessions' events, incoming sessions, the transport's own send and
// receive sessions, the packet paths between the engine and the media
// channel, the rate-control unit and the small controls.
//
// The work queue given at creation runs the engine events, the send and
// delivery tasks and every operation but two: put_rcvd_rtp runs where the
// call receives media, and the two engine callbacks (packets to send, frames
// received on accepted sessions) run on the engine's thread, each holding a
// transport reference while it works.
#include "callengine/mediaset/mrl_mxtp_trans.h"

#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/mediaset/mrl_mxtp_trans_int.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/stream/mrl_stream_key.h"
#include "media/core/cir_event.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"
#include "signalling/halden/hld_pmap.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess.h"

namespace {

constexpr char kTag[] = "mMXTP";
constexpr char kZoneOwner[] = "mMXTP";
constexpr char kOwner[] = "dflt-user";
constexpr char kSvcQuarn[] = "QUARN";
constexpr char kDataSessName[] = "D";
constexpr uint32_t kDirSend = 1;
constexpr uint32_t kDirRecv = 2;
constexpr uint32_t kFirstDataStream = 100;
constexpr uint32_t kLastDataStream = 1000;
constexpr uint32_t kCloseTimeoutMs = 100;
constexpr size_t kDumpMax = 16384;

const char* label_of(const mrl_mxtp_trans_t* t) { return t->obj.label; }

uint32_t status_of(const mrl_mxtp_trans_t* t) { return t->status.load(std::memory_order_acquire); }

uint32_t svc_type_of(uint32_t stream_id) {
  return stream_id == MRL_MXTP_TRANS_PRESN_CMD_STREAM || stream_id == MRL_MXTP_TRANS_PRESN_VIDEO_STREAM
             ? MRL_MXTP_TRANS_SVC_PRESENTATION
             : MRL_MXTP_TRANS_SVC_UNDEF;
}

bool check_trans(const mrl_mxtp_trans_t* t, const char* func) {
  if (!t) osm_log_assert(func, __LINE__, "mxtp_trans is invalid");
  return t != nullptr;
}

void invalid_status(const mrl_mxtp_trans_t* t) {
  OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] invalid status, curr=%s", label_of(t),
          mrl_mxtp_trans_status_str(status_of(t)));
}

// Wipes a key block before it goes.
void drop_key(osm_bytes_t** slot) {
  if (!*slot) return;
  memset(*slot, 0, osm_mem_get_size(*slot));
  osm_mem_release(*slot);
  *slot = nullptr;
}

// ---- session holders ----------------------------------------------------------------------------

void release_sess_ctx(void* arg) {
  auto* c = static_cast<mrl_mxtp_sess_ctx_t*>(arg);
  cir_mxtp_sess_release(c->sess);
  osm_mem_release(c);
}

// Puts a holder of the session into the map (which holds the only reference);
// false when no holder could be made (the session is released then).
bool map_sess(mrl_mxtp_trans_t* t, osm_hashmap_t* map, const char* label, uint32_t stream_id, cir_mxtp_sess_t* s) {
  auto* c = static_cast<mrl_mxtp_sess_ctx_t*>(osm_mem_calloc(t->zone, 8, 1, sizeof(mrl_mxtp_sess_ctx_t)));
  if (!c) {
    cir_mxtp_sess_release(s);
    return false;
  }
  osm_obj_init(c, label, release_sess_ctx, c);
  c->sess = s;
  osm_hashmap_set_objpt(map, &stream_id, sizeof(stream_id), c);
  osm_obj_release(c, kOwner, __FILE__, __LINE__);
  return true;
}

cir_mxtp_sess_t* find_sess(osm_hashmap_t* map, uint32_t stream_id) {
  void* obj = nullptr;
  if (!map || !osm_hashmap_get_objpt(map, &stream_id, sizeof(stream_id), &obj) || !obj) return nullptr;
  return static_cast<mrl_mxtp_sess_ctx_t*>(obj)->sess;
}

osm_hashmap_t* map_of(mrl_mxtp_trans_t* t, uint32_t dir) { return dir == kDirSend ? t->tx_sess : t->rx_sess; }

// ---- engine controls --------------------------------------------------------------------------

int32_t trans_ctrl(mrl_mxtp_trans_t* t, uint32_t id, std::initializer_list<uint32_t> values) {
  osm_ova_t* ova = nullptr;
  if (values.size() > 0) {
    ova = osm_ova_create(cir_mxtp_trans_get_ova_pool_z(t->cir), 1, "mmxtp-ctrl");
    if (!ova) {
      OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
      return CIR_ERROR;
    }
    for (uint32_t v : values) osm_ova_put<uint32_t>(ova, v);
  }
  const int32_t r = cir_mxtp_trans_ctrl(t->cir, id, ova);
  osm_ova_release(ova);
  return r;
}

void update_send_rate(mrl_mxtp_trans_t* t, uint32_t kbps) {
  trans_ctrl(t, CIR_MXTP_TRANS_CTRL_UPDATE_SEND_RATE, {kbps});
}

// ---- rate-control unit --------------------------------------------------------------------------

uint32_t iface_get_flags(void*) { return 0; }

// A fixed unit: the target, capped at the maximum bitrate, becomes the
// engine's send rate; the engine's smoothed send rate is what it sends.
uint32_t iface_update_target_bitrate(void* owner, uint32_t, uint32_t target_kbps, mrl_rctrl_unit_result_t* out) {
  auto* t = static_cast<mrl_mxtp_trans_t*>(owner);
  if (!t || !t->cir) return 0;
  const uint32_t applied = target_kbps < t->max_kbps ? target_kbps : t->max_kbps;
  update_send_rate(t, applied);
  uint32_t ewma_bps = 0;
  osm_ova_t* ova = osm_ova_create(cir_mxtp_trans_get_ova_pool_z(t->cir), 1, "mmxtp-rate");
  if (ova) {
    osm_ova_put<uint32_t>(ova, CIR_MXTP_TRANS_SENT_BITRATE_EWMA);
    osm_ova_put<uint32_t*>(ova, &ewma_bps);
    if (cir_mxtp_trans_ctrl(t->cir, CIR_MXTP_TRANS_CTRL_GET_SENT_BITRATE, ova) < 0) ewma_bps = 0;
    osm_ova_release(ova);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
  }
  if (out) {
    out->media_bps = ewma_bps;
    out->max_bps = applied * 1000;
    out->has_red = false;
    out->red_bps = 0;
  }
  return applied * 1000;
}

// ---- keys ---------------------------------------------------------------------------------------

void set_crypto_key(mrl_mxtp_trans_t* t, uint32_t suite, osm_bytes_t* key, osm_bytes_t** slot) {
  if (suite == CIR_SRTP_CRYPTO_TYPE_NULL || !key) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] cannot set crypto key. type=%s key=%p", label_of(t),
            cir_srtp_crypto_type_to_str(suite), static_cast<void*>(key));
    return;
  }
  const auto n = static_cast<uint32_t>(osm_mem_get_size(key));
  auto* out = static_cast<osm_bytes_t*>(n > 0 ? osm_mem_calloc(t->zone, 8, 1, n) : nullptr);
  if (!out || !mrl_stream_derive_media_key(mrl_media_type_str(MRL_MEDIA_DATA), key, n, out)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "mmxtp_trans[%s] cannot apply encrypt key. HMAC scramble failed", label_of(t));
    drop_key(&out);
    return;
  }
  drop_key(slot);
  *slot = out;
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] uses a derived key (%u bytes)", label_of(t), n);
}

// ---- open ---------------------------------------------------------------------------------------

uint32_t non_neg(int32_t v) { return v < 0 ? 0 : static_cast<uint32_t>(v); }

void make_attr(mrl_mxtp_trans_t* t, uint32_t srcid, uint32_t pt, uint32_t clock_rate, osm_bytes_t* key,
               cir_media_attr_t* out) {
  *out = cir_media_attr_t{};
  // A suite without its key makes no attribute; open then refuses.
  if (t->suite != CIR_SRTP_CRYPTO_TYPE_NULL && !key) return;
  const auto len = key ? static_cast<uint32_t>(osm_mem_get_size(key)) : 0u;
  cir_mxtp_trans_make_attr(t->cir, srcid, pt, clock_rate, t->suite, key, len, out);
}

// Both attributes from the entity's sessions named "D" (in order, the last
// one counts); false unless both directions were made.
bool make_attr_from_hld(mrl_mxtp_trans_t* t, hld_entity_t* e, mrl_config_t* config) {
  bool tx = false;
  bool rx = false;
  const int n = e ? hld_entity_get_named_session_count(e) : 0;
  for (int i = 0; i < n; ++i) {
    const char* name = hld_entity_sess_get_name(e, i);
    if (!name || strcmp(name, kDataSessName) != 0) continue;
    const uint32_t dir = hld_entity_sess_get_direction(e, i);
    osm_array_t* pmaps = osm_array_create(t->zone);
    if (pmaps) hld_entity_sess_get_pmap_list(e, i, pmaps);
    auto* first = pmaps ? static_cast<osm_ostr_t*>(osm_array_obj_get(pmaps, 0)) : nullptr;
    if (!first) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "mmxtp_trans[%s] cannot process pmap, no pmap exists", label_of(t));
      osm_array_release(pmaps);
      break;
    }
    char pmap[64];
    const char* first_name = osm_ostr_get_str(first);
    osm_strlcpy(pmap, sizeof pmap, first_name ? first_name : "");
    osm_array_release(pmaps);
    hld_pmap_table_t* table = hld_pmap_get_table();
    const uint32_t pt = non_neg(hld_entity_rtp_get_payload(e, i));
    const uint32_t clock = non_neg(hld_pmap_get_clock_rate(table, pmap));
    if (dir & kDirSend) {
      uint32_t kbps = non_neg(hld_entity_sess_get_directional_br(e, i, kDirSend));
      if (kbps == 0) kbps = non_neg(hld_pmap_get_default_rx_kbps(table, pmap));
      const uint32_t srcid = e->role == 2 ? hld_entity_rtp_get_lsrcid(e, i) : hld_entity_rtp_get_rsrcid(e, i);
      make_attr(t, srcid, pt, clock, t->tx_key, &t->tx_attr);
      t->max_kbps = kbps;
      tx = true;
    }
    if (dir & kDirRecv) {
      const uint32_t srcid = e->role == 1 ? hld_entity_rtp_get_lsrcid(e, i) : hld_entity_rtp_get_rsrcid(e, i);
      make_attr(t, srcid, pt, clock, t->rx_key, &t->rx_attr);
      int64_t wnd = 0;
      if (mrl_config_get_int_config(config, MRL_CFG_DAT_RX_SRTP_WND_SIZE, &wnd))
        t->rx_attr.rtp.srtp_wnd_size = static_cast<uint32_t>(wnd);
      rx = true;
    }
  }
  return tx && rx;
}

// ---- engine events ------------------------------------------------------------------------------

void on_cir_mxtp_trans_event(osm_evtq_event_t* e);

void unsubscribe(mrl_mxtp_trans_t* t) {
  cir_mxtp_trans_unsubscribe_event(t->cir, CIR_EVENT_MXTP_CLASS, t, on_cir_mxtp_trans_event);
  cir_mxtp_trans_set_delegate_evtqueue(t->cir, nullptr);
}

void transit_status(mrl_mxtp_trans_t* t, uint32_t st) {
  const uint32_t cur = status_of(t);
  if (cur == st) {
    OSM_LOG(OSM_LOG_INFO, kTag, "already %s status. not changed", mrl_mxtp_trans_status_str(st));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "change status %s to %s", mrl_mxtp_trans_status_str(cur), mrl_mxtp_trans_status_str(st));
  t->status.store(st, std::memory_order_release);
  if (st == MRL_MXTP_TRANS_OPENED) {
    if (t->cb.on_status) t->cb.on_status(t, st, t->user);
    update_send_rate(t, t->max_kbps);
  } else if (st == MRL_MXTP_TRANS_CLOSED) {
    if (t->cb.on_status) t->cb.on_status(t, st, t->user);
    unsubscribe(t);
  }
}

cir_stat_t* stat_of(const cir_event_t* ce) {
  return ce->param_type == CIR_EVENT_PARAM_DATA ? reinterpret_cast<cir_stat_t*>(ce->param.data) : nullptr;
}

void fire_sess_status_changed_event(mrl_mxtp_trans_t* t, uint32_t svc, uint32_t dir, uint32_t id, uint32_t status,
                                    const char* reason) {
  if (!t->cb_data_svc.on_sess_event) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "mmxtp-sess-evt");
  if (!ova) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
    return;
  }
  osm_ova_put<uint32_t>(ova, 0);
  osm_ova_put<uint32_t>(ova, status);
  osm_ostr_t* text = reason && *reason ? osm_ostr_create_with_str(nullptr, reason) : nullptr;
  if (text) {
    osm_ova_put_obj(ova, text);
    osm_ostr_release(text);
  } else {
    osm_ova_put<void*>(ova, nullptr);
  }
  t->cb_data_svc.on_sess_event(t, svc, dir, id, ova, t->user);
  osm_ova_release(ova);
}

// Events of the sessions the transport opened or accepted itself.
void dispatch_mxtp_sess_event(mrl_mxtp_trans_t* t, cir_mxtp_sess_t* s, const cir_event_t* ce) {
  const uint32_t id = cir_mxtp_sess_get_stream_id(s);
  const uint32_t dir = cir_mxtp_sess_get_direction(s);
  const uint32_t svc = svc_type_of(id);
  switch (ce->id) {
    case CIR_EVENT_MXTP_SESS_OPENED:
      if (!t->svc_activated[svc]) {
        t->svc_activated[svc] = 1;
        if (t->cb_data_svc.on_svc_activated) t->cb_data_svc.on_svc_activated(t, svc, t->user);
      }
      fire_sess_status_changed_event(t, svc, dir, id, CIR_MXTP_SESS_OPENED, nullptr);
      break;
    case CIR_EVENT_MXTP_SESS_PAUSED:
      fire_sess_status_changed_event(t, svc, dir, id, CIR_MXTP_SESS_PAUSED, nullptr);
      break;
    case CIR_EVENT_MXTP_SESS_CLOSING: {
      const cir_stat_t* reason = stat_of(ce);
      char text[256] = "";
      if (reason && reason->data && reason->size > 0) {
        size_t n = strnlen(static_cast<const char*>(reason->data), reason->size);
        if (n >= sizeof text) n = sizeof text - 1;
        memcpy(text, reason->data, n);
        text[n] = '\0';
      }
      fire_sess_status_changed_event(t, svc, dir, id, CIR_MXTP_SESS_CLOSING, text);
      break;
    }
    case CIR_EVENT_MXTP_SESS_CLOSED:
      if (t->cb_data_svc.on_sess_stat) t->cb_data_svc.on_sess_stat(t, svc, dir, id, stat_of(ce), t->user);
      break;
    case CIR_EVENT_MXTP_SESS_EXCEPTION: {
      if (!t->cb_data_svc.on_sess_event || ce->param_type != CIR_EVENT_PARAM_OVA || !ce->param.ova) break;
      osm_ova_t* in = osm_ova_dup(nullptr, ce->param.ova);
      osm_ova_t* ova = in ? osm_ova_create(nullptr, 1, "mmxtp-sess-ex") : nullptr;
      if (!ova) {
        OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
        osm_ova_release(in);
        break;
      }
      const auto exception = osm_ova_next_as<uint32_t>(in);
      const bool triggered = osm_ova_next_as<uint32_t>(in) != 0;
      osm_ova_put<uint32_t>(ova, 1);
      osm_ova_put<uint32_t>(ova, exception);
      osm_ova_put<bool>(ova, triggered);
      t->cb_data_svc.on_sess_event(t, svc, dir, id, ova, t->user);
      osm_ova_release(ova);
      osm_ova_release(in);
      break;
    }
    case CIR_EVENT_MXTP_SESS_REPORT_STAT:
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Received unexpected event, event_id=%u", ce->id);
      break;
  }
}

void on_mxtp_sess_rx_frame(void* user, const cir_event_src_t* src, cir_frame_t* frame);

// The presentation service of the peer: streams 3 and 4 of "QUARN", when the
// creator allows it.
bool accept_incoming_quarn_service(mrl_mxtp_trans_t* t, const char* svc, uint32_t id) {
  if (!svc || strcmp(svc, kSvcQuarn) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] incoming[%s:%u] is invalid", label_of(t), svc ? svc : "", id);
    return false;
  }
  if ((id != MRL_MXTP_TRANS_PRESN_CMD_STREAM && id != MRL_MXTP_TRANS_PRESN_VIDEO_STREAM) ||
      !(t->data_flags & MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] incoming[%s:%u] is unsupported", label_of(t), svc, id);
    return false;
  }
  cir_mxtp_sess_t* s = cir_mxtp_sess_rx_create(t->cir, id, kSvcQuarn, on_mxtp_sess_rx_frame, t);
  if (!s) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create a RX mxtp session id=(%u)", label_of(t), id);
    return false;
  }
  const int32_t r = cir_mxtp_sess_open(s, nullptr);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to execute mxtp open, res=%s", label_of(t), cir_result_name(r));
    cir_mxtp_sess_release(s);
    return false;
  }
  return map_sess(t, t->rx_sess, "sess_rx_ctx", id, s);
}

void on_sess_incoming(mrl_mxtp_trans_t* t, const cir_event_t* ce) {
  if (ce->param_type != CIR_EVENT_PARAM_OVA || !ce->param.ova) return;
  // A read position of our own on the event's pack.
  osm_ova_t* ova = osm_ova_dup(nullptr, ce->param.ova);
  if (!ova) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
    return;
  }
  const auto id = osm_ova_next_as<uint32_t>(ova);
  const auto* svc = osm_ova_next_as<const char*>(ova);
  const auto type = osm_ova_next_as<uint32_t>(ova);
  if (id >= kFirstDataStream && id <= kLastDataStream) {
    const mrl_mxtp_trans_incoming_t rec{svc, id, static_cast<int32_t>(type)};
    if (t->cb.on_sess_incoming) t->cb.on_sess_incoming(t, &rec, t->user);
  } else if (!accept_incoming_quarn_service(t, svc, id)) {
    cir_mxtp_trans_reject_incoming_sess(t->cir, id, svc ? svc : "", "UnknownStrmID");
  }
  osm_ova_release(ova);
}

void on_report_stat(mrl_mxtp_trans_t* t, const cir_stat_t* s) {
  if (!s || !s->data || s->size < sizeof(cir_mxtp_trans_stat_t)) return;
  const auto* st = static_cast<const cir_mxtp_trans_stat_t*>(s->data);
  t->last_stat.stream_count = st->stream_count;
  t->last_stat.ewma_send_kbps = st->ewma_send_rate.last;
  t->last_stat.retx_bytes = st->retx_pkt_bytes;
  t->last_stat.tx_payload_bytes = static_cast<uint64_t>(st->rtp_tx.bytes);
  t->last_stat.rx_payload_bytes = static_cast<uint64_t>(st->rtp_rx.bytes);
}

void on_closed(mrl_mxtp_trans_t* t, const cir_stat_t* s) {
  if (s && s->data && s->size >= sizeof(cir_mxtp_trans_stat_t) && t->cb.on_stat)
    t->cb.on_stat(t, static_cast<const cir_mxtp_trans_stat_t*>(s->data), t->user);
  transit_status(t, MRL_MXTP_TRANS_CLOSED);
}

void on_session_event(mrl_mxtp_trans_t* t, const cir_event_t* ce) {
  auto* s = static_cast<cir_mxtp_sess_t*>(ce->src.obj);
  if (!s) return;
  auto* ds = static_cast<mrl_data_sess_t*>(cir_mxtp_sess_get_userdata(s));
  if (!ds) {
    dispatch_mxtp_sess_event(t, s, ce);
    return;
  }
  if (ce->id == CIR_EVENT_MXTP_SESS_OPENED && cir_mxtp_sess_get_direction(s) == kDirRecv)
    _mrl_data_sess_register_userid_query_cb(ds, t->query, t->query_ctx);
  _mrl_data_sess_dispatch_cir_event(ds, const_cast<cir_event_t*>(ce));
}

void on_cir_mxtp_trans_event(osm_evtq_event_t* e) {
  auto* t = static_cast<mrl_mxtp_trans_t*>(e->user_data);
  const cir_event_t* ce = cir_event_from_evtq(e);
  if (!t || !ce) return;
  // The CLOSED transition gives up the subscription's reference.
  OSM_OBJ_HOLD(hold, t, kTag);
  if (!hold) return;
  const bool traced = ce->id != CIR_EVENT_MXTP_TRANS_REPORT_STAT && ce->id != CIR_EVENT_MXTP_SESS_REPORT_STAT;
  const char* name = cir_event_id_name(ce->id);
  if (traced) OSM_TRACF_BEGIN_FMT("(mmxtp_trans[%s] EventName:%s)", label_of(t), name);
  switch (ce->id) {
    case CIR_EVENT_MXTP_TRANS_OPENED:
      transit_status(t, MRL_MXTP_TRANS_OPENED);
      break;
    case CIR_EVENT_MXTP_TRANS_CLOSED:
      on_closed(t, stat_of(ce));
      break;
    case CIR_EVENT_MXTP_TRANS_SESS_INCOMING:
      on_sess_incoming(t, ce);
      break;
    case CIR_EVENT_MXTP_TRANS_REPORT_STAT:
      on_report_stat(t, stat_of(ce));
      break;
    case CIR_EVENT_MXTP_SESS_OPENED:
    case CIR_EVENT_MXTP_SESS_PAUSED:
    case CIR_EVENT_MXTP_SESS_CLOSING:
    case CIR_EVENT_MXTP_SESS_CLOSED:
    case CIR_EVENT_MXTP_SESS_EXCEPTION:
    case CIR_EVENT_MXTP_SESS_REPORT_STAT:
      on_session_event(t, ce);
      break;
    default:  // TRANS_CLOSING, SESS_REQUESTED_PAUSE, SESS_REQUESTED_RESUME
      break;
  }
  if (traced) OSM_TRACF_END_FMT("(EventName:%s)", name);
}

// ---- packets --------------------------------------------------------------------------------------

void pkt_passed(mrl_mxtp_trans_t* t, uint32_t dir, cir_frame_t* frame, bool failed) {
  if (!t->cb.on_pkt_passed) return;
  const mrl_mxtp_trans_pkt_passed_t rec{dir, failed ? nullptr : frame, failed};
  t->cb.on_pkt_passed(t, &rec, t->user);
}

// The engine's send callback (engine thread): the packet goes out through
// the signalling session of the media channel's current channel.
void on_cir_mxtp_tx_frame(void* user, const cir_event_src_t*, cir_frame_t* frame) {
  auto* t = static_cast<mrl_mxtp_trans_t*>(user);
  OSM_OBJ_HOLD(hold, t, kTag);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot tx frame, mrl_mxtp_trans_t is already released");
    return;
  }
  qrn_sess_t* sess = qrn_lumo_channel_get_session(mrl_call_mchan_get_lumo_channel(t->mchan));
  const int32_t err =
      sess ? qrn_sess_send_media(sess, cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame)) : QRN_ERR_INVALID_STATE;
  if (err < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mxpt_trans[%s] failed to send pkt. err=%d/%s", label_of(t), err, qrn_err_get_name(err));
    pkt_passed(t, kDirSend, nullptr, true);
    return;
  }
  pkt_passed(t, kDirSend, frame, false);
}

void deliver_rx_frame(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* t = osm_ova_next_as<mrl_mxtp_trans_t*>(ova);
  const auto srcid = osm_ova_next_as<uint32_t>(ova);
  const auto id = osm_ova_next_as<uint32_t>(ova);
  auto* frame = osm_ova_next_as<cir_frame_t*>(ova);
  mrl_peer_id_t* peer = t->query ? t->query(t, srcid, t->query_ctx) : nullptr;
  const char* userid = peer && peer->userid ? osm_ostr_get_str(peer->userid) : nullptr;
  const char* svc_id = peer && peer->svc_id ? osm_ostr_get_str(peer->svc_id) : nullptr;
  if (t->cb_data_svc.on_data) t->cb_data_svc.on_data(t, svc_type_of(id), id, frame, userid, svc_id, srcid, t->user);
  if (peer) mrl_peer_id_release(peer);
  cir_frame_release(frame, t, kTag);
  osm_obj_release(t, kTag, __FILE__, __LINE__);
  osm_ova_release(ova);
}

// Frames of the accepted sessions (engine thread), posted to the work queue.
void on_mxtp_sess_rx_frame(void* user, const cir_event_src_t* src, cir_frame_t* frame) {
  auto* t = static_cast<mrl_mxtp_trans_t*>(user);
  if (!t || !osm_obj_retain(t, kTag, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot proc rx frame, mrl_mxtp_trans_t is already released");
    return;
  }
  const uint32_t id = cir_mxtp_sess_get_stream_id(static_cast<cir_mxtp_sess_t*>(src->obj));
  const uint32_t srcid = cir_frame_get_desc(frame)->u.data.csrc;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "mmxtp-rx-frame");
  if (!ova || !cir_frame_retain(frame, t, kTag)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(t));
    osm_ova_release(ova);
    osm_obj_release(t, kTag, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, t);
  osm_ova_put(ova, srcid);
  osm_ova_put(ova, id);
  osm_ova_put(ova, frame);
  osm_workqueue_async(t->wq, deliver_rx_frame, ova);
}

void send_data_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* t = osm_ova_next_as<mrl_mxtp_trans_t*>(ova);
  const auto id = osm_ova_next_as<uint32_t>(ova);
  auto* frame = osm_ova_next_as<cir_frame_t*>(ova);
  cir_mxtp_sess_t* s = find_sess(t->tx_sess, id);
  if (s && cir_mxtp_sess_get_status(s) == CIR_MXTP_SESS_OPENED) {
    const int32_t r = cir_mxtp_sess_send_frame(s, frame);
    if (r < 0)
      OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to send frame, id=%u, res=%s", label_of(t), id,
              cir_result_name(r));
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to find TX mxtp session, id=%u", label_of(t), id);
  }
  cir_frame_release(frame, t, kTag);
  osm_obj_release(t, kTag, __FILE__, __LINE__);
  osm_ova_release(ova);
}

// ---- destruction --------------------------------------------------------------------------------

void release_obj(void* arg) {
  auto* t = static_cast<mrl_mxtp_trans_t*>(arg);
  osm_hashmap_release(t->tx_sess);
  osm_hashmap_release(t->rx_sess);
  osm_array_release(t->sessions);
  drop_key(&t->rx_key);
  drop_key(&t->tx_key);
  memset(t->tx_attr.rtp.key, 0, sizeof(t->tx_attr.rtp.key));
  memset(t->rx_attr.rtp.key, 0, sizeof(t->rx_attr.rtp.key));
  mrl_call_mchan_release(t->mchan);
  osm_evtq_release(t->evtq);
  if (t->wq) osm_workqueue_release(t->wq);
  if (t->fzone) osm_obj_release(t->fzone, kTag, __FILE__, __LINE__);
  cir_mxtp_trans_release(t->cir);
  osm_zone_t* zone = t->zone;
  osm_mem_release(t);
  if (zone) osm_obj_release(zone, kZoneOwner, __FILE__, __LINE__);
}

}  // namespace

mrl_mxtp_trans_t* mrl_mxtp_trans_create(const char* name, osm_zone_t* zone, osm_workqueue_t* wq, cir_inst_t* inst,
                                        uint32_t mode, uint32_t data_flags, const mrl_mxtp_trans_cb_t* cb,
                                        const mrl_mxtp_trans_data_svc_cb_t* cb_data_svc, void* user) {
  if (!name) {
    OSM_LOG_ASSERT("name is invalid");
    return nullptr;
  }
  if (!wq) {
    OSM_LOG_ASSERT("workqueue is invalid");
    return nullptr;
  }
  if (!inst) {
    OSM_LOG_ASSERT("cir_inst is invalid");
    return nullptr;
  }
  if (!cb) {
    OSM_LOG_ASSERT("cb is invalid");
    return nullptr;
  }
  if (!cb_data_svc) {
    OSM_LOG_ASSERT("cb_data_svc is invalid");
    return nullptr;
  }
  auto* t = static_cast<mrl_mxtp_trans_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_mxtp_trans_t)));
  if (!t) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mmxtp_trans[%s] cannot create a mrl_mxtp_trans_t, alloc failed", name);
    return nullptr;
  }
  osm_obj_init(t, name, release_obj, t);
  t->status.store(MRL_MXTP_TRANS_CREATED);
  t->cb = *cb;
  t->cb_data_svc = *cb_data_svc;
  t->user = user;
  t->mode = mode;
  t->data_flags = data_flags;
  t->rc_iface = {iface_get_flags, nullptr, nullptr, nullptr, iface_update_target_bitrate};
  // Any failure from here on releases the half-built object.
  auto fail = [&](const char* what) {
    if (what) OSM_LOG(OSM_LOG_MAJ, kTag, "mmxtp_trans[%s] cannot create a mrl_mxtp_trans_t, %s", name, what);
    osm_obj_release(t, kOwner, __FILE__, __LINE__);
    return nullptr;
  };
  if (zone) {
    if (!osm_obj_retain(zone, kZoneOwner, __FILE__, __LINE__)) return fail("zone retain failed");
    t->zone = zone;
  }
  if (!osm_workqueue_retain(wq)) return fail(nullptr);
  t->wq = wq;
  t->cir = cir_mxtp_trans_create(inst, "mxtp_trans", zone, nullptr, nullptr, on_cir_mxtp_tx_frame, t);
  if (!t->cir) return fail("failed to create a MXTP transport");
  if (!(t->evtq = osm_evtq_create_with_options(zone, "mxtp-evtq", 0, wq))) return fail("failed to create an evtq");
  if (!(t->sessions = osm_array_create(zone))) return fail("failed to create an array");
  if (!(t->tx_sess = osm_hashmap_create_with_zone(zone, "map.tx.sess", 2))) return fail("failed to create an tx sess map");
  if (!(t->rx_sess = osm_hashmap_create_with_zone(zone, "map.rx.sess", 2))) return fail("failed to create an rx sess map");
  cir_frame_zone_t* fzone = cir_mxtp_trans_get_frame_zone(t->cir);
  if (fzone && osm_obj_retain(fzone, kTag, __FILE__, __LINE__)) t->fzone = fzone;
  osm_strlcpy(t->name, sizeof(t->name), name);
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] created", name);
  return t;
}

extern "C" bool mrl_mxtp_trans_retain(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return false;
  return osm_obj_retain(trans, kOwner, __FILE__, __LINE__);
}

extern "C" void mrl_mxtp_trans_release(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return;
  osm_obj_release(trans, kOwner, __FILE__, __LINE__);
}

osm_obj_t* mrl_mxtp_trans_get_obj(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return nullptr;
  return &trans->obj;
}

uint32_t mrl_mxtp_trans_get_status(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return MRL_MXTP_TRANS_CLOSED;
  return status_of(trans);
}

const char* mrl_mxtp_trans_status_str(uint32_t status) {
  switch (status) {
    case MRL_MXTP_TRANS_CREATED:
      return "CREATED";
    case MRL_MXTP_TRANS_OPENED:
      return "OPENED";
    case MRL_MXTP_TRANS_CLOSING:
      return "CLOSING";
    case MRL_MXTP_TRANS_CLOSED:
      return "CLOSED";
    default:
      return "unknown-mrl-mxtp-trans-st";
  }
}

cir_mxtp_trans_t* mrl_mxtp_trans_get_cir_mxtp_trans(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return nullptr;
  return trans->cir;
}

extern "C" uint32_t mrl_mxtp_trans_get_tx_srcid(mrl_mxtp_trans_t* trans) { return trans ? trans->tx_attr.ssrc : 0; }

extern "C" uint32_t mrl_mxtp_trans_get_rx_srcid(mrl_mxtp_trans_t* trans) { return trans ? trans->rx_attr.ssrc : 0; }

void mrl_mxtp_trans_set_crypto(mrl_mxtp_trans_t* trans, uint32_t suite, osm_bytes_t* dec_key, osm_bytes_t* enc_key) {
  if (!check_trans(trans, __func__)) return;
  if (!enc_key) OSM_LOG_ASSERT("enc_key is invalid");
  if (!dec_key) OSM_LOG_ASSERT("dec_key is invalid");
  set_crypto_key(trans, suite, enc_key, &trans->tx_key);
  set_crypto_key(trans, suite, dec_key, &trans->rx_key);
  trans->suite = suite;
}

void mrl_mxtp_trans_register_userid_query_cb(mrl_mxtp_trans_t* trans, mrl_mxtp_trans_userid_query_fn query,
                                             void* ctx) {
  if (!check_trans(trans, __func__)) return;
  trans->query = query;
  trans->query_ctx = ctx;
}

bool mrl_mxtp_trans_open(mrl_mxtp_trans_t* trans, mrl_call_mchan_t* mchan, hld_entity_t* entity,
                         mrl_config_t* config) {
  if (!trans || !trans->cir) return false;
  if (status_of(trans) != MRL_MXTP_TRANS_CREATED) {
    invalid_status(trans);
    return false;
  }
  if (!mrl_call_mchan_retain(mchan)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mmxtp_trans[%s] cannot set mchan, retain failed", label_of(trans));
    return false;
  }
  mrl_call_mchan_release(trans->mchan);
  trans->mchan = mchan;
  if (!make_attr_from_hld(trans, entity, config)) return false;
  // With a crypto suite, data never goes out or comes in unprotected: a key
  // that is missing or that the engine refused ends the open.
  if (trans->suite != CIR_SRTP_CRYPTO_TYPE_NULL && (trans->tx_attr.rtp.key_len == 0 || trans->rx_attr.rtp.key_len == 0)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mmxtp_trans[%s] cannot open, %s needs a key of each direction", label_of(trans),
            cir_srtp_crypto_type_to_str(trans->suite));
    return false;
  }
  cir_mxtp_trans_attr_t attr;
  cir_mxtp_trans_attr_init(&attr);
  uint8_t pkt_log = 0;
  if (mrl_config_get_bool_config(config, MRL_CFG_DAT_PKT_LOG_ENABLE, &pkt_log)) attr.enable_pkt_log = pkt_log;
  int64_t ack_delay = 0;
  if (mrl_config_get_net_int_config(config, MRL_NCFG_DAT_MAX_ACK_DELAY_MS, &ack_delay))
    attr.max_ack_delay_ms = static_cast<uint32_t>(ack_delay);
  cir_mxtp_trans_set_delegate_evtqueue(trans->cir, trans->evtq);
  cir_mxtp_trans_subscribe_event(trans->cir, CIR_EVENT_MXTP_CLASS, trans, on_cir_mxtp_trans_event, trans);
  const int32_t r = cir_mxtp_trans_open(trans->cir, &trans->tx_attr, &trans->rx_attr, &attr);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to open a MXTP transport, res=%s", label_of(trans),
            cir_result_name(r));
    unsubscribe(trans);
    return false;
  }
  if (trans->mode == MRL_MXTP_TRANS_MODE_CONF) trans_ctrl(trans, CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT, {});
  return true;
}

void mrl_mxtp_trans_close(mrl_mxtp_trans_t* trans) {
  if (!trans || !trans->cir) return;
  if (status_of(trans) != MRL_MXTP_TRANS_OPENED) {
    invalid_status(trans);
    return;
  }
  if (cir_mxtp_trans_close(trans->cir, kCloseTimeoutMs) < 0)
    OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] failed to close", label_of(trans));
}

bool mrl_mxtp_trans_put_rcvd_rtp(mrl_mxtp_trans_t* trans, const cir_rtp_pkt_info_t* info, const uint8_t* pkt,
                                 uint32_t len) {
  if (!trans || !trans->cir) return false;
  if (!info) {
    OSM_LOG_ASSERT("pkt is invalid");
    return false;
  }
  if (!pkt) {
    OSM_LOG_ASSERT("pkt_ptr is invalid");
    return false;
  }
  if (len == 0) {
    OSM_LOG_ASSERT("pkt_len > 0 is invalid");
    return false;
  }
  if (!info->is_rtp || info->hdr.rtp.ssrc != trans->rx_attr.ssrc) return false;
  if (status_of(trans) != MRL_MXTP_TRANS_OPENED) {
    invalid_status(trans);
    return true;
  }
  // The engine copies the bytes when it keeps the frame.
  cir_frame_t* f = cir_rtp_frame_create(trans->fzone, const_cast<uint8_t*>(pkt), len, 0);
  if (!f) {
    auto* dump = static_cast<char*>(osm_mem_calloc(nullptr, 1, 1, kDumpMax));
    if (dump) osm_hexdump(dump, kDumpMax, pkt, len);
    OSM_LOG_LINES(OSM_LOG_MAJ, kTag, dump ? dump : "", "mmxtp_trans[%s] failed to parse a rtp\n", label_of(trans));
    osm_mem_release(dump);
    return false;
  }
  cir_frame_get_desc(f)->media_time = osm_time_get_mono_ns();
  const int32_t r = cir_mxtp_trans_put_rcvd_rtp(trans->cir, f);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mxpt_trans[%s] failed to put pkt. err=%d/%s", label_of(trans), r, cir_result_name(r));
    pkt_passed(trans, kDirRecv, nullptr, true);
  } else {
    pkt_passed(trans, kDirRecv, f, false);
  }
  cir_frame_release(f, nullptr, kTag);
  return true;
}

extern "C" void mrl_mxtp_trans_open_send_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t type,
                                              uint32_t too_long_ms) {
  if (!trans || !trans->cir) return;
  if (find_sess(trans->tx_sess, stream_id)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "mmxtp_trans[%s] already created TX mxtp session, id=(%u)", label_of(trans), stream_id);
    return;
  }
  cir_mxtp_sess_t* s = cir_mxtp_sess_tx_create(trans->cir, stream_id, kSvcQuarn, type);
  if (!s) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create a TX mxtp session id=(%u)", label_of(trans),
            stream_id);
    return;
  }
  cir_mxtp_sess_attr_t attr;
  cir_mxtp_sess_attr_init(&attr);
  if (too_long_ms != 0) attr.long_queued_ms = too_long_ms;
  const int32_t r = cir_mxtp_sess_open(s, &attr);
  if (r < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to execute mxtp open, res=%s", label_of(trans),
            cir_result_name(r));
  if (!map_sess(trans, trans->tx_sess, "sess_tx_ctx", stream_id, s)) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] created a new send session, id=(%u), too_long_ms=%u", label_of(trans),
          stream_id, too_long_ms);
}

extern "C" void mrl_mxtp_trans_send_data(mrl_mxtp_trans_t* trans, uint32_t stream_id, cir_frame_t* frame) {
  if (!trans || !trans->cir || !frame) return;
  if (!osm_obj_retain(trans, kTag, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot open send sess, mrl_mxtp_trans_t is already released");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "mmxtp-send");
  if (!ova || !cir_frame_retain(frame, trans, kTag)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to create ova", label_of(trans));
    osm_ova_release(ova);
    osm_obj_release(trans, kTag, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, trans);
  osm_ova_put(ova, stream_id);
  osm_ova_put(ova, frame);
  osm_workqueue_async(trans->wq, send_data_task, ova);
}

extern "C" bool mrl_mxtp_trans_pause_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir, uint32_t srcid,
                                          uint64_t value1, uint64_t) {
  if (!trans || !trans->cir) return false;
  const char* d = cir_direction_to_str(dir == kDirSend ? kDirSend : kDirRecv);
  cir_mxtp_sess_t* s = find_sess(map_of(trans, dir), stream_id);
  if (!s) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to find a mxtp session, id=%u, dir=%s, srcid=%u",
            label_of(trans), stream_id, d, srcid);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] pause session, id=%u, dir=%s, srcid=%u", label_of(trans), stream_id, d,
          srcid);
  const int32_t r = srcid != 0 ? cir_mxtp_sess_request_pause(s, srcid, false, value1, nullptr) : cir_mxtp_sess_pause(s);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to pause frame, id=%u, dir=%s, srcid=%u, res=%s",
            label_of(trans), stream_id, d, srcid, cir_result_name(r));
    return false;
  }
  return true;
}

extern "C" bool mrl_mxtp_trans_resume_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir, uint32_t srcid,
                                           uint64_t value) {
  if (!trans || !trans->cir) return false;
  const char* d = cir_direction_to_str(dir == kDirSend ? kDirSend : kDirRecv);
  cir_mxtp_sess_t* s = find_sess(map_of(trans, dir), stream_id);
  if (!s) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to find a mxtp session, id=%u, dir=%s, srcid=%u",
            label_of(trans), stream_id, d, srcid);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] resume session, id=%u, dir=%s, srcid=%u", label_of(trans), stream_id,
          d, srcid);
  const int32_t r = srcid != 0 ? cir_mxtp_sess_request_resume(s, srcid, value) : cir_mxtp_sess_resume(s);
  if (r < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "mmxtp_trans[%s] failed to resume frame, id=%u, dir=%s, srcid=%u, res=%s",
            label_of(trans), stream_id, d, srcid, cir_result_name(r));
    return false;
  }
  return true;
}

extern "C" void mrl_mxtp_trans_sess_discard_queueing_frame(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir) {
  if (!trans || !trans->cir) return;
  cir_mxtp_sess_t* s = find_sess(map_of(trans, dir), stream_id);
  if (s) cir_mxtp_sess_discard_queueing_frame(s, 0);
}

extern "C" bool mrl_mxtp_trans_sess_is_opened(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir) {
  if (!trans || !trans->cir) return false;
  cir_mxtp_sess_t* s = find_sess(map_of(trans, dir), stream_id);
  return s && cir_mxtp_sess_get_status(s) == CIR_MXTP_SESS_OPENED;
}

void mrl_mxtp_trans_update_max_bitrate(mrl_mxtp_trans_t* trans, uint32_t kbps) {
  if (!trans) return;
  if (kbps != 0 && kbps != trans->max_kbps) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] update max target br, %u->%u kbps", label_of(trans), trans->max_kbps,
            kbps);
    trans->max_kbps = kbps;
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] skip to update max target br, %u->%u kbps", label_of(trans),
            trans->max_kbps, kbps);
  }
}

void mrl_mxtp_trans_update_rtt(mrl_mxtp_trans_t* trans, uint32_t rtt_ms) {
  if (!trans || !trans->cir) return;
  if (status_of(trans) != MRL_MXTP_TRANS_OPENED) {
    invalid_status(trans);
    return;
  }
  trans_ctrl(trans, CIR_MXTP_TRANS_CTRL_UPDATE_RTT, {rtt_ms});
}

extern "C" bool mrl_mxtp_trans_notify_remote_restart(mrl_mxtp_trans_t* trans, uint32_t dir, bool srtp_only) {
  if (!trans || !trans->cir || dir == 0) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s], remote restart, dir=%s, only_srtp=%s", label_of(trans),
          cir_direction_to_str(dir), srtp_only ? "yes" : "no");
  return trans_ctrl(trans, CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED, {srtp_only ? 1u : 0u, dir}) >= 0;
}

void mrl_mxtp_trans_update_stat(mrl_mxtp_trans_t* trans) {
  if (!trans || !trans->cir || status_of(trans) != MRL_MXTP_TRANS_OPENED) return;
  trans_ctrl(trans, CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT, {});
  osm_array_for_each(trans->sessions, [](osm_array_elem_t* e) {
    _mrl_data_sess_request_stat(reinterpret_cast<mrl_data_sess_t*>(e->u.obj));
  });
}

void mrl_mxtp_trans_get_last_stat(mrl_mxtp_trans_t* trans, mrl_mxtp_trans_last_stat_t* out) {
  if (!trans || !out) return;
  *out = trans->last_stat;
}

void mrl_mxtp_trans_attach_sess(mrl_mxtp_trans_t* trans, mrl_data_sess_t* sess) {
  if (!check_trans(trans, __func__)) return;
  if (!sess) {
    OSM_LOG_ASSERT("data_sess is invalid");
    return;
  }
  osm_array_obj_add(trans->sessions, mrl_data_sess_get_obj(sess));
  OSM_LOG(OSM_LOG_INFO, kTag, "mmxtp_trans[%s] attached sess [%s]", label_of(trans), mrl_data_sess_get_desc(sess));
}

void mrl_mxtp_trans_get_rctrl_unit_desc(mrl_mxtp_trans_t* trans, uint32_t dir, mrl_rctrl_unit_desc_t* out) {
  if (!check_trans(trans, __func__) || !out) return;
  const bool send = dir == kDirSend;
  const cir_media_attr_t& a = send ? trans->tx_attr : trans->rx_attr;
  out->name = trans->name;
  out->dir = send ? MRL_RCTRL_UNIT_DIR_SEND : MRL_RCTRL_UNIT_DIR_RECV;
  out->srcid = a.ssrc;
  out->pt = static_cast<int32_t>(a.rtp.pt);
  out->fec_srcid = 0;
  out->fec_pt = 0;
}

const mrl_rctrl_unit_iface_t* mrl_mxtp_trans_get_rctrl_unit_iface(mrl_mxtp_trans_t* trans) {
  if (!check_trans(trans, __func__)) return nullptr;
  return &trans->rc_iface;
}
