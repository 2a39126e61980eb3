// Hold and unhold of a conference. A hold pauses my send streams, shares
// the hold with the room and has the server stop what I receive (the room
// audio and every peer video), remembering which peer videos came through
// which sub-group at which resolution; an unhold resumes my send streams,
// withdraws the hold share and asks the server again for the room audio and
// the remembered videos. The entries post to the engine callback queue,
// where every step and completion runs; each request is answered once. A
// hold asked for before the media path exists waits in the record until the
// path is established, or is answered with failure when the conference ends
// first.
#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_peer_info.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "dflt-user";
// Pause reasons of a hold: audio, and the video reason HOLD.
constexpr int32_t kHoldAudioReason = 3;
constexpr int32_t kHoldVideoReason = 6;

const char* or_null(const char* s) { return s ? s : "(null)"; }

void put_obj_or_null(osm_ova_t* pack, void* obj) {
  if (obj) {
    osm_ova_put_obj(pack, obj);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
}

void answer(sonavi_conference_t* conf, uint8_t success, const char* desc, void* user, sonavi_result_cb cb) {
  sonavi_comm_fire_result_async(&conf->comm, success, desc, user, cb);
}

// A later answer, on the engine callback queue already.
void answer_now(void* user, sonavi_result_cb cb, bool success) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  if (cb) cb(user, success ? 1 : 0);
}

// What the hold's packs carry: the conference (retained), the request's
// pair and, for a hold, its reason (retained or none).
struct hold_req {
  sonavi_conference_t* conf;
  sonavi_result_cb cb;
  void* user;
  osm_ostr_t* reason;
};

osm_ova_t* pack_req(const char* label, const hold_req& r, bool with_reason) {
  osm_ova_t* pack = sonavi_env_new_pack(label);
  if (!pack) return nullptr;
  osm_ova_put_obj(pack, r.conf);
  osm_ova_put(pack, r.cb);
  osm_ova_put(pack, r.user);
  if (with_reason) put_obj_or_null(pack, r.reason);
  return pack;
}

hold_req read_req(osm_ova_t* pack, bool with_reason) {
  hold_req r{};
  r.conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  r.cb = osm_ova_next_as<sonavi_result_cb>(pack);
  r.user = osm_ova_next_as<void*>(pack);
  if (with_reason) r.reason = osm_ova_next_as<osm_ostr_t*>(pack);
  return r;
}

void answer_pended(sonavi_conference_t* conf, uint8_t success, const char* desc) {
  sonavi_comm_t* comm = &conf->comm;
  answer(conf, success, desc, comm->hold_pended_user, comm->hold_pended_handler);
  _sonavi_comm_clear_pended_hold(comm);
}

// ---- stored video requests --------------------------------------------------------

void rvid_entry_destroy(void* arg) {
  auto* e = static_cast<sonavi_rvid_entry_t*>(arg);
  sonavi_peer_info_release(e->peer);
  osm_ostr_release(e->subgrp);
  osm_mem_release(e);
}

void _rvid_entry_release(sonavi_rvid_entry_t* e) {
  if (e) osm_obj_release(e, kOwner, __FILE__, __LINE__);
}

// A new entry with one reference; the peer's reference passes to it.
sonavi_rvid_entry_t* rvid_entry_create(sonavi_peer_info_t* peer, osm_ostr_t* subgrp, uint32_t res) {
  auto* e = static_cast<sonavi_rvid_entry_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_rvid_entry_t)));
  if (!e) return nullptr;
  osm_obj_init(e, "rvid-entry", rvid_entry_destroy, e);
  e->peer = peer;
  if (subgrp && osm_ostr_retain(subgrp)) e->subgrp = subgrp;
  e->res = res;
  return e;
}

struct store_ctx {
  osm_array_t* array;
};

void store_peer(void* arg, const void*, size_t, void* obj) {
  auto* s = static_cast<store_ctx*>(arg);
  auto* peer = static_cast<sonavi_peer_info_t*>(obj);
  mrl_stream_t* vs = sonavi_peer_info_get_video_stream(peer);
  if (!vs || !sonavi_peer_info_retain(peer)) return;
  const uint32_t res = mrl_stream_video_get_max_resolution(vs);
  sonavi_rvid_entry_t* e = rvid_entry_create(peer, mrl_stream_get_sgrp_chan_name(vs), res);
  if (!e) {
    sonavi_peer_info_release(peer);
    return;
  }
  osm_array_obj_add(s->array, e);
  _rvid_entry_release(e);
  OSM_LOG(OSM_LOG_INFO, kTag, "stored video req [%s@%s  res:%s]", or_null(sonavi_peer_info_get_user_id(peer)),
          or_null(sonavi_peer_info_get_service_id(peer)), mrl_video_res_str(static_cast<int32_t>(res)));
}

