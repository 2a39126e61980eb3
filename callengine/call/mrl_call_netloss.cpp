// Network loss of a call (see the header).
#include "callengine/call/mrl_call_netloss.h"

#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/call/mrl_call_umbel.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_time.h"
#include "signalling/proto/mrl_util.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_so.h"

namespace {

const char kTag[] = "mCALL";
// The owner of the call reference the unavailable timer holds.
const char kTimerOwner[] = "acc-unavail";
// A result's description as it goes into the log.
constexpr size_t kResultDescMax = 128;

uint32_t umbel_net_type() {
  return mrl_util_net_type_to_umbel(static_cast<uint32_t>(mrl_man_get_access_net_type()));
}

bool trace_from_server(mrl_call_t* call) {
  uint8_t v = 0;
  return mrl_config_get_bool_config(call->config, MRL_CFG_ENV_TRACE_FROM_SVR, &v) && v;
}

const char* reconn_reason_str(uint32_t reason) {
  switch (reason) {
    case MRL_CALL_NET_RECONN_NONE:
      return "NONE";
    case MRL_CALL_NET_RECONN_NET_CHANGED:
      return "NET_CHANGED";
    case MRL_CALL_NET_RECONN_DETECT_AVAIL:
      return "DETECT_AVAIL";
    default:
      return "undefined-net-reconn-reason";
  }
}

void describe(qrn_result_t* result, char (&out)[kResultDescMax]) {
  if (result)
    qrn_result_describe(result, out, sizeof(out));
  else
    snprintf(out, sizeof(out), "null");
}

// The event records' finalisers: the copy keeps the text reference.
void free_unavail_rec(void* p) { osm_ostr_release(static_cast<mrl_call_acc_net_unavail_t*>(p)->src_userid); }
void free_reconn_rec(void* p) { osm_ostr_release(static_cast<mrl_call_acc_net_reconn_t*>(p)->src_userid); }

void raise_reconnected(mrl_call_t* call, bool local, uint32_t reason, const char* src) {
  mrl_call_acc_net_reconn_t rec{};
  rec.local = local;
  rec.src_userid = src ? osm_ostr_create_with_str(call->zone, src) : nullptr;
  rec.reason = reason;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] acc net reconn. reason=%s local=%d src=%s", call->name,
          reconn_reason_str(reason), local ? 1 : 0, src ? src : "(null)");
  _mrl_call_event_release_event(call, MRL_CALL_EVT_ACCESS_NET_RECONNECTED, &rec, sizeof(rec), free_reconn_rec,
                                __LINE__);
}

void cancel_unavail_timer(mrl_call_t* call) {
  if (!call->acc_unavail_timer) return;
  osm_wqtimer_t* timer = call->acc_unavail_timer;
  call->acc_unavail_timer = nullptr;
  osm_wqtimer_cancel(timer);
  osm_wqtimer_release(timer);
}

// The client of the lost session goes; the next _mrl_call_get_umbel makes
// one for the session it is used on.
void drop_umbel(mrl_call_t* call) {
  if (!call->umbel) return;
  qrn_umbel_unregister_events(call->umbel);
  call->umbel.release();
}

}  // namespace

void mrc_priv_mark_p2p_disconn(mrl_call_t* call) {
  if (!call || call->p2p_conn_ns == 0) return;
  call->p2p_disconn_ns = osm_time_get_mono_ns();
  const long long dur_ms = static_cast<long long>((call->p2p_disconn_ns - call->p2p_conn_ns) / 1000000);
  OSM_LOG(OSM_LOG_INFO, kTag, "call:%s P2P is disconnected, dur:%lldmsec)", call->name, dur_ms);
  if (call->psess)
    mrl_psess_mark_p2p(call->psess, 0);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "call:%s does not have psess. cannot send ka for p2p disconn", call->name);
  call->p2p_conn_ns = 0;
}

