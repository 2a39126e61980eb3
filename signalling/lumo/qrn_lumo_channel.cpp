/*
 * Runs a signalling channel whose open, bridge, reopen and close calls execute synchronously on
 * the channel's work queue, where they go to handlers chosen by channel type. Candidate sessions
 * wait in a list until one moves into the active slot. Sent requests are filed by request id, and
 * received messages are decoded and dispatched by message id. Users hear of results through event
 * records posted to the same queue. Two reference counts govern lifetime: the users' count starts
 * the teardown, and the inner count, held by queued work, timers and candidate sessions, keeps the
 * memory until they are done.
 */
#include "signalling/lumo/qrn_lumo_channel.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <unordered_map>

#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_random.h"
#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess_ka.h"
#include "signalling/qrn_sess_mgr.h"

namespace {

const char kTag[] = QRN_LUMO_CHANNEL_TAG;

constexpr uint32_t kDefaultKeepalive = 2000;
// In milliseconds, as _lumo_channel_bridge_task_arm_timer converts it: 10 seconds.
constexpr uint32_t kDefaultConnTimeout = 10000;

// ---- channel ids ------------------------------------------------------------

osm_once_t g_id_once;
// Shared by all channels of the process. It starts at a random value through id_seed and wraps
// around at 32 bits.
std::atomic<uint32_t> g_id_counter{0};

void id_seed(void*) { g_id_counter.store(osm_random_u32()); }

// The next id: the counter plus one, as a signed 32-bit value widened to 64 bits.
uint64_t next_chan_id() {
  osm_once(&g_id_once, id_seed, nullptr);
  const uint32_t v = g_id_counter.fetch_add(1) + 1;
  // The sign extension shows once the top bit is set: a counter of 0x7fffffff gives v = 0x80000000
  // and the id 0xffffffff80000000. Below that the id equals v.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// ---- the registry of channels accepting incoming sessions --------------------

struct Registry {
  osm::Mutex mu;
  // Incremented before use, so the first key is 1 and 0 is free to mean "not registered" in the
  // channel's reg_key.
  uint64_t next OSM_GUARDED_BY(mu) = 0;
  // Holds plain pointers without references. A channel's entry must be removed before its memory
  // goes, which _lumo_channel_sess_all_release does.
  std::unordered_map<uint64_t, qrn_lumo_channel_t*> map OSM_GUARDED_BY(mu);
};

Registry& registry() {
  static Registry* r = new Registry();  // lives for the process: the session manager may call late
  return *r;
}

// ---- events -------------------------------------------------------------------

enum EventKind : uint32_t { kEvtPtr, kEvtResult, kEvtReqst, kEvtMsg };

// One posted event. The record is allocated zeroed, so pointers that its kind does not use stay
// null, and _lumo_channel_fire_event_task releases whatever was filled in.
struct EventTask {
  qrn_lumo_channel_t* ch;  // one internal reference
  uint32_t event;
  uint32_t kind;
  qrn_lumo_result_t* result;  // kEvtResult: one block with the phrase behind it
  qrn_lumo_channel_reqst_t reqst;  // kEvtReqst: both messages retained
  qrn_lumo_msg_t* msg;             // kEvtMsg: retained
};

// Calls the notifiers in list order with the lock dropped, so a callback may add or remove
// notifiers without deadlock. An entry added during a call is reached in the same round only if
// another entry was still to come: while the last one runs, `next` is already the end. If the
// channel is torn down during a call, teardown marks the remaining entries dead and they are
// skipped.
void deliver(qrn_lumo_channel_t* ch, uint32_t event, void* data) {
  osm::MutexLock lk(ch->notifier_mu);
  if (ch->released) return;
  // While this is above zero nobody may erase list entries, because a delivery holds iterators
  // into the list with the lock open. The remove function and teardown both check it.
  ch->firing++;
  for (auto it = ch->notifiers.begin(); it != ch->notifiers.end();) {
    if (it->dead) {
      ++it;
      continue;
    }
    // The next entry is read before the call; entries removed meanwhile stay
    // in the list, marked, until no delivery runs.
    auto next = std::next(it);
    // Copied while locked, since qrn_lumo_channel_add_event_notifier may overwrite the function as
    // soon as the lock is open.
    qrn_lumo_channel_event_fn fn = it->fn;
    void* user = it->user;
    lk.unlock();
    if (fn != nullptr) fn(ch, event, data, user);
    lk.lock();
    it = next;
  }
  // The last delivery to finish sweeps out entries that were marked dead while the count was up.
  if (--ch->firing == 0) ch->notifiers.remove_if([](const _lumo_channel_notifier_t& n) { return n.dead; });
}

// The data handed to notifiers lives only for the length of the call: the result, the messages and
// the record itself are released right after. A notifier that needs a message later has to retain
// it.
void _lumo_channel_fire_event_task(void* arg) {
  auto* t = static_cast<EventTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  void* data = nullptr;
  switch (t->kind) {
    case kEvtResult:
      data = t->result;
      break;
    case kEvtReqst:
      data = &t->reqst;
      break;
    case kEvtMsg:
      data = t->msg;
      break;
    default:
      break;
  }
  deliver(ch, t->event, data);
  if (t->result != nullptr) osm_mem_release(t->result);
  qrn_lumo_msg_release(t->reqst.req);
  qrn_lumo_msg_release(t->reqst.rsp);
  qrn_lumo_msg_release(t->msg);
  osm_mem_release(t);
  // Comes last because it may be the final reference. The record was allocated from the channel's
  // zone, and inner_destroy gives up the channel's hold on that zone.
  _lumo_channel_inner_release(ch);
}

// A new event record with a channel reference, or null (logged).
EventTask* event_alloc(qrn_lumo_channel_t* ch, uint32_t event, uint32_t kind) {
  // An early way out to save the allocation. deliver checks the flag again under the lock, because
  // the release may come after the event was queued.
  if (ch->released) return nullptr;  // nobody would hear it
  if (!_lumo_channel_inner_retain(ch)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    return nullptr;
  }
  auto* t = static_cast<EventTask*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(EventTask)));
  if (t == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "async_data");
    _lumo_channel_inner_release(ch);
    return nullptr;
  }
  t->ch = ch;
  t->event = event;
  t->kind = kind;
  return t;
}

// The queue owns the record from here on, so callers must not touch it after posting.
void event_post(EventTask* t) { osm_workqueue_async(t->ch->wq, _lumo_channel_fire_event_task, t); }

// ---- timers ---------------------------------------------------------------------

void conn_timer_cancelled(void* arg) { _lumo_channel_inner_release(static_cast<qrn_lumo_channel_t*>(arg)); }

// The timer is cancelled before the state check, so it stops even if the channel closed in the
// meantime. Otherwise the channel closes with nok 1 and code 501, which also ends its sessions and
// open requests.
void _lumo_channel_on_timer_schedule(void* arg) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  _lumo_channel_cancel_conn_timer(ch);
  if (ch->released || ch->state == QRN_LUMO_CHANNEL_CLOSED) return;
  OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) has timeout to connection", _lumo_channel_desc(ch));
  _lumo_channel_transit_closed(ch, 1, 501, "channel conn timeout");
}

void _lumo_channel_bridge_task_arm_timer(qrn_lumo_channel_t* ch) {
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) schedule a timer to check connection timeout after %u ms",
          _lumo_channel_desc(ch), ch->conn_timeout);
  // A channel has at most one connection timer; a second bridge starts the waiting time anew.
  _lumo_channel_cancel_conn_timer(ch);
  if (!_lumo_channel_inner_retain(ch)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    return;
  }
  // Widened before multiplying: the default 10000 ms is 10,000,000,000 ns, more than 32 bits can
  // hold.
  const uint64_t ns = static_cast<uint64_t>(ch->conn_timeout) * static_cast<uint64_t>(OSM_NS_PER_MS);
  ch->conn_timer = osm_wqtimer_run(ch->wq, _lumo_channel_on_timer_schedule, ns, ns, conn_timer_cancelled, nullptr, 0, ch);
  if (ch->conn_timer == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to schedule timer");
    // With no timer there is no cancel handler to drop the reference, so it is dropped here. The
    // bridge goes on without a time limit.
    _lumo_channel_inner_release(ch);
  }
}

