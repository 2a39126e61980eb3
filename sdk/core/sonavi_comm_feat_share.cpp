#include "sdk/core/sonavi_comm_feat_share.h"

#include <cstring>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_param.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_feat_share_status.h"
#include "runtime/osm_json.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_event_int.h"
#include "sdk/core/sonavi_peer_info.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "comm-fs";
constexpr size_t kHoldDataSize = 512;

const char* or_null(const char* s) { return s ? s : "(null)"; }

sonavi_comm_t* as_comm(void* user) { return static_cast<sonavi_comm_t*>(user); }

// Each share keeps the comm alive until its finaliser runs.
void _cb_fs_finalizer(void* user) { osm_obj_release(user, kOwner, __FILE__, __LINE__); }

bool adopt(sonavi_comm_t* comm, mrl_feat_share_t* fs) {
  if (!fs) return false;
  if (!osm_obj_retain(comm, kOwner, __FILE__, __LINE__)) return false;
  return true;
}

void proc_fs_result(const char* label, int32_t result, const char* desc, void* ctx) {
  auto* rc = static_cast<sonavi_result_ctx_t*>(ctx);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s request finished, result=%s fail_desc=%s", label, result == 0 ? "OK" : "NOK",
          or_null(desc));
  sonavi_result_ctx_complete(rc, result);
}

void cs_recv(const char* what, int32_t set_type, int32_t unset_type, mrl_feat_share_recv_type_t type,
             mrl_feat_share_data_t* data, void* user) {
  sonavi_comm_t* comm = as_comm(user);
  const char* uid = mrl_feat_share_data_get_src_userid(data);
  const char* sid = mrl_feat_share_data_get_src_svc_id(data);
  OSM_LOG(OSM_LOG_INFO, kTag, "received %s from %s@%s, type=%s", what, or_null(uid), or_null(sid),
          mrl_feat_share_recv_type_str(type));
  sonavi_event_t evt{};
  if (type == MRL_FEAT_SHARE_RECV_SET) {
    evt.type = set_type;
    evt.set_shared_contents.user_id = uid;
    evt.set_shared_contents.service_id = sid;
    evt.set_shared_contents.age_ms = static_cast<int32_t>(mrl_feat_share_data_get_age_msec(data));
    evt.set_shared_contents.data = mrl_feat_share_data_get_ptr(data);
    evt.set_shared_contents.len = static_cast<int32_t>(mrl_feat_share_data_get_len(data));
  } else {
    evt.type = unset_type;
    evt.unset_shared_contents.user_id = uid;
    evt.unset_shared_contents.service_id = sid;
  }
  sonavi_comm_dispatch_evt(comm, &evt);
}

}  // namespace

void sonavi_comm_reg_feat_shares(sonavi_comm_t* comm, mrl_call_param_t* cparam, mrl_call_t* call) {
  if (!comm || !cparam) {
    OSM_LOG_ASSERT("invalid parameter");
    return;
  }
  osm_array_release(cparam->fs_register);
  cparam->fs_register = osm_array_create(nullptr);
  osm_array_t* capa = cparam->fs_register;

  mrl_feat_share_t* fs = mrl_feat_share_mic_create(call, _cb_mic_fs_recv_peer_status, _cb_mic_fs_recv_ctrl, comm);
  if (adopt(comm, fs)) {
    mrl_feat_share_mic_append_capa(fs, capa);
    mrl_feat_share_mic_set_finalizer(fs, _cb_fs_finalizer, comm);
  }
  comm->fs_mic = fs;
  fs = mrl_feat_share_camera_create(call, _cb_cam_fs_recv_peer_status, comm);
  if (adopt(comm, fs)) {
    mrl_feat_share_camera_append_capa(fs, capa);
    mrl_feat_share_camera_set_finalizer(fs, _cb_fs_finalizer, comm);
  }
  comm->fs_cam = fs;
  fs = mrl_feat_share_hold_create(call, _cb_hold_fs_recv_peer_status, comm);
  if (adopt(comm, fs)) {
    mrl_feat_share_hold_append_capa(fs, capa);
    mrl_feat_share_hold_set_finalizer(fs, _cb_fs_finalizer, comm);
  }
  comm->fs_hold = fs;

  const struct {
    mrl_feat_share_recv_fn recv;
    uint32_t fid;
    uint32_t mode;
    mrl_feat_share_t** slot;
  } generic[] = {
      {_cb_cs_fs_recv, 3, MRL_FEAT_SHARE_MODE_INDIVIDUAL, &comm->fs_cs},
      {_cb_excl_cs_fs_recv, 4, MRL_FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER, &comm->fs_excl_cs},
      {_cb_room_cs_fs_recv, 5, MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER, &comm->fs_room_cs},
  };
  for (const auto& g : generic) {
    const mrl_feat_share_param_t p{g.fid, g.mode, g.recv, comm};
    fs = mrl_feat_share_create_generic(call, &p);
    if (adopt(comm, fs)) {
      mrl_feat_share_append_capa(fs, capa);
      mrl_feat_share_set_finalizer(fs, _cb_fs_finalizer, comm);
    }
    *g.slot = fs;
  }

  if (comm->fs_list) {
    sonavi_fs_list_t* list = comm->fs_list;
    for (uint32_t i = 0; i < list->count; ++i) {
      if (list->entries[i].on_call) list->entries[i].on_call(list->entries[i].user, call);
    }
    for (uint32_t i = 0; i < list->count; ++i) {
      if (list->entries[i].on_capa) list->entries[i].on_capa(list->entries[i].user, capa);
    }
    comm->fs_list = nullptr;
    sonavi_fs_list_release(list);
  }
}

