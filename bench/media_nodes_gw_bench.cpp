// The gateway nodes against what they wrap, in the same run: one 20 ms Opus
// packet through "w2q_aud_depack" (its own decode and classification)
// against opus_decode_float of the same packet (target: at most 1.2 times
// libopus); one VP8 and one H.264 packet through "vid_depack" against
// cir_vid_depack_on_vp8 / _on_avc alone (target: at most 1.2 times); one VP8
// and one H.264 fragment through "vid_pack" (first figures). Every variant
// makes and releases one frame per iteration; the nodes run on their queue,
// the loop with them (the loop itself is one task: no hand-off through the
// queue is timed), so every variant is timed by the wall clock. The hand-off
// variant times what a node adds to the parser beside its own work: passing
// the frame to the next module through its unit (the target taken under the
// unit's lock with a reference of its own for the call).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/nodes/cir_node_vid_pack.h"
#include "media/streams/cir_unit.h"
#include "media/streams/cir_target.h"
#include "media/transport/cir_vid_depack.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

void Run(osm_taskqueue_t* q, const std::function<void()>& fn) {
  auto h = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  cir_taskqueue_sync(q, h, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr, nullptr,
                     nullptr);
}

struct Env {
  osm_taskqueue_t* q = nullptr;
  osm_evtq_t* evtq = nullptr;
  cir_frame_zone_t* zone = nullptr;
  cir_target_t* sink = nullptr;
  cir_module_t* node = nullptr;

  Env() {
    osm_init();
    cir_mod_factory_init();
    static const bool registered = cir_node_w2q_aud_depack_register() && cir_node_vid_depack_register() &&
                                   cir_node_vid_pack_register();
    if (!registered) return;
    q = cir_taskqueue_create(nullptr, "bench_gw_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evtq = osm_evtq_create(nullptr, "bench_gw_evtq");
    zone = cir_frame_zone_create(nullptr, "bench_gw", 3, 0, 16);
    sink = cir_target_create("sink", nullptr, Drop, nullptr);
  }
  bool Make(const char* type, const cir_media_attr_t* attr, osm_ova_t* init) {
    if (!q) return false;
    bool ok = false;
    Run(q, [&] {
      node = cir_mod_factory_create_node(nullptr, type, "bmod", false, q, evtq, init, nullptr);
      if (!node) return;
      cir_unit_attach_target(&node->unit, sink);
      ok = cir_module_open(node, const_cast<cir_media_attr_t*>(attr));
    });
    return ok;
  }
  ~Env() {
    if (node)
      Run(q, [&] {
        if (node->status == CIR_MOD_STATUS_OPENED) cir_module_close(node);
        cir_module_release(node);
      });
    cir_target_release(sink);
    if (zone) osm_obj_release_default(zone);
    if (evtq) osm_evtq_release(evtq);
    if (q) osm_taskqueue_release(q);
  }
  cir_frame_t* Frame(uint32_t media_type, const std::vector<uint8_t>& bytes) {
    cir_frame_t* f = cir_frame_create(zone, media_type, 1500, "bench");
    memcpy(cir_frame_get_payload(f), bytes.data(), bytes.size());
    cir_frame_set_payload_len(f, static_cast<uint32_t>(bytes.size()));
    return f;
  }
};

// A 20 ms SILK-or-hybrid packet of a voiced sawtooth, mid-stream.
std::vector<uint8_t> OpusPacket() {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  std::vector<uint8_t> pkt;
  float pcm[960];
  for (int i = 0; i < 10; ++i) {
    for (int k = 0; k < 960; ++k) pcm[k] = static_cast<float>(0.4 * (std::fmod((i * 960 + k) * 200.0 / 48000, 1.0) - 0.5));
    uint8_t buf[1500];
    const int n = opus_encode_float(enc, pcm, 960, buf, sizeof buf);
    pkt.assign(buf, buf + (n > 0 ? n : 0));
  }
  opus_encoder_destroy(enc);
  return pkt;
}

void BM_W2qAudDepackPacket(benchmark::State& state) {
  Env e;
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_OPUS;
  a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  a.u.audio.channels = 1;
  const std::vector<uint8_t> pkt = OpusPacket();
  if (pkt.empty() || !e.Make("w2q_aud_depack", &a, nullptr)) {
    state.SkipWithError("set-up failed");
    return;
  }
  Run(e.q, [&] {
    for (auto _ : state) {
      cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_AUDIO, pkt);
      benchmark::DoNotOptimize(e.node->def.ops.on_media(e.node, nullptr, f));
      cir_frame_release(f, nullptr, "bench");
    }
  });
}
BENCHMARK(BM_W2qAudDepackPacket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_OpusDecodeFloatPacket(benchmark::State& state) {
  Env e;
  const std::vector<uint8_t> pkt = OpusPacket();
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  float pcm[960];
  for (auto _ : state) {
    cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_AUDIO, pkt);
    benchmark::DoNotOptimize(opus_decode_float(dec, cir_frame_get_payload(f),
                                               static_cast<opus_int32>(cir_frame_get_payload_len(f)), pcm, 960, 0));
    cir_frame_release(f, nullptr, "bench");
  }
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecodeFloatPacket)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A VP8 inter-frame packet (RFC 7741 descriptor with a 15-bit picture id) and
// an H.264 FU-A middle packet, 1000 payload bytes each.
std::vector<uint8_t> Vp8Packet() {
  std::vector<uint8_t> p = {0x90, 0x80, 0x81, 0x02, 0x01};
  p.resize(1004, 0x5A);
  return p;
}
std::vector<uint8_t> AvcPacket() {
  std::vector<uint8_t> p = {0x7C, 0x05};
  p.resize(1002, 0xA5);
  return p;
}

