#include "codecs/rvk2_enc.h"

#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>

#include <cassert>
#include <cstring>

#include "codecs/rvk2_enc_int.h"
#include "codecs/rvk_vp8_ref.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

static const char kTag[] = "CODEC.RVK2";

const rvk2e_extracfg_t rvk2e_default_extracfg = {
    4,   // cpu_used
    0,   // enable_auto_alt_ref
    0,   // noise_sensitivity
    0,   // Sharpness
    0,   // static_thresh
    0,   // token_partitions: one partition
    0,   // arnr_max_frames
    3,   // arnr_strength
    3,   // arnr_type
    0,   // tuning
    10,  // cq_level
    0,   // rc_max_intra_bitrate_pct
    0,   // gf_cbr_boost_pct
    0,   // screen_content_mode
};

namespace {

// Bitrate shares per layer count, single precision; they add up to more than 1.
constexpr float kShares[RVK2E_MAX_LAYERS][RVK2E_MAX_LAYERS] = {
    {1.0f, 0.0f, 0.0f},
    {0.4f, 0.9f, 0.0f},
    {0.2f, 0.4f, 0.9f},
};

constexpr char kConflictingFlags[] = "Conflicting flags.";
constexpr char kBadImageFormat[] = "Invalid image format. Only YV12 and I420 images are supported";
constexpr char kBadRefDimensions[] = "Incorrect buffer dimensions";

rvk2e_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk2e_priv_t*>(p); }
rvk2e_common_t* as_common(rvk_codec_priv_t* p) { return reinterpret_cast<rvk2e_common_t*>(p); }

vpx_codec_err_t failf(rvk2e_common_t* c, vpx_codec_err_t res, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
vpx_codec_err_t failf(rvk2e_common_t* c, vpx_codec_err_t res, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  osm_vsnprintf(c->detail, sizeof(c->detail), fmt, ap);
  va_end(ap);
  c->base.err_detail = c->detail;
  return res;
}

// An enumeration field of a caller's configuration as stored: the caller may
// have put any 32-bit value there.
template <typename E>
uint32_t raw(const E& field) {
  static_assert(sizeof(E) == sizeof(uint32_t));
  uint32_t v;
  std::memcpy(&v, &field, sizeof(v));
  return v;
}

// The layer that a per-layer control names (1 = lowest resolution), or null.
rvk2e_layer_t* layer_arg(rvk2e_priv_t* p, int n) {
  if (n < 1 || n > p->layer_count) return nullptr;
  rvk2e_layer_t* l = &p->layers[n - 1];
  return l->active && l->vpx ? l : nullptr;
}

bool is_ref_type(int t) { return t == VP8_LAST_FRAME || t == VP8_GOLD_FRAME || t == VP8_ALTR_FRAME; }

// ---- configuration check --------------------------------------------------

// The first failing check's text, or null.
const char* check_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* x, bool final,
                         uint32_t total_encoders) {
#define RVK2E_CHECK(ok, text) \
  if (!(ok)) return text
  RVK2E_CHECK(cfg->g_w >= 1 && cfg->g_w <= 16383, "g_w out of range [1..16383]");
  RVK2E_CHECK(cfg->g_h >= 1 && cfg->g_h <= 16383, "g_h out of range [1..16383]");
  RVK2E_CHECK(cfg->g_timebase.den >= 1 && static_cast<uint32_t>(cfg->g_timebase.den) <= 1000000000,
              "g_timebase.den out of range [1..1000000000]");
  RVK2E_CHECK(cfg->g_timebase.num >= 1 && static_cast<uint32_t>(cfg->g_timebase.num) <= 1000000000,
              "g_timebase.num out of range [1..1000000000]");
  RVK2E_CHECK(cfg->g_profile <= 3, "g_profile out of range [..3]");
  RVK2E_CHECK(cfg->rc_max_quantizer <= 63, "rc_max_quantizer out of range [..63]");
  RVK2E_CHECK(cfg->rc_min_quantizer <= cfg->rc_max_quantizer,
              "rc_min_quantizer out of range [..cfg->rc_max_quantizer]");
  RVK2E_CHECK(cfg->g_threads <= 64, "g_threads out of range [..64]");
  RVK2E_CHECK(cfg->g_lag_in_frames == 0, "g_lag_in_frames out of range [..0]");
  RVK2E_CHECK(raw(cfg->rc_end_usage) <= VPX_Q, "rc_end_usage out of range [VPX_VBR..VPX_Q]");
  RVK2E_CHECK(cfg->rc_undershoot_pct <= 1000, "rc_undershoot_pct out of range [..1000]");
  RVK2E_CHECK(cfg->rc_overshoot_pct <= 1000, "rc_overshoot_pct out of range [..1000]");
  RVK2E_CHECK(cfg->rc_2pass_vbr_bias_pct <= 100, "rc_2pass_vbr_bias_pct out of range [..100]");
  RVK2E_CHECK(raw(cfg->kf_mode) <= VPX_KF_AUTO, "kf_mode out of range [VPX_KF_DISABLED..VPX_KF_AUTO]");
  RVK2E_CHECK(!(total_encoders > 1 && cfg->rc_resize_allowed != 0), "rc_resize_allowed out of range [..0]");
  RVK2E_CHECK(cfg->rc_dropframe_thresh <= 100, "rc_dropframe_thresh out of range [..100]");
  RVK2E_CHECK(cfg->rc_resize_up_thresh <= 100, "rc_resize_up_thresh out of range [..100]");
  RVK2E_CHECK(cfg->rc_resize_down_thresh <= 100, "rc_resize_down_thresh out of range [..100]");
  RVK2E_CHECK(raw(cfg->g_pass) == VPX_RC_ONE_PASS, "g_pass out of range [VPX_RC_ONE_PASS..VPX_RC_ONE_PASS]");
  RVK2E_CHECK(!(raw(cfg->kf_mode) != VPX_KF_DISABLED && cfg->kf_min_dist != cfg->kf_max_dist && cfg->kf_min_dist > 0),
              "kf_min_dist not supported in auto mode, use 0 or kf_max_dist instead.");
  RVK2E_CHECK(x->enable_auto_alt_ref <= 1, " enable_auto_alt_refexpected boolean");
  RVK2E_CHECK(x->cpu_used >= -16 && x->cpu_used <= 16, "cpu_used out of range [-16..16]");
  RVK2E_CHECK(x->noise_sensitivity <= 6, "noise_sensitivity out of range [..6]");
  RVK2E_CHECK(x->token_partitions <= VP8_EIGHT_TOKENPARTITION,
              "token_partitions out of range [VP8_ONE_TOKENPARTITION..VP8_EIGHT_TOKENPARTITION]");
  RVK2E_CHECK(x->Sharpness <= 7, "Sharpness out of range [..7]");
  RVK2E_CHECK(x->arnr_max_frames <= 15, "arnr_max_frames out of range [0..15]");
  RVK2E_CHECK(x->arnr_strength <= 6, "arnr_strength out of range [..6]");
  RVK2E_CHECK(x->arnr_type >= 1 && x->arnr_type <= 3, "arnr_type out of range [1..3]");
  RVK2E_CHECK(x->cq_level <= 63, "cq_level out of range [0..63]");
  RVK2E_CHECK(x->screen_content_mode <= 2, "screen_content_mode out of range [..2]");
  if (final && (raw(cfg->rc_end_usage) == VPX_CQ || raw(cfg->rc_end_usage) == VPX_Q))
    RVK2E_CHECK(x->cq_level >= cfg->rc_min_quantizer && x->cq_level <= cfg->rc_max_quantizer,
                "cq_level out of range [cfg->rc_min_quantizer..cfg->rc_max_quantizer]");
  RVK2E_CHECK(cfg->ts_number_layers >= 1 && cfg->ts_number_layers <= 5, "ts_number_layers out of range [1..5]");
  const uint32_t n = cfg->ts_number_layers;
  if (n > 1) {
    RVK2E_CHECK(cfg->ts_periodicity <= 16, "ts_periodicity out of range [..16]");
    for (uint32_t i = 1; i < n; ++i)
      RVK2E_CHECK(!(cfg->ts_target_bitrate[i] <= cfg->ts_target_bitrate[i - 1] && cfg->rc_target_bitrate > 0),
                  "ts_target_bitrate entries are not strictly increasing");
    RVK2E_CHECK(cfg->ts_rate_decimator[n - 1] == 1, "ts_rate_decimator[cfg->ts_number_layers - 1] out of range [1..1]");
    for (uint32_t i = n - 2; i > 0; --i)
      RVK2E_CHECK(cfg->ts_rate_decimator[i - 1] == 2 * cfg->ts_rate_decimator[i],
                  "ts_rate_decimator factors are not powers of 2");
    RVK2E_CHECK(cfg->ts_layer_id[0] <= n - 1, "ts_layer_id[i] out of range [..cfg->ts_number_layers - 1]");
  }
#undef RVK2E_CHECK
  return nullptr;
}

