/*
 * Judges audio blocks as voice or silence, writes the verdict into the frame's info record and
 * signal type, and passes the same frame on. Init borrows the detector; open builds the filters
 * and the band buffer that the media handler uses, and close drops them. The intensity exists
 * twice: the set control writes the pending value, apply copies it to the active one and hands it
 * to the detector, and modify changes both and the detector in one step. Open and reset start the
 * detector anew with the active value.
 */
#include "media/nodes/cir_node_vad.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_vad_int.h"
#include "runtime/osm_mem.h"

namespace {

constexpr char kTag[] = "N.VAD";
constexpr int32_t kDefault = 1;

// The cast relies on mod being the first member of the node record.
cir_node_vad_t* vad_of(cir_module_t* m) { return reinterpret_cast<cir_node_vad_t*>(m); }

void _node_vad_print_attr(cir_node_vad_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "VAD attributes");
  cir_node_vqe_print_line(&p, "Intensity: %d", n->intensity);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

bool _node_vad_init(cir_module_t* m, const char*, void* arg) {
  cir_node_vad_t* n = vad_of(m);
  if (!arg) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init vad node");
    return false;
  }
  n->vad = static_cast<cir_vqe_vad_t*>(arg);
  // Both values start equal, so an apply before any set leaves the default in force.
  n->intensity = kDefault;
  n->pending_intensity = kDefault;
  return true;
}

// Open and uninit run this too, so it can run twice in a row; clearing bands keeps a second run
// from releasing the same buffer again.
bool _node_vad_close(cir_module_t* m) {
  cir_node_vad_t* n = vad_of(m);
  cir_node_vqe_filter_drop(&n->filter);
  cir_node_vqe_filter_drop(&n->probe_filter);
  osm_mem_release(n->bands);
  n->bands = nullptr;
  return true;
}

bool _node_vad_open(cir_module_t* m, void* arg) {
  cir_node_vad_t* n = vad_of(m);
  // The attribute is checked before the old resources go: a refused open leaves the earlier
  // filters and band buffer in place.
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  _node_vad_close(m);
  cir_node_vqe_filter_renew(&n->filter, &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter, &n->attr);
  // Room for one block with all its channels: a frame size of 480 and two channels give 960
  // floats.
  n->bands = static_cast<float*>(osm_mem_calloc(
      nullptr, 8, static_cast<size_t>(cir_node_vqe_frame_size(&n->attr)) * n->attr.channels, sizeof(float)));
  if (!n->bands) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return false;
  }
  cir_vqe_vad_init(n->vad, CIR_NODE_VAD_RATE);
  // The likelihood follows the init, here and in reset, so a freshly started detector gets the
  // node's active intensity.
  cir_vqe_vad_set_likelihood(n->vad, n->intensity);
  _node_vad_print_attr(n, "node_vad open");
  OSM_LOG(OSM_LOG_INFO, kTag, "vad opened bw:%s, ch:%d", cir_audio_bw_type_to_str(n->attr.bw_type),
          static_cast<int>(n->attr.channels));
  return true;
}

bool _node_vad_uninit(cir_module_t* m) {
  cir_node_vad_t* n = vad_of(m);
  _node_vad_close(m);
  // Close leaves the probe alone, so it outlives a reopen and is released here.
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  n->vad = nullptr;
  return true;
}

// Restarts the detector but keeps the filters, the band buffer and a pending intensity that was
// not applied yet.
bool _node_vad_reset(cir_module_t* m, bool) {
  cir_node_vad_t* n = vad_of(m);
  cir_vqe_vad_init(n->vad, CIR_NODE_VAD_RATE);
  cir_vqe_vad_set_likelihood(n->vad, n->intensity);
  return true;
}

int32_t _node_vad_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vad_t* n = vad_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  // Nothing below checks the payload again before it is read as floats.
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  // The probe gets its copy before the verdict is written into the frame.
  cir_node_vqe_probe_copy(m, n->probe, n->probe_filter, frame);
  const auto* input = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
  if (n->attr.bw_type != CIR_AUDIO_BW_TYPE_WB && !info->band_split && n->filter && n->bands) {
    cir_audio_util_band_filter_analysis(n->filter, input, n->bands);
    input = n->bands;
  }
  cir_vqe_vad_process(n->vad, input);
  const bool voice = cir_vqe_vad_has_voice(n->vad);
  info->voice = voice ? 1 : 0;
  cir_audio_frame_set_signal_type(frame, voice ? CIR_AUDIO_SIGNAL_TYPE_VOICED : CIR_AUDIO_SIGNAL_TYPE_SILENCE);
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_vad_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &vad_of(m)->probe, nullptr);
}

// Returns the active value: after a set, the old one is read until apply runs.
int32_t _node_vad_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_VAD_INTENSITY) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, int32_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = vad_of(m)->intensity;
  return CIR_OK;
}

// The detector is not touched here. A refused value such as 4 leaves the pending one as it was.
int32_t _node_vad_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_VAD_INTENSITY) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!cir_node_vqe_in_range_int(kTag, key, v, 0, 3)) return CIR_ERROR_INVALID_VALUE;
  vad_of(m)->pending_intensity = v;
  return CIR_OK;
}

int32_t _node_vad_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_vad_t* n = vad_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_VAD_INTENSITY) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!cir_node_vqe_in_range_int(kTag, key, v, 0, 3)) return CIR_ERROR_INVALID_VALUE;
  if (v != n->intensity) OSM_LOG(OSM_LOG_INFO, kTag, "intensity has been changed from %d to %d", n->intensity, v);
  n->intensity = v;
  // The pending value follows, or a later apply would bring back an older set: set 3, modify 1,
  // apply gives 1, not 3.
  n->pending_intensity = v;
  if (!cir_vqe_vad_set_likelihood(n->vad, v)) {
    _node_vad_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_vad_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_vad_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_vad_t* n = vad_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->intensity = n->pending_intensity;
  if (!cir_vqe_vad_set_likelihood(n->vad, n->intensity)) {
    _node_vad_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_vad_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_vad_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_vad_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_vad_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_vad_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_vad_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "vad",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_vad_init, _node_vad_open, nullptr, nullptr, _node_vad_close, _node_vad_uninit, nullptr, nullptr,
     _node_vad_reset, nullptr, _node_vad_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_vad_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "vad", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_vad_t)), &kDef);
}
