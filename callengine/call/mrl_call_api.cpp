// The public call functions that make, answer, join, accept and end a call,
// start and stop its media, report the audio hardware's loudness, read the
// negotiated media and the statistics, exchange application data, register
// handlers of received application data, subscribe to conference channels
// and request participants' streams.
//
// The functions run on the caller's thread: they read only the call's role
// (and, for the negotiated media, one field), check their arguments in a
// fixed order, copy what the work needs into a fresh argument record and
// post the task to the call's work queue. The tasks at the end of this file
// run on that queue and decide by the call's state.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/call/mrl_call_api.h"

#include <cstring>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_initresp.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"

namespace {

const char kTag[] = "mCALL";

static_assert(sizeof(mrc_initresp_arg_t) <= MRL_CALL_ARG_SCRATCH, "the set-up record fits the argument record");

// Sub-codes of the error record.
enum : int32_t { kSubArg = 1, kSubRes = 2, kSubState = 3 };

// A failure before anything was posted: the error record and the trace line.
bool fail(const char* func, osm_error_t* err, int32_t subcode, const char* reason) {
  osm_error_set(err, 500, subcode, "%s", reason);
  if (osm_log_trace_switch.load(std::memory_order_relaxed) && osm_log_level.load(std::memory_order_relaxed) >= 1)
    osm_log_print(OSM_LOG_CRIT, "TRACF", "--", func, __LINE__, "%*s- Fail and return %s:%s",
                  osm_workqueue_tracer_get_depth() + 1, "", func, reason);
  return false;
}

// Gives back the references mrc_priv_retain_param_obj took, when the
// request fails after it.
void release_param_obj(const mrl_call_param_t* param) {
  mrl_config_release(param->config);
  mrl_user_release(param->user);
  osm_array_release(param->fs_register);
}

// Copies `src` into `dst` whole; false (and nothing copied) when it does not fit.
bool copy_text(char* dst, size_t size, const char* src) {
  const size_t n = strnlen(src, size);
  if (n >= size) return false;
  memcpy(dst, src, n + 1);
  return true;
}

template <typename T>
T* scratch_of(mrl_call_arg_t* arg) {
  static_assert(sizeof(T) <= MRL_CALL_ARG_SCRATCH, "the task's record fits the argument record");
  return reinterpret_cast<T*>(arg->scratch);
}

// The record of the disconnect task.
struct disconnect_arg {
  int32_t rel_code;
  osm_ostr_t* releaser;       // or null
  osm_ostr_t* phrase;         // or null
  osm_ostr_t* user_rel_code;  // or null
  bool may_pend;              // may wait for an unfinished hand-over or switch-over
};

// The record of the media start and stop tasks.
struct media_ctrl_arg {
  int32_t media_type;
  int32_t rel_code;  // stop only: mrl_call_rel_code
  mrl_call_media_ctrl_fn cb;
  void* user_data;
};

struct loudness_arg {
  int32_t hw_type;
  int32_t loudness;
  bool reset;
};

// The common tail of initiate, respond and participate: steps 1 to 3 of each
// (no call, the role, the parameters), with the sub-codes of the caller.
bool check_call_and_param(const char* func, mrl_call_t* call, const mrl_call_param_t* param, int32_t role_subcode,
                          int32_t param_subcode, osm_error_t* err) {
  if (!call) return fail(func, err, kSubArg, "null-call");
  if (mrl_call_get_role(call) != MRL_CALL_ROLE_UNDEF) return fail(func, err, role_subcode, "invalid role init value");
  if (!param || !mrl_call_param_check(param)) return fail(func, err, param_subcode, "param check fail");
  return true;
}

// Takes the record, copies the parameters and the role; on failure gives
// the parameters' references back.
mrc_initresp_arg_t* take_initresp_arg(const char* func, mrl_call_t* call, const mrl_call_param_t* param,
                                           int32_t role, int32_t comm_type, mrl_call_arg_t** out, osm_error_t* err) {
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) {
    release_param_obj(param);
    fail(func, err, kSubRes, "call-arg alloc failed");
    return nullptr;
  }
  auto* rec = scratch_of<mrc_initresp_arg_t>(arg);
  rec->param = *param;
  rec->role = role;
  rec->comm_type = comm_type;
  *out = arg;
  return rec;
}

