// Stand-ins of call control's application data, media start and stop and
// public call requests; see mrl_call_ctrl_standin.h.
#include "callengine/testing/mrl_call_ctrl_standin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_error.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

// A send that was accepted but not yet completed. Each entry holds one reference on its call until
// the completion task or the reset drops it.
struct OpenReq {
  mrl_call_t* call;
  mrl_call_app_data_result_fn cb;
  void* user_data;
};

std::mutex g_mu;
// History for the tests to inspect. Completing a send leaves its entry here; only the reset clears
// it. The call pointer in an entry holds no reference, so use it for comparison once the call may
// be gone.
std::vector<MrlAppDataSent> g_sent;
std::vector<OpenReq> g_open;
bool g_refuse = false;

// Carries one request and its result to the callback queue; complete_task deletes it.
struct Completion {
  OpenReq req;
  int32_t result;
};

struct OpenMediaCtrl {
  mrl_call_t* call;  // retained
  mrl_call_media_ctrl_fn cb;
  void* user_data;
};
// Same split as for application data: this list is the lasting history, the next one holds what
// still awaits a completion.
std::vector<MrlMediaCtrl> g_media_ctrls;
std::vector<OpenMediaCtrl> g_open_media;
bool g_refuse_media = false;

struct MediaCompletion {
  OpenMediaCtrl req;
  int32_t result;
};

// Runs on the call's callback queue. The release comes after the callback because it may drop the
// last reference to the call. A request without a callback still passes through here so that its
// reference is given back.
void media_complete_task(void* arg) {
  auto* c = static_cast<MediaCompletion*>(arg);
  if (c->req.cb) c->req.cb(c->req.call, c->result, c->req.user_data);
  osm_obj_release(c->req.call, "media-standin", __FILE__, __LINE__);
  delete c;
}

// The common path of media start and stop. A null call or a refusal sets the error and returns
// false before anything is recorded, so the history holds accepted requests only.
bool take_media_ctrl(mrl_call_t* call, bool start, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                     void* user_data, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  if (g_refuse_media) {
    osm_error_set(err, 500, 2, "refused by the test");
    return false;
  }
  // Keeps only whether a callback was given; the callback itself goes into the open list.
  g_media_ctrls.push_back({call, start, media_type, rel_code, cb != nullptr});
  // This reference belongs to the open entry and is dropped by media_complete_task or by the media
  // reset, under the same owner name.
  osm_obj_retain(call, "media-standin", __FILE__, __LINE__);
  g_open_media.push_back({call, cb, user_data});
  return true;
}

// The counterpart of media_complete_task for application data; the callback gets null as its
// second argument.
void complete_task(void* arg) {
  auto* c = static_cast<Completion*>(arg);
  if (c->req.cb) c->req.cb(c->req.call, nullptr, c->result, c->req.user_data);
  osm_obj_release(c->req.call, "ad-standin", __FILE__, __LINE__);
  delete c;
}

// Lives on the stack of the registering function, which is possible because that function waits
// for the task to finish.
struct RegCtx {
  mrl_call_t* call;
  const char* type;
  mrl_call_app_data_rx_fn cb;
  void* user_data;
  bool ok;
};

// Lookup and registration happen in one task on the call's work queue. A type that already has a
// callback is refused, so the first registration stays in force.
void reg_task(void* arg) {
  auto* r = static_cast<RegCtx*>(arg);
  if (mrc_priv_get_app_data_cb(r->call, r->type)) {
    r->ok = false;
    return;
  }
  r->ok = _mrl_call_add_app_data_cb(r->call, r->type, r->cb, r->user_data);
}

}  // namespace

bool mrl_call_app_data_target_array_add(osm_array_t* targets, const char* userid, const char* svc_id) {
  if (!targets || !userid) {
    OSM_LOG_ASSERT("invalid param. targets=%p userid=%p", static_cast<void*>(targets),
                   static_cast<const void*>(userid));
    return false;
  }
  mrl_call_app_data_tgt_t* t = mrl_call_app_data_tgt_create(userid, svc_id);
  if (!t) return false;
  osm_array_obj_add(targets, t);
  // Drops the reference from the creation, which leaves the target to the array.
  mrl_call_app_data_tgt_release(t);
  return true;
}

