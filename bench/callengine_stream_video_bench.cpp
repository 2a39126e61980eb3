// The video call streams against the media engine fed directly, each over
// the real stream factory and the real media-engine video streams:
// - send: mrl_stream_video_send per 1280x720 frame on a STARTED send stream
//   against cir_source_send_video_data on the same stream's source, both in
//   thread CPU time and in turns; the source's target answers at once, so
//   the image copy of the media engine's source stays in both figures and
//   the encoder is out of both. Target: ratio at most 1.05, and no heap
//   allocation in the call layer (allocs_per_frame over the whole send,
//   source copy included, beside the direct call's; -1 when not counted).
// - receive: one receive stream delivering 720p frames at 30 fps to a
//   callback on a delivery work queue, against a media-engine receive target
//   that calls the same callback directly; process CPU time per frame from
//   the frame's arrival to the callback's return. Target: at most 1.1x.
// - mrl_stream_video_get_send_available on an idle work queue: p50_ns and
//   p99_ns of the call. Target: p99 under 200 us.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_video.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int64_t kClock = 1000000;  // the SDK core's microseconds

cir_inst_t* Engine() {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return inst;
}

int64_t CpuNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Sync(osm_workqueue_t* wq, const std::function<void()>& fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

int32_t TakeAtOnce(void*, const cir_origin_t*, cir_frame_t*) { return 0; }

// A started video stream of the direction over the real factory.
struct Stream {
  Stream(uint32_t dir, mrl_stream_recv_frame_cb cb, osm_workqueue_t* dlv, void* user_data) {
    wq = osm_workqueue_create(nullptr, "bench-vstrm", 1);
    config = mrl_config_create("bench-vstrm");
    mrl_stream_param_t p{};
    p.cir = Engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = dir == MRL_DIR_SEND ? "alice" : "bob";
    p.dst_userid = dir == MRL_DIR_SEND ? "bob" : "alice";
    p.dir = dir;
    p.config = config;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq;
    p.user_data = user_data;
    s = mrl_stream_video_create(&p, static_cast<uint32_t>(kClock), cb, dlv);
    if (!s) return;
    mrl_stream_open_param_t op{};
    op.codec = CIR_VIDEO_CODEC_TYPE_RVK3;
    op.srcid = 4321;
    op.pt = 108;
    op.target_kbps = 1500;
    op.extra[0] = kClock;
    op.extra[1] = 30;
    op.extra[2] = CIR_RESOLUTION_TYPE_HD;
    Sync(wq, [&] { mrl_stream_open(s, &op, true); });
    for (int i = 0; i < 200 && mrl_stream_get_state(s) != MRL_STREAM_STATE_STARTED; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Stream() {
    if (s) {
      Sync(wq, [&] { mrl_stream_close(s, 0); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Sync(wq, [] {});
      mrl_stream_release(s);
    }
    mrl_config_release(config);
    osm_workqueue_release(wq);
  }
  bool Started() const { return s && mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; }
  osm_workqueue_t* wq = nullptr;
  mrl_config_t* config = nullptr;
  mrl_stream_t* s = nullptr;
};

// ---- send ------------------------------------------------------------------------------

// Both sends on the one stream, in turns within each iteration (the order
// alternating), so that the machine's drift and the caches touch both
// alike; the iteration time is the call layer's, the direct figure and the
// ratio are counters.
void BM_VideoSend720p(benchmark::State& state) {
  Stream st(MRL_DIR_SEND, nullptr, nullptr, nullptr);
  if (!st.Started()) {
    state.SkipWithError("send stream not started");
    return;
  }
  cir_target_t* t = cir_target_create("bench", nullptr, TakeAtOnce, nullptr);
  cir_source_detach_target(st.s->source);
  cir_source_attach_target(st.s->source, t);
  std::vector<uint8_t> img(kFrameBytes);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7);
  mrl_vidfrm_t f{};
  f.data = img.data();
  f.size = img.size();
  f.width = kWidth;
  f.height = kHeight;
  int64_t ts = kClock;
  auto call = [&] {
    ts += kClock / 30;
    f.timestamp = ts;
    return mrl_stream_video_send(st.s, &f);
  };
  auto direct = [&] {
    ts += kClock / 30;
    return cir_source_send_video_data(st.s->source, img.data(), kFrameBytes, kWidth, kHeight, 0, 0, 0, f.user_data, 0,
                                      ts * 1000) == 0;
  };
  // Measures one send in thread CPU time and counts its allocations.
  uint64_t allocs[2] = {};
  int64_t cpu[2] = {};
  auto measure = [&](int which) {
    bench_malloc::Count(true);
    const uint64_t a0 = bench_malloc::Counted();
    const int64_t c0 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const bool ok = which == 0 ? call() : direct();
    const int64_t c1 = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    allocs[which] += bench_malloc::Counted() - a0;
    bench_malloc::Count(false);
    cpu[which] += c1 - c0;
    return ok ? c1 - c0 : -1;
  };
  for (int i = 0; i < 200; ++i) call() && direct();  // pools, caches, the frame zone's buffers
  Sync(st.wq, [] {});
  allocs[0] = allocs[1] = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const bool call_first = n % 2 == 0;
    const int64_t a = measure(call_first ? 0 : 1);
    const int64_t b = measure(call_first ? 1 : 0);
    if (a < 0 || b < 0) {
      state.SkipWithError("send refused");
      break;
    }
    state.SetIterationTime(static_cast<double>(call_first ? a : b) / 1e9);
    // The regulator's work catches up as between camera frames.
    if (++n % 30 == 0) Sync(st.wq, [] {});
  }
  if (n > 0) {
    state.counters["direct_us"] = static_cast<double>(cpu[1]) / static_cast<double>(n) / 1e3;
    state.counters["call_us"] = static_cast<double>(cpu[0]) / static_cast<double>(n) / 1e3;
    state.counters["ratio"] = cpu[1] ? static_cast<double>(cpu[0]) / static_cast<double>(cpu[1]) : 0.0;
  }
  const double frames = n ? static_cast<double>(n) : 1.0;
  state.counters["allocs_per_frame"] = !bench_malloc::Available() ? -1 : static_cast<double>(allocs[0]) / frames;
  state.counters["direct_allocs_per_frame"] = !bench_malloc::Available() ? -1 : static_cast<double>(allocs[1]) / frames;
  state.SetItemsProcessed(state.iterations());
  Sync(st.wq, [] {});
  cir_source_detach_target(st.s->source);
  cir_target_release(t);
}
BENCHMARK(BM_VideoSend720p)->UseManualTime()->Iterations(4000)->Unit(benchmark::kMicrosecond);

// ---- receive ---------------------------------------------------------------------------

// The application's callback: copies the picture out, as a renderer would.
struct App {
  static void OnFrame(void* frame, void* ud) {
    auto* self = static_cast<App*>(ud);
    const auto* f = static_cast<const mrl_recv_vidfrm_t*>(frame);
    memcpy(self->out.data(), f->data, std::min<size_t>(f->size, self->out.size()));
    std::lock_guard<std::mutex> g(self->mu);
    ++self->frames;
    self->cv.notify_all();
  }
  void WaitFor(int64_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return frames >= n; });
  }
  std::vector<uint8_t> out = std::vector<uint8_t>(kFrameBytes);
  std::mutex mu;
  std::condition_variable cv;
  int64_t frames = 0;
};

// The media engine's receive target calling the application directly with
// the same record the call layer fills.
struct DirectTarget {
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* app = static_cast<App*>(user);
    const cir_frame_video_desc_t& d = frame->desc.u.video;
    mrl_recv_vidfrm_t r{};
    r.data = cir_frame_get_payload(frame);
    r.size = cir_frame_get_payload_len(frame);
    r.width = d.width;
    r.height = d.height;
    App::OnFrame(&r, app);
    return 0;
  }
};

