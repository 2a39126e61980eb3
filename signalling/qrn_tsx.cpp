/*
 * Keeps request/response transactions over a transport, each a reference-counted state machine
 * found through a text key in one shared map. Received messages enter at qrn_tsx_process_msg,
 * which hands them to the transaction they match or creates a server transaction for a new
 * request. The state machines send messages, arm timers on the transaction's own work queue and
 * post state events to that queue. Map access is serialised on a separate queue, and the map holds
 * no references, so callers, timers and posted events keep a transaction alive. qrn_tsx_init must
 * run before anything is created or found.
 */
#include "signalling/qrn_tsx.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/osm_crypto.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_ratelog.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_codes.h"

#define TSX_TAG "QRN_TSX"

namespace {

// Large enough for the longest text key_to_str builds: up to 699 base64 characters, 63 of address,
// and a pointer, three small numbers and five commas besides.
constexpr size_t kKeyStrSize = 1024;
// 100 ms in nanoseconds. A retransmission firing sooner than this after the last successful send
// is put off, not sent.
constexpr int64_t kRetxMinGapNs = 100 * 1000000LL;

// Process-wide state. The map is touched on `queue` alone, which is what makes it usable from many
// work queues without a lock.
struct TsxModule {
  osm_hashmap_t* map = nullptr;
  osm_workqueue_t* queue = nullptr;
  qrn_tsx_new_fn new_fn = nullptr;
  void* new_ctx = nullptr;
  // True only when both the map and the queue were created; create, find and the map helpers
  // refuse to work otherwise.
  bool initialized = false;
  osm_ratelog_t limit_log;  // "limit reached": at most once a second
};
TsxModule g_tsx;
osm_once_t g_tsx_once;

// Answered server transactions waiting out their termination delay: they only
// answer retransmissions of a request already answered, which nobody needs once
// the engine shuts down (qrn_tsx_end_lingering). The list holds no references;
// a transaction unlinks itself when it terminates or is freed. The lock guards
// the links and each transaction's work-queue field, which the shut-down reads
// from another thread.
struct LingerList {
  osm::Mutex lock;
  qrn_tsx_t* head OSM_GUARDED_BY(lock) = nullptr;
};
LingerList g_linger;

}  // namespace

// Allocated zeroed, so unset handlers, timers and responses read as null. The finaliser
// rsc_release frees it when the last reference goes.
struct qrn_tsx {
  osm_obj_t obj;
  char name[64];
  uint32_t state;
  uint32_t kind;
  // Milliseconds, by index as used here: 0 smallest retransmission interval, 1 largest interval
  // after doubling, 2 first client interval, 3 client time-out, 4 server time-out, 5 delay between
  // a server's final answer and its termination.
  qrn_tsx_timeout_t timeout;
  // Passed to the transport with every send, so changing it affects later retransmissions too.
  uint8_t with_sec_spec;
  qrn_tsx_evt_fn state_fn;
  qrn_tsx_evt_fn timeout_fn;
  qrn_tsx_retx_fn retx_fn;
  qrn_tsx_fin_fn fin_fn;
  void* state_ctx;
  void* timeout_ctx;
  void* retx_ctx;
  void* fin_ctx;
  qrn_tsx_key_t key;
  // Written under g_linger.lock, which the shut-down takes to read it from
  // another thread; the transaction's own paths read it without the lock,
  // so it is guarded only part of the time and carries no annotation.
  osm_workqueue_t* wq;
  // The transaction owns one reference to the request and to each response it stores; the
  // finaliser gives them back.
  qrn_msg_t* req;
  qrn_msg_t* prsp;
  qrn_msg_t* frsp;
  // For all three timers a null pointer also means "cancelled": the callbacks test it first,
  // because a firing may already be queued when the timer is dropped. Each armed timer owns a
  // reference to the transaction.
  osm_wqtimer_t* term_tmr;
  osm_wqtimer_t* retx_tmr;
  osm_wqtimer_t* timeout_tmr;
  // Retransmission interval in use, in milliseconds, kept so that the timer can be armed again
  // with the same value.
  uint32_t cur_intv;
  // Set by successful sends only, as is the count below; a failed send leaves both alone.
  int64_t last_send_ns;
  uint64_t send_cnt;
  // Result of the latest failed send. A later success does not clear it, and the time-out event
  // reports it.
  int32_t last_err;
  bool in_map;               // the map key below was added by this transaction
  bool holds_place;          // took one of its transport's server places
  bool lingering OSM_GUARDED_BY(g_linger.lock);  // on g_linger's list
  qrn_tsx_t* linger_prev OSM_GUARDED_BY(g_linger.lock);
  qrn_tsx_t* linger_next OSM_GUARDED_BY(g_linger.lock);
  char* keystr;              // the map key (malloc, its own length), kept so the finaliser can remove it
};

// ---- helpers -----------------------------------------------------------------

static const char* evt_name(uint32_t evt) {
  switch (evt) {
    case TSX_EVT_NONE: return "TSX_EVT_NONE";
    case TSX_EVT_TX: return "TSX_EVT_TX";
    case TSX_EVT_RX: return "TSX_EVT_RX";
    default: return "TSX_EVT_UNKNOWN";
  }
}

static const char* state_name(uint32_t st) {
  const char* n = qrn_tsx_state_get_name(st);
  return n ? n : "TSX_ST_UNKNOWN";
}

// Builds the map key. Of the message id only bits 0-7 and 12-15 take part, so ids that differ just
// in bits 8-11 share a key: 0x2105 and 0x2305 both give "5,2". This is how a response can find the
// transaction keyed by its request's id. The transport pointer, transaction id, sequence and
// remote address must match as well.
static void key_to_str(const qrn_tsx_key_t* key, char* out, size_t size) {
  char b64[700] = "";
  if (key->tsx_id_len > 0) {
    ssize_t n = osm_crypto_base64_encode(key->tsx_id, static_cast<int>(key->tsx_id_len), b64, sizeof b64);
    // An id that cannot be encoded leaves its field empty instead of half written.
    if (n < 0) b64[0] = '\0';
  }
  char ip[64] = "";
  const osm_sockaddr_t* rem = qrn_transport_get_remote(key->transport);
  if (rem) osm_sockaddr_ip_to_str(rem, ip, sizeof ip);
  snprintf(out, size, "%p,%u,%u,%s,%u,%s", static_cast<void*>(key->transport), key->msg_id & 0xff,
           (key->msg_id >> 12) & 0xf, b64, key->tsx_seq, ip);
}

// The map stores 64-bit integers, so transaction pointers are cast to one on the way in and back
// here.
static qrn_tsx_t* tsx_from_value(int64_t v) { return reinterpret_cast<qrn_tsx_t*>(static_cast<intptr_t>(v)); }