// Accepts a send without transmitting anything: the content is copied into the history and the
// request stays open until a test completes it. Checks run in the order call, data, refusal, and a
// send that fails any of them leaves no trace in the history.
bool mrl_call_send_app_data(mrl_call_t* call, const mrl_call_app_data_t* data, osm_array_t* targets,
                            mrl_call_app_data_result_fn cb, void* user_data, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  if (!data || !data->data || data->len == 0) {
    osm_error_set(err, 500, 1, "null-data");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  if (g_refuse) {
    osm_error_set(err, 500, 2, "refused by the test");
    return false;
  }
  // The payload is copied by length, so zero bytes survive and the caller may reuse its buffer
  // after the return. A null type is recorded as an empty string.
  MrlAppDataSent s{call, data->data_type ? data->data_type : "",
                   std::string(reinterpret_cast<const char*>(data->data), data->len), {}};
  // A null target array is valid and is recorded as a send without targets.
  const int32_t n = targets ? static_cast<int32_t>(osm_array_get_count(targets)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* t = static_cast<mrl_call_app_data_tgt_t*>(osm_array_obj_get(targets, i));
    // The service id is optional, and a missing one is recorded as an empty string.
    s.targets.emplace_back(osm_ostr_get_str(t->userid), t->svc_id ? osm_ostr_get_str(t->svc_id) : "");
  }
  g_sent.push_back(std::move(s));
  osm_obj_retain(call, "ad-standin", __FILE__, __LINE__);
  g_open.push_back({call, cb, user_data});
  return true;
}

bool mrl_call_set_rx_app_data_req_cb(mrl_call_t* call, const char* data_type, mrl_call_app_data_rx_fn cb,
                                     void* user_data) {
  if (!call || !cb) {
    OSM_LOG_ASSERT("invalid param");
    return false;
  }
  // ok starts as false and becomes true only through a successful registration in reg_task.
  RegCtx r{call, data_type, cb, user_data, false};
  osm_workqueue_sync(_mrl_call_get_wq(call), reg_task, &r);
  return r.ok;
}

// Returns a copy made under the lock, so a test can walk it while other threads keep sending. The
// other history getters work the same way.
std::vector<MrlAppDataSent> mrl_call_standin_app_data_sent(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_sent;
}

// Affects later sends only; requests that are already open can still be completed.
void mrl_call_standin_refuse_app_data(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse = refuse;
}

// Completes all open sends with one result. The return value counts the completions posted, which
// may not have run yet, so a test must wait for the callback queue before checking their effects.
int32_t mrl_call_standin_complete_app_data(int32_t result) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Swapping the list out empties it in one step. A send made by one of the callbacks lands in
    // the fresh list and waits for the next completion call.
    open.swap(g_open);
  }
  // The entry's reference on the call moves to the task, so nothing is released here.
  for (const OpenReq& r : open) osm_workqueue_async(_mrl_call_get_cbq(r.call), complete_task, new Completion{r, result});
  return static_cast<int32_t>(open.size());
}

// Forgets the open sends without running their callbacks, and clears the history and the refusal
// flag.
void mrl_call_standin_app_data_reset(void) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open);
    g_sent.clear();
    g_refuse = false;
  }
  // Stands in for the release that complete_task would have done.
  for (const OpenReq& r : open) osm_obj_release(r.call, "ad-standin", __FILE__, __LINE__);
}

bool mrl_call_media_start(mrl_call_t* call, int32_t media_type, mrl_call_media_ctrl_fn cb, void* user_data,
                          osm_error_t* err) {
  // A start has no release code, so 0 is recorded in its place.
  return take_media_ctrl(call, true, media_type, 0, cb, user_data, err);
}

bool mrl_call_media_stop(mrl_call_t* call, int32_t media_type, int32_t rel_code, mrl_call_media_ctrl_fn cb,
                         void* user_data, osm_error_t* err) {
  return take_media_ctrl(call, false, media_type, rel_code, cb, user_data, err);
}

std::vector<MrlMediaCtrl> mrl_call_standin_media_ctrls(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_media_ctrls;
}

void mrl_call_standin_refuse_media_ctrl(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_media = refuse;
}

// Works like the completion of application data: it takes all open requests, starts and stops
// alike, posts one task for each and returns how many were posted.
int32_t mrl_call_standin_complete_media_ctrl(int32_t result) {
  std::vector<OpenMediaCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_media);
  }
  for (const OpenMediaCtrl& r : open)
    osm_workqueue_async(_mrl_call_get_cbq(r.call), media_complete_task, new MediaCompletion{r, result});
  return static_cast<int32_t>(open.size());
}

// Resets the media requests only; application data and call requests have resets of their own.
void mrl_call_standin_media_ctrl_reset(void) {
  std::vector<OpenMediaCtrl> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_media);
    g_media_ctrls.clear();
    g_refuse_media = false;
  }
  for (const OpenMediaCtrl& r : open) osm_obj_release(r.call, "media-standin", __FILE__, __LINE__);
}

// ---- the public call requests ---------------------------------------------

