// RVK2 640x480 two-layer real-time encoding and decoding through the codec
// front end, against libvpx's multi-resolution VP8 encoder and two VP8
// decoders called directly on the same frames with the same configuration.
// Both encoders scale the 320x240 layer's input with libyuv's linear filter;
// the front end's time includes the decoding of its lowest layer's own output
// ("golden used"). Targets: at most 1.2 times libvpx's time; at least 60
// frames/s encoding and 200 frames/s decoding on one thread (counter "fps").
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <random>
#include <vector>

#include "codecs/rvk2_dec.h"
#include "codecs/rvk2_enc.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kW = 640, kH = 480, kFrames = 60, kKbps = 1000;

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
  rvk_codec_enc_config_default(RVK2, VP8, 0, 0, &cfg);
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.rc_target_bitrate = kKbps;
  return cfg;
}

vpx_image_t Wrap(unsigned f) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(Frames()[f % kFrames].data()));
  return img;
}

void SetFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rvk2Encode(benchmark::State& state) {
  const rvk_codec_enc_cfg_t cfg = Config();
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, &rvk2_cx_iface, &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    rvk_codec_encode(&ctx, &img, f++, 1, 0);
    vpx_codec_iter_t it = nullptr;
    bytes += rvk_codec_get_cx_data(&ctx, &it)->data.frame.sz;
  }
  benchmark::DoNotOptimize(bytes);
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_Rvk2Encode)->Unit(benchmark::kMillisecond);

// libvpx's multi-resolution encoder with the RVK2 layers' configurations:
// 640x480 at 0.9 and 320x240 at 0.4 of the target, cpu_used 4.
void BM_LibvpxMultiResEncode(benchmark::State& state) {
  vpx_codec_ctx_t ctx[2];
  vpx_codec_enc_cfg_t cfg[2];
  vpx_rational_t dsf[2] = {{2, 1}, {2, 1}};
  const float share[2] = {0.9f, 0.4f};
  for (int i = 0; i < 2; ++i) {
    cfg[i] = Config();
    cfg[i].g_w = kW >> i;
    cfg[i].g_h = kH >> i;
    cfg[i].ss_number_layers = 1;
    cfg[i].rc_target_bitrate = static_cast<unsigned>(static_cast<float>(kKbps) * share[i]);
  }
  if (vpx_codec_enc_init_multi(ctx, vpx_codec_vp8_cx(), cfg, 2, 0, dsf) != VPX_CODEC_OK)
    return state.SkipWithError("init");
  for (auto& c : ctx) {
    vpx_codec_control(&c, VP8E_SET_CPUUSED, 4);
    vpx_codec_control(&c, VP8E_SET_ARNR_STRENGTH, 3u);
    vpx_codec_control_(&c, VP8E_SET_ARNR_TYPE, 3u);  // deprecated in libvpx, still applied
    vpx_codec_control(&c, VP8E_SET_CQ_LEVEL, 10u);
  }
  vpx_image_t* low = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, kW / 2, kH / 2, 32);
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t imgs[2] = {Wrap(f), *low};
    libyuv::I420Scale(imgs[0].planes[0], imgs[0].stride[0], imgs[0].planes[1], imgs[0].stride[1], imgs[0].planes[2],
                      imgs[0].stride[2], kW, kH, low->planes[0], low->stride[0], low->planes[1], low->stride[1],
                      low->planes[2], low->stride[2], kW / 2, kH / 2, libyuv::kFilterLinear);
    vpx_codec_control(&ctx[0], VP8E_SET_FRAME_FLAGS, int{VP8_EFLAG_NO_REF_GF});
    vpx_codec_control(&ctx[1], VP8E_SET_FRAME_FLAGS, 0);
    vpx_codec_encode(ctx, imgs, f++, 1, 0, VPX_DL_REALTIME);
    for (auto& c : ctx) {
      vpx_codec_iter_t it = nullptr;
      while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&c, &it)) bytes += pkt->data.frame.sz;
    }
  }
  benchmark::DoNotOptimize(bytes);
  vpx_img_free(low);
  for (auto& c : ctx) vpx_codec_destroy(&c);
  SetFps(state);
}
BENCHMARK(BM_LibvpxMultiResEncode)->Unit(benchmark::kMillisecond);

// The compressed RVK2 frames of the 60 pictures, made once.
const std::vector<std::vector<uint8_t>>& Coded() {
  static const std::vector<std::vector<uint8_t>> coded = [] {
    std::vector<std::vector<uint8_t>> v;
    const rvk_codec_enc_cfg_t cfg = Config();
    rvk_codec_ctx_t ctx{};
    rvk_codec_enc_init(&ctx, &rvk2_cx_iface, &cfg, 0);
    for (unsigned f = 0; f < kFrames; ++f) {
      vpx_image_t img = Wrap(f);
      rvk_codec_encode(&ctx, &img, f, 1, 0);
      vpx_codec_iter_t it = nullptr;
      const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it);
      const auto* d = static_cast<const uint8_t*>(pkt->data.frame.buf);
      v.emplace_back(d, d + pkt->data.frame.sz);
    }
    rvk_codec_destroy(&ctx);
    return v;
  }();
  return coded;
}

// One iteration decodes one compressed frame (both layers); the stream
// starts over with a fresh decoder, outside the timing.
void BM_Rvk2Decode(benchmark::State& state) {
  const auto& coded = Coded();
  rvk_codec_ctx_t ctx{};
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      rvk_codec_destroy(&ctx);
      rvk_codec_dec_init(&ctx, &rvk2_dx_iface, nullptr, 0);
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
BENCHMARK(BM_Rvk2Decode)->Unit(benchmark::kMicrosecond);

// Two VP8 decoders, one per layer, on the chunks' VP8 frames.
void BM_LibvpxVp8DecodeTwoLayers(benchmark::State& state) {
  const auto& coded = Coded();
  vpx_codec_ctx_t ctx[2];
  bool open = false;
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      if (open)
        for (auto& c : ctx) vpx_codec_destroy(&c);
      open = true;
      for (auto& c : ctx) open = open && vpx_codec_dec_init(&c, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK;
      state.ResumeTiming();
    }
    const auto& fr = coded[i++ % coded.size()];
    size_t pos = 0;
    for (auto& c : ctx) {
      const uint32_t len = (uint32_t{fr[pos + 1]} << 16) | (uint32_t{fr[pos + 2]} << 8) | fr[pos + 3];
      vpx_codec_decode(&c, fr.data() + pos + 4, len - 4, nullptr, 0);
      vpx_codec_iter_t it = nullptr;
      while (vpx_image_t* img = vpx_codec_get_frame(&c, &it)) benchmark::DoNotOptimize(img);
      pos += len;
    }
  }
  if (open)
    for (auto& c : ctx) vpx_codec_destroy(&c);
  SetFps(state);
}
BENCHMARK(BM_LibvpxVp8DecodeTwoLayers)->Unit(benchmark::kMicrosecond);

}  // namespace
