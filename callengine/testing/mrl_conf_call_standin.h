// Test controls of the call-control stand-ins that the conference's tests
// run over, until call control provides them: the call's stream creation
// (_mrl_call_add_stream, declared in callengine/call/mrl_call.h) over the
// call's real media sets, and the set-up steps that put a call into a
// conference. Never linked into a product library.
#pragma once

#include "callengine/call/mrl_call.h"

// Puts the call in the PARTICIPANT role of a conference, in state COMM, as
// call control's participation steps do; on the call's work queue.
void mrl_call_standin_enter_conf(mrl_call_t* call);
