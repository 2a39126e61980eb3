#include "codecs/rvk3_svc_enc_frame.h"

#include <algorithm>
#include <cstring>

#include "codecs/rvk3_svc_img.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

static const char kTag[] = "RVK3SVCCX";

namespace {

// Distances under which frames are skipped at low bitrates (pts units); the
// tolerance lets a frame through a little early.
constexpr int64_t kSkipTolerance = 17;
constexpr int64_t kSkipMinGap = 100;
constexpr int64_t kSkipKeyWindow = 600;
constexpr int64_t kSkipKeyGapBase = 300;
constexpr uint32_t kSkipMaxKbps = 200;
constexpr int64_t kStatusPeriodSec = 2;

void reset_record(rvk3e_svc_cxdata_t* r) {
  r->used = 0;
  std::memset(r->chunk_sz, 0, sizeof(r->chunk_sz));
  std::memset(r->is_key, 0, sizeof(r->is_key));
  std::memset(r->encoded, 0, sizeof(r->encoded));
}

void to_empty(rvk3e_svc_priv_t* p, rvk3e_svc_cxdata_t* r, const char* what) {
  reset_record(r);
  if (!rvk_cxdata_list_push_back(&p->empty_list, r)) OSM_LOG_ASSERT("%s", what);
}

void to_output(rvk3e_svc_priv_t* p, rvk3e_svc_cxdata_t* r) {
  if (!rvk_cxdata_list_push_back(&p->output_list, r))
    OSM_LOG_ASSERT("Failed to push back. q_cnt: %d", p->output_list.cnt);
}

void to_incomplete(rvk3e_svc_priv_t* p, rvk3e_svc_cxdata_t* r) {
  if (!rvk_cxdata_list_push_back(&p->incom_list, r)) OSM_LOG_ASSERT("Failed to push_back cxdata to incomplete list.");
}

// Appends layer i's chunk of n payload bytes to the record: 0, or 1 when the
// layer's profile names no codec or the buffer cannot grow.
vpx_codec_err_t append_chunk(rvk3e_svc_priv_t* p, rvk3e_svc_cxdata_t* r, uint32_t i, bool key, const void* data,
                             uint32_t n) {
  const size_t need = static_cast<size_t>(n) + RVK3E_SVC_CHUNK_HDR;
  if (r->cap - r->used < need) {
    const size_t cap = r->used + need;
    OSM_LOG(OSM_LOG_INFO, kTag, "Reallocate cxdata buffer. from [%zu] to [%zu]", r->cap, cap);
    auto* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, cap));
    if (!buf) {
      OSM_LOG_ASSERT("Failed to grow cxdata buffer to %zu bytes", cap);
      return VPX_CODEC_ERROR;
    }
    if (r->used) std::memcpy(buf, r->buf, r->used);
    osm_mem_release(r->buf);
    r->buf = buf;
    r->cap = cap;
  }
  uint8_t codec_id;
  switch (p->cfg.profile[i]) {
    case AVC:
      codec_id = RVK3_SVC_CODEC_ID_AVC;
      break;
    case VP8:
      codec_id = RVK3_SVC_CODEC_ID_VP8;
      break;
    default:
      OSM_LOG_ASSERT("Invalid codec profile: %d", static_cast<int>(p->cfg.profile[i]));
      return VPX_CODEC_ERROR;
  }
  const uint32_t sid = r->ids[i].spatial_id, tid = r->ids[i].temporal_id;
  const bool base = rvk3_svc_is_base_layer(p->svc_profile, static_cast<int32_t>(tid), static_cast<int32_t>(sid));
  const uint8_t hdr = static_cast<uint8_t>(((tid & 7u) << 5) | (key ? 0x10u : 0u) | ((sid & 7u) << 1) | (base ? 0u : 1u));
  uint8_t* at = r->buf + r->used;
  osm_be_write8(at, 0, codec_id);
  osm_be_write8(at, 1, hdr);
  osm_be_write32(at, 2, n);
  if (n) std::memcpy(at + RVK3E_SVC_CHUNK_HDR, data, n);
  r->chunk_sz[i] = need;
  r->is_key[i] = key ? 1 : 0;
  r->used += need;
  return VPX_CODEC_OK;
}

