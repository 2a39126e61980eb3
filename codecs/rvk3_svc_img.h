// Picture operations of the spatial SVC codec and the RVK3 encoders: the
// resolution class of a picture size, box-filter scaling of I420 pictures, the
// differential picture of a source over a base picture, and the compensation
// that rebuilds a picture from a base and a decoded differential picture.
//
// Pictures are libvpx `vpx_image_t` descriptors in I420 layout; the caller owns
// them. Nothing here allocates; the only state is the process-wide choice of
// the compensation unit, made once on first use.
#pragma once

#include <vpx/vpx_image.h>

#include <cstdint>

// Resolution classes (the media engine's numbering).
#define RVK3_RES_THUMBNAIL 0
#define RVK3_RES_QVGA 1
#define RVK3_RES_VGA 2
#define RVK3_RES_HD 3
#define RVK3_RES_4K 4
#define RVK3_RES_NONE 5

// Class 1..3 of w x h pixels, or RVK3_RES_NONE.
int32_t rvk3_get_resolution_class_from_wxh(int32_t w, int32_t h);

// Scales src (box filter) into dst, which must already be w x h. Returns dst, or null.
vpx_image_t* rvk3_get_scaled_img(vpx_image_t* dst, const vpx_image_t* src, uint32_t w, uint32_t h);

// dst = 128 + (src >> 1) - (base >> 1) per sample; src and base of one size and
// format, dst of that size. Returns dst, or null.
vpx_image_t* _rvk3_svc_get_diff_img(vpx_image_t* dst, const vpx_image_t* src, const vpx_image_t* base);

// dst = clamp(base + 2 x (diff - 128), 0, 255) per sample over the common size
// of base and diff; dst at least that size. Returns 0, or 1 on failure.
int32_t rvk3_compensate_img(vpx_image_t* dst, const vpx_image_t* base, const vpx_image_t* diff);

// One compensated sample.
void rvk3_compensate_img_unit(uint8_t diff, uint8_t base, uint8_t* out);