void _store_rvid_info(sonavi_conference_t* conf) {
  osm_array_release(conf->rvid_entries);
  conf->rvid_entries = nullptr;
  osm_hashmap_t* peers = conf->comm.peer_ctx_map;
  if (!peers || peers->count == 0) return;
  store_ctx s{osm_array_create(nullptr)};
  if (!s.array) return;
  osm_hashmap_foreach_obj(peers, store_peer, &s);
  conf->rvid_entries = s.array;
}

// A participants' stream request; null after the assertion line when it
// cannot be made.
mrl_call_vid_strm_req_t* strm_req(const char* userid, const char* svc_id, const char* subgrp, uint32_t res,
                                  int32_t type, int32_t media) {
  mrl_call_vid_strm_req_t* q = mrl_call_vid_strm_req_create(nullptr, userid, svc_id, subgrp, res);
  if (!q) {
    OSM_LOG_ASSERT("cannot create stream request for %s@%s", or_null(userid), or_null(svc_id));
    return nullptr;
  }
  mrl_call_vid_strm_req_set_type(q, type);
  mrl_call_vid_strm_req_set_media(q, media);
  return q;
}

void add_req(osm_array_t* array, mrl_call_vid_strm_req_t* q) {
  if (!q) return;
  mrl_call_vid_strm_req_array_add(array, q);
  mrl_call_vid_strm_req_release(q);
}

const char* ostr(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

void stop_peer_video(void* arg, const void*, size_t, void* obj) {
  auto* array = static_cast<osm_array_t*>(arg);
  auto* peer = static_cast<sonavi_peer_info_t*>(obj);
  mrl_stream_t* vs = sonavi_peer_info_get_video_stream(peer);
  if (!vs) return;
  add_req(array, strm_req(sonavi_peer_info_get_user_id(peer), sonavi_peer_info_get_service_id(peer),
                          ostr(mrl_stream_get_sgrp_chan_name(vs)), 0, REQ_STOP, MRL_MEDIA_VIDEO));
}

bool send_reqs(sonavi_conference_t* conf, osm_array_t* array, mrl_call_strm_req_result_fn cb, void* user) {
  mrl_call_t* call = sonavi_comm_retain_call(&conf->comm);
  const bool ok = call && mrl_call_request_participants_streams(call, array, cb, user);
  sonavi_comm_release_call(call);
  return ok;
}

void _cb_restore_rx_stream_req_result(mrl_call_t*, int32_t result, osm_array_t*, const char* desc, void* arg) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "restore-stream req result: ctx=%p result=%s err_str=%s", arg,
          mrl_result_str(result), desc ? desc : "null");
  sonavi_result_ctx_complete(ctx, result);
}

bool _restore_rx_streams(sonavi_conference_t* conf, osm_ova_t* pack, sonavi_result_cb cb) {
  sonavi_comm_t* comm = &conf->comm;
  if (comm->mstrm[SONAVI_COMM_STRM_AUD_RX]) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot restore rx streams, rx streams are not released");
    return false;
  }
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(conf, cb, pack);
  if (!ctx) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "restoring rx streams - ctx:%p", static_cast<void*>(ctx));
  osm_array_t* array = osm_array_create(nullptr);
  if (!array) {
    sonavi_result_ctx_release(ctx);
    return false;
  }
  add_req(array, strm_req(comm->peer_userid, comm->peer_svc_id, nullptr, 0, REQ_START, MRL_MEDIA_AUDIO));
  osm_array_for_each(conf->rvid_entries, [&](osm_array_elem_t* el) {
    auto* e = static_cast<sonavi_rvid_entry_t*>(el->u.obj);
    add_req(array, strm_req(sonavi_peer_info_get_user_id(e->peer), sonavi_peer_info_get_service_id(e->peer),
                            ostr(e->subgrp), e->res, REQ_START, MRL_MEDIA_VIDEO));
  });
  osm_array_release(conf->rvid_entries);
  conf->rvid_entries = nullptr;
  const bool ok = send_reqs(conf, array, _cb_restore_rx_stream_req_result, ctx);
  osm_array_release(array);
  if (!ok) sonavi_result_ctx_release(ctx);
  return ok;
}

// ---- completions ------------------------------------------------------------------

