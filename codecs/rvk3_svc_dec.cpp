#include "codecs/rvk3_svc_dec.h"

namespace {

vpx_codec_err_t rvk3d_svc_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

}  // namespace

const rvk_codec_iface_t rvk3_svc_dx_iface = {
    "OdunaCorp RVK3 SVC Decoder",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER,
    &rvk3d_svc_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
