// Spatial SVC at 1280x720 through the codec front end: encoding three layers
// (QVGA, VGA as a full picture, HD over it) at 1500 kbit/s, and decoding the
// frames a receiver of all layers above QVGA is passed (VGA and HD, rebuilt
// over the up-scaled VGA picture). Targets: at least 20 frames/s encoding and
// 60 frames/s decoding on one thread (counter "fps").
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "codecs/rvk3_svc_dec.h"
#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kW = 1280, kH = 720, kFrames = 60, kKbps = 1500;

// Moving pictures: a drifting gradient with a little noise.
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

vpx_image_t Wrap(unsigned f) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(Frames()[f % kFrames].data()));
  return img;
}

void SetFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// An SVC encoder of the three layers, or false.
bool OpenEncoder(rvk_codec_ctx_t* ctx, rvk_codec_enc_cfg_t* cfg) {
  if (rvk_codec_enc_config_default(RVK3, SVC_SW, 0, 2, cfg) != VPX_CODEC_OK) return false;
  cfg->kf_mode = VPX_KF_DISABLED;
  cfg->fixed_q = -1;
  cfg->g_w = kW;
  cfg->g_h = kH;
  cfg->g_timebase = {1, 1000};
  cfg->rc_target_bitrate = kKbps;
  if (rvk_codec_enc_init(ctx, &rvk3_svc_cx_iface, cfg, 0) != VPX_CODEC_OK) return false;
  int cls[3] = {1, 2, 3}, prof[3] = {0, 0, 0};
  return rvk_codec_control(ctx, RVKE_RECONSTRUCT_LAYERS, 3, cls, prof) == VPX_CODEC_OK;
}

// Encodes frame f; appends the VGA and HD chunks (what the receiver gets) to *out.
size_t EncodeOne(rvk_codec_ctx_t* ctx, unsigned f, std::vector<uint8_t>* out) {
  vpx_image_t img = Wrap(f);
  rvk_codec_encode(ctx, &img, 1000 + f * 33, 33, 0);
  size_t bytes = 0;
  vpx_codec_iter_t it = nullptr;
  while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(ctx, &it)) {
    const rvk_codec_frame_pkt_t& fr = pkt->data.rvk;
    bytes += fr.sz;
    if (out) {
      const auto* d = static_cast<const uint8_t*>(fr.buf);
      out->assign(d + fr.layers[0].size, d + fr.sz);
    }
  }
  return bytes;
}

void BM_SvcEncode(benchmark::State& state) {
  Frames();
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_ctx_t ctx{};
  if (!OpenEncoder(&ctx, &cfg)) return state.SkipWithError("init");
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) bytes += EncodeOne(&ctx, f++, nullptr);
  rvk_codec_destroy(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  SetFps(state);
}
BENCHMARK(BM_SvcEncode)->Unit(benchmark::kMillisecond);

void BM_SvcDecode(benchmark::State& state) {
  Frames();
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_ctx_t enc{};
  if (!OpenEncoder(&enc, &cfg)) return state.SkipWithError("init");
  std::vector<std::vector<uint8_t>> frames(kFrames);
  for (unsigned f = 0; f < kFrames; ++f) EncodeOne(&enc, f, &frames[f]);
  rvk_codec_destroy(&enc);
  rvk_codec_dec_cfg_t dcfg{};
  dcfg.threads = 1;
  dcfg.svc_profile = SVC_SW;
  rvk_codec_ctx_t dec{};
  unsigned f = kFrames;
  for (auto _ : state) {
    // Each pass starts over from the key frame with a fresh decoder.
    if (f == kFrames) {
      state.PauseTiming();
      rvk_codec_destroy(&dec);
      if (rvk_codec_dec_init(&dec, &rvk3_svc_dx_iface, &dcfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
      f = 0;
      state.ResumeTiming();
    }
    const std::vector<uint8_t>& d = frames[f++];
    if (rvk_codec_decode(&dec, d.data(), static_cast<uint32_t>(d.size())) != VPX_CODEC_OK)
      return state.SkipWithError("decode");
    vpx_codec_iter_t it = nullptr;
    benchmark::DoNotOptimize(rvk_codec_get_frame(&dec, &it));
  }
  rvk_codec_destroy(&dec);
  SetFps(state);
}
BENCHMARK(BM_SvcDecode)->Unit(benchmark::kMillisecond);

}  // namespace
