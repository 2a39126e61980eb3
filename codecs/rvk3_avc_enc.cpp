#include "codecs/rvk3_avc_enc.h"

namespace {

vpx_codec_err_t rvk3e_avc_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

bool avc_codec_rvk3_cx_support(void) { return false; }

const rvk_codec_iface_t rvk3_avc_cx_iface = {
    "OdunaCorp RVK3 AVC Encoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER,
    &rvk3e_avc_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
