/*
 * Carries one signalling session over a transport: it sends requests, reports, responses and
 * media, and hands what arrives to the application. Client sessions come with their transport,
 * while a session made from a received request gets its transport later, when it is bound. Each
 * request or report is a transaction kept in a context list, and transaction events move both the
 * request state and the session state. Most application callbacks are posted to the session's work
 * queue, with a session reference held by the task. Fields shared between threads sit behind one
 * mutex, which is let go before a handler is called. Two reference counts split the lifetime: the
 * user count ends the session's activity, the inner one frees its memory.
 */
#include "signalling/qrn_sess.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_random.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/qrn_sess_ka.h"
#include "signalling/qrn_sess_msg.h"
#include "signalling/qrn_sess_priv.h"
#include "signalling/qrn_sess_tap.h"

#define SESS_TAG "QRN_SESS"

using namespace qrn_sess_detail;

// ---- helpers -----------------------------------------------------------------

static const char* sess_state_name(uint32_t s) { return qrn_sess_state_get_name(static_cast<int32_t>(s)); }

// The inner count keeps the memory, not the activity. It starts with one reference, which
// sess_destroy gives back, and gains one for each transport unregistration still under way.
static void inner_release(qrn_sess_t* s) { osm_obj_release_default(&s->inner); }
bool qrn_sess_inner_retain(qrn_sess_t* s) { return osm_obj_retain_default(&s->inner); }
void qrn_sess_inner_release(qrn_sess_t* s) { inner_release(s); }
// Completion callback for the transport's unregister calls. Each call that passes it must be
// preceded by one retain of the inner object.
static void inner_done(void* arg) { inner_release(static_cast<qrn_sess_t*>(arg)); }

// Runs fn on the session's queue and waits: at once when already there.
template <class F>
static void run_on_queue(qrn_sess_t* s, F&& fn) {
  // A synchronous call onto the queue the caller already runs on would wait for itself, so that
  // case calls fn directly.
  if (osm_workqueue_get_current() == s->wq) {
    fn();
    return;
  }
  // The address of fn points into the caller's frame, which holds because the call waits for the
  // task. Callers pass a temporary lambda, so F is a plain type; a named lambda would deduce a
  // reference, and F* would not compile.
  osm_workqueue_sync(
      s->wq, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
}

// Posts a task to the session's queue; the task owns `arg`.
template <class T>
static void post(qrn_sess_t* s, void (*fn)(void*), T* arg) {
  // The argument travels as a void pointer, so fn must cast it back to exactly T and delete it,
  // along with any references the task carries.
  osm_workqueue_async(s->wq, fn, arg);
}

// Carries a session reference taken in announce_state and dropped in notify_state_op.
struct StateTask {
  qrn_sess_t* sess;
  uint32_t state;  // captured at the change
};

// The handler is looked up when the task runs, not when it is posted, so
// qrn_sess_unregister_events also silences changes still waiting in the queue.
static void notify_state_op(void* arg) {
  auto* t = static_cast<StateTask*>(arg);
  qrn_sess_t* s = t->sess;
  void (*fn)(qrn_sess_t*, uint32_t, void*);
  void* user;
  {
    osm::MutexLock g(s->mu);
    fn = s->evt.on_state;
    user = s->evt.user;
  }
  // Called without the lock, so the handler may call session functions that take it. The state
  // passed is the one of this change, and s->state may have moved on by now.
  if (fn) fn(s, t->state, user);
  _qrn_sess_release(s, "notify_sess_state");
  delete t;
}

// Posts one notice for a change already stored in s->state. If the user count has run out, the
// state stays changed but nobody is told.
static void announce_state(qrn_sess_t* s, uint32_t from, uint32_t to) {
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] state changing. %s ===> %s", s->obj.label, sess_state_name(from),
          sess_state_name(to));
  if (!_qrn_sess_retain(s, "notify_sess_state")) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "cannot euqnene async job. %s is releasing. job=%s", "sess", "notify_sess_state");
    return;
  }
  post(s, notify_state_op, new StateTask{s, to});
}

// Sets the state whatever it was before, and announces it just when it differs. Used at creation
// from a request; the event paths use qrn_sess_set_state_if, so that a late event cannot pull the
// state back.
static void set_state(qrn_sess_t* s, uint32_t to) {
  uint32_t from = s->state.exchange(to);
  if (from != to) announce_state(s, from, to);
}

// Moves the state only from one of the expected ones.
void qrn_sess_set_state_if(qrn_sess_t* s, std::initializer_list<uint32_t> from, uint32_t to) {
  // Tries the expected states in the order given and stops at the first match. List an earlier
  // state first: with {ESTABLISHING, PROCEEDING}, a session that moves from the first to the
  // second between two tries is still caught, but in the reverse order it would be missed.
  for (uint32_t f : from) {
    // A failed exchange overwrites its expected value, so a copy is used and f stays right for the
    // announcement. With the state at PROCEEDING and the list {ESTABLISHING, PROCEEDING}, the
    // first try fails, the second succeeds, and PROCEEDING is announced as the old state.
    uint32_t expected = f;
    if (f != to && s->state.compare_exchange_strong(expected, to)) {
      announce_state(s, f, to);
      return;
    }
  }
}

// The shared pointer keeps the handler record alive after it has left the session's list, so that
// the task can still read its active flag.
struct UnavailTask {
  qrn_sess_t* sess;
  std::shared_ptr<UnavailHandler> h;
};

static void run_unavailable_op(void* arg) {
  auto* t = static_cast<UnavailTask*>(arg);
  // Checked again here because the handler may have been unregistered after the task was posted.
  if (t->h->active.load()) t->h->fn(t->sess, t->h->user);
  _qrn_sess_release(t->sess, "run_unavailable_handler");
  delete t;
}

// Posts one task per registered handler, newest registration first, since handlers are pushed to
// the front of the list.
void qrn_sess_notify_unavailable(qrn_sess_t* s) {
  std::list<std::shared_ptr<UnavailHandler>> copy;
  {
    osm::MutexLock g(s->mu);
    // Working on a copy lets the lock go before the loop. Handlers added or removed meanwhile do
    // not disturb the iteration.
    copy = s->unavail;
  }
  for (auto& h : copy) {
    if (!h->fn || !h->active.load()) continue;
    if (!_qrn_sess_retain(s, "run_unavailable_handler")) {
      OSM_LOG(OSM_LOG_INFO, SESS_TAG, "cannot euqnene async job. %s is releasing. job=%s", "sess",
              "run_unavailable_handler");
      // Once a retain has failed the user count is gone for good, so the remaining handlers would
      // fail as well.
      return;
    }
    post(s, run_unavailable_op, new UnavailTask{s, h});
  }
}

static void on_transport_state(qrn_transport_t* tp, uint32_t state, void* user) {
  auto* s = static_cast<qrn_sess_t*>(user);
  // The registration can outlive the user count, because unregistering completes later. The inner
  // reference keeps the memory readable for this attempt, and a failed retain ends the event here.
  if (!_qrn_sess_retain(s, "tp-state")) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot process transport state change. sess[%p] retain failed",
            static_cast<void*>(s));
    return;
  }
  if (tp != s->transport) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "transport state chane evt, but transport mismatches. sess=%s", s->obj.label);
  } else if (state == QRN_TRANSPORT_STATE_DISCONNETED) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%s] transport is disconnected!!", s->obj.label);
    // A disconnect leaves the session state as it is; the application learns of it through the
    // unavailable handlers alone.
    qrn_sess_notify_unavailable(s);
  } else if (state == QRN_TRANSPORT_STATE_CONNECTED) {
    // Restricted to IDLE so that a connect event arriving later does not throw an established
    // session back to READY.
    qrn_sess_set_state_if(s, {SESS_IDLE}, SESS_READY);
  }
  _qrn_sess_release(s, "tp-state");
}

static void on_transport_media(qrn_transport_t* tp, const uint8_t* data, size_t size, void* user) {
  auto* s = static_cast<qrn_sess_t*>(user);
  // The null caller keeps the retain and release out of the log, which would otherwise get two
  // lines per packet.
  if (!_qrn_sess_retain(s, nullptr)) return;  // being released: the registration goes soon
  if (tp != s->transport) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "media recv evt, but transport mismatches. sess=%s", s->obj.label);
  } else {
    qrn_sess_media_fn fn;
    void* mu_user;
    {
      // The handler and its user pointer are read under one lock, so a concurrent change of
      // handler cannot mix the old function with the new user.
      osm::MutexLock g(s->mu);
      if (!s->first_media_seen) {
        s->first_media_seen = true;
        OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] received a first media packet (size=%zu)", s->obj.label, size);
      }
      fn = s->media_fn;
      mu_user = s->media_user;
    }
    // Kept in monotonic time, which clock adjustments do not disturb; release_rsc turns it into
    // local time for its last log line.
    s->last_media_ns.store(osm_time_get_mono_ns());
    if (fn) fn(s, data, size, mu_user);
  }
  _qrn_sess_release(s, nullptr);
}

