// Mutated video packets and header-extension blocks through the "vid_depack"
// node: standard (VP8, H.264) or own flavour (RVK3, layered), over RTP or
// MXTP, with an orientation element id and the simulcast layer header.
#include "fuzz/cir_node_gw_depack_fuzz.h"
#include "media/nodes/cir_node_vid_depack.h"

namespace {

void Setup(cir_module_t*, uint8_t sel, cir_media_attr_t* attr, osm_ova_t** init) {
  static const uint32_t codecs[] = {CIR_VIDEO_CODEC_TYPE_VP8, CIR_VIDEO_CODEC_TYPE_AVC, CIR_VIDEO_CODEC_TYPE_RVK3,
                                    CIR_VIDEO_CODEC_TYPE_SVC_SW};
  attr->media_type = CIR_MEDIA_TYPE_VIDEO;
  attr->u.video.codec_type = codecs[sel & 3];
  *init = osm_ova_create(nullptr, 1, "depack_init_param");
  osm_ova_put(*init, static_cast<int32_t>((sel >> 2) & 1));
  osm_ova_put(*init, static_cast<uint32_t>(0x10001));
  osm_ova_put(*init, static_cast<uint32_t>(sel >> 5 & 3));
}

void Ctrl(cir_module_t* m, uint8_t sel, uint8_t id) {
  cir_module_ctrl(m, CIR_NODE_VID_CTRL_ENABLE_CVO, static_cast<uint32_t>(id));
  if (sel & 0x08) cir_module_ctrl(m, CIR_NODE_VID_CTRL_ENABLE_SIMULCAST, 0x20001u, 0u, 2u);
  if (!(sel & 0x80)) cir_module_ctrl(m, CIR_NODE_VID_CTRL_MXTP_IN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gwfuzz::State st("vid_depack");
  return gwfuzz::Fuzz(&st, data, size, Setup, Ctrl);
}
