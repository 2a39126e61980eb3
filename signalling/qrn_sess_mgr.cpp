/*
 * Routes new server transactions to signalling sessions and hands out the nonces and request ids
 * those sessions use. The transaction layer calls in through on_new_tsx, which picks a session by
 * the nonce in the request or, when there is none, lets a registered handler accept a new session
 * and then replays the request on that session's own queue. The shared state is the one static
 * g_mgr, which qrn_sess_mgr_get and the calls made for sessions set up on demand. Map operations
 * are posted to their own queue and waited for, so a caller sees the finished result.
 */
#include "signalling/qrn_sess_mgr.h"

#include <arpa/inet.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_random.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_common.h"

#define MGR_TAG "QRN_SESS"

namespace {

// The address is held by value, so the entry does not depend on the caller's qrn_addr_t after
// registration.
struct NewSessHandler {
  qrn_sess_new_sess_fn fn;
  void* user;
  osm_sockaddr_t local;
};

}  // namespace

// Each part has its own protection: the nonce counter is atomic, the map is read and changed only
// by operations run on map_queue, and the handler list needs handlers_mu.
struct qrn_sess_mgr {
  osm_once_t once;
  std::atomic<uint32_t> sess_counter;
  uint32_t req_counter;  // changed only on the global signalling queue
  osm_hashmap_t* map;
  osm::Mutex handlers_mu;
  std::vector<NewSessHandler> handlers OSM_GUARDED_BY(handlers_mu);  // newest first
  osm_workqueue_t* map_queue;
};

static qrn_sess_mgr_t g_mgr;

// A null sess means that no session is known for the transaction yet. Declared ahead because
// accepting a session leads back here through new_sess_task.
static void on_new_tsx(qrn_tsx_t* tsx, qrn_sess_t* sess);

static void on_new_tsx_entry(qrn_tsx_t* tsx, void*) { on_new_tsx(tsx, nullptr); }

// The counters start at random points that leave room below the sign bit: at most 2^30 for nonces
// and 429496730 for request ids. The transaction layer is hooked up last, because a transaction
// may arrive once the callback is set and needs the map and its queue.
static void mgr_init(void*) {
  g_mgr.sess_counter.store(osm_random_u32() / 4 + 1);
  g_mgr.req_counter = osm_random_u32() / 10 + 1;
  g_mgr.map = osm_hashmap_create_with_zone(qrn_get_shared_zone(), "sess-map", 10);
  g_mgr.map_queue = osm_workqueue_create(qrn_get_shared_zone(), "sess-map-q", OSM_WQ_PRIO_DEFAULT);
  qrn_tsx_init(on_new_tsx_entry, nullptr);
}

static void ensure_init() { osm_once(&g_mgr.once, mgr_init, nullptr); }

// Returns the port in host byte order, or 0 for a family other than IPv4 and IPv6.
static uint16_t port_of(const osm_sockaddr_t* a) {
  if (a->addr.sa.sa_family == AF_INET) return ntohs(a->addr.sin.sin_port);
  if (a->addr.sa.sa_family == AF_INET6) return ntohs(a->addr.sin6.sin6_port);
  return 0;
}

// The transport pointer is part of the key, so equal nonces on two transports are separate
// entries. With a 20-digit nonce and a pointer printed as 0x and 16 digits the text takes 45 bytes
// with its terminator.
static void make_key(char* out, size_t size, uint64_t nonce, qrn_transport_t* tp) {
  snprintf(out, size, "n:%llu,tp:%p", static_cast<unsigned long long>(nonce), static_cast<void*>(tp));
}

// Arguments and result of one map operation. It lives on the caller's stack, which works only
// because the caller waits for the operation to finish.
struct MapOp {
  const char* key;
  qrn_sess_t* sess;
  qrn_sess_t* found;
};