void _check_and_fire_unhold_result(sonavi_conference_t* conf, void* user, sonavi_result_cb cb) {
  OSM_LOG(OSM_LOG_INFO, kTag, "unhold result process: rstrm-restore=%d  unhold-share=%d", conf->unhold_restore_state,
          conf->unhold_share_state);
  if (conf->unhold_restore_state == SONAVI_CONF_UNHOLD_PENDING ||
      conf->unhold_share_state == SONAVI_CONF_UNHOLD_PENDING) {
    OSM_LOG(OSM_LOG_INFO, kTag, "unhold task is still in progress");
    return;
  }
  if (conf->unhold_restore_state == SONAVI_CONF_UNHOLD_OK && conf->unhold_share_state == SONAVI_CONF_UNHOLD_OK) {
    answer_now(user, cb, true);
    conf->comm.on_hold = 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "unhold succeeed");
    return;
  }
  answer_now(user, cb, false);
  OSM_LOG(OSM_LOG_MAJ, kTag, "unhold failed. unhold_share:%d  restore-strm:%d", conf->unhold_share_state,
          conf->unhold_restore_state);
}

int32_t step_state(int32_t success) { return success ? SONAVI_CONF_UNHOLD_OK : SONAVI_CONF_UNHOLD_FAILED; }

void _on_unhold_share_result(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  OSM_LOG(OSM_LOG_INFO, kTag, "unhold share result : %d", success);
  r.conf->unhold_share_state = step_state(success);
  _check_and_fire_unhold_result(r.conf, r.user, r.cb);
  osm_ova_release(pack);
}

void _on_restore_rstrm_result(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  OSM_LOG(OSM_LOG_INFO, kTag, "restore rstrm result : %d", success);
  r.conf->unhold_restore_state = step_state(success);
  _check_and_fire_unhold_result(r.conf, r.user, r.cb);
  osm_ova_release(pack);
}

void _on_strm_resume_result_for_unhold(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  sonavi_conference_t* conf = r.conf;
  if (!success) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "resuming tx streams for hold failed");
    answer_now(r.user, r.cb, false);
    osm_ova_release(pack);
    return;
  }
  osm_ova_t* share = pack_req("ova-share", r, false);
  if (!share || !sonavi_comm_share_unhold(&conf->comm, share, _on_unhold_share_result)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status(unhold) has failed");
    answer_now(r.user, r.cb, false);
    osm_ova_release(share);
    osm_ova_release(pack);
    return;
  }
  // The share answers later on this queue, so both states are set before
  // either completion reads them.
  conf->unhold_share_state = SONAVI_CONF_UNHOLD_PENDING;
  osm_ova_t* restore = pack_req("ova-share", r, false);
  if (restore && _restore_rx_streams(conf, restore, _on_restore_rstrm_result)) {
    conf->unhold_restore_state = SONAVI_CONF_UNHOLD_PENDING;
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "restoring rx streams failed");
    conf->unhold_restore_state = SONAVI_CONF_UNHOLD_FAILED;
    osm_ova_release(restore);
  }
  osm_ova_release(pack);
}

void _on_strm_pause_result_for_hold(void* arg, int32_t success) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, true);
  sonavi_conference_t* conf = r.conf;
  sonavi_comm_t* comm = &conf->comm;
  if (!success) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "pausing tx streams for hold failed");
    comm->on_hold = 0;
    answer_now(r.user, r.cb, false);
  } else if (!sonavi_comm_share_hold(comm, 1, r.reason, r.user, r.cb)) {
    // The room never learnt of the hold: my media run again and what I
    // receive is left as it is, so that the conference is as before.
    OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status(hold) has failed");
    comm->on_hold = 0;
    sonavi_comm_resume_streams(comm, SONAVI_COMM_STRM_CTRL_TX, nullptr, nullptr);
    answer_now(r.user, r.cb, false);
  } else {
    _store_rvid_info(conf);
    _stop_rx_streams(conf, true);
  }
  osm_ova_release(pack);
}

// ---- tasks --------------------------------------------------------------------------

void _task_proc_conf_hold(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, true);
  sonavi_conference_t* conf = r.conf;
  sonavi_comm_t* comm = &conf->comm;
  if (comm->disconnected) {
    // No path will come to run it, and DISCONNECTED has answered what
    // waited: this one fails at once.
    OSM_LOG(OSM_LOG_MAJ, kTag, "conference is disconnected. cannot hold");
    answer(conf, 0, "hold-after-disconnect", r.user, r.cb);
  } else if (comm->on_hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "comm is already on hold.");
    answer(conf, 1, "skip-hold-already-hold", r.user, r.cb);
  } else if (comm->connected) {
    comm->on_hold = 1;
    osm_ova_t* pause = pack_req("hold-pause", r, true);
    if (!pause || !sonavi_comm_pause_streams(comm, SONAVI_COMM_STRM_CTRL_TX, kHoldAudioReason, kHoldVideoReason,
                                             pause, _on_strm_pause_result_for_hold)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "failed to pause streams for hold");
      comm->on_hold = 0;
      osm_ova_release(pause);
      answer(conf, 0, "fail-hold-by-pause-fail", r.user, r.cb);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "comm is not connected yet. pending hold");
    if (comm->hold_pending) answer_pended(conf, 1, "clear-pended-hold");
    comm->hold_pending = 1;
    if (r.reason && osm_ostr_retain(r.reason)) comm->hold_pended_reason = r.reason;
    comm->hold_pended_user = r.user;
    comm->hold_pended_handler = r.cb;
  }
  osm_ova_release(pack);
}

