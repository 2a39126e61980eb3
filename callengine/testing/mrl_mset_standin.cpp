// Stand-ins of the media-set layer and the data sessions for test programs
// (see mrl_mset_standin.h). Never linked into a product library.
#include "callengine/testing/mrl_mset_standin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "callengine/call/mrl_call_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

// Fakes data sessions that have no transport beneath them. A session is a reference-counted object
// that notes what it is asked, while open completions and events are posted to its call's callback
// queue, as tasks or as packs for mrc_priv_release_data_sess_event. Tests steer it through
// process-wide settings, such as the open mode, and play the remote side with the
// mrl_standin_data_sess_* functions. A session without a call has no queue, so it reports nothing.
const char kOwner[] = "dflt-user";

// Raised in data_sess_new and lowered as the last step of data_sess_destroy, so 0 means that the
// finalizers have run as well.
std::atomic<int32_t> g_sessions{0};

void drop_ref(void* obj) {
  if (obj) osm_obj_release(obj, kOwner, __FILE__, __LINE__);
}

}  // namespace


// ---- data sessions --------------------------------------------------------------

namespace {

// Do not release a session while holding this: the last release runs data_sess_destroy, which
// locks it again, and the mutex is not recursive.
std::mutex g_ds_mu;  // the settings, the live list and each session's records
int32_t g_open_mode = MRL_STANDIN_OPEN_OK;
bool g_refuse_create = false;
bool g_reject_ok = true;
// Atomic because mrl_data_sess_send_frame reads it before deciding whether to lock.
std::atomic<bool> g_keep_frames{true};
std::vector<std::string> g_rejects;
std::vector<mrl_data_sess_t*> g_live;  // not retained; each leaves in its destroy

}  // namespace

struct mrl_data_sess {
  osm_obj_t obj;
  char desc[128];
  int32_t dir;
  uint32_t stream_id;
  int32_t type;
  mrl_call_t* call;  // retained, or none
  // Written with release order and read with acquire order on the send path, so senders on other
  // threads see an open session properly.
  std::atomic<int32_t> status{MRL_DATA_SESS_STATUS_CREATED};
  mrl_data_sess_rx_fn rx_cb = nullptr;
  void* rx_user = nullptr;
  mrl_data_sess_finalizer_fn fin = nullptr;
  void* fin_user = nullptr;
  mrl_data_sess_completion_fn open_cb = nullptr;  // a held open
  void* open_user = nullptr;
  // Needed beside open_cb because an open may be held with a null callback.
  bool open_held = false;
  // Counts every accepted frame, including those whose bytes are not kept.
  std::atomic<uint64_t> frame_count{0};
  std::vector<std::string> frames;
  std::string dest;
  MrlDataSessRecord rec;  // what the data transport handed the session
};

namespace {

// Runs when the last reference goes. The session leaves the live list first, so
// mrl_standin_data_sess_find can no longer come across it while it is torn down.
void data_sess_destroy(void* arg) {
  auto* d = static_cast<mrl_data_sess*>(arg);
  {
    std::lock_guard<std::mutex> g(g_ds_mu);
    g_live.erase(std::remove(g_live.begin(), g_live.end(), d), g_live.end());
  }
  // Called with the lock released, so the finalizer may use functions that take it, and before the
  // call's reference is dropped, so the call still exists.
  if (d->fin) d->fin(d->fin_user);
  if (d->call) osm_obj_release(d->call, kOwner, __FILE__, __LINE__);
  delete d;
  --g_sessions;
}

// Shared by all creators. The description joins direction, stream id and service id: TX, 12 and
// "chat" give "TX12chat", cut to fit the 128 bytes.
mrl_data_sess_t* data_sess_new(mrl_call_t* call, int32_t dir, const char* svc_id, uint32_t stream_id, int32_t type) {
  auto* d = new mrl_data_sess{};
  osm_obj_init(d, "data-sess", data_sess_destroy, d);
  snprintf(d->desc, sizeof(d->desc), "%s%u%s", dir == MRL_DATA_SESS_DIR_TX ? "TX" : "RX", stream_id,
           svc_id ? svc_id : "");
  d->dir = dir;
  d->stream_id = stream_id;
  // A type outside the known range falls back to 0 instead of failing the create.
  d->type = type >= 0 && type <= MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE ? type : 0;
  // If the call cannot be retained, the session is still made, but as one without a call.
  if (call && osm_obj_retain(call, kOwner, __FILE__, __LINE__)) d->call = call;
  ++g_sessions;
  std::lock_guard<std::mutex> g(g_ds_mu);
  // Listed last, so a search from another thread never meets a session whose direction and stream
  // id are not set yet.
  g_live.push_back(d);
  return d;
}

// Used by both creates and by the reject, so refusing creates makes rejects answer false as well.
// Both ends of the stream id range are allowed.
bool create_args_ok(mrl_call_t* call, const char* svc_id, uint32_t stream_id) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call is null)");
    return false;
  }
  if (!svc_id) {
    OSM_LOG_ASSERT("Invalid param (service_id is null)");
    return false;
  }
  if (stream_id < MRL_DATA_SESS_STREAM_ID_MIN || stream_id > MRL_DATA_SESS_STREAM_ID_MAX) {
    OSM_LOG_ASSERT("Invalid param (stream id: %u)", stream_id);
    return false;
  }
  std::lock_guard<std::mutex> g(g_ds_mu);
  return !g_refuse_create;
}

