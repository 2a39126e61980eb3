#include "codecs/rvk3_svc_enc.h"

namespace {

// The two dependent layouts: QVGA independent, VGA and HD coded over the
// layer below; SVC_HW codes its VGA layer with H.264.
constexpr rvk3_svc_config_t make_layout(uint32_t vga_profile) {
  rvk3_svc_config_t c{};
  c.layer_cnt = 3;
  c.ref_lyr_idx = 1;
  const uint8_t independent[3] = {1, 0, 0};
  const uint32_t profile[3] = {0, vga_profile, 0};
  const uint32_t target[3] = {300, 700, 500};
  const uint32_t min[3] = {200, 500, 400};
  const uint32_t max[3] = {400, 900, 600};
  for (int i = 0; i < 3; ++i) {
    c.is_independent[i] = independent[i];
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

constexpr rvk3_svc_config_t kSvcSwLayout = make_layout(0);
constexpr rvk3_svc_config_t kSvcHwLayout = make_layout(1);

// A temporal or spatial id of 6 always counts as the base layer.
constexpr int32_t kAnyLayerId = 6;

vpx_codec_err_t rvk3e_svc_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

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
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
