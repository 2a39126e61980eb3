// Data sessions (see mrl_data_sess.h).
#include "callengine/stream/mrl_data_sess.h"

#include "callengine/stream/mrl_data_sess_int.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

#include "callengine/call/mrl_call_util.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "mDATASESS";
const char kOwner[] = "mDATASESS";
using ull = unsigned long long;

// Events of the call's event queue the session follows.
constexpr uint32_t kEvtCallReleased = 105;
constexpr uint32_t kEvtPartiUpdated = 108;

// Period of the timer that drops waiting frames: 10 s, both for its first run and for the repeats.
constexpr uint64_t kPendingPeriodNs = 10ull * 1000 * 1000 * 1000;
// 10.001 s, slightly longer than the timer period. A frame queued when the timer starts is only
// 10.000 s old at a punctual first tick, so it stays, and the tick at 20 s drops it unless a
// participant update removes or delivers it earlier.
constexpr int64_t kPendingExpireNs = 10001ll * 1000 * 1000;

// Every frame on the wire starts with the sender's timestamp (8 bytes, big
// endian) and its flag byte, so that both reach the receiver unchanged.
constexpr uint32_t kHdrLen = MRL_DATA_SESS_FRAME_HDR_LEN;

// A received frame with its metadata, waiting for a source name or for delivery. It is move-only
// so that the retained frame has one owner at a time. There is no destructor that releases the
// frame: whoever ends up with the record must call free_pending. Move assignment overwrites the
// target's frame pointer without releasing it, so the target must not hold a frame.
struct Pending {
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  Pending(Pending&& o) noexcept { *this = std::move(o); }
  Pending& operator=(Pending&& o) noexcept {
    frame = o.frame;
    o.frame = nullptr;
    rec = o.rec;
    userid = std::move(o.userid);
    svc_id = std::move(o.svc_id);
    has_user = o.has_user;
    has_svc = o.has_svc;
    srcid = o.srcid;
    queued_ns = o.queued_ns;
    return *this;
  }
  cir_frame_t* frame = nullptr;  // retained
  // Its data pointer points into the packet of the frame above, so it is valid only while that
  // frame is held.
  mrl_data_sess_rcvd_data_t rec{};
  std::string userid, svc_id;
  // These tell a missing name from an empty one, which the strings alone cannot do.
  bool has_user = false, has_svc = false;
  uint32_t srcid = 0;
  // Monotonic time of entry into the pending list, from which expiry is counted.
  int64_t queued_ns = 0;
};

}  // namespace

struct mrl_data_sess {
  osm_obj_t obj;
  char desc[128];
  osm_zone_t* zone;
  osm_workqueue_t* wq;
  osm_workqueue_t* cb_wq;
  osm_evtq_t* evtq;
  uint32_t stream_id;
  std::string svc_id;
  int32_t dir;
  // Changed only by transit_status, which runs on wq, and read from other threads through
  // status_of.
  std::atomic<int32_t> status{MRL_DATA_SESS_STATUS_CREATED};
  cir_mxtp_sess_t* mxtp;
  mrl_data_sess_on_status_fn on_status;
  mrl_data_sess_on_stat_fn on_stat;
  mrl_data_sess_on_exception_fn on_exception;
  mrl_data_sess_query_dest_fn on_query_dest;
  void* user_data;
  osm::Mutex fin_mu;
  mrl_data_sess_finalizer_fn fin OSM_GUARDED_BY(fin_mu);
  void* fin_user OSM_GUARDED_BY(fin_mu);
  // The latest statistics report, written on the transport's queue and read
  // from any thread (mrl_data_sess_get_stat), as one set.
  osm::Mutex stat_mu;
  uint64_t stat[4] OSM_GUARDED_BY(stat_mu);
  // True while the session holds a reference to itself, from a successful open until the CLOSED
  // event, so that it outlives a user who lets go early.
  bool self_ref;
  // send only
  int32_t type;
  std::atomic<uint16_t> dest_flags{0};  // byte 0 destination set, byte 1 unicast invalidated
  // The transport id that the destination resolved to. Senders on other threads read it together
  // with dest_flags, hence the atomics.
  std::atomic<uint32_t> dest_id{0};
  // The names behind dest_id, kept so that a participant update can resolve them again. They are
  // used on wq only and therefore need no lock.
  std::string dest_user, dest_svc;
  // receive only
  std::list<Pending> pending;  // newest first
  // Copies of the list's size and payload total for the getters, which may run on other threads;
  // the list itself is left to wq.
  std::atomic<size_t> pending_count{0};
  std::atomic<uint64_t> pending_bytes{0};
  uint64_t pending_max_frames, pending_max_bytes;
  // Counts frames dropped for exceeding the limits, not those that expired.
  uint64_t pending_dropped;
  // Runs while frames wait. It owns one reference to the session, given back in
  // pending_timer_final.
  osm_wqtimer_t* pending_timer;
  mrl_data_sess_rx_fn rx_cb;
  void* rx_user;
  mrl_data_sess_query_src_fn query_src;
  void* query_src_ctx;
};

