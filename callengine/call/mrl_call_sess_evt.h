// Session and client events of the call. Here: the result of a big-data
// transfer the call sent, the handler registered with the call's
// participant-protocol client (mrl_call_umbel). Runs on the call's work
// queue.
#pragma once

#include <cstdint>

#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel.h"

// Once per big-data transfer sent: its result (valid during the call only);
// `call` is the handler record's context. For now it is logged only.
void mrc_on_ca_big_data_result(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, qrn_result_t* result,
                               void* call);
