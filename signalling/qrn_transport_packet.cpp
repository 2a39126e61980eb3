/*
 * Converts packet headers and the security spec between wire bytes and records, and builds two
 * readers on top. One walks a packet's chunks and hands them to a callback; the other judges a
 * datagram from an unknown source, going from the fixed header through each chunk header to the
 * protobuf message inside, and ends at the first fault. Both advance an offset that stays at or
 * below the size, which keeps their unsigned subtractions from wrapping. The header read and write
 * helpers take no length, so their callers must make sure of the bytes first.
 */
#include "signalling/qrn_transport_packet.h"

#include <cstring>

#include "runtime/osm_crypto.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"
#include "signalling/qrn_msg.h"

namespace {

constexpr const char* kTag = "QRN_TP";

}  // namespace

// Example: 0x1805 gives type 1, encrypted 1, length 5.
qrn_chunk_hdr_t qrn_chunk_hdr_decode(uint16_t word) {
  qrn_chunk_hdr_t h;
  h.type = static_cast<uint8_t>(word >> 12);
  h.encrypted = static_cast<uint8_t>((word >> 11) & 1u);
  h.length = static_cast<uint16_t>(word & 0x7ffu);
  return h;
}

uint16_t qrn_chunk_hdr_encode(const qrn_chunk_hdr_t* hdr) {
  // Each field is masked to its width, so a value too large loses its high bits instead of
  // spilling into its neighbour: a length of 2048 is written as 0.
  return static_cast<uint16_t>((hdr->type & 0xfu) << 12 | (hdr->encrypted & 1u) << 11 | (hdr->length & 0x7ffu));
}

qrn_chunk_hdr_t qrn_chunk_hdr_read(const uint8_t* in) {
  return qrn_chunk_hdr_decode(static_cast<uint16_t>(in[0] << 8 | in[1]));
}

void qrn_chunk_hdr_write(uint8_t* out, const qrn_chunk_hdr_t* hdr) {
  uint16_t w = qrn_chunk_hdr_encode(hdr);
  out[0] = static_cast<uint8_t>(w >> 8);
  out[1] = static_cast<uint8_t>(w);
}

const char* qrn_auth_type_get_name(uint32_t type) {
  switch (type) {
    case 0:
      return "undefined";
    case 1:
      return "HMAC-SHA1";
    case 2:
      return "HMAC-SHA256";
    case 3:
      return "HMAC_SHA512";
    default:
      return "hmac-undefined";
  }
}

// Example: 0xD00A0000 starts with the bits 11 01 0, so signature 3, version 1 and no spec,
// followed by length 10; media, reserved and sequence are 0.
qrn_fixed_hdr_t qrn_fixed_hdr_decode(uint32_t word) {
  qrn_fixed_hdr_t h;
  h.signature = static_cast<uint8_t>(word >> 30);
  h.version = static_cast<uint8_t>((word >> 28) & 3u);
  h.spec = static_cast<uint8_t>((word >> 27) & 1u);
  h.length = static_cast<uint16_t>((word >> 16) & 0x7ffu);
  h.media = static_cast<uint8_t>((word >> 15) & 1u);
  h.reserved = static_cast<uint8_t>((word >> 14) & 1u);
  h.sequence = static_cast<uint16_t>(word & 0x3fffu);
  return h;
}

uint32_t qrn_fixed_hdr_encode(const qrn_fixed_hdr_t* hdr) {
  return (hdr->signature & 3u) << 30 | (hdr->version & 3u) << 28 | (hdr->spec & 1u) << 27 |
         (hdr->length & 0x7ffu) << 16 | (hdr->media & 1u) << 15 | (hdr->reserved & 1u) << 14 |
         (hdr->sequence & 0x3fffu);
}

bool qrn_fixed_hdr_is_signalling(const qrn_fixed_hdr_t* hdr) {
  return hdr->signature == QRN_FIXED_HDR_SIGNATURE && hdr->version == QRN_FIXED_HDR_VERSION;
}

qrn_fixed_hdr_t qrn_fixed_hdr_read(const uint8_t* in) {
  // The bytes are widened to unsigned before the shift: a signalling packet's first byte is at
  // least 0xD0, which would reach the sign bit of a plain int when moved up by 24.
  return qrn_fixed_hdr_decode(static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
                              static_cast<uint32_t>(in[2]) << 8 | in[3]);
}

void qrn_fixed_hdr_write(uint8_t* out, const qrn_fixed_hdr_t* hdr) {
  uint32_t w = qrn_fixed_hdr_encode(hdr);
  out[0] = static_cast<uint8_t>(w >> 24);
  out[1] = static_cast<uint8_t>(w >> 16);
  out[2] = static_cast<uint8_t>(w >> 8);
  out[3] = static_cast<uint8_t>(w);
}