void mrc_priv_start_sess_keepalive(mrl_call_t* call) {
  if (!call || !call->psess) return;
  int64_t intv = 0;
  if (!mrl_config_get_int_config(call->config, MRL_CFG_CONN_KEEPALIVE_INTV_MS, &intv) || intv < 0) intv = 0;
  mrl_psess_start_keepalive(call->psess, static_cast<uint32_t>(intv), call->p2p_conn_ns != 0 ? 1 : 0);
}

int32_t mrc_priv_send_ho_req(mrl_call_t* call, qrn_sess_t* sess) {
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  if (!umbel) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "umbel get fail");
    return -1;
  }
  const int32_t req_id = qrn_umbel_send_ho(umbel, sess, umbel_net_type(), call->net_changed_ns, 0);
  if (req_id > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[tx ho] req_id=%d", req_id);
    osm_array_val_add(call->req_ids, req_id);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[tx ho failed] req_id=%d", req_id);
  }
  return req_id;
}

bool mrc_priv_send_ho_rsp(mrl_call_t* call, qrn_umbel_msg_t*, int32_t req_id) {
  const int32_t err = qrn_umbel_send_ho_rsp(call->umbel, true, req_id, umbel_net_type());
  if (err < 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] ho response send failed. err=%s", call->name, qrn_err_get_name(err));
    return true;
  }
  return false;
}

void mrc_priv_proc_ho_rsp(mrl_call_t* call, qrn_result_t* result, bool* failed) {
  if (result && qrn_result_get_result(result) == QRN_RESULT_OK) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] client handover over process is finished.", call->name);
    mrc_priv_start_sess_keepalive(call);
    uint32_t reason = MRL_CALL_NET_RECONN_NONE;
    if (call->acc_unavail_timer) {
      mrc_priv_unpause_streams(call);
      reason |= MRL_CALL_NET_RECONN_DETECT_AVAIL;
    }
    reason |= call->net_reconn_reason;
    raise_reconnected(call, true, reason, _mrl_call_get_my_userid(call));
    call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
    call->net_reconn_reason = 0;
    if (failed) *failed = false;
    return;
  }
  char desc[kResultDescMax];
  describe(result, desc);
  OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] client hand-over request failed. result=[%s]", call->name, desc);
  call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
  mrc_priv_try_disconnect_call_with_phrase(call, qrn_result_get_code(result), "Hand-over failed", nullptr, __LINE__);
  if (failed) *failed = true;
}

int32_t mrc_priv_send_so_req(mrl_call_t* call, qrn_sess_t* sess) {
  drop_umbel(call);
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  if (!umbel) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "umbel get fail");
    return -1;
  }
  const uint32_t state = call->state == MRL_CALL_STATE_COMM ? 2u : 1u;
  const uint64_t m_chan_id = call->mchan ? mrl_call_mchan_get_chan_id(call->mchan) : 0;
  const int32_t req_id = qrn_umbel_send_so(umbel, sess, call->param.svc_key, state, m_chan_id, umbel_net_type(),
                                           call->unavail_to_sec, trace_from_server(call), 0);
  if (req_id > 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[tx so] req_id=%d", req_id);
    osm_array_val_add(call->req_ids, req_id);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[tx so failed] req_id=%d", req_id);
  }
  return req_id;
}

void mrc_priv_proc_so_rsp(mrl_call_t* call, qrn_umbel_msg_t* rsp, qrn_result_t* result, bool* failed) {
  if (result && qrn_result_get_result(result) == QRN_RESULT_OK) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] client switch over process is finished.", call->name);
    mrc_priv_start_sess_keepalive(call);
    call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
    if (failed) *failed = false;
    return;
  }
  char desc[kResultDescMax];
  describe(result, desc);
  OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] client switch over request failed. result=[%s]", call->name, desc);
  call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
  const char* releaser = nullptr;
  if (rsp && (qrn_umbel_msg_get_msg_id(rsp) & 0xffu) == 'H')
    releaser = qrn_umbel_so_rsp_get_releaser(static_cast<qrn_umbel_so_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)));
  osm_ostr_t* role = nullptr;
  if (!releaser || !releaser[0]) {
    role = mrc_priv_create_releaser(call);
    releaser = role ? osm_ostr_get_str(role) : nullptr;
  }
  call->rel_code = qrn_result_get_code(result);
  call->releaser.adopt(releaser ? osm_ostr_create_with_str(call->zone, releaser) : nullptr);
  osm_ostr_release(role);
  mrc_priv_instant_disconnect(call);
  if (failed) *failed = true;
}

