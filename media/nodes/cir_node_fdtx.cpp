#include "media/nodes/cir_node_fdtx.h"

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_fdtx_int.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.FDTX";

cir_node_fdtx_t* fdtx_of(cir_module_t* m) { return reinterpret_cast<cir_node_fdtx_t*>(m); }

bool _node_fdtx_ok(cir_module_t*) { return true; }
bool _node_fdtx_init(cir_module_t*, const char*, void*) { return true; }

bool _node_fdtx_open(cir_module_t* m, void* arg) {
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!cir_node_audio_check_open(attr, false, CIR_AUDIO_SAMPLE_TYPE_UNKNOWN, nullptr, __func__)) return false;
  cir_node_fdtx_t* n = fdtx_of(m);
  n->peak_db = kCirNodeFdtxPeakAtOpenDb;
  n->dtx = false;
  OSM_LOG(OSM_LOG_INFO, kTag, "fdtx opened codec=%s", cir_audio_codec_type_to_str(attr->u.audio.codec_type));
  return true;
}

// Marks the frame as the run asks; frames without signal type or level are
// passed on unmarked.
int32_t _node_fdtx_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_fdtx_t* n = fdtx_of(m);
  uint32_t sig = 0;
  float level = 0.f;
  const bool has_sig = cir_audio_frame_get_signal_type(frame, &sig) == CIR_OK;
  const bool has_level = cir_audio_frame_get_audio_processed_level(frame, &level) == CIR_OK;
  if (!has_sig || !has_level) {
    OSM_LOG(OSM_LOG_CRIT, kTag,
            "Failed to decide nodata frame. Required information was not set in audio extra description, "
            "sig_type was%s set, audio_level was%s set",
            has_sig ? "" : " not", has_level ? "" : " not");
  } else {
    if (level > n->peak_db) n->peak_db = level;
    const bool quiet = sig == CIR_AUDIO_SIGNAL_TYPE_SILENCE && n->peak_db >= level + kCirNodeFdtxQuietBelowPeakDb;
    if (!quiet) {
      n->quiet_count = 0;
      n->dtx = false;
    } else if (++n->quiet_count >= CIR_NODE_FDTX_SID_AT) {
      if (n->quiet_count <= CIR_NODE_FDTX_SID_AFTER && n->dtx) {
        cir_audio_frame_set_no_data(frame, 1);
      } else {
        cir_audio_frame_set_silence_indication(frame, 1);
        n->quiet_count = CIR_NODE_FDTX_SID_AT;
      }
      n->dtx = true;
    }
  }
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

const cir_module_def_t kDef = {
    "fdtx",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_fdtx_init, _node_fdtx_open, nullptr, nullptr, _node_fdtx_ok, _node_fdtx_ok, nullptr, nullptr, nullptr,
     nullptr, _node_fdtx_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_fdtx_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "fdtx", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_fdtx_t)), &kDef);
}
