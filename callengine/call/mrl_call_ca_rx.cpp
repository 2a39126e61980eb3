// The call's handlers of what the participant-protocol server sends: the
// requests (the peer's CONN, REL, INFO, HO, PULL, PUSH, UNAVAIL, SUBPUSH)
// and reassembled big data. Both run on the call's work queue. A request
// that passes the checks of client, session and message kind is answered
// OK or NOK (a PULL without contents type excepted).
#include "callengine/call/mrl_call_ca_rx.h"

#include <cstdio>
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
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_stat.h"
#include "feature_share.pb.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/proto/mrl_util.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/qrn_umbel_unavail.h"

namespace {

// Checks what the server sends for one call and turns it into state changes, events and answers.
// mrc_on_ca_rx_req_handler drops requests from a foreign client or session, then picks a helper by
// the call's state and the letter in the message id's low byte; that helper does the work and has
// the answer sent. proc_peer_conn takes the call from I_CONNECTED to COMM, the state in which the
// other helpers, apart from hand-over and release, are served. mrc_on_ca_rx_big_data sends nothing
// itself and reports through two out-parameters. No lock guards the call, so the code depends on
// running on its work queue.
const char kTag[] = "mCALL";
const char kFn[] = "on_ca_rx_req";

// The call's internal events raised here (the feature shares subscribe).
constexpr uint32_t kEvtRxFeatSet = 101;
constexpr uint32_t kEvtFeatQueryRecv = 104;

// Passing null to a %s conversion is undefined, so optional texts go through here before they are
// logged.
const char* text_or_null(const char* s) { return s ? s : "(null)"; }

const char* msg_name(qrn_umbel_msg_t* msg) { return qrn_msg_id_get_name(qrn_umbel_msg_get_msg_id(msg)); }

// A final NOK answer; a send error is only logged.
void answer_nok(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, uint32_t code, const char* phrase) {
  // There is no retry and the caller is not told of a failure, so nothing that follows an
  // answer_nok may depend on the NOK having left.
  const int32_t err = qrn_umbel_send_nok_rsp(umbel, req_id, code, phrase);
  if (err < 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] sending nok(%u, %s) failed. err=%s", kFn, call->name, code,
            text_or_null(phrase), qrn_err_get_name(err));
}

void answer_invalid_state(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id) {
  // The name of the current state travels as the phrase, which tells the receiver why the request
  // was turned down.
  answer_nok(call, umbel, req_id, QUARN_REL_CODE_INVALID_STATE, mrl_call_state_str(call->state));
}

// True when the negotiated entity exists and holds at least one session.
bool negotiated(mrl_call_t* call, const qrn_bytes_view_t& answer) {
  // The view borrows the bytes of the answer without copying them, so the message has to stay
  // alive during the negotiation.
  const mrl_str_view_t view{answer.data, answer.length};
  if (!mrl_halden_nego_by_answer(call->halden, &view)) return false;
  hld_entity_t* nego = mrl_halden_get_nego_entity(call->halden);
  // An answer that is accepted but leaves zero named sessions counts as a failure as well;
  // proc_peer_conn then refuses the call with HLD_NEGO_FAIL.
  return nego && hld_entity_get_named_session_count(nego) > 0;
}

