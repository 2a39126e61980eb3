// Peer video requests of a conference: the application starts or stops
// receiving one peer's video (at a resolution, through a sub-group), and a
// member that reconnects gets its requested video asked for again. The
// entry posts to the engine callback queue, where the request, its
// completion and the reconnection run and where the peers' requested video
// changes; each request is answered once. While the conference is on hold,
// starts are refused and stops edit the video requests the unhold replays.
#include <cstring>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_call_param.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_peer_info.h"

namespace {

// Keeps two things in step: what the engine is asked to send and what each peer record remembers
// as requested video. A start is remembered once the engine accepts it and forgotten if the result
// is a failure; a stop forgets it. The remembered resolution and sub-group are what a reconnection
// asks for again. Arguments cross to the engine callback queue in a pack, and a start carries a
// ticket from there to its result, so the ids and the callback outlive the task. Stops are
// answered at once, without waiting for a result.
constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "dflt-user";

const char* or_null(const char* s) { return s ? s : "(null)"; }
const char* ostr(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

osm_ostr_t* text_obj(const char* text) { return text ? osm_ostr_create_with_str(nullptr, text) : nullptr; }

// Fills one slot of the pack even for a null object, so the values behind it keep their places
// when the task reads them back in order.
void put_obj_or_null(osm_ova_t* pack, void* obj) {
  if (obj) {
    osm_ova_put_obj(pack, obj);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
}

// ---- tickets ------------------------------------------------------------------------

struct rq_video_ticket {
  // The object header that osm_obj_init and osm_obj_release work on; both are given the ticket's
  // own address, so this member has to stay first.
  osm_obj_t obj;  // "rq_video"
  sonavi_conference_t* conf;  // retained
  osm_ostr_t* userid;
  osm_ostr_t* svc_id;  // the empty text when none was given
  osm_ostr_t* subgrp;  // or null
  void* user;
  sonavi_req_video_data_cb cb;
};

// Runs when the last reference goes. It gives back what the create function retained, and texts
// that were never set are passed on as null.
void _req_video_ticket_destroy(void* arg) {
  auto* t = static_cast<rq_video_ticket*>(arg);
  sonavi_conference_release(t->conf);
  osm_ostr_release(t->userid);
  osm_ostr_release(t->svc_id);
  osm_ostr_release(t->subgrp);
  osm_mem_release(t);
}

void _req_video_ticket_release(rq_video_ticket* t) {
  if (t) osm_obj_release(t, kOwner, __FILE__, __LINE__);
}

// Builds the ticket for a start with its own references to the conference and the texts, because
// the pack they came from is released when the task ends, before the result arrives. Null means
// that nothing is left retained.
rq_video_ticket* _req_video_ticket_create(sonavi_conference_t* conf, osm_ostr_t* userid, osm_ostr_t* svc_id,
                                          osm_ostr_t* subgrp, void* user, sonavi_req_video_data_cb cb) {
  // Taken before the allocation, so a failure here has nothing to undo, while a failed allocation
  // must give this reference back.
  if (!sonavi_conference_retain(conf)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create video ticket for %s@%s, conference retain failed", ostr(userid),
            ostr(svc_id));
    return nullptr;
  }
  auto* t = static_cast<rq_video_ticket*>(osm_mem_calloc(nullptr, 8, 1, sizeof(rq_video_ticket)));
  if (!t) {
    sonavi_conference_release(conf);
    return nullptr;
  }
  osm_obj_init(t, "rq_video", _req_video_ticket_destroy, t);
  t->conf = conf;
  const std::pair<osm_ostr_t*, osm_ostr_t**> texts[] = {{userid, &t->userid}, {svc_id, &t->svc_id}, {subgrp, &t->subgrp}};
  for (const auto& [from, to] : texts) {
    // A slot is filled only when its retain succeeded, so the destroy function never gives back a
    // reference that was not taken; otherwise the slot keeps the null from the zeroed allocation.
    if (from && osm_ostr_retain(from)) *to = from;
  }
  t->user = user;
  t->cb = cb;
  return t;
}

// ---- requests ---------------------------------------------------------------------

// One video request of a peer in a new array; null when it cannot be made.
osm_array_t* video_req(const char* userid, const char* svc_id, const char* subgrp, uint32_t res, int32_t type) {
  mrl_call_vid_strm_req_t* q = mrl_call_vid_strm_req_create(nullptr, userid, svc_id, subgrp, res);
  osm_array_t* array = q ? osm_array_create(nullptr) : nullptr;
  if (array) {
    mrl_call_vid_strm_req_set_type(q, type);
    mrl_call_vid_strm_req_set_media(q, MRL_MEDIA_VIDEO);
    mrl_call_vid_strm_req_array_add(array, q);
  }
  // Reached with and without an array. The creator's reference is dropped in both cases, and after
  // a successful add the array is what keeps the request.
  mrl_call_vid_strm_req_release(q);
  return array;
}

// Takes a null array as a plain failure, so callers can pass the outcome of video_req straight in.
// On false the callback will not run, and whoever made the user value must release it.
bool send_reqs(sonavi_conference_t* conf, osm_array_t* array, mrl_call_strm_req_result_fn cb, void* user) {
  mrl_call_t* call = sonavi_comm_retain_call(&conf->comm);
  const bool ok = call && array && mrl_call_request_participants_streams(call, array, cb, user);
  sonavi_comm_release_call(call);
  return ok;
}

void reset_video_req(sonavi_peer_info_t* peer) {
  if (peer) sonavi_peer_info_set_video_req(peer, 0, nullptr);
}

// Ends an accepted start: it answers the application with the engine's result and drops the
// ticket. Success changes nothing in the peer record, since the request was stored when it was
// sent.
void _cb_stream_req_result(mrl_call_t*, int32_t result, osm_array_t*, const char* desc, void* arg) {
  auto* t = static_cast<rq_video_ticket*>(arg);
  const char* uid = ostr(t->userid);
  const char* sid = ostr(t->svc_id);
  // Looked up again by id because the peer may have left since the request was sent;
  // reset_video_req accepts the null that results.
  sonavi_peer_info_t* peer = sonavi_comm_get_peer_by_ostr(&t->conf->comm, t->userid, t->svc_id);
  OSM_LOG(OSM_LOG_INFO, kTag, "req-video result: ticket=%p result=%s err_str=%s", arg, mrl_result_str(result),
          or_null(desc));
  const bool ok = result == MRL_RESULT_OK;
  // A later reconnection of the member asks for nothing the server refused.
  if (!ok) reset_video_req(peer);
  // The texts handed to the callback belong to the ticket, so the release has to come after it.
  if (t->cb) t->cb(t->user, uid, sid, ostr(t->subgrp), ok, desc);
  _req_video_ticket_release(t);
}

// Drops the first stored request of the peer, which the unhold would
// otherwise replay.
void remove_stored(sonavi_conference_t* conf, const char* uid, const char* sid) {
  osm_array_elem_t* found = osm_array_find_if(conf->rvid_entries, [&](osm_array_elem_t* el) {
    auto* e = static_cast<sonavi_rvid_entry_t*>(el->u.obj);
    const char* esid = sonavi_peer_info_get_service_id(e->peer);
    // A missing service id on the stored side compares as the empty text, matching the entry,
    // which turns a null service id into an empty one.
    return strcmp(sonavi_peer_info_get_user_id(e->peer) ? sonavi_peer_info_get_user_id(e->peer) : "", uid) == 0 &&
           strcmp(esid ? esid : "", sid) == 0;
  });
  if (!found) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "removing peer video in restore array (%s@%s)", uid, sid);
  osm_array_elem_remove(conf->rvid_entries, found);
}

// Whether the peer's video came through the sub-group the stop names (none
// for the main room).
bool same_subgrp(mrl_stream_t* vs, const char* subgrp) {
  const char* chan = ostr(mrl_stream_get_sgrp_chan_name(vs));
  const bool named = subgrp && subgrp[0];
  const bool has_chan = chan && chan[0];
  // With no name asked for and an empty channel both sides are false, and the stop fits the main
  // room. A name against a stream without a channel differs and is refused; only when both exist
  // are the names compared.
  if (named != has_chan) return false;
  return !named || strcmp(chan, subgrp) == 0;
}

// Serves starts and stops. The order of the branches matters: hold is tested before the peer
// lookup, so a stop during hold works on the stored requests without needing a live peer.
void _task_req_peer_video_data(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  auto* userid = osm_ova_next_as<osm_ostr_t*>(pack);
  auto* svc_id = osm_ova_next_as<osm_ostr_t*>(pack);
  auto* subgrp = osm_ova_next_as<osm_ostr_t*>(pack);
  const auto start = osm_ova_next_as<uint8_t>(pack);
  const auto res = osm_ova_next_as<int32_t>(pack);
  auto* user = osm_ova_next_as<void*>(pack);
  auto cb = osm_ova_next_as<sonavi_req_video_data_cb>(pack);
  sonavi_comm_t* comm = &conf->comm;
  const char* uid = ostr(userid);
  const char* sid = ostr(svc_id);
  const char* sg = ostr(subgrp);
  auto reply = [&](bool ok, const char* reason) {
    if (cb) cb(user, uid, sid, sg, ok, reason);
  };
  sonavi_peer_info_t* peer = nullptr;
  osm_array_t* array = nullptr;
  if (start && comm->on_hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot request video when conference is on hold");
    reply(false, "on-hold");
  } else if (comm->on_hold) {
    // Nothing is sent while on hold. The stop succeeds even when no stored request matched,
    // because the peer's video is then not going to be replayed anyway.
    remove_stored(conf, uid, sid);
    reply(true, nullptr);
  } else if (!(peer = sonavi_comm_get_peer_by_ostr(comm, userid, svc_id))) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot request video of %s@%s, not existing peer", uid, sid);
    reply(false, "not-existing-peer");
  } else if (start) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Request to %s video data of member(%s/%s) at subgrp(%s)", "start", uid, sid,
            or_null(sg));
    const uint32_t mres = sonavi_video_max_res_to_mrl(res);
    array = video_req(uid, sid, sg, mres, REQ_START);
    rq_video_ticket* t = _req_video_ticket_create(conf, userid, svc_id, subgrp, user, cb);
    if (!t) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create req-video-ticket");
      reply(false, "ticket-create-failed");
    } else if (!send_reqs(conf, array, _cb_stream_req_result, t)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed request participants stream %s %s/%s", "Add or Update", uid, sid);
      _req_video_ticket_release(t);
      reset_video_req(peer);
      reply(false, "mrl-api fail");
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "Success request participants stream %s %s/%s", "Add or Update", uid, sid);
      // Stored without waiting for the result, with the converted resolution and not the
      // application's value. The completion runs on this same queue, so it cannot reset the
      // request before this line has stored it.
      sonavi_peer_info_set_video_req(peer, static_cast<int32_t>(mres), subgrp);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "Request to %s video data of member(%s/%s) at subgrp(%s)", "stop", uid, sid,
            or_null(sg));
    // A stop needs the stream that is actually arriving: without one there is nothing to compare
    // the sub-group with, and the answer is the same reason text as for a wrong sub-group.
    mrl_stream_t* vs = sonavi_peer_info_get_video_stream(peer);
    if (!vs) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot request stop of video stream, peer video does not exist");
      reply(false, "subgroup-name-mismatch");
    } else if (!same_subgrp(vs, sg)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot request stop of video stream, subgroup name mismatch (%s - requested:%s)",
              or_null(ostr(mrl_stream_get_sgrp_chan_name(vs))), or_null(sg));
      reply(false, "subgroup-name-mismatch");
    } else if (!send_reqs(conf, array = video_req(uid, sid, sg, 0, REQ_STOP), nullptr, nullptr)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed request participants stream %s %s/%s", "Remove", uid, sid);
      reset_video_req(peer);
      reply(false, "mrl-api fail");
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "Success request participants stream %s %s/%s", "Remove", uid, sid);
      sonavi_comm_remove_rx_video_ctx(comm, userid, svc_id);
      reset_video_req(peer);
      reply(true, nullptr);
    }
  }
  // Still null on the paths that made no request. The pack goes last because the texts used in the
  // replies come from it.
  osm_array_release(array);
  osm_ova_release(pack);
}

