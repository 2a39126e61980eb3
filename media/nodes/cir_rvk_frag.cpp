#include "media/nodes/cir_rvk_frag.h"

#include <cstring>

#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk_pd.h"
#include "media/nodes/cir_node_rvk_encoder_int.h"
#include "media/streams/cir_resolution.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTag[] = "N.RVKCX";
constexpr uint32_t kFrameSize = 1600;
// Descriptor, its extension entries (user data at most) and one fragment fit a frame.
constexpr uint32_t kMaxExts = 4;

int64_t RtpTs(const cir_node_rvk_encoder_t* n, int64_t pic_ns) {
  const int64_t ms = (pic_ns - n->first_pic_ns) / 1000000;
  return static_cast<int64_t>(n->rtp_ts_base) + ms * 90000 / 1000;
}

void Truncate(cir_rvk_enc_result_list_t* list, int32_t count) { cir_rvk_enc_result_list_truncate(list, count); }

// Frame fields every fragment carries.
void SetFrameFields(cir_node_rvk_encoder_t* n, cir_frame_t* f, cir_frame_t* src, int64_t ts, uint16_t pid, bool key,
                    int32_t tid, int32_t sid) {
  cir_frame_update_timestamp(f, src);
  cir_frame_desc_t* d = &f->desc;
  const cir_frame_video_desc_t* sv = &src->desc.u.video;
  cir_frame_desc_set_video(d, static_cast<int16_t>(sv->width), static_cast<int16_t>(sv->height), sv->codec,
                           sv->rotation, sv->fit_mode, nullptr, 0);
  d->media_type = CIR_MEDIA_TYPE_VIDEO;
  d->format |= CIR_FRAME_FMT_RTP;
  d->ssrc = n->ssrc;
  d->rtp_desc.ssrc = n->ssrc;
  d->rtp_desc.ts = static_cast<uint32_t>(ts);
  d->u.video.pic_ts = ts;
  d->u.video.pic_id = pid;
  d->u.video.key_frame = key ? 1 : 0;
  d->u.video.tid = static_cast<int16_t>(tid);
  d->u.video.sid = static_cast<int16_t>(sid);
}

// The user-data entry of the first fragment, when the input carries user data.
uint32_t UserDataExt(cir_frame_t* src, uint16_t pid, rvk3_pd_ext_t* exts, uint32_t cnt) {
  const cir_frame_video_desc_t* sv = &src->desc.u.video;
  if (sv->user_data_len <= 0 || cnt >= kMaxExts) return cnt;
  if (rvk3_pd_ext_make_user_data_value(&exts[cnt], sv->user_data, static_cast<uint32_t>(sv->user_data_len))) return cnt + 1;
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add user data extension to pid[%d]", pid);
  return cnt;
}

void LogDesc(const rvk3_pd_info_t& pd, size_t len, uint32_t cnt) {
  const uint8_t f = pd.flags;
  OSM_LOG(OSM_LOG_DUMP, kTag, "ph_rdesc(R:%d,V:%d,E:%d,B:%d,F:%d,L:%d,P:%d,I:%d) pid[%d] wr_len[%zu] pkt_lyr_cnt[%u] ",
          !!(f & RVK3_PD_R), !!(f & RVK3_PD_V), !!(f & RVK3_PD_E), !!(f & RVK3_PD_B), !!(f & RVK3_PD_F),
          !!(f & RVK3_PD_L), !!(f & RVK3_PD_P), !!(f & RVK3_PD_I), pd.pid, len, cnt);
}

void NoRefs(rvk3_pd_info_t* pd) { memset(pd->refs, RVK3_PD_NO_REF, sizeof(pd->refs)); }

}  // namespace

// ---- extension context ------------------------------------------------------

cir_rvk_rtp_xtn_ctx_t* cir_rvk_rtp_xtn_ctx_create(void) {
  auto* c = static_cast<cir_rvk_rtp_xtn_ctx_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_rvk_rtp_xtn_ctx_t)));
  if (!c) OSM_LOG_ASSERT("Failed to allocate memory.");
  return c;
}

