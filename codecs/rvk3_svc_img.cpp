#include "codecs/rvk3_svc_img.h"

#include <libyuv/scale.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

static const char kTag[] = "rvk3";

namespace {

struct ResClassRange {
  int32_t res_class;
  uint32_t lowest;
  uint32_t highest;
};

// Tried in this order; the ranges overlap, so the first match wins.
constexpr ResClassRange kResClasses[] = {
    {RVK3_RES_QVGA, 160 * 120 + 1, 480 * 360},
    {RVK3_RES_VGA, 320 * 240 + 1, 960 * 720},
    {RVK3_RES_HD, 640 * 480 + 1, 1920 * 1440},
};

// Compensates one row of n samples.
typedef void (*comp_row_fn)(uint8_t* dst, const uint8_t* base, const uint8_t* diff, uint32_t n);

std::atomic<comp_row_fn> g_comp_row{nullptr};
osm_once_t g_comp_once;  // guards the choice of g_comp_row

inline uint8_t comp_sample(uint8_t diff, uint8_t base) {
  int32_t c = base + 2 * (diff - 128);
  return static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
}

void comp_row_plain(uint8_t* dst, const uint8_t* base, const uint8_t* diff, uint32_t n) {
  for (uint32_t x = 0; x < n; ++x) dst[x] = comp_sample(diff[x], base[x]);
}

// Four samples per 32-bit word: (s >> 1) | 0x80 minus (b >> 1) never borrows
// across bytes, and bit 0 shifted in from the next byte lands in bit 7, which
// the | overwrites.
void diff_row(uint8_t* dst, const uint8_t* src, const uint8_t* base, uint32_t n) {
  uint32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    uint32_t s, b;
    std::memcpy(&s, src + x, 4);
    std::memcpy(&b, base + x, 4);
    const uint32_t d = ((s >> 1) | 0x80808080u) - ((b >> 1) & 0x7f7f7f7fu);
    std::memcpy(dst + x, &d, 4);
  }
  for (; x < n; ++x) dst[x] = static_cast<uint8_t>(128 + (src[x] >> 1) - (base[x] >> 1));
}

// Start of row r of a plane.
inline uint8_t* row_ptr(const vpx_image_t* img, int plane, uint32_t r) {
  return img->planes[plane] + static_cast<ptrdiff_t>(r) * img->stride[plane];
}

// Samples of a chroma row or column for `n` luma samples, rounded up as the
// I420 planes are laid out.
inline uint32_t chroma_len(uint32_t n, unsigned int shift) { return (n + (1u << shift) - 1) >> shift; }

void rvk3_init_comp_func(void*) {
  // Only the plain unit exists; the compiler vectorises its row loop.
  OSM_LOG(OSM_LOG_MIN, kTag, "This device not supports SIMD.");
  g_comp_row.store(&comp_row_plain, std::memory_order_release);
}

}  // namespace

vpx_image_t* _rvk3_svc_get_diff_img(vpx_image_t* dst, const vpx_image_t* src, const vpx_image_t* base) {
  if (!src || !base) {
    OSM_LOG_ASSERT("Invalid parameter. src_img: %p, base_img: %p", static_cast<const void*>(src),
                   static_cast<const void*>(base));
    return nullptr;
  }
  const uint32_t w = src->d_w == base->d_w ? src->d_w : 0;
  const uint32_t h = src->d_h == base->d_h ? src->d_h : 0;
  if (!dst) {
    OSM_LOG_ASSERT("Invalid parameter. dst_img: %p", static_cast<void*>(dst));
    return nullptr;
  }
  if (dst->d_w != w || dst->d_h != h) {
    OSM_LOG_ASSERT("Invalid resolution of dst_img (%ux%u) ", dst->d_w, dst->d_h);
    return nullptr;
  }
  if (w == 0 || h == 0) {
    OSM_LOG_ASSERT("The resolutions of source images are not equal, (%u,%u) (%u,%u).", src->d_w, src->d_h,
                   base->d_w, base->d_h);
    return nullptr;
  }
  if (src->fmt != base->fmt) {
    OSM_LOG_ASSERT("The format of source images are not equal, %d, %d.", src->fmt, base->fmt);
    return nullptr;
  }
  const uint32_t cw = chroma_len(w, src->x_chroma_shift);
  const uint32_t ch = chroma_len(h, src->y_chroma_shift);
  for (uint32_t r = 0; r < h; ++r) {
    diff_row(row_ptr(dst, VPX_PLANE_Y, r), row_ptr(src, VPX_PLANE_Y, r), row_ptr(base, VPX_PLANE_Y, r), w);
    if (r >= ch) continue;
    for (int p = VPX_PLANE_U; p <= VPX_PLANE_V; ++p)
      diff_row(row_ptr(dst, p, r), row_ptr(src, p, r), row_ptr(base, p, r), cw);
  }
  return dst;
}

