// The camera decoder node and the helpers it shares with the presentation
// decoder node. Every operation, the media path and the PEI report run on
// the module's work queue; the decoders are used from there only.
#include "media/nodes/cir_node_rvk_decoder.h"

#include <vpx/vp8.h>

#include <cstdlib>
#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_rvk_decoder_int.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RVKDX";
constexpr uint16_t kThumbSid = 7;

cir_node_rvk_decoder_t* dec_of(cir_module_t* m) { return reinterpret_cast<cir_node_rvk_decoder_t*>(m); }

bool IsThumbPicture(const cir_node_rvk_decoder_t* n, const cir_rvk_defrag_desc_t* d) {
  return cir_rvk_dec_is_layered(n->codec_type) && d->sid == kThumbSid && d->tid == 0;
}

// ---- pending video descriptions ---------------------------------------------

void _node_rvk_decoder_push_video_desc(cir_node_rvk_decoder_t* n, const cir_rvk_dec_video_desc_t* v) {
  if (n->desc_cnt == CIR_RVK_DEC_DESC_MAX) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Video description list is full. Remove oldest.");
    n->desc_head = (n->desc_head + 1) % CIR_RVK_DEC_DESC_MAX;
    --n->desc_cnt;
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag, "Push to store video description [idx:%d]", n->desc_cnt);
  }
  n->descs[(n->desc_head + n->desc_cnt) % CIR_RVK_DEC_DESC_MAX] = *v;
  ++n->desc_cnt;
}

void ClearDescs(cir_node_rvk_decoder_t* n) {
  n->desc_head = 0;
  n->desc_cnt = 0;
}

void ResetContexts(cir_node_rvk_decoder_t* n, bool with_stat) {
  if (with_stat) {
    cir_rvk_defrag_reset(&n->main_ctx);
    cir_rvk_defrag_reset(&n->thumb_ctx);
  } else {
    cir_rvk_defrag_reset_without_stat(&n->main_ctx);
    cir_rvk_defrag_reset_without_stat(&n->thumb_ctx);
  }
  n->cur = cir_rvk_dec_is_layered(n->codec_type) ? nullptr : &n->main_ctx;
}

void Restart(cir_module_t* m) { ResetContexts(dec_of(m), false); }

// ---- operations ---------------------------------------------------------------

bool _node_rvk_decoder_init(cir_module_t* m, const char*, void*) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  m->unit.iface.accept_signal = 1;
  if (!cir_rvk_defrag_init(&n->main_ctx, CIR_RVK_DEC_DEFRAG_BUF) ||
      !cir_rvk_defrag_init(&n->thumb_ctx, CIR_RVK_DEC_DEFRAG_BUF))
    return false;
  n->cur = &n->main_ctx;
  cir_rvk_dec_state_reset(&n->st);
  ClearDescs(n);
  return true;
}

bool _node_rvk_decoder_open(cir_module_t* m, void* arg) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL");
    return false;
  }
  n->codec_type = attr->u.video.codec_type;
  int32_t profile = VP8;
  switch (n->codec_type) {
    case CIR_VIDEO_CODEC_TYPE_AVC: profile = AVC; break;
    case CIR_VIDEO_CODEC_TYPE_SVC_SW: profile = SVC_SW; break;
    case CIR_VIDEO_CODEC_TYPE_SVC_HW: profile = SVC_HW; break;
    case CIR_VIDEO_CODEC_TYPE_SVC: profile = (attr->u.video.codec_opt & 0x100) ? SVC_HW : SVC_SW; break;
    default: profile = VP8; break;
  }
  const auto version = static_cast<int32_t>(cir_video_codec_type_to_rvk_version(n->codec_type));
  if (!rvk_codec_get_dx_iface(version, profile)) {
    OSM_LOG_ASSERT("Invalid codec type [%d]", static_cast<int>(n->codec_type));
    return false;
  }
  bool ok = true;
  if (cir_rvk_dec_codec_open(&n->main, version, profile) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to initialize RVK decoder");
    ok = false;
  }
  if (!rvk_codec_get_dx_iface(CIR_RVK_THUMB_CODEC_TYPE, CIR_RVK_THUMB_CODEC_PROF)) {
    OSM_LOG_ASSERT("Failed to get codec_interface for thumbnail. CIR_NODE_RVK_THUMB_CODEC_TYPE:%d, "
                   "CIR_NODE_RVK_THUMB_CODEC_PROF:%d",
                   CIR_RVK_THUMB_CODEC_TYPE, CIR_RVK_THUMB_CODEC_PROF);
    return false;
  }
  if (cir_rvk_dec_codec_open(&n->thumb, CIR_RVK_THUMB_CODEC_TYPE, CIR_RVK_THUMB_CODEC_PROF) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to initialize RVK decoder");
    return false;
  }
  n->cur = cir_rvk_dec_is_layered(n->codec_type) ? nullptr : &n->main_ctx;
  return ok;
}

