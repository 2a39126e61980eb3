// The voice-quality flow's own work, with pass-through nodes in its lines:
// one 20 ms stereo 48 kHz capture frame (split, conversions, the render
// side's zero-filled reference per block, the line run, statistics, the
// join and the output; target 30 us or less), and the render side's
// analysis of one 10 ms block against a far end that delivers a 20 ms frame
// every second block. The reference calls into the echo canceller and the
// gain control are no-op stand-ins (bench/media_flows.cmake).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/flows/cir_flow_vqe.h"
#include "media/flows/cir_flow_vqe_int.h"
#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_agc.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_time.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(cir_node_aec_process_ref) __wrap_cir_node_aec_process_ref;
extern "C" decltype(cir_node_agc_process_ref) __wrap_cir_node_agc_process_ref;

// The streams' frame-zone getter, which the module interfaces call; the
// benchmark keeps no stream frames.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return cir_frame_pool_get_default_zone(); }

extern "C" int32_t __wrap_cir_node_aec_process_ref(cir_module_t*, cir_frame_t*) { return CIR_OK; }
extern "C" int32_t __wrap_cir_node_agc_process_ref(cir_module_t*, cir_frame_t*) { return CIR_OK; }

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kFrame = 960;
constexpr int64_t kMs = OSM_NS_PER_MS;

int32_t PassOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  return cir_unit_send_frame(&m->unit, frame);
}

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

const char* const kNames[] = {"cd", "hpf", "pre_ns", "aec", "ns", "vad", "gs", "agc", "cng", "resampler"};
cir_module_def_t g_defs[10];

bool Register() {
  osm_init();
  cir_frame_ext_init();
  cir_mod_factory_init();
  bool ok = cir_flow_vqe_register();
  for (int i = 0; i < 10; ++i) {
    cir_module_def_t& d = g_defs[i];
    d.name = kNames[i];
    d.class_word = "bmod";
    d.priority = 60;
    d.flags = CIR_MOD_FLAG_AUDIO;
    d.in_format = 2;
    d.out_format = 2;
    d.ops.on_media = PassOnMedia;
    ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kNames[i], "bmod",
                                         static_cast<int32_t>(sizeof(cir_module_t)), &d) &&
         ok;
  }
  return ok;
}

cir_frame_t* Frame(cir_frame_zone_t* zone, uint32_t spc, int64_t t) {
  cir_frame_t* f = cir_audio_frame_create(zone, spc * kChannels * 4, kRate, kChannels, spc, CIR_AUDIO_SAMPLE_TYPE_FLOAT,
                                          "--", __LINE__);
  auto* p = reinterpret_cast<float*>(cir_frame_get_payload(f));
  for (uint32_t i = 0; i < spc * kChannels; ++i) p[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  cir_frame_set_payload_len(f, spc * kChannels * 4);
  f->desc.media_time = t;
  return f;
}

struct Env {
  osm_taskqueue_t* q = nullptr;
  osm_evtq_t* evtq = nullptr;
  cir_frame_zone_t* zone = nullptr;
  cir_target_t* drop = nullptr;
  cir_module_t* flow = nullptr;
  benchmark::State* state = nullptr;
};

void Run(Env* env, cir_task_handler_t fn) {
  cir_taskqueue_sync(env->q, fn, nullptr, nullptr, env, nullptr, nullptr, nullptr, nullptr);
}

bool Setup(Env* env) {
  static const bool registered = Register();
  if (!registered) return false;
  env->q = cir_taskqueue_create(nullptr, "bench_flow_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  env->evtq = osm_evtq_create(nullptr, "bench_flow_evtq");
  env->zone = cir_frame_zone_create(nullptr, "bench_flow", 3, 0, 32);
  env->flow = cir_mod_factory_create_flow(nullptr, "vqe", nullptr, true, env->q, env->evtq, nullptr, nullptr);
  if (!env->flow) return false;
  env->drop = cir_target_create("drop", nullptr, Drop, nullptr);
  cir_unit_attach_target(&env->flow->unit, env->drop);
  Run(env, [](cir_task_ctx_t* ctx) {
    auto* e = static_cast<Env*>(ctx->data);
    cir_media_attr_t attr{};
    attr.media_type = CIR_MEDIA_TYPE_AUDIO;
    attr.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    attr.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    attr.u.audio.channels = kChannels;
    cir_module_open(e->flow, &attr);
    cir_module_start(e->flow);
  });
  return env->flow->status == CIR_MOD_STATUS_STARTED;
}

void Teardown(Env* env) {
  if (env->flow)
    Run(env, [](cir_task_ctx_t* ctx) {
      auto* e = static_cast<Env*>(ctx->data);
      cir_module_close(e->flow);
      cir_module_release(e->flow);
    });
  cir_target_release(env->drop);
  osm_evtq_release(env->evtq);
  osm_taskqueue_release(env->q);
  osm_obj_release_default(env->zone);
}

void BM_VqeCaptureFrame(benchmark::State& state) {
  Env env;
  env.state = &state;
  if (!Setup(&env)) {
    state.SkipWithError("flow set-up failed");
    Teardown(&env);
    return;
  }
  Run(&env, [](cir_task_ctx_t* ctx) {
    auto* e = static_cast<Env*>(ctx->data);
    cir_frame_t* frame = Frame(e->zone, kFrame, 1000 * kMs);
    for (int i = 0; i < 200; ++i) e->flow->def.ops.on_media(e->flow, nullptr, frame);  // pools fill
    for (auto _ : *e->state) benchmark::DoNotOptimize(e->flow->def.ops.on_media(e->flow, nullptr, frame));
    cir_frame_release(frame, nullptr, "bench");
  });
  state.SetItemsProcessed(state.iterations());
  Teardown(&env);
}
BENCHMARK(BM_VqeCaptureFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_VqeRenderAnalysis(benchmark::State& state) {
  Env env;
  env.state = &state;
  if (!Setup(&env)) {
    state.SkipWithError("flow set-up failed");
    Teardown(&env);
    return;
  }
  Run(&env, [](cir_task_ctx_t* ctx) {
    auto* e = static_cast<Env*>(ctx->data);
    cir_bfw_vqe_t* f = cir_bfw_vqe_of(e->flow);
    f->first_target_received = 1;
    cir_frame_t* far[2] = {Frame(e->zone, kFrame, 0), Frame(e->zone, kFrame, 0)};
    int64_t block = 0;
    auto one = [&] {
      const int64_t t = 1000 * kMs + (block / 2) * 20 * kMs;
      if (block % 2 == 0) {
        cir_frame_t* fr = far[(block / 2) % 2];
        fr->desc.media_time = t;
        _bfw_vqe_on_farend_media_completed(f, nullptr, fr);
      }
      _bfw_vqe_render_analysis(f, t);
      ++block;
    };
    for (int i = 0; i < 400; ++i) one();
    for (auto _ : *e->state) one();
    cir_frame_release(far[0], nullptr, "bench");
    cir_frame_release(far[1], nullptr, "bench");
  });
  state.SetItemsProcessed(state.iterations());
  Teardown(&env);
}
BENCHMARK(BM_VqeRenderAnalysis)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
