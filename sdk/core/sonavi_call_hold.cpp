// Hold and unhold of the 1:1 call. The entries post to the engine callback
// queue, where the own and the peer's hold modes decide which streams are
// paused or resumed (grouped controls of the communication core) before the
// hold status is shared with the peer; every request is answered once,
// asynchronously, and its description only reaches the log. A hold asked
// for before the media path exists waits in the record until the path is
// established.
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/sonavi_env.h"

namespace {

constexpr const char* kTag = "Sonavi";
// Pause reasons of a hold: audio, and the video reason HOLD.
constexpr int32_t kHoldAudioReason = 3;
constexpr int32_t kHoldVideoReason = 6;

void answer(sonavi_call_t* call, uint8_t success, const char* desc, void* user, sonavi_result_cb handler) {
  sonavi_comm_fire_result_async(&call->comm, success, desc, user, handler);
}

// What the hold packs carry, in this order: the call (retained), the
// request's pair, and for a hold its reason (retained or none), its
// pause-receive flag and the streams it paused.
struct hold_req {
  sonavi_call_t* call;
  sonavi_result_cb handler;
  void* user;
  osm_ostr_t* reason;
  uint8_t psrx;
  // The entries post it as 0: the streams are chosen on the engine callback queue, where the hold
  // modes may be read. It gets its value just before the pause or resume pack is built, so the
  // completion knows what was acted on.
  uint32_t mask;
};

// The pack is positional and carries no field names, so `read_req` must take the values in this
// order and with the same `with_hold_fields`. Null means that nothing was packed, and the caller
// still has to fail or answer the request.
osm_ova_t* pack_req(const char* label, const hold_req& r, bool with_hold_fields) {
  osm_ova_t* pack = sonavi_env_new_pack(label);
  if (!pack) return nullptr;
  osm_ova_put_obj(pack, r.call);
  osm_ova_put(pack, r.handler);
  osm_ova_put(pack, r.user);
  if (with_hold_fields) {
    if (r.reason) {
      osm_ova_put_obj(pack, r.reason);
    } else {
      // A missing reason still fills its slot; without it the reader would take the pause-receive
      // flag as the reason and every later value would shift by one.
      osm_ova_put(pack, static_cast<void*>(nullptr));
    }
    osm_ova_put(pack, r.psrx);
  }
  osm_ova_put(pack, r.mask);
  return pack;
}

// The call and the reason come back as plain pointers without a further reference, so they are to
// be used before the pack is released. Without the hold fields the reason stays null and the
// pause-receive flag 0.
hold_req read_req(osm_ova_t* pack, bool with_hold_fields) {
  hold_req r{};
  r.call = osm_ova_next_as<sonavi_call_t*>(pack);
  r.handler = osm_ova_next_as<sonavi_result_cb>(pack);
  r.user = osm_ova_next_as<void*>(pack);
  if (with_hold_fields) {
    r.reason = osm_ova_next_as<osm_ostr_t*>(pack);
    r.psrx = osm_ova_next_as<uint8_t>(pack);
  }
  r.mask = osm_ova_next_as<uint32_t>(pack);
  return r;
}

// A hold replaced or cleared before it ran is answered with success.
void answer_pended(sonavi_call_t* call, const char* desc) {
  sonavi_comm_t* comm = &call->comm;
  // The pair is read from the record here, before the next step clears it.
  answer(call, 1, desc, comm->hold_pended_user, comm->hold_pended_handler);
  _sonavi_comm_clear_pended_hold(comm);
}

// `on_hold` falls only once the share has succeeded. After a failed share the call still counts as
// on hold, so the application can ask for the unhold again.
void _on_unhold_shared_result(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  if (success) {
    OSM_LOG(OSM_LOG_INFO, kTag, "unhold sharing succeed.");
    r.call->comm.on_hold = 0;
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "unhold status sharing has failed");
  }
  answer(r.call, success ? 1 : 0, success ? "unhold-shared" : "unhold-share-fail", r.user, r.handler);
  osm_ova_release(pack);
}