// The peer answered the outgoing call (initiator in I_CONNECTED).
void proc_peer_conn(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_sess_t* sess, qrn_umbel_msg_t* msg) {
  mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_RECEIVE_CONNECT_REQUEST);
  // The peer has answered, so the timer goes first, before a step that can fail. Left running, it
  // could still fire while the call is being set up or disconnected.
  mrc_priv_cancel_no_answer_tmr(call);
  // Zero means no fault so far. Each failing step below sets a code, and the single check after
  // the chain chooses between NOK with a disconnect and OK with the move to COMM.
  uint32_t code = 0;
  const char* phrase = nullptr;
  auto* conn = msg ? static_cast<qrn_umbel_conn_req_t*>(qrn_umbel_msg_get_submsg(msg)) : nullptr;
  // The channel is created inside the first condition, before the CONN itself is looked at,
  // because both the channel setup below and the channel id in the OK answer build on it.
  if (!call->mchan || !mrl_call_mchan_create_primary(call->mchan, sess, call->comm_id)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] failed to create a primary LUMO channel", kFn, call->name);
    code = QUARN_REL_CODE_OBJ_CREATE_FAIL;
    phrase = "lumo create fail";
  } else if (!conn) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] Cannot get conn ca message(req=%p)", kFn, call->name,
            static_cast<void*>(msg));
    code = QUARN_REL_CODE_MANDATORY_INFO_MISSING;
    phrase = "no conn";
  } else {
    // Only a CONN with a channel id configures the channel here.
    mrc_priv_setup_mchan(call, call, msg);
    // Pointer and length must both be set: an answer of zero bytes is treated like a missing one
    // and ends in MANDATORY_INFO_MISSING.
    const qrn_bytes_view_t answer = qrn_umbel_conn_req_get_answer(conn);
    if (!answer.data || answer.length == 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] Cannot get answer data(conn=%p) ", kFn, call->name,
              static_cast<void*>(conn));
      code = QUARN_REL_CODE_MANDATORY_INFO_MISSING;
      phrase = "no answer";
    } else if (!negotiated(call, answer)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] Cannot create hld_answer_remote instance. error response..", kFn,
              call->name);
      // The phrase stays null in this case, so the NOK goes out without one, the log prints
      // "(null)" and the disconnect gets no text.
      code = QUARN_REL_CODE_HLD_NEGO_FAIL;
    } else {
      mrl_stat_set_negoed_halden_data(call->stat, mrl_halden_get_nego_entity(call->halden));
    }
  }

  if (code != 0) {
    osm_ostr_t* releaser = mrc_priv_create_releaser(call);
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] Call cannot be established relcode=%s releaser=%s, relphrase=%s", kFn,
            call->name, quarn_rel_code_to_str(code), releaser ? osm_ostr_get_str(releaser) : "(null)",
            text_or_null(phrase));
    const int32_t err = qrn_umbel_send_nok_rsp(umbel, req_id, code, phrase);
    if (err < 0)
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] sent nok but return fail. err=%s", kFn, call->name, qrn_err_get_name(err));
    osm_ostr_t* text = phrase ? osm_ostr_create_with_str(call->zone, phrase) : nullptr;
    // Carries the same code and phrase as the NOK, so both ends see one reason. It is requested
    // even when sending the NOK failed, since the call cannot go on in either case.
    mrc_priv_try_disconnect_call_async(call, static_cast<int32_t>(code), releaser, text, nullptr, false, __LINE__);
    osm_ostr_release(text);
    osm_ostr_release(releaser);
  } else {
    const uint32_t net_type = mrl_util_net_type_to_umbel(static_cast<uint32_t>(mrl_man_get_access_net_type()));
    // The OK is sent before the call changes: media and state are touched only once sending has
    // succeeded. A failed send therefore leaves the call in I_CONNECTED, and it is disconnected
    // with code 0, as no fault code was set.
    const int32_t err = qrn_umbel_send_conn_rsp(umbel, true, req_id, mrl_call_mchan_get_chan_id(call->mchan),
                                                net_type, call->unavail_to_sec);
    if (err < 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response conn fail. err=%s. this call should be release", kFn, call->name,
              qrn_err_get_name(err));
      osm_ostr_t* releaser = mrc_priv_create_releaser(call);
      mrc_priv_try_disconnect_call_async(call, 0, releaser, nullptr, nullptr, false, __LINE__);
      osm_ostr_release(releaser);
    } else {
      // Keep this order: the negotiated media is in place before the call shows COMM, and media is
      // opened only after the state has changed.
      mrc_priv_apply_negoed_media(call);
      mrc_priv_change_state_with_o_param(call, MRL_CALL_STATE_COMM, msg);
      mrl_call_media_open(call);
      mrc_priv_set_path_established(call, __LINE__);
      mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_CONNECT);
    }
  }
  // Reached on success and after each failure above, so the local stream spec is built even for a
  // call that is about to be disconnected.
  mrc_priv_build_strm_spec_local(call);
}

