#include "media/flows/cir_flow_presentation_encoder.h"

#include <cstdarg>

#include "media/core/cir_bfw.h"
#include "media/core/cir_event.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_util.h"
#include "media/flows/cir_flow_video_encoder.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "F.PTENC";

typedef struct cir_bfw_pt_encoder {
  cir_module_t mod;
  cir_module_t* transcoder;
  cir_module_t* encoder;
  int32_t codec_type;
  uint32_t target_kbps;
  int32_t resolution_type;
  int32_t kframe_intv_msec;
  int32_t open_resolution_type;
  bool subscribed;
} cir_bfw_pt_encoder_t;

cir_bfw_pt_encoder_t* of(cir_module_t* m) { return reinterpret_cast<cir_bfw_pt_encoder_t*>(m); }

void on_event(osm_evtq_event_t* e) {
  auto* m = static_cast<cir_module_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!m || !ev || !cir_flow_util_event_from(ev, of(m)->encoder)) return;
  if (ev->id != CIR_EVENT_DROPPED_FRAME) {
    OSM_LOG(OSM_LOG_INFO, kTag, "received event UNKNOWN(%d)", static_cast<int>(ev->id));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "received event %s", cir_event_id_name(ev->id));
  cir_flow_util_relay_event(m, ev);
}

bool _bfw_pt_encoder_init(cir_module_t* m, const char*, void*) {
  of(m)->codec_type = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_pt_encoder_open(cir_module_t* m, void* arg) {
  cir_bfw_pt_encoder_t* f = of(m);
  auto* attr = static_cast<cir_media_attr_t*>(arg);
  if (!cir_flow_util_build_rvk_encode_line(m, attr, 0, "presentation", &f->transcoder, &f->encoder)) return false;
  cir_video_attr_t& v = attr->u.video;
  f->codec_type = static_cast<int32_t>(v.codec_type);
  f->target_kbps = v.target_kbps;
  if (v.exist_detail != 1) {
    v.exist_detail = 1;
    v.resolution_type = CIR_RESOLUTION_TYPE_HD;
    v.target_frm_rate = 30;
    v.width = 0;
    v.height = 0;
  }
  f->resolution_type = static_cast<int32_t>(v.resolution_type);
  const bool ok = cir_module_open(f->transcoder, attr) && cir_module_open(f->encoder, attr);
  if (ok && !f->subscribed) {
    osm_evtq_regist_int_with_taskq(m->evtq, m, CIR_EVENT_DROPPED_FRAME, on_event, m, m->taskq);
    f->subscribed = true;
  }
  f->open_resolution_type = f->resolution_type;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s open flow, codec_name[%s]", ok ? "Completed to" : "Failed to  ", "rvk_encoder");
  return ok;
}

bool _bfw_pt_encoder_start(cir_module_t* m) {
  cir_module_start(of(m)->transcoder);
  cir_module_start(of(m)->encoder);
  cir_bfw_start_line(m);
  return true;
}

bool _bfw_pt_encoder_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  return true;
}

bool _bfw_pt_encoder_close(cir_module_t* m) {
  cir_bfw_pt_encoder_t* f = of(m);
  cir_module_list_stop(m->line);
  cir_module_list_close(m->line);
  if (f->subscribed) osm_evtq_unregist_int(m->evtq, m, CIR_EVENT_DROPPED_FRAME, on_event);
  f->subscribed = false;
  return true;
}

bool _bfw_pt_encoder_uninit(cir_module_t* m) {
  if (cir_media_line_is_built(m->line)) cir_module_list_release(m->line);
  of(m)->transcoder = of(m)->encoder = nullptr;
  return true;
}

bool _bfw_pt_encoder_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool _bfw_pt_encoder_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

bool _bfw_pt_encoder_getstat(cir_module_t* m, void* stat) {
  cir_module_t* e = of(m)->encoder;
  if (!e || !e->def.ops.getstat) return false;
  return e->def.ops.getstat(e, stat);
}

int32_t _bfw_pt_encoder_ctrl_modify_param(cir_module_t* m, uint32_t, va_list* args) {
  cir_bfw_pt_encoder_t* f = of(m);
  const int32_t key = va_arg(*args, int);
  if (key == CIR_FLOW_VENC_KEY_1002)
    return cir_flow_util_rvk_encoder_modify(f->encoder, CIR_NODE_VENC_KEY_1005, va_arg(*args, int32_t));
  if (key != CIR_FLOW_VENC_KEY_OPTIONS) return CIR_ERROR_NOT_SUPPORTED;
  const auto target = static_cast<uint32_t>(va_arg(*args, int64_t));
  const auto kintv = static_cast<int32_t>(va_arg(*args, int64_t));
  int32_t r = CIR_OK;
  if (target != f->target_kbps) {
    r = cir_flow_util_rvk_encoder_modify(f->encoder, CIR_NODE_VENC_KEY_TARGET_BITRATE, static_cast<int32_t>(target));
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify target bitrate %d", static_cast<int>(target));
      return r;
    }
    f->target_kbps = target;
  }
  if (kintv != f->kframe_intv_msec) {
    r = cir_flow_util_rvk_encoder_modify(f->encoder, CIR_NODE_VENC_KEY_PT_KFRAME_INTV, kintv);
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify key frame interval %d ms", kintv);
      return r;
    }
    f->kframe_intv_msec = kintv;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Changed Encoding Options target_bitrate=%d kbps", static_cast<int>(f->target_kbps));
  return r;
}

int32_t _bfw_pt_encoder_ctrl_feedback(cir_module_t* m, uint32_t id, va_list* args) {
  const int64_t a = va_arg(*args, int64_t);
  const int64_t b = va_arg(*args, int64_t);
  const int64_t c = va_arg(*args, int64_t);
  return cir_module_ctrl(of(m)->encoder, id, a, b, c);
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_FEEDBACK, _bfw_pt_encoder_ctrl_feedback, nullptr},
    {CIR_MOD_CTRL_MODIFY, _bfw_pt_encoder_ctrl_modify_param, nullptr},
};

const cir_module_def_t kDef = {
    "presentation_encoder",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO,
    4,
    4,
    {_bfw_pt_encoder_init, _bfw_pt_encoder_open, _bfw_pt_encoder_start, _bfw_pt_encoder_stop, _bfw_pt_encoder_close,
     _bfw_pt_encoder_uninit, _bfw_pt_encoder_pause, _bfw_pt_encoder_resume, nullptr, _bfw_pt_encoder_getstat,
     cir_bfw_run_line},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

bool cir_flow_presentation_encoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "presentation_encoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_pt_encoder_t)), &kDef);
}
