// The task that starts every call, whatever its role: it binds the role and
// the communication type, builds the call's configuration, prepares the
// connection, media sets, offer and proxy session, and moves the call to
// the first state of its role. Internal to call control.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/call/mrl_call_util.h"

// What the start functions put into the argument record's scratch area for
// the task (mrc_initresp_arg_of gives it): the copy of the parameters, the
// role and communication type to bind, the peer block (initiator and
// responder), the server's communication id of an incoming call
// (responder), the initiator's exchange data and the conference block
// (participant). Unused blocks stay zero.
typedef struct mrc_initresp_arg {
  mrl_call_param_t param;
  int32_t role;       // mrl_call_role
  int32_t comm_type;  // mrl_call_comm_type
  mrl_call_peer_t peer;
  char comm_id[128];
  mrl_call_xchg_data_t xchg;
  mrl_conf_param_t conf;
} mrc_initresp_arg_t;
static_assert(sizeof(mrc_initresp_arg_t) <= MRL_CALL_ARG_SCRATCH, "fits the argument record");

inline mrc_initresp_arg_t* mrc_initresp_arg_of(mrl_call_arg_t* arg) {
  return reinterpret_cast<mrc_initresp_arg_t*>(arg->scratch);
}

// Runs on the call's work queue with an argument record (mrl_call_arg_t)
// holding the call and, in its scratch area, an mrc_initresp_arg_t; returns
// the record to the pool.
extern "C" void mrc_task_initresp_call(void* arg);
