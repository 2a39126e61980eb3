// The conference. The entries check, register and post on the application's
// thread; the REST join's answer comes on the SDK task queue and is posted
// to the engine callback queue, where the engine call is made, participates
// and is released, and where the disconnection fires DISCONNECTED once.
#include "sdk/core/sonavi_conference.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_comm_call_param.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_comm_helper.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_data_sess.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_subgrp.h"
#include "signalling/proto/sonavi_util.h"

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "dflt-user";
constexpr int32_t kInitMarker = 511;
constexpr size_t kParamTextSize = 2048;
constexpr int kSubgrpMapExponent = 4;

template <typename T>
bool unset(T* p) {
  return reinterpret_cast<intptr_t>(p) == -1;
}
template <typename T>
T* unset_ptr() {
  return reinterpret_cast<T*>(static_cast<intptr_t>(-1));
}

const char* or_null(const char* s) { return s ? s : "(null)"; }

void fail_line(const char* func, const char* text) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_CRIT)
    osm_log_print(OSM_LOG_CRIT, kTag, "--", func, __LINE__, "%s", text);
}

sonavi_video_capa_t capa_of(const sonavi_video_cap_t& c) {
  return {static_cast<int32_t>(c.resolution), static_cast<int32_t>(c.fps), static_cast<int32_t>(c.hw_codec)};
}

bool cap_is_valid(const sonavi_video_cap_t& c) {
  const sonavi_video_capa_t capa = capa_of(c);
  return sonavi_video_capa_is_valid(&capa);
}

// An identity that does not fit its field of the communication record
// would be registered empty there.
bool fits(const char* func, const char* name, const char* text, size_t max_len) {
  const size_t n = text ? strlen(text) : 0;
  if (n <= max_len) return true;
  char line[128];
  snprintf(line, sizeof(line), "identity does not fit: %s is %zu characters long (at most %zu)", name, n, max_len);
  fail_line(func, line);
  return false;
}

// Appends formatted pieces while room remains and counts what was written.
class piece_buf {
 public:
  piece_buf(char* buf, size_t size) : buf_(buf), size_(size) {
    if (size_) buf_[0] = '\0';
  }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!size_ || len_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    va_end(ap);
    if (n > 0) len_ = len_ + static_cast<size_t>(n) < size_ ? len_ + static_cast<size_t>(n) : size_ - 1;
  }
  void add_capa(const sonavi_video_cap_t& c) {
    char t[96];
    const sonavi_video_capa_t capa = capa_of(c);
    add("%s", sonavi_video_capa_to_str(&capa, t, sizeof(t)));
  }
  size_t len() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

const char* shown(const char* text) { return unset(text) ? "(unset)" : or_null(text); }

// ---- argument packs ---------------------------------------------------------

void post(osm_workqueue_fn task, osm_ova_t* pack) { osm_workqueue_async(mrl_man_get_cbq(), task, pack); }

bool on_cbq() { return osm_workqueue_get_current() == mrl_man_get_cbq(); }

// ---- the join's extra reference -----------------------------------------------

void take_extra_ref(sonavi_conference_t* conf) {
  if (osm_obj_retain(conf, kOwner, __FILE__, __LINE__)) conf->extra_ref.store(1);
}

void give_back_extra_ref(sonavi_conference_t* conf) {
  if (conf->extra_ref.exchange(0)) osm_obj_release(conf, kOwner, __FILE__, __LINE__);
}

// ---- tasks ----------------------------------------------------------------------

osm_json_t* data_of(osm_json_t* answer) {
  osm_json_value_t* v = answer ? osm_json_get_value(answer, "data") : nullptr;
  return v && v->type == OSM_JSON_OBJECT ? v->u.obj : nullptr;
}

// A new engine call with the conference's finaliser, published in the record.
mrl_call_t* create_engine_call(sonavi_conference_t* conf) {
  mrl_call_t* ec = nullptr;
  osm_error_t err{};
  if (!mrl_man_create_call(&ec, &err) || !ec) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot create engine call. %s", err.text);
    return nullptr;
  }
  conf->had_engine_call.store(1);
  mrl_call_set_evt_cb(ec, _mrl_conf_finalizer, conf);
  sonavi_comm_exchange_call(&conf->comm, ec);
  return ec;
}

