// Pool take + free: the path of every log message, argument pack and task
// node. Target: under 50 ns per pair.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/osm_mempool.h"

static void BM_MempoolTakeFree(benchmark::State& state) {
  osm_zone_t* zone = osm_zone_create("bench");
  osm_mempool_t* pool = _osm_mempool_pool_create("bench_pool", zone, 10, static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) {
    void* p = _osm_mempool_malloc(pool);
    benchmark::DoNotOptimize(p);
    osm_mempool_free(p);
  }
  osm_mempool_release(pool);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_MempoolTakeFree)->Arg(64)->Arg(8384);

// Several blocks outstanding, so takes and frees walk the free list in LIFO order.
static void BM_MempoolTakeFreeBatch(benchmark::State& state) {
  osm_mempool_t* pool = _osm_mempool_pool_create("bench_batch", nullptr, 10, 64);
  std::vector<void*> held(32);
  for (auto _ : state) {
    for (auto& p : held) p = _osm_mempool_malloc(pool);
    for (auto* p : held) osm_mempool_free(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(held.size()));
  osm_mempool_release(pool);
}
BENCHMARK(BM_MempoolTakeFreeBatch);

// Contended: every thread takes and frees from one pool.
static osm_mempool_t* g_shared_pool;
static void BM_MempoolTakeFreeShared(benchmark::State& state) {
  if (state.thread_index() == 0) g_shared_pool = _osm_mempool_pool_create("bench_shared", nullptr, 10, 64);
  for (auto _ : state) {
    void* p = _osm_mempool_malloc(g_shared_pool);
    benchmark::DoNotOptimize(p);
    osm_mempool_free(p);
  }
  if (state.thread_index() == 0) osm_mempool_release(g_shared_pool);
}
BENCHMARK(BM_MempoolTakeFreeShared)->Threads(1)->Threads(2)->Threads(4);