// Map operations, run synchronously on "tsx-queue".
struct MapOp {
  const char* key;
  qrn_tsx_t* tsx;   // add: the transaction; remove: remove only when mapped to it
  qrn_tsx_t* found; // find: retained result; add: an existing entry (not retained)
  bool ok;
};

// The pointer read from the map is still valid memory here: a finaliser has to get its own removal
// through this same queue before it frees the transaction. Retaining inside the operation closes
// the gap between finding and using it.
static void map_find_op(void* arg) {
  MapOp* op = static_cast<MapOp*>(arg);
  int64_t v = 0;
  if (osm_hashmap_get_value(g_tsx.map, op->key, strlen(op->key), &v)) {
    qrn_tsx_t* t = tsx_from_value(v);
    // A transaction whose count reached 0 is being freed: it is not handed out.
    if (osm_obj_retain_default(t)) op->found = t;
  }
}

// The first transaction with a key wins. A second one is refused and the existing entry is left as
// it is.
static void map_add_op(void* arg) {
  MapOp* op = static_cast<MapOp*>(arg);
  int64_t v = 0;
  if (osm_hashmap_get_value(g_tsx.map, op->key, strlen(op->key), &v)) {
    op->found = tsx_from_value(v);
    op->ok = false;
    return;
  }
  osm_hashmap_set_value(g_tsx.map, op->key, strlen(op->key), static_cast<int64_t>(reinterpret_cast<intptr_t>(op->tsx)));
  op->ok = true;
}

static void map_remove_op(void* arg) {
  MapOp* op = static_cast<MapOp*>(arg);
  int64_t v = 0;
  // Compares the mapped pointer as well as the key, so a transaction can never take out an entry
  // that belongs to another with the same key.
  if (osm_hashmap_get_value(g_tsx.map, op->key, strlen(op->key), &v) && tsx_from_value(v) == op->tsx) {
    osm_hashmap_remove(g_tsx.map, op->key, strlen(op->key));
    op->ok = true;
  }
}

// Needs t->keystr to be set. Returns false for a duplicate key as well as for a module that is not
// initialised.
static bool map_add(qrn_tsx_t* t) {
  if (!g_tsx.initialized) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "tsx is not initialized. cannot add tsx");
    return false;
  }
  MapOp op{t->keystr, t, nullptr, false};
  // The operation record can live on the stack because the call returns after the operation has
  // run.
  osm_workqueue_sync(g_tsx.queue, map_add_op, &op);
  if (op.ok) t->in_map = true;
  return op.ok;
}

static void map_remove(qrn_tsx_t* t) {
  if (!g_tsx.initialized) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "tsx is not initialized. cannot remove tsx");
    return;
  }
  // Makes removal repeatable: termination calls this first and the finaliser may come later. It
  // also keeps a transaction refused as a duplicate from touching the map.
  if (!t->in_map) return;
  MapOp op{t->keystr, t, nullptr, false};
  osm_workqueue_sync(g_tsx.queue, map_remove_op, &op);
  t->in_map = false;
}

static void tsx_release_op(void* arg) { qrn_tsx_release(static_cast<qrn_tsx_t*>(arg)); }

// Cancels and forgets a timer; an empty slot is fine. The timer's reference to the transaction
// comes back through timer_cancel_op, so a caller that goes on using the transaction needs another
// reference to rely on.
static void drop_timer(osm_wqtimer_t** tmr) {
  if (*tmr == nullptr) return;
  osm_wqtimer_cancel(*tmr);
  osm_wqtimer_release(*tmr);
  *tmr = nullptr;
}

static void linger_add(qrn_tsx_t* t) {
  osm::MutexLock guard(g_linger.lock);
  // Restarting the termination delay calls this again for a listed transaction; linking it twice
  // would corrupt the list.
  if (t->lingering) return;
  t->lingering = true;
  t->linger_prev = nullptr;
  t->linger_next = g_linger.head;
  if (g_linger.head) g_linger.head->linger_prev = t;
  g_linger.head = t;
}

static void linger_remove(qrn_tsx_t* t) {
  osm::MutexLock guard(g_linger.lock);
  // Termination and the finaliser both call this, and most transactions were never listed, so
  // being absent is normal.
  if (!t->lingering) return;
  if (t->linger_prev)
    t->linger_prev->linger_next = t->linger_next;
  else
    g_linger.head = t->linger_next;
  if (t->linger_next) t->linger_next->linger_prev = t->linger_prev;
  t->linger_prev = t->linger_next = nullptr;
  t->lingering = false;
}

// Gives back the reference that the setup function took on the timer's behalf.
static void timer_cancel_op(void* arg) { qrn_tsx_release(static_cast<qrn_tsx_t*>(arg)); }

// The caller must have retained the transaction for the timer beforehand. When no timer can be
// made, that reference is released here, so callers have nothing to undo.
static osm_wqtimer_t* start_timer(qrn_tsx_t* t, osm_workqueue_fn fn, uint32_t ms) {
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, which does not fit in 32 bits.
  uint64_t ns = static_cast<uint64_t>(ms) * 1000000ull;
  osm_wqtimer_t* tmr = osm_wqtimer_run(t->wq, fn, ns, ns, timer_cancel_op, nullptr, 0, t);
  if (tmr == nullptr) qrn_tsx_release(t);
  return tmr;
}

// Runs the handler on the queue the event was posted to, then drops what the record held. The
// transaction goes last, as this may be its final reference.
static void send_event_op(void* arg) {
  qrn_tsx_evt_t* e = static_cast<qrn_tsx_evt_t*>(arg);
  if (e->fn) e->fn(e->ctx, e);
  if (e->rsp) qrn_msg_release(e->rsp);
  if (e->req) qrn_msg_release(e->req);
  qrn_tsx_release(e->tsx);
  free(e);
}

