// Serial work queues. Targets: post-to-run latency on an idle queue with a
// median under 50 us; throughput over 1 M tasks/s through one queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

struct Probe {
  int64_t posted = 0;
  std::atomic<int64_t> ran{0};
};

void RecordRun(void* p) { static_cast<Probe*>(p)->ran.store(osm_time_get_mono_ns(), std::memory_order_release); }

void Count(void* p) { static_cast<std::atomic<int64_t>*>(p)->fetch_add(1, std::memory_order_relaxed); }

osm_workqueue_t* NewQueue(const char* name) {
  static bool once = [] {
    osm_init();
    return true;
  }();
  benchmark::DoNotOptimize(once);
  return osm_workqueue_create(nullptr, name, OSM_WQ_PRIO_DEFAULT);
}

}  // namespace

// One task at a time onto an idle queue; the poster waits until it has run.
static void BM_WorkqueuePostToRunLatency(benchmark::State& state) {
  osm_workqueue_t* q = NewQueue("bench-lat");
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    Probe probe;
    probe.posted = osm_time_get_mono_ns();
    osm_workqueue_async(q, RecordRun, &probe);
    int64_t ran;
    while ((ran = probe.ran.load(std::memory_order_acquire)) == 0) {
    }
    const double us = static_cast<double>(ran - probe.posted) / 1000.0;
    state.SetIterationTime(us / 1e6);
    if (samples.size() < samples.capacity()) samples.push_back(us);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
  }
  osm_workqueue_release(q);
}
BENCHMARK(BM_WorkqueuePostToRunLatency)->UseManualTime();

// The same with the poster sleeping in between, so the queue's worker goes idle.
static void BM_WorkqueuePostToRunLatencyIdle(benchmark::State& state) {
  osm_workqueue_t* q = NewQueue("bench-idle");
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    struct timespec ts = {0, 200000};
    nanosleep(&ts, nullptr);
    state.ResumeTiming();
    Probe probe;
    probe.posted = osm_time_get_mono_ns();
    osm_workqueue_async(q, RecordRun, &probe);
    int64_t ran;
    while ((ran = probe.ran.load(std::memory_order_acquire)) == 0) {
    }
    const double us = static_cast<double>(ran - probe.posted) / 1000.0;
    state.SetIterationTime(us / 1e6);
    samples.push_back(us);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) state.counters["median_us"] = samples[samples.size() / 2];
  osm_workqueue_release(q);
}
BENCHMARK(BM_WorkqueuePostToRunLatencyIdle)->UseManualTime()->Iterations(2000);

// Tasks per second through one serial queue from one poster.
static void BM_WorkqueueThroughput(benchmark::State& state) {
  osm_workqueue_t* q = NewQueue("bench-tput");
  constexpr int kBatch = 100000;
  std::atomic<int64_t> done{0};
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kBatch; ++i) osm_workqueue_async(q, Count, &done);
    osm_workqueue_sync(q, [](void*) {}, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  osm_workqueue_release(q);
}
BENCHMARK(BM_WorkqueueThroughput)->Unit(benchmark::kMillisecond);