namespace {

std::vector<MrlCallReq> g_call_reqs;
// Keyed by the operation name as recorded in the history. A name without an entry is accepted.
std::map<std::string, bool> g_refuse_call_req;
int32_t g_encoded_stats = 0;

// The caller must hold g_mu. It uses find so that asking adds no entry, and it touches the error
// only when it refuses.
bool refuse_call_req(const std::string& op, osm_error_t* err) {
  auto it = g_refuse_call_req.find(op);
  if (it == g_refuse_call_req.end() || !it->second) return false;
  osm_error_set(err, 500, 2, "refused by the test");
  return true;
}

// Names the local side as the releaser. A role outside the three gives null, which is passed on as
// the releaser.
const char* releaser_of(int32_t role) {
  switch (role) {
    case MRL_CALL_ROLE_INITIATOR: return "initiator";
    case MRL_CALL_ROLE_RESPONDER: return "responder";
    case MRL_CALL_ROLE_PARTICIPANT: return "participant";
    default: return nullptr;
  }
}

// Runs `fn` on the call's work queue and waits for it.
void on_wq(mrl_call_t* call, const std::function<void()>& fn) {
  // A lambda without captures converts to the plain function pointer the queue takes, and the
  // function object travels as its argument. Passing its address works because the call returns
  // only after the task has run, so by-reference captures in fn stay valid too.
  osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                     const_cast<std::function<void()>*>(&fn));
}

// The set-up a started call runs: the role, the whole parameter record
// with the objects the call keeps, the peer, the first state.
struct SetUp {
  mrl_call_t* call;  // retained
  int32_t role;
  mrl_call_param_t param;  // its objects retained
  // Participants have no single peer; theirs is zeroed and yields empty peer fields in the call.
  mrl_call_peer_t peer;
  std::string comm_id;
  mrl_conf_param_t conf;  // participants only
};

// Fills in the call on its own work queue. The order matters: the state change comes last, so its
// observers find the role, parameters, peer and communication id in place. Until this task runs,
// the call still has its undefined role even though the request has already returned true.
void set_up_task(void* arg) {
  auto* s = static_cast<SetUp*>(arg);
  mrl_call_t* call = s->call;
  mrl_call_set_role(call, s->role);
  const bool conf = s->role == MRL_CALL_ROLE_PARTICIPANT;
  mrl_call_set_comm_type(call, conf ? MRL_CALL_COMM_TYPE_CONF : MRL_CALL_COMM_TYPE_CALL);
  if (conf) {
    snprintf(call->conf_room.room_id, sizeof(call->conf_room.room_id), "%s", s->conf.room_id);
    snprintf(call->conf_room.svr_hn, sizeof(call->conf_room.svr_hn), "%s", s->conf.room_svr_hn);
    snprintf(call->conf_room.svr_zone, sizeof(call->conf_room.svr_zone), "%s", s->conf.room_svr_zone);
    snprintf(call->conf_room.mds_hn, sizeof(call->conf_room.mds_hn), "%s", s->conf.mds_hn);
    snprintf(call->conf_room.svc_id, sizeof(call->conf_room.svc_id), "%s", s->conf.room_svc_id);
    call->conf_room.svr_port = s->conf.room_svr_port;
    call->conf_type = s->conf.conf_type;
  }
  call->param = s->param;  // takes over the references
  // The retained configuration ends up in one place: the call takes over the reference if it has
  // no configuration yet, otherwise it keeps its own and the extra reference is dropped.
  if (s->param.config && !call->config) {
    call->config = s->param.config;
  } else if (s->param.config) {
    mrl_config_release(s->param.config);
  }
  snprintf(call->peer_userid, sizeof(call->peer_userid), "%s", s->peer.userid);
  snprintf(call->peer_zone, sizeof(call->peer_zone), "%s", s->peer.zone);
  snprintf(call->peer_svc_id, sizeof(call->peer_svc_id), "%s", s->peer.svc_id);
  // A responder joins a communication that has an id already and takes the given one; initiators
  // and participants generate theirs.
  if (s->role == MRL_CALL_ROLE_RESPONDER) {
    snprintf(call->comm_id, sizeof(call->comm_id), "%s", s->comm_id.c_str());
  } else {
    mrl_call_gen_commid(call);
  }
  // Each role begins in its own state: verification for a responder, set-up for a participant and
  // for an initiator.
  const int32_t first = s->role == MRL_CALL_ROLE_RESPONDER    ? MRL_CALL_STATE_R_VERIFY
                        : s->role == MRL_CALL_ROLE_PARTICIPANT ? MRL_CALL_STATE_P_SETUP
                                                               : MRL_CALL_STATE_I_SETUP;
  mrl_call_event_state_change(call, first, nullptr, __LINE__);
  // Gives back the reference taken by post_set_up, after the last use of the call.
  osm_obj_release(call, "call-standin", __FILE__, __LINE__);
  delete s;
}

void post_set_up(SetUp* s);