// Matches by pointer. The shared pointer returned keeps the context usable even if it is taken off
// the list right after; null means the transaction was never added or has been removed.
std::shared_ptr<ReqCtx> qrn_sess_find_ctx_by_tsx(qrn_sess_t* s, qrn_tsx_t* tsx) {
  osm::MutexLock g(s->mu);
  for (auto& c : s->ctxs)
    if (c->tsx == tsx) return c;
  return nullptr;
}

// The id is the handle the application holds. A lookup that fails is normal once the transaction
// has terminated.
static std::shared_ptr<ReqCtx> find_ctx_by_id(qrn_sess_t* s, int32_t id) {
  osm::MutexLock g(s->mu);
  for (auto& c : s->ctxs)
    if (c->req_id == id) return c;
  return nullptr;
}

// Takes the context out of the list and lets its transaction go.
static void remove_ctx(qrn_sess_t* s, const std::shared_ptr<ReqCtx>& c) {
  {
    osm::MutexLock g(s->mu);
    s->ctxs.remove(c);
  }
  // Done after the lock is dropped: letting the transaction go may run its finaliser, which can
  // release the session, and sess_destroy takes the same lock. A queued task may still share the
  // context, so the pointer is cleared; a later removal then does nothing.
  if (c->tsx) {
    qrn_tsx_unregister_events(c->tsx);
    qrn_tsx_release(c->tsx);
    c->tsx = nullptr;
  }
}

std::shared_ptr<ReqCtx> qrn_sess_add_ctx(qrn_sess_t* s, qrn_tsx_t* tsx, qrn_sess_req_state_fn fn, void* user) {
  // This is the context's own transaction reference, given back by remove_ctx or release_rsc.
  // Callers keep and release theirs separately.
  if (!qrn_tsx_retain(tsx)) return nullptr;
  auto c = std::make_shared<ReqCtx>();
  c->tsx = tsx;
  c->req_id = qrn_sess_mgr_next_req_id();
  c->fn = fn;
  c->user = user;
  // The context is complete before it enters the list, so a lookup from another thread sees its
  // id, handler and transaction together.
  osm::MutexLock g(s->mu);
  s->ctxs.push_front(c);
  return c;
}

// Holds a session reference and shares the context, so both outlast a removal of the request while
// the task waits.
struct ReqStateTask {
  qrn_sess_t* sess;
  std::shared_ptr<ReqCtx> ctx;
  qrn_msg_t* msg;  // retained, or null
  // Copied when posted, since the context moves on: PROCEEDING followed quickly by COMPLETED is
  // still delivered as two events.
  uint32_t state;
};

// Reads the handler afresh, so a request cleaned up or unregistered after posting gets no
// callback. The message and session references are dropped either way.
static void req_state_op(void* arg) {
  auto* t = static_cast<ReqStateTask*>(arg);
  qrn_sess_t* s = t->sess;
  qrn_sess_req_state_fn fn;
  void* user;
  {
    osm::MutexLock g(s->mu);
    fn = t->ctx->fn;
    user = t->ctx->user;
  }
  if (fn) {
    // The view points into the message and holds just while the task's message reference lasts, so
    // a handler must copy what it wants to keep. Without a message, as on a timeout, the body is
    // null with length 0.
    qrn_bytes_view_t body{nullptr, 0};
    if (t->msg) qrn_msg_get_body_shallow(t->msg, &body);
    fn(s, t->ctx->req_id, t->state, body, user);
  }
  if (t->msg) qrn_msg_release(t->msg);
  _qrn_sess_release(s, "sess-req-st");
  delete t;
}

// Reports the state already stored in c->state, so callers set that first. The message may be
// null.
static void send_req_state_evt(qrn_sess_t* s, const std::shared_ptr<ReqCtx>& c, qrn_msg_t* msg) {
  if (c->tap) {
    // A TAP request reports only its end.
    if (c->state == REQ_COMPLETED || c->state == REQ_TIMEOUT)
      qrn_sess_tap_report(s, c, c->state == REQ_COMPLETED ? msg : nullptr);
    return;
  }
  qrn_sess_req_state_fn fn;
  {
    osm::MutexLock g(s->mu);
    fn = c->fn;
  }
  // With no handler at this moment the event is dropped. A handler set later starts with the next
  // event and gets no replay.
  if (fn == nullptr) {
    if (c->tap)
      OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] tsx[%s] tap tsx but handler is null", s->obj.label,
              qrn_tsx_get_name(c->tsx));
    else
      OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] tsx[%s] tsx state handler is null", s->obj.label,
              qrn_tsx_get_name(c->tsx));
    return;
  }
  // Two references go into the task. If the second one fails, the first must be given back, as
  // done below for the message.
  if (msg && !qrn_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%s] cannot process req state evt, msg retain failed", s->obj.label);
    return;
  }
  if (!_qrn_sess_retain(s, "sess-req-st")) {
    if (msg) qrn_msg_release(msg);
    return;
  }
  post(s, req_state_op, new ReqStateTask{s, c, msg, c->state});
}

// Maps all but two transaction states to TRYING. The callers deal with termination beforehand, and
// REQ_TIMEOUT does not come from here: the timeout handlers set it.
static uint32_t req_state_of(uint32_t tsx_state) {
  switch (tsx_state) {
    case TSX_ST_PROCEEDING: return REQ_PROCEEDING;
    case TSX_ST_COMPLETED: return REQ_COMPLETED;
    default: return REQ_TRYING;
  }
}

// Gives back the session reference taken when the transaction was set up. In the log, this
// "tsx-fin" closes a retain named "report", "send-req" or "server-tsx".
void qrn_sess_on_tsx_finalized(qrn_tsx_t*, void* ctx) { _qrn_sess_release(static_cast<qrn_sess_t*>(ctx), "tsx-fin"); }

void qrn_sess_on_tsx_retransmission(qrn_tsx_t*, qrn_msg_t* req, void* ctx) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  uint32_t msg_id = 0;
  // Only keep-alive retransmissions are counted; they run on the session's queue.
  if (s && req && qrn_msg_get_msg_id(req, &msg_id) && (msg_id & 0xffff) == QRN_MSGID_SC_KEEPALIVE_REQ)
    s->stat.ka_retx += 1;
}

// Client transaction events of requests and reports.
void qrn_sess_tsx_state_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  // Holds the session for the whole handler, because removing a context can drop the reference
  // that belonged to its transaction.
  if (!_qrn_sess_retain(s, "tsx-state")) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess is already being released, cannot process tsx state");
    return;
  }
  char text[256];
  qrn_tsx_evt_print(text, sizeof text, e);
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] tsx[%s] state change (%s)", s->obj.label, qrn_tsx_get_name(e->tsx),
          qrn_tsx_state_get_name(e->state));
  auto c = qrn_sess_find_ctx_by_tsx(s, e->tsx);
  if (!c) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "state process error. cannot find tsx for sess[%s], tsx_evt=[%s]", s->obj.label,
            text);
  } else if (e->state == TSX_ST_TERMINATED) {
    // Termination just removes the context. The application gets no event for it; it has already
    // seen the completion or the timeout.
    remove_ctx(s, c);
  } else {
    uint32_t ss = s->state.load();
    bool establishing = ss == SESS_ESTABLISHING || ss == SESS_PROCEEDING;
    // Session data is learned from a received response while the session is being set up, and not
    // from requests or from answers on an established session.
    if (establishing && e->kind == TSX_CLIENT && e->evt == TSX_EVT_RX &&
        (e->state == TSX_ST_PROCEEDING || e->state == TSX_ST_COMPLETED) && e->rsp) {
      bool learned = false;
      {
        osm::MutexLock g(s->mu);
        // The first answer that carries both values wins; later ones, which may come from another
        // request, do not replace them.
        if (s->sess_id.len == 0) {
          qrn_id_buf_t id;
          uint64_t ln = 0;
          // Both the id and the nonce must be there, else neither is stored and the next answer is
          // tried. The peer's local nonce is our remote nonce, and qrn_sess_write_req_hdr puts
          // both into later messages.
          if (qrn_msg_get_sess_id(e->rsp, &id) > 0 && qrn_msg_get_local_nonce(e->rsp, &ln)) {
            s->sess_id = id;
            s->remote_nonce.store(ln);
            learned = true;
          }
        }
      }
      // A TAP session stays usable for a while after its first answer.
      if (learned && s->tap && e->state == TSX_ST_COMPLETED) qrn_sess_tap_schedule_invalidation(s);
    }
    // Must come before send_req_state_evt, which reads it. The session state changes next, so its
    // notice is posted ahead of the request's own event.
    c->state = req_state_of(e->state);
    if (e->state == TSX_ST_COMPLETED)
      qrn_sess_set_state_if(s, {SESS_ESTABLISHING, SESS_PROCEEDING}, SESS_ESTABLISHED);
    else if (e->state == TSX_ST_PROCEEDING)
      qrn_sess_set_state_if(s, {SESS_ESTABLISHING}, SESS_PROCEEDING);
    // A received event hands over the response; any other, such as the sending of the request,
    // hands over the request itself.
    send_req_state_evt(s, c, e->evt == TSX_EVT_RX ? e->rsp : e->req);
  }
  _qrn_sess_release(s, "tsx-state");
}