void _task_join_conference(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  auto* answer = osm_ova_next_as<osm_json_t*>(pack);
  const auto http_status = osm_ova_next_as<int64_t>(pack);
  const auto result = osm_ova_next_as<int32_t>(pack);
  sonavi_comm_t* comm = &conf->comm;
  if (comm->disconnected) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already disconnected conference[%p]", static_cast<void*>(conf));
    osm_ova_release(pack);
    return;
  }
  if (http_status != 200) {
    _set_conf_disconnected(
        conf, sonavi_comm_helper_get_end_reason_from_http_result(result, static_cast<int32_t>(http_status)), false,
        nullptr);
    osm_ova_release(pack);
    return;
  }
  const char* base = conf->room_type == SONAVI_CONF_ROOM_SUBGROUP ? "groupcall.subgroup" : "groupcall";
  mrl_call_param_t* cparam = sonavi_comm_create_call_param_from_join_conference(
      comm, answer, base, conf, sonavi_conf::_cb_call_state, sonavi_conf::_cb_mevent, sonavi_conf::_cb_event,
      sonavi_conf::_cb_recv_vfrm, sonavi_conf::_cb_recv_pfrm);
  if (!cparam) {
    _set_conf_disconnected(conf, comm->rel_code, false, nullptr);
    osm_ova_release(pack);
    return;
  }
  mrl_conf_param_t cp;
  memset(&cp, 0, sizeof(cp));
  int32_t failed = 0;
  if (!_make_confernece_param(&cp, comm->peer_userid, comm->peer_svc_id, conf->room_type, data_of(answer),
                              conf->auto_disconn_disabled)) {
    // Without the servers' addresses nothing can participate, and nothing
    // else would ever end the conference.
    failed = SONAVI_END_REASON_SERVICE_INTERNAL_ERROR;
  } else if (mrl_call_t* ec = create_engine_call(conf)) {
    sonavi_comm_reg_feat_shares(comm, cparam, ec);
    osm_error_t err{};
    if (mrl_call_participate_conference(ec, cparam, &cp, &err)) {
      mrl_call_set_rx_app_data_req_cb(ec, nullptr, sonavi_conf::_cb_recv_appdata, conf);
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to participate conference[room:(%s/%s)] %s", comm->peer_userid,
              comm->peer_svc_id, err.text);
      failed = SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL;
    }
  } else {
    failed = SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL;
  }
  sonavi_comm_release_call_param(comm, cparam);
  if (failed) _set_conf_disconnected(conf, failed, false, nullptr);
  osm_ova_release(pack);
}