namespace {

// The two flags are separate bits: 0x0001 becomes 0x0101 when a set destination can no longer be
// resolved, and a successful lookup stores plain 0x0001, which clears the second bit.
constexpr uint16_t kDestSet = 0x0001, kUnicastInvalid = 0x0100;

// Can fail once the session is being released. Tasks that use the session take a reference here
// before they are queued, and the caller backs out when it gets false.
bool retain(mrl_data_sess_t* s) { return osm_obj_retain(s, kOwner, __FILE__, __LINE__); }
void release(mrl_data_sess_t* s) { osm_obj_release(s, kOwner, __FILE__, __LINE__); }
// Pairs with the release store in transit_status, so a thread that sees a new status also sees
// what was written before it.
int32_t status_of(mrl_data_sess_t* s) { return s->status.load(std::memory_order_acquire); }
const char* or_null(const char* s) { return s ? s : "null"; }

// Clears the pointer after releasing, so a second call on the same record does nothing.
void free_pending(Pending& p) {
  if (p.frame) cir_frame_release(p.frame, nullptr, kOwner);
  p.frame = nullptr;
}

void clear_pending(mrl_data_sess_t* s) {
  for (auto& p : s->pending) free_pending(p);
  s->pending.clear();
  s->pending_count = 0;
  s->pending_bytes = 0;
}

// Clearing the pointer lets add_pending start a new timer later. This can be reached from the
// timer's own callback, when a tick removes the last waiting frame.
void stop_pending_timer(mrl_data_sess_t* s) {
  if (!s->pending_timer) return;
  osm_wqtimer_cancel(s->pending_timer);
  osm_wqtimer_release(s->pending_timer);
  s->pending_timer = nullptr;
}

void unsubscribe(mrl_data_sess_t* s);

// Runs when the last reference goes, and also for a session that create_base gave up on halfway,
// which is why each resource is tested before it is released.
void data_sess_destroy(void* arg) {
  auto* s = static_cast<mrl_data_sess_t*>(arg);
  if (s->dir == MRL_DATA_SESS_DIR_RX) {
    clear_pending(s);
    stop_pending_timer(s);
  }
  if (s->mxtp) {
    // The transport keeps the MXTP receive session (and may keep delivering
    // to it) after this session goes: its frame callback, whose context is
    // this record, is taken back before the record's memory is.
    if (s->dir == MRL_DATA_SESS_DIR_RX) cir_mxtp_sess_detach_rx_frame_fn(s->mxtp);
    cir_mxtp_sess_set_userdata(s->mxtp, nullptr);
    cir_mxtp_sess_release(s->mxtp);
  }
  // A session that goes before the call leaves no subscriber behind.
  unsubscribe(s);
  // Released only after unsubscribe, which still needs the queue to take the handlers off.
  if (s->evtq) osm_evtq_release(s->evtq);
  if (s->cb_wq) osm_workqueue_release(s->cb_wq);
  if (s->wq) osm_workqueue_release(s->wq);
  mrl_data_sess_finalizer_fn fin;
  void* fin_user;
  {
    // The finalizer is copied out because the mutex and both fields disappear with the record. It
    // is called after the delete and outside the lock, so it must not touch the session.
    osm::MutexLock g(s->fin_mu);
    fin = s->fin;
    fin_user = s->fin_user;
  }
  osm_zone_t* zone = s->zone;
  delete s;
  if (fin) fin(fin_user);
  if (zone) osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

void unsubscribe(mrl_data_sess_t* s);
void on_parti_updated(osm_evtq_event_t* e);
void on_call_released(osm_evtq_event_t* e);

// Builds the part common to both directions and returns it with one reference, owned by the
// caller. The caller must have checked p for null. Both work queues are required, while the event
// queue is optional.
mrl_data_sess_t* create_base(const mrl_data_sess_param_t* p, int32_t dir) {
  char desc[128];
  // Direction, stream id and service id are joined without separators: TX, 7 and "chat" give
  // "TX7chat". A long service id is cut to fit the buffer.
  snprintf(desc, sizeof desc, "%s%u%s", mrl_data_sess_dir_str(dir), p->stream_id, p->svc_id ? p->svc_id : "");
  osm_zone_t* zone = osm_zone_create(desc);
  if (!zone) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create an data session: failed zone creation");
    return nullptr;
  }
  if (dir != MRL_DATA_SESS_DIR_TX && dir != MRL_DATA_SESS_DIR_RX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create an data session: mem alloc failure");
    osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  // The empty braces make the plain pointer members start as null, which data_sess_destroy relies
  // on when a step below fails.
  auto* s = new mrl_data_sess{};
  osm_obj_init(&s->obj, "data-sess", data_sess_destroy, s);
  memcpy(s->desc, desc, sizeof desc);
  s->zone = zone;
  s->stream_id = p->stream_id;
  s->dir = dir;
  s->svc_id = p->svc_id ? p->svc_id : "";
  s->on_status = p->on_status;
  s->on_stat = p->on_stat;
  s->on_exception = p->on_exception;
  s->on_query_dest = p->on_query_dest;
  s->user_data = p->user_data;
  // Zero in the parameters selects the default limit.
  s->pending_max_frames = p->pending_max_frames ? p->pending_max_frames : MRL_DATA_SESS_PENDING_MAX_FRAMES;
  s->pending_max_bytes = p->pending_max_bytes ? p->pending_max_bytes : MRL_DATA_SESS_PENDING_MAX_BYTES;
  // The member is set only after the retain succeeded, so that the release on failure gives back
  // just what was taken. The same holds for cb_wq and evtq below.
  if (!p->wq || !osm_workqueue_retain(p->wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create an data session: wq retain failure");
    release(s);
    return nullptr;
  }
  s->wq = p->wq;
  if (!p->cb_wq || !osm_workqueue_retain(p->cb_wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create an data session: cb_wq retain failure");
    release(s);
    return nullptr;
  }
  s->cb_wq = p->cb_wq;
  if (p->evtq) {
    if (!osm_evtq_retain(p->evtq)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create an data session: evtq retain failure");
      release(s);
      return nullptr;
    }
    s->evtq = p->evtq;
    // The session is registered without a reference of its own. The handlers therefore retain it
    // before they work, and data_sess_destroy unsubscribes it. Passing wq as the queue keeps
    // participant updates in line with the other work on the pending list.
    osm_evtq_regist_int(s->evtq, s, kEvtPartiUpdated, on_parti_updated, s, s->wq);
    osm_evtq_regist_int(s->evtq, s, kEvtCallReleased, on_call_released, s, s->wq);
  }
  return s;
}

// ---- completions ------------------------------------------------------------------

struct Completion {
  mrl_data_sess_completion_fn cb;
  void* user;
  int32_t result;
};

// Reports a result to the user on cb_wq, 0 for success and 1 for failure. The task carries no
// session, so the callback may run after the session is gone. A null callback is simply skipped.
void fire_completion(mrl_data_sess_t* s, mrl_data_sess_completion_fn cb, void* user, int32_t result) {
  if (!cb) return;
  auto* c = new Completion{cb, user, result};
  osm_workqueue_async(
      s->cb_wq,
      [](void* a) {
        auto* c = static_cast<Completion*>(a);
        c->cb(c->result, c->user);
        delete c;
      },
      c);
}

// ---- status --------------------------------------------------------------------------

int32_t close_reason_code(const char* reason) {
  // Turns the transport's reason text into a code, the reverse of the mapping in
  // _mrl_data_sess_rx_reject. No text or an empty one means no reason, and text not listed here
  // becomes OTHER.
  if (!reason || !*reason) return MRL_DATA_SESS_CLOSE_REASON_NONE;
  if (strcmp(reason, "UnknownStrmID") == 0) return MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID;
  if (strcmp(reason, "ErrOverRxBytes") == 0) return MRL_DATA_SESS_CLOSE_REASON_OVER_RX_BYTES;
  return MRL_DATA_SESS_CLOSE_REASON_OTHER;
}

void flush_pending_frames(mrl_data_sess_t* s);
void remove_pending_frames(mrl_data_sess_t* s);

// The single place where the status changes. A repeated status is logged and otherwise ignored, so
// the creator is not told twice in a row. The reason matters only for the event passed to the
// creator.
void transit_status(mrl_data_sess_t* s, int32_t to, const char* reason) {
  const int32_t from = status_of(s);
  if (from == to) {
    OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] already %s status. not changed", s->desc, mrl_data_sess_status_str(to));
    return;
  }
  // Stored before the creator hears of it: the creator passes OPENED on to
  // its own user, who may send at once from another thread and must find
  // the session open.
  s->status.store(to, std::memory_order_release);
  if (s->on_status) {
    const mrl_data_sess_status_evt_t evt{s, to, close_reason_code(reason)};
    s->on_status(&evt, s->user_data);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] change status %s to %s", s->desc, mrl_data_sess_status_str(from),
          mrl_data_sess_status_str(to));
  // Only receive sessions have waiting frames to deal with.
  if (s->dir != MRL_DATA_SESS_DIR_RX) return;
  if (to == MRL_DATA_SESS_STATUS_OPENED) {
    // Comes after on_status, so a source query that the creator registers inside that callback is
    // already in place when the frames are looked up.
    flush_pending_frames(s);
  } else if (to == MRL_DATA_SESS_STATUS_CLOSED) {
    // Frames still waiting at CLOSED are discarded, not delivered. PAUSED and CLOSING leave them
    // in the list.
    stop_pending_timer(s);
    clear_pending(s);
  }
}

// ---- receiving --------------------------------------------------------------------------

struct Delivery {
  // The same record is used for two hops: from the transport's thread to wq, and from wq to cb_wq.
  // Each hop has its own reference to the session.
  mrl_data_sess_t* sess;  // retained
  Pending p;
};

// Last step of reception, run on cb_wq. The record, its data and the names are valid only during
// the callback, because the frame and the strings are freed right after it; a receiver that needs
// them longer must copy them.
void deliver_task(void* arg) {
  auto* d = static_cast<Delivery*>(arg);
  mrl_data_sess_t* s = d->sess;
  Pending& p = d->p;
  // The name pointers are set only now that the record no longer moves. Moving a std::string can
  // change the address of its characters, so pointers taken earlier could dangle.
  p.rec.src_userid = p.has_user ? p.userid.c_str() : nullptr;
  p.rec.src_svc_id = p.has_svc ? p.svc_id.c_str() : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] fire rcvd data, from=%s:%s, len=%zu, offset=%llu(%llu), ts=%llu", s->desc,
          or_null(p.rec.src_userid), or_null(p.rec.src_svc_id), static_cast<size_t>(p.rec.len),
          static_cast<ull>(p.rec.offset), static_cast<ull>(p.rec.src_offset), static_cast<ull>(p.rec.timestamp));
  if (s->rx_cb) s->rx_cb(s, &p.rec, s->rx_user);
  free_pending(p);
  delete d;
  release(s);
}

