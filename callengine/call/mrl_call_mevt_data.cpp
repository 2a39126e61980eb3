#include "callengine/call/mrl_call_mevt_data.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mCALL_MEVT_DATA";
const char kCallTag[] = "mCALL";
const char kOwner[] = "mevt";

bool holds_stream(uint32_t kind) { return (kind >= 1 && kind <= 5) || kind == MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED; }

bool stop_state(uint32_t state) { return state == MRL_MEVT_STREAM_STOPPING || state == MRL_MEVT_STREAM_STOPPED; }

void mevt_destroy(void* arg) {
  auto* m = static_cast<mrl_call_mevt_data_t*>(arg);
  osm_obj_release(m->call, kOwner, __FILE__, __LINE__);
  if (holds_stream(m->kind)) osm_obj_release(m->slot1.stream, kOwner, __FILE__, __LINE__);
  if (m->kind == MRL_CALL_MEVT_STREAM_STATE_CHANGED && stop_state(m->slot2)) osm_ostr_release(m->releaser);
  osm_mem_release(m);
}

const char* kind_name(const mrl_call_mevt_data_t* m) { return mrl_call_mevt_str(static_cast<int32_t>(m->kind)); }

void refuse(const mrl_call_mevt_data_t* m, const char* what) {
  OSM_LOG(OSM_LOG_INFO, kTag, "mevt(%s) does not support %s", kind_name(m), what);
}

void release_mevent_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  const auto line = osm_ova_next_as<int32_t>(ova);
  auto* m = osm_ova_next_as<mrl_call_mevt_data_t*>(ova);
  OSM_LOG(OSM_LOG_INFO, kCallTag, "- CB-EVT Mrl Media Async Event (%s ln:%d) ----", kind_name(m), line);
  mrl_call_param_t* param = _mrl_call_get_call_param(m->call);
  if (param->cb.mevt) param->cb.mevt(m);
  OSM_LOG(OSM_LOG_INFO, kCallTag, "- CB-EVT ---------------------------");
  mrl_call_mevt_data_release(m);
  osm_ova_release(ova);
}

}  // namespace

mrl_call_mevt_data_t* mrl_call_mevt_data_create(mrl_call_t* call, uint32_t media_type, uint32_t kind) {
  if (!call || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG_ASSERT("null call");
    return nullptr;
  }
  auto* m = static_cast<mrl_call_mevt_data_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_mevt_data_t)));
  if (!m) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(m, "mevt", mevt_destroy, m);
  m->call = call;
  m->media_type = media_type;
  m->kind = kind;
  m->user_data = _mrl_call_get_call_param(call)->cb.user_data;
  return m;
}

bool mrl_call_mevt_data_retain(mrl_call_mevt_data_t* mevt) {
  if (!mevt) {
    OSM_LOG_ASSERT("mevt_data is null");
    return false;
  }
  return osm_obj_retain(mevt, kOwner, __FILE__, __LINE__);
}

void mrl_call_mevt_data_release(mrl_call_mevt_data_t* mevt) {
  if (!mevt) {
    OSM_LOG_ASSERT("mevt_data is null");
    return;
  }
  osm_obj_release(mevt, kOwner, __FILE__, __LINE__);
}

void mrl_call_mevt_data_set_stream(mrl_call_mevt_data_t* m, mrl_stream_t* stream) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (!stream) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mevt(%s) cannot set stream, no stream", kind_name(m));
    return;
  }
  if (!holds_stream(m->kind)) return refuse(m, "set-stream");
  if (m->slot1.stream) return;  // set once
  if (!osm_obj_retain(stream, kOwner, __FILE__, __LINE__)) {
    const char* text = m->kind == MRL_CALL_MEVT_STREAM_CREATED         ? "stream-create event"
                       : m->kind == MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT ? "nosrc event"
                       : m->kind == MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED ? "audio-bw changed event"
                                                                          : "pause/remote event";
    OSM_LOG(OSM_LOG_INFO, kTag, "%s cannot set stream, stream retain failed", text);
    return;
  }
  m->slot1.stream = stream;
}

void mrl_call_mevt_data_set_stream_state(mrl_call_mevt_data_t* m, uint32_t state) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind < 2 || m->kind > 5) return refuse(m, "set-stream-state");
  // A stop releaser is owned only in the stop states; it never outlives them.
  if (m->kind == MRL_CALL_MEVT_STREAM_STATE_CHANGED && m->releaser && stop_state(m->slot2) && !stop_state(state)) {
    osm_ostr_release(m->releaser);
    m->releaser = nullptr;
  }
  m->slot2 = state;
}

void mrl_call_mevt_data_set_pause_resume_reason(mrl_call_mevt_data_t* m, uint32_t reason) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind != MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE && m->kind != MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE)
    return refuse(m, "set-pause-resume-reason");
  m->slot3 = reason;
}

void mrl_call_mevt_data_set_stream_stop(mrl_call_mevt_data_t* m, uint32_t reason, osm_ostr_t* releaser) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind != MRL_CALL_MEVT_STREAM_STATE_CHANGED) return refuse(m, "set-stream-stop");
  if (!stop_state(m->slot2)) return;  // only a stopping or stopped stream has a stop reason
  if (releaser && !osm_ostr_retain(releaser)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream stop releaser set failed. ostr retain failure");
    return;
  }
  osm_ostr_release(m->releaser);
  m->releaser = releaser;
  m->slot3 = reason;
}

void mrl_call_mevt_data_set_audio_max_band(mrl_call_mevt_data_t* m, uint32_t band) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind != MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED) return refuse(m, "set-audio-bw");
  m->slot2 = band;
}

void mrl_call_mevt_data_set_media_stopped(mrl_call_mevt_data_t* m, uint32_t value) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind != MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE) return refuse(m, "set media-stopped");
  m->slot1.stopped = value;
}

void mrl_call_mevt_data_set_qdrain_mode_changed(mrl_call_mevt_data_t* m, bool on) {
  if (!m) {
    OSM_LOG_ASSERT("mevt is null");
    return;
  }
  if (m->kind != MRL_CALL_MEVT_QDRAIN_MODE_CHANGED) return refuse(m, "set qdrain-mode-changed");
  m->slot1.qdrain_on = on;
}

void _mrl_call_event_release_mevent(mrl_call_t* call, mrl_call_mevt_data_t* mevt, int32_t line) {
  mrl_call_param_t* param = _mrl_call_get_call_param(call);
  if (!param || !param->cb.mevt || !mrl_call_mevt_data_retain(mevt)) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "call-mevt");
  if (!ova) {
    mrl_call_mevt_data_release(mevt);
    return;
  }
  osm_ova_put<int32_t>(ova, line);
  osm_ova_put(ova, mevt);
  osm_workqueue_async(_mrl_call_get_cbq(call), release_mevent_task, ova);
}