void _callback_join_gcall(void* ctx, osm_json_t* answer, int32_t http_status, int32_t result) {
  auto* conf = static_cast<sonavi_conference_t*>(ctx);
  osm_ova_t* pack = sonavi_env_new_pack("makecall");
  if (!pack) return;
  osm_ova_put_obj(pack, conf);
  if (answer) {
    osm_ova_put_obj(pack, answer);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
  osm_ova_put<int64_t>(pack, http_status);
  osm_ova_put<int32_t>(pack, result);
  post(_task_join_conference, pack);
}

void _task_set_conf_disconnected(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  const auto reason = osm_ova_next_as<int32_t>(pack);
  const auto by_remote = osm_ova_next_as<uint8_t>(pack);
  const char* phrase = sonavi_env_pack_next_text(pack);
  sonavi_comm_t* comm = &conf->comm;
  if (comm->disconnected) {
    // DISCONNECTED reaches the application once.
    OSM_LOG(OSM_LOG_INFO, kTag, "conference[%p] is already disconnected", static_cast<void*>(conf));
    osm_ova_release(pack);
    return;
  }
  comm->disconnected = 1;
  comm->connected = 0;
  comm->rel_code = reason;
  sonavi_event_t evt{};
  evt.type = SONAVI_EVENT_TYPE_DISCONNECTED;
  evt.disconnected.by_remote = by_remote;
  evt.disconnected.reason = reason;
  evt.disconnected.release_text = phrase;
  // Dispatched whether or not a handler is set: the dispatch also takes the
  // conference out of the registration map and lets go of its shares.
  sonavi_comm_dispatch_evt(comm, &evt);
  OSM_LOG(OSM_LOG_INFO, kTag, "Conference[%p] disconnected reason[%s] by_%s ", static_cast<void*>(conf),
          sonavi_end_reason_str(reason), by_remote ? "remote" : "local");
  sonavi_comm_reset_event_handler(comm);
  sonavi_comm_reset_pfrm_handler(comm);
  sonavi_comm_reset_vfrm_handler(comm);
  sonavi_comm_release_data_sesses(comm);
  _sonavi_conference_fail_pended_hold(conf);
  if (mrl_call_t* ec = sonavi_comm_exchange_call(comm, nullptr)) {
    if (osm_ostr_t* text = mrl_call_encode_stat(ec, 0)) {
      const char* s = osm_ostr_get_str(text);
      if (osm_json_t* stat = osm_json_create_from_str(nullptr, s, strlen(s))) {
        sonavi_comm_send_stat(comm, stat);
        osm_json_release(stat);
      }
      osm_ostr_release(text);
    }
    osm_error_t err{};
    if (!mrl_man_release_call(ec, &err)) OSM_LOG(OSM_LOG_MAJ, kTag, "cannot release engine call. %s", err.text);
  } else if (!conf->had_engine_call.load()) {
    // No engine call, and so no finaliser, will ever give it back.
    give_back_extra_ref(conf);
  }
  osm_ova_release(pack);
}

void _task_end_conference(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  const auto reason = osm_ova_next_as<int32_t>(pack);
  mrl_call_t* ec = conf->comm.call;
  if (!ec) {
    _set_conf_disconnected(conf, reason, false, nullptr);
    osm_ova_release(pack);
    return;
  }
  const uint32_t rel_code = sonavi_comm_helper_get_rel_code_from_end_reason(reason);
  const char* rel_desc = sonavi_comm_helper_get_rel_desc_from_end_reason(reason);
  osm_error_t err{};
  if (!mrl_call_disconnect_with_phrase(ec, static_cast<int32_t>(rel_code), rel_desc, nullptr, &err)) {
    // The engine will not release the call: end it here.
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot disconnect engine call. %s", err.text);
    _set_conf_disconnected(conf, reason, false, nullptr);
  }
  osm_ova_release(pack);
}

void _conference_obj_release(void* arg) {
  auto* conf = static_cast<sonavi_conference_t*>(arg);
  sonavi_comm_deinit(&conf->comm);
  if (conf->rvid_entries) osm_array_release(conf->rvid_entries);
  if (conf->subgrp_map) osm_hashmap_release(conf->subgrp_map);
  sonavi_subgrp_info_release(conf->main_subgrp);
  OSM_LOG(OSM_LOG_INFO, kTag, "Conference object is released");
  osm_mem_release(conf);
}

int32_t join(sonavi_conference_t* conf, const char* credential, bool access_token,
             const sonavi_conference_param_t* param) {
  char text[kParamTextSize];
  sonavi_conference_param_to_str(param, text, sizeof(text));
  OSM_LOG(OSM_LOG_INFO, kTag, "conference_param:%s", text);
  OSM_LOG(OSM_LOG_INFO, kTag, "conference %s:(%zu chars)", access_token ? "access-token" : "api-key",
          credential ? strlen(credential) : static_cast<size_t>(0));
  if (!conf || !sonavi_conference_param_is_valid(param)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "conference param is invalid");
    return SONAVI_CONF_JOIN_INVALID_PARAM;
  }
  sonavi_comm_t* comm = &conf->comm;
  if (comm->in_use) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "conference instance cannot be reused");
    return SONAVI_CONF_JOIN_REUSED;
  }
  // The room is addressed within the caller's own service.
  if (sonavi_comm_is_registered(param->my_id, param->my_service_id, param->room_id, param->my_service_id)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conference(%s@%s -> %s@%s) already exists. preventing join", param->my_id,
            param->my_service_id, param->room_id, param->my_service_id);
    return SONAVI_CONF_JOIN_ALREADY_EXISTS;
  }
  if (strcmp(param->room_id, param->my_id) == 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag,
            "my_id and room_id must be different. conference cannot be processed. my_id:%s,room_id:%s",
            param->my_id, param->room_id);
    return SONAVI_CONF_JOIN_SAME_ID;
  }
  sonavi_comm_init_args_t a{};
  a.my_userid = param->my_id;
  a.my_svc_id = param->my_service_id;
  a.my_country_code = param->my_country_code ? param->my_country_code : "";
  a.peer_userid = param->room_id;
  a.peer_svc_id = param->my_service_id;
  a.stid = param->user_conf_data;
  a.with_video = param->start_with_video != 0 ? 1 : 0;
  a.vid_tx_capa = capa_of(param->vid_param.tx_capa);
  a.vid_rx_capa = sonavi_video_capa_t{4, 5, param->vid_param.rx_prefer_video_hw_codec};
  a.res_values = param->vid_param.res_values;
  a.scrn_tx_capa = capa_of(param->scrn_shr_param.tx_capa);
  a.comm_param = param->comm_param;
  a.fs_list = param->fs_list;
  a.ds_handler = _cb_data_sess_evt;
  a.ds_user = comm;
  a.ds_rx_handler = sonavi_conf::_cb_data_sess_recv;
  a.ds_rx_user = comm;
  sonavi_comm_init(comm, &a);
  sonavi_comm_set_event_handler(comm, param->arg, param->handler);
  sonavi_comm_set_vfrm_handler(comm, param->vid_param.user_ptr, param->vid_param.rx_handler);
  sonavi_comm_set_pfrm_handler(comm, param->scrn_shr_param.user_ptr, param->scrn_shr_param.rx_handler);
  if (!sonavi_comm_register(comm)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot register conference. join failed");
    sonavi_comm_deinit(comm);
    return SONAVI_CONF_JOIN_ALREADY_EXISTS;
  }
  conf->room_type = param->type;
  conf->auto_disconn_disabled = param->disable_auto_disconn_on_bad_net != 0 ? 1 : 0;
  const bool video = param->start_with_video != 0;
  const bool subgroup = param->type == SONAVI_CONF_ROOM_SUBGROUP;
  // Before the request goes out: a refused request gives it back through
  // the disconnection.
  take_extra_ref(conf);
  comm->in_use = 1;
  char url[SONAVI_ENV_SERVER_URL_SIZE];
  sonavi_env_copy_server_url(url, sizeof(url));
  const char* cc = comm->my_country_code[0] ? comm->my_country_code : nullptr;
  const bool queued =
      access_token
          ? sonavi_brask_request_join_groupcall_with_token(sonavi_env_get_taskqueue(), conf, url, comm->my_userid,
                                                           comm->my_svc_id, cc, comm->peer_userid, comm->my_svc_id,
                                                           video ? 1 : 0, param->type, credential,
                                                           _callback_join_gcall)
          : sonavi_brask_request_join_groupcall_with_api_key(sonavi_env_get_taskqueue(), conf, url,
                                                             comm->my_userid, comm->my_svc_id, cc,
                                                             comm->peer_userid, comm->my_svc_id, video ? 1 : 0,
                                                             param->type, credential, _callback_join_gcall);
  OSM_LOG(OSM_LOG_INFO, kTag, "Try to join conference (%s/%s%s) to (%s/%s), video(%s)  type=%s", comm->my_userid,
          comm->my_svc_id, comm->my_country_code, comm->peer_userid, comm->peer_svc_id, video ? "ON" : "OFF",
          subgroup ? "SUBGROUP" : "DEFAULT");
  if (!queued) {
    // Nothing was queued, so no answer will come.
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot request group call join. conference[%p] ends", static_cast<void*>(conf));
    _set_conf_disconnected(conf, SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL, false, nullptr);
  }
  return SONAVI_CONF_JOIN_OK;
}

}  // namespace