// One data-session event of `sess` through the call's delivery on the
// callback queue.
osm_ova_t* event_pack(mrl_call_t* call, int32_t kind, mrl_data_sess_t* sess) {
  // The pack carries the call and the session as pointers with a reference taken for each, which
  // the function that unpacks it has to give back. Without a call there is nowhere to deliver, so
  // the result is null and callers drop the event.
  if (!call || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return nullptr;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "data-sess-evt");
  // Field order is a contract with the reader: kind, line, call, session, then whatever the kind
  // adds.
  osm_ova_put<int32_t>(ova, kind);
  osm_ova_put<int32_t>(ova, __LINE__);
  osm_ova_put(ova, call);
  if (sess) mrl_data_sess_retain(sess);
  // Written even when null, as for an incoming stream, so the fields after it keep their places.
  osm_ova_put(ova, sess);
  return ova;
}

void post_event(mrl_call_t* call, osm_ova_t* ova) {
  if (ova) osm_workqueue_async(_mrl_call_get_cbq(call), mrc_priv_release_data_sess_event, ova);
}

// Holds its own session reference, so the session outlives the wait in the queue even if the test
// lets go of it.
struct OpenCompletion {
  mrl_data_sess_t* sess;  // retained
  mrl_data_sess_completion_fn cb;
  void* user;
  bool failed;
};

void open_completion_task(void* arg) {
  auto* c = static_cast<OpenCompletion*>(arg);
  // The callback gets 1 for a failed open and 0 for a good one. The session is released only
  // afterwards, so it is alive throughout the callback.
  if (c->cb) c->cb(c->failed ? 1 : 0, c->user);
  mrl_data_sess_release(c->sess);
  delete c;
}

// Completes the open on the callback queue; with `opened`, a successful one
// then reports OPENED, as the session's transport would.
void complete_open(mrl_data_sess_t* d, mrl_data_sess_completion_fn cb, void* user, bool failed, bool opened) {
  // Without a call there is no queue to complete on: the callback never runs and the status stays
  // as it was.
  if (!d->call) return;
  mrl_data_sess_retain(d);
  osm_workqueue_async(_mrl_call_get_cbq(d->call), open_completion_task, new OpenCompletion{d, cb, user, failed});
  // Queued after the completion, but the status itself changes at once, so frames are accepted
  // even before the completion callback has run.
  if (!failed && opened) mrl_standin_data_sess_status(d, MRL_DATA_SESS_STATUS_OPENED);
}

struct DestCompletion {
  mrl_data_sess_completion_fn cb;
  void* user;
};

void dest_completion_task(void* arg) {
  auto* c = static_cast<DestCompletion*>(arg);
  // No null check is needed, as mrl_data_sess_set_dest_user posts this task only when it has a
  // callback.
  c->cb(0, c->user);
  delete c;
}

}  // namespace

// Makes a transmit session without a call. It counts as alive and can be given a status, but its
// events go nowhere. A null desc keeps the generated description.
mrl_data_sess_t* mrl_standin_data_sess_create(const char* desc) {
  mrl_data_sess_t* d = data_sess_new(nullptr, MRL_DATA_SESS_DIR_TX, "", MRL_DATA_SESS_STREAM_ID_MIN, 0);
  if (desc) snprintf(d->desc, sizeof(d->desc), "%s", desc);
  return d;
}
int32_t mrl_standin_data_sess_alive(void) { return g_sessions.load(); }