const char* qrn_kdf_type_get_name(uint32_t type) {
  switch (type) {
    case 0:
      return "undefined";
    case 1:
      return "PBKDF2_HMAC_SHA1";
    case 2:
      return "PBKDF2_HMAC_SHA256";
    case 3:
      return "PBKDF2_HMAC_SHA512";
    case 4:
      return "HKDF_HMAC_SHA1";
    case 5:
      return "HKDF_HMAC_SHA256";
    case 6:
      return "HKDF_HMAC_SHA512";
    default:
      return "kdf-undefined";
  }
}

// Parsing accepts whatever type bytes arrive, so this has to be asked separately before a parsed
// spec is used. Type 0, named "undefined", is refused for both.
bool qrn_sec_spec_is_supported(const qrn_sec_spec_t* spec) {
  return spec->kdf_type >= 1 && spec->kdf_type <= 6 && spec->auth_type >= 1 && spec->auth_type <= 3;
}

ssize_t qrn_transport_make_sec_spec(uint8_t* out, size_t out_size, const qrn_sec_spec_t* spec) {
  if (!out || !spec) {
    OSM_LOG_ASSERT("cannot make sec-spec, invalid param");
    return -1;
  }
  if (out_size < QRN_SEC_SPEC_SIZE) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot make sec-spec, out buffer size is too small(%zu bytes)", out_size);
    return -1;
  }
  // The fields fill 4 + 16 + 33 = 53 bytes, so the last three get their zeros only from this call.
  memset(out, 0, QRN_SEC_SPEC_SIZE);
  out[0] = spec->kdf_type;
  out[1] = spec->auth_type;
  out[2] = static_cast<uint8_t>(spec->kdf_info >> 8);
  out[3] = static_cast<uint8_t>(spec->kdf_info);
  memcpy(out + 4, spec->nonce, QRN_NONCE_SIZE);
  memcpy(out + 20, spec->pub_key, QRN_PUB_KEY_SIZE);
  return QRN_SEC_SPEC_SIZE;
}

bool qrn_transport_parse_sec_spec(const uint8_t* in, size_t size, qrn_sec_spec_t* spec) {
  if (!in || !spec || size < QRN_SEC_SPEC_SIZE) return false;
  spec->kdf_type = in[0];
  spec->auth_type = in[1];
  spec->kdf_info = static_cast<uint16_t>(in[2] << 8 | in[3]);
  memcpy(spec->nonce, in + 4, QRN_NONCE_SIZE);
  memcpy(spec->pub_key, in + 20, QRN_PUB_KEY_SIZE);
  memset(spec->zero, 0, sizeof(spec->zero));
  return true;
}

int qrn_transport_print_sec_spec(char* text, size_t size, const qrn_sec_spec_t* spec) {
  if (!text || size == 0 || !spec) return 0;
  // Base64 turns 16 bytes into 24 characters and 33 bytes into 44, so both texts fit with room to
  // spare.
  char nonce[129] = "";
  char key[129] = "";
  ssize_t nl = osm_crypto_base64_encode(spec->nonce, QRN_NONCE_SIZE, nonce, sizeof(nonce));
  ssize_t kl = osm_crypto_base64_encode(spec->pub_key, QRN_PUB_KEY_SIZE, key, sizeof(key));
  // The lengths are clamped at 0 because printf takes a negative precision as no limit; a failed
  // encoding thus shows as an empty value.
  return osm_snprintf(text, size, "\nKDF Type  : %s\nKDF Info  : %u\nAuth Type : %s\nNonce     : %.*s\nPublicKey : %.*s",
                      qrn_kdf_type_get_name(spec->kdf_type), spec->kdf_info, qrn_auth_type_get_name(spec->auth_type),
                      static_cast<int>(nl > 0 ? nl : 0), nonce, static_cast<int>(kl > 0 ? kl : 0), key);
}