// Shares the end of the hold; the share's answer reaches the request's pair.
bool share_unhold(const hold_req& r, const char* label) {
  osm_ova_t* pack = pack_req(label, r, false);
  if (!pack) return false;
  // Once the share has started, the pack belongs to the callback, which releases it. On failure it
  // is released here, and the caller gives the answer because the callback will not.
  if (sonavi_comm_share_unhold(&r.call->comm, pack, _on_unhold_shared_result)) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status(unhold) has failed");
  osm_ova_release(pack);
  return false;
}

// Second half of a hold whose streams had to be paused. A started share takes over the request's
// pair, so the success branch gives no answer itself; both failures answer here and take back the
// `on_hold` that the task set in advance.
void _on_strm_pause_result_for_hold(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, true);
  sonavi_call_t* call = r.call;
  sonavi_comm_t* comm = &call->comm;
  if (!success) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "pausing tx streams for hold failed");
    comm->on_hold = 0;
    answer(call, 0, "hold-pause-fail", r.user, r.handler);
  } else if (!sonavi_comm_share_hold(comm, r.psrx, r.reason, r.user, r.handler)) {
    // The hold did not reach the peer: the media runs again and the hold
    // mode stays as it was, so that a later hold starts afresh.
    OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status(hold) has failed");
    comm->on_hold = 0;
    sonavi_comm_resume_streams(comm, r.mask, nullptr, nullptr);
    answer(call, 0, "hold-share-fail", r.user, r.handler);
  } else {
    // The mode records what was asked for, not what was paused. With the peer at HOLD_TX and
    // pause-receive set, the mask was sending only, yet the mode becomes HOLD_BOTH (3).
    call->hold_mode = r.psrx ? SONAVI_CALL_HOLD_BOTH : SONAVI_CALL_HOLD_TX;
  }
  osm_ova_release(pack);
}

void _on_strm_resume_result_for_unhold(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  sonavi_call_t* call = r.call;
  if (success) {
    OSM_LOG(OSM_LOG_INFO, kTag, "stream resume for unhold succeed. sharing unhold status");
    if (!share_unhold(r, "unhold-result")) answer(call, 0, "unhold-share-fail", r.user, r.handler);
    // Only the directions that were resumed leave the mode. If the peer still holds its sending,
    // the mask is sending alone and HOLD_BOTH (3) becomes HOLD_RX_ONLY (2); the rest is cleared
    // when the peer's hold ends.
    if (r.mask == SONAVI_COMM_STRM_CTRL_TX) {
      call->hold_mode = call->hold_mode == SONAVI_CALL_HOLD_BOTH ? SONAVI_CALL_HOLD_RX_ONLY : SONAVI_CALL_HOLD_NONE;
    } else if (r.mask == (SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX)) {
      call->hold_mode = SONAVI_CALL_HOLD_NONE;
    }
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "resuming tx streams for hold failed");
    answer(call, 0, "unhold-resume-fail", r.user, r.handler);
  }
  osm_ova_release(pack);
}

