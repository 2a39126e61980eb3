// Release and disconnect steps of a call (see the header). Everything runs
// on the call's work queue; a disconnect asked from elsewhere, by a timer or
// by a handler goes through the posted form.
//
// Leaving the call: the proxy session holds a reference to the call until
// it is finalised, and the media channel's primary channel holds the media
// channel until it is closed, so every way to RELEASED drops the proxy
// session and closes the media channel; the steps that may drop the last
// outside reference hold the call for their own length.
#include "callengine/call/mrl_call_release.h"

#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess_ka.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_send.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrc-release";

// Internal event of "call-evtq": the proxy session was dropped.
constexpr uint32_t kEvtSessInactivated = 107;
// Transaction time-out of the own RELEASE request.
constexpr uint32_t kReleaseTimeoutMs = 2000;
// The data-service indexes a RELEASE request reports.
constexpr uint32_t kDataSvcIndexes[] = {0, 1};

// What a posted disconnect carries in its argument record.
struct DisconnArg {
  int32_t rel_code;
  osm_ostr_t* releaser;  // each text referenced by the record, or null
  osm_ostr_t* phrase;
  osm_ostr_t* user_rel_code;
  uint8_t room_destroy;
  int32_t line;
};
static_assert(sizeof(DisconnArg) <= MRL_CALL_ARG_SCRATCH, "fits the argument record");

const char* text_or_null(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : "null"; }

// A new reference to `s`, or null when there is none or it cannot be taken.
osm_ostr_t* take_text(osm_ostr_t* s) { return s && osm_ostr_retain(s) ? s : nullptr; }

// The new reference first: `s` may be the text the slot holds.
void replace_text(mrc_ostr_ref* slot, osm_ostr_t* s) { slot->adopt(take_text(s)); }

void replace_text_str(mrc_ostr_ref* slot, const char* text) {
  slot->adopt(text ? osm_ostr_create_with_str(nullptr, text) : nullptr);
}

void drop_pending(mrl_call_t* call) {
  auto& p = call->pending_disconn;
  p.rel_code = QUARN_REL_CODE_UNDEFINED;
  replace_text(&p.releaser, nullptr);
  replace_text(&p.phrase, nullptr);
  replace_text(&p.user_rel_code, nullptr);
  p.flag = 0;
  p.line = 0;
  call->disconn_pended = 0;
}

uint32_t trans_status(mrl_call_t* call) {
  return call->mxtp_trans ? mrl_mxtp_trans_get_status(call->mxtp_trans) : MRL_MXTP_TRANS_CLOSED;
}

void close_open_trans(mrl_call_t* call) {
  if (trans_status(call) == MRL_MXTP_TRANS_OPENED) mrl_mxtp_trans_close(call->mxtp_trans);
}

// The media and the media channel. Closing the channel lets its primary
// channel go, which otherwise keeps the media channel beyond the call.
void close_media_and_mchan(mrl_call_t* call, int32_t line) {
  mrl_call_media_close_with_line(call, line);
  if (call->mchan) mrl_call_mchan_close(call->mchan);
}

bool skips_release_req(mrl_call_t* call) {
  switch (call->state) {
    case MRL_CALL_STATE_I_SETUP:
    case MRL_CALL_STATE_R_VERIFY:
    case MRL_CALL_STATE_P_SETUP:
      return true;
    default:
      break;
  }
  return !call->umbel || !call->psess || !mrl_psess_get_active(call->psess);
}

void drop_umbel(mrl_call_t* call) {
  if (!call->umbel) return;
  qrn_umbel_unregister_events(call->umbel);
  call->umbel.release();
}

}  // namespace

bool mrc_priv_has_pending_disconnect(mrl_call_t* call) { return call && call->disconn_pended; }

void mrc_priv_proc_pending_disconnect(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  if (!call->disconn_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] pending disconnect is not found", call->name);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] disconnect is pedned. processing disconnect..", call->name);
  const auto& p = call->pending_disconn;
  mrc_priv_try_disconnect_call_async(call, p.rel_code, p.releaser, p.phrase, p.user_rel_code, p.flag != 0, p.line);
  drop_pending(call);
}

