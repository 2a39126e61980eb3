#include "media/nodes/cir_node_gs.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_gs_int.h"
#include "media/util/cir_audio_util_level.h"

namespace {

constexpr char kTag[] = "N.GS";

cir_node_gs_t* gs_of(cir_module_t* m) { return reinterpret_cast<cir_node_gs_t*>(m); }

void _node_gs_print_attr(cir_node_gs_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "GS attributes");
  cir_node_vqe_print_line(&p, "gain: %f", n->gain);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

bool set_volume(cir_node_gs_t* n) {
  return cir_audio_util_vol_set_volume(&n->vol, cir_audio_util_gain_to_db(static_cast<float>(n->gain)));
}

// Volume object for the format, without fades, at the active gain.
void init_volume(cir_node_gs_t* n) {
  cir_audio_util_vol_init(&n->vol, n->attr.channels, cir_node_vqe_rate(&n->attr), CIR_AUDIO_SAMPLE_TYPE_FLOATS16, 0);
  cir_audio_util_vol_set_fadein_time_ms(&n->vol, 0);
  cir_audio_util_vol_set_fadeout_time_ms(&n->vol, 0);
  set_volume(n);
}

bool _node_gs_init(cir_module_t* m, const char*, void*) {
  cir_node_gs_t* n = gs_of(m);
  n->gain = 1.0;
  n->pending_gain = 1.0;
  return true;
}

bool _node_gs_open(cir_module_t* m, void* arg) {
  cir_node_gs_t* n = gs_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  cir_node_vqe_filter_renew(&n->probe_filter, &n->attr);
  init_volume(n);
  _node_gs_print_attr(n, "node_gs open");
  OSM_LOG(OSM_LOG_INFO, kTag, "gs opened fs:%d, ch:%d", static_cast<int>(cir_node_vqe_rate(&n->attr)),
          static_cast<int>(n->attr.channels));
  return true;
}

bool _node_gs_close(cir_module_t* m) {
  cir_node_vqe_filter_drop(&gs_of(m)->probe_filter);
  return true;
}

bool _node_gs_uninit(cir_module_t* m) {
  cir_node_gs_t* n = gs_of(m);
  _node_gs_close(m);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  return true;
}

bool _node_gs_reset(cir_module_t* m, bool) {
  init_volume(gs_of(m));
  return true;
}

int32_t _node_gs_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_gs_t* n = gs_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, n->probe_filter, frame);
  cir_audio_util_vol_process(&n->vol, cir_frame_get_payload(frame), cir_node_vqe_frame_size(&n->attr));
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_gs_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &gs_of(m)->probe, nullptr);
}

int32_t _node_gs_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_GS_GAIN) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, double*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = gs_of(m)->gain;
  return CIR_OK;
}

int32_t _node_gs_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_GS_GAIN) return cir_node_vqe_unknown_key(kTag, key);
  const double v = va_arg(*args, double);
  if (!cir_node_vqe_in_range_double(kTag, key, v, kCirNodeGsMin, kCirNodeGsMax)) return CIR_ERROR_INVALID_VALUE;
  gs_of(m)->pending_gain = v;
  return CIR_OK;
}

int32_t _node_gs_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_gs_t* n = gs_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_GS_GAIN) return cir_node_vqe_unknown_key(kTag, key);
  const double v = va_arg(*args, double);
  if (!cir_node_vqe_in_range_double(kTag, key, v, kCirNodeGsMin, kCirNodeGsMax)) return CIR_ERROR_INVALID_VALUE;
  if (v != n->gain) OSM_LOG(OSM_LOG_INFO, kTag, "gain has been changed from %f to %f", n->gain, v);
  n->gain = v;
  n->pending_gain = v;
  if (!set_volume(n)) {
    _node_gs_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_gs_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_gs_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_gs_t* n = gs_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->gain = n->pending_gain;
  if (!set_volume(n)) {
    _node_gs_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_gs_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_gs_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_gs_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_gs_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_gs_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_gs_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "gs",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_gs_init, _node_gs_open, nullptr, nullptr, _node_gs_close, _node_gs_uninit, nullptr, nullptr, _node_gs_reset,
     nullptr, _node_gs_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_gs_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "gs", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_gs_t)), &kDef);
}
