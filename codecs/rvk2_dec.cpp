#include "codecs/rvk2_dec.h"

namespace {

vpx_codec_err_t rvk2d_init(rvk_vpx_ctx_t*) { return VPX_CODEC_INCAPABLE; }

}  // namespace

const rvk_codec_iface_t rvk2_dx_iface = {
    "Quarn-Cirra Project RVK2 Decoder v1.6.1",
    RVK_CODEC_ABI_VERSION,
    RVK_CODEC_CAP_DECODER | RVK_CODEC_CAP_INPUT_FRAGMENTS,
    &rvk2d_init,
    nullptr,
    nullptr,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