// ---- extra configuration ----------------------------------------------------

// The extra-configuration field that a control sets.
uint32_t* extracfg_field(rvk2e_extracfg_t* x, int id) {
  switch (id) {
    case VP8E_SET_ENABLEAUTOALTREF: return &x->enable_auto_alt_ref;
    case VP8E_SET_NOISE_SENSITIVITY: return &x->noise_sensitivity;
    case VP8E_SET_SHARPNESS: return &x->Sharpness;
    case VP8E_SET_STATIC_THRESHOLD: return &x->static_thresh;
    case VP8E_SET_TOKEN_PARTITIONS: return &x->token_partitions;
    case VP8E_SET_ARNR_MAXFRAMES: return &x->arnr_max_frames;
    case VP8E_SET_ARNR_STRENGTH: return &x->arnr_strength;
    case VP8E_SET_ARNR_TYPE: return &x->arnr_type;
    case VP8E_SET_TUNING: return &x->tuning;
    case VP8E_SET_CQ_LEVEL: return &x->cq_level;
    case VP8E_SET_MAX_INTRA_BITRATE_PCT: return &x->rc_max_intra_bitrate_pct;
    case VP8E_SET_SCREEN_CONTENT_MODE: return &x->screen_content_mode;
    case VP8E_SET_GF_CBR_BOOST_PCT: return &x->gf_cbr_boost_pct;
    default: return nullptr;
  }
}