void sonavi_comm_release_feat_shares(sonavi_comm_t* comm) {
  if (!comm) return;
  if (comm->fs_mic) mrl_feat_share_mic_release(comm->fs_mic);
  if (comm->fs_cam) mrl_feat_share_camera_release(comm->fs_cam);
  if (comm->fs_hold) mrl_feat_share_hold_release(comm->fs_hold);
  comm->fs_mic = comm->fs_cam = comm->fs_hold = nullptr;
  for (mrl_feat_share_t** slot : {&comm->fs_cs, &comm->fs_excl_cs, &comm->fs_room_cs}) {
    if (*slot) mrl_feat_share_release(*slot);
    *slot = nullptr;
  }
}

bool sonavi_comm_set_shared_contents(sonavi_comm_t* comm, mrl_feat_share_t* fs, const void* data, int32_t len,
                                     void* user, sonavi_result_cb cb) {
  if (!comm || !comm->call) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "instance is empty");
    return false;
  }
  if (len < 0 || (len > 0 && !data)) {
    OSM_LOG_ASSERT("invalid contents");
    return false;
  }
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, cb, user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return false;
  }
  if (fs && mrl_feat_share_set(fs, data, static_cast<size_t>(len), _cb_cs_fs_result, ctx)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "setting shared contents succeed");
    return true;
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "setting shared contents failed");
  sonavi_result_ctx_release(ctx);
  return false;
}

bool sonavi_comm_unset_shared_contents(sonavi_comm_t* comm, mrl_feat_share_t* fs, void* user, sonavi_result_cb cb) {
  if (!comm || !comm->call) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "instance is empty");
    return false;
  }
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, cb, user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return false;
  }
  if (fs && mrl_feat_share_unset(fs, _cb_cs_fs_result, ctx)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "unsetting shared contents succeed");
    return true;
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "unsetting shared contents failed");
  sonavi_result_ctx_release(ctx);
  return false;
}

extern "C" bool sonavi_comm_share_hold(sonavi_comm_t* comm, uint8_t pause_rx, osm_ostr_t* reason, void* user,
                                       sonavi_result_cb cb) {
  if (!comm) {
    OSM_LOG_ASSERT("invalid parameter");
    return false;
  }
  const char* rsn = reason ? osm_ostr_get_str(reason) : nullptr;
  osm_json_t* j = osm_json_create(nullptr);
  if (!j) return false;
  osm_json_add_key_value_bool(j, "psrx", pause_rx ? 1 : 0);
  if (rsn) osm_json_add_key_value_str(j, "rsn", rsn);
  const size_t need = osm_json_get_stringfy_sz(j, 0);
  char text[kHoldDataSize];
  text[0] = '\0';
  if (need > 0 && need < kHoldDataSize) {
    const size_t n = osm_json_stringfy2(j, 0, text, sizeof(text) - 1);
    text[n < sizeof(text) ? n : sizeof(text) - 1] = '\0';
  }
  osm_json_release(j);
  if (need == 0 || need >= kHoldDataSize || text[0] == '\0') {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot share hold, reason string is too long. stringfy_sz=%zu reason_len=%zu",
            need, rsn ? strlen(rsn) : static_cast<size_t>(0));
    return false;
  }
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, cb, user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return false;
  }
  if (comm->fs_hold && mrl_feat_share_hold_set_status(comm->fs_hold, 1, text, _cb_hold_fs_result, ctx)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "sharing hold succeed");
    return true;
  }
  sonavi_result_ctx_release(ctx);
  OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold failed");
  return false;
}

