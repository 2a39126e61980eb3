#include "codecs/rvk3_enc.h"

namespace {

vpx_codec_err_t rvk3e_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(320, 240, 1, VPX_CBR)},
};

}  // namespace

const rvk_codec_iface_t rvk3_cx_iface = {
    "OdunaCorp RVK3 Encoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER | RVK_CODEC_CAP_PSNR | RVK_CODEC_CAP_OUTPUT_PARTITION,
    &rvk3e_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
