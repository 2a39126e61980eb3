#include "codecs/rvk3_svc_img.h"

#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

// An I420 picture over its own buffer with a chosen luma stride (chroma
// strides half of it, rounded up); bytes outside the picture hold `pad`.
class Picture {
 public:
  Picture(unsigned w, unsigned h, int stride, uint8_t pad = 0xA5) {
    const int cstride = (stride + 1) / 2;
    const size_t ysize = static_cast<size_t>(stride) * h;
    const size_t csize = static_cast<size_t>(cstride) * ((h + 1) / 2);
    buf_.assign(ysize + 2 * csize + 1, pad);
    std::memset(&img_, 0, sizeof(img_));
    // vpx_img_wrap gives the I420 layout; the strides are set here.
    vpx_img_wrap(&img_, VPX_IMG_FMT_I420, w ? w : 1, h ? h : 1, 1, buf_.data());
    img_.d_w = w;
    img_.d_h = h;
    img_.stride[VPX_PLANE_Y] = stride;
    img_.stride[VPX_PLANE_U] = img_.stride[VPX_PLANE_V] = cstride;
    img_.planes[VPX_PLANE_Y] = buf_.data();
    img_.planes[VPX_PLANE_U] = buf_.data() + ysize;
    img_.planes[VPX_PLANE_V] = buf_.data() + ysize + csize;
  }
  vpx_image_t* img() { return &img_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  unsigned PlaneW(int p) const { return p ? (img_.d_w + 1) / 2 : img_.d_w; }
  unsigned PlaneH(int p) const { return p ? (img_.d_h + 1) / 2 : img_.d_h; }
  uint8_t& At(int p, unsigned x, unsigned y) { return img_.planes[p][y * img_.stride[p] + x]; }
  // Which bytes of the buffer are picture samples.
  std::vector<bool> Inside() const {
    std::vector<bool> in(buf_.size(), false);
    for (int p = 0; p < 3; ++p)
      for (unsigned y = 0; y < PlaneH(p); ++y)
        for (unsigned x = 0; x < PlaneW(p); ++x)
          in[static_cast<size_t>(img_.planes[p] - buf_.data()) + y * img_.stride[p] + x] = true;
    return in;
  }
  void Fill(std::mt19937& rng) {
    for (int p = 0; p < 3; ++p)
      for (unsigned y = 0; y < PlaneH(p); ++y)
        for (unsigned x = 0; x < PlaneW(p); ++x) At(p, x, y) = static_cast<uint8_t>(rng());
  }
  void Fill(uint8_t v) {
    for (int p = 0; p < 3; ++p)
      for (unsigned y = 0; y < PlaneH(p); ++y)
        for (unsigned x = 0; x < PlaneW(p); ++x) At(p, x, y) = v;
  }

 private:
  std::vector<uint8_t> buf_;
  vpx_image_t img_;
};

// ---- resolution classes ----

TEST(Rvk3Img, ResolutionClasses) {
  LogCapture cap;
  const struct {
    int32_t w, h, cls;
  } cases[] = {
      {320, 240, 1},  {480, 360, 1},   {161, 120, 1},   {480, 361, 2},  {640, 480, 2}, {960, 720, 2},
      {1280, 720, 3}, {1920, 1080, 3}, {1920, 1440, 3}, {160, 120, 5},  {3840, 2160, 5}, {0, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    cap.Clear();
    EXPECT_EQ(rvk3_get_resolution_class_from_wxh(c.w, c.h), c.cls);
    EXPECT_EQ(cap.Has("rvk3", "Failed to find optimal resolution class for " + std::to_string(c.w) + "x" +
                                  std::to_string(c.h)),
              c.cls == 5);
  }
}

// ---- differential picture ----

TEST(Rvk3Img, DifferentialSamples) {
  const struct {
    uint8_t s, b, d;
  } cases[] = {{255, 0, 255}, {0, 255, 1}, {77, 77, 128}, {200, 10, 223}, {1, 0, 128}};
  for (const auto& c : cases) {
    Picture src(8, 2, 8), base(8, 2, 8), dst(8, 2, 8);
    src.Fill(c.s);
    base.Fill(c.b);
    ASSERT_EQ(_rvk3_svc_get_diff_img(dst.img(), src.img(), base.img()), dst.img());
    for (int p = 0; p < 3; ++p) EXPECT_EQ(dst.At(p, 0, 0), c.d) << int(c.s) << "/" << int(c.b);
    EXPECT_EQ(dst.At(0, 7, 1), c.d);
  }
}

// The four-at-a-time words agree with the per-sample formula, on odd sizes and
// strides wider than the picture; nothing outside the picture is written.
TEST(Rvk3Img, DifferentialMatchesPerSampleFormula) {
  std::mt19937 rng(7);
  const struct {
    unsigned w, h;
    int stride;
  } sizes[] = {{1, 1, 3}, {3, 5, 9}, {37, 23, 53}, {64, 16, 64}, {65, 33, 96}, {7, 2, 8}};
  for (const auto& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    Picture src(sz.w, sz.h, sz.stride + 2), base(sz.w, sz.h, sz.stride + 6), dst(sz.w, sz.h, sz.stride, 0x3C);
    src.Fill(rng);
    base.Fill(rng);
    const std::vector<uint8_t> before = dst.bytes();
    ASSERT_EQ(_rvk3_svc_get_diff_img(dst.img(), src.img(), base.img()), dst.img());
    for (int p = 0; p < 3; ++p) {
      for (unsigned y = 0; y < dst.PlaneH(p); ++y) {
        for (unsigned x = 0; x < dst.PlaneW(p); ++x) {
          const int want = 128 + (src.At(p, x, y) >> 1) - (base.At(p, x, y) >> 1);
          ASSERT_EQ(dst.At(p, x, y), want) << "plane " << p << " at " << x << "," << y;
        }
      }
    }
    const std::vector<bool> inside = dst.Inside();
    for (size_t i = 0; i < before.size(); ++i) {
      if (!inside[i]) {
        ASSERT_EQ(dst.bytes()[i], 0x3C) << "byte " << i << " outside the picture";
      }
    }
  }
}

TEST(Rvk3Img, DifferentialRefusals) {
  LogCapture cap;
  Picture src(640, 360, 640), base(640, 362, 640), dst(640, 360, 640), flat(640, 0, 640);
  EXPECT_EQ(_rvk3_svc_get_diff_img(dst.img(), src.img(), base.img()), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_rvk3_svc_get_diff_img", "Invalid resolution of dst_img (640x360) "));
  cap.Clear();
  EXPECT_EQ(_rvk3_svc_get_diff_img(flat.img(), src.img(), base.img()), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_rvk3_svc_get_diff_img",
                        "The resolutions of source images are not equal, (640,360) (640,362)."));
  EXPECT_EQ(_rvk3_svc_get_diff_img(nullptr, src.img(), src.img()), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_rvk3_svc_get_diff_img", "Invalid parameter. dst_img: (nil)"));
  Picture other(640, 360, 640);
  other.img()->fmt = VPX_IMG_FMT_I422;
  EXPECT_EQ(_rvk3_svc_get_diff_img(dst.img(), src.img(), other.img()), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_rvk3_svc_get_diff_img", "The format of source images are not equal, 258, 261."));
  EXPECT_EQ(_rvk3_svc_get_diff_img(dst.img(), nullptr, src.img()), nullptr);
}

// ---- compensation ----

TEST(Rvk3Img, CompensationUnit) {
  const struct {
    uint8_t base, diff, out;
  } cases[] = {{10, 200, 154}, {250, 200, 255}, {10, 1, 0}, {100, 128, 100}, {0, 255, 254}, {255, 0, 0}};
  for (const auto& c : cases) {
    uint8_t out = 0;
    rvk3_compensate_img_unit(c.diff, c.base, &out);
    EXPECT_EQ(out, c.out) << int(c.base) << " + " << int(c.diff);
  }
}

// An uncoded differential rebuilds the source with the base's lowest bits.
TEST(Rvk3Img, CompensatingUncodedDifferentialRestoresSource) {
  LogCapture cap;
  std::mt19937 rng(11);
  for (unsigned w : {33u, 64u}) {
    Picture src(w, 19, 80), base(w, 19, 72), diff(w, 19, 96), dst(w, 19, 100);
    src.Fill(rng);
    base.Fill(rng);
    ASSERT_NE(_rvk3_svc_get_diff_img(diff.img(), src.img(), base.img()), nullptr);
    ASSERT_EQ(rvk3_compensate_img(dst.img(), base.img(), diff.img()), 0);
    for (int p = 0; p < 3; ++p)
      for (unsigned y = 0; y < dst.PlaneH(p); ++y)
        for (unsigned x = 0; x < dst.PlaneW(p); ++x)
          ASSERT_EQ(dst.At(p, x, y), (src.At(p, x, y) & 0xFE) | (base.At(p, x, y) & 1))
              << "plane " << p << " at " << x << "," << y;
  }
  // The unit is chosen once per process.
  EXPECT_LE(cap.Count("rvk3"), 1);
}

TEST(Rvk3Img, CompensationRefusals) {
  LogCapture cap;
  Picture base(64, 32, 64), diff(64, 30, 64), dst(64, 32, 64), small(32, 32, 64);
  EXPECT_EQ(rvk3_compensate_img(dst.img(), base.img(), diff.img()), 1);
  EXPECT_TRUE(HasAssert(cap, "rvk3_compensate_img", "Invalid resolution, diff-img:(64x30), low-img:(64x32)"));
  // A destination smaller than the pictures would be written past its planes.
  Picture diff2(64, 32, 64);
  const std::vector<uint8_t> before = small.bytes();
  EXPECT_EQ(rvk3_compensate_img(small.img(), base.img(), diff2.img()), 1);
  EXPECT_TRUE(HasAssert(cap, "rvk3_compensate_img", "Invalid resolution of dst_img (32x32) "));
  EXPECT_EQ(small.bytes(), before);
  EXPECT_EQ(rvk3_compensate_img(nullptr, base.img(), diff2.img()), 1);
  // A larger destination is fine: only the common size is written.
  Picture big(80, 40, 96);
  EXPECT_EQ(rvk3_compensate_img(big.img(), base.img(), diff2.img()), 0);
}

// ---- scaling ----

TEST(Rvk3Img, ScalingMatchesLibyuvBoxFilter) {
  std::mt19937 rng(3);
  Picture src(160, 90, 176);
  src.Fill(rng);
  Picture ours(64, 36, 64), ref(64, 36, 64);
  ASSERT_EQ(rvk3_get_scaled_img(ours.img(), src.img(), 64, 36), ours.img());
  vpx_image_t* s = src.img();
  vpx_image_t* r = ref.img();
  ASSERT_EQ(libyuv::I420Scale(s->planes[0], s->stride[0], s->planes[1], s->stride[1], s->planes[2], s->stride[2],
                              160, 90, r->planes[0], r->stride[0], r->planes[1], r->stride[1], r->planes[2],
                              r->stride[2], 64, 36, libyuv::kFilterBox),
            0);
  EXPECT_EQ(ours.bytes(), ref.bytes());
}

TEST(Rvk3Img, ScalingIntoWrongSizeFailsAndLeavesDestination) {
  LogCapture cap;
  std::mt19937 rng(5);
  Picture src(64, 64, 64), dst(32, 30, 32);
  src.Fill(rng);
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(rvk3_get_scaled_img(dst.img(), src.img(), 32, 32), nullptr);
  EXPECT_TRUE(HasAssert(cap, "rvk3_get_scaled_img", "Invalid resolution of dst_img (32x30) "));
  EXPECT_EQ(dst.bytes(), before);
  EXPECT_EQ(rvk3_get_scaled_img(nullptr, src.img(), 32, 32), nullptr);
  EXPECT_TRUE(HasAssert(cap, "rvk3_get_scaled_img", "Invalid parameter. dst_img: (nil)"));
  EXPECT_EQ(rvk3_get_scaled_img(dst.img(), nullptr, 32, 30), nullptr);
  EXPECT_EQ(dst.bytes(), before);
}

}  // namespace
