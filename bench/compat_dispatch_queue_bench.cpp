// Serial queues of the dispatch layer: how long a posted task waits before it
// runs (target: median under 50 us) and how many tasks one queue runs per
// second with several posting threads (target: over 1 M/s).
#include <benchmark/benchmark.h>
#include <dispatch/dispatch.h>
#include <dispatch/kdispatch_testclock.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct LatencyProbe {
  uint64_t posted = 0;
  uint64_t ran = 0;
  std::atomic<bool> done{false};
};

void stamp(void* ctx) {
  auto* p = static_cast<LatencyProbe*>(ctx);
  p->ran = kdispatch_now_ns();
  p->done.store(true, std::memory_order_release);
}

void report_latency(benchmark::State& state, std::vector<uint64_t>& lat) {
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  state.counters["median_us"] = double(lat[lat.size() / 2]) / 1000.0;
  state.counters["p99_us"] = double(lat[lat.size() * 99 / 100]) / 1000.0;
}

// One task at a time onto an idle queue, so every post has to wake a worker:
// the slow path of post-to-run. arg: microseconds of pause between posts
// (0: back to back; 1000: the worker has gone to sleep before each post).
void BM_SerialPostToRunLatencyIdle(benchmark::State& state) {
  dispatch_queue_t q = dispatch_queue_create("bench-latency", nullptr);
  const auto pause = std::chrono::microseconds(state.range(0));
  std::vector<uint64_t> lat;
  lat.reserve(1 << 16);
  for (auto _ : state) {
    LatencyProbe p;
    p.posted = kdispatch_now_ns();
    dispatch_async_f(q, &p, stamp);
    while (!p.done.load(std::memory_order_acquire)) std::this_thread::yield();
    lat.push_back(p.ran - p.posted);
    if (pause.count()) {
      state.PauseTiming();
      std::this_thread::sleep_for(pause);
      state.ResumeTiming();
    }
  }
  report_latency(state, lat);
  dispatch_release(q);
}
BENCHMARK(BM_SerialPostToRunLatencyIdle)->Arg(0)->Arg(1000)->Iterations(3000)->UseRealTime();

// Post-to-run latency while other threads keep the queue moderately busy:
// each of 4 posters posts a task every 10 us.
void BM_SerialPostToRunLatencyShared(benchmark::State& state) {
  dispatch_queue_t q = dispatch_queue_create("bench-latency-shared", nullptr);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        dispatch_async_f(q, nullptr, [](void*) {});
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
    });
  }
  std::vector<uint64_t> lat;
  for (auto _ : state) {
    LatencyProbe p;
    p.posted = kdispatch_now_ns();
    dispatch_async_f(q, &p, stamp);
    while (!p.done.load(std::memory_order_acquire)) std::this_thread::yield();
    lat.push_back(p.ran - p.posted);
  }
  stop = true;
  for (auto& t : posters) t.join();
  dispatch_sync_f(q, nullptr, [](void*) {});
  report_latency(state, lat);
  dispatch_release(q);
}
BENCHMARK(BM_SerialPostToRunLatencyShared)->Iterations(3000)->UseRealTime();

struct Countdown {
  std::atomic<int64_t> left{0};
  dispatch_semaphore_t done = nullptr;
};

void count_down(void* ctx) {
  auto* c = static_cast<Countdown*>(ctx);
  if (c->left.fetch_sub(1, std::memory_order_acq_rel) == 1) dispatch_semaphore_signal(c->done);
}

// Tasks per second through one serial queue: arg posting threads share
// 400,000 tasks; the time runs until the last one has run.
void BM_SerialThroughput(benchmark::State& state) {
  const int producers = int(state.range(0));
  constexpr int64_t kTasks = 400000;
  dispatch_queue_t q = dispatch_queue_create("bench-throughput", nullptr);
  Countdown c;
  c.done = dispatch_semaphore_create(0);
  for (auto _ : state) {
    c.left = kTasks;
    std::vector<std::thread> ts;
    for (int p = 0; p < producers; ++p) {
      ts.emplace_back([&, p] {
        const int64_t n = kTasks / producers + (p < kTasks % producers ? 1 : 0);
        for (int64_t i = 0; i < n; ++i) dispatch_async_f(q, &c, count_down);
      });
    }
    for (auto& t : ts) t.join();
    dispatch_semaphore_wait(c.done, DISPATCH_TIME_FOREVER);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  dispatch_release(c.done);
  dispatch_release(q);
}
BENCHMARK(BM_SerialThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// dispatch_sync_f onto an idle queue (the synchronous log writers' path).
void BM_SyncOnIdleQueue(benchmark::State& state) {
  dispatch_queue_t q = dispatch_queue_create("bench-sync", nullptr);
  for (auto _ : state) dispatch_sync_f(q, nullptr, [](void*) {});
  dispatch_release(q);
}
BENCHMARK(BM_SyncOnIdleQueue);

}  // namespace