// Frame skipping at low bitrates: true when the frame is dropped. Frames are
// placed by their end (pts + duration), the picture's own time.
bool skip_frame(rvk3e_svc_priv_t* p, vpx_codec_pts_t start, unsigned long duration, vpx_enc_frame_flags_t flags) {
  if (!p->frame_skip || p->target_bitrate > kSkipMaxKbps) return false;
  const auto pts = static_cast<int64_t>(
      std::min<__int128>(static_cast<__int128>(start) + static_cast<__int128>(duration), INT64_MAX));
  if (flags & VPX_EFLAG_FORCE_KF) {
    p->last_kf_pts = pts;
    return false;
  }
  int64_t gap = kSkipMinGap;
  if (p->last_kf_pts != 0 && pts - p->last_kf_pts + kSkipTolerance < kSkipKeyWindow)
    gap = kSkipKeyGapBase - static_cast<int64_t>(p->target_bitrate);
  if (p->last_enc_pts != 0 && pts - p->last_enc_pts + kSkipTolerance < gap) return true;
  p->last_enc_pts = pts;
  return false;
}

// Adds 2 (mod 256) to every byte of the V plane, rows and padding alike.
void raise_v_plane(vpx_image_t* img) {
  const unsigned rows = img->d_h >> img->y_chroma_shift;
  const size_t n = static_cast<size_t>(img->stride[VPX_PLANE_V]) * rows;
  uint8_t* v = img->planes[VPX_PLANE_V];
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(v[k] + 2);
}

// The picture layer i codes, or null when scaling fails.
const vpx_image_t* layer_input(rvk3e_svc_priv_t* p, uint32_t i, const vpx_image_t* img) {
  rvk3e_svc_layer_t* l = &p->layers[i];
  const rvk3_svc_config_t& c = p->cfg;
  const uint32_t w = l->cfg.g_w, h = l->cfg.g_h;
  const int32_t cls = static_cast<int32_t>(c.res_class[i]);
  if (c.is_independent[i] || i == c.ref_lyr_idx || i == 0) {
    if (cls >= p->src_class) return img;
    return rvk3_get_scaled_img(l->down_img, img, w, h);
  }
  rvk3e_svc_layer_t* lo = &p->layers[i - 1];
  rvk_codec_control(&lo->codec, RVK_GET_LAYER_FRAME, &l->recon, 0);
  if (i - 1 == c.ref_lyr_idx) {
    l->ref_img = &l->recon;
  } else {
    rvk3_compensate_img(lo->down_img, lo->up_img, &l->recon);
    l->ref_img = lo->down_img;
  }
  if (!rvk3_get_scaled_img(l->up_img, l->ref_img, w, h)) return nullptr;
  raise_v_plane(l->up_img);
  const vpx_image_t* src = img;
  if (cls != p->src_class) src = rvk3_get_scaled_img(l->down_img, img, w, h);
  if (!src) return nullptr;
  return _rvk3_svc_get_diff_img(l->diff_img, src, l->up_img);
}

// Looks for the record of a delayed packet's pts in the incomplete list.
// Answers the record, or null when the packet is dropped (the call then
// returns RVK_CODEC_NO_OUTPUT).
rvk3e_svc_cxdata_t* find_incomplete(rvk3e_svc_priv_t* p, int64_t pkt_pts, int64_t frame_pts) {
  for (;;) {
    auto* front = static_cast<rvk3e_svc_cxdata_t*>(rvk_cxdata_list_pop_front(&p->incom_list));
    if (!front) {
      OSM_LOG_ASSERT("Invalid incom_cxdata and cxdata. pts: %lld, q-cnt: %u", static_cast<long long>(frame_pts),
                     static_cast<unsigned>(p->incom_list.cnt));
      return nullptr;
    }
    if (front->pts == pkt_pts) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Found incomplete frame. dec_pts:%lld", static_cast<long long>(pkt_pts));
      return front;
    }
    if (front->pts < pkt_pts) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Drop incomplete frame which older than encoded frame. enc_pts: %lld, front_pts: %lld",
              static_cast<long long>(pkt_pts), static_cast<long long>(front->pts));
      to_empty(p, front, "Failed to push_back incom_cxdata to empty list.");
      continue;
    }
    if (!rvk_cxdata_list_push_front(&p->incom_list, front))
      OSM_LOG_ASSERT("Failed to push_front cxdata to incomplete list.");
    if (front->pts == frame_pts)
      OSM_LOG(OSM_LOG_INFO, kTag, "Not found incomplete frame. Save [%lld] frame to incomplete cxdata list. q-cnt: %u",
              static_cast<long long>(frame_pts), static_cast<unsigned>(p->incom_list.cnt));
    else
      OSM_LOG(OSM_LOG_INFO, kTag, "Drop encoded frame which elder than front of incomplete frame. enc_pts: %lld, front_pts: %lld",
              static_cast<long long>(pkt_pts), static_cast<long long>(front->pts));
    return nullptr;
  }
}