// Posts one event to the transaction's queue; the record carries the state of
// this moment and holds references to the transaction and both messages.
static void send_event(qrn_tsx_t* t, qrn_tsx_evt_fn fn, void* ctx, uint32_t event, int32_t err) {
  // A zeroed record; if it cannot be allocated the event is lost and only the log tells.
  qrn_tsx_evt_t* e = static_cast<qrn_tsx_evt_t*>(calloc(1, sizeof(qrn_tsx_evt_t)));
  if (e == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "cannot notify tsx state, param is null");
    return;
  }
  // Fails once the transaction is being finalised, in which case there is nobody left to hold the
  // event for.
  if (!qrn_tsx_retain(t)) {
    OSM_LOG(OSM_LOG_MIN, TSX_TAG, "cannot euqnene async job. %s is releasing. job=%s", "param", "tsx_send_event");
    free(e);
    return;
  }
  e->tsx = t;
  // Copied now because the transaction may move on before the handler runs. A client report posts
  // TRYING, COMPLETED and TERMINATED in a row, and each event must show its own state.
  e->state = t->state;
  e->kind = t->kind;
  e->req = t->req;
  // The provisional response accompanies PROCEEDING only. Other states carry the final one, which
  // is null until it arrives, so handlers must accept a null response.
  e->rsp = t->state == TSX_ST_PROCEEDING ? t->prsp : t->frsp;
  // A message that can no longer be retained is left out of the event, since send_event_op
  // releases whatever is set.
  if (e->req && !qrn_msg_retain(e->req)) e->req = nullptr;
  if (e->rsp && !qrn_msg_retain(e->rsp)) e->rsp = nullptr;
  e->evt = event;
  e->err = err;
  // The handler is copied too: replacing or clearing it on the transaction does not affect events
  // already posted.
  e->fn = fn;
  e->ctx = ctx;
  osm_workqueue_async(t->wq, send_event_op, e);
}

// Every state transition passes through here. TERMINATED is final: later requests to change state
// are ignored, and callers such as the server's answer path check the state again afterwards.
static void state_change(qrn_tsx_t* t, uint32_t to, uint32_t event) {
  if (t->state == TSX_ST_TERMINATED) return;
  if (to == TSX_ST_TERMINATED) {
    // Unlinked before the state changes, so a message that arrives later with this key no longer
    // finds the transaction.
    map_remove(t);
    linger_remove(t);
    // Keeps the transaction alive until the job that ended it has returned.
    if (qrn_tsx_retain(t)) osm_workqueue_async(t->wq, tsx_release_op, t);
  }
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx[%s] state transition:[%s] ==> [%s]", t->name, state_name(t->state),
          state_name(to));
  // Must precede send_event, which takes the state from the transaction.
  t->state = to;
  if (t->state_fn) send_event(t, t->state_fn, t->state_ctx, event, 0);
}

// The one place that sends. Requests, responses and their repeats all count towards send_cnt when
// they succeed.
static int32_t send_msg(qrn_tsx_t* t, qrn_msg_t* msg) {
  int32_t rc = qrn_transport_send_quarn(t->key.transport, msg, t->with_sec_spec != 0);
  if (rc == QRN_ERR_OK) {
    t->last_send_ns = osm_time_get_mono_ns();
    t->send_cnt++;
  } else {
    t->last_err = rc;
  }
  return rc;
}

static void retransmit_op(void* arg);
static void timeout_op(void* arg);
static void terminate_op(void* arg);

static void setup_retransmit(qrn_tsx_t* t, uint32_t intv) {
  if (t->retx_tmr) {
    OSM_LOG(OSM_LOG_MIN, TSX_TAG, "retransmission timer is already scheduled for tsx[%s]", t->name);
    drop_timer(&t->retx_tmr);
  }
  // The interval is never below timer[0]: asking for 200 with timer[0] at 500 arms 500.
  intv = std::max(intv, t->timeout.timer[0]);
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "scheduling retransmission for tsx[%s] intv=%u", t->name, intv);
  t->cur_intv = intv;
  // The reference belongs to the timer from here; start_timer returns it on failure.
  if (!qrn_tsx_retain(t)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "tsx[%s] cannot setup retransmit tmr, tmr is already released", t->name);
    return;
  }
  t->retx_tmr = start_timer(t, retransmit_op, intv);
}

// Arms the overall limit: timer[3] for a client waiting for its final response, timer[4] for a
// server waiting to be answered.
static void setup_timeout(qrn_tsx_t* t, uint32_t ms) {
  if (t->timeout_tmr) {
    OSM_LOG(OSM_LOG_MIN, TSX_TAG, "timeout timer is already scheduled for tsx[%s]", t->name);
    drop_timer(&t->timeout_tmr);
  }
  if (!qrn_tsx_retain(t)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "tsx[%s] cannot setup timeout tmr, tmr is already released", t->name);
    return;
  }
  t->timeout_tmr = start_timer(t, timeout_op, ms);
}

static void setup_terminate(qrn_tsx_t* t, uint32_t ms) {
  // Dropping the old timer restarts the delay from zero, so each repeated request a completed
  // server sees keeps it around for a full delay more.
  drop_timer(&t->term_tmr);
  if (!qrn_tsx_retain(t)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "tsx[%s] cannot setup terminate tmr, tmr is already released", t->name);
    return;
  }
  t->term_tmr = start_timer(t, terminate_op, ms);
  // Listed only with a timer running, since that is what qrn_tsx_end_lingering cuts short.
  if (t->term_tmr) linger_add(t);
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "termination timer scheduled after %u ms.[tsx=%s]", ms, t->name);
}

// Sends the request again and arms the next firing with twice the interval. A firing ends in one
// of three ways: it stops for good at the limit, waits again if too early, or sends and continues.
static void retransmit_op(void* arg) {
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(arg);
  if (t->retx_tmr == nullptr) return;  // cancelled while this firing was queued
  // With timer[3] at 8000 and timer[0] at 500 the cap is 16. The first send counts too, so the
  // firing that finds 17 successful sends stops retransmitting. The time-out timer goes on running
  // and ends the transaction.
  uint64_t cap = t->timeout.timer[0] ? t->timeout.timer[3] / t->timeout.timer[0] : 0;
  if (t->send_cnt > cap) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "retransmission occurred too frequently. cnt=%zu tsx=[%s]",
            static_cast<size_t>(t->send_cnt), t->name);
    drop_timer(&t->retx_tmr);
    return;
  }
  int64_t elapsed = osm_time_get_mono_ns() - t->last_send_ns;
  // Before any successful send last_send_ns is still 0 and says nothing, hence the count test.
  if (t->send_cnt > 0 && elapsed < kRetxMinGapNs) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "retransmission is fired too early. elapsed=%lldmsec tsx=[%s]",
            static_cast<long long>(elapsed / 1000000), t->name);
    drop_timer(&t->retx_tmr);
    // Waits the same interval again; it is not doubled because nothing was sent.
    setup_retransmit(t, t->cur_intv);
    return;
  }
  // Doubles up to timer[1]: with a start of 500 and a limit of 4000 the intervals run 500, 1000,
  // 2000, 4000, 4000.
  uint32_t next = std::min(t->cur_intv * 2, t->timeout.timer[1]);
  int32_t rc = send_msg(t, t->req);
  // A failure does not end the series. It is recorded in last_err, adds nothing to the count and
  // the next attempt is still scheduled.
  if (rc != QRN_ERR_OK) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot send retransmition. tsx=[%s] err=[%s]", t->name, qrn_err_get_name(rc));
  } else if (t->retx_fn) {
    t->retx_fn(t, t->req, t->retx_ctx);
  }
  // Emptied first, since setup_retransmit treats an occupied slot as a timer scheduled twice.
  drop_timer(&t->retx_tmr);
  setup_retransmit(t, next);
}

