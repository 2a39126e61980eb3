// Received SVC frames through the SVC decoder: the first byte picks the SVC
// profile (bit 0: SVC_HW), then each frame follows its 16-bit big-endian
// length (a length past the end hands the rest of the input over as one
// frame). Every frame goes to the decoder and its picture is fetched and read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/rvk3_svc_dec.h"
#include "codecs/rvk_codec.h"

namespace {

// Whether every VP8 key frame in the frame's chunks declares at most
// 1920x1088: larger ones only make libvpx allocate and fill huge frames.
bool SaneSizes(const uint8_t* f, size_t n) {
  size_t pos = 0;
  while (n - pos >= 6) {
    const size_t len = (size_t{f[pos + 2]} << 24) | (size_t{f[pos + 3]} << 16) | (size_t{f[pos + 4]} << 8) | f[pos + 5];
    const uint8_t* vp8 = f + pos + 6 + 3;
    const size_t avail = n - pos - 6;
    if (len >= 13 && len <= avail && !(vp8[0] & 1)) {
      const uint32_t w = (vp8[6] | (vp8[7] << 8)) & 0x3fff, h = (vp8[8] | (vp8[9] << 8)) & 0x3fff;
      if (w * h > 1920u * 1088u) return false;
    }
    if (len > avail) break;
    pos += 6 + len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 262144) return 0;
  rvk_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.svc_profile = (data[0] & 1) ? SVC_HW : SVC_SW;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_dec_init(&ctx, &rvk3_svc_dx_iface, &cfg, 0) != VPX_CODEC_OK) abort();
  size_t pos = 1;
  while (pos < size) {
    size_t len = size - pos;
    const uint8_t* frame = data + pos;
    if (len >= 2) {
      const size_t announced = (size_t{frame[0]} << 8) | frame[1];
      frame += 2;
      len -= 2;
      if (announced <= len) len = announced;
    }
    if (!SaneSizes(frame, len)) break;
    const int res = len ? rvk_codec_decode(&ctx, frame, static_cast<uint32_t>(len)) : VPX_CODEC_OK;
    if (res != VPX_CODEC_OK && res != VPX_CODEC_ERROR) abort();
    vpx_codec_iter_t it = nullptr;
    if (const vpx_image_t* img = rvk_codec_get_frame(&ctx, &it)) {
      if (img->d_w == 0 || img->d_h == 0 || !img->planes[0]) abort();
      // Read every sample of the picture handed out.
      unsigned sum = 0;
      for (int p = 0; p < 3; ++p) {
        const unsigned w = p ? (img->d_w + 1) / 2 : img->d_w, h = p ? (img->d_h + 1) / 2 : img->d_h;
        for (unsigned y = 0; y < h; ++y)
          for (unsigned x = 0; x < w; ++x) sum += img->planes[p][static_cast<size_t>(y) * img->stride[p] + x];
      }
      if (sum == 0xffffffffu) abort();
      if (rvk_codec_get_frame(&ctx, &it)) abort();
    }
    pos = static_cast<size_t>(frame - data) + len;
  }
  if (rvk_codec_destroy(&ctx) != VPX_CODEC_OK) abort();
  return 0;
}
