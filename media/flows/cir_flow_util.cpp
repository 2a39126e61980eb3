#include "media/flows/cir_flow_util.h"

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_rvk_encoder.h"
#include "runtime/osm_log.h"

cir_module_t* cir_flow_util_make_node(cir_module_t* flow, const char* name, void* init_arg, bool with_evtq,
                                      const char* what) {
  cir_module_t* n = cir_mod_factory_create_node(flow->factory, name, nullptr, true, flow->taskq,
                                                with_evtq ? flow->evtq : nullptr, init_arg, nullptr);
  if (n && n->status == CIR_MOD_STATUS_NONE) {
    cir_module_release(n);
    n = nullptr;
  }
  if (!n && what) OSM_LOG_ASSERT("Creation fail(%s)", what);
  return n;
}

bool cir_flow_util_event_from(const cir_event_t* ev, const cir_module_t* node) {
  return ev && node && ev->src.kind == CIR_EVENT_SRC_MODULE && ev->src.obj == node;
}

bool cir_flow_util_relay_event(cir_module_t* flow, const cir_event_t* ev) {
  if (!flow || !ev || !flow->evtq) return false;
  const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, flow};
  switch (ev->param_type) {
    case CIR_EVENT_PARAM_UINT32:
      return cir_event_dispatch_sync_with_uint32_param(flow->evtq, ev->id, &src, ev->param.u32);
    case CIR_EVENT_PARAM_FLOAT:
      return cir_event_dispatch_sync_with_float_param(flow->evtq, ev->id, &src, ev->param.f);
    case CIR_EVENT_PARAM_DATA:
      return cir_event_dispatch_sync_with_data_param(flow->evtq, ev->id, &src, ev->param.data);
    case CIR_EVENT_PARAM_OVA:
      return cir_event_dispatch_sync_with_ova_param(flow->evtq, ev->id, &src, ev->param.ova);
    default:
      return cir_event_dispatch_sync_with_void_param(flow->evtq, ev->id, &src, ev->param.ptr);
  }
}

bool cir_flow_util_build_rvk_encode_line(cir_module_t* flow, cir_media_attr_t* attr, int32_t tlmode,
                                         const char* what, cir_module_t** transcoder, cir_module_t** encoder) {
  if (!attr) {
    OSM_LOG_ASSERT("attr is null");
    return false;
  }
  const uint32_t c = attr->u.video.codec_type;
  if (c != CIR_VIDEO_CODEC_TYPE_AVC && c != CIR_VIDEO_CODEC_TYPE_SVC_SW && c != CIR_VIDEO_CODEC_TYPE_SVC_HW &&
      c != CIR_VIDEO_CODEC_TYPE_SVC && c != CIR_VIDEO_CODEC_TYPE_RVK3) {
    OSM_LOG_ASSERT("Invalid video codec type: %d", static_cast<int>(c));
    return false;
  }
  if (cir_media_line_is_built(flow->line)) {
    OSM_LOG_ASSERT("%s encoder is already opened", what);
    return false;
  }
  *transcoder = cir_flow_util_make_node(flow, "rawimg_transcoder", nullptr, true, "rawimg_transcoder");
  *encoder = cir_flow_util_make_node(flow, "rvk_encoder", &tlmode, true, "rvk_encoder");
  if (!*transcoder || !*encoder) {
    cir_module_release(*transcoder);
    cir_module_release(*encoder);
    *transcoder = *encoder = nullptr;
    return false;
  }
  const cir_module_user_cbs_t cbs = {cir_bfw_run_line_by_self};
  cir_module_set_user_cbs(*encoder, &cbs, flow);
  cir_media_line_build(flow->line, attr->ssrc, *transcoder, *encoder, CIR_MODULE_LIST_END);
  cir_media_line_attach_target_callback(flow->line, flow, cir_bfw_on_line_completed);
  return true;
}

int32_t cir_flow_util_rvk_encoder_modify(cir_module_t* encoder, int32_t key, int64_t value) {
  cir_rvk_enc_param_t p{};
  p.key = key;
  p.value.i = value;
  return cir_module_ctrl(encoder, CIR_MOD_CTRL_MODIFY, &p);
}

int32_t cir_flow_util_rvk_encoder_modify_ptr(cir_module_t* encoder, int32_t key, void* value) {
  cir_rvk_enc_param_t p{};
  p.key = key;
  p.value.ptr = value;
  return cir_module_ctrl(encoder, CIR_MOD_CTRL_MODIFY, &p);
}

int32_t cir_flow_util_rvk_encoder_get(cir_module_t* encoder, int32_t key, int32_t* result) {
  cir_rvk_enc_get_param_t p{key, result};
  return cir_module_ctrl(encoder, CIR_MOD_CTRL_GET, &p);
}