static void timeout_op(void* arg) {
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(arg);
  if (t->timeout_tmr == nullptr) return;
  drop_timer(&t->retx_tmr);
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx timeout - [tsx:%s  state:%s]", t->name, state_name(t->state));
  // Posted before the state changes, so the event shows the state in which time ran out. Reports
  // get no time-out event. The error is the last send failure, or 0 if no send failed.
  if (qrn_msg_get_msg_type(t->req) != QRN_MSG_TYPE_RPT && t->timeout_fn)
    send_event(t, t->timeout_fn, t->timeout_ctx, TSX_EVT_NONE, t->last_err);
  state_change(t, TSX_ST_TERMINATED, TSX_EVT_NONE);
  // Comes last because it can give up the timer's reference; the release queued by state_change
  // keeps the transaction alive until this job is over.
  drop_timer(&t->timeout_tmr);
}

// Ends a transaction from its termination timer or at shut-down. The timer is dropped after the
// state change for the same lifetime reason as in timeout_op.
static void terminate(qrn_tsx_t* t) {
  drop_timer(&t->retx_tmr);
  state_change(t, TSX_ST_TERMINATED, TSX_EVT_NONE);
  drop_timer(&t->term_tmr);
}

static void terminate_op(void* arg) {
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(arg);
  if (t->term_tmr == nullptr) return;
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "termination timer fired.[tsx=%s]", t->name);
  terminate(t);
}

// Runs on the transaction's queue and holds the reference the shut-down took.
// The transaction may have terminated, or seen a retransmission, since it was
// listed: only one still waiting out its delay ends here.
static void end_lingering_op(void* arg) {
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(arg);
  OSM_ASSERT_ON_QUEUE(t->wq);
  // A transaction moved to another queue since it was listed keeps its place there; the assertion
  // above states the queue this job expects.
  if (t->kind == TSX_SERVER && t->state == TSX_ST_COMPLETED && t->term_tmr != nullptr) {
    OSM_LOG(OSM_LOG_INFO, TSX_TAG, "termination at shut-down.[tsx=%s]", t->name);
    terminate(t);
  }
  // Balances the retain in qrn_tsx_end_lingering, whether or not the transaction was ended here.
  qrn_tsx_release(t);
}

// The object finaliser.
static void rsc_release(void* arg) {
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(arg);
  // A transaction that never reached TERMINATED (its creator dropped it
  // early) must not stay behind in the map.
  if (t->in_map) map_remove(t);
  // Must happen before the memory goes, since the list has plain pointers. A shut-down walking the
  // list meanwhile holds the lock and makes this wait.
  linger_remove(t);
  // Returned while the transaction's own reference still holds the transport.
  if (t->holds_place) qrn_transport_give_server_tsx(t->key.transport);
  qrn_transport_release(t->key.transport);
  osm_workqueue_release(t->wq);
  if (t->req) qrn_msg_release(t->req);
  if (t->prsp) qrn_msg_release(t->prsp);
  if (t->frsp) qrn_msg_release(t->frsp);
  // The owner's callback runs after the transport, queue and messages have been released, so it
  // may rely on its context and the transaction's name but must not use those.
  if (t->fin_fn) t->fin_fn(t, t->fin_ctx);
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx released[%s]", t->name);
  free(t->keystr);
  free(t);
}

// Runs once per process. If either object is missing, `initialized` stays false and creation
// reports an invalid state.
static void init_once(void*) {
  g_tsx.map = osm_hashmap_create_with_zone(qrn_get_shared_zone(), "tsx-map", 10);
  g_tsx.queue = osm_workqueue_create(qrn_get_shared_zone(), "tsx-queue", OSM_WQ_PRIO_DEFAULT);
  g_tsx.initialized = g_tsx.map != nullptr && g_tsx.queue != nullptr;
}

// ---- public ------------------------------------------------------------------