bool _node_rvk_decoder_start(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_dec_state_reset(&n->st);
  ResetContexts(n, true);
  cir_rvk_dec_stat_set_codec(&n->main_ctx.c.stat, n->codec_type);
  cir_rvk_dec_stat_set_codec(&n->thumb_ctx.c.stat, CIR_VIDEO_CODEC_TYPE_RVK3);
  cir_rvk_dec_stat_start(&n->main_ctx.c.stat, now);
  cir_rvk_dec_stat_start(&n->thumb_ctx.c.stat, now);
  n->st.last_print_ns = now;
  return true;
}

bool _node_rvk_decoder_stop(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_dec_stat_stop(&n->main_ctx.c.stat, now);
  if (n->thumb_ctx.c.stat.rec.rx_packets) cir_rvk_dec_stat_stop(&n->thumb_ctx.c.stat, now);
  ClearDescs(n);
  return true;
}

bool _node_rvk_decoder_pause(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  const int64_t now = osm_time_get_mono_ns();
  cir_rvk_dec_stat_pause(&n->main_ctx.c.stat, now);
  cir_rvk_dec_stat_pause(&n->thumb_ctx.c.stat, now);
  if (n->main.open && rvk_codec_control(&n->main.ctx, RVK_FLUSH) != VPX_CODEC_OK)
    OSM_LOG(OSM_LOG_DBG, kTag, "The decoder takes no pause request");
  ClearDescs(n);
  return true;
}

bool _node_rvk_decoder_resume(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  cir_rvk_dec_stat_resume(&n->main_ctx.c.stat);
  cir_rvk_dec_stat_resume(&n->thumb_ctx.c.stat);
  return true;
}

bool _node_rvk_decoder_close(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  cir_rvk_dec_codec_close(&n->main);
  cir_rvk_dec_codec_close(&n->thumb);
  return true;
}

bool _node_rvk_decoder_uninit(cir_module_t* m) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  // A node whose open failed was never closed.
  cir_rvk_dec_codec_close(&n->main);
  cir_rvk_dec_codec_close(&n->thumb);
  cir_rvk_defrag_release(&n->main_ctx);
  cir_rvk_defrag_release(&n->thumb_ctx);
  n->cur = nullptr;
  cir_rvk_dec_state_release(&n->st);
  return true;
}

bool _node_rvk_decoder_getstat(cir_module_t* m, void* stat) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  auto* out = static_cast<cir_node_vid_decoder_stat_t*>(stat);
  if (!out) return false;
  const int64_t now = osm_time_get_mono_ns();
  const cir_rvk_dec_stat_t* main = &n->main_ctx.c.stat;
  const cir_rvk_dec_stat_t* thumb = &n->thumb_ctx.c.stat;
  out->kind = CIR_NODE_STAT_KIND_VID_DECODER;
  out->rec = main->rec;
  memcpy(out->res, main->res, sizeof(out->res));
  if (thumb->cur_res >= 0) {
    for (cir_stat_vid_resolution_t& r : out->res) {
      if (r.width || r.height) continue;
      r = thumb->res[thumb->cur_res];
      break;
    }
  }
  out->rec.rx_packets += thumb->rec.rx_packets;
  out->rec.rx_bytes += thumb->rec.rx_bytes;
  out->rec.decoded_whole += thumb->rec.decoded_whole;
  cir_rvk_dec_stat_t* cur = n->cur ? &n->cur->c.stat : &n->main_ctx.c.stat;
  cir_rvk_dec_stat_update_duration(cur, now);
  out->duration_ms = cur->duration_ms;
  out->fps = cir_rvk_fps_stat_get_fps(cur->fps, now);
  return true;
}

