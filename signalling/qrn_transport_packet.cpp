#include "signalling/qrn_transport_packet.h"

#include <cstring>

#include "runtime/osm_crypto.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

namespace {

constexpr const char* kTag = "QRN_TP";

}  // namespace

qrn_chunk_hdr_t qrn_chunk_hdr_decode(uint16_t word) {
  qrn_chunk_hdr_t h;
  h.type = static_cast<uint8_t>(word >> 12);
  h.encrypted = static_cast<uint8_t>((word >> 11) & 1u);
  h.length = static_cast<uint16_t>(word & 0x7ffu);
  return h;
}

uint16_t qrn_chunk_hdr_encode(const qrn_chunk_hdr_t* hdr) {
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
  char nonce[129] = "";
  char key[129] = "";
  ssize_t nl = osm_crypto_base64_encode(spec->nonce, QRN_NONCE_SIZE, nonce, sizeof(nonce));
  ssize_t kl = osm_crypto_base64_encode(spec->pub_key, QRN_PUB_KEY_SIZE, key, sizeof(key));
  return osm_snprintf(text, size, "\nKDF Type  : %s\nKDF Info  : %u\nAuth Type : %s\nNonce     : %.*s\nPublicKey : %.*s",
                      qrn_kdf_type_get_name(spec->kdf_type), spec->kdf_info, qrn_auth_type_get_name(spec->auth_type),
                      static_cast<int>(nl > 0 ? nl : 0), nonce, static_cast<int>(kl > 0 ? kl : 0), key);
}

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
    if (ch.length > left - QRN_CHUNK_HDR_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot process quarn receive. invalid hdr.length(%u), size=%zu, left_size=%zu",
              name, ch.length, size, left);
      return -1;
    }
    const uint8_t* body = data + off + QRN_CHUNK_HDR_SIZE;
    if (ch.type == 0 || ch.type > 3) {
      if (osm_log_level.load(std::memory_order_relaxed) >= 2) {
        char dump[8192];
        osm_hexdump(dump, sizeof(dump), data + off, QRN_CHUNK_HDR_SIZE + ch.length);
        OSM_LOG(OSM_LOG_MAJ, kTag, "\nreceived packet with unknown chunk type(%x)\n----------------- PACKET ------------------\n%s",
                ch.type, dump);
      }
    } else {
      if (fn) fn(&ch, body, user);
      ++delivered;
    }
    off += QRN_CHUNK_HDR_SIZE + ch.length;
  } while (off < size);
  return delivered;
}