// Stores the bare pointer and takes no reference here, so the entry must be removed before the
// session's memory goes.
static void map_add_op(void* arg) {
  auto* op = static_cast<MapOp*>(arg);
  osm_hashmap_set_value(g_mgr.map, op->key, strlen(op->key),
                        static_cast<int64_t>(reinterpret_cast<intptr_t>(op->sess)));
  OSM_LOG(OSM_LOG_INFO, MGR_TAG, "sess add key:[%s]", op->key);
}

static void map_find_op(void* arg) {
  auto* op = static_cast<MapOp*>(arg);
  int64_t v = 0;
  if (!osm_hashmap_get_value(g_mgr.map, op->key, strlen(op->key), &v)) return;
  auto* s = reinterpret_cast<qrn_sess_t*>(static_cast<intptr_t>(v));
  // A session whose last reference is gone is being freed: not handed out.
  if (_qrn_sess_retain(s, "sess-map-find")) op->found = s;
}

// Compares the stored pointer first, so a late removal leaves alone an entry that has since been
// set for another session under the same key.
static void map_remove_op(void* arg) {
  auto* op = static_cast<MapOp*>(arg);
  int64_t v = 0;
  if (osm_hashmap_get_value(g_mgr.map, op->key, strlen(op->key), &v) &&
      reinterpret_cast<qrn_sess_t*>(static_cast<intptr_t>(v)) == op->sess)
    osm_hashmap_remove(g_mgr.map, op->key, strlen(op->key));
}

// Handles the first request on the new session's queue. Passing the session on matters: with null,
// a request without a nonce would be taken for yet another new session. The task owns one
// reference on each of the pair and the pair itself.
static void new_sess_task(void* arg) {
  auto* pair = static_cast<std::pair<qrn_tsx_t*, qrn_sess_t*>*>(arg);
  // The answer to this first request carries this side's security spec.
  qrn_tsx_set_sec_spec(pair->first);
  qrn_sess_mark_sec_spec_sent(pair->second);
  on_new_tsx(pair->first, pair->second);
  qrn_tsx_release(pair->first);
  _qrn_sess_release(pair->second, "new-sess-task");
  delete pair;
}

static void on_new_sess_process(qrn_tsx_t* tsx) {
  char key[1024];
  qrn_tsx_key_print(key, sizeof key, qrn_tsx_get_key(tsx));
  OSM_LOG(OSM_LOG_INFO, MGR_TAG, "unknown tsx received. tsx=[%s]", key);
  qrn_transport_t* tp = qrn_tsx_get_transport(tsx);
  const osm_sockaddr_t* local = qrn_transport_get_local(tp);
  const osm_sockaddr_t* remote = qrn_transport_get_remote(tp);
  if (local == nullptr || remote == nullptr) return;
  qrn_sess_new_sess_fn fn = nullptr;
  void* user = nullptr;
  {
    // The handler and its user pointer are copied out so that the lock is not held while the
    // handler runs. The user pointer must therefore stay valid for a call already under way.
    osm::MutexLock g(g_mgr.handlers_mu);
    for (const auto& h : g_mgr.handlers) {
      // For an "any" handler only the ports are compared, not the address family. The first match
      // wins, so an "any" handler for port 5000 registered after one for a single address on port
      // 5000 takes that address's requests too.
      bool match = osm_sockaddr_is_any(&h.local) ? port_of(&h.local) == port_of(local)
                                                 : osm_sockaddr_is_same(&h.local, local);
      if (match) {
        fn = h.fn;
        user = h.user;
        break;
      }
    }
  }
  if (fn == nullptr) {
    OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new session cannot be made, no registered handler");
    return;
  }
  // Taken before the handler runs. It is given back here only if the handler refuses; otherwise it
  // goes with the transport into the bind.
  if (!qrn_transport_retain(tp)) {
    OSM_LOG(OSM_LOG_MAJ, MGR_TAG, "new sess cannot retain transport[%p]", static_cast<void*>(tp));
    return;
  }
  qrn_addr_t* la = qrn_addr_create_from_sockaddr(local);
  qrn_addr_t* ra = qrn_addr_create_from_sockaddr(remote);
  qrn_sess_t* sess = fn(qrn_tsx_get_req(tsx), la, ra, user);
  if (la) qrn_addr_release(la);
  if (ra) qrn_addr_release(ra);
  if (sess == nullptr) {
    OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new session cannot be made");
    qrn_transport_release(tp);
    return;
  }
  // The handler's reference for the manager becomes the new-session task's.
  OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new sesseion is created. sess:[%s]", qrn_sess_get_name(sess));
  // Bound before the task is queued, so the session has its transport when the first request is
  // processed.
  qrn_sess_bind_transport(sess, tp, tsx);
  // Keeps the transaction alive until the task has run. If it is already going away no task is
  // queued, so the session reference meant for the task is dropped here.
  if (!qrn_tsx_retain(tsx)) {
    OSM_LOG(OSM_LOG_INFO, MGR_TAG, "cannot notify new tsx for new sess, tsx is already releasing");
    _qrn_sess_release(sess, "new-sess-task");
    return;
  }
  osm_workqueue_async(qrn_sess_get_workqueue(sess), new_sess_task, new std::pair<qrn_tsx_t*, qrn_sess_t*>(tsx, sess));
}

