// Test controls of the call stand-ins.
//
// Until call control is in the tree, test programs that pull the engine
// manager in link these stand-ins of the call object's entry points
// (_mrl_call_create, _mrl_call_set_network_changed and the destroy function
// mrl_call_obj_release), declared in callengine/call/mrl_call.h.
// A stand-in call is a runtime object in the zone it is created in (holding a
// reference to the zone and to the callback queue); its destroy takes it out
// of the manager's call list. It records the network changes it is told and
// can be told to refuse them.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"

// The next `count` creations fail (code 500, sub-code 1, "call creation refused").
void mrl_call_standin_fail_creates(int32_t count);
// Further network changes of this call are refused with code 500, `subcode`
// and `text`; a subcode of 0 makes it accept them again.
void mrl_call_standin_refuse_network_change(mrl_call_t* call, int32_t subcode, const char* text);
// How often the call was told of a network change (refused ones included),
// and the reason of the last one (-1 before any).
int32_t mrl_call_standin_network_changes(mrl_call_t* call);
int32_t mrl_call_standin_last_reason(mrl_call_t* call);
// What the call was created with.
osm_workqueue_t* mrl_call_standin_cb_q(mrl_call_t* call);
cir_inst_t* mrl_call_standin_inst(mrl_call_t* call);
// Stand-in calls alive in the process.
int32_t mrl_call_standin_alive(void);
