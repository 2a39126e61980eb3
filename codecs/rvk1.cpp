#include "codecs/rvk1.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cstring>

#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {

// Packets handed out since the last encode stay valid until the next one; a
// VP8 frame yields at most nine (eight token partitions and the first
// partition) plus one quality packet.
constexpr uint32_t kPktSlots = 16;

struct rvk1_priv_t {
  rvk_codec_priv_t base;  // base.err_detail points at `detail` after a failure
  vpx_codec_ctx_t vpx;
  bool vpx_open;
  char detail[RVK_CODEC_ERR_DETAIL_SIZE];
  uint32_t pkt_next;
  rvk_codec_cx_pkt_t pkts[kPktSlots];
};

rvk1_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk1_priv_t*>(p); }

// Keeps libvpx's detail text of a failed call in our own storage: libvpx's
// pointer may refer to memory that goes away with its context.
vpx_codec_err_t note(rvk1_priv_t* priv, vpx_codec_err_t res) {
  if (res == VPX_CODEC_OK) return res;
  const char* d = vpx_codec_error_detail(&priv->vpx);
  if (d) {
    osm_strlcpy(priv->detail, sizeof(priv->detail), d);
    priv->base.err_detail = priv->detail;
  } else {
    priv->base.err_detail = nullptr;
  }
  return res;
}

rvk1_priv_t* alloc_priv(rvk_vpx_ctx_t* ctx) {
  auto* priv = static_cast<rvk1_priv_t*>(osm_mem_calloc(nullptr, alignof(rvk1_priv_t), 1, sizeof(rvk1_priv_t)));
  if (priv) ctx->priv = &priv->base;
  return priv;
}

// ---- control forwarding ----

enum class Arg { kInt, kUint, kPtr };

template <int Id, Arg A>
vpx_codec_err_t forward(rvk_codec_priv_t* p, va_list args) {
  rvk1_priv_t* priv = as_priv(p);
  vpx_codec_err_t res;
  if constexpr (A == Arg::kInt)
    res = vpx_codec_control_(&priv->vpx, Id, va_arg(args, int));
  else if constexpr (A == Arg::kUint)
    res = vpx_codec_control_(&priv->vpx, Id, va_arg(args, unsigned int));
  else
    res = vpx_codec_control_(&priv->vpx, Id, va_arg(args, void*));
  return note(priv, res);
}

// Post-processing is not part of this build.
vpx_codec_err_t no_postproc(rvk_codec_priv_t*, va_list) { return VPX_CODEC_INCAPABLE; }

#define RVK1_FWD(id, kind) {id, &forward<id, Arg::kind>}

constexpr rvk_codec_ctrl_fn_map_t kEncCtrls[] = {
    RVK1_FWD(VP8_SET_REFERENCE, kPtr),
    RVK1_FWD(VP8_COPY_REFERENCE, kPtr),
    {VP8_SET_POSTPROC, &no_postproc},
    RVK1_FWD(VP8E_SET_ROI_MAP, kPtr),
    RVK1_FWD(VP8E_SET_ACTIVEMAP, kPtr),
    RVK1_FWD(VP8E_SET_SCALEMODE, kPtr),
    RVK1_FWD(VP8E_SET_CPUUSED, kInt),
    RVK1_FWD(VP8E_SET_ENABLEAUTOALTREF, kUint),
    RVK1_FWD(VP8E_SET_NOISE_SENSITIVITY, kUint),
    RVK1_FWD(VP8E_SET_SHARPNESS, kUint),
    RVK1_FWD(VP8E_SET_STATIC_THRESHOLD, kUint),
    RVK1_FWD(VP8E_SET_TOKEN_PARTITIONS, kInt),
    RVK1_FWD(VP8E_GET_LAST_QUANTIZER, kPtr),
    RVK1_FWD(VP8E_GET_LAST_QUANTIZER_64, kPtr),
    RVK1_FWD(VP8E_SET_ARNR_MAXFRAMES, kUint),
    RVK1_FWD(VP8E_SET_ARNR_STRENGTH, kUint),
    RVK1_FWD(VP8E_SET_ARNR_TYPE, kUint),
    RVK1_FWD(VP8E_SET_TUNING, kInt),
    RVK1_FWD(VP8E_SET_CQ_LEVEL, kUint),
    RVK1_FWD(VP8E_SET_MAX_INTRA_BITRATE_PCT, kUint),
    RVK1_FWD(VP8E_SET_FRAME_FLAGS, kInt),
    RVK1_FWD(VP8E_SET_TEMPORAL_LAYER_ID, kInt),
    RVK1_FWD(VP8E_SET_SCREEN_CONTENT_MODE, kUint),
    RVK1_FWD(VP8E_SET_GF_CBR_BOOST_PCT, kUint),
    {-1, nullptr},
};

constexpr rvk_codec_ctrl_fn_map_t kDecCtrls[] = {
    RVK1_FWD(VP8_SET_REFERENCE, kPtr),
    RVK1_FWD(VP8_COPY_REFERENCE, kPtr),
    {VP8_SET_POSTPROC, &no_postproc},
    RVK1_FWD(VP8D_GET_LAST_REF_UPDATES, kPtr),
    RVK1_FWD(VP8D_GET_FRAME_CORRUPTED, kPtr),
    RVK1_FWD(VP8D_GET_LAST_REF_USED, kPtr),
    RVK1_FWD(VPXD_SET_DECRYPTOR, kPtr),
    RVK1_FWD(VPXD_GET_LAST_QUANTIZER, kPtr),
    {-1, nullptr},
};

#undef RVK1_FWD

// ---- both directions ----

