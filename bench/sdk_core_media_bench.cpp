// The SDK core's audio put from the capture thread: one 10 ms buffer of
// 48 kHz mono handed to the call's real audio send stream, STARTED over the
// media engine's stream double, whose source target takes every frame at
// once. BM_StreamSendOnly is the stream's own send and level read; the puts
// add the core's part on top of it. Targets: the float path adds under 1 us
// per buffer and allocates nothing; the 16-bit path allocates its one
// conversion buffer. Allocations are counted on the measuring thread, in the
// put calls only (not in sanitizer builds, whose allocator cannot be
// interposed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "bench_malloc_count.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_owner.h"


namespace {

constexpr uint32_t kSamples = 480;  // 10 ms at 48 kHz

void NoEvent(mrl_stream_evt_t*) {}

int32_t TakeAtOnce(void*, const cir_origin_t*, cir_frame_t*) { return 0; }

void Sync(osm_workqueue_t* wq, const std::function<void()>& fn) {
  osm_workqueue_sync(wq, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

// Lets the media-engine streams and the stream's work queue settle (opened,
// started, or closed and gone).
void Settle(osm_workqueue_t* wq) {
  for (int i = 0; i < 3; ++i) {
    for (cir_stream_t* c : mrl_cir_double_streams()) (void)cir_stream_get_status(c);
    Sync(wq, [] {});
  }
}

// The core with a started send stream in its record.
struct Setup {
  Setup() {
    // The media engine first, as in the tests of the core's audio paths.
    mrl_cir_double_engine();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t ip{};
    ip.base_path = "/tmp";
    sonavi_init(&ip);
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    comm = sonavi_test_owner_create(&a);
    if (comm) comm->in_use = 1;

    mrl_cir_double_reset();
    wq = osm_workqueue_create(nullptr, "bench-sdk-atx", 1);
    config = mrl_config_create("bench-sdk-atx");
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "me";
    p.dst_userid = "you";
    p.dir = MRL_DIR_SEND;
    p.config = config;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq;
    p.evt_cb = NoEvent;
    tx = mrl_stream_audio_create(&p, 3, 5, 0, 0);
    if (!tx) return;
    mrl_stream_open_param_t op{};
    op.codec = 9;
    op.srcid = 1234;
    op.pt = 111;
    op.target_kbps = 32;
    Sync(wq, [&] { mrl_stream_open(tx, &op, true); });
    Settle(wq);
    target = cir_target_create("bench", nullptr, TakeAtOnce, nullptr);
    if (tx->source && target) {
      cir_source_detach_target(tx->source);
      cir_source_attach_target(tx->source, target);
    }
    if (comm) sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_TX, tx);
  }
  ~Setup() {
    if (comm) sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_TX, nullptr);
    if (tx) {
      Sync(wq, [&] { mrl_stream_close(tx, 0); });
      Settle(wq);
      if (tx->source) cir_source_detach_target(tx->source);
      mrl_stream_release(tx);
      Settle(wq);
    }
    if (target) cir_target_release(target);
    mrl_config_release(config);
    osm_workqueue_release(wq);
    sonavi_test_owner_release(comm);
    sonavi_deinit();
  }
  bool ok() const { return comm && tx && target && tx->state == MRL_STREAM_STATE_STARTED; }
  sonavi_comm_t* comm = nullptr;
  osm_workqueue_t* wq = nullptr;
  mrl_config_t* config = nullptr;
  mrl_stream_t* tx = nullptr;
  cir_target_t* target = nullptr;
};

void report_allocs(benchmark::State& state, int64_t allocs) {
  if (!bench_malloc::Available()) {
    state.counters["allocs_per_put"] = -1;
    state.SetLabel("allocations not counted (sanitizer build)");
    return;
  }
  state.counters["allocs_per_put"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

// Runs one put per iteration, counting the allocations inside it; every
// 100 puts (one second of audio) the stream's work queue catches up, as it
// does between buffers in a call.
template <typename Put>
void Measure(benchmark::State& state, Setup& s, Put put) {
  if (!s.ok()) {
    state.SkipWithError("send stream not started");
    return;
  }
  // Warm-up: pools, per-thread caches, the stream's map entry of the rate.
  for (int i = 0; i < 2000; ++i) put();
  Sync(s.wq, [] {});
  const uint64_t allocs_before = bench_malloc::Counted();
  int64_t n = 0;
  for (auto _ : state) {
    bench_malloc::Count(true);
    benchmark::DoNotOptimize(put());
    bench_malloc::Count(false);
    if (++n % 100 == 0) {
      state.PauseTiming();
      Sync(s.wq, [] {});
      state.ResumeTiming();
    }
  }
  report_allocs(state, static_cast<int64_t>(bench_malloc::Counted() - allocs_before));
  state.SetItemsProcessed(state.iterations());
}

// The baseline: the stream's own send and its processed-level read.
void BM_StreamSendOnly(benchmark::State& state) {
  Setup s;
  std::vector<float> f32(kSamples, 0.1f);
  const mrl_audio_frame_t frm{0, 48000, f32.data(), kSamples * sizeof(float)};
  int8_t lv = 0;
  Measure(state, s, [&] {
    const bool sent = mrl_stream_audio_send(s.tx, &frm);
    return sent && mrl_stream_audio_get_latest_vqe_proc_lv(s.tx, &lv, nullptr);
  });
}
BENCHMARK(BM_StreamSendOnly);

void BM_FloatPut(benchmark::State& state) {
  Setup s;
  std::vector<float> f32(kSamples, 0.1f);
  int8_t lv = 0;
  Measure(state, s, [&] {
    return sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(),
                                      kSamples * sizeof(float), &lv);
  });
}
BENCHMARK(BM_FloatPut);

void BM_S16Put(benchmark::State& state) {
  Setup s;
  std::vector<int16_t> s16(kSamples, 1000);
  int8_t lv = 0;
  Measure(state, s, [&] {
    return sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(),
                                      kSamples * sizeof(int16_t), &lv);
  });
}
BENCHMARK(BM_S16Put);

}  // namespace
