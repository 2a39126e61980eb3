// The conference's engine callbacks: the connected state reports the
// conference and asks the peers for their shared states, the released
// state ends it, an established media path runs the hold and the
// screen-share start that waited for it, participants updates keep the
// peers and the main sub-group in step, the bad-network reports are
// tracked, media events go to the communication record, and received
// frames, data-session frames and short data go on to their handlers.
//
// Every callback but the frame and data-session callbacks runs on the
// engine callback queue, which alone changes the peer map, the peers'
// stream links and the data-session maps (under the record's lock). The
// frame and data-session callbacks run on engine threads: they look up and
// retain what they need under that lock, compare and hand on outside it,
// and release afterwards.
#include <cstring>
#include <type_traits>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "callengine/mediaset/mrl_feat_share_status.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_array.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_data_sess.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/sonavi_subgrp.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "conf-cb";
constexpr uint32_t kDataBit = 4;

const char* or_null(const char* s) { return s ? s : "(null)"; }
const char* text_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }
const char* label_of(mrl_stream_t* s) { return s ? mrl_stream_get_label(s) : "null"; }

void dispatch(sonavi_conference_t* conf, sonavi_event_t* evt) { sonavi_comm_dispatch_evt(&conf->comm, evt); }

void on_comm(sonavi_conference_t* conf, mrl_call_cst_t* cst) {
  sonavi_comm_t* comm = &conf->comm;
  if (!comm->evt_handler) return;
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CONF_CONNECTED;
  evt.conf_connected.video_hw_codec = cst->u.comm.avc_negoed;
  evt.conf_connected.user_config = sonavi_comm_get_user_config(comm);
  dispatch(conf, &evt);
  OSM_LOG(OSM_LOG_INFO, kTag, "Conference is connected : vid_hw_codec=%d", cst->u.comm.avc_negoed);
  // The peers' current shared states; their answers arrive as feature-share
  // events like any later change.
  mrl_feat_share_mic_query_status(comm->fs_mic, nullptr, nullptr);
  mrl_feat_share_camera_query_status(comm->fs_cam, nullptr, nullptr);
  mrl_feat_share_hold_query_status(comm->fs_hold, nullptr, nullptr);
  mrl_feat_share_query(comm->fs_cs, 1, nullptr, nullptr);
  mrl_feat_share_query(comm->fs_excl_cs, 1, nullptr, nullptr);
  mrl_feat_share_query(comm->fs_room_cs, 1, nullptr, nullptr);
}

void on_released(sonavi_conference_t* conf, mrl_call_cst_t* cst) {
  const auto& r = cst->u.released;
  const int32_t role = mrl_call_get_role(cst->call);
  const auto rel_code = static_cast<uint32_t>(r.rel_code);
  OSM_LOG(OSM_LOG_INFO, kTag, "Released conference, role=%d, releaser=%s, term=%s/%s/%s", role, r.releaser,
          quarn_rel_code_to_str(rel_code), r.rel_phrase, r.user_rel_code);
  const bool by_remote = !(role == MRL_CALL_ROLE_PARTICIPANT && strcmp(r.releaser, "participant") == 0);
  int32_t reason;
  if (conf->bad_network && (rel_code == QUARN_REL_CODE_SESSION_FAIL || rel_code == QUARN_REL_CODE_NETWORK_UNREACHABLE)) {
    reason = SONAVI_END_REASON_BAD_NETWORK_IN_CONFERENCE;
  } else {
    reason = sonavi_comm_helper_get_end_reason_from_rel_code(rel_code, r.rel_phrase, by_remote);
  }
  _set_conf_disconnected(conf, reason, by_remote, r.user_rel_code[0] ? r.user_rel_code : nullptr);
}

// ---- participants update ----------------------------------------------------------

