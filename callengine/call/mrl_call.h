// The call object of the call engine: the entry points the engine manager
// uses.
//
// A call is a reference-counted runtime object (it begins with osm_obj_t),
// created in the engine zone with the engine's callback queue and media-engine
// instance. Its destroy function takes it out of the manager's call list
// (_mrl_man_remove_call_node) when the last reference goes.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call_enum.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_error.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_call mrl_call_t;

// Reasons of a network change handed to a call.
enum mrl_call_net_reconn_reason_e : int32_t {
  MRL_CALL_NET_RECONN_NONE = 0,
  MRL_CALL_NET_RECONN_NET_CHANGED = 1,
  MRL_CALL_NET_RECONN_DETECT_AVAIL = 2,
};

// A new call with one reference in `zone` (retained by the call), running its
// application callbacks on `cb_q`; null with `err` filled (code 500) on failure.
mrl_call_t* _mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err);

// Posts a network change with `reason` to the call's own work queue and
// returns true at once; false with `err` filled: 500/1 "null-call" for a null
// call, 500/2 "call-arg alloc failed" when the task cannot be made.
bool _mrl_call_set_network_changed(mrl_call_t* call, int32_t reason, osm_error_t* err);

// The call's destroy function (reference count reached 0).
void mrl_call_obj_release(void* call);
