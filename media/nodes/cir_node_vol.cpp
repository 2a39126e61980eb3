// The volume node. Controls, transitions and frames all run on the owner's
// task queue; the AUDIO_MUTE events are delivered from within the call that
// changed the state.
#include "media/nodes/cir_node_vol.h"

#include <cmath>
#include <cstdarg>

#include "media/core/cir_event.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_audio.h"
#include "media/nodes/cir_node_vol_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_unit.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"
#include "runtime/osm_taskqueue.h"

namespace {

constexpr char kTag[] = "N.VOL";
constexpr char kMarker[] = "--------------------";
// The volume's bounds: the 32-bit value the utility saturates to, widened.
constexpr double kMaxDb = static_cast<double>(CIR_AUDIO_UTIL_RANGE_DB);
constexpr int32_t kMaxFadeMs = static_cast<int32_t>(CIR_AUDIO_UTIL_VOL_MAX_FADE_MS);

cir_node_vol_t* vol_of(cir_module_t* m) { return reinterpret_cast<cir_node_vol_t*>(m); }

cir_node_vol_attr_t defaults() { return {kMarker, 0.0, 0, 200, 500, kMarker}; }

void fire_mute(cir_module_t* m, int32_t mute) {
  const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, m};
  if (m->evtq) cir_event_dispatch_sync_with_uint32_param(m->evtq, CIR_EVENT_AUDIO_MUTE, &src, mute ? 1u : 0u);
}

void print_attr(const cir_node_vol_attr_t& a, const char* heading) {
  cir_node_vqe_print_t p;
  cir_node_vqe_print_begin(&p, kTag, heading, "VOL attributes");
  cir_node_vqe_print_line(&p, "Current volume: %f", a.volume);
  cir_node_vqe_print_line(&p, "Mute state: %d", a.mute);
  cir_node_vqe_print_line(&p, "Fadein time(ms): %d", a.fadein_ms);
  cir_node_vqe_print_line(&p, "Fadeout time(ms): %d", a.fadeout_ms);
  cir_node_vqe_print_end(&p, __func__, __LINE__);
}

// (Re)starts the utility in the opened format with the current record.
void configure(cir_node_vol_t* n) {
  cir_audio_util_vol_init(&n->vol, n->media.channels, cir_audio_bw_type_get_sample_rate(n->media.bw_type),
                          n->media.sample_type, 1);
  cir_audio_util_vol_set_fadein_time_ms(&n->vol, static_cast<uint32_t>(n->cur.fadein_ms));
  cir_audio_util_vol_set_fadeout_time_ms(&n->vol, static_cast<uint32_t>(n->cur.fadeout_ms));
  cir_audio_util_vol_set_volume(&n->vol, static_cast<float>(n->cur.volume));
  cir_audio_util_vol_set_mute(&n->vol, static_cast<uint8_t>(n->cur.mute));
}

bool _node_vol_init(cir_module_t* m, const char*, void*) {
  cir_node_vol_t* n = vol_of(m);
  n->cur = defaults();
  n->pending = defaults();
  return true;
}

bool _node_vol_open(cir_module_t* m, void* arg) {
  cir_node_vol_t* n = vol_of(m);
  if (!cir_node_audio_check_open(static_cast<const cir_media_attr_t*>(arg), false, CIR_AUDIO_SAMPLE_TYPE_FLOAT,
                                 &n->media, __func__))
    return false;
  n->cur = n->pending;
  configure(n);
  fire_mute(m, n->cur.mute);
  OSM_LOG(OSM_LOG_INFO, kTag, "vol opened fs:%d, ch:%d",
          static_cast<int>(cir_audio_bw_type_get_sample_rate(n->media.bw_type)), static_cast<int>(n->media.channels));
  print_attr(n->cur, "node_vol open");
  return true;
}

bool _node_vol_reset(cir_module_t* m, bool) {
  cir_node_vol_t* n = vol_of(m);
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq))
    OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
  n->cur = defaults();
  n->pending = defaults();
  configure(n);
  fire_mute(m, 0);
  print_attr(n->cur, "node_vol reset");
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset volume complete");
  return true;
}

int32_t _node_vol_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_vol_t* n = vol_of(m);
  if (!cir_node_audio_check_frame(&n->media, frame, __func__)) return CIR_ERROR;
  cir_audio_frame_set_audio_mute_status(frame, static_cast<uint8_t>(n->cur.mute));
  cir_audio_util_vol_process(&n->vol, cir_frame_get_payload(frame), frame->desc.u.audio.format.samples_per_ch);
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

// ---- controls ------------------------------------------------------------------

// One control's key and value as it arrived.
struct Setting {
  int32_t key;
  double volume;
  int32_t value;
};

