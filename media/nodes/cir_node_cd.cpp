#include "media/nodes/cir_node_cd.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_cd_int.h"

namespace {

constexpr char kTag[] = "N.CD";

cir_node_cd_t* cd_of(cir_module_t* m) { return reinterpret_cast<cir_node_cd_t*>(m); }

void _node_cd_print_attr(cir_node_cd_t* n, const char* reason) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, reason, "CD attributes");
  cir_node_vqe_print_line(&p, "Threshold value for determining overflow: %f", n->thresh);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

bool _node_cd_init(cir_module_t* m, const char*, void*) {
  cir_node_cd_t* n = cd_of(m);
  n->thresh = kCirNodeCdDefault;
  n->pending_thresh = kCirNodeCdDefault;
  return true;
}

bool _node_cd_open(cir_module_t* m, void* arg) {
  cir_node_cd_t* n = cd_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  _node_cd_print_attr(n, "node_cd open");
  OSM_LOG(OSM_LOG_INFO, kTag, "cd opened fs=%d, ch:%d", static_cast<int>(cir_node_vqe_rate(&n->attr)),
          static_cast<int>(n->attr.channels));
  return true;
}

bool _node_cd_uninit(cir_module_t* m) {
  cir_node_cd_t* n = cd_of(m);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  return true;
}

int32_t _node_cd_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_cd_t* n = cd_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, nullptr, frame);
  // The processing scale is the 16-bit scale; the first channel's run.
  const double t = n->thresh * 32767.0;
  const auto* s = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
  const uint32_t count = cir_node_vqe_frame_size(&n->attr);
  int32_t clipped = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const double v = s[i];
    if (v > t || v < -t) ++clipped;
  }
  info->clip_cnt = clipped;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_cd_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &cd_of(m)->probe, nullptr);
}

int32_t _node_cd_ctrl_on_apply_all(cir_module_t* m, uint32_t, va_list*) {
  cir_node_cd_t* n = cd_of(m);
  if (!cir_node_vqe_apply_allowed(kTag, m)) return CIR_ERROR_INVALID_STATUS;
  n->thresh = n->pending_thresh;
  _node_cd_print_attr(n, "On ctrl apply all");
  return CIR_OK;
}

int32_t _node_cd_ctrl_on_set(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_cd_t* n = cd_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CD_THRESHOLD) return cir_node_vqe_unknown_key(kTag, key);
  const double v = va_arg(*args, double);
  if (!cir_node_vqe_in_range_double(kTag, key, v, kCirNodeCdMin, kCirNodeCdMax)) return CIR_ERROR_INVALID_VALUE;
  n->pending_thresh = v;
  return CIR_OK;
}

int32_t _node_cd_ctrl_on_get(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_cd_t* n = cd_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CD_THRESHOLD) return cir_node_vqe_unknown_key(kTag, key);
  auto* out = va_arg(*args, double*);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR;
  }
  *out = n->thresh;
  return CIR_OK;
}

int32_t _node_cd_ctrl_on_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_cd_t* n = cd_of(m);
  const int32_t key = cir_node_vqe_arg_key(args);
  if (key != CIR_VQE_KEY_CD_THRESHOLD) return cir_node_vqe_unknown_key(kTag, key);
  const double v = va_arg(*args, double);
  if (!cir_node_vqe_in_range_double(kTag, key, v, kCirNodeCdMin, kCirNodeCdMax)) return CIR_ERROR_INVALID_VALUE;
  if (v != n->thresh) OSM_LOG(OSM_LOG_INFO, kTag, "thresh has been changed from %f to %f", n->thresh, v);
  n->thresh = v;
  n->pending_thresh = v;
  _node_cd_print_attr(n, "Attr had been applied by ctrl on modify param");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_cd_ctrl_on_mediaprobe, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_cd_ctrl_on_apply_all, nullptr},
    {CIR_MOD_CTRL_SET, _node_cd_ctrl_on_set, nullptr},
    {CIR_MOD_CTRL_GET, _node_cd_ctrl_on_get, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_cd_ctrl_on_modify, nullptr},
};

const cir_module_def_t kDef = {
    "cd",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_cd_init, _node_cd_open, nullptr, nullptr, nullptr, _node_cd_uninit, nullptr, nullptr, nullptr, nullptr,
     _node_cd_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_node_cd_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "cd", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_cd_t)), &kDef);
}
