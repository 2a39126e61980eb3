#include "codecs/rvk3_dec.h"

#include <vpx/vp8dx.h>

#include "codecs/rvk3_dec_int.h"
#include "codecs/rvk3_enc_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

static const char kTag[] = "RVK3DX";

namespace {

constexpr char kNoPicture[] = "No decoded picture";

rvk3d_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3d_priv_t*>(p); }

// RVK_GET_LAYER_FRAME (vpx_image_t pointer, int layer): layer 0's newest
// decoded picture into the caller's I420 picture.
vpx_codec_err_t ctrl_get_layer_frame(rvk_codec_priv_t* pp, va_list args) {
  rvk3d_priv_t* p = as_priv(pp);
  vpx_image_t* img = va_arg(args, vpx_image_t*);
  const int layer = va_arg(args, int);
  if (!img || layer < 0 || layer >= RVK2D_SLOTS) return VPX_CODEC_INVALID_PARAM;
  const rvk2d_slot_t* s = &p->common.slots[layer];
  if (!s->open || !s->active) return VPX_CODEC_INVALID_PARAM;
  if (!p->last_img) {
    p->common.base.err_detail = kNoPicture;
    return VPX_CODEC_ERROR;
  }
  return rvk_copy_yuvconfig2image(p->last_img, p->last_img->d_w, p->last_img->d_h, img);
}

vpx_codec_err_t rvk3d_destroy(rvk_codec_priv_t* pp) {
  rvk3d_priv_t* p = as_priv(pp);
  if (!p || !p->alive) return VPX_CODEC_ERROR;
  p->alive = 0;
  _rvk2d_slots_close(&p->common);
  osm_mem_release(p);
  return VPX_CODEC_OK;
}

// Hands out layer 0's newest picture once.
vpx_image_t* rvk3d_get_frame(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  rvk3d_priv_t* p = as_priv(pp);
  if (*iter || !p->fresh || !p->last_img) return nullptr;
  p->fresh = 0;
  *iter = &p->common.slots[0];
  return p->last_img;
}

vpx_codec_err_t rvk3d_init(rvk_vpx_ctx_t* ctx) {
  if (ctx->priv) {
    as_priv(ctx->priv)->alive = 1;
    return VPX_CODEC_OK;
  }
  auto* p = static_cast<rvk3d_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3d_priv_t)));
  if (!p) return VPX_CODEC_MEM_ERROR;
  rvk2d_common_t* c = &p->common;
  ctx->priv = &c->base;
  c->init_flags = ctx->init_flags;
  c->decrypt_cb = nullptr;
  c->decrypt_state = nullptr;
  for (rvk2d_slot_t& s : c->slots) s.si.sz = sizeof(s.si);
  if (ctx->config.dec) {
    c->cfg = *ctx->config.dec;
    ctx->config.dec = &c->cfg;
  }
  p->alive = 1;
  return VPX_CODEC_OK;
}