void qrn_sess_tsx_timeout_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  if (!_qrn_sess_retain(s, "tsx-timeout")) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess is already being released, cannot process tsx timeout");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] tsx[%s] timeout", s->obj.label, qrn_tsx_get_name(e->tsx));
  auto c = qrn_sess_find_ctx_by_tsx(s, e->tsx);
  if (!c) {
    char text[256];
    qrn_tsx_evt_print(text, sizeof text, e);
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "timeout process error. cannot find tsx for sess[%s], tsx_evt=[%s]", s->obj.label,
            text);
  } else {
    // The context stays in the list after a timeout, so its id can still be looked up until the
    // transaction terminates or the request is cleaned up.
    c->state = REQ_TIMEOUT;
    // Restricted to ESTABLISHING: one unanswered request does not time out a session that already
    // had a provisional answer or is established.
    qrn_sess_set_state_if(s, {SESS_ESTABLISHING}, SESS_TIMEDOUT);
    // The exchange makes the first timeout set the flag and log it; later ones find 1 and stay
    // quiet.
    if (s->tap && s->tap_invalidated.exchange(1) == 0)
      OSM_LOG(OSM_LOG_INFO, SESS_TAG, "tap sess[%s] is invalidated for tsx timeout", s->obj.label);
    send_req_state_evt(s, c, nullptr);
  }
  _qrn_sess_release(s, "tsx-timeout");
}

static void server_tsx_state_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  // Takes no session reference of its own; the one handed to the transaction's finaliser in
  // qrn_sess_process_new_tsx covers it.
  auto c = qrn_sess_find_ctx_by_tsx(s, e->tsx);
  if (!c) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] cannot find server tsx context. tsx=%s  state=%s", s->obj.label,
            qrn_tsx_get_name(e->tsx), qrn_tsx_state_get_name(e->state));
    return;
  }
  if (e->state == TSX_ST_TERMINATED) {
    remove_ctx(s, c);
    return;
  }
  uint32_t next = req_state_of(e->state);
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] server tsx state update. tsx=%s  state[%s==>%s]", s->obj.label,
          qrn_tsx_get_name(e->tsx), qrn_req_state_get_name(static_cast<int32_t>(c->state)),
          qrn_req_state_get_name(static_cast<int32_t>(next)));
  c->state = next;
  // The mirror of the client side: here the response is what we send, so a transmit event carries
  // it and other events carry the request.
  send_req_state_evt(s, c, e->evt == TSX_EVT_TX ? e->rsp : e->req);
}

static void server_tsx_timeout_handler(void* ctx, qrn_tsx_evt_t* e) {
  auto* s = static_cast<qrn_sess_t*>(ctx);
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] server tsx[%s] timeout", s->obj.label, qrn_tsx_get_name(e->tsx));
  auto c = qrn_sess_find_ctx_by_tsx(s, e->tsx);
  if (!c) {
    char text[256];
    qrn_tsx_evt_print(text, sizeof text, e);
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "timeout process error. cannot find tsx for sess[%s], tsx_evt=[%s]", s->obj.label,
            text);
    return;
  }
  // Unlike the client timeout, this leaves the session state alone and marks just the one request.
  c->state = REQ_TIMEOUT;
  send_req_state_evt(s, c, nullptr);
}

// Header of an outgoing request, report, keep-alive or TAP.
void qrn_sess_write_req_hdr(qrn_sess_t* s, qrn_msg_t* m, uint32_t msg_id) {
  {
    // A client session has no id until its first answer, so early requests go out without one. A
    // session made from a request has its id from creation.
    osm::MutexLock g(s->mu);
    if (s->sess_id.len > 0) qrn_msg_set_sess_id(m, &s->sess_id);
  }
  qrn_msg_set_local_nonce(m, s->local_nonce);
  uint64_t rn = s->remote_nonce.load();
  // Zero stands for a nonce not yet known and is left out of the header.
  if (rn != 0) qrn_msg_set_remote_nonce(m, rn);
  qrn_msg_set_user_id(m, s->user_id);
  // One counter serves all messages written here, and the atomic increment gives each its own
  // number even when several threads send at once.
  qrn_msg_set_tsx_seq(m, s->next_seq.fetch_add(1));
  qrn_msg_set_msg_id(m, msg_id);
}

static void sess_destroy(void* arg);
static void release_rsc(void* arg);

// On success the session takes over the caller's queue reference, which release_rsc gives back. On
// null the caller still owns it and must release it.
static qrn_sess_t* sess_alloc(osm_workqueue_t* wq, const qrn_sess_evt_handler_t* evt) {
  auto* s = new (std::nothrow) qrn_sess();
  if (s == nullptr) return nullptr;
  osm_obj_init(&s->obj, "sess", sess_destroy, s);
  // Two objects live in one allocation: the last user reference runs sess_destroy, and the last
  // inner reference runs release_rsc, which deletes both.
  osm_obj_init(&s->inner, "sess", release_rsc, s);
  s->wq = wq;
  s->evt = *evt;
  qrn_get_default_tsx_timeout(&s->timers);
  return s;
}

static void set_labels(qrn_sess_t* s, const char* text) {
  // Cuts the label to 15 characters, so "cn:1234567890123456" becomes "cn:123456789012". The inner
  // object gets the same text, so both show alike in logs.
  snprintf(s->obj.label, sizeof s->obj.label, "%.15s", text);
  memcpy(s->inner.label, s->obj.label, sizeof s->inner.label);
}

static qrn_sess_t* sess_create(const char* user_name, bool tap, const qrn_sess_tp_param_t* tp,
                               const qrn_sess_evt_handler_t* evt, osm_workqueue_t* wq) {
  qrn_sess_mgr_get();
  if (user_name == nullptr) {
    OSM_LOG_ASSERT("cannot create sess, user_name is null");
    return nullptr;
  }
  if (tp == nullptr) {
    OSM_LOG_ASSERT("cannot create sess, transport is null");
    return nullptr;
  }
  if (evt == nullptr) {
    OSM_LOG_ASSERT("cannot create sess, evt handler is null");
    return nullptr;
  }
  if (wq == nullptr) {
    OSM_LOG_ASSERT("cannot create sess, workqueue is null");
    return nullptr;
  }
  // Taken before the session exists. If the allocation fails it is released by hand; after that
  // release_rsc takes care of it on each failure path.
  if (!osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot create sess, workqueue[%p] is already released", static_cast<void*>(wq));
    return nullptr;
  }
  qrn_sess_t* s = sess_alloc(wq, evt);
  if (s == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot allocate memory for sess");
    osm_workqueue_release(wq);
    return nullptr;
  }
  s->tap = tap ? 1 : 0;
  snprintf(s->user_id, sizeof s->user_id, "%s", user_name);

  // The transport's create record.
  const osm_sockaddr_t* rsa = tp->remote ? qrn_addr_get_sockaddr(tp->remote) : nullptr;
  // A remote address is required, while the local one is optional and replaced by a wildcard of a
  // fitting family below.
  if (rsa == nullptr || rsa->len == 0) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "remote address is null, cannot process");
    // Nobody else holds the session yet and nothing is registered, so it is freed directly instead
    // of through sess_destroy. The pointer is gone after this call.
    release_rsc(s);
    return nullptr;
  }
  qrn_transport_param_t p{};
  p.kind = tp->kind;
  p.remote = *rsa;
  const osm_sockaddr_t* lsa = tp->local ? qrn_addr_get_sockaddr(tp->local) : nullptr;
  if (lsa != nullptr && lsa->len != 0) {
    p.local = *lsa;
  } else {
    // Without a local address the family is picked from the remote's. If the selection yields 0,
    // AF_INET is assumed: an IPv4 remote then goes on with an IPv4 wildcard, while an IPv6 remote
    // is refused by the next check.
    int rfam = rsa->addr.sa.sa_family;
    int fam = osm_sockaddr_select_family(rfam);
    if (fam == 0) {
      OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot obtain current AF. using PF_INET as default");
      fam = AF_INET;
    }
    if (rfam == AF_INET6 && fam == AF_INET) {
      OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot connect to IPv6 remote. current AF is IPv4");
      release_rsc(s);
      return nullptr;
    }
    osm_sockaddr_set_any(&p.local, fam, 0);
  }
  p.peer_pub_key = tp->peer_pub_key;
  p.peer_pub_key_len = tp->peer_pub_key_len;
  p.local_key = tp->local_key;
  p.key_exchanged = tp->key_exchanged;
  p.connect_option = tp->connect_option;
  p.queue = wq;
  // If the retain fails, remote_addr stays null and qrn_sess_get_remote builds an address from the
  // transport on first use.
  if (qrn_addr_retain(tp->remote)) {
    osm::MutexLock g(s->mu);  // not shared yet
    s->remote_addr = tp->remote;
  }

  osm_error_t err{};
  s->transport = qrn_transport_create(&p, &err);
  if (s->transport == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot create transport. err:[%s]", err.text);
    release_rsc(s);
    return nullptr;
  }
  s->local_nonce = qrn_sess_mgr_next_nonce();
  // Gives a start between 1 and 1073741824: the largest random value, 4294967295, divided by 4 is
  // 1073741823, plus 1. It is not zero, and about three billion increments remain before the
  // counter wraps.
  s->next_seq.store(osm_random_u32() / 4 + 1);
  char label[64];
  snprintf(label, sizeof label, "cn:%llu", static_cast<unsigned long long>(s->local_nonce));
  set_labels(s, label);
  // The handler is added before the state is read below. A connection made in between is then seen
  // by one of the two or by both, and the move from IDLE to READY succeeds once.
  qrn_transport_add_state_handler(s->transport, on_transport_state, s);
  // Also fills s->map_key, which release_rsc needs to take the session out of the map again.
  qrn_sess_mgr_map_add(s, s->local_nonce, s->transport, s->map_key, sizeof s->map_key);
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "%ssess created(%p)[%s]  key_exchanged:%s  rem_key:%s  loc_key:%s", tap ? "tap " : "",
          static_cast<void*>(s), s->obj.label, tp->key_exchanged ? "yes" : "no", tp->peer_pub_key_len ? "yes" : "no",
          tp->local_key ? "yes" : "no");
  if (qrn_transport_get_state(s->transport) == QRN_TRANSPORT_STATE_CONNECTED)
    qrn_sess_set_state_if(s, {SESS_IDLE}, SESS_READY);
  s->stat.create_time = static_cast<uint64_t>(osm_time_get_mono_ns());
  return s;
}