// A copy that does not fit: the assertion, and nothing is posted.
bool copy_failed(const char* func, mrl_call_arg_t* arg, const mrl_call_param_t* param, const char* what,
                 osm_error_t* err) {
  OSM_LOG_ASSERT("too-short: %s", what);
  if (param) release_param_obj(param);
  mrl_call_arg_free(arg);
  char reason[64];
  snprintf(reason, sizeof(reason), "too-short: %s", what);
  return fail(func, err, kSubArg, reason);
}

bool post(mrl_call_t* call, osm_workqueue_fn task, mrl_call_arg_t* arg) {
  osm_workqueue_async(call->wq, task, arg);
  return true;
}

// The peer block of initiate and respond: steps 3 to 6, then the copy.
bool start_one_to_one(const char* func, mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                      int32_t role, const char* who, osm_error_t* err, mrl_call_arg_t** out_arg,
                      mrc_initresp_arg_t** out_rec) {
  char reason[64];
  if (!peer || !peer->userid[0] || !peer->zone[0]) {
    snprintf(reason, sizeof(reason), "need %s", who);
    return fail(func, err, kSubArg, reason);
  }
  if (strnlen(peer->userid, sizeof(peer->userid)) >= sizeof(peer->userid)) {
    snprintf(reason, sizeof(reason), "too long size %s id", who);
    return fail(func, err, kSubArg, reason);
  }
  if (strnlen(peer->zone, sizeof(peer->zone)) >= sizeof(peer->zone)) {
    snprintf(reason, sizeof(reason), "too long size %s zone", who);
    return fail(func, err, kSubArg, reason);
  }
  if (!mrc_priv_retain_param_obj(call, param)) return fail(func, err, kSubArg, "assigning call param failed");
  mrl_call_arg_t* arg = nullptr;
  mrc_initresp_arg_t* rec =
      take_initresp_arg(func, call, param, role, MRL_CALL_COMM_TYPE_CALL, &arg, err);
  if (!rec) return false;
  if (!copy_text(rec->peer.userid, sizeof(rec->peer.userid), peer->userid))
    return copy_failed(func, arg, param, "cparam.peer_id", err);
  if (!copy_text(rec->peer.zone, sizeof(rec->peer.zone), peer->zone))
    return copy_failed(func, arg, param, "cparam.peer_zone", err);
  // The service id is optional: one without its terminator inside the
  // record is left out rather than read past the record's end.
  const size_t svc_len = strnlen(peer->svc_id, sizeof(peer->svc_id));
  if (svc_len > 0 && svc_len < sizeof(peer->svc_id)) memcpy(rec->peer.svc_id, peer->svc_id, svc_len + 1);
  *out_arg = arg;
  *out_rec = rec;
  return true;
}

// Copies an exchange-data record; false for a length above the record's
// 300 bytes, which would read past its end.
bool copy_xchg(mrl_call_xchg_data_t* dst, const mrl_call_xchg_data_t* src) {
  if (!src || src->len == 0) return true;
  if (src->len > sizeof(src->data)) return false;
  memcpy(dst->data, src->data, src->len);
  dst->len = src->len;
  return true;
}

}  // namespace

// ---- public functions, ordered by name --------------------------------------

bool mrl_call_accept_call(mrl_call_t* call, uint32_t media, const mrl_call_xchg_data_t* xchg, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  if (!call) {
    ok = fail(__func__, err, kSubArg, "null-call");
  } else if (mrl_call_arg_t* arg = mrl_call_arg_alloc(call); !arg) {
    ok = fail(__func__, err, kSubRes, "call-arg alloc failed");
  } else {
    auto* rec = scratch_of<mrl_call_accept_arg_t>(arg);
    rec->media = media;
    ok = copy_xchg(&rec->xchg, xchg) ? post(call, mrc_task_accept_call, arg)
                                     : copy_failed(__func__, arg, nullptr, "xchg data", err);
  }
  OSM_TRACF_END();
  return ok;
}