// Chunks are handed over as they are met, before the rest has been checked. A result of -1
// therefore does not mean that fn was never called: visitors may already have acted on the chunks
// ahead of the fault.
int qrn_transport_walk_chunks(const char* name, const uint8_t* data, size_t size, qrn_chunk_visit_fn fn,
                              void* user) {
  if (!name) name = "";
  int delivered = 0;
  size_t off = 0;
  // An area with no chunk at all ends here too: a packet always carries one.
  do {
    size_t left = size - off;
    if (left < QRN_CHUNK_HDR_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot process quarn receive. size(%zu) left_size(%zu) < sizeof(qrn_chunk_hdr_t)",
              name, size, left);
      return -1;
    }
    qrn_chunk_hdr_t ch = qrn_chunk_hdr_read(data + off);
    // The check above guarantees left >= 2, so the subtraction cannot wrap. With 10 bytes left, a
    // length of 8 just fits and 9 is a fault.
    if (ch.length > left - QRN_CHUNK_HDR_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot process quarn receive. invalid hdr.length(%u), size=%zu, left_size=%zu",
              name, ch.length, size, left);
      return -1;
    }
    const uint8_t* body = data + off + QRN_CHUNK_HDR_SIZE;
    if (ch.type == 0 || ch.type > 3) {
      // The level is tested first so that the dump is formatted only when it can be logged.
      if (osm_log_level.load(std::memory_order_relaxed) >= 2) {
        char dump[8192];
        osm_hexdump(dump, sizeof(dump), data + off, QRN_CHUNK_HDR_SIZE + ch.length);
        OSM_LOG_LINES(OSM_LOG_MAJ, kTag, dump,
                      "\nreceived packet with unknown chunk type(%x)\n----------------- PACKET ------------------\n",
                      ch.type);
      }
    } else {
      // The encrypted flag is not acted on here: the visitor gets the body as it arrived. For a
      // length of 0 at the end of the area, body points just past the data and must not be read.
      if (fn) fn(&ch, body, user);
      ++delivered;
    }
    // Even an empty chunk moves the offset by 2, so the loop always ends.
    off += QRN_CHUNK_HDR_SIZE + ch.length;
  } while (off < size);
  // This is 0, not -1, when the area is well formed but holds only unknown chunk types.
  return delivered;
}

// ---- datagrams from sources without a transport --------------------------------

namespace {

// Protobuf wire types.
enum : uint32_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// A cursor over protobuf bytes; every read stays within [p, end).
struct pb_reader {
  const uint8_t* p;
  const uint8_t* end;

  // Seven bits per byte, lowest group first, with the high bit set on all but the last byte: 0x96
  // 0x01 gives 22 + (1 << 7) = 150. Fails when the bytes run out or when a tenth byte still asks
  // for more.
  bool varint(uint64_t* out) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
      const uint8_t b = *p++;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        *out = v;
        return true;
      }
    }
    return false;
  }
  // The next field's number and wire type, and for a length-delimited one
  // its bytes; false at a fault (the reader is then unusable).
  bool field(uint32_t* number, uint32_t* wire, uint64_t* value, pb_reader* bytes) {
    uint64_t key;
    if (!varint(&key)) return false;
    *number = static_cast<uint32_t>(key >> 3);
    *wire = static_cast<uint32_t>(key & 7);
    // Protobuf field numbers run from 1 to 2^29 - 1. The upper bound is tested on the 64-bit key,
    // since *number has already been cut to 32 bits and could look valid.
    if (*number == 0 || key >> 3 > 0x1fffffff) return false;
    switch (*wire) {
      case kVarint:
        return varint(value);
      case kFixed64:
      case kFixed32: {
        const size_t n = *wire == kFixed64 ? 8 : 4;
        // Compares with the bytes left rather than forming p + n first, which could point beyond
        // the buffer. The fixed-width value itself is skipped, and *value stays as the caller set
        // it.
        if (static_cast<size_t>(end - p) < n) return false;
        p += n;
        return true;
      }
      case kLen: {
        uint64_t n;
        // The 64-bit length is checked before any pointer is made from it, so a huge value cannot
        // wrap around.
        if (!varint(&n) || n > static_cast<uint64_t>(end - p)) return false;
        *bytes = pb_reader{p, p + n};
        p += n;
        return true;
      }
      default:  // groups are not part of these messages
        return false;
    }
  }
};

// Gathered over all hdr occurrences in one message. The flags are only ever set and the last
// message id wins, which matches how protobuf merges a repeated submessage.
struct envelope_scan {
  bool have_hdr = false;
  bool have_id = false;
  bool names_session = false;
  uint32_t msg_id = 0;
};

// The fields of one `quarn_msg_hdr` occurrence; false when malformed.
bool scan_hdr(pb_reader r, envelope_scan* s) {
  while (r.p < r.end) {
    uint32_t number, wire;
    uint64_t value = 0;
    pb_reader bytes{nullptr, nullptr};
    if (!r.field(&number, &wire, &value, &bytes)) return false;
    // user_id, sess_id and tran_id are bytes; the others are varints.
    const bool known_len = number == 1 || number == 3 || number == 4;
    // Field numbers above 7 pass with any wire type that field() can read, so an unknown field
    // does not make the header malformed.
    const bool known_varint = number == 2 || (number >= 5 && number <= 7);
    if ((known_len && wire != kLen) || (known_varint && wire != kVarint)) return false;
    if (number == 2) {
      s->have_id = true;
      s->msg_id = static_cast<uint32_t>(value);
    } else if (number == 7) {
      // Presence alone counts, even with a value of 0.
      s->names_session = true;
    }
  }
  return true;
}