mrl_data_sess_t* mrl_call_data_sess_tx_create(mrl_call_t* call, const char* svc_id, uint32_t stream_id, int32_t type) {
  if (!create_args_ok(call, svc_id, stream_id)) return nullptr;
  return data_sess_new(call, MRL_DATA_SESS_DIR_TX, svc_id, stream_id, type);
}

// Receive sessions have type 0; their data comes from mrl_standin_data_sess_deliver.
mrl_data_sess_t* mrl_call_data_sess_rx_create(mrl_call_t* call, const char* svc_id, uint32_t stream_id,
                                              mrl_data_sess_rx_fn rx_cb, void* user_data) {
  if (!create_args_ok(call, svc_id, stream_id)) return nullptr;
  mrl_data_sess_t* d = data_sess_new(call, MRL_DATA_SESS_DIR_RX, svc_id, stream_id, 0);
  d->rx_cb = rx_cb;
  d->rx_user = user_data;
  return d;
}

bool mrl_call_data_sess_rx_reject(mrl_call_t* call, const char* svc_id, uint32_t stream_id, int32_t close_reason) {
  if (!create_args_ok(call, svc_id, stream_id)) return false;
  if (close_reason <= 0) {
    OSM_LOG_ASSERT("Invalid param (close_reason is undefined)");
    return false;
  }
  std::lock_guard<std::mutex> g(g_ds_mu);
  // Noted as service/stream/reason, for example "chat/12/3", even when the answer is set to false.
  g_rejects.push_back(std::string(svc_id) + "/" + std::to_string(stream_id) + "/" + std::to_string(close_reason));
  return g_reject_ok;
}

bool mrl_data_sess_retain(mrl_data_sess_t* sess) { return sess && osm_obj_retain(sess, kOwner, __FILE__, __LINE__); }
void mrl_data_sess_release(mrl_data_sess_t* sess) { drop_ref(sess); }

// Accepted only in CREATED. REFUSE answers false and never calls cb; FAIL answers true and reports
// the failure through cb, leaving the status at CREATED.
bool mrl_data_sess_open(mrl_data_sess_t* sess, mrl_data_sess_completion_fn cb, void* user_data) {
  if (!sess || sess->status.load() != MRL_DATA_SESS_STATUS_CREATED) return false;
  int32_t mode;
  {
    std::lock_guard<std::mutex> g(g_ds_mu);
    mode = g_open_mode;
    if (mode == MRL_STANDIN_OPEN_REFUSE) return false;
    // The open stays pending, with the status still CREATED, until
    // mrl_standin_data_sess_complete_open is called.
    if (mode == MRL_STANDIN_OPEN_HOLD) {
      sess->open_cb = cb;
      sess->open_user = user_data;
      sess->open_held = true;
      return true;
    }
  }
  complete_open(sess, cb, user_data, mode == MRL_STANDIN_OPEN_FAIL, true);
  return true;
}

// Takes frames only on a transmit session that is OPENED, so a frame sent too early or after
// closing began is refused and not counted.
bool mrl_data_sess_send_frame(mrl_data_sess_t* sess, const mrl_data_sess_send_frm_t* frame) {
  if (!sess || !frame || sess->dir != MRL_DATA_SESS_DIR_TX) return false;
  if (sess->status.load(std::memory_order_acquire) != MRL_DATA_SESS_STATUS_OPENED) return false;
  sess->frame_count.fetch_add(1, std::memory_order_relaxed);
  if (g_keep_frames) {
    std::lock_guard<std::mutex> g(g_ds_mu);
    // Copies the bytes by length, so zero bytes inside a frame are kept.
    sess->frames.emplace_back(static_cast<const char*>(frame->data), frame->len);
  }
  return true;
}