// The context of a packet: for layered streams the thumbnail context for
// thumbnail packets, the main one for the others, the current one for a
// packet without layer byte; null when there is none yet.
cir_rvk_defrag_t* ChooseContext(cir_node_rvk_decoder_t* n, const rvk3_pd_info_t* pd) {
  if (!cir_rvk_dec_is_layered(n->codec_type)) return &n->main_ctx;
  cir_rvk_defrag_t* target = n->cur;
  if (pd->flags & RVK3_PD_E)
    target = (pd->sid == kThumbSid && pd->tid == 0) ? &n->thumb_ctx : &n->main_ctx;
  if (!target) return nullptr;
  if (n->cur && n->cur != target) {
    cir_rvk_defrag_reset_without_stat(n->cur);
    OSM_LOG(OSM_LOG_INFO, kTag, "Defragmentor context is changed to '%s'",
            target == &n->thumb_ctx ? "thumbnail" : "SVC");
  }
  n->cur = target;
  return target;
}

int32_t DecodeCurrent(cir_module_t* m, cir_frame_t* src) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  return cir_node_rvk_decoder_decode(n, n->cur, src);
}

int32_t _node_rvk_decoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_rvk_decoder_t* n = dec_of(m);
  rvk3_pd_info_t pd;
  uint32_t pd_len = 0;
  int32_t result = CIR_OK;
  if (!cir_rvk_dec_media_head(m, kTag, &n->st, frame, Restart, &pd, &pd_len, &result)) return result;
  cir_rvk_defrag_t* ctx = ChooseContext(n, &pd);
  if (!ctx) return CIR_ERROR;
  cir_vid_defrag_core_t* c = &ctx->c;
  const cir_frame_desc_t* fd = &frame->desc;
  const int64_t xseq = fd->rtp_desc.xseq;
  result = CIR_OK_NO_OUTPUT;
  // A picture whose last packet lost its marker ends where the next picture
  // starts without a gap in the sequence numbers.
  if (c->state == CIR_RVK_DEFRAG_ST_WAITING && pd.pid != c->desc.pid && pd.pid != c->last_decoded_pid &&
      ctx->last_xseq >= 0 && xseq == ctx->last_xseq + 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "PID [%d > %d] is changed without decoding.", c->desc.pid, pd.pid);
    c->desc.complete = true;
    c->state = CIR_RVK_DEFRAG_ST_COMPLETE;
    result = cir_node_rvk_decoder_decode(n, ctx, frame);
  }
  const uint32_t len = cir_frame_get_payload_len(frame);
  const int32_t r = cir_rvk_defrag_update(ctx, cir_frame_get_payload(frame) + pd_len, len - pd_len, &pd, xseq,
                                          fd->rtp_desc.xts, fd->rtp_desc.media_xod_ms, fd->media_time,
                                          fd->rtp_desc.marker != 0);
  if (r == CIR_RVK_DEFRAG_DROPPED) ClearDescs(n);
  return cir_rvk_dec_media_tail(m, kTag, &n->st, c, r, frame, &pd, result, DecodeCurrent);
}

const cir_module_def_t kDef = {
    "rvk_decoder",
    "bmod",
    50,
    CIR_MOD_FLAG_VIDEO,
    1,
    4,
    {_node_rvk_decoder_init, _node_rvk_decoder_open, _node_rvk_decoder_start, _node_rvk_decoder_stop,
     _node_rvk_decoder_close, _node_rvk_decoder_uninit, _node_rvk_decoder_pause, _node_rvk_decoder_resume, nullptr,
     _node_rvk_decoder_getstat, _node_rvk_decoder_on_media},
    nullptr,
    0,
};