void Recv720p30(benchmark::State& state, bool call_layer) {
  App app;
  osm_workqueue_t* dlv = osm_workqueue_create(nullptr, "bench-vdlv", 1);
  Stream st(MRL_DIR_RECV, App::OnFrame, dlv, &app);
  if (!st.Started()) {
    state.SkipWithError("receive stream not started");
    osm_workqueue_release(dlv);
    return;
  }
  cir_target_t* direct = cir_target_create("bench-direct", &app, DirectTarget::OnMedia, nullptr);
  cir_target_t* target = call_layer ? st.s->target : direct;
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench-vdec", 7, 0, 2);
  auto deliver = [&] {
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, kFrameBytes, "decoded");
    if (!f) return false;
    f->desc.u.video.width = kWidth;
    f->desc.u.video.height = kHeight;
    cir_frame_set_payload_len(f, kFrameBytes);
    target->on_media(target->user, nullptr, f);
    cir_frame_release(f, nullptr, "decoded");
    return true;
  };
  int64_t n = 0;
  for (int i = 0; i < 30; ++i) {
    deliver();
    app.WaitFor(++n);
  }
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next += std::chrono::microseconds(33333));
    const int64_t c0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    if (!deliver()) {
      state.SkipWithError("no frame");
      break;
    }
    app.WaitFor(++n);
    const int64_t c1 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    state.SetIterationTime(static_cast<double>(c1 - c0) / 1e9);
  }
  state.SetItemsProcessed(state.iterations());
  cir_target_release(direct);
  osm_obj_release(zone, "bench", __FILE__, __LINE__);
  osm_workqueue_sync(dlv, [](void*) {}, nullptr);
  osm_workqueue_release(dlv);
}

void BM_VideoRecv720p30CallLayerOnQueue(benchmark::State& state) { Recv720p30(state, true); }
void BM_VideoRecv720p30TargetDirect(benchmark::State& state) { Recv720p30(state, false); }
BENCHMARK(BM_VideoRecv720p30CallLayerOnQueue)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoRecv720p30TargetDirect)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);

// ---- send availability -------------------------------------------------------------------

void BM_VideoSendAvailableIdle(benchmark::State& state) {
  Stream st(MRL_DIR_SEND, nullptr, nullptr, nullptr);
  if (!st.Started()) {
    state.SkipWithError("send stream not started");
    return;
  }
  constexpr size_t kRing = 1 << 16;
  std::vector<uint32_t> ns(kRing);
  size_t n = 0;
  int64_t ts = kClock;
  for (auto _ : state) {
    ts += kClock / 30;
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mrl_stream_video_get_send_available(st.s, ts));
    const auto b = std::chrono::steady_clock::now();
    ns[n++ & (kRing - 1)] = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
  }
  const size_t m = std::min(n, kRing);
  std::sort(ns.begin(), ns.begin() + static_cast<ptrdiff_t>(m));
  if (m > 0) {
    state.counters["p50_ns"] = ns[m / 2];
    state.counters["p99_ns"] = ns[std::min(m - 1, m * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoSendAvailableIdle);

}  // namespace