// A nonce in the request decides first, even when sess is given. Without one, the given session
// gets the transaction, or a new session is tried if there is none.
static void on_new_tsx(qrn_tsx_t* tsx, qrn_sess_t* sess) {
  if (tsx == nullptr) {
    OSM_LOG_ASSERT("cannot process new tsx, tsx is null");
    return;
  }
  qrn_msg_t* req = qrn_tsx_get_req(tsx);
  if (req == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, MGR_TAG, "received a new tsx, but req is null?");
    return;
  }
  uint32_t seq = 0;
  // Only the presence of the sequence number is checked; its value is not used here.
  if (!qrn_msg_get_tsx_seq(req, &seq)) {
    OSM_LOG(OSM_LOG_CRIT, MGR_TAG, "cannot process a new req, tsx seq obtain failed");
    return;
  }
  uint64_t rn = 0;
  // The sender's remote nonce is this side's local nonce, the one the map is keyed by. A nonce
  // that finds no session ends the routing and never opens a new session.
  if (qrn_msg_get_remote_nonce(req, &rn)) {
    qrn_sess_t* found = qrn_sess_mgr_map_find(rn, qrn_tsx_get_transport(tsx));
    if (found == nullptr) {
      OSM_LOG(OSM_LOG_CRIT, MGR_TAG, "req msg contains remote nonce(%llu), but cannot find any sess",
              static_cast<unsigned long long>(rn));
      return;
    }
    qrn_sess_process_new_tsx(found, tsx);
    _qrn_sess_release(found, "sess-map-find");
    return;
  }
  if (sess == nullptr) {
    OSM_LOG(OSM_LOG_INFO, MGR_TAG, "received a new tsx, but req msg does not contain remote nonce, processing new sess");
    on_new_sess_process(tsx);
    return;
  }
  qrn_sess_process_new_tsx(sess, tsx);
}

// ---- public ------------------------------------------------------------------

qrn_sess_mgr_t* qrn_sess_mgr_get(void) {
  ensure_init();
  return &g_mgr;
}

void qrn_sess_mgr_map_add(qrn_sess_t* sess, uint64_t nonce, qrn_transport_t* transport, char* key, size_t key_size) {
  ensure_init();
  make_key(key, key_size, nonce, transport);
  MapOp op{key, sess, nullptr};
  osm_workqueue_sync(g_mgr.map_queue, map_add_op, &op);
}

qrn_sess_t* qrn_sess_mgr_map_find(uint64_t nonce, qrn_transport_t* transport) {
  ensure_init();
  char key[96];
  make_key(key, sizeof key, nonce, transport);
  MapOp op{key, nullptr, nullptr};
  osm_workqueue_sync(g_mgr.map_queue, map_find_op, &op);
  return op.found;
}

void qrn_sess_mgr_map_remove(qrn_sess_t* sess, const char* key) {
  // An empty key means that there is no entry to remove, so the map queue is not bothered.
  if (key == nullptr || key[0] == '\0') return;
  ensure_init();
  MapOp op{key, sess, nullptr};
  osm_workqueue_sync(g_mgr.map_queue, map_remove_op, &op);
}

