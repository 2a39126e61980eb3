// RVK3 H.264 at 1280x720 through the codec front end against the libraries
// underneath called directly on the same pictures and access units: encoding
// against openh264 with the settings the encoder transform uses, decoding
// against libavcodec's H.264 decoder. Targets: the front end at most 1.2
// times the library's time; at least 30 frames/s encoding and 100 frames/s
// decoding on one core (counter "fps").
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <random>
#include <vector>

#include "bench/codecs_avc_stream.h"
#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk_codec.h"

namespace {

constexpr unsigned kW = 1280, kH = 720, kFrames = 60, kKbps = 1500;

// The pictures are built on the first call and then shared by both encoder benchmarks and by
// CodedFrames(), so the two sides work on identical bytes. The fixed seed makes the noise the same
// in every run.
const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> v(kFrames, std::vector<uint8_t>(kW * kH * 3 / 2));
    std::mt19937 rng(1);
    for (unsigned f = 0; f < kFrames; ++f) {
      uint8_t* y = v[f].data();
      // The pattern shifts two pixels across and one down per frame index, which gives motion to
      // search, and 0 to 7 of noise is added. The cast keeps the low 8 bits: for f = 0, r = 1, c =
      // 300 the xor is 301, which is stored as 45 when the noise is 0.
      for (unsigned r = 0; r < kH; ++r)
        for (unsigned c = 0; c < kW; ++c) y[r * kW + c] = static_cast<uint8_t>(((c + 2 * f) ^ (r + f)) + (rng() & 7));
      // Runs through both chroma planes in one go. Values stay within 128 to 159 and step every 64
      // bytes: with f = 0 the first 64 bytes are 128, the next 64 are 129.
      for (unsigned i = kW * kH; i < v[f].size(); ++i) v[f][i] = static_cast<uint8_t>(128 + ((i / 64 + f) & 31));
    }
    return v;
  }();
  return frames;
}

// Copies no pixels: the image points into the static pictures, so it must be treated as read-only.
// The index wraps, so f = 60 gives picture 0 again. Alignment 1 keeps the rows packed, as Frames()
// lays them out.
vpx_image_t Wrap(unsigned f) {
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(Frames()[f % kFrames].data()));
  return img;
}

// Relies on one iteration being one picture. The rate is taken over the benchmark's CPU time, so
// 60 iterations in 0.5 s show as 120.
void SetFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AvcEncode(benchmark::State& state) {
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_enc_config_default(RVK3, AVC, 0, 0, &cfg);
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.g_timebase = {1, 90000};
  cfg.rc_target_bitrate = kKbps;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, &rvk3_avc_cx_iface, &cfg, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    vpx_image_t img = Wrap(f);
    // 4500 ticks of 1/90000 s are 50 ms, or 20 frames/s, matching the frame rate and millisecond
    // timestamps of the direct openh264 run: f = 3 is 13500 ticks here and 150 there.
    rvk_codec_encode(&ctx, &img, f * 4500, 4500, 0);
    ++f;
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&ctx, &it)) bytes += pkt->data.rvk.sz;
  }
  benchmark::DoNotOptimize(bytes);
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_AvcEncode)->Unit(benchmark::kMillisecond);

// openh264 with the encoder transform's settings for the same configuration.
ISVCEncoder* OpenOpenh264() {
  ISVCEncoder* e = nullptr;
  if (WelsCreateSVCEncoder(&e) != 0) return nullptr;
  int trace = WELS_LOG_ERROR;
  e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  SEncParamExt p;
  e->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = kW;
  p.iPicHeight = kH;
  p.fMaxFrameRate = 20;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = 0;
  p.iNumRefFrame = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  // With skipping off, rate control cannot drop a picture to meet the bitrate, so an iteration
  // stands for a coded frame.
  p.bEnableFrameSkip = false;
  p.bEnableSceneChangeDetect = false;
  p.iMultipleThreadIdc = 1;
  p.iEntropyCodingModeFlag = 0;
  p.iRCMode = RC_BITRATE_MODE;
  p.iTargetBitrate = kKbps * 1024;
  p.iMaxBitrate = kKbps * 1024;
  // The single spatial layer repeats the size, rate and bitrate set above, since openh264 takes
  // them per layer as well as for the whole stream.
  SSpatialLayerConfig& l = p.sSpatialLayers[0];
  l.iVideoWidth = kW;
  l.iVideoHeight = kH;
  l.fFrameRate = 20;
  l.iSpatialBitrate = p.iTargetBitrate;
  l.iMaxSpatialBitrate = p.iMaxBitrate;
  l.uiProfileIdc = PRO_BASELINE;
  l.uiLevelIdc = LEVEL_4_0;
  l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (e->InitializeExt(&p) != 0) {
    WelsDestroySVCEncoder(e);
    return nullptr;
  }
  return e;
}

