// Requests and big data that the participant-protocol server sends to the
// call: the two receiving handlers registered with the call's
// participant-protocol client (mrl_call_umbel). Both run on the call's work
// queue.
#pragma once

#include <cstdint>

#include "signalling/qrn_msg.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_msg.h"

struct qrn_sess;

// A complete request received on `sess`; `call` is the handler record's
// context. For now the request is logged and left unanswered.
void mrc_on_ca_rx_req_handler(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, struct qrn_sess* sess,
                              qrn_umbel_msg_t* msg, void* call);
// A reassembled big-data content; *failed and *rel_code (both 0 on entry)
// decide the answer to the transfer. For now it is logged and both stay 0,
// so the transfer is answered OK.
void mrc_on_ca_rx_big_data(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, const qrn_bytes_view_t* data,
                           int* failed, int* rel_code, void* call);