bool mrl_call_disconnect_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase, const char* user_rel_code,
                                     osm_error_t* err) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  if (!call) {
    ok = fail(__func__, err, kSubArg, "null-call");
  } else if (mrl_call_arg_t* arg = mrl_call_arg_alloc(call); !arg) {
    ok = fail(__func__, err, kSubRes, "call-arg alloc failed");
  } else {
    auto* rec = scratch_of<disconnect_arg>(arg);
    rec->rel_code = rel_code;
    rec->releaser = mrc_priv_create_releaser(call);
    rec->phrase = phrase ? osm_ostr_create_with_str(nullptr, phrase) : nullptr;
    rec->user_rel_code = user_rel_code ? osm_ostr_create_with_str(nullptr, user_rel_code) : nullptr;
    rec->may_pend = true;
    ok = post(call, _mrl_call_task_disconnect, arg);
  }
  OSM_TRACF_END();
  return ok;
}

osm_ostr_t* mrl_call_encode_stat(mrl_call_t* call, int32_t option) {
  OSM_TRACF_BEGIN();
  if (!call) {
    OSM_LOG_ASSERT("cannot encode statistics, null call");
    OSM_TRACF_END();
    return nullptr;
  }
  const int64_t dur = mrl_call_get_comm_duration(call);
  osm_ostr_t* text = mrl_stat_encode_stat(call->stat, dur > 0 ? static_cast<uint32_t>(dur) : 0, option);
  OSM_TRACF_END();
  return text;
}

uint32_t mrl_call_get_negoed_media(mrl_call_t* call, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  uint32_t media = 0;
  if (!call) {
    fail(__func__, err, kSubArg, "null-call");
  } else if (OSM_OBJ_HOLD(hold, call, kTag); !hold) {
    fail(__func__, err, kSubArg, "null-call");
  } else {
    // Written on the call's work queue when the negotiation settles.
    media = call->negoed_media.load(std::memory_order_acquire);
    if (media == 0) fail(__func__, err, kSubState, "not-negoed-yet");
  }
  OSM_TRACF_END();
  return media;
}

bool mrl_call_initiate_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                            const mrl_call_xchg_data_t* xchg, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  mrl_call_arg_t* arg = nullptr;
  mrc_initresp_arg_t* rec = nullptr;
  if (check_call_and_param(__func__, call, param, kSubArg, kSubArg, err) &&
      start_one_to_one(__func__, call, param, peer, MRL_CALL_ROLE_INITIATOR, "responder", err, &arg, &rec)) {
    if (!copy_xchg(&rec->xchg, xchg)) {
      ok = copy_failed(__func__, arg, param, "xchg data", err);
    } else {
      mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_SETUP);
      ok = post(call, mrc_task_initresp_call, arg);
    }
  }
  OSM_TRACF_END();
  return ok;
}

bool mrl_call_media_audio_notify_hw_loudness(mrl_call_t* call, int32_t hw_type, int32_t loudness, bool reset) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  if (!call) {
    OSM_LOG_ASSERT("null-call");
  } else if (mrl_call_arg_t* arg = mrl_call_arg_alloc(call); !arg) {
    OSM_LOG_ASSERT("call-arg alloc failed");
  } else {
    *scratch_of<loudness_arg>(arg) = {hw_type, loudness, reset};
    ok = post(call, mrl_call_task_notify_audio_hw_loudness, arg);
  }
  OSM_TRACF_END();
  return ok;
}

namespace {

bool post_media_ctrl(const char* func, mrl_call_t* call, osm_workqueue_fn task, int32_t media_type, int32_t rel_code,
                     mrl_call_media_ctrl_fn cb, void* user_data, osm_error_t* err) {
  if (!call) return fail(func, err, kSubArg, "null-call");
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) return fail(func, err, kSubRes, "call-arg alloc failed");
  *scratch_of<media_ctrl_arg>(arg) = {media_type, rel_code, cb, user_data};
  return post(call, task, arg);
}

}  // namespace

bool mrl_call_media_start(mrl_call_t* call, int32_t media_type, mrl_call_media_ctrl_fn cb, void* user_data,
                          osm_error_t* err) {
  OSM_TRACF_BEGIN();
  const bool ok = post_media_ctrl(__func__, call, mrl_call_task_media_start, media_type, 0, cb, user_data, err);
  OSM_TRACF_END();
  return ok;
}

bool mrl_call_media_stop(mrl_call_t* call, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                         void* user_data, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  const bool ok = post_media_ctrl(__func__, call, mrl_call_task_media_stop, media_type, rel_code, cb, user_data, err);
  OSM_TRACF_END();
  return ok;
}

