#include "media/nodes/cir_node_ns.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_ns_int.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "N.NS";
constexpr cir_node_ns_attrs_t kDefaults = {1, 0};

cir_node_ns_t* ns_of(cir_module_t* m) { return reinterpret_cast<cir_node_ns_t*>(m); }

void _node_ns_print_attr(cir_node_ns_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "NS attributes");
  cir_node_vqe_print_line(&p, "Intensity: %d", n->attrs.intensity);
  cir_node_vqe_print_line(&p, "bypass ns processing(0:Normal, 1:Bypass): %d", n->attrs.bypass);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

// The intensity first; the bypass only once the intensity was taken.
bool apply_attrs(cir_node_ns_t* n) {
  if (!n->ns || !cir_vqe_ns_set_intensity(n->ns, n->attrs.intensity)) return false;
  cir_vqe_ns_set_bypass(n->ns, n->attrs.bypass ? 1 : 0);
  return true;
}

bool _node_ns_init(cir_module_t* m, const char*, void* arg) {
  cir_node_ns_t* n = ns_of(m);
  auto* pack = static_cast<osm_ova_t*>(arg);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init ns node");
    return false;
  }
  n->ns = osm_ova_next_as<cir_vqe_ns_t*>(pack);
  n->ns_type = osm_ova_next_as<uint32_t>(pack);
  n->attrs = kDefaults;
  n->pending = kDefaults;
  OSM_LOG(OSM_LOG_INFO, kTag, "node_ns init complete. ns_type:%s", cir_audio_ns_type_to_str(n->ns_type));
  return true;
}

bool _node_ns_open(cir_module_t* m, void* arg) {
  cir_node_ns_t* n = ns_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  cir_node_vqe_filter_renew(&n->filter, &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter, &n->attr);
  const uint32_t rate = cir_node_vqe_rate(&n->attr);
  if (n->ns) cir_vqe_ns_init(n->ns, n->attr.channels, rate);
  apply_attrs(n);
  _node_ns_print_attr(n, "node_ns open");
  OSM_LOG(OSM_LOG_INFO, kTag, "ns opened fs:%d, ch:%d", static_cast<int>(rate), static_cast<int>(n->attr.channels));
  return true;
}

bool _node_ns_close(cir_module_t* m) {
  cir_node_ns_t* n = ns_of(m);
  cir_node_vqe_filter_drop(&n->filter);
  cir_node_vqe_filter_drop(&n->probe_filter);
  return true;
}

bool _node_ns_uninit(cir_module_t* m) {
  cir_node_ns_t* n = ns_of(m);
  _node_ns_close(m);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  n->ns = nullptr;
  return true;
}

bool _node_ns_reset(cir_module_t* m, bool) {
  cir_node_ns_t* n = ns_of(m);
  if (n->ns) cir_vqe_ns_init(n->ns, n->attr.channels, cir_node_vqe_rate(&n->attr));
  apply_attrs(n);
  return true;
}

int32_t _node_ns_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_ns_t* n = ns_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, n->probe_filter, frame);
  if (n->attr.bw_type != CIR_AUDIO_BW_TYPE_WB) {
    if (n->ns_type == CIR_VQE_NS_TYPE_WEBRTC && !info->band_split)
      cir_node_vqe_split(n->filter, frame, info);
    else if ((n->ns_type == CIR_VQE_NS_TYPE_MLNS || n->ns_type == CIR_VQE_NS_TYPE_MLNS_LIGHT) && info->band_split)
      cir_node_vqe_merge(n->filter, frame, info);
  }
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  // The level before suppression, on the form the block has now.
  const double power = cir_audio_util_power_calc(pcm, cir_node_vqe_frame_size(&n->attr), n->attr.sample_type);
  cir_audio_frame_set_audio_input_level(frame, cir_audio_util_power_to_db(power, n->attr.sample_type));
  if (n->ns) cir_vqe_ns_process(n->ns, pcm);
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_ns_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &ns_of(m)->probe, nullptr);
}

bool known(int32_t key) { return key == CIR_VQE_KEY_NS_INTENSITY || key == CIR_VQE_KEY_NS_BYPASS; }

int32_t* field(cir_node_ns_attrs_t* a, int32_t key) {
  return key == CIR_VQE_KEY_NS_INTENSITY ? &a->intensity : &a->bypass;
}

bool in_range(int32_t key, int32_t value) {
  return cir_node_vqe_in_range_int(kTag, key, value, 0, key == CIR_VQE_KEY_NS_INTENSITY ? 3 : 1);
}

int32_t _node_ns_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, int32_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = *field(&ns_of(m)->attrs, key);
  return CIR_OK;
}

int32_t _node_ns_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  *field(&ns_of(m)->pending, key) = v;
  return CIR_OK;
}

int32_t _node_ns_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_ns_t* n = ns_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  int32_t* active = field(&n->attrs, key);
  if (*active != v)
    OSM_LOG(OSM_LOG_INFO, kTag,
            key == CIR_VQE_KEY_NS_INTENSITY ? "intensity has been changed from %d to %d"
                                            : "bypass_ns(0:normal, 1:bypass) has been changed from %d to %d",
            *active, v);
  *active = v;
  *field(&n->pending, key) = v;
  if (!apply_attrs(n)) {
    _node_ns_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_ns_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_ns_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_ns_t* n = ns_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->attrs = n->pending;
  if (!apply_attrs(n)) {
    _node_ns_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_ns_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_ns_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_ns_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_ns_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_ns_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_ns_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "ns",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_ns_init, _node_ns_open, nullptr, nullptr, _node_ns_close, _node_ns_uninit, nullptr, nullptr, _node_ns_reset,
     nullptr, _node_ns_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_ns_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "ns", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_ns_t)), &kDef);
}