void cir_rvk_rtp_xtn_ctx_reset(cir_rvk_rtp_xtn_ctx_t* ctx) {
  if (ctx) memset(ctx->seq, 0, sizeof(ctx->seq));
}

void cir_rvk_rtp_xtn_ctx_release(cir_rvk_rtp_xtn_ctx_t* ctx) { osm_mem_release(ctx); }

uint8_t _cir_rvk_rtp_xtn_get_codec_id(int32_t profile) {
  if (profile == VP8) return 3;
  if (profile == AVC) return 16;
  OSM_LOG_ASSERT("Invalid profile, [profile: %d]", profile);
  return 255;
}

int32_t cir_rvk_rtp_xtn_ctx_build_elem(cir_rvk_rtp_xtn_ctx_t* ctx, int32_t profile, uint32_t sid, uint32_t tid,
                                       uint32_t start_cnt, const int32_t* layer_kbps, bool key, bool independent,
                                       int32_t top_sid, const uint32_t* profiles, uint8_t* out, uint32_t size) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter, rtp_xtn_ctx: %p", static_cast<void*>(ctx));
    return 0;
  }
  const rvk3_svc_config_t* svc = rvk_codec_get_svc_config(profile);
  uint32_t i = 0;
  const uint32_t lcnt = svc ? svc->layer_cnt : 0;
  while (i < lcnt && !(svc->spatial_id[i] == sid && svc->temporal_id[i] == tid)) ++i;
  if (i >= lcnt) {
    OSM_LOG_ASSERT("Not found layer ID [%d,%d]", static_cast<int>(sid), static_cast<int>(tid));
    return 0;
  }
  const uint32_t elems = independent ? 1 : lcnt - i;
  cir_rtp_xtn_elem_vfd_t vfd{};
  vfd.cnt = elems;
  for (uint32_t j = 0; j < elems; ++j) {
    const uint32_t li = i + j;
    cir_rtp_xtn_vfd_entry_t* e = &vfd.entry[j];
    ctx->seq[li] = static_cast<uint16_t>(ctx->seq[li] + 1);
    uint32_t res_x = svc->res_class[li];
    if (res_x > 3) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid resolution: %d", static_cast<int>(res_x));
      res_x = 2;
    }
    e->s = independent ? 1 : 0;
    e->b = 0;
    e->e = (top_sid >= 0 && static_cast<uint32_t>(top_sid) == svc->spatial_id[li]) ? 1 : 0;
    e->sid = static_cast<uint8_t>(svc->spatial_id[li]);
    e->tid = static_cast<uint8_t>(svc->temporal_id[li]);
    e->res_x = static_cast<uint8_t>(res_x);
    e->p = j < start_cnt ? 1 : 0;
    e->key = key ? 1 : 0;
    e->codec_id = _cir_rvk_rtp_xtn_get_codec_id(profiles ? static_cast<int32_t>(profiles[j]) : VP8);
    e->target_br = static_cast<uint8_t>((layer_kbps ? layer_kbps[j] : 0) / 8);
    e->seq_num = ctx->seq[li];
    OSM_LOG(OSM_LOG_DUMP, kTag,
            "Build VFD RTP extension. S:%d, B:%d, E:%d, sid:%u, tid:%u, res_x:%u, codec_id:%u, target_br:%u, p:%d, "
            "seq_num:%u",
            e->s, e->b, e->e, e->sid, e->tid, e->res_x, e->codec_id, e->target_br, e->p, e->seq_num);
  }
  return cir_rtp_xtn_elem_vfd_encode(&vfd, out, size);
}

