// The call's participant-protocol client, made on first use. Everything here
// runs on the call's work queue, which is also the client's queue: its
// sessions' events reach the call's handlers there.
#include "callengine/call/mrl_call_umbel.h"

#include <cstring>

#include "callengine/call/mrl_call_ca_result.h"
#include "callengine/call/mrl_call_ca_rx.h"
#include "callengine/call/mrl_call_conf_cfg.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "signalling/umbel/qrn_umbel.h"

namespace {

const char kTag[] = "mCALL";

// The room attribute of a sub-group conference (ONLY_VS).
constexpr uint32_t kRoomAttrOnlyVs = 1;
constexpr int32_t kConfTypeSubGroup = 1;

// None for an empty text, so that an absent value stays absent.
const char* or_none(const char* s) { return s && s[0] ? s : nullptr; }

qrn_umbel_t* create_for_conf(mrl_call_t* call, const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* h,
                             qrn_bytes_view_t ctoken) {
  _conf_load_config_params(call);
  mrl_user_t* user = call->param.user;
  qrn_umbel_conf_param_t conf{};
  conf.cid = call->comm_id;
  conf.participant = mrl_user_get_userid(user);
  conf.p_zone = mrl_user_get_zone(user);
  conf.svc_id = or_none(mrl_user_get_svc_id(user));
  conf.room_id = call->conf_room.room_id;
  // The room server is the mixer the participation goes to; the media
  // server is the relay of the room's video.
  conf.mix_ip = call->conf_room.svr_hn;
  conf.mix_port = static_cast<uint32_t>(call->conf_room.svr_port);
  conf.x_zone = call->conf_room.svr_zone;
  conf.dorak_ip = call->conf_room.mds_hn;
  conf.tgt_svc_id = or_none(call->conf_room.svc_id);
  if (call->conf_type == kConfTypeSubGroup) {
    conf.room_attrs[0] = kRoomAttrOnlyVs;
    conf.room_attr_cnt = 1;
  }
  conf.ctoken = ctoken;
  qrn_umbel_t* umbel = qrn_umbel_mgr_create_for_conf(qrn_umbel_mgr_get(), &conf, ue, h, call->wq);
  if (!umbel)
    OSM_LOG(OSM_LOG_CRIT, kTag, "umbel for conference creation failed");
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "created umbel for conference(%p)", static_cast<void*>(umbel));
  return umbel;
}

qrn_umbel_t* create_for_comm(mrl_call_t* call, const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* h,
                             qrn_bytes_view_t ctoken) {
  mrl_user_t* user = call->param.user;
  const char* own = mrl_user_get_userid(user);
  // The local party is the user with its own zone, the remote one the peer
  // with the zone the call was given for it: both zones go in every request.
  const char* own_zone = mrl_user_get_zone(user);
  qrn_umbel_comm_param_t comm{};
  comm.cid = call->comm_id;
  if (call->role == MRL_CALL_ROLE_INITIATOR) {
    comm.initiator = own;
    comm.i_zone = own_zone;
    comm.responder = call->peer_userid;
    comm.r_zone = call->peer_zone;
  } else {
    comm.initiator = call->peer_userid;
    comm.i_zone = call->peer_zone;
    comm.responder = own;
    comm.r_zone = own_zone;
  }
  comm.svc_id = or_none(mrl_user_get_svc_id(user));
  comm.tgt_svc_id = or_none(call->peer_svc_id);
  comm.stid = or_none(call->param.svc_ticket);
  comm.ctoken = ctoken;
  qrn_umbel_t* umbel = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, ue, h, call->wq);
  if (!umbel)
    OSM_LOG(OSM_LOG_CRIT, kTag, "umbel creation fail");
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "created umbel(%p)", static_cast<void*>(umbel));
  return umbel;
}

}  // namespace

qrn_umbel_t* _mrl_call_get_umbel(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return nullptr;
  }
  OSM_ASSERT_ON_QUEUE(call->wq);
  if (call->umbel) return call->umbel;

  uint32_t ue_type;
  switch (call->role) {
    case MRL_CALL_ROLE_INITIATOR:
      ue_type = QRN_UMBEL_UE_INITIATOR;
      break;
    case MRL_CALL_ROLE_RESPONDER:
      ue_type = QRN_UMBEL_UE_RESPONDER;
      break;
    case MRL_CALL_ROLE_PARTICIPANT:
      ue_type = QRN_UMBEL_UE_CONF;
      break;
    default:
      OSM_LOG(OSM_LOG_CRIT, kTag, "umbel creation failed. not supported client role(%s:%d)",
              mrl_call_role_str(call->role), call->role);
      return nullptr;
  }

  const mrl_man_env_t* env = mrl_man_get_env();
  char mcc_mnc[64];
  mrl_man_util_format_mcc_mnc(env, mcc_mnc, sizeof(mcc_mnc));
  qrn_umbel_ue_param_t ue{};
  ue.ue_type = ue_type;
  ue.dev_id = _mrl_man_get_dev_key();
  for (uint32_t capa : kMrlCallUmbelCapas) ue.capas[ue.capa_cnt++] = capa;
  ue.os_name = env->os_name;
  ue.os_ver = env->os_ver;
  ue.dev_name = env->dev_name;
  ue.mcc_mnc = mcc_mnc;
  ue.app_ver = env->kit_ver;
  ue.engine_ver = mrl_man_get_version();
  ue.app_release_info = call->param.app_info;
  ue.manufacturer = env->manufacturer;

  qrn_umbel_handler_t h{};
  h.on_req_state = mrc_on_ca_req_state_handler;
  h.on_rx_req = mrc_on_ca_rx_req_handler;
  h.on_rx_big_data = mrc_on_ca_rx_big_data;
  h.on_big_data_result = mrc_on_ca_big_data_result;
  h.user_data = call;

  // The client token is the secret of the client's credential; it is read
  // during creation only.
  const char* token = mrl_user_get_ctoken(call->param.user);
  const qrn_bytes_view_t ctoken{reinterpret_cast<const uint8_t*>(token), token ? strlen(token) : 0};

  call->umbel.adopt(ue_type == QRN_UMBEL_UE_CONF ? create_for_conf(call, &ue, &h, ctoken)
                                                 : create_for_comm(call, &ue, &h, ctoken));
  return call->umbel;
}