bool mrl_call_participate_conference(mrl_call_t* call, const mrl_call_param_t* param, const mrl_conf_param_t* conf,
                                     osm_error_t* err) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  if (!check_call_and_param(__func__, call, param, kSubArg, kSubArg, err)) {
  } else if (!conf || !conf->room_id[0] || !conf->room_svr_hn[0] || !conf->room_svr_zone[0] || !conf->mds_hn[0] ||
             conf->room_svr_port == 0) {
    fail(__func__, err, kSubArg, "conference param is invalid");
  } else if (conf->conf_type < 0 || conf->conf_type >= 2) {
    fail(__func__, err, kSubArg, "conference type is invalid");
  } else if (const char* own = mrl_user_get_userid(param->user);
             own && strncmp(own, conf->room_id, sizeof(conf->room_id)) == 0) {
    fail(__func__, err, kSubArg, "room-id and userid cannot be equal, must use difference room-id");
  } else if (!mrc_priv_retain_param_obj(call, param)) {
    fail(__func__, err, kSubArg, "assigning call param failed");
  } else if (mrl_call_arg_t* arg = nullptr;
             mrc_initresp_arg_t* rec =
                 take_initresp_arg(__func__, call, param, MRL_CALL_ROLE_PARTICIPANT, MRL_CALL_COMM_TYPE_CONF, &arg, err)) {
    mrl_conf_param_t* c = &rec->conf;
    c->conf_type = conf->conf_type;
    c->acc_net_unavail_cnt = conf->acc_net_unavail_cnt;
    c->room_svr_port = conf->room_svr_port;
    if (!copy_text(c->room_id, sizeof(c->room_id), conf->room_id)) {
      ok = copy_failed(__func__, arg, param, "conf.room_id", err);
    } else if (!copy_text(c->room_svr_hn, sizeof(c->room_svr_hn), conf->room_svr_hn)) {
      ok = copy_failed(__func__, arg, param, "conf.room_svr_hn", err);
    } else if (!copy_text(c->room_svr_zone, sizeof(c->room_svr_zone), conf->room_svr_zone)) {
      ok = copy_failed(__func__, arg, param, "conf.room_svr_zone", err);
    } else if (!copy_text(c->mds_hn, sizeof(c->mds_hn), conf->mds_hn)) {
      ok = copy_failed(__func__, arg, param, "conf.mds_hn", err);
    } else {
      const size_t svc_len = strnlen(conf->room_svc_id, sizeof(conf->room_svc_id));
      if (svc_len > 0 && svc_len < sizeof(conf->room_svc_id)) memcpy(c->room_svc_id, conf->room_svc_id, svc_len + 1);
      mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_PARTICIPATE);
      ok = post(call, mrc_task_initresp_call, arg);
    }
  }
  OSM_TRACF_END();
  return ok;
}

bool mrl_call_respond_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                           const char* comm_id, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  bool ok = false;
  mrl_call_arg_t* arg = nullptr;
  mrc_initresp_arg_t* rec = nullptr;
  if (check_call_and_param(__func__, call, param, kSubRes, kSubRes, err) &&
      start_one_to_one(__func__, call, param, peer, MRL_CALL_ROLE_RESPONDER, "initiator", err, &arg, &rec)) {
    if (!copy_text(rec->comm_id, sizeof(rec->comm_id), comm_id ? comm_id : "")) {
      ok = copy_failed(__func__, arg, param, "commid", err);
    } else {
      mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_WILL_VERIFY);
      ok = post(call, mrc_task_initresp_call, arg);
    }
  }
  OSM_TRACF_END();
  return ok;
}

// ---- application data, handlers, channels, participants' streams ------------

namespace {

const char kApiOwner[] = "mrl-call-api";
// The most items one participants' stream request may carry.
constexpr uint64_t kMaxStrmReqItems = 50;

static_assert(sizeof(mrl_call_send_app_data_arg_t) <= MRL_CALL_ARG_SCRATCH, "fits the argument record");
static_assert(sizeof(mrl_call_strm_req_arg_t) <= MRL_CALL_ARG_SCRATCH, "fits the argument record");

// A synchronous task of `call` asked for from a handler that the call's work
// queue waits for would never run: both queues would stop for good.
bool waits_on_caller(const char* func, mrl_call_t* call) {
  if (!mrc_priv_waits_on_caller(call)) return false;
  OSM_LOG(OSM_LOG_CRIT, kTag,
          "call[%s] %s() refused: called from a received app data handler of "
          "the same call",
          call->name, func);
  return true;
}

// A copy of `n` bytes in the call's zone (n > 0); null on exhaustion.
template <typename T>
T* zone_copy(mrl_call_t* call, const void* src, size_t n) {
  auto* out = static_cast<T*>(osm_mem_malloc(call->zone, 8, n));
  if (out) memcpy(out, src, n);
  return out;
}

}  // namespace

