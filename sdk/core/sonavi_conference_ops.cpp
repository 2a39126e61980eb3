// The smaller operations of a joined conference: pausing and resuming the
// reception of a peer's screen share, high priority for my audio, short
// data to some or all peers, the three shared contents, the forwarded mute
// request and video pause and resume, video disable and the audio route.
//
// The entries run on the application's thread, where they only check,
// pack and post (or hand on to the communication core); the screen-share
// tasks, the high-priority step and every completion run on the engine
// callback queue.
#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_send_ctrl.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_mctrl_int.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/sonavi_subgrp.h"

namespace {

// Runs the side operations of a conference in a few patterns. Screen-share pause and resume pack
// their arguments, post a task to the engine callback queue and answer through the callback, so
// true from the entry means no more than that the task was posted. High priority goes through a
// control record that carries a readiness check and a step to run. Video disable waits for its
// task, while short data, the audio route and the shared contents call onward from the caller's
// thread. Packs are read back in the order they were filled, so writer and reader must change
// together.
constexpr const char* kTag = "Sonavi";
constexpr const char* kHighPriority = "atx-set-high-priority";

const char* or_null(const char* s) { return s ? s : "(null)"; }

// Gate for entries that use comm themselves. A null conference and one whose comm is not in use
// are refused with the same log line, and the null test has to come first because comm lives
// inside the conference.
bool joined(sonavi_conference_t* conf) {
  if (conf && conf->comm.in_use) return true;
  OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
  return false;
}

// ---- receive screen-share pause and resume ---------------------------------------------

struct rx_scrn_texts {
  // This text and the next two are log formats with two string slots, filled with the user id and
  // then the service id, so a new wording must keep both slots. The refused text is printed as
  // plain data and has none.
  const char* not_found;
  const char* not_sharing;
  const char* already;
  // Reaches the application as the description of a result of 1, because the stream is already in
  // the wanted state; fail_desc goes with a result of 0.
  const char* already_desc;
  const char* pack_label;
  const char* refused;
  const char* fail_desc;
  uint32_t ctrl;
};

// Must be passed together with pause = true, as kResume goes with false: the flag decides whether
// there is anything to do, while ctrl in the table decides what the stream is told.
constexpr rx_scrn_texts kPause{"peer(%s@%s) is not found. cannot pause rx screen sharing",
                               "peer(%s@%s) is not sharing screen. cannot pause rx screen sharing",
                               "peer(%s@%s) rx screen sharing is already paused",
                               "peer-already-paused",
                               "pause-psn-rx",
                               "cannot pause RX presentation stream",
                               "pause-fail",
                               MRL_STREAM_CTRL_PAUSE};
constexpr rx_scrn_texts kResume{"peer(%s@%s) is not found. cannot resume rx screen sharing",
                                "peer(%s@%s) is not sharing screen. cannot resume rx screen sharing",
                                "peer(%s@%s) rx screen sharing is already resumed",
                                "peer-already-resumed",
                                "resume-psn-rx",
                                "cannot resume RX presentation stream",
                                "resume-fail",
                                MRL_STREAM_CTRL_RESUME};

// Completion of an accepted stream control. It now owns the pack that rx_scrn_ctrl filled, turns
// MRL_RESULT_OK into 1 and any other result into 0, and releases the pack only after the
// application's callback has returned.
void _cb_rx_psn_ctrl_completion(int32_t result, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  // Steps over the conference, which was packed first; without this read the next one would take
  // the conference pointer for the user value.
  osm_ova_next_as<sonavi_conference_t*>(pack);
  void* user = osm_ova_next_as<void*>(pack);
  auto cb = reinterpret_cast<sonavi_result_cb>(osm_ova_next_as<void*>(pack));
  OSM_LOG(OSM_LOG_DBG, kTag, "%s() result:%s", __func__, mrl_result_str(result));
  if (cb) cb(user, result == MRL_RESULT_OK ? 1 : 0);
  osm_ova_release(pack);
}

// Common body of the two tasks. The first test that holds picks the outcome: unknown peer, no
// screen share, already in the wanted state, then the real request. On each path the application
// is answered either by sonavi_comm_fire_result_async or by the stream's completion, not by both.
void rx_scrn_ctrl(void* arg, const rx_scrn_texts& t, bool pause) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  const char* uid = sonavi_env_pack_next_text(pack);
  const char* sid = sonavi_env_pack_next_text(pack);
  void* user = osm_ova_next_as<void*>(pack);
  auto cb = reinterpret_cast<sonavi_result_cb>(osm_ova_next_as<void*>(pack));
  sonavi_comm_t* comm = &conf->comm;
  OSM_LOG(OSM_LOG_DBG, kTag, "%s() %s@%s", pause ? "_task_pause_rx_screen_sharing" : "_task_resume_rx_screen_sharing",
          or_null(uid), or_null(sid));
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, uid, sid);
  // The stream is looked up only for a peer that was found, so a null here has two possible
  // causes; the peer test below must stay ahead of the stream test to report the right one.
  mrl_stream_t* s = peer ? sonavi_peer_info_get_presentation_stream(peer) : nullptr;
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, t.not_found, or_null(uid), or_null(sid));
    sonavi_comm_fire_result_async(comm, 0, "peer-not-found", user, cb);
  } else if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, t.not_sharing, or_null(uid), or_null(sid));
    sonavi_comm_fire_result_async(comm, 0, "peer-not-sharing-scrn", user, cb);
  } else if ((mrl_stream_get_paused(s) != 0) == pause) {
    OSM_LOG(OSM_LOG_INFO, kTag, t.already, or_null(uid), or_null(sid));
    sonavi_comm_fire_result_async(comm, 1, t.already_desc, user, cb);
  } else if (osm_ova_t* ctl = sonavi_env_new_pack(t.pack_label)) {
    // The order conference, user, cb is what _cb_rx_psn_ctrl_completion reads back, and the
    // callback travels as a plain pointer that is cast back there.
    osm_ova_put_obj(ctl, conf);
    osm_ova_put(ctl, user);
    osm_ova_put(ctl, reinterpret_cast<void*>(cb));
    const mrl_stream_ctrl_param_t param{t.ctrl, 0};
    // Once the stream accepts, the new pack belongs to the completion and must not be touched
    // here. When it refuses, the completion is not going to run, so the pack is released and the
    // failure answered on the spot.
    if (!mrl_stream_ctrl(s, &param, _cb_rx_psn_ctrl_completion, ctl)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s", t.refused);
      osm_ova_release(ctl);
      sonavi_comm_fire_result_async(comm, 0, t.fail_desc, user, cb);
    }
  } else {
    sonavi_comm_fire_result_async(comm, 0, t.fail_desc, user, cb);
  }
  // The task owns the pack it was posted with, so every branch ends here, after the last use of
  // the ids read from it.
  osm_ova_release(pack);
}

