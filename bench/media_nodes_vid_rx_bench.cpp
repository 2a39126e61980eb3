// The video receive nodes: one VGA VP8 key picture of four fragments through
// the "rvk_decoder" node (reassembly, decode, copy into an I420 frame)
// against rvk_codec_decode plus rvk_codec_get_frame alone on the same picture
// (target: the node at most 1.2 times the front end); and one expiry of the
// video frame-sync buffer holding 100 slots, none due yet, every tenth with a
// hole already requested (target: under 100 us).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codecs/rvk_codec.h"
#include "codecs/rvk_pd.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_vid_fsb_int.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

// A VGA picture: a gradient with a textured block.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> v(kW * kH * 3 / 2, 128);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int val = (x * 255 / kW + y * 64 / kH) & 0xFF;
      if (x >= 100 && x < 400 && y >= 60 && y < 360) val = 230 - ((x * 3 + y * 5) & 31);
      v[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(val);
    }
  return v;
}

// The picture coded as a VP8 key picture.
std::vector<uint8_t> KeyPicture() {
  rvk_codec_enc_cfg_t cfg{};
  if (rvk_codec_enc_config_default(RVK1, VP8, 0, 0, &cfg) != VPX_CODEC_OK) return {};
  cfg.g_w = kW;
  cfg.g_h = kH;
  cfg.rc_target_bitrate = 1500;
  rvk_codec_ctx_t enc{};
  if (rvk_codec_enc_init(&enc, rvk_codec_get_cx_iface(RVK1, VP8), &cfg, 0) != VPX_CODEC_OK) return {};
  std::vector<uint8_t> pic = Picture();
  vpx_image_t img;
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, pic.data());
  std::vector<uint8_t> out;
  if (rvk_codec_encode(&enc, &img, 0, 1, VPX_EFLAG_FORCE_KF) == VPX_CODEC_OK) {
    vpx_codec_iter_t it = nullptr;
    while (const rvk_codec_cx_pkt_t* p = rvk_codec_get_cx_data(&enc, &it)) {
      if (p->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* d = static_cast<const uint8_t*>(p->data.frame.buf);
      out.insert(out.end(), d, d + p->data.frame.sz);
    }
  }
  rvk_codec_destroy(&enc);
  return out;
}

struct Engine {
  osm_evtq_t* evtq = nullptr;
  cir_frame_zone_t* zone = nullptr;
  cir_target_t* sink = nullptr;
  cir_module_t* node = nullptr;

  // A node of `type` without a work queue (its operations run on the
  // caller's thread), opened, and started when asked (the frame-sync buffer's
  // expiries are called directly instead of from its timer).
  bool Make(const char* type, uint32_t codec, bool start) {
    osm_init();
    cir_frame_ext_init();
    cir_mod_factory_init();
    static const bool registered = cir_node_rvk_decoder_register() && cir_node_vid_fsb_register();
    if (!registered) return false;
    evtq = osm_evtq_create(nullptr, "bench_vidrx_evtq");
    zone = cir_frame_zone_create(nullptr, "bench_vidrx", 6, 0, 16);
    sink = cir_target_create("sink", nullptr, Drop, nullptr);
    node = cir_mod_factory_create_node(nullptr, type, "bmod", false, nullptr, evtq, nullptr, nullptr);
    if (!node) return false;
    cir_unit_attach_target(&node->unit, sink);
    cir_media_attr_t a{};
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = codec;
    return cir_module_open(node, &a) && (!start || cir_module_start(node));
  }
  ~Engine() {
    if (node) {
      if (node->status == CIR_MOD_STATUS_STARTED) cir_module_stop(node);
      if (node->status == CIR_MOD_STATUS_OPENED) cir_module_close(node);
      cir_module_release(node);
    }
    cir_target_release(sink);
    osm_obj_release_default(zone);
    osm_evtq_release(evtq);
  }
};

// Four fragments of the coded picture; the picture id is patched per use.
std::vector<cir_frame_t*> Fragments(cir_frame_zone_t* zone, const std::vector<uint8_t>& coded) {
  std::vector<cir_frame_t*> out;
  const size_t per = (coded.size() + 3) / 4;
  for (size_t off = 0, k = 0; off < coded.size(); off += per, ++k) {
    const size_t len = std::min(per, coded.size() - off);
    rvk3_pd_info_t pd{};
    memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
    pd.flags = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B;
    if (k == 0) {
      pd.flags |= RVK3_PD_F | RVK3_PD_P;
      pd.key = 1;
    }
    const bool last = off + len >= coded.size();
    if (last) pd.flags |= RVK3_PD_L;
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, static_cast<uint32_t>(len + 16), "frag");
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t d = rvk3_pd_make(p, &pd, nullptr, 0);
    memcpy(p + d, coded.data() + off, len);
    cir_frame_set_payload_len(f, static_cast<uint32_t>(d + len));
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.rtp_desc.marker = last ? 1 : 0;
    out.push_back(f);
  }
  return out;
}