// Takes over p in every case: it goes to cb_wq with a new session reference, or is freed when the
// session can no longer be retained.
void post_delivery(mrl_data_sess_t* s, Pending&& p) {
  if (!retain(s)) {
    free_pending(p);
    return;
  }
  auto* d = new Delivery{s, std::move(p)};
  osm_workqueue_async(s->cb_wq, deliver_task, d);
}

// Fills in the sender's names. True means that the frame can be delivered, false that its source
// is still unknown; p is then left unchanged and can be tried again later.
bool query_source(mrl_data_sess_t* s, Pending& p) {
  // A frame with source id 0 needs no lookup and is delivered with null names.
  if (p.srcid == 0) return true;
  if (!s->query_src) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] cannot deliver data: cb_query_id not opned", s->desc);
    return false;
  }
  // The peer comes with a reference that is released below, so the names are copied into p first.
  mrl_peer_id_t* peer = s->query_src(s, p.srcid, s->query_src_ctx);
  if (!peer) return false;
  const char* u = peer->userid ? osm_ostr_get_str(peer->userid) : nullptr;
  const char* v = peer->svc_id ? osm_ostr_get_str(peer->svc_id) : nullptr;
  p.has_user = u != nullptr;
  if (u) p.userid = u;
  p.has_svc = v != nullptr;
  if (v) p.svc_id = v;
  osm_obj_release(peer, kOwner, __FILE__, __LINE__);
  return true;
}

// The format and the argument list below belong together and must be changed together. The
// arguments use p several times, so pass a plain object and no expression with side effects.
#define PENDING_FMT "from %u (offset:%llu, src_offset:%llu, ts:%llu, len:%u)"
#define PENDING_ARGS(p)                                                                                  \
  (p).srcid, static_cast<ull>((p).rec.offset), static_cast<ull>((p).rec.src_offset),                     \
      static_cast<ull>((p).rec.timestamp), static_cast<uint32_t>((p).rec.len)

void pending_timer_fired(void* arg) {
  auto* s = static_cast<mrl_data_sess_t*>(arg);
  remove_pending_frames(s);
}

// Gives back the session reference that add_pending took for the timer.
void pending_timer_final(void* arg) { release(static_cast<mrl_data_sess_t*>(arg)); }

