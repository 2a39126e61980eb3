// Call tasks on the call's work queue that the set-up, accept and release
// steps post: the accept, the no-answer timer's task, the network change
// with the access-network-unavailable timer's task, and the release task
// that finalises the call's timers and the media channel's hold on the call.
// Internal to call control.
#pragma once

// The accept (an argument record: call, initial media, exchange data).
extern "C" void mrc_task_accept_call(void* arg);
// The no-answer timer fired (the call).
void mrc_task_on_no_answer_tmr(void* call);
// The device's network changed (an argument record whose scratch holds the
// reason as int32_t): the proxy session is replaced for a hand-over, or for
// the switch-over in progress.
void mrc_task_net_changed(void* arg);
// The access-network-unavailable timer fired (the call): the call ends with
// NETWORK_UNAVAILABLE.
void mrc_task_on_net_unavail_disconn_tmr(void* call);
// Drops one reference to the call (the call).
void mrc_task_release_call(void* call);

#include "callengine/call/mrl_call.h"

// The accept task's part of the argument record (mrl_call_arg_t::scratch):
// the media bits the user takes and the own exchange data (`len` 0: none;
// never above MRL_CALL_XCHG_DATA_MAX).
typedef struct mrl_call_accept_arg {
  uint32_t media;
  mrl_call_xchg_data_t xchg;
} mrl_call_accept_arg_t;

// Sending application data (an argument record, run synchronously by
// mrl_call_send_app_data): the copies of the bytes and of the type in the
// call's zone, which the task frees, and the retained targets (or none).
typedef struct mrl_call_send_app_data_arg {
  uint8_t* data;
  uint64_t len;
  char* data_type;       // or none
  osm_array_t* targets;  // mrl_call_app_data_tgt_t, or none
  mrl_call_app_data_result_fn cb;
  void* user_data;
} mrl_call_send_app_data_arg_t;
void mrl_call_task_send_app_data(void* arg);

// Registering a received-request handler (a pack: call, type name as
// osm_ostr_t or none, handler, user data, bool* outcome); the task drops the
// call reference the public function took.
void mrc_task_register_rx_app_data_req_cb(void* ova);

// A participants' stream request (an argument record whose scratch holds
// mrl_call_strm_req_arg_t); the task releases the items.
typedef struct mrl_call_strm_req_arg {
  osm_array_t* items;  // retained
  mrl_call_strm_req_result_fn cb;
  void* user_data;
} mrl_call_strm_req_arg_t;
void mrc_task_request_participants_streams(void* arg);