extern "C" void mrc_priv_try_disconnect_call(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser,
                                             osm_ostr_t* phrase, osm_ostr_t* user_rel_code, bool room_destroy,
                                             int32_t line, bool may_pend) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() %s:rcode=%s, releaser=%s, phrase=%s, user_rel_code=%s, L%d", __func__, call->name,
          quarn_rel_code_to_str(static_cast<uint32_t>(rel_code)), text_or_null(releaser), text_or_null(phrase),
          text_or_null(user_rel_code), line);
  // RELEASED is final: a late disconnect neither reopens the release nor
  // changes what the application was told.
  if (call->state == MRL_CALL_STATE_RELEASED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[disc:%s] call is already released, ignoring disconnect (L%d)", call->name, line);
    return;
  }
  OSM_OBJ_HOLD(hold, call, kOwner);
  call->rel_code = rel_code;
  replace_text(&call->releaser, releaser);
  replace_text(&call->rel_phrase, phrase);
  replace_text(&call->user_rel_code, user_rel_code);
  if (!call->releaser) OSM_LOG(OSM_LOG_MIN, kTag, "Try Disconnect but no releaser set");

  const uint32_t ts = trans_status(call);
  if (call->pending_disconn.proc != MRL_CALL_PENDING_PROC_NONE || ts == MRL_MXTP_TRANS_OPENED ||
      ts == MRL_MXTP_TRANS_CLOSING) {
    if (may_pend) {
      auto& p = call->pending_disconn;
      p.rel_code = rel_code;
      replace_text(&p.releaser, call->releaser);
      replace_text(&p.phrase, call->rel_phrase);
      replace_text(&p.user_rel_code, call->user_rel_code);
      p.flag = room_destroy ? 1 : 0;
      p.line = line;
      call->disconn_pended = 1;
      mrl_call_media_close_with_line(call, __LINE__);
      close_open_trans(call);
      OSM_LOG(OSM_LOG_INFO, kTag, "[disc:%s] cannot process disconnect for unfinished process, disconnection is pended",
              call->name);
      return;
    }
    close_open_trans(call);
  }

  const bool skip = skips_release_req(call);
  if (skip) OSM_LOG(OSM_LOG_INFO, kTag, "[disc:%s] call is disconnected without sending req_release", call->name);
  mrl_call_event_state_change(call, MRL_CALL_STATE_TRY_RELEASE, nullptr, line);
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_RELEASE);
  if (skip) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[disc:%s] ca_current(%p), sess(%p)", call->name, static_cast<void*>(call->umbel),
            static_cast<void*>(call->psess));
    close_media_and_mchan(call, __LINE__);
    mrc_priv_instant_disconnect(call);
    return;
  }

  qrn_sess_t* sess = mrl_psess_get_active(call->psess);
  osm_array_t* data_svcs = osm_array_create(nullptr);
  for (uint32_t idx : kDataSvcIndexes)
    if (data_svcs && (call->active_data_svc & (1u << idx))) osm_array_val_add(data_svcs, idx);
  const int32_t req_id = qrn_umbel_send_release(
      call->umbel, sess, static_cast<uint32_t>(rel_code), call->rel_phrase ? osm_ostr_get_str(call->rel_phrase) : nullptr,
      call->releaser ? osm_ostr_get_str(call->releaser) : nullptr, call->cur_media & 7u, data_svcs,
      call->user_rel_code ? osm_ostr_get_str(call->user_rel_code) : nullptr, room_destroy, kReleaseTimeoutMs);
  osm_array_release(data_svcs);
  qrn_sess_stop_keepalive(sess);
  if (req_id < 0)
    OSM_LOG(OSM_LOG_MAJ, kTag, "[disc:%s] sending release request failed. err=%s", call->name,
            qrn_err_get_name(req_id));
  close_media_and_mchan(call, __LINE__);
  OSM_LOG(OSM_LOG_INFO, kTag, "[disc:%s] tx release, req_id = %d", call->name, req_id);
  // No response will end the release: it ends here, and the proxy session
  // and the client go with it as in any release without a request.
  if (req_id < 0) mrc_priv_instant_disconnect(call);
}