void _task_proc_call_hold(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  hold_req r = read_req(pack, true);
  sonavi_call_t* call = r.call;
  sonavi_comm_t* comm = &call->comm;
  if (comm->on_hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "comm is already on hold.");
    answer(call, 1, "skip-hold-already-hold", r.user, r.handler);
  } else if (comm->connected) {
    // Set before the pause is requested, because its result comes later. A second hold that runs
    // in between then finds the call on hold and is answered as already held instead of pausing
    // again.
    comm->on_hold = 1;
    if (call->peer_hold_mode == SONAVI_CALL_HOLD_BOTH) {
      OSM_LOG(OSM_LOG_INFO, kTag, "no need to pause streams. just sharing hold");
      // No pause completion will follow on this path, so the mode is set here.
      call->hold_mode = r.psrx ? SONAVI_CALL_HOLD_BOTH : SONAVI_CALL_HOLD_TX;
      if (!sonavi_comm_share_hold(comm, r.psrx, r.reason, r.user, r.handler)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status has failed");
        answer(call, 0, "hold-share-fail", r.user, r.handler);
      }
    } else {
      // A peer at HOLD_TX has already stopped sending, so there is nothing to pause on the
      // receiving side. With the peer at HOLD_NONE, pause-receive set gives both directions and
      // pause-receive clear gives sending only.
      r.mask = call->peer_hold_mode == SONAVI_CALL_HOLD_TX || !r.psrx
                   ? SONAVI_COMM_STRM_CTRL_TX
                   : SONAVI_COMM_STRM_CTRL_TX | SONAVI_COMM_STRM_CTRL_RX;
      osm_ova_t* pause = pack_req("hold-pause", r, true);
      if (!pause ||
          !sonavi_comm_pause_streams(comm, r.mask, kHoldAudioReason, kHoldVideoReason, pause,
                                     _on_strm_pause_result_for_hold)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "failed to pause streams for hold");
        comm->on_hold = 0;
        osm_ova_release(pause);
        answer(call, 0, "hold-pause-fail", r.user, r.handler);
      }
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "comm is not connected yet. pending hold");
    // The record has room for one waiting hold. The older one is answered before its pair is
    // overwritten, or its handler would never be called.
    if (comm->hold_pending) answer_pended(call, "clear-pended-hold");
    comm->hold_pending = 1;
    comm->hold_pended_psrx = r.psrx;
    // The pack's reference to the reason goes with the release below, so the record needs its own.
    if (r.reason && osm_obj_retain(r.reason, "hold", __FILE__, __LINE__)) comm->hold_pended_reason = r.reason;
    comm->hold_pended_user = r.user;
    comm->hold_pended_handler = r.handler;
  }
  // A follow-up pack holds its own reference to the call, so this release does not take the call
  // from a pause still under way.
  osm_ova_release(pack);
}

void _task_proc_call_unhold(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  hold_req r = read_req(pack, false);
  sonavi_call_t* call = r.call;
  sonavi_comm_t* comm = &call->comm;
  if (!comm->connected) {
    if (comm->hold_pending) {
      // Two requests end here, the waiting hold and this unhold, and each gets its own answer.
      // Both succeed, since no stream had been paused yet.
      answer_pended(call, "clear-pended-hold");
      answer(call, 1, "unhold-without-run", r.user, r.handler);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "comm is not holded. cannot unhold");
      answer(call, 1, "not-on-hold,skip-unhold", r.user, r.handler);
    }
  } else if (comm->on_hold) {
    // Sharing alone is enough when the peer holds both directions or when the own mode is already
    // HOLD_NONE. The latter happens on a retry: the first unhold resumed the streams and cleared
    // the mode, but its share failed and left `on_hold` set. A peer at HOLD_TX always leads to
    // resuming the own sending.
    if (call->peer_hold_mode != SONAVI_CALL_HOLD_TX &&
        (call->peer_hold_mode == SONAVI_CALL_HOLD_BOTH || call->hold_mode == SONAVI_CALL_HOLD_NONE)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "peer is pausing both direction, therefore no resume is necessary");
      if (!share_unhold(r, "unhold-share-ova")) answer(call, 0, "unhold-share-fail", r.user, r.handler);
    } else {
      // The own mode serves directly as the stream mask, so the hold mode bits must stay in line
      // with the stream control bits.
      r.mask = call->peer_hold_mode == SONAVI_CALL_HOLD_TX ? SONAVI_COMM_STRM_CTRL_TX
                                                           : static_cast<uint32_t>(call->hold_mode);
      osm_ova_t* resume = pack_req("unhold-resume", r, false);
      if (!resume || !sonavi_comm_resume_streams(comm, r.mask, resume, _on_strm_resume_result_for_unhold)) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "failed to resume streams for unhold");
        osm_ova_release(resume);
        answer(call, 0, "unhold-resume-fail", r.user, r.handler);
      }
    }
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "comm is not holded");
    answer(call, 1, "not-on-hold,skip-unhold", r.user, r.handler);
  }
  osm_ova_release(pack);
}

