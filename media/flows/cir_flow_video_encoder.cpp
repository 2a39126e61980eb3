#include "media/flows/cir_flow_video_encoder.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "media/core/cir_bfw.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/flows/cir_flow_util.h"
#include "media/flows/cir_flow_video_encoder_int.h"
#include "media/streams/cir_resolution.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"

namespace {

constexpr char kTag[] = "F.VENC";

cir_bfw_vdio_encoder_t* of(cir_module_t* m) { return reinterpret_cast<cir_bfw_vdio_encoder_t*>(m); }

const char* res_name(int32_t t) { return cir_video_resolution_type_to_str(static_cast<uint32_t>(t)); }

// The transcoder takes (key, value); the encoder node a record.
int32_t modify(cir_module_t* node, int32_t key, int32_t value) {
  return cir_module_ctrl(node, CIR_MOD_CTRL_MODIFY, key, value);
}

int32_t modify_encoder(cir_module_t* encoder, int32_t key, int32_t value) {
  return cir_flow_util_rvk_encoder_modify(encoder, key, value);
}

bool _bfw_vdio_encoder_init(cir_module_t* m, const char*, void* arg) {
  cir_bfw_vdio_encoder_t* f = of(m);
  f->codec_type = CIR_VIDEO_CODEC_TYPE_UNKNOWN;
  f->max_resolution_type = CIR_RESOLUTION_TYPE_HD;
  f->max_fps = 15;
  f->tlmode = arg ? *static_cast<const int32_t*>(arg) : 0;
  f->threshold_max_resolution_type = CIR_RESOLUTION_TYPE_COUNT;
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _bfw_vdio_encoder_open(cir_module_t* m, void* arg) {
  cir_bfw_vdio_encoder_t* f = of(m);
  auto* attr = static_cast<cir_media_attr_t*>(arg);
  if (!cir_flow_util_build_rvk_encode_line(m, attr, f->tlmode, "video", &f->transcoder, &f->encoder)) return false;
  cir_video_attr_t& v = attr->u.video;
  f->codec_type = static_cast<int32_t>(v.codec_type);
  f->target_kbps = v.target_kbps;
  if (v.exist_detail != 1) {
    v.exist_detail = 1;
    v.resolution_type = static_cast<uint32_t>(
        cir_find_optimal_resolution_type(f->target_kbps, f->max_fps, f->max_resolution_type));
    v.target_frm_rate = static_cast<uint32_t>(f->max_fps);
    v.width = 0;
    v.height = 0;
  }
  f->resolution_type = static_cast<int32_t>(v.resolution_type);
  const bool ok = cir_module_open(f->transcoder, attr) && cir_module_open(f->encoder, attr);
  if (ok && !f->subscribed) {
    osm_evtq_regist_int_with_taskq(m->evtq, m, CIR_EVENT_DROPPED_FRAME, _bfw_vdio_encoder_on_event, m, m->taskq);
    f->subscribed = true;
  }
  f->adaptive_disabled = false;
  f->screen_pacing_set = false;
  f->open_resolution_type = f->resolution_type;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s open flow, codec_name[%s], tlmode[%d]", ok ? "Completed to" : "Failed to  ",
          "rvk_encoder", f->tlmode);
  return ok;
}

bool _bfw_vdio_encoder_start(cir_module_t* m) {
  cir_bfw_vdio_encoder_t* f = of(m);
  f->adaptive_running = true;
  osm_math_stflt_reset(&f->drop_stat);
  f->last_drop_ns = 0;
  cir_module_start(f->transcoder);
  cir_module_start(f->encoder);
  cir_bfw_start_line(m);
  return true;
}

bool _bfw_vdio_encoder_stop(cir_module_t* m) {
  cir_module_list_stop(m->line);
  cir_bfw_stop_line(m);
  return true;
}

bool _bfw_vdio_encoder_close(cir_module_t* m) {
  cir_bfw_vdio_encoder_t* f = of(m);
  cir_module_list_stop(m->line);
  cir_module_list_close(m->line);
  if (f->subscribed) osm_evtq_unregist_int(m->evtq, m, CIR_EVENT_DROPPED_FRAME, _bfw_vdio_encoder_on_event);
  f->subscribed = false;
  return true;
}

bool _bfw_vdio_encoder_uninit(cir_module_t* m) {
  cir_bfw_vdio_encoder_t* f = of(m);
  if (cir_media_line_is_built(m->line)) cir_module_list_release(m->line);
  f->transcoder = f->encoder = nullptr;
  return true;
}

bool _bfw_vdio_encoder_pause(cir_module_t* m) { return cir_module_list_pause(m->line); }
bool _bfw_vdio_encoder_resume(cir_module_t* m) { return cir_module_list_resume(m->line); }

bool _bfw_vdio_encoder_getstat(cir_module_t* m, void* stat) {
  cir_module_t* e = of(m)->encoder;
  if (!e || !e->def.ops.getstat) return false;
  return e->def.ops.getstat(e, stat);
}

// Full encoding options (key 0x1001).
int32_t modify_options(cir_bfw_vdio_encoder_t* f, va_list* args) {
  int64_t v[9];
  for (auto& x : v) x = va_arg(*args, int64_t);
  uint32_t target = static_cast<uint32_t>(v[0]);
  const auto max_fps = static_cast<int32_t>(v[1]);
  auto max_type = static_cast<int32_t>(v[2]);
  const auto tlmode = static_cast<int32_t>(v[3]);
  const auto kintv = static_cast<int32_t>(v[4]);
  const auto thumb = static_cast<int32_t>(v[5]);
  const auto afps = static_cast<int32_t>(v[6]);
  const auto simulcast = static_cast<int32_t>(v[7]);
  f->adaptive_disabled = v[8] != 0;

  if (f->threshold_max_resolution_type == CIR_RESOLUTION_TYPE_COUNT) f->threshold_max_resolution_type = max_type;
  if (max_type > f->threshold_max_resolution_type) {
    OSM_LOG(OSM_LOG_INFO, kTag, "max_resolution %s is changed to %s by internal limit", res_name(max_type),
            res_name(f->threshold_max_resolution_type));
    max_type = f->threshold_max_resolution_type;
  }
  int32_t type = cir_find_optimal_resolution_type(target, max_fps, max_type);
  if (f->adaptive_disabled) {
    type = f->open_resolution_type < max_type ? f->open_resolution_type : max_type;
    OSM_LOG(OSM_LOG_INFO, kTag, "Disabled adaptive resolution, resolution type is determined %s", res_name(type));
  }
  const uint32_t cap = cir_flow_video_encoder_bitrate_cap(static_cast<uint32_t>(f->codec_type),
                                                          static_cast<uint32_t>(type));
  if (cap && target > cap) {
    OSM_LOG(OSM_LOG_INFO, kTag, "target_kbps %u is changed to %u because of resolution(%s) limit", target, cap,
            res_name(type));
    target = cap;
  }

  int32_t r = CIR_OK;
  if (target != f->target_kbps) {
    r = modify_encoder(f->encoder, CIR_NODE_VENC_KEY_TARGET_BITRATE, static_cast<int32_t>(target));
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify target bitrate %d", static_cast<int>(target));
      return r;
    }
    f->target_kbps = target;
  }
  if (type != f->resolution_type) {
    r = modify(f->transcoder, CIR_NODE_TRANSCODER_KEY_RESOLUTION, type);
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify resolution type from %s to %s", res_name(f->resolution_type),
              res_name(type));
      return r;
    }
    f->resolution_type = type;
  }
  struct Step {
    int32_t key;
    int32_t want;
    int32_t* stored;
    const char* name;
  } steps[] = {
      {CIR_NODE_VENC_KEY_TLMODE, tlmode, &f->tlmode, "tlmode"},
      {CIR_NODE_VENC_KEY_KFRAME_INTV, kintv, &f->kframe_intv_msec, "kframe_intv_msec"},
      {CIR_NODE_VENC_KEY_ENABLE_THUMB, thumb, &f->enable_thumb, "enable_thumb"},
      {CIR_NODE_VENC_KEY_SCENE_AFPS, afps, &f->enable_scene_afps, "enable_scene_afps"},
      {CIR_NODE_VENC_KEY_SIMULCAST, simulcast, &f->enable_simulcast, "enable_simulcast"},
  };
  for (const Step& s : steps) {
    if (s.want == *s.stored) continue;
    r = modify_encoder(f->encoder, s.key, s.want);
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify %s from %d to %d", s.name, *s.stored, s.want);
      return r;
    }
    *s.stored = s.want;
  }
  if (!f->screen_pacing_set) {
    r = modify_encoder(f->encoder, CIR_NODE_VENC_KEY_SCREEN_PACING, 1);
    if (r != CIR_OK) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify enable_screen_pkt_pacing");
      return r;
    }
    f->screen_pacing_set = true;
  }
  f->max_fps = max_fps;
  f->max_resolution_type = max_type;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Changed Encoding Options target_bitrate=%d kbps, max_fps=%d, resolution_type[%s,max=%s], tlmode=%d, "
          "disable_ares(%d)",
          static_cast<int>(f->target_kbps), f->max_fps, res_name(f->resolution_type), res_name(max_type), f->tlmode,
          f->adaptive_disabled ? 1 : 0);
  return r;
}

