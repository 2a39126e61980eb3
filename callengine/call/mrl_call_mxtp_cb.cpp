// The call's default data transport and its handlers (see the header).
#include "callengine/call/mrl_call_mxtp_cb.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/stream/mrl_stream.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mCALL";
// The owner of the call reference that the data-session event task drops.
const char kEvtOwner[] = "mrl-call";

constexpr uint32_t kPktSent = 1;
constexpr uint32_t kPktRecv = 2;
constexpr int32_t kDataEvtIncoming = 0;

const mrl_mxtp_trans_cb_t kTransCb = {_mrc_mxtp_trans_on_status, _mrc_mxtp_trans_on_sess_incoming,
                                      _mrc_mxtp_trans_on_rtp, _mrc_mxtp_trans_on_stat};
const mrl_mxtp_trans_data_svc_cb_t kDataSvcCb = {_mrc_mxtp_trans_on_ds_activated, _mrc_mxtp_trans_on_ds_recv_data,
                                                 _mrc_mxtp_trans_on_sess_event, _mrc_mxtp_trans_on_sess_stat};

mrl_rctrl_unit_desc_t unit_desc(mrl_mxtp_trans_t* t, uint32_t dir) {
  mrl_rctrl_unit_desc_t d{};
  mrl_mxtp_trans_get_rctrl_unit_desc(t, dir, &d);
  return d;
}

// The call's own and the sender's identities of a frame on the transport.
struct FrameIds {
  const char* own_uid;
  const char* own_svc;
  const char* rem_uid;
  const char* rem_svc;
};

}  // namespace

mrl_mxtp_trans_t* _mrl_call_add_mxtp_trans(mrl_call_t* call) {
  if (!call) return nullptr;
  if (call->mxtp_trans) return call->mxtp_trans;
  const uint32_t mode =
      call->comm_type == MRL_CALL_COMM_TYPE_CONF ? MRL_MXTP_TRANS_MODE_CONF : MRL_MXTP_TRANS_MODE_CALL;
  const uint32_t flags =
      (call->param.data.data_svc & MRL_DATA_SVC_PRESENTATION_BIT) ? uint32_t{MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION} : 0u;
  mrl_mxtp_trans_t* t =
      mrl_mxtp_trans_create("DATA", call->zone, call->wq, call->inst, mode, flags, &kTransCb, &kDataSvcCb, call);
  if (!t) OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to default mxtp trans", call->name);
  mrc_priv_swap_mxtp_trans(call, t);
  return t;
}

void _mrc_mxtp_trans_on_status(mrl_mxtp_trans_t* trans, uint32_t status, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call || !trans) return;
  if (status == MRL_MXTP_TRANS_OPENED) {
    if (!call->rctrl) return;
    const mrl_rctrl_unit_desc_t tx = unit_desc(trans, MRL_RCTRL_UNIT_DIR_SEND);
    const mrl_rctrl_unit_desc_t rx = unit_desc(trans, MRL_RCTRL_UNIT_DIR_RECV);
    mrl_rate_control_attach_unit(call->rctrl, mrl_mxtp_trans_get_obj(trans), &tx,
                                 mrl_mxtp_trans_get_rctrl_unit_iface(trans));
    mrl_rate_control_attach_unit(call->rctrl, mrl_mxtp_trans_get_obj(trans), &rx, nullptr);
    return;
  }
  if (status != MRL_MXTP_TRANS_CLOSED) return;
  if (call->rctrl) {
    const mrl_rctrl_unit_desc_t tx = unit_desc(trans, MRL_RCTRL_UNIT_DIR_SEND);
    const mrl_rctrl_unit_desc_t rx = unit_desc(trans, MRL_RCTRL_UNIT_DIR_RECV);
    mrl_rate_control_detach_unit(call->rctrl, mrl_mxtp_trans_get_obj(trans), &tx);
    mrl_rate_control_detach_unit(call->rctrl, mrl_mxtp_trans_get_obj(trans), &rx);
  }
  if (call->mxtp_trans == trans) {
    mrc_priv_swap_mxtp_trans(call, nullptr);
    mrl_mxtp_trans_release(trans);
  }
  mrc_priv_proc_pending_disconnect(call);
}