// The checks of initiate and respond, then the copy and the post.
bool start_call(mrl_call_t* call, int32_t role, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                const mrl_call_xchg_data_t* xchg, const char* comm_id, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  // A call can be started once; any role already set means it has been used. The error code
  // depends on the side: 2 for a responder, 1 for an initiator, and the same holds for the
  // parameter check below.
  if (mrl_call_get_role(call) != MRL_CALL_ROLE_UNDEF) {
    osm_error_set(err, 500, role == MRL_CALL_ROLE_RESPONDER ? 2 : 1, "invalid role init value");
    return false;
  }
  if (!param || !mrl_call_param_check(param)) {
    osm_error_set(err, 500, role == MRL_CALL_ROLE_RESPONDER ? 2 : 1, "param check fail");
    return false;
  }
  // Names the other side for the error texts: a responder's peer is the initiator.
  const char* who = role == MRL_CALL_ROLE_RESPONDER ? "initiator" : "responder";
  if (!peer || !peer->userid[0] || !peer->zone[0]) {
    osm_error_set(err, 500, 1, "need %s", who);
    return false;
  }
  // A length equal to the buffer size means there is no terminator inside it. In a 4-byte buffer,
  // for example, three characters pass and four are reported as too long.
  if (strnlen(peer->userid, sizeof(peer->userid)) >= sizeof(peer->userid) ||
      strnlen(peer->zone, sizeof(peer->zone)) >= sizeof(peer->zone)) {
    osm_error_set(err, 500, 1, "too long size %s id", who);
    return false;
  }
  MrlCallReq r;
  r.call = call;
  r.op = role == MRL_CALL_ROLE_RESPONDER ? "respond" : "initiate";
  {
    std::lock_guard<std::mutex> g(g_mu);
    // Unlike accept and disconnect, a refused start is still recorded, marked as refused. The peer
    // and exchange data are filled in before the return so that a test can see what was asked for.
    r.refused = refuse_call_req(r.op, err);
    r.peer_userid = peer->userid;
    r.peer_zone = peer->zone;
    r.peer_svc_id = peer->svc_id;
    if (xchg && xchg->len) r.xchg.assign(reinterpret_cast<const char*>(xchg->data), xchg->len);
    if (comm_id) r.comm_id = comm_id;
    g_call_reqs.push_back(r);
    if (r.refused) return false;
  }
  // Posted after the lock is dropped. The records are copied by value, so the caller may discard
  // its own; the objects they point to are retained by post_set_up.
  post_set_up(new SetUp{call, role, *param, *peer, comm_id ? comm_id : "", {}});
  return true;
}

// Retains what the copied record keeps and posts the set-up.
void post_set_up(SetUp* s) {
  // All references are taken before the post, because the task may run at once on another thread
  // and release the call. Those on the parameter's objects are not given back there but pass to
  // the call with the copied record.
  if (s->param.user) mrl_user_retain(s->param.user);
  if (s->param.fs_register) osm_obj_retain(s->param.fs_register, "call-standin", __FILE__, __LINE__);
  if (s->param.config) mrl_config_retain(s->param.config);
  osm_obj_retain(s->call, "call-standin", __FILE__, __LINE__);
  osm_workqueue_async(_mrl_call_get_wq(s->call), set_up_task, s);
}

// Owns copies of the texts because the caller's strings may be gone when the task runs. The two
// flags keep a null text apart from an empty one.
struct Disconnect {
  mrl_call_t* call;  // retained
  int32_t rel_code;
  std::string phrase, user_rel_code;
  bool has_phrase, has_user_rel_code;
};

// The state is judged here on the work queue and not when the request is made, so set-up work
// queued earlier is taken into account. A call outside the accepted range is logged and left as it
// is.
void disconnect_task(void* arg) {
  auto* d = static_cast<Disconnect*>(arg);
  mrl_call_t* call = d->call;
  const int32_t state = _mrl_call_get_state(call);
  // Relies on the numeric order of the states: everything from I_SETUP through COMM can be
  // disconnected.
  if (state >= MRL_CALL_STATE_I_SETUP && state <= MRL_CALL_STATE_COMM) {
    // Must come before the state change, so that whoever reacts to the released state can already
    // read the code, the releaser and the phrases.
    _mrl_call_set_rel_info(call, d->rel_code, releaser_of(mrl_call_get_role(call)),
                           d->has_phrase ? d->phrase.c_str() : nullptr,
                           d->has_user_rel_code ? d->user_rel_code.c_str() : nullptr);
    mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
  } else {
    OSM_LOG(OSM_LOG_MIN, "mCALL", "[disc:%s] Unexpected disconnect (%s:%s)", mrl_call_get_name(call),
            mrl_call_role_str(mrl_call_get_role(call)), mrl_call_state_str(state));
  }
  osm_obj_release(call, "call-standin", __FILE__, __LINE__);
  delete d;
}

}  // namespace

bool mrl_call_initiate_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                            const mrl_call_xchg_data_t* xchg, osm_error_t* err) {
  // No communication id is passed, since set_up_task generates one for this role.
  return start_call(call, MRL_CALL_ROLE_INITIATOR, param, peer, xchg, nullptr, err);
}

