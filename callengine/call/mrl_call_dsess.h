// The call's data sessions: the synchronous tasks behind
// mrl_call_data_sess_rx_create, _rx_reject and _tx_create (declared with
// the call's API in mrl_call_deps.h), and the handlers the call gives its
// data sessions. Every task and handler runs on the call's work queue.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_data_sess.h"

struct mrl_call;

// Arguments and outcome of one synchronous data-session task.
typedef struct mrc_data_sess_task_arg {
  struct mrl_call* call;  // retained by the public function
  const char* svc_id;
  uint32_t stream_id;
  int32_t type;          // send create
  int32_t close_reason;  // reject
  mrl_data_sess_rx_fn rx_cb;  // receive create
  void* rx_user_data;
  mrl_data_sess_t* sess;  // out: creates
  bool ok;                // out: reject
} mrc_data_sess_task_arg_t;

void mrc_task_data_sess_rx_create(void* arg);
void mrc_task_data_sess_rx_reject(void* arg);
void mrc_task_data_sess_tx_create(void* arg);

// The data sessions' callbacks, with the call as user data.
void mrc_data_sess_on_status_changed(const mrl_data_sess_status_evt_t* evt, void* user_data);
void mrc_data_sess_on_stat(const mrl_data_sess_stat_evt_t* evt, void* user_data);
void mrc_data_sess_on_exception(const mrl_data_sess_exception_evt_t* evt, void* user_data);
// A conference sender's destination: the source id of the member's data medium.
uint32_t mrc_data_sess_on_query_srcid(const char* userid, const char* svc_id, void* user_data);