void FreeSyncImage(vpx_image_t** img) {
  if (*img) vpx_img_free(*img);
  *img = nullptr;
}

// Keeps a copy of the decoder's last reference at a sync picture (made anew
// when the size changed; left empty when the decoder cannot copy it) and
// moves the sync position to `pid`.
void KeepSync(const char* tag, cir_rvk_dec_codec_t* dec, cir_rvk_dec_state_t* st, int32_t pid, uint32_t w, uint32_t h) {
  // The decoder copies its reference with the buffer's own size: whole macroblocks.
  const uint32_t aw = (w + 15) & ~15u;
  const uint32_t ah = (h + 15) & ~15u;
  vpx_image_t** img = &st->sync_img;
  if (*img && ((*img)->d_w != aw || (*img)->d_h != ah)) FreeSyncImage(img);
  if (!*img) *img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, aw, ah, 16);
  if (*img) {
    vpx_ref_frame_t ref{};
    ref.frame_type = VP8_LAST_FRAME;
    ref.img = **img;
    if (rvk_codec_control(&dec->ctx, RVK_COPY_REFERENCE, &ref, 0) != VPX_CODEC_OK) {
      OSM_LOG(OSM_LOG_DBG, tag, "The decoder gives no copy of its reference picture");
      FreeSyncImage(img);
    }
  }
  OSM_LOG(OSM_LOG_DBG, tag, "SyncPosition is updated pid=%d, from %d", pid, st->sync_pid);
  st->sync_pid = pid;
}

// Records the decoder's error text and code (the decode result when the
// decoder has no text) in the statistics.
void RecordError(const char* tag, cir_rvk_dec_codec_t* dec, cir_rvk_dec_stat_t* st, vpx_codec_err_t res) {
  char text[CIR_RVK_DEC_ERR_TEXT] = "";
  int64_t code = res;
  if (rvk_codec_control(&dec->ctx, RVK_GET_LAST_ERROR, text, sizeof(text), &code) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_DBG, tag, "The decoder gives no error text");
    text[0] = '\0';
    code = res;
  }
  text[sizeof(text) - 1] = '\0';
  cir_rvk_dec_stat_set_error(st, text, code);
}

// Output fields: RTP timestamp, picture id, key byte, layer, media time and
// the video part with the description given.
void FillOutput(cir_frame_t* out, const cir_frame_t* src, const cir_rvk_defrag_desc_t* desc,
                const cir_rvk_dec_video_desc_t* v, int64_t now_ns) {
  cir_frame_desc_t* od = &out->desc;
  const cir_frame_desc_t* sd = &src->desc;
  const cir_frame_video_desc_t before = od->u.video;
  od->media_time = now_ns;
  if (sd->format & CIR_FRAME_FMT_RTP) {
    od->ssrc = sd->rtp_desc.ssrc;
    od->format |= CIR_FRAME_FMT_RTP;
    od->rtp_desc.ssrc = sd->rtp_desc.ssrc;
    od->rtp_desc.xts = desc->rtp_ts;
    od->rtp_desc.ts = static_cast<uint32_t>(desc->rtp_ts);
  }
  // The content word (screen or camera) travels on from packets that carry a
  // video part; stream-transport packets carry their own part in its place.
  const uint32_t content = (sd->format & CIR_FRAME_FMT_VIDEO) ? sd->u.video.fit_mode : 0;
  cir_frame_desc_set_video(od, static_cast<int16_t>(before.width), static_cast<int16_t>(before.height),
                           CIR_VIDEO_CODEC_TYPE_RAW_I420, v->rotation, content, v->user_data, v->len);
  od->u.video.pic_id = static_cast<uint32_t>(desc->pid);
  od->u.video.pic_ts = desc->rtp_ts;
  od->u.video.key_frame = desc->key ? 1 : 0;
  od->u.video.tid = static_cast<int16_t>(desc->tid);
  od->u.video.sid = static_cast<int16_t>(desc->sid);
}

}  // namespace

