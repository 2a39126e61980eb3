#include "signalling/lumo/qrn_lumo_channel_relay.h"

#include <cstdio>

#include "runtime/osm_log.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"

namespace {

const char kTag[] = QRN_LUMO_CHANNEL_TAG;

qrn_lumo_channel_t* channel_of(void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  return ch->released ? nullptr : ch;
}

// A new candidate on a fresh session (no local address) to remote, with a
// pending request: true when it joined the list and the request will leave.
bool start_on_new_session(qrn_lumo_channel_t* ch, qrn_addr_t* remote, uint16_t msg_id, const void* body,
                          qrn_sess_req_state_fn fn, bool keep_active) {
  qrn_sess_t* s = _lumo_channel_create_sess(ch, false, nullptr, remote);
  _lumo_channel_sess_ctx_t* cand =
      s != nullptr ? _lumo_channel_create_sess_cand(ch, s, qrn_sess_get_local(s), qrn_sess_get_remote(s)) : nullptr;
  if (cand == nullptr) return false;
  qrn_lumo_msg_t* msg = qrn_lumo_msg_create(nullptr, ch->zone, msg_id, &ch->hdr, body);
  if (msg == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "req_msg");
    _lumo_channel_drop_sess_cand(ch, cand);
    return false;
  }
  if (!keep_active) {
    // A reopen: the requests in flight end now, the old session goes.
    _lumo_channel_cancel_all_req_msgs(ch);
    qrn_sess_t* old = ch->active;
    ch->active = nullptr;
    _lumo_channel_sess_release(ch, old, ch->active_ka);
    ch->active_ka = false;
  }
  _lumo_channel_sess_cand_set_pending(cand, msg, fn);
  _lumo_channel_append_sess_cand(ch, cand);
  return true;
}

// The final response of a request the channel sent itself, decoded and
// checked; null (nothing decoded or refused) otherwise.
qrn_lumo_msg_t* decode_answer(qrn_lumo_channel_t* ch, uint16_t msg_id, qrn_bytes_view_t body) {
  qrn_lumo_msg_t* rsp = _lumo_channel_decode_msg(ch, msg_id, body);
  if (rsp != nullptr && (qrn_lumo_msg_get_body(rsp) == nullptr || !_lumo_channel_verify_msg(ch, rsp))) {
    qrn_lumo_msg_release(rsp);
    return nullptr;
  }
  return rsp;
}

void answer_bridge(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* req, const qrn_lumo_result_t* result) {
  if (!_lumo_channel_send_rsp_msg(ch, ch->active, qrn_lumo_msg_get_req_id(req), QRN_LUMO_MSGID_BRIDGE_FRSP, result))
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) couldn't answer the bridge request", _lumo_channel_desc(ch));
}

}  // namespace

// ---- RELAY -------------------------------------------------------------------------------

bool _lumo_channel_task_handler_RELAY_OPEN(qrn_lumo_channel_t* ch, const qrn_lumo_open_req_t* arg) {
  if (arg->desc != nullptr) osm_ostr_set(ch->user_id, arg->desc);
  ch->is_tcp = arg->server.is_tcp != 0 ? 1 : 0;
  qrn_addr_t* remote = _lumo_channel_create_qrn_addr(&arg->server);
  const bool ok = remote != nullptr && start_on_new_session(ch, remote, QRN_LUMO_MSGID_OPEN_REQ, arg,
                                                            _lumo_channel_req_handler_RELAY_OPEN, true);
  if (remote != nullptr) qrn_addr_release(remote);
  if (!ok) return false;
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_OPENING);
  _lumo_channel_post_send_pending(ch);
  return true;
}

