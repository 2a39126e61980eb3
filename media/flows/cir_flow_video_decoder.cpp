#include "media/flows/cir_flow_video_decoder.h"

#include "media/core/cir_bfw.h"
#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_util.h"
#include "media/flows/cir_flow_video_decoder_int.h"
#include "runtime/osm_log.h"

namespace {

cir_bfw_vdio_decoder_t* of(cir_module_t* m) { return reinterpret_cast<cir_bfw_vdio_decoder_t*>(m); }

void on_event(osm_evtq_event_t* e) {
  auto* m = static_cast<cir_module_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!m || !ev) return;
  cir_bfw_vdio_decoder_t* f = of(m);
  if (!cir_flow_util_event_from(ev, f->decoder)) return;
  if (ev->id != CIR_EVENT_FBM_PEI) {
    OSM_LOG(OSM_LOG_MIN, f->kind->tag, "Received Not handled event %s", cir_event_id_name(ev->id));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, f->kind->tag, "received event %s", cir_event_id_name(ev->id));
  cir_flow_util_relay_event(m, ev);
}

bool video_codec_ok(uint32_t c) {
  return c == CIR_VIDEO_CODEC_TYPE_AVC || c == CIR_VIDEO_CODEC_TYPE_SVC_SW || c == CIR_VIDEO_CODEC_TYPE_SVC_HW ||
         c == CIR_VIDEO_CODEC_TYPE_SVC || c == CIR_VIDEO_CODEC_TYPE_RVK3;
}

const cir_bfw_vdec_kind_t kVideo = {"F.VDEC", "rvk_decoder", video_codec_ok};

bool _bfw_vdio_decoder_init(cir_module_t* m, const char*, void*) { return _bfw_vdec_init(m, &kVideo); }

const cir_module_def_t kDef = {
    "video_decoder",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO,
    1,
    4,
    {_bfw_vdio_decoder_init, _bfw_vdec_open, _bfw_vdec_start, _bfw_vdec_stop, _bfw_vdec_close, _bfw_vdec_uninit,
     _bfw_vdec_pause, _bfw_vdec_resume, nullptr, _bfw_vdec_getstat, cir_bfw_run_line},
    nullptr,
    0,
};

}  // namespace

bool _bfw_vdec_init(cir_module_t* m, const cir_bfw_vdec_kind_t* kind) {
  of(m)->kind = kind;
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_vdec_open(cir_module_t* m, void* arg) {
  cir_bfw_vdio_decoder_t* f = of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("attr is null");
    return false;
  }
  if (!f->kind->codec_ok(attr->u.video.codec_type)) {
    OSM_LOG_ASSERT("Invalid video codec type: %d", static_cast<int>(attr->u.video.codec_type));
    return false;
  }
  // An open after close reuses the decoder node of the first open, which
  // stays in the line until uninit.
  if (!cir_media_line_is_built(m->line) || !f->decoder) {
    f->decoder = cir_flow_util_make_node(m, f->kind->node, nullptr, true, f->kind->node);
    if (!f->decoder) return false;
    cir_media_line_build(m->line, attr->ssrc, f->decoder, CIR_MODULE_LIST_END);
    cir_media_line_attach_target_callback(m->line, m, cir_bfw_on_line_completed);
  } else {
    cir_media_line_set_ssrc(m->line, attr->ssrc);
  }
  // The decoder's own open result is not the flow's: frames fail in the node.
  cir_module_open(f->decoder, arg);
  if (!f->subscribed) osm_evtq_regist_int_with_taskq(m->evtq, m, CIR_EVENT_FBM_PEI, on_event, m, m->taskq);
  f->subscribed = true;
  return true;
}

bool _bfw_vdec_start(cir_module_t* m) {
  cir_module_start(of(m)->decoder);
  cir_bfw_start_line(m);
  return true;
}

bool _bfw_vdec_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  return true;
}

bool _bfw_vdec_close(cir_module_t* m) {
  cir_bfw_vdio_decoder_t* f = of(m);
  cir_module_list_stop(m->line);
  cir_module_list_close(m->line);
  if (f->subscribed) osm_evtq_unregist_int(m->evtq, m, CIR_EVENT_FBM_PEI, on_event);
  f->subscribed = false;
  return true;
}

bool _bfw_vdec_uninit(cir_module_t* m) {
  if (cir_media_line_is_built(m->line)) cir_module_list_release(m->line);
  of(m)->decoder = nullptr;
  return true;
}

bool _bfw_vdec_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool _bfw_vdec_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

bool _bfw_vdec_getstat(cir_module_t* m, void* stat) {
  cir_module_t* d = of(m)->decoder;
  if (!d || !d->def.ops.getstat) return false;
  return d->def.ops.getstat(d, stat);
}

bool cir_flow_video_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "video_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_vdio_decoder_t)), &kDef);
}
