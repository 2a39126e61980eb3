// The audio send stream's per-frame cost: mrl_stream_audio_send with one
// 20-ms frame of 48-kHz float samples (960 samples, 3840 bytes) on a
// STARTED send stream over the media engine's stream double, whose source
// target answers at once (the frame copy of the media engine's source stays
// in the figure; p50_ns and p99_ns time the send calls alone). Targets: p99
// under 20 us; no heap allocation in the send calls in the steady state
// (counted through malloc where no sanitizer owns it; -1 when not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_workqueue.h"


namespace {

void NoEvent(mrl_stream_evt_t*) {}

int32_t TakeAtOnce(void*, const cir_origin_t*, cir_frame_t*) { return 0; }

void Sync(osm_workqueue_t* wq, const std::function<void()>& fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

void Settle(osm_workqueue_t* wq) {
  for (int i = 0; i < 3; ++i) {
    for (cir_stream_t* c : mrl_cir_double_streams()) (void)cir_stream_get_status(c);
    Sync(wq, [] {});
  }
}

void BM_AudioSend20ms48k(benchmark::State& state) {
  mrl_cir_double_engine();
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "bench-atx", 1);
  mrl_config_t* config = mrl_config_create("bench-atx");
  mrl_stream_param_t p{};
  p.cir = mrl_cir_double_engine();
  p.kind = MRL_MEDIA_AUDIO;
  p.src_userid = "alice";
  p.dst_userid = "bob";
  p.dir = MRL_DIR_SEND;
  p.config = config;
  p.comm_type = MRL_CALL_COMM_TYPE_CALL;
  p.wq = wq;
  p.evt_cb = NoEvent;
  mrl_stream_t* s = mrl_stream_audio_create(&p, 3, 5, 0, 0);
  mrl_stream_open_param_t op{};
  op.codec = 9;
  op.srcid = 1234;
  op.pt = 111;
  op.target_kbps = 32;
  Sync(wq, [&] { mrl_stream_open(s, &op, true); });
  Settle(wq);
  if (!s || s->state != MRL_STREAM_STATE_STARTED) {
    state.SkipWithError("send stream not started");
    return;
  }
  cir_target_t* t = cir_target_create("bench", nullptr, TakeAtOnce, nullptr);
  cir_source_detach_target(s->source);
  cir_source_attach_target(s->source, t);

  std::vector<float> samples(960);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * static_cast<float>(i % 100);
  const mrl_audio_frame_t frame{0, 48000, samples.data(), samples.size() * 4};
  // Warm-up: pools and per-thread caches, the map entry of the rate.
  for (int i = 0; i < 2000; ++i) mrl_stream_audio_send(s, &frame);
  Sync(wq, [] {});

  constexpr size_t kRing = 1 << 20;
  std::vector<uint32_t> ns(kRing);
  size_t n = 0;
  // Allocations are counted inside the send calls only; every 50 frames (one
  // second of audio) the work queue catches up with the count tasks, as it
  // does between 20-ms frames in a call.
  const uint64_t allocs_before = bench_malloc::Counted();
  for (auto _ : state) {
    bench_malloc::Count(true);
    const auto a = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mrl_stream_audio_send(s, &frame));
    const auto b = std::chrono::steady_clock::now();
    bench_malloc::Count(false);
    ns[n++ & (kRing - 1)] = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
    if (n % 50 == 0) Sync(wq, [] {});
  }
  const uint64_t allocs = bench_malloc::Counted() - allocs_before;
  Sync(wq, [] {});

  const size_t m = std::min(n, kRing);
  std::sort(ns.begin(), ns.begin() + static_cast<ptrdiff_t>(m));
  if (m > 0) {
    state.counters["p50_ns"] = ns[m / 2];
    state.counters["p99_ns"] = ns[std::min(m - 1, m * 99 / 100)];
  }
  state.counters["allocs_per_frame"] =
      !bench_malloc::Available() ? -1 : n ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
  state.SetItemsProcessed(state.iterations());

  Sync(wq, [&] { mrl_stream_close(s, 0); });
  Settle(wq);
  cir_source_detach_target(s->source);
  cir_target_release(t);
  mrl_stream_release(s);
  mrl_config_release(config);
  osm_workqueue_release(wq);
}
BENCHMARK(BM_AudioSend20ms48k);

}  // namespace