void log_status(rvk3e_svc_priv_t* p, int64_t pts) {
  if (p->status_pts == 0) {
    p->status_pts = pts;
    return;
  }
  const int64_t span = pts - p->status_pts;
  if (p->tb_rate <= 0 || span / p->tb_rate < kStatusPeriodSec) return;
  const float fps = static_cast<float>(p->frame_cnt - p->status_frame_cnt) * static_cast<float>(p->tb_rate) /
                    static_cast<float>(span);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "The encoding status: resolution=%dx%d, target_bps=%d kbps, framerate=%.2f, "
          "num_of_frames[key=%d,since_key=%d,curr=%d]",
          static_cast<int>(p->src_w), static_cast<int>(p->src_h), static_cast<int>(p->target_bitrate),
          static_cast<double>(fps), static_cast<int>(p->key_cnt), static_cast<int>(p->since_key),
          static_cast<int>(p->frame_cnt));
  p->status_frame_cnt = p->frame_cnt;
  p->status_pts = pts;
}

}  // namespace

vpx_codec_err_t rvk3e_svc_encode(rvk3e_svc_priv_t* p, const vpx_image_t* img, vpx_codec_pts_t pts,
                                 unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long) {
  if (!p || !p->initialized) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  // No flush path: a call without a picture has nothing to code.
  if (!img) return RVK_CODEC_NO_OUTPUT;
  if (rvk3_get_resolution_class_from_wxh(static_cast<int32_t>(img->d_w), static_cast<int32_t>(img->d_h)) !=
      p->src_class) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  if (img->fmt != p->img_fmt) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid image format. desired:%d, received:%d.", static_cast<int>(p->img_fmt),
            static_cast<int>(img->fmt));
    return VPX_CODEC_ERROR;
  }
  if (skip_frame(p, pts, duration, flags)) return VPX_CODEC_OK;
  if (p->force_kf) {
    flags |= VPX_EFLAG_FORCE_KF;
    p->force_kf = 0;
  }
  auto* cur = static_cast<rvk3e_svc_cxdata_t*>(rvk_cxdata_list_pop_back(&p->empty_list));
  if (!cur) {
    if (p->cfg.layer_cnt > 1) p->cfg.layer_cnt--;
    OSM_LOG(OSM_LOG_MIN, kTag, "Encoder has unacceptable delay. Limit layer to %d", static_cast<int>(p->cfg.layer_cnt));
    _rvk3e_svc_clear_cxdata_list(p);
    cur = static_cast<rvk3e_svc_cxdata_t*>(rvk_cxdata_list_pop_back(&p->empty_list));
    if (!cur) {
      OSM_LOG_ASSERT("Failed to get empty cxdata.");
      return VPX_CODEC_ERROR;
    }
  }
  reset_record(cur);
  cur->pts = pts;

  vpx_codec_err_t res = VPX_CODEC_OK;
  for (uint32_t i = 0; i < p->cfg.layer_cnt; ++i) {
    rvk3e_svc_layer_t* l = &p->layers[i];
    if (static_cast<int32_t>(p->cfg.res_class[i]) > p->src_class) break;
    if (l->cfg.rc_target_bitrate == 0) {
      if (i != 0) break;
      OSM_LOG(OSM_LOG_INFO, kTag, "The target-bitrate of base layer is zero. priv->target_bitrate:%u",
              p->target_bitrate);
      to_empty(p, cur, "Failed to push_back cxdata to empty list.");
      return VPX_CODEC_ERROR;
    }
    if (cur) cur->encoded[i] = l->do_encode;
    if (!l->do_encode) continue;
    if (!(l->codec.vpx.iface && l->codec.vpx.priv) && !_rvk3e_svc_alloc_layer_ctx(p, i)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to alloc Layer-%d context.", static_cast<int>(i));
      p->cfg.layer_cnt = i;
      break;
    }
    const vpx_image_t* input = layer_input(p, i, img);
    if (!input) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to make the input picture of Layer-%d.", static_cast<int>(i));
      if (cur) to_empty(p, cur, "Failed to push_back cxdata to empty list.");
      return VPX_CODEC_ERROR;
    }
    res = rvk_codec_encode(&l->codec, input, pts, static_cast<uint32_t>(duration), flags);
    if (res == RVK_CODEC_NO_OUTPUT) {
      if (cur) to_incomplete(p, cur);
      OSM_LOG(OSM_LOG_INFO, kTag, "Encoder returns NO OUTPUT. Save [%lld] frame to incomplete cxdata list. q-cnt: %u",
              static_cast<long long>(pts), static_cast<unsigned>(p->incom_list.cnt));
      return RVK_CODEC_NO_OUTPUT;
    }
    vpx_codec_iter_t it = nullptr;
    uint32_t npkt = 0;
    while (const rvk_codec_cx_pkt_t* pkt = rvk_codec_get_cx_data(&l->codec, &it)) {
      if (++npkt >= 2 && cur) {
        to_output(p, cur);
        cur = nullptr;
      }
      bool key;
      const void* data;
      uint32_t size;
      if (pkt->kind == VPX_CODEC_CUSTOM_PKT) {
        const rvk_codec_frame_pkt_t& f = pkt->data.rvk;
        if (f.flags & RVK_FRAME_SKIP) {
          if (i == 0) {
            if (cur) to_empty(p, cur, "Failed to push_back cxdata to empty list.");
            return VPX_CODEC_OK;
          }
          ++i;  // the layer above has nothing to build on either
          break;
        }
        if (f.pts != pts || !cur) {
          if (cur) {
            to_incomplete(p, cur);
            OSM_LOG(OSM_LOG_DBG, kTag, "Push back pts[%lld] frame into incomplete list.", static_cast<long long>(pts));
          }
          cur = find_incomplete(p, f.pts, pts);
          if (!cur) return RVK_CODEC_NO_OUTPUT;
        }
        key = (f.flags & RVK_FRAME_KEY) != 0;
        cur->ids[i].temporal_id = f.layers[0].temporal_id + 1;
        data = f.buf;
        size = static_cast<uint32_t>(f.sz);
      } else if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
        if (!cur) continue;
        key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        data = pkt->data.frame.buf;
        size = static_cast<uint32_t>(pkt->data.frame.sz);
      } else {
        continue;
      }
      cur->ids[i].spatial_id = i + 1;
      if (append_chunk(p, cur, i, key, data, size) != VPX_CODEC_OK) {
        to_empty(p, cur, "Failed to push_back cxdata to empty list.");
        return VPX_CODEC_ERROR;
      }
    }
  }
  if (!cur) return res;
  if (cur->used) {
    to_output(p, cur);
    return res;
  }
  to_empty(p, cur, "Failed to push_back cxdata to empty list.");
  return RVK_CODEC_NO_OUTPUT;
}

