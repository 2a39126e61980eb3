#include "media/nodes/cir_node_pre_ns.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_pre_ns_int.h"
#include "runtime/osm_ova.h"

namespace {

constexpr char kTag[] = "N.PRE_NS";

cir_node_pre_ns_t* pre_ns_of(cir_module_t* m) { return reinterpret_cast<cir_node_pre_ns_t*>(m); }

bool _node_pre_ns_init(cir_module_t* m, const char*, void* arg) {
  cir_node_pre_ns_t* n = pre_ns_of(m);
  auto* pack = static_cast<osm_ova_t*>(arg);
  if (!pack) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init pre ns node");
    return false;
  }
  n->ns = osm_ova_next_as<cir_vqe_ns_t*>(pack);
  n->ns_type = osm_ova_next_as<uint32_t>(pack);
  OSM_LOG(OSM_LOG_INFO, kTag, "node_pre_ns init complete. ns_type:%s", cir_audio_ns_type_to_str(n->ns_type));
  return true;
}

bool _node_pre_ns_open(cir_module_t* m, void* arg) {
  cir_node_pre_ns_t* n = pre_ns_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  cir_node_vqe_filter_renew(&n->filter, &n->attr);
  cir_node_vqe_filter_renew(&n->probe_filter, &n->attr);
  OSM_LOG(OSM_LOG_INFO, kTag, "pre ns opened fs:%d, ch:%d", static_cast<int>(cir_node_vqe_rate(&n->attr)),
          static_cast<int>(n->attr.channels));
  return true;
}

bool _node_pre_ns_close(cir_module_t* m) {
  cir_node_pre_ns_t* n = pre_ns_of(m);
  cir_node_vqe_filter_drop(&n->filter);
  cir_node_vqe_filter_drop(&n->probe_filter);
  return true;
}

bool _node_pre_ns_uninit(cir_module_t* m) {
  cir_node_pre_ns_t* n = pre_ns_of(m);
  _node_pre_ns_close(m);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  n->ns = nullptr;
  return true;
}

int32_t _node_pre_ns_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_pre_ns_t* n = pre_ns_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  cir_vqe_frame_info_t* info = cir_node_vqe_get_info(frame, __func__);
  if (!info || !cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, n->probe_filter, frame);
  // The WebRTC suppressor analyses bands; no bandwidth test: at WB the split
  // copies and the flag is set all the same.
  if (n->ns_type == CIR_VQE_NS_TYPE_WEBRTC && !info->band_split) cir_node_vqe_split(n->filter, frame, info);
  if (n->ns) cir_vqe_ns_analyze(n->ns, reinterpret_cast<const float*>(cir_frame_get_payload(frame)));
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_pre_ns_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &pre_ns_of(m)->probe, nullptr);
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_pre_ns_ctrl_on_mediaprobe, nullptr},
};

const cir_module_def_t kDef = {
    "pre_ns",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_pre_ns_init, _node_pre_ns_open, nullptr, nullptr, _node_pre_ns_close, _node_pre_ns_uninit, nullptr, nullptr,
     nullptr, nullptr, _node_pre_ns_on_media},
    kCtrlMap,
    1,
};

}  // namespace

bool cir_node_pre_ns_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "pre_ns", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_pre_ns_t)), &kDef);
}