void BM_RvkDecoderNodeVga(benchmark::State& state) {
  const std::vector<uint8_t> coded = KeyPicture();
  Engine e;
  if (coded.empty() || !e.Make("rvk_decoder", CIR_VIDEO_CODEC_TYPE_RVK1, true)) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<cir_frame_t*> frags = Fragments(e.zone, coded);
  int64_t seq = 1;
  uint16_t pid = 0;
  for (auto _ : state) {
    ++pid;
    for (cir_frame_t* f : frags) {
      uint8_t* p = cir_frame_get_payload(f);
      p[1] = static_cast<uint8_t>(pid >> 8);
      p[2] = static_cast<uint8_t>(pid);
      f->desc.rtp_desc.xseq = seq++;
      f->desc.rtp_desc.xts = pid * 6000;
      e.node->def.ops.on_media(e.node, nullptr, f);
    }
  }
  for (cir_frame_t* f : frags) cir_frame_release(f, nullptr, "frag");
  state.counters["fragments"] = static_cast<double>(frags.size());
  state.counters["bytes"] = static_cast<double>(coded.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RvkDecoderNodeVga)->Unit(benchmark::kMicrosecond);

void BM_RvkFrontEndDecodeVga(benchmark::State& state) {
  osm_init();
  const std::vector<uint8_t> coded = KeyPicture();
  rvk_codec_ctx_t dec{};
  if (coded.empty() || rvk_codec_dec_init(&dec, rvk_codec_get_dx_iface(RVK1, VP8), nullptr, 0) != VPX_CODEC_OK) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    rvk_codec_decode(&dec, coded.data(), static_cast<uint32_t>(coded.size()));
    vpx_codec_iter_t it = nullptr;
    benchmark::DoNotOptimize(rvk_codec_get_frame(&dec, &it));
  }
  rvk_codec_destroy(&dec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RvkFrontEndDecodeVga)->Unit(benchmark::kMicrosecond);

void BM_VidFsbExpiry100Slots(benchmark::State& state) {
  Engine e;
  if (!e.Make("nd_vid_fsb", CIR_VIDEO_CODEC_TYPE_RVK3, false)) {
    state.SkipWithError("set-up failed");
    return;
  }
  auto* n = reinterpret_cast<cir_node_vid_fsb_t*>(e.node);
  // 100 frames of three packets, 20 ms apart; every tenth misses its middle packet.
  int64_t seq = 1;
  for (int i = 0; i < 100; ++i) {
    for (int k = 0; k < 3; ++k, ++seq) {
      if (i % 10 == 9 && k == 1) continue;
      rvk3_pd_info_t pd{};
      memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
      pd.flags = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | (k == 0 ? RVK3_PD_F | RVK3_PD_P : 0) | (k == 2 ? RVK3_PD_L : 0);
      pd.pid = static_cast<uint16_t>(i);
      cir_frame_t* f = cir_frame_create(e.zone, CIR_MEDIA_TYPE_VIDEO, 900, "frag");
      const uint32_t d = rvk3_pd_make(cir_frame_get_payload(f), &pd, nullptr, 0);
      cir_frame_set_payload_len(f, d + 800);
      f->desc.format |= CIR_FRAME_FMT_RTP;
      f->desc.rtp_desc.xseq = seq;
      f->desc.rtp_desc.xts = static_cast<int64_t>(i) * 1800;
      f->desc.rtp_desc.marker = k == 2 ? 1 : 0;
      e.node->def.ops.on_media(e.node, nullptr, f);
      cir_frame_release(f, nullptr, "frag");
    }
  }
  // Before the oldest slot is due; the first expiry asks for the holes.
  const int64_t now = n->base_rcvd_time + 10 * 1000000;
  _vid_fsb_schedule_timer_on_fired_at(n, now);
  for (auto _ : state) _vid_fsb_schedule_timer_on_fired_at(n, now);
  state.counters["slots"] = cir_frame_stream_buff_get_slot_count(n->fsb);
  state.counters["requested"] = n->stat.retrans_requests;
}
BENCHMARK(BM_VidFsbExpiry100Slots)->Unit(benchmark::kMicrosecond);

}  // namespace