void add_connected(sonavi_conference_t* conf, const mrl_call_conf_parti_info_t* m,
                   std::vector<sonavi_peer_info_t*>* list, std::vector<sonavi_subgrp_member_t>* members) {
  sonavi_comm_t* comm = &conf->comm;
  const char* uid = text_of(m->userid);
  const char* sid = text_of(m->svc_id);
  if (!uid || !sid) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "connected-member[userid=%s,svc-id=%s] info invalid", or_null(uid), or_null(sid));
    return;
  }
  sonavi_peer_info_t* peer = sonavi_comm_add_peer(comm, uid, sid, static_cast<int32_t>(m->avail_media));
  if (!peer) return;
  sonavi_peer_info_set_media_flags(peer, m->avail_media);
  sonavi_peer_info_set_data_sess_support(peer, (m->avail_media & kDataBit) ? 1 : 0);
  if (m->feat_cnt > 0) {
    const uint32_t n = m->feat_cnt < MRL_CALL_CONF_PARTI_MAX_FEATS ? m->feat_cnt : MRL_CALL_CONF_PARTI_MAX_FEATS;
    if (int32_t* values = sonavi_peer_info_set_value_list(peer, n)) {
      for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(m->feat_ids[i]);
    }
  }
  static_assert(MRL_CALL_CONF_PARTI_MAX_CHANS == 100 && SONAVI_PEER_SUBGRP_NAME_SIZE == 16,
                "the member's channel names are the peer's sub-group names");
  sonavi_peer_info_set_subgrp_names(peer, m->chan_names,
                                    m->chan_cnt < MRL_CALL_CONF_PARTI_MAX_CHANS ? m->chan_cnt
                                                                                : MRL_CALL_CONF_PARTI_MAX_CHANS);
  list->push_back(peer);
  members->push_back({sonavi_peer_info_get_user_id(peer), sonavi_peer_info_get_service_id(peer), m->avail_media});
  OSM_LOG(OSM_LOG_INFO, kTag, "update participants event : connected user  %s,%s  is_reconnected=%s", uid, sid,
          m->reconnected ? "true" : "false");
  if (m->reconnected && sonavi_peer_info_get_video_req_res(peer) > 0) _reconnect_video_stream(conf, peer);
}

void add_disconnected(sonavi_conference_t* conf, const mrl_call_conf_parti_disconn_param_t* m,
                      std::vector<sonavi_peer_info_t*>* list, std::vector<sonavi_subgrp_member_t>* members) {
  const char* uid = text_of(m->userid);
  const char* sid = text_of(m->svc_id);
  if (!uid || !sid) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "disconnected-member[userid=%s,svc-id=%s] info invalid", or_null(uid),
            or_null(sid));
    return;
  }
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(&conf->comm, uid, sid);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot find disconnected participant %s@%s", uid, sid);
    return;
  }
  list->push_back(peer);
  members->push_back({sonavi_peer_info_get_user_id(peer), sonavi_peer_info_get_service_id(peer),
                      sonavi_peer_info_get_media_flags(peer)});
  OSM_LOG(OSM_LOG_INFO, kTag, "update participants event : disconnected user  %s,%s", uid, sid);
}

void on_participants_update(sonavi_conference_t* conf, const mrl_conf_participants_update_t* u) {
  const size_t n_conn = u && u->connected ? static_cast<size_t>(osm_array_get_count(u->connected)) : 0;
  const size_t n_disc = u && u->disconnected ? static_cast<size_t>(osm_array_get_count(u->disconnected)) : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "update participants event : total members in room=%u [connected=%zu,disconnected=%zu]",
          u ? u->total : 0, n_conn, n_disc);
  if (!u || !conf->comm.evt_handler) return;
  std::vector<sonavi_peer_info_t*> connected;
  std::vector<sonavi_peer_info_t*> disconnected;
  std::vector<sonavi_subgrp_member_t> conn_members;
  std::vector<sonavi_subgrp_member_t> disc_members;
  connected.reserve(n_conn);
  conn_members.reserve(n_conn);
  for (size_t i = 0; i < n_conn; ++i) {
    if (auto* m = static_cast<mrl_call_conf_parti_info_t*>(osm_array_obj_get(u->connected, static_cast<int32_t>(i))))
      add_connected(conf, m, &connected, &conn_members);
  }
  for (size_t i = 0; i < n_disc; ++i) {
    if (auto* m = static_cast<mrl_call_conf_parti_disconn_param_t*>(
            osm_array_obj_get(u->disconnected, static_cast<int32_t>(i))))
      add_disconnected(conf, m, &disconnected, &disc_members);
  }
  // The departed peers stay alive through the event, the sub-group update
  // and their removal.
  for (sonavi_peer_info_t* p : disconnected) osm_obj_retain(p, kOwner, __FILE__, __LINE__);
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  evt.conf_updated.member_cnt = static_cast<int32_t>(u->total);
  evt.conf_updated.connected_cnt = static_cast<int32_t>(connected.size());
  evt.conf_updated.connected = connected.empty() ? nullptr : connected.data();
  evt.conf_updated.disconnected_cnt = static_cast<int32_t>(disconnected.size());
  evt.conf_updated.disconnected = disconnected.empty() ? nullptr : disconnected.data();
  dispatch(conf, &evt);
  _proc_subgroup_update(conf, conn_members.data(), conn_members.size(), disc_members.data(), disc_members.size());
  for (sonavi_peer_info_t* p : disconnected) {
    sonavi_comm_remove_peer(&conf->comm, sonavi_peer_info_get_user_id(p), sonavi_peer_info_get_service_id(p));
    osm_obj_release(p, kOwner, __FILE__, __LINE__);
  }
}

// ---- bad network ------------------------------------------------------------------