extern "C" bool sonavi_comm_share_unhold(sonavi_comm_t* comm, void* user, sonavi_result_cb cb) {
  if (!comm) {
    OSM_LOG_ASSERT("invalid parameter");
    return false;
  }
  sonavi_result_ctx_t* ctx = sonavi_result_ctx_create(comm, cb, user);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create result context");
    return false;
  }
  if (comm->fs_hold && mrl_feat_share_hold_set_status(comm->fs_hold, 0, nullptr, _cb_hold_fs_result, ctx)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "sharing unhold succeed");
    return true;
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "sharing hold status(unhold) has failed");
  sonavi_result_ctx_release(ctx);
  return false;
}

void _cb_mic_fs_result(int32_t result, const char* desc, void* ctx) { proc_fs_result("fs-mic", result, desc, ctx); }
void _cb_cam_fs_result(int32_t result, const char* desc, void* ctx) { proc_fs_result("fs-cam", result, desc, ctx); }
void _cb_hold_fs_result(int32_t result, const char* desc, void* ctx) {
  proc_fs_result("fs-hold", result, desc, ctx);
}
void _cb_cs_fs_result(int32_t result, const char* desc, void* ctx) { proc_fs_result("fs-cs", result, desc, ctx); }

void _cb_mic_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t muted, void* user) {
  OSM_ASSERT_ON_QUEUE(mrl_man_get_cbq());
  sonavi_comm_t* comm = as_comm(user);
  if (!userid || !svc_id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process received peer mic mute status. invalid peer (%s@%s)", or_null(userid),
            or_null(svc_id));
    return;
  }
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire peer(%s@%s) mic status event. peer not found", userid, svc_id);
    return;
  }
  const uint8_t m = muted ? 1 : 0;
  if (sonavi_peer_info_get_mic_muted(peer) == m) {
    OSM_LOG(OSM_LOG_INFO, kTag, "skipping peer(%s@%s) mic status event. already %s", userid, svc_id,
            m ? "muted" : "unmuted");
    return;
  }
  sonavi_peer_info_set_mic_muted(peer, m);
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS;
  evt.recv_peer_mic_status.user_id = userid;
  evt.recv_peer_mic_status.service_id = svc_id;
  evt.recv_peer_mic_status.muted = m;
  sonavi_comm_dispatch_evt(comm, &evt);
}

void _cb_mic_fs_recv_ctrl(const char* userid, const char* svc_id, uint8_t mute, void* user) {
  if (!userid || !svc_id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process received mic mute req. src invalid (userid=%s svcid=%s)",
            or_null(userid), or_null(svc_id));
    return;
  }
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ;
  evt.recv_audio_send_mute_req.user_id = userid;
  evt.recv_audio_send_mute_req.service_id = svc_id;
  evt.recv_audio_send_mute_req.mute = mute ? 1 : 0;
  sonavi_comm_dispatch_evt(as_comm(user), &evt);
}

int32_t _vid_pause_reason_from_str(const char* text) {
  static const struct {
    const char* name;
    int32_t reason;
  } kNames[] = {{"BY_USER", 0}, {"BY_INTERRUPT", 1}, {"INTERNAL", 3}, {"ENABLE_VIDEO_RESPONSE", 4},
                {"CAMERA_INACTIVE", 5}};
  if (text) {
    for (const auto& n : kNames) {
      if (strcmp(text, n.name) == 0) return n.reason;
    }
  }
  return 2;
}

