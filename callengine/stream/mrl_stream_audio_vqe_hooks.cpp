// The audio stream's voice-quality hooks: mute, noise suppression and the
// interactive gain control (kept while the stream is closed and applied at
// open), hardware-loudness changes, the post-VQE level probe of the send
// stream, the application-fed echo reference and the pairing with the
// receive stream that serves as echo reference.
#include <cstdint>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mSTREAM_A";
// This key names the probe's place both when the target is added and when it is removed, so the
// two calls must keep using the same string.
const char kPostVqePlace[] = "S.NORMAL_AUDIO.TX:F.vqe O";
// The control code goes out with a pack holding exactly one uint32_t, the loudness type, and the
// receiver has to read it that way.
constexpr uint32_t kCtrlTxVqeStat = 0x10006;
// Fade-in in milliseconds handed to a voice-quality reset when the send loudness is unknown; with
// a known loudness the reset gets 0.
constexpr uint32_t kFadeInUnknownMs = 1000;

bool is_audio(const mrl_stream_t* s) { return s->kind == static_cast<uint32_t>(MRL_MEDIA_AUDIO); }
bool is_send(const mrl_stream_t* s) { return s->dir == static_cast<uint32_t>(MRL_DIR_SEND); }
// The relaxed read lets callers on other threads use this, but there the answer is only a
// snapshot. On the stream's work queue, which is where the state changes, it holds for the whole
// task.
bool is_closed(const mrl_stream_t* s) { return _mrl_stream_state_relaxed(s) == MRL_STREAM_STATE_CLOSE; }

// Null and kind checks of the public voice-quality functions.
bool check_arg(mrl_stream_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return false;
  }
  if (!is_audio(s)) {
    OSM_LOG_ASSERT("Invalid arg, stream=%s", mrl_media_type_str(static_cast<int32_t>(s->kind)));
    return false;
  }
  return true;
}

// ---- completions of the voice-quality control's type ----------------------------

struct vqe_done {
  // Never null here, because fire_vqe_done returns before allocating when there is no callback;
  // run_vqe_done therefore calls it unchecked.
  mrl_audio_vqe_completion_cb cb;
  void* ud;
  uint8_t failed;
};

// The queued job owns the record and frees it once the callback has returned, so each record
// serves exactly one report.
void run_vqe_done(void* arg) {
  auto* d = static_cast<vqe_done*>(arg);
  d->cb(d->failed, d->ud);
  osm_mem_release(d);
}

// Reports to a completion of the voice-quality control's type on the engine's
// callback queue.
void fire_vqe_done(uint8_t failed, mrl_audio_vqe_completion_cb cb, void* ud) {
  if (!cb) return;
  auto* d = static_cast<vqe_done*>(osm_mem_calloc(nullptr, 8, 1, sizeof(vqe_done)));
  if (!d) return;
  *d = {cb, ud, failed};
  // The callback runs on the engine's callback queue and not inside the stream's task, so
  // application code does not hold up the work queue.
  osm_workqueue_async(mrl_man_get_cbq(), run_vqe_done, d);
}

// ---- mute ------------------------------------------------------------------------

void task_notify_mute(void* arg) {
  // The values come out in the order set_mute put them in, stream first and mute flag second. A
  // change to one side needs the same change on the other.
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  const auto mute = osm_ova_next_as<uint8_t>(pack);
  // Fired only with an event callback (read here, on the queue that links it).
  mrl_stream_evt_t e{};
  e.evt = MRL_STREAM_EVT_AUDIO_MUTE;
  e.data.muted = mute;
  _mrl_stream_fire_evt(s, &e);
  // Gives back the reference set_mute took, which kept the stream alive while the task waited in
  // the queue.
  mrl_stream_release(s);
  osm_ova_release(pack);
}

// The voice-quality control's mute, then AUDIO_MUTE on the work queue (after
// the control, which runs there first).
bool set_mute(mrl_stream_t* s, mrl_audio_vqe_t* v, uint8_t mute, mrl_audio_vqe_completion_cb cb, void* ud) {
  // When the control refuses the request nothing is queued, so no AUDIO_MUTE event announces a
  // mute that was not accepted.
  if (!mrl_audio_vqe_set_mute(v, mute, cb, ud)) return false;
  osm_ova_t* pack = nullptr;
  // A failed retain leaves pack null and so ends in the same error branch as a failed pack
  // creation. Only the second case has a reference to give back, which is why the release sits
  // inside this block.
  if (mrl_stream_retain(s)) {
    pack = osm_ova_create(nullptr, 1, "notify-mute");
    if (!pack) mrl_stream_release(s);
  }
  if (!pack) {
    OSM_LOG_ASSERT("ova for cb not created");
    return false;
  }
  osm_ova_put<mrl_stream_t*>(pack, s);
  osm_ova_put<uint8_t>(pack, mute);
  osm_ova_put<void*>(pack, reinterpret_cast<void*>(cb));
  osm_ova_put<void*>(pack, ud);
  osm_workqueue_async(s->wq, task_notify_mute, pack);
  return true;
}