// Hands every field of the extra configuration to one libvpx level.
vpx_codec_err_t apply_extracfg(vpx_codec_ctx_t* v, const rvk2e_extracfg_t* x) {
  vpx_codec_err_t res = vpx_codec_control_(v, VP8E_SET_CPUUSED, x->cpu_used);
  static constexpr int kIds[] = {VP8E_SET_ENABLEAUTOALTREF,
                                 VP8E_SET_NOISE_SENSITIVITY,
                                 VP8E_SET_SHARPNESS,
                                 VP8E_SET_STATIC_THRESHOLD,
                                 VP8E_SET_TOKEN_PARTITIONS,
                                 VP8E_SET_ARNR_MAXFRAMES,
                                 VP8E_SET_ARNR_STRENGTH,
                                 VP8E_SET_ARNR_TYPE,
                                 VP8E_SET_TUNING,
                                 VP8E_SET_CQ_LEVEL,
                                 VP8E_SET_MAX_INTRA_BITRATE_PCT,
                                 VP8E_SET_SCREEN_CONTENT_MODE,
                                 VP8E_SET_GF_CBR_BOOST_PCT};
  rvk2e_extracfg_t copy = *x;
  for (int id : kIds) {
    if (res != VPX_CODEC_OK) break;
    res = vpx_codec_control_(v, id, *extracfg_field(&copy, id));
  }
  return res;
}

// Checks the changed extra configuration with the stored one and, when it
// passes, keeps it and hands the changed value to every layer.
vpx_codec_err_t rvk2e_update_extracfg(rvk2e_priv_t* p, const rvk2e_extracfg_t* next, int id, int value) {
  const char* text = check_config(&p->common.cfg, next, false, static_cast<uint32_t>(p->layer_count));
  if (text) return rvk2e_fail(&p->common, VPX_CODEC_INVALID_PARAM, text);
  p->vp8_cfg = *next;
  for (int i = 0; i < p->layer_count; ++i) {
    rvk2e_layer_t* l = &p->layers[i];
    if (!l->active || !l->vpx) continue;
    const vpx_codec_err_t res = vpx_codec_control_(l->vpx, id, value);
    if (res != VPX_CODEC_OK) return rvk2e_keep_vpx_detail(&p->common, res, l->vpx);
  }
  return VPX_CODEC_OK;
}

// ---- controls -----------------------------------------------------------------

vpx_codec_err_t ctrl_cpu_used(rvk_codec_priv_t* pp, va_list args) {
  rvk2e_priv_t* p = as_priv(pp);
  const int v = va_arg(args, int);
  rvk2e_extracfg_t next = p->vp8_cfg;
  next.cpu_used = v;
  return rvk2e_update_extracfg(p, &next, VP8E_SET_CPUUSED, v);
}

template <int Id>
vpx_codec_err_t ctrl_extracfg(rvk_codec_priv_t* pp, va_list args) {
  rvk2e_priv_t* p = as_priv(pp);
  const int v = va_arg(args, int);
  rvk2e_extracfg_t next = p->vp8_cfg;
  *extracfg_field(&next, Id) = static_cast<uint32_t>(v);
  return rvk2e_update_extracfg(p, &next, Id, v);
}

// Reference and update part of a flags value: both "no update" and "force"
// of the golden or the alternate reference cannot hold together.
bool flags_conflict(vpx_enc_frame_flags_t f) {
  return ((f & VP8_EFLAG_NO_UPD_GF) && (f & VP8_EFLAG_FORCE_GF)) ||
         ((f & VP8_EFLAG_NO_UPD_ARF) && (f & VP8_EFLAG_FORCE_ARF));
}

// Applies the reference and update part of `flags` to one layer's compressor.
vpx_codec_err_t rvk2e_set_reference_and_update(rvk2e_priv_t* p, rvk2e_layer_t* l, vpx_enc_frame_flags_t flags) {
  if (flags_conflict(flags)) return rvk2e_fail(&p->common, VPX_CODEC_INVALID_PARAM, kConflictingFlags);
  const vpx_codec_err_t res = vpx_codec_control_(l->vpx, VP8E_SET_FRAME_FLAGS, static_cast<int>(flags));
  return rvk2e_keep_vpx_detail(&p->common, res, l->vpx);
}

vpx_codec_err_t ctrl_set_frame_flags(rvk_codec_priv_t* pp, va_list args) {
  rvk2e_priv_t* p = as_priv(pp);
  const int flags = va_arg(args, int);
  rvk2e_layer_t* l = layer_arg(p, va_arg(args, int));
  if (!l) return VPX_CODEC_INVALID_PARAM;
  l->control_frame_flags = static_cast<vpx_enc_frame_flags_t>(static_cast<uint32_t>(flags));
  return rvk2e_set_reference_and_update(p, l, l->control_frame_flags);
}

template <int Id>
vpx_codec_err_t ctrl_reference(rvk_codec_priv_t* pp, va_list args) {
  rvk2e_priv_t* p = as_priv(pp);
  vpx_ref_frame_t* ref = va_arg(args, vpx_ref_frame_t*);
  rvk2e_layer_t* l = layer_arg(p, va_arg(args, int));
  if (!ref || !l) return VPX_CODEC_INVALID_PARAM;
  if (!is_ref_type(ref->frame_type)) return VPX_CODEC_OK;  // another type names no buffer
  if (!rvk2e_ref_img_fits(l->cfg.g_w, l->cfg.g_h, &ref->img)) return rvk2e_fail(&p->common, VPX_CODEC_INVALID_PARAM, kBadRefDimensions);
  if constexpr (Id == VP8_COPY_REFERENCE) {
    // Never straight into the caller's picture: libvpx would take its row
    // padding for a border and write in front of it.
    bool no_memory = false;
    const vpx_codec_err_t res = rvk_vp8_copy_reference(l->vpx, ref, &no_memory);
    if (no_memory) return rvk2e_fail(&p->common, VPX_CODEC_MEM_ERROR, "Failed to allocate the reference copy");
    return rvk2e_keep_vpx_detail(&p->common, res, l->vpx);
  }
  return rvk2e_keep_vpx_detail(&p->common, vpx_codec_control_(l->vpx, Id, ref), l->vpx);
}

