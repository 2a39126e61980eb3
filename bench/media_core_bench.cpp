// Media engine core paths that run for every frame.
//
// Frame create + release of a 1 KB frame from a warm zone: target 1 M or more
// per second on one core, with no allocation after warm-up. The counter
// "zone_blocks_added" is the growth of the memory zone's block list (every
// pool chunk is a block of that zone) across the timed loop; it must stay 0.
//
// A frame through a media line of three pass-through nodes on its task
// queue: target 300 k frames or more per second, with no allocation per
// frame (the line's frames come from a zone counted the same way). Control
// dispatch: cir_module_ctrl to the last entry of a five-entry control map.
#include <benchmark/benchmark.h>

#include <atomic>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/util/cir_frame_stream_buff.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_workqueue.h"

// The streams' frame-zone getter, which the module interfaces call; the
// benchmarks keep no stream frames.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return cir_frame_pool_get_default_zone(); }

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
  for (int i = 0; i < 16; ++i)
    cir_frame_release(cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame"), nullptr, "b");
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
  osm_taskqueue_t* q =
      cir_taskqueue_create(nullptr, "bench_q", static_cast<int32_t>(state.range(0)), OSM_TASKQUEUE_PRIO_DEFAULT);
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

int32_t PassOn(cir_module_t* m, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  return cir_unit_send_frame(&m->unit, frame);
}

std::atomic<int64_t> g_line_out{0};
int32_t CountOut(void* /*user*/, const cir_origin_t* /*sender*/, cir_frame_t* /*frame*/) {
  g_line_out.fetch_add(1, std::memory_order_relaxed);
  return CIR_OK;
}

const cir_module_def_t kPassDef = {
    "bench_pass",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, PassOn},
    nullptr,
    0};

struct LineRun {
  benchmark::State* state;
  cir_media_line_t* line;
  cir_frame_zone_t* zone;
  osm_zone_t* mz;
  int64_t blocks_added;
};

// The timed loop, on the line's queue: one frame made, run and released per
// iteration.
void line_loop(cir_task_ctx_t* ctx) {
  auto* run = static_cast<LineRun*>(ctx->data);
  for (int i = 0; i < 256; ++i) {  // warm-up: pools and stop queues get their size
    cir_frame_t* f = cir_frame_create(run->zone, CIR_MEDIA_TYPE_AUDIO, 160, "frame");
    cir_media_line_run_z(run->line, f);
    cir_frame_release(f, nullptr, "b");
  }
  const int64_t before = zone_block_count(run->mz);
  for (auto _ : *run->state) {
    cir_frame_t* f = cir_frame_create(run->zone, CIR_MEDIA_TYPE_AUDIO, 160, "frame");
    cir_media_line_run_z(run->line, f);
    cir_frame_release(f, nullptr, "b");
  }
  run->blocks_added = zone_block_count(run->mz) - before;
}

void BM_LineThreePassNodes(benchmark::State& state) {
  osm_init();
  cir_mod_factory_init();
  static const bool registered = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "bench_pass", "bmod",
                                                                 static_cast<int32_t>(sizeof(cir_module_t)), &kPassDef);
  if (!registered) {
    state.SkipWithError("registration failed");
    return;
  }
  osm_zone_t* mz = osm_zone_create("bench_line");
  cir_frame_zone_t* zone = cir_frame_zone_create(mz, "bench_line", 3, 0, 64);
  osm_taskqueue_t* q =
      cir_taskqueue_create(nullptr, "bench_line_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  osm_evtq_t* evtq = osm_evtq_create(nullptr, "bench_line_evtq");
  cir_module_t* nodes[3];
  for (auto& n : nodes)
    n = cir_mod_factory_create_node(nullptr, "bench_pass", nullptr, true, q, evtq, nullptr, nullptr);
  cir_media_line_t* line = cir_media_line_create("bench", q, zone, nullptr);
  cir_media_line_build(line, 0, nodes[0], nodes[1], nodes[2], CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(line, nullptr, CountOut);
  cir_media_line_start(line);
  g_line_out = 0;
  LineRun run{&state, line, zone, mz, 0};
  cir_taskqueue_sync(q, line_loop, nullptr, nullptr, &run, nullptr, nullptr, nullptr, nullptr);
  state.counters["zone_blocks_added"] = static_cast<double>(run.blocks_added);
  state.counters["frames_out"] = static_cast<double>(g_line_out.load());
  state.SetItemsProcessed(state.iterations());
  cir_media_line_stop(line);
  cir_module_list_release(line);
  cir_media_line_release(line);
  osm_evtq_release(evtq);
  osm_taskqueue_release(q);
  osm_obj_release_default(zone);
  osm_obj_release_default(mz);
}
BENCHMARK(BM_LineThreePassNodes)->UseRealTime();

int32_t CtrlKeyValue(cir_module_t* /*m*/, uint32_t /*id*/, va_list* args) {
  const int key = va_arg(*args, int);
  const int value = va_arg(*args, int);
  return key + value;
}

const cir_ctrl_map_entry_t kBenchCtrl[] = {{0x103, CtrlKeyValue, nullptr},
                                           {0x102, CtrlKeyValue, nullptr},
                                           {0x101, CtrlKeyValue, nullptr},
                                           {0x100, CtrlKeyValue, nullptr},
                                           {0x104, CtrlKeyValue, nullptr}};
const cir_module_def_t kCtrlDef = {"bench_ctrl", "bmod", 50, CIR_MOD_FLAG_AUDIO, 2, 2, {}, kBenchCtrl, 5};

void BM_ModuleCtrl(benchmark::State& state) {
  osm_init();
  cir_mod_factory_init();
  osm_evtq_t* evtq = osm_evtq_create(nullptr, "bench_ctrl_evtq");
  cir_module_t* m =
      cir_mod_factory_create_custom_node(nullptr, "bench_ctrl", 0, &kCtrlDef, nullptr, evtq, nullptr, nullptr);
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cir_module_ctrl(m, 0x104, 0x4000, ++value));
  state.SetItemsProcessed(state.iterations());
  cir_module_release(m);
  osm_evtq_release(evtq);
}
BENCHMARK(BM_ModuleCtrl);

}  // namespace