void _mrc_mxtp_trans_on_sess_incoming(mrl_mxtp_trans_t*, const mrl_mxtp_trans_incoming_t* in, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call || !in) return;
  if (!osm_obj_retain(call, kEvtOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot release event: failed to retain");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "data-evt-ns");
  osm_ostr_t* svc = ova && in->svc_id ? osm_ostr_create_with_str(nullptr, in->svc_id) : nullptr;
  if (!ova || (in->svc_id && !svc)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot release event: failed to retain");
    osm_ova_release(ova);
    osm_obj_release(call, kEvtOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put<int32_t>(ova, kDataEvtIncoming);
  osm_ova_put<int32_t>(ova, __LINE__);
  osm_ova_put<mrl_call_t*>(ova, call);
  osm_ova_put<void*>(ova, nullptr);
  if (svc) {
    osm_ova_put_obj(ova, svc);
    osm_ostr_release(svc);  // the pack holds it
  } else {
    osm_ova_put<void*>(ova, nullptr);
  }
  osm_ova_put<uint32_t>(ova, in->stream_id);
  osm_ova_put<int32_t>(ova, in->type);
  osm_workqueue_async(call->cb_q, mrc_priv_release_data_sess_event, ova);
}

void _mrc_mxtp_trans_on_rtp(mrl_mxtp_trans_t*, const mrl_mxtp_trans_pkt_passed_t* pkt, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call || !pkt || pkt->failed || !pkt->frame) return;
  mrl_rate_control_t* rc = mrc_priv_hold_rctrl(call);
  if (!rc) return;
  // On the transport's thread: the state is read as the call's queue stores it.
  if (call->state.load(std::memory_order_acquire) != MRL_CALL_STATE_COMM) {
    mrl_rate_control_release(rc);
    return;
  }
  if (pkt->dir == kPktSent)
    mrl_rate_control_put_tx_rtp(rc, pkt->frame);
  else if (pkt->dir == kPktRecv)
    mrl_rate_control_put_rx_rtp(rc, pkt->frame);
  mrl_rate_control_release(rc);
}

void _mrc_mxtp_trans_on_stat(mrl_mxtp_trans_t*, const cir_mxtp_trans_stat_t* stat, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (call && stat) mrl_stat_set_data_mxtp_trans(call->stat, stat);
}

void _mrc_mxtp_trans_on_ds_activated(mrl_mxtp_trans_t*, uint32_t svc_type, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] data service (%s) is activated", call->name,
          mrl_data_svc_type_str(static_cast<int32_t>(svc_type)));
  if (svc_type < 32) call->active_data_svc |= 1u << svc_type;
}

void _mrc_mxtp_trans_on_ds_recv_data(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t stream_id,
                                     cir_frame_t* frame, const char* src_userid, const char* src_svc_id,
                                     uint32_t srcid, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call) return;
  if (call->state != MRL_CALL_STATE_COMM) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] ignore rcvd frames. Not COMM state(%s), stream_id=%u", call->name,
            mrl_call_state_str(call->state), stream_id);
    return;
  }
  FrameIds ids{_mrl_call_get_my_userid(call), _mrl_call_get_my_svc_id(call), nullptr, nullptr};
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    ids.rem_uid = src_userid && src_userid[0] ? src_userid : nullptr;
    ids.rem_svc = src_svc_id;
    if (!ids.rem_uid)
      OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] failed to get remote user's id, stream_id=%u", call->name, stream_id);
  } else {
    ids.rem_uid = _mrl_call_get_peer_userid(call);
    ids.rem_svc = _mrl_call_get_peer_svc_id(call);
  }
  if (!ids.own_uid || !ids.rem_uid) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] %s_userid is not-found, stream_id=%u", call->name,
            ids.own_uid ? "remote" : "own", stream_id);
    return;
  }
  mrl_media_t* m = mrl_media_arr_find(call->media_arr, MRL_MEDIA_KIND_DATA, svc_type);
  if (!m) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] no data media of service %u, stream_id=%u", call->name, svc_type,
            stream_id);
    return;
  }
  if (mrl_stream_t* s = mrl_media_find_stream(m, ids.rem_uid, ids.rem_svc, ids.own_uid, ids.own_svc, 0)) {
    mrl_stream_mxtp_put_data(s, stream_id, frame);
    return;
  }
  // The first frame of a new sender: its receive stream is made, bound to
  // the transport and started; this frame is not handed to it.
  mrl_stream_t* s = _mrl_call_add_stream(call, MRL_MEDIA_KIND_DATA, svc_type, ids.rem_uid, ids.rem_svc, ids.own_uid,
                                         ids.own_svc, nullptr, 0, srcid, 0, true);
  if (!s) return;
  mrl_stream_set_mxtp_trans(s, trans);
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF && call->conf)
    mrl_conf_add_data_svc(call->conf, ids.rem_uid, ids.rem_svc, svc_type);
  mrl_stream_release(s);
}

void _mrc_mxtp_trans_on_sess_event(mrl_mxtp_trans_t*, uint32_t svc_type, uint32_t dir, uint32_t stream_id,
                                   osm_ova_t* evt, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call) return;
  if (mrl_media_t* m = mrl_media_arr_find(call->media_arr, MRL_MEDIA_KIND_DATA, svc_type))
    mrl_media_put_mxtp_sess_event(m, stream_id, dir, evt);
}

void _mrc_mxtp_trans_on_sess_stat(mrl_mxtp_trans_t*, uint32_t, uint32_t dir, uint32_t stream_id, cir_stat_t* stat,
                                  void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  if (!call || !stat || !stat->data) return;
  const bool tx = dir == 1;
  // The record must be whole before the statistics read it.
  if (stat->size < (tx ? sizeof(cir_mxtp_sess_tx_stat_t) : sizeof(cir_mxtp_sess_rx_stat_t))) return;
  mrl_stat_add_data_mxtp_sess(call->stat, nullptr, stream_id, tx ? 1 : 2, stat->data);
}
