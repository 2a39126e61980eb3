// Session and client events of the call. Here: the result of a big-data
// transfer the call sent, the handler registered with the call's
// participant-protocol client (mrl_call_umbel). Runs on the call's work
// queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_psess.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel.h"

// Once per big-data transfer sent: its result (valid during the call only);
// `call` is the handler record's context. For now it is logged only.
void mrc_on_ca_big_data_result(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, qrn_result_t* result,
                               void* call);

// The call's proxy-session handlers (registered by mrc_priv_create_msess;
// `call` is the session's context). The first message of a ready session:
// the request id sent, or -100 when nothing was sent.
int32_t mrc_on_send_sess_init_msg(void* call, mrl_psess_t* psess, qrn_sess_t* sess);
void mrc_on_sess_activated(void* call, mrl_psess_t* psess, uint8_t is_backup, uint8_t via_fallback);
void mrc_on_sess_switch_over(void* call, mrl_psess_t* psess);
void mrc_on_sess_unavailable(void* call, mrl_psess_t* psess, uint32_t rel_code, const char* phrase);
void mrc_on_sess_finalized(void* call, mrl_psess_t* psess);
uint8_t mrc_on_access_network_unavailable(void* call, mrl_psess_t* psess);
void mrc_on_psess_ka_timeout(void* call, mrl_psess_t* psess, uint32_t remaining, uint32_t timeout_ms);
void mrc_on_psess_rx_ka_rsp(void* call, mrl_psess_t* psess);