// Stores a frame that cannot be delivered yet, taking over p. Runs on wq, like the other functions
// that work on the list.
void add_pending(mrl_data_sess_t* s, Pending&& p) {
  // The list can be empty while the timer still runs, for instance after a frame that exceeded the
  // byte limit by itself was dropped below. The second test prevents a second timer.
  if (s->pending.empty() && !s->pending_timer) {
    if (!retain(s)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process data pending, data_sess is released");
      free_pending(p);
      return;
    }
    s->pending_timer =
        osm_wqtimer_run(s->wq, pending_timer_fired, kPendingPeriodNs, kPendingPeriodNs, nullptr, pending_timer_final, 0, s);
    // Without a timer there is no final callback to return the reference, so it is returned here.
    // The frame is queued all the same.
    if (!s->pending_timer) release(s);
  }
  p.queued_ns = osm_time_get_mono_ns();
  const uint64_t len = p.rec.len;
  // New frames go to the front, so the back is the oldest. The limit check below and the expiry
  // scan both depend on this order.
  s->pending.push_front(std::move(p));
  s->pending_count = s->pending.size();
  s->pending_bytes += len;
  // A peer must not fill memory with frames nobody can name: beyond the
  // bounds the oldest frames go.
  while (!s->pending.empty() &&
         (s->pending.size() > s->pending_max_frames || s->pending_bytes.load() > s->pending_max_bytes)) {
    // With a limit of 100 bytes and frames of 60 and 30 waiting, a new one of 50 makes 140;
    // dropping the 60 leaves 80 and the loop ends. A new frame of 150 removes all the others and
    // then itself.
    Pending& old = s->pending.back();
    // One line for the first drop and then one per bound's worth of drops,
    // so that a flooding peer cannot flood the log as well.
    if (s->pending_dropped++ % s->pending_max_frames == 0)
      OSM_LOG(OSM_LOG_MIN, kTag,
              "[%s] pending data over limit (frames:%zu, bytes:%llu, dropped:%llu), discard data " PENDING_FMT, s->desc,
              s->pending.size(), static_cast<ull>(s->pending_bytes.load()), static_cast<ull>(s->pending_dropped),
              PENDING_ARGS(old));
    s->pending_bytes -= old.rec.len;
    free_pending(old);
    s->pending.pop_back();
  }
  s->pending_count = s->pending.size();
}

void pending_emptied(mrl_data_sess_t* s) {
  if (s->pending.empty()) stop_pending_timer(s);
}

// Drops frames that have waited too long. It does nothing unless the session is OPENED, so frames
// that arrived before the opening do not expire until then.
void remove_pending_frames(mrl_data_sess_t* s) {
  if (status_of(s) != MRL_DATA_SESS_STATUS_OPENED) return;
  const int64_t now = osm_time_get_mono_ns();
  while (!s->pending.empty()) {
    Pending& old = s->pending.back();
    // The scan starts at the oldest frame, so the first one that is young enough ends it: those in
    // front of it were queued later.
    if (now - old.queued_ns < kPendingExpireNs) break;
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] expired data pending, discard data " PENDING_FMT, s->desc, PENDING_ARGS(old));
    s->pending_bytes -= old.rec.len;
    free_pending(old);
    s->pending.pop_back();
  }
  s->pending_count = s->pending.size();
  pending_emptied(s);
}

// Tries again to name the waiting frames and delivers those that now resolve. It goes from oldest
// to newest, so the frames it releases leave in order of arrival. The rest stay for a later
// attempt.
void flush_pending_frames(mrl_data_sess_t* s) {
  if (status_of(s) != MRL_DATA_SESS_STATUS_OPENED) return;
  // Walks backwards over a list that shrinks. With C, B, A, where A is the oldest, erasing A
  // returns end() and the next step back reaches B. If B is skipped, the step after that reaches
  // C.
  for (auto it = s->pending.end(); it != s->pending.begin();) {
    --it;
    if (!query_source(s, *it)) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] flush pending data source " PENDING_FMT, s->desc, PENDING_ARGS(*it));
    s->pending_bytes -= it->rec.len;
    // The record is moved out before erase destroys its node, so the frame reference passes to p.
    Pending p = std::move(*it);
    it = s->pending.erase(it);
    post_delivery(s, std::move(p));
  }
  s->pending_count = s->pending.size();
  pending_emptied(s);
}

// Second step of reception, on wq: decides between delivery and waiting. Name lookups happen here
// and not on the transport's thread.
void rx_frame_task(void* arg) {
  auto* d = static_cast<Delivery*>(arg);
  mrl_data_sess_t* s = d->sess;
  // The frame and the session reference are taken over before the carrier is deleted. The
  // reference is dropped at the end of this function.
  Pending p = std::move(d->p);
  delete d;
  // Frames that come before the opening wait without a lookup; transit_status flushes them on
  // OPENED.
  if (status_of(s) == MRL_DATA_SESS_STATUS_CREATED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] cannot deliver data: sess not opned " PENDING_FMT, s->desc, PENDING_ARGS(p));
    add_pending(s, std::move(p));
  } else if (query_source(s, p)) {
    post_delivery(s, std::move(p));
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] cannot deliver data: can't query source " PENDING_FMT, s->desc,
            PENDING_ARGS(p));
    add_pending(s, std::move(p));
  }
  release(s);
}

}  // namespace

// The MXTP receive session's frame function (media engine's thread); also
// the entry of frames in the module's tests.
int32_t _mrl_data_sess_on_rx_frame(mrl_data_sess_t* s, cir_frame_t* frame) {
  // Returns -100 only when there is no session to take the frame. Frames that are dropped for
  // other reasons still return 0. This reference covers the function itself, and the queued task
  // gets another one below.
  if (!s || !retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process data recv, data_sess is released");
    return -100;
  }
  if (!s->rx_cb) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] cannot deliver data: cb not found", s->desc);
    release(s);
    return 0;
  }
  const uint8_t* data = cir_frame_get_pkt(frame);
  const uint32_t len = cir_frame_get_pkt_len(frame);
  // The retain is the last test, so a frame that is missing its packet or too short for the header
  // is never retained and needs no release. A frame that consists of the header alone passes and
  // yields a length of 0.
  if (!data || len < kHdrLen || !cir_frame_retain(frame, nullptr, kOwner)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create rcvd data task");
    release(s);
    return 0;
  }
  Pending p{};
  p.frame = frame;
  uint64_t ts = 0;
  // Most significant byte first: six zero bytes followed by 01 02 give 258.
  for (uint32_t i = 0; i < 8; ++i) ts = (ts << 8) | data[i];
  const cir_frame_data_desc_t& dd = frame->desc.u.data;
  // No payload is copied; the record points behind the header into the retained frame.
  p.rec.data = data + kHdrLen;
  p.rec.len = len - kHdrLen;
  p.rec.timestamp = ts;
  p.rec.flag = data[8];
  p.rec.offset = dd.stream_offset;
  p.rec.src_offset = dd.src_offset;
  p.srcid = dd.csrc;
  if (!retain(s)) {
    free_pending(p);
    release(s);
    return 0;
  }
  osm_workqueue_async(s->wq, rx_frame_task, new Delivery{s, std::move(p)});
  release(s);
  return 0;
}

