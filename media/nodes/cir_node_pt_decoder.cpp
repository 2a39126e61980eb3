// The presentation decoder node: one reassembly context completed by the
// descriptor's L bit, one decoder. Runs on the module's work queue.
#include "media/nodes/cir_node_pt_decoder.h"

#include <cstring>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_rvk_decoder_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.PTDX";

cir_node_pt_decoder_t* pt_of(cir_module_t* m) { return reinterpret_cast<cir_node_pt_decoder_t*>(m); }

void Restart(cir_module_t* m) { cir_pt_defrag_reset_without_stat(&pt_of(m)->ctx); }

int32_t Decode(cir_module_t* m, cir_frame_t* src) { return cir_node_pt_decoder_decode(pt_of(m), src); }

bool _node_pt_decoder_init(cir_module_t* m, const char*, void*) {
  cir_node_pt_decoder_t* n = pt_of(m);
  m->unit.iface.accept_signal = 1;
  if (!cir_pt_defrag_init(&n->ctx, CIR_RVK_DEC_DEFRAG_BUF)) return false;
  cir_rvk_dec_state_reset(&n->st);
  return true;
}

bool _node_pt_decoder_open(cir_module_t* m, void* arg) {
  cir_node_pt_decoder_t* n = pt_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return false;
  }
  n->codec_type = attr->u.video.codec_type;
  if (n->codec_type != CIR_VIDEO_CODEC_TYPE_VP8 && n->codec_type != CIR_VIDEO_CODEC_TYPE_RVK1 &&
      n->codec_type != CIR_VIDEO_CODEC_TYPE_RVK3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid codec type for presentation stream. [codec_type:%d]",
            static_cast<int>(n->codec_type));
    return false;
  }
  const auto version = static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec_type));
  if (!rvk_codec_get_dx_iface(version, VP8)) {
    OSM_LOG_ASSERT("Invalid codec type [%d]", static_cast<int>(n->codec_type));
    return false;
  }
  if (cir_rvk_dec_codec_open(&n->dec, version, VP8) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to initialize RVK decoder");
    return false;
  }
  return true;
}

bool _node_pt_decoder_start(cir_module_t* m) {
  cir_node_pt_decoder_t* n = pt_of(m);
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_dec_state_reset(&n->st);
  cir_pt_defrag_reset(&n->ctx);
  cir_rvk_dec_stat_set_codec(&n->ctx.c.stat, n->codec_type);
  cir_rvk_dec_stat_start(&n->ctx.c.stat, now);
  n->st.last_print_ns = now;
  return true;
}

bool _node_pt_decoder_stop(cir_module_t* m) {
  cir_rvk_dec_stat_stop(&pt_of(m)->ctx.c.stat, osm_time_get_mono_ns());
  return true;
}

bool _node_pt_decoder_close(cir_module_t* m) {
  cir_rvk_dec_codec_close(&pt_of(m)->dec);
  return true;
}

bool _node_pt_decoder_uninit(cir_module_t* m) {
  cir_node_pt_decoder_t* n = pt_of(m);
  cir_rvk_dec_codec_close(&n->dec);
  cir_pt_defrag_release(&n->ctx);
  cir_rvk_dec_state_release(&n->st);
  return true;
}

bool _node_pt_decoder_getstat(cir_module_t* m, void* stat) {
  cir_node_pt_decoder_t* n = pt_of(m);
  auto* out = static_cast<cir_node_vid_decoder_stat_t*>(stat);
  if (!out) return false;
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_dec_stat_t* st = &n->ctx.c.stat;
  cir_rvk_dec_stat_update_duration(st, now);
  out->kind = CIR_NODE_STAT_KIND_VID_DECODER;
  out->rec = st->rec;
  memcpy(out->res, st->res, sizeof(out->res));
  out->duration_ms = st->duration_ms;
  out->fps = cir_rvk_fps_stat_get_fps(st->fps, now);
  return true;
}

int32_t _node_pt_decoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_pt_decoder_t* n = pt_of(m);
  rvk3_pd_info_t pd;
  uint32_t pd_len = 0;
  int32_t result = CIR_OK;
  if (!cir_rvk_dec_media_head(m, kTag, &n->st, frame, Restart, &pd, &pd_len, &result)) return result;
  const uint32_t len = cir_frame_get_payload_len(frame);
  const int32_t r = cir_pt_defrag_update(&n->ctx, cir_frame_get_payload(frame) + pd_len, len - pd_len, &pd,
                                         frame->desc.rtp_desc.media_xod_ms, frame->desc.media_time);
  return cir_rvk_dec_media_tail(m, kTag, &n->st, &n->ctx.c, r, frame, &pd, CIR_OK_NO_OUTPUT, Decode);
}

const cir_module_def_t kDef = {
    "pt_decoder",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    4,
    4,
    {_node_pt_decoder_init, _node_pt_decoder_open, _node_pt_decoder_start, _node_pt_decoder_stop,
     _node_pt_decoder_close, _node_pt_decoder_uninit, nullptr, nullptr, nullptr, _node_pt_decoder_getstat,
     _node_pt_decoder_on_media},
    nullptr,
    0,
};

}  // namespace

int32_t cir_node_pt_decoder_decode(cir_node_pt_decoder_t* n, cir_frame_t* src) {
  cir_vid_defrag_core_t* c = &n->ctx.c;
  cir_frame_t* out = nullptr;
  switch (cir_rvk_dec_run(kTag, &n->dec, c, n->mod.zone, &out)) {
    case CIR_RVK_DEC_ERROR:
    case CIR_RVK_DEC_NO_IMAGE:
      // Only reassembly failures are reported to the sender here.
      return cir_rvk_dec_fail(&n->mod, kTag, &n->st, c, src, false);
    case CIR_RVK_DEC_NO_FRAME:
      return CIR_ERROR;
    default: {
      cir_rvk_dec_video_desc_t v;
      cir_rvk_dec_video_desc_of(&c->desc, &v);
      return cir_rvk_dec_finish(&n->mod, kTag, &n->st, &n->dec, c, src, out, &v);
    }
  }
}

bool cir_node_pt_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "pt_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_pt_decoder_t)), &kDef);
}
