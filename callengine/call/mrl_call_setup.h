// The call's set-up and accept steps: taking over the parameters, choosing
// the proxy lists by the IP policy, opening the proxy session, the own
// exchange data, the first request of each role (SETUP, VERIFY,
// PARTICIPATE), the accept (CONN), the server configuration that responses
// bring, the media channel's set-up, the no-answer timer, request
// cancellation and the state change with the peer's data. Internal to call
// control; everything but mrc_priv_retain_param_obj runs on the call's work
// queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "callengine/call/mrl_call.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_msg.h"

struct mrl_psess;

// Takes references to the parameters' configuration, user and feature
// registrations for the call (on the caller's thread); false leaves none.
extern "C" bool mrc_priv_retain_param_obj(mrl_call_t* call, const mrl_call_param_t* param);
// Chooses the primary and fallback proxy lists by CONN_IPV6_POLICY and the
// host's address families.
bool mrc_priv_set_conn_env(mrl_call_t* call);
// Creates and starts the call's proxy session (a delay of -1 disables that
// transport); `name` is "make_call", "so" or "ho"; `fallback` starts on the
// fallback list.
struct mrl_psess* mrc_priv_create_msess(mrl_call_t* call, int64_t udp_delay_ms, int64_t tcp_delay_ms,
                                        int64_t backup_wait_ms, const char* name, bool fallback);
void mrc_priv_inc_proxy_idx(mrl_call_t* call);
// Applies the negotiated entity to the media sets; the media bits they took,
// with the data bit when a data session was negotiated, become the call's
// negotiated media.
void mrc_priv_apply_negoed_media(mrl_call_t* call);
// Stores the own exchange data, compressed when that makes it smaller.
extern "C" void mrc_priv_apply_ue_data(mrl_call_t* call, const mrl_call_xchg_data_t* xchg);
// SETUP, VERIFY or PARTICIPATE by role on the session's active signalling
// session: the request id (> 0) or a negative value.
int32_t mrc_priv_send_initial_req(mrl_call_t* call, struct mrl_psess* psess);
// The same on `sess`, a session of the proxy session that is ready for its
// first message but not yet active (the session-ready handler's case).
int32_t mrc_priv_send_initial_req_on(mrl_call_t* call, struct mrl_psess* psess, qrn_sess_t* sess);
// CONN with the negotiated answer: the request id, or -100 when nothing
// could be sent.
extern "C" int32_t mrc_priv_send_accept(mrl_call_t* call);
// Posts the accept that arrived before the session was active.
void mrc_priv_proc_pended_accept(mrl_call_t* call);
// Applies the server configuration of a SETUP, VERIFY or PARTICIPATE response.
void mrc_priv_proc_cfgs(mrl_call_t* call, qrn_umbel_msg_t* rsp);
void mrc_priv_set_server_cfg(mrl_call_t* call, const char* text, ssize_t len);
void mrc_priv_load_unavail_tmr_cfg(mrl_call_t* call);
// Sets up the call's media channel from a PARTICIPATE (conference) or CONN
// (1:1) response or request `msg`; true when it is (or already was) set up.
bool mrc_priv_setup_mchan(mrl_call_t* call, void* cb_param, qrn_umbel_msg_t* msg);
bool mrc_priv_set_mchan(mrl_call_t* call, void* cb_param, const char* mchan_id);
// The no-answer timer (I_CONNECTED only) and its cancellation.
void mrc_priv_schedule_no_answer(mrl_call_t* call);
void mrc_priv_cancel_no_answer_tmr(mrl_call_t* call);
// Cancels every outstanding request but `keep_req_id`.
void mrc_priv_cancel_reqs(mrl_call_t* call, int32_t keep_req_id);
// Raises the state change with the exchange data and features of a CONN
// request (0x2144) or a VERIFY final response (0x2242).
void mrc_priv_change_state_with_o_param(mrl_call_t* call, int32_t state, qrn_umbel_msg_t* msg);
// A new text of the call's role name, or null for no role.
osm_ostr_t* mrc_priv_create_releaser(mrl_call_t* call);