void _cb_cam_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t off, const char* reason,
                                 void* user) {
  sonavi_comm_t* comm = as_comm(user);
  if (!userid || !svc_id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process received peer camera status, invalid peer(%s@%s)", or_null(userid),
            or_null(svc_id));
    return;
  }
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process received peer video status. not found peer (%s@%s)", userid, svc_id);
    return;
  }
  const uint8_t paused = off ? 1 : 0;
  uint8_t stored = 0;
  int32_t stored_reason = 0;
  sonavi_peer_info_get_video_pause_status(peer, &stored, &stored_reason);
  if (stored == paused) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already notified peer video paused status (%s@%s %s)", userid, svc_id,
            paused ? "paused" : "resumed");
    return;
  }
  const int32_t r = _vid_pause_reason_from_str(reason);
  sonavi_peer_info_set_video_pause_status(peer, paused, r);
  const int32_t media = sonavi_peer_info_get_media_type(peer);
  if (media == 2 || media == 3) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Notifying peer video status by video pause status sharing. %s@%s, paused=%d reason=%s",
            userid, svc_id, paused, or_null(reason));
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_PEER_UPDATED;
    evt.peer_updated.user_id = userid;
    evt.peer_updated.service_id = svc_id;
    evt.peer_updated.video_paused = paused;
    evt.peer_updated.pause_reason = r;
    sonavi_comm_dispatch_evt(comm, &evt);
  }
}

void _cb_hold_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t on_hold, const char* reason,
                                  void* user) {
  sonavi_comm_t* comm = as_comm(user);
  if (!userid || !svc_id) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot deliver peer hold event, invalid peer info (%s @ %s)", or_null(userid),
            or_null(svc_id));
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "received peer hold status : %s@%s - hold=%d  reason=%s", userid, svc_id, on_hold,
          or_null(reason));
  sonavi_peer_info_t* peer = sonavi_comm_get_peer(comm, userid, svc_id);
  if (!peer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "received peer hold status, but peer is not found");
    return;
  }
  const uint8_t h = on_hold ? 1 : 0;
  uint8_t stored = 0;
  const char* stored_reason = nullptr;
  sonavi_peer_info_get_hold_status(peer, &stored, &stored_reason);
  if (stored == h) {
    OSM_LOG(OSM_LOG_INFO, kTag, "already notified peer (%s@%s) hold status (%s)", userid, svc_id,
            h ? "on-hold" : "not-on-hold");
    return;
  }
  sonavi_event_t evt{};
  if (!h) {
    sonavi_peer_info_set_hold_status(peer, 0, nullptr);
    if (comm->hold_handler) comm->hold_handler(comm->hold_user, 0, nullptr, 0);
    evt.type = SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD;
    evt.recv_peer_unhold.user_id = userid;
    evt.recv_peer_unhold.service_id = svc_id;
    sonavi_comm_dispatch_evt(comm, &evt);
    return;
  }
  if (!reason) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "invalid hold status is shared. there is no hold-reason field.");
    return;
  }
  osm_json_t* hold = osm_json_create_from_str(nullptr, reason, strlen(reason));
  osm_json_value_t* psrx = hold ? osm_json_get_value(hold, "psrx") : nullptr;
  if (!psrx || psrx->type != OSM_JSON_BOOLEAN) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "invalid hold data received. no pause-recv field");
    osm_json_release(hold);
    return;
  }
  const uint8_t pause_rx = psrx->u.b ? 1 : 0;
  osm_json_value_t* rsn = osm_json_get_value(hold, "rsn");
  osm_ostr_t* rsn_str = nullptr;
  if (rsn && rsn->type == OSM_JSON_STRING) {
    rsn_str = rsn->u.str;
  } else if (rsn) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "invalid hold data received. reason type invalid");
  }
  sonavi_peer_info_set_hold_status(peer, 1, rsn_str);
  if (comm->hold_handler) comm->hold_handler(comm->hold_user, 1, reason, pause_rx);
  evt.type = SONAVI_EVENT_TYPE_RECV_PEER_HOLD;
  evt.recv_peer_hold.user_id = userid;
  evt.recv_peer_hold.service_id = svc_id;
  evt.recv_peer_hold.pause_rx = pause_rx;
  evt.recv_peer_hold.reason = rsn_str ? osm_ostr_get_str(rsn_str) : nullptr;
  sonavi_comm_dispatch_evt(comm, &evt);
  osm_json_release(hold);
}

void _cb_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* user) {
  cs_recv("shared contents", SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS, SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS,
          type, data, user);
}
void _cb_excl_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* user) {
  cs_recv("exclusively shared contents", SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS,
          SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS, type, data, user);
}
void _cb_room_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* user) {
  cs_recv("room shared contents", SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS,
          SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS, type, data, user);
}
