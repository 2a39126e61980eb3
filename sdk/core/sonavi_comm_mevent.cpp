// Media events of the engine call, on the engine callback queue: the
// record's own stream references, the peers' video and presentation stream
// links and video pause states, what waited for a stream, and the events
// the application sees. Stream references and peer links change under the
// record's lock, because device, capture and engine media threads look
// them up.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "sdk/core/sonavi_comm_mevent.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mutex.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_iagc.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_comm_send_ctrl.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_mctrl.h"
#include "sdk/core/sonavi_peer_info.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "comm-mevt";

const char* or_null(const char* s) { return s ? s : "(null)"; }

// Gives log lines a printable name even when a peer has no stream linked.
const char* label_of(mrl_stream_t* s) { return s ? mrl_stream_get_label(s) : "null"; }

// A peer's video (or presentation) stream link, replaced under the record's
// lock; the old stream's last reference goes after the lock is dropped.
void link_peer_stream(sonavi_comm_t* comm, sonavi_peer_info_t* peer, bool presentation, mrl_stream_t* stream) {
  mrl_stream_t* old =
      presentation ? sonavi_peer_info_get_presentation_stream(peer) : sonavi_peer_info_get_video_stream(peer);
  // The hold is taken before the lock, so its scope ends after the unlock below. Whatever the
  // release of the old stream sets off therefore does not run with the record's lock held.
  OSM_OBJ_HOLD(old_ref, old, kOwner);
  osm_mutex_lock(comm->lock);
  if (presentation) {
    sonavi_peer_info_set_presentation_stream(peer, stream);
  } else {
    sonavi_peer_info_set_video_stream(peer, stream);
  }
  osm_mutex_unlock(comm->lock);
}

// On a received stream the source is the remote side, so its user and service ids name the peer.
// The result is null when the record knows no such peer, and callers must test for it.
sonavi_peer_info_t* peer_of_source(sonavi_comm_t* comm, mrl_stream_t* stream) {
  return sonavi_comm_get_peer(comm, mrl_stream_get_src_userid(stream), mrl_stream_get_src_svc_id(stream));
}

// Data streams can serve other purposes than presentation, so callers test this together with the
// data media type.
bool is_presentation(mrl_stream_t* stream) {
  return mrl_stream_get_data_svc_type(stream) == MRL_DATA_SVC_TYPE_PRESENTATION;
}

// Concerns only what is being sent, so the remote side is the stream's destination. Without both
// ids, or without an event handler, nothing is reported.
void on_no_src(sonavi_comm_t* comm, const mrl_call_mevt_data_t* m, mrl_stream_t* stream) {
  if (!stream || mrl_stream_get_dir(stream) != MRL_DIR_SEND || !comm->evt_handler) return;
  const char* uid = mrl_stream_get_dst_userid(stream);
  const char* sid = mrl_stream_get_dst_svc_id(stream);
  if (!uid || !sid) return;
  // Straight to the application: the disconnection bookkeeping of the
  // dispatch neither logs nor keeps it.
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_MEDIA_NO_SRC;
  evt.media_no_src.user_id = uid;
  evt.media_no_src.service_id = sid;
  evt.media_no_src.value = 1;
  // The mask keeps the two low bits, so the application sees a value from 0 to 3.
  evt.media_no_src.media_type = static_cast<int32_t>(m->media_type & 3);
  comm->evt_handler(comm->evt_user, &evt);
}

