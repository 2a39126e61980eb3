// Link-time doubles (--wrap) of call control's application-data sending,
// channel subscriptions and participants' stream requests; see
// sonavi_call_ctrl_double.h.
#include "sdk/core/testing/sonavi_call_ctrl_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_error.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_call_send_app_data) __wrap_mrl_call_send_app_data;
extern "C" decltype(mrl_call_subscribe_channel) __wrap_mrl_call_subscribe_channel;
extern "C" decltype(mrl_call_unsubscribe_channel) __wrap_mrl_call_unsubscribe_channel;
extern "C" decltype(mrl_call_request_participants_streams) __wrap_mrl_call_request_participants_streams;

namespace {

// One accepted request waiting for its completion; call is retained for as long as the entry
// lives.
struct OpenReq {
  mrl_call_t* call;
  mrl_call_app_data_result_fn cb;
  void* user_data;
};

// Guards all the records, open lists and refusal flags here, those of channels and streams further
// down included. It is released before completions and updates are handed on, so a callback may
// call back into these functions without a deadlock.
std::mutex g_mu;
std::vector<MrlAppDataSent> g_sent;
std::vector<OpenReq> g_open;
bool g_refuse = false;

struct Completion {
  OpenReq req;
  int32_t result;
};

// Runs on the call's callback queue and ends the life of the entry: the reference taken when the
// request was accepted is dropped only after cb has used the call.
void complete_task(void* arg) {
  auto* c = static_cast<Completion*>(arg);
  if (c->req.cb) c->req.cb(c->req.call, nullptr, c->result, c->req.user_data);
  osm_obj_release(c->req.call, "ad-standin", __FILE__, __LINE__);
  delete c;
}

}  // namespace

extern "C" bool __wrap_mrl_call_send_app_data(mrl_call_t* call, const mrl_call_app_data_t* data, osm_array_t* targets,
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
  // Unlike channel and stream requests, a refused one leaves no record here.
  if (g_refuse) {
    osm_error_set(err, 500, 2, "refused by the test");
    return false;
  }
  // Copies type and bytes, since the caller's buffers need not outlive this call; the length is
  // passed explicitly, so data may hold zero bytes.
  MrlAppDataSent s{call, data->data_type ? data->data_type : "",
                   std::string(reinterpret_cast<const char*>(data->data), data->len), {}};
  const int32_t n = targets ? static_cast<int32_t>(osm_array_get_count(targets)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* t = static_cast<mrl_call_app_data_tgt_t*>(osm_array_obj_get(targets, i));
    s.targets.emplace_back(osm_ostr_get_str(t->userid), t->svc_id ? osm_ostr_get_str(t->svc_id) : "");
  }
  g_sent.push_back(std::move(s));
  // This reference belongs to the g_open entry. The g_sent record holds a bare pointer, which
  // stays there after the completion, until the reset.
  osm_obj_retain(call, "ad-standin", __FILE__, __LINE__);
  g_open.push_back({call, cb, user_data});
  return true;
}

std::vector<MrlAppDataSent> mrl_call_standin_app_data_sent(void) {
  std::lock_guard<std::mutex> g(g_mu);
  return g_sent;
}

void mrl_call_standin_refuse_app_data(bool refuse) {
  std::lock_guard<std::mutex> g(g_mu);
  g_refuse = refuse;
}

// Returns the number of completions queued, which may not have run yet on return. With three open
// requests it gives 3 and a second call gives 0, since the list was emptied; the records in g_sent
// stay.
int32_t mrl_call_standin_complete_app_data(int32_t result) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open);
  }
  for (const OpenReq& r : open) osm_workqueue_async(_mrl_call_get_cbq(r.call), complete_task, new Completion{r, result});
  return static_cast<int32_t>(open.size());
}

void mrl_call_standin_app_data_reset(void) {
  std::vector<OpenReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open);
    g_sent.clear();
    g_refuse = false;
  }
  // Released outside the lock, since dropping a last reference can run the call's own teardown.
  for (const OpenReq& r : open) osm_obj_release(r.call, "ad-standin", __FILE__, __LINE__);
}

// ---- conference channels and participants' streams --------------------------

namespace {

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

// Exists only for a request with a callback; items is kept because the result delivery is given
// the same array.
struct OpenStrmReq {
  mrl_call_t* call;     // retained
  osm_array_t* items;   // retained
  mrl_call_strm_req_result_fn cb;
  void* user_data;
};
std::vector<MrlStrmReq> g_strm_reqs;
std::vector<OpenStrmReq> g_open_strm;
bool g_refuse_strm = false;

constexpr const char* kChanOwner = "chan-standin";
constexpr uint64_t kMaxStrmReqItems = 50;

// Records the request whether or not it is refused, but opens it only when accepted. Flag, record
// and open entry are handled under one lock, so both lists keep the same order of arrival.
bool take_chan_req(mrl_call_t* call, MrlChanReq r, mrl_call_subscribe_fn cb, void* user_data) {
  std::lock_guard<std::mutex> g(g_mu);
  r.refused = g_refuse_chan;
  g_chan_reqs.push_back(r);
  if (r.refused) return false;
  osm_obj_retain(call, kChanOwner, __FILE__, __LINE__);
  g_open_chan.push_back({call, cb, user_data});
  return true;
}

// The caller owns the returned array. Members for which no id could be made are skipped, so it can
// be shorter than the input.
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

// Copies the parameters out, so the caller can deliver through the handler without holding g_mu.
bool find_subs(mrl_call_t* call, const std::string& chan, mrl_call_chan_subs_param_t* out) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_subs.find({call, chan});
  if (it == g_subs.end()) return false;
  *out = it->second;
  return true;
}

}  // namespace