bool mrl_call_respond_call(mrl_call_t* call, const mrl_call_param_t* param, const mrl_call_peer_t* peer,
                           const char* comm_id, osm_error_t* err) {
  return start_call(call, MRL_CALL_ROLE_RESPONDER, param, peer, nullptr, comm_id, err);
}

// Has its own checks because a conference is described by room and server data and not by a peer.
// From post_set_up on it shares the path of the other two starts.
bool mrl_call_participate_conference(mrl_call_t* call, const mrl_call_param_t* param, const mrl_conf_param_t* conf,
                                     osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  if (mrl_call_get_role(call) != MRL_CALL_ROLE_UNDEF) {
    osm_error_set(err, 500, 1, "invalid role init value");
    return false;
  }
  if (!param || !mrl_call_param_check(param)) {
    osm_error_set(err, 500, 1, "param check fail");
    return false;
  }
  // The service id of the room is the one text not required here. A port of 0 counts as missing.
  if (!conf || !conf->room_id[0] || !conf->room_svr_hn[0] || !conf->room_svr_zone[0] || !conf->mds_hn[0] ||
      conf->room_svr_port == 0) {
    osm_error_set(err, 500, 1, "conference param is invalid");
    return false;
  }
  // Only the types 0 and 1 are accepted.
  if (conf->conf_type < 0 || conf->conf_type >= 2) {
    osm_error_set(err, 500, 1, "conference type is invalid");
    return false;
  }
  MrlCallReq r;
  r.call = call;
  r.op = "participate";
  r.conf = *conf;
  {
    std::lock_guard<std::mutex> g(g_mu);
    r.refused = refuse_call_req(r.op, err);
    g_call_reqs.push_back(r);
    // As with the other starts, the refused attempt is already in the history at this point.
    if (r.refused) return false;
  }
  post_set_up(new SetUp{call, MRL_CALL_ROLE_PARTICIPANT, *param, {}, "", *conf});
  return true;
}

// Only records the acceptance and leaves the state of the call alone; a test moves the call on
// with mrl_call_standin_set_state. A refused accept is not recorded.
bool mrl_call_accept_call(mrl_call_t* call, uint32_t media, const mrl_call_xchg_data_t* xchg, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  std::lock_guard<std::mutex> g(g_mu);
  if (refuse_call_req("accept", err)) return false;
  MrlCallReq r;
  r.call = call;
  r.op = "accept";
  r.media = media;
  if (xchg && xchg->len) r.xchg.assign(reinterpret_cast<const char*>(xchg->data), xchg->len);
  g_call_reqs.push_back(r);
  return true;
}

// The request is recorded at once, while the release itself happens later in disconnect_task. True
// therefore means accepted, even if the task then finds the call in a state that cannot be
// disconnected.
bool mrl_call_disconnect_with_phrase(mrl_call_t* call, int32_t rel_code, const char* phrase, const char* user_rel_code,
                                     osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return false;
  }
  {
    std::lock_guard<std::mutex> g(g_mu);
    if (refuse_call_req("disconnect", err)) return false;
    MrlCallReq r;
    r.call = call;
    r.op = "disconnect";
    r.rel_code = rel_code;
    // Null is written as a visible mark, so a test can tell a missing phrase from an empty one.
    r.phrase = phrase ? phrase : "(none)";
    r.user_rel_code = user_rel_code ? user_rel_code : "(none)";
    g_call_reqs.push_back(r);
  }
  auto* d = new Disconnect{call, rel_code, phrase ? phrase : "", user_rel_code ? user_rel_code : "",
                           phrase != nullptr, user_rel_code != nullptr};
  // Keeps the call alive until disconnect_task has finished with it.
  osm_obj_retain(call, "call-standin", __FILE__, __LINE__);
  osm_workqueue_async(_mrl_call_get_wq(call), disconnect_task, d);
  return true;
}

// Cannot be refused by a test; only a null call makes it return false.
bool mrl_call_media_audio_notify_hw_loudness(mrl_call_t* call, int32_t hw_type, int32_t loudness, bool reset) {
  if (!call) return false;
  std::lock_guard<std::mutex> g(g_mu);
  MrlCallReq r;
  r.call = call;
  r.op = "loudness";
  r.hw_type = hw_type;
  r.loudness = loudness;
  r.reset = reset;
  g_call_reqs.push_back(r);
  return true;
}

uint32_t mrl_call_get_negoed_media(mrl_call_t* call, osm_error_t* err) {
  if (!call) {
    osm_error_set(err, 500, 1, "null-call");
    return 0;
  }
  // The acquire load pairs with the release store in mrl_call_standin_set_negoed_media, so the
  // value can be read from any thread without the work queue.
  const uint32_t media = __atomic_load_n(&call->negoed_media, __ATOMIC_ACQUIRE);
  // 0 doubles as the mark for nothing negotiated, so the error tells the caller why it got 0.
  if (media == 0) osm_error_set(err, 500, 3, "not-negoed-yet");
  return media;
}

