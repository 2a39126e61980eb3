// The call's request-state handler. It runs on the call's work queue, where
// the participant-protocol client delivers its sessions' events. Reports
// pass five gates (no proxy session, another client, another session, a
// session procedure in progress, a time-out while no session is active),
// then the hand-over and switch-over results, then a branch per call state.
#include "callengine/call/mrl_call_ca_result.h"

#include <cstring>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_media_open.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/call/mrl_call_netloss.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrc-ca-result";

// Internal event of "call-evtq": a pulled feature query ended.
constexpr uint32_t kEvtFeatQueryRsp = 103;
// Delay of the pending stream controls after a switch-over.
constexpr uint32_t kSoStrmCtrlDelayMs = 300;

bool ended(uint32_t state) { return state == REQ_COMPLETED || state == REQ_TIMEOUT; }
bool is_ok(qrn_result_t* result) { return result && qrn_result_get_result(result) == QRN_RESULT_OK; }

mrl_str_view_t view_of(qrn_bytes_view_t b) { return mrl_str_view_t{b.data, b.length}; }

// The negotiated entity into the statistics and the media sets.
void apply_negoed(mrl_call_t* call) {
  mrl_stat_set_negoed_halden_data(call->stat, mrl_halden_get_nego_entity(call->halden));
  mrc_priv_apply_negoed_media(call);
}

// The releaser the server named in an initial request's error response.
const char* initial_rsp_releaser(mrl_call_t* call, qrn_umbel_msg_t* rsp) {
  void* sub = rsp ? qrn_umbel_msg_get_submsg(rsp) : nullptr;
  if (!sub) return nullptr;
  switch (call->state) {
    case MRL_CALL_STATE_I_SETUP:
      return (qrn_umbel_msg_get_msg_id(rsp) & 0xffu) == 'A'
                 ? qrn_umbel_setup_rsp_get_releaser(static_cast<qrn_umbel_setup_rsp_t*>(sub))
                 : nullptr;
    case MRL_CALL_STATE_R_VERIFY:
      return (qrn_umbel_msg_get_msg_id(rsp) & 0xffu) == 'B'
                 ? qrn_umbel_verify_rsp_get_releaser(static_cast<qrn_umbel_verify_rsp_t*>(sub))
                 : nullptr;
    case MRL_CALL_STATE_P_SETUP:
      return (qrn_umbel_msg_get_msg_id(rsp) & 0xffu) == 'N'
                 ? qrn_umbel_participate_rsp_get_releaser(static_cast<qrn_umbel_participate_rsp_t*>(sub))
                 : nullptr;
    default:
      return nullptr;
  }
}

// I_SETUP: the SETUP response. False when the branch ended the call or
// did not apply.
bool on_setup_ok(mrl_call_t* call, uint32_t code, qrn_umbel_msg_t* rsp) {
  if (code != 'A') {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_req_st:%s] expected processing setup rsp, but msg mismatches", call->name);
    return false;
  }
  mrc_priv_proc_cfgs(call, rsp);
  mrl_call_event_state_change(call, MRL_CALL_STATE_I_CONNECTED, nullptr, __LINE__);
  mrc_priv_schedule_no_answer(call);
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_SETUP);
  return true;
}

bool on_verify_ok(mrl_call_t* call, uint32_t code, qrn_umbel_msg_t* rsp) {
  if (code != 'B') {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_req_st:%s] expected processing verify rsp, but msg mismatches", call->name);
    return false;
  }
  mrc_priv_proc_cfgs(call, rsp);
  mrc_priv_change_state_with_o_param(call, MRL_CALL_STATE_R_NEW_COMM, rsp);
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_VERIFY);
  auto* m = static_cast<qrn_umbel_verify_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
  const mrl_str_view_t offer = m ? view_of(qrn_umbel_verify_rsp_get_offer(m)) : mrl_str_view_t{nullptr, 0};
  if (!mrl_halden_set_by_offer(call->halden, &offer)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_req_st_t:%s] processing verify-rsp failed, invalid remote offer", call->name);
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_HLD_NEGO_FAIL, "invalid offer", nullptr, __LINE__);
    return false;
  }
  apply_negoed(call);
  mrc_priv_proc_pended_accept(call);
  return true;
}

