// Protected packets, mutated, through cir_srtp_unprotect: the input's first
// bytes say where to flip bits and how much to cut; the rest is the RTP
// packet protected first. An unmutated packet must come back as it was; a
// mutated one is refused or decrypts within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/transport/cir_srtp.h"
#include "runtime/osm_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "fuzz_srtp", 3, 0, 4);
  static uint8_t* key = [] {
    auto* k = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, 30));
    for (int i = 0; i < 30; ++i) k[i] = static_cast<uint8_t>(i * 37 + 1);
    return k;
  }();
  if (size < 4 + 12 || size > 1400) return 0;
  const uint16_t flip_at = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const uint8_t flip = data[2];
  const uint8_t cut = data[3] & 0x0F;
  std::vector<uint8_t> plain(data + 4, data + size);
  plain[0] = static_cast<uint8_t>((plain[0] & 0x3F) | 0x80);  // version 2
  plain[0] &= 0xE0;  // no CSRCs or extension: the head is 12 bytes

  cir_srtp_t* tx = cir_srtp_create(nullptr, "srtp_tx", CIR_SRTP_DIR_SEND, 1, key, 0);
  cir_srtp_t* rx = cir_srtp_create(nullptr, "srtp_rx", CIR_SRTP_DIR_RECV, 1, key, 0);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1500, "fuzz");
  if (!tx || !rx || !f) abort();
  memcpy(cir_frame_get_pkt(f), plain.data(), plain.size());
  cir_frame_set_pkt_layout(f, 12, static_cast<uint32_t>(plain.size() - 12));
  if (cir_srtp_protect(tx, f) != 0) abort();
  uint32_t len = cir_frame_get_pkt_len(f);
  const bool mutated = flip != 0 || cut != 0;
  if (flip) cir_frame_get_pkt(f)[flip_at % len] ^= flip;
  len = cut < len ? len - cut : 0;
  // The protected bytes alone in a block of their exact size.
  std::vector<uint8_t> wire(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + len);
  cir_frame_t* g = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 0, "fuzz_rx");
  cir_frame_set_buf_with_offset(g, wire.data(), static_cast<uint32_t>(wire.size()));
  cir_frame_set_pkt_layout(g, len < 12 ? len : 12, len < 12 ? 0 : len - 12);
  const int32_t r = cir_srtp_unprotect(rx, g);
  if (!mutated && (r != 0 || cir_frame_get_pkt_len(g) != plain.size() ||
                   memcmp(cir_frame_get_pkt(g), plain.data(), plain.size()) != 0))
    abort();
  if (r == 0 && cir_frame_get_pkt_len(g) > wire.size()) abort();
  cir_frame_release(g, nullptr, "fuzz");
  cir_frame_release(f, nullptr, "fuzz");
  cir_srtp_release(tx);
  cir_srtp_release(rx);
  return 0;
}
