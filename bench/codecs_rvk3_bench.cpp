// RVK3 1280x720 real-time encoding with the "0212A" temporal pattern and the
// layer header through the codec front end, against libvpx's VP8 encoder with
// the same temporal-layer configuration called directly on the same frames
// (the pattern's flags and layer ids per frame, cpu_used 4); the front end's
// time includes the decoding of its own output. Decoding: the RVK3 decoder on
// the frames with their headers against a libvpx VP8 decoder on the bare
// frames. Targets: at most 1.2 times libvpx's time; at least 30 frames/s
// encoding and 150 frames/s decoding on one thread (counter "fps"). A third
// encoding run adds a plain libvpx decode of every frame to libvpx's encoder:
// the part of the RVK3 encoder's time that its own decoding costs.
#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <random>
#include <vector>

#include "codecs/rvk3_dec.h"
#include "codecs/rvk3_enc.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kW = 1280, kH = 720, kFrames = 60, kKbps = 1500;

// "0212A": layer ids and flag words of the four positions; cumulative
// targets a/4, a/2, a.
constexpr unsigned kIds[4] = {0, 2, 1, 2};
constexpr vpx_enc_frame_flags_t kFlags[4] = {0xe20000, 0xf40000, 0xb60000, 0xf40000};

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
  rvk_codec_enc_config_default(RVK3, VP8, 4, 0, &cfg);  // "0212A"
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.fixed_q = -1;
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.g_timebase = {1, 1000};
  cfg.rc_target_bitrate = kKbps;
  cfg.layer_header = 1;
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

void BM_Rvk3Encode(benchmark::State& state) {
  Frames();  // made before the timing
  const rvk_codec_enc_cfg_t cfg = Config();
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, &rvk3_cx_iface, &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    rvk_codec_encode(&ctx, &img, f * 33, 33, 0);
    ++f;
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it)) bytes += pkt->data.rvk.sz;
  }
  benchmark::DoNotOptimize(bytes);
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_Rvk3Encode)->Unit(benchmark::kMillisecond);

// libvpx's VP8 encoder with the same configuration, extra settings and
// temporal pattern.
// With `self_decode`, every frame is also decoded by a libvpx VP8 decoder, as
// the RVK3 encoder does to learn which references the frame used: the floor
// of the RVK3 encoder's time.
void LibvpxTemporalEncode(benchmark::State& state, bool self_decode) {
  Frames();
  vpx_codec_enc_cfg_t cfg = Config();
  cfg.ts_number_layers = 3;
  cfg.ts_periodicity = 4;
  for (unsigned i = 0; i < 4; ++i) cfg.ts_layer_id[i] = kIds[i];
  cfg.ts_rate_decimator[0] = 4;
  cfg.ts_rate_decimator[1] = 2;
  cfg.ts_rate_decimator[2] = 1;
  cfg.ts_target_bitrate[0] = kKbps / 4;
  cfg.ts_target_bitrate[1] = kKbps / 2;
  cfg.ts_target_bitrate[2] = kKbps;
  vpx_codec_ctx_t ctx;
  if (vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  vpx_codec_control(&ctx, VP8E_SET_CPUUSED, 4);
  vpx_codec_control(&ctx, VP8E_SET_ARNR_STRENGTH, 3u);
  vpx_codec_control_(&ctx, VP8E_SET_ARNR_TYPE, 3u);
  vpx_codec_control(&ctx, VP8E_SET_CQ_LEVEL, 10u);
  const vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
  vpx_codec_ctx_t dec;
  if (self_decode && vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), &dcfg, 0) != VPX_CODEC_OK) {
    vpx_codec_destroy(&ctx);
    return state.SkipWithError("decoder init");
  }
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    vpx_codec_control(&ctx, VP8E_SET_TEMPORAL_LAYER_ID, static_cast<int>(kIds[f % 4]));
    vpx_codec_encode(&ctx, &img, f * 33, 33, kFlags[f % 4], VPX_DL_REALTIME);
    ++f;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &it)) {
      bytes += pkt->data.frame.sz;
      if (!self_decode) continue;
      vpx_codec_decode(&dec, static_cast<const uint8_t*>(pkt->data.frame.buf),
                       static_cast<unsigned int>(pkt->data.frame.sz), nullptr, 0);
      vpx_codec_iter_t dit = nullptr;
      while (vpx_image_t* out = vpx_codec_get_frame(&dec, &dit)) benchmark::DoNotOptimize(out);
    }
  }
  benchmark::DoNotOptimize(bytes);
  if (self_decode) vpx_codec_destroy(&dec);
  vpx_codec_destroy(&ctx);
  SetFps(state);
}

void BM_LibvpxTemporalEncode(benchmark::State& state) { LibvpxTemporalEncode(state, false); }
BENCHMARK(BM_LibvpxTemporalEncode)->Unit(benchmark::kMillisecond);

void BM_LibvpxTemporalEncodeSelfDecode(benchmark::State& state) { LibvpxTemporalEncode(state, true); }
BENCHMARK(BM_LibvpxTemporalEncodeSelfDecode)->Unit(benchmark::kMillisecond);

// The frames of the 60 pictures with their layer headers, made once.
const std::vector<std::vector<uint8_t>>& Coded() {
  static const std::vector<std::vector<uint8_t>> coded = [] {
    std::vector<std::vector<uint8_t>> v;
    const rvk_codec_enc_cfg_t cfg = Config();
    rvk_codec_ctx_t ctx{};
    rvk_codec_enc_init(&ctx, &rvk3_cx_iface, &cfg, 0);
    for (unsigned f = 0; f < kFrames; ++f) {
      vpx_image_t img = Wrap(f);
      rvk_codec_encode(&ctx, &img, f * 33, 33, 0);
      vpx_codec_iter_t it = nullptr;
      while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it)) {
        const auto* d = static_cast<const uint8_t*>(pkt->data.rvk.buf);
        v.emplace_back(d, d + pkt->data.rvk.sz);
      }
    }
    rvk_codec_destroy(&ctx);
    return v;
  }();
  return coded;
}

// One iteration decodes one frame; the stream starts over with a fresh
// decoder, outside the timing.
void BM_Rvk3Decode(benchmark::State& state) {
  const auto& coded = Coded();
  rvk_codec_dec_cfg_t dcfg{};
  dcfg.threads = 1;
  dcfg.layer_header = 1;
  rvk_codec_ctx_t ctx{};
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      rvk_codec_destroy(&ctx);
      rvk_codec_dec_init(&ctx, &rvk3_dx_iface, &dcfg, 0);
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
BENCHMARK(BM_Rvk3Decode)->Unit(benchmark::kMicrosecond);

void BM_LibvpxVp8Decode(benchmark::State& state) {
  const auto& coded = Coded();
  const vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
  vpx_codec_ctx_t ctx;
  bool open = false;
  size_t i = 0;
  for (auto _ : state) {
    if (i % coded.size() == 0) {
      state.PauseTiming();
      if (open) vpx_codec_destroy(&ctx);
      open = vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), &dcfg, 0) == VPX_CODEC_OK;
      state.ResumeTiming();
    }
    const auto& fr = coded[i++ % coded.size()];
    vpx_codec_decode(&ctx, fr.data() + 3, static_cast<unsigned int>(fr.size() - 3), nullptr, 0);
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img);
  }
  if (open) vpx_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_LibvpxVp8Decode)->Unit(benchmark::kMicrosecond);

}  // namespace