// Decodes one frame: the layer header (when the configuration says frames
// carry one), then the VP8 frame in layer 0's decoder. Frames of other layers
// are refused before any decoder is made for them.
vpx_codec_err_t rvk3_decode(rvk_codec_priv_t* pp, const uint8_t* data, unsigned int data_sz, void* user_priv,
                            long deadline) {
  rvk3d_priv_t* p = as_priv(pp);
  rvk2d_common_t* c = &p->common;
  if (!data && data_sz == 0) return VPX_CODEC_OK;
  if (!data) return VPX_CODEC_INVALID_PARAM;
  const uint8_t* frame = data;
  uint32_t frame_sz = data_sz;
  int32_t layer_id = 0;
  if (c->cfg.layer_header) {
    // Short data counts the missing header bytes as 0.
    uint8_t h[RVK3_LAYER_HEADER_SIZE] = {0, 0, 0};
    for (uint32_t i = 0; i < RVK3_LAYER_HEADER_SIZE && i < data_sz; ++i) h[i] = data[i];
    const uint32_t hdr_sz = (h[0] & 3u) | (static_cast<uint32_t>(h[1]) << 2) | (static_cast<uint32_t>(h[2]) << 10);
    if (data_sz < RVK3_LAYER_HEADER_SIZE || hdr_sz < RVK3_LAYER_HEADER_SIZE || hdr_sz > data_sz) {
      OSM_LOG_ASSERT("Invalid layer_sz. [layer_id:%d] [layer_sz:%d]", h[0] >> 6,
                     static_cast<int>(hdr_sz) - RVK3_LAYER_HEADER_SIZE);
      return VPX_CODEC_UNSUP_BITSTREAM;
    }
    const rvk3d_layer_hdr_t hdr = rvk3d_get_layer_data(data);
    layer_id = hdr.layer_id;
    frame = data + RVK3_LAYER_HEADER_SIZE;
    frame_sz = hdr.size - RVK3_LAYER_HEADER_SIZE;
  }
  if (layer_id != 0) {
    OSM_LOG_ASSERT("Invalid layer ID. layer_id: %d", layer_id);
    return VPX_CODEC_UNSUP_BITSTREAM;
  }
  rvk2d_slot_t* s = &c->slots[0];
  if (frame_sz == 0) return VPX_CODEC_INVALID_PARAM;
  vpx_codec_err_t res = _rvk2d_peek_si(c, frame, frame_sz, &s->si);
  if (res != VPX_CODEC_OK) return res;
  if (!s->open) {
    res = _rvk2d_slot_open(c, s);
    if (res != VPX_CODEC_OK) {
      OSM_LOG_ASSERT("Failed to create decoder. [res:%d]", static_cast<int>(res));
      return VPX_CODEC_ERROR;
    }
  }
  c->user_priv = user_priv;
  // The decoder may reuse the newest picture's buffer from here on.
  p->last_img = nullptr;
  p->fresh = 0;
  const int r = _rvk2d_slot_decode(c, s, frame, frame_sz, deadline);
  if (r == VPX_CODEC_OK) {
    p->last_img = _rvk2d_slot_get_frame(c, s);
    p->fresh = p->last_img != nullptr;
  }
  // -1 (a failed size change) is no vpx_codec_err_t value; it travels as one.
  return static_cast<vpx_codec_err_t>(r);
}

constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {RVK_SET_REFERENCE, &rvk2d_set_reference},
    {RVK_COPY_REFERENCE, &rvk2d_copy_reference},
    {RVK_GET_LAYER_FRAME, &ctrl_get_layer_frame},
    {VPXD_SET_DECRYPTOR, &rvk2d_set_decryptor},
    {RVKD_GET_LAST_REF_UPDATES, &rvk2d_get_last_ref_updates},
    {RVKD_GET_FRAME_CORRUPTED, &rvk2d_get_frame_corrupted},
    {RVKD_GET_LAST_REF_USED, &rvk2d_get_last_ref_used},
    {RVKD_GET_LAST_QUANTIZER, &rvk2d_get_last_quantizer},
    {-1, nullptr},
};

}  // namespace

rvk3d_layer_hdr_t rvk3d_get_layer_data(const uint8_t* data) {
  rvk3d_layer_hdr_t h;
  h.layer_id = data[0] >> 6;
  h.scale = (data[0] >> 4) & 3;
  h.flags = ((data[0] & 0x04) ? 0x10000u : 0u) | ((data[0] & 0x08) ? 0x20000u : 0u);
  h.size = (data[0] & 3u) | (static_cast<uint32_t>(data[1]) << 2) | (static_cast<uint32_t>(data[2]) << 10);
  OSM_LOG(OSM_LOG_DBG, kTag, "RVK3_HEADER : LAYER[%d], SCALE[%d], SZ[%d], FLAGS[0x%08x]", h.layer_id, h.scale,
          static_cast<int>(h.size), h.flags);
  return h;
}

const rvk_codec_iface_t rvk3_dx_iface = {
    "OdunaCorp. RVK3 Decoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER | RVK_CODEC_CAP_INPUT_FRAGMENTS,
    &rvk3d_init,
    &rvk3d_destroy,
    kCtrls,
    {nullptr, nullptr, &rvk3_decode, &rvk3d_get_frame, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
