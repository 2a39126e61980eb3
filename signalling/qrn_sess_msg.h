// Session-control messages: the keep-alive and public-address (TAP) bodies
// that the session layer exchanges for itself. They travel as the `sc_msg`
// body (a quarn_sc_msg) of a class-1 signalling message.
//
// A session message wraps a retained qrn_msg_t whose body is a quarn_sc_msg.
// A body object holds its session message and points at its protobuf body
// inside it: a reader made from a received message copies nothing, and the
// body goes with the message. Objects are reference counted; the creator
// holds the first reference and drops it with the matching _release.
//
// Not locked: one owner works on a message at a time. Faults are logged and
// answered with the neutral value given beside each call; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_sc_msg.pb.h"
#include "runtime/osm_obj.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"

// Codes (low byte of the message id) of the session-control messages.
enum : uint32_t {
  QRN_SCMSG_CODE_KEEPALIVE = 1,
  QRN_SCMSG_CODE_TAP = 2,
};
enum : uint32_t {
  QRN_MSGID_SC_KEEPALIVE_REQ = 0x1101,
  QRN_MSGID_SC_KEEPALIVE_FRSP = 0x1201,
  QRN_MSGID_SC_TAP_REQ = 0x1102,
  QRN_MSGID_SC_TAP_FRSP = 0x1202,
};

typedef struct qrn_sess_msg qrn_sess_msg_t;

// A new message with an empty quarn_sc_msg body; null on allocation failure.
qrn_sess_msg_t* qrn_sess_msg_create(void);
// Wraps (retains) a received message whose body case is sc_msg; else null.
qrn_sess_msg_t* qrn_sess_msg_create_from_msg(qrn_msg_t* msg);
void qrn_sess_msg_release(qrn_sess_msg_t* smsg);  // null is ignored

typedef struct qrn_scmsg_ka_req qrn_scmsg_ka_req_t;
typedef struct qrn_scmsg_ka_rsp qrn_scmsg_ka_rsp_t;
typedef struct qrn_scmsg_tap_req qrn_scmsg_tap_req_t;
typedef struct qrn_scmsg_tap_rsp qrn_scmsg_tap_rsp_t;

// Creators make a new message holding an empty body of their kind; the
// message id is left to the sender. Readers accept only a message of their
// own type, class SC, code and sc case. Both give null on failure.
// _get_msg answers the message inside (not retained).

// ---- keep-alive request (REQ, code 1, case ka_req) ---------------------------
qrn_scmsg_ka_req_t* qrn_scmsg_ka_req_create(void);
qrn_scmsg_ka_req_t* qrn_scmsg_ka_req_create_from_msg(qrn_msg_t* msg);
qrn_msg_t* qrn_scmsg_ka_req_get_msg(qrn_scmsg_ka_req_t* o);
void qrn_scmsg_ka_req_release(qrn_scmsg_ka_req_t* o);
void qrn_scmsg_ka_req_set_ts_now(qrn_scmsg_ka_req_t* o);  // wall-clock ns
void qrn_scmsg_ka_req_set_p2p_flag(qrn_scmsg_ka_req_t* o, uint8_t flag);
int64_t qrn_scmsg_ka_req_get_ts(qrn_scmsg_ka_req_t* o);  // 0 when absent or null

// ---- keep-alive response (FRSP, code 1, case ka_rsp) -------------------------
qrn_scmsg_ka_rsp_t* qrn_scmsg_ka_rsp_create(void);
qrn_scmsg_ka_rsp_t* qrn_scmsg_ka_rsp_create_from_msg(qrn_msg_t* msg);
qrn_msg_t* qrn_scmsg_ka_rsp_get_msg(qrn_scmsg_ka_rsp_t* o);
void qrn_scmsg_ka_rsp_release(qrn_scmsg_ka_rsp_t* o);
void qrn_scmsg_ka_rsp_set_result(qrn_scmsg_ka_rsp_t* o, uint32_t r);  // NOK when r != 0
uint32_t qrn_scmsg_ka_rsp_get_result(qrn_scmsg_ka_rsp_t* o);         // 1 NOK, 0 OK or absent; 1 for null
void qrn_scmsg_ka_rsp_set_ts(qrn_scmsg_ka_rsp_t* o, int64_t ts);
int64_t qrn_scmsg_ka_rsp_get_ts(qrn_scmsg_ka_rsp_t* o);  // 0 when absent or null
void qrn_scmsg_ka_rsp_set_so(qrn_scmsg_ka_rsp_t* o, uint8_t so);
uint8_t qrn_scmsg_ka_rsp_get_so(qrn_scmsg_ka_rsp_t* o);  // 0 when absent or null
void qrn_scmsg_ka_rsp_set_rel_code(qrn_scmsg_ka_rsp_t* o, uint32_t code);
uint32_t qrn_scmsg_ka_rsp_get_rel_code(qrn_scmsg_ka_rsp_t* o);  // 1 when absent, 1000 for null
void qrn_scmsg_ka_rsp_set_rel_phrase(qrn_scmsg_ka_rsp_t* o, const char* text);  // stores a copy
const char* qrn_scmsg_ka_rsp_get_rel_phrase(qrn_scmsg_ka_rsp_t* o);  // borrowed; null when absent

// ---- TAP request (REQ, code 2, case tap_req) ----------------------------------
qrn_scmsg_tap_req_t* qrn_scmsg_tap_req_create(void);
qrn_scmsg_tap_req_t* qrn_scmsg_tap_req_create_from_msg(qrn_msg_t* msg);
qrn_msg_t* qrn_scmsg_tap_req_get_msg(qrn_scmsg_tap_req_t* o);
void qrn_scmsg_tap_req_release(qrn_scmsg_tap_req_t* o);
void qrn_scmsg_tap_req_set_ts_now(qrn_scmsg_tap_req_t* o);  // wall-clock ns
int64_t qrn_scmsg_tap_req_get_ts(qrn_scmsg_tap_req_t* o);  // 0 when absent or null

// ---- TAP response (FRSP, code 2, case tap_rsp) --------------------------------
qrn_scmsg_tap_rsp_t* qrn_scmsg_tap_rsp_create(void);
qrn_scmsg_tap_rsp_t* qrn_scmsg_tap_rsp_create_from_msg(qrn_msg_t* msg);
qrn_msg_t* qrn_scmsg_tap_rsp_get_msg(qrn_scmsg_tap_rsp_t* o);
void qrn_scmsg_tap_rsp_release(qrn_scmsg_tap_rsp_t* o);
void qrn_scmsg_tap_rsp_set_result(qrn_scmsg_tap_rsp_t* o, uint32_t r);  // NOK when r != 0
uint32_t qrn_scmsg_tap_rsp_get_result(qrn_scmsg_tap_rsp_t* o);         // 1 NOK, 0 OK or absent; 1 for null
void qrn_scmsg_tap_rsp_set_ts(qrn_scmsg_tap_rsp_t* o, int64_t ts);
// Replaces the public address with a copy of addr (read only during the call).
void qrn_scmsg_tap_rsp_set_public_addr(qrn_scmsg_tap_rsp_t* o, qrn_addr_t* addr);
// A new address object the caller releases; null when absent.
qrn_addr_t* qrn_scmsg_tap_rsp_get_public_addr(qrn_scmsg_tap_rsp_t* o);

// Writes the body's fields, one line each, then a line of 64 '='; a
// quarn_sc_msg with no known case writes nothing. Never writes more than
// `size` characters (terminator included) and always terminates. Answers the
// characters written, `size` when cut, 0 when nothing was written.
int qrn_scmsg_print(qrn_msg_t* msg, char* buf, size_t size);