void _task_pause_rx_screen_sharing(void* arg) { rx_scrn_ctrl(arg, kPause, true); }
void _task_resume_rx_screen_sharing(void* arg) { rx_scrn_ctrl(arg, kResume, false); }

// Packs conference, user id, service id, user and callback in the order rx_scrn_ctrl reads them.
// On false nothing was posted and the callback will not be called; on true the pack belongs to the
// task, and even an unknown peer is reported through the callback rather than the return value.
bool post_rx_scrn(sonavi_conference_t* conf, const char* label, osm_workqueue_fn task, const char* uid,
                  const char* sid, void* user, sonavi_result_cb cb) {
  if (!joined(conf)) return false;
  osm_ova_t* pack = sonavi_env_new_pack(label);
  if (!pack) return false;
  osm_ova_put_obj(pack, conf);
  sonavi_env_pack_put_text(pack, uid);
  sonavi_env_pack_put_text(pack, sid);
  osm_ova_put(pack, user);
  osm_ova_put(pack, reinterpret_cast<void*>(cb));
  osm_workqueue_async(mrl_man_get_cbq(), task, pack);
  return true;
}

// ---- high priority ----------------------------------------------------------------------

void _proc_atx_high_priority(sonavi_mctrl_t* m) {
  const auto flag = osm_ova_next_as<uint8_t>(m->args);
  sonavi_result_ctx_t* ctx =
      sonavi_result_ctx_create_with_desc(kHighPriority, m->owner, m->result_handler, m->result_user);
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to create result context. failted to %s [%d]", m->name, flag);
    sonavi_mctrl_fire_result(m, 0);
    return;
  }
  // On success the context goes to _cb_stream_completion and is left alone here. On refusal it is
  // released first and the answer is fired through the control record instead, which keeps the two
  // ways of answering apart.
  if (!mrl_stream_audio_set_high_priority(m->comm->mstrm[SONAVI_COMM_STRM_AUD_TX], flag != 0, _cb_stream_completion,
                                          ctx)) {
    sonavi_result_ctx_release(ctx);
    sonavi_mctrl_fire_result(m, 0);
  }
}

