// Call tasks that the public accept, the application-data, handler and
// participants' stream functions, the set-up steps, the engine manager's
// network change and the call's timers post to the call's work queue: the
// accept with its pending form, the no-answer timer's task, the network
// change, the access-network-unavailable timer's task and the release task
// that finalises the timers' and the media channel's hold on the call. All
// run on the call's work queue.
#include "callengine/call/mrl_call_task.h"

#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_netloss.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_ue_info.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/proto/sonavi_util.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrc-task";

// The accept's steps after the role, session and state checks.
void accept_in_new_comm(mrl_call_t* call, const mrl_call_accept_arg_t* rec, qrn_sess_t* sess) {
  mrl_call_event_state_change(call, MRL_CALL_STATE_R_TRY_COMM, nullptr, __LINE__);
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_CONNECT);
  if (!call->mchan || !mrl_call_mchan_create_primary(call->mchan, sess, call->comm_id)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] failed to create lumo multiplex channel", "accept", call->name);
    // Without a media channel the call can never reach COMM: end it as the
    // peer's CONN handler does for the same failure, rather than leave it
    // waiting in R_TRY_COMM with nothing sent.
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_OBJ_CREATE_FAIL, "lumo create fail", nullptr,
                                             __LINE__);
    return;
  }
  mrl_halden_update_negoed_init_state(call->halden, rec->media);
  mrc_priv_apply_negoed_media(call);
  // A replayed pending accept carries no exchange data: the first accept
  // stored it already.
  if (rec->xchg.len > 0) mrc_priv_apply_ue_data(call, &rec->xchg);
  const int32_t req_id = mrc_priv_send_accept(call);
  if (req_id < 0) {
    mrc_priv_disconnect_conn_send_fail(call, req_id, "accept");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s:%s] [tx conn] req_id = %d", "accept", call->name, req_id);
}

const char* net_reconn_reason_str(int32_t reason) {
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

// A new proxy session for the hand-over or switch-over in place of the
// current one. Without one nothing can carry the procedure's request and
// the call would wait for it for good: it ends instead.
void replace_psess(mrl_call_t* call, int64_t backup_wait_ms, const char* name) {
  call->psess.adopt(mrc_priv_create_msess(call, call->udp_delay_ms, call->tcp_delay_ms, backup_wait_ms, name, false));
  if (call->psess) return;
  OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot create %s session", call->name, name);
  call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
  mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_OBJ_CREATE_FAIL, "sess create fail", nullptr,
                                           __LINE__);
}

// The network-change task's steps.
void net_changed(mrl_call_t* call, int32_t reason);

void start_hand_over(mrl_call_t* call, int32_t reason, int64_t backup_wait_ms) {
  call->pending_disconn.proc = MRL_CALL_PENDING_PROC_HO;
  call->net_changed_ns = osm_time_get_ns();
  call->net_reconn_reason |= static_cast<uint32_t>(reason);
  replace_psess(call, backup_wait_ms, "ho");
}

}  // namespace

extern "C" bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err) {
  if (!call) {
    if (err) osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) {
    if (err) osm_error_set(err, 500, 2, "call-arg alloc failed");
    return false;
  }
  memcpy(arg->scratch, &reason, sizeof(reason));
  osm_workqueue_async(call->wq, mrc_task_net_changed, arg);
  return true;
}

void mrc_task_net_changed(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  int32_t reason = 0;
  memcpy(&reason, arg->scratch, sizeof(reason));
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() [%p:%s] reason=%s", __func__, static_cast<void*>(call), call->name,
          net_reconn_reason_str(reason));
  // The record's reference keeps the call while the task runs.
  net_changed(call, reason);
  mrl_call_arg_free(arg);
}