// ROI map, active map and scaling mode: a pointer and a layer, handed to the
// layer's compressor, which checks the map size and the modes itself.
template <int Id>
vpx_codec_err_t ctrl_layer_ptr(rvk_codec_priv_t* pp, va_list args) {
  rvk2e_priv_t* p = as_priv(pp);
  void* arg = va_arg(args, void*);
  rvk2e_layer_t* l = layer_arg(p, va_arg(args, int));
  if (!arg || !l) return VPX_CODEC_INVALID_PARAM;
  const vpx_codec_err_t res = vpx_codec_control_(l->vpx, Id, arg);
  return rvk2e_keep_vpx_detail(&p->common, res == VPX_CODEC_OK ? res : VPX_CODEC_INVALID_PARAM, l->vpx);
}

vpx_codec_err_t ctrl_no_postproc(rvk_codec_priv_t*, va_list) { return VPX_CODEC_INCAPABLE; }

constexpr rvk_codec_ctrl_fn_map_t kCtrls[] = {
    {VP8_SET_REFERENCE, &ctrl_reference<VP8_SET_REFERENCE>},
    {VP8_COPY_REFERENCE, &ctrl_reference<VP8_COPY_REFERENCE>},
    {VP8_SET_POSTPROC, &ctrl_no_postproc},
    {VP8E_SET_ROI_MAP, &ctrl_layer_ptr<VP8E_SET_ROI_MAP>},
    {VP8E_SET_ACTIVEMAP, &ctrl_layer_ptr<VP8E_SET_ACTIVEMAP>},
    {VP8E_SET_SCALEMODE, &ctrl_layer_ptr<VP8E_SET_SCALEMODE>},
    {VP8E_SET_CPUUSED, &ctrl_cpu_used},
    {VP8E_SET_ENABLEAUTOALTREF, &ctrl_extracfg<VP8E_SET_ENABLEAUTOALTREF>},
    {VP8E_SET_NOISE_SENSITIVITY, &ctrl_extracfg<VP8E_SET_NOISE_SENSITIVITY>},
    {VP8E_SET_SHARPNESS, &ctrl_extracfg<VP8E_SET_SHARPNESS>},
    {VP8E_SET_STATIC_THRESHOLD, &ctrl_extracfg<VP8E_SET_STATIC_THRESHOLD>},
    {VP8E_SET_TOKEN_PARTITIONS, &ctrl_extracfg<VP8E_SET_TOKEN_PARTITIONS>},
    {VP8E_GET_LAST_QUANTIZER, &rvk2e_get_last_quantizer},
    {VP8E_GET_LAST_QUANTIZER_64, &rvk2e_get_last_quantizer_64},
    {VP8E_SET_ARNR_MAXFRAMES, &ctrl_extracfg<VP8E_SET_ARNR_MAXFRAMES>},
    {VP8E_SET_ARNR_STRENGTH, &ctrl_extracfg<VP8E_SET_ARNR_STRENGTH>},
    {VP8E_SET_ARNR_TYPE, &ctrl_extracfg<VP8E_SET_ARNR_TYPE>},
    {VP8E_SET_TUNING, &ctrl_extracfg<VP8E_SET_TUNING>},
    {VP8E_SET_CQ_LEVEL, &ctrl_extracfg<VP8E_SET_CQ_LEVEL>},
    {VP8E_SET_MAX_INTRA_BITRATE_PCT, &ctrl_extracfg<VP8E_SET_MAX_INTRA_BITRATE_PCT>},
    {VP8E_SET_FRAME_FLAGS, &ctrl_set_frame_flags},
    {VP8E_SET_SCREEN_CONTENT_MODE, &ctrl_extracfg<VP8E_SET_SCREEN_CONTENT_MODE>},
    {VP8E_SET_GF_CBR_BOOST_PCT, &ctrl_extracfg<VP8E_SET_GF_CBR_BOOST_PCT>},
    {-1, nullptr},
};

// ---- entries --------------------------------------------------------------------

vpx_codec_err_t rvk2e_destroy(rvk_codec_priv_t* pp) {
  rvk2e_priv_t* p = as_priv(pp);
  if (!p) return VPX_CODEC_INVALID_PARAM;
  rvk2e_mr_free_mem(p->shared_mem);
  osm_mem_release(p->cx_data);
  if (p->vpx_open)
    for (int i = 0; i < p->layer_count; ++i) vpx_codec_destroy(&p->vpx[i]);
  for (rvk2e_layer_t& l : p->layers) {
    if (l.recon_open) vpx_codec_destroy(&l.recon);
    if (l.scaled) vpx_img_free(l.scaled);
  }
  osm_mem_release(p);
  return VPX_CODEC_OK;
}

// Logs an input picture whose size is not the configured one; the layers are
// then scaled from it.
void validate_img(const rvk2e_priv_t* p, const vpx_image_t* img) {
  if (img->d_w != p->common.cfg.g_w || img->d_h != p->common.cfg.g_h)
    OSM_LOG(OSM_LOG_MIN, kTag, "Image size must match encoder init configuration size");
}