// ---- candidates ---------------------------------------------------------------------

void sess_ctx_destroy(void* arg) {
  auto* c = static_cast<_lumo_channel_sess_ctx_t*>(arg);
  assert(c->sess == nullptr && c->tap == nullptr && c->tap_timer == nullptr);
  qrn_lumo_msg_release(c->pending);
  osm_mem_release(c);
}

void addr_text(qrn_addr_t* a, char* text, size_t size) {
  text[0] = '\0';
  if (a != nullptr) qrn_addr_print(a, text, size);
}

// Cleans up, releases the session and drops the list's reference.
void sess_cand_free(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* c) {
  _lumo_channel_sess_cand_tap_cleanup(ch, c);
  // Null when _lumo_channel_activate_sess_cand has moved the session to the active slot. Releasing
  // it then would drop the reference that the active slot now owns.
  if (c->sess != nullptr) {
    _lumo_channel_sess_release(ch, c->sess, false);
    c->sess = nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) release the session candidate, desc=%s", _lumo_channel_desc(ch), c->desc);
  osm_obj_release_default(c);
}

// ---- operations as tasks on the channel's queue ------------------------------------

struct OpTask {
  qrn_lumo_channel_t* ch;
  const void* arg;
  bool result;
};

void run_op(qrn_lumo_channel_t* ch, osm_workqueue_fn fn, OpTask* t) { _lumo_channel_run_sync(ch, fn, t); }

// Only relay and P2P channels open, and only from IDLE. A multiplex channel is refused here; it
// works on a session handed to it.
void open_task(void* arg) {
  auto* t = static_cast<OpTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  const auto* req = static_cast<const qrn_lumo_open_req_t*>(t->arg);
  if (ch->type != QRN_LUMO_CHANNEL_RELAY && ch->type != QRN_LUMO_CHANNEL_P2P) {
    _lumo_channel_log_invalid_type(ch);
    return;
  }
  if (ch->state != QRN_LUMO_CHANNEL_IDLE) {
    _lumo_channel_log_invalid_state(ch, "IDLE");
    return;
  }
  t->result = ch->type == QRN_LUMO_CHANNEL_RELAY ? _lumo_channel_task_handler_RELAY_OPEN(ch, req)
                                                 : _lumo_channel_task_handler_P2P_OPEN(ch, req);
}

void _lumo_channel_bridge_task(void* arg) {
  auto* t = static_cast<OpTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  const auto* info = static_cast<const qrn_lumo_conn_info_t*>(t->arg);
  switch (ch->type) {
    case QRN_LUMO_CHANNEL_MULTIPLEX:
      t->result = _lumo_channel_task_handler_MLTPLX_BRIDGE(ch, info);
      // Returns instead of breaking, so a multiplex channel never arms the connection timer below.
      return;
    case QRN_LUMO_CHANNEL_RELAY:
      t->result = _lumo_channel_task_handler_RELAY_BRIDGE(ch, info);
      break;
    case QRN_LUMO_CHANNEL_P2P:
      t->result = _lumo_channel_task_handler_P2P_BRIDGE(ch, info);
      break;
    default:
      _lumo_channel_log_invalid_type(ch);
      return;
  }
  // Armed after the handler has run, and only if it succeeded. The order matters:
  // _lumo_channel_transit cancels the timer on a state change, so a timer armed earlier would be
  // lost when the handler moves the state.
  if (t->result) _lumo_channel_bridge_task_arm_timer(ch);
}

void reopen_task(void* arg) {
  auto* t = static_cast<OpTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  // May be null, since qrn_lumo_channel_reopen passes its argument on unchecked; the handlers
  // receive it as it is.
  const auto* ra = static_cast<const qrn_lumo_channel_reopen_arg_t*>(t->arg);
  if (ch->type == QRN_LUMO_CHANNEL_MULTIPLEX)
    t->result = _lumo_channel_task_handler_MLTPLX_REOPEN(ch, ra);
  else if (ch->type == QRN_LUMO_CHANNEL_RELAY)
    t->result = _lumo_channel_task_handler_RELAY_REOPEN(ch, ra);
  else
    _lumo_channel_log_invalid_type(ch);
}

void _lumo_channel_task_handler_COMMON_CLOSE(void* arg) {
  auto* t = static_cast<OpTask*>(arg);
  qrn_lumo_channel_t* ch = t->ch;
  const auto* body = static_cast<const qrn_lumo_close_rpt_t*>(t->arg);
  // The public close call leaves this check to the task. A null body returns false and leaves the
  // channel open.
  if (body == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "arg_ptr");
    return;
  }
  // A close report goes out only over an established active session of a relay or P2P channel. It
  // has to be sent before the transition below, which releases that session.
  if ((ch->type == QRN_LUMO_CHANNEL_RELAY || ch->type == QRN_LUMO_CHANNEL_P2P) && ch->active != nullptr &&
      qrn_sess_get_state(ch->active) == SESS_ESTABLISHED) {
    qrn_lumo_msg_t* rpt = qrn_lumo_msg_create(nullptr, ch->zone, QRN_LUMO_MSGID_CLOSE_RPT, &ch->hdr, body);
    if (rpt == nullptr)
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "close_rpt");
    else
      _lumo_channel_send_req_msg(ch, ch->active, rpt, nullptr);
  }
  // False if the channel was closed already, so a second close reports failure and posts no second
  // event.
  t->result = _lumo_channel_transit_closed(ch, 0, 0, nullptr);
}

// The users' last reference is gone: sessions, timers and notifiers go now,
// on the channel's queue; the memory stays while internal holders remain.
void teardown(void* arg) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  OSM_ASSERT_ON_QUEUE(ch->wq);
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) will be released", _lumo_channel_desc(ch));
  {
    // The flag and the marks change under the notifier lock, so deliver sees either a live channel
    // or one whose entries are all dead.
    osm::MutexLock g(ch->notifier_mu);
    ch->released = true;
    for (auto& n : ch->notifiers) {
      if (!n.dead)
        OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) release the event handler, user=%p", _lumo_channel_desc(ch), n.user);
      n.dead = true;
    }
    // If a delivery is under way its iterators must stay valid; the entries then stay marked until
    // deliver sweeps them.
    if (ch->firing == 0) ch->notifiers.clear();
  }
  _lumo_channel_cancel_conn_timer(ch);
  qrn_lumo_conn_info_clear(&ch->conn_info);
  _lumo_channel_sess_all_release(ch);
}

void inner_release_task(void* arg) { _lumo_channel_inner_release(static_cast<qrn_lumo_channel_t*>(arg)); }

// Runs on whichever thread drops the users' last reference. From any thread but the queue's own it
// waits until the teardown is done.
void _lumo_channel_obj_release(void* arg) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  _lumo_channel_run_sync(ch, teardown, ch);
  // Work queued before the teardown may still name the channel without
  // holding it: a request's final state that a shared (multiplex) session
  // posted just before the channel let its handlers go. The users'
  // reference goes behind that work, so it finds the channel released but
  // its memory intact.
  osm_workqueue_async(ch->wq, inner_release_task, ch);
}

// The last internal reference: the memory goes, the finalizer runs last.
void inner_destroy(void* arg) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  osm_ostr_release(ch->user_id);
  osm_ostr_release(ch->desc);
  // The const is cast away because cid is the channel's own copy, allocated in
  // qrn_lumo_channel_create.
  osm_mem_release(const_cast<char*>(ch->hdr.cid));
  osm_crypto_ecc_release(ch->local_key);
  if (ch->peer_key != nullptr) {
    memset(ch->peer_key, 0, ch->peer_key_len);
    osm_mem_release(ch->peer_key);
  }
  qrn_lumo_conn_info_clear(&ch->conn_info);
  // Taken out of the channel first, as its memory goes before they are used. The zone is released
  // after the block that was allocated from it.
  osm_workqueue_t* wq = ch->wq;
  osm_zone_t* zone = ch->zone;
  qrn_lumo_channel_finalizer_fn fin = ch->fin_fn;
  void* fin_user = ch->fin_user;
  ch->~qrn_lumo_channel();
  osm_mem_release(ch);
  osm_workqueue_release(wq);
  osm_obj_release_default(zone);
  // The finalizer gets the address of memory that has already been released. It may use the
  // pointer to tell which channel ended but must not read through it.
  if (fin != nullptr) fin(ch, fin_user);
}