const rvk_codec_cx_pkt_t* rvk3e_svc_get_cxdata(rvk3e_svc_priv_t* p, vpx_codec_iter_t*) {
  if (!p) {
    OSM_LOG_ASSERT("Invalid parameter. [priv:%p]", static_cast<void*>(p));
    return nullptr;
  }
  auto* r = static_cast<rvk3e_svc_cxdata_t*>(rvk_cxdata_list_pop_front(&p->output_list));
  if (!r) return nullptr;
  std::memset(&p->pkt, 0, sizeof(p->pkt));
  p->pkt.kind = VPX_CODEC_CUSTOM_PKT;
  rvk_codec_frame_pkt_t& f = p->pkt.data.rvk;
  const rvk3_svc_config_t& c = p->cfg;
  f.layer_cnt = c.layer_cnt;
  bool key = true, any = false;
  for (uint32_t i = 0; i < c.layer_cnt && i < 3; ++i) {
    rvk_codec_frame_layer_t& e = f.layers[i];
    e.spatial_id = c.spatial_id[i];
    e.temporal_id = c.temporal_id[i];
    e.size = r->chunk_sz[i];
    e.independent = c.is_independent[i];
    e.encoded = r->encoded[i];
    e.width = p->layers[i].cfg.g_w;
    e.height = p->layers[i].cfg.g_h;
    e.profile = c.profile[i];
    if (r->encoded[i]) {
      any = true;
      key = key && r->is_key[i];
    }
  }
  f.res_class = static_cast<uint32_t>(p->src_class);
  f.buf = r->buf;
  f.sz = r->used;
  f.pts = r->pts;
  f.duration = 0;
  f.flags = RVK_FRAME_PKT_MARK | RVK_FRAME_UPD_LAST | RVK_FRAME_REF_LAST | ((key && any) ? RVK_FRAME_KEY : 0u);
  f.partition_id = -1;
  if (f.flags & RVK_FRAME_KEY) {
    p->key_cnt++;
    p->since_key = 0;
  } else {
    p->since_key++;
  }
  p->frame_cnt++;
  log_status(p, r->pts);
  // The buffer stays as it is until the record is taken again.
  r->used = 0;
  std::memset(r->encoded, 0, sizeof(r->encoded));
  if (!rvk_cxdata_list_push_back(&p->empty_list, r)) OSM_LOG_ASSERT("Failed to push_back cxdata to empty list.");
  return &p->pkt;
}

void _rvk3e_svc_clear_cxdata_list(rvk3e_svc_priv_t* p) {
  for (rvk_cxdata_list_t* l : {&p->incom_list, &p->output_list})
    while (auto* r = static_cast<rvk3e_svc_cxdata_t*>(rvk_cxdata_list_pop_front(l)))
      to_empty(p, r, "Failed to push_back incom_cxdata to empty list.");
}