void _task_proc_conf_unhold(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  const hold_req r = read_req(pack, false);
  sonavi_conference_t* conf = r.conf;
  sonavi_comm_t* comm = &conf->comm;
  if (!comm->connected) {
    if (comm->hold_pending) {
      answer_pended(conf, 1, "clear-pended-hold");
      answer(conf, 1, "unhold-without-run", r.user, r.cb);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "comm is not holded. cannot unhold");
      answer(conf, 1, "already-unhold", r.user, r.cb);
    }
  } else if (comm->on_hold) {
    osm_ova_t* resume = pack_req("unhold-resume", r, false);
    if (!resume ||
        !sonavi_comm_resume_streams(comm, SONAVI_COMM_STRM_CTRL_TX, resume, _on_strm_resume_result_for_unhold)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "failed to resume streams for unhold");
      osm_ova_release(resume);
      answer(conf, 0, "unhold-fail-resume-fail", r.user, r.cb);
    }
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "comm is not on hold");
    answer(conf, 0, "not-holded-skip-unhold", r.user, r.cb);
  }
  osm_ova_release(pack);
}

bool joined(sonavi_conference_t* conf) {
  if (conf && conf->comm.in_use) return true;
  OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
  return false;
}

bool post(const char* label, osm_workqueue_fn task, const hold_req& r, bool with_reason) {
  osm_ova_t* pack = pack_req(label, r, with_reason);
  if (!pack) return false;
  osm_workqueue_async(mrl_man_get_cbq(), task, pack);
  return true;
}

}  // namespace

bool _stop_rx_streams(sonavi_conference_t* conf, bool with_audio) {
  sonavi_comm_t* comm = &conf->comm;
  osm_array_t* array = osm_array_create(nullptr);
  if (!array) return false;
  if (comm->peer_ctx_map) osm_hashmap_foreach_obj(comm->peer_ctx_map, stop_peer_video, array);
  mrl_stream_t* arx = comm->mstrm[SONAVI_COMM_STRM_AUD_RX];
  if (with_audio && arx) {
    const char* uid = mrl_stream_get_src_userid(arx);
    const char* sid = mrl_stream_get_src_svc_id(arx);
    if (uid && sid) add_req(array, strm_req(uid, sid, nullptr, 0, REQ_STOP, MRL_MEDIA_AUDIO));
  }
  const bool ok = osm_array_get_count(array) > 0 && send_reqs(conf, array, nullptr, nullptr);
  osm_array_release(array);
  return ok;
}

bool sonavi_conference_hold(sonavi_conference_t* conference, const char* reason, void* ctx, sonavi_result_cb cb) {
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() BEGIN", 1, "", __func__);
  bool posted = false;
  if (joined(conference)) {
    hold_req r{conference, cb, ctx, reason ? osm_ostr_create_with_str(nullptr, reason) : nullptr};
    posted = post("conf-hold-async", _task_proc_conf_hold, r, true);
    osm_ostr_release(r.reason);
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() END", 1, "", __func__);
  return posted;
}

bool sonavi_conference_unhold(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb) {
  if (!joined(conference)) return false;
  return post("conf-unhold-async", _task_proc_conf_unhold, hold_req{conference, cb, ctx, nullptr}, false);
}

void _sonavi_conference_run_pended_hold(sonavi_conference_t* conf) {
  sonavi_comm_t* comm = &conf->comm;
  if (!comm->hold_pending) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "processing pended hold for conference");
  const char* reason = ostr(comm->hold_pended_reason);
  if (!sonavi_conference_hold(conf, reason, comm->hold_pended_user, comm->hold_pended_handler)) {
    answer(conf, 0, "pended-hold-fail", comm->hold_pended_user, comm->hold_pended_handler);
  }
  _sonavi_comm_clear_pended_hold(comm);
}

void _sonavi_conference_fail_pended_hold(sonavi_conference_t* conf) {
  if (!conf->comm.hold_pending) return;
  answer_pended(conf, 0, "clear-pended-hold");
}