// ---- decoding -----------------------------------------------------------------

int32_t cir_node_rvk_decoder_decode(cir_node_rvk_decoder_t* n, cir_rvk_defrag_t* ctx, cir_frame_t* src) {
  cir_vid_defrag_core_t* c = &ctx->c;
  const cir_rvk_defrag_desc_t* d = &c->desc;
  cir_rvk_dec_codec_t* dec = IsThumbPicture(n, d) ? &n->thumb : &n->main;
  cir_frame_t* out = nullptr;
  cir_rvk_dec_video_desc_t v;
  cir_rvk_dec_video_desc_of(d, &v);
  switch (cir_rvk_dec_run(kTag, dec, c, n->mod.zone, &out)) {
    case CIR_RVK_DEC_HELD:
      OSM_LOG(OSM_LOG_INFO, kTag, "No output data from decoder.");
      _node_rvk_decoder_push_video_desc(n, &v);
      break;
    case CIR_RVK_DEC_ERROR:
      ClearDescs(n);
      return cir_rvk_dec_fail(&n->mod, kTag, &n->st, c, src, true);
    case CIR_RVK_DEC_NO_IMAGE:
      return cir_rvk_dec_fail(&n->mod, kTag, &n->st, c, src, true);
    case CIR_RVK_DEC_NO_FRAME:
      return CIR_ERROR;
    default:
      // A picture the decoder held back is described by the description kept
      // for it; this picture's own waits in its place.
      if (n->desc_cnt > 0) {
        const cir_rvk_dec_video_desc_t old = n->descs[n->desc_head];
        n->desc_head = (n->desc_head + 1) % CIR_RVK_DEC_DESC_MAX;
        --n->desc_cnt;
        _node_rvk_decoder_push_video_desc(n, &v);
        v = old;
      }
      break;
  }
  return cir_rvk_dec_finish(&n->mod, kTag, &n->st, dec, c, src, out, &v);
}

// ---- shared helpers -------------------------------------------------------------

bool cir_rvk_dec_is_layered(uint32_t t) {
  return t == CIR_VIDEO_CODEC_TYPE_SVC_SW || t == CIR_VIDEO_CODEC_TYPE_SVC_HW || t == CIR_VIDEO_CODEC_TYPE_SVC;
}

vpx_codec_err_t cir_rvk_dec_codec_open(cir_rvk_dec_codec_t* dec, int32_t version, int32_t profile) {
  cir_rvk_dec_codec_close(dec);
  const rvk_codec_iface_t* iface = rvk_codec_get_dx_iface(version, profile);
  if (!iface) return VPX_CODEC_INVALID_PARAM;
  memset(&dec->cfg, 0, sizeof(dec->cfg));
  // The layered decoder takes H.264 layers only with the hardware profile.
  if (profile == SVC_SW || profile == SVC_HW) dec->cfg.svc_profile = static_cast<uint32_t>(profile);
  dec->vp8_frames = version == RVK3 && profile == VP8;
  const vpx_codec_err_t r = rvk_codec_dec_init(&dec->ctx, iface, &dec->cfg, 0);
  dec->open = r == VPX_CODEC_OK;
  return r;
}

void cir_rvk_dec_codec_close(cir_rvk_dec_codec_t* dec) {
  if (dec->open) rvk_codec_destroy(&dec->ctx);
  dec->open = false;
}

uint32_t cir_rvk_dec_layer_header_len(const uint8_t* data, uint32_t len) {
  if (!data || len < 4 || (data[0] >> 6) != 0) return 0;
  const uint32_t size = (data[0] & 3u) | (static_cast<uint32_t>(data[1]) << 2) | (static_cast<uint32_t>(data[2]) << 10);
  return size == len ? 3 : 0;
}

