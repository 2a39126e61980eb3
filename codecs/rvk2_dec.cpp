#include "codecs/rvk2_dec.h"

#include <algorithm>
#include <cstring>

#include "codecs/rvk2_dec_int.h"
#include "codecs/rvk_vp8_ref.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

static const char kTag[] = "RVK2IMPL";

namespace {

constexpr char kBadRefDimensions[] = "Incorrect buffer dimensions";
constexpr char kBadRefFrame[] = "Invalid reference frame";

rvk2d_common_t* as_common(rvk_codec_priv_t* p) { return reinterpret_cast<rvk2d_common_t*>(p); }
rvk2d_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk2d_priv_t*>(p); }

uint32_t align16(uint32_t v) { return (v + 15u) & ~15u; }

vpx_codec_err_t fail(rvk2d_common_t* c, vpx_codec_err_t res, const char* text) {
  c->base.err_detail = text;
  return res;
}

// Keeps libvpx's detail text of a failed call in our own storage.
vpx_codec_err_t keep_vpx_detail(rvk2d_common_t* c, vpx_codec_err_t res, vpx_codec_ctx_t* v) {
  if (res == VPX_CODEC_OK) return res;
  const char* d = vpx_codec_error_detail(v);
  if (d) {
    osm_strlcpy(c->detail, sizeof(c->detail), d);
    c->base.err_detail = c->detail;
  } else {
    c->base.err_detail = nullptr;
  }
  return res;
}

// The active slot that a per-layer control names, or null.
rvk2d_slot_t* slot_arg(rvk2d_common_t* c, int layer) {
  if (layer < 0 || layer >= RVK2D_SLOTS) return nullptr;
  rvk2d_slot_t* s = &c->slots[layer];
  return s->open && s->active ? s : nullptr;
}

bool is_ref_type(int t) { return t == VP8_LAST_FRAME || t == VP8_GOLD_FRAME || t == VP8_ALTR_FRAME; }

// libvpx copies reference pictures with the buffer's own size: only a picture
// of exactly that size is safe to hand over (libvpx's own check of it fails
// unsafely in this build).
bool ref_img_fits(const rvk2d_slot_t* s, const vpx_image_t* img) {
  if (s->buf_w == 0 || s->buf_h == 0) return false;
  if (img->fmt != VPX_IMG_FMT_I420 && img->fmt != VPX_IMG_FMT_YV12) return false;
  const uint32_t w = align16(s->buf_w), h = align16(s->buf_h);
  if (img->d_w != w || img->d_h != h) return false;
  for (int i = 0; i < 3; ++i)
    if (!img->planes[i] || img->stride[i] < static_cast<int>(i ? (w + 1) / 2 : w)) return false;
  return true;
}

// A picture of w x h in *img, made anew when its size differs. False when
// memory runs out. Its rows are not padded: libvpx takes a target's padding
// for a border and extends a copied reference into it.
bool ensure_img(vpx_image_t** img, uint32_t w, uint32_t h) {
  if (*img && ((*img)->d_w != w || (*img)->d_h != h)) {
    vpx_img_free(*img);
    *img = nullptr;
  }
  if (!*img) *img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 1);
  return *img != nullptr;
}

template <int VpxId>
vpx_codec_err_t ctrl_query(rvk_codec_priv_t* pp, va_list args) {
  rvk2d_common_t* c = as_common(pp);
  int* out = va_arg(args, int*);
  rvk2d_slot_t* s = slot_arg(c, va_arg(args, int));
  if (!out || !s) return VPX_CODEC_INVALID_PARAM;
  return keep_vpx_detail(c, vpx_codec_control_(&s->vp8, VpxId, out), &s->vp8);
}