// Returns the value after the increment. It is sign-extended to 64 bits, so once the counter
// reaches 0x80000000 the nonce becomes 0xffffffff80000000.
uint64_t qrn_sess_mgr_next_nonce(void) {
  ensure_init();
  uint32_t v = g_mgr.sess_counter.fetch_add(1) + 1;
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// Masking the top bit leaves only 0 to rule out. After id 0x7fffffff the counter is 0x80000000,
// which masks to 0; the id becomes 1 and the counter 2, so the next id is 2.
static void next_req_id_op(void* arg) {
  auto* out = static_cast<int32_t*>(arg);
  *out = static_cast<int32_t>(g_mgr.req_counter++ & 0x7fffffff);
  if (*out <= 0) {  // kept positive across the wrap
    g_mgr.req_counter = 2;
    *out = 1;
  }
}

int32_t qrn_sess_mgr_next_req_id(void) {
  ensure_init();
  int32_t id = 0;
  osm_workqueue_sync(qrn_get_global_queue(), next_req_id_op, &id);
  return id;
}

// An address already registered keeps its place in the list and only its handler and user change.
// A null handler is stored as well; when it matches, the request is refused and older handlers are
// not tried.
void qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_t* mgr, qrn_addr_t* local_addr, qrn_sess_new_sess_fn handler,
                                            void* user) {
  if (mgr == nullptr) {
    OSM_LOG_ASSERT("cannot set new sess handler, sess mgr is null");
    return;
  }
  if (local_addr == nullptr) {
    OSM_LOG_ASSERT("cannot set new sess handler, local is null");
    return;
  }
  const osm_sockaddr_t* sa = qrn_addr_get_sockaddr(local_addr);
  if (sa == nullptr || sa->len == 0) {
    OSM_LOG(OSM_LOG_CRIT, MGR_TAG, "cannot set new sess handler, local address may have multiple ports");
    return;
  }
  char text[80];
  osm_sockaddr_to_str(sa, text, sizeof text);
  osm::MutexLock g(mgr->handlers_mu);
  for (auto& h : mgr->handlers) {
    if (osm_sockaddr_is_same(&h.local, sa)) {
      h.fn = handler;
      h.user = user;
      OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new session handler is replaced for [%s]", text);
      return;
    }
  }
  // Inserted at the front because the search stops at the first match, which gives newer handlers
  // precedence.
  mgr->handlers.insert(mgr->handlers.begin(), NewSessHandler{handler, user, *sa});
  OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new session handler is registered for [%s]", text);
}

// Needs the same address that was registered; an "any" handler is not found through a specific
// address. Afterwards an older handler that matches takes over.
void qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_t* mgr, qrn_addr_t* local_addr) {
  if (mgr == nullptr) {
    OSM_LOG_ASSERT("cannot unregister new sess handler, mgr is null");
    return;
  }
  if (local_addr == nullptr) {
    OSM_LOG_ASSERT("cannot unregister new sess handler, local is null");
    return;
  }
  const osm_sockaddr_t* sa = qrn_addr_get_sockaddr(local_addr);
  if (sa == nullptr || sa->len == 0) {
    OSM_LOG(OSM_LOG_CRIT, MGR_TAG, "qrn_addr has invalid format. unregistering new sess handler failed");
    return;
  }
  char text[80];
  osm_sockaddr_to_str(sa, text, sizeof text);
  osm::MutexLock g(mgr->handlers_mu);
  for (auto it = mgr->handlers.begin(); it != mgr->handlers.end(); ++it) {
    if (osm_sockaddr_is_same(&it->local, sa)) {
      mgr->handlers.erase(it);
      OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new session handler is unregistered for [%s]", text);
      return;
    }
  }
  OSM_LOG(OSM_LOG_INFO, MGR_TAG, "new_sess_handler for [%s] cannot be found", text);
}