// The server moved the call's signalling to another session.
void proc_server_ho(mrl_call_t* call, qrn_umbel_msg_t* msg, int32_t req_id) {
  // Reached from I_CONNECTED, R_NEW_COMM and COMM alike. A call that has no media channel yet
  // skips this block, but the request is still answered below.
  if (call->mchan) {
    mrl_call_mchan_reset(call->mchan, "ho_req_rx");
    // The request handler has already required that the active session is the one this request
    // came in on, so that session is the one the channel is moved to.
    mrl_call_mchan_update(call->mchan, call->psess ? mrl_psess_get_active(call->psess) : nullptr, 0, true);
  }
  mrc_priv_mark_p2p_disconn(call);
  mrc_priv_send_ho_rsp(call, msg, req_id);
  _send_pend_strm_ctrl(call->media_arr, 300);
  mrc_priv_proc_remote_reconn(call);
}

// Application data from the peer or a server application, through the
// handler registered for its type (or the default one).
void proc_info(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  auto* info = static_cast<qrn_umbel_info_req_t*>(qrn_umbel_msg_get_submsg(msg));
  qrn_bytes_view_t body{};
  const char* body_type = nullptr;
  if (info) {
    body = qrn_umbel_info_req_get_body(info);
    body_type = qrn_umbel_info_req_get_body_type(info);
  }
  // A type without a handler of its own falls back to the one found under the null type. If that
  // is missing too, reg stays null and the application is not asked.
  mrc_app_data_cb_t* reg = mrc_priv_get_app_data_cb(call, body_type);
  if (!reg) reg = mrc_priv_get_app_data_cb(call, nullptr);
  mrl_call_app_data_t rsp{};
  const bool has_body = body.data && body.length > 0;
  // Body and type are filled only from info, so passing this test also proves that info is not
  // null, which the source getters below need. A request with neither, or without a handler, is
  // still answered OK with an empty response.
  if (reg && (has_body || body_type)) {
    // A datagram-borne body is far below 4 GiB; anything longer is cut to
    // what the record's 32-bit length can say rather than wrapped.
    const uint32_t len = body.length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(body.length);
    // The record points into the message and owns nothing. A request that has a type but no body
    // passes null with length 0, so the handler does not get a pointer to zero bytes.
    mrl_call_rx_app_data_t req{body_type, has_body ? body.data : nullptr, has_body ? len : 0u,
                               qrn_umbel_info_req_get_source(info), qrn_umbel_info_req_get_source_svc_id(info)};
    // The handler must have filled rsp when this returns, because the answer is built from it
    // right below. The call's queue waits for it meanwhile, which is why run_sync in
    // mrl_call_dsess.cpp turns away data session calls made from such a handler.
    mrl_call_event_release_rx_app_req_event(call, reg->name, &req, &rsp);
    OSM_LOG(OSM_LOG_INFO, kTag, "app-rsp-tdata: body[%zubytes]  body_type[%s]", static_cast<size_t>(rsp.len),
            text_or_null(rsp.data_type));
  }
  const qrn_bytes_view_t rsp_body{rsp.data, static_cast<size_t>(rsp.len)};
  // The body view is passed only when pointer and length are both set; a response with data but
  // length 0 goes out with a null body, while its type is still sent.
  const int32_t err =
      qrn_umbel_send_info_rsp(umbel, true, req_id, rsp.data && rsp.len ? &rsp_body : nullptr, rsp.data_type);
  if (err < 0) OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response info fail - err:%s", kFn, call->name, qrn_err_get_name(err));
}