bool on_participate_ok(mrl_call_t* call, uint32_t code, qrn_umbel_msg_t* rsp) {
  if (code != 'N') {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_req_st:%s] expected processing participate rsp, bug msg mismatches",
            call->name);
    return false;
  }
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_PARTICIPATE);
  qrn_sess_t* active = mrl_psess_get_active(call->psess);
  qrn_lumo_channel_t* chan = call->mchan ? mrl_call_mchan_get_primary(call->mchan) : nullptr;
  if (!chan || !active || !qrn_lumo_channel_set_session(chan, active)) {
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING, "no sess to mchan", nullptr,
                                             __LINE__);
    return false;
  }
  mrl_call_mchan_update_primary_addr(call->mchan, active);
  if (!mrc_priv_setup_mchan(call, call, rsp)) {
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING, "no m_chan", nullptr,
                                             __LINE__);
    return false;
  }
  auto* m = static_cast<qrn_umbel_participate_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
  const mrl_str_view_t answer = m ? view_of(qrn_umbel_participate_rsp_get_answer(m)) : mrl_str_view_t{nullptr, 0};
  if (!mrl_halden_nego_by_answer(call->halden, &answer)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_req_st:%s] Cannot negotiate hld_answer_remote. error response..", call->name);
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_HLD_NEGO_FAIL, "no m_chan", nullptr, __LINE__);
    return false;
  }
  apply_negoed(call);
  mrc_priv_proc_cfgs(call, rsp);
  mrl_call_event_state_change(call, MRL_CALL_STATE_COMM, nullptr, __LINE__);
  mrl_call_media_open(call);
  mrl_conf_enable_vsd(call->conf);
  mrc_priv_on_path_established(call, __LINE__);
  uint32_t ct = 0;
  if (m && qrn_umbel_participate_rsp_get_contents_type(m, &ct)) {
    const qrn_bytes_view_t contents = qrn_umbel_participate_rsp_get_contents(m);
    uint32_t comp = 0;
    qrn_umbel_participate_rsp_get_comp_contents_type(m, &comp);
    if (contents.data && contents.length) mrl_conf_set_conf_info(call->conf, ct, contents.data, contents.length, comp);
  }
  return true;
}

void on_initial(mrl_call_t* call, int32_t req_id, uint32_t state, qrn_result_t* result, uint32_t code,
                qrn_umbel_msg_t* rsp) {
  if (state == REQ_TIMEOUT) {
    osm_ostr_t* rel = mrc_priv_create_releaser(call);
    osm_ostr_t* phrase = osm_ostr_create_with_str(nullptr, "InitReqTimeout");
    mrc_priv_try_disconnect_call_async(call, QUARN_REL_CODE_SESSION_FAIL, rel, phrase, nullptr, false, __LINE__);
    osm_ostr_release(rel);
    osm_ostr_release(phrase);
    return;
  }
  if (state != REQ_COMPLETED || !result) return;
  if (!is_ok(result)) {
    const char* releaser = initial_rsp_releaser(call, rsp);
    osm_ostr_t* rel = releaser ? osm_ostr_create_with_str(nullptr, releaser) : nullptr;
    osm_ostr_t* phrase = osm_ostr_create_with_str(nullptr, "InitReqErrRsp");
    mrc_priv_try_disconnect_call_async(call, qrn_result_get_code(result), rel, phrase, nullptr, false, __LINE__);
    osm_ostr_release(rel);
    osm_ostr_release(phrase);
    return;
  }
  bool done = false;
  switch (call->state) {
    case MRL_CALL_STATE_I_SETUP:
      done = on_setup_ok(call, code, rsp);
      break;
    case MRL_CALL_STATE_R_VERIFY:
      done = on_verify_ok(call, code, rsp);
      break;
    default:
      done = on_participate_ok(call, code, rsp);
      break;
  }
  if (!done) return;
  mrc_priv_cancel_reqs(call, req_id);
  mrc_priv_start_sess_keepalive(call);
}

