// Keep-alive of signalling sessions: starting and stopping it, its settings,
// the round-trip statistics a completed keep-alive adds to, and the serving
// side's answer to a received keep-alive request.
//
// The statistics and the answer are made on the session's work queue; the
// statistics record is not locked.
#pragma once

#include <cstdint>

#include "signalling/qrn_msg.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_msg.h"

// ---- keep-alive of a session ----------------------------------------------
//
// While at least one user wants it, a session sends one keep-alive request at
// a time; the next goes out an interval after the previous one was answered
// OK. Every answer with an echoed time adds a round-trip sample. A refused
// answer runs the unavailable handlers and halts keep-alive; a time-out turns
// it off and calls on_keepalive_timeout. After either, or after the last user
// stopped, a later start sends again at once.
//
// Start, stop and the settings may be called from any thread; the timer, the
// requests and every notification run on the session's queue.

// Adds a user; the first keep-alive (or one with a shorter interval than the
// running one) goes out at once. interval_ms 0 is refused and adds no user.
// timer_period_ms: how often the first arming repeats until a run cancels it
// (0: once).
void qrn_sess_start_keepalive(qrn_sess_t* sess, uint32_t interval_ms, uint32_t timer_period_ms, uint8_t in_p2p);
// Removes a user; the last one stops keep-alive.
void qrn_sess_stop_keepalive(qrn_sess_t* sess);
// Time-out (ms) of each later keep-alive transaction; 0 is refused.
void qrn_sess_set_keepalive_timeout(qrn_sess_t* sess, uint32_t timeout_ms);
// Changes the p2p flag of keep-alive requests and sends one at once; refused
// while keep-alive is off.
void qrn_sess_keepalive_mark_p2p_flag(qrn_sess_t* sess, uint8_t flag);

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
