// Session and client events of the call (see the header). Every handler
// runs on the call's work queue, the queue the call gave its proxy session
// and its participant-protocol client; events for the call's own
// subscribers go out asynchronously on its event queue, events for the
// application on the callback queue.
#include "callengine/call/mrl_call_sess_evt.h"

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_netloss.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = "mCALL";
// The owner of the call reference a proxy session holds.
const char kPsessOwner[] = "mrc-psess";

// Internal events of "call-evtq".
constexpr uint32_t kEvtFeatSetResult = 102;
constexpr uint32_t kEvtSessActivated = 106;

constexpr int32_t kNothingSent = -100;

mrl_call_t* as_call(void* p) { return static_cast<mrl_call_t*>(p); }

// The remote address of the proxy session's active session, or "".
const char* active_remote(mrl_psess_t* psess) {
  qrn_sess_t* s = psess ? mrl_psess_get_active(psess) : nullptr;
  qrn_addr_t* a = s ? qrn_sess_get_remote(s) : nullptr;
  const char* text = a ? qrn_addr_get_address(a) : nullptr;
  return text ? text : "";
}

bool in_initial_req(const mrl_call_t* call) {
  return call->state == MRL_CALL_STATE_I_SETUP || call->state == MRL_CALL_STATE_R_VERIFY ||
         call->state == MRL_CALL_STATE_P_SETUP;
}

}  // namespace

void mrc_on_ca_big_data_result(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, qrn_result_t* result,
                               void* arg) {
  mrl_call_t* call = as_call(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%s] umbel=%p msg_id:%u content_type:%s result=%s code=%d", __func__,
          mrl_call_get_name(call), static_cast<void*>(umbel), msg_id, qrn_content_type_get_name(content_type),
          result ? qrn_result_type_get_name(qrn_result_get_result(result)) : "(none)",
          result ? qrn_result_get_code(result) : 0);
  if (!call || content_type != QRN_CONTENT_TYPE_FEAT_SET) return;
  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("rx-feat-set-result");
  if (!ea) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] cannot raise feature-set result, alloc failed", call->name);
    return;
  }
  osm_ova_put<uint32_t>(ea->ova, msg_id);
  // The result object itself travels; the share reads it as its set result.
  if (result)
    osm_ova_put_obj(ea->ova, qrn_result_get_obj(result));
  else
    osm_ova_put<qrn_result_t*>(ea->ova, nullptr);
  osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtFeatSetResult, ea);
  mrl_call_evt_arg_release(ea);
}

int32_t mrc_on_send_sess_init_msg(void* arg, mrl_psess_t* psess, qrn_sess_t* sess) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return kNothingSent;
  }
  if (!call->psess) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] has no session", call->name);
    return kNothingSent;
  }
  if (call->psess != psess) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "sess[%s] call->csess[%s] mismatches. call[%s]", mrl_psess_get_desc(psess),
            mrl_psess_get_desc(call->psess), call->name);
    return kNothingSent;
  }
  switch (call->pending_disconn.proc) {
    case MRL_CALL_PENDING_PROC_HO:
      if (!in_initial_req(call)) return mrc_priv_send_ho_req(call, sess);
      // The first request goes again, on the new session, through a new
      // client: the old one belongs to the session that was lost.
      if (call->umbel) {
        qrn_umbel_unregister_events(call->umbel);
        call->umbel.release();
      }
      call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
      return mrc_priv_send_initial_req_on(call, psess, sess);
    case MRL_CALL_PENDING_PROC_SO:
      return mrc_priv_send_so_req(call, sess);
    default:
      return mrc_priv_send_initial_req_on(call, psess, sess);
  }
}

void mrc_on_sess_activated(void* arg, mrl_psess_t* psess, uint8_t is_backup, uint8_t via_fallback) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() is_backup_proxy:%d  is_fallback:%d", __func__, is_backup, via_fallback);
  const int32_t n = static_cast<int32_t>(osm_array_get_count(call->proxies));
  if (n > 1) {
    if (is_backup) {
      // The backup proxy became the session's main one: it is the proxy in
      // use now, and the one after it is offered as the next backup.
      call->proxy_idx = (call->proxy_idx + 1) % n;
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] psess is connected to backup proxy[%s] idx=%d", call->name,
              active_remote(psess), call->proxy_idx);
      const int32_t next = (call->proxy_idx + 1) % n;
      auto* backup = static_cast<mrl_user_proxy_t*>(osm_array_obj_get(call->proxies, next));
      auto* backup_fb =
          call->fallback_proxies ? static_cast<mrl_user_proxy_t*>(osm_array_obj_get(call->fallback_proxies, next))
                                 : nullptr;
      mrl_psess_update_backup_proxy(psess, backup, backup_fb);
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] has active psess with primary proxy [%s]", call->name,
              active_remote(psess));
    }
  }
  if (mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("sess-activated")) {
    osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtSessActivated, ea);
    mrl_call_evt_arg_release(ea);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] cannot raise sess-activated, alloc failed", call->name);
  }
}