// Builds a small fixed JSON text and counts the call. For the id abc, a duration of 0 and option 2
// the result is {"cid":"abc","dur":0,"opt":2}. A null call returns null and is not counted.
osm_ostr_t* mrl_call_encode_stat(mrl_call_t* call, int32_t option) {
  if (!call) {
    OSM_LOG_ASSERT("cannot encode statistics, null call");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(g_mu);
    ++g_encoded_stats;
  }
  char text[256];
  snprintf(text, sizeof(text), R"({"cid":"%s","dur":%lld,"opt":%d})", mrl_call_get_comm_id(call),
           static_cast<long long>(mrl_call_get_comm_duration(call)), static_cast<int>(option));
  return osm_ostr_create_with_str(nullptr, text);
}

std::vector<MrlCallReq> mrl_call_standin_call_reqs(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_call_reqs;
}

// Takes effect for initiate, respond, participate, accept and disconnect, the names that are
// looked up. The setting stays until it is changed or the call requests are reset.
void mrl_call_standin_refuse_call_req(const std::string& op, bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_call_req[op] = refuse;
}

// There is nothing to release, because the recorded requests hold no references on their calls.
void mrl_call_standin_call_reqs_reset(void) {
  std::lock_guard<std::mutex> g(g_mu);
  g_call_reqs.clear();
  g_refuse_call_req.clear();
  g_encoded_stats = 0;
}

int32_t mrl_call_standin_encoded_stats(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_encoded_stats;
}

// Moves the call to any state, without the range check of disconnect_task, and returns after the
// change has been made.
void mrl_call_standin_set_state(mrl_call_t* call, int32_t state, const std::string* xchg) {
  on_wq(call, [&] {
    mrl_call_oparam_t o{};
    if (xchg) {
      // Only borrows the text, which is enough because on_wq waits for the change to finish.
      o.xchg_data = reinterpret_cast<const uint8_t*>(xchg->data());
      o.xchg_data_len = xchg->size();
    }
    mrl_call_event_state_change(call, state, xchg ? &o : nullptr, __LINE__);
  });
}

// Releases the call whatever its state. The releaser is given by the test, so a release by the
// other side can be played as well.
void mrl_call_standin_release(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                              const char* user_rel_code) {
  on_wq(call, [&] {
    _mrl_call_set_rel_info(call, rel_code, releaser, phrase, user_rel_code);
    mrl_call_event_state_change(call, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
  });
}

void mrl_call_standin_set_negoed_media(mrl_call_t* call, uint32_t media) {
  on_wq(call, [&] { __atomic_store_n(&call->negoed_media, media, __ATOMIC_RELEASE); });
}

// ---- conference channels and participants' streams --------------------------

namespace {

// An accepted subscribe or unsubscribe waiting for its result; both kinds share one list and
// complete in the order they were made.
struct OpenChanReq {
  mrl_call_t* call;  // retained
  mrl_call_subscribe_fn cb;
  void* user_data;
};
std::vector<MrlChanReq> g_chan_reqs;
std::vector<OpenChanReq> g_open_chan;
// The latest subscription of each channel of each call, whose handlers
// receive the updates a test delivers.
std::map<std::pair<mrl_call_t*, std::string>, mrl_call_chan_subs_param_t> g_subs;
bool g_refuse_chan = false;

// Two references are held here, since the completion hands the same item array back to the
// callback.
struct OpenStrmReq {
  mrl_call_t* call;     // retained
  osm_array_t* items;   // retained
  mrl_call_strm_req_result_fn cb;
  void* user_data;
};
std::vector<MrlStrmReq> g_strm_reqs;
std::vector<OpenStrmReq> g_open_strm;
bool g_refuse_strm = false;

// The owner name used for both channel and stream requests; retain and release have to use the
// same one.
constexpr const char* kChanOwner = "chan-standin";
// The limit is inclusive: 50 items pass and 51 are refused.
constexpr uint64_t kMaxStrmReqItems = 50;

// Takes g_mu itself, so callers must not hold it. The request is recorded before the refusal is
// applied, which keeps refused ones visible in the history.
bool take_chan_req(mrl_call_t* call, MrlChanReq r, mrl_call_subscribe_fn cb, void* user_data) {
  std::lock_guard<std::mutex> g(g_mu);
  r.refused = g_refuse_chan;
  g_chan_reqs.push_back(r);
  if (r.refused) return false;
  osm_obj_retain(call, kChanOwner, __FILE__, __LINE__);
  g_open_chan.push_back({call, cb, user_data});
  return true;
}

// The caller owns the returned array. A member whose id cannot be created is skipped, so the array
// may be shorter than the list.
osm_array_t* peer_ids(const std::vector<MrlChanMember>& members) {
  osm_array_t* a = osm_array_create(nullptr);
  for (const MrlChanMember& m : members) {
    mrl_peer_id_t* p = mrl_peer_id_create_with_str(m.first.c_str(), m.second.c_str());
    if (!p) continue;
    osm_array_obj_add(a, p);
    mrl_peer_id_release(p);
  }
  return a;
}

// Copies the subscription out under the lock, so its handlers can be called after the lock is
// gone.
bool find_subs(mrl_call_t* call, const std::string& chan, mrl_call_chan_subs_param_t* out) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_subs.find({call, chan});
  if (it == g_subs.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

bool mrl_call_subscribe_channel(mrl_call_t* call, const mrl_call_chan_subs_param_t* param, mrl_call_subscribe_fn cb,
                                void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call)");
    return false;
  }
  if (!param) {
    OSM_LOG_ASSERT("Invalid param (subscribe param)");
    return false;
  }
  // The bounded length keeps the read inside the array when the name fills it without a
  // terminator.
  const std::string chan(param->chan_name, strnlen(param->chan_name, sizeof(param->chan_name)));
  if (chan.empty()) {
    OSM_LOG(OSM_LOG_MAJ, "mCALL", "[call:%s] cannot subscribe channel. invalid channel name", mrl_call_get_name(call));
    return false;
  }
  MrlChanReq r;
  r.call = call;
  r.subscribe = true;
  r.chan = chan;
  r.noti_type = param->noti_type;
  r.rx_media_update = param->rx_media_update;
  // A refused request returns before the map is touched, so an earlier subscription to the channel
  // keeps its handlers. The lock is taken only afterwards because take_chan_req locks it too.
  if (!take_chan_req(call, r, cb, user_data)) return false;
  std::lock_guard<std::mutex> g(g_mu);
  // Stored on acceptance, before the request completes, so updates can be delivered while it is
  // still open.
  g_subs[{call, chan}] = *param;
  return true;
}

// Records the request but leaves the stored subscription in place; a test can still deliver
// updates to its handlers until the channel reset.
bool mrl_call_unsubscribe_channel(mrl_call_t* call, const char* chan_name, mrl_call_subscribe_fn cb, void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call)");
    return false;
  }
  if (!chan_name || !chan_name[0]) {
    OSM_LOG_ASSERT("Invalid param (chann_name)");
    return false;
  }
  MrlChanReq r;
  r.call = call;
  r.chan = chan_name;
  return take_chan_req(call, r, cb, user_data);
}