// ---- video disable ---------------------------------------------------------------------

struct video_disable {
  sonavi_conference_t* conf;
  int32_t reason;
  void* user;
  sonavi_result_cb cb;
  // Written by the task and read by the waiting entry. It starts as false and is valid once the
  // task has returned.
  bool ok;
};

// The argument is a local variable of sonavi_conference_enable_video, not a pack, so nothing is
// released here and the task must finish before that function returns. Posting it without waiting
// would leave the pointer dangling.
void _task_disable_video(void* arg) {
  auto* d = static_cast<video_disable*>(arg);
  // Every peer video received, also through sub-groups, stops before my
  // own video goes off.
  _stop_rx_streams(d->conf, false);
  mrl_call_t* ec = sonavi_comm_retain_call(&d->conf->comm);
  // The 0 asks for video off. The call reference taken just before is held across the change and
  // given back afterwards, whatever the outcome.
  d->ok = sonavi_comm_video_change(&d->conf->comm, 0, d->reason, ec, d->user, d->cb) != 0;
  sonavi_comm_release_call(ec);
}

// ---- shared contents ----------------------------------------------------------------

enum class contents { shared, exclusive, room };

// Picks the share object that matches the kind of contents. A null conference gives null, so
// callers can use this before any check of their own; the return after the switch covers a value
// outside the three enumerators.
mrl_feat_share_t* contents_share(sonavi_conference_t* conf, contents kind) {
  if (!conf) return nullptr;
  switch (kind) {
    case contents::shared:
      return conf->comm.fs_cs;
    case contents::exclusive:
      return conf->comm.fs_excl_cs;
    case contents::room:
      return conf->comm.fs_room_cs;
  }
  return nullptr;
}

// Body of the three set entries, which differ only in the kind they pass. The entry's name comes
// in as func because __func__ in here would log set_contents for all of them. A null conference is
// not refused here: it becomes a null comm and a null share, and the called function's answer is
// returned.
bool set_contents(const char* func, sonavi_conference_t* conf, contents kind, const void* data, int32_t size,
                  void* user, sonavi_result_cb cb) {
  // The width 1 with an empty string prints a single space, which indents the BEGIN and END lines
  // against the plain line that follows.
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() BEGIN(shared-contents-size=%d)", 1, "", func, size);
  OSM_LOG(OSM_LOG_DBG, kTag, "%s() shared-contents-size=%d", func, size);
  const bool ok = sonavi_comm_set_shared_contents(conf ? &conf->comm : nullptr, contents_share(conf, kind), data,
                                                  size, user, cb);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() END(ret=%d)", 1, "", func, ok ? 1 : 0);
  return ok;
}

// Counterpart of set_contents with no data or size; it picks the share by the same kind, so
// contents set as room must be unset as room.
bool unset_contents(const char* func, sonavi_conference_t* conf, contents kind, void* user, sonavi_result_cb cb) {
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() BEGIN", 1, "", func);
  OSM_LOG(OSM_LOG_DBG, kTag, "%s()", func);
  const bool ok =
      sonavi_comm_unset_shared_contents(conf ? &conf->comm : nullptr, contents_share(conf, kind), user, cb);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() END(ret=%d)", 1, "", func, ok ? 1 : 0);
  return ok;
}

}  // namespace

// ---- the entries, by name ---------------------------------------------------------------

