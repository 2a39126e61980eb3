// Application-data bookkeeping of a call: the pending requests with their
// result callbacks, the receive registrations by name, and the steps that
// report results ("ad-result" packs on the engine's callback queue) and hand
// received requests to their registration.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"

typedef struct mrc_app_data_req mrc_app_data_req_t;
typedef struct mrc_app_data_cb mrc_app_data_cb_t;

// Adds a pending request (on the call's work queue); false on exhaustion.
bool _mrl_call_add_app_data_req(mrl_call_t* call, int64_t req_id, mrl_call_app_data_result_fn cb, void* user_data);
// Registers a receive callback under `name` (null allowed); false on exhaustion.
bool _mrl_call_add_app_data_cb(mrl_call_t* call, const char* name, mrl_call_app_data_rx_fn cb, void* user_data);

// The registration with that name (two nulls are equal), or null.
mrc_app_data_cb_t* mrc_priv_get_app_data_cb(mrl_call_t* call, const char* name);
// The pending request with that id, or null.
mrc_app_data_req_t* mrc_priv_get_app_data_req(mrl_call_t* call, int64_t req_id);

// Posts the result to the callback's owner on the engine's callback queue.
void mrc_priv_fire_app_data_result(mrl_call_t* call, const mrl_call_app_data_result_t* details, int32_t result,
                                   mrl_call_app_data_result_fn cb, void* user_data);
// Every pending request with a callback gets NOK without details; all are dropped.
void mrc_priv_clear_app_data_reqs(mrl_call_t* call);

// Runs the registration named `name` synchronously on the callback queue so
// that `rsp` is filled on return; false when no registration has that name.
bool mrl_call_event_release_rx_app_req_event(mrl_call_t* call, const char* name, void* req, void* rsp);
