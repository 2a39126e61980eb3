#include "codecs/rvk3_svc_dec.h"

#include <cstring>

#include "codecs/rvk3_avc_dec.h"
#include "codecs/rvk3_dec.h"
#include "codecs/rvk3_svc_dec_int.h"
#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk3_svc_img.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

static const char kTag[] = "RVK3SVCDX";

namespace {

constexpr uint8_t kCodecIdVp8 = 3;
constexpr uint8_t kCodecIdAvc = 16;
constexpr uint8_t kHdrKeyFrame = 0x10;
constexpr unsigned kHdrSpatialShift = 1;
constexpr uint8_t kHdrSpatialMask = 7;
constexpr size_t kProfHdrSize = 2;
constexpr size_t kLengthSize = 4;
// The RVK3 layer header in front of a VP8-based layer's frame.
constexpr uint32_t kRvk3LayerHdrSize = 3;

rvk3d_svc_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3d_svc_priv_t*>(p); }

bool is_open(const rvk_codec_ctx_t& c) { return c.vpx.iface && c.vpx.priv; }

void need_key_from(rvk3d_svc_priv_t* p, uint32_t i) {
  for (; i < RVK3D_SVC_LAYERS; ++i) p->layers[i].need_key = 1;
}

// The output picture must not outlive its owner.
void forget_output_of(rvk3d_svc_priv_t* p, const rvk3d_svc_layer_t* s) {
  if (p->out && (p->out == s->decoded || p->out == s->comp_img)) p->out = nullptr;
}

void free_pictures(rvk3d_svc_priv_t* p, rvk3d_svc_layer_t* s) {
  forget_output_of(p, s);
  vpx_img_free(s->up_img);
  vpx_img_free(s->comp_img);
  s->up_img = s->comp_img = nullptr;
}

// Destroys a slot's layer decoder: 0, or the front end's failure.
vpx_codec_err_t destroy_decoder(rvk3d_svc_priv_t* p, uint32_t i) {
  rvk3d_svc_layer_t* s = &p->layers[i];
  forget_output_of(p, s);
  s->decoded = nullptr;
  s->initialized = 0;
  if (!is_open(s->codec)) return VPX_CODEC_OK;
  const vpx_codec_err_t r = rvk_codec_destroy(&s->codec);
  if (r != VPX_CODEC_OK) OSM_LOG_ASSERT("Falied to destroy RVK codec context. layer=%d", static_cast<int>(i));
  return r;
}

// Opens slot i's decoder for a codec id; false stops the frame.
bool create_decoder(rvk3d_svc_priv_t* p, uint32_t i, uint8_t codec_id) {
  rvk3d_svc_layer_t* s = &p->layers[i];
  rvk_profile_e profile;
  if (codec_id == kCodecIdVp8) {
    profile = VP8;
  } else if (codec_id == kCodecIdAvc) {
    if (p->cfg.svc_profile != SVC_HW) {
      OSM_LOG(OSM_LOG_DBG, kTag, "This device not support AVC. codec_id:%u", codec_id);
      return false;
    }
    profile = AVC;
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "Invalid codec ID: %u", codec_id);
    return false;
  }
  // Concealment only in the base layer's decoder.
  p->cfg.ec_enabled = i == 0 ? 1 : 0;
  std::memset(&s->codec, 0, sizeof(s->codec));
  if (rvk_codec_dec_init(&s->codec, profile == VP8 ? &rvk3_dx_iface : &rvk3_avc_dx_iface, &p->cfg, 0) !=
      VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Fail to initialize %s decoder context", rvk_profile_to_str(profile));
    std::memset(&s->codec, 0, sizeof(s->codec));
    return false;
  }
  s->profile = profile;
  s->initialized = 1;
  s->need_key = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d codec is initialized.", static_cast<int>(i));
  return true;
}

// A picture of the given format and size in *img, made anew when absent or
// of another size. False when memory runs out.
bool ensure_img(rvk3d_svc_priv_t* p, vpx_image_t** img, vpx_img_fmt_t fmt, unsigned w, unsigned h) {
  if (*img && ((*img)->d_w != w || (*img)->d_h != h || (*img)->fmt != fmt)) {
    if (p->out == *img) p->out = nullptr;
    vpx_img_free(*img);
    *img = nullptr;
  }
  if (!*img) *img = vpx_img_alloc(nullptr, fmt, w, h, 32);
  return *img != nullptr;
}