// Branches on media type and direction. Audio and outgoing video streams go into slots of the
// record, while incoming video and presentation streams are linked to the peer that sends them.
// Combinations without a branch are ignored.
void on_started(sonavi_comm_t* comm, uint32_t media, uint32_t dir, mrl_stream_t* stream) {
  if (media == MRL_MEDIA_AUDIO && dir == MRL_DIR_SEND) {
    // The slot is filled before the waiting work is replayed, since that work was put off for want
    // of this very stream.
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_TX, stream);
    // What waited for this stream, in this order: the audio pause, the
    // waiting controls, the IAGC start.
    if (comm->pended_aud_pause_reason != 0) {
      // 0 means no pause is waiting. The reason is cleared once applied, so that a later start of
      // the stream does not pause it again.
      sonavi_comm_pause_audio_send(comm, comm->pended_aud_pause_reason);
      comm->pended_aud_pause_reason = 0;
    }
    if (comm->pended_atctrl) sonavi_mctrl_proc_pended(comm->pended_atctrl, 0);
    if (_sonavi_comm_iagc_is_pending(comm)) _sonavi_comm_iagc_replay_pending(comm);
  } else if (media == MRL_MEDIA_AUDIO && dir == MRL_DIR_RECV) {
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_RX, stream);
    if (comm->pended_arctrl) sonavi_mctrl_proc_pended(comm->pended_arctrl, 0);
  } else if (media == MRL_MEDIA_VIDEO && dir == MRL_DIR_SEND) {
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_VID_TX, stream);
    if (comm->pended_vctrl) sonavi_mctrl_proc_pended(comm->pended_vctrl, 0);
  } else if (media == MRL_MEDIA_VIDEO && dir == MRL_DIR_RECV) {
    _register_mstream(comm, stream);
  } else if (media == MRL_MEDIA_DATA && is_presentation(stream) && dir == MRL_DIR_RECV) {
    sonavi_peer_info_t* peer = peer_of_source(comm, stream);
    // Without a peer there is nothing to link and nobody to name, so the application gets no event
    // for this stream.
    if (!peer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "peer stream[%s] started presentation, but no peer context is found",
              label_of(stream));
      return;
    }
    const char* uid = sonavi_peer_info_get_user_id(peer);
    const char* sid = sonavi_peer_info_get_service_id(peer);
    OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing is started by %s@%s", or_null(uid), or_null(sid));
    // Linked before the event goes out, so that a handler reacting to it already finds the stream
    // at the peer.
    link_peer_stream(comm, peer, true, stream);
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING;
    evt.peer_started_screen_sharing.user_id = uid;
    evt.peer_started_screen_sharing.service_id = sid;
    sonavi_comm_dispatch_evt(comm, &evt);
  } else if (media == MRL_MEDIA_DATA && is_presentation(stream) && dir == MRL_DIR_SEND) {
    // The own presentation stream is not stored here: its slot is filled on the OPEN state in
    // on_state_changed, and this call only reports the start.
    _sonavi_comm_scrn_shr_on_started(comm);
  }
}

// Counterpart of on_started with the same branches: slots are emptied and peer links removed. The
// reason is used only for a peer's screen share, where it goes into the event.
void on_stopped(sonavi_comm_t* comm, uint32_t media, uint32_t dir, mrl_stream_t* stream, uint32_t reason) {
  if (media == MRL_MEDIA_AUDIO && dir == MRL_DIR_SEND) {
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_TX, nullptr);
    _sonavi_comm_iagc_clear(comm);
  } else if (media == MRL_MEDIA_AUDIO && dir == MRL_DIR_RECV) {
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_AUD_RX, nullptr);
  } else if (media == MRL_MEDIA_VIDEO && dir == MRL_DIR_SEND) {
    sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_VID_TX, nullptr);
  } else if (media == MRL_MEDIA_VIDEO && dir == MRL_DIR_RECV) {
    // Unlike the slots above, this link is cleared only if the peer still points at this very
    // stream.
    _unregister_mstream(comm, stream);
  } else if (media == MRL_MEDIA_DATA && is_presentation(stream) && dir == MRL_DIR_RECV) {
    const char* src_uid = mrl_stream_get_src_userid(stream);
    const char* src_sid = mrl_stream_get_src_svc_id(stream);
    sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, src_uid, src_sid);
    if (!peer) {
      OSM_LOG(OSM_LOG_INFO, kTag, "peer(%s@%s) is not found. cannot process presentation stream stop",
              or_null(src_uid), or_null(src_sid));
      return;
    }
    const char* uid = sonavi_peer_info_get_user_id(peer);
    const char* sid = sonavi_peer_info_get_service_id(peer);
    OSM_LOG(OSM_LOG_INFO, kTag, "screen sharing is stopped by %s@%s", or_null(uid), or_null(sid));
    // Unlinked before the event is sent, so that the handler no longer finds the ended stream at
    // the peer.
    link_peer_stream(comm, peer, true, nullptr);
    const int32_t why = sonavi_screen_sharing_stop_reason_from_mrl_code(reason);
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING;
    evt.peer_stopped_screen_sharing.user_id = uid;
    evt.peer_stopped_screen_sharing.service_id = sid;
    // A negative result of the mapping means there is no reason to report: -1 gives has_reason 0,
    // while 0 or more gives 1. The reason field carries the mapped value either way, so readers
    // must look at has_reason first.
    evt.peer_stopped_screen_sharing.has_reason = why >= 0 ? 1 : 0;
    evt.peer_stopped_screen_sharing.reason = why;
    sonavi_comm_dispatch_evt(comm, &evt);
  } else if (media == MRL_MEDIA_DATA && is_presentation(stream) && dir == MRL_DIR_SEND) {
    _sonavi_comm_scrn_shr_on_stopped(comm);
  }
}