vpx_codec_err_t cir_rvk_dec_codec_decode(cir_rvk_dec_codec_t* dec, const uint8_t* data, uint32_t len) {
  // The RVK3 encoder writes a layer header in front of camera pictures and
  // of paced screen pictures, not of the others: the decoder takes the bare
  // VP8 picture either way.
  const uint32_t skip = dec->vp8_frames ? cir_rvk_dec_layer_header_len(data, len) : 0;
  return rvk_codec_decode(&dec->ctx, data + skip, len - skip);
}

void cir_rvk_dec_state_reset(cir_rvk_dec_state_t* st) {
  st->last_decoded_pid = st->last_err_pid = st->sync_pid = -1;
  FreeSyncImage(&st->sync_img);
}

void cir_rvk_dec_state_release(cir_rvk_dec_state_t* st) { FreeSyncImage(&st->sync_img); }

bool cir_rvk_dec_media_head(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_frame_t* frame,
                            void (*restart)(cir_module_t*), rvk3_pd_info_t* pd, uint32_t* pd_len, int32_t* result) {
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq)) OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  *result = CIR_ERROR;
  if (!frame) return false;
  const cir_frame_desc_t* fd = &frame->desc;
  if (fd->format & CIR_FRAME_FMT_SIGNAL) {
    if (fd->signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
      OSM_LOG(OSM_LOG_INFO, tag, "Refresh rvk_decoder[%s] by signal[%s]", cir_module_get_name(m),
              cir_signal_type_to_str(fd->signal_type));
      restart(m);
      // The restarted sender numbers its pictures anew.
      cir_rvk_dec_state_reset(st);
    }
    if (fd->format == CIR_FRAME_FMT_SIGNAL) {
      cir_unit_send_frame(&m->unit, frame);
      *result = CIR_OK;
      return false;
    }
  }
  const uint8_t* p = cir_frame_get_payload(frame);
  *pd_len = p ? cir_rvk_defrag_parse_pd(p, cir_frame_get_payload_len(frame), pd) : 0;
  if (!*pd_len || !(pd->flags & RVK3_PD_R)) {
    OSM_LOG_ASSERT("Failed to parse payload descriptor");
    *result = CIR_ERROR_NOT_SUPPORTED;
    return false;
  }
  const uint8_t f = pd->flags;
  OSM_LOG(OSM_LOG_DUMP, tag, "received packet seq(%lld), m(%d)ph_rdesc(R:%d,V:%d,E:%d,B:%d,F:%d,L:%d,P:%d,I:%d) pid[%d] ",
          static_cast<long long>(fd->rtp_desc.xseq), fd->rtp_desc.marker, !!(f & RVK3_PD_R), !!(f & RVK3_PD_V),
          !!(f & RVK3_PD_E), !!(f & RVK3_PD_B), !!(f & RVK3_PD_F), !!(f & RVK3_PD_L), !!(f & RVK3_PD_P),
          !!(f & RVK3_PD_I), pd->pid);
  return true;
}

int32_t cir_rvk_dec_media_tail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_vid_defrag_core_t* c,
                               int32_t r, cir_frame_t* frame, const rvk3_pd_info_t* pd, int32_t waiting_result,
                               int32_t (*decode)(cir_module_t*, cir_frame_t*)) {
  switch (r) {
    case CIR_RVK_DEFRAG_DROPPED:
      cir_rvk_dec_set_fail(m, tag, st, frame->desc.rtp_desc.ssrc, pd->pid, cir_rvk_dec_layer_word(&c->desc, pd));
      return CIR_ERROR;
    case CIR_RVK_DEFRAG_WAITING:
      return waiting_result;
    case CIR_RVK_DEFRAG_COMPLETE: {
      if (st->last_decoded_pid == c->desc.pid) {
        OSM_LOG(OSM_LOG_MIN, tag, "Received picture is already decoded. pid: %d", c->desc.pid);
        return CIR_OK_NO_OUTPUT;
      }
      const int32_t result = decode(m, frame);
      const int64_t now = osm_time_get_mono_ns();
      cir_rvk_dec_stat_update_duration(&c->stat, now);
      if (now - st->last_print_ns >= CIR_RVK_DEC_PRINT_MS * OSM_NS_PER_MS) {
        cir_rvk_dec_stat_print_log(&c->stat, "StatLog", now);
        st->last_print_ns = now;
      }
      return result;
    }
    default:
      return r;
  }
}