namespace {

void on_mxtp_rx_frame(void* user, const cir_event_src_t*, cir_frame_t* frame) {
  _mrl_data_sess_on_rx_frame(static_cast<mrl_data_sess_t*>(user), frame);
}

// ---- destination -----------------------------------------------------------------------

bool update_dest_user(mrl_data_sess_t* s, const char* user, const char* svc) {
  // Resolves the names to a transport id and publishes it for the senders. It runs on wq, from
  // dest_task or on_parti_updated, so two changes of destination cannot overlap.
  if (!s->on_query_dest) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] cannot data sess set_dest_user, on_query_userid not set", s->desc);
    return false;
  }
  const int32_t st = status_of(s);
  if (st == MRL_DATA_SESS_STATUS_CLOSING || st == MRL_DATA_SESS_STATUS_CLOSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] cannot data sess set_dest_user, invalid status, curr=%s", s->desc,
            mrl_data_sess_status_str(st));
    return false;
  }
  // Both names null clears the destination. It also clears the invalid flag, so sending is
  // possible again, with destination 0.
  if (!user && !svc) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] clear destination (dest:%u)->0", s->desc, s->dest_id.load());
    s->dest_flags.store(0);
    s->dest_id.store(0);
    s->dest_user.clear();
    s->dest_svc.clear();
    return true;
  }
  const uint32_t id = s->on_query_dest(user, svc, s->user_data);
  if (id != 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] change destination %u->%u, user(%s@%s)", s->desc, s->dest_id.load(), id,
            or_null(user), or_null(svc));
    s->dest_user = user ? user : "";
    s->dest_svc = svc ? svc : "";
    // The id is stored before the flag, so a sender that sees kDestSet newly set also finds the id
    // that belongs to it.
    s->dest_id.store(id);
    s->dest_flags.store(kDestSet);
    return true;
  }
  // Only adds the flag: the names and id of an earlier destination stay, and a participant update
  // tries those names again if kDestSet is set. Until a lookup succeeds or the destination is
  // cleared, mrl_data_sess_send_frame refuses to send.
  s->dest_flags.fetch_or(kUnicastInvalid);
  OSM_LOG(OSM_LOG_MIN, kTag, "[%s] failed to query destination, user(%s@%s)", s->desc, or_null(user), or_null(svc));
  return false;
}

// The stored names use an empty string for "not given", while update_dest_user expects null.
const char* opt(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A change among the participants can alter ids and names. A send session therefore resolves its
// destination again, and a receive session retries its waiting frames.
void on_parti_updated(osm_evtq_event_t* e) {
  auto* s = static_cast<mrl_data_sess_t*>(e->user_data);
  if (!s || !retain(s)) return;
  if (s->dir == MRL_DATA_SESS_DIR_TX) {
    if (s->dest_flags.load() & kDestSet) {
      // Copied, because update_dest_user assigns to these same members while it still uses the
      // pointers it was given.
      const std::string u = s->dest_user, v = s->dest_svc;
      update_dest_user(s, opt(u), opt(v));
    }
  } else {
    // Expired frames go first, so that the flush does not deliver them late.
    remove_pending_frames(s);
    flush_pending_frames(s);
  }
  release(s);
}

// Can run more than once for a session, for example on call release and again in
// data_sess_destroy. The type, context and handler must match those registered in create_base.
void unsubscribe(mrl_data_sess_t* s) {
  if (!s->evtq) return;
  osm_evtq_unregist_int(s->evtq, s, kEvtPartiUpdated, on_parti_updated);
  osm_evtq_unregist_int(s->evtq, s, kEvtCallReleased, on_call_released);
}

// Only ends the subscriptions; the status is left alone. The work is queued as a task of its own
// on wq instead of removing the handlers while one of them is running.
void on_call_released(osm_evtq_event_t* e) {
  auto* s = static_cast<mrl_data_sess_t*>(e->user_data);
  if (!s) return;
  OSM_LOG(OSM_LOG_TRAC, kTag, "%s() data_sess[%s]", __func__, s->desc);
  if (!retain(s)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process call release, data_sess is already released");
    return;
  }
  osm_workqueue_async(
      s->wq,
      [](void* a) {
        auto* s = static_cast<mrl_data_sess_t*>(a);
        unsubscribe(s);
        release(s);
      },
      s);
}

// Builds the wire frame and hands it to the transport on the caller's thread. A destination of 0
// means that none was set.
bool send_frame(mrl_data_sess_t* s, const mrl_data_sess_send_frm_t* f, uint32_t dest) {
  cir_frame_t* fr = cir_frame_create_data(cir_mxtp_sess_get_frame_zone(s->mxtp), f->len + kHdrLen, __FILE__, __LINE__);
  if (!fr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] cannot send data, failed to create a frame", s->desc);
    return false;
  }
  uint8_t* out = cir_frame_get_pkt(fr);
  // Writes the timestamp from the highest byte down, the counterpart of the loop in
  // _mrl_data_sess_on_rx_frame: 258 becomes six zero bytes, 01 and 02.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(f->timestamp >> (56 - 8 * i));
  out[8] = f->flag;
  // A frame without payload may come with a null data pointer, which must not reach memcpy.
  if (f->len) memcpy(out + kHdrLen, f->data, f->len);
  cir_frame_set_pkt_layout(fr, 0, f->len + kHdrLen);
  fr->desc.format |= CIR_FRAME_FMT_DATA;
  fr->desc.u.data.dst_src = dest;
  fr->desc.u.data.stream_offset = 0;
  fr->desc.u.data.src_offset = 0;
  fr->desc.u.data.media_time = osm_time_get_mono_ns();
  fr->desc.media_time = fr->desc.u.data.media_time;
  const int32_t r = cir_mxtp_sess_send_frame(s->mxtp, fr);
  // Our own reference from the creation is dropped whether or not the send worked.
  cir_frame_release(fr, nullptr, "--");
  if (r < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] cannot send data, error from cir, err=%u", s->desc,
            static_cast<uint32_t>(r));
    return false;
  }
  return true;
}

}  // namespace

