// Network loss of a call: the P2P path's loss. Internal to call control;
// runs on the call's work queue.
#pragma once

#include "callengine/call/mrl_call.h"

// While a P2P path is up: records its end, logs how long it lasted and
// tells the proxy session that P2P is off. Without a P2P path nothing.
void mrc_priv_mark_p2p_disconn(mrl_call_t* call);
