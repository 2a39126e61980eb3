#include "signalling/lumo/qrn_lumo_channel_req.h"

#include "runtime/osm_log.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"

namespace {

const char kTag[] = QRN_LUMO_CHANNEL_TAG;

struct SendTask {
  qrn_lumo_channel_t* ch;
  uint16_t msg_id;
  const void* body;
  qrn_lumo_msg_t* req;  // the request answered (responses)
  qrn_lumo_msg_t* out;  // the request sent (requests)
  bool result;
};

bool bridged(qrn_lumo_channel_t* ch) {
  if (ch->state == QRN_LUMO_CHANNEL_BRIDGED) return true;
  _lumo_channel_log_invalid_state(ch, "BRIDGED");
  return false;
}

void _lumo_channel_req_handler_COMMON_USER(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                           void* user);

void _lumo_channel_send_req_task(void* arg) {
  auto* t = static_cast<SendTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  if (!bridged(ch)) return;
  qrn_lumo_msg_t* msg = qrn_lumo_msg_create(nullptr, ch->zone, t->msg_id, &ch->hdr, t->body);
  if (msg == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "send_req");
    return;
  }
  // One reference for the caller, one that the sending hands to the request map.
  qrn_lumo_msg_retain(msg);
  qrn_lumo_msg_set_user_msg(msg, true);
  if (_lumo_channel_send_req_msg(ch, ch->active, msg, _lumo_channel_req_handler_COMMON_USER))
    t->out = msg;
  else
    qrn_lumo_msg_release(msg);
}

void _lumo_channel_send_rpt_task(void* arg) {
  auto* t = static_cast<SendTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  if (!bridged(ch)) return;
  qrn_lumo_msg_t* msg = qrn_lumo_msg_create(nullptr, ch->zone, t->msg_id, &ch->hdr, t->body);
  if (msg == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "send_rpt");
    return;
  }
  const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(msg));
  t->result = ch->active != nullptr && qrn_sess_send_report(ch->active, t->msg_id, p->data, p->len) == 0;
  qrn_lumo_msg_release(msg);
}

void _lumo_channel_send_rsp_task(void* arg) {
  auto* t = static_cast<SendTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  if (!bridged(ch)) return;
  t->result = _lumo_channel_send_rsp_msg(ch, ch->active, qrn_lumo_msg_get_req_id(t->req), t->msg_id, t->body);
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) sent %s rsp msg(%s), desc=%s", _lumo_channel_desc(ch),
          t->result ? "completed" : "failed", qrn_msg_id_get_name(qrn_lumo_msg_get_msg_id(t->req)),
          _lumo_channel_desc(ch));
}

// Null checks in order: the channel, then the named argument (when required).
bool args_ok(qrn_lumo_channel_t* ch, const void* arg, const char* name) {
  if (ch == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return false;
  }
  if (name != nullptr && arg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", name);
    return false;
  }
  return true;
}

qrn_lumo_msg_t* send_req(qrn_lumo_channel_t* ch, uint16_t msg_id, const void* body, const char* name) {
  if (!args_ok(ch, body, name)) return nullptr;
  OSM_OBJ_HOLD(hold, &ch->obj, "lumo-send");
  if (!hold) return nullptr;
  SendTask t{ch, msg_id, body, nullptr, nullptr, false};
  _lumo_channel_run_sync(ch, _lumo_channel_send_req_task, &t);
  return t.out;
}

bool send_rsp(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* req, uint16_t msg_id, const void* body, const char* name) {
  if (!args_ok(ch, req, "req_msg") || !args_ok(ch, body, name)) return false;
  OSM_OBJ_HOLD(hold, &ch->obj, "lumo-send");
  if (!hold) return false;
  if (!qrn_lumo_msg_retain(req)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "req_msg");
    return false;
  }
  SendTask t{ch, msg_id, body, req, nullptr, false};
  _lumo_channel_run_sync(ch, _lumo_channel_send_rsp_task, &t);
  qrn_lumo_msg_release(req);
  return t.result;
}