int32_t rvk3_compensate_img(vpx_image_t* dst, const vpx_image_t* base, const vpx_image_t* diff) {
  if (!dst || !base || !diff) {
    OSM_LOG_ASSERT("Invalid parameter. dst_img: %p, base_img: %p, diff_img: %p", static_cast<void*>(dst),
                   static_cast<const void*>(base), static_cast<const void*>(diff));
    return 1;
  }
  const uint32_t w = base->d_w == diff->d_w ? base->d_w : 0;
  const uint32_t h = base->d_h == diff->d_h ? base->d_h : 0;
  if (w == 0 || h == 0) {
    OSM_LOG_ASSERT("Invalid resolution, diff-img:(%dx%d), low-img:(%dx%d)", diff->d_w, diff->d_h, base->d_w,
                   base->d_h);
    return 1;
  }
  // Writing w x h samples into a smaller picture would run past its planes.
  if (dst->d_w < w || dst->d_h < h) {
    OSM_LOG_ASSERT("Invalid resolution of dst_img (%ux%u) ", dst->d_w, dst->d_h);
    return 1;
  }
  osm_once(&g_comp_once, &rvk3_init_comp_func, nullptr);
  const comp_row_fn row = g_comp_row.load(std::memory_order_acquire);
  if (!row) {
    OSM_LOG_ASSERT("rvk3_compensate_img_unit function is not initialized.");
    return 1;
  }
  const uint32_t cw = chroma_len(w, dst->x_chroma_shift);
  const uint32_t ch = chroma_len(h, dst->y_chroma_shift);
  for (uint32_t r = 0; r < h; ++r) {
    row(row_ptr(dst, VPX_PLANE_Y, r), row_ptr(base, VPX_PLANE_Y, r), row_ptr(diff, VPX_PLANE_Y, r), w);
    if (r >= ch) continue;
    for (int p = VPX_PLANE_U; p <= VPX_PLANE_V; ++p)
      row(row_ptr(dst, p, r), row_ptr(base, p, r), row_ptr(diff, p, r), cw);
  }
  return 0;
}

void rvk3_compensate_img_unit(uint8_t diff, uint8_t base, uint8_t* out) {
  if (out) *out = comp_sample(diff, base);
}

int32_t rvk3_get_resolution_class_from_wxh(int32_t w, int32_t h) {
  const uint32_t p = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
  for (const ResClassRange& c : kResClasses)
    if (c.lowest <= p && p <= c.highest) return c.res_class;
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to find optimal resolution class for %dx%d", w, h);
  return RVK3_RES_NONE;
}

vpx_image_t* rvk3_get_scaled_img(vpx_image_t* dst, const vpx_image_t* src, uint32_t w, uint32_t h) {
  if (!dst) {
    OSM_LOG_ASSERT("Invalid parameter. dst_img: %p", static_cast<void*>(dst));
    return nullptr;
  }
  if (dst->d_w != w || dst->d_h != h) {
    OSM_LOG_ASSERT("Invalid resolution of dst_img (%ux%u) ", dst->d_w, dst->d_h);
    return nullptr;
  }
  if (!src) {
    OSM_LOG_ASSERT("Invalid parameter. src_img: %p", static_cast<const void*>(src));
    return nullptr;
  }
  const int res = libyuv::I420Scale(
      src->planes[VPX_PLANE_Y], src->stride[VPX_PLANE_Y], src->planes[VPX_PLANE_U], src->stride[VPX_PLANE_U],
      src->planes[VPX_PLANE_V], src->stride[VPX_PLANE_V], static_cast<int>(src->d_w), static_cast<int>(src->d_h),
      dst->planes[VPX_PLANE_Y], dst->stride[VPX_PLANE_Y], dst->planes[VPX_PLANE_U], dst->stride[VPX_PLANE_U],
      dst->planes[VPX_PLANE_V], dst->stride[VPX_PLANE_V], static_cast<int>(w), static_cast<int>(h),
      libyuv::kFilterBox);
  if (res != 0) {
    OSM_LOG_ASSERT("Failed to I420Scale, src[%ux%u], dst[%ux%u]", src->d_w, src->d_h, w, h);
    return nullptr;
  }
  return dst;
}