// The layer's input: the caller's picture when the sizes agree, else the
// picture scaled into the layer's own buffer (made on first use).
vpx_codec_err_t layer_input(rvk2e_layer_t* l, const vpx_image_t* img, const vpx_image_t** in) {
  const uint32_t w = l->cfg.g_w, h = l->cfg.g_h;
  *in = img;
  if (img->d_w == w && img->d_h == h) return VPX_CODEC_OK;
  if (!l->scaled) l->scaled = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 32);
  if (!l->scaled) return VPX_CODEC_MEM_ERROR;
  const int res = libyuv::I420Scale(
      img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
      img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], static_cast<int>(img->d_w), static_cast<int>(img->d_h),
      l->scaled->planes[VPX_PLANE_Y], l->scaled->stride[VPX_PLANE_Y], l->scaled->planes[VPX_PLANE_U],
      l->scaled->stride[VPX_PLANE_U], l->scaled->planes[VPX_PLANE_V], l->scaled->stride[VPX_PLANE_V],
      static_cast<int>(w), static_cast<int>(h), libyuv::kFilterLinear);
  *in = l->scaled;
  return res == 0 ? VPX_CODEC_OK : VPX_CODEC_INVALID_PARAM;
}

// Adds a packet to the list; one that does not fit is dropped.
rvk_codec_cx_pkt_t* add_pkt(rvk2e_priv_t* p) {
  if (p->pkt_cnt >= RVK2E_PKT_LIST_SIZE) return nullptr;
  rvk_codec_cx_pkt_t* pkt = &p->pkt_list[p->pkt_cnt++];
  std::memset(pkt, 0, sizeof(*pkt));
  pkt->kind = VPX_CODEC_CX_FRAME_PKT;
  return pkt;
}

// Whether the layer's frame [data, data + sz) predicted from its golden
// reference: the layer's own decoder decodes it and reports the references
// its macroblocks used. Only the lowest layer has such a decoder: the upper
// layers always code with VP8_EFLAG_NO_REF_GF and never use golden.
bool golden_used(rvk2e_layer_t* l, const uint8_t* data, size_t sz) {
  if (!l->recon_open) return false;
  if (vpx_codec_decode(&l->recon, data, static_cast<unsigned int>(sz), nullptr, 0) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Layer-ID[%d] failed to decode its own frame: %s", l->layer_id,
            vpx_codec_error(&l->recon));
    return false;
  }
  vpx_codec_iter_t it = nullptr;
  while (vpx_codec_get_frame(&l->recon, &it)) {
  }
  int used = 0;
  if (vpx_codec_control(&l->recon, VP8D_GET_LAST_REF_USED, &used) != VPX_CODEC_OK) return false;
  return (used & VP8_GOLD_FRAME) != 0;
}

// Collects the layer's frames from its libvpx level into one chunk at *pos of
// the output buffer, with packets in the list. Returns whether the layer
// produced a frame.
bool collect_layer(rvk2e_priv_t* p, rvk2e_layer_t* l, size_t* pos) {
  const size_t start = *pos;
  const uint32_t layer_pkts = p->pkt_cnt;  // the layer's packets begin here
  size_t len = 4;
  bool key = false, golden = false;
  bool dropped = p->cx_data_sz - start < p->cx_data_sz / 2;
  uint32_t frame_pkts = p->pkt_cnt;  // the current frame's packets begin here
  size_t frame_start = start + 4;
  vpx_codec_iter_t it = nullptr;
  while (const vpx_codec_cx_pkt_t* in = vpx_codec_get_cx_data(l->vpx, &it)) {
    if (in->kind != VPX_CODEC_CX_FRAME_PKT || in->data.frame.sz == 0) continue;  // quality packets stay out
    const size_t sz = in->data.frame.sz;
    if (dropped || start + len + sz > p->cx_data_sz) {
      dropped = true;
      continue;
    }
    std::memcpy(p->cx_data + start + len, in->data.frame.buf, sz);
    if (rvk_codec_cx_pkt_t* pkt = add_pkt(p)) {
      pkt->data.frame = in->data.frame;
      pkt->data.frame.buf = p->cx_data + start + len;
      if (pkt == &p->pkt_list[layer_pkts]) {
        // The layer's first packet starts at its chunk header.
        pkt->data.frame.buf = p->cx_data + start;
        pkt->data.frame.sz += 4;
      }
    }
    len += sz;
    key = key || (in->data.frame.flags & VPX_FRAME_IS_KEY);
    if (!(in->data.frame.flags & VPX_FRAME_IS_FRAGMENT)) {
      // A whole frame: its partitions lie together from frame_start.
      if (golden_used(l, p->cx_data + frame_start, start + len - frame_start)) {
        golden = true;
        for (uint32_t i = frame_pkts; i < p->pkt_cnt; ++i) p->pkt_list[i].data.frame.flags |= 0x10000;
      }
      frame_pkts = p->pkt_cnt;
      frame_start = start + len;
      l->frame_cnt++;
    }
  }
  if (dropped) {
    // The layer leaves neither bytes nor packets.
    p->pkt_cnt = layer_pkts;
    return false;
  }
  if (len == 4) return false;
  assert(len <= 0xffffff);
  uint8_t* hdr = p->cx_data + start;
  hdr[0] = static_cast<uint8_t>((golden ? 0x01 : 0) | (key ? 0x04 : 0) | ((l->layer_id & 7) << 3) |
                                (l->layer_id > 1 ? 0x40 : 0));
  osm_be_write24(hdr, 1, static_cast<uint32_t>(len));
  OSM_LOG(OSM_LOG_DBG, kTag, " The result of encoding layer[%d] : size=%d (%s,%s), %d", l->layer_id,
          static_cast<int>(len), key ? "K" : "P", golden ? "O" : "X", static_cast<int>(l->frame_cnt));
  *pos = start + len;
  return true;
}