// Common path for requests and reports. The decoded message is released at the end, so a handler
// that wants to keep it has to retain it. A body that cannot be decoded is dropped without an
// answer.
void receive(qrn_lumo_channel_t* ch, qrn_sess_t* sess, int32_t req_id, uint32_t msg_id, qrn_bytes_view_t body,
             bool is_req) {
  if (ch->released) return;
  // Only the low 16 bits name the message: 0x00010003 is handled as 0x0003.
  const uint16_t id = static_cast<uint16_t>(msg_id & 0xffff);
  qrn_lumo_msg_t* msg = _lumo_channel_decode_msg(ch, id, body);
  if (msg == nullptr) return;
  if (is_req) {
    qrn_lumo_msg_set_req_id(msg, static_cast<uint32_t>(req_id));
    switch (id) {
      case QRN_LUMO_MSGID_BRIDGE_REQ:
        _lumo_channel_msg_recv_handler_RELAY_BRIDGE(ch, sess, msg);
        break;
      case QRN_LUMO_MSGID_JOIN_REQ:
      case QRN_LUMO_MSGID_CHANGE_REQ:
      case QRN_LUMO_MSGID_DATA_REQ:
      case QRN_LUMO_MSGID_STRM_REQ:
      case QRN_LUMO_MSGID_RESET_REQ:
      case QRN_LUMO_MSGID_NOTIFY_STRM_REQ:
      case QRN_LUMO_MSGID_CH_CHG_REQ:
        _lumo_channel_msg_recv_handler_COMMON_USER(ch, sess, msg);
        break;
      case QRN_LUMO_MSGID_P2P_REQ:
        _lumo_channel_msg_recv_handler_P2P_P2PREQ(ch, sess, msg);
        break;
      default:
        break;  // not served: no answer
    }
  } else if (id == QRN_LUMO_MSGID_CHECK_RPT || id == QRN_LUMO_MSGID_DATA_RPT) {
    _lumo_channel_msg_recv_handler_COMMON_USER(ch, sess, msg);
  }
  qrn_lumo_msg_release(msg);
}

}  // namespace

// ---- names and configuration ---------------------------------------------------------

const char* qrn_lumo_channel_state_get_name(uint32_t state) {
  // Indexed by the state value, so the order has to match the QRN_LUMO_CHANNEL_* states. There are
  // six names, and a value of 6 or more gives the fallback text.
  static const char* const kNames[] = {"IDLE", "OPENING", "OPENED", "BRIDGING", "BRIDGED", "CLOSED"};
  return state < std::size(kNames) ? kNames[state] : "unknown-state";
}

const char* qrn_lumo_channel_event_get_name(uint32_t event) {
  // The same index rule holds here for the QRN_LUMO_CHANNEL_EVT_* values.
  static const char* const kNames[] = {"OPENED", "CLOSED", "BRIDGED", "REOPENED", "UPDATED_REQ_ST", "RECVED_MSG"};
  return event < std::size(kNames) ? kNames[event] : "unknown-event-type";
}

const char* qrn_lumo_channel_type_get_name(uint32_t type) {
  static const char* const kNames[] = {"MULTIPLEX", "RELAY", "P2P"};
  return type < std::size(kNames) ? kNames[type] : "unknown-type";
}

// Sets the same values that qrn_lumo_channel_create uses when it gets no configuration, so
// starting from here and changing one field keeps the other defaults.
void qrn_lumo_channel_config_init(qrn_lumo_channel_config_t* config) {
  if (config == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "config");
    return;
  }
  config->keepalive_interval = kDefaultKeepalive;
  config->conn_timeout = kDefaultConnTimeout;
  config->private_policy = 0;
}

void qrn_lumo_channel_config_describe(const qrn_lumo_channel_config_t* config, const char* /*label*/,
                                      osm_ostr_t* text, int indent) {
  if (config == nullptr || text == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", config == nullptr ? "config" : "text");
    return;
  }
  const int w = indent + 2;
  osm_ostr_format(text, "\n%*s%s: %u\n%*s%s: %u\n%*s%s: %x", w, "", "Sending keep-alive message interval",
                  config->keepalive_interval, w, "", "Maximum timeout about trying connection", config->conn_timeout,
                  w, "", "Policy of private address candidate of P2P", config->private_policy);
}

// ---- internal references and log helpers -------------------------------------------------

bool _lumo_channel_inner_retain(qrn_lumo_channel_t* ch) { return osm_obj_retain_default(&ch->inner); }

void _lumo_channel_inner_release(qrn_lumo_channel_t* ch) { osm_obj_release_default(&ch->inner); }

// The text belongs to the channel and is valid only while the channel is held. A missing channel
// or description gives "no-desc", so log calls can use the result directly.
const char* _lumo_channel_desc(qrn_lumo_channel_t* ch) {
  const char* d = ch != nullptr && ch->desc != nullptr ? osm_ostr_get_str(ch->desc) : nullptr;
  return d != nullptr ? d : "no-desc";
}

// In the log line "curr" is the state the channel is in, and "state" is the one the operation
// asked for.
void _lumo_channel_log_invalid_state(qrn_lumo_channel_t* ch, const char* required) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "this state isn't on the current channel(%s), curr=%s, state=%s",
          _lumo_channel_desc(ch), qrn_lumo_channel_state_get_name(ch->state), required);
}

void _lumo_channel_log_invalid_type(qrn_lumo_channel_t* ch) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "this request couldn't execute on the current channel(%s) type, type=%s",
          _lumo_channel_desc(ch), qrn_lumo_channel_type_get_name(ch->type));
}

// Runs the function in place when already on the channel's queue, as when a notifier calls close.
// Waiting for the queue from one of its own tasks would never end.
void _lumo_channel_run_sync(qrn_lumo_channel_t* ch, void (*fn)(void*), void* arg) {
  if (osm_workqueue_get_current() == ch->wq)
    fn(arg);
  else
    osm_workqueue_sync(ch->wq, fn, arg);
}

void _lumo_channel_set_id_seed(uint32_t seed) {
  // Uses up the one-time random seeding first; otherwise the next channel would overwrite the
  // given value. After a seed of 41 the next id is 42.
  osm_once(&g_id_once, id_seed, nullptr);
  g_id_counter.store(seed);
}

// ---- registry ----------------------------------------------------------------------------

uint64_t _lumo_channel_registry_add(qrn_lumo_channel_t* ch) {
  Registry& r = registry();
  osm::MutexLock g(r.mu);
  const uint64_t key = ++r.next;
  r.map[key] = ch;
  return key;
}

void _lumo_channel_registry_remove(uint64_t key) {
  Registry& r = registry();
  osm::MutexLock g(r.mu);
  r.map.erase(key);
}

// A channel that is found comes back with an inner reference that the caller must release. It is
// taken under the lock, so the channel cannot be removed and freed between lookup and retain.
qrn_lumo_channel_t* _lumo_channel_registry_find(uint64_t key) {
  Registry& r = registry();
  osm::MutexLock g(r.mu);
  auto it = r.map.find(key);
  if (it == r.map.end() || !_lumo_channel_inner_retain(it->second)) return nullptr;
  return it->second;
}

// ---- sessions and candidates ---------------------------------------------------------------