void enter_bad_network(sonavi_conference_t* conf, uint32_t secs) {
  conf->bad_network = 1;
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED;
  evt.conf_bad_network_detected.disconnect_after_sec = static_cast<int32_t>(secs);
  dispatch(conf, &evt);
}

void on_acc_net_unavail(sonavi_conference_t* conf, const mrl_call_acc_net_unavail_t* p) {
  if (conf->bad_network) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Conference is already in bad-net state. ignore ACCESS_NET_UNAVAIL event");
    return;
  }
  if (!p) return;
  if (!p->local) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Recv remote network unavail event, but conference does not support it yet");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Recv local access network unavail event. will-disconnect-after=%usec",
          p->release_after_sec);
  enter_bad_network(conf, p->release_after_sec);
}

void on_bad_network_detected(sonavi_conference_t* conf, const uint32_t* secs) {
  if (conf->bad_network) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Conference is already in bad-net state. ignore BAD_NETWORK_DETECTED event");
    return;
  }
  const uint32_t s = secs ? *secs : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Recv bad network detected event. will-disconnect-after=%usec", s);
  enter_bad_network(conf, s);
}

void on_bad_network_resolved(sonavi_conference_t* conf) {
  if (!conf->bad_network) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "received acc net reconnected event but not in bad-net status");
    return;
  }
  conf->bad_network = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "Bad network condition is resolved");
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED;
  dispatch(conf, &evt);
}

void on_app_server_data(sonavi_conference_t* conf, const void* block) {
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG;
  evt.conf_recv_app_ctrl_msg.data = block;
  evt.conf_recv_app_ctrl_msg.len = block ? static_cast<int32_t>(osm_mem_get_size(block)) : 0;
  dispatch(conf, &evt);
}

// ---- received frames (engine threads) ----------------------------------------------

// The peer's current video (or screen-share) receive stream with a
// reference, taken under the record's lock with the peer; null when the
// peer or its stream is missing.
mrl_stream_t* retain_peer_stream(sonavi_comm_t* comm, const char* uid, const char* sid, bool presentation) {
  if (!comm->lock) return nullptr;
  mrl_stream_t* s = nullptr;
  osm_mutex_lock(comm->lock);
  if (sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, uid, sid)) {
    s = presentation ? sonavi_peer_info_get_presentation_stream(peer) : sonavi_peer_info_get_video_stream(peer);
    if (s && !mrl_stream_retain(s)) s = nullptr;
  }
  osm_mutex_unlock(comm->lock);
  return s;
}

template <typename Frame>
void on_frame(const Frame* f, sonavi_conference_t* conf, bool presentation) {
  if (!f || !conf) return;
  if (!f->src_userid || !f->src_svcid) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Received video frame but userinfo is invalid (%s@%s)", or_null(f->src_userid),
            or_null(f->src_svcid));
    return;
  }
  sonavi_comm_t* comm = &conf->comm;
  mrl_stream_t* match = retain_peer_stream(comm, f->src_userid, f->src_svcid, presentation);
  if (match && match == f->stream) {
    if constexpr (std::is_same_v<Frame, mrl_recv_vidfrm_t>) {
      sonavi_comm_handler_rx_video_frame(comm, f);
    } else {
      sonavi_comm_handler_rx_scrn_shr_frame(comm, f);
    }
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Received video frame but there is no matching stream. (%s@%s) match_stream=%p(%s) src_stream=%p(%s)",
            f->src_userid, f->src_svcid, static_cast<void*>(match), label_of(match), static_cast<void*>(f->stream),
            label_of(f->stream));
  }
  if (match) mrl_stream_release(match);
}

void on_path_established(sonavi_conference_t* conf) {
  sonavi_comm_t* comm = &conf->comm;
  comm->connected = 1;
  _sonavi_conference_run_pended_hold(conf);
  if (comm->scrn_started) {
    // The screen-share start that waited for the path starts now, once.
    sonavi_result_cb handler = comm->scrn_result_handler;
    void* user = comm->scrn_result_user;
    comm->scrn_started = 0;
    comm->scrn_result_handler = nullptr;
    comm->scrn_result_user = nullptr;
    sonavi_comm_start_screen_sharing(comm, user, handler);
  }
}

}  // namespace