vpx_codec_err_t rvk2e_encode(rvk_codec_priv_t* pp, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
                             vpx_enc_frame_flags_t flags, unsigned long deadline) {
  rvk2e_priv_t* p = as_priv(pp);
  rvk2e_common_t* c = &p->common;
  // Emptied first, so that a call that codes nothing never hands out the
  // previous call's frame again.
  p->pkt_cnt = 0;
  if (c->cfg.rc_target_bitrate == 0) return VPX_CODEC_OK;
  if (img) {
    if (img->fmt != VPX_IMG_FMT_I420 && img->fmt != VPX_IMG_FMT_YV12)
      return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, kBadImageFormat);
    validate_img(p, img);
  }
  const char* text = check_config(&c->cfg, &p->vp8_cfg, true, static_cast<uint32_t>(p->layer_count));
  vpx_codec_err_t res = text ? rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, text) : VPX_CODEC_OK;
  if (img) {
    const int32_t m = rvk2e_layers_for_size(img->d_w, img->d_h);
    if (m > p->layer_count)
      OSM_LOG(OSM_LOG_INFO, kTag, "Adapt maxLayer[%d] to numOfCodecs[%d] %dx%d", p->layer_count, m, img->d_w, img->d_h);
  }

  // Each layer's flags: the caller's, else the layer's pending control flags;
  // upper layers never predict from their golden reference, and a non-zero
  // value (a key-frame request with it) passes on to every following layer.
  for (int i = 0; i < p->layer_count; ++i) {
    rvk2e_layer_t* l = &p->layers[i];
    if (flags == 0) flags = l->control_frame_flags;
    l->control_frame_flags = 0;
    if (l->layer_id > 1) flags |= VP8_EFLAG_NO_REF_GF;
    assert(i == 0 || (flags & VP8_EFLAG_NO_REF_GF));  // what lets upper layers go without a decoder
    OSM_LOG(OSM_LOG_DBG, kTag, "Idx[%d] Layer-ID[%d] flags[%0lx]", i, l->layer_id, static_cast<unsigned long>(flags));
    if (l->layer_id == 1 && raw(l->cfg.kf_mode) == VPX_KF_AUTO && l->cfg.kf_min_dist == l->cfg.kf_max_dist) {
      if (++l->fixed_kf_cntr > l->cfg.kf_min_dist) {
        flags |= VPX_EFLAG_FORCE_KF;
        l->fixed_kf_cntr = 1;
      }
    }
    // The level codes with these flags when the call's own flags are 0.
    if (res == VPX_CODEC_OK && l->vpx) res = rvk2e_set_reference_and_update(p, l, flags);
  }
  if (res != VPX_CODEC_OK) return res;

  vpx_image_t inputs[RVK2E_MAX_LAYERS];
  if (img) {
    for (int i = 0; i < p->layer_count; ++i) {
      const vpx_image_t* in = nullptr;
      res = layer_input(&p->layers[i], img, &in);
      if (res != VPX_CODEC_OK) return rvk2e_fail(c, res, "Failed to scale the input picture");
      inputs[p->layer_count - 1 - i] = *in;
    }
  }
  res = vpx_codec_encode(&p->vpx[0], img ? inputs : nullptr, pts, duration, 0, deadline);
  if (res != VPX_CODEC_OK) return rvk2e_keep_vpx_detail(c, res, &p->vpx[0]);

  size_t pos = 0;
  for (int i = 0; i < p->layer_count; ++i) {
    rvk2e_layer_t* l = &p->layers[i];
    if (!collect_layer(p, l, &pos)) continue;
    int q = 0;
    if (vpx_codec_control(l->vpx, VP8E_GET_LAST_QUANTIZER, &q) == VPX_CODEC_OK) c->last_q = q;
    if (vpx_codec_control(l->vpx, VP8E_GET_LAST_QUANTIZER_64, &q) == VPX_CODEC_OK) c->last_q64 = q;
  }
  return VPX_CODEC_OK;
}

const rvk_codec_cx_pkt_t* rvk2e_get_cxdata(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  rvk2e_priv_t* p = as_priv(pp);
  std::memset(&p->out_pkt, 0, sizeof(p->out_pkt));
  p->out_pkt.kind = VPX_CODEC_CX_FRAME_PKT;
  // *iter names the last entry taken; the walk goes on after it.
  const rvk_codec_cx_pkt_t* last = static_cast<const rvk_codec_cx_pkt_t*>(*iter);
  uint32_t i = 0;
  if (last) {
    if (last < p->pkt_list || last >= p->pkt_list + RVK2E_PKT_LIST_SIZE) return &p->out_pkt;
    i = static_cast<uint32_t>(last - p->pkt_list) + 1;
  }
  for (; i < p->pkt_cnt; ++i) {
    const rvk_codec_cx_pkt_t* e = &p->pkt_list[i];
    if (p->out_pkt.data.frame.sz == 0)
      p->out_pkt = *e;
    else
      p->out_pkt.data.frame.sz += e->data.frame.sz;
    *iter = e;
  }
  return &p->out_pkt;
}