void mrc_priv_switch_over_task(void* a) {
  auto* arg = static_cast<mrl_call_arg_t*>(a);
  if (!arg) return;
  mrl_call_t* call = arg->call;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s()", __func__);
  if (call->pending_disconn.proc != MRL_CALL_PENDING_PROC_NONE) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] session procedure %d already running, no switch-over", call->name,
            call->pending_disconn.proc);
    mrl_call_arg_free(arg);
    return;
  }
  qrn_sess_t* cur = call->psess ? mrl_psess_get_active(call->psess) : nullptr;
  qrn_addr_t* remote = cur ? qrn_sess_get_remote(cur) : nullptr;
  auto* fb_proxy = call->fallback_proxies
                       ? static_cast<mrl_user_proxy_t*>(osm_array_obj_get(call->fallback_proxies, call->proxy_idx))
                       : nullptr;
  const bool fallback = fb_proxy && remote && mrl_util_is_proxy_addr(fb_proxy, remote);
  const uint64_t n = call->proxies ? osm_array_get_count(call->proxies) : 0;
  if (n > 1) {
    mrc_priv_inc_proxy_idx(call);
    int64_t udp = -1, tcp = -1;
    switch (mrl_psess_get_kind(call->psess)) {
      case 1:
        udp = 0;
        break;
      case 2:
        tcp = 0;
        break;
      default:
        break;
    }
    mrc_priv_release_cur_sess(call);
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] performing switch-over.. (fallback=%d)", call->name, fallback ? 1 : 0);
    call->pending_disconn.proc = MRL_CALL_PENDING_PROC_SO;
    call->psess.adopt(mrc_priv_create_msess(call, udp, tcp, -1, "so", fallback));
    mrc_priv_clear_app_data_reqs(call);
    if (!call->psess) {
      // Without a session nothing can carry the SO, and the call would
      // wait for it for good.
      OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot create switch-over session", call->name);
      call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
      mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_OBJ_CREATE_FAIL, "so sess create fail", nullptr,
                                               __LINE__);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] has only one proxy. cannot switch-over", call->name);
  }
  mrl_call_arg_free(arg);
}

void mrc_priv_proc_acc_net_unavail_local(mrl_call_t* call) {
  qrn_sess_t* sess = call->psess ? mrl_psess_get_active(call->psess) : nullptr;
  if (call->umbel && sess) {
    const int32_t rc = qrn_umbel_send_unavail(call->umbel, sess, osm_time_get_ns(), call->unavail_to_sec, 0);
    if (rc < 0)
      OSM_LOG(OSM_LOG_MAJ, kTag, "[%p:%s] cannot send unavail req (%d/%s)", static_cast<void*>(call), call->name, rc,
              qrn_err_get_name(rc));
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%p:%s] cannot send unavail req, no umbel/sess", static_cast<void*>(call), call->name);
  }
  if (call->psess) mrl_psess_start_health_check(call->psess, mrc_priv_on_health_check_result, call);
  mrc_priv_set_acc_net_unavailable(call, true, _mrl_call_get_my_userid(call), call->unavail_to_sec);
}