std::vector<MrlChanReq> mrl_call_standin_chan_reqs(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_chan_reqs;
}

void mrl_call_standin_refuse_chan_req(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_chan = refuse;
}

// Completes the oldest requests first. A negative count means all and a larger one is cut to what
// is open: with three open, a count of 2 completes the first two and leaves the third, and 5
// completes all three.
int32_t mrl_call_standin_complete_chan_reqs(int32_t result, int32_t rel_code, int32_t count) {
  std::vector<OpenChanReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    const size_t n = count < 0 ? g_open_chan.size() : std::min(g_open_chan.size(), static_cast<size_t>(count));
    open.assign(g_open_chan.begin(), g_open_chan.begin() + static_cast<std::ptrdiff_t>(n));
    g_open_chan.erase(g_open_chan.begin(), g_open_chan.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const OpenChanReq& r : open) {
    // Goes through the call's own event function instead of a task posted here. The reference is
    // dropped only after it returns.
    _mrl_call_event_release_subscribe_completion(r.call, result, rel_code, r.cb, r.user_data);
    osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
  }
  return static_cast<int32_t>(open.size());
}

// Returns false when the channel has no subscription or its subscription has no participants
// handler, so a test notices an update that nobody would receive.
bool mrl_call_standin_chan_participants(mrl_call_t* call, const std::string& chan,
                                        const std::vector<MrlChanMember>& joined,
                                        const std::vector<MrlChanMember>& left) {
  mrl_call_chan_subs_param_t p{};
  if (!find_subs(call, chan, &p) || !p.on_participants_update) return false;
  osm_array_t* j = peer_ids(joined);
  osm_array_t* l = peer_ids(left);
  _mrl_call_event_release_chan_participants_update(call, chan.c_str(), j, l, p.on_participants_update, p.user_data);
  // The event function has been given the arrays by now, and these calls drop the references held
  // here.
  osm_array_release(j);
  osm_array_release(l);
  return true;
}

