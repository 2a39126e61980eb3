// The double of the call's work below the public call functions; see
// mrl_call_flow_double.h. The wrapped functions run on the call's work
// queue, as the ones they replace; the records are guarded by one mutex.
#include "callengine/testing/mrl_call_flow_double.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>

#include "callengine/call/mrl_call_initresp.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_state.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "signalling/proto/sonavi_util.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrc_task_accept_call) __wrap_mrc_task_accept_call, __real_mrc_task_accept_call;
// Under the linker's --wrap option, references to a wrapped symbol go to its __wrap_ function, and
// __real_ names the original. The names must therefore match the replaced symbols exactly.
extern "C" decltype(mrl_media_arr_find) __wrap_mrl_media_arr_find, __real_mrl_media_arr_find;
extern "C" decltype(mrl_media_start) __wrap_mrl_media_start, __real_mrl_media_start;
extern "C" decltype(mrl_media_stop) __wrap_mrl_media_stop, __real_mrl_media_stop;
extern "C" decltype(mrl_media_audio_notify_hw_loudness) __wrap_mrl_media_audio_notify_hw_loudness;
extern "C" decltype(mrl_media_audio_notify_hw_loudness) __real_mrl_media_audio_notify_hw_loudness;
extern "C" decltype(_mrl_man_remove_call_node) __wrap__mrl_man_remove_call_node, __real__mrl_man_remove_call_node;
// These last three have no __real_ counterpart, so their bodies below replace the originals
// entirely and must do whatever part of the work the call still relies on.
extern "C" decltype(mrc_priv_retain_param_obj) __wrap_mrc_priv_retain_param_obj;
extern "C" decltype(mrc_task_initresp_call) __wrap_mrc_task_initresp_call;
extern "C" decltype(mrc_priv_try_disconnect_call) __wrap_mrc_priv_try_disconnect_call;

