// Public-address discovery (TAP): sending a TAP request on a TAP session, the
// serving side's answer to a TAP request, and the reading of a TAP answer
// into the result that the requester's handler gets.
#pragma once

#include <cstdint>

#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_msg.h"

// The final-response body for a received TAP request `req` (which may be
// unreadable): public_addr := `remote`, the address the request came from;
// a non-zero ts is echoed; result OK. Null when no response could be made.
// The caller sends it and releases it.
qrn_scmsg_tap_rsp_t* qrn_sess_tap_make_rsp(qrn_msg_t* req, qrn_addr_t* remote);

// The outcome of a completed TAP request: 0 (OK) or 1 (NOK) from the answer,
// with *public_addr a new address the caller releases (null when the answer
// has none). An absent or unreadable answer gives 1 and null.
uint32_t qrn_sess_tap_read_result(qrn_msg_t* rsp, qrn_addr_t** public_addr);

// Sends a TAP request on a TAP session; handler(sess, req_id, result,
// public_addr, user) gets its outcome on the session's queue. Answers the
// request id (> 0), 0 when no request could be built, or a negative QRN_ERR_*
// code: QRN_ERR_INVALID_STATE for a session that is not a TAP session or was
// invalidated (by a time-out, or 10 s after its first answered request).
int32_t qrn_sess_send_tap(qrn_sess_t* sess, qrn_sess_tap_fn handler, void* user);
