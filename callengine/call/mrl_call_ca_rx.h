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
// context. Requests from another client, on a session that is not the
// call's active one, or of another message kind are dropped unanswered;
// every other request is answered OK or NOK by kind and state (a PULL
// without contents type excepted).
void mrc_on_ca_rx_req_handler(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, struct qrn_sess* sess,
                              qrn_umbel_msg_t* msg, void* call);
// A reassembled big-data content; *failed and *rel_code (both 0 on entry)
// decide the answer to the transfer. A feature set goes synchronously to
// the feature shares (internal event 101), which write both; user data
// reaches the application as RECV_APP_SERVER_DATA; anything else is
// answered OK.
void mrc_on_ca_rx_big_data(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, const qrn_bytes_view_t* data,
                           int* failed, int* rel_code, void* call);
