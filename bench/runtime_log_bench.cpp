// Log calls at the caller. Targets: a call below the global level costs one
// comparison (a couple of nanoseconds); a call above it with only an
// asynchronous writer costs the caller under 2 us (pool take, header, text,
// spin-locked link, one queue post). The log queue writes the lines meanwhile;
// it is drained outside the timed region every few thousand calls so the
// backlog stays small.
#include <benchmark/benchmark.h>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

void NullOutput(void*, const osm_log_out_t* out) { benchmark::DoNotOptimize(out->length); }

void EnsureLog(int level) {
  static osm_log_writer_t* writer = [] {
    osm_log_param_t p{256, 3, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
    osm_log_init(&p);
    osm_log_writer_cfg_t cfg{};
    cfg.lmask = 0xff;
    cfg.sync = 0;
    return osm_log_add_writer_user(NullOutput, nullptr, &cfg);
  }();
  benchmark::DoNotOptimize(writer);
  osm_log_param_t p{256, level, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&p);
}

void Drain() { osm_workqueue_sync(osm_log_get_queue(), [](void*) {}, nullptr); }

}  // namespace

static void BM_LogBelowLevel(benchmark::State& state) {
  EnsureLog(3);
  int value = 7;
  for (auto _ : state) {
    OSM_LOG(OSM_LOG_DBG, "BENCH", "not written %d", value);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LogBelowLevel);

static void BM_LogAsyncAtCaller(benchmark::State& state) {
  EnsureLog(3);
  int64_t n = 0;
  for (auto _ : state) {
    OSM_LOG(OSM_LOG_MAJ, "BENCH", "asynchronous line %lld with a value %d", static_cast<long long>(n), 42);
    if (++n % 2048 == 0) {
      state.PauseTiming();
      Drain();
      state.ResumeTiming();
    }
  }
  Drain();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogAsyncAtCaller);

// Lines per second through the log queue: caller and writer together.
static void BM_LogAsyncEndToEnd(benchmark::State& state) {
  EnsureLog(3);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) OSM_LOG(OSM_LOG_MAJ, "BENCH", "line %d", i);
    Drain();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LogAsyncEndToEnd);