void _lumo_channel_req_handler_COMMON_USER(qrn_sess_t* /*sess*/, int32_t req_id, uint32_t state,
                                           qrn_bytes_view_t body, void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  if (ch->released) return;
  const auto id = static_cast<uint32_t>(req_id);
  qrn_lumo_msg_t* req = _lumo_channel_get_msg_with_reqid(ch, id);
  if (req == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to get req msg from id(%u) at channel(%s)", id, _lumo_channel_desc(ch));
    return;
  }
  if (!qrn_lumo_msg_retain(req)) return;  // held for the rest of the step
  if (state == REQ_COMPLETED) {
    qrn_lumo_msg_release(_lumo_channel_take_req_msg(ch, id));
    const auto rsp_id = static_cast<uint16_t>((qrn_lumo_msg_get_msg_id(req) & 0xff) | 0x3200);
    qrn_lumo_msg_t* rsp = _lumo_channel_decode_msg(ch, rsp_id, body);
    if (rsp != nullptr && _lumo_channel_verify_msg(ch, rsp)) {
      qrn_lumo_msg_set_user_msg(rsp, true);
      _lumo_channel_create_async_event_with_reqst(ch, REQ_COMPLETED, req, rsp);
    }
    qrn_lumo_msg_release(rsp);
  } else if (state == REQ_TIMEOUT) {
    qrn_lumo_msg_release(_lumo_channel_take_req_msg(ch, id));
    _lumo_channel_create_async_event_with_reqst(ch, REQ_TIMEOUT, req, nullptr);
  } else {
    _lumo_channel_create_async_event_with_reqst(ch, state, req, nullptr);
  }
  qrn_lumo_msg_release(req);
}

}  // namespace

void _lumo_channel_msg_recv_handler_COMMON_USER(qrn_lumo_channel_t* ch, qrn_sess_t* /*sess*/, qrn_lumo_msg_t* msg) {
  if (!_lumo_channel_verify_msg(ch, msg)) return;
  qrn_lumo_msg_set_user_msg(msg, true);
  _lumo_channel_create_async_event_with_msg(ch, msg);
}

qrn_lumo_msg_t* qrn_lumo_channel_send_ch_chg_req(qrn_lumo_channel_t* channel, const qrn_lumo_ch_chg_req_t* ch_chg_req) {
  return send_req(channel, QRN_LUMO_MSGID_CH_CHG_REQ, ch_chg_req, "ch_chg_req");
}

qrn_lumo_msg_t* qrn_lumo_channel_send_change_req(qrn_lumo_channel_t* channel) {
  return send_req(channel, QRN_LUMO_MSGID_CHANGE_REQ, nullptr, nullptr);
}

bool qrn_lumo_channel_send_change_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                      const qrn_lumo_result_t* change_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_CHANGE_FRSP, change_rsp, "change_rsp");
}

bool qrn_lumo_channel_send_check_rpt(qrn_lumo_channel_t* channel, const qrn_lumo_check_rpt_t* probe) {
  if (!args_ok(channel, probe, "probe")) return false;
  OSM_OBJ_HOLD(hold, &channel->obj, "lumo-send");
  if (!hold) return false;
  SendTask t{channel, QRN_LUMO_MSGID_CHECK_RPT, probe, nullptr, nullptr, false};
  osm_workqueue_sync(channel->wq, _lumo_channel_send_rpt_task, &t);
  return t.result;
}

qrn_lumo_msg_t* qrn_lumo_channel_send_data_req(qrn_lumo_channel_t* channel, const qrn_lumo_data_t* data_req) {
  return send_req(channel, QRN_LUMO_MSGID_DATA_REQ, data_req, "data_req");
}

bool qrn_lumo_channel_send_data_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_data_rsp_t* data_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_DATA_FRSP, data_rsp, "data_rsp");
}

qrn_lumo_msg_t* qrn_lumo_channel_send_join_req(qrn_lumo_channel_t* channel, const qrn_lumo_join_req_t* join_req) {
  return send_req(channel, QRN_LUMO_MSGID_JOIN_REQ, join_req, "join_req");
}

bool qrn_lumo_channel_send_join_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_join_rsp_t* join_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_JOIN_FRSP, join_rsp, "join_rsp");
}

bool qrn_lumo_channel_send_notify_strm_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                           const qrn_lumo_result_t* noti_strm_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_NOTIFY_STRM_FRSP, noti_strm_rsp, "noti_strm_rsp");
}

bool qrn_lumo_channel_send_reset_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                     const qrn_lumo_result_t* reset_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_RESET_FRSP, reset_rsp, "reset_rsp");
}

qrn_lumo_msg_t* qrn_lumo_channel_send_strm_req(qrn_lumo_channel_t* channel, const qrn_lumo_strm_req_list_t* strm_req) {
  return send_req(channel, QRN_LUMO_MSGID_STRM_REQ, strm_req, "strm_req");
}

bool qrn_lumo_channel_send_strm_rsp(qrn_lumo_channel_t* channel, qrn_lumo_msg_t* req_msg,
                                    const qrn_lumo_strm_rsp_t* strm_rsp) {
  return send_rsp(channel, req_msg, QRN_LUMO_MSGID_STRM_FRSP, strm_rsp, "strm_rsp");
}
