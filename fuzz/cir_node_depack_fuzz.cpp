// Received TQA2 packets through the depack node: the input gives the RTP
// marker, a CSRC list, a header-extension block of the own kind (a VSD
// element built from the input's fields, with or without a transport method,
// or the input's raw bytes as the block) and the payload (TQA2 header byte
// and what follows). The node must read only what each part holds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/core/cir_frame.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_evtq.h"

namespace {

struct Rig {
  osm_taskqueue_t* q = nullptr;
  cir_module_t* node = nullptr;
};

void run_on(osm_taskqueue_t* q, cir_task_handler_t fn, void* data) {
  cir_taskqueue_run(q, fn, nullptr, nullptr, data, nullptr, nullptr, nullptr, nullptr);
}

Rig* rig() {
  static Rig* r = [] {
    // The framework and this one node type only: the engine's default
    // registrations would name every other module type.
    osm_init();
    cir_frame_ext_init();
    cir_mod_factory_init();
    cir_node_depack_register();
    auto* made = new Rig;
    made->q = cir_taskqueue_create(nullptr, "fuzz_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    run_on(
        made->q,
        [](cir_task_ctx_t* ctx) {
          auto* rg = static_cast<Rig*>(ctx->data);
          osm_evtq_t* eq = osm_evtq_create(nullptr, "fuzz_node_evtq");
          rg->node = cir_mod_factory_create_node(nullptr, "depack", "bmod", false, rg->q, eq, nullptr, "fz");
          osm_evtq_release(eq);
          cir_media_attr_t a{};
          a.media_type = CIR_MEDIA_TYPE_AUDIO;
          a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
          a.rtp.enabled = 1;
          a.rtp.clock_rate = 48000;
          cir_module_open(rg->node, &a);
          cir_module_start(rg->node);
        },
        made);
    return made;
  }();
  return r;
}

// Reads the input front to back; zeros once it runs out.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t u32() { return static_cast<uint32_t>(u8()) << 24 | u8() << 16 | u8() << 8 | u8(); }
};

void fill_extension(Input* in, cir_frame_rtp_desc_t* r) {
  const uint8_t mode = in->u8();
  cir_rtp_extension_init(&r->ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  if (mode & 0x80) {
    // The input's bytes as a received block: profile word, length word, data.
    uint8_t blk[CIR_RTP_EXTENSION_MAX_LEN] = {0x02, in->u8()};
    const uint8_t words = static_cast<uint8_t>(in->u8() % ((CIR_RTP_EXTENSION_MAX_LEN - 4) / 4 + 1));
    osm_be_write16(blk, 2, words);
    for (size_t i = 4; i < 4u + 4u * words; ++i) blk[i] = in->u8();
    cir_rtp_extension_init_with_ptr(&r->ext, blk);
  } else {
    if (mode & 0x40) {
      cir_rtp_trans_method_t tm{};
      tm.tm = in->u8() % 4;
      tm.has_src_channel_id = in->u8() & 1;
      tm.src_channel_id = in->u32();
      tm.has_dst_channel_id = tm.tm == 1 || tm.tm == 3;
      tm.dst_channel_id = in->u32();
      cir_rtp_extension_set_trans_method(&r->ext, &tm);
    }
    cir_rtp_xtn_elem_vsd_t vsd{};
    vsd.st_cnt = in->u8() % (CIR_RTP_XTN_VSD_MAX_ST + 1);
    for (auto& st : vsd.st) st = in->u8() & 3;
    vsd.has_max_level = in->u8() & 1;
    vsd.max_level = in->u8() & 0x7F;
    vsd.cnt_al_csrc = static_cast<uint8_t>(in->u8() % (CIR_RTP_XTN_VSD_MAX_CSRC + 1));
    for (auto& level : vsd.al_csrc) level = in->u8() & 0x7F;
    vsd.high_prio = in->u8() & 1;
    uint8_t buf[64];
    const int len = cir_rtp_xtn_elem_vsd_encode(&vsd, buf, sizeof buf);
    if (len > 0) cir_rtp_extension_add_elem(&r->ext, buf, static_cast<uint32_t>(len), CIR_RTP_EXTENSION_TYPE_QUARN);
  }
  r->x = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig* rg = rig();
  if (!rg->node) return 0;
  Input in{data, size};
  const uint8_t flags = in.u8();
  // The packet lies in memory of exactly its length, so that a read past it
  // meets the sanitizer rather than the rest of a pool buffer.
  cir_frame_t* f = cir_frame_create(rg->node->zone, CIR_MEDIA_TYPE_AUDIO, 0, "fuzz");
  if (!f) return 0;
  cir_frame_rtp_desc_t& r = f->desc.rtp_desc;
  f->desc.format |= CIR_FRAME_FMT_RTP;
  r.marker = flags & 1;
  r.cc = (flags >> 1) & 0x0F;
  for (uint32_t i = 0; i < r.cc; ++i) r.csrc[i] = in.u32();
  r.xts = 960;
  r.xseq = 1;
  if (flags & 0x20) fill_extension(&in, &r);
  // The rest is the payload.
  auto* pkt = new uint8_t[in.n ? in.n : 1];
  if (in.n) memcpy(pkt, in.p, in.n);
  cir_frame_set_buf_with_offset(f, pkt, static_cast<uint32_t>(in.n));
  cir_frame_set_payload_len(f, static_cast<uint32_t>(in.n));
  struct Call {
    cir_module_t* node;
    cir_frame_t* frame;
  } call{rg->node, f};
  run_on(
      rg->q,
      [](cir_task_ctx_t* ctx) {
        auto* c = static_cast<Call*>(ctx->data);
        c->node->def.ops.on_media(c->node, nullptr, c->frame);
      },
      &call);
  cir_frame_release(f, nullptr, "fuzz");
  delete[] pkt;
  return 0;
}
