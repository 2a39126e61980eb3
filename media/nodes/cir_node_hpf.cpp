#include "media/nodes/cir_node_hpf.h"

#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_hpf_int.h"
#include "media/util/cir_audio_util_level.h"

namespace {

constexpr char kTag[] = "N.HPF";

cir_node_hpf_t* hpf_of(cir_module_t* m) { return reinterpret_cast<cir_node_hpf_t*>(m); }

bool _node_hpf_init(cir_module_t* m, const char*, void* arg) {
  if (!arg) {
    OSM_LOG(OSM_LOG_MIN, kTag, "failed to init hpf node, ext_inst is null");
    return false;
  }
  hpf_of(m)->hpf = static_cast<cir_hpf_t*>(arg);
  return true;
}

bool _node_hpf_open(cir_module_t* m, void* arg) {
  cir_node_hpf_t* n = hpf_of(m);
  if (!cir_node_vqe_check_open(static_cast<const cir_media_attr_t*>(arg), &n->attr, __func__)) return false;
  const int32_t rate = static_cast<int32_t>(cir_node_vqe_rate(&n->attr));
  if (!cir_hpf_init(n->hpf, static_cast<int32_t>(n->attr.channels), rate, CIR_NODE_HPF_CUTOFF)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to hpf_open");
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "hpf opened fs:%d, ch:%d", static_cast<int>(rate), static_cast<int>(n->attr.channels));
  return true;
}

bool _node_hpf_uninit(cir_module_t* m) {
  cir_node_hpf_t* n = hpf_of(m);
  cir_mediaprobe_release(n->probe);
  n->probe = nullptr;
  n->hpf = nullptr;
  return true;
}

int32_t _node_hpf_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_hpf_t* n = hpf_of(m);
  cir_node_vqe_check_queue(m);
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  if (!cir_node_vqe_check_payload(&n->attr, frame, __func__)) return CIR_ERROR;
  cir_node_vqe_probe_copy(m, n->probe, nullptr, frame);
  auto* pcm = reinterpret_cast<float*>(cir_frame_get_payload(frame));
  cir_hpf_process(n->hpf, pcm);
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VQE));
  if (info)
    info->input_power = static_cast<float>(
        cir_audio_util_power_calc(pcm, cir_node_vqe_frame_size(&n->attr), CIR_AUDIO_SAMPLE_TYPE_FLOATS16));
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

int32_t _node_hpf_ctrl_on_mediaprobe(cir_module_t* m, uint32_t, va_list* args) {
  return cir_module_ctrl_handler_id_mediaprobe(m, args, &hpf_of(m)->probe, nullptr);
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_MEDIAPROBE, _node_hpf_ctrl_on_mediaprobe, nullptr},
};

const cir_module_def_t kDef = {
    "hpf",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_hpf_init, _node_hpf_open, nullptr, nullptr, nullptr, _node_hpf_uninit, nullptr, nullptr, nullptr, nullptr,
     _node_hpf_on_media},
    kCtrlMap,
    1,
};

}  // namespace

bool cir_node_hpf_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "hpf", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_hpf_t)), &kDef);
}