int32_t _bfw_vdio_encoder_ctrl_modify_param(cir_module_t* m, uint32_t, va_list* args) {
  cir_bfw_vdio_encoder_t* f = of(m);
  const int32_t key = va_arg(*args, int);
  switch (key) {
    case CIR_FLOW_VENC_KEY_OPTIONS:
      return modify_options(f, args);
    case CIR_FLOW_VENC_KEY_1002:
      return modify_encoder(f->encoder, CIR_NODE_VENC_KEY_1005, va_arg(*args, int32_t));
    case CIR_FLOW_VENC_KEY_1003:
      return cir_flow_util_rvk_encoder_modify_ptr(f->encoder, CIR_NODE_VENC_KEY_100E,
                                                  reinterpret_cast<void*>(va_arg(*args, int64_t)));
    case CIR_FLOW_VENC_KEY_1005:
      return cir_flow_util_rvk_encoder_modify_ptr(f->encoder, CIR_NODE_VENC_KEY_1010,
                                                  reinterpret_cast<void*>(va_arg(*args, int64_t)));
    default:
      return CIR_ERROR_NOT_SUPPORTED;
  }
}

int32_t _bfw_vdio_encoder_ctrl_get_param(cir_module_t* m, uint32_t, va_list* args) {
  const int32_t key = va_arg(*args, int);
  auto* out = va_arg(*args, int32_t*);
  OSM_LOG(OSM_LOG_DBG, kTag, "get param (ctrl_type=%d)", key);
  if (key == CIR_FLOW_VENC_KEY_GET_1004)
    return cir_flow_util_rvk_encoder_get(of(m)->encoder, CIR_NODE_VENC_KEY_GET_100F, out);
  if (key == CIR_FLOW_VENC_KEY_GET_1006)
    return cir_flow_util_rvk_encoder_get(of(m)->encoder, CIR_NODE_VENC_KEY_GET_1011, out);
  return CIR_ERROR_INCORRECT_TYPE;
}