// ---- pending while closed ----------------------------------------------------------

enum pend_kind : uint32_t { kPendMute, kPendNs, kPendIagcStart, kPendIagcHwLv };

// One request made while the stream was closed, carried to the work queue.
struct pend_args {
  // One of the pend_kind values. The switches over it name the first three and let their default
  // branch handle kPendIagcHwLv, so a new kind needs its own case in each of them or it is treated
  // as a hardware level.
  uint32_t kind;
  uint8_t flag;  // mute or on
  // A level arrives as float, is widened to double for the pack and narrowed again in task_pend.
  // That round trip is exact, so a level of 0.3f reaches the control unchanged.
  double level1;  // IAGC start: microphone; hardware level: the level
  double level2;  // IAGC start: speaker
  uint32_t hw_type;
  mrl_audio_vqe_hw_level_cb hw_cb;
  mrl_audio_vqe_completion_cb cb;
  // Belongs to both callbacks: an IAGC start hands the same pointer to hw_cb and to cb.
  void* ud;
};

void task_pend(void* arg);

const char* pend_label(uint32_t kind) {
  switch (kind) {
    case kPendMute:
      return "pend-mute";
    case kPendNs:
      return "pend-ns-enable";
    case kPendIagcStart:
      return "pend-iagc-start";
    default:
      return "pend-iagc-hw-lv";
  }
}

// Moves a request from the caller's thread to the stream's work queue, because the pended record
// is written and applied there without a lock. True means only that the request was queued; how it
// ends is told through the completion.
bool post_pend(mrl_stream_t* s, const pend_args& p) {
  osm_ova_t* pack = nullptr;
  if (mrl_stream_retain(s)) {
    pack = osm_ova_create(nullptr, 1, pend_label(p.kind));
    if (!pack) mrl_stream_release(s);
  }
  if (!pack) {
    OSM_LOG_ASSERT("ova creation failed");
    return false;
  }
  // task_pend reads these nine values back by position and type, so the order here and there must
  // stay identical. Fields a kind does not use travel as zeros from the caller's p{}.
  osm_ova_put<mrl_stream_t*>(pack, s);
  osm_ova_put<uint32_t>(pack, p.kind);
  osm_ova_put<uint8_t>(pack, p.flag);
  osm_ova_put<double>(pack, p.level1);
  osm_ova_put<double>(pack, p.level2);
  osm_ova_put<uint32_t>(pack, p.hw_type);
  osm_ova_put<void*>(pack, reinterpret_cast<void*>(p.hw_cb));
  osm_ova_put<void*>(pack, reinterpret_cast<void*>(p.cb));
  osm_ova_put<void*>(pack, p.ud);
  osm_workqueue_async(s->wq, task_pend, pack);
  // The task may already have run and dropped its own reference by now. Reading s->label here
  // relies on the caller holding the stream for the whole call.
  switch (p.kind) {
    case kPendMute:
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] processing mute(%d) is pended", s->label, p.flag);
      break;
    case kPendNs:
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] processing ns-enable(%d) is pended", s->label, p.flag);
      break;
    case kPendIagcStart:
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] processing iagc-start(cur-mic-lv=%f,cur-spk-lv=%f) is pended", s->label,
              p.level1, p.level2);
      break;
    default:
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] processing iagc-inform-hw-lv(type=%s,lv=%f) is pended", s->label,
              mrl_audio_hw_type_str(static_cast<int32_t>(p.hw_type)), p.level1);
      break;
  }
  return true;
}