// The destroy function of the user object: unhooks the transport; the memory
// goes when both unhookings have completed.
static void sess_destroy(void* arg) {
  // Each unregistration holds an inner reference until it completes. With two media registrations
  // there are four in all: the initial one, one for the state handler and two for media; the last
  // to go frees the memory.
  auto* s = static_cast<qrn_sess_t*>(arg);
  qrn_sess_ka_on_destroy(s);
  qrn_transport_t* tp = s->transport;
  if (tp) {
    uint32_t regs;
    {
      osm::MutexLock g(s->mu);
      // Read and cleared in one step, so each counted registration is undone once.
      regs = s->media_regs;
      s->media_regs = 0;
    }
    // Taken before the call, since the completion may run at once and would otherwise drop a
    // reference that was not added.
    osm_obj_retain_default(&s->inner);
    qrn_transport_unregister_state_handler(tp, on_transport_state, s, inner_done, s);
    // Every media registration goes, not only the first.
    for (uint32_t i = 0; i < regs; ++i) {
      osm_obj_retain_default(&s->inner);
      qrn_transport_unregister_media_recv_handler(tp, on_transport_media, s, inner_done, s);
    }
    // Cleared so that release_rsc does not release the transport a second time.
    s->transport = nullptr;
    qrn_transport_release(tp);
  }
  // Gives back the initial inner reference. The session may be deleted here, so nothing may touch
  // it afterwards.
  inner_release(s);
}

static void release_rsc(void* arg) {
  auto* s = static_cast<qrn_sess_t*>(arg);
  // The last reference is gone; the lock is taken all the same, so that
  // every access of the guarded fields is checked alike.
  if (s->wq) osm_workqueue_release(s->wq);
  osm_workqueue_t* media_wq;
  {
    osm::MutexLock g(s->mu);
    // Moved out under the lock and released after it, as are the addresses and contexts below, so
    // no foreign release code runs with the lock held.
    media_wq = std::exchange(s->media_wq, nullptr);
  }
  if (media_wq) osm_workqueue_release(media_wq);
  // The session stays in the manager's map up to this point, also while its handlers are being
  // unregistered; a user retain in that time fails.
  qrn_sess_mgr_map_remove(s, s->map_key);
  std::list<std::shared_ptr<ReqCtx>> ctxs;
  qrn_addr_t* local_addr;
  qrn_addr_t* remote_addr;
  {
    osm::MutexLock g(s->mu);
    local_addr = std::exchange(s->local_addr, nullptr);
    remote_addr = std::exchange(s->remote_addr, nullptr);
    ctxs.swap(s->ctxs);
    for (auto& h : s->recv) h->active = false;
    for (auto& h : s->unavail) h->active = false;
    s->recv.clear();
    s->unavail.clear();
  }
  for (auto& c : ctxs) {
    // remove_ctx has already let this transaction go.
    if (c->tsx == nullptr) continue;
    // This transaction no longer holds the session: its finaliser must not drop it.
    qrn_tsx_unregister_events(c->tsx);
    qrn_tsx_set_finalizer(c->tsx, nullptr, nullptr);
    qrn_tsx_release(c->tsx);
    c->tsx = nullptr;
  }
  if (local_addr) qrn_addr_release(local_addr);
  if (remote_addr) qrn_addr_release(remote_addr);
  if (s->transport) qrn_transport_release(s->transport);  // a creation that failed late
  // Runs while the record still exists, but its queues, addresses, contexts and transport have
  // been released. Use the pointer to identify the session, not to call into it, and do not keep
  // it.
  if (s->fin_fn) s->fin_fn(s, s->fin_data);
  char when[40] = "";
  int64_t last = s->last_media_ns.load();
  if (last != 0) {
    osm_time_fields_t f;
    // Adds the present distance between wall clock and monotonic clock to the stored time. If
    // media last came at monotonic second 100 and it is now second 160, the result is the wall
    // time 60 seconds ago.
    osm_time_to_local(last + (osm_time_get_ns() - osm_time_get_mono_ns()), &f);
    snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d.%03d", f.year % 100, f.mon, f.mday, f.hour, f.min, f.sec,
             f.nsec / 1000000);
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess released(%p)[%s]  last media received:[%s]", static_cast<void*>(s),
          s->obj.label, when);
  delete s;
}

// ---- creation and references -------------------------------------------------

bool _qrn_sess_retain(qrn_sess_t* sess, const char* caller) {
  // False means null or a user count already at zero; the caller must then leave the session alone
  // and must not release it.
  if (sess == nullptr) return false;
  if (!osm_obj_retain_default(&sess->obj)) return false;
  if (caller)
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "inc ref sess[%s]  refcnt=%d  caller=%s", sess->obj.label,
            osm_obj_get_refcnt(&sess->obj), caller);
  return true;
}

void _qrn_sess_release(qrn_sess_t* sess, const char* caller) {
  if (sess == nullptr) return;
  // Logged before the release, because the session may be gone after it. The count shown is
  // therefore the present one minus 1, and other threads may change it meanwhile.
  if (caller)
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "dec ref sess[%s]  refcnt=%d  caller=%s", sess->obj.label,
            osm_obj_get_refcnt(&sess->obj) - 1, caller);
  osm_obj_release_default(&sess->obj);
}

qrn_sess_t* qrn_sess_create(const char* user_name, const qrn_sess_tp_param_t* tp_param,
                            const qrn_sess_evt_handler_t* evt_handler, osm_workqueue_t* workqueue) {
  return sess_create(user_name, false, tp_param, evt_handler, workqueue);
}

// The tap flag makes qrn_sess_send_req and qrn_sess_send_media refuse the session.
qrn_sess_t* qrn_sess_create_tap(const char* user_name, const qrn_sess_tp_param_t* tp_param,
                                const qrn_sess_evt_handler_t* evt_handler, osm_workqueue_t* workqueue) {
  return sess_create(user_name, true, tp_param, evt_handler, workqueue);
}