bool sonavi_conference_audio_send_set_high_priority(sonavi_conference_t* conference, bool flag, void* ctx,
                                                    sonavi_result_cb cb) {
  if (!joined(conference)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio send - set high priority [%d]", flag ? 1 : 0);
  osm_ova_t* args = sonavi_env_new_pack(kHighPriority);
  // The explicit uint8_t must match the type that _proc_atx_high_priority reads back from the
  // record's arguments.
  if (args) osm_ova_put<uint8_t>(args, flag ? 1 : 0);
  // Ties the step to sonavi_comm_is_atx_ready, the check on whether audio sending is ready for it.
  // Without a pack no record is made, and both failures meet in the single null test below.
  sonavi_mctrl_t* m = args ? sonavi_mctrl_create(kHighPriority, conference, &conference->comm, args,
                                                 _proc_atx_high_priority, sonavi_comm_is_atx_ready, ctx, cb, 0,
                                                 nullptr, nullptr)
                           : nullptr;
  // Gives up this function's own hold on the arguments whether or not a record was made; the step
  // reads them later through the record.
  if (args) osm_ova_release(args);
  if (!m) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set high priority of audio send [%d]", flag ? 1 : 0);
    return false;
  }
  // The record is released right after the run call on success and failure alike, so it must not
  // be used past that point. The value returned tells whether the run was accepted, not whether
  // the priority has changed.
  const bool ok = sonavi_mctrl_run(m, conference->comm.pended_atctrl);
  sonavi_mctrl_release(m);
  if (!ok) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set high priority of audio send [%d]", flag ? 1 : 0);
  return ok;
}

// Turns my video off, with reason passed on to the change, and stops the peers' video as well.
// Unlike most entries here it blocks until the steps have run on the callback queue.
bool sonavi_conference_enable_video(sonavi_conference_t* conference, int32_t reason, void* ctx,
                                    sonavi_result_cb cb) {
  if (!conference) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
    return false;
  }
  video_disable d{conference, reason, ctx, cb, false};
  // The peer map and the stream requests belong to the engine callback
  // queue: the steps run there, and the caller waits for their answer
  // (in place when already there, where waiting would stop the queue).
  if (osm_workqueue_get_current() == mrl_man_get_cbq()) {
    _task_disable_video(&d);
  } else {
    osm_workqueue_sync(mrl_man_get_cbq(), _task_disable_video, &d);
  }
  // Both branches have finished the task by now, so ok holds its answer; the result of the video
  // change itself is left to the callback.
  return d.ok;
}

bool sonavi_conference_pause_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                               const char* service_id, void* ctx, sonavi_result_cb cb) {
  return post_rx_scrn(conference, "pause-rx-scr-shr", _task_pause_rx_screen_sharing, user_id, service_id, ctx, cb);
}

// Takes two separate callback pairs, one for the pause itself and one for the share, and passes
// both on unchanged. The flag becomes 1 or 0 for the core and the core's answer is turned back
// into a bool; a null conference is passed on as a null comm.
bool sonavi_conference_pause_video_send(sonavi_conference_t* conference, int32_t reason, bool share, void* ctx,
                                        sonavi_result_cb cb, void* share_ctx, sonavi_result_cb share_cb) {
  return sonavi_comm_pause_video_send(conference ? &conference->comm : nullptr, reason, share ? 1 : 0, ctx, cb,
                                      share_ctx, share_cb) != 0;
}

bool sonavi_conference_req_mute_peer_audio_send(sonavi_conference_t* conference, bool mute, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb) {
  return sonavi_comm_req_mute_peer_audio_send(conference ? &conference->comm : nullptr, mute ? 1 : 0, user_id,
                                              service_id, ctx, cb) != 0;
}

bool sonavi_conference_resume_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb) {
  return post_rx_scrn(conference, "resume-rx-scr-shr", _task_resume_rx_screen_sharing, user_id, service_id, ctx,
                      cb);
}

bool sonavi_conference_resume_video_send(sonavi_conference_t* conference, bool share, void* ctx, sonavi_result_cb cb,
                                         void* share_ctx, sonavi_result_cb share_cb) {
  return sonavi_comm_resume_video_send(conference ? &conference->comm : nullptr, share ? 1 : 0, ctx, cb, share_ctx,
                                       share_cb) != 0;
}