// On the work queue: an opened stream takes the request as if made now;
// a still closed one keeps it for the open and reports success at once.
void task_pend(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  if (s) OSM_ASSERT_ON_QUEUE(s->wq);
  pend_args p{};
  p.kind = osm_ova_next_as<uint32_t>(pack);
  p.flag = osm_ova_next_as<uint8_t>(pack);
  p.level1 = osm_ova_next_as<double>(pack);
  p.level2 = osm_ova_next_as<double>(pack);
  p.hw_type = osm_ova_next_as<uint32_t>(pack);
  p.hw_cb = reinterpret_cast<mrl_audio_vqe_hw_level_cb>(osm_ova_next_as<void*>(pack));
  p.cb = reinterpret_cast<mrl_audio_vqe_completion_cb>(osm_ova_next_as<void*>(pack));
  p.ud = osm_ova_next_as<void*>(pack);
  // The caller saw a closed stream, but an open may have run on this queue before the task did, so
  // the state is checked again. It cannot change during the task, hence the public functions
  // called below take their direct path and do not queue the request a second time.
  if (!is_closed(s)) {
    switch (p.kind) {
      case kPendMute:
        mrl_stream_audio_set_mute(s, p.flag, p.cb, p.ud);
        break;
      case kPendNs:
        mrl_stream_audio_set_ns(s, p.flag, p.cb, p.ud);
        break;
      case kPendIagcStart:
        mrl_stream_audio_iagc_start(s, static_cast<float>(p.level1), static_cast<float>(p.level2), p.hw_cb, p.cb,
                                    p.ud);
        break;
      default:
        mrl_stream_audio_iagc_inform_hw_level(s, p.hw_type, static_cast<float>(p.level1), p.cb, p.ud);
        break;
    }
  } else {
    // Each kind has a single slot, so a later request replaces an earlier one: mute 1 followed by
    // mute 0 before the open leaves only mute 0 to apply. Different kinds do not disturb each
    // other.
    mrl_audio_pended_vqe_t& pv = _mrl_audio(s)->pended_vqe;
    switch (p.kind) {
      case kPendMute:
        pv.mute = p.flag;
        pv.mute_pended = 1;
        break;
      case kPendNs:
        pv.ns = p.flag;
        pv.ns_pended = 1;
        break;
      case kPendIagcStart:
        pv.iagc_mic_level = static_cast<float>(p.level1);
        pv.iagc_spk_level = static_cast<float>(p.level2);
        pv.iagc_cb = p.hw_cb;
        // Kept for the hardware-level callback, which is used after the open. The completion gets
        // the same pointer right away, so the application must keep what it points to valid beyond
        // that completion.
        pv.iagc_ud = p.ud;
        pv.iagc_start_pended = 1;
        break;
      default:
        pv.iagc_hw_type = p.hw_type;
        pv.iagc_hw_level = static_cast<float>(p.level1);
        pv.iagc_hw_pended = 1;
        break;
    }
    // Success here means the request was stored. This is the only report the caller gets for it,
    // since _proc_pended_state later applies the value without a completion.
    fire_vqe_done(0, p.cb, p.ud);
  }
  mrl_stream_release(s);
  osm_ova_release(pack);
}

// ---- hardware loudness ------------------------------------------------------------------

// AUDIO_LOUDNESS_STAT with the loudness in force until now, then
// AUDIO_LOUDNESS_CHANGED, then a new statistics period from now.
void loudness_changed(mrl_stream_t* s, int32_t old_loudness, uint32_t loudness) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  // The event carries a pointer to this local, so a receiver that needs the statistics after its
  // callback has returned must copy them.
  mrl_audio_loudness_stat_param_t block{};
  block.dir = s->dir;
  block.loudness = static_cast<uint32_t>(old_loudness);
  // Has to be read before the counters are cleared below, or the finished period would be reported
  // empty. If the read fails, the event still goes out with zeroed statistics, so each loudness
  // change yields both events.
  if (!_audio_get_stat(s, &block.stat)) block.stat = mrl_audio_stat_t{};
  mrl_stream_evt_t st{};
  st.evt = MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT;
  st.data.block = &block;
  _mrl_stream_fire_evt(s, &st);
  mrl_stream_evt_t ch{};
  ch.evt = MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED;
  ch.data.loudness.dir = s->dir;
  ch.data.loudness.loudness = loudness;
  _mrl_stream_fire_evt(s, &ch);
  const int64_t now = osm_time_get_mono_ns();
  // The counters are replaced as a whole under their lock, so another holder of the lock sees
  // either the old period or the cleared one and never a mixture.
  _audio_io_stat_lock(a);
  a->io_stat = mrl_audio_io_stat_t{};
  _audio_io_stat_unlock(a);
  a->paused_total_ms = 0;
  // A pause that spans the change is split. If the stream has been paused for 5 s, those 5 s
  // belong to the old period, and the new one counts the pause from now with a total of 0.
  a->pause_start_ns = s->paused.load(std::memory_order_relaxed) ? now : 0;
  a->open_time_ns = now;
}

// ---- echo reference ----------------------------------------------------------------------