// False means that no pack could be made: the task will not run and the handler will not be
// called. Once posted, the pack keeps the call alive until the task releases it.
bool post(const char* label, osm_workqueue_fn task, const hold_req& r, bool with_hold_fields) {
  osm_ova_t* pack = pack_req(label, r, with_hold_fields);
  if (!pack) return false;
  osm_workqueue_async(mrl_man_get_cbq(), task, pack);
  return true;
}

}  // namespace

// False means that the request was not taken and `cb` will not be called; true means only that it
// was queued, and the outcome comes through `cb`. `reason` may be null.
bool sonavi_call_hold(sonavi_call_t* call, const char* reason, bool pause_rx, void* ctx, sonavi_result_cb cb) {
  if (!call || !call->comm.in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call instance is empty");
    return false;
  }
  hold_req r{call, cb, ctx, reason ? osm_ostr_create_with_str(nullptr, reason) : nullptr,
             static_cast<uint8_t>(pause_rx ? 1 : 0), 0};
  const bool posted = post("hold-async", _task_proc_call_hold, r, true);
  // The pack holds its own reference to the reason, so the creating one is given back whether or
  // not the post succeeded.
  osm_ostr_release(r.reason);
  return posted;
}

bool sonavi_call_unhold(sonavi_call_t* call, void* ctx, sonavi_result_cb cb) {
  if (!call || !call->comm.in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call instance is empty");
    return false;
  }
  return post("unhold-async", _task_proc_call_unhold, hold_req{call, cb, ctx, nullptr, 0, 0}, false);
}

void _on_peer_hold_status(void* user, uint8_t on_hold, const char*, uint8_t pause_rx) {
  auto* call = static_cast<sonavi_call_t*>(user);
  if (!call) return;
  if (on_hold) {
    call->peer_hold_mode = pause_rx ? SONAVI_CALL_HOLD_BOTH : SONAVI_CALL_HOLD_TX;
  } else {
    call->peer_hold_mode = SONAVI_CALL_HOLD_NONE;
    // While the own hold lasts, the mode must stay, because the later unhold takes its stream mask
    // from it. After an own unhold that left HOLD_RX_ONLY (2), this is where the mode returns to
    // HOLD_NONE.
    if (!call->comm.on_hold) call->hold_mode = SONAVI_CALL_HOLD_NONE;
  }
}

// The hold goes through the normal entry and is queued again, so it is judged by the peer's mode
// at that moment. `connected` must be set before that task runs, or the hold would only be put
// back to wait.
void _sonavi_call_run_pended_hold(sonavi_call_t* call) {
  sonavi_comm_t* comm = &call->comm;
  if (!comm->hold_pending) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "processing pended hold for call");
  const char* reason = comm->hold_pended_reason ? osm_ostr_get_str(comm->hold_pended_reason) : nullptr;
  if (!sonavi_call_hold(call, reason, comm->hold_pended_psrx != 0, comm->hold_pended_user,
                        comm->hold_pended_handler)) {
    answer(call, 0, "pended-hold-fail", comm->hold_pended_user, comm->hold_pended_handler);
  }
  // Cleared last, because the reason text and the pair passed above are read from the record.
  _sonavi_comm_clear_pended_hold(comm);
}

// Does nothing when no hold waits, so it can be called for a call that never had one.
void _sonavi_call_fail_pended_hold(sonavi_call_t* call) {
  sonavi_comm_t* comm = &call->comm;
  if (!comm->hold_pending) return;
  answer(call, 0, "pended-hold-cancelled", comm->hold_pended_user, comm->hold_pended_handler);
  _sonavi_comm_clear_pended_hold(comm);
}
