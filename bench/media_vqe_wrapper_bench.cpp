// Each wrapper class on one 10 ms block at 48 kHz mono against a direct call
// of the same core on the same block (target: at most 1.2 times the raw core,
// under 0.5 ms each), and the band filter on a 10 ms stereo block at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_echo_cancellation.h"
#include "media/vqe/audio_wrapper/webrtc_gain_control.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "media/vqe/audio_wrapper/webrtc_noise_suppression.h"
#include "media/vqe/audio_wrapper/webrtc_voice_detection.h"
#include "media/vqe/legacy_agc.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 480;

std::vector<float> Block() {
  std::vector<float> b(kBlock);
  for (size_t k = 0; k < kBlock; ++k) b[k] = static_cast<float>(3000 * std::sin(k * 0.05) + (k * 7919 % 101) - 50);
  return b;
}

void BM_NoiseSuppressionWrapper(benchmark::State& state) {
  webrtc::NoiseSuppressionImpl ns;
  ns.Initialize(1, kRate);
  ns.Enable(true);
  const auto src = Block();
  auto block = src;
  for (auto _ : state) {
    block = src;
    ns.AnalyzeCaptureAudio(block.data());
    ns.ProcessCaptureAudio(block.data());
  }
}
BENCHMARK(BM_NoiseSuppressionWrapper);

void BM_NoiseSuppressionCore(benchmark::State& state) {
  NsHandle* ns = WebRtcNs_Create();
  WebRtcNs_Init(ns, kRate);
  WebRtcNs_set_policy(ns, 1);
  const auto src = Block();
  auto block = src;
  for (auto _ : state) {
    block = src;
    float* bands[3] = {block.data(), block.data() + 160, block.data() + 320};
    WebRtcNs_Analyze(ns, bands[0]);
    WebRtcNs_Process(ns, bands, 3, bands);
  }
  WebRtcNs_Free(ns);
}
BENCHMARK(BM_NoiseSuppressionCore);

void BM_VoiceDetectionWrapper(benchmark::State& state) {
  // The detector takes 160-sample frames: band 0 of the 48 kHz block.
  webrtc::VoiceDetectionImpl vd;
  vd.Initialize(16000);
  vd.Enable(true);
  const auto block = Block();
  for (auto _ : state) {
    vd.ProcessCaptureAudio(block.data());
    benchmark::DoNotOptimize(vd.stream_has_voice());
  }
}
BENCHMARK(BM_VoiceDetectionWrapper);

void BM_VoiceDetectionCore(benchmark::State& state) {
  VadInst* vad = WebRtcVad_Create();
  WebRtcVad_Init(vad);
  WebRtcVad_set_mode(vad, 2);
  const auto block = Block();
  for (auto _ : state) {
    int16_t frame[160];
    audio_wrapper_float_s16_to_s16(block.data(), 160, frame);
    benchmark::DoNotOptimize(WebRtcVad_Process(vad, 16000, frame, 160));
  }
  WebRtcVad_Free(vad);
}
BENCHMARK(BM_VoiceDetectionCore);

void BM_GainControlWrapper(benchmark::State& state) {
  webrtc::GainControlImpl gc;
  gc.Initialize(1, kRate);
  gc.set_mode(2);
  gc.Enable(true);
  const auto src = Block();
  auto block = src;
  for (auto _ : state) {
    block = src;
    gc.AnalyzeCaptureAudio(block.data());
    gc.ProcessCaptureAudio(block.data(), 0, 1);
  }
}
BENCHMARK(BM_GainControlWrapper);

void BM_GainControlCore(benchmark::State& state) {
  legacy_agc_t* agc = legacy_agc_create();
  legacy_agc_init(agc, 0, 255, LEGACY_AGC_MODE_FIXED_DIGITAL, kRate);
  const auto src = Block();
  for (auto _ : state) {
    int16_t s[kBlock];
    audio_wrapper_float_s16_to_s16(src.data(), kBlock, s);
    int16_t* bands[3] = {s, s + 160, s + 320};
    int32_t level = 0;
    uint8_t warning = 0;
    legacy_agc_process(agc, bands, 3, 160, bands, 0, &level, nullptr, 0, 0, &warning, 1);
    benchmark::DoNotOptimize(s);
  }
  std::free(agc);
}
BENCHMARK(BM_GainControlCore);

void BM_EchoCancellationWrapper(benchmark::State& state) {
  webrtc::EchoCancellationImpl ec;
  ec.SetFormat(1, kRate);
  ec.Enable(true);
  const auto src = Block();
  auto block = src;
  for (auto _ : state) {
    block = src;
    ec.ProcessRenderAudio(src.data());
    ec.ProcessCaptureAudio(block.data(), 0);
  }
}
BENCHMARK(BM_EchoCancellationWrapper);

void BM_EchoCancellationCore(benchmark::State& state) {
  void* aec = WebRtcAec_Create();
  WebRtcAec_Init(aec, kRate, 48000);
  const auto src = Block();
  auto block = src;
  for (auto _ : state) {
    block = src;
    WebRtcAec_BufferFarend(aec, src.data(), 160);
    float* bands[3] = {block.data(), block.data() + 160, block.data() + 320};
    WebRtcAec_Process(aec, bands, 3, bands, 160, 0, 0);
  }
  WebRtcAec_Free(aec);
}
BENCHMARK(BM_EchoCancellationCore);

void BM_BandFilterStereo48k(benchmark::State& state) {
  audio_wrapper_band_filter_t* f = audio_wrapper_band_filter_create(2, 3, kBlock);
  const auto mono = Block();
  std::vector<float> in(2 * kBlock), bands(2 * kBlock), out(2 * kBlock);
  for (size_t k = 0; k < kBlock; ++k) in[k] = in[kBlock + k] = mono[k];
  for (auto _ : state) {
    audio_wrapper_band_filter_analysis(f, in.data(), bands.data());
    audio_wrapper_band_filter_synthesis(f, bands.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  audio_wrapper_band_filter_release(f);
}
BENCHMARK(BM_BandFilterStereo48k);

}  // namespace

// Our own entry point: webrtc-audio-processing 0.3 exports a `main` of its own.
BENCHMARK_MAIN();
