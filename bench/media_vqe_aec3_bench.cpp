// AEC3 driver on 10 ms blocks at 48 kHz mono (far end, capture analysis and
// processing) against the legacy canceller alone on the same blocks already
// split into bands (WebRtcAec_BufferFarend and WebRtcAec_Process): target at
// most 1.2 times the raw canceller.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/vqe/aec3_driver.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 480;
constexpr size_t kBlocks = 200;

// Far end and its echo (40 ms later, half as loud), kBlocks blocks each.
struct Signals {
  std::vector<float> far, near;
  Signals() : far(kBlocks * kBlock), near(kBlocks * kBlock, 0.f) {
    for (size_t t = 0; t < far.size(); ++t) {
      const double s = static_cast<double>(t) / kRate;
      far[t] = static_cast<float>(5000 * std::sin(2 * M_PI * 300 * s) * (0.5 + 0.5 * std::sin(2 * M_PI * 2 * s)) +
                                  static_cast<double>((t * 7919) % 801) - 400);
    }
    for (size_t t = 1920; t < far.size(); ++t) near[t] = 0.5f * far[t - 1920];
  }
};

void BM_Aec3Driver48k(benchmark::State& state) {
  const Signals sig;
  Aec3Driver driver{};
  Aec3CreateState(&driver);
  Aec3Init(&driver, kRate, 1, kRate, 1);
  std::vector<float> block(kBlock);
  size_t b = 0;
  for (auto _ : state) {
    std::copy(sig.near.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
              sig.near.begin() + static_cast<std::ptrdiff_t>((b + 1) * kBlock), block.begin());
    Aec3AnalyzeRender(&driver, sig.far.data() + b * kBlock, kBlock);
    Aec3AnalyzeCapture(&driver, block.data(), kBlock);
    Aec3ProcessCapture(&driver, block.data(), kBlock, false);
    benchmark::DoNotOptimize(block.data());
    b = (b + 1) % kBlocks;
  }
  Aec3ReleaseState(&driver);
}
BENCHMARK(BM_Aec3Driver48k)->Unit(benchmark::kMicrosecond);

void BM_LegacyCancellerRaw48k(benchmark::State& state) {
  const Signals sig;
  // The same blocks, split into three bands beforehand.
  std::vector<float> far_bands(sig.far.size()), near_bands(sig.near.size());
  audio_wrapper_band_filter_t* far_split = audio_wrapper_band_filter_create(1, 3, kBlock);
  audio_wrapper_band_filter_t* near_split = audio_wrapper_band_filter_create(1, 3, kBlock);
  for (size_t i = 0; i < kBlocks; ++i) {
    audio_wrapper_band_filter_analysis(far_split, sig.far.data() + i * kBlock, far_bands.data() + i * kBlock);
    audio_wrapper_band_filter_analysis(near_split, sig.near.data() + i * kBlock, near_bands.data() + i * kBlock);
  }
  void* aec = WebRtcAec_Create();
  WebRtcAec_Init(aec, kRate, 48000);
  WebRtcAec_enable_extended_filter(WebRtcAec_aec_core(aec), 1);
  WebRtcAec_enable_delay_agnostic(WebRtcAec_aec_core(aec), 1);
  WebRtcAec_set_config(aec, AecConfig{1, 0, 1, 1});
  std::vector<float> block(kBlock);
  size_t b = 0;
  for (auto _ : state) {
    std::copy(near_bands.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
              near_bands.begin() + static_cast<std::ptrdiff_t>((b + 1) * kBlock), block.begin());
    WebRtcAec_BufferFarend(aec, far_bands.data() + b * kBlock, 160);
    float* bands[3] = {block.data(), block.data() + 160, block.data() + 320};
    WebRtcAec_Process(aec, bands, 3, bands, 160, 0, 0);
    benchmark::DoNotOptimize(block.data());
    b = (b + 1) % kBlocks;
  }
  WebRtcAec_Free(aec);
  audio_wrapper_band_filter_release(far_split);
  audio_wrapper_band_filter_release(near_split);
}
BENCHMARK(BM_LegacyCancellerRaw48k)->Unit(benchmark::kMicrosecond);

}  // namespace

// Our own entry point: webrtc-audio-processing 0.3 exports a `main` of its own.
BENCHMARK_MAIN();