// ---- creation ---------------------------------------------------------------------------

mrl_data_sess_t* _mrl_data_sess_tx_create(cir_mxtp_trans_t* trans, const mrl_data_sess_param_t* p) {
  // Returns a session in CREATED status with one reference for the caller; nothing can be sent
  // before it is opened and the transport has reported OPENED.
  if (!p) return nullptr;
  if (!trans) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create a TX data session: trans is not found, service_id=%s, stream_id=%u",
            or_null(p->svc_id), p->stream_id);
    return nullptr;
  }
  mrl_data_sess_t* s = create_base(p, MRL_DATA_SESS_DIR_TX);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create a TX data session, service_id=%s, stream_id=%u", or_null(p->svc_id),
            p->stream_id);
    return nullptr;
  }
  // A type outside the known range falls back to 0 instead of failing the creation.
  s->type = p->type >= 0 && p->type <= MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE ? p->type : 0;
  s->mxtp = cir_mxtp_sess_tx_create(trans, s->stream_id, s->svc_id.c_str(), static_cast<uint32_t>(s->type));
  if (!s->mxtp) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] failed to create a TX mxtp session", s->desc);
    unsubscribe(s);
    release(s);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Created a TX data session, type=%s", s->desc, mrl_data_sess_type_str(s->type));
  return s;
}

mrl_data_sess_t* _mrl_data_sess_rx_create(cir_mxtp_trans_t* trans, const mrl_data_sess_param_t* p) {
  if (!p) return nullptr;
  if (!trans) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create a RX data session: trans is not found, service_id=%s, stream_id=%u",
            or_null(p->svc_id), p->stream_id);
    return nullptr;
  }
  mrl_data_sess_t* s = create_base(p, MRL_DATA_SESS_DIR_RX);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create a RX data session, service_id=%s, stream_id=%u", or_null(p->svc_id),
            p->stream_id);
    return nullptr;
  }
  // The receiver is stored before the transport session is created, because
  // _mrl_data_sess_on_rx_frame drops frames as long as rx_cb is null.
  s->rx_cb = p->rx_cb;
  s->rx_user = p->rx_user_data;
  // Without a receiver the transport gets neither a function nor a context. With one it gets the
  // bare session pointer, without a reference.
  s->mxtp = cir_mxtp_sess_rx_create(trans, s->stream_id, s->svc_id.c_str(), p->rx_cb ? on_mxtp_rx_frame : nullptr,
                                    p->rx_cb ? s : nullptr);
  if (!s->mxtp) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] failed to create a RX mxtp session", s->desc);
    unsubscribe(s);
    release(s);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] Created a RX data session", s->desc);
  return s;
}

// Turns down a session for which no record exists here. Reasons other than the two named ones are
// sent as null text. Returns false without a transport.
bool _mrl_data_sess_rx_reject(cir_mxtp_trans_t* trans, const mrl_data_sess_reject_t* r) {
  if (!r) return false;
  const char* text = r->close_reason == MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID ? "UnknownStrmID"
                     : r->close_reason == MRL_DATA_SESS_CLOSE_REASON_OVER_RX_BYTES ? "ErrOverRxBytes"
                                                                                   : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reject the incoming session, service_id=%s, stream_id=%u, close_reason=%u(%s)",
          or_null(r->svc_id), r->stream_id, static_cast<uint32_t>(r->close_reason), or_null(text));
  if (!trans) return false;
  return cir_mxtp_trans_reject_incoming_sess(trans, r->stream_id, r->svc_id, text);
}

// Until a query is registered, frames with a nonzero source id wait in the list. Registering does
// not flush them by itself; that happens on OPENED or at the next participant update.
void _mrl_data_sess_register_userid_query_cb(mrl_data_sess_t* s, mrl_data_sess_query_src_fn query, void* ctx) {
  if (!s) {
    OSM_LOG_ASSERT("data_sess is invalid");
    return;
  }
  if (s->dir != MRL_DATA_SESS_DIR_RX) {
    OSM_LOG_ASSERT("Invalid direction for register userid query");
    return;
  }
  s->query_src = query;
  s->query_src_ctx = ctx;
}

