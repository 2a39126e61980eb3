// The initial-response task, on the call's work queue: the one task that
// starts a call for its role. Each failure up to the proxy session releases
// the call with its code and the role as releaser; the first request goes
// out later, when the proxy session reports a ready session.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/call/mrl_call_initresp.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_media_open.h"
#include "callengine/call/mrl_call_mxtp_cb.h"
#include "callengine/call/mrl_call_perm_config.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_conf_cfg.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/umbel/qrn_umbel.h"

namespace {

constexpr const char* kTag = "mCALL";

// Copies a text into a fixed field; false (nothing copied) when it does not fit.
template <size_t N>
bool copy_text(char (&out)[N], const char* text) {
  const size_t n = strnlen(text, N);
  if (n >= N) return false;
  memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// Copies every field of `from` but `user` and `fs_register`.
void copy_param_around_refs(mrl_call_param_t* to, const mrl_call_param_t* from) {
  auto* d = reinterpret_cast<uint8_t*>(to);
  const auto* s = reinterpret_cast<const uint8_t*>(from);
  constexpr size_t u = offsetof(mrl_call_param_t, user), f = offsetof(mrl_call_param_t, fs_register);
  static_assert(u < f, "field order of mrl_call_param_t");
  constexpr size_t ue = u + sizeof(mrl_user_t*), fe = f + sizeof(osm_array_t*);
  memcpy(d, s, u);
  memcpy(d + ue, s + ue, f - ue);
  memcpy(d + fe, s + fe, sizeof(mrl_call_param_t) - fe);
}

// Release code, the role as releaser, RELEASED.
void fail_call(mrl_call_t* call, int32_t rel_code) {
  osm_ostr_t* releaser = mrc_priv_create_releaser(call);
  _mrl_call_set_rel_info(call, rel_code, releaser ? osm_ostr_get_str(releaser) : nullptr, nullptr, nullptr);
  osm_ostr_release(releaser);
  mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
}

void log_capabilities(const mrl_call_param_t* p) {
  if (osm_log_level.load(std::memory_order_relaxed) < OSM_LOG_INFO) return;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  static const char* const kKinds[] = {"Audio", "Video", "Data"};
  for (int i = 0; i < 3; ++i)
    if (p->media_capa_rx & (1u << i)) osm_log_msg_add(&msg, "CapableMediaRX: %s", kKinds[i]);
  for (int i = 0; i < 3; ++i)
    if (p->media_capa_tx & (1u << i)) osm_log_msg_add(&msg, "CapableMediaTX: %s", kKinds[i]);
  static const char* const kInit[] = {"Audio", "Video", "DATA"};
  for (int i = 0; i < 3; ++i)
    if (p->media_init & (1u << i)) osm_log_msg_add(&msg, "InitialMedia: %s", kInit[i]);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

// Binds the role start; false when the task must end (the call is released
// or left as it is).
bool start_role(mrl_call_t* call, const mrc_initresp_arg_t* a) {
  switch (call->role) {
    case MRL_CALL_ROLE_INITIATOR:
      if (!mrl_call_gen_commid(call)) {
        fail_call(call, QUARN_REL_CODE_OBJ_CREATE_FAIL);
        return false;
      }
      mrl_call_event_state_change(call, MRL_CALL_STATE_I_SETUP, nullptr, __LINE__);
      return true;
    case MRL_CALL_ROLE_RESPONDER:
      copy_text(call->comm_id, a->comm_id);
      mrl_call_event_state_change(call, MRL_CALL_STATE_R_VERIFY, nullptr, __LINE__);
      return true;
    case MRL_CALL_ROLE_PARTICIPANT: {
      call->conf_type = a->conf.conf_type;
      call->chan_supported = a->conf.conf_type == 1;
      copy_text(call->conf_room.room_id, a->conf.room_id);
      copy_text(call->conf_room.svr_hn, a->conf.room_svr_hn);
      call->conf_room.svr_port = a->conf.room_svr_port;
      copy_text(call->conf_room.svr_zone, a->conf.room_svr_zone);
      copy_text(call->conf_room.mds_hn, a->conf.mds_hn);
      if (a->conf.room_svc_id[0]) copy_text(call->conf_room.svc_id, a->conf.room_svc_id);
      _conf_load_config_params(call);
      if (!mrl_call_gen_commid(call)) {
        fail_call(call, QUARN_REL_CODE_OBJ_CREATE_FAIL);
        return false;
      }
      if (!mrl_call_mchan_create_primary(call->mchan, nullptr, call->comm_id)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "failed to create a primary LUMO channel for conference");
        // The application learns of it: the call ends instead of waiting in IDLE.
        fail_call(call, QUARN_REL_CODE_OBJ_CREATE_FAIL);
        return false;
      }
      mrl_call_event_state_change(call, MRL_CALL_STATE_P_SETUP, nullptr, __LINE__);
      call->conf.adopt(mrl_conf_create(call->zone, call, call->conf_room.room_id,
                                       call->conf_room.svc_id[0] ? call->conf_room.svc_id : nullptr));
      return true;
    }
    default:
      OSM_LOG(OSM_LOG_CRIT, kTag, "invalid role(%s:%d)", mrl_call_role_str(call->role), static_cast<int>(call->role));
      return false;
  }
}

bool high_video(mrl_call_t* call) {
  switch (call->param.video.br_mode) {
    case MRL_VIDEO_BITRATE_MODE_HIGH: return true;
    case MRL_VIDEO_BITRATE_MODE_NORMAL: return false;
    default: return mrc_priv_is_video_high_mode(call);
  }
}

void create_media(mrl_call_t* call) {
  const mrl_call_param_t& p = call->param;
  const uint32_t any = p.media_capa_tx | p.media_capa_rx;
  if (any & MRL_MEDIA_AUDIO) mrc_priv_create_media(call, "A", MRL_MEDIA_AUDIO);
  if (any & MRL_MEDIA_VIDEO) mrc_priv_create_media(call, "V", MRL_MEDIA_VIDEO);
  if ((p.media_capa_tx & MRL_MEDIA_DATA) && (p.media_capa_rx & MRL_MEDIA_DATA) &&
      (p.data.data_svc & MRL_DATA_SVC_PRESENTATION_BIT))
    mrc_priv_create_media_with_datasvc(call, "D", 1);
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    mrl_conf_prepare_streams(call->conf);
    _mrl_call_add_mxtp_trans(call);
    mrl_conf_prepare_mxtp_trans(call->conf);
  } else {
    mrc_priv_prepare_streams(call);
    _mrl_call_add_mxtp_trans(call);
  }
}

void set_stat_info(mrl_call_t* call) {
  mrl_stat_call_info_t info{};
  info.role = call->role;
  const char* me = mrl_user_get_userid(call->param.user);
  const char* svc = mrl_user_get_svc_id(call->param.user);
  if (me) copy_text(info.user_id, me);
  if (svc) copy_text(info.svc_id, svc);
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    copy_text(info.room_id, call->conf_room.room_id);
    copy_text(info.room_svc_id, call->conf_room.svc_id);
  } else {
    copy_text(info.peer_id, call->peer_userid);
    copy_text(info.peer_svc_id, call->peer_svc_id);
  }
  copy_text(info.call_id, call->comm_id);
  info.comm_type = call->comm_type;
  info.media_types = call->param.media_init;
  info.flag = static_cast<uint8_t>(call->stat_flags);
  mrl_stat_set_call_info(call->stat, &info);
}