void _lumo_channel_req_handler_RELAY_OPEN(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                          void* user) {
  qrn_lumo_channel_t* ch = channel_of(user);
  if (ch == nullptr || state == REQ_TRYING || state == REQ_PROCEEDING) return;
  if (_lumo_channel_get_req_msg_id(ch, static_cast<uint32_t>(req_id)) != QRN_LUMO_MSGID_OPEN_REQ) return;
  if (state != REQ_COMPLETED) {
    _lumo_channel_transit_closed(ch, 1, 501, "open req is timeout");
    return;
  }
  qrn_lumo_msg_t* rsp = decode_answer(ch, QRN_LUMO_MSGID_OPEN_FRSP, body);
  if (rsp == nullptr) {
    // The request has left the map: nothing else would end the wait.
    _lumo_channel_transit_closed(ch, 1, 501, "open req is timeout");
    return;
  }
  const auto* r = static_cast<const qrn_lumo_open_rsp_t*>(qrn_lumo_msg_get_body(rsp));
  if (r->nok != 0) {
    _lumo_channel_transit_closed(ch, r->nok, r->rel_code, r->rel_phrase);
  } else if (_lumo_channel_activate_sess_cand(ch, sess)) {
    _lumo_channel_assign_channel_id_from_msg(ch, rsp);
    qrn_lumo_conn_info_set_bridge(&ch->conn_info, r->bridge, ch->zone);
    _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_OPENED);
    _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_OPENED);
  }
  qrn_lumo_msg_release(rsp);
}

bool _lumo_channel_task_handler_RELAY_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg) {
  if (ch->state != QRN_LUMO_CHANNEL_OPENED) {
    _lumo_channel_log_invalid_state(ch, "OPENED");
    return false;
  }
  const qrn_lumo_bridge_req_t body{arg->bridge};
  qrn_lumo_msg_t* msg = qrn_lumo_msg_create(nullptr, ch->zone, QRN_LUMO_MSGID_BRIDGE_REQ, &ch->hdr, &body);
  if (msg == nullptr)
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "req_msg");
  else
    _lumo_channel_send_req_msg(ch, ch->active, msg, _lumo_channel_req_handler_RELAY_BRIDGE);
  // The connection timer ends a bridge that never completes.
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGING);
  return true;
}

void _lumo_channel_req_handler_RELAY_BRIDGE(qrn_sess_t* /*sess*/, int32_t req_id, uint32_t state,
                                            qrn_bytes_view_t body, void* user) {
  qrn_lumo_channel_t* ch = channel_of(user);
  if (ch == nullptr || state == REQ_TRYING || state == REQ_PROCEEDING) return;
  if (_lumo_channel_get_req_msg_id(ch, static_cast<uint32_t>(req_id)) != QRN_LUMO_MSGID_BRIDGE_REQ) return;
  if (state != REQ_COMPLETED) {
    _lumo_channel_transit_closed(ch, 1, 501, "bridge req is failed");
    return;
  }
  qrn_lumo_msg_t* rsp = decode_answer(ch, QRN_LUMO_MSGID_BRIDGE_FRSP, body);
  if (rsp == nullptr) return;
  const auto* r = static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(rsp));
  if (r->nok != 0) {
    _lumo_channel_transit_closed(ch, r->nok, r->rel_code, r->rel_phrase);
  } else if (ch->state == QRN_LUMO_CHANNEL_BRIDGING) {
    _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGED);
    _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_BRIDGED);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) completed but, not bridging state", _lumo_channel_desc(ch));
  }
  qrn_lumo_msg_release(rsp);
}

void _lumo_channel_msg_recv_handler_RELAY_BRIDGE(qrn_lumo_channel_t* ch, qrn_sess_t* /*sess*/, qrn_lumo_msg_t* msg) {
  if (!_lumo_channel_verify_msg(ch, msg)) return;
  const qrn_lumo_result_t ok{0, 0, nullptr};
  switch (ch->state) {
    case QRN_LUMO_CHANNEL_OPENED:
    case QRN_LUMO_CHANNEL_BRIDGING:
      _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGED);
      answer_bridge(ch, msg, &ok);
      _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_BRIDGED);
      break;
    case QRN_LUMO_CHANNEL_BRIDGED:
      answer_bridge(ch, msg, &ok);
      break;
    default: {
      char phrase[96];
      snprintf(phrase, sizeof phrase, "bridge recved, but invalid state(%s)",
               qrn_lumo_channel_state_get_name(ch->state));
      const qrn_lumo_result_t refused{1, 101, phrase};
      answer_bridge(ch, msg, &refused);
      break;
    }
  }
}

