// Network loss of a call: the P2P path's loss. Internal to call control;
// runs on the call's work queue.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "signalling/qrn_sess.h"

// While a P2P path is up: records its end, logs how long it lasted and
// tells the proxy session that P2P is off. Without a P2P path nothing.
void mrc_priv_mark_p2p_disconn(mrl_call_t* call);

// Hand-over and switch-over steps that the session handlers call; for now
// they log what arrives and change nothing. The request steps return -100
// (nothing sent); the switch-over task takes an mrl_call_arg_t and returns
// it to the pool.
int32_t mrc_priv_send_ho_req(mrl_call_t* call, qrn_sess_t* sess);
int32_t mrc_priv_send_so_req(mrl_call_t* call, qrn_sess_t* sess);
void mrc_priv_switch_over_task(void* arg);
void mrc_priv_proc_acc_net_unavail_local(mrl_call_t* call);
