// Received RVK3 frames through the decoder: each input is a run of frames,
// each behind its 3-byte layer header, which also delimits it (a header that
// cannot be right hands the rest of the input to the decoder as one frame, so
// that the refusal paths are met too). Every frame goes to the decoder,
// pictures are fetched and copied, and the per-layer controls are asked.
#include <vpx/vp8dx.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/rvk3_dec.h"
#include "codecs/rvk_codec.h"

namespace {

// Whether a VP8 key frame's header declares at most 1920x1088: larger ones
// only make libvpx allocate and fill huge frames.
bool SaneSize(const uint8_t* f, size_t n) {
  if (n < 10 || (f[0] & 1)) return true;
  const uint32_t w = (f[6] | (f[7] << 8)) & 0x3fff, h = (f[8] | (f[9] << 8)) & 0x3fff;
  return w * h <= 1920u * 1088u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 262144) return 0;
  rvk_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.layer_header = 1;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_dec_init(&ctx, &rvk3_dx_iface, &cfg, 0) != VPX_CODEC_OK) abort();
  vpx_image_t* copy = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 64, 48, 16);
  size_t pos = 0;
  while (pos < size) {
    const uint8_t* unit = data + pos;
    size_t len = size - pos;
    if (len >= 3) {
      const size_t announced = (unit[0] & 3u) | (size_t{unit[1]} << 2) | (size_t{unit[2]} << 10);
      if (announced >= 3 && announced <= len) len = announced;
    }
    if (len > 3 && !SaneSize(unit + 3, len - 3)) break;
    // -1 (a failed size change) is no vpx_codec_err_t value: read as an
    // integer.
    const int res = rvk_codec_decode(&ctx, unit, static_cast<uint32_t>(len));
    if (res != -1 && (res < VPX_CODEC_OK || res > VPX_CODEC_INVALID_PARAM)) abort();
    int pictures = 0;
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx, &it)) {
      if (++pictures > 1 || img->d_w == 0 || img->d_h == 0 || !img->planes[0]) abort();
    }
    if (copy) rvk_codec_control(&ctx, RVK_GET_LAYER_FRAME, copy, 0);
    for (int layer = -1; layer <= 4; ++layer)
      for (int id :
           {RVKD_GET_LAST_REF_UPDATES, RVKD_GET_FRAME_CORRUPTED, RVKD_GET_LAST_REF_USED, RVKD_GET_LAST_QUANTIZER}) {
        int v = 0;
        rvk_codec_control(&ctx, id, &v, layer);
      }
    pos += len;
  }
  vpx_img_free(copy);
  if (rvk_codec_destroy(&ctx) != VPX_CODEC_OK) abort();
  return 0;
}