int32_t cir_rvk_dec_run(const char* tag, cir_rvk_dec_codec_t* dec, cir_vid_defrag_core_t* c, cir_frame_zone_t* zone,
                        cir_frame_t** out) {
  const cir_rvk_defrag_desc_t* d = &c->desc;
  *out = nullptr;
  const vpx_codec_err_t res = cir_rvk_dec_codec_decode(dec, c->buf, d->len);
  if (res == RVK_CODEC_NO_OUTPUT) return CIR_RVK_DEC_HELD;
  if (res != VPX_CODEC_OK) {
    RecordError(tag, dec, &c->stat, res);
    OSM_LOG(OSM_LOG_MIN, tag, "failed to decode-PID(%d) len=%d", d->pid, static_cast<int>(d->len));
    return CIR_RVK_DEC_ERROR;
  }
  vpx_codec_iter_t it = nullptr;
  const vpx_image_t* img = rvk_codec_get_frame(&dec->ctx, &it);
  if (!img) {
    OSM_LOG(OSM_LOG_MIN, tag, "failed get image data-PID(%d)", d->pid);
    return CIR_RVK_DEC_NO_IMAGE;
  }
  *out = cir_rvk_image_to_frame(zone, img);
  if (!*out) {
    OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create frame");
    return CIR_RVK_DEC_NO_FRAME;
  }
  return CIR_RVK_DEC_PICTURE;
}

int32_t cir_rvk_dec_finish(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_rvk_dec_codec_t* dec,
                           cir_vid_defrag_core_t* c, cir_frame_t* src, cir_frame_t* out,
                           const cir_rvk_dec_video_desc_t* v) {
  const cir_rvk_defrag_desc_t* d = &c->desc;
  const int64_t now = osm_time_get_mono_ns();
  int32_t w = 0;
  int32_t h = 0;
  if (out) {
    w = out->desc.u.video.width;
    h = out->desc.u.video.height;
    FillOutput(out, src, d, v, now);
    OSM_LOG(OSM_LOG_DUMP, tag, "decoded img[%dx%d]-PID(%d), is_keyframe(%s)", w, h, d->pid, d->key ? "true" : "false");
    if (d->sync) KeepSync(tag, dec, st, d->pid, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  } else {
    int cw = 0;
    int ch = 0;
    if (rvk_codec_control(&dec->ctx, RVKD_GET_RESOLUTION, &cw, &ch) != VPX_CODEC_OK) cw = ch = 0;
    w = cw;
    h = ch;
  }
  st->last_decoded_pid = d->pid;
  cir_vid_defrag_complete(c, d->pid, true, src->desc.media_time, w, h, now);
  double q = 0;
  const rvk3_pd_ext_t* e = cir_rvk_defrag_desc_get_pd_ext(d, RVK3_PD_EXT_PSNR);
  if (e && rvk3_pd_ext_parse_psnr_value(e, &q)) cir_rvk_dec_stat_add_psnr(&c->stat, q);
  e = cir_rvk_defrag_desc_get_pd_ext(d, RVK3_PD_EXT_SSIM);
  if (e && rvk3_pd_ext_parse_ssim_value(e, &q)) cir_rvk_dec_stat_add_ssim(&c->stat, q);
  if (!out) return CIR_OK_NO_OUTPUT;
  cir_unit_send_frame(&m->unit, out);
  cir_frame_release(out, nullptr, "frame");
  return CIR_OK;
}

int32_t cir_rvk_dec_fail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_vid_defrag_core_t* c,
                         cir_frame_t* src, bool report) {
  const cir_rvk_defrag_desc_t* d = &c->desc;
  if (report)
    cir_rvk_dec_set_fail(m, tag, st, src->desc.rtp_desc.ssrc, d->pid, (static_cast<uint32_t>(d->sid) << 16) | d->tid);
  cir_vid_defrag_complete(c, d->pid, false, src->desc.media_time, 0, 0, osm_time_get_mono_ns());
  return CIR_ERROR;
}