void on_state_changed(sonavi_comm_t* comm, const mrl_call_mevt_data_t* m, mrl_stream_t* stream) {
  // Handling a stop or close can drop the record's or the peer's reference to this stream; the
  // extra hold keeps it alive until the function returns.
  OSM_OBJ_HOLD(ref, stream, kOwner);
  if (!ref) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "received stream state event, but retain failed");
    return;
  }
  // For this event kind slot2 carries the new state; slot3 is read as a reason only when that
  // state is STOPPED.
  const uint32_t state = m->slot2;
  const uint32_t dir = mrl_stream_get_dir(stream);
  OSM_LOG(OSM_LOG_INFO, kTag, "Stream(%s.%s) state : %s", mrl_media_type_str(static_cast<int32_t>(m->media_type)),
          mrl_dir_str(static_cast<int32_t>(dir)), mrl_stream_state_str(state));
  // The presentation send slot follows OPEN and CLOSE, not STARTED and STOPPED as the audio and
  // video slots do, so it is filled for as long as the stream is open.
  const bool own_presn = mrl_stream_get_kind(stream) == MRL_MEDIA_DATA && is_presentation(stream) &&
                         dir == MRL_DIR_SEND;
  switch (state) {
    case MRL_STREAM_STATE_STARTED:
      on_started(comm, m->media_type, dir, stream);
      break;
    case MRL_STREAM_STATE_STOPPED:
      on_stopped(comm, m->media_type, dir, stream, m->slot3);
      break;
    case MRL_STREAM_STATE_OPEN:
      if (own_presn) sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_PRESN_TX, stream);
      break;
    case MRL_STREAM_STATE_CLOSE:
      if (own_presn) sonavi_comm_set_stream(comm, SONAVI_COMM_STRM_PRESN_TX, nullptr);
      break;
    default:
      break;
  }
}

// Only video matters here. The event doubles as a question to the application: its handler may set
// keep_video_paused to hold back the own video until the user has reacted.
void on_media_started_by_remote(sonavi_comm_t* comm, const mrl_call_mevt_data_t* m) {
  if (!comm->evt_handler || m->media_type != MRL_MEDIA_VIDEO) return;
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER;
  evt.keep_video_paused = 0;
  sonavi_comm_dispatch_evt(comm, &evt);
  // Read back from the same event object after the dispatch returns; the 0 set beforehand is the
  // answer when the handler leaves the field alone.
  if (!evt.keep_video_paused) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "pausing video send to wait for user reaction");
  sonavi_comm_pause_video_send(comm, SONAVI_VIDEO_PAUSE_REASON_ENABLE_VIDEO_RESPONSE, 0, nullptr, nullptr, nullptr,
                               nullptr);
}

}  // namespace

// Lets through only the listed reasons, whose numbers are the same on both sides; any other number
// from the engine becomes UNDEFINED, so that the application does not receive a code it has no
// name for.
int32_t sonavi_video_pause_reason_from_mrl(uint32_t reason) {
  switch (reason) {
    case SONAVI_VIDEO_PAUSE_REASON_BY_USER:
    case SONAVI_VIDEO_PAUSE_REASON_BY_INTERRUPT:
    case SONAVI_VIDEO_PAUSE_REASON_INTERNAL:
    case SONAVI_VIDEO_PAUSE_REASON_ENABLE_VIDEO_RESPONSE:
    case SONAVI_VIDEO_PAUSE_REASON_CAMERA_INACTIVE:
    case SONAVI_VIDEO_PAUSE_REASON_HOLD:
      return static_cast<int32_t>(reason);
    default:
      return SONAVI_VIDEO_PAUSE_REASON_UNDEFINED;
  }
}

const char* sonavi_video_pause_reason_str(int32_t reason) {
  // Indexed by the reason's number, so the order must follow the enum: 0 gives BY_USER, 2 gives
  // UNDEFINED, 6 gives HOLD, and 7 or -1 falls to the text for unknown reasons.
  static const char* const kNames[] = {"BY_USER",  "BY_INTERRUPT",    "UNDEFINED", "INTERNAL",
                                       "ENABLE_VIDEO_RESPONSE", "CAMERA_INACTIVE", "HOLD"};
  if (reason < 0 || reason >= static_cast<int32_t>(sizeof(kNames) / sizeof(kNames[0])))
    return "unknown-vid-pause-reason";
  return kNames[reason];
}