// A feature query: handed to the feature shares as event 104.
void proc_pull(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  auto* pull = static_cast<qrn_umbel_pull_req_t*>(qrn_umbel_msg_get_submsg(msg));
  uint32_t type = 0;
  if (!pull || !qrn_umbel_pull_req_get_contents_type(pull, &type)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] PULL_REQ without contents-type. not answered", kFn, call->name);
    return;
  }
  const qrn_bytes_view_t contents = qrn_umbel_pull_req_get_contents(pull);
  if (type != QRN_CONTENT_TYPE_FEAT_QUERY) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] not supported contents-type of PULL_REQ (%s/%d)", kFn, call->name,
            qrn_content_type_get_name(type), static_cast<int>(type));
    answer_nok(call, umbel, req_id, QUARN_REL_CODE_INVALID_MSG, "not supported PULL_REQ");
    return;
  }
  // Missing contents are parsed as zero bytes at a valid address instead of a null pointer. Zero
  // bytes unpack to a message with no field set, which the has_fid test then refuses.
  static const uint8_t kEmpty[1] = {0};
  FeatureQuery* q = feature_query__unpack(mrl_pb_allocator(), contents.data ? contents.length : 0,
                                          contents.data ? contents.data : kEmpty);
  // q is null when the bytes do not parse, and a message that parses can still lack the optional
  // fid. Both cases get the same NOK.
  if (!q || !q->has_fid) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] rx-pull-req proc failed. invalid FEAT_QUERY. %p/%zubytes", kFn, call->name,
            static_cast<const void*>(contents.data), contents.length);
    answer_nok(call, umbel, req_id, QUARN_REL_CODE_INVALID_MSG, "not supported PULL_REQ");
  } else {
    const uint32_t fid = q->fid;
    // A missing tdlt and one that is present but zero both give 0; only a present, nonzero value
    // gives 1.
    const uint8_t request_age = (q->has_tdlt && q->tdlt) ? 1 : 0;
    // This OK only confirms that the query arrived: it carries no contents and leaves before the
    // feature shares see the event, so their reaction cannot change it.
    const int32_t err = qrn_umbel_send_pull_rsp(umbel, true, req_id, QRN_CONTENT_TYPE_FEAT_QUERY, nullptr);
    if (err < 0)
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response pull fail = err:%s", kFn, call->name, qrn_err_get_name(err));
    if (mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("feat-query")) {
      // Subscribers have to read the pack in this order and with these widths: the uint32_t
      // feature id, then the uint8_t flag.
      osm_ova_put<uint32_t>(ea->ova, fid);
      osm_ova_put<uint8_t>(ea->ova, request_age);
      osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtFeatQueryRecv, ea);
      mrl_call_evt_arg_release(ea);
    } else {
      OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] cannot raise feature query, alloc failed", kFn, call->name);
    }
  }
  // Both branches above meet here, so a message without fid is freed too. It must go back through
  // the allocator it was unpacked with.
  if (q) feature_query__free_unpacked(q, mrl_pb_allocator());
}

void proc_push(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  auto* push = static_cast<qrn_umbel_push_req_t*>(qrn_umbel_msg_get_submsg(msg));
  if (push) {
    const qrn_bytes_view_t contents = qrn_umbel_push_req_get_contents(push);
    // Zero stands for no type. A push whose type stays 0 does not reach the conference, while a
    // missing comp type is simply passed on as 0.
    uint32_t type = 0, comp = 0;
    qrn_umbel_push_req_get_contents_type(push, &type);
    qrn_umbel_push_req_get_comp_contents_type(push, &comp);
    if (call->conf && type != 0) mrl_conf_set_conf_info(call->conf, type, contents.data, contents.length, comp);
  }
  // The answer is OK in every case, also for a push without a body or type and for a call that has
  // no conference.
  const int32_t err = qrn_umbel_send_push_rsp(umbel, true, req_id);
  if (err < 0) OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response push fail = err:%s", kFn, call->name, qrn_err_get_name(err));
}

void proc_unavail(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  auto* un = static_cast<qrn_umbel_unavail_req_t*>(qrn_umbel_msg_get_submsg(msg));
  // These defaults stand when the request has no body: the call is still marked with a null source
  // and 0 seconds, and the request is answered OK.
  uint32_t secs = 0;
  const char* src = nullptr;
  if (un) {
    src = qrn_umbel_unavail_req_get_src(un);
    qrn_umbel_unavail_req_get_will_release_after_sec(un, &secs);
  }
  mrc_priv_set_acc_net_unavailable(call, false, src, secs);
  const int32_t err = qrn_umbel_send_unavail_rsp(umbel, true, req_id);
  if (err < 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response unavail fail = err:%s", kFn, call->name, qrn_err_get_name(err));
}

void proc_subpush(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  if (!call->conf) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] subpush is only for conference calls", kFn, call->name);
    answer_nok(call, umbel, req_id, QUARN_REL_CODE_INVALID_MSG, "not supported SUBPUSH_REQ");
    return;
  }
  auto* sp = static_cast<qrn_umbel_subpush_req_t*>(qrn_umbel_msg_get_submsg(msg));
  uint32_t chan_id = 0;
  if (!sp || !qrn_umbel_subpush_req_get_chan_id(sp, &chan_id)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s:%s] cannot obtain channel id from subpush-req", kFn, call->name);
    answer_nok(call, umbel, req_id, QUARN_REL_CODE_MANDATORY_INFO_MISSING, "chan-id-not found");
    return;
  }
  mrl_conf_set_subpush_msg(call->conf, sp);
  // The OK names the channel id taken from the request, so a request without one is refused above,
  // before the conference gets the message.
  const int32_t err = qrn_umbel_send_subpush_rsp(umbel, true, req_id, chan_id);
  if (err < 0)
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] response subpush fail = err:%s", kFn, call->name, qrn_err_get_name(err));
}

