// SVC picture operations on 1280x720 I420 pictures. Targets: the differential
// picture and the compensation under 1 ms each; box-filter scaling through
// rvk3_get_scaled_img at most 1.2 times a direct libyuv I420Scale call.
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>

#include <random>

#include "codecs/rvk3_svc_img.h"

namespace {

// An allocated I420 picture filled with noise.
struct Pic {
  Pic(unsigned w, unsigned h, uint32_t seed) : img(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 32)) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p) {
      const unsigned pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
      for (unsigned y = 0; y < ph; ++y)
        for (unsigned x = 0; x < pw; ++x) img->planes[p][y * img->stride[p] + x] = static_cast<uint8_t>(rng());
    }
  }
  ~Pic() { vpx_img_free(img); }
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;
  vpx_image_t* img;
};

void BM_DiffImg1280x720(benchmark::State& state) {
  Pic src(1280, 720, 1), base(1280, 720, 2), dst(1280, 720, 3);
  for (auto _ : state) benchmark::DoNotOptimize(_rvk3_svc_get_diff_img(dst.img, src.img, base.img));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DiffImg1280x720)->Unit(benchmark::kMicrosecond);

void BM_CompensateImg1280x720(benchmark::State& state) {
  Pic base(1280, 720, 4), diff(1280, 720, 5), dst(1280, 720, 6);
  for (auto _ : state) benchmark::DoNotOptimize(rvk3_compensate_img(dst.img, base.img, diff.img));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompensateImg1280x720)->Unit(benchmark::kMicrosecond);

// Scaling: range(0) x range(1) to range(2) x range(3).
void BM_ScaleFrontEnd(benchmark::State& state) {
  Pic src(state.range(0), state.range(1), 7), dst(state.range(2), state.range(3), 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(rvk3_get_scaled_img(dst.img, src.img, dst.img->d_w, dst.img->d_h));
}

void BM_ScaleLibyuv(benchmark::State& state) {
  Pic src(state.range(0), state.range(1), 7), dst(state.range(2), state.range(3), 8);
  const vpx_image_t* s = src.img;
  vpx_image_t* d = dst.img;
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::I420Scale(s->planes[0], s->stride[0], s->planes[1], s->stride[1], s->planes[2],
                                               s->stride[2], s->d_w, s->d_h, d->planes[0], d->stride[0],
                                               d->planes[1], d->stride[1], d->planes[2], d->stride[2], d->d_w,
                                               d->d_h, libyuv::kFilterBox));
}

// The SVC layers' sizes: down to the VGA and QVGA layers, up from the VGA layer.
#define SCALE_ARGS                      \
  Args({1280, 720, 640, 360})           \
      ->Args({1280, 720, 320, 180})     \
      ->Args({640, 360, 1280, 720})     \
      ->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ScaleFrontEnd)->SCALE_ARGS;
BENCHMARK(BM_ScaleLibyuv)->SCALE_ARGS;

}  // namespace
