// Received RVK2 frames through the decoder's chunk walk: every chunk to its
// layer's VP8 decoder, the inter-layer reference of marked upper chunks, the
// picture hand-out and the per-layer controls. Each input is decoded twice by
// one decoder, so that the second pass meets slots that already hold a stream.
#include <vpx/vp8dx.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/rvk2_dec.h"
#include "codecs/rvk_codec.h"

namespace {

// Whether every key-frame header the walk would meet declares a picture of at
// most 1920x1088: larger ones only make libvpx allocate and fill huge frames.
bool SaneSizes(const uint8_t* p, size_t n) {
  size_t pos = 0;
  while (n - pos >= 4) {
    const uint32_t len = (uint32_t{p[pos + 1]} << 16) | (uint32_t{p[pos + 2]} << 8) | p[pos + 3];
    if (p[pos] >= 0xC0 || ((p[pos] >> 3) & 7) > 2 || len < 4 || len > n - pos) break;
    const uint8_t* f = p + pos + 4;
    if (len - 4 >= 10 && !(f[0] & 1)) {
      const uint32_t w = (f[6] | (f[7] << 8)) & 0x3fff, h = (f[8] | (f[9] << 8)) & 0x3fff;
      if (w * h > 1920u * 1088u) return false;
    }
    pos += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536 || !SaneSizes(data, size)) return 0;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_dec_init(&ctx, &rvk2_dx_iface, nullptr, 0) != VPX_CODEC_OK) abort();
  for (int pass = 0; pass < 2; ++pass) {
    // -1 (a failed size change) is no vpx_codec_err_t value: read as an integer.
    const int res = rvk_codec_decode(&ctx, data, static_cast<uint32_t>(size));
    if (res != -1 && (res < VPX_CODEC_OK || res > VPX_CODEC_INVALID_PARAM)) abort();
    int pictures = 0;
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx, &it)) {
      if (++pictures > 3 || img->d_w == 0 || img->d_h == 0 || !img->planes[0]) abort();
      // The slot's LAST reference into a picture of its buffer size.
      vpx_image_t* ref_img =
          vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, (img->d_w + 15) & ~15u, (img->d_h + 15) & ~15u, 32);
      if (ref_img) {
        vpx_ref_frame_t ref;
        ref.frame_type = VP8_LAST_FRAME;
        ref.img = *ref_img;
        for (int layer = 0; layer < 3; ++layer) rvk_codec_control(&ctx, RVK_COPY_REFERENCE, &ref, layer);
        vpx_img_free(ref_img);
      }
    }
    for (int layer = -1; layer <= 4; ++layer)
      for (int id :
           {RVKD_GET_LAST_REF_UPDATES, RVKD_GET_FRAME_CORRUPTED, RVKD_GET_LAST_REF_USED, RVKD_GET_LAST_QUANTIZER}) {
        int v = 0;
        rvk_codec_control(&ctx, id, &v, layer);
      }
  }
  if (rvk_codec_destroy(&ctx) != VPX_CODEC_OK) abort();
  return 0;
}