namespace {

const char kOwner[] = "call-flow-double";

// Not recursive, and the wrapped functions take it on the work queue. It must be free whenever
// on_wq is called, or the waiting thread and the queue would block each other.
std::mutex g_mu;
std::vector<MrlCallReq> g_reqs;
bool g_refuse_param = false;

// A recording media set: its address stands for the mrl_media_t of one
// type of one call.
struct FakeSet {
  mrl_call_t* call;
  uint32_t kind;
};
std::list<FakeSet> g_sets;         // stable addresses
// Calls for which a media lookup may make a recording set. The pointers are not retained; an entry
// goes when the call's node is removed from the manager.
std::set<mrl_call_t*> g_media_calls;
// A start or stop that was given an id and waits for completion. req_id is the key of the call's
// own result map, and rec stays meaningful only until g_ctrls is cleared.
struct OpenCtrl {
  mrl_call_t* call;  // retained
  uint32_t req_id;
  size_t rec;  // index into g_ctrls
};
std::vector<MrlMediaCtrl> g_ctrls;
std::vector<OpenCtrl> g_open;
bool g_refuse_media = false;
// Ids start above 0 because 0 tells the caller that nothing was sent. The resets leave the counter
// running, so a later request does not repeat an earlier id.
uint32_t g_next_req_id = 1000;

const char* releaser_of(int32_t role) {
  switch (role) {
    case MRL_CALL_ROLE_INITIATOR: return "initiator";
    case MRL_CALL_ROLE_RESPONDER: return "responder";
    case MRL_CALL_ROLE_PARTICIPANT: return "participant";
    default: return nullptr;
  }
}

// The state the engine's way up leaves the call in just before `state`, for
// a test that skips the steps between (COMM straight after the set-up): the
// call is placed there without an event, so the application sees the states
// the test names and the transition table sees the last step only.
int32_t step_before(const mrl_call_t* call, int32_t state) {
  // Goes back a single step. For COMM the step depends on the role: a responder is put in
  // R_TRY_COMM, a participant in P_SETUP and any other role in I_CONNECTED. A state not listed
  // yields the current one, which leaves the call where it is.
  switch (state) {
    case MRL_CALL_STATE_COMM:
      return call->role == MRL_CALL_ROLE_RESPONDER     ? MRL_CALL_STATE_R_TRY_COMM
             : call->role == MRL_CALL_ROLE_PARTICIPANT ? MRL_CALL_STATE_P_SETUP
                                                       : MRL_CALL_STATE_I_CONNECTED;
    case MRL_CALL_STATE_I_CONNECTED: return MRL_CALL_STATE_I_SETUP;
    case MRL_CALL_STATE_R_TRY_COMM: return MRL_CALL_STATE_R_NEW_COMM;
    case MRL_CALL_STATE_R_NEW_COMM: return MRL_CALL_STATE_R_VERIFY;
    default: return call->state;
  }
}

// Runs `fn` on the call's work queue and waits for it.
void on_wq(mrl_call_t* call, const std::function<void()>& fn) {
  // The queue takes a plain function and a pointer, so the lambda captures nothing and gets fn by
  // address. That works because the call waits: fn, and whatever it captures by reference, outlive
  // the job.
  osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

void push(const MrlCallReq& r) {
  std::lock_guard<std::mutex> g(g_mu);
  g_reqs.push_back(r);
}

FakeSet* fake_of(mrl_media_t* media) {
  std::lock_guard<std::mutex> g(g_mu);
  // Compares addresses only and does not read through the pointer, so a real media set can be
  // passed in and simply gives null.
  for (FakeSet& s : g_sets)
    if (reinterpret_cast<mrl_media_t*>(&s) == media) return &s;
  return nullptr;
}

void add_media_call(mrl_call_t* call) {
  std::lock_guard<std::mutex> g(g_mu);
  g_media_calls.insert(call);
}

// Records a start or stop of a recording set and gives it a request id, or
// 0 (nothing sent) while the test refuses.
int32_t take_ctrl(FakeSet* s, bool start, uint32_t reason) {
  std::lock_guard<std::mutex> g(g_mu);
  // Recorded before the refusal is looked at, so refused requests show up in the records too. The
  // completion flag starts as false and is filled in by mrl_call_flow_media_ctrls.
  g_ctrls.push_back({s->call, start, static_cast<int32_t>(s->kind), start ? 0 : static_cast<int32_t>(reason), false});
  if (g_refuse_media) return 0;
  const uint32_t id = g_next_req_id++;
  // Keeps the call alive while the request is open. The matching release, with the same owner tag,
  // is in mrl_call_flow_complete_media_ctrl or mrl_call_flow_media_ctrl_reset.
  osm_obj_retain(s->call, kOwner, __FILE__, __LINE__);
  g_open.push_back({s->call, id, g_ctrls.size() - 1});
  return static_cast<int32_t>(id);
}

// The media-control result the call keeps under `req_id`, taken out of the
// map (retained for the caller), or null.
mrc_media_ctrl_result_t* take_result(mrl_call_t* call, uint32_t req_id) {
  void* obj = nullptr;
  if (!osm_hashmap_get_objpt(call->mctrl_results, &req_id, sizeof(req_id), &obj) || !obj) return nullptr;
  // Retained before the removal, so that the object survives whatever the map does with its own
  // reference. The caller releases it with kOwner.
  osm_obj_retain(obj, kOwner, __FILE__, __LINE__);
  osm_hashmap_remove(call->mctrl_results, &req_id, sizeof(req_id));
  return static_cast<mrc_media_ctrl_result_t*>(obj);
}

}  // namespace

// ---- the wrapped functions --------------------------------------------------

extern "C" {

bool __wrap_mrc_priv_retain_param_obj(mrl_call_t* call, const mrl_call_param_t* param) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    // A refusal returns before any reference is taken, so there is nothing to undo. The record's
    // op is "refused" because only the parameter record is known here, not which request it came
    // from.
    if (g_refuse_param) {
      MrlCallReq r;
      r.call = call;
      r.op = "refused";
      r.refused = true;
      g_reqs.push_back(r);
      return false;
    }
  }
  // These references end up in the call or are released by __wrap_mrc_task_initresp_call. Each of
  // the three may be null.
  if (param->user) mrl_user_retain(param->user);
  if (param->fs_register) osm_obj_retain(param->fs_register, kOwner, __FILE__, __LINE__);
  if (param->config) mrl_config_retain(param->config);
  return true;
}