// Builds the server side without a transport; qrn_sess_bind_transport supplies that and adds the
// session to the manager's map.
qrn_sess_t* qrn_sess_create_from_req(qrn_msg_t* req, const qrn_sess_evt_handler_t* evt, osm_workqueue_t* wq) {
  qrn_sess_mgr_get();
  if (req == nullptr) {
    OSM_LOG_ASSERT("cannot create sess from req, tsx is null");
    return nullptr;
  }
  if (evt == nullptr) {
    OSM_LOG_ASSERT("cannot create sess from req, event handler is null");
    return nullptr;
  }
  if (wq == nullptr) {
    OSM_LOG_ASSERT("cannot create sess, workqueue is null");
    return nullptr;
  }
  uint32_t msg_id = 0;
  if (!qrn_msg_get_msg_id(req, &msg_id)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot get msgid to create session");
    return nullptr;
  }
  if (!osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot create sess, workqueue[%p] is already released", static_cast<void*>(wq));
    return nullptr;
  }
  qrn_sess_t* s = sess_alloc(wq, evt);
  if (s == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot allocate memory for sess");
    osm_workqueue_release(wq);
    return nullptr;
  }
  // The upper 16 bits do not count: 0x00051102 makes a tap session just as 0x1102 does.
  s->tap = (msg_id & 0xffff) == 0x1102 ? 1 : 0;
  qrn_msg_get_user_id(req, s->user_id, sizeof s->user_id);
  uint64_t ln = 0;
  // The sender's local nonce is the remote nonce on this side.
  qrn_msg_get_local_nonce(req, &ln);
  s->remote_nonce.store(ln);
  uint32_t seq = 0;
  qrn_msg_get_tsx_seq(req, &seq);
  s->next_seq.store(seq);
  s->local_nonce = qrn_sess_mgr_next_nonce();
  // The server side makes up the session id: 16 bytes of a fresh UUID. The responses carry it, and
  // the client takes it from its first answer.
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  {
    osm::MutexLock g(s->mu);  // not shared yet
    s->sess_id = id;
  }
  char uuid[40];
  qrn_tsx_id_print(uuid, sizeof uuid, id.buf, 16);
  char label[128];
  snprintf(label, sizeof label, "ln=%llu,rn=%llu,%s", static_cast<unsigned long long>(s->local_nonce),
           static_cast<unsigned long long>(ln), uuid);
  set_labels(s, label);
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess created from req [%s]", s->obj.label);
  // Two changes in a row, so the application is told of READY and then ESTABLISHING. The session
  // becomes ESTABLISHED when send_rsp_msg has sent an answer.
  set_state(s, SESS_READY);
  set_state(s, SESS_ESTABLISHING);
  return s;
}

// ---- queries -----------------------------------------------------------------

void qrn_sess_describe(qrn_sess_t* sess, char* buf, size_t size) {
  if (sess == nullptr || buf == nullptr || size == 0) {
    OSM_LOG_ASSERT("cannot describe sess, sess is null");
    return;
  }
  snprintf(buf, size, "sess[%s] local_nonce[%llu] state[%s]", sess->obj.label,
           static_cast<unsigned long long>(sess->local_nonce), sess_state_name(sess->state.load()));
}

qrn_addr_t* qrn_sess_get_local(qrn_sess_t* sess) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot get local, sess is null");
    return nullptr;
  }
  osm::MutexLock g(sess->mu);
  // Built on first use and kept. Without a transport or an address the result is null, and the
  // next call tries again. The lock stops two callers from each creating one. The session owns the
  // address, so a caller that wants it longer must retain it.
  if (sess->local_addr == nullptr && sess->transport) {
    const osm_sockaddr_t* sa = qrn_transport_get_local(sess->transport);
    if (sa) sess->local_addr = qrn_addr_create_from_sockaddr(sa);
  }
  return sess->local_addr;
}

uint64_t qrn_sess_get_local_nonce(qrn_sess_t* sess) { return sess ? sess->local_nonce : 0; }

const char* qrn_sess_get_name(qrn_sess_t* sess) { return sess ? sess->obj.label : "sess-null"; }

qrn_addr_t* qrn_sess_get_remote(qrn_sess_t* sess) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot get remote, sess is null");
    return nullptr;
  }
  osm::MutexLock g(sess->mu);
  // Follows qrn_sess_get_local. Client sessions normally have the address from creation, so this
  // mainly serves sessions made from a request.
  if (sess->remote_addr == nullptr && sess->transport) {
    const osm_sockaddr_t* sa = qrn_transport_get_remote(sess->transport);
    if (sa) sess->remote_addr = qrn_addr_create_from_sockaddr(sa);
  }
  return sess->remote_addr;
}

uint64_t qrn_sess_get_remote_nonce(qrn_sess_t* sess) { return sess ? sess->remote_nonce.load() : 0; }

// Copies the id under the lock, as a transaction event may be storing it. Returns 0 as long as a
// client session has not learned its id.
size_t qrn_sess_get_sess_id(qrn_sess_t* sess, qrn_id_buf_t* out) {
  if (sess == nullptr || out == nullptr) return 0;
  osm::MutexLock g(sess->mu);
  *out = sess->sess_id;
  return out->len;
}

uint32_t qrn_sess_get_state(qrn_sess_t* sess) { return sess ? sess->state.load() : SESS_IDLE; }

const qrn_sess_stat_t* qrn_sess_get_statistics(qrn_sess_t* sess) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot get statistics, sess is null");
    return nullptr;
  }
  // Refreshes the session's own record from the transport and returns a pointer to it, so the next
  // call overwrites the numbers and the pointer lasts as long as the session. The counters are
  // read one by one: packets and bytes can be from slightly different moments.
  const qrn_transport_stat_t* ts = qrn_transport_get_stat(sess->transport);
  if (ts) {
    // The transport counts on its own threads while the session's owner
    // reads here.
    auto load = [](const std::atomic<uint64_t>& v) { return v.load(std::memory_order_relaxed); };
    sess->stat.quarn_tx_pkts = load(ts->quarn_tx_pkts);
    sess->stat.quarn_tx_bytes = load(ts->quarn_tx_bytes);
    sess->stat.quarn_rx_pkts = load(ts->quarn_rx_pkts);
    sess->stat.quarn_rx_bytes = load(ts->quarn_rx_bytes);
    sess->stat.media_tx_pkts = load(ts->media_tx_pkts);
    sess->stat.media_tx_bytes = load(ts->media_tx_bytes);
    sess->stat.media_rx_pkts = load(ts->media_rx_pkts);
    sess->stat.media_rx_bytes = load(ts->media_rx_bytes);
  }
  return &sess->stat;
}

// Adds no reference: the transport is held by the session, so the caller must keep the session
// while using it. Null before a transport is bound.
qrn_transport_t* qrn_sess_get_transport(qrn_sess_t* sess) { return sess ? sess->transport : nullptr; }

uint32_t qrn_sess_get_transport_kind(qrn_sess_t* sess) {
  return sess ? qrn_transport_get_kind(sess->transport) : 0;
}

osm_workqueue_t* qrn_sess_get_workqueue(qrn_sess_t* sess) { return sess ? sess->wq : nullptr; }

// ---- traffic -------------------------------------------------------------------

int32_t qrn_sess_send_media(qrn_sess_t* sess, const uint8_t* data, size_t size) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send media, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  // Only IDLE is refused here, so media can flow from READY on, before any request has been
  // answered.
  if (sess->state.load() == SESS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send media, sess[%s] with state[%s] is not ready.", sess->obj.label,
            sess_state_name(SESS_IDLE));
    return QRN_ERR_INVALID_STATE;
  }
  if (sess->tap) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send media, sess[%s] is only for TAP_REQ", sess->obj.label);
    return QRN_ERR_INVALID_STATE;
  }
  // Keeps sess_destroy from releasing the transport during the send. The null caller avoids two
  // log lines per packet.
  if (!_qrn_sess_retain(sess, nullptr)) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send media, session is being released");
    return QRN_ERR_INVALID_STATE;
  }
  // Sends on the caller's thread, without a detour over the session's queue.
  int32_t rc = sess->transport ? qrn_transport_send_media(sess->transport, data, size) : QRN_ERR_INVALID_STATE;
  if (rc != QRN_ERR_OK)
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot send media trough sess(%s). err=%s", sess->obj.label, qrn_err_get_name(rc));
  _qrn_sess_release(sess, nullptr);
  return rc;
}

