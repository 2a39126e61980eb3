// Big-data transfer: content larger than one participant message travels as
// a series of BIG_DATA requests, one paced fragment of at most 1024 bytes
// each. The sending instance reports the outcome of the whole message once;
// the receiving instance joins the fragments and hands the content to its
// owner. Both ends live in the instance (bd_tx, bd_rx) and run on its queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel.h"

// Starts sending `data` as fragments paced `req_intv_ms` apart on `sess`;
// the message id (> 0) or a negative QRN_ERR_* code.
int32_t qrn_umbel_send_big_data(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
                                const qrn_bytes_view_t* data, uint32_t req_intv_ms);
// A fragment's request ended.
void _qrn_umbel_bd_proc_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t state, qrn_result_t* result);
// A BIG_DATA request was delivered on the instance's queue.
void _qrn_umbel_bd_proc_req(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t tsx_seq,
                            qrn_umbel_msg_t* msg);