void __wrap_mrc_task_initresp_call(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  mrl_call_t* call = arg->call;
  // The request lies inside arg's scratch space, so rec is valid only until mrl_call_arg_free.
  // Both ways out free arg as their last step.
  auto* rec = reinterpret_cast<mrc_initresp_arg_t*>(arg->scratch);
  MrlCallReq r;
  r.call = call;
  r.op = rec->role == MRL_CALL_ROLE_RESPONDER ? "respond" : rec->role == MRL_CALL_ROLE_PARTICIPANT ? "participate"
                                                                                                  : "initiate";
  r.peer_userid = rec->peer.userid;
  r.peer_zone = rec->peer.zone;
  r.peer_svc_id = rec->peer.svc_id;
  r.comm_id = rec->comm_id;
  // Copied by length, so zero bytes within the exchange data are kept.
  r.xchg.assign(reinterpret_cast<const char*>(rec->xchg.data), rec->xchg.len);
  r.conf = rec->conf;
  push(r);
  // The request is already recorded at this point, so a set-up whose role is rejected still
  // appears among the records.
  if (!mrl_call_set_role(call, rec->role)) {
    // A second set-up: the call ends, as the set-up task ends it.
    mrl_config_release(rec->param.config);
    mrl_user_release(rec->param.user);
    osm_array_release(rec->param.fs_register);
    // The releaser text follows the role asked for in this request, not the one the call already
    // has.
    _mrl_call_set_rel_info(call, QUARN_REL_CODE_MANDATORY_INFO_MISSING, releaser_of(rec->role), nullptr, nullptr);
    mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
    mrl_call_arg_free(arg);
    return;
  }
  mrl_call_set_comm_type(call, rec->comm_type);
  if (rec->role == MRL_CALL_ROLE_PARTICIPANT) {
    snprintf(call->conf_room.room_id, sizeof(call->conf_room.room_id), "%s", rec->conf.room_id);
    snprintf(call->conf_room.svr_hn, sizeof(call->conf_room.svr_hn), "%s", rec->conf.room_svr_hn);
    snprintf(call->conf_room.svr_zone, sizeof(call->conf_room.svr_zone), "%s", rec->conf.room_svr_zone);
    snprintf(call->conf_room.mds_hn, sizeof(call->conf_room.mds_hn), "%s", rec->conf.mds_hn);
    snprintf(call->conf_room.svc_id, sizeof(call->conf_room.svc_id), "%s", rec->conf.room_svc_id);
    call->conf_room.svr_port = rec->conf.room_svr_port;
    call->conf_type = rec->conf.conf_type;
  }
  call->param = rec->param;  // takes over the references
  // The configuration reference goes to one place: into call->config if that is still empty,
  // otherwise it is given back.
  if (rec->param.config && !call->config) {
    call->config.adopt(rec->param.config);
  } else if (rec->param.config) {
    mrl_config_release(rec->param.config);
  }
  snprintf(call->peer_userid, sizeof(call->peer_userid), "%s", rec->peer.userid);
  snprintf(call->peer_zone, sizeof(call->peer_zone), "%s", rec->peer.zone);
  snprintf(call->peer_svc_id, sizeof(call->peer_svc_id), "%s", rec->peer.svc_id);
  // A responder takes the id that came with the request; the other roles generate one. This has to
  // precede the statistics record below, which copies comm_id.
  if (rec->role == MRL_CALL_ROLE_RESPONDER) {
    snprintf(call->comm_id, sizeof(call->comm_id), "%s", rec->comm_id);
  } else {
    mrl_call_gen_commid(call);
  }
  mrl_stat_call_info_t info{};
  info.role = rec->role;
  info.comm_type = rec->comm_type;
  snprintf(info.call_id, sizeof(info.call_id), "%s", call->comm_id);
  snprintf(info.peer_id, sizeof(info.peer_id), "%s", call->peer_userid);
  mrl_stat_set_call_info(call->stat, &info);
  // Registered before the state event, so that a media lookup made in the course of that change
  // can already get a recording set.
  add_media_call(call);
  const int32_t first = rec->role == MRL_CALL_ROLE_RESPONDER    ? MRL_CALL_STATE_R_VERIFY
                        : rec->role == MRL_CALL_ROLE_PARTICIPANT ? MRL_CALL_STATE_P_SETUP
                                                                 : MRL_CALL_STATE_I_SETUP;
  mrl_call_event_state_change(call, first, nullptr, __LINE__);
  mrl_call_arg_free(arg);
}