bool aec_ref_validation_check(mrl_stream_t* s, const char* action) {
  // Shared by the start and stop task on the work queue and by the write path on the caller's
  // thread. The action word only completes the log line.
  if (!is_audio(s) || !is_send(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot %s aec ref. invalid stream", s->label, action);
    return false;
  }
  const uint32_t state = _mrl_stream_state_relaxed(s);
  if (state != MRL_STREAM_STATE_STARTED) {
    OSM_LOG(OSM_LOG_DBG, kTag, "stream[%s] cannot %s aec ref, stream is not active. state=%s", s->label, action,
            mrl_stream_state_str(state));
    return false;
  }
  return true;
}

void task_aec_ref(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_stream_t*>(pack);
  const bool start = osm_ova_next_as<uint8_t>(pack) != 0;
  auto cb = reinterpret_cast<mrl_stream_completion_cb>(osm_ova_next_as<void*>(pack));
  void* ud = osm_ova_next_as<void*>(pack);
  // The state is judged when the task runs and not when the application called. A start requested
  // just before the stream reaches STARTED can thus still succeed, and one overtaken by a close
  // fails.
  bool ok = aec_ref_validation_check(s, start ? "start" : "stop");
  // A far-end input the media engine refuses is reported as a failure.
  if (ok)
    ok = start ? cir_stream_audio_tx_enable_input_far(s->cstrm) : cir_stream_audio_tx_disable_input_far(s->cstrm);
  // Reached on every path through the task, so an accepted request gets its result exactly once: 0
  // for success, 1 for a wrong stream, an inactive state or a refusal by the engine.
  mrl_stream_fire_completion(ok ? 0 : 1, cb, ud);
  mrl_stream_release(s);
  osm_ova_release(pack);
}

// Returns false only when nothing could be queued, and then the completion is not called. After
// true, the completion carries the real outcome.
bool stream_audio_aec_ref(mrl_stream_t* s, mrl_stream_completion_cb cb, void* ud, bool start) {
  OSM_LOG(OSM_LOG_INFO, kTag, "stream[%p] %s aec ref", static_cast<void*>(s), start ? "start" : "stop");
  if (!s) {
    OSM_LOG_ASSERT("stream[%p] is NULL", static_cast<void*>(s));
    return false;
  }
  osm_ova_t* pack = nullptr;
  // The reference keeps the stream alive until task_aec_ref has run and released it. If the pack
  // cannot be created, no task will do that, so it is given back here.
  if (mrl_stream_retain(s)) {
    pack = osm_ova_create(nullptr, 1, "aec_ref");
    if (!pack) mrl_stream_release(s);
  }
  if (!pack) {
    OSM_LOG_ASSERT("ova for aec ref is not created");
    return false;
  }
  osm_ova_put<mrl_stream_t*>(pack, s);
  osm_ova_put<uint8_t>(pack, start ? 1 : 0);
  osm_ova_put<void*>(pack, reinterpret_cast<void*>(cb));
  osm_ova_put<void*>(pack, ud);
  osm_workqueue_async(s->wq, task_aec_ref, pack);
  return true;
}

// Runs `call` on the stream's voice-quality control, holding a reference for
// the call; without one, logs "stream[%s] cannot <what>, vqe is null".
template <typename Call>
bool with_vqe(mrl_stream_t* stream, const char* what, Call call) {
  // The counted reference lets the call finish on this control even if _audio_set_vqe swaps the
  // pointer meanwhile. The call runs before this function returns, so the lambdas may capture
  // their arguments by reference.
  mrl_audio_vqe_t* v = _audio_get_vqe(_mrl_audio(stream));
  if (!v) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot %s, vqe is null", stream->label, what);
    return false;
  }
  const bool ok = call(v);
  mrl_audio_vqe_release(v);
  return ok;
}

}  // namespace

// ---- the voice-quality control pointer ---------------------------------------------------

void _audio_set_vqe(mrl_stream_audio_t* a, mrl_audio_vqe_t* vqe) {
  // The stream takes over the caller's reference to the new control, as nothing is retained here.
  // Passing null clears the pointer.
  osm_spin_lock(&a->vqe_lock);
  mrl_audio_vqe_t* old = a->vqe;
  a->vqe = vqe;
  osm_spin_unlock(&a->vqe_lock);
  // Released after the unlock, because this may be the last reference and its teardown should not
  // run while other threads spin on the lock.
  mrl_audio_vqe_release(old);
}

mrl_audio_vqe_t* _audio_get_vqe(mrl_stream_audio_t* a) {
  osm_spin_lock(&a->vqe_lock);
  mrl_audio_vqe_t* v = a->vqe;
  // The retain must happen under the lock. Otherwise _audio_set_vqe could swap the pointer and
  // drop the last reference between the read and the retain. A control that can no longer be
  // retained is treated as absent. The caller releases what it gets.
  if (v && !mrl_audio_vqe_retain(v)) v = nullptr;
  osm_spin_unlock(&a->vqe_lock);
  return v;
}

// ---- VQE statistics request ----------------------------------------------------------------

