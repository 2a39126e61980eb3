// Mutated Opus packets and header-extension blocks through the
// "w2q_aud_depack" node: its own libopus decode and classification, the TOC
// check and the audio-level element.
#include "fuzz/cir_node_gw_depack_fuzz.h"
#include "media/nodes/cir_node_w2q_aud_depack.h"

namespace {

void Setup(cir_module_t*, uint8_t, cir_media_attr_t* attr, osm_ova_t** init) {
  attr->media_type = CIR_MEDIA_TYPE_AUDIO;
  attr->u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_OPUS;
  attr->u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  attr->u.audio.channels = 1;
  *init = nullptr;
}

void Ctrl(cir_module_t* m, uint8_t, uint8_t id) {
  cir_module_ctrl(m, CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, static_cast<uint32_t>(id));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gwfuzz::State st("w2q_aud_depack");
  return gwfuzz::Fuzz(&st, data, size, Setup, Ctrl);
}