qrn_tsx_t* qrn_tsx_create(uint32_t kind, qrn_transport_t* transport, osm_workqueue_t* workqueue, qrn_msg_t* request,
                          bool with_sec_spec, osm_error_t* err_out) {
  // Records the reason and yields null. Null arguments return before this is used and leave the
  // subcode at -1.
  auto fail = [&](int32_t sub) {
    if (err_out) err_out->subcode = sub;
    return static_cast<qrn_tsx_t*>(nullptr);
  };
  if (err_out) {
    // Preset for failure. Success changes only the subcode, so callers should judge by the
    // returned pointer or the subcode, not by the code.
    err_out->code = 500;
    err_out->subcode = -1;
  }
  if (transport == nullptr) {
    OSM_LOG_ASSERT("cannot create tsx, transport is null");
    return nullptr;
  }
  if (request == nullptr) {
    OSM_LOG_ASSERT("cannot create tsx, msg is null");
    return nullptr;
  }
  if (workqueue == nullptr) {
    OSM_LOG_ASSERT("cannot create tsx, workqueue is null");
    return nullptr;
  }
  if (!g_tsx.initialized) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "call qrn_tsx_init() first");
    return fail(QRN_ERR_INVALID_STATE);
  }
  // Three references are taken in turn: transport, queue, request. Until the object is initialised
  // no finaliser exists, so each failure below undoes the earlier ones by hand.
  if (!qrn_transport_retain(transport)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot create tsx, transport retain failed");
    return fail(QRN_ERR_RSC_NOT_FOUND);
  }
  if (!osm_workqueue_retain(workqueue)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot create tsx, workqueue retain failed");
    qrn_transport_release(transport);
    return fail(QRN_ERR_RSC_NOT_FOUND);
  }
  if (!qrn_msg_retain(request)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot create tsx, req msg retain failed");
    osm_workqueue_release(workqueue);
    qrn_transport_release(transport);
    return fail(QRN_ERR_RSC_NOT_FOUND);
  }
  qrn_tsx_t* t = static_cast<qrn_tsx_t*>(calloc(1, sizeof(qrn_tsx_t)));
  if (t == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "cannot allocate memory for tsx");
    qrn_msg_release(request);
    osm_workqueue_release(workqueue);
    qrn_transport_release(transport);
    return fail(QRN_ERR_MEM_FAIL);
  }
  t->state = TSX_ST_IDLE;
  t->kind = kind;
  t->with_sec_spec = with_sec_spec ? 1 : 0;
  qrn_get_default_tsx_timeout(&t->timeout);
  // These three must be set before osm_obj_init, because every later failure releases the
  // transaction and the finaliser then hands them back.
  t->key.transport = transport;
  t->wq = workqueue;
  t->req = request;
  // From here on the finaliser releases what the transaction holds.
  osm_obj_init(t, "tsx", rsc_release, t);

  qrn_id_buf_t id;
  // A client gets a fresh 16-byte id, written into the request itself so that the peer receives
  // it. A server adopts the id that came with the request.
  if (kind == TSX_CLIENT) {
    id.len = 16;
    qrn_uuid_generate(id.buf);
    qrn_msg_set_tsx_id(request, &id);
  } else if (qrn_msg_get_tsx_id(request, &id) == 0) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot create server tsx, req does not have tsx_id");
    qrn_tsx_release(t);
    return fail(QRN_ERR_INVALID_MSG);
  }
  memcpy(t->key.tsx_id, id.buf, id.len);
  t->key.tsx_id_len = id.len;
  if (!qrn_msg_get_msg_id(request, &t->key.msg_id)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "invalid msg hdr. msg id does not exist.");
    qrn_tsx_release(t);
    return fail(QRN_ERR_INVALID_MSG);
  }
  if (!qrn_msg_get_tsx_seq(request, &t->key.tsx_seq)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "invalid msg hdr. tsx_seq does not exist.");
    qrn_tsx_release(t);
    return fail(QRN_ERR_INVALID_MSG);
  }
  char uuid[40];
  qrn_tsx_id_print(uuid, sizeof uuid, t->key.tsx_id, t->key.tsx_id_len);
  snprintf(t->name, sizeof t->name, "(%s)%s", kind == TSX_SERVER ? "TSX_SERVER" : "TSX_CLIENT", uuid);
  memcpy(t->obj.label, t->name, sizeof t->obj.label - 1);
  t->obj.label[sizeof t->obj.label - 1] = '\0';
  // Sized to the key: a flood of server transactions holds thousands.
  char keystr[kKeyStrSize];
  // Built once and stored. Removal uses this stored text, so it does not depend on deriving the
  // same key again later.
  key_to_str(&t->key, keystr, sizeof keystr);
  t->keystr = strdup(keystr);
  if (t->keystr == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "cannot allocate memory for tsx");
    qrn_tsx_release(t);
    return fail(QRN_ERR_MEM_FAIL);
  }

  // A failed add leaves in_map false, so the release below frees this transaction without
  // disturbing the one already registered.
  if (!map_add(t)) {
    char k[kKeyStrSize];
    qrn_tsx_key_print(k, sizeof k, &t->key);
    OSM_LOG(OSM_LOG_DBG, TSX_TAG, "already registered transaction. key:[%s]", k);
    qrn_tsx_release(t);
    return fail(QRN_ERR_INVALID_STATE);
  }
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx created[%s]   with-sec-spec:%s", t->name, t->with_sec_spec ? "yes" : "no");
  if (err_out) err_out->subcode = QRN_ERR_OK;
  // The caller owns the one reference returned here and must release it.
  return t;
}

// Cuts short the termination delay of answered server transactions. Each is ended on its own
// queue, so this returns before they are gone; the result is how many jobs were posted.
size_t qrn_tsx_end_lingering(void) {
  struct Ending {
    qrn_tsx_t* tsx;
    osm_workqueue_t* wq;
  };
  std::vector<Ending> ending;
  {
    osm::MutexLock guard(g_linger.lock);
    for (qrn_tsx_t* t = g_linger.head; t != nullptr; t = t->linger_next) {
      // One whose last reference has gone is being freed; its finaliser
      // unlinks it.
      if (!qrn_tsx_retain(t)) continue;
      // Retained under the lock because qrn_tsx_set_workqueue may swap the field and release the
      // old queue at the same time.
      osm_workqueue_t* wq = osm_workqueue_retain(t->wq) ? t->wq : nullptr;
      ending.push_back({t, wq});
    }
  }
  // Released outside the lock: a last release runs the finaliser, which takes it.
  size_t posted = 0;
  for (const Ending& e : ending) {
    // With no queue to run on, the transaction is left to its own finaliser or timer and just the
    // reference is returned.
    if (e.wq == nullptr) {
      qrn_tsx_release(e.tsx);
      continue;
    }
    // The transaction's reference passes to the job; the queue's is needed only until the job is
    // posted.
    osm_workqueue_async(e.wq, end_lingering_op, e.tsx);
    osm_workqueue_release(e.wq);
    ++posted;
  }
  if (posted > 0) OSM_LOG(OSM_LOG_INFO, TSX_TAG, "ending %zu lingering transactions at shut-down", posted);
  return posted;
}

int qrn_tsx_evt_print(char* text, size_t size, const qrn_tsx_evt_t* evt) {
  if (text == nullptr || size == 0 || evt == nullptr) return 0;
  int n = snprintf(text, size, "tsx:[%s] state:[%s] evt:[%s] err[%s]", qrn_tsx_get_name(evt->tsx),
                   state_name(evt->state), evt_name(evt->evt), qrn_err_get_name(evt->err));
  if (n < 0) return 0;
  // snprintf reports the length it wanted. With a size of 32 and 80 characters wanted the result
  // is 32, though 31 characters and the terminator were stored.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size) : n;
}

// Returns the transaction retained, so the caller must release it. Null means no match, a
// transaction already being freed, or a module not initialised.
qrn_tsx_t* qrn_tsx_find(const qrn_tsx_key_t* key) {
  if (key == nullptr || !g_tsx.initialized) return nullptr;
  char k[kKeyStrSize];
  key_to_str(key, k, sizeof k);
  MapOp op{k, nullptr, nullptr, false};
  osm_workqueue_sync(g_tsx.queue, map_find_op, &op);
  if (op.found == nullptr) OSM_LOG(OSM_LOG_DBG, TSX_TAG, "tsx not found. key=[%s]", k);
  return op.found;
}

// Readable form for logs. Unlike the map key it shows the whole message id, so equal map keys can
// print differently.
int qrn_tsx_key_print(char* text, size_t size, const qrn_tsx_key_t* key) {
  if (text == nullptr || size == 0 || key == nullptr) return 0;
  char uuid[40];
  qrn_tsx_id_print(uuid, sizeof uuid, key->tsx_id, key->tsx_id_len);
  char ip[64] = "";
  const osm_sockaddr_t* rem = qrn_transport_get_remote(key->transport);
  if (rem) osm_sockaddr_ip_to_str(rem, ip, sizeof ip);
  int n = snprintf(text, size, "transport:%s  msg_id:%u(%s)  tsx_id:%s  tsx_seq:%u  rem_addr=%s",
                   qrn_transport_kind_get_name(qrn_transport_get_kind(key->transport)), key->msg_id,
                   qrn_msg_id_get_name(key->msg_id), uuid, key->tsx_seq, ip);
  if (n < 0) return 0;
  return static_cast<size_t>(n) >= size ? static_cast<int>(size) : n;
}