bool _lumo_channel_task_handler_RELAY_REOPEN(qrn_lumo_channel_t* ch, const qrn_lumo_channel_reopen_arg_t* /*arg*/) {
  if (ch->active == nullptr) {
    _lumo_channel_log_invalid_state(ch, "need to session");
    return false;
  }
  qrn_addr_t* remote = qrn_sess_get_remote(ch->active);
  if (remote == nullptr || !qrn_addr_retain(remote)) return false;
  const bool ok = start_on_new_session(ch, remote, QRN_LUMO_MSGID_REOPEN_REQ, nullptr,
                                       _lumo_channel_req_handler_RELAY_REOPEN, false);
  qrn_addr_release(remote);
  if (!ok) return false;
  _lumo_channel_post_send_pending(ch);
  return true;
}

void _lumo_channel_req_handler_RELAY_REOPEN(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                            void* user) {
  qrn_lumo_channel_t* ch = channel_of(user);
  if (ch == nullptr || state == REQ_TRYING || state == REQ_PROCEEDING) return;
  if (_lumo_channel_get_req_msg_id(ch, static_cast<uint32_t>(req_id)) != QRN_LUMO_MSGID_REOPEN_REQ) return;
  if (state != REQ_COMPLETED) {
    _lumo_channel_transit_closed(ch, 1, 501, "reopen req is failed");
    return;
  }
  qrn_lumo_msg_t* rsp = decode_answer(ch, QRN_LUMO_MSGID_REOPEN_FRSP, body);
  if (rsp == nullptr) {
    // The channel has no active session and the request is gone: end it.
    _lumo_channel_transit_closed(ch, 1, 501, "reopen req is failed");
    return;
  }
  const auto* r = static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(rsp));
  if (r->nok != 0)
    _lumo_channel_transit_closed(ch, r->nok, r->rel_code, r->rel_phrase);
  else if (_lumo_channel_activate_sess_cand(ch, sess))
    _lumo_channel_create_async_event_with_ptr(ch, QRN_LUMO_CHANNEL_EVT_REOPENED);
  qrn_lumo_msg_release(rsp);
}

// ---- MULTIPLEX ---------------------------------------------------------------------------

bool _lumo_channel_task_handler_MLTPLX_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg) {
  if (ch->state != QRN_LUMO_CHANNEL_IDLE) {
    _lumo_channel_log_invalid_state(ch, "IDLE");
    return false;
  }
  if (arg->bridge == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "arg->bridge");
    return false;
  }
  ch->hdr.dst_chan_id = arg->bridge->chan_id;
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_BRIDGED);
  const qrn_lumo_result_t zero{0, 0, nullptr};
  _lumo_channel_create_async_event_with_result(ch, QRN_LUMO_CHANNEL_EVT_BRIDGED, &zero);
  return true;
}

bool _lumo_channel_task_handler_MLTPLX_REOPEN(qrn_lumo_channel_t* ch, const qrn_lumo_channel_reopen_arg_t* arg) {
  if (arg == nullptr || arg->bridge == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", arg == nullptr ? "arg" : "arg->bridge");
    return false;
  }
  _lumo_channel_cancel_all_req_msgs(ch);
  if (ch->active != nullptr) {
    qrn_sess_t* old = ch->active;
    ch->active = nullptr;
    _lumo_channel_sess_release(ch, old, false);
  }
  ch->hdr.dst_chan_id = arg->bridge->chan_id;
  if (arg->sess == nullptr) return false;
  if (!_qrn_sess_retain(arg->sess, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "new_session");
    return false;
  }
  ch->active = arg->sess;
  ch->active_ka = false;
  _lumo_channel_set_session_handlers(ch, arg->sess);
  ch->is_tcp = qrn_sess_get_transport_kind(arg->sess) == QRN_TRANSPORT_KIND_TCP ? 1 : 0;
  return true;
}