qrn_sess_evt_handler_t _lumo_channel_sess_evt_handler(qrn_lumo_channel_t* ch) {
  qrn_sess_evt_handler_t evt{};
  evt.on_state = _lumo_channel_sess_state_changed_callback;
  evt.on_keepalive_timeout = _lumo_channel_sess_keepalive_timeout_callback;
  evt.on_keepalive_req = _lumo_channel_sess_recv_keepalive_callback;
  // The channel doubles as the key under which qrn_sess_unregister_events later finds these
  // handlers. No reference is taken here.
  evt.user = ch;
  return evt;
}

// Returns null, with the same log line, both for a missing remote address and for a failed
// creation. Keys and transport kind are read from the channel now, so
// qrn_lumo_channel_set_secure_key affects only sessions created after it.
qrn_sess_t* _lumo_channel_create_sess(qrn_lumo_channel_t* ch, bool tap, qrn_addr_t* local, qrn_addr_t* remote) {
  qrn_sess_tp_param_t tp{};
  tp.kind = ch->is_tcp == 0 ? QRN_TRANSPORT_KIND_UDP : QRN_TRANSPORT_KIND_TCP;
  tp.local = local;
  tp.remote = remote;
  tp.peer_pub_key = ch->peer_key;
  tp.peer_pub_key_len = ch->peer_key_len;
  tp.local_key = ch->local_key;
  tp.key_exchanged = ch->key_exchanged;
  const qrn_sess_evt_handler_t evt = _lumo_channel_sess_evt_handler(ch);
  const char* user = osm_ostr_get_str(ch->user_id);
  if (user == nullptr) user = "";
  qrn_sess_t* s = remote == nullptr   ? nullptr
                  : tap ? qrn_sess_create_tap(user, &tp, &evt, ch->wq)
                        : qrn_sess_create(user, &tp, &evt, ch->wq);
  if (s == nullptr) OSM_LOG(OSM_LOG_CRIT, kTag, "fail to create session at channel(%s)", _lumo_channel_desc(ch));
  return s;
}

// Called once for a candidate when it is created and once for a session given from outside.
// Activation does not call it again, because the session brings its handlers along.
void _lumo_channel_set_session_handlers(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  qrn_sess_add_new_req_recv_handler(sess, QRN_MSG_CLS_MC, _lumo_channel_sess_new_req_recv_callback, ch);
  qrn_sess_add_new_report_recv_handler(sess, QRN_MSG_CLS_MC, _lumo_channel_sess_new_rpt_recv_callback, ch);
  qrn_sess_add_unavailable_handler(sess, _lumo_channel_sess_unavailable_callback, ch);
}

// Takes over the caller's session reference, also when it fails, so the caller must not release
// the session after a null result. A new candidate is in no list yet: it goes on to
// _lumo_channel_append_sess_cand or _lumo_channel_drop_sess_cand.
_lumo_channel_sess_ctx_t* _lumo_channel_create_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess,
                                                         qrn_addr_t* local, qrn_addr_t* remote) {
  if (sess == nullptr) return nullptr;
  auto* c = static_cast<_lumo_channel_sess_ctx_t*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(_lumo_channel_sess_ctx_t)));
  // The retain is tried only if the allocation worked, so in the failure branch a null `c` tells
  // which of the two went wrong.
  const bool held = c != nullptr && _lumo_channel_inner_retain(ch);
  if (!held) {
    if (c == nullptr)
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "sess_ctx");
    else
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    osm_mem_release(c);
    // The session was made with the channel's handler record: it must not call back.
    qrn_sess_unregister_events(sess, ch);
    _qrn_sess_release(sess, nullptr);
    return nullptr;
  }
  osm_obj_init(c, "sess_ctx", sess_ctx_destroy, c);
  // Stores the candidate as the owner of the node, which is how the loops over the list get from a
  // link back to it.
  osm_list_init(&c->link, c);
  c->sess = sess;
  // The session holds one channel reference until it is freed.
  qrn_sess_set_finalizer(sess, _lumo_channel_sess_finalizer, ch);
  _lumo_channel_set_session_handlers(ch, sess);
  char l[64];
  char r[64];
  addr_text(local, l, sizeof l);
  addr_text(remote, r, sizeof r);
  snprintf(c->desc, sizeof c->desc, "%.63s --> %.63s", l, r);
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) created session candidate, desc=%s, sess=%p", _lumo_channel_desc(ch),
          c->desc, static_cast<void*>(sess));
  return c;
}

// Takes over the message reference and drops any message set before, so a candidate has at most
// one waiting. _lumo_channel_session_send_pending_task sends it once the session is ready.
void _lumo_channel_sess_cand_set_pending(_lumo_channel_sess_ctx_t* cand, qrn_lumo_msg_t* msg,
                                         qrn_sess_req_state_fn fn) {
  qrn_lumo_msg_release(cand->pending);
  cand->pending = msg;
  cand->pending_fn = fn;
}

void _lumo_channel_append_sess_cand(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand) {
  // The list is circular, so inserting before its head appends at the end and walks see the
  // candidates in the order they were added.
  osm_list_insert_before(&ch->cands, &cand->link);
}

// For a candidate that was not appended to the list. A listed one must go through
// _lumo_channel_release_sess_cand, which unlinks it first.
void _lumo_channel_drop_sess_cand(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand) {
  if (cand != nullptr) sess_cand_free(ch, cand);
}

// The candidate returned is borrowed from the list. The walk ends at the list head itself, which
// belongs to no candidate.
_lumo_channel_sess_ctx_t* _lumo_channel_find_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  for (osm_list_t* n = ch->cands.next; n != &ch->cands; n = n->next) {
    auto* c = static_cast<_lumo_channel_sess_ctx_t*>(n->owner);
    if (c->sess == sess) return c;
  }
  return nullptr;
}

void _lumo_channel_release_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  _lumo_channel_sess_ctx_t* c = _lumo_channel_find_sess_cand(ch, sess);
  if (c == nullptr) {
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) couldn't find the session by sess, sess=%p", _lumo_channel_desc(ch),
            static_cast<void*>(sess));
    return;
  }
  osm_list_unlink(&c->link);
  sess_cand_free(ch, c);
}

// Goes through all candidates, not just the one that became ready. Those not ready keep their
// message for a later run of this task.
void _lumo_channel_session_send_pending_task(void* arg) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(arg);
  if (!ch->released) {
    for (osm_list_t* n = ch->cands.next; n != &ch->cands; n = n->next) {
      auto* c = static_cast<_lumo_channel_sess_ctx_t*>(n->owner);
      if (c->pending == nullptr || c->sess == nullptr || qrn_sess_get_state(c->sess) != SESS_READY) continue;
      qrn_lumo_msg_t* msg = c->pending;
      qrn_sess_req_state_fn fn = c->pending_fn;
      // Cleared before sending, because _lumo_channel_send_req_msg uses up the reference even when
      // it fails. So a message is tried once and a second run of the task cannot send it again.
      c->pending = nullptr;
      c->pending_fn = nullptr;
      _lumo_channel_send_req_msg(ch, c->sess, msg, fn);
    }
  }
  // Matches the retain in _lumo_channel_post_send_pending and must run on a released channel too.
  _lumo_channel_inner_release(ch);
}

void _lumo_channel_post_send_pending(qrn_lumo_channel_t* ch) {
  if (!_lumo_channel_inner_retain(ch)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "channel");
    return;
  }
  osm_workqueue_async(ch->wq, _lumo_channel_session_send_pending_task, ch);
}

bool _lumo_channel_set_session(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  // Also true when there is nothing to do: no session given, or one already active, which is kept.
  // Success therefore does not prove that `sess` is now in use.
  if (sess == nullptr || ch->active != nullptr) return true;
  if (!_qrn_sess_retain(sess, nullptr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "session");
    return false;
  }
  ch->active = sess;
  // The channel has not started a keep-alive on this session, so it must not stop one when it lets
  // the session go.
  ch->active_ka = false;
  _lumo_channel_set_session_handlers(ch, sess);
  if (qrn_sess_get_transport_kind(sess) == QRN_TRANSPORT_KIND_TCP) ch->is_tcp = 1;
  return true;
}

