// Big-data transfer: content larger than one participant message travels as
// a series of BIG_DATA requests, one paced fragment of at most 1024 bytes
// each. The sending instance reports the outcome of the whole message once;
// the receiving instance joins the fragments and hands the content to its
// owner. Both ends live in the instance (bd_tx, bd_rx) and run on its queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signalling/qrn_msg.h"
#include "signalling/umbel/qrn_umbel.h"

constexpr size_t QRN_UMBEL_BD_FRG_MAX = 1024;  // bytes per fragment
constexpr uint32_t QRN_UMBEL_BD_MAX_FRG_CNT = 1024;
constexpr size_t QRN_UMBEL_BD_MAX_RX = 50;  // messages collected at a time
// Pacing intervals are kept within these bounds, from the caller and from
// the wire alike.
constexpr uint32_t QRN_UMBEL_BD_MIN_INTV_MS = 1;
constexpr uint32_t QRN_UMBEL_BD_MAX_INTV_MS = 60000;

// Starts sending `data` as fragments paced `req_intv_ms` apart on `sess`;
// the message id (> 0) or a negative QRN_ERR_* code. Must run on the
// instance's queue. An interval outside 1 ms .. 60 s is taken as the nearer
// bound (0 paces at 1 ms). The outcome comes once, to on_big_data_result.
int32_t qrn_umbel_send_big_data(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
                                const qrn_bytes_view_t* data, uint32_t req_intv_ms);