void on_try_comm(mrl_call_t* call, uint32_t state, qrn_result_t* result, uint32_t code, qrn_umbel_msg_t* rsp) {
  if (code == 'D') {
    if (state == REQ_PROCEEDING || (state == REQ_COMPLETED && is_ok(result))) {
      mrc_priv_setup_mchan(call, call, rsp);
      mrl_call_event_state_change(call, MRL_CALL_STATE_COMM, nullptr, __LINE__);
      mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_CONNECT);
      mrl_call_media_open(call);
      if (state == REQ_COMPLETED) mrc_priv_on_path_established(call, __LINE__);
    } else if (state == REQ_TIMEOUT || (result && !is_ok(result))) {
      mrc_priv_disconnect_conn_req_fail(call, static_cast<int32_t>(state), result);
    }
    return;
  }
  if (code == 'I' && state == REQ_COMPLETED && is_ok(result)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] re-sending accept due to handover", call->name);
    mrl_call_mchan_reset(call->mchan, "ho-complete");
    mrl_call_mchan_update(call->mchan, mrl_psess_get_active(call->psess), 0, true);
    const int32_t rid = mrc_priv_send_accept(call);
    if (rid < 0) mrc_priv_disconnect_conn_send_fail(call, rid, "ca_req_state:ho");
  }
}

void on_comm_ho_ok(mrl_call_t* call, int32_t req_id) {
  if (!call->path_established) {
    mrc_priv_try_disconnect_call_with_phrase(call, QUARN_REL_CODE_CONN_REQ_FAIL, "CONN_REQ_FAIL.no-result", nullptr,
                                             __LINE__);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] handover succeeded", call->name);
  call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
  mrl_call_mchan_reset(call->mchan, "ho-complete");
  mrl_call_mchan_update(call->mchan, mrl_psess_get_active(call->psess), 0, true);
  mrc_priv_cancel_reqs(call, req_id);
  _send_pend_strm_ctrl(call->media_arr, 0);
  mrl_media_arr_update_by_local_net_changed(call->media_arr);
  mrc_priv_build_strm_spec_local(call);
  mrc_priv_send_strm_spec_req(call);
  mrc_priv_apply_fec_tx_bypass(call);
}

void on_comm_info(mrl_call_t* call, int32_t req_id, uint32_t state, qrn_result_t* result, qrn_umbel_msg_t* rsp) {
  mrc_app_data_req_t* e = mrc_priv_get_app_data_req(call, req_id);
  if (!e || !ended(state)) return;
  // An ended request's entry goes whether or not anybody waits for it:
  // left behind, it would stay for the life of the call.
  osm_list_unlink(&e->link);
  if (e->cb) {
    if (state == REQ_COMPLETED && is_ok(result)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] completed info", call->name);
      auto* m = rsp ? static_cast<qrn_umbel_info_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)) : nullptr;
      const qrn_bytes_view_t body = m ? qrn_umbel_info_rsp_get_body(m) : qrn_bytes_view_t{nullptr, 0};
      const char* body_type = m ? qrn_umbel_info_rsp_get_body_type(m) : nullptr;
      mrl_call_app_data_result_t details{};
      if (call->comm_type == MRL_CALL_COMM_TYPE_CALL && ((body.data && body.length) || body_type)) {
        details.data_type = body_type;
        details.data = body.data;
        details.len = body.length;
        details.userid = call->peer_userid;
        details.svc_id = call->peer_svc_id;
      }
      mrc_priv_fire_app_data_result(call, &details, MRL_RESULT_OK, e->cb, e->user_data);
    } else {
      mrc_priv_fire_app_data_result(call, nullptr, MRL_RESULT_NOK, e->cb, e->user_data);
    }
  }
  osm_mem_release(e);
}

void on_comm_feat_query(mrl_call_t* call, int32_t req_id, qrn_result_t* result) {
  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("feat-query-rsp");
  if (!ea) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] cannot raise feat-query-rsp, alloc failed", call->name);
    return;
  }
  qrn_result_t* r = result && qrn_result_retain(result) ? result : nullptr;
  if (!r) r = qrn_result_create_nok(QUARN_REL_CODE_SESSION_FAIL, "pull-req-timeout");
  osm_ova_put<int32_t>(ea->ova, req_id);
  if (r)
    osm_ova_put_obj(ea->ova, qrn_result_get_obj(r));
  else
    osm_ova_put<qrn_result_t*>(ea->ova, nullptr);
  osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtFeatQueryRsp, ea);
  mrl_call_evt_arg_release(ea);
  qrn_result_release(r);
}