const qrn_tsx_key_t* qrn_tsx_get_key(qrn_tsx_t* tsx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot get key, tsx is null");
    return nullptr;
  }
  // Points into the transaction and is valid only while the caller holds a reference.
  return &tsx->key;
}

uint32_t qrn_tsx_get_kind(qrn_tsx_t* tsx) { return tsx ? tsx->kind : TSX_CLIENT; }

int32_t qrn_tsx_get_last_error(qrn_tsx_t* tsx) { return tsx ? tsx->last_err : QRN_ERR_INVALID_PARAM; }

const char* qrn_tsx_get_name(qrn_tsx_t* tsx) { return tsx ? tsx->name : "tsx-null"; }

qrn_msg_t* qrn_tsx_get_req(qrn_tsx_t* tsx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot get req, tsx is null");
    return nullptr;
  }
  // Not retained for the caller; the request lives as long as the transaction does.
  return tsx->req;
}

uint64_t qrn_tsx_get_send_count(qrn_tsx_t* tsx) { return tsx ? tsx->send_cnt : 0; }

// A null transaction counts as ended.
uint32_t qrn_tsx_get_state(qrn_tsx_t* tsx) { return tsx ? tsx->state : TSX_ST_TERMINATED; }

// Borrowed: retain it to keep it beyond the transaction.
qrn_transport_t* qrn_tsx_get_transport(qrn_tsx_t* tsx) { return tsx ? tsx->key.transport : nullptr; }

// Repeated calls replace the handler but keep the map and queue. The receive handler is installed
// last, so the first message already finds everything in place.
void qrn_tsx_init(qrn_tsx_new_fn handler, void* ctx) {
  osm_once(&g_tsx_once, init_once, nullptr);
  g_tsx.new_fn = handler;
  g_tsx.new_ctx = ctx;
  qrn_transport_set_recv_handler(qrn_tsx_process_msg, nullptr);
}

// Fills a key for lookup without retaining the transport, so the key must not outlive it. After a
// false result the contents are incomplete and must not be used.
bool qrn_tsx_make_key(qrn_tsx_key_t* key, qrn_msg_t* msg, qrn_transport_t* transport) {
  if (key == nullptr || msg == nullptr) {
    OSM_LOG_ASSERT("cannot make key, key or msg is null");
    return false;
  }
  memset(key, 0, sizeof *key);
  key->transport = transport;
  if (!qrn_msg_get_msg_id(msg, &key->msg_id)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot make key. msg_id does not exist");
    return false;
  }
  if (!qrn_msg_get_tsx_seq(msg, &key->tsx_seq)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot make key. tsx_seq does not exist");
    return false;
  }
  qrn_id_buf_t id;
  if (qrn_msg_get_tsx_id(msg, &id) == 0) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot make key, tsx_id does not exist");
    return false;
  }
  memcpy(key->tsx_id, id.buf, id.len);
  key->tsx_id_len = id.len;
  return true;
}

int32_t qrn_tsx_process(qrn_tsx_t* tsx, uint32_t event) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot process tsx, tsx is null");
    return QRN_ERR_INVALID_PARAM;
  }
  return tsx->kind == TSX_SERVER ? qrn_tsx_process_server(tsx, event) : qrn_tsx_process_client(tsx, event);
}

// TX starts the request, once. RX needs the response to have been stored with qrn_tsx_set_rsp
// beforehand.
int32_t qrn_tsx_process_client(qrn_tsx_t* t, uint32_t event) {
  if (t == nullptr) {
    OSM_LOG_ASSERT("cannot process client tsx, tsx is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (event == TSX_EVT_TX) {
    if (t->state != TSX_ST_IDLE) {
      OSM_LOG(OSM_LOG_MIN, TSX_TAG, "req is already sent. tsx=[%s] state=[%s]", t->name, state_name(t->state));
      return QRN_ERR_OK;
    }
    // A report expects no response: it arms no timers and goes straight through COMPLETED to
    // TERMINATED.
    bool report = qrn_msg_get_msg_type(t->req) == QRN_MSG_TYPE_RPT;
    state_change(t, TSX_ST_TRYING, TSX_EVT_TX);
    // Only UDP gets retransmission. Both timers are armed before the send, so a first send that
    // fails is already covered by them.
    if (qrn_transport_get_kind(t->key.transport) == QRN_TRANSPORT_KIND_UDP && !report)
      setup_retransmit(t, t->timeout.timer[2]);
    if (!report) {
      setup_timeout(t, t->timeout.timer[3]);
    } else {
      state_change(t, TSX_ST_COMPLETED, TSX_EVT_TX);
      state_change(t, TSX_ST_TERMINATED, TSX_EVT_TX);
    }
    // A report is already TERMINATED here; its state events were posted before the result of the
    // send is known.
    int32_t rc = send_msg(t, t->req);
    if (rc != QRN_ERR_OK)
      OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot send req. tsx=[%s] err=[%s]", t->name, qrn_err_get_name(rc));
    // A send failure is not returned. Callers see it through qrn_tsx_get_last_error or, for
    // requests other than reports, in the time-out event.
    return QRN_ERR_OK;
  }
  if (event == TSX_EVT_RX) {
    if (t->frsp == nullptr && t->prsp == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot process tsx rx event. rsp is null. tsx=[%s] state=[%s]", t->name,
              state_name(t->state));
      return QRN_ERR_INVALID_STATE;
    }
    // Late responses are ignored once the transaction has completed or terminated.
    if (t->state != TSX_ST_TRYING && t->state != TSX_ST_PROCEEDING) return QRN_ERR_OK;
    if (t->frsp) {
      if (t->state != TSX_ST_COMPLETED) state_change(t, TSX_ST_COMPLETED, TSX_EVT_RX);
      drop_timer(&t->retx_tmr);
      drop_timer(&t->timeout_tmr);
      // A client does not linger: the final response takes it through COMPLETED and TERMINATED in
      // one step.
      state_change(t, TSX_ST_TERMINATED, TSX_EVT_RX);
    } else if (t->state != TSX_ST_PROCEEDING) {
      // Neither timer is dropped for a provisional response, so retransmission and the time-out
      // carry on until the final one.
      state_change(t, TSX_ST_PROCEEDING, TSX_EVT_RX);
    }
  }
  return QRN_ERR_OK;
}

