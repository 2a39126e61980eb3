// Results of the participant-protocol requests the call sent itself: the
// call's request-state handler, registered with its participant-protocol
// client (mrl_call_umbel). Runs on the call's work queue.
#pragma once

#include <cstdint>

#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_msg.h"

struct qrn_sess;

// Every state change of a request the call sent, with its result and
// response once it ended; `call` is the handler record's context. Moves the
// call on by the request's outcome (initial requests, accept, hand-over,
// switch-over, media candidates, application data, pulls, subscriptions,
// release); reports from a stale session or client are dropped.
void mrc_on_ca_req_state_handler(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t state,
                                 qrn_result_t* result, qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp, void* call);
