// THREAD task queues: post-to-run latency when the loop is asleep (target:
// p99 under 1 ms) and throughput of posted tasks (target: 200k tasks/s or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace {

struct Stopped {
  std::atomic<bool> done{false};
};

osm_taskqueue_t* MakeQueue(const char* name, Stopped* stopped) {
  osm_init();
  osm_taskqueue_t* q = osm_taskqueue_create(nullptr, name, OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  osm_taskqueue_set_context(q, stopped);
  osm_taskqueue_set_finalizer(q, [](void* p) { static_cast<Stopped*>(p)->done = true; });
  return q;
}

void StopQueue(osm_taskqueue_t* q, Stopped* stopped) {
  osm_taskqueue_release(q);
  while (!stopped->done.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

struct Probe {
  std::atomic<int64_t> ran{0};
};

void MarkRun(void* p) { static_cast<Probe*>(p)->ran.store(osm_time_get_mono_ns(), std::memory_order_release); }

// Each iteration posts one task to a sleeping loop and waits until it ran.
void BM_TaskqueuePostToRunLatency(benchmark::State& state) {
  Stopped stopped;
  osm_taskqueue_t* q = MakeQueue("bench-lat", &stopped);
  std::vector<double> lat_us;
  lat_us.reserve(4096);
  for (auto _ : state) {
    // Let the loop go back to sleep first.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    Probe probe;
    const int64_t posted = osm_time_get_mono_ns();
    osm_taskqueue_async(q, MarkRun, &probe);
    int64_t ran;
    while ((ran = probe.ran.load(std::memory_order_acquire)) == 0) {
    }
    const double us = static_cast<double>(ran - posted) / 1000.0;
    lat_us.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  StopQueue(q, &stopped);
  std::sort(lat_us.begin(), lat_us.end());
  if (!lat_us.empty()) {
    state.counters["p50_us"] = lat_us[lat_us.size() / 2];
    state.counters["p99_us"] = lat_us[std::min(lat_us.size() - 1, lat_us.size() * 99 / 100)];
    state.counters["max_us"] = lat_us.back();
  }
}
BENCHMARK(BM_TaskqueuePostToRunLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void CountRun(void* p) { static_cast<std::atomic<int64_t>*>(p)->fetch_add(1, std::memory_order_relaxed); }

// Posts a batch of tasks from one thread and waits until all ran.
void BM_TaskqueueThroughput(benchmark::State& state) {
  Stopped stopped;
  osm_taskqueue_t* q = MakeQueue("bench-tput", &stopped);
  const int64_t batch = state.range(0);
  std::atomic<int64_t> count{0};
  for (auto _ : state) {
    count.store(0);
    for (int64_t i = 0; i < batch; ++i) osm_taskqueue_async(q, CountRun, &count);
    while (count.load(std::memory_order_relaxed) < batch) {
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
  StopQueue(q, &stopped);
}
BENCHMARK(BM_TaskqueueThroughput)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Several posting threads at once into one queue.
osm_taskqueue_t* g_shared;
Stopped* g_shared_stopped;
std::atomic<int64_t> g_shared_count;

void BM_TaskqueueThroughputContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_shared_stopped = new Stopped;
    g_shared = MakeQueue("bench-shared", g_shared_stopped);
    g_shared_count = 0;
  }
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) osm_taskqueue_async(g_shared, CountRun, &g_shared_count);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  if (state.thread_index() == 0) {
    // Drain before the queue goes: a sync task runs after everything posted before it.
    osm_taskqueue_sync(g_shared, [](void*) {}, nullptr);
    StopQueue(g_shared, g_shared_stopped);
    delete g_shared_stopped;
  }
}
BENCHMARK(BM_TaskqueueThroughputContended)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