// Result of a reconnection request. It only logs, as the application did not ask for this one, and
// releasing the pack ends the hold on the conference and the peer.
void _cb_reconn_video_stream_result(mrl_call_t*, int32_t result, osm_array_t*, const char*, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  osm_ova_next_as<sonavi_conference_t*>(pack);
  auto* peer = osm_ova_next_as<sonavi_peer_info_t*>(pack);
  OSM_LOG(OSM_LOG_DBG, kTag, "%s() result:%s  %s@%s", __func__, mrl_result_str(result),
          or_null(sonavi_peer_info_get_user_id(peer)), or_null(sonavi_peer_info_get_service_id(peer)));
  osm_ova_release(pack);
}

}  // namespace

// Checks, packs and posts. False means that nothing was posted and the callback will not run;
// after true, refusals such as on-hold or not-existing-peer arrive through the callback.
bool sonavi_conference_req_video_data(sonavi_conference_t* conference, const char* user_id, const char* service_id,
                                      const char* subgrp_name, int32_t flag, int32_t resolution, void* ctx,
                                      sonavi_req_video_data_cb cb) {
  if (!conference || !conference->comm.in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
    return false;
  }
  if (!user_id) {
    OSM_LOG_ASSERT("invalid param. user_id=%p", static_cast<const void*>(user_id));
    return false;
  }
  osm_ova_t* pack = sonavi_env_new_pack("req-peer-vid-async");
  if (!pack) return false;
  // A missing service id becomes the empty text, while a missing sub-group stays null, which later
  // means the main room.
  osm_ostr_t* texts[] = {text_obj(user_id), text_obj(service_id ? service_id : ""), text_obj(subgrp_name)};
  osm_ova_put_obj(pack, conference);
  for (osm_ostr_t* t : texts) put_obj_or_null(pack, t);
  osm_ova_put<uint8_t>(pack, flag ? 1 : 0);
  osm_ova_put<int32_t>(pack, resolution);
  osm_ova_put(pack, ctx);
  osm_ova_put(pack, cb);
  // The pack holds its own references by now, so the ones from creation are dropped; this must
  // stay behind the loop that fills the pack.
  for (osm_ostr_t* t : texts) osm_ostr_release(t);
  osm_workqueue_async(mrl_man_get_cbq(), _task_req_peer_video_data, pack);
  return true;
}