int32_t _bfw_vdio_encoder_ctrl_feedback(cir_module_t* m, uint32_t id, va_list* args) {
  const int64_t a = va_arg(*args, int64_t);
  const int64_t b = va_arg(*args, int64_t);
  const int64_t c = va_arg(*args, int64_t);
  return cir_module_ctrl(of(m)->encoder, id, a, b, c);
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_FEEDBACK, _bfw_vdio_encoder_ctrl_feedback, nullptr},
    {CIR_MOD_CTRL_MODIFY, _bfw_vdio_encoder_ctrl_modify_param, nullptr},
    {CIR_MOD_CTRL_GET, _bfw_vdio_encoder_ctrl_get_param, nullptr},
};

const cir_module_def_t kDef = {
    "video_encoder",
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_VIDEO,
    4,
    5,
    {_bfw_vdio_encoder_init, _bfw_vdio_encoder_open, _bfw_vdio_encoder_start, _bfw_vdio_encoder_stop,
     _bfw_vdio_encoder_close, _bfw_vdio_encoder_uninit, _bfw_vdio_encoder_pause, _bfw_vdio_encoder_resume, nullptr,
     _bfw_vdio_encoder_getstat, cir_bfw_run_line},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

// Reads slot i of the event's argument pack without moving its read position
// (the relayed event keeps the pack for the stream's listeners).
template <typename T>
T pack_slot(const osm_ova_t* pack, uint32_t i) {
  T v{};
  if (pack && pack->used >= (i + 1) * OSM_OVA_SLOT_SIZE) memcpy(&v, pack->start + i * OSM_OVA_SLOT_SIZE, sizeof(T));
  return v;
}

void drop_watch(cir_bfw_vdio_encoder_t* f, const cir_event_t* ev) {
  if (f->adaptive_disabled || !f->adaptive_running ||
      f->threshold_max_resolution_type <= static_cast<int32_t>(CIR_RESOLUTION_TYPE_THUMBNAIL))
    return;
  const osm_ova_t* pack = ev->param_type == CIR_EVENT_PARAM_OVA ? ev->param.ova : nullptr;
  const auto now = pack_slot<int64_t>(pack, 0);
  const auto mean_input_ms = pack_slot<uint32_t>(pack, 2);
  const double threshold = std::fmax(2.0 * mean_input_ms, 100.0);
  if (f->last_drop_ns != 0) {
    const int64_t interval = (now - f->last_drop_ns) / 1000000;
    if (interval > 1000 || interval < 0) {
      osm_math_stflt_reset(&f->drop_stat);
    } else {
      osm_math_stflt_update(&f->drop_stat, static_cast<float>(interval));
    }
    if (f->drop_stat.count >= CIR_FLOW_VENC_DROP_SAMPLES) {
      char text[96];
      osm_math_stflt_print_fmt(&f->drop_stat, "%.0f~%.0f(m=%.3f,s=%.3f,cnt=%u)", text, sizeof text);
      OSM_LOG(OSM_LOG_INFO, kTag, "drop stat[ThresholdDropIntv(%.2f ms):%s", threshold, text);
      if (threshold > f->drop_stat.mean) {
        const int32_t from = f->threshold_max_resolution_type;
        f->threshold_max_resolution_type = from - 1;
        OSM_LOG(OSM_LOG_INFO, kTag, "Changed threshold_max_resolution_type from %s to %s", res_name(from),
                res_name(f->threshold_max_resolution_type));
        if (f->threshold_max_resolution_type < f->max_resolution_type)
          f->max_resolution_type = f->threshold_max_resolution_type;
        const int32_t type = cir_find_optimal_resolution_type(f->target_kbps, f->max_fps, f->max_resolution_type);
        if (type != f->resolution_type) {
          if (modify(f->transcoder, CIR_NODE_TRANSCODER_KEY_RESOLUTION, type) != CIR_OK) {
            OSM_LOG(OSM_LOG_MIN, kTag, "Failed to modify resolution type from %s to %s",
                    res_name(f->resolution_type), res_name(type));
          } else {
            OSM_LOG(OSM_LOG_MIN, kTag, "Success to modify resolution type from %s to %s",
                    res_name(f->resolution_type), res_name(type));
            f->resolution_type = type;
          }
        }
        f->adaptive_running = false;
      }
      osm_math_stflt_reset(&f->drop_stat);
    }
  }
  f->last_drop_ns = now;
}

}  // namespace