void _audio_send_request_vqe_stat(mrl_stream_t* s) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid arg, stream=%p", static_cast<void*>(s));
    return;
  }
  if (is_closed(s)) {
    OSM_LOG_ASSERT("Stream is closed, stream=%s", s->label);
    return;
  }
  mrl_audio_vqe_t* v = _audio_get_vqe(_mrl_audio(s));
  // This is the loudness the control holds at this moment. A caller about to change it must send
  // the request first if the statistics are to be filed under the old value.
  const auto loudness = static_cast<uint32_t>(mrl_audio_vqe_get_loudness(v));  // UNKNOWN without a VQE
  mrl_audio_vqe_release(v);
  osm_ova_t* pack = s->cstrm ? osm_ova_create(cir_stream_get_ova_pool(s->cstrm), 1, "stream_ctrl") : nullptr;
  // Starts as an error so that a missing media stream or a failed pack creation is logged in the
  // same way as a refused control call.
  int32_t r = CIR_ERROR;
  if (pack) {
    osm_ova_put<uint32_t>(pack, loudness);
    r = cir_stream_ctrl(s->cstrm, kCtrlTxVqeStat, pack);
    osm_ova_release(pack);
  }
  if (r < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) get vqe stat err(%d) loudness_type(%u)", static_cast<void*>(s),
            static_cast<int>(r), loudness);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] request done to get vqe stat", s->label);
}

// ---- post-VQE level probe ----------------------------------------------------------------------

void _audio_attach_post_vqe_probe(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  // An earlier target is taken out first; overwriting the pointer would lose its reference and
  // leave it registered beside the new one.
  if (a->post_vqe_target) _audio_detach_post_vqe_probe(s);
  // The target gets the bare stream pointer and no retain is made here, so the probe must be
  // detached before the stream goes away.
  a->post_vqe_target = cir_target_create("post-vqe", s, _on_mediaprobe_post_vqe, nullptr);
  if (!a->post_vqe_target) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot create post-vqe target", s->label);
    return;
  }
  if (!cir_stream_mprobe_add_target_with_key(s->cstrm, kPostVqePlace, nullptr, a->post_vqe_target))
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot add post-vqe target at %s", s->label, kPostVqePlace);
}

void _audio_detach_post_vqe_probe(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  if (!a->post_vqe_target) return;
  // Removal comes before the release, so the target is out of the probe list when its reference is
  // dropped. Without a media stream there is no list to leave and only the reference is given up.
  if (s->cstrm) cir_stream_mprobe_remove_target(s->cstrm, kPostVqePlace, a->post_vqe_target);
  cir_target_release(a->post_vqe_target);
  a->post_vqe_target = nullptr;
}

// Called with frames taken behind the voice-quality step. It publishes the level of each frame and
// a running average, which mrl_stream_audio_get_latest_vqe_proc_lv reads from other threads
// without a lock.
int32_t _on_mediaprobe_post_vqe(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* s = static_cast<mrl_stream_t*>(user);
  if (!s || !is_audio(s) || !is_send(s)) {
    OSM_LOG_ASSERT("invalid base stream");
    return CIR_ERROR;
  }
  float db = 0.0f;
  const int32_t r = cir_audio_frame_get_audio_processed_level(frame, &db);
  // A frame without a level is no error for the media path, so it is logged and passed over. The
  // values published for the last good frame stay in place.
  if (r != CIR_OK) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot obtain vqe processed audio level (%d/%s)", s->label,
            static_cast<int>(r), cir_result_name(r));
    return CIR_OK;
  }
  // Clamped to -127 .. 0 dB and truncated toward zero (NaN counts as silence).
  const int8_t level = !(db > -127.0f) ? int8_t{-127} : db >= 0.0f ? int8_t{0} : static_cast<int8_t>(db);
  mrl_stream_audio_t* a = _mrl_audio(s);
  // With the clamp above, -37.8 dB is stored as -37, -200 dB as -127 and +3 dB as 0, so the result
  // fits an int8_t.
  a->vqe_level.store(level, std::memory_order_relaxed);
  // The average is loaded, updated and stored in separate steps, which needs one writer at a time.
  // A reader may also pair the new level with the average of the frame before.
  a->vqe_level_avg.store(mrl_stream_audio_level_avg(a->vqe_level_avg.load(std::memory_order_relaxed), level),
                         std::memory_order_relaxed);
  return CIR_OK;
}

bool mrl_stream_audio_get_latest_vqe_proc_lv(mrl_stream_t* stream, int8_t* latest, int8_t* avg) {
  if (!stream) {
    OSM_LOG_ASSERT("invalid arg, send_stream=%p", static_cast<void*>(stream));
    return false;
  }
  OSM_OBJ_HOLD(hold, stream, "vqe-proc-lv");
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot retain send audio stream. getting vqe-proc lv failed");
    return false;
  }
  if (!is_audio(stream) || !is_send(stream)) {
    OSM_LOG_ASSERT("invalid arg, send_stream=%s", stream->label);
    return false;
  }
  // Either output may be left out, but not both.
  if (!latest && !avg) {
    OSM_LOG_ASSERT("invalid arg, buff_lv=%p buff_avg_lv=%p", static_cast<void*>(latest), static_cast<void*>(avg));
    return false;
  }
  mrl_stream_audio_t* a = _mrl_audio(stream);
  if (latest) *latest = a->vqe_level.load(std::memory_order_relaxed);
  if (avg) *avg = a->vqe_level_avg.load(std::memory_order_relaxed);
  return true;
}