// Asks again for the video that the peer record remembers, with the stored resolution and
// sub-group. The stored request is left as it is, so a further reconnection can use it too.
void _reconnect_video_stream(sonavi_conference_t* conf, sonavi_peer_info_t* peer) {
  if (!conf || !peer) return;
  const char* uid = or_null(sonavi_peer_info_get_user_id(peer));
  const char* sid = or_null(sonavi_peer_info_get_service_id(peer));
  const int32_t res = sonavi_peer_info_get_video_req_res(peer);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() BEGIN(%s@%s  res=%s)", 1, "", __func__, uid, sid, mrl_video_res_str(res));
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() %s@%s  res=%s", __func__, uid, sid, mrl_video_res_str(res));
  osm_array_t* array = video_req(sonavi_peer_info_get_user_id(peer), sonavi_peer_info_get_service_id(peer),
                                 ostr(sonavi_peer_info_get_video_req_subgrp(peer)), static_cast<uint32_t>(res),
                                 REQ_START);
  // The old stream is gone with the member's old connection; readers on
  // other threads take the link under the record's lock.
  osm_mutex_lock(conf->comm.lock);
  sonavi_peer_info_set_video_stream(peer, nullptr);
  osm_mutex_unlock(conf->comm.lock);
  osm_ova_t* pack = sonavi_env_new_pack("reconn-vid-strm");
  if (pack) {
    // Keeps the conference and the peer for the completion, which reads them in this order. If no
    // pack could be made the request is not sent, though the old stream link has already been
    // cleared.
    osm_ova_put_obj(pack, conf);
    osm_ova_put_obj(pack, peer);
    if (!send_reqs(conf, array, _cb_reconn_video_stream_result, pack)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "requesting video reconnection to %s@%s failed", uid, sid);
      // Released here only after a refused send; once accepted, the pack belongs to
      // _cb_reconn_video_stream_result.
      osm_ova_release(pack);
    }
  }
  osm_array_release(array);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() END", 1, "", __func__);
}