uint32_t cir_flow_video_encoder_bitrate_cap(uint32_t codec, uint32_t type) {
  const bool svc = codec == CIR_VIDEO_CODEC_TYPE_SVC_SW || codec == CIR_VIDEO_CODEC_TYPE_SVC_HW ||
                   codec == CIR_VIDEO_CODEC_TYPE_SVC;
  switch (type) {
    case CIR_RESOLUTION_TYPE_THUMBNAIL:
      return svc ? 150 : 300;
    case CIR_RESOLUTION_TYPE_QVGA:
      return svc ? 450 : 800;
    case CIR_RESOLUTION_TYPE_VGA:
      return svc ? 1150 : 1400;
    default:
      return 0;
  }
}

void _bfw_vdio_encoder_on_event(osm_evtq_event_t* e) {
  auto* m = static_cast<cir_module_t*>(e->user_data);
  const cir_event_t* ev = cir_event_from_evtq(e);
  if (!m || !ev) return;
  OSM_ASSERT_ON_QUEUE(m->taskq);
  cir_bfw_vdio_encoder_t* f = of(m);
  if (!cir_flow_util_event_from(ev, f->encoder)) return;
  if (ev->id != CIR_EVENT_DROPPED_FRAME) {
    OSM_LOG(OSM_LOG_INFO, kTag, "received event UNKNOWN(%d)", static_cast<int>(ev->id));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "received event %s", cir_event_id_name(ev->id));
  drop_watch(f, ev);
  cir_flow_util_relay_event(m, ev);
}

bool cir_flow_video_encoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "video_encoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_bfw_vdio_encoder_t)), &kDef);
}
