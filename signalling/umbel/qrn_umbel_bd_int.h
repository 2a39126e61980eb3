// Inside the big-data transfer: the send and receive contexts the instance
// keeps in bd_tx and bd_rx, and the steps the instance's request machinery
// calls. Only the engine's own files (and its tests) include this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_bd.h"
#include "signalling/umbel/qrn_umbel_int.h"

// One fragment being sent: cut from the content, then sent and waiting for
// its final response (req_id = the session's request id).
typedef struct qrn_umbel_bd_tx_frg {
  osm_obj_t obj;  // "big-data-tx-frg"
  uint32_t frg_no;
  int32_t req_id;
  uint32_t size;  // 1 .. 1024
  uint8_t data[QRN_UMBEL_BD_FRG_MAX];
} qrn_umbel_bd_tx_frg_t;

// One message being sent; lives in the instance's bd_tx and, while it paces,
// in its timer.
typedef struct qrn_umbel_bd_tx_ctx {
  osm_obj_t obj;  // "big-data-tx"
  qrn_umbel_t* umbel;     // retained
  struct qrn_sess* sess;  // retained; every fragment goes on it
  uint32_t msg_id;
  uint32_t req_intv;  // ms
  uint32_t frg_cnt;
  uint32_t content_type;
  uint32_t next_frg_no;
  osm_array_t* tx_waiting;   // fragments cut, not yet sent, in order
  osm_array_t* rsp_waiting;  // fragments sent, final response pending
  osm_wqtimer_t* timer;      // the pacing timer, none once stopped
} qrn_umbel_bd_tx_ctx_t;

typedef struct qrn_umbel_bd_rx_slot {
  uint8_t data[QRN_UMBEL_BD_FRG_MAX];
  uint32_t size;
  uint8_t filled;
} qrn_umbel_bd_rx_slot_t;

// One message being collected; lives in the instance's bd_rx and, while its
// reassembly timer runs, in that timer's argument pack.
typedef struct qrn_umbel_bd_rx_ctx {
  osm_obj_t obj;  // "rx-bd-ctx"
  uint32_t msg_id;
  uint32_t frg_cnt;       // of the first fragment, 1 .. 1024
  uint32_t assembled;     // distinct fragments stored
  uint32_t content_type;  // of the first fragment
  uint32_t earliest_seq;  // lowest transaction sequence seen, 0 before the first
  qrn_umbel_bd_rx_slot_t* slots;  // frg_cnt slots indexed by frg_no
  osm_wqtimer_t* timer;           // reassembly time-out, or none
} qrn_umbel_bd_rx_ctx_t;

// Reassembly time-out of a message whose first fragment gave `frg_cnt` and
// (when `has_intv`) the pacing interval `req_intv_ms`, clamped to 1 ms .. 60 s:
// frg_cnt x interval + the client-transaction time-out, in ms.
uint64_t _qrn_umbel_bd_rx_timeout_ms(uint32_t frg_cnt, bool has_intv, uint32_t req_intv_ms);

// ---- steps called by the instance's request machinery ----

// A fragment's request ended (REQ_COMPLETED with the response's result, or
// REQ_TIMEOUT with none).
void _qrn_umbel_bd_proc_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t state, qrn_result_t* result);
// A BIG_DATA request was delivered on the instance's queue; its request
// context already exists.
void _qrn_umbel_bd_proc_req(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t tsx_seq,
                            qrn_umbel_msg_t* msg);