// The inter-layer reference of an upper slot: the LAST reference of the slot
// below, scaled up two times, becomes this slot's GOLDEN reference. Only
// frames that predict from references need it: key frames refresh them all.
void set_interlayer_ref(rvk2d_common_t* c, int layer) {
  rvk2d_slot_t* up = &c->slots[layer];
  rvk2d_slot_t* low = &c->slots[layer - 1];
  if (!up->active || !low->active || up->si.is_kf || !up->buf_w || !low->buf_w) return;
  if (!ensure_img(&up->lower_ref, align16(low->buf_w), align16(low->buf_h)) ||
      !ensure_img(&up->interlayer_ref, align16(up->buf_w), align16(up->buf_h)))
    return;
  vpx_ref_frame_t ref;
  ref.frame_type = VP8_LAST_FRAME;
  ref.img = *up->lower_ref;
  if (vpx_codec_control(&low->vp8, VP8_COPY_REFERENCE, &ref) != VPX_CODEC_OK) return;
  _rvk2d_upscale2x(up->lower_ref, up->interlayer_ref);
  ref.frame_type = VP8_GOLD_FRAME;
  ref.img = *up->interlayer_ref;
  if (vpx_codec_control(&up->vp8, VP8_SET_REFERENCE, &ref) != VPX_CODEC_OK)
    OSM_LOG(OSM_LOG_MIN, kTag, "layerid[%d] inter-layer reference refused: %s", layer, vpx_codec_error(&up->vp8));
}

// Decodes one chunk's payload in the slot of its layer id: a result code, or
// -1 for a failed size change.
int decode_chunk(rvk2d_priv_t* p, int layer, int reserved, const uint8_t* payload, uint32_t size, long deadline,
                 bool* size_change) {
  rvk2d_common_t* c = &p->common;
  rvk2d_slot_t* s = &c->slots[layer];
  const uint32_t old_w = s->si.w, old_h = s->si.h;
  vpx_codec_err_t res = _rvk2d_peek_si(c, payload, size, &s->si);
  // Layer 1 always starts with a key frame.
  if (!s->active && layer == 1 && !s->si.is_kf) res = VPX_CODEC_UNSUP_BITSTREAM;
  if (s->si.w != old_w || s->si.h != old_h) *size_change = true;
  if (res == VPX_CODEC_OK && !s->open) {
    if (!p->pp_set && (c->init_flags & VPX_CODEC_USE_POSTPROC)) {
      p->pp.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK | VP8_MFQE;
      p->pp.deblocking_level = 4;
      p->pp.noise_level = 0;
      p->pp_set = 1;
    }
    res = _rvk2d_slot_open(c, s);
  }
  if (res != VPX_CODEC_OK) return res;
  if (*size_change && layer > 1) {
    // Made anew at the new sizes when next needed.
    vpx_img_free(s->interlayer_ref);
    s->interlayer_ref = nullptr;
  }
  if (layer > 1 && reserved != 0) set_interlayer_ref(c, layer);
  return _rvk2d_slot_decode(c, s, payload, size, deadline);
}

// ---- entries --------------------------------------------------------------------

vpx_codec_err_t rvk2d_destroy(rvk_codec_priv_t* pp) {
  rvk2d_priv_t* p = as_priv(pp);
  if (!p) return VPX_CODEC_INVALID_PARAM;
  _rvk2d_slots_close(&p->common);
  osm_mem_release(p);
  return VPX_CODEC_OK;
}

vpx_image_t* rvk2d_get_frame(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  rvk2d_common_t* c = as_common(pp);
  int k = 0;
  if (*iter) {
    const auto* at = static_cast<const rvk2d_slot_t*>(*iter);
    if (at < c->slots || at >= c->slots + RVK2D_SLOTS) return nullptr;  // not one of ours
    k = static_cast<int>(at - c->slots) + 1;
  }
  // Slots without a new shown picture are passed over, so a frame that
  // carries only an upper layer still hands out that layer's picture.
  for (; k < RVK2D_SLOTS; ++k) {
    rvk2d_slot_t* s = &c->slots[k];
    vpx_image_t* img = _rvk2d_slot_get_frame(c, s);
    if (!img) continue;
    *iter = s;
    return img;
  }
  return nullptr;
}