void cannot_handle(mrl_call_t* call, qrn_umbel_t* umbel, int32_t req_id, qrn_umbel_msg_t* msg) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_rx_req:%s] canot handle msg(%s) st:%s", call->name, msg_name(msg),
          mrl_call_state_str(call->state));
  answer_invalid_state(call, umbel, req_id);
}

// A received feature set, delivered synchronously so that the share's
// verdict decides the transfer's answer.
void proc_rx_feat_set(mrl_call_t* call, uint32_t msg_id, const qrn_bytes_view_t* data, int* failed, int* rel_code) {
  // The container holds the unpacked message; once it exists, each way out of this function has to
  // release it.
  mrl_feat_set_msg_container_t* con =
      mrl_feat_set_msg_container_create(data ? data->data : nullptr, data ? data->length : 0);
  if (!con) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "rx feat set unpack failed. call:%p", static_cast<void*>(call));
    return;
  }
  if (!con->msg || !con->msg->has_fid) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "received rx feature set does not have type");
    mrl_feat_set_msg_container_release(con);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%p:%s] received feature-set msg for fid(%u)", static_cast<void*>(call), call->name,
          con->msg->fid);
  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("rx-feat-set");
  if (!ea) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] cannot raise received feature set, alloc failed", call->name);
    mrl_feat_set_msg_container_release(con);
    return;
  }
  static_assert(sizeof(int) == sizeof(int32_t), "the pack's slots are int32_t");
  // The order is a contract with the subscribers of event 101: message id, container, then the
  // pointers to failed and rel_code.
  osm_ova_put<uint32_t>(ea->ova, msg_id);
  osm_ova_put_obj(ea->ova, con);
  osm_ova_put<int32_t*>(ea->ova, reinterpret_cast<int32_t*>(failed));
  osm_ova_put<int32_t*>(ea->ova, reinterpret_cast<int32_t*>(rel_code));
  // Must stay synchronous. The pack carries bare pointers to the caller's failed and rel_code, so
  // a later dispatch could write to variables that are gone, and the verdict would come too late
  // for the answer.
  osm_evtq_dispatch_int_sync(call->evtq, kEvtRxFeatSet, ea);
  mrl_feat_set_msg_container_release(con);
  mrl_call_evt_arg_release(ea);
}

void proc_rx_user_data(mrl_call_t* call, const qrn_bytes_view_t* data) {
  if (!data || !data->data || data->length == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%p:%s] received application server data but size is 0", static_cast<void*>(call),
            call->name);
    return;
  }
  // The event can run after this function has returned and the caller's buffer is no longer there,
  // so the bytes are copied into a reference-counted block.
  void* block = osm_mem_malloc(call->zone, 0, data->length);
  if (!block) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] cannot copy application server data (%zu bytes)", call->name, data->length);
    return;
  }
  memcpy(block, data->data, data->length);
  // The event holds its own reference to the block until the callback ran.
  _mrl_call_event_release_event_with_obj(call, MRL_CALL_EVT_RECV_APP_SERVER_DATA, osm_mem_get_obj(block), block,
                                         __LINE__);
  osm_mem_release(block);
}

}  // namespace