void __wrap_mrc_priv_try_disconnect_call(mrl_call_t* call, int32_t rel_code, osm_ostr_t* releaser, osm_ostr_t* phrase,
                                         osm_ostr_t* user_rel_code, bool, int32_t, bool) {
  MrlCallReq r;
  r.call = call;
  r.op = "disconnect";
  r.rel_code = rel_code;
  // "(none)" lets a test tell a text that was not given from an empty one. The call itself gets
  // null in that case.
  r.phrase = phrase ? osm_ostr_get_str(phrase) : "(none)";
  r.user_rel_code = user_rel_code ? osm_ostr_get_str(user_rel_code) : "(none)";
  push(r);
  // The cause and texts are stored before the event, so they are in place when RELEASED is
  // reported. The call goes there directly from whatever state it is in.
  _mrl_call_set_rel_info(call, rel_code, releaser ? osm_ostr_get_str(releaser) : nullptr,
                         phrase ? osm_ostr_get_str(phrase) : nullptr,
                         user_rel_code ? osm_ostr_get_str(user_rel_code) : nullptr);
  mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
}

void __wrap_mrc_task_accept_call(void* p) {
  auto* arg = static_cast<mrl_call_arg_t*>(p);
  const auto* rec = reinterpret_cast<const mrl_call_accept_arg_t*>(arg->scratch);
  MrlCallReq r;
  r.call = arg->call;
  r.op = "accept";
  r.media = rec->media;
  r.xchg.assign(reinterpret_cast<const char*>(rec->xchg.data), rec->xchg.len);
  // What the record needs is copied before p is handed on; nothing here touches p after the real
  // task has had it.
  push(r);
  __real_mrc_task_accept_call(p);
}

mrl_media_t* __wrap_mrl_media_arr_find(osm_array_t* arr, uint32_t kind, uint32_t svc) {
  // A real set of the type always wins.
  if (mrl_media_t* real = __real_mrl_media_arr_find(arr, kind, svc)) return real;
  // The call's data transport hands a data set its services' session events
  // as to a real one: the double makes none of that kind.
  if (kind == MRL_MEDIA_KIND_DATA) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // The lookup gets only the array, so the call is found by comparing media_arr. This reads
    // through unretained pointers, which is why a call must leave g_media_calls when it is
    // destroyed.
    for (mrl_call_t* c : g_media_calls) {
      if (c->media_arr != arr) continue;
      // One set per call and type, made at the first lookup and reused. svc plays no part: two
      // audio lookups with different svc values return the same address.
      for (FakeSet& s : g_sets)
        if (s.call == c && s.kind == kind) return reinterpret_cast<mrl_media_t*>(&s);
      g_sets.push_back({c, kind});
      return reinterpret_cast<mrl_media_t*>(&g_sets.back());
    }
  }
  return nullptr;
}