// Empties the candidate list and keeps at most one session. With candidates A, B and C and the
// session of B, A is freed, B's session becomes active and C is freed. A null session drops them
// all.
bool _lumo_channel_activate_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess) {
  while (ch->cands.next != &ch->cands) {
    auto* c = static_cast<_lumo_channel_sess_ctx_t*>(ch->cands.next->owner);
    osm_list_unlink(&c->link);
    if (c->sess == sess && sess != nullptr) {
      OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) activate session candidate, desc=%s, sess=%p", _lumo_channel_desc(ch),
              c->desc, static_cast<void*>(sess));
      // A former active session is let go first; overwriting the pointer would lose its reference.
      if (ch->active != nullptr) _lumo_channel_sess_release(ch, ch->active, ch->active_ka);
      _lumo_channel_sess_cand_tap_cleanup(ch, c);
      ch->active = c->sess;  // the candidate's reference passes to the active slot
      ch->active_ka = false;
      c->sess = nullptr;
    }
    sess_cand_free(ch, c);
  }
  // Looks at the active slot, not at whether the session was found, so a channel that was already
  // active returns true even if no candidate matched.
  if (ch->active == nullptr) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) start to keepalive at active session", _lumo_channel_desc(ch));
  // An interval of 0 turns keep-alive off. The flag prevents a second start on the same session
  // and later tells the release code to stop it.
  if (!ch->active_ka && ch->ka_interval != 0) {
    qrn_sess_start_keepalive(ch->active, ch->ka_interval, 0, ch->type == QRN_LUMO_CHANNEL_P2P ? 1 : 0);
    ch->active_ka = true;
  }
  return true;
}

void _lumo_channel_sess_release(qrn_lumo_channel_t* ch, qrn_sess_t* sess, bool stop_ka) {
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) released sess, sess=%p", _lumo_channel_desc(ch), static_cast<void*>(sess));
  // Done before the release because others may hold the session too; it could live on and call
  // back into a channel that has gone.
  qrn_sess_unregister_events(sess, ch);
  // The keep-alive of a shared (multiplex) session belongs to its owner; the
  // channel stops only what it started.
  if (stop_ka && ch->type != QRN_LUMO_CHANNEL_MULTIPLEX) qrn_sess_stop_keepalive(sess);
  _qrn_sess_release(sess, nullptr);
}

// Drops everything tied to sessions and may run more than once: closing calls it and teardown
// calls it again. So each part is checked first and cleared afterwards.
void _lumo_channel_sess_all_release(qrn_lumo_channel_t* ch) {
  _lumo_channel_cancel_conn_timer(ch);
  if (ch->disc_local != nullptr) {
    qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), ch->disc_local);
    qrn_addr_release(ch->disc_local);
    ch->disc_local = nullptr;
  }
  if (ch->reg_key != 0) {
    _lumo_channel_registry_remove(ch->reg_key);
    ch->reg_key = 0;
  }
  if (ch->reqs != nullptr) {
    // User messages still open are reported as REQ_TIMEOUT before the map goes. During teardown
    // the channel is already marked released, so event_alloc turns those events away. A null map
    // from here on makes late lookups log and return nothing.
    _lumo_channel_cancel_all_req_msgs(ch);
    delete ch->reqs;
    ch->reqs = nullptr;
  }
  while (ch->cands.next != &ch->cands) {
    auto* c = static_cast<_lumo_channel_sess_ctx_t*>(ch->cands.next->owner);
    osm_list_unlink(&c->link);
    sess_cand_free(ch, c);
  }
  if (ch->active != nullptr) {
    qrn_sess_t* s = ch->active;
    // Cleared before the session is released, so a callback arriving on the way no longer matches
    // the active session and is ignored.
    ch->active = nullptr;
    _lumo_channel_sess_release(ch, s, ch->active_ka);
    ch->active_ka = false;
  }
}

// ---- requests --------------------------------------------------------------------------

bool _lumo_channel_send_req_msg(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg,
                                qrn_sess_req_state_fn fn) {
  const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(msg));
  bool ok = false;
  if (sess != nullptr && p != nullptr) {
    const int32_t id = qrn_sess_send_req(sess, qrn_lumo_msg_get_msg_id(msg), p->data, p->len, 0, fn, ch);
    if (id >= 0) {
      ok = true;
      qrn_lumo_msg_set_req_id(msg, static_cast<uint32_t>(id));
      _lumo_channel_file_req_msg(ch, static_cast<uint32_t>(id), msg);
    }
  }
  qrn_lumo_msg_release(msg);
  return ok;
}

void _lumo_channel_file_req_msg(qrn_lumo_channel_t* ch, uint32_t req_id, qrn_lumo_msg_t* msg) {
  if (ch->reqs == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "channel(%s) reqmsg map is already destroyed, req_id=%d", _lumo_channel_desc(ch),
            static_cast<int>(req_id));
    return;
  }
  if (!qrn_lumo_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "msg");
    return;
  }
  auto [it, added] = ch->reqs->emplace(req_id, msg);
  // An id that is already in the map keeps its entry but gets the new message, and the reference
  // to the old one is released. Without that the old message would leak.
  if (!added) {
    qrn_lumo_msg_release(it->second);
    it->second = msg;
  }
}

// The returned message still belongs to the map and must not be released by the caller;
// _lumo_channel_take_req_msg is the variant that hands over ownership.
qrn_lumo_msg_t* _lumo_channel_get_msg_with_reqid(qrn_lumo_channel_t* ch, uint32_t req_id) {
  if (ch->reqs == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "channel(%s) reqmsg map is already destroyed, req_id=%d", _lumo_channel_desc(ch),
            static_cast<int>(req_id));
    return nullptr;
  }
  auto it = ch->reqs->find(req_id);
  if (it == ch->reqs->end()) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "channel(%s) received unknown request id, req_id=%d", _lumo_channel_desc(ch),
            static_cast<int>(req_id));
    return nullptr;
  }
  return it->second;
}

qrn_lumo_msg_t* _lumo_channel_take_req_msg(qrn_lumo_channel_t* ch, uint32_t req_id) {
  // Called for its check and its log lines. The entry is looked up again below because the
  // iterator is needed to erase it.
  if (_lumo_channel_get_msg_with_reqid(ch, req_id) == nullptr) return nullptr;
  auto it = ch->reqs->find(req_id);
  // The map's reference passes to the caller, so erasing the entry releases nothing.
  qrn_lumo_msg_t* msg = it->second;
  ch->reqs->erase(it);
  return msg;
}

// More than a lookup: it removes the request from the map and releases it. A second call with the
// same id finds nothing.
uint16_t _lumo_channel_get_req_msg_id(qrn_lumo_channel_t* ch, uint32_t req_id) {
  qrn_lumo_msg_t* msg = _lumo_channel_take_req_msg(ch, req_id);
  const uint16_t id = qrn_lumo_msg_get_msg_id(msg);
  qrn_lumo_msg_release(msg);
  return id;
}

// The message object serves only to pack the body behind the channel's header. It is released
// after sending and not filed, since nothing is expected back.
bool _lumo_channel_send_rsp_msg(qrn_lumo_channel_t* ch, qrn_sess_t* sess, uint32_t req_id, uint16_t msg_id,
                                const void* body) {
  if (sess == nullptr) return false;
  qrn_lumo_msg_t* rsp = qrn_lumo_msg_create(nullptr, ch->zone, msg_id, &ch->hdr, body);
  if (rsp == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "rsp_msg");
    return false;
  }
  const auto* p = static_cast<const qrn_lumo_packed_t*>(qrn_lumo_msg_get_body(rsp));
  const int32_t rc = qrn_sess_send_rsp(sess, static_cast<int32_t>(req_id), QRN_MSG_TYPE_FRSP, p->data, p->len);
  qrn_lumo_msg_release(rsp);
  return rc == 0;
}