void mrc_priv_try_disconnect_call_async(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser, osm_ostr_t* phrase,
                                        osm_ostr_t* user_rel_code, bool room_destroy, int32_t line) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s/%p] alloc call-arg failed, disconnect L%d is lost", call->name,
            static_cast<void*>(call), line);
    return;
  }
  DisconnArg d{rel_code, take_text(releaser), take_text(phrase), take_text(user_rel_code),
               static_cast<uint8_t>(room_destroy ? 1 : 0), line};
  if (d.releaser) OSM_LOG(OSM_LOG_INFO, kTag, "releaser is set:%p", static_cast<void*>(d.releaser));
  if (d.phrase) OSM_LOG(OSM_LOG_INFO, kTag, "rel phrase is set:%p", static_cast<void*>(d.phrase));
  if (d.user_rel_code) OSM_LOG(OSM_LOG_INFO, kTag, "user rel code is set:%p", static_cast<void*>(d.user_rel_code));
  memcpy(arg->scratch, &d, sizeof(d));
  osm_workqueue_async(call->wq, mrc_priv_try_disconnect_task, arg);
}

void mrc_priv_try_disconnect_task(void* a) {
  auto* arg = static_cast<mrl_call_arg_t*>(a);
  if (!arg) return;
  DisconnArg d;
  memcpy(&d, arg->scratch, sizeof(d));
  mrc_priv_try_disconnect_call(arg->call, d.rel_code, d.releaser, d.phrase, d.user_rel_code, d.room_destroy != 0,
                               d.line, true);
  osm_ostr_release(d.releaser);
  osm_ostr_release(d.phrase);
  osm_ostr_release(d.user_rel_code);
  mrl_call_arg_free(arg);
}

extern "C" void mrc_priv_try_disconnect_call_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase,
                                                         const char* releaser, int32_t line) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  osm_ostr_t* rel = releaser ? osm_ostr_create_with_str(nullptr, releaser) : mrc_priv_create_releaser(call);
  osm_ostr_t* text = phrase ? osm_ostr_create_with_str(nullptr, phrase) : nullptr;
  mrc_priv_try_disconnect_call_async(call, rel_code, rel, text, nullptr, false, line);
  osm_ostr_release(rel);
  osm_ostr_release(text);
}

void mrc_priv_instant_disconnect(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_OBJ_HOLD(hold, call, kOwner);
  mrc_priv_release_cur_sess(call);
  if (call->umbel) {
    drop_umbel(call);
    OSM_LOG(OSM_LOG_MIN, kTag, "ca_cuurent null");
  }
  if (call->state == MRL_CALL_STATE_COMM) mrl_call_media_close_with_line(call, __LINE__);
  // In any state: a primary channel made before COMM (a responder's CONN,
  // say) must not outlive the call.
  if (call->mchan) mrl_call_mchan_close(call->mchan);
  mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
}