int32_t __wrap_mrl_media_start(mrl_media_t* media, uint32_t dir) {
  // The result is the request id under which the completion is later found, or 0 when refused. The
  // direction is not recorded.
  if (FakeSet* s = fake_of(media)) return take_ctrl(s, true, 0);
  return __real_mrl_media_start(media, dir);
}

int32_t __wrap_mrl_media_stop(mrl_media_t* media, uint32_t dir, uint32_t reason) {
  // The reason ends up as rel_code in the record; a start has 0 there.
  if (FakeSet* s = fake_of(media)) return take_ctrl(s, false, reason);
  return __real_mrl_media_stop(media, dir, reason);
}

bool __wrap_mrl_media_audio_notify_hw_loudness(mrl_media_t* media, uint32_t hw_type, uint32_t loudness, bool reset) {
  // Recorded among the call requests, not the media controls, and answered with true at once, so
  // neither refusal switch affects it.
  if (FakeSet* s = fake_of(media)) {
    MrlCallReq r;
    r.call = s->call;
    r.op = "loudness";
    r.hw_type = static_cast<int32_t>(hw_type);
    r.loudness = static_cast<int32_t>(loudness);
    r.reset = reset;
    push(r);
    return true;
  }
  return __real_mrl_media_audio_notify_hw_loudness(media, hw_type, loudness, reset);
}

// The call is being destroyed: its recording sets go with it.
void __wrap__mrl_man_remove_call_node(mrl_call_t* call) {
  {
    // The lock is dropped before the real function runs. Pointers to this call's recording sets
    // are invalid from here on.
    std::lock_guard<std::mutex> g(g_mu);
    g_media_calls.erase(call);
    g_sets.remove_if([call](const FakeSet& s) { return s.call == call; });
  }
  __real__mrl_man_remove_call_node(call);
}

}  // extern "C"

// ---- test controls ----------------------------------------------------------

std::vector<MrlCallReq> mrl_call_flow_reqs(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_reqs;
}

MrlCallReq mrl_call_flow_last_req(mrl_call_t* call, const std::string& op) {
  MrlCallReq last{};
  // Goes through the whole copy so that the latest match wins: after two "accept" requests the
  // second is returned. Without a match the result is a default record with a null call and an
  // empty op.
  for (const MrlCallReq& r : mrl_call_flow_reqs())
    if (r.call == call && r.op == op) last = r;
  return last;
}

void mrl_call_flow_refuse_param_take(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_param = refuse;
}

void mrl_call_flow_reset(void) {
  std::lock_guard<std::mutex> g(g_mu);
  // Media starts and stops are kept; they have their own reset.
  g_reqs.clear();
  g_refuse_param = false;
}

void mrl_call_flow_set_state(mrl_call_t* call, int32_t state, const std::string* xchg) {
  on_wq(call, [&] {
    mrl_call_oparam_t o{};
    if (xchg) {
      // Points into the caller's string without copying, which holds because on_wq returns only
      // after the event has been handed over.
      o.xchg_data = reinterpret_cast<const uint8_t*>(xchg->data());
      o.xchg_data_len = xchg->size();
    }
    // For example, an initiator in I_SETUP asked for COMM, if the table forbids that jump, is put
    // in I_CONNECTED and the event then moves it to COMM. Asking for the current state skips this
    // and goes straight to the event.
    if (call->state != state && !mrl_call_state_change_allowed(call->state, state))
      call->state = step_before(call, state);
    mrl_call_event_state_change(call, state, xchg ? &o : nullptr, __LINE__);
  });
}

void mrl_call_flow_release(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                           const char* user_rel_code) {
  on_wq(call, [&] {
    // Unlike a disconnect request, this leaves no record in g_reqs.
    _mrl_call_set_rel_info(call, rel_code, releaser, phrase, user_rel_code);
    mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
  });
}