// ---- echo reference ----------------------------------------------------------------------

bool mrl_stream_audio_aec_ref_start(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data) {
  return stream_audio_aec_ref(stream, cb, user_data, true);
}

bool mrl_stream_audio_aec_ref_stop(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data) {
  return stream_audio_aec_ref(stream, cb, user_data, false);
}

bool mrl_stream_audio_aec_ref_write(mrl_stream_t* stream, const mrl_audio_frame_t* frame) {
  // Taken before the checks and the hold, so that their duration does not shift the time stamp
  // given to the far-end audio.
  const int64_t now = osm_time_get_mono_ns();
  if (!stream || !frame) {
    OSM_LOG_ASSERT("cannot write aec ref. stream=%p frm=%p", static_cast<void*>(stream),
                   static_cast<const void*>(frame));
    return false;
  }
  OSM_OBJ_HOLD(hold, stream, "aec-ref-write");
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot write aec ref, stream is releasing");
    return false;
  }
  // The format and size checks that follow come ahead of the pause check, so a malformed frame is
  // refused even while paused.
  if (!aec_ref_validation_check(stream, "write")) return false;
  // Only float samples of a 32-bit length have a meaning here.
  if (frame->format != 0 || frame->sample_rate <= 0 || (!frame->data && frame->size != 0) ||
      frame->size > UINT32_MAX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "stream[%s] cannot write aec ref, invalid frame. fmt=%u rate=%d size=%llu",
            stream->label, frame->format, static_cast<int>(frame->sample_rate),
            static_cast<unsigned long long>(frame->size));
    return false;
  }
  // While paused the frame is dropped but reported as written, so an application that keeps
  // feeding its reference sees no error.
  if (stream->paused.load(std::memory_order_relaxed)) return true;
  // The sample count is the byte size over 4, one float per sample on one channel: 1920 bytes make
  // 480 samples, which is 10 ms at 48000 Hz. The casts lose nothing because larger sizes and rates
  // below 1 were refused above.
  const int32_t r = cir_stream_audio_tx_put_far_audio(
      stream->cstrm, frame->data, static_cast<uint32_t>(frame->size), static_cast<uint32_t>(frame->sample_rate),
      static_cast<uint32_t>(frame->size / 4), 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, now);
  // Results 0 to 3 count as written; negative and higher ones are failures.
  return r >= 0 && r <= 3;
}

// ---- mute, noise suppression, IAGC ---------------------------------------------------------

bool mrl_stream_audio_set_mute(mrl_stream_t* stream, uint8_t mute, mrl_audio_vqe_completion_cb cb, void* user_data) {
  if (!check_arg(stream)) return false;
  // While closed the request is queued and true means it was accepted, even if it is applied only
  // at the next open. The other setters below follow the same pattern.
  if (is_closed(stream)) {
    pend_args p{};
    p.kind = kPendMute;
    p.flag = mute;
    p.cb = cb;
    p.ud = user_data;
    return post_pend(stream, p);
  }
  // Goes through the local set_mute and not straight to the control, so that the AUDIO_MUTE event
  // follows the change.
  return with_vqe(stream, "set mute", [&](mrl_audio_vqe_t* v) { return set_mute(stream, v, mute, cb, user_data); });
}

bool mrl_stream_audio_set_ns(mrl_stream_t* stream, uint8_t on, mrl_audio_vqe_completion_cb cb, void* user_data) {
  if (!check_arg(stream)) return false;
  if (is_closed(stream)) {
    pend_args p{};
    p.kind = kPendNs;
    p.flag = on;
    p.cb = cb;
    p.ud = user_data;
    return post_pend(stream, p);
  }
  return with_vqe(stream, "set ns", [&](mrl_audio_vqe_t* v) { return mrl_audio_vqe_set_ns(v, on, cb, user_data); });
}

bool mrl_stream_audio_iagc_start(mrl_stream_t* stream, float mic_level, float spk_level,
                                 mrl_audio_vqe_hw_level_cb hw_cb, mrl_audio_vqe_completion_cb cb, void* user_data) {
  if (!check_arg(stream)) return false;
  if (is_closed(stream)) {
    pend_args p{};
    p.kind = kPendIagcStart;
    p.level1 = mic_level;
    p.level2 = spk_level;
    p.hw_cb = hw_cb;
    p.cb = cb;
    p.ud = user_data;
    return post_pend(stream, p);
  }
  return with_vqe(stream, "start iagc", [&](mrl_audio_vqe_t* v) {
    return mrl_audio_vqe_iagc_start(v, mic_level, spk_level, hw_cb, cb, user_data);
  });
}