void on_comm_pull(mrl_call_t* call, int32_t req_id, uint32_t state, qrn_result_t* result, qrn_umbel_msg_t* req,
                  qrn_umbel_msg_t* rsp) {
  if (!ended(state)) return;
  auto* pr = static_cast<qrn_umbel_pull_req_t*>(qrn_umbel_msg_get_submsg(req));
  uint32_t ct = 0;
  if (pr) qrn_umbel_pull_req_get_contents_type(pr, &ct);
  if (ct == QRN_CONTENT_TYPE_FEAT_QUERY) {
    on_comm_feat_query(call, req_id, result);
    return;
  }
  if (ct != QRN_CONTENT_TYPE_MEMBER_INFO_REQ) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[on_ca_req_st:%s] cannot process response for ct=%s", call->name,
            qrn_content_type_get_name(ct));
    return;
  }
  if (!call->conf) return;
  if (state == REQ_COMPLETED && is_ok(result)) {
    auto* m = rsp ? static_cast<qrn_umbel_pull_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)) : nullptr;
    const qrn_bytes_view_t contents = m ? qrn_umbel_pull_rsp_get_contents(m) : qrn_bytes_view_t{nullptr, 0};
    uint32_t rct = 0;
    if (m && contents.data && contents.length && qrn_umbel_pull_rsp_get_contents_type(m, &rct)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] completed pull", call->name);
      mrl_conf_set_pull_rsp(call->conf, req_id, rct, contents.data, contents.length);
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] received invalid pull response", call->name);
  }
  mrl_conf_set_pull_rsp(call->conf, req_id, 0, nullptr, 0);
}

void on_comm(mrl_call_t* call, int32_t req_id, uint32_t state, qrn_result_t* result, uint32_t code,
             qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp) {
  const bool completed_ok = state == REQ_COMPLETED && is_ok(result);
  switch (code) {
    case 'D':
      if (!ended(state)) return;
      if (completed_ok) {
        mrc_priv_setup_mchan(call, call, rsp);
        mrc_priv_on_path_established(call, __LINE__);
      } else {
        mrc_priv_disconnect_conn_req_fail(call, static_cast<int32_t>(state), result);
      }
      return;
    case 'I':
      if (completed_ok) on_comm_ho_ok(call, req_id);
      return;
    case 'H':
      if (completed_ok) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] completed switch-over", call->name);
        auto* m = rsp ? static_cast<qrn_umbel_so_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)) : nullptr;
        uint64_t chan_id = 0;
        if (m) qrn_umbel_so_rsp_get_m_chan_id(m, &chan_id);
        mrl_call_mchan_update(call->mchan, mrl_psess_get_active(call->psess), chan_id, false);
        _send_pend_strm_ctrl(call->media_arr, kSoStrmCtrlDelayMs);
      }
      return;
    case 'J':
      if (completed_ok) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] completed to get media address candidate", call->name);
        auto* m = rsp ? static_cast<qrn_umbel_mcp_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)) : nullptr;
        const qrn_bytes_view_t c = m ? qrn_umbel_mcp_rsp_get_candidates(m) : qrn_bytes_view_t{nullptr, 0};
        mrl_call_mchan_start(call->mchan, reinterpret_cast<const char*>(c.data), c.length);
      } else if (state == REQ_TIMEOUT || (result && !is_ok(result))) {
        mrl_call_mchan_stop(call->mchan);
      }
      return;
    case 'G':
      on_comm_info(call, req_id, state, result, rsp);
      return;
    case 'O':
      on_comm_pull(call, req_id, state, result, req, rsp);
      return;
    case 'W':
      if (!call->conf) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "[on_ca_req_st:%s] cannot process subsribe response, conf is null", call->name);
        return;
      }
      if (ended(state))
        mrl_conf_set_subscribe_rsp(
            call->conf, req_id,
            rsp ? static_cast<qrn_umbel_subscribe_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)) : nullptr);
      return;
    default:
      return;
  }
}

}  // namespace

