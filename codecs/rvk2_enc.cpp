#include "codecs/rvk2_enc.h"

namespace {

vpx_codec_err_t rvk2e_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

constexpr rvk_codec_enc_cfg_map_t kEncCfgMaps[] = {
    {0, rvk_codec_vp8_default_cfg(640, 480, 2, VPX_VBR)},
};

}  // namespace

const rvk_codec_iface_t rvk2_cx_iface = {
    "OdunaCorp. RVK2 Encoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_ENCODER | RVK_CODEC_CAP_PSNR | RVK_CODEC_CAP_OUTPUT_PARTITION,
    &rvk2e_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, kEncCfgMaps, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
