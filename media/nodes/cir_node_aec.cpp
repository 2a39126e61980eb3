#include "media/nodes/cir_node_aec.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_aec_int.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "N.AEC";
constexpr cir_node_aec_attrs_t kDefaults = {5, 0, 1};

cir_node_aec_t* aec_of(cir_module_t* m) { return reinterpret_cast<cir_node_aec_t*>(m); }

const char* on_off(int32_t v) { return v ? "enabled" : "disabled"; }

void _node_aec_print_attr(cir_node_aec_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "AEC attributes");
  cir_node_vqe_print_line(&p, "Intensity: %d", n->attrs.intensity);
  cir_node_vqe_print_line(&p, "Enable extend filter: %d", n->attrs.extend_filter);
  cir_node_vqe_print_line(&p, "Enable metrics: %d", n->attrs.metrics);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

bool apply_attrs(cir_node_aec_t* n) {
  return cir_vqe_aec_set_attr(n->aec, n->attrs.intensity, n->attrs.extend_filter, n->attrs.metrics);
}

// LEGACY works on bands, AEC3 on the full band; at WB nothing changes.
void band_form(cir_node_aec_t* n, cir_audio_util_band_filter_t* filter, cir_frame_t* frame,
               cir_vqe_frame_info_t* info) {
  if (n->attr.bw_type == CIR_AUDIO_BW_TYPE_WB) return;
  if (n->aec_type == CIR_VQE_AEC_TYPE_LEGACY && !info->band_split)
    cir_node_vqe_split(filter, frame, info);
  else if (n->aec_type == CIR_VQE_AEC_TYPE_AEC3 && info->band_split)
    cir_node_vqe_merge(filter, frame, info);
}

bool _node_aec_init(cir_module_t* m, const char*, void* arg) {
  cir_node_aec_t* n = aec_of(m);
  auto* pack = static_cast<osm_ova_t*>(arg);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init aec node, ext_inst is null");
    return false;
  }
  n->aec_type = osm_ova_next_as<uint32_t>(pack);
  n->aec = cir_vqe_aec_create(n->aec_type);
  n->attrs = kDefaults;
  n->pending = kDefaults;
  OSM_LOG(OSM_LOG_INFO, kTag, "node_aec init complete. aec_type:%s", cir_audio_aec_type_to_str(n->aec_type));
  return true;
}

void release_filters(cir_node_aec_t* n) {
  cir_node_vqe_filter_drop(&n->filter);
  cir_node_vqe_filter_drop(&n->ref_filter);
  cir_node_vqe_filter_drop(&n->probe_filter[0]);
  cir_node_vqe_filter_drop(&n->probe_filter[1]);
}

bool _node_aec_open(cir_module_t* m, void* arg) {
  cir_node_aec_t* n = aec_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  if (!n->aec) {
    OSM_LOG_ASSERT("aec_impl is NULL, aec_type:%s", cir_audio_aec_type_to_str(n->aec_type));
    return false;
  }
  cir_node_vqe_filter_renew(&n->filter, &n->attr);
  cir_node_vqe_filter_renew(&n->ref_filter, &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter[0], &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter[1], &n->attr);
  const uint32_t rate = cir_node_vqe_rate(&n->attr);
  // Failures of the canceller here are not the open's: the line runs on.
  cir_vqe_aec_init(n->aec, n->attr.channels, rate);
  apply_attrs(n);
  _node_aec_print_attr(n, "node_aec open");
  OSM_LOG(OSM_LOG_INFO, kTag, "aec opened fs:%d, ch:%d", static_cast<int>(rate), static_cast<int>(n->attr.channels));
  return true;
}

bool _node_aec_close(cir_module_t* m) {
  release_filters(aec_of(m));
  return true;
}

bool _node_aec_uninit(cir_module_t* m) {
  cir_node_aec_t* n = aec_of(m);
  release_filters(n);
  for (auto*& p : n->probes) {
    cir_mediaprobe_release(p);
    p = nullptr;
  }
  cir_vqe_aec_release(n->aec);
  n->aec = nullptr;
  return true;
}

bool _node_aec_reset(cir_module_t* m, bool) {
  cir_node_aec_t* n = aec_of(m);
  cir_vqe_aec_init(n->aec, n->attr.channels, cir_node_vqe_rate(&n->attr));
  apply_attrs(n);
  return true;
}

int32_t _node_aec_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_aec_t* n = aec_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probes[CIR_NODE_AEC_PROBE_TAR], n->probe_filter[CIR_NODE_AEC_PROBE_TAR], frame);
  band_form(n, n->filter, frame, info);
  cir_vqe_aec_process(n->aec, reinterpret_cast<float*>(cir_frame_get_payload(frame)), &n->echo_out,
                      n->echo_path_change);
  n->echo_path_change = 0;
  cir_vqe_aec_metrics_t metrics;
  cir_vqe_aec_get_metrics(n->aec, &metrics);
  info->echo = n->echo_out != 0 ? 1 : 0;
  info->aec_metric_word0 = metrics.metric_word0;
  info->aec_level1 = metrics.level1;
  info->aec_level2 = metrics.level2;
  info->aec_level3 = metrics.level3;
  info->aec_level4 = metrics.level4;
  info->aec_level5 = metrics.level5;
  info->aec_level6 = metrics.level6;
  info->aec_level7 = metrics.level7;
  info->aec_metric_word1 = metrics.metric_word1;
  info->aec_delay_ms = metrics.echo_delay_ms;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_aec_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_node_vqe_ctrl_two_probes(m, args, aec_of(m)->probes);
}