void mrc_on_ca_req_state_handler(qrn_umbel_t* umbel, qrn_sess_t* sess, int32_t req_id, uint32_t state,
                                 qrn_result_t* result, qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp, void* arg) {
  auto* call = static_cast<mrl_call_t*>(arg);
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  const uint32_t msg_id = qrn_umbel_msg_get_msg_id(req);
  const uint32_t code = msg_id & 0xffu;
  OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s, st:%s, sessproc:%d] sess=%s reqid=%d ca_state:%s msg(%s) result(%s)",
          call->name, mrl_call_state_str(call->state), call->pending_disconn.proc,
          call->psess ? mrl_psess_get_desc(call->psess) : "null", req_id,
          qrn_req_state_get_name(static_cast<int32_t>(state)), qrn_msg_id_get_name(msg_id),
          result ? qrn_result_type_get_name(qrn_result_get_result(result)) : "non");

  if (!call->psess) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call does not have psess. maybe ho/so/release is being processed");
    return;
  }
  if (umbel != call->umbel) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] different umbel instance. call:%p, cbparam:%p, ignore", call->name,
            static_cast<void*>(call->umbel), static_cast<void*>(umbel));
    return;
  }
  qrn_sess_t* active = mrl_psess_get_active(call->psess);
  if (active && active != sess) {
    char desc[256] = "";
    qrn_sess_describe(active, desc, sizeof(desc));
    OSM_LOG(OSM_LOG_MIN, kTag, "[on_ca_req_st:%s] not from current active sess. active:%s", call->name, desc);
    return;
  }
  if (!active && call->pending_disconn.proc != MRL_CALL_PENDING_PROC_NONE && state != REQ_TIMEOUT) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "[on_ca_req_st:%s] ho or so is being processed but received some unknown response(%s), discarding",
            call->name, qrn_msg_id_get_name(qrn_umbel_msg_get_msg_id(rsp)));
    return;
  }
  if (!active && state == REQ_TIMEOUT) {
    const int32_t left = mrl_psess_get_conn_try_cnt(call->psess);
    if (left > 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[on_ca_req_st:%s] still left connection trials (%d)", call->name, left);
      return;
    }
    mrc_priv_disconnect_sess_est_fail(call);
    return;
  }

  // The call may lose its last outside reference in the steps below.
  OSM_OBJ_HOLD(hold, call, kOwner);
  const int32_t proc = call->pending_disconn.proc;
  if (proc == MRL_CALL_PENDING_PROC_SO && code == 'H' && state == REQ_COMPLETED) {
    bool failed = false;
    mrc_priv_proc_so_rsp(call, rsp, result, &failed);
    if (failed) return;
  }
  if (proc == MRL_CALL_PENDING_PROC_HO && code == 'I' && state == REQ_COMPLETED) {
    bool failed = false;
    mrc_priv_proc_ho_rsp(call, result, &failed);
    if (failed) return;
  }
  if (mrc_priv_has_pending_disconnect(call) && (code == 'H' || code == 'I') && ended(state)) {
    // The procedure's request has ended, so the procedure has too: the
    // disconnect that waited for it must not wait again.
    call->pending_disconn.proc = MRL_CALL_PENDING_PROC_NONE;
    mrc_priv_proc_pending_disconnect(call);
    return;
  }

  switch (call->state) {
    case MRL_CALL_STATE_I_SETUP:
    case MRL_CALL_STATE_R_VERIFY:
    case MRL_CALL_STATE_P_SETUP:
      on_initial(call, req_id, state, result, code, rsp);
      break;
    case MRL_CALL_STATE_R_NEW_COMM:
      mrc_priv_proc_pended_accept(call);
      break;
    case MRL_CALL_STATE_R_TRY_COMM:
      on_try_comm(call, state, result, code, rsp);
      break;
    case MRL_CALL_STATE_COMM:
      on_comm(call, req_id, state, result, code, req, rsp);
      break;
    case MRL_CALL_STATE_TRY_RELEASE:
      if (code == 'E' && ended(state)) {
        mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
        mrc_priv_release_cur_sess(call);
      }
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "[on_ca_req_st:%s] Unexpected status (%s:%s)", call->name,
              mrl_call_role_str(call->role), mrl_call_state_str(call->state));
      break;
  }
}
