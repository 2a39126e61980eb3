#include "codecs/rvk3_svc_enc.h"

#include <vpx/vp8cx.h>

#include <cstring>

#include "codecs/rvk3_avc_enc.h"
#include "codecs/rvk3_enc.h"
#include "codecs/rvk3_svc_enc_frame.h"
#include "codecs/rvk3_svc_enc_int.h"
#include "codecs/rvk3_svc_img.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

static const char kTag[] = "RVK3SVCCX";

namespace {

// The dependent layouts: QVGA independent, VGA coded as a full picture and HD
// over it; the all-independent layouts code every layer from the source.
// SVC_HW codes its VGA layer with H.264.
constexpr rvk3_svc_config_t make_layout(uint32_t vga_profile, bool all_independent) {
  rvk3_svc_config_t c{};
  c.layer_cnt = 3;
  c.ref_lyr_idx = all_independent ? 3 : 1;
  const uint32_t profile[3] = {0, vga_profile, 0};
  const uint32_t target[3] = {300, 700, all_independent ? 1200u : 500u};
  const uint32_t min[3] = {200, 500, all_independent ? 1000u : 400u};
  const uint32_t max[3] = {400, 900, all_independent ? 1400u : 600u};
  for (int i = 0; i < 3; ++i) {
    c.is_independent[i] = (i == 0 || all_independent) ? 1 : 0;
    c.spatial_id[i] = static_cast<uint32_t>(i + 1);
    c.temporal_id[i] = 1;
    c.profile[i] = profile[i];
    c.res_class[i] = static_cast<uint32_t>(i + 1);
    c.target_br_kbps[i] = target[i];
    c.min_br_kbps[i] = min[i];
    c.max_br_kbps[i] = max[i];
  }
  return c;
}

constexpr rvk3_svc_config_t kSvcSwLayout = make_layout(0, false);
constexpr rvk3_svc_config_t kSvcHwLayout = make_layout(1, false);
constexpr rvk3_svc_config_t kSvcSwIndepLayout = make_layout(0, true);
constexpr rvk3_svc_config_t kSvcHwIndepLayout = make_layout(1, true);

// A temporal or spatial id of 6 always counts as the base layer.
constexpr int32_t kAnyLayerId = 6;
// RVKE_RECONSTRUCT_LAYERS takes at most this many (class, profile) pairs.
constexpr int32_t kMaxLayerPairs = 6;

rvk3e_svc_priv_t* as_priv(rvk_codec_priv_t* p) { return reinterpret_cast<rvk3e_svc_priv_t*>(p); }

// Pts units per second of a time base.
int64_t timebase_rate(const vpx_rational_t& tb, const char* fmt) {
  if (tb.num == 0) return tb.den;
  const int64_t rate = tb.den / tb.num;
  if (tb.num != 1) OSM_LOG(OSM_LOG_MIN, kTag, fmt, tb.den, tb.num, static_cast<long long>(rate));
  return rate;
}

// A layer that codes a differential picture over the layer below.
bool is_dependent(const rvk3_svc_config_t& c, uint32_t i) { return !c.is_independent[i] && i != c.ref_lyr_idx; }

void switch_on(rvk3e_svc_priv_t* p, uint32_t i, uint32_t* actual) {
  rvk3e_svc_layer_t* l = &p->layers[i];
  const uint32_t kbps = p->cfg.target_br_kbps[i];
  *actual += kbps;
  l->do_encode = 1;
  l->cfg.rc_target_bitrate = kbps;
  // An encoder not created yet takes the value from its configuration.
  if (l->codec.vpx.iface && l->codec.vpx.priv) rvk_codec_control(&l->codec, RVKE_SET_TARGET_BITRATE, kbps);
  p->force_kf = 1;
}

// Passes a control with one argument on to every layer's encoder; the
// answers of layers not created yet are errors and are ignored.
template <typename T>
void forward(rvk3e_svc_priv_t* p, int32_t id, T arg) {
  for (uint32_t i = 0; i < p->cfg.layer_cnt; ++i) rvk_codec_control(&p->layers[i].codec, id, arg);
}

vpx_codec_err_t rvk3e_svc_set_targetbr(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const uint32_t kbps = va_arg(args, uint32_t);
  int* out = va_arg(args, int*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid parameter: out");
    return VPX_CODEC_ERROR;
  }
  *out = _rvk3e_svc_set_target_bitrate(p, kbps);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_get_targetbr(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  int* arr = va_arg(args, int*);
  const uint32_t arr_sz = va_arg(args, uint32_t);
  if (arr_sz < p->cfg.layer_cnt) {
    OSM_LOG_ASSERT("Overflow of the array size. arr_sz:%u, layer_cnt:%u", arr_sz, p->cfg.layer_cnt);
    return VPX_CODEC_ERROR;
  }
  if (!arr) {
    OSM_LOG_ASSERT("Invalid parameter: arr");
    return VPX_CODEC_ERROR;
  }
  for (uint32_t i = 0; i < p->cfg.layer_cnt; ++i) {
    arr[i] = static_cast<int>(p->layers[i].cfg.rc_target_bitrate);
    if (i > 0 && p->cfg.res_class[i] == RVK3_RES_HD && !p->cfg.is_independent[i]) arr[i] += arr[i - 1];
  }
  return VPX_CODEC_OK;
}

bool layer_res_ok(int res) {
  if (res >= 1 && res <= 3) return true;
  OSM_LOG_ASSERT("Invalid lyr_idx:%d", res - 1);
  return false;
}

vpx_codec_err_t rvk3e_svc_set_layer_targetbr(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const int res = va_arg(args, int);
  const uint32_t kbps = va_arg(args, uint32_t);
  if (!layer_res_ok(res)) return VPX_CODEC_ERROR;
  const int i = res - 1;
  uint32_t v = kbps;
  if (v < p->cfg.min_br_kbps[i]) v = p->cfg.min_br_kbps[i];
  if (v > p->cfg.max_br_kbps[i]) v = p->cfg.max_br_kbps[i];
  p->cfg.target_br_kbps[i] = v;
  _rvk3e_svc_set_target_bitrate(p, p->target_bitrate);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set layer target bitrate [res:%d] [bitrate:%d kbps]", res, static_cast<int>(kbps));
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_get_layer_targetbr(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const int res = va_arg(args, int);
  int* out = va_arg(args, int*);
  if (!layer_res_ok(res)) return VPX_CODEC_ERROR;
  if (!out) {
    OSM_LOG_ASSERT("Invalid parameter: out");
    return VPX_CODEC_INVALID_PARAM;
  }
  *out = static_cast<int>(p->cfg.target_br_kbps[res - 1]);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_reset_brctrl(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const int index = va_arg(args, int);
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset bitrate controller : %d", index);
  forward(p, RVKE_RESET_BRCTRL, index);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_reconstruct_layer(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const int count = va_arg(args, int);
  const int* classes = va_arg(args, const int*);
  const int* profiles = va_arg(args, const int*);
  if (count < 0 || count > kMaxLayerPairs) {
    OSM_LOG_ASSERT("Invalid layer count: %d", count);
    return VPX_CODEC_ERROR;
  }
  if (count > 0 && (!classes || !profiles)) {
    OSM_LOG_ASSERT("Invalid parameter: res classes or profiles");
    return VPX_CODEC_ERROR;
  }
  rvk3_svc_config_t& c = p->cfg;
  bool hd_avc = false;
  for (int k = 0; k < count; ++k) hd_avc = hd_avc || (classes[k] == RVK3_RES_HD && profiles[k] == AVC);
  for (uint32_t j = 0; j < c.layer_cnt; ++j) {
    int k = 0;
    while (k < count && classes[k] != static_cast<int>(c.res_class[j])) ++k;
    if (k == count) {
      if (c.is_requested[j]) _rvk3e_svc_free_layer_ctx(p, j);
      c.is_requested[j] = 0;
      continue;
    }
    c.is_requested[j] = 1;
    uint32_t want = static_cast<uint32_t>(profiles[k]);
    if (c.res_class[j] == RVK3_RES_VGA && hd_avc) want = VP8;
    if (want != c.profile[j]) {
      _rvk3e_svc_free_layer_ctx(p, j);
      c.profile[j] = want;
    }
  }
  if (!p->all_independent) {
    const bool dependent = c.layer_cnt > 1 && c.is_requested[1];
    for (uint32_t j = 1; j < c.layer_cnt; ++j) c.is_independent[j] = dependent ? 0 : 1;
    c.target_br_kbps[2] = dependent ? 500 : 1200;
  }
  p->force_kf = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reconstructed layers...");
  for (uint32_t j = 0; j < c.layer_cnt; ++j)
    OSM_LOG(OSM_LOG_INFO, kTag, "Layer-%d [is_requested:%d] [is_independent:%d] [profile:%d] [target_br_kbps:%d]",
            static_cast<int>(j), c.is_requested[j], c.is_independent[j], static_cast<int>(c.profile[j]),
            static_cast<int>(c.target_br_kbps[j]));
  _rvk3e_svc_set_target_bitrate(p, p->target_bitrate);
  return VPX_CODEC_OK;
}

// Writes the sum of the configured layer targets (kbps) over the layers
// `counted` selects, and logs it under `label`.
template <typename Counted>
vpx_codec_err_t sum_layer_bitrates(rvk3e_svc_priv_t* p, va_list args, const char* label, Counted counted) {
  int* out = va_arg(args, int*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid parameter: out");
    return VPX_CODEC_ERROR;
  }
  int sum = 0;
  for (uint32_t i = 0; i < p->cfg.layer_cnt; ++i)
    if (counted(i)) sum += static_cast<int>(p->cfg.target_br_kbps[i]);
  *out = sum;
  OSM_LOG(OSM_LOG_DBG, kTag, "%s: %d", label, sum);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_get_required_bitrate(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  return sum_layer_bitrates(p, args, "required_bitrate_kbps", [p](uint32_t i) { return p->cfg.is_requested[i]; });
}

vpx_codec_err_t rvk3e_svc_get_encoding_bitrate(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  return sum_layer_bitrates(p, args, "encoding_bitrate_kbps", [p](uint32_t i) { return p->layers[i].do_encode; });
}

vpx_codec_err_t rvk3e_svc_set_token_partitions(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const int v = va_arg(args, int);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set token_partitions : %d", v);
  forward(p, VP8E_SET_TOKEN_PARTITIONS, v);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_set_rc_max_intra_bitrate_pct(rvk_codec_priv_t* pp, va_list args) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  const uint32_t v = va_arg(args, uint32_t);
  OSM_LOG(OSM_LOG_INFO, kTag, "Set max_intra_bitrate_pct : %d", static_cast<int>(v));
  forward(p, VP8E_SET_MAX_INTRA_BITRATE_PCT, v);
  return VPX_CODEC_OK;
}

// Scales a source size by the class difference: each class step is a factor
// 2 in each dimension.
uint32_t scale_dim(uint32_t v, int32_t d) {
  if (d > 0) return v << d;
  if (d < 0) return v >> -d;
  return v;
}

vpx_codec_err_t rvk3e_svc_init(rvk_vpx_ctx_t* ctx) {
  if (!ctx) {
    OSM_LOG_ASSERT("Invalid parameter: ctx");
    return VPX_CODEC_ERROR;
  }
  const rvk_codec_enc_cfg_t* ucfg = ctx->config.enc;
  if (!ucfg) {
    OSM_LOG_ASSERT("Invalid parameter: cfg");
    return VPX_CODEC_ERROR;
  }
  auto* p = static_cast<rvk3e_svc_priv_t*>(osm_mem_calloc(nullptr, 16, 1, sizeof(rvk3e_svc_priv_t)));
  if (!p) {
    OSM_LOG_ASSERT("Fail to allocate memory");
    return VPX_CODEC_ERROR;
  }
  ctx->priv = &p->base;
  p->force_kf = 1;
  p->src_w = ucfg->g_w;
  p->src_h = ucfg->g_h;
  p->src_class = rvk3_get_resolution_class_from_wxh(static_cast<int32_t>(p->src_w), static_cast<int32_t>(p->src_h));
  p->tb_rate = timebase_rate(ucfg->g_timebase, "Dividing error can cause accumulated frame rate error (%d / %d) = %lld");
  p->img_fmt = VPX_IMG_FMT_I420;
  uint32_t mode = ucfg->spatial_layering_mode;
  if (mode < 2 || mode > 5) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid spatial layering mode... mode: %d", static_cast<int>(mode));
    mode = 2;
  }
  static const rvk3_svc_config_t* const kLayouts[4] = {&kSvcSwLayout, &kSvcHwLayout, &kSvcSwIndepLayout,
                                                       &kSvcHwIndepLayout};
  p->cfg = *kLayouts[mode - 2];
  p->svc_profile = (mode == 2 || mode == 4) ? SVC_SW : SVC_HW;
  p->all_independent = mode >= 4;
  p->frame_skip = ucfg->frame_skip_enable != 0;
  for (uint32_t i = 0; i < p->cfg.layer_cnt; ++i) {
    rvk_codec_enc_cfg_t& lc = p->layers[i].cfg;
    lc = *ucfg;
    lc.codec = RVK3;
    lc.profile = static_cast<rvk_profile_e>(p->cfg.profile[i]);
    if (lc.temporal_layering_mode != 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "SVC not support temporal layering mode.");
      lc.temporal_layering_mode = 0;
    }
    lc.spatial_layering_mode = 0;
    lc.frame_skip_enable = 0;
    lc.layer_header = 1;
    const int32_t d = static_cast<int32_t>(p->cfg.res_class[i]) - p->src_class;
    lc.g_w = scale_dim(p->src_w, d);
    lc.g_h = scale_dim(p->src_h, d);
  }
  const int32_t cnt = _rvk3e_svc_set_target_bitrate(p, ucfg->rc_target_bitrate);
  OSM_LOG(OSM_LOG_INFO, kTag, "Encoding layer count: %d", cnt);
  for (uint32_t i = 0; i < RVK3E_SVC_CXDATA_CNT; ++i)
    if (!rvk_cxdata_list_push_back(&p->empty_list, &p->cxdata[i]))
      OSM_LOG_ASSERT("Failed to push_back cxdata. index: %u", i);
  p->initialized = 1;
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_destroy(rvk_codec_priv_t* pp) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  if (!p) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  if (!p->initialized) return VPX_CODEC_ERROR;
  p->initialized = 0;
  for (rvk3e_svc_cxdata_t& r : p->cxdata) osm_mem_release(r.buf);
  for (uint32_t i = 0; i < RVK3E_SVC_LAYERS; ++i) _rvk3e_svc_free_layer_ctx(p, i);
  osm_mem_release(p);
  return VPX_CODEC_OK;
}

vpx_codec_err_t rvk3e_svc_set_config(rvk_codec_priv_t* pp, const rvk_codec_enc_cfg_t* cfg) {
  rvk3e_svc_priv_t* p = as_priv(pp);
  if (!p) {
    OSM_LOG_ASSERT("Invalid parameter: priv");
    return VPX_CODEC_ERROR;
  }
  if (!cfg) {
    OSM_LOG_ASSERT("Invalid parameter: cfg");
    return VPX_CODEC_ERROR;
  }
  p->tb_rate = timebase_rate(cfg->g_timebase, "Expect dividing error (%d / %d) = %lld");
  if (cfg->rc_target_bitrate != p->target_bitrate) _rvk3e_svc_set_target_bitrate(p, cfg->rc_target_bitrate);
  return VPX_CODEC_OK;
}

vpx_codec_err_t encode_entry(rvk_codec_priv_t* pp, const vpx_image_t* img, vpx_codec_pts_t pts,
                             unsigned long duration, vpx_enc_frame_flags_t flags, unsigned long deadline) {
  return rvk3e_svc_encode(as_priv(pp), img, pts, duration, flags, deadline);
}

const rvk_codec_cx_pkt_t* get_cxdata_entry(rvk_codec_priv_t* pp, vpx_codec_iter_t* iter) {
  return rvk3e_svc_get_cxdata(as_priv(pp), iter);
}

constexpr rvk_codec_ctrl_fn_map_t kCtrlMaps[] = {
    {RVKE_SET_SVC_TARGET_BITRATE, &rvk3e_svc_set_targetbr},
    {RVKE_GET_LAYER_TARGET_BITRATES, &rvk3e_svc_get_targetbr},
    {RVKE_SET_LAYER_TARGET_BITRATE, &rvk3e_svc_set_layer_targetbr},
    {RVKE_GET_LAYER_TARGET_BITRATE, &rvk3e_svc_get_layer_targetbr},
    {RVKE_RESET_BRCTRL, &rvk3e_svc_reset_brctrl},
    {RVKE_RECONSTRUCT_LAYERS, &rvk3e_svc_reconstruct_layer},
    {RVKE_GET_REQUIRED_BITRATE, &rvk3e_svc_get_required_bitrate},
    {RVKE_GET_ENCODING_BITRATE, &rvk3e_svc_get_encoding_bitrate},
    {VP8E_SET_TOKEN_PARTITIONS, &rvk3e_svc_set_token_partitions},
    {VP8E_SET_MAX_INTRA_BITRATE_PCT, &rvk3e_svc_set_rc_max_intra_bitrate_pct},
    {-1, nullptr},
};

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

bool _rvk3e_svc_alloc_layer_ctx(rvk3e_svc_priv_t* p, uint32_t i) {
  rvk3e_svc_layer_t* l = &p->layers[i];
  const bool avc = p->cfg.profile[i] == AVC;
  const rvk_codec_iface_t* iface = avc ? &rvk3_avc_cx_iface : &rvk3_cx_iface;
  if (i == 0) {
    l->cfg.rc_min_quantizer = 10;
    l->cfg.rc_max_quantizer = 30;
  } else if (i == 1) {
    l->cfg.rc_min_quantizer = 10;
    l->cfg.rc_max_quantizer = 45;
  }
  l->cfg.layer_header = 1;
  l->cfg.profile = avc ? AVC : VP8;
  if (rvk_codec_enc_init(&l->codec, iface, &l->cfg, 0) != VPX_CODEC_OK) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to initialize encoder context. idx:%d", static_cast<int>(i));
    _rvk3e_svc_free_layer_ctx(p, i);
    return false;
  }
  const uint32_t w = l->cfg.g_w, h = l->cfg.g_h;
  struct {
    vpx_image_t** img;
    const char* what;
  } const imgs[3] = {{&l->down_img, "down-scaled"}, {&l->up_img, "up-scaled"}, {&l->diff_img, "differential"}};
  for (const auto& m : imgs) {
    *m.img = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, w, h, 32);
    if (!*m.img) {
      OSM_LOG_ASSERT("Fail to allocate Layer-%d %s image. (%dx%d)", static_cast<int>(i), m.what, static_cast<int>(w),
                     static_cast<int>(h));
      _rvk3e_svc_free_layer_ctx(p, i);
      return false;
    }
  }
  if (i > 0) {
    const rvk_codec_enc_cfg_t& lower = p->layers[i - 1].cfg;
    if (!vpx_img_alloc(&l->recon, VPX_IMG_FMT_I420, lower.g_w, lower.g_h, 32)) {
      OSM_LOG_ASSERT("Fail to allocate Layer-%d reconstruction image. (%dx%d)", static_cast<int>(i),
                     static_cast<int>(lower.g_w), static_cast<int>(lower.g_h));
      _rvk3e_svc_free_layer_ctx(p, i);
      return false;
    }
    l->recon_allocated = 1;
  }
  return true;
}

void _rvk3e_svc_free_layer_ctx(rvk3e_svc_priv_t* p, uint32_t i) {
  rvk3e_svc_layer_t* l = &p->layers[i];
  for (vpx_image_t** img : {&l->down_img, &l->up_img, &l->diff_img}) {
    vpx_img_free(*img);
    *img = nullptr;
  }
  if (l->recon_allocated) {
    vpx_img_free(&l->recon);
    std::memset(&l->recon, 0, sizeof(l->recon));
    l->recon_allocated = 0;
  }
  l->ref_img = nullptr;
  if (l->codec.vpx.iface && l->codec.vpx.priv) rvk_codec_destroy(&l->codec);
  std::memset(&l->codec, 0, sizeof(l->codec));
}

int32_t _rvk3e_svc_set_target_bitrate(rvk3e_svc_priv_t* p, uint32_t target) {
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed codec targetbr from %u to %u kbps.", p->target_bitrate, target);
  p->target_bitrate = target;
  const uint32_t old_actual = p->actual_target_bitrate;
  uint32_t actual = 0;
  int32_t count = 0;
  const rvk3_svc_config_t& c = p->cfg;
  for (uint32_t i = 0; i < c.layer_cnt; ++i) {
    // A dependent layer needs the layer below encoded and able to hand out
    // its reconstruction, which an H.264 encoder cannot.
    bool encodable = static_cast<int32_t>(c.res_class[i]) <= p->src_class;
    if (encodable && c.res_class[i] == RVK3_RES_HD && !c.is_independent[i])
      encodable = i > 0 && p->layers[i - 1].do_encode;
    if (encodable && i > 0 && is_dependent(c, i)) encodable = c.profile[i - 1] == VP8 && p->layers[i - 1].do_encode;
    const uint32_t lt = c.target_br_kbps[i];
    if (c.is_requested[i] && actual + lt <= target && encodable) {
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Set Layer-%u to do encode. [is_requested:%d] [target_br:%d] [layer_target_br:%d] "
              "[actual_target_br:%d] [is_encodable:%d]",
              i, c.is_requested[i], static_cast<int>(target), static_cast<int>(lt), static_cast<int>(actual),
              encodable);
      switch_on(p, i, &actual);
      ++count;
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Set Layer-%u to don't encode. [is_requested:%d] [target_br:%d] [layer_target_br:%d] "
              "[actual_target_br:%d] [is_encodable:%d]",
              i, c.is_requested[i], static_cast<int>(target), static_cast<int>(lt), static_cast<int>(actual),
              encodable);
      p->layers[i].do_encode = 0;
    }
  }
  // Substitution: a requested layer that did not fit is served by the
  // nearest lower layer that is off and fits.
  for (uint32_t k = c.layer_cnt; k-- > 1;) {
    if (!c.is_requested[k] || p->layers[k].do_encode) continue;
    for (uint32_t j = k; j-- > 0;) {
      if (p->layers[j].do_encode) break;
      const uint32_t lt = c.target_br_kbps[j];
      if (actual + lt > target) continue;
      OSM_LOG(OSM_LOG_INFO, kTag,
              "Set Layer-%u to do encode. [is_requested:%d] [target_br:%d] [layer_target_br:%d] "
              "[actual_target_br:%d]",
              j, c.is_requested[j], static_cast<int>(target), static_cast<int>(lt), static_cast<int>(actual));
      switch_on(p, j, &actual);
      ++count;
      break;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed actual targetbr from %u to %u kbps. [encoding_lyr_cnt:%d]", old_actual, actual,
          count);
  p->actual_target_bitrate = actual;
  return count;
}

const rvk3_svc_config_t* rvk_codec_get_svc_config(int32_t profile) {
  if (profile == SVC_SW) return &kSvcSwLayout;
  if (profile == SVC_HW) return &kSvcHwLayout;
  return nullptr;
}

bool rvk3_svc_is_base_layer(int32_t profile, int32_t tid, int32_t sid) {
  const rvk3_svc_config_t* cfg = rvk_codec_get_svc_config(profile);
  if (!cfg) return false;
  if (tid == kAnyLayerId || sid == kAnyLayerId) return true;
  return tid >= 0 && sid >= 0 && static_cast<uint32_t>(tid) == cfg->temporal_id[0] &&
         static_cast<uint32_t>(sid) == cfg->spatial_id[0];
}

const rvk_codec_iface_t rvk3_svc_cx_iface = {
    "OdunaCorp RVK3 SVC Encoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER,
    &rvk3e_svc_init,
    &rvk3e_svc_destroy,
    kCtrlMaps,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, &encode_entry, &get_cxdata_entry, &rvk3e_svc_set_config, nullptr, nullptr, nullptr},
};