// Receive entry point, called by the transport. Responses go to the client transaction they match,
// known requests count as retransmissions, and other requests open a server transaction.
void qrn_tsx_process_msg(qrn_transport_t* transport, qrn_msg_t* msg, void* /*ctx*/) {
  if (transport == nullptr) {
    OSM_LOG_ASSERT("cannot process quarn packet, transport is null");
    return;
  }
  if (msg == nullptr) {
    OSM_LOG_ASSERT("cannot process quarn packet, msg is null");
    return;
  }
  qrn_tsx_key_t key;
  if (!qrn_tsx_make_key(&key, msg, transport)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot make tsx key.");
    return;
  }
  // A match comes back retained, so each path below that has one releases it.
  qrn_tsx_t* t = qrn_tsx_find(&key);  // retained
  uint32_t type = qrn_msg_get_msg_type(msg);
  if (type == QRN_MSG_TYPE_FRSP || type == QRN_MSG_TYPE_PRSP) {
    char k[kKeyStrSize];
    if (t == nullptr) {
      qrn_tsx_key_print(k, sizeof k, &key);
      OSM_LOG(OSM_LOG_INFO, TSX_TAG, "transaction not found for key[%s]", k);
      return;
    }
    // Checked before the response is stored, so a late or repeated one does not replace what the
    // transaction already holds.
    if (t->state == TSX_ST_COMPLETED || t->state == TSX_ST_TERMINATED) {
      qrn_tsx_key_print(k, sizeof k, &key);
      OSM_LOG(OSM_LOG_INFO, TSX_TAG, "already processed tsx. key[%s]", k);
    } else if (t->state == TSX_ST_PROCEEDING && type == QRN_MSG_TYPE_PRSP) {
      OSM_LOG(OSM_LOG_INFO, TSX_TAG, "already processed prsp for tsx[%s]", t->name);
    } else {
      // Stored first, because RX processing looks at the stored responses to choose the next
      // state.
      qrn_tsx_set_rsp(t, msg);
      qrn_tsx_process(t, TSX_EVT_RX);
    }
    qrn_tsx_release(t);
    return;
  }
  if (t != nullptr) {
    OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx[%s] received retransmission of request", t->name);
    qrn_tsx_process(t, TSX_EVT_RX);
    qrn_tsx_release(t);
    return;
  }
  // The new transaction lives on the queue this call runs on, so the receive handler has to be
  // called from a work queue.
  osm_workqueue_t* wq = osm_workqueue_get_current();
  if (wq == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, TSX_TAG, "cannot get current workqueue");
    return;
  }
  uint64_t dropped = 0;
  // The place is taken before creation, so requests above the limit cost no allocation here.
  if (!qrn_transport_take_server_tsx(transport, QRN_TSX_SERVER_MAX, &dropped)) {
    if (osm_ratelog_due(&g_tsx.limit_log, nullptr))
      OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "too many server tsx(%u) on transport[%s], request dropped. dropped=%llu",
              static_cast<unsigned>(QRN_TSX_SERVER_MAX), qrn_transport_get_name(transport),
              static_cast<unsigned long long>(dropped));
    return;
  }
  t = qrn_tsx_create(TSX_SERVER, transport, wq, msg, false, nullptr);
  if (t == nullptr) {
    // Given back by hand because holds_place is not set yet; once it is, the finaliser does this.
    // The place is thus returned exactly once.
    qrn_transport_give_server_tsx(transport);
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "transaction creation failed");
    return;
  }
  t->holds_place = true;
  qrn_tsx_process(t, TSX_EVT_RX);
  // The transaction survives this release through its time-out timer and any reference the
  // new-transaction handler took.
  qrn_tsx_release(t);
}

// RX opens the transaction or answers a repeated request; TX sends the response stored by
// qrn_tsx_set_rsp. A repeat that arrives in TRYING does nothing, as there is no answer yet.
int32_t qrn_tsx_process_server(qrn_tsx_t* t, uint32_t event) {
  if (t == nullptr) {
    OSM_LOG_ASSERT("cannot process server tsx, tsx is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (event == TSX_EVT_RX) {
    if (t->state == TSX_ST_IDLE) {
      state_change(t, TSX_ST_TRYING, TSX_EVT_RX);
      // Armed before the handler runs: the handler may move the transaction
      // to another queue (which moves the timer with it) and from then on
      // only that queue touches the transaction.
      setup_timeout(t, t->timeout.timer[4]);
      if (g_tsx.new_fn)
        g_tsx.new_fn(t, g_tsx.new_ctx);
      else
        OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "new transaction is created, but handler is null. tsx=[%s]", t->name);
    } else if (t->state == TSX_ST_PROCEEDING || t->state == TSX_ST_COMPLETED) {
      // The final response takes precedence, so a repeated request gets the most advanced answer
      // available.
      qrn_msg_t* rsp = t->frsp ? t->frsp : t->prsp;
      if (rsp) {
        int32_t rc = send_msg(t, rsp);
        if (rc != QRN_ERR_OK)
          OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot send retransmit rsp. tsx=[%s] err=[%s]", t->name,
                  qrn_err_get_name(rc));
      }
      // Counts the delay afresh, since a peer still repeating its request may not have received
      // the answer.
      if (t->state == TSX_ST_COMPLETED) setup_terminate(t, t->timeout.timer[5]);
    }
    return QRN_ERR_OK;
  }
  if (event == TSX_EVT_TX) {
    qrn_msg_t* rsp = t->frsp ? t->frsp : t->prsp;
    if (rsp == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot send tsx rsp. rsp is null. tsx=[%s] stat=[%s]", t->name,
              state_name(t->state));
      return QRN_ERR_INVALID_STATE;
    }
    // A failed send does not stop the transition below: the response stays stored and goes out
    // again when the peer repeats its request.
    int32_t rc = send_msg(t, rsp);
    if (rc != QRN_ERR_OK)
      OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot send rsp. tsx=[%s] err=[%s]", t->name, qrn_err_get_name(rc));
    if (t->frsp) {
      // An answered request never reports a time-out.
      drop_timer(&t->timeout_tmr);
      if (t->state != TSX_ST_COMPLETED) state_change(t, TSX_ST_COMPLETED, TSX_EVT_TX);
      // The state is tested again because state_change ignores a transaction that has already
      // timed out; such a one must not get a new timer.
      if (t->state == TSX_ST_COMPLETED) setup_terminate(t, t->timeout.timer[5]);
    } else if (t->state != TSX_ST_PROCEEDING) {
      // The time-out timer keeps running after a provisional answer, so the final one is still due
      // within the time first set.
      state_change(t, TSX_ST_PROCEEDING, TSX_EVT_TX);
    }
  }
  return QRN_ERR_OK;
}