void mrl_call_flow_set_negoed_media(mrl_call_t* call, uint32_t media) {
  on_wq(call, [&] { call->negoed_media.store(media, std::memory_order_release); });
}

void mrl_call_flow_fake_media(mrl_call_t* call) { add_media_call(call); }

void mrl_call_flow_media_ready(mrl_call_t* call) {
  add_media_call(call);
  on_wq(call, [&] {
    // Stored directly, without a state event, so no state change is reported to the application.
    // It suits tests that need only a call able to handle media.
    call->state.store(MRL_CALL_STATE_COMM, std::memory_order_release);
    call->path_established = 1;
  });
}

std::vector<MrlMediaCtrl> mrl_call_flow_media_ctrls(void) {
  // The requests posted so far have reached the sets.
  std::vector<mrl_call_t*> calls;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Copied so that the lock is free during the waits below, as the jobs waited for may need it
    // in take_ctrl.
    calls.assign(g_media_calls.begin(), g_media_calls.end());
  }
  for (mrl_call_t* c : calls) on_wq(c, [] {});
  std::vector<OpenCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open = g_open;
  }
  // Whether a completion was given is what the call keeps in its map.
  for (const OpenCtrl& o : open) {
    bool with = false;
    // Only requests still open are looked up, since completing one takes its entry out of the map.
    // A test that wants with_completion therefore has to read the records before it completes
    // them.
    on_wq(o.call, [&] {
      void* obj = nullptr;
      uint32_t id = o.req_id;
      if (osm_hashmap_get_objpt(o.call->mctrl_results, &id, sizeof(id), &obj) && obj)
        with = static_cast<mrc_media_ctrl_result_t*>(obj)->cb != nullptr;
    });
    std::lock_guard<std::mutex> g(g_mu);
    // The lock was released in between, so a reset may have emptied the records; the index is
    // checked again before use.
    if (o.rec < g_ctrls.size()) g_ctrls[o.rec].with_completion = with;
  }
  std::lock_guard<std::mutex> g(g_mu);
  return g_ctrls;
}

void mrl_call_flow_refuse_media_ctrl(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_media = refuse;
}

int32_t mrl_call_flow_complete_media_ctrl(int32_t result) {
  std::vector<OpenCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Taking the whole list at once completes each request a single time. A request made from
    // within a completion lands in the new list and waits for the next call.
    open.swap(g_open);
  }
  for (const OpenCtrl& o : open) {
    on_wq(o.call, [&] {
      if (mrc_media_ctrl_result_t* res = take_result(o.call, o.req_id)) {
        // Fired on the work queue with the reference from take_result still held, so the result
        // stays valid throughout.
        mrc_priv_fire_media_ctrl_result(o.call, res, result);
        osm_obj_release(res, kOwner, __FILE__, __LINE__);
      }
    });
    osm_obj_release(o.call, kOwner, __FILE__, __LINE__);
  }
  // Counts every request that was open, including those with no entry in the call's map. With one
  // start and one stop open it returns 2, and a second call right after returns 0 if nothing new
  // was asked.
  return static_cast<int32_t>(open.size());
}

void mrl_call_flow_media_ctrl_reset(void) {
  std::vector<OpenCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Records and open requests are cleared under one lock, since the open ones hold indexes into
    // the records.
    open.swap(g_open);
    g_ctrls.clear();
    g_refuse_media = false;
  }
  for (const OpenCtrl& o : open) {
    on_wq(o.call, [&] {
      // Takes the entry out of the call's map and drops it without firing, so its completion does
      // not run.
      if (mrc_media_ctrl_result_t* res = take_result(o.call, o.req_id)) osm_obj_release(res, kOwner, __FILE__, __LINE__);
    });
    osm_obj_release(o.call, kOwner, __FILE__, __LINE__);
  }
}
