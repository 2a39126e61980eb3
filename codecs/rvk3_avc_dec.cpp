#include "codecs/rvk3_avc_dec.h"

namespace {

vpx_codec_err_t rvk3d_avc_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

}  // namespace

bool avc_codec_rvk3_dx_support(void) { return false; }

const rvk_codec_iface_t rvk3_avc_dx_iface = {
    "OdunaCorp RVK3 AVC Decoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER,
    &rvk3d_avc_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