bool sonavi_conference_send_short_data_to_peer(sonavi_conference_t* conference,
                                               const sonavi_short_data_target_t* targets, int32_t count,
                                               const char* type, const void* data, int32_t size, void* ctx,
                                               sonavi_result_cb cb) {
  if (!joined(conference)) return false;
  // Has to come before the cast to uint64_t below: a size of -1 would turn into
  // 18446744073709551615 there.
  if (!data || size <= 0) {
    OSM_LOG_ASSERT("invalid short data (data=%p size=%d)", data, size);
    return false;
  }
  // Carries the callback and its user value to _cb_short_data_result. It is made before the send
  // because the engine may need it as soon as the send is accepted.
  sonavi_result_ctx_t* rctx = sonavi_result_ctx_create(conference, cb, ctx);
  if (!rctx) {
    OSM_LOG_ASSERT("cannot create short_data-req-ctx");
    return false;
  }
  // An empty target array addresses every peer.
  osm_array_t* array = osm_array_create(nullptr);
  // Null targets, or a count of 0 or less, leave the array empty, and by the rule above that means
  // every peer. A caller whose own filter leaves no target must therefore not call at all if it
  // wants to reach nobody.
  if (array && targets) {
    for (int32_t i = 0; i < count; ++i) {
      mrl_call_app_data_target_array_add(array, targets[i].user_id, targets[i].service_id);
    }
  }
  mrl_call_t* ec = sonavi_comm_retain_call(&conference->comm);
  const mrl_call_app_data_t app{type, static_cast<const uint8_t*>(data), static_cast<uint64_t>(size)};
  osm_error_t err{};
  // A failed array creation skips the send and ends in the same failure path. That matters because
  // a null array must not be mistaken for the empty one that addresses everybody.
  const bool ok = array && mrl_call_send_app_data(ec, &app, array, _cb_short_data_result, rctx, &err);
  sonavi_comm_release_call(ec);
  if (array) osm_array_release(array);
  if (!ok) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "sending application data failed");
    // The completion takes the context over only when the send was accepted, so on failure it is
    // released here and the application learns of it from the return value alone.
    sonavi_result_ctx_release(rctx);
  }
  return ok;
}

bool sonavi_conference_set_audio_route(sonavi_conference_t* conference, int32_t route, bool flag) {
  if (!joined(conference)) return false;
  // A conference can still be in use after its call was disconnected, so this is tested apart from
  // joined and refused without a log line.
  if (conference->comm.disconnected) return false;
  mrl_call_t* ec = sonavi_comm_retain_call(&conference->comm);
  // The flag is passed inverted: true from the application reaches the engine as false. There is
  // no callback, so the return value is the whole answer.
  const bool ok =
      mrl_call_media_audio_notify_hw_loudness(ec, MRL_AUDIO_HW_TYPE_ALL, sonavi_audio_route_to_mrl(route), !flag);
  sonavi_comm_release_call(ec);
  return ok;
}

// __func__ is expanded here, in the entry, which is what puts the public name into the log lines
// of the shared helper.
bool sonavi_conference_set_exclusively_shared_contents(sonavi_conference_t* conference, const void* data,
                                                       int32_t size, void* ctx, sonavi_result_cb cb) {
  return set_contents(__func__, conference, contents::exclusive, data, size, ctx, cb);
}

bool sonavi_conference_set_room_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                                void* ctx, sonavi_result_cb cb) {
  return set_contents(__func__, conference, contents::room, data, size, ctx, cb);
}

bool sonavi_conference_set_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                           void* ctx, sonavi_result_cb cb) {
  return set_contents(__func__, conference, contents::shared, data, size, ctx, cb);
}

bool sonavi_conference_unset_exclusively_shared_contents(sonavi_conference_t* conference, void* ctx,
                                                         sonavi_result_cb cb) {
  return unset_contents(__func__, conference, contents::exclusive, ctx, cb);
}

bool sonavi_conference_unset_room_shared_contents(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb) {
  return unset_contents(__func__, conference, contents::room, ctx, cb);
}

bool sonavi_conference_unset_shared_contents(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb) {
  return unset_contents(__func__, conference, contents::shared, ctx, cb);
}
