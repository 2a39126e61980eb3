// Hand-over, switch-over and network loss of a call: the HO and SO requests
// and their results, the switch-over task, the access network's loss
// (local or the peer's) with its unavailable timer and health check, the
// peer's reconnection, the P2P path's loss and the session keep-alive.
// Internal to call control; everything runs on the call's work queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_psess.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_msg.h"

// HO on `sess` with the access network's type and the time of the network
// change; the request id (also listed as outstanding) or negative.
int32_t mrc_priv_send_ho_req(mrl_call_t* call, qrn_sess_t* sess);
// Answers the server's HO request `msg` (received in transaction `req_id`)
// with OK and the network type; true when the answer could not be sent.
bool mrc_priv_send_ho_rsp(mrl_call_t* call, qrn_umbel_msg_t* msg, int32_t req_id);
// The HO request's final result: OK ends the hand-over (keep-alive
// restarted, ACCESS_NET_RECONNECTED raised); otherwise the call disconnects
// with "Hand-over failed". *failed tells which.
void mrc_priv_proc_ho_rsp(mrl_call_t* call, qrn_result_t* result, bool* failed);
// SO on `sess` through a new participant-protocol client; the request id
// (listed as outstanding) or negative.
int32_t mrc_priv_send_so_req(mrl_call_t* call, qrn_sess_t* sess);
// The SO request's final result: OK ends the switch-over (keep-alive
// restarted); otherwise the call is released at once with the result's
// code and the response's releaser (the role's name without one).
void mrc_priv_proc_so_rsp(mrl_call_t* call, qrn_umbel_msg_t* rsp, qrn_result_t* result, bool* failed);
// The proxy session failed: moves the call to the next proxy of its list on
// a new "so" session (an mrl_call_arg_t, returned to the pool).
void mrc_priv_switch_over_task(void* arg);
// The local access network is gone: UNAVAIL to the server, the health
// check started, the send streams paused and the unavailable timer armed.
void mrc_priv_proc_acc_net_unavail_local(mrl_call_t* call);
// Raises ACCESS_NET_UNAVAIL and pauses every send stream that is not paused
// yet; a local loss (re)arms the unavailable timer of `release_after_sec`.
void mrc_priv_set_acc_net_unavailable(mrl_call_t* call, bool local, const char* src_userid,
                                      uint32_t release_after_sec);
// The peer's network came back: its paused streams resumed and
// ACCESS_NET_RECONNECTED raised for the peer.
void mrc_priv_proc_remote_reconn(mrl_call_t* call);
// The health check's result (an mrl_psess_hc_fn; `data` is the call).
void mrc_priv_on_health_check_result(void* data, mrl_psess_t* psess, uint8_t connected);
// While a local loss that keep-alive found is under way (its unavailable
// timer runs): the session the loss was found on answers keep-alive again, so the health check stops,
// the paused streams resume and ACCESS_NET_RECONNECTED (local, DETECT_AVAIL)
// is raised; no hand-over, the session is the same. Otherwise nothing.
void mrc_priv_proc_acc_net_back_local(mrl_call_t* call);
// Cancels the unavailable timer and resumes the streams paused for loss.
void mrc_priv_unpause_streams(mrl_call_t* call);
// While a P2P path is up: records its end, logs how long it lasted and
// tells the proxy session that P2P is off. Without a P2P path nothing.
void mrc_priv_mark_p2p_disconn(mrl_call_t* call);
// Starts the proxy session's keep-alive with CONN_KEEPALIVE_INTV_MS (0 when
// not configured) and whether the P2P path is up.
void mrc_priv_start_sess_keepalive(mrl_call_t* call);