const vpx_image_t* rvk2e_get_preview(rvk_codec_priv_t*) { return nullptr; }

vpx_codec_err_t rvk2e_init(rvk_vpx_ctx_t* ctx) {
  if (ctx->priv) return VPX_CODEC_OK;
  const rvk_codec_enc_cfg_t* ucfg = ctx->config.enc;
  if (!ucfg) return VPX_CODEC_INVALID_PARAM;
  auto* p = static_cast<rvk2e_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk2e_priv_t)));
  if (!p) return VPX_CODEC_MEM_ERROR;
  rvk2e_common_t* c = &p->common;
  ctx->priv = &c->base;
  p->max_layers = p->layer_count = static_cast<int32_t>(ucfg->ss_number_layers);
  c->cfg = *ucfg;
  ctx->config.enc = &c->cfg;
  c->init_flags = ctx->init_flags;
  p->vp8_cfg = rvk2e_default_extracfg;

  const rvk_codec_enc_cfg_t& cfg = c->cfg;
  const int32_t m = rvk2e_layers_for_size(cfg.g_w, cfg.g_h);
  OSM_LOG(OSM_LOG_INFO, kTag, "maxLayer(%d-->%d)[%dx%d], bitrate[%d], kf_max_dist[%d]", p->max_layers, m, cfg.g_w,
          cfg.g_h, cfg.rc_target_bitrate, cfg.kf_max_dist);
  // A size that allows no layer, or no layer asked for, would give an encoder
  // that never produces a frame.
  if (m <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Frame size %ux%u allows no layer", cfg.g_w, cfg.g_h);
    return failf(c, VPX_CODEC_INVALID_PARAM, "Frame size %ux%u allows no layer", cfg.g_w, cfg.g_h);
  }
  if (p->max_layers < 1) return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, "ss_number_layers out of range [1..]");
  if (m < p->max_layers) {
    OSM_LOG(OSM_LOG_INFO, kTag, "sizeLayer[%d] less than maxLayer[%d]", m, p->max_layers);
    p->max_layers = p->layer_count = m;
  }

  // The worst case of one call: 3 bytes per configured pixel, at least 32 KiB.
  p->cx_data_sz = (static_cast<size_t>(cfg.g_w) * cfg.g_h * 3) & ~static_cast<size_t>(1);
  if (p->cx_data_sz < 32768) p->cx_data_sz = 32768;
  p->cx_data = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 16, p->cx_data_sz));
  if (!p->cx_data) return VPX_CODEC_MEM_ERROR;

  if (!rvk2_cx_iface.enc.mr_get_mem_loc || rvk2_cx_iface.enc.mr_get_mem_loc(&cfg, &p->shared_mem) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get memory for multi-res");
    return VPX_CODEC_MEM_ERROR;
  }

  const int L = p->layer_count;
  p->layers[0].layer_id = p->layers[0].res_level = 1;
  if (L >= 2) p->layers[1].layer_id = p->layers[1].res_level = 2;
  vpx_rational_t dsf[RVK2E_MAX_LAYERS];
  for (int i = L - 1; i >= 0; --i) {
    rvk2e_layer_t* l = &p->layers[i];
    l->cfg = cfg;
    l->cfg.rc_target_bitrate = static_cast<unsigned int>(static_cast<float>(cfg.rc_target_bitrate) * kShares[L - 1][i]);
    const int s = (m - L) + (L - 1 - i);
    l->cfg.g_w = cfg.g_w >> s;
    l->cfg.g_h = cfg.g_h >> s;
    const char* text = check_config(&l->cfg, &p->vp8_cfg, false, static_cast<uint32_t>(L));
    if (text) return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, text);
    vpx_codec_enc_cfg_t& v = p->vpx_cfg[L - 1 - i];
    v = l->cfg;
    v.ss_number_layers = 1;  // each level is one layer of its own
    dsf[L - 1 - i] = {2, 1};
  }
  vpx_codec_err_t res =
      vpx_codec_enc_init_multi(p->vpx, vpx_codec_vp8_cx(), p->vpx_cfg, L,
                               c->init_flags & (VPX_CODEC_USE_PSNR | VPX_CODEC_USE_OUTPUT_PARTITION), dsf);
  if (res != VPX_CODEC_OK) {
    rvk2e_keep_vpx_detail(c, res, &p->vpx[0]);
    OSM_LOG(OSM_LOG_INFO, kTag, "[%d] Completed to initialize encoders[%d]", res, L);
    return res;
  }
  p->vpx_open = 1;
  for (int i = L - 1; i >= 0; --i) {
    rvk2e_layer_t* l = &p->layers[i];
    l->vpx = &p->vpx[L - 1 - i];
    l->active = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "Layer[%d], encoder_id[%d], res(%d)[%dx%d], target_bitrate[%d kbps]", i + 1, i,
            l->res_level, l->cfg.g_w, l->cfg.g_h, l->cfg.rc_target_bitrate);
    if (res == VPX_CODEC_OK) res = rvk2e_keep_vpx_detail(c, apply_extracfg(l->vpx, &p->vp8_cfg), l->vpx);
  }
  // The lowest layer may predict from its golden reference; its own decoder
  // tells which frames did. Upper layers never do.
  if (res == VPX_CODEC_OK) {
    const vpx_codec_dec_cfg_t dcfg = {1, 0, 0};
    rvk2e_layer_t* l = &p->layers[0];
    res = vpx_codec_dec_init(&l->recon, vpx_codec_vp8_dx(), &dcfg, 0);
    if (res == VPX_CODEC_OK)
      l->recon_open = 1;
    else
      rvk2e_keep_vpx_detail(c, res, &l->recon);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%d] Completed to initialize encoders[%d]", res, L);
  return res;
}

}  // namespace