// Works in two passes: the first fetches the stream for the kinds that carry one and rejects the
// event if it is null, and the second acts on the kind. The cases of the second pass can thus use
// the stream without testing it.
void sonavi_comm_handler_mevent(sonavi_comm_t* comm, mrl_call_mevt_data_t* m) {
  if (!comm || !m) {
    OSM_LOG_ASSERT("invalid parameter. comm=%p mevt=%p", static_cast<void*>(comm), static_cast<void*>(m));
    return;
  }
  mrl_stream_t* stream = nullptr;
  switch (m->kind) {
    case MRL_CALL_MEVT_STREAM_CREATED:
    case MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE:
    case MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE:
    case MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT:
    case MRL_CALL_MEVT_STREAM_STATE_CHANGED:
      // slot1 means different things by kind: MEDIA_STOPPED_BY_REMOTE reads its stopped member
      // instead. It may be read as a stream only for the kinds listed above.
      stream = m->slot1.stream;
      if (!stream) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "media event(%s) without stream", mrl_call_mevt_str(static_cast<int32_t>(m->kind)));
        return;
      }
      break;
    default:
      break;
  }
  switch (m->kind) {
    case MRL_CALL_MEVT_STREAM_CREATED:
      OSM_LOG(OSM_LOG_INFO, kTag, "Stream Created kind[%s], dir[%s]",
              mrl_media_type_str(static_cast<int32_t>(mrl_stream_get_kind(stream))),
              mrl_dir_str(static_cast<int32_t>(mrl_stream_get_dir(stream))));
      break;
    case MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE:
      // With no event handler the whole update is skipped, so the pause state stored for the peer
      // does not change either.
      if (mrl_stream_get_kind(stream) == MRL_MEDIA_VIDEO && comm->evt_handler)
        _update_peer_pause_resume_state_by_mstream(comm, stream, 1, m->slot3);
      break;
    case MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE:
      // A resume has no reason, so 0 is passed and slot3 is not read.
      if (mrl_stream_get_kind(stream) == MRL_MEDIA_VIDEO && comm->evt_handler)
        _update_peer_pause_resume_state_by_mstream(comm, stream, 0, 0);
      break;
    case MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT:
      on_no_src(comm, m, stream);
      break;
    case MRL_CALL_MEVT_STREAM_STATE_CHANGED:
      on_state_changed(comm, m, stream);
      break;
    case MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED:
      if (comm->evt_handler) {
        sonavi_event_t evt{};
        evt.type = SONAVI_EVENT_TYPE_CALL_PEER_MEDIA_UNSUPPORTED;
        evt.call_peer_media_unsupported.media_type = static_cast<int32_t>(m->media_type & 3);
        sonavi_comm_dispatch_evt(comm, &evt);
      }
      break;
    case MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE:
      on_media_started_by_remote(comm, m);
      break;
    case MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE:
      if (comm->evt_handler && m->media_type == MRL_MEDIA_VIDEO) {
        sonavi_event_t evt{};
        evt.type = SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER;
        // Here slot1 holds a release code, which the helper turns into the disable reason the
        // application knows.
        evt.call_video_disabled_by_peer.reason =
            sonavi_comm_helper_get_disable_reason_from_rel_code(static_cast<int32_t>(m->slot1.stopped));
        sonavi_comm_dispatch_evt(comm, &evt);
      }
      break;
    default:  // UNDEF, AUDIO_MAX_BAND_CHANGED, QDRAIN_MODE_CHANGED
      break;
  }
}

// The peer must already be known when its video stream starts; otherwise the stream is only logged
// and stays unlinked.
void _register_mstream(sonavi_comm_t* comm, mrl_stream_t* stream) {
  sonavi_peer_info_t* peer = peer_of_source(comm, stream);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot register peer(%s@%s) video stream. user not found.",
            or_null(mrl_stream_get_src_userid(stream)), or_null(mrl_stream_get_src_svc_id(stream)));
    return;
  }
  link_peer_stream(comm, peer, false, stream);
}

void _unregister_mstream(sonavi_comm_t* comm, mrl_stream_t* stream) {
  const char* uid = mrl_stream_get_src_userid(stream);
  const char* sid = mrl_stream_get_src_svc_id(stream);
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, uid, sid);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot unregister peer(%s@%s) video stream. user not found.", or_null(uid),
            or_null(sid));
    return;
  }
  mrl_stream_t* current = sonavi_peer_info_get_video_stream(peer);
  // Guards against a late stop. If stream A is replaced by B for the same peer and A stops
  // afterwards, the link holds B, which differs from A, so B stays linked.
  if (current != stream) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot unregister peer(%s@%s) video stream. stream does not match (%s[%p] != %s[%p])",
            or_null(uid), or_null(sid), label_of(current), static_cast<void*>(current), label_of(stream),
            static_cast<void*>(stream));
    return;
  }
  link_peer_stream(comm, peer, false, nullptr);
}

