// The bytes of a signalling packet: the 4-byte fixed header, the 56-byte
// security spec and the 2-byte chunk header, their decoded forms and the
// walk over the chunks of one packet.
//
// Every multi-byte field is big-endian. The transport works on the decoded
// records and converts them at the edges. Pure functions: no state, no
// allocation; the walk logs under "QRN_TP" what it skips.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  QRN_FIXED_HDR_SIZE = 4,
  QRN_SEC_SPEC_SIZE = 56,
  QRN_CHUNK_HDR_SIZE = 2,
  QRN_FIXED_HDR_SIGNATURE = 3,
  QRN_FIXED_HDR_VERSION = 1,
  QRN_FIXED_HDR_MAX_LENGTH = 2047,  // 11 bits
  QRN_PKT_MAX_SIZE = 2047,          // largest packet a stream reader takes, header included
  QRN_CHUNK_MAX_SIZE = 2047,        // largest (decrypted) chunk body and packed message
  QRN_SEQ_MODULUS = 16384,          // 14-bit sequence numbers
  QRN_PUB_KEY_SIZE = 33,            // compressed secp256r1 point
  QRN_NONCE_SIZE = 16,
};

// Decoded fixed header. On the wire: signature(2) version(2) spec(1)
// length(11) media(1) reserved(1) sequence(14), most significant bit first.
typedef struct qrn_fixed_hdr {
  uint8_t signature;  // always 3
  uint8_t version;    // always 1
  uint8_t spec;       // 1: a security spec follows
  uint16_t length;    // bytes after the 4-byte header, tag included
  uint8_t media;      // 1: the payload is one media packet
  uint8_t reserved;
  uint16_t sequence;  // 14 bits
} qrn_fixed_hdr_t;

// Decoded security spec.
typedef struct qrn_sec_spec {
  uint8_t kdf_type;
  uint8_t auth_type;
  uint16_t kdf_info;
  uint8_t nonce[QRN_NONCE_SIZE];
  uint8_t pub_key[QRN_PUB_KEY_SIZE];  // all zero when the sender omits it
  uint8_t zero[3];
} qrn_sec_spec_t;

// Decoded chunk header: type(4) encrypted(1) length(11).
typedef struct qrn_chunk_hdr {
  uint8_t type;  // message class: 1 session control, 2 participant, 3 media channel
  uint8_t encrypted;
  uint16_t length;
} qrn_chunk_hdr_t;

uint32_t qrn_fixed_hdr_encode(const qrn_fixed_hdr_t* hdr);
qrn_fixed_hdr_t qrn_fixed_hdr_decode(uint32_t word);
// Writes / reads the 4 wire bytes.
void qrn_fixed_hdr_write(uint8_t* out, const qrn_fixed_hdr_t* hdr);
qrn_fixed_hdr_t qrn_fixed_hdr_read(const uint8_t* in);
// Signature 3 and version 1.
bool qrn_fixed_hdr_is_signalling(const qrn_fixed_hdr_t* hdr);

uint16_t qrn_chunk_hdr_encode(const qrn_chunk_hdr_t* hdr);
qrn_chunk_hdr_t qrn_chunk_hdr_decode(uint16_t word);
void qrn_chunk_hdr_write(uint8_t* out, const qrn_chunk_hdr_t* hdr);
qrn_chunk_hdr_t qrn_chunk_hdr_read(const uint8_t* in);

// Writes the 56 spec bytes (the area zeroed first) and answers 56; with less
// than 56 bytes of room logs and answers -1.
ssize_t qrn_transport_make_sec_spec(uint8_t* out, size_t out_size, const qrn_sec_spec_t* spec);
// Reads 56 bytes; the three trailing bytes come back zero whatever arrived.
// False (nothing read) with less than 56 bytes.
bool qrn_transport_parse_sec_spec(const uint8_t* in, size_t size, qrn_sec_spec_t* spec);
// KDF type 1..6 and authentication type 1..3.
bool qrn_sec_spec_is_supported(const qrn_sec_spec_t* spec);
// "\nKDF Type  : ...\nKDF Info  : ...\nAuth Type : ...\nNonce     : ...\nPublicKey : ..."
// with nonce and public key in base64. Characters written (cut at size).
int qrn_transport_print_sec_spec(char* text, size_t size, const qrn_sec_spec_t* spec);

// Names of the security spec's type bytes.
const char* qrn_kdf_type_get_name(uint32_t type);   // "kdf-undefined" for unknown
const char* qrn_auth_type_get_name(uint32_t type);  // "hmac-undefined" for unknown

// One chunk of a walked packet: its decoded header and its body (length
// bytes, inside the walked area).
typedef void (*qrn_chunk_visit_fn)(const qrn_chunk_hdr_t* hdr, const uint8_t* body, void* user);

// Walks the chunks of `size` bytes that follow the fixed header and the
// spec (tag already cut off). Chunks of type 0 or above 3 are logged and
// skipped; every other chunk goes to fn. Stops, logged, at a cut chunk
// header or a length beyond the bytes left. `name` names the transport in
// the log. Answers the number of chunks handed to fn, or -1 when the walk
// stopped at a fault (an area with no chunk at all included).
int qrn_transport_walk_chunks(const char* name, const uint8_t* data, size_t size, qrn_chunk_visit_fn fn,
                              void* user);

// What a datagram from a source without a transport is, decided from its
// bytes alone before anything is made for it. Such a transport has no peer
// key and so no receive keys, and it serves no session yet: the only
// datagram it can use is a plain signalling packet whose every chunk holds a
// `quarn_msg` with a header that opens something new, a request or a report
// without a remote nonce (a remote nonce names a session of another
// transport, a response answers a transaction of another transport).
typedef enum qrn_stranger_verdict {
  QRN_STRANGER_OK = 0,
  QRN_STRANGER_NOT_SIGNALLING,  // shorter than a header, or not signature 3 / version 1: media
  QRN_STRANGER_BAD_LENGTH,      // the size is not the header's length + 4
  QRN_STRANGER_BAD_HEADER,      // media flag, reserved bit or a sequence number in a plain packet
  QRN_STRANGER_PROTECTED,       // a security spec or an encrypted chunk: keys it cannot have
  QRN_STRANGER_BAD_CHUNKS,      // no chunk, a cut chunk or an unknown chunk type
  QRN_STRANGER_BAD_MESSAGE,     // not a well-formed `quarn_msg` with a header and a message id
  QRN_STRANGER_NOT_NEW,         // a response, or a message naming a session (remote nonce)
} qrn_stranger_verdict_t;

// Reads only within the bytes and allocates nothing.
qrn_stranger_verdict_t qrn_transport_screen_stranger(const uint8_t* data, size_t size);
// "ok", "not a signalling packet", ... for the log.
const char* qrn_stranger_verdict_get_name(qrn_stranger_verdict_t verdict);
