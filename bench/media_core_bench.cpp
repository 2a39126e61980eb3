// Media engine core paths that run for every frame.
//
// Frame create + release of a 1 KB frame from a warm zone: target 1 M or more
// per second on one core, with no allocation after warm-up. The counter
// "zone_blocks_added" is the growth of the memory zone's block list (every
// pool chunk is a block of that zone) across the timed loop; it must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>

#include "media/core/cir_frame.h"
#include "media/core/cir_task.h"
#include "media/util/cir_frame_stream_buff.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_workqueue.h"

namespace {

int64_t zone_block_count(osm_zone_t* z) {
  osm_spin_guard g(&z->lock);
  int64_t n = 0;
  for (osm_list_t* p = z->blocks.next; p != &z->blocks; p = p->next) ++n;
  return n;
}

void BM_FrameCreateRelease1K(benchmark::State& state) {
  osm_zone_t* mz = osm_zone_create("bench_frames");
  cir_frame_zone_t* zone = cir_frame_zone_create(mz, "bench_zone", 3, 0, 10);
  // Warm-up: the class-0 pool and the descriptor pool get their chunks.
  for (int i = 0; i < 16; ++i) cir_frame_release(cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame"), nullptr, "b");
  const int64_t before = zone_block_count(mz);
  for (auto _ : state) {
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame");
    benchmark::DoNotOptimize(f);
    cir_frame_release(f, nullptr, "b");
  }
  state.counters["zone_blocks_added"] = static_cast<double>(zone_block_count(mz) - before);
  state.SetItemsProcessed(state.iterations());
  osm_obj_release_default(zone);
  osm_obj_release_default(mz);
}
BENCHMARK(BM_FrameCreateRelease1K);

std::atomic<int64_t> g_ran{0};
void bump(cir_task_ctx_t*) { g_ran.fetch_add(1, std::memory_order_release); }

// One task posted and waited for: post-to-run latency on a task queue.
void BM_PostedEngineTask(benchmark::State& state) {
  osm_init();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "bench_q", static_cast<int32_t>(state.range(0)),
                                            OSM_TASKQUEUE_PRIO_DEFAULT);
  g_ran = 0;
  int64_t want = 0;
  for (auto _ : state) {
    cir_taskqueue_async(q, bump, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ++want;
    while (g_ran.load(std::memory_order_acquire) < want) {
    }
  }
  state.SetItemsProcessed(state.iterations());
  osm_taskqueue_release(q);
}
BENCHMARK(BM_PostedEngineTask)->Arg(OSM_TASKQUEUE_TYPE_THREAD)->Arg(OSM_TASKQUEUE_TYPE_WORKQUEUE)->UseRealTime();

// Insert of one RTP frame (a new slot) and its pop.
void BM_FsbInsertPop(benchmark::State& state) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_fsb", 0, 0, 10);
  cir_frame_stream_buff_t* fsb = cir_frame_stream_buff_create(nullptr, "bench_fsb");
  cir_frame_stream_buff_set_rtpts_resolution(fsb, 48000);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 160, "rtp_frame");
  f->desc.format |= CIR_FRAME_FMT_RTP;
  int64_t ts = 0;
  for (auto _ : state) {
    f->desc.rtp_desc.xts = ts;
    f->desc.rtp_desc.xseq = ts;
    ts += 960;
    cir_frame_stream_buff_insert(fsb, f);
    benchmark::DoNotOptimize(cir_frame_stream_buff_pop_frame(fsb));
  }
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(f, nullptr, "b");
  cir_frame_stream_buff_release(fsb);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_FsbInsertPop);

}  // namespace