// While closed, only the latest hardware level is kept, whatever its type: a second call with
// another hw_type replaces the first.
bool mrl_stream_audio_iagc_inform_hw_level(mrl_stream_t* stream, uint32_t hw_type, float level,
                                           mrl_audio_vqe_completion_cb cb, void* user_data) {
  if (!check_arg(stream)) return false;
  if (is_closed(stream)) {
    pend_args p{};
    p.kind = kPendIagcHwLv;
    p.hw_type = hw_type;
    p.level1 = level;
    p.cb = cb;
    p.ud = user_data;
    return post_pend(stream, p);
  }
  return with_vqe(stream, "inform iagc hw lv", [&](mrl_audio_vqe_t* v) {
    return mrl_audio_vqe_iagc_inform_hw_level(v, static_cast<int32_t>(hw_type), level, cb, user_data);
  });
}

// Applies what task_pend stored, and must run on the stream's work queue once the control is set.
// Each flag is cleared even when there is no control, so those requests do not reach a later open.
// Completions are null because success was already reported when the value was stored.
void _proc_pended_state(mrl_stream_t* s) {
  mrl_stream_audio_t* a = _mrl_audio(s);
  mrl_audio_pended_vqe_t& pv = a->pended_vqe;
  mrl_audio_vqe_t* v = a->vqe;  // set and cleared on this queue
  if (pv.mute_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended mute (%d)", s->label, pv.mute);
    // Using set_mute makes a mute requested before the open raise AUDIO_MUTE just as a direct one
    // does.
    if (v) set_mute(s, v, pv.mute, nullptr, nullptr);
    pv.mute_pended = 0;
  }
  if (pv.level_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended level (%f)", s->label, static_cast<double>(pv.level));
    if (v) mrl_audio_vqe_set_level(v, pv.level, nullptr, nullptr);
    pv.level_pended = 0;
  }
  if (pv.aec_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended aec (%d)", s->label, pv.aec);
    if (v) mrl_audio_vqe_set_aec(v, pv.aec, nullptr, nullptr);
    pv.aec_pended = 0;
  }
  if (pv.aec_itst_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended aec intensity mode (%s)", s->label,
            mrl_audio_aec_itst_type_str(static_cast<int32_t>(pv.aec_itst)));
    if (v) mrl_audio_vqe_set_aec_intensity_mode(v, static_cast<int32_t>(pv.aec_itst), nullptr, nullptr);
    pv.aec_itst_pended = 0;
  }
  if (pv.ns_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended ns (%d)", s->label, pv.ns);
    if (v) mrl_audio_vqe_set_ns(v, pv.ns, nullptr, nullptr);
    pv.ns_pended = 0;
  }
  // A hardware level without a pended start stays for a later open.
  if (pv.iagc_start_pended) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended iagc start (mic=%f,spk=%f)", s->label,
            static_cast<double>(pv.iagc_mic_level), static_cast<double>(pv.iagc_spk_level));
    if (v) mrl_audio_vqe_iagc_start(v, pv.iagc_mic_level, pv.iagc_spk_level, pv.iagc_cb, nullptr, pv.iagc_ud);
    // The level follows the start it belongs to. If only a level was stored, this block is skipped
    // and its flag stays set; once a start is stored too, the next open applies both, start first.
    if (pv.iagc_hw_pended) {
      OSM_LOG(OSM_LOG_INFO, kTag, "stream[%s] applying pended iagc hw-inform (type=%s,lv=%f)", s->label,
              mrl_audio_hw_type_str(static_cast<int32_t>(pv.iagc_hw_type)), static_cast<double>(pv.iagc_hw_level));
      if (v) mrl_audio_vqe_iagc_inform_hw_level(v, static_cast<int32_t>(pv.iagc_hw_type), pv.iagc_hw_level, nullptr,
                                                nullptr);
    }
    pv.iagc_start_pended = 0;
    pv.iagc_hw_pended = 0;
  }
}

// ---- hardware loudness ------------------------------------------------------------------