bool in_range(int32_t key, int32_t value) {
  const int32_t hi = key == CIR_VQE_KEY_AEC_INTENSITY ? 6 : 1;
  return cir_node_vqe_in_range_int(kTag, key, value, 0, hi);
}

bool known(int32_t key) {
  return key == CIR_VQE_KEY_AEC_INTENSITY || key == CIR_VQE_KEY_AEC_EXTEND_FILTER || key == CIR_VQE_KEY_AEC_METRICS;
}

int32_t* field(cir_node_aec_attrs_t* a, int32_t key) {
  switch (key) {
    case CIR_VQE_KEY_AEC_INTENSITY:
      return &a->intensity;
    case CIR_VQE_KEY_AEC_EXTEND_FILTER:
      return &a->extend_filter;
    default:
      return &a->metrics;
  }
}

int32_t _node_aec_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_aec_t* n = aec_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, int32_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = *field(&n->attrs, key);
  return CIR_OK;
}

int32_t _node_aec_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_aec_t* n = aec_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  *field(&n->pending, key) = v;
  return CIR_OK;
}

int32_t _node_aec_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_aec_t* n = aec_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (!known(key)) return cir_node_vqe_unknown_key(kTag, key);
  const int32_t v = va_arg(*args, int32_t);
  if (!in_range(key, v)) return CIR_ERROR_INVALID_VALUE;
  if (key == CIR_VQE_KEY_AEC_INTENSITY) return _node_aec_modify_intensity(n, v);
  int32_t* active = field(&n->attrs, key);
  if (*active != v)
    OSM_LOG(OSM_LOG_INFO, kTag,
            key == CIR_VQE_KEY_AEC_EXTEND_FILTER ? "Extend filter's status has been changed from %s to %s"
                                                 : "Metric's status has been changed from %s to %s",
            on_off(*active), on_off(v));
  *active = v;
  *field(&n->pending, key) = v;
  if (!apply_attrs(n)) {
    _node_aec_print_attr(n, "Failed to apply modified attr");
    return CIR_ERROR;
  }
  _node_aec_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

int32_t _node_aec_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_aec_t* n = aec_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->attrs = n->pending;
  if (!apply_attrs(n)) {
    _node_aec_print_attr(n, "Failed to apply attr. On ctrl apply all");
    return CIR_ERROR;
  }
  _node_aec_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

int32_t _node_aec_ctrl_on_metrics(cir_module_t* m, uint32_t, va_list* args) {
  auto* out = va_arg(*args, cir_vqe_aec_metrics_t*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  cir_vqe_aec_get_metrics(aec_of(m)->aec, out);
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_aec_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_aec_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_aec_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_aec_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_aec_ctrl_on_modify, nullptr},
    {CIR_VQE_CTRL_AEC_METRICS, _node_aec_ctrl_on_metrics, nullptr},
};

const cir_module_def_t kDef = {
    "aec",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_aec_init, _node_aec_open, nullptr, nullptr, _node_aec_close, _node_aec_uninit, nullptr, nullptr,
     _node_aec_reset, nullptr, _node_aec_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

int32_t _node_aec_modify_intensity(cir_node_aec_t* n, int32_t intensity) {
  if (intensity != n->attrs.intensity) {
    if (!cir_vqe_aec_set_intensity(n->aec, intensity)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to change intensity(%d)", intensity);
      return CIR_ERROR;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "Intensity has been changed from %d to %d", n->attrs.intensity, intensity);
  }
  n->attrs.intensity = intensity;
  n->pending.intensity = intensity;
  return CIR_OK;
}

extern "C" int32_t cir_node_aec_process_ref(cir_module_t* node, cir_frame_t* frame) {
  if (!node) {
    OSM_LOG_ASSERT("node_aec is NULL");
    return CIR_ERROR;
  }
  cir_node_aec_t* n = aec_of(node);
  cir_node_vqe_check_queue(node);
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(node, n->probes[CIR_NODE_AEC_PROBE_REF], n->probe_filter[CIR_NODE_AEC_PROBE_REF], frame);
  band_form(n, n->ref_filter, frame, info);
  cir_vqe_aec_process_ref(n->aec, reinterpret_cast<const float*>(cir_frame_get_payload(frame)));
  return CIR_OK;
}

extern "C" int32_t cir_node_aec_echo_path_change(cir_module_t* node) {
  if (!node) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set echo_path_change to OSM_TRUE. node_aec is NULL");
    return CIR_ERROR;
  }
  aec_of(node)->echo_path_change = 1;
  return CIR_OK;
}

extern "C" int32_t cir_node_aec_get_intensity(cir_module_t* node) {
  if (!node) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get intensity. node_aec is NULL");
    return CIR_ERROR;
  }
  return aec_of(node)->pending.intensity;
}

extern "C" int32_t cir_node_aec_modify_intensity(cir_module_t* node, int32_t intensity) {
  if (!node) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify intensity(%u). node_aec is NULL", static_cast<uint32_t>(intensity));
    return CIR_ERROR;
  }
  if (!cir_node_vqe_in_range_int(kTag, CIR_VQE_KEY_AEC_INTENSITY, intensity, 0, 6)) return CIR_ERROR_INVALID_VALUE;
  return _node_aec_modify_intensity(aec_of(node), intensity);
}

bool cir_node_aec_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "aec", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_aec_t)), &kDef);
}