// The destination is stored at once and cb follows on the callback queue, always with 0. Closing
// and closed sessions refuse it.
bool mrl_data_sess_set_dest_user(mrl_data_sess_t* sess, const char* userid, const char* svc_id,
                                 mrl_data_sess_completion_fn cb, void* user_data) {
  if (!sess || sess->dir != MRL_DATA_SESS_DIR_TX || !sess->call) return false;
  const int32_t st = sess->status.load();
  if (st == MRL_DATA_SESS_STATUS_CLOSING || st == MRL_DATA_SESS_STATUS_CLOSED) return false;
  {
    std::lock_guard<std::mutex> g(g_ds_mu);
    // "bob" with service "chat" is kept as "bob@chat", and with a null service as "bob@". A null
    // user id clears the destination.
    sess->dest = userid ? std::string(userid) + "@" + (svc_id ? svc_id : "") : "";
  }
  if (cb) osm_workqueue_async(_mrl_call_get_cbq(sess->call), dest_completion_task, new DestCompletion{cb, user_data});
  return true;
}

// Only one finalizer is kept: a later call replaces it, and a null fn removes it.
void mrl_data_sess_set_finalizer(mrl_data_sess_t* sess, mrl_data_sess_finalizer_fn fn, void* user_data) {
  if (!sess) return;
  sess->fin = fn;
  sess->fin_user = user_data;
}

const char* mrl_data_sess_get_desc(mrl_data_sess_t* sess) { return sess ? sess->desc : nullptr; }
osm_obj_t* mrl_data_sess_get_obj(mrl_data_sess_t* sess) { return sess ? &sess->obj : nullptr; }
int32_t mrl_data_sess_get_direction(mrl_data_sess_t* sess) { return sess ? sess->dir : 0; }
uint32_t mrl_data_sess_get_stream_id(mrl_data_sess_t* sess) { return sess ? sess->stream_id : 0; }

MrlDataSessRecord mrl_standin_data_sess_record(mrl_data_sess_t* sess) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  return sess ? sess->rec : MrlDataSessRecord{};
}

void _mrl_data_sess_register_userid_query_cb(mrl_data_sess_t* sess, mrl_mxtp_trans_userid_query_fn query, void* ctx) {
  if (!sess) return;
  std::lock_guard<std::mutex> g(g_ds_mu);
  // Counts every registration, while only the latest query and context are kept.
  sess->rec.query_regs++;
  sess->rec.query = query;
  sess->rec.query_ctx = ctx;
}

void _mrl_data_sess_dispatch_cir_event(mrl_data_sess_t* sess, cir_event_t* event) {
  if (!sess || !event) return;
  std::lock_guard<std::mutex> g(g_ds_mu);
  // Only the id is kept, so the event need not outlive this call.
  sess->rec.events.push_back(event->id);
}

void _mrl_data_sess_request_stat(mrl_data_sess_t* sess) {
  if (!sess) return;
  std::lock_guard<std::mutex> g(g_ds_mu);
  sess->rec.stat_requests++;
}

const char* mrl_data_sess_evt_str(int32_t evt) {
  switch (evt) {
    case MRL_DATA_SESS_EVT_INCOMING: return "INCOMING";
    case MRL_DATA_SESS_EVT_STATUS_CHANGED: return "STATUS_CHANGED";
    case MRL_DATA_SESS_EVT_EXCEPTION: return "EXCEPTION";
    default: return "unknown-mrl-data-sess-evt";
  }
}

const char* mrl_data_sess_exception_str(int32_t exception) {
  switch (exception) {
    case MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA: return "TOO_LONG_QUEUED_DATA";
    case MRL_DATA_SESS_EXCEPTION_OVER_RECEIVABLE_BYTES: return "OVER_RECEIVABLE_BYTES";
    default: return "unknown-mrl-data-sess-exception";
  }
}

// Read at each open, so it does not affect opens that are already held.
void mrl_standin_data_sess_set_open(int32_t mode) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  g_open_mode = mode;
}

void mrl_standin_data_sess_refuse_create(bool refuse) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  g_refuse_create = refuse;
}

void mrl_standin_data_sess_set_reject_answer(bool ok) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  g_reject_ok = ok;
}

void mrl_standin_data_sess_keep_frames(bool keep) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  g_keep_frames = keep;
}

// Restores the settings and clears the rejects. Live sessions, their records and any held opens
// are left alone.
void mrl_standin_data_sess_reset(void) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  g_open_mode = MRL_STANDIN_OPEN_OK;
  g_refuse_create = false;
  g_reject_ok = true;
  g_keep_frames = true;
  g_rejects.clear();
}