void mrc_priv_set_acc_net_unavailable(mrl_call_t* call, bool local, const char* src_userid,
                                      uint32_t release_after_sec) {
  OSM_LOG(OSM_LOG_INFO, kTag,
          "[%p:%s] access network unavailable evt: release_after_sec=%u  local_unavail=%s  src_userid=%s",
          static_cast<void*>(call), call->name, release_after_sec, local ? "yes" : "no",
          src_userid ? src_userid : "(null)");
  mrl_call_acc_net_unavail_t rec{};
  rec.local = local;
  rec.release_after_sec = release_after_sec;
  rec.src_userid = src_userid ? osm_ostr_create_with_str(call->zone, src_userid) : nullptr;
  _mrl_call_event_release_event(call, MRL_CALL_EVT_ACCESS_NET_UNAVAIL, &rec, sizeof(rec), free_unavail_rec, __LINE__);

  if (call->paused_streams)
    osm_array_clear(call->paused_streams);
  else
    call->paused_streams.adopt(osm_array_create(call->zone));
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* media) {
    mrl_media_for_each_stream(media, [&](mrl_stream_t* s) {
      if (mrl_stream_get_dir(s) != MRL_DIR_SEND || mrl_stream_get_paused(s)) return;
      mrl_stream_pause(s, 0, true);
      if (call->paused_streams) osm_array_obj_add(call->paused_streams, s);
    });
  });

  if (!local) return;
  cancel_unavail_timer(call);
  if (release_after_sec == 0) {
    // A zero interval would fire without pause; such a call is never
    // released for the loss.
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%p:%s] no unavailable timer, release time is 0", static_cast<void*>(call),
            call->name);
    return;
  }
  if (!osm_obj_retain(call, kTimerOwner, __FILE__, __LINE__)) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%p:%s] schedule unavailable timer after %u sec", static_cast<void*>(call), call->name,
          release_after_sec);
  const uint64_t ns = static_cast<uint64_t>(release_after_sec) * 1000000000ull;
  call->acc_unavail_timer =
      osm_wqtimer_run(call->wq, mrc_task_on_net_unavail_disconn_tmr, ns, ns, nullptr, mrc_task_release_call, 0, call);
  if (!call->acc_unavail_timer) osm_obj_release(call, kTimerOwner, __FILE__, __LINE__);
}

void mrc_priv_proc_remote_reconn(mrl_call_t* call) {
  uint32_t reason = MRL_CALL_NET_RECONN_NET_CHANGED;
  if (call->paused_streams && osm_array_get_count(call->paused_streams) > 0) {
    mrc_priv_unpause_streams(call);
    reason = MRL_CALL_NET_RECONN_DETECT_AVAIL;
  }
  raise_reconnected(call, false, reason, call->peer_userid[0] ? call->peer_userid : nullptr);
}

void mrc_priv_on_health_check_result(void* data, mrl_psess_t* psess, uint8_t connected) {
  auto* call = static_cast<mrl_call_t*>(data);
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() [%p:%s] connected=%s", __func__, static_cast<void*>(call), call->name,
          connected ? "true" : "false");
  if (!connected) return;
  if (psess != call->psess) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] ignores health check of psess[%s], not the current one", call->name,
            mrl_psess_get_desc(psess));
    return;
  }
  mrl_psess_stop_health_check(psess);
  mrc_priv_unpause_streams(call);
  osm_error_t err{};
  if (!_mrl_call_set_network_changed(call, MRL_CALL_NET_RECONN_DETECT_AVAIL, &err))
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot report the network's return: %s", call->name, err.text);
}

void mrc_priv_proc_acc_net_back_local(mrl_call_t* call) {
  if (!call || !call->acc_unavail_timer) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] keepalive answered again. access network is available", call->name);
  if (call->psess) mrl_psess_stop_health_check(call->psess);
  mrc_priv_unpause_streams(call);
  raise_reconnected(call, true, MRL_CALL_NET_RECONN_DETECT_AVAIL, _mrl_call_get_my_userid(call));
}

void mrc_priv_unpause_streams(mrl_call_t* call) {
  cancel_unavail_timer(call);
  if (!call->paused_streams) return;
  osm_array_for_each(call->paused_streams, [](osm_array_elem_t* e) {
    mrl_stream_resume(static_cast<mrl_stream_t*>(e->u.obj), 0);
  });
  osm_array_clear(call->paused_streams);
}