void VidDepackNode(benchmark::State& state, uint32_t codec, const std::vector<uint8_t>& pkt) {
  Env e;
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = codec;
  osm_ova_t* init = osm_ova_create(nullptr, 1, "depack_init_param");
  osm_ova_put(init, int32_t{0});
  osm_ova_put(init, uint32_t{0});
  osm_ova_put(init, uint32_t{3});
  const bool ok = e.Make("vid_depack", &a, init);
  osm_ova_release(init);
  if (!ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  Run(e.q, [&] {
    for (auto _ : state) {
      cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_VIDEO, pkt);
      f->desc.format |= CIR_FRAME_FMT_RTP;
      f->desc.rtp_desc.marker = 1;
      benchmark::DoNotOptimize(e.node->def.ops.on_media(e.node, nullptr, f));
      cir_frame_release(f, nullptr, "bench");
    }
  });
}

void VidDepackDirect(benchmark::State& state, uint32_t codec, const std::vector<uint8_t>& pkt) {
  Env e;
  for (auto _ : state) {
    cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_VIDEO, pkt);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    const int n = codec == CIR_VIDEO_CODEC_TYPE_VP8 ? cir_vid_depack_on_vp8(f, codec, 1)
                                                     : cir_vid_depack_on_avc(f, codec, 1);
    if (n > 0) cir_frame_move_pkt_head_right(f, static_cast<uint32_t>(n));
    benchmark::DoNotOptimize(n);
    cir_frame_release(f, nullptr, "bench");
  }
}

void BM_VidDepackHandOffOnly(benchmark::State& state) {
  Env e;
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_VP8;
  if (!e.Make("vid_depack", &a, nullptr)) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<uint8_t> pkt = Vp8Packet();
  Run(e.q, [&] {
    for (auto _ : state) {
      cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_VIDEO, pkt);
      benchmark::DoNotOptimize(cir_unit_send_frame(&e.node->unit, f));
      cir_frame_release(f, nullptr, "bench");
    }
  });
}

void BM_VidDepackNodeVp8(benchmark::State& s) { VidDepackNode(s, CIR_VIDEO_CODEC_TYPE_VP8, Vp8Packet()); }
void BM_VidDepackDirectVp8(benchmark::State& s) { VidDepackDirect(s, CIR_VIDEO_CODEC_TYPE_VP8, Vp8Packet()); }
void BM_VidDepackNodeAvc(benchmark::State& s) { VidDepackNode(s, CIR_VIDEO_CODEC_TYPE_AVC, AvcPacket()); }
void BM_VidDepackDirectAvc(benchmark::State& s) { VidDepackDirect(s, CIR_VIDEO_CODEC_TYPE_AVC, AvcPacket()); }
BENCHMARK(BM_VidDepackNodeVp8)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_VidDepackDirectVp8)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_VidDepackNodeAvc)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_VidDepackDirectAvc)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_VidDepackHandOffOnly)->Unit(benchmark::kNanosecond)->UseRealTime();

void VidPack(benchmark::State& state, uint32_t codec, uint32_t flags) {
  Env e;
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_VIDEO;
  a.u.video.codec_type = codec;
  osm_ova_t* init = osm_ova_create(nullptr, 1, "pack_init_param");
  osm_ova_put(init, int32_t{0});
  const bool ok = e.Make("vid_pack", &a, init);
  osm_ova_release(init);
  if (!ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  const std::vector<uint8_t> body(1000, 0x3C);
  Run(e.q, [&] {
    for (auto _ : state) {
      cir_frame_t* f = e.Frame(CIR_MEDIA_TYPE_VIDEO, body);
      cir_frame_video_desc_t& v = f->desc.u.video;
      v.flags = CIR_VID_DESC_FRAG_INFO | CIR_VID_DESC_ENTERED;
      v.codec = codec;
      v.frag_flags = flags;
      benchmark::DoNotOptimize(e.node->def.ops.on_media(e.node, nullptr, f));
      cir_frame_release(f, nullptr, "bench");
    }
  });
}

void BM_VidPackVp8(benchmark::State& s) { VidPack(s, CIR_VIDEO_CODEC_TYPE_VP8, CIR_VID_FRAG_START); }
void BM_VidPackAvcFuA(benchmark::State& s) { VidPack(s, CIR_VIDEO_CODEC_TYPE_AVC, 0); }
BENCHMARK(BM_VidPackVp8)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_VidPackAvcFuA)->Unit(benchmark::kNanosecond)->UseRealTime();

}  // namespace