void _lumo_channel_cancel_all_req_msgs(qrn_lumo_channel_t* ch) {
  if (ch->reqs == nullptr) return;
  _lumo_channel_reqmap_t pending;
  // Moves the entries out first, so the loop runs over a private map and code reached from it sees
  // ch->reqs empty instead of changing it underneath.
  pending.swap(*ch->reqs);
  for (auto& [id, msg] : pending) {
    // User messages are answered with a REQ_TIMEOUT event, which retains the message for itself.
    // Others are dropped silently.
    if (qrn_lumo_msg_is_user_msg(msg)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) canceled req msg(%s), desc=%s", _lumo_channel_desc(ch),
              qrn_msg_id_get_name(qrn_lumo_msg_get_msg_id(msg)), _lumo_channel_desc(ch));
      _lumo_channel_create_async_event_with_reqst(ch, REQ_TIMEOUT, msg, nullptr);
    }
    qrn_lumo_msg_release(msg);
  }
}

// ---- channel ids of received messages -------------------------------------------------------

void _lumo_channel_assign_channel_id_from_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  const qrn_lumo_msg_hdr_t* h = qrn_lumo_msg_get_hdr(msg);
  if (h == nullptr) return;
  if (ch->hdr.dst_chan_id == 0) {
    ch->hdr.dst_chan_id = h->src_chan_id;
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) (src:%llu) is now assigned destination channel ID, dst:%llu",
            _lumo_channel_desc(ch), static_cast<unsigned long long>(ch->hdr.src_chan_id),
            static_cast<unsigned long long>(ch->hdr.dst_chan_id));
  } else if (ch->hdr.dst_chan_id != h->src_chan_id) {
    OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) different channel ID between requests, alloc=%llu, recv=%llu",
            _lumo_channel_desc(ch), static_cast<unsigned long long>(ch->hdr.dst_chan_id),
            static_cast<unsigned long long>(h->src_chan_id));
  }
}

bool _lumo_channel_verify_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  const qrn_lumo_msg_hdr_t* h = qrn_lumo_msg_get_hdr(msg);
  if (h == nullptr) return false;
  // While opening, the peer's id is not known yet, so only the destination of the message can be
  // checked. A destination already assigned in this state makes the message fail.
  if (ch->state == QRN_LUMO_CHANNEL_OPENING) {
    if (h->dst_chan_id != ch->hdr.src_chan_id) {
      OSM_LOG(OSM_LOG_MIN, kTag, "channel(%s) received an unknown message has invalid id, ch.src=%llu, msg.dst=%llu",
              _lumo_channel_desc(ch), static_cast<unsigned long long>(ch->hdr.src_chan_id),
              static_cast<unsigned long long>(h->dst_chan_id));
      return false;
    }
    if (ch->hdr.dst_chan_id != 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "channel(%s)'s id has already assigned, dst=%llu", _lumo_channel_desc(ch),
              static_cast<unsigned long long>(ch->hdr.dst_chan_id));
      return false;
    }
    return true;
  }
  // The ids are compared crosswise, as the peer's source is our destination: a channel with source
  // 5 and destination 9 accepts a message with source 9 and destination 5.
  if (h->dst_chan_id != ch->hdr.src_chan_id || h->src_chan_id != ch->hdr.dst_chan_id) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "channel(%s) received an unknown message has invalid channel id, ch=(%llu,%llu), msg=(%llu,%llu)",
            _lumo_channel_desc(ch), static_cast<unsigned long long>(ch->hdr.src_chan_id),
            static_cast<unsigned long long>(ch->hdr.dst_chan_id), static_cast<unsigned long long>(h->src_chan_id),
            static_cast<unsigned long long>(h->dst_chan_id));
    return false;
  }
  return true;
}

// ---- states -------------------------------------------------------------------------------

void _lumo_channel_cancel_conn_timer(qrn_lumo_channel_t* ch) {
  if (ch->conn_timer == nullptr) return;
  osm_wqtimer_t* t = ch->conn_timer;
  // Cleared before the cancel, so a nested call finds no timer and does not cancel or release it
  // twice.
  ch->conn_timer = nullptr;
  osm_wqtimer_cancel(t);
  osm_wqtimer_release(t);
}

// A real change of state also stops the connection timer, whose time limit applied to the state
// being left. Setting the current state again does nothing and leaves the timer running.
void _lumo_channel_transit(qrn_lumo_channel_t* ch, uint32_t state) {
  if (ch->state == state) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) state transit, %s --> %s", _lumo_channel_desc(ch),
          qrn_lumo_channel_state_get_name(ch->state), qrn_lumo_channel_state_get_name(state));
  _lumo_channel_cancel_conn_timer(ch);
  ch->state = state;
}

bool _lumo_channel_transit_closed(qrn_lumo_channel_t* ch, uint32_t nok, uint32_t rel_code, const char* rel_phrase) {
  // Runs even if the channel is closed already, to clear sessions that arrived since. It also
  // comes before the CLOSED event, so users see their open requests time out first.
  _lumo_channel_sess_all_release(ch);
  if (ch->state == QRN_LUMO_CHANNEL_CLOSED) return false;
  _lumo_channel_transit(ch, QRN_LUMO_CHANNEL_CLOSED);
  // A local whose phrase is not owned; the posting function copies both before the event is
  // queued.
  const qrn_lumo_result_t r{nok, rel_code, rel_phrase};
  _lumo_channel_create_async_event_with_result(ch, QRN_LUMO_CHANNEL_EVT_CLOSED, &r);
  return true;
}

// ---- event posting ---------------------------------------------------------------------------

void _lumo_channel_create_async_event_with_ptr(qrn_lumo_channel_t* ch, uint32_t event) {
  EventTask* t = event_alloc(ch, event, kEvtPtr);
  if (t != nullptr) event_post(t);
}

void _lumo_channel_create_async_event_with_result(qrn_lumo_channel_t* ch, uint32_t event,
                                                  const qrn_lumo_result_t* result) {
  EventTask* t = event_alloc(ch, event, kEvtResult);
  if (t == nullptr) return;
  // Counts the terminating zero: "channel conn timeout" takes 21 bytes. Without a phrase nothing
  // is added and rel_phrase stays null from the zeroed allocation.
  const size_t plen = result->rel_phrase != nullptr ? strlen(result->rel_phrase) + 1 : 0;
  auto* r = static_cast<qrn_lumo_result_t*>(osm_mem_calloc(ch->zone, 8, 1, sizeof(qrn_lumo_result_t) + plen));
  if (r == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "async_data");
    osm_mem_release(t);
    _lumo_channel_inner_release(ch);
    return;
  }
  r->nok = result->nok;
  r->rel_code = result->rel_code;
  if (plen > 0) {
    // The phrase sits directly behind the structure in the same block, so one release frees both
    // and the pointer stays valid as long as the result does.
    char* phrase = reinterpret_cast<char*>(r + 1);
    memcpy(phrase, result->rel_phrase, plen);
    r->rel_phrase = phrase;
  }
  t->result = r;
  event_post(t);
}

void _lumo_channel_create_async_event_with_reqst(qrn_lumo_channel_t* ch, uint32_t state, qrn_lumo_msg_t* req,
                                                 qrn_lumo_msg_t* rsp) {
  EventTask* t = event_alloc(ch, QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST, kEvtReqst);
  if (t == nullptr) return;
  const bool req_ok = req == nullptr || qrn_lumo_msg_retain(req);
  // The response is retained only if the request was, so in the failure branch req_ok tells
  // whether there is a request reference to give back.
  const bool rsp_ok = req_ok && (rsp == nullptr || qrn_lumo_msg_retain(rsp));
  if (!rsp_ok) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "msg");
    if (req_ok) qrn_lumo_msg_release(req);  // only what was taken goes back
    osm_mem_release(t);
    _lumo_channel_inner_release(ch);
    return;
  }
  t->reqst = qrn_lumo_channel_reqst_t{state, req, rsp};
  event_post(t);
}

void _lumo_channel_create_async_event_with_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg) {
  EventTask* t = event_alloc(ch, QRN_LUMO_CHANNEL_EVT_RECVED_MSG, kEvtMsg);
  if (t == nullptr) return;
  if (!qrn_lumo_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "msg");
    osm_mem_release(t);
    _lumo_channel_inner_release(ch);
    return;
  }
  t->msg = msg;
  event_post(t);
}

