// Release and disconnect steps of a call. Internal to call control; runs on
// the call's work queue.
#pragma once

#include "callengine/call/mrl_call.h"

// Carries out a disconnect that waited for the data transport to close.
// For now it records what it was asked and leaves the call as it is.
void mrc_priv_proc_pending_disconnect(mrl_call_t* call);