// Reads the value of `key` and checks it: -99 for an unknown key, -98 for a
// value out of its range; a volume out of range is saturated.
int32_t read_setting(va_list* args, Setting* s) {
  s->key = cir_node_vqe_arg_key(args);
  switch (s->key) {
    case CIR_NODE_VOL_KEY_VOLUME:
      s->volume = va_arg(*args, double);
      if (std::isnan(s->volume)) {
        cir_node_vqe_in_range_double(kTag, s->key, s->volume, -kMaxDb, kMaxDb);
        return CIR_ERROR_INVALID_VALUE;
      }
      if (s->volume < -kMaxDb || s->volume > kMaxDb) {
        OSM_LOG(OSM_LOG_INFO, kTag, "Volume dB(%f) is out of range. This value will be saturated in %.1f~%.1f.",
                s->volume, -kMaxDb, kMaxDb);
        s->volume = s->volume < 0 ? -kMaxDb : kMaxDb;
      }
      return CIR_OK;
    case CIR_NODE_VOL_KEY_MUTE:
      s->value = va_arg(*args, int32_t);
      return cir_node_vqe_in_range_int(kTag, s->key, s->value, 0, 1) ? CIR_OK : CIR_ERROR_INVALID_VALUE;
    case CIR_NODE_VOL_KEY_FADEIN_MS:
    case CIR_NODE_VOL_KEY_FADEOUT_MS:
      s->value = va_arg(*args, int32_t);
      return cir_node_vqe_in_range_int(kTag, s->key, s->value, 0, kMaxFadeMs) ? CIR_OK : CIR_ERROR_INVALID_VALUE;
    default:
      return cir_node_vqe_unknown_key(kTag, s->key);
  }
}

void store(cir_node_vol_attr_t* a, const Setting& s) {
  switch (s.key) {
    case CIR_NODE_VOL_KEY_VOLUME:
      a->volume = s.volume;
      break;
    case CIR_NODE_VOL_KEY_MUTE:
      a->mute = s.value;
      break;
    case CIR_NODE_VOL_KEY_FADEIN_MS:
      a->fadein_ms = s.value;
      break;
    default:
      a->fadeout_ms = s.value;
      break;
  }
}

int32_t _node_vol_ctrl_get(cir_module_t* m, uint32_t, va_list* args) {
  const cir_node_vol_attr_t& a = vol_of(m)->cur;
  const int32_t key = cir_node_vqe_arg_key(args);
  void* out = va_arg(*args, void*);
  if (key < CIR_NODE_VOL_KEY_VOLUME || key > CIR_NODE_VOL_KEY_FADEOUT_MS) return cir_node_vqe_unknown_key(kTag, key);
  if (!out) {
    OSM_LOG_ASSERT("Invalid NULL");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (key == CIR_NODE_VOL_KEY_VOLUME)
    *static_cast<double*>(out) = a.volume;
  else
    *static_cast<int32_t*>(out) = key == CIR_NODE_VOL_KEY_MUTE        ? a.mute
                                  : key == CIR_NODE_VOL_KEY_FADEIN_MS ? a.fadein_ms
                                                                      : a.fadeout_ms;
  return CIR_OK;
}

int32_t _node_vol_ctrl_set(cir_module_t* m, uint32_t, va_list* args) {
  Setting s{};
  const int32_t r = read_setting(args, &s);
  if (r != CIR_OK) return r;
  store(&vol_of(m)->pending, s);
  return CIR_OK;
}

int32_t _node_vol_ctrl_modify(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_vol_t* n = vol_of(m);
  Setting s{};
  const int32_t r = read_setting(args, &s);
  if (r != CIR_OK) return r;
  store(&n->cur, s);
  store(&n->pending, s);
  switch (s.key) {
    case CIR_NODE_VOL_KEY_VOLUME:
      cir_audio_util_vol_set_volume(&n->vol, static_cast<float>(s.volume));
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify volume:%f", s.volume);
      break;
    case CIR_NODE_VOL_KEY_MUTE:
      cir_audio_util_vol_set_mute(&n->vol, static_cast<uint8_t>(s.value));
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify mute:%d", s.value);
      fire_mute(m, s.value);
      break;
    case CIR_NODE_VOL_KEY_FADEIN_MS:
      if (!cir_audio_util_vol_set_fadein_time_ms(&n->vol, static_cast<uint32_t>(s.value))) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set fadein_time:%d", s.value);
        return CIR_ERROR;
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify fadein_time_ms:%d", s.value);
      break;
    default:
      if (!cir_audio_util_vol_set_fadeout_time_ms(&n->vol, static_cast<uint32_t>(s.value))) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set fadeout_time:%d", s.value);
        return CIR_ERROR;
      }
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify fadeout_time_ms:%d", s.value);
      break;
  }
  print_attr(n->cur, "node_vol modify");
  return CIR_OK;
}

int32_t _node_vol_ctrl_apply(cir_module_t* m, uint32_t, va_list*) {
  cir_node_vol_t* n = vol_of(m);
  n->cur = n->pending;
  cir_audio_util_vol_set_volume(&n->vol, static_cast<float>(n->cur.volume));
  cir_audio_util_vol_set_mute(&n->vol, static_cast<uint8_t>(n->cur.mute));
  fire_mute(m, n->cur.mute);
  cir_audio_util_vol_set_fadein_time_ms(&n->vol, static_cast<uint32_t>(n->cur.fadein_ms));
  cir_audio_util_vol_set_fadeout_time_ms(&n->vol, static_cast<uint32_t>(n->cur.fadeout_ms));
  print_attr(n->cur, "node_vol apply");
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_GET, _node_vol_ctrl_get, nullptr},
    {CIR_MOD_CTRL_SET, _node_vol_ctrl_set, nullptr},
    {CIR_MOD_CTRL_MODIFY, _node_vol_ctrl_modify, nullptr},
    {CIR_MOD_CTRL_APPLY, _node_vol_ctrl_apply, nullptr},
};

const cir_module_def_t kDef = {
    "vol",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO,
    2,
    2,
    {_node_vol_init, _node_vol_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, _node_vol_reset, nullptr,
     _node_vol_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof kCtrlMap / sizeof kCtrlMap[0]),
};

}  // namespace

bool cir_node_vol_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "vol", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_vol_t)), &kDef);
}