int32_t qrn_sess_send_report(qrn_sess_t* sess, uint32_t msg_id, const uint8_t* body, size_t body_len) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send report, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  // The message type sits in bits 8 to 11: 0x1102 shifted right by 8 is 0x11, and masked with 0xf
  // it gives 1.
  if (((msg_id >> 8) & 0xf) != QRN_MSG_TYPE_RPT) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot send report, msg_id is not report. msg_id=[%s]  sess=[%s]",
            qrn_msg_id_get_name(msg_id), sess->obj.label);
    return QRN_ERR_INVALID_MSG;
  }
  if (sess->transport == nullptr) return QRN_ERR_INVALID_STATE;
  // Belongs to this call until the finaliser is set; the error paths before that must release it
  // themselves.
  if (!_qrn_sess_retain(sess, "report")) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%p] cannot report, sess retain failed", static_cast<void*>(sess));
    return QRN_ERR_RSC_NOT_FOUND;
  }
  qrn_msg_t* m = qrn_msg_create();
  if (m == nullptr) {
    _qrn_sess_release(sess, "report");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_sess_write_req_hdr(sess, m, msg_id);
  if (body && body_len) qrn_msg_set_body(m, body, body_len);
  osm_error_t err{};
  // The fifth argument is true while sec_spec_sent is 0. Requests and reports share that flag, and
  // qrn_sess_mark_sec_spec_sent sets it as well.
  qrn_tsx_t* t = qrn_tsx_create(TSX_CLIENT, sess->transport, sess->wq, m, sess->sec_spec_sent.load() == 0, &err);
  sess->sec_spec_sent = 1;
  if (t == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot create req tsx. sess:[%s]", sess->obj.label);
    qrn_msg_release(m);
    _qrn_sess_release(sess, "report");
    // With error code 500 the subcode is already one of our result codes and is passed on; any
    // other failure is reported as out of memory.
    return err.code == 500 ? err.subcode : QRN_ERR_MEM_FAIL;
  }
  qrn_tsx_set_state_handler(t, qrn_sess_tsx_state_handler, sess);
  qrn_tsx_set_finalizer(t, qrn_sess_on_tsx_finalized, sess);  // the report's session reference passes here
  int32_t rc = QRN_ERR_OK;
  // A report has no application handler, but it needs a context: this holds the transaction after
  // the local reference is dropped and lets the termination event find it. No timeout handler is
  // set for reports.
  if (!qrn_sess_add_ctx(sess, t, nullptr, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "adding report transaction to sess[%s] failed.", sess->obj.label);
    rc = QRN_ERR_RSC_NOT_FOUND;
  } else {
    run_on_queue(sess, [&] { rc = qrn_tsx_process(t, TSX_EVT_TX); });
  }
  qrn_msg_release(m);
  qrn_tsx_release(t);
  return rc;
}

int32_t qrn_sess_send_req(qrn_sess_t* sess, uint32_t msg_id, const uint8_t* body, size_t body_len,
                          uint32_t timeout_ms, qrn_sess_req_state_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send req, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess->state.load() == SESS_IDLE || sess->transport == nullptr) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send request. sess[%s] with state[%s] is not ready.", sess->obj.label,
            sess_state_name(sess->state.load()));
    return QRN_ERR_INVALID_STATE;
  }
  if (sess->tap) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send req for tap-sess[%s]", sess->obj.label);
    return QRN_ERR_INVALID_STATE;
  }
  if (!_qrn_sess_retain(sess, "send-req")) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "cannot send request, session is being released");
    return QRN_ERR_INVALID_STATE;
  }
  // A copy, so the timeout given for this request does not change the session's defaults.
  qrn_tsx_timeout_t timers = sess->timers;
  qrn_msg_t* m = qrn_msg_create();
  if (m == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot create req msg. sess:[%s]", sess->obj.label);
    _qrn_sess_release(sess, "send-req");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_sess_write_req_hdr(sess, m, msg_id);
  if (body && body_len) qrn_msg_set_body(m, body, body_len);
  osm_error_t err{};
  qrn_tsx_t* t = qrn_tsx_create(TSX_CLIENT, sess->transport, sess->wq, m, sess->sec_spec_sent.load() == 0, &err);
  sess->sec_spec_sent = 1;
  if (t == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot create req tsx. sess:[%s]", sess->obj.label);
    qrn_msg_release(m);
    _qrn_sess_release(sess, "send-req");
    return err.code == 500 ? err.subcode : QRN_ERR_MEM_FAIL;
  }
  // Replaces just the last of the timers set here; 0 keeps the session's default.
  if (timeout_ms) timers.timer[3] = timeout_ms;
  // The handlers, the timers and the finaliser must all be in place before qrn_tsx_process, which
  // can already raise events.
  qrn_tsx_set_state_handler(t, qrn_sess_tsx_state_handler, sess);
  qrn_tsx_set_timeout_handler(t, qrn_sess_tsx_timeout_handler, sess);
  qrn_tsx_set_timeout(t, &timers);
  qrn_tsx_set_retx_notify_handler(t, qrn_sess_on_tsx_retransmission, sess);
  qrn_tsx_set_finalizer(t, qrn_sess_on_tsx_finalized, sess);  // this call's session reference passes here
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "reqtsx sess retain[%s]:%d  tsx[%s]", sess->obj.label,
          osm_obj_get_refcnt(&sess->obj), qrn_tsx_get_name(t));
  auto c = qrn_sess_add_ctx(sess, t, handler, user);
  int32_t rc = QRN_ERR_MEM_FAIL;
  if (c) {
    // Sent on the session's queue, so a quick response cannot overtake the
    // state change below.
    run_on_queue(sess, [&] {
      rc = qrn_tsx_process(t, TSX_EVT_TX);
      // Takes effect for the first request. Later ones find the session past READY and leave its
      // state alone.
      if (rc == QRN_ERR_OK) qrn_sess_set_state_if(sess, {SESS_READY}, SESS_ESTABLISHING);
    });
  }
  if (rc != QRN_ERR_OK)
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot send the requeset. sess:[%s]  err=%s", sess->obj.label,
            qrn_err_get_name(rc));
  // Read through the shared pointer, so it holds even if the transaction has already ended and
  // left the list. When called from outside the queue, the handler may run with this id before the
  // caller has received it.
  int32_t id = c ? c->req_id : 0;
  qrn_msg_release(m);
  qrn_tsx_release(t);
  return rc == QRN_ERR_OK ? id : rc;
}

// Writes the response header of `m` from the transaction's request, then the
// body when given (a session-control answer carries its own), and sends it
// on the session's queue.
static int32_t send_rsp_msg(qrn_sess_t* sess, qrn_tsx_t* t, uint32_t type, qrn_msg_t* m, const uint8_t* body,
                            size_t body_len) {
  // The header is an answer to the request: user id, transaction id and sequence are echoed so
  // that the sender can match it.
  qrn_msg_t* req = qrn_tsx_get_req(t);
  char uid[1024];
  qrn_msg_get_user_id(req, uid, sizeof uid);
  qrn_msg_set_user_id(m, uid);
  {
    osm::MutexLock g(sess->mu);
    if (sess->sess_id.len) qrn_msg_set_sess_id(m, &sess->sess_id);
  }
  uint64_t ln = 0;
  // The nonces change sides: if the request came with local nonce 111 and ours is 222, the
  // response says remote 111 and local 222.
  if (qrn_msg_get_local_nonce(req, &ln)) qrn_msg_set_remote_nonce(m, ln);
  qrn_msg_set_local_nonce(m, sess->local_nonce);
  qrn_id_buf_t id;
  if (qrn_msg_get_tsx_id(req, &id)) qrn_msg_set_tsx_id(m, &id);
  uint32_t seq = 0;
  if (qrn_msg_get_tsx_seq(req, &seq)) qrn_msg_set_tsx_seq(m, seq);
  // Class and name come from the request; only the type is replaced by that of the response.
  qrn_msg_set_msg_id(m, qrn_msg_id_make(qrn_msg_get_msg_cls(req), type, qrn_msg_get_msg_name(req)));
  if (body && body_len) qrn_msg_set_body(m, body, body_len);
  int32_t rc = QRN_ERR_MEM_FAIL;
  run_on_queue(sess, [&] {
    qrn_tsx_set_rsp(t, m);
    // A result of OK alone does not prove that something was sent, so the send count is compared
    // before and after. Either response type that goes out establishes the session.
    uint64_t before = qrn_tsx_get_send_count(t);
    rc = qrn_tsx_process(t, TSX_EVT_TX);
    // A server session counts as established once its answer went out.
    if (rc == QRN_ERR_OK && qrn_tsx_get_send_count(t) > before)
      qrn_sess_set_state_if(sess, {SESS_ESTABLISHING}, SESS_ESTABLISHED);
  });
  return rc;
}