vpx_codec_err_t rvk1_destroy(rvk_codec_priv_t* p) {
  rvk1_priv_t* priv = as_priv(p);
  if (!priv) return VPX_CODEC_INVALID_PARAM;
  if (priv->vpx_open) vpx_codec_destroy(&priv->vpx);
  osm_mem_release(priv);
  return VPX_CODEC_OK;
}

// ---- encoder ----

vpx_codec_err_t rvk1e_encode(rvk_codec_priv_t* p, const vpx_image_t* img, vpx_codec_pts_t pts,
                             unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long deadline) {
  rvk1_priv_t* priv = as_priv(p);
  priv->pkt_next = 0;
  return note(priv, vpx_codec_encode(&priv->vpx, img, pts, duration, flags, deadline));
}

vpx_fixed_buf_t* rvk1e_get_glob_hdrs(rvk_codec_priv_t* p) { return vpx_codec_get_global_headers(&as_priv(p)->vpx); }

const vpx_image_t* rvk1e_get_preview(rvk_codec_priv_t* p) { return vpx_codec_get_preview_frame(&as_priv(p)->vpx); }

const rvk_codec_cx_pkt_t* rvk1e_get_cxdata(rvk_codec_priv_t* p, vpx_codec_iter_t* iter) {
  rvk1_priv_t* priv = as_priv(p);
  const vpx_codec_cx_pkt_t* in = vpx_codec_get_cx_data(&priv->vpx, iter);
  if (!in) return nullptr;
  rvk_codec_cx_pkt_t* out = &priv->pkts[priv->pkt_next++ % kPktSlots];
  std::memset(out, 0, sizeof(*out));
  out->kind = in->kind;
  switch (in->kind) {
    case VPX_CODEC_CX_FRAME_PKT:
      out->data.frame = in->data.frame;
      break;
    case VPX_CODEC_PSNR_PKT:
      // libvpx's VP8 computes PSNR only.
      static_cast<rvk_vpx_psnr_pkt_t&>(out->data.psnr) = in->data.psnr;
      out->data.psnr.valid = RVK_QUALITY_PSNR;
      break;
    default:
      static_assert(sizeof(in->data) <= sizeof(out->data), "libvpx's data area fits ours");
      std::memcpy(&out->data, &in->data, sizeof(in->data));
      break;
  }
  return out;
}

vpx_codec_err_t rvk1e_init(rvk_vpx_ctx_t* ctx) {
  rvk1_priv_t* priv = alloc_priv(ctx);
  if (!priv) return VPX_CODEC_MEM_ERROR;
  vpx_codec_err_t res =
      vpx_codec_enc_init(&priv->vpx, vpx_codec_vp8_cx(), ctx->config.enc, ctx->init_flags);
  if (res != VPX_CODEC_OK) return note(priv, res);
  priv->vpx_open = true;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk1e_set_config(rvk_codec_priv_t* p, const rvk_codec_enc_cfg_t* cfg) {
  rvk1_priv_t* priv = as_priv(p);
  return note(priv, vpx_codec_enc_config_set(&priv->vpx, cfg));
}

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_VBR)},
};

// ---- decoder ----

vpx_codec_err_t rvk1d_decode(rvk_codec_priv_t* p, const uint8_t* data, unsigned int size, void* user_priv,
                             long deadline) {
  rvk1_priv_t* priv = as_priv(p);
  return note(priv, vpx_codec_decode(&priv->vpx, data, size, user_priv, deadline));
}

vpx_image_t* rvk1d_get_frame(rvk_codec_priv_t* p, vpx_codec_iter_t* iter) {
  return vpx_codec_get_frame(&as_priv(p)->vpx, iter);
}

vpx_codec_err_t rvk1d_get_si(rvk_codec_priv_t* p, vpx_codec_stream_info_t* si) {
  rvk1_priv_t* priv = as_priv(p);
  return note(priv, vpx_codec_get_stream_info(&priv->vpx, si));
}

vpx_codec_err_t rvk1d_init(rvk_vpx_ctx_t* ctx) {
  rvk1_priv_t* priv = alloc_priv(ctx);
  if (!priv) return VPX_CODEC_MEM_ERROR;
  vpx_codec_err_t res =
      vpx_codec_dec_init(&priv->vpx, vpx_codec_vp8_dx(), ctx->config.dec, ctx->init_flags);
  if (res != VPX_CODEC_OK) return note(priv, res);
  priv->vpx_open = true;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk1d_peek_si(const uint8_t* data, unsigned int size, vpx_codec_stream_info_t* si) {
  return vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, size, si);
}

vpx_codec_err_t rvk1d_set_fb_fn(rvk_codec_priv_t* p, vpx_get_frame_buffer_cb_fn_t get,
                                vpx_release_frame_buffer_cb_fn_t release, void* cb_priv) {
  rvk1_priv_t* priv = as_priv(p);
  return note(priv, vpx_codec_set_frame_buffer_functions(&priv->vpx, get, release, cb_priv));
}

}  // namespace

const rvk_codec_iface_t rvk1_cx_iface = {
    "WebM Project VP8 Encoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER | RVK_CODEC_CAP_PSNR | RVK_CODEC_CAP_OUTPUT_PARTITION,
    &rvk1e_init,
    &rvk1_destroy,
    kEncCtrls,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, &rvk1e_encode, &rvk1e_get_cxdata, &rvk1e_set_config, &rvk1e_get_glob_hdrs,
     &rvk1e_get_preview, nullptr},
};

const rvk_codec_iface_t rvk1_dx_iface = {
    "WebM Project VP8 Decoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER | RVK_CODEC_CAP_INPUT_FRAGMENTS,
    &rvk1d_init,
    &rvk1_destroy,
    kDecCtrls,
    {&rvk1d_peek_si, &rvk1d_get_si, &rvk1d_decode, &rvk1d_get_frame, &rvk1d_set_fb_fn},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