bool mrl_stream_audio_vqe_notify_hw_loudness(mrl_stream_t* tx, mrl_stream_t* rx, uint32_t flags, uint32_t loudness,
                                             bool reset) {
  // Bit 0 of flags announces a change on the send side and bit 1 one on the receive side, so 3
  // means both. A stream may be passed without its bit: tx is then still used for the statistics
  // request and the reset when only rx changed.
  if ((flags & 1u) && !tx) {
    OSM_LOG(OSM_LOG_MIN, kTag, "tx stream is null");
    return false;
  }
  if ((flags & 2u) && !rx) {
    OSM_LOG(OSM_LOG_MIN, kTag, "rx stream is null");
    return false;
  }
  // Checked for each stream that was passed, with or without its bit, since both are used as audio
  // streams of a fixed direction below.
  if ((tx && (!is_audio(tx) || !is_send(tx))) || (rx && (!is_audio(rx) || is_send(rx)))) {
    OSM_LOG_ASSERT("Invalid arg, tx_stream=%p, rx_stream=%p", static_cast<void*>(tx), static_cast<void*>(rx));
    return false;
  }
  mrl_audio_vqe_t* tv = tx ? _audio_get_vqe(_mrl_audio(tx)) : nullptr;
  mrl_audio_vqe_t* rv = rx ? _audio_get_vqe(_mrl_audio(rx)) : nullptr;
  const auto new_loudness = static_cast<int32_t>(loudness);
  if (flags & 2u) {
    // The old value is read, and the old period closed by loudness_changed, before the control is
    // updated; afterwards it would already return the new value.
    const int32_t old = mrl_audio_vqe_get_loudness(rv);
    loudness_changed(rx, old, loudness);
    if (rv) mrl_audio_vqe_update_loudness(rv, new_loudness);
    if (tx) {
      // The statistics are requested ahead of the reset, so that the request is made while the
      // filter still has the state it is to describe.
      _audio_send_request_vqe_stat(tx);
      if (reset && tv)
        mrl_audio_vqe_reset(tv, mrl_audio_vqe_get_loudness(tv) == MRL_AUDIO_HW_LOUDNESS_UNKNOWN ? kFadeInUnknownMs : 0);
    }
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Rx loudness(0:normal, 1:loud, 2:unknown) has been changed from %d to %d. send_stream's vqe reset:%u", old,
            new_loudness, reset ? 1u : 0u);
  }
  if (flags & 1u) {
    const int32_t old = mrl_audio_vqe_get_loudness(tv);
    loudness_changed(tx, old, loudness);
    // Must precede the update because the request reads the loudness from the control. For a
    // change from 0 to 1 it goes out with 0, the loudness the collected statistics belong to.
    _audio_send_request_vqe_stat(tx);
    if (tv) mrl_audio_vqe_update_loudness(tv, new_loudness);
    const uint32_t fade_in = new_loudness == MRL_AUDIO_HW_LOUDNESS_UNKNOWN ? kFadeInUnknownMs : 0;
    if (reset && tv) mrl_audio_vqe_reset(tv, fade_in);
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Tx loudness(0:normal, 1:loud, 2:unknown) has been changed from %d to %d, fadein_time_ms:%u, filter reset:%u",
            old, new_loudness, fade_in, reset ? 1u : 0u);
  }
  // Compares the two directions only when the new loudness is known and both controls exist. If rx
  // goes to 1 while tx stays at 0, they differ and the automatic echo-canceller intensity is
  // switched on; equal values leave that setting as it is.
  if (new_loudness != MRL_AUDIO_HW_LOUDNESS_UNKNOWN && tv && rv) {
    const int32_t tl = mrl_audio_vqe_get_loudness(tv);
    const int32_t rl = mrl_audio_vqe_get_loudness(rv);
    if (tl != rl) {
      if (mrl_audio_vqe_set_auto_aec(tv, 1))
        OSM_LOG(OSM_LOG_INFO, kTag, "The loudness of tx(%d) and rx(%d) are different. So the auto aec intensity is enabled",
                tl, rl);
      else
        OSM_LOG(OSM_LOG_MIN, kTag, "The loudness of tx(%d) and rx(%d) are different. But failed to set auto aec", tl,
                rl);
    }
  }
  // These end the references taken by _audio_get_vqe above. The argument checks return before they
  // are taken, and no path in between leaves early.
  mrl_audio_vqe_release(tv);
  mrl_audio_vqe_release(rv);
  return true;
}

// ---- pairing ----------------------------------------------------------------------------------

void mrl_stream_audio_pair(mrl_stream_t* tx, mrl_stream_t* rx) {
  if (!tx || !rx) {
    OSM_LOG_ASSERT("Invalid arg, tx_stream=%p, rx_stream=%p", static_cast<void*>(tx), static_cast<void*>(rx));
    return;
  }
  // Both media-engine streams are handed on as they are, so both call streams should be open by
  // now. A refused pairing is only logged and the caller is not told.
  if (!cir_stream_audio_tx_make_pair(tx->cstrm, rx->cstrm))
    OSM_LOG(OSM_LOG_MIN, kTag, "stream[%s] cannot pair with stream[%s]", tx->label, rx->label);
}