void mrc_on_sess_switch_over(void* arg, mrl_psess_t*) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  mrl_call_arg_t* a = mrl_call_arg_alloc(call);
  if (!a) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s/%p] alloc call-arg failed", call->name, static_cast<void*>(call));
    return;
  }
  osm_workqueue_async(call->wq, mrc_priv_switch_over_task, a);
}

void mrc_on_sess_unavailable(void* arg, mrl_psess_t* psess, uint32_t rel_code, const char* phrase) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  if (!psess || psess != call->psess) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] ignores unavailable of psess[%s], not the current one", call->name,
            mrl_psess_get_desc(psess));
    return;
  }
  if (call->pending_disconn.proc != MRL_CALL_PENDING_PROC_NONE) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] sess changing failed. st=%d", call->name, call->pending_disconn.proc);
    call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
  }
  mrc_priv_try_disconnect_call_with_phrase(call, static_cast<int32_t>(rel_code), phrase, nullptr, __LINE__);
}

void mrc_on_sess_finalized(void* arg, mrl_psess_t*) {
  mrl_call_t* call = as_call(arg);
  if (!call) return;
  osm_obj_release(call, kPsessOwner, __FILE__, __LINE__);
}

uint8_t mrc_on_access_network_unavailable(void* arg, mrl_psess_t*) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return 1;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%p:%s] unavail_disconn_after_sec=%u", __func__, static_cast<void*>(call),
          call->name, call->unavail_to_sec);
  // The proxy session asks again at every failed test while the path stays
  // silent; the loss is told, and its release timer armed, once.
  if (call->acc_unavail_timer) return 1;
  if (call->unavail_to_sec != 0 && call->state == MRL_CALL_STATE_COMM) mrc_priv_proc_acc_net_unavail_local(call);
  return 1;
}

void mrc_on_psess_ka_timeout(void* arg, mrl_psess_t*, uint32_t remaining, uint32_t timeout_ms) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%p:%s] unavail_to_sec=%u is_in_bad_nw=%d  remain_cnt=%d", __func__,
          static_cast<void*>(call), call->name, call->unavail_to_sec, call->is_in_bad_nw,
          static_cast<int32_t>(remaining));
  call->ka_silent = 1;
  if (call->unavail_to_sec != 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "access network health check is enabled. ignore ka-timeout");
    return;
  }
  if (call->is_in_bad_nw) return;
  // Seconds until the session is given up: each remaining time-out counts
  // as its keep-alive time-out plus one second.
  const uint32_t sec =
      static_cast<int32_t>(remaining) < 0 ? UINT32_MAX : remaining * (1000u + timeout_ms) / 1000u;
  _mrl_call_event_release_event(call, MRL_CALL_EVT_BAD_NETWORK_DETECTED, &sec, sizeof(sec), nullptr, __LINE__);
  call->is_in_bad_nw = 1;
}

void mrc_on_psess_rx_ka_rsp(void* arg, mrl_psess_t*) {
  mrl_call_t* call = as_call(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%p:%s] is_in_bad_nw=%d", __func__, static_cast<void*>(call), call->name,
          call->is_in_bad_nw);
  // A loss that keep-alive found ends with its answer on the same session:
  // the path is back as it was, with nothing for a hand-over to renew.
  if (call->ka_silent && call->acc_unavail_timer) mrc_priv_proc_acc_net_back_local(call);
  call->ka_silent = 0;
  if (!call->is_in_bad_nw) return;
  _mrl_call_event_release_event(call, MRL_CALL_EVT_BAD_NETWORK_RESOLVED, nullptr, 0, nullptr, __LINE__);
  call->is_in_bad_nw = 0;
}