namespace sonavi_conf {

void _cb_call_state(mrl_call_cst_t* cst) {
  if (osm_workqueue_get_current() != mrl_man_get_cbq()) OSM_LOG_ASSERT("Not called on marlo api queue");
  auto* conf = static_cast<sonavi_conference_t*>(cst ? cst->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] state : %s", static_cast<void*>(conf), mrl_call_state_str(cst->state));
  if (cst->state == MRL_CALL_STATE_COMM) {
    on_comm(conf, cst);
  } else if (cst->state == MRL_CALL_STATE_RELEASED) {
    on_released(conf, cst);
  }
}

void _cb_event(mrl_call_evt_data_t* evt) {
  auto* conf = static_cast<sonavi_conference_t*>(evt ? evt->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] evt: %s", static_cast<void*>(conf), mrl_call_evt_str(evt->evt));
  switch (evt->evt) {
    case MRL_CALL_EVT_PATH_ESTABLISHED:
      on_path_established(conf);
      break;
    case MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE:
      on_participants_update(conf, static_cast<const mrl_conf_participants_update_t*>(evt->data));
      break;
    case MRL_CALL_EVT_ACCESS_NET_UNAVAIL:
      on_acc_net_unavail(conf, static_cast<const mrl_call_acc_net_unavail_t*>(evt->data));
      break;
    case MRL_CALL_EVT_BAD_NETWORK_DETECTED:
      on_bad_network_detected(conf, static_cast<const uint32_t*>(evt->data));
      break;
    case MRL_CALL_EVT_ACCESS_NET_RECONNECTED:
    case MRL_CALL_EVT_BAD_NETWORK_RESOLVED:
      on_bad_network_resolved(conf);
      break;
    case MRL_CALL_EVT_RECV_APP_SERVER_DATA:
      on_app_server_data(conf, evt->data);
      break;
    default:
      break;
  }
}

void _cb_mevent(mrl_call_mevt_data_t* mevt) {
  auto* conf = static_cast<sonavi_conference_t*>(mevt ? mevt->user_data : nullptr);
  if (!conf) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] media kind[%s] mevt: %s", static_cast<void*>(conf),
          mrl_media_type_str(static_cast<int32_t>(mevt->media_type)),
          mrl_call_mevt_str(static_cast<int32_t>(mevt->kind)));
  sonavi_comm_handler_mevent(&conf->comm, mevt);
}

void _cb_recv_vfrm(struct mrl_vfrm* frame, void* conf) {
  on_frame(reinterpret_cast<const mrl_recv_vidfrm_t*>(frame), static_cast<sonavi_conference_t*>(conf), false);
}

void _cb_recv_pfrm(struct mrl_pfrm* frame, void* conf) {
  on_frame(reinterpret_cast<const mrl_recv_presn_frm_t*>(frame), static_cast<sonavi_conference_t*>(conf), true);
}

void _cb_recv_appdata(mrl_call_t*, void* req, void*, void* user) {
  auto* conf = static_cast<sonavi_conference_t*>(user);
  const auto* r = static_cast<const mrl_call_rx_app_data_t*>(req);
  if (!conf || !r) return;
  if (!r->userid || !r->svc_id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Received short data, but invalid sender. userid=%s,svcid=%s", or_null(r->userid),
            or_null(r->svc_id));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Recv short data from %s/%s", r->userid, r->svc_id);
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_RECV_SHORT_DATA;
  evt.recv_short_data.user_id = r->userid;
  evt.recv_short_data.service_id = r->svc_id;
  evt.recv_short_data.type = r->data_type;
  evt.recv_short_data.data = r->data;
  evt.recv_short_data.len = r->len;
  dispatch(conf, &evt);
}

void _cb_data_sess_recv(mrl_data_sess_t* sess, struct mrl_data_sess_rcvd_data* data, void* user) {
  auto* comm = static_cast<sonavi_comm_t*>(user);
  if (!comm || !sess || !data) return;
  const uint32_t id = mrl_data_sess_get_stream_id(sess);
  sonavi_data_sess_head_t* head = sonavi_comm_retain_data_sess(comm, false, id, nullptr);
  if (!head) {
    const char* desc = mrl_data_sess_get_desc(sess);
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process data sess recv in conference, stream-id(%u) not found from %s", id,
            desc ? desc : "");
    return;
  }
  void* recv_user = nullptr;
  if (sonavi_data_sess_recv_cb cb = sonavi_data_sess_rx_get_handler(head, &recv_user)) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "conference received data frame (%zu bytes  ts:%llu  offset:%llu  src_offset:%llu) stream-id:%u src:%s@%s",
            static_cast<size_t>(data->len), static_cast<unsigned long long>(data->timestamp),
            static_cast<unsigned long long>(data->offset), static_cast<unsigned long long>(data->src_offset), id,
            or_null(data->src_userid), or_null(data->src_svc_id));
    if (data->src_userid && data->src_svc_id) {
      cb(recv_user, data->data, static_cast<uint32_t>(data->len), data->timestamp, data->src_offset,
         data->src_userid, data->src_svc_id);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process received data frame. invalid src info");
    }
  }
  sonavi_comm_release_data_sess(head, nullptr);
}

}  // namespace sonavi_conf