// Turns transport events into status changes, callbacks and statistics. It must be called on wq,
// which keeps these changes in line with open_task and the pending list.
void _mrl_data_sess_dispatch_cir_event(mrl_data_sess_t* s, cir_event_t* ce) {
  if (!s || !ce) return;
  OSM_ASSERT_ON_QUEUE(s->wq);
  // Keeps the session alive to the end of the function even if the CLOSED case drops the last
  // other reference.
  if (!retain(s)) return;
  const cir_stat_t* data = ce->param_type == CIR_EVENT_PARAM_DATA ? reinterpret_cast<cir_stat_t*>(ce->param.data)
                                                                  : nullptr;
  switch (ce->id) {
    case CIR_EVENT_MXTP_SESS_OPENED: transit_status(s, MRL_DATA_SESS_STATUS_OPENED, nullptr); break;
    case CIR_EVENT_MXTP_SESS_PAUSED: transit_status(s, MRL_DATA_SESS_STATUS_PAUSED, nullptr); break;
    case CIR_EVENT_MXTP_SESS_CLOSING: {
      std::string reason;
      // The text may lack a terminating zero, so its length is bounded by the payload size. A
      // 16-byte payload holding "UnknownStrmID" and zeros gives 13 characters.
      if (data && data->data && data->size > 0)
        reason.assign(static_cast<const char*>(data->data), strnlen(static_cast<const char*>(data->data), data->size));
      transit_status(s, MRL_DATA_SESS_STATUS_CLOSING, reason.c_str());
      break;
    }
    case CIR_EVENT_MXTP_SESS_CLOSED: {
      // The final statistics and CLOSED are told once.
      if (status_of(s) == MRL_DATA_SESS_STATUS_CLOSED) {
        OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] already CLOSED status. not changed", s->desc);
        break;
      }
      // The final statistics go out before CLOSED, so the creator still gets them while the
      // session counts as not closed. An event without data passes null.
      if (s->on_stat) {
        const mrl_data_sess_stat_evt_t evt{s, data && data->size ? data->data : nullptr};
        s->on_stat(&evt, s->user_data);
      }
      transit_status(s, MRL_DATA_SESS_STATUS_CLOSED, nullptr);
      // Ends the reference taken in open_task. The flag is cleared first so that it is given back
      // only once.
      if (s->self_ref) {
        s->self_ref = false;
        release(s);
      }
      break;
    }
    case CIR_EVENT_MXTP_SESS_EXCEPTION: {
      if (ce->param_type != CIR_EVENT_PARAM_OVA || !ce->param.ova) break;
      // The values are read from a duplicate in a fixed order: first the exception, then whether
      // it began or ended.
      osm_ova_t* in = osm_ova_dup(nullptr, ce->param.ova);
      if (!in) break;
      const auto ex = osm_ova_next_as<uint32_t>(in);
      const bool on = osm_ova_next_as<uint32_t>(in) != 0;
      osm_ova_release(in);
      // Other exceptions are ignored without a callback.
      if ((ex == MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA || ex == MRL_DATA_SESS_EXCEPTION_OVER_RECEIVABLE_BYTES) &&
          s->on_exception) {
        const mrl_data_sess_exception_evt_t evt{s, static_cast<int32_t>(ex), on};
        s->on_exception(&evt, s->user_data);
      }
      break;
    }
    case CIR_EVENT_MXTP_SESS_REPORT_STAT: {
      // A report needs five 64-bit values, 40 bytes; a shorter one leaves the previous statistics
      // in place.
      if (!data || !data->data || data->size < 5 * sizeof(uint64_t)) break;
      uint64_t v[5];
      memcpy(v, data->data, sizeof v);
      osm::MutexLock g(s->stat_mu);
      // Each direction keeps four of the five values. A report of 10, 20, 30, 40, 50 is stored as
      // 20, 30, 40, 50 for sending and as 10, 20, 40, 50 for receiving.
      if (s->dir == MRL_DATA_SESS_DIR_TX) {
        s->stat[0] = v[1], s->stat[1] = v[2], s->stat[2] = v[3], s->stat[3] = v[4];
      } else {
        s->stat[0] = v[0], s->stat[1] = v[1], s->stat[2] = v[3], s->stat[3] = v[4];
      }
      break;
    }
    default: OSM_LOG(OSM_LOG_MIN, kTag, "Received unexpected event, event_id=%u", ce->id); break;
  }
  release(s);
}

// Only asks for a report. The numbers arrive later as a REPORT_STAT event, so
// mrl_data_sess_get_stat called right after this may still return the previous set.
void _mrl_data_sess_request_stat(mrl_data_sess_t* s) {
  if (!s || !s->mxtp) return;
  cir_mxtp_sess_ctrl(s->mxtp, CIR_MXTP_SESS_CTRL_REPORT_STAT, nullptr);
}

// ---- public -------------------------------------------------------------------------------

#define CHECK_SESS(s, ret)                \
  do {                                    \
    if (!(s)) {                           \
      OSM_LOG_ASSERT("data_sess is invalid"); \
      return ret;                         \
    }                                     \
  } while (0)

bool mrl_data_sess_retain(mrl_data_sess_t* s) {
  CHECK_SESS(s, false);
  return retain(s);
}
void mrl_data_sess_release(mrl_data_sess_t* s) {
  // The empty second argument makes the macro expand to a plain return, as a void function needs.
  CHECK_SESS(s, );
  release(s);
}

namespace {
struct OpenReq {
  mrl_data_sess_t* sess;
  mrl_data_sess_completion_fn cb;
  void* user;
};
// Does the opening on wq. Success here means that the transport accepted the request; the session
// becomes OPENED only with the transport's event.
void open_task(void* arg) {
  auto* o = static_cast<OpenReq*>(arg);
  mrl_data_sess_t* s = o->sess;
  int32_t result = 1;
  const int32_t st = status_of(s);
  // Checked again because the status may have changed between the call and this task.
  if (st != MRL_DATA_SESS_STATUS_CREATED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status, curr=%s", mrl_data_sess_status_str(st));
  } else {
    // Set before the open so that events caused by it can already be matched to this session;
    // taken back if the open fails.
    cir_mxtp_sess_set_userdata(s->mxtp, s);
    const int32_t r = cir_mxtp_sess_open(s->mxtp, nullptr);
    if (r >= 0) {
      // The status stays CREATED until the OPENED event, so a second open request can get this
      // far. The flag keeps it from taking a second reference.
      if (!s->self_ref && retain(s)) s->self_ref = true;
      result = 0;
    } else {
      cir_mxtp_sess_set_userdata(s->mxtp, nullptr);
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to execute mxtp open, res=%d", r);
    }
  }
  fire_completion(s, o->cb, o->user, result);
  delete o;
  release(s);
}
}  // namespace

// True means only that the request was queued; the outcome comes through cb on cb_wq. When false
// is returned, cb is not called. The reference taken here is released by open_task.
bool mrl_data_sess_open(mrl_data_sess_t* s, mrl_data_sess_completion_fn cb, void* user_data) {
  CHECK_SESS(s, false);
  if (!retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot data sess open, data_sess is releasing");
    return false;
  }
  const int32_t st = status_of(s);
  if (st != MRL_DATA_SESS_STATUS_CREATED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "data_sess[%s] cannot data sess open, invalid status, curr=%s", s->desc,
            mrl_data_sess_status_str(st));
    release(s);
    return false;
  }
  osm_workqueue_async(s->wq, open_task, new OpenReq{s, cb, user_data});
  return true;
}

// Sends at once on the calling thread, without a queue or completion. It needs a send session that
// is OPENED and whose destination, if one was set, is still valid. True means that the transport
// took the frame.
bool mrl_data_sess_send_frame(mrl_data_sess_t* s, const mrl_data_sess_send_frm_t* f) {
  CHECK_SESS(s, false);
  if (!f) {
    OSM_LOG_ASSERT("send_frm is invalid");
    return false;
  }
  if (!retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot send data, data_sess is releasing");
    return false;
  }
  bool ok = false;
  const int32_t st = status_of(s);
  // Read once, so that the validity test and the choice of destination below work from the same
  // flags.
  const uint16_t flags = s->dest_flags.load();
  if (s->dir != MRL_DATA_SESS_DIR_TX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] cannot send data, invalid direction", s->desc);
  } else if (st != MRL_DATA_SESS_STATUS_OPENED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] cannot send data. data is not active, status=%s", s->desc,
            mrl_data_sess_status_str(st));
  } else if (flags & kUnicastInvalid) {
    OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] cannot send data. unicast is invalidated", s->desc);
  } else {
    ok = send_frame(s, f, (flags & kDestSet) ? s->dest_id.load() : 0);
  }
  release(s);
  return ok;
}

