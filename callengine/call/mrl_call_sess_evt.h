// Session and client events of the call: the handlers the call registers
// with its proxy session (mrc_priv_create_msess) and the big-data result
// handler of its participant-protocol client (mrl_call_umbel). Everything
// runs on the call's work queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_psess.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel.h"

// Once per big-data transfer sent: its result (valid during the call only);
// `call` is the handler record's context. A FEAT_SET result becomes event
// 102 "rx-feat-set-result" (message id, result) on the call's event queue;
// other contents types are ignored.
void mrc_on_ca_big_data_result(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, qrn_result_t* result,
                               void* call);

// The call's proxy-session handlers (`call` is the session's context).
// The first message of a ready session, by the session procedure in
// progress: the request id sent, or -100 when nothing was sent (no proxy
// session, or another than the call's).
int32_t mrc_on_send_sess_init_msg(void* call, mrl_psess_t* psess, qrn_sess_t* sess);
// Moves the backup-proxy index on after an activation on the backup proxy
// and raises event 106 "sess-activated".
void mrc_on_sess_activated(void* call, mrl_psess_t* psess, uint8_t is_backup, uint8_t via_fallback);
// Posts the switch-over task.
void mrc_on_sess_switch_over(void* call, mrl_psess_t* psess);
// Ends the call with the reported code and phrase (the call's own proxy
// session only).
void mrc_on_sess_unavailable(void* call, mrl_psess_t* psess, uint32_t rel_code, const char* phrase);
// Drops the call reference the proxy session held.
void mrc_on_sess_finalized(void* call, mrl_psess_t* psess);
uint8_t mrc_on_access_network_unavailable(void* call, mrl_psess_t* psess);
// Keep-alive trouble as the application's BAD_NETWORK_DETECTED (once, with
// the expected seconds until the session is lost) and BAD_NETWORK_RESOLVED.
void mrc_on_psess_ka_timeout(void* call, mrl_psess_t* psess, uint32_t remaining, uint32_t timeout_ms);
void mrc_on_psess_rx_ka_rsp(void* call, mrl_psess_t* psess);
