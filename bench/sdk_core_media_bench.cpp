// The SDK core's audio put from the capture thread: one 10 ms buffer of
// 48 kHz mono handed to the audio send stream, on top of the send itself
// (a stream double that only records the frame). Targets: the float path
// adds under 1 us per buffer and allocates nothing; the 16-bit path
// allocates its one conversion buffer. Allocations are counted on the
// measuring thread (not in sanitizer builds, whose allocator cannot be
// interposed).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "callengine/stream/mrl_stream_audio.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_astream_double.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_owner.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SONAVI_BENCH_NO_ALLOC_COUNT 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SONAVI_BENCH_NO_ALLOC_COUNT 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local int64_t t_allocs = 0;
}  // namespace

#ifndef SONAVI_BENCH_NO_ALLOC_COUNT
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) {
  if (t_counting) ++t_allocs;
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  if (t_counting) ++t_allocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  if (t_counting) ++t_allocs;
  return __libc_realloc(p, size);
}
}
#endif

namespace {

constexpr uint32_t kSamples = 480;  // 10 ms at 48 kHz

struct Setup {
  Setup() {
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    sonavi_init(&p);
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    comm = sonavi_test_owner_create(&a);
    comm->in_use = 1;
    tx = sonavi_astream_double_create();
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_TX, tx);
  }
  ~Setup() {
    sonavi_astream_double_release(tx);
    sonavi_test_owner_release(comm);
    sonavi_deinit();
  }
  sonavi_comm_t* comm = nullptr;
  mrl_stream_t* tx = nullptr;
};

void report_allocs(benchmark::State& state, int64_t allocs) {
#ifdef SONAVI_BENCH_NO_ALLOC_COUNT
  (void)allocs;
  state.SetLabel("allocations not counted (sanitizer build)");
#else
  state.counters["allocs_per_put"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
#endif
}

// The baseline: the stream's own send.
void BM_StreamSendOnly(benchmark::State& state) {
  Setup s;
  std::vector<float> f32(kSamples, 0.1f);
  mrl_audio_frame_t frm{0, 48000, f32.data(), kSamples * sizeof(float)};
  int8_t lv = 0;
  mrl_stream_audio_send(s.tx, &frm);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mrl_stream_audio_send(s.tx, &frm));
    benchmark::DoNotOptimize(mrl_stream_audio_get_latest_vqe_proc_lv(s.tx, &lv, nullptr));
  }
}
BENCHMARK(BM_StreamSendOnly);

void BM_FloatPut(benchmark::State& state) {
  Setup s;
  std::vector<float> f32(kSamples, 0.1f);
  int8_t lv = 0;
  // The double keeps a copy of the last frame: its buffer grows once here.
  sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(), kSamples * sizeof(float), &lv);
  t_allocs = 0;
  for (auto _ : state) {
    t_counting = true;
    const int32_t n = sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(),
                                                 kSamples * sizeof(float), &lv);
    t_counting = false;
    benchmark::DoNotOptimize(n);
  }
  report_allocs(state, t_allocs);
}
BENCHMARK(BM_FloatPut);

void BM_S16Put(benchmark::State& state) {
  Setup s;
  std::vector<int16_t> s16(kSamples, 1000);
  int8_t lv = 0;
  sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), kSamples * sizeof(int16_t), &lv);
  t_allocs = 0;
  for (auto _ : state) {
    t_counting = true;
    const int32_t n = sonavi_comm_put_audio_data(s.comm, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(),
                                                 kSamples * sizeof(int16_t), &lv);
    t_counting = false;
    benchmark::DoNotOptimize(n);
  }
  report_allocs(state, t_allocs);
}
BENCHMARK(BM_S16Put);

}  // namespace