namespace {
// Holds copies of the names, since the caller's strings need not last until the task runs.
struct DestReq {
  mrl_data_sess_t* sess;
  std::string user, svc;
  bool has_user, has_svc;
  mrl_data_sess_completion_fn cb;
  void* user_data;
};
void dest_task(void* arg) {
  auto* d = static_cast<DestReq*>(arg);
  mrl_data_sess_t* s = d->sess;
  const bool ok = update_dest_user(s, d->has_user ? d->user.c_str() : nullptr, d->has_svc ? d->svc.c_str() : nullptr);
  fire_completion(s, d->cb, d->user_data, ok ? 0 : 1);
  delete d;
  release(s);
}
}  // namespace

// Accepts the request on the caller's thread and resolves it on wq in dest_task. True means
// queued, and the result follows through cb. The status is tested here for an early answer and
// again in update_dest_user.
bool mrl_data_sess_set_dest_user(mrl_data_sess_t* s, const char* userid, const char* svc_id,
                                 mrl_data_sess_completion_fn cb, void* user_data) {
  CHECK_SESS(s, false);
  if (!retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot set dest user, data_sess is releasing");
    return false;
  }
  if (s->dir != MRL_DATA_SESS_DIR_TX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] cannot set dest user, invalid direction", s->desc);
    release(s);
    return false;
  }
  const int32_t st = status_of(s);
  if (st == MRL_DATA_SESS_STATUS_CLOSING || st == MRL_DATA_SESS_STATUS_CLOSED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "data_sess[%s] cannot set dest user. data is not active, status=%s", s->desc,
            mrl_data_sess_status_str(st));
    release(s);
    return false;
  }
  // Empty names count as missing. Passing null or "" for both therefore clears the destination.
  auto* d = new DestReq{s, userid ? userid : "", svc_id ? svc_id : "", userid && *userid, svc_id && *svc_id, cb,
                        user_data};
  osm_workqueue_async(s->wq, dest_task, d);
  return true;
}

// There is one slot: a new finalizer replaces the old one, which is then not called, and null
// removes it. It runs at the very end of data_sess_destroy, when the session's memory is already
// gone.
void mrl_data_sess_set_finalizer(mrl_data_sess_t* s, mrl_data_sess_finalizer_fn fn, void* user_data) {
  CHECK_SESS(s, );
  osm::MutexLock g(s->fin_mu);
  if (s->fin)
    OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] already has finalizer(%p,user:%p)", s->desc,
            reinterpret_cast<void*>(s->fin), s->fin_user);
  if (!fn) OSM_LOG(OSM_LOG_MAJ, kTag, "data_sess[%s] removing finalizer", s->desc);
  s->fin = fn;
  s->fin_user = user_data;
}

const char* mrl_data_sess_get_desc(mrl_data_sess_t* s) {
  CHECK_SESS(s, nullptr);
  // Points into the session, so it is valid only as long as the caller holds a reference. The
  // object and the service id returned below are lent in the same way.
  return s->desc;
}
osm_obj_t* mrl_data_sess_get_obj(mrl_data_sess_t* s) {
  CHECK_SESS(s, nullptr);
  return &s->obj;
}
int32_t mrl_data_sess_get_direction(mrl_data_sess_t* s) {
  CHECK_SESS(s, 0);
  return s->dir;
}
const char* mrl_data_sess_get_service_id(mrl_data_sess_t* s) {
  CHECK_SESS(s, nullptr);
  return s->svc_id.c_str();
}
uint32_t mrl_data_sess_get_stream_id(mrl_data_sess_t* s) {
  CHECK_SESS(s, 0);
  return s->stream_id;
}
int32_t mrl_data_sess_get_status(mrl_data_sess_t* s) {
  // A null session reads as CLOSED, so callers that only test the status treat it as unusable.
  CHECK_SESS(s, MRL_DATA_SESS_STATUS_CLOSED);
  return status_of(s);
}
size_t mrl_data_sess_get_pending_count(mrl_data_sess_t* s) {
  CHECK_SESS(s, 0);
  return s->pending_count.load();
}
uint64_t mrl_data_sess_get_pending_bytes(mrl_data_sess_t* s) {
  CHECK_SESS(s, 0);
  return s->pending_bytes.load();
}
void mrl_data_sess_get_stat(mrl_data_sess_t* s, uint64_t out[4]) {
  CHECK_SESS(s, );
  // Copied under the lock so that the four values come from the same report. Before the first
  // report they are all zero. The caller must provide room for four values.
  osm::MutexLock g(s->stat_mu);
  memcpy(out, s->stat, sizeof s->stat);
}

const char* mrl_data_sess_type_str(int32_t type) {
  switch (type) {
    case MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE: return "RELIABLE_MESSAGE";
    case MRL_DATA_SESS_TYPE_RELIABLE_BYTE: return "RELIABLE_BYTE";
    case MRL_DATA_SESS_TYPE_UNRELIABLE_BYTE: return "UNRELIABLE_BYTE";
    case MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE: return "UNRELIABLE_MESSAGE";
    default: return "unknown-mrl-data-sess-type";
  }
}
const char* mrl_data_sess_status_str(int32_t status) {
  switch (status) {
    case MRL_DATA_SESS_STATUS_CREATED: return "CREATED";
    case MRL_DATA_SESS_STATUS_OPENED: return "OPENED";
    case MRL_DATA_SESS_STATUS_PAUSED: return "PAUSED";
    case MRL_DATA_SESS_STATUS_CLOSING: return "CLOSING";
    case MRL_DATA_SESS_STATUS_CLOSED: return "CLOSED";
    default: return "unknown-mrl-data-sess-status";
  }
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
// Also supplies the start of the session description built in create_base.
const char* mrl_data_sess_dir_str(int32_t dir) {
  switch (dir) {
    case MRL_DATA_SESS_DIR_TX: return "TX";
    case MRL_DATA_SESS_DIR_RX: return "RX";
    default: return "unknown-mrl-data-sess-dir";
  }
}
