// The signalling message object over a quarn_msg envelope: header fields
// (message id, user, session and transaction ids, sequence, nonces), the
// bytes body of participant and media-channel messages, message-id names,
// 16-byte UUIDs for transaction and session ids, and the message print.
//
// A message object owns its quarn_msg (header always present) and frees it
// with everything it holds when the last reference goes. Not locked: one
// owner changes a message at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_msg.pb.h"
#include "runtime/osm_obj.h"

// Message id = class << 12 | kind << 8 | code; only the low 16 bits count.
enum : uint32_t {
  QRN_MSG_CLS_SC = 1,  // session control, body sc_msg
  QRN_MSG_CLS_CC = 2,  // participant signalling, body cc_msg (bytes)
  QRN_MSG_CLS_MC = 3,  // media channel, body mc_msg (bytes)
};
enum : uint32_t {
  QRN_MSG_TYPE_REQ = 1,
  QRN_MSG_TYPE_FRSP = 2,
  QRN_MSG_TYPE_PRSP = 3,
  QRN_MSG_TYPE_RPT = 4,
};
constexpr uint32_t qrn_msg_id_make(uint32_t cls, uint32_t kind, uint32_t code) {
  return (cls & 0xf) << 12 | (kind & 0xf) << 8 | (code & 0xff);
}

// Session and transaction ids travel in this buffer.
typedef struct qrn_id_buf {
  uint8_t buf[512];
  uint64_t len;
} qrn_id_buf_t;

// A non-owning byte view.
typedef struct qrn_bytes_view {
  const uint8_t* data;
  size_t length;
} qrn_bytes_view_t;

typedef struct qrn_msg qrn_msg_t;

qrn_msg_t* qrn_msg_create(void);
// Null for input that does not unpack or has no header.
qrn_msg_t* qrn_msg_create_from_packed(const uint8_t* data, size_t len);
// Bytes written, or 0 (nothing written) when the encoding does not fit `size`.
size_t qrn_msg_pack(qrn_msg_t* msg, uint8_t* out, size_t size);
bool qrn_msg_retain(qrn_msg_t* msg);
void qrn_msg_release(qrn_msg_t* msg);
QuarnMsg* qrn_msg_get_msg(qrn_msg_t* msg);  // borrowed

bool qrn_msg_get_msg_id(qrn_msg_t* msg, uint32_t* id);  // false without an id
uint32_t qrn_msg_get_msg_cls(qrn_msg_t* msg);            // bits 15-12, 0 without an id
uint32_t qrn_msg_get_msg_type(qrn_msg_t* msg);           // bits 11-8, 0 without an id
uint32_t qrn_msg_get_msg_name(qrn_msg_t* msg);           // bits 7-0 (the code), 0 without an id
void qrn_msg_set_msg_id(qrn_msg_t* msg, uint32_t id);

// Bounded, always terminated copy; the length copied, 0 without a user id.
size_t qrn_msg_get_user_id(qrn_msg_t* msg, char* out, size_t size);
// An empty text removes the user id.
void qrn_msg_set_user_id(qrn_msg_t* msg, const char* user_id);

// Copy at most 512 bytes into `id` and answer the length; 0 when absent.
size_t qrn_msg_get_sess_id(qrn_msg_t* msg, qrn_id_buf_t* id);
size_t qrn_msg_get_tsx_id(qrn_msg_t* msg, qrn_id_buf_t* id);
// Copy id->len bytes (at most 512) into the header; length 0 removes the field.
void qrn_msg_set_sess_id(qrn_msg_t* msg, const qrn_id_buf_t* id);
void qrn_msg_set_tsx_id(qrn_msg_t* msg, const qrn_id_buf_t* id);

bool qrn_msg_get_tsx_seq(qrn_msg_t* msg, uint32_t* seq);
void qrn_msg_set_tsx_seq(qrn_msg_t* msg, uint32_t seq);
bool qrn_msg_get_local_nonce(qrn_msg_t* msg, uint64_t* nonce);
void qrn_msg_set_local_nonce(qrn_msg_t* msg, uint64_t nonce);
bool qrn_msg_get_remote_nonce(qrn_msg_t* msg, uint64_t* nonce);
void qrn_msg_set_remote_nonce(qrn_msg_t* msg, uint64_t nonce);

// Sets the bytes body of a participant (class 2) or media-channel (class 3)
// message, by the class of the id already set. Session-control bodies are
// attached by the session-message layer, not here.
void qrn_msg_set_body(qrn_msg_t* msg, const uint8_t* body, size_t len);
// Borrows a bytes body of 1 to 2047 bytes whose case matches the id's class:
// fills `out` and answers the data (owned by the message), else null.
const uint8_t* qrn_msg_get_body_shallow(qrn_msg_t* msg, qrn_bytes_view_t* out);

// The message's print; characters written, `size` when cut.
int qrn_msg_print(char* text, size_t size, qrn_msg_t* msg);

// "MSGID_<class>_<code>_<kind>" for the 172 known ids, else "Unknown_MSG_ID".
const char* qrn_msg_id_get_name(uint32_t id);
// " %s " of the id's name; characters written, `size` when cut.
int qrn_msg_id_print(char* text, size_t size, uint32_t id);
// UUID form (8-4-4-4-12 lower-case hex) of up to 16 bytes, zero-padded;
// characters written, `size` when cut.
int qrn_tsx_id_print(char* text, size_t size, const uint8_t* id, size_t len);
// A new random (version 4) UUID in network byte order.
void qrn_uuid_generate(uint8_t out[16]);