int32_t cir_rvk_rtp_xtn_ctx_build_elem_for_thumb(cir_rvk_rtp_xtn_ctx_t* ctx, int32_t profile, int32_t thumb_kbps,
                                                 bool key, int32_t sid, uint8_t* out, uint32_t size) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter, rtp_xtn_ctx: %p", static_cast<void*>(ctx));
    return 0;
  }
  cir_rtp_xtn_elem_vfd_t vfd{};
  vfd.cnt = 1;
  cir_rtp_xtn_vfd_entry_t* e = &vfd.entry[0];
  ctx->seq[CIR_RVK_XTN_THUMB_INDEX] = static_cast<uint16_t>(ctx->seq[CIR_RVK_XTN_THUMB_INDEX] + 1);
  e->s = 1;
  e->e = sid == CIR_RVK_THUMB_SID ? 1 : 0;
  e->sid = CIR_RVK_THUMB_SID;
  e->p = 1;
  e->key = key ? 1 : 0;
  e->codec_id = _cir_rvk_rtp_xtn_get_codec_id(profile);
  e->target_br = static_cast<uint8_t>(thumb_kbps / 8);
  e->seq_num = ctx->seq[CIR_RVK_XTN_THUMB_INDEX];
  OSM_LOG(OSM_LOG_DUMP, kTag,
          "Build VFD RTP extension. B:%d E:%d, sid:%u, tid:%u, res_x:%u, codec_id:%u, target_br:%u, p:%d, seq_num:%u",
          e->b, e->e, e->sid, e->tid, e->res_x, e->codec_id, e->target_br, e->p, e->seq_num);
  return cir_rtp_xtn_elem_vfd_encode(&vfd, out, size);
}

// ---- fragmenting ------------------------------------------------------------