bool mrl_call_standin_chan_media(mrl_call_t* call, const std::string& chan, const std::vector<MrlChanMedia>& updates) {
  mrl_call_chan_subs_param_t p{};
  if (!find_subs(call, chan, &p) || !p.on_media_update) return false;
  osm_array_t* a = osm_array_create(nullptr);
  for (const MrlChanMedia& u : updates) {
    mrl_peer_id_t* id = mrl_peer_id_create_with_str(u.member.first.c_str(), u.member.second.c_str());
    if (!id) continue;
    // The media item's member is the member's identity.
    mrl_conf_member_media_t* m = mrl_conf_member_media_create(id, u.prev_media, u.media);
    // The id is released whether or not the media item was created, so the early continue below
    // leaks nothing.
    mrl_peer_id_release(id);
    if (!m) continue;
    osm_array_obj_add(a, m);
    mrl_conf_member_media_release(m);
  }
  _mrl_call_event_release_chan_media_update(call, chan.c_str(), a, p.on_media_update, p.user_data);
  osm_array_release(a);
  return true;
}

// Open requests are dropped without a completion, and the subscriptions go too, so later updates
// find no handler until a channel is subscribed again.
void mrl_call_standin_chan_reset(void) {
  std::vector<OpenChanReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_chan);
    g_chan_reqs.clear();
    g_subs.clear();
    g_refuse_chan = false;
  }
  for (const OpenChanReq& r : open) osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
}

// Checks and records a request for participants' streams. Size errors are logged and not recorded,
// while a refusal set by a test is recorded and marked.
bool mrl_call_request_participants_streams(mrl_call_t* call, osm_array_t* items, mrl_call_strm_req_result_fn cb,
                                           void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("null-call");
    return false;
  }
  if (!items) {
    OSM_LOG_ASSERT("null-participants");
    return false;
  }
  const uint64_t n = osm_array_get_count(items);
  if (n > kMaxStrmReqItems) {
    OSM_LOG(OSM_LOG_MAJ, "mCALL", "cannot request participants streams. request too big (%zu)", static_cast<size_t>(n));
    return false;
  }
  if (n == 0) {
    OSM_LOG(OSM_LOG_CRIT, "mCALL", "cannot request participants streams. no participants specified");
    return false;
  }
  MrlStrmReq r;
  r.call = call;
  r.with_completion = cb != nullptr;
  for (uint64_t i = 0; i < n; ++i) {
    auto* q = static_cast<mrl_call_vid_strm_req_t*>(osm_array_obj_get(items, static_cast<int32_t>(i)));
    // Null entries are passed over, so the recorded list can be shorter than the array that was
    // counted.
    if (!q) continue;
    MrlStrmReqItem it;
    it.userid = q->userid ? osm_ostr_get_str(q->userid) : "";
    it.svc_id = q->svc_id ? osm_ostr_get_str(q->svc_id) : "";
    // Tells a missing sub-group from an empty one, which the text alone would not show.
    it.has_sub_grp = q->sub_grp != nullptr;
    it.sub_grp = q->sub_grp ? osm_ostr_get_str(q->sub_grp) : "";
    it.res = q->res;
    it.type = q->type;
    it.media = q->media;
    r.items.push_back(it);
  }
  std::lock_guard<std::mutex> g(g_mu);
  r.refused = g_refuse_strm;
  g_strm_reqs.push_back(r);
  if (r.refused) return false;
  // Without a callback there is nothing to complete, so the request stays out of the open list and
  // out of the count returned by the completion.
  if (cb) {
    osm_obj_retain(call, kChanOwner, __FILE__, __LINE__);
    osm_array_retain(items);
    g_open_strm.push_back({call, items, cb, user_data});
  }
  return true;
}

std::vector<MrlStrmReq> mrl_call_standin_strm_reqs(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_strm_reqs;
}

void mrl_call_standin_refuse_strm_req(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse_strm = refuse;
}

// Takes requests from the front by the same count rule as the channel requests, and passes one
// result and description to each of them.
int32_t mrl_call_standin_complete_strm_reqs(int32_t result, const char* desc, int32_t count) {
  std::vector<OpenStrmReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    const size_t n = count < 0 ? g_open_strm.size() : std::min(g_open_strm.size(), static_cast<size_t>(count));
    open.assign(g_open_strm.begin(), g_open_strm.begin() + static_cast<std::ptrdiff_t>(n));
    g_open_strm.erase(g_open_strm.begin(), g_open_strm.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const OpenStrmReq& r : open) {
    _mrl_call_release_request_participants_streams_result(r.call, result, desc, r.items, r.cb, r.user_data);
    // Both references are dropped after the result has been delivered, since the delivery uses the
    // array and the call.
    osm_array_release(r.items);
    osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
  }
  return static_cast<int32_t>(open.size());
}

// Open requests hold an array as well as a call, so both are released here; their callbacks do not
// run.
void mrl_call_standin_strm_reqs_reset(void) {
  std::vector<OpenStrmReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_strm);
    g_strm_reqs.clear();
    g_refuse_strm = false;
  }
  for (const OpenStrmReq& r : open) {
    osm_array_release(r.items);
    osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
  }
}