// Drops the peer's video link whichever stream it holds, unlike _unregister_mstream, which wants a
// match. The plain strings are taken only for the log lines; the lookup uses the string objects.
void sonavi_comm_remove_rx_video_ctx(sonavi_comm_t* comm, osm_ostr_t* userid, osm_ostr_t* svc_id) {
  if (!comm) {
    OSM_LOG_ASSERT("invalid parameter");
    return;
  }
  const char* uid = userid ? osm_ostr_get_str(userid) : nullptr;
  const char* sid = svc_id ? osm_ostr_get_str(svc_id) : nullptr;
  sonavi_peer_info_t* peer = sonavi_comm_get_peer_by_ostr(comm, userid, svc_id);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot remove peer video stream (%s@%s) peer not found", or_null(uid), or_null(sid));
    return;
  }
  // Having no link is a normal case, hence the info level; repeating the call for the same peer
  // ends here.
  if (!sonavi_peer_info_get_video_stream(peer)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "peer does not have video stream, cannot remove context. (%s@%s)", or_null(uid),
            or_null(sid));
    return;
  }
  link_peer_stream(comm, peer, false, nullptr);
}

void _update_peer_pause_resume_state_by_mstream(sonavi_comm_t* comm, mrl_stream_t* stream, uint8_t paused,
                                                uint32_t reason) {
  // The peer is always the far end: the destination of a stream being sent, the source of one
  // being received.
  const bool send = mrl_stream_get_dir(stream) == MRL_DIR_SEND;
  const char* uid = send ? mrl_stream_get_dst_userid(stream) : mrl_stream_get_src_userid(stream);
  const char* sid = send ? mrl_stream_get_dst_svc_id(stream) : mrl_stream_get_src_svc_id(stream);
  const char* word = paused ? "pause" : "resume";
  // Both ids are needed for a lookup; if either is missing the case is handled like an unknown
  // peer.
  sonavi_peer_info_t* peer = uid && sid ? sonavi_comm_get_peer(comm, uid, sid) : nullptr;
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "peer (%s@%s) is not found. cannot fire peer-%s event", or_null(uid), or_null(sid),
            word);
    return;
  }
  uint8_t stored = 0;
  int32_t stored_reason = 0;
  sonavi_peer_info_get_video_pause_status(peer, &stored, &stored_reason);
  mrl_stream_t* current = sonavi_peer_info_get_video_stream(peer);
  // An event from a stream that is no longer the peer's current one must not change the peer's
  // state.
  if (current != stream) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process peer %s, peer (%s@%s) video stream does not match (%s[%p] != %s[%p])",
            word, uid, sid, label_of(current), static_cast<void*>(current), label_of(stream),
            static_cast<void*>(stream));
    return;
  }
  // Only a change is reported. While a peer is stored as paused, a second pause is dropped even if
  // its reason differs, so the first reason stays in place; a resume of a peer that is not paused
  // is dropped in the same way.
  if (paused == stored) {
    OSM_LOG(OSM_LOG_INFO, kTag, "already notified that peer(%s@%s) is paused", uid, sid);
    return;
  }
  // For a resume the reason is a plain 0, which the name table prints as BY_USER in the log line
  // below; it has a meaning only together with paused.
  const int32_t why = paused ? sonavi_video_pause_reason_from_mrl(reason) : 0;
  // Stored before the event is dispatched, so that a handler asking for the peer's state sees the
  // new one and a repeated event is recognised as already notified.
  sonavi_peer_info_set_video_pause_status(peer, paused, why);
  OSM_LOG(OSM_LOG_INFO, kTag, "Fire PEER_UPDATED event by %s from %s@%s. reason=%s(%u)", word, uid, sid,
          sonavi_video_pause_reason_str(why), reason);
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_PEER_UPDATED;
  evt.peer_updated.user_id = sonavi_peer_info_get_user_id(peer);
  evt.peer_updated.service_id = sonavi_peer_info_get_service_id(peer);
  evt.peer_updated.video_paused = paused;
  evt.peer_updated.pause_reason = why;
  sonavi_comm_dispatch_evt(comm, &evt);
}

uint8_t sonavi_comm_get_video_send_paused(sonavi_comm_t* comm) {
  // Null, disconnected and "no video send stream" all answer 0, so 0 does not prove that video is
  // being sent.
  if (!comm || comm->disconnected) return 0;
  // The reference keeps the stream alive between the lookup and the query, even if the record's
  // slot is emptied meanwhile.
  sonavi_comm_stream_ref tx(comm, SONAVI_COMM_STRM_VID_TX);
  return tx.get() ? mrl_stream_get_paused(tx.get()) : 0;
}