// ---- the parameter record ---------------------------------------------------------

void sonavi_conference_param_init(sonavi_conference_param_t* p) {
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->magic = kInitMarker;
  p->my_country_code = unset_ptr<const char>();
  p->user_conf_data = unset_ptr<const char>();
  p->type = -1;
  p->start_with_video = -1;
  p->disable_auto_disconn_on_bad_net = -1;
  p->vid_param.tx_capa = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->vid_param.rx_prefer_video_hw_codec = -1;
  p->vid_param.user_ptr = unset_ptr<void>();
  p->scrn_shr_param.tx_capa = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  p->scrn_shr_param.user_ptr = unset_ptr<void>();
  sonavi_comm_param_init_unset(&p->comm_param);
  p->fs_list = unset_ptr<sonavi_fs_list_t>();
}

bool sonavi_conference_param_is_valid(const sonavi_conference_param_t* p) {
  const char* func = __func__;
  if (!p || p->magic != kInitMarker) {
    fail_line(func, "Used call param without \"sonavi_conference_param_init()\"");
    return false;
  }
  if (p->start_with_video == -1 || p->disable_auto_disconn_on_bad_net == -1 || p->type == -1 ||
      unset(p->my_country_code) || unset(p->user_conf_data) || unset(p->fs_list)) {
    fail_line(func, "conference param contains uninitialized value");
    return false;
  }
  if (!p->my_id || !p->my_service_id || !p->room_id || !p->room_service_id || !p->arg || !p->handler) {
    fail_line(func, "NONNULL value contains NULL");
    return false;
  }
  if (!cap_is_valid(p->vid_param.tx_capa) || unset(p->vid_param.user_ptr) ||
      p->vid_param.rx_prefer_video_hw_codec == -1) {
    fail_line(func, "sub-struct:conference_video_param contains uninitialized value");
    return false;
  }
  if (!cap_is_valid(p->scrn_shr_param.tx_capa) || unset(p->scrn_shr_param.user_ptr)) {
    fail_line(func, "sub-struct:conference_scrn_shr_param contains uninitialized value");
    return false;
  }
  if (!sonavi_comm_param_is_valid(&p->comm_param)) {
    fail_line(func, "sub-struct:comm_param contains uninitialized value");
    return false;
  }
  constexpr size_t kIdMax = SONAVI_COMM_ID_SIZE - 1;
  return fits(func, "my_id", p->my_id, kIdMax) && fits(func, "my_service_id", p->my_service_id, kIdMax) &&
         fits(func, "room_id", p->room_id, kIdMax) &&
         fits(func, "my_country_code", p->my_country_code, SONAVI_COMM_CC_SIZE - 1) &&
         fits(func, "user_conf_data", p->user_conf_data, SONAVI_COMM_STID_SIZE - 1);
}