// Whether the chunk of spatial id `sid` holds a differential picture over
// the picture of the chunk just before it (spatial id `below_sid`). The
// encoder codes a layer so only when its layout marks it dependent and it is
// not the reference layer, and then always in the same frame as the layer
// directly below it (a dependent layer is not encoded without it). Every
// other chunk is a whole picture: the base layer; the reference layer, which
// a forwarding server passes on as the first chunk, followed by the layers
// that build on it; and the HD layer coded alone when VGA is not requested.
// The frame does not name the sender's layout: the default of the decoder's
// SVC profile stands for it (both profiles share the dependencies). A frame
// of a layout without dependencies that holds both VGA and HD is therefore
// read as dependent; a forwarding server passes each of those layers alone.
bool is_differential(const rvk3d_svc_priv_t* p, uint32_t sid, uint32_t below_sid) {
  const rvk3_svc_config_t* lay = rvk_codec_get_svc_config(p->cfg.svc_profile == SVC_HW ? SVC_HW : SVC_SW);
  for (uint32_t l = 1; l < lay->layer_cnt; ++l) {
    if (lay->spatial_id[l] != sid) continue;
    return below_sid == lay->spatial_id[l - 1] && !lay->is_independent[l] && l != lay->ref_lyr_idx;
  }
  return false;
}

void raise_v_plane(vpx_image_t* img) {
  const unsigned rows = img->d_h >> img->y_chroma_shift;
  const size_t n = static_cast<size_t>(img->stride[VPX_PLANE_V]) * rows;
  uint8_t* v = img->planes[VPX_PLANE_V];
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(v[k] + 2);
}

vpx_codec_err_t rvk3d_svc_init(rvk_vpx_ctx_t* ctx) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter: ctx");
    return VPX_CODEC_ERROR;
  }
  auto* p = static_cast<rvk3d_svc_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3d_svc_priv_t)));
  if (!p) {
    OSM_LOG_ASSERT("Fail to allocate memory");
    return VPX_CODEC_ERROR;
  }
  // Without a configuration every field is zero.
  if (ctx->config.dec) p->cfg = *ctx->config.dec;
  p->initialized = 1;
  p->layer_cnt = RVK3D_SVC_LAYERS;
  for (rvk3d_svc_layer_t& s : p->layers) s.need_key = 1;
  ctx->priv = &p->base;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3d_svc_destroy(rvk_codec_priv_t* pp) {
  rvk3d_svc_priv_t* p = as_priv(pp);
  if (!p) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  p->initialized = 0;
  vpx_codec_err_t res = VPX_CODEC_OK;
  for (uint32_t i = 0; i < RVK3D_SVC_LAYERS; ++i) {
    if (is_open(p->layers[i].codec)) res = destroy_decoder(p, i);
    free_pictures(p, &p->layers[i]);
  }
  osm_mem_release(p);
  return res;
}

// Rebuilds layer i (> 0) from its decoded differential picture over the
// output of the layer below. 0; 1 when the slot's pictures cannot be made
// (the layer then fails like a failed decode); 2 when scaling fails.
int rebuild_layer(rvk3d_svc_priv_t* p, uint32_t i) {
  rvk3d_svc_layer_t* s = &p->layers[i];
  const vpx_image_t* dec = s->decoded;
  if (!ensure_img(p, &s->comp_img, dec->fmt, dec->d_w, dec->d_h) ||
      !ensure_img(p, &s->up_img, VPX_IMG_FMT_I420, s->comp_img->d_w, s->comp_img->d_h))
    return 1;
  if (!p->out || !rvk3_get_scaled_img(s->up_img, p->out, s->comp_img->d_w, s->comp_img->d_h)) return 2;
  raise_v_plane(s->up_img);
  rvk3_compensate_img(s->comp_img, s->up_img, dec);
  p->out = s->comp_img;
  return 0;
}

