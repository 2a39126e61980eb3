// The gateway audio packetizer. Controls, transitions and packets run on the
// stream's task queue; each packet is handled within its own call.
#include "media/nodes/cir_node_q2w_aud_pack.h"

#include <cmath>
#include <cstdarg>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_q2w_aud_pack_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.W2Q.APK";
constexpr char kName[] = "q2w_aud_pack";
constexpr float kNoLevelDb = -127.f;
constexpr uint32_t kElemBufSize = 160;

cir_node_q2w_aud_pack_t* pack_of(cir_module_t* m) { return reinterpret_cast<cir_node_q2w_aud_pack_t*>(m); }

bool _node_q2w_aud_pack_ok(cir_module_t*) { return true; }
bool _node_q2w_aud_pack_init(cir_module_t*, const char*, void*) {
  OSM_LOG(OSM_LOG_INFO, kTag, "Initialized (rtp extension ali id=0)");
  return true;
}

bool _node_q2w_aud_pack_open(cir_module_t* m, void* arg) {
  if (!cir_node_audio_check_open(static_cast<const cir_media_attr_t*>(arg), false, CIR_AUDIO_SAMPLE_TYPE_UNKNOWN,
                                 nullptr, __func__))
    return false;
  pack_of(m)->ali_id = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Opened (rtp extension ali id=0)");
  return true;
}

int32_t _node_q2w_aud_pack_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vqe_check_queue(m);
  const uint32_t id = pack_of(m)->ali_id;
  cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  if (id != 0) {
    const int kind = r.ext.type;
    if (kind != CIR_RTP_EXTENSION_TYPE_UNKNOWN && kind != CIR_RTP_EXTENSION_TYPE_2BYTE) {
      OSM_LOG_ASSERT("Extension Type is not 2byte header %s", cir_rtp_extension_type_to_str(kind));
      return CIR_ERROR_NOT_SUPPORTED;
    }
    uint32_t signal = CIR_AUDIO_SIGNAL_TYPE_SILENCE;
    float level = kNoLevelDb;
    cir_audio_frame_get_signal_type(frame, &signal);
    cir_audio_frame_get_audio_processed_level(frame, &level);
    uint8_t elem[kElemBufSize];
    const int len = cir_rtp_xtn_elem_ali_encode(signal != CIR_AUDIO_SIGNAL_TYPE_SILENCE ? 1 : 0,
                                                cir_node_gw_aud_level_value(level), static_cast<uint8_t>(id), elem,
                                                sizeof elem);
    if (len <= 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode rtp extension audio level indication");
    } else if (cir_rtp_extension_add_elem(&r.ext, elem, static_cast<uint32_t>(len), CIR_RTP_EXTENSION_TYPE_2BYTE)) {
      r.x = 1;
    }
  }
  r.xseq = -1;
  return cir_unit_send_frame(&m->unit, frame);
}

int32_t _node_q2w_aud_pack_on_enable_ali(cir_module_t* m, uint32_t, va_list* args) {
  const uint32_t id = va_arg(*args, uint32_t);
  if (id < 1 || id > 255) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid elem id %u for Rtp Extension (ALI) ", id);
    return CIR_ERROR_INVALID_VALUE;
  }
  pack_of(m)->ali_id = id;
  OSM_LOG(OSM_LOG_INFO, kTag, "Enable rtp extension ali id=%u", id);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_GW_AUD_CTRL_ENABLE_ALI, _node_q2w_aud_pack_on_enable_ali, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    1,
    1,
    {_node_q2w_aud_pack_init, _node_q2w_aud_pack_open, nullptr, nullptr, _node_q2w_aud_pack_ok,
     _node_q2w_aud_pack_ok, nullptr, nullptr, nullptr, nullptr, _node_q2w_aud_pack_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

uint8_t cir_node_gw_aud_level_value(float level_db) {
  if (std::isnan(level_db)) return 127;
  const double below = 0.5 - static_cast<double>(level_db);
  if (!(below > 0.0)) return 0;
  return below >= 127.0 ? 127 : static_cast<uint8_t>(below);
}

bool cir_node_q2w_aud_pack_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, kName, "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_q2w_aud_pack_t)), &kDef);
}