// ---- shared with the RVK3 encoder -----------------------------------------------

vpx_codec_err_t rvk2e_get_last_quantizer(rvk_codec_priv_t* pp, va_list args) {
  int* out = va_arg(args, int*);
  if (!out) return VPX_CODEC_INVALID_PARAM;
  *out = as_common(pp)->last_q;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk2e_get_last_quantizer_64(rvk_codec_priv_t* pp, va_list args) {
  int* out = va_arg(args, int*);
  if (!out) return VPX_CODEC_INVALID_PARAM;
  *out = as_common(pp)->last_q64;
  return VPX_CODEC_OK;
}

int32_t rvk2e_layers_for_size(uint32_t w, uint32_t h) {
  // Wide enough that no size wraps into a class.
  const uint64_t p = static_cast<uint64_t>(w) * h;
  int32_t cls;
  if (p >= 4801 && p <= 47616)
    cls = 0;
  else if (p >= 47617 && p <= 178560)
    cls = 1;
  else if (p >= 178561 && p <= 307200)
    cls = 2;
  else if (p >= 307201 && p <= 1228800)
    cls = 3;
  else
    return -1;
  uint32_t k = 0;
  for (uint64_t q = p; q > 47616; q /= 4) ++k;
  const uint32_t mask = (1u << (k + 1)) - 1;
  if ((w & mask) != 0 || (h & mask) != 0) return -1;
  return cls;
}

void rvk2e_mr_free_mem(void* mem) {
  auto* m = static_cast<rvk2e_mr_mem_t*>(mem);
  if (!m) return;
  osm_mem_release(m->mb_info);
  osm_mem_release(m);
}

vpx_codec_err_t rvk2e_mr_get_mem_loc(const rvk_codec_enc_cfg_t* cfg, void** mem) {
  if (!cfg || !mem) return VPX_CODEC_INVALID_PARAM;
  auto* m = static_cast<rvk2e_mr_mem_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk2e_mr_mem_t)));
  if (!m) return VPX_CODEC_MEM_ERROR;
  m->mb_cols = (cfg->g_w + 15) / 16;
  m->mb_rows = (cfg->g_h + 15) / 16;
  const size_t n = static_cast<size_t>(m->mb_cols) * m->mb_rows;
  m->mb_info = static_cast<rvk2e_mr_mb_info_t*>(osm_mem_calloc(nullptr, 16, n ? n : 1, sizeof(rvk2e_mr_mb_info_t)));
  if (!m->mb_info) {
    osm_mem_release(m);
    return VPX_CODEC_MEM_ERROR;
  }
  *mem = m;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk2e_set_config(rvk_codec_priv_t* pp, const rvk_codec_enc_cfg_t* cfg) {
  rvk2e_common_t* c = as_common(pp);
  if (!cfg) return VPX_CODEC_INVALID_PARAM;
  if (cfg->g_w != c->cfg.g_w || cfg->g_h != c->cfg.g_h)
    return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, "Cannot change width or height after initialization");
  if (cfg->g_lag_in_frames > c->cfg.g_lag_in_frames)
    return rvk2e_fail(c, VPX_CODEC_INVALID_PARAM, "Cannot increase lag_in_frames");
  // Layer split and target bitrates are fixed for the life of the encoder.
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk2e_validate_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* extra, bool final,
                                      uint32_t total_encoders, const char** detail) {
  const char* text = check_config(cfg, extra, final, total_encoders);
  if (detail) *detail = text;
  return text ? VPX_CODEC_INVALID_PARAM : VPX_CODEC_OK;
}

namespace {

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(640, 480, 2, VPX_VBR)},
};

}  // namespace

const rvk_codec_iface_t rvk2_cx_iface = {
    "OdunaCorp. RVK2 Encoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER | RVK_CODEC_CAP_PSNR | RVK_CODEC_CAP_OUTPUT_PARTITION,
    &rvk2e_init,
    &rvk2e_destroy,
    kCtrls,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, &rvk2e_encode, &rvk2e_get_cxdata, &rvk2e_set_config, nullptr, &rvk2e_get_preview,
     &rvk2e_mr_get_mem_loc},
};

vpx_codec_err_t rvk2e_fail(rvk2e_common_t* c, vpx_codec_err_t res, const char* text) {
  c->base.err_detail = text;
  return res;
}

vpx_codec_err_t rvk2e_keep_vpx_detail(rvk2e_common_t* c, vpx_codec_err_t res, vpx_codec_ctx_t* v) {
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

bool rvk2e_ref_img_fits(uint32_t w, uint32_t h, const vpx_image_t* img) {
  if (img->fmt != VPX_IMG_FMT_I420 && img->fmt != VPX_IMG_FMT_YV12) return false;
  w = (w + 15u) & ~15u;
  h = (h + 15u) & ~15u;
  if (img->d_w != w || img->d_h != h) return false;
  for (int i = 0; i < 3; ++i)
    if (!img->planes[i] || img->stride[i] < static_cast<int>(i ? (w + 1) / 2 : w)) return false;
  return true;
}
