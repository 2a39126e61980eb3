// Audio receive stream: mrl_stream_audio_pull of 20 ms at 48 kHz (3840
// bytes) on a started mixing receive stream whose media-engine stream fills
// the frame at once with 20 contributors; the level tasks publish talker
// snapshots on the work queue meanwhile, as in a call. Target: p99 of the
// call layer under 50 us per pull. Counters: p50 and p99 in microseconds and
// the heap allocations of the render thread per pull, inside the pull only
// (-1 where an address sanitizer owns malloc and nothing is counted); the
// frame and the argument pack come from pools, so the steady pull makes
// none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_frame.h"
#include "media/streams/cir_audio_contributors.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"


namespace {

void NoEvent(mrl_stream_evt_t*) {}

bool UserOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  const std::string id = "user" + std::to_string(q->srcid);
  q->peer = mrl_peer_id_create_with_str(id.c_str(), "svc");
  return q->peer != nullptr;
}

bool ChanNameOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_chan_name_query_t*>(out);
  if (q->chan_id == 0) return false;
  q->name = osm_ostr_create_with_str(nullptr, ("chan" + std::to_string(q->chan_id)).c_str());
  return q->name != nullptr;
}

void Sync(osm_workqueue_t* wq, const std::function<void()>& fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

void BM_AudioPull(benchmark::State& state) {
  mrl_cir_double_engine();
  mrl_cir_double_accept_ctrls({0x1003, 0x1000A, 0x1000B, 0x1000F, 0x10010});
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "bench-arx", 1);
  mrl_config_t* config = mrl_config_create("bench");
  mrl_stream_param_t p{};
  p.cir = mrl_cir_double_engine();
  p.kind = MRL_MEDIA_AUDIO;
  p.src_userid = "room";
  p.dst_userid = "me";
  p.dir = MRL_DIR_RECV;
  p.config = config;
  p.comm_type = MRL_CALL_COMM_TYPE_CONF;
  p.wq = wq;
  p.evt_cb = NoEvent;
  mrl_stream_t* s = mrl_stream_audio_create(&p, 3, 5, 0, 2);
  mrl_stream_open_param_t op{};
  op.codec = 9;
  op.srcid = 1234;
  op.target_kbps = 32;
  Sync(wq, [&] { mrl_stream_open(s, &op, false); });
  mrl_stream_register_userid_query_cb(s, UserOf, nullptr);
  mrl_stream_register_chann_name_query_cb(s, ChanNameOf, nullptr);
  const uint32_t talkers = static_cast<uint32_t>(state.range(0));
  std::vector<cir_audio_contributor_t> list;
  for (uint32_t i = 0; i < talkers; ++i) list.push_back({100 + i, -20.0f - static_cast<float>(i), i % 3, 0});
  osm_mempool_t* pool = _osm_mempool_pool_create("bench.contributors", nullptr, 8, sizeof(cir_audio_contributors_t));
  mrl_cir_double_set_pull(mrl_stream_get_cir_stream(s), [&](cir_frame_t* f) {
    cir_frame_desc_t* d = cir_frame_get_desc(f);
    memset(cir_frame_get_pkt(f), 0, d->u.audio.format.samples_per_ch * 4);
    d->u.audio.format.sample_rate = 48000;
    if (!list.empty()) {
      cir_audio_contributors_t* c =
          cir_audio_contributors_create(pool, static_cast<uint32_t>(list.size()), list.data());
      cir_audio_frame_set_contributors(f, c);
      osm_obj_release_default(c);
    }
    return 0;
  });
  Sync(wq, [&] { mrl_stream_start(s); });
  while (mrl_stream_get_state(s) != MRL_STREAM_STATE_STARTED) std::this_thread::yield();
  std::vector<float> samples(960);
  auto* buf = new mrl_audio_pull_buf_t{};
  auto pull = [&] {
    buf->sample_rate = 48000;
    buf->samples = samples.data();
    buf->size = 3840;
    return mrl_stream_audio_pull(s, buf);
  };
  // Warm-up: pools, per-thread caches and the first snapshots.
  for (int i = 0; i < 256; ++i) {
    pull();
    if (i % 64 == 63) Sync(wq, [] {});
  }
  constexpr size_t kRing = 1 << 20;
  std::vector<double> us(kRing);
  size_t n = 0;
  const uint64_t allocs_before = bench_malloc::Counted();
  for (auto _ : state) {
    bench_malloc::Count(true);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = pull();
    const auto t1 = std::chrono::steady_clock::now();
    bench_malloc::Count(false);
    benchmark::DoNotOptimize(ok);
    us[n++ & (kRing - 1)] = std::chrono::duration<double, std::micro>(t1 - t0).count();
    if (n % 64 == 0) Sync(wq, [] {});  // the render thread's pace lets the queue keep up
  }
  const uint64_t allocs = bench_malloc::Counted() - allocs_before;
  const size_t m = std::min(n, kRing);
  std::sort(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(m));
  if (m > 0) {
    state.counters["p50_us"] = us[m / 2];
    state.counters["p99_us"] = us[std::min(m - 1, m * 99 / 100)];
    state.counters["talkers_seen"] = buf->talker_cnt;
  }
  state.counters["allocs_per_pull"] =
      !bench_malloc::Available() ? -1 : n ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
  Sync(wq, [&] { mrl_stream_close(s, 0); });
  mrl_stream_release(s);
  Sync(wq, [] {});
  delete buf;
  osm_mempool_release(pool);
  mrl_config_release(config);
  osm_workqueue_release(wq);
}
BENCHMARK(BM_AudioPull)->Arg(0)->Arg(20)->Arg(124)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