mrl_data_sess_t* mrl_standin_data_sess_find(int32_t dir, uint32_t stream_id) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  // Searches from the newest, so when a stream id was used again the latest session is found. The
  // result is retained and the caller must release it.
  for (auto it = g_live.rbegin(); it != g_live.rend(); ++it) {
    if ((*it)->dir == dir && (*it)->stream_id == stream_id && mrl_data_sess_retain(*it)) return *it;
  }
  return nullptr;
}

void mrl_standin_data_sess_complete_open(mrl_data_sess_t* sess, bool failed) {
  mrl_data_sess_completion_fn cb;
  void* user;
  {
    std::lock_guard<std::mutex> g(g_ds_mu);
    if (!sess->open_held) return;
    // Cleared under the lock, so a held open completes only once even if two threads try.
    sess->open_held = false;
    cb = sess->open_cb;
    user = sess->open_user;
  }
  // A held open does not report OPENED by itself; the test does that with
  // mrl_standin_data_sess_status.
  complete_open(sess, cb, user, failed, false);
}

// Moves the session to any status, without checking the transition.
void mrl_standin_data_sess_status(mrl_data_sess_t* sess, int32_t status, int32_t close_reason) {
  // Stored before the event is queued, so a handler that reads the session does not find the old
  // status.
  sess->status.store(status, std::memory_order_release);
  osm_ova_t* ova = event_pack(sess->call, MRL_DATA_SESS_EVT_STATUS_CHANGED, sess);
  if (!ova) return;
  osm_ova_put<int32_t>(ova, status);
  // The reason is packed only for CLOSING, so the reader must look at the status before it expects
  // one.
  if (status == MRL_DATA_SESS_STATUS_CLOSING) osm_ova_put<int32_t>(ova, close_reason);
  post_event(sess->call, ova);
}

void mrl_standin_data_sess_exception(mrl_data_sess_t* sess, int32_t exception, bool on) {
  osm_ova_t* ova = event_pack(sess->call, MRL_DATA_SESS_EVT_EXCEPTION, sess);
  if (!ova) return;
  osm_ova_put<int32_t>(ova, exception);
  osm_ova_put<uint8_t>(ova, on ? 1 : 0);
  post_event(sess->call, ova);
}

// Announces a stream from the far end without creating a session for it. The service id, stream id
// and type follow the empty session field, and a null service id is sent as "".
void mrl_standin_data_sess_incoming(mrl_call_t* call, uint32_t stream_id, const char* svc_id, int32_t type) {
  osm_ova_t* ova = event_pack(call, MRL_DATA_SESS_EVT_INCOMING, nullptr);
  if (!ova) return;
  osm_ostr_t* s = osm_ostr_create_with_str(nullptr, svc_id ? svc_id : "");
  osm_ova_put_obj(ova, s);
  osm_ostr_release(s);
  osm_ova_put<uint32_t>(ova, stream_id);
  osm_ova_put<int32_t>(ova, type);
  post_event(call, ova);
}

// Calls the receive callback directly on the test's thread, without the lock and whatever the
// session's status. False means that the session has no callback.
bool mrl_standin_data_sess_deliver(mrl_data_sess_t* sess, const void* data, uint64_t len, uint64_t timestamp,
                                   uint64_t offset) {
  if (!sess->rx_cb) return false;
  mrl_data_sess_rcvd_data_t r{};
  r.data = static_cast<const uint8_t*>(data);
  r.len = len;
  r.timestamp = timestamp;
  r.offset = offset;
  r.src_offset = offset;
  // Keeps the session alive if the callback releases the last other reference.
  mrl_data_sess_retain(sess);
  sess->rx_cb(sess, &r, sess->rx_user);
  mrl_data_sess_release(sess);
  return true;
}

// A copy; frames sent while keeping was off are missing here but still show in the frame count.
std::vector<std::string> mrl_standin_data_sess_frames(mrl_data_sess_t* sess) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  return sess->frames;
}

uint64_t mrl_standin_data_sess_frame_count(mrl_data_sess_t* sess) { return sess->frame_count.load(); }

std::string mrl_standin_data_sess_dest(mrl_data_sess_t* sess) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  return sess->dest;
}

// The rejects since the last reset, oldest first.
std::vector<std::string> mrl_standin_data_sess_rejects(void) {
  std::lock_guard<std::mutex> g(g_ds_mu);
  return g_rejects;
}
