#include "codecs/rvk_vp8_ref.h"

#include <vpx/vpx_image.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

vpx_codec_err_t rvk_vp8_copy_reference(vpx_codec_ctx_t* vp8, vpx_ref_frame_t* ref, bool* no_memory) {
  *no_memory = false;
  const uint32_t w = ref->img.d_w, h = ref->img.d_h;
  vpx_image_t* bare = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 1);
  if (!bare) {
    *no_memory = true;
    return VPX_CODEC_MEM_ERROR;
  }
  vpx_ref_frame_t tmp = *ref;
  tmp.img = *bare;
  const vpx_codec_err_t res = vpx_codec_control(vp8, VP8_COPY_REFERENCE, &tmp);
  if (res == VPX_CODEC_OK) {
    // A YV12 picture's plane pointers say where U and V go.
    for (int plane = 0; plane < 3; ++plane) {
      const uint32_t pw = plane ? (w + 1) / 2 : w, ph = plane ? (h + 1) / 2 : h;
      for (uint32_t row = 0; row < ph; ++row)
        std::memcpy(ref->img.planes[plane] + static_cast<ptrdiff_t>(row) * ref->img.stride[plane],
                    bare->planes[plane] + static_cast<ptrdiff_t>(row) * bare->stride[plane], pw);
    }
  }
  vpx_img_free(bare);
  return res;
}