vpx_codec_err_t rvk2d_init(rvk_vpx_ctx_t* ctx) {
  if (ctx->priv) return VPX_CODEC_OK;
  auto* p = static_cast<rvk2d_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk2d_priv_t)));
  if (!p) return VPX_CODEC_MEM_ERROR;
  rvk2d_common_t* c = &p->common;
  ctx->priv = &c->base;
  c->init_flags = ctx->init_flags;
  c->decrypt_cb = nullptr;
  c->decrypt_state = nullptr;
  if (ctx->config.dec) {
    c->cfg = *ctx->config.dec;
    ctx->config.dec = &c->cfg;
  }
  return VPX_CODEC_OK;
}

// Walks the chunks of one compressed frame; each goes to the slot of its
// layer id. A chunk header that cannot be right ends the walk quietly.
vpx_codec_err_t parse_rvk_header(rvk_codec_priv_t* pp, const uint8_t* data, unsigned int data_sz, void* user_priv,
                                 long deadline) {
  rvk2d_priv_t* p = as_priv(pp);
  if (!data && data_sz == 0) return VPX_CODEC_OK;
  if (!data || static_cast<int32_t>(data_sz) <= 0) return VPX_CODEC_OK;
  // A failed size change answers -1, which vpx_codec_err_t does not name:
  // results travel as plain integers here.
  int res = VPX_CODEC_OK;
  bool size_change = false;
  const uint8_t* chunk = data;
  uint32_t remaining = data_sz;
  // A remainder shorter than a chunk header holds no chunk.
  while (remaining >= 4) {
    const uint8_t b0 = chunk[0];
    if (b0 >= 0xC0) break;
    const int layer = (b0 >> 3) & 7;
    const uint32_t len = osm_be_read24(chunk, 1);
    const int reserved = b0 & 3;
    if (layer > 2 || len > remaining || len < 4) break;
    OSM_LOG(OSM_LOG_DBG, kTag, "layerid[%d], layersz[%d], reserved[%0x]\n", layer, static_cast<int>(len), reserved);
    remaining -= len;
    p->common.user_priv = user_priv;
    res = decode_chunk(p, layer, reserved, chunk + 4, len - 4, deadline, &size_change);
    if (res == -1) break;
    chunk += len;
  }
  return static_cast<vpx_codec_err_t>(res);
}

}  // namespace

// ---- shared with the RVK3 decoder -----------------------------------------------

vpx_codec_err_t rvk2d_copy_reference(rvk_codec_priv_t* pp, va_list args) {
  rvk2d_common_t* c = as_common(pp);
  vpx_ref_frame_t* ref = va_arg(args, vpx_ref_frame_t*);
  rvk2d_slot_t* s = slot_arg(c, va_arg(args, int));
  if (!ref || !s) return VPX_CODEC_INVALID_PARAM;
  if (!is_ref_type(ref->frame_type)) return VPX_CODEC_OK;  // names no buffer: nothing copied
  if (!ref_img_fits(s, &ref->img)) return fail(c, VPX_CODEC_ERROR, kBadRefDimensions);
  bool no_memory = false;
  const vpx_codec_err_t res = rvk_vp8_copy_reference(&s->vp8, ref, &no_memory);
  if (no_memory) return fail(c, VPX_CODEC_MEM_ERROR, "Failed to allocate the reference copy");
  return keep_vpx_detail(c, res, &s->vp8);
}

vpx_codec_err_t rvk2d_get_frame_corrupted(rvk_codec_priv_t* pp, va_list args) {
  return ctrl_query<VP8D_GET_FRAME_CORRUPTED>(pp, args);
}

vpx_codec_err_t rvk2d_get_last_quantizer(rvk_codec_priv_t* pp, va_list args) {
  return ctrl_query<VPXD_GET_LAST_QUANTIZER>(pp, args);
}

vpx_codec_err_t rvk2d_get_last_ref_updates(rvk_codec_priv_t* pp, va_list args) {
  return ctrl_query<VP8D_GET_LAST_REF_UPDATES>(pp, args);
}

vpx_codec_err_t rvk2d_get_last_ref_used(rvk_codec_priv_t* pp, va_list args) {
  return ctrl_query<VP8D_GET_LAST_REF_USED>(pp, args);
}

