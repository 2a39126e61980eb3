// H.264 streams for the decoding benchmarks: pictures coded once through the
// RVK3 front end's encoder, kept in its length-prefixed form and as Annex-B
// access units (libavcodec's input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk_codec.h"

namespace bench {

struct AvcStream {
  std::vector<std::vector<uint8_t>> lp, annexb;
};

// Codes pictures 0 .. frames (one more than kept: the encoder may hold one
// back), `ticks` of the 90 kHz clock apart; picture(f) gives picture f as an
// I420 image of w x h. Empty when the encoder does not open.
template <class Picture>
AvcStream EncodeAvcStream(unsigned w, unsigned h, unsigned kbps, unsigned frames, unsigned ticks, Picture picture) {
  AvcStream s;
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg);
  cfg.g_w = w;
  cfg.g_h = h;
  cfg.g_timebase = {1, 90000};
  cfg.rc_target_bitrate = kbps;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, &rvk3_avc_cx_iface, &cfg, 0) != VPX_CODEC_OK) return s;
  for (unsigned f = 0; f <= frames; ++f) {
    vpx_image_t img = picture(f);
    rvk_codec_encode(&ctx, &img, static_cast<int64_t>(f) * ticks, ticks, 0);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it)) {
      const auto* d = static_cast<const uint8_t*>(pkt->data.rvk.buf);
      s.lp.emplace_back(d, d + pkt->data.rvk.sz);
      // Each 4-byte big-endian length becomes a 4-byte start code.
      std::vector<uint8_t> a = s.lp.back();
      for (size_t pos = 0; pos + 4 <= a.size();) {
        const size_t n = static_cast<size_t>(a[pos]) << 24 | static_cast<size_t>(a[pos + 1]) << 16 |
                         static_cast<size_t>(a[pos + 2]) << 8 | a[pos + 3];
        a[pos] = a[pos + 1] = a[pos + 2] = 0;
        a[pos + 3] = 1;
        pos += 4 + n;
      }
      s.annexb.push_back(std::move(a));
    }
  }
  rvk_codec_destroy(&ctx);
  return s;
}

}  // namespace bench