bool cir_node_rvk_encoder_fragment(cir_node_rvk_encoder_t* n, const uint8_t* data, uint32_t size, uint32_t layer_cnt,
                                   const rvk_codec_frame_layer_t* layers, const int32_t* layer_kbps, int32_t top_sid,
                                   uint32_t pkt_flags, bool has_psnr, double psnr, bool has_ssim, double ssim, bool key,
                                   bool independent, cir_frame_t* src, int64_t duration_ms, uint16_t pid,
                                   cir_rvk_enc_result_list_t* result) {
  (void)duration_ms;
  if (!n || !data || !size || !layer_cnt || layer_cnt > 3 || !layers || !src || !result) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  const int32_t kept = result->count;
  // Layer offsets relative to data.
  int64_t start[3];
  int64_t end[3];
  // Per described layer, counted from the first record passed; padded for
  // the layers above the records.
  uint32_t profiles[CIR_RVK_XTN_COUNTERS] = {};
  int32_t kbps[CIR_RVK_XTN_COUNTERS] = {};
  for (uint32_t i = 0; i < layer_cnt; ++i) {
    start[i] = i ? end[i - 1] + 1 : 0;
    end[i] = start[i] + static_cast<int64_t>(layers[i].size) - 1;
    profiles[i] = layers[i].profile;
    kbps[i] = layer_kbps ? layer_kbps[i] : 0;
  }
  const uint32_t maxp = n->max_payload > 0 ? static_cast<uint32_t>(n->max_payload) : 900;
  const uint32_t frags = (size + maxp - 1) / maxp;
  const uint32_t per = (size + frags - 1) / frags;
  const cir_frame_video_desc_t* sv = &src->desc.u.video;
  const int32_t res_class = cir_get_resolution_class_from_wxh(sv->width, sv->height);
  const int64_t ts = RtpTs(n, n->last_encd_ns.load(std::memory_order_relaxed));

  uint32_t off = 0;
  for (uint32_t k = 0; off < size; ++k) {
    const uint32_t len = size - off < per ? size - off : per;
    const int64_t l = off;
    const int64_t m = l + len - 1;
    cir_frame_t* f = cir_frame_create(n->mod.zone, CIR_MEDIA_TYPE_VIDEO, kFrameSize, "frame");
    if (!f) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
      Truncate(result, kept);
      return false;
    }
    uint32_t o = 0;
    while (o + 1 < layer_cnt && end[o] < l) ++o;
    bool starts_here = false;
    bool ends_here = false;
    uint32_t start_cnt = 1;
    for (uint32_t i = 0; i < layer_cnt; ++i) {
      if (start[i] >= l && start[i] <= m) starts_here = true;
      if (i >= o && end[i] >= l && end[i] <= m) ends_here = true;
      if (start[i] >= l + 1 && start[i] <= m) ++start_cnt;
    }
    SetFrameFields(n, f, src, ts, pid, key, static_cast<int32_t>(layers[o].temporal_id),
                   static_cast<int32_t>(layers[o].spatial_id));
    if (n->xtn) {
      uint8_t elem[CIR_RVK_XTN_ELEM_SIZE];
      const int32_t elen = cir_rvk_rtp_xtn_ctx_build_elem(n->xtn, n->rvk_profile, layers[o].spatial_id,
                                                          layers[o].temporal_id, start_cnt, kbps, key,
                                                          independent, top_sid, profiles, elem, sizeof(elem));
      if (elen > 0 &&
          cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem, static_cast<uint32_t>(elen),
                                     CIR_RTP_EXTENSION_TYPE_QUARN))
        f->desc.rtp_desc.x = 1;
      else
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add RTP extension!");
    }
    rvk3_pd_info_t pd{};
    NoRefs(&pd);
    pd.flags = RVK3_PD_R;
    pd.pid = pid;
    rvk3_pd_ext_t exts[kMaxExts];
    uint32_t ext_cnt = 0;
    if (k == 0 || starts_here) {
      pd.flags |= RVK3_PD_E | RVK3_PD_B | RVK3_PD_F;
      pd.tid = static_cast<int32_t>(layers[o].temporal_id);
      pd.sid = static_cast<int32_t>(layers[o].spatial_id);
      pd.sync = pd.tid == 0 ? 1 : 0;
      if (!key) {
        uint32_t r = 0;
        if (pkt_flags & RVK_FRAME_REF_LAST) pd.refs[r++] = static_cast<uint8_t>(pid - n->ref_last_pid);
        if ((pkt_flags & RVK_FRAME_REF_GOLDEN) == RVK_FRAME_REF_GOLDEN)
          pd.refs[r++] = static_cast<uint8_t>(pid - n->ref_golden_pid);
        if (pkt_flags & RVK_FRAME_REF_ALTREF) pd.refs[r++] = static_cast<uint8_t>(pid - n->ref_altref_pid);
        if (!r) {
          OSM_LOG_ASSERT("Invalid reference status");
          cir_frame_release(f, nullptr, "frame");
          Truncate(result, kept);
          return false;
        }
        pd.flags |= RVK3_PD_V;
      }
      if (k == 0) {
        pd.flags |= RVK3_PD_P;
        pd.rotation = static_cast<int32_t>(sv->rotation & 3);
        pd.key = key ? 1 : 0;
        pd.res_class = res_class;
        if (has_psnr && rvk3_pd_ext_make_psnr_value(&exts[ext_cnt], psnr)) ++ext_cnt;
        if (has_ssim && rvk3_pd_ext_make_ssim_value(&exts[ext_cnt], ssim)) ++ext_cnt;
        ext_cnt = UserDataExt(src, pid, exts, ext_cnt);
      }
    }
    off += len;
    if (off >= size || ends_here) pd.flags |= RVK3_PD_L;
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t d = rvk3_pd_make(p, &pd, exts, ext_cnt);
    memcpy(p + d, data + l, len);
    cir_frame_set_payload_len(f, d + len);
    LogDesc(pd, static_cast<size_t>(d + len), start_cnt);
    OSM_LOG(OSM_LOG_DUMP, kTag, "completed encoding pid[%d] ts(%lld), present(%lld) resolution[%dx%d],marker[%d], k[%d]",
            pid, static_cast<long long>(ts), static_cast<long long>(f->desc.media_time), sv->width, sv->height,
            f->desc.rtp_desc.marker, key ? 1 : 0);
    const bool ok = cir_rvk_enc_result_list_append(result, f);
    cir_frame_release(f, nullptr, "frame");
    if (!ok) {
      Truncate(result, kept);
      return false;
    }
  }
  for (int32_t i = kept; i < result->count; ++i) cir_rvk_enc_stat_count_packet(&n->stat);
  return true;
}

