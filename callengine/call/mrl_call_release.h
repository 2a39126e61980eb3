// Release and disconnect steps of a call: every way of ending a call (the
// application, the server, a timer, a failure) passes through here to
// TRY_RELEASE and RELEASED. Internal to call control; everything runs on the
// call's work queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_error.h"
#include "runtime/osm_ostr.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_msg.h"

// Carries out the disconnect that waited for a switch-over, hand-over or the
// data transport to finish (posted, with the values it was asked with);
// without one it only logs.
void mrc_priv_proc_pending_disconnect(mrl_call_t* call);
// Whether a disconnect waits for mrc_priv_proc_pending_disconnect.
bool mrc_priv_has_pending_disconnect(mrl_call_t* call);

// The disconnect itself: keeps the release code and texts (each referenced
// when given), pends while a switch-over, hand-over or open data transport
// runs (when `may_pend`), sends RELEASE when it can and must, and moves the
// call to TRY_RELEASE and RELEASED. A call already RELEASED is left as it is.
extern "C" void mrc_priv_try_disconnect_call(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser,
                                             osm_ostr_t* phrase, osm_ostr_t* user_rel_code, bool room_destroy,
                                             int32_t line, bool may_pend);
// The same, posted as a task on the call's work queue (pending allowed);
// the task holds its own references to the texts.
void mrc_priv_try_disconnect_call_async(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser, osm_ostr_t* phrase,
                                        osm_ostr_t* user_rel_code, bool room_destroy, int32_t line);
// The posted task (an mrl_call_arg_t), which frees its record.
void mrc_priv_try_disconnect_task(void* arg);
// Builds the texts (the releaser is the role's name when `releaser` is
// null) and posts the disconnect.
extern "C" void mrc_priv_try_disconnect_call_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase,
                                                         const char* releaser, int32_t line);
// Releases without any request: drops the proxy session and the
// participant-protocol client, closes media and media channel, RELEASED.
void mrc_priv_instant_disconnect(mrl_call_t* call);
// Answers the server's RELEASE request `req`, received with `req_id`; the
// request's code and texts are kept unless the call is already releasing.
void mrc_priv_handle_release(mrl_call_t* call, qrn_umbel_msg_t* req, int32_t req_id);
// Failure disconnects. `err` is a QRN_ERR_* code, `text` names what failed;
// `outcome` is the CONN request's state (REQ_TIMEOUT or an end), `result`
// its result or null.
void mrc_priv_disconnect_sess_est_fail(mrl_call_t* call);
extern "C" void mrc_priv_disconnect_conn_send_fail(mrl_call_t* call, int32_t err, const char* text);
void mrc_priv_disconnect_conn_req_fail(mrl_call_t* call, int32_t outcome, qrn_result_t* result);
// Stops and drops the proxy session (event 107 "sess-inactivated").
void mrc_priv_release_cur_sess(mrl_call_t* call);