void mrc_on_ca_rx_req_handler(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, qrn_sess* sess,
                              qrn_umbel_msg_t* msg, void* arg) {
  (void)tsx_seq;
  auto* call = static_cast<mrl_call_t*>(arg);
  if (!call) return;
  // The call's own client as it stands: a late request of a client the call
  // already let go must not make a new one.
  if (!umbel || umbel != call->umbel) {
    // A null client is turned away by its own test: compared alone, it would match the null umbel
    // of a call that has let its client go.
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] different umbel instance. call:%p, cbparam:%p, ignore", kFn, call->name,
            static_cast<void*>(call), arg);
    return;
  }
  // A session the call has left must not change the call any more, so requests that still arrive
  // on it stop here, as do those for a call without a psess.
  if (!call->psess || mrl_psess_get_active(call->psess) != sess) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] different session instance. call:%p, cbparam:%p, ignore", kFn, call->name,
            static_cast<void*>(call), arg);
    return;
  }
  const uint32_t msg_id = qrn_umbel_msg_get_msg_id(msg);
  // Bits 8 to 11 of the id hold the message kind and the low byte holds the code letter: an id of
  // 0x144 gives kind 1 and code 0x44, which is 'D'.
  const uint32_t msg_type = (msg_id >> 8) & 0xfu;
  if (msg_type != QRN_MSG_TYPE_REQ) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s:%s] not request type(msg type = %d)", kFn, call->name, static_cast<int>(msg_type));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s:%s] st=%s  msg(%s)", kFn, call->name, mrl_call_state_str(call->state),
          msg_name(msg));
  const uint32_t code = msg_id & 0xffu;
  // Tested ahead of the state switch, so a release gets through in states that refuse all other
  // requests. mrc_priv_handle_release receives the request id and takes over from here.
  if (code == 'E') {
    mrc_priv_handle_release(call, msg, req_id);
    return;
  }
  switch (call->state) {
    case MRL_CALL_STATE_I_CONNECTED:
    case MRL_CALL_STATE_R_NEW_COMM:
      // The two states share this branch, but 'D' is taken only in I_CONNECTED. In R_NEW_COMM it
      // falls to cannot_handle and is refused with INVALID_STATE.
      if (code == 'D' && call->state == MRL_CALL_STATE_I_CONNECTED)
        proc_peer_conn(call, umbel, req_id, sess, msg);
      else if (code == 'I')
        proc_server_ho(call, msg, req_id);
      else
        cannot_handle(call, umbel, req_id, msg);
      return;
    case MRL_CALL_STATE_COMM:
      switch (code) {
        // A known letter that is not supported is refused with INVALID_MSG, unlike the unexpected
        // letters in the default case, which get INVALID_STATE.
        case 'F':
          answer_nok(call, umbel, req_id, QUARN_REL_CODE_INVALID_MSG, "UPDATE request is not supported");
          return;
        case 'G':
          proc_info(call, umbel, req_id, msg);
          return;
        case 'I':
          proc_server_ho(call, msg, req_id);
          return;
        case 'O':
          proc_pull(call, umbel, req_id, msg);
          return;
        case 'P':
          proc_push(call, umbel, req_id, msg);
          return;
        case 'T':
          proc_unavail(call, umbel, req_id, msg);
          return;
        case 'X':
          proc_subpush(call, umbel, req_id, msg);
          return;
        // A repeated CONN ends here: the first one moved the call to COMM, where 'D' has no case,
        // so media is not set up a second time.
        default:
          cannot_handle(call, umbel, req_id, msg);
          return;
      }
    // In the remaining states nothing but the release handled above is accepted.
    default:
      OSM_LOG(OSM_LOG_CRIT, kTag, "[on_ca_rx_req:%s] unknown state handling st:%s", call->name,
              mrl_call_state_str(call->state));
      answer_invalid_state(call, umbel, req_id);
      return;
  }
}

void mrc_on_ca_rx_big_data(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, const qrn_bytes_view_t* data,
                           int* failed, int* rel_code, void* arg) {
  (void)umbel;
  auto* call = static_cast<mrl_call_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() msg_id:%u  content_type:%s  data_size:%zu", __func__, msg_id,
          qrn_content_type_get_name(content_type), data ? data->length : size_t{0});
  // The log line above runs before this test, so it must not read anything from the call.
  if (!call) return;
  switch (content_type) {
    case QRN_CONTENT_TYPE_FEAT_SET:
      proc_rx_feat_set(call, msg_id, data, failed, rel_code);
      break;
    case QRN_CONTENT_TYPE_USER_DATA:
      proc_rx_user_data(call, data);
      break;
    default:
      // Either out-pointer may be null here. Writing 0 to both has the transfer answered OK
      // although the content is not used.
      if (failed) *failed = 0;
      if (rel_code) *rel_code = 0;
      break;
  }
}