bool mrl_call_app_data_target_array_add(osm_array_t* targets, const char* userid, const char* svc_id) {
  if (!targets || !userid) {
    OSM_LOG_ASSERT("invalid param. targets=%p userid=%p", static_cast<void*>(targets),
                   static_cast<const void*>(userid));
    return false;
  }
  mrl_call_app_data_tgt_t* t = mrl_call_app_data_tgt_create(userid, svc_id);
  if (!t) {
    OSM_LOG_ASSERT("cannot create app-data target");
    return false;
  }
  osm_array_obj_add(targets, t);
  mrl_call_app_data_tgt_release(t);
  return true;
}

extern "C" bool mrl_call_send_app_data(mrl_call_t* call, const mrl_call_app_data_t* data, osm_array_t* targets,
                                       mrl_call_app_data_result_fn cb, void* user_data, osm_error_t* err) {
  if (!call) return fail(__func__, err, kSubArg, "null-call");
  if (!data || !data->data || data->len == 0) return fail(__func__, err, kSubArg, "null-data");
  if (waits_on_caller(__func__, call)) return fail(__func__, err, kSubState, "called from the call's app data handler");
  mrl_call_arg_t* arg = mrl_call_arg_alloc(call);
  if (!arg) return fail(__func__, err, kSubRes, "call-arg alloc failed");
  if (targets && !osm_array_retain(targets)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot send app data, targets array is releasing", call->name);
    mrl_call_arg_free(arg);
    return fail(__func__, err, kSubArg, "not valid dst");
  }
  auto* rec = scratch_of<mrl_call_send_app_data_arg_t>(arg);
  rec->len = data->len;
  rec->data = zone_copy<uint8_t>(call, data->data, static_cast<size_t>(data->len));
  rec->data_type = data->data_type ? zone_copy<char>(call, data->data_type, strlen(data->data_type) + 1) : nullptr;
  rec->targets = targets;
  rec->cb = cb;
  rec->user_data = user_data;
  if (!rec->data || (data->data_type && !rec->data_type)) {
    osm_mem_release(rec->data);
    osm_mem_release(rec->data_type);
    osm_array_release(targets);
    mrl_call_arg_free(arg);
    return fail(__func__, err, kSubRes, "app data alloc failed");
  }
  osm_workqueue_sync(call->wq, mrl_call_task_send_app_data, arg);
  return true;
}

bool mrl_call_set_rx_app_data_req_cb(mrl_call_t* call, const char* data_type, mrl_call_app_data_rx_fn cb,
                                     void* user_data) {
  if (!call || !cb) {
    OSM_LOG_ASSERT("invalid param");
    return false;
  }
  osm_workqueue_tracer_enter("%s() [call:%s] data-type:%s", __func__, call->name, data_type ? data_type : "(null)");
  bool ok = false;
  osm_ostr_t* name = nullptr;
  if (waits_on_caller(__func__, call)) {
    // refused: the registration task could never run
  } else if (!osm_obj_retain(call, kApiOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot register app data req rx cb. call retain failed");
  } else if (data_type && !(name = osm_ostr_create_with_str(nullptr, data_type))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot register app data req rx cb. name alloc failed", call->name);
    osm_obj_release(call, kApiOwner, __FILE__, __LINE__);
  } else if (osm_ova_t* ova = osm_ova_create(nullptr, 1, "ad-rx-cb"); !ova) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot register app data req rx cb. pack alloc failed", call->name);
    osm_ostr_release(name);
    osm_obj_release(call, kApiOwner, __FILE__, __LINE__);
  } else {
    osm_ova_put(ova, call);
    if (name) {
      osm_ova_put_obj(ova, name);
      osm_ostr_release(name);
    } else {
      osm_ova_put<osm_ostr_t*>(ova, nullptr);
    }
    osm_ova_put(ova, cb);
    osm_ova_put(ova, user_data);
    osm_ova_put(ova, &ok);
    // The task drops the call reference taken above.
    osm_workqueue_sync(call->wq, mrc_task_register_rx_app_data_req_cb, ova);
  }
  osm_workqueue_tracer_leave();
  return ok;
}