size_t sonavi_conference_param_to_str(const sonavi_conference_param_t* p, char* buf, size_t size) {
  piece_buf t(buf, size);
  if (!p) return 0;
  t.add("[my_id=%s][my_service_id=%s][my_country_code=%s][room_id=%s][room_service_id=%s][user_conf_data=%p]"
        "[type=%d][start_with_video=%d][disable_auto_disconn_on_bad_net=%d][fs_list=%p][arg=%p][handler=%p]",
        shown(p->my_id), shown(p->my_service_id), shown(p->my_country_code), shown(p->room_id),
        shown(p->room_service_id), static_cast<const void*>(p->user_conf_data), static_cast<int>(p->type),
        static_cast<int>(p->start_with_video), static_cast<int>(p->disable_auto_disconn_on_bad_net),
        static_cast<void*>(p->fs_list), p->arg, reinterpret_cast<void*>(p->handler));
  t.add("\n[vid_param][tx_capa]");
  t.add_capa(p->vid_param.tx_capa);
  t.add("[rx_prefer_video_hw_codec=%d][user_ptr=%p][rx_handler=%p]",
        static_cast<int>(p->vid_param.rx_prefer_video_hw_codec), p->vid_param.user_ptr,
        reinterpret_cast<void*>(p->vid_param.rx_handler));
  t.add("\n[scrn_shr_param][tx_capa]");
  t.add_capa(p->scrn_shr_param.tx_capa);
  t.add("[user_ptr=%p][rx_handler=%p]", p->scrn_shr_param.user_ptr,
        reinterpret_cast<void*>(p->scrn_shr_param.rx_handler));
  char c[192];
  t.add("\n[comm_param]%s", sonavi_comm_param_to_str(&p->comm_param, c, sizeof(c)));
  return t.len();
}

