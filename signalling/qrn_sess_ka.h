// Keep-alive pieces that need nothing of a session's inner state: the
// round-trip statistics a completed keep-alive adds to, and the serving
// side's answer to a received keep-alive request.
//
// Both run on the session's work queue; the statistics record is not locked.
#pragma once

#include <cstdint>

#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_msg.h"

// Adds one round-trip sample (ms) to the keep-alive statistics: last, count,
// minimum and maximum, and the mean and sum of squared deviations by
// Welford's method (mean and each step in single precision, the sum in
// double precision). Null is refused.
void qrn_sess_ka_add_rtt(qrn_sess_stat_t* stat, int64_t rtt_ms);

// The round trip (ms, integer division) from an echoed wall-clock time in ns.
int64_t qrn_sess_ka_rtt_ms(int64_t now_ns, int64_t echoed_ts_ns);

// The final-response body for a received keep-alive request `req` (which
// may be unreadable): echoes a non-zero ts, then asks evt->on_keepalive_req
// (when set) for the verdict, else answers OK. Null when no response could
// be made. The caller sends it and releases it.
qrn_scmsg_ka_rsp_t* qrn_sess_ka_make_rsp(qrn_sess_t* sess, qrn_msg_t* req, const qrn_sess_evt_handler_t* evt);
