// Per-frame costs of the sources. Targets: cir_source_send_frame into a
// target under 30 ns; cir_source_send_video_data reducing an image to
// 1280 x 720 at most 1.2 times the time of libyuv's I420Scale with the same
// box filter on the same image, measured in the same run. The reduction the
// send path makes is a halving of pictures above the HD class, so the image
// is 2560 x 1440 (a 1920 x 1080 picture is within HD and is copied, which is
// measured apart).
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>

#include <vector>

#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_target.h"

// The streams' frame-zone getter, which the module interfaces call; the
// benchmarks keep no stream frames.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return cir_frame_pool_get_default_zone(); }

namespace {

int32_t Take(void* /*user*/, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  benchmark::DoNotOptimize(frame);
  return CIR_OK;
}

struct Fixture {
  Fixture() {
    zone = cir_frame_zone_create(nullptr, "bench_src", 7, 0, 2);
    source = cir_source_create(nullptr, "bench", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, zone);
    target = cir_target_create("bench", nullptr, Take, nullptr);
    cir_source_attach_target(source, target);
  }
  ~Fixture() {
    cir_target_release(target);
    cir_source_release(source);
    osm_obj_release_default(zone);
  }
  cir_frame_zone_t* zone;
  cir_source_t* source;
  cir_target_t* target;
};

std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> img(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  return img;
}

void BM_SourceSendFrame(benchmark::State& state) {
  Fixture fx;
  cir_frame_t* frame = cir_frame_create(fx.zone, CIR_MEDIA_TYPE_VIDEO, 64, "frame");
  for (auto _ : state) benchmark::DoNotOptimize(cir_source_send_frame(fx.source, frame));
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(frame, nullptr, "bench");
}
BENCHMARK(BM_SourceSendFrame);

void BM_SourceSendVideoScale2560x1440(benchmark::State& state) {
  Fixture fx;
  const std::vector<uint8_t> img = Picture(2560, 1440);
  for (auto _ : state)
    benchmark::DoNotOptimize(cir_source_send_video_data(fx.source, img.data(), static_cast<uint32_t>(img.size()), 2560,
                                                        1440, CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceSendVideoScale2560x1440)->Unit(benchmark::kMicrosecond);

void BM_LibyuvI420Scale2560x1440(benchmark::State& state) {
  const int w = 2560, h = 1440, ow = 1280, oh = 720;
  const std::vector<uint8_t> img = Picture(w, h);
  std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * 3 / 2);
  const uint8_t* u = img.data() + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::I420Scale(img.data(), w, u, w / 2, v, w / 2, w, h, out.data(), ow,
                                               out.data() + ow * oh, ow / 2, out.data() + ow * oh + ow * oh / 4, ow / 2,
                                               ow, oh, libyuv::kFilterBox));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvI420Scale2560x1440)->Unit(benchmark::kMicrosecond);

void BM_SourceSendVideoCopy1920x1080(benchmark::State& state) {
  Fixture fx;
  const std::vector<uint8_t> img = Picture(1920, 1080);
  for (auto _ : state)
    benchmark::DoNotOptimize(cir_source_send_video_data(fx.source, img.data(), static_cast<uint32_t>(img.size()), 1920,
                                                        1080, CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceSendVideoCopy1920x1080)->Unit(benchmark::kMicrosecond);

}  // namespace