extern "C" bool mrl_call_subscribe_channel(mrl_call_t* call, const mrl_call_chan_subs_param_t* param,
                                           mrl_call_subscribe_fn cb, void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call)");
    return false;
  }
  if (!param) {
    OSM_LOG_ASSERT("Invalid param (subscribe param)");
    return false;
  }
  if (param->chan_name[0] == '\0') {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[call:%s] cannot subscribe channel. invalid channel name", call->name);
    return false;
  }
  char chan[sizeof(param->chan_name) + 1] = "";
  memcpy(chan, param->chan_name, sizeof(param->chan_name));
  osm_workqueue_tracer_enter("%s() [call:%s] chan_name:%s", __func__, call->name, chan);
  bool ok = false;
  if (!osm_obj_retain(call, kApiOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot subscribe to the channel(%s). call retain failed", chan);
  } else if (osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-subscribe"); !ova) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot subscribe to the channel(%s). pack alloc failed", call->name, chan);
    osm_obj_release(call, kApiOwner, __FILE__, __LINE__);
  } else {
    osm_ova_put(ova, call);
    osm_ova_put_bytes(ova, param, sizeof(*param));
    osm_ova_put(ova, cb);
    osm_ova_put(ova, user_data);
    // The task drops the call reference taken above.
    osm_workqueue_async(call->wq, mrc_priv_task_subscribe_channel, ova);
    ok = true;
  }
  osm_workqueue_tracer_leave();
  return ok;
}

extern "C" bool mrl_call_unsubscribe_channel(mrl_call_t* call, const char* chan_name, mrl_call_subscribe_fn cb,
                                             void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call)");
    return false;
  }
  if (!chan_name || !chan_name[0]) {
    OSM_LOG_ASSERT("Invalid param (chann_name)");
    return false;
  }
  osm_workqueue_tracer_enter("%s() [call:%s] chan_name:%s", __func__, call->name, chan_name);
  bool ok = false;
  osm_ostr_t* name = nullptr;
  if (!osm_obj_retain(call, kApiOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot unsubscribe to the channel(%s). call retain failed", chan_name);
  } else if (!(name = osm_ostr_create_with_str(nullptr, chan_name))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot unsubscribe to the channel(%s). name alloc failed", call->name,
            chan_name);
    osm_obj_release(call, kApiOwner, __FILE__, __LINE__);
  } else if (osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-unsubscribe"); !ova) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot unsubscribe to the channel(%s). pack alloc failed", call->name,
            chan_name);
    osm_ostr_release(name);
    osm_obj_release(call, kApiOwner, __FILE__, __LINE__);
  } else {
    osm_ova_put(ova, call);
    osm_ova_put_obj(ova, name);
    osm_ostr_release(name);
    osm_ova_put(ova, cb);
    osm_ova_put(ova, user_data);
    osm_workqueue_async(call->wq, mrc_priv_task_unsubscribe_channel, ova);
    ok = true;
  }
  osm_workqueue_tracer_leave();
  return ok;
}

extern "C" bool mrl_call_request_participants_streams(mrl_call_t* call, osm_array_t* items,
                                                      mrl_call_strm_req_result_fn cb, void* user_data) {
  osm_workqueue_tracer_enter("%s() user-data=%p", __func__, user_data);
  bool ok = false;
  if (!call) {
    OSM_LOG_ASSERT("null-call");
  } else if (!items || !osm_array_retain(items)) {
    OSM_LOG_ASSERT("null-participants");
  } else if (const uint64_t n = osm_array_get_count(items); n > kMaxStrmReqItems || n == 0) {
    if (n)
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot request participants streams. request too big (%zu)", static_cast<size_t>(n));
    else
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot request participants streams. no participants specified");
    osm_array_release(items);
  } else if (mrl_call_arg_t* arg = mrl_call_arg_alloc(call); !arg) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call-arg alloc failed");
    osm_array_release(items);
  } else {
    auto* rec = scratch_of<mrl_call_strm_req_arg_t>(arg);
    rec->items = items;
    rec->cb = cb;
    rec->user_data = user_data;
    ok = post(call, mrc_task_request_participants_streams, arg);
  }
  osm_workqueue_tracer_leave();
  return ok;
}