// ---- life ------------------------------------------------------------------------------

sonavi_conference_t* sonavi_conference_create() {
  auto* conf = static_cast<sonavi_conference_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_conference_t)));
  if (!conf) return nullptr;
  osm_obj_init(conf, "conference", _conference_obj_release, conf);
  // The room itself, reporting its peers and their video.
  const sonavi_subgrp_options_t main_options{SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, 1};
  conf->main_subgrp = sonavi_subgrp_info_create(nullptr, &main_options);
  conf->subgrp_map = osm_hashmap_create("subgroups", kSubgrpMapExponent);
  if (!conf->main_subgrp || !conf->subgrp_map) {
    osm_obj_release(conf, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  return conf;
}

bool sonavi_conference_retain(sonavi_conference_t* conf) {
  return conf && osm_obj_retain(conf, kOwner, __FILE__, __LINE__);
}

void sonavi_conference_release(sonavi_conference_t* conf) {
  if (conf) osm_obj_release(conf, kOwner, __FILE__, __LINE__);
}

void _mrl_conf_finalizer(mrl_call_t*, void* user) {
  auto* conf = static_cast<sonavi_conference_t*>(user);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() BEGIN", 1, "", __func__);
  if (conf) give_back_extra_ref(conf);
  OSM_LOG(OSM_LOG_DBG, kTag, "%*s%s() END", 1, "", __func__);
}

// ---- join and leave -------------------------------------------------------------------

int32_t sonavi_conference_join(sonavi_conference_t* conf, const char* access_token,
                               const sonavi_conference_param_t* param) {
  return join(conf, access_token, true, param);
}

int32_t sonavi_conference_join_with_api_key(sonavi_conference_t* conf, const char* api_key,
                                            const sonavi_conference_param_t* param) {
  return join(conf, api_key, false, param);
}

int32_t sonavi_conference_leave(sonavi_conference_t* conf, int32_t end_reason) {
  if (!conf || !conf->comm.in_use) {
    fail_line(__func__, "conf instance is empty");
    return 0;
  }
  osm_ova_t* pack = sonavi_env_new_pack("endcall");
  if (!pack) return 0;
  osm_ova_put_obj(pack, conf);
  osm_ova_put<int32_t>(pack, end_reason);
  post(_task_end_conference, pack);
  return 1;
}

void _set_conf_disconnected(sonavi_conference_t* conf, int32_t reason, bool by_remote, const char* phrase) {
  if (!osm_obj_retain(conf, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set disconnected, [already released call]");
    return;
  }
  osm_ova_t* pack = sonavi_env_new_pack("disconnect");
  if (pack) {
    osm_ova_put_obj(pack, conf);
    osm_ova_put<int32_t>(pack, reason);
    osm_ova_put<uint8_t>(pack, by_remote ? 1 : 0);
    sonavi_env_pack_put_text(pack, phrase);
  }
  osm_obj_release(conf, kOwner, __FILE__, __LINE__);
  if (!pack) return;
  if (on_cbq()) {
    _task_set_conf_disconnected(pack);
  } else {
    post(_task_set_conf_disconnected, pack);
  }
}
