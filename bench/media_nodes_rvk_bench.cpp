// The video encoder node: fragmenting a 100 kB coded picture (the node's own
// work on a large picture), and a VGA picture at 800 kbps through the whole
// node (admission, coding queue, fragmenting, delivery) against the same
// RVK3/VP8 encoder called directly through the codec front end on the same
// pictures. Targets: the node's own work per picture (node minus front end)
// under 1 ms; the node at most 1.2 times the front end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <vector>

#include "codecs/rvk_codec.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/nodes/cir_node_rvk_encoder_int.h"
#include "media/nodes/cir_rvk_enc_task.h"
#include "media/streams/cir_target.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kPics = 30;

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

std::vector<std::vector<uint8_t>> Pictures() {
  std::vector<std::vector<uint8_t>> pics(kPics);
  for (int k = 0; k < kPics; ++k) {
    std::vector<uint8_t>& v = pics[static_cast<size_t>(k)];
    v.resize(kW * kH * 3 / 2);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        int val = (x * 255 / kW + y * 64 / kH) & 0xFF;
        if (x >= 40 + 8 * k && x < 200 + 8 * k && y >= 60 && y < 260) val = 230 - ((x * 3 + y * 5 + k) & 31);
        v[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(val);
      }
    memset(v.data() + kW * kH, 128, kW * kH / 2);
  }
  return pics;
}

struct Env {
  osm_taskqueue_t* q;
  osm_evtq_t* evtq;
  cir_frame_zone_t* zone;
  cir_target_t* sink;
  cir_node_rvk_encoder_t* node;
};

void Run(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto h = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  cir_taskqueue_sync(q, h, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr, nullptr,
                     nullptr);
}

bool MakeEnv(Env* e) {
  osm_init();
  cir_frame_ext_init();
  cir_mod_factory_init();
  static const bool registered = cir_node_rvk_encoder_register();
  if (!registered) return false;
  e->q = cir_taskqueue_create(nullptr, "bench_rvk_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  e->evtq = osm_evtq_create(nullptr, "bench_rvk_evtq");
  e->zone = cir_frame_zone_create(nullptr, "bench_rvk", 5, 0, 64);
  e->sink = cir_target_create("sink", nullptr, Drop, nullptr);
  cir_module_t* m = nullptr;
  Run(e->q, [&] {
    m = cir_mod_factory_create_node(nullptr, "rvk_encoder", "bmod", false, e->q, e->evtq, nullptr, nullptr);
    if (m) cir_unit_attach_target(&m->unit, e->sink);
  });
  e->node = reinterpret_cast<cir_node_rvk_encoder_t*>(m);
  return m != nullptr;
}

void FreeEnv(Env* e) {
  Run(e->q, [&] {
    cir_module_t* m = &e->node->mod;
    if (m->status == CIR_MOD_STATUS_STARTED) cir_module_stop(m);
    if (m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
    cir_module_release(m);
  });
  cir_target_release(e->sink);
  osm_obj_release_default(e->zone);
  osm_evtq_release(e->evtq);
  osm_taskqueue_release(e->q);
}

cir_frame_t* Frame(cir_frame_zone_t* zone, const std::vector<uint8_t>& pic, int64_t t_ms) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(pic.size()), "pic");
  memcpy(cir_frame_get_payload(f), pic.data(), pic.size());
  cir_frame_set_payload_len(f, static_cast<uint32_t>(pic.size()));
  cir_frame_desc_set_video(&f->desc, kW, kH, CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0);
  f->desc.media_time = t_ms * 1000000;
  return f;
}

