// The mixer node. Controls, transitions and frames run on the owner's task
// queue, where the mixer utility is used too; a finished sub-track is
// reported from within the main-track frame that found it finished.
#include "media/nodes/cir_node_mixer.h"

#include <cstdarg>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_mixer_int.h"
#include "media/nodes/cir_node_audio.h"
#include "media/streams/cir_unit.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "N.MIXER";

cir_node_mixer_t* mixer_of(cir_module_t* m) { return reinterpret_cast<cir_node_mixer_t*>(m); }

void on_finished_cb(void* user, uint32_t ssrc) {
  auto* m = static_cast<cir_module_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "sub-track(ssrc:%d) has finished playing", static_cast<int>(ssrc));
  const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, m};
  if (m->evtq) cir_event_dispatch_sync_with_uint32_param(m->evtq, CIR_EVENT_AUDIO_PLAY_FINSHED, &src, ssrc);
}

bool _node_mixer_init(cir_module_t* m, const char*, void*) {
  mixer_of(m)->mixer = cir_audio_util_mixer_create(nullptr, on_finished_cb, m);
  return mixer_of(m)->mixer != nullptr;
}

bool _node_mixer_open(cir_module_t* m, void* arg) {
  cir_node_mixer_t* n = mixer_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!cir_node_audio_check_open(attr, true, CIR_AUDIO_SAMPLE_TYPE_FLOAT, &n->media, __func__))
    return false;
  if (!cir_audio_util_mixer_init(n->mixer, &n->media, attr->ssrc)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "mixer opened fs:%d, ch:%d",
          static_cast<int>(cir_audio_bw_type_get_sample_rate(n->media.bw_type)), static_cast<int>(n->media.channels));
  return true;
}

bool _node_mixer_uninit(cir_module_t* m) {
  cir_node_mixer_t* n = mixer_of(m);
  if (n->mixer) cir_audio_util_mixer_release(n->mixer);
  n->mixer = nullptr;
  return true;
}

int32_t _node_mixer_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_mixer_t* n = mixer_of(m);
  if (!cir_node_audio_check_frame(&n->media, frame, __func__)) return CIR_ERROR;
  const int32_t r = cir_audio_util_mixer_process(n->mixer, frame);
  if (r != CIR_OK) return r;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

// The utility of a live node, or null with the assertion "mod is NULL".
cir_audio_util_mixer_t* utility(cir_module_t* m, const char* func) {
  if (m && mixer_of(m)->mixer) return mixer_of(m)->mixer;
  osm_log_assert(func, __LINE__, "mod is NULL");
  return nullptr;
}

int32_t _node_mixer_on_add_track(cir_module_t* m, uint32_t, va_list* args) {
  const auto ssrc = va_arg(*args, uint32_t);
  const uint8_t mute = va_arg(*args, uint32_t) != 0 ? 1 : 0;
  const uint8_t solo = va_arg(*args, uint32_t) != 0 ? 1 : 0;
  cir_audio_util_mixer_t* mx = utility(m, __func__);
  if (!mx) return CIR_ERROR;
  if (!cir_audio_util_mixer_plugin_sub_track(mx, ssrc, mute, solo)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to adding track, ssrc:%u, mute:%u, solo:%u", ssrc, mute, solo);
    return CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Adding track succeeded, ssrc:%u, mute:%u, solo:%u", ssrc, mute, solo);
  return CIR_OK;
}

int32_t _node_mixer_on_del_track(cir_module_t* m, uint32_t, va_list* args) {
  const auto ssrc = va_arg(*args, uint32_t);
  const auto mode = va_arg(*args, uint32_t);
  cir_audio_util_mixer_t* mx = utility(m, __func__);
  if (!mx) return CIR_ERROR;
  bool ok = false;
  if (mode == CIR_NODE_MIXER_DEL_ON_EMPTY)
    ok = cir_audio_util_mixer_set_disconn_on_empty(mx, ssrc);
  else if (mode == CIR_NODE_MIXER_DEL_ON_FADEOUT)
    ok = cir_audio_util_mixer_set_disconn_on_fadeout(mx, ssrc);
  else
    ok = cir_audio_util_mixer_plugout_sub_track(mx, ssrc);
  if (!ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to deleting track, ssrc:%u", ssrc);
    return CIR_ERROR;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Deleting track succeeded, ssrc:%u", ssrc);
  return CIR_OK;
}

int32_t _node_mixer_on_ctrl_track(cir_module_t* m, uint32_t, va_list* args) {
  const auto ssrc = va_arg(*args, uint32_t);
  const auto control = va_arg(*args, uint32_t);
  cir_audio_util_mixer_t* mx = utility(m, __func__);
  if (!mx) return CIR_ERROR;
  if (control == CIR_NODE_MIXER_TRACK_VOLUME) {
    const double db = va_arg(*args, double);
    if (cir_audio_util_mixer_set_volume(mx, ssrc, static_cast<float>(db))) return CIR_OK;
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to set volume(%.1f), ssrc:%u", db, ssrc);
    return CIR_ERROR;
  }
  if (control > CIR_NODE_MIXER_TRACK_FADE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to ctrl mixer, Invalid control(%d) for ssrc(%u)", static_cast<int>(control),
            ssrc);
    return CIR_ERROR;
  }
  const uint8_t value = va_arg(*args, uint32_t) != 0 ? 1 : 0;
  switch (control) {
    case CIR_NODE_MIXER_TRACK_SOLO:
      if (cir_audio_util_mixer_set_solo(mx, ssrc, value)) return CIR_OK;
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to set solo(%d), ssrc:%u", value, ssrc);
      break;
    case CIR_NODE_MIXER_TRACK_MUTE:
      if (cir_audio_util_mixer_set_mute(mx, ssrc, value)) return CIR_OK;
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to set mute(%d), ssrc:%u", value, ssrc);
      break;
    default:
      if (cir_audio_util_mixer_set_fade(mx, ssrc, value)) return CIR_OK;
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to set fade(%d), ssrc:%u", value, ssrc);
      break;
  }
  return CIR_ERROR;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_MIXER_CTRL_ADD_TRACK, _node_mixer_on_add_track, nullptr},
    {CIR_NODE_MIXER_CTRL_DEL_TRACK, _node_mixer_on_del_track, nullptr},
    {CIR_NODE_MIXER_CTRL_TRACK, _node_mixer_on_ctrl_track, nullptr},
};

const cir_module_def_t kDef = {
    "mixer",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_mixer_init, _node_mixer_open, nullptr, nullptr, nullptr, _node_mixer_uninit, nullptr, nullptr, nullptr,
     nullptr, _node_mixer_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

bool cir_node_mixer_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "mixer", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_mixer_t)), &kDef);
}