void mrc_priv_handle_release(mrl_call_t* call, qrn_umbel_msg_t* req, int32_t req_id) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "%s()", __func__);
  OSM_OBJ_HOLD(hold, call, kOwner);
  auto* body = qrn_umbel_msg_get_msg_id(req) == qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, 'E')
                   ? static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(req))
                   : nullptr;
  if (call->state != MRL_CALL_STATE_TRY_RELEASE && call->state != MRL_CALL_STATE_RELEASED) {
    uint32_t code = QUARN_REL_CODE_UNDEFINED;
    if (!body || !qrn_umbel_rel_req_get_rel_code(body, &code)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Cannot get release code. set as UNDEFINED");
      code = QUARN_REL_CODE_UNDEFINED;
    }
    call->rel_code = static_cast<int32_t>(code);
    const char* phrase = body ? qrn_umbel_rel_req_get_rel_phrase(body) : nullptr;
    if (call->rel_phrase) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "call->rel_phrase is not null (%s). will be replaced with (%s)",
              osm_ostr_get_str(call->rel_phrase), phrase ? phrase : "null");
      replace_text(&call->rel_phrase, nullptr);
    }
    if (phrase) replace_text_str(&call->rel_phrase, phrase);
    if (const char* user_code = body ? qrn_umbel_rel_req_get_user_rel_code(body) : nullptr)
      replace_text_str(&call->user_rel_code, user_code);
    if (call->releaser) {
      OSM_LOG(OSM_LOG_MIN, kTag, "call->releaser is not null(%s/%p). will release this.",
              osm_ostr_get_str(call->releaser), static_cast<void*>(call->releaser));
      replace_text(&call->releaser, nullptr);
    }
    if (const char* releaser = body ? qrn_umbel_rel_req_get_releaser(body) : nullptr)
      replace_text_str(&call->releaser, releaser);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Cannot get releaser");
    OSM_LOG(OSM_LOG_INFO, kTag, "Handle Release: Release code=%s, Releaser=%s Phraser=%s", quarn_rel_code_to_str(code),
            text_or_null(call->releaser), text_or_null(call->rel_phrase));
    mrl_call_event_state_change(call, MRL_CALL_STATE_TRY_RELEASE, nullptr, __LINE__);
    mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_RELEASE);
    close_media_and_mchan(call, __LINE__);
  }
  if (!call->umbel) return;
  const int32_t rc = qrn_umbel_send_release_rsp(call->umbel, req_id);
  drop_umbel(call);
  mrc_priv_release_cur_sess(call);
  // Already closed above or by the disconnect that led to TRY_RELEASE; a
  // second close finds nothing.
  if (call->mchan) mrl_call_mchan_close(call->mchan);
  mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
  if (rc < 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "[mrc_priv_handle_release:%s] response release fail. err=%s", call->name,
            qrn_err_get_name(rc));
}

void mrc_priv_disconnect_sess_est_fail(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Session cannot be established, releasing call(QUARN_REL_CODE_SESSION_FAIL)");
  call->rel_code = QUARN_REL_CODE_SESSION_FAIL;
  call->releaser.adopt(mrc_priv_create_releaser(call));
  mrc_priv_instant_disconnect(call);
}

extern "C" void mrc_priv_disconnect_conn_send_fail(mrl_call_t* call, int32_t err, const char* text) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  char buf[128];
  snprintf(buf, sizeof(buf), "CONN_REQ.tx-fail(%s/%d)", qrn_err_get_name(err), err);
  osm_ostr_t* releaser = mrc_priv_create_releaser(call);
  osm_ostr_t* phrase = osm_ostr_create_with_str(nullptr, buf);
  OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] [tx conn] failed. err=%s releaser=%s", call->name, text ? text : "",
          qrn_err_get_name(err), text_or_null(releaser));
  mrc_priv_try_disconnect_call_async(call, QUARN_REL_CODE_CONN_REQ_FAIL, releaser, phrase, nullptr, false, __LINE__);
  osm_ostr_release(releaser);
  osm_ostr_release(phrase);
}

void mrc_priv_disconnect_conn_req_fail(mrl_call_t* call, int32_t outcome, qrn_result_t* result) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  int32_t code = QUARN_REL_CODE_CONN_REQ_FAIL;
  const char* phrase = "CONN_REQ_FAIL.no-result";
  if (outcome == REQ_TIMEOUT) {
    phrase = "CONN_REQ_FAIL.timeout";
  } else if (result) {
    code = qrn_result_get_code(result);
    phrase = "CONN_REQ_FAIL";
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] conn request failed (%s): %s", call->name,
          qrn_req_state_get_name(outcome), phrase);
  mrc_priv_try_disconnect_call_with_phrase(call, code, phrase, nullptr, __LINE__);
}

void mrc_priv_release_cur_sess(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  if (!call->psess) return;
  OSM_OBJ_HOLD(hold, call, kOwner);
  // Out of the call first: whatever the session reports while it stops is
  // stale for the call.
  mrl_psess_t* psess = call->psess.detach();
  mrl_psess_stop(psess);
  mrl_psess_release(psess);
  if (mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("sess-inactivated")) {
    osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtSessInactivated, ea);
    mrl_call_evt_arg_release(ea);
  }
}
