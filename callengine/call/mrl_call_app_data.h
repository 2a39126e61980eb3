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

// True when the calling thread is running a received-request handler that
// the call's work queue is waiting for: a synchronous task of that call
// posted from here could never run, so callers must fail instead of waiting.
bool mrc_priv_waits_on_caller(mrl_call_t* call);

// ---- sending and receiving application data ---------------------------------

// Application data of a request: a type text (or none) and the bytes.
typedef struct mrl_call_app_data {
  const char* data_type;
  const uint8_t* data;
  uint64_t len;
} mrl_call_app_data_t;

// A received application-data request as its handler sees it (valid during
// the handler): the req argument of mrl_call_app_data_rx_fn.
typedef struct mrl_call_rx_app_data {
  const char* data_type;  // or none
  const uint8_t* data;
  uint32_t len;
  const char* userid;  // sender
  const char* svc_id;  // or none
} mrl_call_rx_app_data_t;

// Sends `data` to `targets` (mrl_call_app_data_tgt_t; none or empty: every
// party); the completion reports the request's result. True when handed to
// the call's work queue; false with `err` filled otherwise.
extern "C" bool mrl_call_send_app_data(mrl_call_t* call, const mrl_call_app_data_t* data, osm_array_t* targets,
                                       mrl_call_app_data_result_fn cb, void* user_data, osm_error_t* err);
// Adds a target (user id, service id or none); false for a missing list or user id.
bool mrl_call_app_data_target_array_add(osm_array_t* targets, const char* userid, const char* svc_id);
// Registers the handler of received requests of `data_type` (none: requests
// without type); false for no call or handler, or a type already registered.
bool mrl_call_set_rx_app_data_req_cb(mrl_call_t* call, const char* data_type, mrl_call_app_data_rx_fn cb,
                                     void* user_data);
