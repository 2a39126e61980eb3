// The presentation decoder node: one reassembly context completed by the
// descriptor's L bit, one decoder. Runs on the module's work queue.
#include "media/nodes/cir_node_pt_decoder.h"

#include <vpx/vpx_image.h>

#include <cstring>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_rvk_decoder_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.PTDX";

cir_node_pt_decoder_t* pt_of(cir_module_t* m) { return reinterpret_cast<cir_node_pt_decoder_t*>(m); }

void FreeSyncImage(cir_node_pt_decoder_t* n) {
  if (n->sync_img) vpx_img_free(n->sync_img);
  n->sync_img = nullptr;
}

void _node_pt_decoder_set_fail(cir_node_pt_decoder_t* n, uint32_t remote_ssrc, int32_t err_pid, uint32_t layer) {
  cir_rvk_dec_set_fail(&n->mod, kTag, &n->last_err_pid, remote_ssrc, n->last_decoded_pid, err_pid, layer);
}

bool _node_pt_decoder_init(cir_module_t* m, const char*, void*) {
  cir_node_pt_decoder_t* n = pt_of(m);
  m->unit.iface.accept_signal = 1;
  if (!cir_pt_defrag_init(&n->ctx, CIR_RVK_DEC_DEFRAG_BUF)) return false;
  n->last_decoded_pid = n->last_err_pid = n->sync_pid = -1;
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
  n->last_decoded_pid = n->last_err_pid = n->sync_pid = -1;
  cir_pt_defrag_reset(&n->ctx);
  cir_rvk_dec_stat_set_codec(&n->ctx.c.stat, n->codec_type);
  cir_rvk_dec_stat_start(&n->ctx.c.stat, now);
  n->last_print_ns = now;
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
  FreeSyncImage(n);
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
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  if (!frame) return CIR_ERROR;
  const cir_frame_desc_t* fd = &frame->desc;
  if (fd->format & CIR_FRAME_FMT_SIGNAL) {
    if (fd->signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Refresh rvk_decoder[%s] by signal[%s]", cir_module_get_name(m),
              cir_signal_type_to_str(fd->signal_type));
      cir_pt_defrag_reset_without_stat(&n->ctx);
      n->sync_pid = -1;
      FreeSyncImage(n);
      n->last_err_pid = -1;
      n->last_decoded_pid = -1;
    }
    if (fd->format == CIR_FRAME_FMT_SIGNAL) {
      cir_unit_send_frame(&m->unit, frame);
      return CIR_OK;
    }
  }
  const uint8_t* p = cir_frame_get_payload(frame);
  const uint32_t len = cir_frame_get_payload_len(frame);
  rvk3_pd_info_t pd;
  const uint32_t pd_len = p ? cir_rvk_defrag_parse_pd(p, len, &pd) : 0;
  if (!pd_len || !(pd.flags & RVK3_PD_R)) {
    OSM_LOG_ASSERT("Failed to parse payload descriptor");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  const uint8_t f = pd.flags;
  OSM_LOG(OSM_LOG_DUMP, kTag, "received packet seq(%lld), m(%d)ph_rdesc(R:%d,V:%d,E:%d,B:%d,F:%d,L:%d,P:%d,I:%d) pid[%d] ",
          static_cast<long long>(fd->rtp_desc.xseq), fd->rtp_desc.marker, !!(f & RVK3_PD_R), !!(f & RVK3_PD_V),
          !!(f & RVK3_PD_E), !!(f & RVK3_PD_B), !!(f & RVK3_PD_F), !!(f & RVK3_PD_L), !!(f & RVK3_PD_P),
          !!(f & RVK3_PD_I), pd.pid);
  cir_vid_defrag_core_t* c = &n->ctx.c;
  const int32_t r = cir_pt_defrag_update(&n->ctx, p + pd_len, len - pd_len, &pd, fd->rtp_desc.media_xod_ms,
                                         fd->media_time);
  switch (r) {
    case CIR_RVK_DEFRAG_DROPPED:
      _node_pt_decoder_set_fail(n, fd->rtp_desc.ssrc, pd.pid, cir_rvk_dec_layer_word(&c->desc, &pd));
      return CIR_ERROR;
    case CIR_RVK_DEFRAG_WAITING:
      return CIR_OK_NO_OUTPUT;
    case CIR_RVK_DEFRAG_COMPLETE: {
      if (n->last_decoded_pid == c->desc.pid) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Received picture is already decoded. pid: %d", c->desc.pid);
        return CIR_OK_NO_OUTPUT;
      }
      const int32_t result = cir_node_pt_decoder_decode(n, frame);
      cir_rvk_dec_maybe_print(&c->stat, &n->last_print_ns, osm_time_get_mono_ns());
      return result;
    }
    default:
      return r;
  }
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
  const cir_rvk_defrag_desc_t* d = &c->desc;
  const int64_t now = osm_time_get_mono_ns();
  const vpx_codec_err_t res = cir_rvk_dec_codec_decode(&n->dec, c->buf, d->len);
  cir_frame_t* out = nullptr;
  int32_t w = 0;
  int32_t h = 0;
  int32_t result = CIR_OK;
  if (res == RVK_CODEC_NO_OUTPUT) {
    result = CIR_OK_NO_OUTPUT;
  } else {
    const vpx_image_t* img = nullptr;
    if (res == VPX_CODEC_OK) {
      vpx_codec_iter_t it = nullptr;
      img = rvk_codec_get_frame(&n->dec.ctx, &it);
      if (!img) OSM_LOG(OSM_LOG_MIN, kTag, "failed get image data-PID(%d)", d->pid);
    } else {
      cir_rvk_dec_record_error(kTag, &n->dec, &c->stat, res);
      OSM_LOG(OSM_LOG_MIN, kTag, "failed to decode-PID(%d) len=%d", d->pid, static_cast<int>(d->len));
    }
    if (!img) {
      cir_pt_defrag_complete(&n->ctx, d->pid, false, src->desc.media_time, 0, 0, now);
      return CIR_ERROR;
    }
    out = cir_rvk_image_to_frame(n->mod.zone, img);
    if (!out) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
      return CIR_ERROR;
    }
    w = static_cast<int32_t>(img->d_w);
    h = static_cast<int32_t>(img->d_h);
    const rvk3_pd_ext_t* ud = cir_pt_defrag_desc_get_pd_ext(d, RVK3_PD_EXT_USER_DATA);
    cir_rvk_dec_fill_output(out, src, d, w, h, ud ? ud->data : nullptr, ud ? ud->length : 0, d->rotation, now);
    OSM_LOG(OSM_LOG_DUMP, kTag, "decoded img[%dx%d]-PID(%d), is_keyframe(%s)", w, h, d->pid, d->key ? "true" : "false");
    if (d->sync) cir_rvk_dec_keep_sync(kTag, &n->dec, &n->sync_img, &n->sync_pid, d->pid, img->d_w, img->d_h);
  }
  n->last_decoded_pid = d->pid;
  if (!out) cir_rvk_dec_codec_size(&n->dec, &w, &h);
  cir_pt_defrag_complete(&n->ctx, d->pid, true, src->desc.media_time, w, h, now);
  cir_rvk_dec_add_quality(d, &c->stat);
  if (out) {
    cir_unit_send_frame(&n->mod.unit, out);
    cir_frame_release(out, nullptr, "frame");
  }
  return result;
}

bool cir_node_pt_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "pt_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_pt_decoder_t)), &kDef);
}