// One chunk body as a `quarn_msg`.
qrn_stranger_verdict_t screen_envelope(const uint8_t* data, size_t size) {
  pb_reader r{data, data + size};
  envelope_scan s;
  // An empty body skips this loop and is rejected below for its missing hdr.
  while (r.p < r.end) {
    uint32_t number, wire;
    uint64_t value = 0;
    pb_reader bytes{nullptr, nullptr};
    if (!r.field(&number, &wire, &value, &bytes)) return QRN_STRANGER_BAD_MESSAGE;
    // hdr and the three bodies are all length-delimited.
    if (number >= 1 && number <= 4 && wire != kLen) return QRN_STRANGER_BAD_MESSAGE;
    if (number == 1) {
      s.have_hdr = true;
      if (!scan_hdr(bytes, &s)) return QRN_STRANGER_BAD_MESSAGE;
    }
  }
  if (!s.have_hdr || !s.have_id) return QRN_STRANGER_BAD_MESSAGE;
  // Bits 12 to 15 of the id are the class and bits 8 to 11 the kind: 0x1234 has class 1 and kind
  // 2. The class is checked first, so an id with a bad class counts as malformed whatever its
  // kind.
  const uint32_t cls = (s.msg_id >> 12) & 0xf;
  const uint32_t kind = (s.msg_id >> 8) & 0xf;
  if (cls < 1 || cls > 3) return QRN_STRANGER_BAD_MESSAGE;
  if ((kind != QRN_MSG_TYPE_REQ && kind != QRN_MSG_TYPE_RPT) || s.names_session) return QRN_STRANGER_NOT_NEW;
  return QRN_STRANGER_OK;
}

}  // namespace

// The order of the checks decides which verdict is reported when several apply, and the first
// chunk that fails settles it for the whole datagram.
qrn_stranger_verdict_t qrn_transport_screen_stranger(const uint8_t* data, size_t size) {
  if (!data || size < QRN_FIXED_HDR_SIZE) return QRN_STRANGER_NOT_SIGNALLING;
  const qrn_fixed_hdr_t hdr = qrn_fixed_hdr_read(data);
  if (!qrn_fixed_hdr_is_signalling(&hdr)) return QRN_STRANGER_NOT_SIGNALLING;
  // The sizes must match exactly, so both a truncated datagram and one with trailing bytes are
  // refused.
  if (size - QRN_FIXED_HDR_SIZE != hdr.length) return QRN_STRANGER_BAD_LENGTH;
  // Tested before the sequence number, so that a packet with a spec is reported as protected and
  // not as having a bad header.
  if (hdr.spec) return QRN_STRANGER_PROTECTED;
  if (hdr.media || hdr.reserved || hdr.sequence) return QRN_STRANGER_BAD_HEADER;
  size_t off = QRN_FIXED_HDR_SIZE;
  // Without this an empty payload would skip the loop and come out as OK.
  if (off == size) return QRN_STRANGER_BAD_CHUNKS;
  while (off < size) {
    if (size - off < QRN_CHUNK_HDR_SIZE) return QRN_STRANGER_BAD_CHUNKS;
    const qrn_chunk_hdr_t ch = qrn_chunk_hdr_read(data + off);
    off += QRN_CHUNK_HDR_SIZE;
    // Stricter than qrn_transport_walk_chunks, which steps over unknown chunk types: here one of
    // them rejects the datagram.
    if (ch.length > size - off || ch.type == 0 || ch.type > 3) return QRN_STRANGER_BAD_CHUNKS;
    if (ch.encrypted) return QRN_STRANGER_PROTECTED;
    const qrn_stranger_verdict_t v = screen_envelope(data + off, ch.length);
    if (v != QRN_STRANGER_OK) return v;
    off += ch.length;
  }
  return QRN_STRANGER_OK;
}

// The switch has no default, so compilers that check enum switches can point out a verdict without
// a name; values outside the enum reach the final return.
const char* qrn_stranger_verdict_get_name(qrn_stranger_verdict_t verdict) {
  switch (verdict) {
    case QRN_STRANGER_OK: return "ok";
    case QRN_STRANGER_NOT_SIGNALLING: return "not a signalling packet";
    case QRN_STRANGER_BAD_LENGTH: return "length mismatch";
    case QRN_STRANGER_BAD_HEADER: return "bad fixed header";
    case QRN_STRANGER_PROTECTED: return "protected packet without keys";
    case QRN_STRANGER_BAD_CHUNKS: return "bad chunks";
    case QRN_STRANGER_BAD_MESSAGE: return "malformed message";
    case QRN_STRANGER_NOT_NEW: return "not a new request";
  }
  return "unknown";
}
