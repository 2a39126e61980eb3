// RVK1 640x480 real-time encoding and decoding through the codec front end
// against libvpx's own VP8 encoder and decoder called directly, on the same
// frames with the same configuration. Targets: the front end at most 1.2 times
// libvpx's time; at least 60 frames/s encoding and 300 frames/s decoding on
// one core (counter "fps").
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <random>
#include <vector>

#include "codecs/rvk1.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kW = 640, kH = 480, kFrames = 60;

// Moving pictures: a drifting gradient with a little noise, so that inter
// frames carry real work.
const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> v(kFrames, std::vector<uint8_t>(kW * kH * 3 / 2));
    std::mt19937 rng(1);
    for (unsigned f = 0; f < kFrames; ++f) {
      uint8_t* y = v[f].data();
      for (unsigned r = 0; r < kH; ++r)
        for (unsigned c = 0; c < kW; ++c) y[r * kW + c] = static_cast<uint8_t>(((c + 2 * f) ^ (r + f)) + (rng() & 7));
      for (unsigned i = kW * kH; i < v[f].size(); ++i) v[f][i] = static_cast<uint8_t>(128 + ((i / 64 + f) & 31));
    }
    return v;
  }();
  return frames;
}

rvk_codec_enc_cfg_t Config() {
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_enc_config_default(RVK1, VP8, 0, 0, &cfg);
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.rc_target_bitrate = 800;
  cfg.g_error_resilient = 1;
  cfg.g_threads = 1;
  return cfg;
}

constexpr int kCpuUsed = -8;  // libvpx's fastest real-time speed

vpx_image_t Wrap(unsigned f) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(Frames()[f % kFrames].data()));
  return img;
}

void SetFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rvk1Encode(benchmark::State& state) {
  const rvk_codec_enc_cfg_t cfg = Config();
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, &rvk1_cx_iface, &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  rvk_codec_control(&ctx, VP8E_SET_CPUUSED, kCpuUsed);
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    rvk_codec_encode(&ctx, &img, f++, 1, 0);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it)) bytes += pkt->data.frame.sz;
  }
  benchmark::DoNotOptimize(bytes);
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_Rvk1Encode)->Unit(benchmark::kMillisecond);

void BM_LibvpxVp8Encode(benchmark::State& state) {
  const vpx_codec_enc_cfg_t cfg = Config();
  vpx_codec_ctx_t ctx;
  if (vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  vpx_codec_control_(&ctx, VP8E_SET_CPUUSED, kCpuUsed);
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    vpx_codec_encode(&ctx, &img, f++, 1, 0, VPX_DL_REALTIME);
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &it)) bytes += pkt->data.frame.sz;
  }
  benchmark::DoNotOptimize(bytes);
  vpx_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_LibvpxVp8Encode)->Unit(benchmark::kMillisecond);

// The coded frames of the 60 pictures, made once with libvpx.
const std::vector<std::vector<uint8_t>>& Coded() {
  static const std::vector<std::vector<uint8_t>> coded = [] {
    std::vector<std::vector<uint8_t>> v;
    const vpx_codec_enc_cfg_t cfg = Config();
    vpx_codec_ctx_t ctx;
    vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control_(&ctx, VP8E_SET_CPUUSED, kCpuUsed);
    for (unsigned f = 0; f < kFrames; ++f) {
      vpx_image_t img = Wrap(f);
      vpx_codec_encode(&ctx, &img, f, 1, 0, VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &it)) {
        const auto* d = static_cast<const uint8_t*>(pkt->data.frame.buf);
        v.emplace_back(d, d + pkt->data.frame.sz);
      }
    }
    vpx_codec_destroy(&ctx);
    return v;
  }();
  return coded;
}

// One iteration decodes one frame; the stream starts over (from its key
// frame) with a fresh decoder context of the same kind, outside the timing.
void BM_Rvk1Decode(benchmark::State& state) {
  const auto& coded = Coded();
  rvk_codec_ctx_t ctx{};
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      rvk_codec_destroy(&ctx);
      rvk_codec_dec_init(&ctx, &rvk1_dx_iface, nullptr, 0);
      state.ResumeTiming();
    }
    const auto& fr = coded[i++ % coded.size()];
    rvk_codec_decode(&ctx, fr.data(), static_cast<uint32_t>(fr.size()));
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img);
  }
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_Rvk1Decode)->Unit(benchmark::kMicrosecond);

void BM_LibvpxVp8Decode(benchmark::State& state) {
  const auto& coded = Coded();
  vpx_codec_ctx_t ctx;
  bool open = false;
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      if (open) vpx_codec_destroy(&ctx);
      open = vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
      state.ResumeTiming();
    }
    const auto& fr = coded[i++ % coded.size()];
    vpx_codec_decode(&ctx, fr.data(), static_cast<unsigned>(fr.size()), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img);
  }
  if (open) vpx_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_LibvpxVp8Decode)->Unit(benchmark::kMicrosecond);

}  // namespace