void run(mrl_call_t* call, const mrc_initresp_arg_t* a) {
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() user:%s@%s(%s)  peer:%s@%s", "mrc_task_initresp_call",
          mrl_user_get_userid(a->param.user) ? mrl_user_get_userid(a->param.user) : "",
          mrl_user_get_zone(a->param.user) ? mrl_user_get_zone(a->param.user) : "", mrl_call_role_str(a->role),
          a->peer.userid, a->peer.zone);
  // 1: a role is bound once; a second start ends the call.
  if (!mrl_call_set_role(call, a->role)) {
    fail_call(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING);
    return;
  }
  if (call->role == MRL_CALL_ROLE_INITIATOR) mrc_priv_apply_ue_data(call, &a->xchg);
  if (!mrl_call_set_comm_type(call, a->comm_type)) {
    fail_call(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING);
    return;
  }
  // 4: the copy keeps the objects the start function referenced for the
  // call: those two fields are left as they are, not written again.
  copy_param_around_refs(&call->param, &a->param);
  if (!call->config && !call->config.adopt(mrl_config_create("mrc-config"))) {
    fail_call(call, QUARN_REL_CODE_OBJ_CREATE_FAIL);
    return;
  }
  mrl_config_apply_server_config(call->config, call->param.comm_param,
                                 strnlen(call->param.comm_param, sizeof(call->param.comm_param)));
  // 5, 6.
  if (!mrl_config_get_str_config(call->config, MRL_CFG_CONN_SVR_PUB_KEY, call->svr_pub_key) ||
      osm_ostr_get_len(call->svr_pub_key) == 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot obtain server public key");
    fail_call(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING);
    return;
  }
  auto read_delay = [&](int32_t key) {
    int64_t v = -1;
    return mrl_config_get_int_config(call->config, key, &v) ? v : -1;
  };
  call->tcp_delay_ms = read_delay(MRL_CFG_CONN_TCP_DELAY_MS);
  call->udp_delay_ms = read_delay(MRL_CFG_CONN_UDP_DELAY_MS);
  if (call->tcp_delay_ms == -1 && call->udp_delay_ms == -1) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "both UDP & TCP transports are disabled");
    fail_call(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING);
    return;
  }
  call->backup_svr_try_wait_ms = read_delay(MRL_CFG_CONN_BACKUP_SVR_TRY_WAIT_MS);
  // 7.
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    call->acc_unavail_cnt = a->conf.acc_net_unavail_cnt;
    call->acc_unavail_watch = a->conf.acc_net_unavail_cnt != 0;
  } else {
    call->acc_unavail_cnt = 1;
    call->acc_unavail_watch = 1;
  }
  mrc_priv_load_unavail_tmr_cfg(call);
  log_capabilities(&call->param);
  // 9: the frame callbacks stay in the call's copy of the parameters only
  // where the capability or option asks for them.
  if (!(call->param.media_capa_rx & MRL_MEDIA_VIDEO)) {
    call->param.video.rx.cb_vfrm = nullptr;
    call->param.video.rx.cb_user_data = nullptr;
  }
  if (!(call->param.data.data_svc & MRL_DATA_SVC_PRESENTATION_BIT)) {
    call->param.presn.rx.cb_pfrm = nullptr;
    call->param.presn.rx.cb_user_data = nullptr;
  }
  // 10.
  copy_text(call->peer_userid, a->peer.userid);
  copy_text(call->peer_zone, a->peer.zone);
  if (a->peer.svc_id[0]) copy_text(call->peer_svc_id, a->peer.svc_id);
  _mrl_man_set_network_type(static_cast<int32_t>(call->param.network_type));
  call->video_br_mode = call->param.video.br_mode;
  // 11.
  call->media_trans_kind = 1;
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    uint8_t xrtp = 0;
    if (a->conf.conf_type == 1) {
      OSM_LOG(OSM_LOG_INFO, kTag, "multi-channel call, use xrtp");
      call->media_trans_kind = 2;
    } else if (mrl_call_load_perm_config_bool(call->config, call->config_db, MRL_CFG_CNF_ARX_USE_XRTP, &xrtp) && xrtp) {
      OSM_LOG(OSM_LOG_INFO, kTag, "using XRTP for audio");
      call->media_trans_kind = 2;
    }
  }
  // 12.
  if (!mrc_priv_set_conn_env(call)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] setting connection environment failed", call->name);
    fail_call(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING);
    return;
  }
  // 13-19.
  if (call->state == MRL_CALL_STATE_IDLE || call->state == MRL_CALL_STATE_RELEASED) {
    if (!start_role(call, a)) return;
    mrl_halden_build_local(call->halden, call->config, call->config_db, &call->param, call->comm_type,
                           high_video(call), &a->param, call->role);
    call->psess.adopt(mrc_priv_create_msess(call, call->udp_delay_ms, call->tcp_delay_ms,
                                            call->backup_svr_try_wait_ms, "make_call", false));
    if (!call->psess) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create quarn session for call");
      fail_call(call, QUARN_REL_CODE_INTERNAL_ERROR);
      return;
    }
    create_media(call);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Unexpected initresp call (%s:%s)", mrl_call_role_str(call->role),
            mrl_call_state_str(call->state));
  }
  // 20, 21.
  mrc_priv_start_dbg_mon(call);
  set_stat_info(call);
}

}  // namespace

extern "C" void mrc_task_initresp_call(void* arg) {
  auto* rec = static_cast<mrl_call_arg_t*>(arg);
  if (rec && rec->call) OSM_ASSERT_ON_QUEUE(rec->call->wq);
  if (rec && rec->call) run(rec->call, mrc_initresp_arg_of(rec));
  mrl_call_arg_free(rec);
}