qrn_lumo_msg_t* _lumo_channel_decode_msg(qrn_lumo_channel_t* ch, uint16_t msg_id, qrn_bytes_view_t body) {
  // An empty body counts as undecodable, and nothing is logged for it here.
  if (body.data == nullptr || body.length == 0) return nullptr;
  char label[64];
  snprintf(label, sizeof label, "%llu:%s", static_cast<unsigned long long>(ch->hdr.src_chan_id),
           qrn_msg_id_get_name(msg_id));
  qrn_lumo_packed_t packed{const_cast<uint8_t*>(body.data), body.length};
  return qrn_lumo_msg_create_with_packed(label, ch->zone, msg_id, &packed);
}

// ---- addresses ------------------------------------------------------------------------------

qrn_addr_t* _lumo_channel_create_qrn_addr(const qrn_lumo_addr_t* addr) {
  return addr != nullptr ? qrn_addr_create_from_sockaddr(&addr->addr) : nullptr;
}

void _lumo_channel_sockaddr_text(const osm_sockaddr_t* sa, char* text, size_t size) {
  // With size 0 there is no room even for the terminator, so nothing is written. Otherwise the
  // text starts out empty and stays so for a null address.
  if (size == 0) return;
  text[0] = '\0';
  if (sa != nullptr) osm_sockaddr_to_str(sa, text, size);
}

// ---- session handlers -------------------------------------------------------------------------

void _lumo_channel_sess_state_changed_callback(qrn_sess_t* /*sess*/, uint32_t state, void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  // Only readiness matters: it is the moment when a candidate's waiting message can go out. The
  // sending is posted as a task instead of being done inside the session's callback.
  if (ch->released || state != SESS_READY) return;
  _lumo_channel_post_send_pending(ch);
}

void _lumo_channel_sess_keepalive_timeout_callback(qrn_sess_t* sess, int32_t /*err*/, void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  // Timeouts of candidates or of sessions that were already replaced must not close the channel,
  // so only the active session counts.
  if (ch->released || sess != ch->active) return;
  _lumo_channel_transit_closed(ch, 1, 504, "psess keepalive timeout");
}

void _lumo_channel_sess_unavailable_callback(qrn_sess_t* sess, void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  if (ch->released || sess != ch->active) return;
  _lumo_channel_transit_closed(ch, 1, 504, "psess is unavailabled");
}

// Ends the reference taken in _lumo_channel_create_sess_cand, which kept the channel's memory
// alive as long as the session. The log line comes first because the release may free the
// description.
void _lumo_channel_sess_finalizer(qrn_sess_t* sess, void* user) {
  auto* ch = static_cast<qrn_lumo_channel_t*>(user);
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) finalized the sess, sess=%p", _lumo_channel_desc(ch),
          static_cast<void*>(sess));
  _lumo_channel_inner_release(ch);
}

void _lumo_channel_sess_new_req_recv_callback(qrn_sess_t* sess, int32_t req_id, uint32_t msg_id,
                                              uint32_t /*tran_seq*/, qrn_bytes_view_t body, void* user) {
  receive(static_cast<qrn_lumo_channel_t*>(user), sess, req_id, msg_id, body, true);
}

void _lumo_channel_sess_new_rpt_recv_callback(qrn_sess_t* sess, uint32_t msg_id, uint32_t /*tran_seq*/,
                                              qrn_bytes_view_t body, void* user) {
  // The -1 is a placeholder; receive reads the request id only for requests.
  receive(static_cast<qrn_lumo_channel_t*>(user), sess, -1, msg_id, body, false);
}

// ---- public operations -------------------------------------------------------------------------

qrn_lumo_channel_t* qrn_lumo_channel_create(const char* label, osm_workqueue_t* workqueue, osm_zone_t* zone,
                                            uint32_t type, const qrn_lumo_channel_config_t* config,
                                            const char* comm_id, const char* desc, qrn_sess_t* sess) {
  const char* missing = label == nullptr       ? "label"
                        : workqueue == nullptr ? "workqueue"
                        : zone == nullptr      ? "zone"
                        : comm_id == nullptr   ? "comm_id"
                                               : nullptr;
  if (missing != nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", missing);
    return nullptr;
  }
  // The zone and the queue are retained before the first allocation, and inner_destroy gives them
  // back as its last releases.
  if (!osm_obj_retain(zone, "QLMO_CHAN", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "zone");
    return nullptr;
  }
  if (!osm_workqueue_retain(workqueue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "workqueue");
    osm_obj_release(zone, "QLMO_CHAN", "--", __LINE__);
    return nullptr;
  }
  void* mem = osm_mem_calloc(zone, alignof(qrn_lumo_channel_t), 1, sizeof(qrn_lumo_channel_t));
  const size_t cid_len = strlen(comm_id) + 1;
  char* cid = static_cast<char*>(osm_mem_malloc(zone, 1, cid_len));
  _lumo_channel_reqmap_t* reqs = new (std::nothrow) _lumo_channel_reqmap_t();
  osm_ostr_t* dtext = osm_ostr_create_with_str(zone, desc != nullptr ? desc : label);
  osm_ostr_t* utext = osm_ostr_create_with_str(zone, "");
  // The allocations are checked together, so one failure branch covers any mix of them. Nothing
  // has been built in `mem` yet, so no destructor is needed there.
  if (mem == nullptr || cid == nullptr || reqs == nullptr || dtext == nullptr || utext == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "channel");
    osm_mem_release(mem);
    osm_mem_release(cid);
    delete reqs;
    osm_ostr_release(dtext);
    osm_ostr_release(utext);
    osm_workqueue_release(workqueue);
    osm_obj_release(zone, "QLMO_CHAN", "--", __LINE__);
    return nullptr;
  }
  // Built in zone memory by placement new, which is why inner_destroy has to call the destructor
  // by hand.
  auto* ch = new (mem) qrn_lumo_channel();
  // The two counts of the channel: obj for users, ending in teardown, and inner for internal
  // holders, ending in the release of the memory. The users as a group hold the first inner
  // reference, which _lumo_channel_obj_release gives back.
  osm_obj_init(&ch->obj, label, _lumo_channel_obj_release, ch);
  osm_obj_init(&ch->inner, label, inner_destroy, ch);
  ch->wq = workqueue;
  ch->zone = zone;
  ch->type = type;
  ch->state = QRN_LUMO_CHANNEL_IDLE;
  ch->is_tcp = 0;
  ch->desc = dtext;
  ch->user_id = utext;
  ch->reqs = reqs;
  qrn_uuid_generate(ch->req_id);
  ch->ka_interval = kDefaultKeepalive;
  ch->conn_timeout = kDefaultConnTimeout;
  ch->policy = 0;
  if (config != nullptr) {
    // Taken over without range checks. An interval of 0 is valid and means no keep-alive.
    ch->ka_interval = config->keepalive_interval;
    ch->conn_timeout = config->conn_timeout;
    ch->policy = config->private_policy;
  }
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&mm, "[DESCRIPTION %s] %s", "qrn_lumo_channel_config_t", "channel initialized");
    osm_log_msg_add(&mm, "Sending keep-alive message interval(osm_uint32_t): %u", ch->ka_interval);
    osm_log_msg_add(&mm, "Maximum timeout about trying connection(osm_uint32_t): %u", ch->conn_timeout);
    osm_log_msg_add(&mm, "Policy of private address candidate of P2P(osm_uint32_t): %x", ch->policy);
    osm_log_msg_end(&mm, "--", __func__, __LINE__);
  }
  ch->hdr.src_chan_id = next_chan_id();
  ch->hdr.dst_chan_id = 0;
  memcpy(cid, comm_id, cid_len);
  ch->hdr.cid = cid;
  qrn_lumo_conn_info_init(&ch->conn_info);
  // Must be set up before anything can fail below: the release on that path runs the teardown,
  // which walks this list.
  osm_list_init(&ch->cands, nullptr);
  if (type == QRN_LUMO_CHANNEL_MULTIPLEX && !_lumo_channel_set_session(ch, sess)) {
    qrn_lumo_channel_release(ch);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) create completed, src_chan_id=%llu", _lumo_channel_desc(ch),
          static_cast<unsigned long long>(ch->hdr.src_chan_id));
  return ch;
}