int32_t qrn_sess_send_rsp(qrn_sess_t* sess, int32_t req_id, uint32_t type, const uint8_t* body, size_t body_len) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send rsp, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot get req transaction, id is invalid(id=%d). sess:[%s]", req_id,
            sess->obj.label);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  // Only the two response types can answer a request; a request or report type is refused before
  // anything is looked up.
  if (type != QRN_MSG_TYPE_FRSP && type != QRN_MSG_TYPE_PRSP) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot send response, invalid message type (%u). sess:[%s]", type,
            sess->obj.label);
    return QRN_ERR_INVALID_PARAM;
  }
  if (!_qrn_sess_retain(sess, "send-rsp")) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot send response, session is being released");
    return QRN_ERR_INVALID_STATE;
  }
  auto c = find_ctx_by_id(sess, req_id);
  qrn_tsx_t* t = c ? c->tsx : nullptr;
  // Holds the transaction for this call, since a termination event may remove its context while
  // the response is being written.
  if (t == nullptr || !qrn_tsx_retain(t)) {
    OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "cannot find matching req transaction. id=%d  sess:[%s]", req_id,
            sess->obj.label);
    _qrn_sess_release(sess, "send-rsp");
    return QRN_ERR_RSC_NOT_FOUND;
  }
  qrn_msg_t* m = qrn_msg_create();
  int32_t rc = QRN_ERR_MEM_FAIL;
  if (m) {
    rc = send_rsp_msg(sess, t, type, m, body, body_len);
    qrn_msg_release(m);
  }
  if (rc != QRN_ERR_OK)
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "[sess:%s] cannot send rsp(req=%d)  err=%s", sess->obj.label, req_id,
            qrn_err_get_name(rc));
  qrn_tsx_release(t);
  _qrn_sess_release(sess, "send-rsp");
  return rc;
}

// ---- handlers --------------------------------------------------------------------

void qrn_sess_add_new_report_recv_handler(qrn_sess_t* sess, uint32_t cls, qrn_sess_new_report_fn handler,
                                          void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot add report handler, sess is null");
    return;
  }
  // Session-control requests cannot be subscribed to, because process_sc_req answers them itself.
  if (cls != QRN_MSG_CLS_CC && cls != QRN_MSG_CLS_MC) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot add cls(%u) for sess[%s]", cls, sess->obj.label);
    return;
  }
  auto h = std::make_shared<RecvHandler>();
  h->cls = cls;
  h->type = QRN_MSG_TYPE_RPT;
  h->rpt_fn = handler;
  h->user = user;
  osm::MutexLock g(sess->mu);
  // Registrations add up: each matching handler is called, the newest first, and one registered
  // twice is called twice.
  sess->recv.push_front(h);
}

void qrn_sess_add_new_req_recv_handler(qrn_sess_t* sess, uint32_t cls, qrn_sess_new_req_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot add req handler, sess is null");
    return;
  }
  // The same classes as for reports. The record differs in its type, which
  // qrn_sess_process_new_tsx compares together with the class.
  if (cls != QRN_MSG_CLS_CC && cls != QRN_MSG_CLS_MC) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "cannot add cls(%u) for sess[%s]", cls, sess->obj.label);
    return;
  }
  auto h = std::make_shared<RecvHandler>();
  h->cls = cls;
  h->type = QRN_MSG_TYPE_REQ;
  h->req_fn = handler;
  h->user = user;
  osm::MutexLock g(sess->mu);
  sess->recv.push_front(h);
}

void qrn_sess_add_unavailable_handler(qrn_sess_t* sess, qrn_sess_unavail_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot add unavailable handler, sess is null");
    return;
  }
  // A null handler is accepted and kept, but qrn_sess_notify_unavailable passes over it.
  auto h = std::make_shared<UnavailHandler>();
  h->fn = handler;
  h->user = user;
  osm::MutexLock g(sess->mu);
  sess->unavail.push_front(h);
}

void qrn_sess_cleanup_req(qrn_sess_t* sess, int32_t req_id) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot cleanup req, sess is null");
    return;
  }
  if (req_id < 0) {
    OSM_LOG_ASSERT("cannot cleanup request handler, req_id is invalid");
    return;
  }
  auto c = find_ctx_by_id(sess, req_id);
  if (!c) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "not existing req_id(%d)  sess=%s", req_id, sess->obj.label);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] tsx[%s] is cleaned", sess->obj.label, qrn_tsx_get_name(c->tsx));
  {
    // Cleared before the removal, so an event already queued for this request finds no handler and
    // is dropped.
    osm::MutexLock g(sess->mu);
    c->fn = nullptr;
    c->tap_fn = nullptr;
  }
  remove_ctx(sess, c);
}

void qrn_sess_set_finalizer(qrn_sess_t* sess, qrn_sess_fin_fn fn, void* data) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot set finalizer, sess is null");
    return;
  }
  // There is one finaliser, and a later call replaces it. It runs on whichever thread drops the
  // last inner reference, so set it before the session is shared.
  sess->fin_fn = fn;
  sess->fin_data = data;
}

void qrn_sess_set_media_recv_handler(qrn_sess_t* sess, uint8_t own_queue, qrn_sess_media_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot set media handler, sess is null");
    return;
  }
  osm_workqueue_t* q = nullptr;
  {
    osm::MutexLock g(sess->mu);
    // A session has at most one media queue: it is created on the first call that asks for it,
    // reused by later ones, and released when a call does not want it.
    if (own_queue) {
      if (sess->media_wq == nullptr) {
        char name[64];
        snprintf(name, sizeof name, "mwq-%s", sess->obj.label);
        sess->media_wq = osm_workqueue_create(nullptr, name, OSM_WQ_PRIO_DEFAULT);
      }
    } else if (sess->media_wq) {
      osm_workqueue_release(sess->media_wq);
      sess->media_wq = nullptr;
    }
    q = sess->media_wq;
    sess->media_fn = handler;
    sess->media_user = user;
    // The handler is already stored, so qrn_sess_bind_transport finds it and makes the
    // registration.
    if (sess->transport == nullptr) return;  // a server session registers when its transport is bound
    // Counts what is about to be registered, since sess_destroy must undo every registration.
    sess->media_regs++;
  }
  qrn_transport_add_media_recv_handler(sess->transport, on_transport_media, q, sess);
}

void qrn_sess_set_req_state_handler(qrn_sess_t* sess, int32_t req_id, qrn_sess_req_state_fn handler, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot set req state handler, sess is null");
    return;
  }
  if (req_id <= 0) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%s] cannot set req state handler, req_id(%d) invalid", sess->obj.label,
            req_id);
    return;
  }
  // Meant for requests already known by their id, such as received ones, whose contexts start
  // without a state handler.
  auto c = find_ctx_by_id(sess, req_id);
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%s] cannot find corresponding ctx for req_id(%d)", sess->obj.label, req_id);
    return;
  }
  {
    // Function and user change together under the lock, so req_state_op cannot pair one with the
    // other's old value.
    osm::MutexLock g(sess->mu);
    c->fn = handler;
    c->user = user;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "sess[%s] request[%d] has new state handler", sess->obj.label, req_id);
}

void qrn_sess_unregister_events(qrn_sess_t* sess, void* user) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot unregister events, sess is null");
    return;
  }
  {
    osm::MutexLock g(sess->mu);
    // Everything is matched by the user pointer alone. A null user therefore clears each
    // registration made with null. The call does not wait for a callback that is already running.
    if (sess->evt.user == user) sess->evt = qrn_sess_evt_handler_t{};
    // The transport registration stays, so packets still arrive and update the time of the last
    // media, but no handler is called.
    if (sess->media_user == user) sess->media_fn = nullptr;
    sess->unavail.remove_if([&](const std::shared_ptr<UnavailHandler>& h) {
      if (h->user != user) return false;
      // Reaches tasks already posted, which share this record and check the flag before they call.
      h->active = false;
      return true;
    });
    sess->recv.remove_if([&](const std::shared_ptr<RecvHandler>& h) {
      if (h->user != user) return false;
      h->active = false;
      return true;
    });
    // The transactions themselves go on and still drive the session state; they just no longer
    // report to this user.
    for (auto& c : sess->ctxs) {
      if (c->user == user) {
        c->fn = nullptr;
        c->tap_fn = nullptr;
        c->user = nullptr;
      }
    }
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "event handlers in sess[%s] are unregistered for user[%p]", sess->obj.label, user);
}

void qrn_sess_unregister_req_handler(qrn_sess_t* sess, int32_t req_id) {
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot unregister req handler, sess is null");
    return;
  }
  if (req_id < 0) {
    OSM_LOG_ASSERT("cannot unregister request handler, req_id is invalid");
    return;
  }
  auto c = find_ctx_by_id(sess, req_id);
  if (!c) {
    OSM_LOG(OSM_LOG_INFO, SESS_TAG, "not existing req_id(%d)  sess=%s", req_id, sess->obj.label);
    return;
  }
  {
    // Unlike qrn_sess_cleanup_req, this leaves the context and its transaction in place, so the
    // request can still complete and move the session state.
    osm::MutexLock g(sess->mu);
    c->fn = nullptr;
    c->tap_fn = nullptr;
    c->user = nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "req handler is unregistered. req_id(%d)  sess=%s", req_id, sess->obj.label);
}

// ---- for the session manager ------------------------------------------------------

