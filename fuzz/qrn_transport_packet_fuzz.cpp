// Received signalling packets through the packet reader: the fixed header,
// the security spec with its print, the chunk walk, and the tag check and
// chunk decryption under a fixed set of receive keys. Every input is read
// within its bytes or refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "signalling/qrn_transport_crypt.h"
#include "signalling/qrn_transport_packet.h"

namespace {

qrn_crypt_env_t g_env{};

struct Walk {
  size_t end;  // bytes the walk may touch, from the area start
  const uint8_t* area;
};

void visit(const qrn_chunk_hdr_t* ch, const uint8_t* body, void* user) {
  auto* w = static_cast<Walk*>(user);
  if (body < w->area || body + ch->length > w->area + w->end) abort();
  if (ch->type == 0 || ch->type > 3) abort();
  if (!ch->encrypted) return;
  uint8_t plain[QRN_CHUNK_MAX_SIZE];
  if (qrn_crypt_env_transform(&g_env, 1, 0, body, ch->length, plain, sizeof(plain)) != ch->length) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  uint8_t secret[32], a[33], b[33];
  for (int i = 0; i < 33; ++i) {
    if (i < 32) secret[i] = static_cast<uint8_t>(i);
    a[i] = static_cast<uint8_t>(0x40 + i);
    b[i] = static_cast<uint8_t>(0x80 + i);
  }
  g_env.kdf_type = QRN_KDF_HKDF_HMAC_SHA512;
  g_env.auth_hash = QRN_AUTH_HMAC_SHA256;
  g_env.nonce_len = 16;
  if (!qrn_transport_derive_aes_param(secret, sizeof(secret), a, sizeof(a), b, sizeof(b), &g_env)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < QRN_FIXED_HDR_SIZE) return 0;
  qrn_fixed_hdr_t hdr = qrn_fixed_hdr_read(data);
  uint8_t again[4];
  qrn_fixed_hdr_write(again, &hdr);
  for (int i = 0; i < 4; ++i)
    if (again[i] != data[i]) abort();
  if (!qrn_fixed_hdr_is_signalling(&hdr)) return 0;

  size_t len = size;
  size_t body_len = 0;
  if (qrn_crypt_env_check_auth(&g_env, "fuzz", data, size, &body_len) == QRN_AUTH_OK) {
    if (body_len > size) abort();
    len = body_len;
  }
  size_t off = QRN_FIXED_HDR_SIZE;
  if (hdr.spec) {
    qrn_sec_spec_t spec;
    if (!qrn_transport_parse_sec_spec(data + off, len - off, &spec)) return 0;
    char text[512];
    if (qrn_transport_print_sec_spec(text, sizeof(text), &spec) < 0) abort();
    qrn_sec_spec_is_supported(&spec);
    off += QRN_SEC_SPEC_SIZE;
  }
  Walk w{len - off, data + off};
  int n = qrn_transport_walk_chunks("fuzz", data + off, len - off, visit, &w);
  if (n < -1) abort();
  return 0;
}