namespace {

void net_changed(mrl_call_t* call, int32_t reason) {
  const int32_t st = call->state;
  if (st == MRL_CALL_STATE_IDLE || st == MRL_CALL_STATE_TRY_RELEASE || st == MRL_CALL_STATE_RELEASED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected state on net change (%s:%s)", mrl_call_role_str(call->role),
            mrl_call_state_str(st));
    return;
  }
  mrc_priv_set_conn_env(call);
  if (call->pending_disconn.proc == MRL_CALL_PENDING_PROC_SO) {
    OSM_LOG(OSM_LOG_INFO, kTag, "net changed while switch-over");
    mrc_priv_release_cur_sess(call);
    replace_psess(call, -1, "so");
    return;
  }
  if (st == MRL_CALL_STATE_R_TRY_COMM || (st == MRL_CALL_STATE_COMM && !call->path_established)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "ignore handover if CC_CONN_REQ is in progress");
    return;
  }
  switch (st) {
    case MRL_CALL_STATE_I_SETUP:
    case MRL_CALL_STATE_R_VERIFY:
    case MRL_CALL_STATE_P_SETUP:
      mrc_priv_release_cur_sess(call);
      start_hand_over(call, reason, call->backup_svr_try_wait_ms);
      break;
    case MRL_CALL_STATE_I_CONNECTED:
    case MRL_CALL_STATE_R_NEW_COMM:
    case MRL_CALL_STATE_COMM:
      mrc_priv_release_cur_sess(call);
      mrc_priv_clear_app_data_reqs(call);
      if (call->mchan) mrl_call_mchan_disable_current(call->mchan, "net_changed");
      mrc_priv_mark_p2p_disconn(call);
      if (call->rctrl) mrl_rate_control_stop(call->rctrl);
      start_hand_over(call, reason, -1);
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected state on net change (%s:%s)", mrl_call_role_str(call->role),
              mrl_call_state_str(st));
      break;
  }
}

}  // namespace

void mrc_task_on_net_unavail_disconn_tmr(void* p) {
  auto* call = static_cast<mrl_call_t*>(p);
  mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_NETWORK_UNAVAILABLE, "unavailable-tmr-run", nullptr,
                                           __LINE__);
  // One shot: its finaliser drops the call reference the timer held.
  if (call->acc_unavail_timer) {
    osm_wqtimer_t* timer = call->acc_unavail_timer;
    call->acc_unavail_timer = nullptr;
    osm_wqtimer_cancel(timer);
    osm_wqtimer_release(timer);
  }
}

extern "C" void mrc_task_accept_call(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  const auto* rec = reinterpret_cast<const mrl_call_accept_arg_t*>(arg->scratch);
  qrn_sess_t* sess = call->psess ? mrl_psess_get_active(call->psess) : nullptr;
  if (call->role != MRL_CALL_ROLE_RESPONDER) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] only responder can accept. ignore...", "accept", call->name);
  } else if (!sess) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] session is not activated. pend accept.", "accept", call->name);
    call->pended_accept.flag = 1;
    call->pended_accept.media = rec->media;
    // The replay carries only the media bits; the exchange data is stored
    // now so that it still goes with the CONN.
    if (rec->xchg.len > 0) mrc_priv_apply_ue_data(call, &rec->xchg);
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] pended accept", call->name);
  } else if (call->state != MRL_CALL_STATE_R_NEW_COMM) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s:%s] Unexpected accept call (%s:%s)", "accept", call->name,
            mrl_call_role_str(call->role), mrl_call_state_str(call->state));
  } else {
    accept_in_new_comm(call, rec, sess);
  }
  mrl_call_arg_free(arg);
}

void mrc_task_on_no_answer_tmr(void* p) {
  auto* call = static_cast<mrl_call_t*>(p);
  if (call->state == MRL_CALL_STATE_I_CONNECTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[call:%s] disconnecting for no-answer", call->name);
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_NO_ANSWER, "no-answer timeout", nullptr, __LINE__);
  }
  // One shot: the timer goes in every state; its finaliser drops the call
  // reference it held.
  if (call->no_answer_timer) {
    osm_wqtimer_t* timer = call->no_answer_timer;
    call->no_answer_timer = nullptr;
    osm_wqtimer_cancel(timer);
    osm_wqtimer_release(timer);
  }
}

void mrc_task_release_call(void* p) { osm_obj_release(static_cast<mrl_call_t*>(p), kOwner, __FILE__, __LINE__); }

