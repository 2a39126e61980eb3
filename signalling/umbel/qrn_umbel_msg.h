// The participant envelope object: one quarn_cc_msg tree (header naming the
// call and both channel ends, and one of the 47 bodies) with the module
// object of its body.
//
// Ownership. A message built here (TX) is owned by its body object: the
// envelope's own count stays 1, retain and release on the envelope act on
// the body object, and the body object's last release frees the envelope and
// its tree. A received message (RX) owns its body object: the envelope's
// last release releases the body object, then frees the decoded tree.
// Holders of a received message keep the envelope, never the body object.
//
// No locks: reference counts are atomic; a message is filled by one owner
// and only read once it is shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_cc_msg.pb.h"
#include "runtime/osm_obj.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"

#define QRN_UMBEL_MSG_TAG "QRN_UMBEL_MSG"

// Writes a body object's fields as text, always terminated.
typedef void (*qrn_umbel_print_fn)(void* body_obj, char* text, size_t size);

typedef struct qrn_umbel_msg {
  osm_obj_t obj;  // "umbel-tx-msg" or "umbel-rx-msg"
  bool is_rx;
  QuarnCcMsg* root;
  QuarnCcHdr* hdr;
  CcMsg* body;
  qrn_umbel_print_fn print;  // the body module's printer, none until one attaches
  void* submsg;              // the body's module object, none without a module
  uint32_t msg_id;
} qrn_umbel_msg_t;

// Participant message ids: 0x2000 | kind << 8 | code letter.
constexpr uint32_t qrn_umbel_msg_id(uint32_t kind, uint32_t code) {
  return qrn_msg_id_make(QRN_MSG_CLS_CC, kind, code);
}

// An empty TX envelope (header and empty body choice) for `msg_id`; the body
// module's _create fills in the rest. Null on allocation failure.
qrn_umbel_msg_t* qrn_umbel_msg_create(uint32_t msg_id);
// Decodes a received quarn_cc_msg. Refused (null, logged with a hex dump)
// when it does not decode, lacks header or body, or carries another body
// member than the id's module expects. An id without a module still gives
// an envelope, without body object.
qrn_umbel_msg_t* qrn_umbel_msg_create_from_packed(uint32_t msg_id, const uint8_t* data, size_t len);

bool qrn_umbel_msg_retain(qrn_umbel_msg_t* msg);
void qrn_umbel_msg_release(qrn_umbel_msg_t* msg);

uint32_t qrn_umbel_msg_get_msg_id(qrn_umbel_msg_t* msg);  // 0 for null
void* qrn_umbel_msg_get_submsg(qrn_umbel_msg_t* msg);     // not retained
// The cached result of a final response; none for every other id. Not retained.
qrn_result_t* qrn_umbel_msg_get_result(qrn_umbel_msg_t* msg);
uint64_t qrn_umbel_msg_get_src_chan_id(qrn_umbel_msg_t* msg);  // 0 when absent
uint64_t qrn_umbel_msg_get_dst_chan_id(qrn_umbel_msg_t* msg);  // 0 when absent

// An empty cid is refused with a log line; the old cid stays.
void qrn_umbel_msg_set_cid(qrn_umbel_msg_t* msg, const char* cid);
void qrn_umbel_msg_set_src_chan_id(qrn_umbel_msg_t* msg, uint64_t id);
void qrn_umbel_msg_set_dst_chan_id(qrn_umbel_msg_t* msg, uint64_t id);

// The encoded quarn_cc_msg; its length, or 0 (nothing written) when it does
// not fit `size`.
size_t qrn_umbel_msg_pack(qrn_umbel_msg_t* msg, uint8_t* buffer, size_t size);
// Header and body as text, cut to `size` and always terminated.
void qrn_umbel_msg_print(qrn_umbel_msg_t* msg, char* text, size_t size);
