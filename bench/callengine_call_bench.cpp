// Call control:
//  - _mrl_call_create plus the last release (work queue, event queue,
//    offer/answer builder, media channel, lists and maps), target median
//    under 200 us;
//  - one call event from _mrl_call_event_release_event to the application's
//    callback on an idle callback queue, target median under 50 us;
//  - call events through the callback queue "mrl-cbq", target 50,000/s or more.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_obj.h"

namespace {

osm_zone_t* g_zone;
osm_workqueue_t* g_cbq;

void Setup() {
  if (g_zone) return;
  g_zone = osm_zone_create("call-bench");
  g_cbq = osm_workqueue_create(nullptr, "mrl-cbq", 1);
}

cir_inst_t* FakeInst() {
  static int inst;
  return reinterpret_cast<cir_inst_t*>(&inst);
}

std::atomic<int64_t> g_seen{0};
std::mutex g_mu;
std::condition_variable g_cv;

void on_evt(mrl_call_evt_data_t*) {
  g_seen.fetch_add(1, std::memory_order_release);
  std::lock_guard<std::mutex> g(g_mu);
  g_cv.notify_one();
}

void WaitFor(int64_t n) {
  std::unique_lock<std::mutex> lk(g_mu);
  g_cv.wait(lk, [n] { return g_seen.load(std::memory_order_acquire) >= n; });
}

void noop(void*) {}

}  // namespace

static void BM_CallCreateRelease(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    mrl_call_t* call = _mrl_call_create(g_zone, g_cbq, FakeInst(), nullptr);
    if (!call) {
      state.SkipWithError("create failed");
      break;
    }
    osm_obj_release(call, "bench", __FILE__, __LINE__);
  }
}
BENCHMARK(BM_CallCreateRelease)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_CallEventLatency(benchmark::State& state) {
  Setup();
  mrl_call_t* call = _mrl_call_create(g_zone, g_cbq, FakeInst(), nullptr);
  _mrl_call_get_call_param(call)->cb.evt = on_evt;
  int64_t want = g_seen.load();
  const int32_t v = 1;
  for (auto _ : state) {
    _mrl_call_event_release_event(call, MRL_CALL_EVT_BAD_NETWORK_DETECTED, &v, sizeof(v), nullptr, __LINE__);
    WaitFor(++want);
  }
  osm_workqueue_sync(g_cbq, noop, nullptr);
  osm_obj_release(call, "bench", __FILE__, __LINE__);
}
BENCHMARK(BM_CallEventLatency)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_CallEventThroughput(benchmark::State& state) {
  Setup();
  mrl_call_t* call = _mrl_call_create(g_zone, g_cbq, FakeInst(), nullptr);
  _mrl_call_get_call_param(call)->cb.evt = [](mrl_call_evt_data_t*) { g_seen.fetch_add(1); };
  const int32_t v = 1;
  constexpr int kBatch = 10000;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      _mrl_call_event_release_event(call, MRL_CALL_EVT_BAD_NETWORK_DETECTED, &v, sizeof(v), nullptr, __LINE__);
    osm_workqueue_sync(g_cbq, noop, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  osm_obj_release(call, "bench", __FILE__, __LINE__);
}
BENCHMARK(BM_CallEventThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
