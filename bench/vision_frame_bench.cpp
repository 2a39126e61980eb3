// Frame costs on a 1280 × 720 NV12 camera frame.
// Targets: creating (copying) the frame under 0.5 ms; toRgb to 256 × 256
// under 1 ms; crop of a 200 × 200 region under 100 µs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_seer.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<uint8_t> cameraNv12() {
  std::vector<uint8_t> buf(kWidth * kHeight * 3 / 2);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7 + i / kWidth);
  return buf;
}

void BM_CreateNv12Frame(benchmark::State& state) {
  const std::vector<uint8_t> buf = cameraNv12();
  const uint8_t* planes[1] = {buf.data()};
  for (auto _ : state) {
    nimbo_frame frame = nullptr;
    nimbo_frame_create(planes, 1, kWidth, kHeight, nullptr, NIMBO_FRAME_NV12, 0, &frame);
    benchmark::DoNotOptimize(frame);
    nimbo_frame_delete(frame);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_CreateNv12Frame)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToRgb256(benchmark::State& state) {
  const std::vector<uint8_t> buf = cameraNv12();
  const nimbo::Frame frame(buf.data(), kWidth, kHeight, NIMBO_FRAME_NV12,
                           static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    cv::Mat rgb = frame.toRgb({256, 256});
    benchmark::DoNotOptimize(rgb.data);
  }
}
BENCHMARK(BM_Nv12ToRgb256)->Arg(0)->Arg(90)->Unit(benchmark::kMicrosecond);

void BM_Nv12Crop200(benchmark::State& state) {
  const std::vector<uint8_t> buf = cameraNv12();
  const nimbo::Frame frame(buf.data(), kWidth, kHeight, NIMBO_FRAME_NV12, 0, 0);
  for (auto _ : state) {
    cv::Mat crop = frame.crop({540, 260, 200, 200});
    benchmark::DoNotOptimize(crop.data);
  }
}
BENCHMARK(BM_Nv12Crop200)->Unit(benchmark::kMicrosecond);

}  // namespace