bool cir_node_rvk_encoder_thumb_fragment(cir_node_rvk_encoder_t* n, const uint8_t* data, uint32_t size,
                                         uint32_t pkt_flags, bool key, bool beside_main, cir_frame_t* src, uint16_t pid,
                                         cir_rvk_enc_result_list_t* result) {
  if (!n || !data || !size || !src || !result) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  if (!key && !(pkt_flags & RVK_FRAME_REF_LAST)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid reference picture. encd_flags: %d", static_cast<int>(pkt_flags));
    OSM_LOG_ASSERT("Invalid reference status");
    return false;
  }
  const int32_t kept = result->count;
  const uint32_t maxp = n->max_payload > 0 ? static_cast<uint32_t>(n->max_payload) : 900;
  const uint32_t frags = (size + maxp - 1) / maxp;
  const uint32_t per = (size + frags - 1) / frags;
  const cir_frame_video_desc_t* sv = &src->desc.u.video;
  const int64_t ts = RtpTs(n, n->last_thumb_ns);
  uint32_t off = 0;
  for (uint32_t k = 0; off < size; ++k) {
    const uint32_t len = size - off < per ? size - off : per;
    cir_frame_t* f = cir_frame_create(n->mod.zone, CIR_MEDIA_TYPE_VIDEO, kFrameSize, "frame");
    if (!f) {
      OSM_LOG_ASSERT("Failed to allocate cir_video_frame_t memory.");
      Truncate(result, kept);
      return false;
    }
    SetFrameFields(n, f, src, ts, pid, key, 0, CIR_RVK_THUMB_SID);
    if (n->xtn) {
      uint8_t elem[CIR_RVK_XTN_ELEM_SIZE];
      const int32_t elen = cir_rvk_rtp_xtn_ctx_build_elem_for_thumb(n->xtn, VP8, n->thumb_kbps, key,
                                                                     beside_main ? CIR_RVK_THUMB_SID : -1, elem,
                                                                     sizeof(elem));
      if (elen > 0 &&
          cir_rtp_extension_add_elem(&f->desc.rtp_desc.ext, elem, static_cast<uint32_t>(elen),
                                     CIR_RTP_EXTENSION_TYPE_QUARN))
        f->desc.rtp_desc.x = 1;
      else
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add RTP extension!");
    }
    rvk3_pd_info_t pd{};
    NoRefs(&pd);
    pd.flags = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B;
    pd.pid = pid;
    pd.sid = CIR_RVK_THUMB_SID;
    pd.tid = 0;
    pd.sync = 1;
    if (!key) {
      pd.flags |= RVK3_PD_V;
      pd.refs[0] = static_cast<uint8_t>(pid - n->ref_thumb_pid);
    }
    rvk3_pd_ext_t exts[kMaxExts];
    uint32_t ext_cnt = 0;
    if (k == 0) {
      pd.flags |= RVK3_PD_F | RVK3_PD_P;
      pd.rotation = static_cast<int32_t>(sv->rotation & 3);
      pd.key = key ? 1 : 0;
      pd.res_class = 0;
      ext_cnt = UserDataExt(src, pid, exts, ext_cnt);
    }
    off += len;
    if (off >= size) pd.flags |= RVK3_PD_L;
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t d = rvk3_pd_make(p, &pd, exts, ext_cnt);
    memcpy(p + d, data + (off - len), len);
    cir_frame_set_payload_len(f, d + len);
    LogDesc(pd, static_cast<size_t>(d + len), 1);
    OSM_LOG(OSM_LOG_DUMP, kTag,
            "completed encoding thumbnail pid[%d] ts(%lld), present(%lld) resolution[%dx%d],marker[%d], k[%d]", pid,
            static_cast<long long>(ts), static_cast<long long>(f->desc.media_time), sv->width, sv->height,
            f->desc.rtp_desc.marker, key ? 1 : 0);
    const bool ok = cir_rvk_enc_result_list_append(result, f);
    cir_frame_release(f, nullptr, "frame");
    if (!ok) {
      Truncate(result, kept);
      return false;
    }
  }
  if (key || (pkt_flags & RVK_FRAME_UPD_LAST)) n->ref_thumb_pid = pid;
  for (int32_t i = kept; i < result->count; ++i) cir_rvk_enc_stat_count_packet(&n->stat);
  return true;
}