vpx_codec_err_t rvk3d_svc_decode(rvk_codec_priv_t* pp, const uint8_t* data, unsigned int data_sz, void*, long) {
  rvk3d_svc_priv_t* p = as_priv(pp);
  if (!p || !p->initialized) return VPX_CODEC_ERROR;
  vpx_codec_err_t result = VPX_CODEC_ERROR;
  int32_t u = -1;  // the last layer rebuilt or stopped at
  uint32_t below_sid = 0;  // spatial id of the chunk decoded just before; 0 for none
  size_t pos = 0;
  const size_t size = data ? data_sz : 0;
  for (uint32_t i = 0; i < p->layer_cnt; ++i) {
    size_t remain = size - pos;
    if (remain < kProfHdrSize) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Not enough data size. need: %zu, data_sz: %u, remain: %u", kProfHdrSize, data_sz,
              static_cast<unsigned>(remain));
      need_key_from(p, i);
      break;
    }
    const uint8_t codec_id = osm_be_read8(data, pos);
    const uint8_t lyr_hdr = osm_be_read8(data, pos + 1);
    remain -= kProfHdrSize;
    if (remain < kLengthSize) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Not enough memory size. need: %zu, data_sz: %u, remain: %u", kLengthSize, data_sz,
              static_cast<unsigned>(remain));
      need_key_from(p, i);
      break;
    }
    const uint32_t len = osm_be_read32(data, pos + kProfHdrSize);
    remain -= kLengthSize;
    if (len > remain) {
      OSM_LOG(OSM_LOG_DBG, kTag, "Not enough memory size. need: %u, data_sz: %u, remain: %u", len, data_sz,
              static_cast<unsigned>(remain));
      need_key_from(p, i);
      break;
    }
    rvk3d_svc_layer_t* s = &p->layers[i];
    if (!s->initialized && !create_decoder(p, i, codec_id)) break;
    if (codec_id != kCodecIdVp8 && codec_id != kCodecIdAvc) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid codec ID: %u", codec_id);
      break;
    }
    const uint8_t expected = s->profile == AVC ? kCodecIdAvc : kCodecIdVp8;
    if (codec_id != expected) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Codec ID not matched! prof_hdr.codec_id:%u, profile:%d", codec_id,
              static_cast<int>(s->profile));
      if (codec_id == kCodecIdAvc && p->cfg.svc_profile != SVC_HW) {
        OSM_LOG(OSM_LOG_MIN, kTag, "This device not support AVC. codec_id:%u", codec_id);
        break;
      }
      if (destroy_decoder(p, i) != VPX_CODEC_OK) return VPX_CODEC_ERROR;
      OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d codec context is released.", static_cast<int>(i));
      if (!create_decoder(p, i, codec_id)) break;
    }
    if (s->need_key) {
      if (!(lyr_hdr & kHdrKeyFrame)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d need key-frame", static_cast<int>(i));
        u = static_cast<int32_t>(i);
        break;
      }
      s->need_key = 0;
    }
    const uint8_t* payload = data + pos + kProfHdrSize + kLengthSize;
    uint32_t n = len;
    if (s->profile == VP8) {
      // A chunk without room for its layer header cannot be decoded.
      if (n < kRvk3LayerHdrSize) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Layer-%d chunk shorter than its layer header: %u", static_cast<int>(i), n);
        need_key_from(p, i);
        break;
      }
      payload += kRvk3LayerHdrSize;
      n -= kRvk3LayerHdrSize;
    }
    const vpx_codec_err_t r = rvk_codec_decode(&s->codec, payload, n);
    if (r == RVK_CODEC_NO_OUTPUT) {
      OSM_LOG(OSM_LOG_INFO, kTag, "This codec has delay and not appropriate for SVC. layer-%d", static_cast<int>(i));
      p->layer_cnt = i > 0 ? i : 1;
      break;
    }
    if (r != VPX_CODEC_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode layer-%d. layer_ret: %d", static_cast<int>(i), static_cast<int>(r));
      need_key_from(p, i);
      u = static_cast<int32_t>(i);
      break;
    }
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* frame = rvk_codec_get_frame(&s->codec, &it);
    if (!frame) {
      OSM_LOG_ASSERT("Fail to get decoded frame: layer-%d", static_cast<int>(i));
      need_key_from(p, i);
      return VPX_CODEC_ERROR;
    }
    OSM_LOG(OSM_LOG_DBG, kTag, "Decode layer-%d, %dx%d", static_cast<int>(i), static_cast<int>(frame->d_w),
            static_cast<int>(frame->d_h));
    s->decoded = frame;
    const uint32_t sid = (lyr_hdr >> kHdrSpatialShift) & kHdrSpatialMask;
    if (i == 0 || !is_differential(p, sid, below_sid)) {
      p->out = frame;
    } else {
      const int rb = rebuild_layer(p, i);
      if (rb == 1) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to decode layer-%d. layer_ret: %d", static_cast<int>(i),
                static_cast<int>(VPX_CODEC_MEM_ERROR));
        need_key_from(p, i);
        u = static_cast<int32_t>(i);
        break;
      }
      if (rb == 2) {
        OSM_LOG_ASSERT("Fail to allocate scaled image");
        need_key_from(p, i);
        return VPX_CODEC_ERROR;
      }
    }
    result = VPX_CODEC_OK;
    u = static_cast<int32_t>(i);
    below_sid = sid;
    pos += kProfHdrSize + kLengthSize + len;
  }
  if (result == VPX_CODEC_ERROR) return result;
  for (uint32_t i = static_cast<uint32_t>(u + 1); i < p->layer_cnt; ++i) {
    rvk3d_svc_layer_t* s = &p->layers[i];
    if (s->initialized) {
      if (destroy_decoder(p, i) != VPX_CODEC_OK) result = VPX_CODEC_ERROR;
      OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d codec context is released.", static_cast<int>(i));
    }
    free_pictures(p, s);
  }
  return result;
}

// The output picture, once per iterator: a caller that fetches until null
// gets it once, one that fetches once per decode gets it every time.
vpx_image_t* rvk3d_svc_get_frame(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  rvk3d_svc_priv_t* p = as_priv(pp);
  if (!p || !p->initialized || !p->out) return nullptr;
  if (iter) {
    if (*iter) return nullptr;
    *iter = p->out;
  }
  return p->out;
}

}  // namespace

const rvk_codec_iface_t rvk3_svc_dx_iface = {
    "OdunaCorp RVK3 SVC Decoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER,
    &rvk3d_svc_init,
    &rvk3d_svc_destroy,
    nullptr,
    {nullptr, nullptr, &rvk3d_svc_decode, &rvk3d_svc_get_frame, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