extern "C" bool __wrap_mrl_call_subscribe_channel(mrl_call_t* call, const mrl_call_chan_subs_param_t* param,
                                                  mrl_call_subscribe_fn cb, void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call)");
    return false;
  }
  if (!param) {
    OSM_LOG_ASSERT("Invalid param (subscribe param)");
    return false;
  }
  // chan_name is a fixed array; strnlen bounds the read, so a name that fills it without a
  // terminating zero is still taken whole.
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
  // A refused subscription leaves an earlier one of the same channel in place.
  if (!take_chan_req(call, r, cb, user_data)) return false;
  // take_chan_req has let go of g_mu by now, which it must, as one thread cannot lock a std::mutex
  // twice.
  std::lock_guard<std::mutex> g(g_mu);
  // Stored on acceptance, not on completion, so a test can deliver updates before it completes the
  // request. A second subscription of the channel replaces the handlers.
  g_subs[{call, chan}] = *param;
  return true;
}

extern "C" bool __wrap_mrl_call_unsubscribe_channel(mrl_call_t* call, const char* chan_name, mrl_call_subscribe_fn cb,
                                                    void* user_data) {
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
  // g_subs is left alone, so updates can still be delivered through the latest subscription
  // afterwards.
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

int32_t mrl_call_standin_complete_chan_reqs(int32_t result, int32_t rel_code, int32_t count) {
  std::vector<OpenChanReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    // With three open requests, a count of 2 takes the oldest two and leaves one; 5 or -1 takes
    // all three, and 0 takes none.
    const size_t n = count < 0 ? g_open_chan.size() : std::min(g_open_chan.size(), static_cast<size_t>(count));
    open.assign(g_open_chan.begin(), g_open_chan.begin() + static_cast<std::ptrdiff_t>(n));
    g_open_chan.erase(g_open_chan.begin(), g_open_chan.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (const OpenChanReq& r : open) {
    _mrl_call_event_release_subscribe_completion(r.call, result, rel_code, r.cb, r.user_data);
    // The call must live through the delivery above, so its reference goes last.
    osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
  }
  return static_cast<int32_t>(open.size());
}

bool mrl_call_standin_chan_participants(mrl_call_t* call, const std::string& chan,
                                        const std::vector<MrlChanMember>& joined,
                                        const std::vector<MrlChanMember>& left) {
  mrl_call_chan_subs_param_t p{};
  // False both for a channel without a subscription and for a subscription that gave no
  // participants handler.
  if (!find_subs(call, chan, &p) || !p.on_participants_update) return false;
  osm_array_t* j = peer_ids(joined);
  osm_array_t* l = peer_ids(left);
  _mrl_call_event_release_chan_participants_update(call, chan.c_str(), j, l, p.on_participants_update, p.user_data);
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
    // The id is needed only to build the media item; it is released before the null check so that
    // both paths free it.
    mrl_peer_id_release(id);
    if (!m) continue;
    osm_array_obj_add(a, m);
    mrl_conf_member_media_release(m);
  }
  _mrl_call_event_release_chan_media_update(call, chan.c_str(), a, p.on_media_update, p.user_data);
  osm_array_release(a);
  return true;
}

void mrl_call_standin_chan_reset(void) {
  std::vector<OpenChanReq> open;
  {
    std::lock_guard<std::mutex> g(g_mu);
    open.swap(g_open_chan);
    g_chan_reqs.clear();
    // The keys are bare call pointers: without this, a new call at a reused address would find the
    // handlers of an old one.
    g_subs.clear();
    g_refuse_chan = false;
  }
  for (const OpenChanReq& r : open) osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
}

extern "C" bool __wrap_mrl_call_request_participants_streams(mrl_call_t* call, osm_array_t* items,
                                                             mrl_call_strm_req_result_fn cb, void* user_data) {
  if (!call) {
    OSM_LOG_ASSERT("null-call");
    return false;
  }
  if (!items) {
    OSM_LOG_ASSERT("null-participants");
    return false;
  }
  const uint64_t n = osm_array_get_count(items);
  // 50 items pass and 51 are rejected. Requests rejected here or for being empty are not recorded,
  // unlike those the test refuses.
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
    // Null entries are skipped, so the record can hold fewer items than the request.
    if (!q) continue;
    MrlStrmReqItem it;
    it.userid = q->userid ? osm_ostr_get_str(q->userid) : "";
    it.svc_id = q->svc_id ? osm_ostr_get_str(q->svc_id) : "";
    // Tells a null sub_grp from an empty one, as both give an empty string below.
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
  // A request without a callback is recorded and accepted but never opened, so completing does not
  // count it.
  if (cb) {
    osm_obj_retain(call, kChanOwner, __FILE__, __LINE__);
    // Keeps the array alive until the result is delivered or the reset drops it, whatever the
    // caller does with its own reference.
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
    osm_array_release(r.items);
    osm_obj_release(r.call, kChanOwner, __FILE__, __LINE__);
  }
  return static_cast<int32_t>(open.size());
}

// Covers stream requests alone; application data and channels each have their own reset.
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