// ---- application data --------------------------------------------------------

namespace {

// The user-equipment entries of the INFO request, one per target; none for
// no targets.
osm_array_t* ue_targets(osm_array_t* targets) {
  const uint64_t n = targets ? osm_array_get_count(targets) : 0;
  if (n == 0) return nullptr;
  osm_array_t* out = osm_array_create(nullptr);
  if (!out) return nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    auto* t = static_cast<mrl_call_app_data_tgt_t*>(osm_array_obj_get(targets, static_cast<int32_t>(i)));
    if (!t || !t->userid) continue;
    qrn_ue_info_t* ue =
        qrn_ue_info_create(osm_ostr_get_str(t->userid), t->svc_id ? osm_ostr_get_str(t->svc_id) : nullptr);
    if (!ue) continue;
    osm_array_obj_add(out, ue);
    qrn_ue_info_release(ue);
  }
  return out;
}

}  // namespace

void mrl_call_task_send_app_data(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  auto* rec = reinterpret_cast<mrl_call_send_app_data_arg_t*>(arg->scratch);
  bool pending = false;
  qrn_sess_t* sess = call->psess ? mrl_psess_get_active(call->psess) : nullptr;
  if (call->state != MRL_CALL_STATE_COMM) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot send app data in %s", call->name, mrl_call_state_str(call->state));
  } else if (!sess) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot send app data, session is null", call->name);
  } else {
    osm_array_t* ue = ue_targets(rec->targets);
    const qrn_bytes_view_t body{rec->data, static_cast<size_t>(rec->len)};
    const int32_t req_id = qrn_umbel_send_info(call->umbel, sess, &body, rec->data_type, ue, 0);
    osm_array_release(ue);
    if (req_id < 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send app data through info req.");
    } else if (!_mrl_call_add_app_data_req(call, req_id, rec->cb, rec->user_data)) {
      // The request is out but its answer could not be matched: report now.
      OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot keep app data request %d", call->name, req_id);
    } else {
      pending = true;
    }
  }
  if (!pending) mrc_priv_fire_app_data_result(call, nullptr, MRL_RESULT_NOK, rec->cb, rec->user_data);
  osm_mem_release(rec->data);
  osm_mem_release(rec->data_type);
  osm_array_release(rec->targets);
  mrl_call_arg_free(arg);
}

void mrc_task_register_rx_app_data_req_cb(void* p) {
  auto* ova = static_cast<osm_ova_t*>(p);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  auto* name = osm_ova_next_as<osm_ostr_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_app_data_rx_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  auto* out = osm_ova_next_as<bool*>(ova);
  const char* type = name ? osm_ostr_get_str(name) : nullptr;
  if (mrc_priv_get_app_data_cb(call, type)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "RX app data req callback for [%s] is already registered", type ? type : "(null)");
    *out = false;
  } else {
    *out = _mrl_call_add_app_data_cb(call, type, cb, user_data);
  }
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// ---- participants' streams -----------------------------------------------------

void mrc_task_request_participants_streams(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  auto* rec = reinterpret_cast<mrl_call_strm_req_arg_t*>(arg->scratch);
  const char* fail_desc = nullptr;
  if (!call->conf) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot request streams, not conference call (role=%s)", call->name,
            mrl_call_role_str(call->role));
    fail_desc = "not-conf-call";
  } else {
    if (osm_ostr_t* text = osm_ostr_create(nullptr)) {
      mrc_priv_print_conf_strm_reqs(text, rec->items);
      OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(text), "call[%s] participants request stream\n", call->name);
      osm_ostr_release(text);
    }
    if (!mrl_conf_request_streams(call->conf, rec->items, rec->cb, rec->user_data)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to request streams", call->name);
      fail_desc = "request-failed";
    }
  }
  if (fail_desc)
    _mrl_call_release_request_participants_streams_result(call, MRL_RESULT_NOK, fail_desc, rec->items, rec->cb,
                                                          rec->user_data);
  osm_array_release(rec->items);
  mrl_call_arg_free(arg);
}