// ---- tasks on the call's work queue -----------------------------------------

void _mrl_call_task_disconnect(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  auto* rec = scratch_of<disconnect_arg>(arg);
  const int32_t state = call->state;
  if (state == MRL_CALL_STATE_IDLE || state == MRL_CALL_STATE_TRY_RELEASE || state == MRL_CALL_STATE_RELEASED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[disc:%s] Unexpected disconnect (%s:%s)", call->name, mrl_call_role_str(call->role),
            mrl_call_state_str(state));
  } else {
    mrc_priv_try_disconnect_call(call, rec->rel_code, rec->releaser, rec->phrase, rec->user_rel_code, false,
                                 __LINE__, rec->may_pend);
  }
  osm_ostr_release(rec->releaser);
  osm_ostr_release(rec->phrase);
  osm_ostr_release(rec->user_rel_code);
  mrl_call_arg_free(arg);
}

namespace {

// Steps of the media start and stop tasks: ask the media set of the type
// when the call is in COMM with its path established, else complete NOK.
void run_media_ctrl(mrl_call_arg_t* arg, bool start) {
  mrl_call_t* call = arg->call;
  const auto* rec = scratch_of<media_ctrl_arg>(arg);
  mrc_media_ctrl_result_t* res = mrc_priv_create_media_ctrl_result(rec->cb, rec->user_data);
  if (!res) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot create media-ctrl result", call->name);
    mrl_call_arg_free(arg);
    return;
  }
  const char* kind = mrl_media_type_str(rec->media_type);
  bool pending = false;
  if (call->state == MRL_CALL_STATE_COMM && call->path_established) {
    mrl_media_t* media = mrl_media_arr_find(call->media_arr, static_cast<uint32_t>(rec->media_type), 0);
    if (!media) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] couldn't find media, kind:%s", call->name, kind);
    } else {
      const int32_t req_id =
          start ? mrl_media_start(media, MRL_DIR_DUPLEX)
                : mrl_media_stop(media, MRL_DIR_DUPLEX, static_cast<uint32_t>(rec->rel_code));
      if (req_id > 0) {
        if (!start) res->req_code = req_id;
        OSM_LOG(OSM_LOG_INFO, kTag, start ? "call[%s] requested to %s media starting"
                                          : "call[%s] requested to %s media stopping",
                call->name, kind);
        const uint32_t key = static_cast<uint32_t>(req_id);
        osm_hashmap_set_objpt(call->mctrl_results, &key, sizeof(key), res);
        pending = true;
      }
    }
  }
  if (!pending) mrc_priv_fire_media_ctrl_result(call, res, MRL_RESULT_NOK);
  osm_obj_release(res, kTag, __FILE__, __LINE__);
  mrl_call_arg_free(arg);
}

}  // namespace

void mrl_call_task_media_start(void* arg) { run_media_ctrl(static_cast<mrl_call_arg_t*>(arg), true); }

void mrl_call_task_media_stop(void* arg) { run_media_ctrl(static_cast<mrl_call_arg_t*>(arg), false); }

void mrl_call_task_notify_audio_hw_loudness(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  const auto* rec = scratch_of<loudness_arg>(arg);
  mrl_media_t* audio = mrl_media_arr_find(call->media_arr, MRL_MEDIA_AUDIO, 0);
  if (!audio) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] does not have audio", call->name);
  } else {
    mrl_media_audio_notify_hw_loudness(audio, static_cast<uint32_t>(rec->hw_type),
                                       static_cast<uint32_t>(rec->loudness), rec->reset);
  }
  mrl_call_arg_free(arg);
}

// The manager's record of the call entry points. In this file rather than
// beside the entry points, so that programs that replace an entry point at
// link time (--wrap) have the manager reach the replacement.
extern "C" void mrl_call_register_man_ops(void) {
  static const mrl_man_call_ops_t kOps = {_mrl_call_create, _mrl_call_set_network_changed};
  mrl_man_set_call_ops(&kOps);
}