void qrn_tsx_release(qrn_tsx_t* tsx) {
  if (tsx) osm_obj_release_default(tsx);
}

// False for null and for a transaction whose last reference has gone; the caller then owns nothing
// and must not release.
bool qrn_tsx_retain(qrn_tsx_t* tsx) { return tsx != nullptr && osm_obj_retain_default(tsx); }

void qrn_tsx_set_finalizer(qrn_tsx_t* tsx, qrn_tsx_fin_fn fn, void* ctx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set finalizer, tsx is null");
    return;
  }
  tsx->fin_fn = fn;
  tsx->fin_ctx = ctx;
}

void qrn_tsx_set_retx_notify_handler(qrn_tsx_t* tsx, qrn_tsx_retx_fn fn, void* ctx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set retransmission notify handler, tsx is null");
    return;
  }
  // Called directly on the transaction's queue after each successful retransmission, not for the
  // first send and not as a posted event.
  tsx->retx_fn = fn;
  tsx->retx_ctx = ctx;
}

// Stores a response without sending it; qrn_tsx_process does the rest. The transaction takes its
// own reference, and the caller keeps the one it has.
void qrn_tsx_set_rsp(qrn_tsx_t* tsx, qrn_msg_t* msg) {
  if (tsx == nullptr || msg == nullptr) {
    OSM_LOG_ASSERT("cannot set rsp, tsx=%p msg=%p", static_cast<void*>(tsx), static_cast<void*>(msg));
    return;
  }
  // Taken before an older response is released, so storing the same message twice cannot free it
  // in between.
  if (!qrn_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "tsx[%s] cannot set rsp, rsp retain failed", tsx->name);
    return;
  }
  uint32_t type = qrn_msg_get_msg_type(msg);
  if (type == QRN_MSG_TYPE_PRSP) {
    if (tsx->prsp) {
      OSM_LOG(OSM_LOG_INFO, TSX_TAG,
              "tsx[%s] with state[%s] has already provisional response message, releasing response..", tsx->name,
              state_name(tsx->state));
      qrn_msg_release(tsx->prsp);
    }
    tsx->prsp = msg;
  } else if (type == QRN_MSG_TYPE_FRSP) {
    if (tsx->frsp) {
      OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx[%s] with state[%s] has already final response message, releasing response..",
              tsx->name, state_name(tsx->state));
      qrn_msg_release(tsx->frsp);
    }
    tsx->frsp = msg;
  } else {
    uint32_t id = 0;
    qrn_msg_get_msg_id(msg, &id);
    OSM_LOG(OSM_LOG_MAJ, TSX_TAG, "cannot set response, msg type is invalid. msg=[%s]", qrn_msg_id_get_name(id));
    // Neither provisional nor final: nothing is stored, so the reference just taken is returned.
    qrn_msg_release(msg);
  }
}

void qrn_tsx_set_sec_spec(qrn_tsx_t* tsx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set sec spec, tsx is null");
    return;
  }
  tsx->with_sec_spec = 1;
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx[%s] now has security spec", tsx->name);
}

void qrn_tsx_set_state_handler(qrn_tsx_t* tsx, qrn_tsx_evt_fn fn, void* ctx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set state handler, tsx is null");
    return;
  }
  tsx->state_fn = fn;
  tsx->state_ctx = ctx;
}

void qrn_tsx_set_timeout(qrn_tsx_t* tsx, const qrn_tsx_timeout_t* timers) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set timeout, tsx is null");
    return;
  }
  if (timers == nullptr) {
    OSM_LOG_ASSERT("cannot set timeout, timeout is null");
    return;
  }
  // Timers already armed keep the delay they started with; the new values apply from the next
  // arming.
  tsx->timeout = *timers;
}

void qrn_tsx_set_timeout_handler(qrn_tsx_t* tsx, qrn_tsx_evt_fn fn, void* ctx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot set timeout handler, tsx is null");
    return;
  }
  tsx->timeout_fn = fn;
  tsx->timeout_ctx = ctx;
}

// Moves the transaction and its timers to another queue. Events already posted still run on the
// old one. After this, the new queue is the one that may touch the transaction.
void qrn_tsx_set_workqueue(qrn_tsx_t* tsx, osm_workqueue_t* wq) {
  if (tsx == nullptr || wq == nullptr) {
    OSM_LOG_ASSERT("cannot set workqueue for tsx, tsx=%p workqueue=%p", static_cast<void*>(tsx),
                   static_cast<void*>(wq));
    return;
  }
  // The new queue is retained before the old is released, so passing the current queue again is
  // harmless. If it cannot be retained, nothing changes.
  if (!osm_workqueue_retain(wq)) return;
  osm_workqueue_t* old = tsx->wq;
  {
    osm::MutexLock guard(g_linger.lock);
    tsx->wq = wq;
  }
  osm_workqueue_release(old);
  // Armed timers follow the transaction to its new queue.
  if (tsx->timeout_tmr) {
    // Armed again with the full delay: a timer that had used 3000 of 5000 ms gets another 5000 on
    // the new queue.
    drop_timer(&tsx->timeout_tmr);
    setup_timeout(tsx, tsx->timeout.timer[tsx->kind == TSX_SERVER ? 4 : 3]);
  }
  // No explicit drop is needed, as setup_terminate discards the old timer itself.
  if (tsx->term_tmr) setup_terminate(tsx, tsx->timeout.timer[5]);
  if (tsx->retx_tmr) {
    drop_timer(&tsx->retx_tmr);
    // Keeps the interval reached so far instead of starting again from timer[2].
    setup_retransmit(tsx, tsx->cur_intv);
  }
}

// Null for an unknown value; the local state_name substitutes a printable text.
const char* qrn_tsx_state_get_name(uint32_t state) {
  switch (state) {
    case TSX_ST_IDLE: return "TSX_ST_IDLE";
    case TSX_ST_TRYING: return "TSX_ST_TRYING";
    case TSX_ST_PROCEEDING: return "TSX_ST_PROCEEDING";
    case TSX_ST_COMPLETED: return "TSX_ST_COMPLETED";
    case TSX_ST_TERMINATED: return "TSX_ST_TERMINATED";
    default: return nullptr;
  }
}

// Stops later callbacks only. Events already posted carry their own copy of the handler and still
// run, so their contexts must stay valid until then. The finaliser callback remains set.
void qrn_tsx_unregister_events(qrn_tsx_t* tsx) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot unregister events, tsx is null");
    return;
  }
  tsx->state_fn = nullptr;
  tsx->timeout_fn = nullptr;
  tsx->retx_fn = nullptr;
  OSM_LOG(OSM_LOG_INFO, TSX_TAG, "tsx[%s] event handlers are unregistered", tsx->name);
}