bool qrn_lumo_channel_retain(qrn_lumo_channel_t* channel) {
  return channel != nullptr && osm_obj_retain_default(&channel->obj);
}

// The last user reference triggers the teardown, and a caller outside the channel's queue waits
// for it to finish. No notifier is started after that.
void qrn_lumo_channel_release(qrn_lumo_channel_t* channel) {
  if (channel != nullptr) osm_obj_release_default(&channel->obj);
}

// `user` is the key: a second call with the same value replaces the function instead of adding an
// entry, so one user gets an event once. On a released channel the call is ignored.
void qrn_lumo_channel_add_event_notifier(qrn_lumo_channel_t* channel, qrn_lumo_channel_event_fn fn, void* user) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return;
  }
  osm::MutexLock g(channel->notifier_mu);
  if (channel->released) return;
  for (auto& n : channel->notifiers) {
    if (n.dead || n.user != user) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) the event notifier will be overwritten at the existing event context, user=%p",
            _lumo_channel_desc(channel), user);
    n.fn = fn;
    return;
  }
  channel->notifiers.push_back(_lumo_channel_notifier_t{fn, user, false});
}

// Does not wait for a callback that is already running on another thread; that call may still end
// after this returns, so `user` has to stay valid until then.
void qrn_lumo_channel_remove_event_notifier(qrn_lumo_channel_t* channel, void* user) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return;
  }
  osm::MutexLock g(channel->notifier_mu);
  for (auto it = channel->notifiers.begin(); it != channel->notifiers.end(); ++it) {
    if (it->dead || it->user != user) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "channel(%s) an event handler will be removed, user=%p", _lumo_channel_desc(channel),
            user);
    // Erasing during a delivery could invalidate the iterator that deliver saved as its next
    // entry, so the entry is only marked.
    if (channel->firing > 0)
      it->dead = true;
    else
      channel->notifiers.erase(it);
    return;
  }
}

// There is one slot: a later call replaces the earlier function and its argument.
void qrn_lumo_channel_set_finalizer(qrn_lumo_channel_t* channel, qrn_lumo_channel_finalizer_fn fn, void* user) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return;
  }
  channel->fin_fn = fn;
  channel->fin_user = user;
}

// Null keys leave the stored ones in place, while key_exchanged is overwritten on every call.
void qrn_lumo_channel_set_secure_key(qrn_lumo_channel_t* channel, osm_crypto_ecc_t* local_key,
                                     const qrn_lumo_channel_key_t* peer_pub_key, uint8_t key_exchanged) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return;
  }
  if (local_key != nullptr) {
    osm_crypto_ecc_release(channel->local_key);
    channel->local_key = nullptr;
    if (osm_crypto_ecc_retain(local_key))
      channel->local_key = local_key;
    else
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s retain failed", "local_key");
  }
  if (peer_pub_key != nullptr && peer_pub_key->data != nullptr && peer_pub_key->len > 0) {
    // The new copy is made before the old key is touched, so a failed allocation leaves the old
    // key usable.
    auto* copy = static_cast<uint8_t*>(osm_mem_malloc(channel->zone, 1, peer_pub_key->len));
    if (copy == nullptr) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s alloc failed", "buffer");
    } else {
      memcpy(copy, peer_pub_key->data, peer_pub_key->len);
      if (channel->peer_key != nullptr) {
        memset(channel->peer_key, 0, channel->peer_key_len);
        osm_mem_release(channel->peer_key);
      }
      channel->peer_key = copy;
      channel->peer_key_len = peer_pub_key->len;
    }
  }
  channel->key_exchanged = key_exchanged;
}

bool qrn_lumo_channel_set_session(qrn_lumo_channel_t* channel, qrn_sess_t* sess) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return false;
  }
  return _lumo_channel_set_session(channel, sess);
}

bool qrn_lumo_channel_open(qrn_lumo_channel_t* channel, const qrn_lumo_open_req_t* arg) {
  if (channel == nullptr || arg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", channel == nullptr ? "channel" : "arg");
    return false;
  }
  // Holds a user reference while the task runs, so a release on another thread cannot tear the
  // channel down halfway. If the hold fails, the call returns false without queuing anything.
  OSM_OBJ_HOLD(hold, &channel->obj, "lumo-open");
  if (!hold) return false;
  OpTask t{channel, arg, false};
  run_op(channel, open_task, &t);
  return t.result;
}

bool qrn_lumo_channel_bridge(qrn_lumo_channel_t* channel, const qrn_lumo_conn_info_t* arg) {
  if (channel == nullptr || arg == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", channel == nullptr ? "channel" : "arg");
    return false;
  }
  OSM_OBJ_HOLD(hold, &channel->obj, "lumo-bridge");
  if (!hold) return false;
  OpTask t{channel, arg, false};
  run_op(channel, _lumo_channel_bridge_task, &t);
  return t.result;
}

bool qrn_lumo_channel_reopen(qrn_lumo_channel_t* channel, const qrn_lumo_channel_reopen_arg_t* arg) {
  // Only the channel is checked; a null argument goes through to the handler.
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return false;
  }
  OSM_OBJ_HOLD(hold, &channel->obj, "lumo-reopen");
  if (!hold) return false;
  OpTask t{channel, arg, false};
  run_op(channel, reopen_task, &t);
  return t.result;
}

bool qrn_lumo_channel_close(qrn_lumo_channel_t* channel, const qrn_lumo_close_rpt_t* arg) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return false;
  }
  OSM_OBJ_HOLD(hold, &channel->obj, "lumo-close");
  if (!hold) return false;
  OpTask t{channel, arg, false};
  run_op(channel, _lumo_channel_task_handler_COMMON_CLOSE, &t);
  return t.result;
}

const qrn_lumo_conn_info_t* qrn_lumo_channel_get_conn_info(qrn_lumo_channel_t* channel) {
  if (channel == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "argument %s is null", "channel");
    return nullptr;
  }
  const uint32_t s = channel->state;
  // The states in which the information may be read. In any other state the call logs the mismatch
  // and returns null.
  if (s != QRN_LUMO_CHANNEL_OPENED && s != QRN_LUMO_CHANNEL_BRIDGING && s != QRN_LUMO_CHANNEL_BRIDGED) {
    _lumo_channel_log_invalid_state(channel, "OPENED/BRIDGING/BRIDGED");
    return nullptr;
  }
  // Points into the channel and is no copy. Teardown clears it, so the caller needs its own
  // channel reference while reading.
  return &channel->conn_info;
}

// Falls back to an empty string, unlike _lumo_channel_desc, whose "no-desc" is meant for log
// lines.
const char* qrn_lumo_channel_get_desc(qrn_lumo_channel_t* channel) {
  if (channel == nullptr) return "";
  const char* d = osm_ostr_get_str(channel->desc);
  return d != nullptr ? d : "";
}

// Adds no reference to the session. The result is null before a session becomes active and again
// after closing, so a caller that keeps it must retain it.
qrn_sess_t* qrn_lumo_channel_get_session(qrn_lumo_channel_t* channel) {
  return channel != nullptr ? channel->active : nullptr;
}

uint32_t qrn_lumo_channel_is_tcp(qrn_lumo_channel_t* channel) { return channel != nullptr ? channel->is_tcp : 0; }

// A null channel gives 0, which the name table shows as IDLE, so callers cannot tell the two apart
// by the result.
uint32_t qrn_lumo_channel_get_state(qrn_lumo_channel_t* channel) { return channel != nullptr ? channel->state.load() : 0; }

uint32_t qrn_lumo_channel_get_type(qrn_lumo_channel_t* channel) { return channel != nullptr ? channel->type : 0; }