void BM_RvkFragment100k(benchmark::State& state) {
  Env e{};
  if (!MakeEnv(&e)) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  cir_frame_t* src = Frame(e.zone, Pictures()[0], 1000);
  rvk_codec_frame_layer_t layer{};
  layer.size = data.size();
  layer.encoded = 1;
  layer.independent = 1;
  const int32_t kbps = 800;
  cir_rvk_enc_result_list_t* list = cir_rvk_enc_result_list_create();
  for (auto _ : state) {
    cir_node_rvk_encoder_fragment(e.node, data.data(), static_cast<uint32_t>(data.size()), 1, &layer, &kbps, 0,
                                  RVK_FRAME_KEY, false, 0, false, 0, true, true, src, 66, 1, list);
    cir_rvk_enc_result_list_truncate(list, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  cir_rvk_enc_result_list_release(list);
  cir_frame_release(src, nullptr, "pic");
  FreeEnv(&e);
}
BENCHMARK(BM_RvkFragment100k)->Unit(benchmark::kMicrosecond);

void BM_RvkNodeVga(benchmark::State& state) {
  Env e{};
  if (!MakeEnv(&e)) {
    state.SkipWithError("set-up failed");
    return;
  }
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  a.u.video.target_kbps = 800;
  bool ok = false;
  Run(e.q, [&] { ok = cir_module_open(&e.node->mod, &a) && cir_module_start(&e.node->mod); });
  if (!ok) {
    state.SkipWithError("open failed");
    FreeEnv(&e);
    return;
  }
  const auto pics = Pictures();
  int64_t t = 1000;
  size_t k = 0;
  for (auto _ : state) {
    cir_frame_t* f = Frame(e.zone, pics[k++ % kPics], t += 66);
    Run(e.q, [&] { e.node->mod.def.ops.on_media(&e.node->mod, nullptr, f); });
    cir_frame_release(f, nullptr, "pic");
    Run(e.node->coding_q, [] {});
    Run(e.q, [] {});
  }
  state.SetItemsProcessed(state.iterations());
  FreeEnv(&e);
}
BENCHMARK(BM_RvkNodeVga)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The node's coding task run on the calling thread, as the front end runs in
// BM_RvkFrontEndVga: the same work without the queue hops (deliveries are
// drained every 16 pictures).
void BM_RvkNodeVgaInline(benchmark::State& state) {
  Env e{};
  if (!MakeEnv(&e)) {
    state.SkipWithError("set-up failed");
    return;
  }
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  a.u.video.target_kbps = 800;
  bool ok = false;
  Run(e.q, [&] { ok = cir_module_open(&e.node->mod, &a) && cir_module_start(&e.node->mod); });
  if (!ok) {
    state.SkipWithError("open failed");
    FreeEnv(&e);
    return;
  }
  const auto pics = Pictures();
  int64_t t = 1000;
  size_t k = 0;
  for (auto _ : state) {
    cir_frame_t* f = Frame(e.zone, pics[k++ % kPics], t += 66);
    cir_frame_make_extension(f, CIR_FRAME_EXT_ID_VEO, sizeof(cir_veo_ext_t), false);
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "node_rvk");
    osm_ova_put_obj(pack, f);
    cir_task_ctx_t ctx{};
    ctx.obj = e.node;
    ctx.args = pack;
    e.node->queued.fetch_add(1, std::memory_order_acq_rel);
    _node_rvk_encoder_task_on_media(&ctx);
    osm_ova_release(pack);
    cir_frame_release(f, nullptr, "pic");
    if (k % 16 == 0) Run(e.q, [] {});
  }
  state.SetItemsProcessed(state.iterations());
  Run(e.q, [] {});
  FreeEnv(&e);
}
BENCHMARK(BM_RvkNodeVgaInline)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The three queue round trips BM_RvkNodeVga makes per picture, with no work.
void BM_RvkQueueHops(benchmark::State& state) {
  Env e{};
  if (!MakeEnv(&e)) {
    state.SkipWithError("set-up failed");
    return;
  }
  osm_taskqueue_t* q2 = cir_taskqueue_create(nullptr, "bench_rvk_q2", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  for (auto _ : state) {
    Run(e.q, [] {});
    Run(q2, [] {});
    Run(e.q, [] {});
  }
  osm_taskqueue_release(q2);
  FreeEnv(&e);
}
BENCHMARK(BM_RvkQueueHops)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RvkFrontEndVga(benchmark::State& state) {
  osm_init();
  rvk_codec_enc_cfg_t cfg{};
  rvk_codec_enc_config_default(RVK3, VP8, 0, 0, &cfg);
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.g_threads = 0;
  cfg.g_timebase = {1, 1000};
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_end_usage = VPX_VBR;
  cfg.rc_target_bitrate = 800;
  cfg.rc_min_quantizer = 10;
  cfg.rc_max_quantizer = 63;
  cfg.rc_undershoot_pct = 95;
  cfg.rc_buf_sz = 2000;
  cfg.rc_buf_initial_sz = 800;
  cfg.rc_buf_optimal_sz = 1000;
  cfg.kf_mode = VPX_KF_DISABLED;
  cfg.kf_max_dist = 0;
  cfg.frame_skip_enable = 1;
  cfg.fixed_q = -1;
  cfg.layer_header = 1;
  rvk_codec_ctx_t ctx{};
  if (rvk_codec_enc_init(&ctx, rvk_codec_get_cx_iface(RVK3, VP8), &cfg, 0) != VPX_CODEC_OK) {
    state.SkipWithError("init failed");
    return;
  }
  rvk_codec_control(&ctx, 18, 0);
  rvk_codec_control(&ctx, 26, 1000u);
  const auto pics = Pictures();
  int64_t pts = 0;
  size_t k = 0;
  for (auto _ : state) {
    std::vector<uint8_t> pic = pics[k++ % kPics];  // the node copies the picture into a frame too
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, pic.data());
    rvk_codec_encode(&ctx, &img, pts += 66, 66, k == 1 ? 0xE20001 : 0xE20000);
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* p = rvk_codec_get_cx_data(&ctx, &it)) benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  rvk_codec_destroy(&ctx);
}
BENCHMARK(BM_RvkFrontEndVga)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