void BM_Openh264Encode(benchmark::State& state) {
  ISVCEncoder* e = OpenOpenh264();
  if (!e) return state.SkipWithError("init");
  unsigned f = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = kW;
    pic.iPicHeight = kH;
    pic.iStride[0] = kW;
    pic.iStride[1] = pic.iStride[2] = kW / 2;
    uint8_t* y = const_cast<uint8_t*>(Frames()[f % kFrames].data());
    pic.pData[0] = y;
    pic.pData[1] = y + kW * kH;
    // V follows Y and a quarter-size U: 921600 + 230400 = 1152000 bytes in.
    pic.pData[2] = y + kW * kH * 5 / 4;
    pic.uiTimeStamp = f * 50;
    ++f;
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof(info));
    e->EncodeFrame(&pic, &info);
    bytes += static_cast<size_t>(info.iFrameSizeInBytes);
  }
  benchmark::DoNotOptimize(bytes);
  e->Uninitialize();
  WelsDestroySVCEncoder(e);
  SetFps(state);
}
BENCHMARK(BM_Openh264Encode)->Unit(benchmark::kMillisecond);

// The coded frames of the 60 pictures in length-prefixed form (made once
// through the front end) and as Annex-B access units.
const bench::AvcStream& CodedFrames() {
  static const bench::AvcStream coded = bench::EncodeAvcStream(kW, kH, kKbps, kFrames, 4500, Wrap);
  return coded;
}

void BM_AvcDecode(benchmark::State& state) {
  const auto& coded = CodedFrames().lp;
  if (coded.empty()) return state.SkipWithError("no coded frames");
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_dec_init(&ctx, &rvk3_avc_dx_iface, nullptr, 0) != VPX_CODEC_OK) return state.SkipWithError("init");
  size_t i = 0;
  for (auto _ : state) {
    // Units must go in coding order because later frames refer to earlier ones. Wrapping to the
    // IDR frame lets the same decoder start the stream over.
    const auto& fr = coded[i++ % coded.size()];  // the first frame is an IDR frame
    rvk_codec_decode(&ctx, fr.data(), static_cast<uint32_t>(fr.size()));
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&ctx, &it)) benchmark::DoNotOptimize(img);
  }
  rvk_codec_destroy(&ctx);
  SetFps(state);
}
BENCHMARK(BM_AvcDecode)->Unit(benchmark::kMillisecond);

void BM_LibavcodecH264Decode(benchmark::State& state) {
  const auto& coded = CodedFrames().annexb;
  if (coded.empty()) return state.SkipWithError("no coded frames");
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  size_t i = 0;
  for (auto _ : state) {
    const auto& fr = coded[i++ % coded.size()];
    // Allocates the zeroed padding libavcodec requires behind its input, which the stored vectors
    // do not have. The allocation and copy count towards the measured time.
    av_new_packet(pkt, static_cast<int>(fr.size()));
    std::memcpy(pkt->data, fr.data(), fr.size());
    avcodec_send_packet(ctx, pkt);
    // The decoder keeps its own reference to the data, so the packet can be emptied here and
    // reused in the next iteration.
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  SetFps(state);
}
BENCHMARK(BM_LibavcodecH264Decode)->Unit(benchmark::kMillisecond);

}  // namespace
