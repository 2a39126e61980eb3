// Test controls of the call stand-ins.
//
// Call control does not yet handle network changes: test programs that pull
// the engine manager in link this stand-in of _mrl_call_set_network_changed
// (declared in callengine/call/mrl_call.h) beside the real call object. It
// records, per call, the network changes it is told and can be told to
// refuse them.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"

// Further network changes of this call are refused with code 500, `subcode`
// and `text`; a subcode of 0 makes it accept them again.
void mrl_call_standin_refuse_network_change(mrl_call_t* call, int32_t subcode, const char* text);
// How often the call was told of a network change (refused ones included),
// and the reason of the last one (-1 before any).
int32_t mrl_call_standin_network_changes(mrl_call_t* call);
int32_t mrl_call_standin_last_reason(mrl_call_t* call);
// Drops what was recorded for a call (before its address can be reused).
void mrl_call_standin_forget(mrl_call_t* call);