void qrn_sess_bind_transport(qrn_sess_t* sess, qrn_transport_t* transport, qrn_tsx_t* tsx) {
  if (sess == nullptr || transport == nullptr) {
    OSM_LOG_ASSERT("cannot bind transport, sess=%p transport=%p", static_cast<void*>(sess),
                   static_cast<void*>(transport));
    return;
  }
  // No reference is added although sess_destroy releases one, so the caller hands its transport
  // reference over to the session.
  sess->transport = transport;
  // From here on the transport and the first transaction work on the session's queue, which
  // qrn_sess_process_new_tsx demands.
  qrn_transport_set_workqueue(transport, sess->wq);
  if (tsx) qrn_tsx_set_workqueue(tsx, sess->wq);
  qrn_sess_mgr_map_add(sess, sess->local_nonce, transport, sess->map_key, sizeof sess->map_key);
  qrn_transport_add_state_handler(transport, on_transport_state, sess);
  osm_workqueue_t* q = nullptr;
  bool media = false;
  {
    osm::MutexLock g(sess->mu);
    // Picks up a media handler set before the transport was there, and counts it for sess_destroy
    // like any other registration.
    if (sess->media_fn) {
      media = true;
      q = sess->media_wq;
      sess->media_regs++;
    }
  }
  if (media) qrn_transport_add_media_recv_handler(transport, on_transport_media, q, sess);
}

void qrn_sess_mark_sec_spec_sent(qrn_sess_t* sess) {
  // Later requests and reports then create their transactions with the flag argument false.
  if (sess) sess->sec_spec_sent = 1;
}

// Made once per matching handler, each with its own session and message reference. The request is
// named by its id, so the task can find out whether it still exists.
struct NewReqTask {
  qrn_sess_t* sess;
  int32_t req_id;
  uint32_t msg_id;
  uint32_t seq;
  qrn_msg_t* msg;  // retained: the body stays valid
  std::shared_ptr<RecvHandler> h;
};

static void on_new_req_op(void* arg) {
  auto* t = static_cast<NewReqTask*>(arg);
  qrn_sess_t* s = t->sess;
  // The request may have terminated or been cleaned up while the task waited; announcing it then
  // would give the application an id it cannot answer.
  if (!find_ctx_by_id(s, t->req_id)) {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "cannot process new req, req is already released. sess:[%s]", s->obj.label);
  } else if (t->h->active.load()) {
    qrn_bytes_view_t body{nullptr, 0};
    qrn_msg_get_body_shallow(t->msg, &body);
    if (t->h->type == QRN_MSG_TYPE_REQ && t->h->req_fn)
      t->h->req_fn(s, t->req_id, t->msg_id, t->seq, body, t->h->user);
    else if (t->h->type == QRN_MSG_TYPE_RPT && t->h->rpt_fn)
      t->h->rpt_fn(s, t->msg_id, t->seq, body, t->h->user);
  }
  qrn_msg_release(t->msg);
  _qrn_sess_release(s, "on_new_req");
  delete t;
}

// Keep-alive and TAP requests are answered here, by the session itself.
static void process_sc_req(qrn_sess_t* sess, qrn_tsx_t* tsx, qrn_msg_t* req) {
  // The answer message belongs to the ka or tap object; m merely borrows it. Both objects are
  // therefore released at the very end, after the response has been sent.
  uint32_t code = qrn_msg_get_msg_name(req);
  qrn_msg_t* m = nullptr;
  qrn_scmsg_ka_rsp_t* ka = nullptr;
  qrn_scmsg_tap_rsp_t* tap = nullptr;
  if (code == QRN_SCMSG_CODE_KEEPALIVE) {
    qrn_sess_evt_handler_t evt;
    {
      // The handlers are copied so that the answer can be built without holding the lock.
      osm::MutexLock g(sess->mu);
      evt = sess->evt;
    }
    ka = qrn_sess_ka_make_rsp(sess, req, &evt);
    if (ka) m = qrn_scmsg_ka_rsp_get_msg(ka);
  } else if (code == QRN_SCMSG_CODE_TAP) {
    const osm_sockaddr_t* sa = sess->transport ? qrn_transport_get_remote(sess->transport) : nullptr;
    qrn_addr_t* remote = sa ? qrn_addr_create_from_sockaddr(sa) : nullptr;
    tap = qrn_sess_tap_make_rsp(req, remote);
    if (remote) qrn_addr_release(remote);
    if (tap) m = qrn_scmsg_tap_rsp_get_msg(tap);
    void (*fn)(qrn_sess_t*, void*);
    void* user;
    {
      osm::MutexLock g(sess->mu);
      fn = sess->evt.on_tap_req;
      user = sess->evt.user;
    }
    // Called directly, not posted, and before the answer goes out, so a slow handler delays the
    // response. It is skipped when no answer could be built.
    if (m && fn) fn(sess, user);
  } else {
    OSM_LOG(OSM_LOG_MIN, SESS_TAG, "session-control request(%u) is not served. sess:[%s]", code, sess->obj.label);
    return;
  }
  if (m) {
    int32_t rc = send_rsp_msg(sess, tsx, QRN_MSG_TYPE_FRSP, m, nullptr, 0);
    if (rc != QRN_ERR_OK)
      OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "[sess:%s] cannot send sc rsp(%u)  err=%s", sess->obj.label, code,
              qrn_err_get_name(rc));
  }
  qrn_scmsg_ka_rsp_release(ka);
  qrn_scmsg_tap_rsp_release(tap);
}

void qrn_sess_process_new_tsx(qrn_sess_t* sess, qrn_tsx_t* tsx) {
  if (sess == nullptr || tsx == nullptr) {
    OSM_LOG_ASSERT("cannot process new tsx, sess=%p tsx=%p", static_cast<void*>(sess), static_cast<void*>(tsx));
    return;
  }
  // The handler setup below and the direct answers in process_sc_req count on running on this
  // queue, where run_on_queue calls straight through.
  OSM_ASSERT_ON_QUEUE(sess->wq);
  qrn_msg_t* req = qrn_tsx_get_req(tsx);
  uint32_t cls = qrn_msg_get_msg_cls(req);
  if (!_qrn_sess_retain(sess, "server-tsx")) {
    OSM_LOG(OSM_LOG_MAJ, SESS_TAG, "sess[%p] retain failed, cannot process new tsx", static_cast<void*>(sess));
    return;
  }
  qrn_tsx_set_state_handler(tsx, server_tsx_state_handler, sess);
  qrn_tsx_set_timeout_handler(tsx, server_tsx_timeout_handler, sess);
  qrn_tsx_set_finalizer(tsx, qrn_sess_on_tsx_finalized, sess);  // drops the reference taken above
  // Added before any handler is told, because on_new_req_op and qrn_sess_send_rsp both find the
  // request through its context.
  auto c = qrn_sess_add_ctx(sess, tsx, nullptr, nullptr);
  if (!c) return;
  if (cls == QRN_MSG_CLS_SC) {
    process_sc_req(sess, tsx, req);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, SESS_TAG, "tsx sess retain[%s]:%d  tsx[%s]", sess->obj.label,
          osm_obj_get_refcnt(&sess->obj), qrn_tsx_get_name(tsx));
  uint32_t type = qrn_msg_get_msg_type(req);
  uint32_t msg_id = 0;
  qrn_msg_get_msg_id(req, &msg_id);
  uint32_t seq = 0;
  qrn_msg_get_tsx_seq(req, &seq);
  std::list<std::shared_ptr<RecvHandler>> copy;
  {
    osm::MutexLock g(sess->mu);
    // A copy again, so the lock is not held while tasks are posted; the shared pointers keep the
    // records alive if they are unregistered meanwhile.
    copy = sess->recv;
  }
  bool matched = false;
  for (auto& h : copy) {
    if (h->cls != cls || h->type != type) continue;
    qrn_bytes_view_t body{nullptr, 0};
    if (qrn_msg_get_body_shallow(req, &body) == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, SESS_TAG, "tsx[%s] cannot get request body", qrn_tsx_get_name(tsx));
      break;
    }
    if (!h->active.load()) {
      OSM_LOG(OSM_LOG_INFO, SESS_TAG, "new tsx[%s] event cannot be flagged, handler is unregistered. sess=%s",
              qrn_tsx_get_name(tsx), sess->obj.label);
      continue;
    }
    // Set before the retains, so a failure there is not logged as a missing receiver.
    matched = true;
    // The task needs its own message reference, because it runs after this function has returned
    // and its body view points into the message.
    if (!qrn_msg_retain(req)) break;
    if (!_qrn_sess_retain(sess, "on_new_req")) {
      qrn_msg_release(req);
      break;
    }
    post(sess, on_new_req_op, new NewReqTask{sess, c->req_id, msg_id, seq, req, h});
  }
  // The request is just logged; no response is sent from here.
  if (!matched) OSM_LOG(OSM_LOG_MIN, SESS_TAG, "received a new request, but no receiver is registered");
}
