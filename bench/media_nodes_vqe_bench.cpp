// The voice-quality line: the nine nodes (cd, hpf, pre_ns, aec, ns, vad, gs,
// agc, cng) in one media line on their task queue, one 10 ms block of 48 kHz
// mono speech-like noise with its far-end block per iteration, with the
// WebRTC suppressor, the legacy echo canceller and the gain control in
// FixedDigital mode (the defaults). Target: under 1 ms per block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/nodes/cir_hpf.h"
#include "media/nodes/cir_node_aec.h"
#include "media/nodes/cir_node_agc.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_agc.h"
#include "media/vqe/cir_vqe_ns.h"
#include "media/vqe/cir_vqe_vad.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"

// The streams' frame-zone getter, which the module interfaces call; the
// benchmark keeps no stream frames.
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* /*stream*/) { return cir_frame_pool_get_default_zone(); }

namespace {

// 48000 / 100, and also the stride into the sample vectors, so their length has to stay a whole
// number of blocks.
constexpr uint32_t kN = 480;

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

// What the timed task needs, handed over through one data pointer. It owns only the two vectors;
// BM_VqeNineNodes releases the rest. The aec and agc nodes are kept apart from the line because
// they take the far-end block by a direct call.
struct Chain {
  benchmark::State* state;
  cir_media_line_t* line;
  cir_module_t* aec;
  cir_module_t* agc;
  cir_frame_zone_t* zone;
  std::vector<float> near, far;
};

// Returns a new frame that the caller must release. The samples are copied, so a node that changes
// its frame in place leaves the source vectors intact for the next pass. The payload is 480 * 4 =
// 1920 bytes.
cir_frame_t* block(cir_frame_zone_t* zone, const float* samples) {
  cir_frame_t* f = cir_audio_frame_create(zone, kN * 4, 48000, 1, kN, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, "--", __LINE__);
  memcpy(cir_frame_get_payload(f), samples, kN * 4);
  cir_frame_set_payload_len(f, kN * 4);
  auto* info = static_cast<cir_vqe_frame_info_t*>(
      cir_frame_make_extension(f, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
  info->planar = 1;
  info->tx_resource_level = 0.5;
  return f;
}

// Block numbers wrap after one second of signal: b = 250 reads block 50, at sample 24000. The
// far-end block reaches both reference inputs before the line runs the near-end block of the same
// index. Creating and releasing the two frames is part of the measured time.
void one(Chain* c, size_t b) {
  const size_t at = (b % 100) * kN;
  cir_frame_t* r = block(c->zone, c->far.data() + at);
  cir_frame_t* f = block(c->zone, c->near.data() + at);
  cir_node_aec_process_ref(c->aec, r);
  cir_node_agc_process_ref(c->agc, r);
  cir_media_line_run_z(c->line, f);
  cir_frame_release(r, nullptr, "b");
  cir_frame_release(f, nullptr, "b");
}

// The timed loop, on the line's queue.
void loop(cir_task_ctx_t* ctx) {
  auto* c = static_cast<Chain*>(ctx->data);
  size_t b = 0;
  // These 200 blocks go round the signal twice, so timing starts at block 0 again. They stay out
  // of the figure because the benchmark clock starts only when the range-for over the state
  // begins.
  for (int i = 0; i < 200; ++i) one(c, b++);  // warm-up: the cancellers adapt, pools fill
  for (auto _ : *c->state) one(c, b++);
}

void BM_VqeNineNodes(benchmark::State& state) {
  osm_init();
  cir_frame_ext_init();
  cir_mod_factory_init();
  // The library may call this function several times while it looks for an iteration count; the
  // static makes registration happen once per process.
  static const bool registered = cir_node_cd_register() && cir_node_hpf_register() && cir_node_pre_ns_register() &&
                                 cir_node_aec_register() && cir_node_ns_register() && cir_node_vad_register() &&
                                 cir_node_gs_register() && cir_node_agc_register() && cir_node_cng_register();
  if (!registered) {
    state.SkipWithError("registration failed");
    return;
  }
  osm_zone_t* mz = osm_zone_create("bench_vqe");
  cir_frame_zone_t* zone = cir_frame_zone_create(mz, "bench_vqe", 3, 0, 64);
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "bench_vqe_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  osm_evtq_t* evtq = osm_evtq_create(nullptr, "bench_vqe_evtq");
  cir_hpf_t* hpf = cir_hpf_create();
  cir_vqe_ns_t* ns = cir_vqe_ns_create(CIR_VQE_NS_TYPE_WEBRTC);
  cir_vqe_vad_t* vad = cir_vqe_vad_create();
  cir_vqe_agc_t* agc = cir_vqe_agc_create();
  // The pre_ns and ns nodes are given the same suppressor instance. Each pack holds the pointer
  // first and the type second.
  osm_ova_t* pre_pack = osm_ova_create(nullptr, 1, "pre_ns_attr");
  osm_ova_put(pre_pack, ns);
  osm_ova_put<int32_t>(pre_pack, CIR_VQE_NS_TYPE_WEBRTC);
  osm_ova_t* ns_pack = osm_ova_create(nullptr, 1, "ns_attr");
  osm_ova_put(ns_pack, ns);
  osm_ova_put<int32_t>(ns_pack, CIR_VQE_NS_TYPE_WEBRTC);
  osm_ova_t* aec_pack = osm_ova_create(nullptr, 1, "aec_attr");
  osm_ova_put<int32_t>(aec_pack, 0);
  struct Spec {
    const char* name;
    void* arg;
  };
  // Listed in line order. Positions 3 (aec) and 7 (agc) are used again to fill the Chain, so a
  // reordering must change those too.
  const Spec specs[9] = {{"cd", nullptr}, {"hpf", hpf}, {"pre_ns", pre_pack}, {"aec", aec_pack}, {"ns", ns_pack},
                         {"vad", vad},    {"gs", nullptr}, {"agc", agc},     {"cng", nullptr}};
  cir_module_t* m[9];
  for (int i = 0; i < 9; ++i)
    m[i] = cir_mod_factory_create_node(nullptr, specs[i].name, "bmod", false, q, evtq, specs[i].arg, nullptr);
  cir_media_line_t* line = cir_media_line_create("vqe", q, zone, nullptr);
  cir_media_line_build(line, 0, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(line, nullptr, Drop);
  cir_media_attr_t attr{};
  attr.media_type = CIR_MEDIA_TYPE_AUDIO;
  attr.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  attr.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
  attr.u.audio.channels = 1;
  Chain c{&state, line, m[3], m[7], zone, {}, {}};
  // A second of coloured noise bursts at the far end; the near end hears it
  // 40 ms later at half level.
  c.far.resize(100 * kN);
  c.near.resize(100 * kN);
  uint32_t x = 12345;
  float p = 0;
  for (size_t i = 0; i < c.far.size(); ++i) {
    // A fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The top 24 bits
    // scale to within 2000 either way, and the 0.8 feedback bounds p by 2000 / 0.2 = 10000, inside
    // the 16-bit range.
    x = x * 1664525u + 1013904223u;
    p = 0.8f * p + (static_cast<float>(x >> 8) / 16777216.f - 0.5f) * 4000.f;
    // Alternates 100 ms at a tenth of the level with 100 ms at full level.
    c.far[i] = (i / 4800) % 2 ? p : 0.1f * p;
  }
  // 1920 samples are four blocks. Adding the size first keeps the unsigned index from going below
  // zero, and the wrap holds the delay across the seam: near[0] comes from far[46080].
  for (size_t i = 0; i < c.near.size(); ++i) c.near[i] = 0.5f * c.far[(i + c.far.size() - 1920) % c.far.size()];
  struct Setup {
    cir_media_line_t* line;
    cir_media_attr_t* attr;
  } setup{line, &attr};
  auto start = [](cir_task_ctx_t* ctx) {
    auto* s = static_cast<Setup*>(ctx->data);
    cir_module_list_open(s->line, s->attr);
    cir_module_list_start(s->line);
    cir_media_line_start(s->line);
  };
  cir_taskqueue_sync(q, start, nullptr, nullptr, &setup, nullptr, nullptr, nullptr, nullptr);
  // The chain is a local, so this call has to last until the loop has ended.
  cir_taskqueue_sync(q, loop, nullptr, nullptr, &c, nullptr, nullptr, nullptr, nullptr);
  state.SetItemsProcessed(state.iterations());
  auto stop = [](cir_task_ctx_t* ctx) {
    auto* s = static_cast<Setup*>(ctx->data);
    cir_media_line_stop(s->line);
    cir_module_list_close(s->line);
  };
  cir_taskqueue_sync(q, stop, nullptr, nullptr, &setup, nullptr, nullptr, nullptr, nullptr);
  cir_media_line_release(line);
  // The nodes go before the packs and engines they were created with.
  for (cir_module_t* mod : m) cir_module_release(mod);
  osm_ova_release(pre_pack);
  osm_ova_release(ns_pack);
  osm_ova_release(aec_pack);
  cir_vqe_agc_release(agc);
  cir_vqe_vad_release(vad);
  cir_vqe_ns_release(ns);
  osm_mem_release(hpf);
  osm_evtq_release(evtq);
  osm_taskqueue_release(q);
  osm_obj_release_default(zone);
  osm_obj_release_default(mz);
}
// The work runs on the queue, so CPU time of the benchmark's own thread would miss it; wall time
// is used.
BENCHMARK(BM_VqeNineNodes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
