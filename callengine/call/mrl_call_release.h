// Release and disconnect steps of a call. Internal to call control; runs on
// the call's work queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_error.h"
#include "runtime/osm_ostr.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_msg.h"

// Carries out a disconnect that waited for the data transport to close.
// For now it records what it was asked and leaves the call as it is.
void mrc_priv_proc_pending_disconnect(mrl_call_t* call);

// The disconnect itself: keeps the release code and texts (each referenced
// when given), pends while a switch-over, hand-over or open data transport
// runs (when `may_pend`), sends RELEASE when it can and must, and moves the
// call to TRY_RELEASE and RELEASED.
void mrc_priv_try_disconnect_call(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser, osm_ostr_t* phrase,
                                  osm_ostr_t* user_rel_code, bool room_destroy, int32_t line, bool may_pend);
// The same, posted as a task on the call's work queue.
void mrc_priv_try_disconnect_call_async(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser, osm_ostr_t* phrase,
                                        osm_ostr_t* user_rel_code, bool room_destroy, int32_t line);
void mrc_priv_try_disconnect_task(void* arg);
// Builds the texts (the releaser is the role's name when `releaser` is
// null) and posts the disconnect.
void mrc_priv_try_disconnect_call_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase,
                                              const char* releaser, int32_t line);
// Releases without any request.
void mrc_priv_instant_disconnect(mrl_call_t* call);
// Answers the server's RELEASE request `req` through `req_handle`.
void mrc_priv_handle_release(mrl_call_t* call, qrn_umbel_msg_t* req, void* req_handle);
// Failure disconnects.
void mrc_priv_disconnect_sess_est_fail(mrl_call_t* call);
void mrc_priv_disconnect_conn_send_fail(mrl_call_t* call, int32_t err, const char* text);
void mrc_priv_disconnect_conn_req_fail(mrl_call_t* call, int32_t outcome, qrn_result_t* result);
// Stops and drops the proxy session (event 107 "sess-inactivated").
void mrc_priv_release_cur_sess(mrl_call_t* call);