void cir_rvk_dec_video_desc_of(const cir_rvk_defrag_desc_t* d, cir_rvk_dec_video_desc_t* out) {
  memset(out, 0, sizeof(*out));
  out->rotation = d->rotation;
  const rvk3_pd_ext_t* ud = cir_rvk_defrag_desc_get_pd_ext(d, RVK3_PD_EXT_USER_DATA);
  if (ud && ud->length <= RVK3_PD_USER_DATA_MAX) {
    memcpy(out->user_data, ud->data, ud->length);
    out->len = ud->length;
  }
}

uint32_t cir_rvk_dec_layer_word(const cir_rvk_defrag_desc_t* desc, const rvk3_pd_info_t* pd) {
  if (desc->started) return (static_cast<uint32_t>(desc->sid) << 16) | desc->tid;
  if (pd->flags & RVK3_PD_E) return (static_cast<uint32_t>(pd->sid) << 16) | static_cast<uint32_t>(pd->tid);
  return (7u << 16) | 7u;
}

void cir_rvk_dec_set_fail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, uint32_t remote_ssrc,
                          int32_t err_pid, uint32_t layer) {
  if (err_pid == st->last_err_pid) return;
  const int32_t last_pid = st->last_decoded_pid;
  OSM_LOG(OSM_LOG_INFO, tag, "set need_k(%d)[remote ssrc:%x], last_pid=%d, error_pid=%d layer_id=%d", 1, remote_ssrc,
          last_pid, err_pid, static_cast<int>(layer));
  st->last_err_pid = err_pid;
  cir_stat_t* obj = cir_stat_create(nullptr, "rvk", CIR_RVK_DEC_PEI_DATA);
  if (!obj) {
    OSM_LOG(OSM_LOG_MAJ, tag, "Failed to create PEI data");
    return;
  }
  // The error count is the id distance, as far as its byte holds.
  const int32_t dist = std::abs(static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(err_pid - last_pid))));
  const int len = cir_fci_make_scp_hdr(static_cast<uint8_t*>(obj->data), 0, remote_ssrc, static_cast<uint16_t>(last_pid),
                                       static_cast<uint8_t>(dist > 255 ? 255 : dist), layer);
  if (len > 0) {
    obj->size = static_cast<uint32_t>(len);
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, m};
    cir_event_dispatch_sync_with_data_param(m->evtq, CIR_EVENT_FBM_PEI, &src, obj);
  }
  cir_stat_release(obj);
}

cir_frame_t* cir_rvk_image_to_frame(cir_frame_zone_t* zone, const vpx_image_t* img) {
  if (!img || !img->d_w || !img->d_h) return nullptr;
  const uint32_t w = img->d_w;
  const uint32_t h = img->d_h;
  const uint32_t cw = (w + 1) / 2;
  const uint32_t ch = (h + 1) / 2;
  const uint32_t size = w * h + 2 * cw * ch;
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_VIDEO, size, "frame");
  if (!f) return nullptr;
  uint8_t* dst = cir_frame_get_payload(f);
  for (int pl = 0; pl < 3; ++pl) {
    const uint32_t pw = pl ? cw : w;
    const uint32_t ph = pl ? ch : h;
    const uint8_t* s = img->planes[pl];
    for (uint32_t y = 0; y < ph; ++y, dst += pw) memcpy(dst, s + static_cast<ptrdiff_t>(y) * img->stride[pl], pw);
  }
  cir_frame_set_payload_len(f, size);
  f->desc.u.video.width = static_cast<uint16_t>(w);
  f->desc.u.video.height = static_cast<uint16_t>(h);
  return f;
}

bool cir_node_rvk_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "rvk_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_rvk_decoder_t)), &kDef);
}