vpx_codec_err_t rvk2d_set_decryptor(rvk_codec_priv_t* pp, va_list args) {
  rvk2d_common_t* c = as_common(pp);
  const vpx_decrypt_init* init = va_arg(args, vpx_decrypt_init*);
  c->decrypt_cb = init ? init->decrypt_cb : nullptr;
  c->decrypt_state = init ? init->decrypt_state : nullptr;
  vpx_decrypt_init mine = {c->decrypt_cb, c->decrypt_state};
  for (rvk2d_slot_t& s : c->slots)
    if (s.open) vpx_codec_control(&s.vp8, VPXD_SET_DECRYPTOR, &mine);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk2d_set_reference(rvk_codec_priv_t* pp, va_list args) {
  rvk2d_common_t* c = as_common(pp);
  vpx_ref_frame_t* ref = va_arg(args, vpx_ref_frame_t*);
  rvk2d_slot_t* s = slot_arg(c, va_arg(args, int));
  if (!ref || !s) return VPX_CODEC_INVALID_PARAM;
  if (!is_ref_type(ref->frame_type)) return fail(c, VPX_CODEC_ERROR, kBadRefFrame);
  if (!ref_img_fits(s, &ref->img)) return fail(c, VPX_CODEC_ERROR, kBadRefDimensions);
  return keep_vpx_detail(c, vpx_codec_control(&s->vp8, VP8_SET_REFERENCE, ref), &s->vp8);
}

vpx_codec_err_t _rvk2d_peek_si(rvk2d_common_t* c, const uint8_t* data, uint32_t size, vpx_codec_stream_info_t* si) {
  si->is_kf = 0;
  const uint8_t* h = data;
  uint8_t clear[10];
  const uint32_t n = std::min<uint32_t>(size, sizeof(clear));
  if (c->decrypt_cb && n > 0) {
    c->decrypt_cb(c->decrypt_state, data, clear, static_cast<int>(n));
    h = clear;
  }
  vpx_codec_err_t res = VPX_CODEC_UNSUP_BITSTREAM;
  if (size >= 10 && !(h[0] & 0x01)) {
    si->is_kf = 1;
    if (h[3] != 0x9d || h[4] != 0x01 || h[5] != 0x2a) return VPX_CODEC_UNSUP_BITSTREAM;
    si->w = (h[6] | (h[7] << 8)) & 0x3fff;
    si->h = (h[8] | (h[9] << 8)) & 0x3fff;
    res = (si->w && si->h) ? VPX_CODEC_OK : VPX_CODEC_CORRUPT_FRAME;
  }
  // An inter frame is no error.
  if (res == VPX_CODEC_UNSUP_BITSTREAM && !si->is_kf) res = VPX_CODEC_OK;
  return res;
}

void _rvk2d_slots_close(rvk2d_common_t* c) {
  for (rvk2d_slot_t& s : c->slots) {
    if (s.open) vpx_codec_destroy(&s.vp8);
    vpx_img_free(s.lower_ref);
    vpx_img_free(s.interlayer_ref);
    s.lower_ref = s.interlayer_ref = nullptr;
    s.open = s.active = 0;
  }
}

int _rvk2d_slot_decode(rvk2d_common_t* c, rvk2d_slot_t* s, const uint8_t* data, uint32_t size, long deadline) {
  // libvpx's public decoder takes no empty frame: nothing is decoded.
  if (size == 0) return VPX_CODEC_OK;
  const int res = vpx_codec_decode(&s->vp8, data, size, c->user_priv, deadline);
  if (res == -1) {
    // The decoder failed to take the new size: the stream size is unknown.
    s->si.w = s->si.h = 0;
    s->buf_w = s->buf_h = 0;
    keep_vpx_detail(c, VPX_CODEC_ERROR, &s->vp8);
    return res;
  }
  if (!s->active) {
    // The decoder makes its decoder instance on the first key frame it takes;
    // until then it answers this query with 8.
    int corrupted = 0;
    s->active = vpx_codec_control(&s->vp8, VP8D_GET_FRAME_CORRUPTED, &corrupted) != VPX_CODEC_INVALID_PARAM;
  }
  if (s->active && s->si.is_kf) {
    s->buf_w = s->si.w;
    s->buf_h = s->si.h;
  }
  return keep_vpx_detail(c, static_cast<vpx_codec_err_t>(res), &s->vp8);
}

vpx_image_t* _rvk2d_slot_get_frame(rvk2d_common_t* c, rvk2d_slot_t* s) {
  if (!s->open || !s->active) return nullptr;
  vpx_codec_iter_t it = nullptr;
  vpx_image_t* img = vpx_codec_get_frame(&s->vp8, &it);
  if (img) img->user_priv = c->user_priv;
  return img;
}

vpx_codec_err_t _rvk2d_slot_open(rvk2d_common_t* c, rvk2d_slot_t* s) {
  const vpx_codec_dec_cfg_t cfg = {c->cfg.threads, 0, 0};
  const vpx_codec_err_t res = vpx_codec_dec_init(&s->vp8, vpx_codec_vp8_dx(), &cfg, 0);
  if (res != VPX_CODEC_OK) return keep_vpx_detail(c, res, &s->vp8);
  s->open = 1;
  s->active = 0;
  s->buf_w = s->buf_h = 0;
  if (c->decrypt_cb) {
    vpx_decrypt_init init = {c->decrypt_cb, c->decrypt_state};
    vpx_codec_control(&s->vp8, VPXD_SET_DECRYPTOR, &init);
  }
  return VPX_CODEC_OK;
}

void _rvk2d_upscale2x(const vpx_image_t* src, vpx_image_t* dst) {
  for (int p = 0; p < 3; ++p) {
    const int sw = static_cast<int>(p ? (src->d_w + 1) / 2 : src->d_w);
    const int sh = static_cast<int>(p ? (src->d_h + 1) / 2 : src->d_h);
    const int dw = static_cast<int>(p ? (dst->d_w + 1) / 2 : dst->d_w);
    const int dh = static_cast<int>(p ? (dst->d_h + 1) / 2 : dst->d_h);
    if (sw <= 0 || sh <= 0) continue;
    const uint8_t* s = src->planes[p];
    const int ss = src->stride[p];
    for (int y = 0; y < dh; ++y) {
      const int y0 = std::min(y >> 1, sh - 1);
      const int y1 = (y & 1) ? std::min(y0 + 1, sh - 1) : y0;
      const uint8_t* r0 = s + static_cast<ptrdiff_t>(y0) * ss;
      const uint8_t* r1 = s + static_cast<ptrdiff_t>(y1) * ss;
      uint8_t* d = dst->planes[p] + static_cast<ptrdiff_t>(y) * dst->stride[p];
      for (int x = 0; x < dw; ++x) {
        const int x0 = std::min(x >> 1, sw - 1);
        const int x1 = (x & 1) ? std::min(x0 + 1, sw - 1) : x0;
        d[x] = static_cast<uint8_t>((r0[x0] + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
      }
    }
  }
}

namespace {

constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {RVK_SET_REFERENCE, &rvk2d_set_reference},
    {RVK_COPY_REFERENCE, &rvk2d_copy_reference},
    {RVKD_GET_LAST_REF_UPDATES, &rvk2d_get_last_ref_updates},
    {RVKD_GET_FRAME_CORRUPTED, &rvk2d_get_frame_corrupted},
    {RVKD_GET_LAST_REF_USED, &rvk2d_get_last_ref_used},
    {RVKD_GET_LAST_QUANTIZER, &rvk2d_get_last_quantizer},
    {VPXD_SET_DECRYPTOR, &rvk2d_set_decryptor},
    {-1, nullptr},
};

}  // namespace

const rvk_codec_iface_t rvk2_dx_iface = {
    "Quarn-Cirra Project RVK2 Decoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER | RVK_CODEC_CAP_INPUT_FRAGMENTS,
    &rvk2d_init,
    &rvk2d_destroy,
    kCtrls,
    {nullptr, nullptr, &parse_rvk_header, &rvk2d_get_frame, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
