/*
 * Carries signalling and media between sockets and handlers, with one reference-counted transport
 * per remote address over a context that owns the socket. Received bytes come in on the
 * implementation's work queue: datagrams whole, TCP bytes through a buffer that is cut into
 * packets. Signalling is then checked against the receive keys and the sequence state, decrypted
 * chunk by chunk and copied to the delivery queue, while media goes to the registered handlers.
 * Sends run on the caller's thread under the send lock, which keeps sequence numbers, keys and
 * wire order in step. Creation runs on the implementation's queue too, so looking up a remote and
 * adding it cannot race with a receive.
 */
#include "signalling/qrn_transport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_random.h"
#include "runtime/osm_ratelog.h"
#include "runtime/osm_str.h"
#include "runtime/osm_stream_buffer.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_time.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_transport_int.h"
#include "signalling/qrn_transport_tcp.h"
#include "signalling/qrn_transport_udp.h"

namespace {

constexpr const char* kTag = "QRN_TP";
// Longest payload a pooled receive job can hold; take_job gives anything longer a block of its own
// size.
constexpr size_t kRxPayload = 2048;
// Sizes two stack buffers: the packed message in qrn_transport_send_quarn and the decrypted chunk
// in visit_chunk.
constexpr size_t kPackArea = QRN_CHUNK_MAX_SIZE;
constexpr size_t kPoolGrowth = 10;

// One socket implementation and the transports over it.
struct imple_ctx {
  osm_obj_t obj;                 // last release posts the teardown to "qrn-gq"
  qrn_transport_imple_t* imple = nullptr;
  const qrn_transport_imple_ops_t* ops = nullptr;
  osm_workqueue_t* queue = nullptr;  // the implementation's handler queue (retained)
  uint32_t kind = 0;
  // Read back from the implementation after creation. It is what get_imple_ctx compares when it
  // looks for a UDP context to share, and what each transport copies as its local address.
  osm_sockaddr_t bound{};
  char label[64] = "";
  osm::Mutex lock;
  // Plain pointers without a reference. A transport whose last reference is gone stays listed
  // until release_rsc erases it, so a reader must retain an entry under the lock before using it.
  std::vector<qrn_transport_t*> transports OSM_GUARDED_BY(lock);
  // Number of listed transports that have `implicit` set. It changes in the same locked section as
  // the list, so the two agree.
  uint32_t implicit_count OSM_GUARDED_BY(lock) = 0;
  // Datagrams from sources without a transport that made none, and the last
  // line that said so (receive path only).
  std::atomic<uint64_t> strangers_refused{0};
  osm_ratelog_t refused_log;
};

// With a null queue the handler is called straight from the receive path on the received bytes
// themselves; with a queue it gets a copy in an rx_job.
struct media_entry {
  osm_workqueue_t* queue;  // retained, or null
  qrn_transport_media_fn fn;
  void* user;
};

// Has no queue of its own: state handlers run on the transport's delivery queue, or on the
// reporting thread when there is none.
struct state_entry {
  qrn_transport_state_fn fn;
  void* user;
};

// A copy handed to another queue: from the receive pool when it fits and
// the pool's share is not used up, else a block of its own size.
struct rx_job {
  qrn_transport_t* tp;  // one reference while posted, dropped by the job
  // Set for media jobs only; signalling jobs go to the process-wide receive handler instead.
  qrn_transport_media_fn fn;
  void* user;
  uint32_t length;
  // Tells free_job which allocator the block came from; the two must not be mixed.
  uint16_t pooled;
  uint16_t media;  // which waiting count it is part of
  // The bytes lie directly behind the header, so a block of its own is allocated as sizeof(rx_job)
  // + length.
  uint8_t data[];
};
// Ties kRxPayload to the pool's block size: raising one without the other stops the build instead
// of letting the copy run past a block.
static_assert(sizeof(rx_job) + kRxPayload <= QRN_TRANSPORT_RX_BLOCK_SIZE, "a pool block holds a job and 2048 bytes");

}  // namespace

// One peer address over one socket. Its members fall into three domains: send_lock covers the
// transmit side, hlock the queue and handler lists, and the implementation's work queue owns the
// receive side. It is built in place by create_op and destroyed by release_rsc, never by delete.
struct qrn_transport {
  osm_obj_t obj;
  char name[128] = "";
  imple_ctx* ctx = nullptr;  // retained
  uint32_t kind = 0;
  osm_sockaddr_t local{};
  osm_sockaddr_t remote{};
  char remote_text[64] = "";
  // Made by on_receive for an unknown source rather than by qrn_transport_create. Such transports
  // count towards QRN_TRANSPORT_IMPLICIT_MAX.
  bool implicit = false;

  osm_crypto_ecc_t* local_key = nullptr;
  uint8_t local_pub[QRN_PUB_KEY_SIZE] = {};
  uint8_t peer_pub[QRN_PUB_KEY_SIZE] = {};
  // Zero means that no peer key was given at creation; no shared secret can be derived then, and a
  // received spec is refused.
  size_t peer_pub_len = 0;
  // Non-zero makes add_sec_spec leave the public key field of an outgoing spec at zero.
  uint8_t key_exchanged = 0;

  // Serialises sends: the send pool, the transmit environment, the transmit
  // sequence and the transmit statistics. Only tx_env is annotated: seq and
  // stat hold receive-side members too, which the receive queue owns.
  osm::Mutex send_lock;
  qrn_crypt_env_t tx_env OSM_GUARDED_BY(send_lock){};
  // Set once, after tx_env has its keys, and not cleared again. From then on signalling goes out
  // encrypted.
  std::atomic<bool> tx_ready{false};
  // Receive side: owned by the implementation's work queue.
  qrn_crypt_env_t rx_env{};
  // Set once, when the first packet has verified under keys from its spec. Later specs do not
  // replace those keys.
  std::atomic<bool> rx_ready{false};
  qrn_seq_state_t seq{};
  // Made for TCP only. A null buffer is how _qrn_transport_receive_stream recognises a transport
  // that has no stream.
  osm_stream_buffer_t* sb = nullptr;
  // While set, incoming stream bytes are dropped. Only a stream_reset, taken up by cut_stream,
  // ends this.
  bool stream_broken = false;
  std::atomic<bool> stream_reset{false};  // set by a restart, applied by the reader

  // The state last reported to the handlers. qrn_transport_get_state does not read it but asks the
  // implementation, so the two can differ.
  std::atomic<uint32_t> state{QRN_TRANSPORT_STATE_IDLE};
  osm::Mutex hlock;
  // Holds a reference on the queue. Null means that signalling and state changes are delivered
  // directly on the thread that brings them.
  osm_workqueue_t* queue OSM_GUARDED_BY(hlock) = nullptr;
  std::vector<media_entry> media OSM_GUARDED_BY(hlock);
  std::vector<state_entry> states OSM_GUARDED_BY(hlock);

  osm_mempool_t* tx_pool = nullptr;
  osm_mempool_t* rx_pool = nullptr;
  // Copies waiting on delivery queues, [0] signalling and [1] media: taken
  // by the receive path, given back by the delivery jobs; and the pool
  // blocks among them.
  std::atomic<uint32_t> rx_waiting[2]{};
  std::atomic<uint32_t> rx_pooled{0};
  // Receive path only (the implementation's work queue).
  uint32_t rx_peak[2] = {};
  // Drops on the receive path are said at most once a second per kind,
  // with the count so far: a flood must not turn into a flood of lines.
  osm_ratelog_t rx_full_log[2];  // "queue full", per kind
  osm_ratelog_t replay_log;      // "replay"
  osm_ratelog_t auth_log;        // "auth does not match"
  // Server transactions alive on this transport (the transaction layer's
  // places, see qrn_transport_take_server_tsx).
  std::atomic<uint32_t> server_tsx{0};
  // Has two writers: the transmit figures change under send_lock, the receive figures on the
  // implementation's queue. The counters that other threads read or write as well are atomic.
  qrn_transport_stat_t stat{};
};

namespace {

// Process-wide state. Made once and never destroyed: socket threads may
// still report to it while the process exits.
struct globals {
  // Contexts of every implementation (UDP ones are shared by local address).
  osm::Mutex ctx_lock;
  // Holds no references. A context stays listed until ctx_teardown erases it, so a search can meet
  // one that can no longer be retained.
  std::vector<imple_ctx*> ctxs OSM_GUARDED_BY(ctx_lock);
  // Transports that may still be told about state changes: the
  // implementation may report a change on another thread while the
  // transport is going away.
  osm::Mutex live_lock;
  // Holds no references either. release_rsc erases the pointer before it frees the memory, so a
  // pointer found here under live_lock still points to a transport.
  std::unordered_set<qrn_transport_t*> live OSM_GUARDED_BY(live_lock);
  osm::Mutex recv_lock;
  qrn_transport_recv_fn recv_fn OSM_GUARDED_BY(recv_lock) = nullptr;
  void* recv_ctx OSM_GUARDED_BY(recv_lock) = nullptr;
};

// C++ makes the first initialisation of a function-local static thread-safe, so the first callers
// may come from different threads.
globals& tp_globals() {
  static globals* all = new globals();
  return *all;
}

void on_receive(const osm_sockaddr_t* from, const uint8_t* data, size_t size, void* context);
void on_transport_state_changed(uint32_t state, void* context);
void process_rx_media(qrn_transport_t* tp, const uint8_t* data, size_t len);

const char* tp_name(qrn_transport_t* tp) { return tp ? tp->name : ""; }

bool ctx_retain(imple_ctx* c) { return osm_obj_retain_default(c); }
void ctx_release(imple_ctx* c) {
  if (c) osm_obj_release_default(c);
}

// Does nothing by itself; waiting for it through run_on means that the jobs queued before it are
// done.
void wq_noop(void*) {}

// Runs fn(arg) on queue and waits; at once when the caller already runs there.
void run_on(osm_workqueue_t* queue, osm_workqueue_fn fn, void* arg) {
  // Waiting on the queue one already runs on would never end, hence the direct call. Because
  // run_on returns only after fn has run, callers may pass an argument that lives on their own
  // stack.
  if (!queue || osm_workqueue_get_current() == queue)
    fn(arg);
  else
    osm_workqueue_sync(queue, fn, arg);
}

// Takes the context down in an order that matters: out of the shared list first, so that nobody
// finds it, then the receive handler off and the queue run empty, and only then the socket and the
// memory go.
void ctx_teardown(void* arg) {
  auto* c = static_cast<imple_ctx*>(arg);
  {
    osm::MutexLock lk(tp_globals().ctx_lock);
    std::erase(tp_globals().ctxs, c);
  }
  char addr[64];
  osm_sockaddr_to_str(&c->bound, addr, sizeof(addr));
  if (c->imple) {
    c->ops->set_recv_handler(c->imple, nullptr, nullptr);
    // A receive already running on the handler queue still uses the context.
    if (c->queue) run_on(c->queue, wq_noop, nullptr);
    c->ops->release(c->imple);
  }
  if (c->queue) osm_workqueue_release(c->queue);
  OSM_LOG(OSM_LOG_INFO, kTag, "transport_imple is released[addr=%s  kind=%s]", addr, qrn_transport_kind_get_name(c->kind));
  // The context was built with placement new in an osm_mem block, so the destructor is called by
  // hand before the block is given back.
  c->~imple_ctx();
  osm_mem_release(c);
}

// The last reference can go on the implementation's own queue, as in create_op. The teardown waits
// for that queue and releases the implementation, so it is posted to the global queue and runs in
// place only when there is none.
void ctx_obj_release(void* arg) {
  osm_workqueue_t* gq = qrn_get_global_queue();
  if (gq)
    osm_workqueue_async(gq, ctx_teardown, arg);
  else
    ctx_teardown(arg);
}

// Makes the socket and its context with one reference, or returns null with everything undone. It
// runs under ctx_lock, and the caller adds the result to the shared list.
imple_ctx* create_imple_ctx(uint32_t kind, const osm_sockaddr_t* local) {
  const qrn_transport_imple_ops_t* ops = nullptr;
  if (kind == QRN_TRANSPORT_KIND_UDP)
    ops = qrn_transport_udp_get_imple();
  else if (kind == QRN_TRANSPORT_KIND_TCP)
    ops = qrn_transport_tcp_get_imple();
  else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "tp imple creation unknown kind(%d)", static_cast<int>(kind));
    return nullptr;
  }
  void* mem = osm_mem_calloc(nullptr, alignof(imple_ctx), 1, sizeof(imple_ctx));
  if (!mem) {
    OSM_LOG_ASSERT("cannot allocate memory for tp imple");
    return nullptr;
  }
  auto* c = new (mem) imple_ctx();
  c->kind = kind;
  c->ops = ops;
  qrn_transport_imple_param_t p{};
  p.queue = nullptr;
  p.recv_handler = on_receive;
  p.local = *local;
  // Comes back as the context argument of on_receive, which finds the transports through it.
  p.context = c;
  osm_error_t err{};
  c->imple = ops->create(&p, &err);
  // A socket whose address cannot be read counts as failed: it is released here and set to null,
  // so the common failure branch below sees a single case.
  if (c->imple && ops->get_addr(c->imple, &c->bound) != QRN_ERR_OK) {
    osm_error_set(&err, 500, -1, "cannot get bound address");
    ops->release(c->imple);
    c->imple = nullptr;
  }
  if (c->imple) {
    c->queue = ops->get_workqueue(c->imple);
    // A queue that cannot be retained is treated as missing, because the rest of the code posts to
    // it for as long as the context lives.
    if (c->queue && !osm_workqueue_retain(c->queue)) c->queue = nullptr;
  }
  // The implementation can still exist here when only its queue is missing, which is why it is
  // released separately inside.
  if (!c->imple || !c->queue) {
    char addr[64];
    osm_sockaddr_to_str(local, addr, sizeof(addr));
    OSM_LOG(OSM_LOG_INFO, kTag, "transport imple[%s] creation failed. err:%s", addr, err.text);
    if (c->imple) ops->release(c->imple);
    c->~imple_ctx();
    osm_mem_release(mem);
    return nullptr;
  }
  // The port lies at a different place for IPv6 and IPv4 and is stored in network order: the bytes
  // 0x13 0xC4 become 5060.
  uint16_t port = ntohs(c->bound.addr.sa.sa_family == AF_INET6 ? c->bound.addr.sin6.sin6_port
                                                               : c->bound.addr.sin.sin_port);
  osm_snprintf(c->label, sizeof(c->label), "(%s)port=%u", qrn_transport_kind_get_name(kind), port);
  // From here on the reference count governs the context. The failures above come before this and
  // destroy it directly.
  osm_obj_init(c, c->label, ctx_obj_release, c);
  OSM_LOG(OSM_LOG_INFO, kTag, "new transport implementation created. imple[%s]", c->label);
  return c;
}

// Finds (UDP) or makes the context for (kind, local), with one reference.
imple_ctx* get_imple_ctx(uint32_t kind, const osm_sockaddr_t* local) {
  // Held across search and creation, so two callers asking for the same UDP address cannot both
  // open a socket for it.
  osm::MutexLock lk(tp_globals().ctx_lock);
  if (kind == QRN_TRANSPORT_KIND_UDP) {
    // A match whose last reference has gone fails ctx_retain and is passed over, and a new context
    // is then tried for that address. TCP skips the search, so each TCP creation gets a context of
    // its own.
    for (imple_ctx* c : tp_globals().ctxs)
      if (c->kind == kind && osm_sockaddr_is_same(&c->bound, local) && ctx_retain(c)) return c;
  }
  imple_ctx* c = create_imple_ctx(kind, local);
  if (c) tp_globals().ctxs.push_back(c);
  return c;
}

// The transport of ctx towards `remote`, with one reference; null when none
// or when it is being released (*dying then true).
qrn_transport_t* find_transport(imple_ctx* c, const osm_sockaddr_t* remote, bool* dying) {
  // Covers both the walk and the retain: release_rsc needs the same lock to unlist a transport, so
  // an entry seen here has not been freed.
  osm::MutexLock g(c->lock);
  for (qrn_transport_t* tp : c->transports) {
    if (!osm_sockaddr_is_same(&tp->remote, remote)) continue;
    // A failed retain does not end the search, since create_op may already have listed a new
    // transport for the same remote behind the dying one. *dying is only ever set here, so the
    // caller has to start it at false.
    if (qrn_transport_retain(tp)) return tp;
    if (dying) *dying = true;
  }
  return nullptr;
}

// ---- statistics ------------------------------------------------------------

uint64_t rate_bps(uint64_t bytes, int64_t elapsed_ms) {
  // Bytes times 8 gives bits, and times 1000 over milliseconds gives a rate per second: 125000
  // bytes in 2000 ms are 125000 * 8000 / 2000 = 500000 bps. A span under 1 ms yields 0 and avoids
  // a division by zero.
  return elapsed_ms < 1 ? 0 : bytes * 8000 / static_cast<uint64_t>(elapsed_ms);
}

// A counter of the statistics record; relaxed, as every other access.
uint64_t count_of(const std::atomic<uint64_t>& field) { return field.load(std::memory_order_relaxed); }

void print_stat(qrn_transport_t* tp) {
  // Leaves before any figure is read when the log level would not show the report.
  if (osm_log_level.load(std::memory_order_relaxed) < 4) return;
  const qrn_transport_stat_t& s = tp->stat;
  const uint64_t quarn_tx_pkts = count_of(s.quarn_tx_pkts);
  const uint64_t quarn_tx_bytes = count_of(s.quarn_tx_bytes);
  const uint64_t quarn_rx_pkts = count_of(s.quarn_rx_pkts);
  const uint64_t quarn_rx_bytes = count_of(s.quarn_rx_bytes);
  const uint64_t media_tx_pkts = count_of(s.media_tx_pkts);
  const uint64_t media_tx_bytes = count_of(s.media_tx_bytes);
  const uint64_t media_rx_pkts = count_of(s.media_rx_pkts);
  const uint64_t media_rx_bytes = count_of(s.media_rx_bytes);
  // Nanoseconds to milliseconds. With a single packet the first and last times are equal, the span
  // is 0 and the rate is printed as 0.
  int64_t tx_ms = static_cast<int64_t>(s.last_tx_time - s.first_tx_time) / 1000000;
  int64_t rx_ms = static_cast<int64_t>(s.last_rx_time - s.first_rx_time) / 1000000;
  uint64_t tried_pkts = s.quarn_tried_pkts + s.media_tried_pkts;
  uint64_t tried_bytes = s.quarn_tried_bytes + s.media_tried_bytes;
  uint64_t sent_pkts = quarn_tx_pkts + media_tx_pkts;
  uint64_t sent_bytes = quarn_tx_bytes + media_tx_bytes;
  uint64_t rx_pkts = quarn_rx_pkts + media_rx_pkts;
  uint64_t rx_bytes = quarn_rx_bytes + media_rx_bytes;
  using ull = unsigned long long;
  osm_log_mmsg_t m{};
  osm_log_msg_begin(&m, 4, kTag);
  osm_log_msg_add(&m, "Transport Statistics for [%s]", tp->name);
  osm_log_msg_add(&m, "[TX Statistics]");
  osm_log_msg_add(&m, "Elapsed Time : %lldmsec", static_cast<long long>(tx_ms));
  osm_log_msg_add(&m, "Quarn Packets : Tried=%llu  Sent=%llu", ull(s.quarn_tried_pkts), ull(quarn_tx_pkts));
  osm_log_msg_add(&m, "Quarn Bytes : Tried=%llubytes  Sent=%llubytes", ull(s.quarn_tried_bytes), ull(quarn_tx_bytes));
  osm_log_msg_add(&m, "Media Packets : Tried=%llu  Sent=%llu", ull(s.media_tried_pkts), ull(media_tx_pkts));
  osm_log_msg_add(&m, "Media Bytes : Tried=%llubytes  Sent=%llubytes", ull(s.media_tried_bytes), ull(media_tx_bytes));
  osm_log_msg_add(&m, "Total Tried : %llupkts, %llubytes   %llubps", ull(tried_pkts), ull(tried_bytes),
                  ull(rate_bps(tried_bytes, tx_ms)));
  osm_log_msg_add(&m, "Total : %llupkts, %llubytes  %llubps", ull(sent_pkts), ull(sent_bytes),
                  ull(rate_bps(sent_bytes, tx_ms)));
  osm_log_msg_add(&m, "%s", "");
  osm_log_msg_add(&m, "[RX Statistics]");
  osm_log_msg_add(&m, "Elapsed Time : %lldmsec", static_cast<long long>(rx_ms));
  osm_log_msg_add(&m, "Quarn Packets : %llu", ull(quarn_rx_pkts));
  osm_log_msg_add(&m, "Quarn Bytes : %llubytes", ull(quarn_rx_bytes));
  osm_log_msg_add(&m, "Media Packets : %llu", ull(media_rx_pkts));
  osm_log_msg_add(&m, "Media Bytes : %llubytes", ull(media_rx_bytes));
  osm_log_msg_add(&m, "Total : %llupkts, %llubytes   %llubps", ull(rx_pkts), ull(rx_bytes),
                  ull(rate_bps(rx_bytes, rx_ms)));
  osm_log_msg_add(&m, "Dropped : Replayed=%llu  Queue Full(quarn)=%llu  Queue Full(media)=%llu  Tsx Limit=%llu",
                  ull(s.quarn_rx_replays), ull(s.quarn_rx_queue_drops), ull(s.media_rx_queue_drops),
                  ull(count_of(s.quarn_rx_tsx_drops)));
  osm_log_msg_end(&m, "--", __func__, __LINE__);
}

// The packet and byte counters that sessions copy from other threads
// (qrn_sess_get_statistics).
void add_count(std::atomic<uint64_t>& field, uint64_t n) { field.fetch_add(n, std::memory_order_relaxed); }

// Signalling is counted with its headers and before authentication, so refused packets are
// included. Media is counted with the bytes that the handlers get.
void count_rx(qrn_transport_t* tp, bool media, size_t bytes) {
  uint64_t now = static_cast<uint64_t>(osm_time_get_mono_ns());
  // Zero serves as the mark for "nothing received yet".
  if (tp->stat.first_rx_time == 0) tp->stat.first_rx_time = now;
  tp->stat.last_rx_time = now;
  if (media) {
    add_count(tp->stat.media_rx_pkts, 1);
    add_count(tp->stat.media_rx_bytes, bytes);
  } else {
    add_count(tp->stat.quarn_rx_pkts, 1);
    add_count(tp->stat.quarn_rx_bytes, bytes);
  }
}

// ---- state delivery --------------------------------------------------------

void run_state_handlers(qrn_transport_t* tp) {
  // Read once, so that every handler of this run gets the same state. It is the state when the job
  // runs, not when it was posted: two quick changes can lead to two runs that both report the
  // later one.
  const uint32_t st = tp->state.load(std::memory_order_acquire);
  for (size_t i = 0;; ++i) {
    state_entry e;
    {
      // Held only to copy one entry. The handler runs without the lock, so it may itself add or
      // remove handlers.
      osm::MutexLock g(tp->hlock);
      // The list may shrink under a handler that removes itself.
      if (i >= tp->states.size()) break;
      e = tp->states[i];
    }
    e.fn(tp, st, e.user);
  }
}

// Drops the reference that report_state took for it, after the handlers have run.
void state_job(void* arg) {
  auto* tp = static_cast<qrn_transport_t*>(arg);
  run_state_handlers(tp);
  qrn_transport_release(tp);
}

// The queue to deliver on, retained, or null.
osm_workqueue_t* delivery_queue(qrn_transport_t* tp) {
  // The queue is retained under the lock because qrn_transport_set_workqueue may swap it and
  // release the old one at any moment. The caller releases what it gets.
  osm::MutexLock g(tp->hlock);
  if (tp->queue && osm_workqueue_retain(tp->queue)) return tp->queue;
  return nullptr;
}

// Records the state and tells the state handlers. The caller holds a reference.
void report_state(qrn_transport_t* tp, uint32_t state) {
  OSM_LOG(OSM_LOG_INFO, kTag, "transport(%s) state change : [%s]", tp->name, qrn_transport_state_get_name(state));
  // Stored before the job is posted, because the job reads the state from here and is not given
  // it.
  tp->state.store(state, std::memory_order_release);
  // A new connection starts a new byte stream.
  if (state == QRN_TRANSPORT_STATE_CONNECTING) tp->stream_reset.store(true, std::memory_order_release);
  osm_workqueue_t* q = delivery_queue(tp);
  // This reference belongs to state_job, which releases it. When it cannot be taken the transport
  // is going away and no handler is told.
  if (!qrn_transport_retain(tp)) {
    if (q)
      OSM_LOG(OSM_LOG_INFO, kTag, "cannot euqnene async job. %s is releasing. job=%s", "transport", "tp-state-evt");
    else
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot notify state change, transport[%p] is releasing", static_cast<void*>(tp));
  } else if (q) {
    osm_workqueue_async(q, state_job, tp);
  } else {
    state_job(tp);
  }
  if (q) osm_workqueue_release(q);
}

// The context pointer may belong to a transport that is already gone, so it must not be touched
// before the live set confirms it.
void on_transport_state_changed(uint32_t state, void* context) {
  auto* tp = static_cast<qrn_transport_t*>(context);
  {
    osm::MutexLock lk(tp_globals().live_lock);
    // The order of the two tests matters: the lookup uses only the pointer's value, and the retain
    // reads the object. Both stay under live_lock, which release_rsc needs before it can free the
    // memory.
    if (!tp_globals().live.count(tp) || !qrn_transport_retain(tp)) return;
  }
  report_state(tp, state);
  qrn_transport_release(tp);
}

// Changes the recorded state and tells the handlers; the socket itself is left as it is.
void notify_transport_unavailable(qrn_transport_t* tp) {
  OSM_LOG(OSM_LOG_INFO, kTag, "transport unavailable[%s]", tp->name);
  report_state(tp, QRN_TRANSPORT_STATE_DISCONNETED);
}

// ---- keys ------------------------------------------------------------------

// Computes the shared secret and builds the transmit environment when it is
// missing, and the receive environment into `rx` when given.
bool build_symm_crypt_env(qrn_transport_t* tp, qrn_crypt_env_t* rx) {
  uint8_t secret[512];
  ssize_t n = osm_crypto_ecc_calc_shared_secret(tp->local_key, tp->peer_pub, tp->peer_pub_len, secret, sizeof(secret));
  if (n <= 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] shared secret calculation failed", tp->name);
    if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
      char dump[512];
      osm_hexdump(dump, sizeof(dump), tp->peer_pub, tp->peer_pub_len);
      OSM_LOG_LINES(OSM_LOG_INFO, kTag, dump, "pub_key:\n");
    }
    return false;
  }
  const size_t sl = static_cast<size_t>(n);
  bool ok = true;
  // A zero nonce_len marks an environment without parameters, for which there is nothing to
  // derive.
  if (rx && rx->nonce_len) {
    ok = qrn_transport_derive_aes_param(secret, sl, tp->local_pub, QRN_PUB_KEY_SIZE, tp->peer_pub, tp->peer_pub_len,
                                        rx);
  }
  // Checked once without the lock and again under it, so the keys are derived once and the common
  // case does not take send_lock.
  if (ok && !tp->tx_ready.load(std::memory_order_acquire)) {
    osm::MutexLock g(tp->send_lock);
    if (!tp->tx_ready.load(std::memory_order_relaxed) && tp->tx_env.nonce_len) {
      // The public keys go in with the receiver's first. When A sends to B, A derives with (B, A)
      // here, and B derives its receive keys above with its own key first, also (B, A). Swapping
      // the order on one side only would give the two ends different keys.
      ok = qrn_transport_derive_aes_param(secret, sl, tp->peer_pub, tp->peer_pub_len, tp->local_pub, QRN_PUB_KEY_SIZE,
                                          &tp->tx_env);
      if (ok) {
        // The release store comes after the derivation, so a thread that sees tx_ready also sees
        // finished keys.
        tp->tx_ready.store(true, std::memory_order_release);
        OSM_LOG(OSM_LOG_INFO, kTag, "transport[%s] has TX security configurations", tp->name);
      }
    }
  }
  // Written through a volatile pointer, because an ordinary clearing of a buffer that is about to
  // go out of scope may be optimised away.
  volatile uint8_t* v = secret;
  for (size_t i = 0; i < sizeof(secret); ++i) v[i] = 0;
  return ok;
}

// Takes a peer spec's parameters into `cand` and derives its keys there. The
// caller commits the environment only once a packet has verified under it.
bool set_remote_sec_spec(qrn_transport_t* tp, const qrn_sec_spec_t* spec, qrn_crypt_env_t* cand) {
  // Everything goes into `cand`, and the transport's receive environment stays untouched. The
  // spec's own public key is not read here: the secret comes from the peer key given at creation.
  memcpy(cand->nonce, spec->nonce, QRN_NONCE_SIZE);
  cand->nonce_len = QRN_NONCE_SIZE;
  cand->kdf_info = spec->kdf_info;
  cand->auth_hash = qrn_convert_sec_auth_type(spec->auth_type);
  cand->kdf_type = spec->kdf_type;
  if (tp->peer_pub_len == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "transport[%s] cannot build symm crypto env since there is no remote public key", tp->name);
    return false;
  }
  if (!build_symm_crypt_env(tp, cand)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] failed to build symmetric crypto env", tp->name);
    // Wipes what a failed derivation may have left behind.
    qrn_crypt_env_clear(cand);
    return false;
  }
  return true;
}

// Writes the parameters behind the transmit keys, so that the peer can derive the matching receive
// keys. Returns the bytes used, or 0 when the spec could not be written.
size_t add_sec_spec(qrn_transport_t* tp, uint8_t* out, size_t room) OSM_REQUIRES(tp->send_lock) {
  qrn_sec_spec_t spec{};
  if (!tp->key_exchanged) memcpy(spec.pub_key, tp->local_pub, QRN_PUB_KEY_SIZE);
  spec.kdf_type = static_cast<uint8_t>(tp->tx_env.kdf_type);
  int32_t a = tp->tx_env.auth_hash;
  // Hash codes 1 to 3 are sent as they are, anything else as 0: 2 stays 2, and 7 becomes 0.
  spec.auth_type = static_cast<uint8_t>(a >= 1 && a <= 3 ? a : 0);
  spec.kdf_info = tp->tx_env.kdf_info;
  memcpy(spec.nonce, tp->tx_env.nonce, QRN_NONCE_SIZE);
  if (qrn_transport_make_sec_spec(out, room, &spec) < 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "making sec spec has failed");
    return 0;
  }
  if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
    char text[512];
    qrn_transport_print_sec_spec(text, sizeof(text), &spec);
    OSM_LOG_LINES(OSM_LOG_INFO, kTag, text, "transport[%s] add sec spec", tp->name);
  }
  return QRN_SEC_SPEC_SIZE;
}

// ---- receive ---------------------------------------------------------------

// Gives the job's block back and its place in the waiting count.
void free_job(rx_job* j) {
  // Read out first, since the job's memory is gone before the counts are lowered. The caller must
  // still hold the transport, whose pool takes the block back.
  qrn_transport_t* tp = j->tp;
  const bool pooled = j->pooled != 0;
  const unsigned kind = j->media ? 1 : 0;
  if (pooled) {
    osm_mempool_free(j);
    tp->rx_pooled.fetch_sub(1, std::memory_order_relaxed);
  } else {
    osm_mem_release(j);
  }
  tp->rx_waiting[kind].fetch_sub(1, std::memory_order_acq_rel);
}

// A job block holding len bytes of data, counted as waiting; null when
// QRN_TRANSPORT_RX_WAIT_MAX copies of this kind wait already (*full set,
// the drop counted and logged) or when no memory is left. Receive path only.
rx_job* take_job(qrn_transport_t* tp, size_t len, bool media, bool* full) {
  // Two limits apply: one on the copies waiting per kind, which drops the packet, and one on the
  // pool blocks in use, which only moves the copy to the heap. Signalling and media are counted
  // apart, so a media flood cannot use up the places for signalling.
  const unsigned kind = media ? 1 : 0;
  *full = false;
  // Only the receive path raises this count and the delivery jobs only lower it, so testing now
  // and adding further down cannot overshoot the limit.
  const uint32_t waiting = tp->rx_waiting[kind].load(std::memory_order_acquire);
  if (waiting >= QRN_TRANSPORT_RX_WAIT_MAX) {
    *full = true;
    uint64_t& dropped = media ? tp->stat.media_rx_queue_drops : tp->stat.quarn_rx_queue_drops;
    ++dropped;
    if (osm_ratelog_due(&tp->rx_full_log[kind], nullptr))
      OSM_LOG(OSM_LOG_MAJ, kTag, "transport[%s] rx %s queue is full(%u waiting), packet dropped. dropped=%llu",
              tp->name, media ? "media" : "quarn", static_cast<unsigned>(waiting),
              static_cast<unsigned long long>(dropped));
    return nullptr;
  }
  rx_job* j = nullptr;
  // When the pool has no block to give, j stays null and the code below falls back to a heap
  // block.
  if (len <= kRxPayload && tp->rx_pooled.load(std::memory_order_relaxed) < QRN_TRANSPORT_RX_POOLED_MAX) {
    j = static_cast<rx_job*>(_osm_mempool_malloc(tp->rx_pool));
    if (j) {
      j->pooled = 1;
      tp->rx_pooled.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (!j) {
    // Larger than a pool block, or beyond the pool's share: a block of its
    // own size, freed when the job is done.
    j = static_cast<rx_job*>(osm_mem_malloc(nullptr, alignof(rx_job), sizeof(rx_job) + len));
    if (!j) return nullptr;
    j->pooled = 0;
  }
  // Stored without a reference; the caller takes one before posting and calls free_job when that
  // fails.
  j->tp = tp;
  j->media = media ? 1 : 0;
  const uint32_t now_waiting = tp->rx_waiting[kind].fetch_add(1, std::memory_order_acq_rel) + 1;
  // A plain maximum is enough, as this line is the only writer and runs on one queue.
  if (now_waiting > tp->rx_peak[kind]) tp->rx_peak[kind] = now_waiting;
  return j;
}

void on_quarn_receive(qrn_transport_t* tp, const uint8_t* data, size_t len) {
  qrn_msg_t* msg = qrn_msg_create_from_packed(data, len);
  // Bytes that do not parse as a message are dropped here without reaching the handler.
  if (!msg) return;
  if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
    char text[4096];
    qrn_msg_print(text, sizeof(text), msg);
    OSM_LOG(OSM_LOG_INFO, kTag, "\nRX-CHUNK %s(%zu bytes from %s)  %s", qrn_transport_kind_get_name(tp->kind), len,
            tp->remote_text, text);
  }
  qrn_transport_recv_fn fn;
  void* context;
  {
    // Function and context are copied as a pair and the lock is dropped before the call, so the
    // handler may run long or set a new handler itself.
    osm::MutexLock lk(tp_globals().recv_lock);
    fn = tp_globals().recv_fn;
    context = tp_globals().recv_ctx;
  }
  if (fn) fn(tp, msg, context);
  // The reference from the parse goes as soon as the handler returns.
  qrn_msg_release(msg);
}

// Block first, reference last: the block may belong to the transport's pool, and the pool lives
// only as long as the transport.
void quarn_job(void* arg) {
  auto* j = static_cast<rx_job*>(arg);
  qrn_transport_t* tp = j->tp;
  on_quarn_receive(tp, j->data, j->length);
  free_job(j);
  qrn_transport_release(tp);
}

void process_rx_quarn(qrn_transport_t* tp, const uint8_t* data, size_t len) {
  osm_workqueue_t* q = delivery_queue(tp);
  // Without a delivery queue the message is handled right here and needs no copy.
  if (!q) {
    on_quarn_receive(tp, data, len);
    return;
  }
  bool full = false;
  rx_job* j = take_job(tp, len, false, &full);
  if (!j) {
    if (!full) OSM_LOG(OSM_LOG_CRIT, kTag, "tp[%p] cannot process rx quarn, no rx block", static_cast<void*>(tp));
  } else if (!qrn_transport_retain(tp)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tp[%p] cannot process rx quarn, tp is releasing", static_cast<void*>(tp));
    // Gives the block and its place in the waiting count back; without this each failure would
    // lower the limit for good.
    free_job(j);
  } else {
    j->fn = nullptr;
    j->user = nullptr;
    j->length = static_cast<uint32_t>(len);
    // The bytes are in a buffer of the receive path, often on its stack, which is gone by the time
    // the job runs.
    memcpy(j->data, data, len);
    osm_workqueue_async(q, quarn_job, j);
  }
  osm_workqueue_release(q);
}

// Calls the handler that was chosen at receive time, then gives up the block and the reference, in
// that order for the same reason as in quarn_job.
void media_job(void* arg) {
  auto* j = static_cast<rx_job*>(arg);
  qrn_transport_t* tp = j->tp;
  j->fn(tp, j->data, j->length, j->user);
  free_job(j);
  qrn_transport_release(tp);
}

void process_rx_media(qrn_transport_t* tp, const uint8_t* data, size_t len) {
  count_rx(tp, true, len);
  // A snapshot, so handlers may add or remove handlers while they run.
  std::array<media_entry, 8> small;
  // Used only beyond eight handlers; up to that number the snapshot stays on the stack and costs
  // no allocation per packet.
  std::vector<media_entry> big;
  media_entry* list = small.data();
  size_t count = 0;
  {
    osm::MutexLock g(tp->hlock);
    count = tp->media.size();
    if (count > small.size()) {
      big = tp->media;
      list = big.data();
    } else {
      std::copy(tp->media.begin(), tp->media.end(), small.begin());
    }
    // Keeps every queue alive after the lock is dropped. An entry whose queue is going away loses
    // its function, which makes the loop below skip it without releasing a reference it never got.
    for (size_t i = 0; i < count; ++i)
      if (list[i].queue && !osm_workqueue_retain(list[i].queue)) list[i].fn = nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    const media_entry& e = list[i];
    if (!e.fn) continue;
    if (!e.queue) {
      e.fn(tp, data, len, e.user);
      continue;
    }
    bool full = false;
    // Each handler with a queue gets a copy of its own and takes one waiting place: three such
    // handlers use three places per packet.
    rx_job* j = take_job(tp, len, true, &full);
    if (!j) {
      if (!full) OSM_LOG(OSM_LOG_CRIT, kTag, "tp[%p] cannot process rx media, no rx block", static_cast<void*>(tp));
    } else if (!qrn_transport_retain(tp)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "tp[%p] cannot process rx media, tp is releasing", static_cast<void*>(tp));
      free_job(j);
    } else {
      j->fn = e.fn;
      j->user = e.user;
      j->length = static_cast<uint32_t>(len);
      memcpy(j->data, data, len);
      osm_workqueue_async(e.queue, media_job, j);
    }
    // Returns the snapshot's reference, also when the packet was dropped.
    osm_workqueue_release(e.queue);
  }
}

// What visit_chunk needs of the packet around the chunk; it lives on the stack of
// process_quarn_pkt during the walk.
struct chunk_walk {
  qrn_transport_t* tp;
  const qrn_crypt_env_t* env;  // receive keys, or null
  uint16_t sequence;
  uint16_t roc;  // the roll-over counter the packet was sent under
};

void visit_chunk(const qrn_chunk_hdr_t* ch, const uint8_t* body, void* user) {
  auto* w = static_cast<chunk_walk*>(user);
  // A chunk not marked encrypted is passed on as it stands. When the transport has receive keys,
  // the packet's tag has already been checked by then.
  if (!ch->encrypted) {
    process_rx_quarn(w->tp, body, ch->length);
    return;
  }
  if (!w->env) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process encrypted chunk. transport does not have security configuration");
    return;
  }
  uint8_t plain[kPackArea];
  // Sequence and roll-over counter both go into the decryption, so they have to be the values that
  // the sender used for this packet, not the latest ones.
  ssize_t n = qrn_crypt_env_transform(w->env, w->sequence, w->roc, body, ch->length, plain, sizeof(plain));
  if (n > 0)
    process_rx_quarn(w->tp, plain, static_cast<size_t>(n));
  else
    OSM_LOG(OSM_LOG_CRIT, kTag, "rx packet decryption failed. ret=%zd", n);
}

// A whole signalling packet. `cand` holds receive keys from a spec that
// arrived with this packet: they become the transport's only if it verifies.
void process_quarn_pkt(qrn_transport_t* tp, const qrn_fixed_hdr_t* hdr, const uint8_t* pkt, size_t size,
                       qrn_crypt_env_t* cand) {
  count_rx(tp, false, size);
  const qrn_crypt_env_t* env = nullptr;
  // Keys brought by this packet come first; they are offered only while the transport has none.
  // With neither, env stays null, neither tag nor sequence is checked, and visit_chunk refuses
  // encrypted chunks.
  if (cand && cand->aes)
    env = cand;
  else if (tp->rx_ready.load(std::memory_order_acquire))
    env = &tp->rx_env;
  size_t len = size;
  // The current counter is only the starting value; qrn_seq_track_rx replaces it with the one that
  // belongs to this packet.
  uint16_t roc = tp->seq.rx_roc;
  if (env) {
    if (qrn_crypt_env_check_auth(env, tp->name, pkt, size, &len, &tp->auth_log) != QRN_AUTH_OK) {
      // Returns before the sequence state or the keys change, so a packet that fails leaves no
      // trace but this count.
      ++tp->stat.quarn_rx_auth_fails;
      return;
    }
    if (env == cand) {
      // First proof that the new keys are right, so they become the transport's. The move empties
      // cand, so env has to point to the new place before the chunks are decrypted.
      qrn_crypt_env_move(&tp->rx_env, cand);
      tp->rx_ready.store(true, std::memory_order_release);
      env = &tp->rx_env;
      OSM_LOG(OSM_LOG_INFO, kTag, "transport[%s] has RX security configurations", tp->name);
    }
    // A correctly tagged packet may still be a captured one sent again: it
    // is taken only when its sequence number is new to the transport.
    const int32_t event = qrn_seq_track_rx(&tp->seq, hdr->sequence, tp->name, &roc);
    if (qrn_seq_event_drops(event)) {
      ++tp->stat.quarn_rx_replays;
      if (osm_ratelog_due(&tp->replay_log, nullptr))
        OSM_LOG(OSM_LOG_MAJ, kTag,
                "transport[%s] replayed or stale packet dropped. seq=%u  last_seq=%u  roc=%u  dropped=%llu", tp->name,
                hdr->sequence, tp->seq.rx_last, tp->seq.rx_roc,
                static_cast<unsigned long long>(tp->stat.quarn_rx_replays));
      return;
    }
  }
  // Said once the packet is taken: a forged or replayed one is anyone's to
  // send, and its refusal has a line of its own, rate-limited.
  if (!hdr->media)
    OSM_LOG(OSM_LOG_INFO, kTag, "RX Quarn Packet [%zubytes, transport:(%s), remote:(%s), seq:(%u), key:(%u)]", size, tp->name,
            tp->remote_text, hdr->sequence, hdr->spec);
  if (len < QRN_FIXED_HDR_SIZE) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot process quarn receive. size(%zu) < sizeof(qrn_fixed_hdr_t)", tp->name, len);
    return;
  }
  size_t off = QRN_FIXED_HDR_SIZE;
  if (hdr->spec) {
    // The subtraction cannot wrap, since len was found to be at least the fixed header size just
    // above.
    if (len - off < QRN_SEC_SPEC_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot process quarn receive. size(%zu) < sizeof(qrn_sec_spec_t)", tp->name,
              len - off);
      return;
    }
    // Only stepped over here: the spec was parsed by the caller before the packet came in.
    off += QRN_SEC_SPEC_SIZE;
  }
  chunk_walk w{tp, env, hdr->sequence, roc};
  qrn_transport_walk_chunks(tp->name, pkt + off, len - off, visit_chunk, &w);
}

// Drops every buffered byte of the stream.
void drain_stream(qrn_transport_t* tp) {
  uint8_t scratch[1024];
  // A read that returns nothing ends the loop, which would otherwise spin on a total that does not
  // shrink.
  while (tp->sb->total > 0)
    if (osm_stream_buffer_read(tp->sb, scratch, sizeof(scratch)) == 0) break;
}

// The stream cannot be cut any further: nothing after a bad header can be
// trusted to start a packet. Say so and keep no bytes.
void break_stream(qrn_transport_t* tp) {
  tp->stream_broken = true;
  drain_stream(tp);
  notify_transport_unavailable(tp);
}

void cut_stream(qrn_transport_t* tp, const uint8_t* data, size_t size) {
  // The request may come from another thread through report_state, but the buffer belongs to the
  // reader. The exchange takes the request exactly once, and old bytes go before new ones are
  // added.
  if (tp->stream_reset.exchange(false, std::memory_order_acq_rel)) {
    drain_stream(tp);
    tp->stream_broken = false;
  }
  if (tp->stream_broken) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "transport[%s] stream is out of step, %zu bytes dropped", tp->name, size);
    return;
  }
  // A partly stored receive leaves a gap, and after a gap the packet boundaries are lost.
  if (osm_stream_buffer_write(tp->sb, data, size) != size) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] stream buffer write failed(%zu bytes)", tp->name, size);
    break_stream(tp);
    return;
  }
  uint8_t pkt[QRN_PKT_MAX_SIZE];
  // One receive can hold several packets, or only part of one, so packets are cut off until the
  // rest is too short.
  while (tp->sb->total > 6) {
    // Peeked and not read, so the header is still in the buffer when the packet turns out to be
    // incomplete.
    size_t n = osm_stream_buffer_peek(tp->sb, pkt, QRN_FIXED_HDR_SIZE);
    if (n < QRN_FIXED_HDR_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "stream buffer fixed header read size invalid(%zu). should be %zubytes", n,
              static_cast<size_t>(QRN_FIXED_HDR_SIZE));
      return;
    }
    qrn_fixed_hdr_t hdr = qrn_fixed_hdr_read(pkt);
    if (!qrn_fixed_hdr_is_signalling(&hdr)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fixed header info is strange. (sig:%u,ver:%u) tp=%s", hdr.signature, hdr.version, tp->name);
      break_stream(tp);
      return;
    }
    // hdr.length leaves out the fixed header itself: a length of 100 means 100 bytes after the
    // header.
    const size_t total = static_cast<size_t>(hdr.length) + QRN_FIXED_HDR_SIZE;
    // Checked before waiting: such a packet could never be taken.
    if (total > QRN_PKT_MAX_SIZE) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] pkt size is too big. process stop", tp->name);
      break_stream(tp);
      return;
    }
    // The rest has not arrived yet. The bytes stay buffered, and the next receive starts again at
    // the same header.
    if (tp->sb->total < total) return;
    // New for every packet, so keys from one packet's spec cannot reach the next unless they were
    // committed.
    qrn_crypt_env_t cand{};
    bool use_cand = false;
    if (hdr.spec) {
      n = osm_stream_buffer_peek(tp->sb, pkt, QRN_FIXED_HDR_SIZE + QRN_SEC_SPEC_SIZE);
      if (n < QRN_FIXED_HDR_SIZE + QRN_SEC_SPEC_SIZE) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "stream buffer sec spec read size invalid(%zu). should be %zubytes", n,
                static_cast<size_t>(QRN_FIXED_HDR_SIZE + QRN_SEC_SPEC_SIZE));
        break_stream(tp);
        return;
      }
      qrn_sec_spec_t spec;
      qrn_transport_parse_sec_spec(pkt + QRN_FIXED_HDR_SIZE, QRN_SEC_SPEC_SIZE, &spec);
      if (!qrn_sec_spec_is_supported(&spec)) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot support given security spec in stream transport");
        break_stream(tp);
        return;
      }
      // Keys that exist stay, and so do the parameters they came from.
      if (!tp->rx_ready.load(std::memory_order_acquire)) {
        if (!set_remote_sec_spec(tp, &spec, &cand)) {
          break_stream(tp);
          return;
        }
        use_cand = true;
      }
    }
    // Takes the packet out of the buffer before it is processed, so a packet refused further on is
    // not met again.
    n = osm_stream_buffer_read(tp->sb, pkt, total);
    if (n != total) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "stream buffer read size is invalid(%zu). should be %zubytes", n, total);
      qrn_crypt_env_clear(&cand);
      break_stream(tp);
      return;
    }
    // The transport already sends encrypted but has no receive keys, and this packet brings none.
    // It cannot be verified and is not passed on.
    if (tp->tx_ready.load(std::memory_order_acquire) && !tp->rx_ready.load(std::memory_order_acquire) && !use_cand) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process a packet. only TX security spec exists. transport[%s]", tp->name);
      return;
    }
    if (hdr.media)
      process_rx_media(tp, pkt + QRN_FIXED_HDR_SIZE, hdr.length);
    else
      process_quarn_pkt(tp, &hdr, pkt, total, use_cand ? &cand : nullptr);
    // Wipes candidate keys that did not verify; after a commit they have already been moved out.
    qrn_crypt_env_clear(&cand);
  }
}

// One receive's bytes handed to the stream reader from outside the socket's
// queue (_qrn_transport_receive_stream).
struct stream_feed {
  qrn_transport_t* tp;
  const uint8_t* data;
  size_t size;
  bool new_stream;
};

// The reset is flagged before the bytes are cut, so they are read as the start of the new stream
// and not as the rest of the old one.
void feed_stream_op(void* arg) {
  auto* f = static_cast<stream_feed*>(arg);
  if (f->new_stream) f->tp->stream_reset.store(true, std::memory_order_release);
  cut_stream(f->tp, f->data, f->size);
}

qrn_transport_t* create_op(imple_ctx* c, const qrn_transport_param_t* p, bool implicit, osm_error_t* err);

// A datagram from a source without a transport that makes none: counted,
// and said at most once a second with the count, so that a flood costs a
// header check and a counter, not a transport and its lines.
void refuse_stranger(imple_ctx* c, const osm_sockaddr_t* from, const char* why) {
  // Adding one turns the previous value into a count that includes this datagram. The rate check
  // comes before any text is formatted, so a refused line costs nothing more.
  const uint64_t refused = c->strangers_refused.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!osm_ratelog_due(&c->refused_log, nullptr)) return;
  char from_text[64];
  osm_sockaddr_to_str(from, from_text, sizeof(from_text));
  OSM_LOG(OSM_LOG_MAJ, kTag, "received from unknown address[%s]. %s, dropped. refused=%llu", from_text, why,
          static_cast<unsigned long long>(refused));
}

void on_receive(const osm_sockaddr_t* from, const uint8_t* data, size_t size, void* context) {
  auto* c = static_cast<imple_ctx*>(context);
  if (!c) {
    OSM_LOG_ASSERT("rx fail. transport imple is null");
    return;
  }
  bool dying = false;
  // Comes with a reference, so each exit below has to release it.
  qrn_transport_t* tp = find_transport(c, from, &dying);
  // Dropped rather than answered with a second transport, as the first for this remote is still
  // being taken down.
  if (!tp && dying) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process transport receive, transport is being released");
    return;
  }
  const bool stream = c->kind == QRN_TRANSPORT_KIND_TCP;
  // Before anything is read further or made: a transport made for a stranger
  // could use nothing but a plain packet that opens something new.
  if (!tp && !stream) {
    const qrn_stranger_verdict_t verdict = qrn_transport_screen_stranger(data, size);
    if (verdict != QRN_STRANGER_OK) {
      refuse_stranger(c, from, qrn_stranger_verdict_get_name(verdict));
      return;
    }
  }
  qrn_fixed_hdr_t hdr{};
  // A datagram shorter than the header leaves hdr all zero and ends up in the size test further
  // down, which sends it to the media handlers.
  if (size >= QRN_FIXED_HDR_SIZE) hdr = qrn_fixed_hdr_read(data);
  qrn_sec_spec_t spec{};
  bool have_spec = false;
  // Datagrams only: a TCP receive need not start at a packet boundary, so cut_stream looks for the
  // spec itself.
  if (!stream && size >= QRN_FIXED_HDR_SIZE + QRN_SEC_SPEC_SIZE && qrn_fixed_hdr_is_signalling(&hdr) && hdr.spec) {
    qrn_transport_parse_sec_spec(data + QRN_FIXED_HDR_SIZE, size - QRN_FIXED_HDR_SIZE, &spec);
    char text[512] = "";
    if (osm_log_level.load(std::memory_order_relaxed) >= 1) qrn_transport_print_sec_spec(text, sizeof(text), &spec);
    if (!qrn_sec_spec_is_supported(&spec)) {
      OSM_LOG_LINES(OSM_LOG_CRIT, kTag, text, "cannot support given security spec");
      // tp may be null here, which the release accepts.
      qrn_transport_release(tp);
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "sec spec received:%s", text);
    have_spec = true;
  }
  char from_text[64];
  if (!tp) {
    osm_sockaddr_to_str(from, from_text, sizeof(from_text));
    OSM_LOG(OSM_LOG_INFO, kTag, "received from unknown address[%s]. requesting tp creation..", from_text);
    bool full;
    {
      osm::MutexLock g(c->lock);
      // Implicit transports are made only by this function and on this one queue, so the count
      // cannot rise between this test and the creation below.
      full = c->implicit_count >= QRN_TRANSPORT_IMPLICIT_MAX;
    }
    if (full) {
      char why[64];
      osm_snprintf(why, sizeof(why), "too many implicit transports(%u)", static_cast<unsigned>(QRN_TRANSPORT_IMPLICIT_MAX));
      refuse_stranger(c, from, why);
      return;
    }
    // No queue, local key or peer key is given. The transport therefore delivers on the receive
    // path until a queue is set, and without transmit keys it answers in plain packets.
    qrn_transport_param_t p{};
    p.kind = c->kind;
    p.key_exchanged = 1;
    p.local = c->bound;
    p.remote = *from;
    // After the socket's last transport its context waits for its teardown
    // on the global queue; what arrives meanwhile has nowhere to go.
    if (!ctx_retain(c)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process transport receive, transport imple is being released");
      return;
    }
    // Uses up the context reference on success and on failure alike, so none is released here.
    tp = create_op(c, &p, true, nullptr);
    if (!tp) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "cannot process rx, no matching transport.");
      return;
    }
  }
  if (stream) {
    cut_stream(tp, data, size);
    qrn_transport_release(tp);
    return;
  }
  qrn_crypt_env_t cand{};
  bool use_cand = false;
  if (have_spec) {
    // The spec is ignored but the packet is not: it goes on and is checked with the keys that
    // exist.
    if (tp->rx_ready.load(std::memory_order_acquire)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "transport[%s] cannot update sec spec. it is prohibited", tp->name);
    } else if (!set_remote_sec_spec(tp, &spec, &cand)) {
      notify_transport_unavailable(tp);
      qrn_transport_release(tp);
      return;
    } else {
      use_cand = true;
    }
  }
  if (tp->tx_ready.load(std::memory_order_acquire) && !tp->rx_ready.load(std::memory_order_acquire) && !use_cand) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process a packet. only TX security spec exists. transport[%s]", tp->name);
  } else if (size >= QRN_FIXED_HDR_SIZE && qrn_fixed_hdr_is_signalling(&hdr)) {
    // A datagram holds exactly one packet. With a length of 96 it must be 96 bytes longer than the
    // fixed header; a shorter or a longer one is refused.
    if (size - QRN_FIXED_HDR_SIZE != hdr.length)
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] received an incomplete packet. size=%zu  hdr.len=%u", tp->name, size, hdr.length);
    else
      process_quarn_pkt(tp, &hdr, data, size, use_cand ? &cand : nullptr);
  } else {
    // Not a signalling header (a short datagram included): media, whole.
    process_rx_media(tp, data, size);
  }
  qrn_crypt_env_clear(&cand);
  qrn_transport_release(tp);
}

// ---- creation and release ----------------------------------------------------

void transport_obj_release(void* arg);

// The text goes to the caller's error object or, when there is none, to the log, but not to both.
void fail_create(osm_error_t* err, int32_t sub, const char* text) {
  if (err)
    osm_error_set(err, 500, sub, "%s", text);
  else
    OSM_LOG(OSM_LOG_CRIT, kTag, "%s", text);
}

// Runs on the implementation's work queue. Consumes one reference on c.
qrn_transport_t* create_op(imple_ctx* c, const qrn_transport_param_t* p, bool implicit, osm_error_t* err) {
  // All creations for a socket run on this one queue, as its receives do, so nothing can add the
  // same remote between the search and the listing at the end.
  OSM_ASSERT_ON_QUEUE(c->queue);
  bool dying = false;
  // A second creation for the same remote yields the existing transport with one more reference.
  // The queue, keys and options in `p` are not applied to it.
  if (qrn_transport_t* found = find_transport(c, &p->remote, &dying)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "transport with given local&remote is already created.");
    ctx_release(c);
    return found;
  }
  if (dying) OSM_LOG(OSM_LOG_MAJ, kTag, "found transport for the remote is being released");
  // The queue and key references are taken before there is a transport to own them, so the
  // failures up to the allocation undo them by hand.
  if (p->queue && !osm_workqueue_retain(p->queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create transport, the given workqueue is being released(%p)", static_cast<void*>(p->queue));
    fail_create(err, -2, "workqueue retain fail");
    ctx_release(c);
    return nullptr;
  }
  if (p->local_key && !osm_crypto_ecc_retain(p->local_key)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create transport, the given local key is being released(%p)",
            static_cast<void*>(p->local_key));
    fail_create(err, -2, "local key retain fail");
    if (p->queue) osm_workqueue_release(p->queue);
    ctx_release(c);
    return nullptr;
  }
  void* mem = osm_mem_calloc(nullptr, alignof(qrn_transport_t), 1, sizeof(qrn_transport_t));
  if (!mem) {
    OSM_LOG_ASSERT("cannot allocate transport");
    if (p->queue) osm_workqueue_release(p->queue);
    osm_crypto_ecc_release(p->local_key);
    ctx_release(c);
    return nullptr;
  }
  auto* tp = new (mem) qrn_transport_t();
  // From here the transport owns the context, queue and key references, and releasing it gives
  // them back.
  tp->ctx = c;
  {
    osm::MutexLock g(tp->hlock);  // not shared yet
    tp->queue = p->queue;
  }
  tp->local_key = p->local_key;
  tp->kind = c->kind;
  tp->local = c->bound;
  tp->remote = p->remote;
  tp->implicit = implicit;
  tp->key_exchanged = p->key_exchanged;
  char ltext[64];
  osm_sockaddr_to_str(&tp->local, ltext, sizeof(ltext));
  osm_sockaddr_to_str(&tp->remote, tp->remote_text, sizeof(tp->remote_text));
  osm_snprintf(tp->name, sizeof(tp->name), "(%s)l[%s]r[%s]", qrn_transport_kind_get_name(tp->kind), ltext,
               tp->remote_text);
  // After this a failure needs only qrn_transport_release; release_rsc copes with members that are
  // still null.
  osm_obj_init(tp, tp->name, transport_obj_release, tp);
  qrn_seq_state_init(&tp->seq);
  {
    osm::MutexLock lk(tp_globals().live_lock);
    try {
      // Has to come before the state handler is registered, as on_transport_state_changed ignores
      // a transport that is not in the set.
      tp_globals().live.insert(tp);
    } catch (const std::bad_alloc&) {
      OSM_LOG_ASSERT("cannot allocate transport");
      fail_create(err, -4, "cannot allocate transport");
      qrn_transport_release(tp);
      return nullptr;
    }
  }

  // Text of the first failure. Once it is set the later steps are skipped, and one exit does the
  // reporting and the release.
  const char* fail = nullptr;
  int32_t sub = 0;
  // Registered before the start, so a state change that the start causes is not missed.
  c->ops->add_state_handler(c->imple, on_transport_state_changed, tp);
  // A socket that is already connected, such as a shared UDP one, is not started a second time.
  if (c->ops->get_state(c->imple) != QRN_TRANSPORT_STATE_CONNECTED &&
      c->ops->start(c->imple, &tp->remote, p->connect_option) != QRN_ERR_OK) {
    fail = "not connected yet";
    sub = -3;
  }
  char label[160];
  if (!fail) {
    osm_snprintf(label, sizeof(label), "tx-pool-[%s]", tp->name);
    // Blocks are as large as the implementation's largest packet, because a framed send is built
    // in a single block.
    tp->tx_pool = _osm_mempool_pool_create(label, nullptr, kPoolGrowth, c->ops->get_max_pkt_size());
    osm_snprintf(label, sizeof(label), "rx-pool-[%s]", tp->name);
    tp->rx_pool = _osm_mempool_pool_create(label, nullptr, kPoolGrowth, QRN_TRANSPORT_RX_BLOCK_SIZE);
    if (!tp->tx_pool)
      fail = "tx pool creation failed", sub = -4;
    else if (!tp->rx_pool)
      fail = "rx pool creation failed", sub = -4;
  }
  if (!fail && tp->kind == QRN_TRANSPORT_KIND_TCP) {
    osm_snprintf(label, sizeof(label), "strm-buff-[%s]", tp->name);
    tp->sb = osm_stream_buffer_create(nullptr, label, QRN_TRANSPORT_STREAM_ENTRY_SIZE);
    if (!tp->sb) fail = "stream buffer creation failed", sub = -4;
  }
  if (!fail) {
    {
      osm::MutexLock g(tp->send_lock);
      // Choices for the sending direction. The peer learns them from the spec, and its own
      // direction may use others.
      tp->tx_env.kdf_type = QRN_KDF_HKDF_HMAC_SHA512;
      tp->tx_env.auth_hash = QRN_AUTH_HMAC_SHA256;
    }
    // Without a key from the caller the transport makes a P-256 key of its own.
    if (!tp->local_key) tp->local_key = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
    if (!tp->local_key) {
      fail = "private key creation failed", sub = -6;
    } else if (osm_crypto_ecc_get_public_key(tp->local_key, tp->local_pub, sizeof(tp->local_pub)) !=
               QRN_PUB_KEY_SIZE) {
      fail = "local public key derivation failed", sub = -6;
    }
  }
  if (fail) {
    fail_create(err, sub, fail);
    OSM_LOG(OSM_LOG_INFO, kTag, "failed to create transport[%s].. releasing rsc", tp->name);
    OSM_LOG(OSM_LOG_CRIT, kTag, "create failed : [%s]", err ? err->text : fail);
    qrn_transport_release(tp);
    return nullptr;
  }
  {
    osm::MutexLock g(tp->send_lock);
    osm_random_buf(tp->tx_env.nonce, QRN_NONCE_SIZE);
    // A non-zero length is what lets build_symm_crypt_env derive the transmit keys, so this must
    // be done before that call.
    tp->tx_env.nonce_len = QRN_NONCE_SIZE;
    // Keeps the upper half of the random value: 0x12345678 gives 0x1234.
    tp->tx_env.kdf_info = static_cast<uint16_t>(osm_random_u32() >> 16);
  }
  if (p->peer_pub_key && p->peer_pub_key_len) {
    // A longer key is cut to the size of the member array.
    tp->peer_pub_len = std::min<size_t>(p->peer_pub_key_len, QRN_PUB_KEY_SIZE);
    memcpy(tp->peer_pub, p->peer_pub_key, tp->peer_pub_len);
    // Without transmit keys the transport sends plain packets.
    build_symm_crypt_env(tp, nullptr);
  }
  {
    osm::MutexLock g(c->lock);
    bool added = true;
    try {
      // Listed last, when the transport is complete, because from here on a receive can find it.
      c->transports.push_back(tp);
    } catch (const std::bad_alloc&) {
      added = false;
    }
    // Counted only when really listed, which matches release_rsc: it lowers the count only for a
    // transport it finds in the list.
    if (added && implicit) ++c->implicit_count;
    if (!added) fail = "cannot allocate transport";
  }
  if (fail) {
    fail_create(err, -4, fail);
    qrn_transport_release(tp);
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "transport is created[%s]", tp->name);
  return tp;
}

// Carries the arguments to the implementation's queue and the result back. It lives on the
// creator's stack, as run_on waits.
struct create_call {
  imple_ctx* ctx;
  const qrn_transport_param_t* param;
  osm_error_t* err;
  qrn_transport_t* result;
};

void create_call_run(void* arg) {
  auto* cc = static_cast<create_call*>(arg);
  cc->result = create_op(cc->ctx, cc->param, false, cc->err);
}

void release_rsc(qrn_transport_t* tp) {
  OSM_TRACF_BEGIN_FMT("(transport[%s])", tp->name);
  // A transport made for a source that was never answered has nothing worth
  // a statistics dump; without this, every such datagram wrote one.
  if (!tp->implicit || tp->stat.quarn_tried_pkts + tp->stat.media_tried_pkts > 0) print_stat(tp);
  {
    osm::MutexLock lk(tp_globals().live_lock);
    // Done first, so a state report on another thread no longer finds the transport while its
    // parts are taken down.
    tp_globals().live.erase(tp);
  }
  imple_ctx* c = tp->ctx;
  if (c) {
    {
      osm::MutexLock g(c->lock);
      // Not found when creation failed before the listing; the implicit count must then stay as it
      // is.
      auto it = std::find(c->transports.begin(), c->transports.end(), tp);
      if (it != c->transports.end()) {
        c->transports.erase(it);
        if (tp->implicit) --c->implicit_count;
      }
    }
    c->ops->unregister_state_handler(c->imple, on_transport_state_changed, tp);
  }
  // The last reference is gone and no other thread can reach the lists;
  // the lock is taken so that the analysis sees every access alike.
  std::vector<media_entry> media;
  osm_workqueue_t* queue;
  {
    osm::MutexLock g(tp->hlock);
    // Swapped out so that the queues are released after the lock is dropped.
    media.swap(tp->media);
    tp->states.clear();
    queue = std::exchange(tp->queue, nullptr);
  }
  for (media_entry& e : media)
    if (e.queue) osm_workqueue_release(e.queue);
  // No block is still out at this point: a posted job holds a transport reference until it has
  // given its block back.
  if (tp->tx_pool) osm_mempool_release(tp->tx_pool);
  if (tp->rx_pool) osm_mempool_release(tp->rx_pool);
  osm_stream_buffer_release(tp->sb);
  osm_crypto_ecc_release(tp->local_key);
  qrn_crypt_env_clear(&tp->tx_env);
  qrn_crypt_env_clear(&tp->rx_env);
  if (queue) osm_workqueue_release(queue);
  OSM_LOG(OSM_LOG_INFO, kTag, "transport is released[%s]", tp->name);
  OSM_TRACF_END();
  // Comes after the last use of the implementation, since this may be the reference that starts
  // the context's teardown.
  ctx_release(c);
  tp->~qrn_transport();
  osm_mem_release(tp);
}

void transport_obj_release(void* arg) { release_rsc(static_cast<qrn_transport_t*>(arg)); }

// ---- handler removal ---------------------------------------------------------

void unregister_media_op(void* arg) {
  // The values must be taken out in the order in which pack_removal put them in.
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* tp = osm_ova_next_as<qrn_transport_t*>(ova);
  auto fn = osm_ova_next_as<qrn_transport_media_fn>(ova);
  auto* user = osm_ova_next_as<void*>(ova);
  auto done = osm_ova_next_as<qrn_transport_done_fn>(ova);
  auto* done_arg = osm_ova_next_as<void*>(ova);
  osm_workqueue_t* q = nullptr;
  bool found = false;
  {
    osm::MutexLock g(tp->hlock);
    for (auto it = tp->media.begin(); it != tp->media.end(); ++it) {
      if (it->fn == fn && it->user == user) {
        // Takes over the entry's reference on the queue, which is released after the lock is
        // dropped.
        q = it->queue;
        // Removes one entry only: a handler registered twice with the same user needs two
        // removals.
        tp->media.erase(it);
        found = true;
        break;
      }
    }
  }
  if (q) osm_workqueue_release(q);
  if (found) OSM_LOG(OSM_LOG_INFO, kTag, "media handler(%p,user=%p) is unregistered", reinterpret_cast<void*>(fn), user);
  // Drops the pack's hold on the transport, so tp must not be used afterwards. The completion runs
  // last, and also when no handler matched.
  osm_ova_release(ova);
  if (done) done(done_arg);
}

void unregister_state_op(void* arg) {
  // Same pack and same order as for the media handler, but run on the delivery queue, where the
  // state handlers are called.
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* tp = osm_ova_next_as<qrn_transport_t*>(ova);
  auto fn = osm_ova_next_as<qrn_transport_state_fn>(ova);
  auto* user = osm_ova_next_as<void*>(ova);
  auto done = osm_ova_next_as<qrn_transport_done_fn>(ova);
  auto* done_arg = osm_ova_next_as<void*>(ova);
  bool found = false;
  {
    osm::MutexLock g(tp->hlock);
    for (auto it = tp->states.begin(); it != tp->states.end(); ++it) {
      if (it->fn == fn && it->user == user) {
        tp->states.erase(it);
        found = true;
        break;
      }
    }
  }
  if (found)
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] state handler(%p,user=%p) is unregistered", tp->name, reinterpret_cast<void*>(fn), user);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "state handler(%p,user=%p) not found", reinterpret_cast<void*>(fn), user);
  // The log lines above read tp->name, so the pack, which may hold the last reference, goes only
  // now.
  osm_ova_release(ova);
  if (done) done(done_arg);
}

// The pack holds the transport until the removal has run.
osm_ova_t* pack_removal(const char* label, qrn_transport_t* tp, void* fn, void* user, qrn_transport_done_fn done,
                        void* done_arg) {
  osm_ova_t* ova = osm_ova_create(nullptr, 1, label);
  if (!ova) return nullptr;
  // The order from here on is a contract with both removal operations, which read the same five
  // values back by type.
  osm_ova_put_obj(ova, tp);
  osm_ova_put(ova, fn);
  osm_ova_put(ova, user);
  osm_ova_put(ova, done);
  osm_ova_put(ova, done_arg);
  return ova;
}

}  // namespace

// ---- public ------------------------------------------------------------------

bool _qrn_transport_receive_stream(qrn_transport_t* transport, const uint8_t* data, size_t size, bool new_stream) {
  // The buffer is null on a datagram transport, so this also refuses the wrong kind. Null data is
  // accepted with a size of 0.
  if (!transport || !transport->sb || !transport->ctx || (!data && size)) {
    OSM_LOG_ASSERT("cannot feed the stream reader, no stream transport or no data");
    return false;
  }
  stream_feed f{transport, data, size, new_stream};
  // Runs on the queue that owns the receive side and returns after the bytes have been processed,
  // so `data` need only last for this call.
  run_on(transport->ctx->queue, feed_stream_op, &f);
  return true;
}

namespace {

struct datagram_feed {
  imple_ctx* ctx;
  const osm_sockaddr_t* from;
  const uint8_t* data;
  size_t size;
};

void feed_datagram_op(void* arg) {
  auto* f = static_cast<datagram_feed*>(arg);
  on_receive(f->from, f->data, f->size, f->ctx);
}

}  // namespace

// The transport only picks the socket. `from` may be any address, also one without a transport,
// and is then screened like any datagram from the network.
bool _qrn_transport_receive_datagram(qrn_transport_t* transport, const osm_sockaddr_t* from, const uint8_t* data,
                                     size_t size) {
  if (!transport || transport->kind != QRN_TRANSPORT_KIND_UDP || !transport->ctx || !from || (!data && size)) {
    OSM_LOG_ASSERT("cannot feed a datagram, no datagram transport, source or data");
    return false;
  }
  datagram_feed f{transport->ctx, from, data, size};
  run_on(transport->ctx->queue, feed_datagram_op, &f);
  return true;
}

// The count belongs to the socket, so all transports that share it give the same number.
uint64_t qrn_transport_get_strangers_refused(qrn_transport_t* transport) {
  if (!transport || !transport->ctx) return 0;
  return transport->ctx->strangers_refused.load(std::memory_order_relaxed);
}

// Keeps a reference on the queue until the handler is unregistered or the transport goes. The same
// handler may be added more than once and is then called once per entry. Nothing is returned, so a
// refusal shows only in the log.
void qrn_transport_add_media_recv_handler(qrn_transport_t* transport, qrn_transport_media_fn fn,
                                          osm_workqueue_t* queue, void* user) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot set media recv handler, transport is null");
    return;
  }
  if (!fn) {
    OSM_LOG_ASSERT("cannot set media recv handler, handler is null");
    return;
  }
  if (queue && !osm_workqueue_retain(queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tp[%s] cannot add media recv handler, the given queue(%p) is releasing", transport->name,
            static_cast<void*>(queue));
    return;
  }
  {
    osm::MutexLock g(transport->hlock);
    try {
      transport->media.push_back({queue, fn, user});
    } catch (const std::bad_alloc&) {
      OSM_LOG_ASSERT("cannot set media recv handler, ctx alloc failed");
      // Returns the reference taken above, as no entry exists to own it.
      if (queue) osm_workqueue_release(queue);
      return;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "media recv handler(%p,user=%p) is added", reinterpret_cast<void*>(fn), user);
}

// The new handler is not told the present state; it hears of the next report.
void qrn_transport_add_state_handler(qrn_transport_t* transport, qrn_transport_state_fn fn, void* user) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot set tp state handler, transport is null");
    return;
  }
  if (!fn) {
    OSM_LOG_ASSERT("cannot set tp state handler, handler is null");
    return;
  }
  {
    osm::MutexLock g(transport->hlock);
    try {
      transport->states.push_back({fn, user});
    } catch (const std::bad_alloc&) {
      OSM_LOG_ASSERT("cannot set tp state handler, ctx alloc failed");
      return;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "state handler(%p,user=%p) is added", reinterpret_cast<void*>(fn), user);
}

qrn_transport_t* qrn_transport_create(const qrn_transport_param_t* param, osm_error_t* err) {
  if (!param) {
    OSM_LOG_ASSERT("cannot create transport, param is null");
    return nullptr;
  }
  char addr[64];
  osm_sockaddr_to_str(&param->local, addr, sizeof(addr));
  OSM_TRACF_BEGIN_FMT("(kind=%s  addr=%s)", qrn_transport_kind_get_name(param->kind), addr);
  // This reference passes to create_op, so it is not released here whatever the result.
  imple_ctx* c = get_imple_ctx(param->kind, &param->local);
  if (!c) {
    fail_create(err, -1, "transport imple cannot be obtained");
    OSM_TRACF_END();
    return nullptr;
  }
  create_call cc{c, param, err, nullptr};
  // Waits until the creation is done, which is why the call structure and `param` may stay on this
  // stack.
  run_on(c->queue, create_call_run, &cc);
  OSM_TRACF_END();
  return cc.result;
}

// Points into the transport itself, so it is valid only as long as the caller holds a reference.
const qrn_crypt_env_t* qrn_transport_get_crypt_env(qrn_transport_t* transport, bool tx) {
  if (!transport) return nullptr;
  return tx ? &transport->tx_env : &transport->rx_env;
}

namespace {

struct backlog_read {
  qrn_transport_t* tp;
  qrn_transport_rx_backlog_t out;
};

// Runs on the implementation's queue because the peaks and most drop counts are written there, and
// so gets a matching set of them.
void read_backlog(void* arg) {
  auto* r = static_cast<backlog_read*>(arg);
  qrn_transport_t* tp = r->tp;
  r->out.quarn_waiting = tp->rx_waiting[0].load(std::memory_order_acquire);
  r->out.media_waiting = tp->rx_waiting[1].load(std::memory_order_acquire);
  r->out.quarn_peak = tp->rx_peak[0];
  r->out.media_peak = tp->rx_peak[1];
  r->out.pool_blocks = tp->rx_pooled.load(std::memory_order_relaxed);
  r->out.quarn_replays = tp->stat.quarn_rx_replays;
  r->out.quarn_auth_fails = tp->stat.quarn_rx_auth_fails;
  r->out.quarn_queue_drops = tp->stat.quarn_rx_queue_drops;
  r->out.media_queue_drops = tp->stat.media_rx_queue_drops;
  // Counted on the delivery queue, not this one.
  r->out.quarn_tsx_drops = tp->stat.quarn_rx_tsx_drops.load(std::memory_order_relaxed);
}

}  // namespace

qrn_transport_rx_backlog_t qrn_transport_get_rx_backlog(qrn_transport_t* transport) {
  backlog_read r{transport, {}};
  if (!transport) return r.out;
  // The receive path writes the counts on the implementation's queue.
  run_on(transport->ctx ? transport->ctx->queue : nullptr, read_backlog, &r);
  return r.out;
}

// Counts for the whole socket, not for this transport alone.
uint32_t qrn_transport_get_implicit_count(qrn_transport_t* transport) {
  if (!transport || !transport->ctx) return 0;
  osm::MutexLock g(transport->ctx->lock);
  return transport->ctx->implicit_count;
}

uint32_t qrn_transport_get_kind(qrn_transport_t* transport) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot get kind, transport is null");
    return 0;
  }
  return transport->kind;
}

const osm_sockaddr_t* qrn_transport_get_local(qrn_transport_t* transport) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot get_addr, transport is null");
    return nullptr;
  }
  return &transport->local;
}

const char* qrn_transport_get_name(qrn_transport_t* transport) { return tp_name(transport); }

const osm_sockaddr_t* qrn_transport_get_remote(qrn_transport_t* transport) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot get remote, transport is null");
    return nullptr;
  }
  return &transport->remote;
}

qrn_seq_state_t qrn_transport_get_seq_state(qrn_transport_t* transport) {
  qrn_seq_state_t s{};
  if (!transport) return s;
  // Keeps the transmit sequence and its roll-over counter from being copied halfway through an
  // advance by a sender.
  osm::MutexLock g(transport->send_lock);
  return transport->seq;
}

uint32_t qrn_transport_get_server_tsx_count(qrn_transport_t* transport) {
  return transport ? transport->server_tsx.load(std::memory_order_acquire) : 0;
}

// The live record and not a copy: its figures go on changing, and it ends with the transport.
const qrn_transport_stat_t* qrn_transport_get_stat(qrn_transport_t* transport) {
  return transport ? &transport->stat : nullptr;
}

uint32_t qrn_transport_get_state(qrn_transport_t* transport) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot get state, transport is null");
    return QRN_TRANSPORT_STATE_DISCONNETED;
  }
  // Asks the implementation for the socket's own state. After break_stream the handlers have been
  // told of a disconnection while this may still give the old answer.
  return transport->ctx->ops->get_state(transport->ctx->imple);
}

void qrn_transport_give_server_tsx(qrn_transport_t* transport) {
  if (!transport) return;
  // Must pair with a successful take. A surplus call at 0 would wrap the count to 4294967295,
  // after which the next takes would be refused.
  const uint32_t before = transport->server_tsx.fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);
  (void)before;
}

void qrn_transport_release(qrn_transport_t* transport) {
  if (transport) osm_obj_release_default(transport);
}

// False for null and for a transport whose last reference is gone; the searches above depend on
// the second case.
bool qrn_transport_retain(qrn_transport_t* transport) { return transport && osm_obj_retain_default(transport); }

// The arguments every send needs; refusals are logged as assertions.
static bool send_args_ok(qrn_transport_t* transport, const uint8_t* data, size_t size) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot send, transport is null");
    return false;
  }
  if (!data) {
    OSM_LOG_ASSERT("cannot send, tx data is null");
    return false;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot send, tx size is too small(%zu)", size);
    return false;
  }
  return true;
}

// Builds the packet and hands it to the implementation under one hold of send_lock, so packets
// leave in the order of their sequence numbers. Media is framed on a stream and sent as it is on a
// datagram socket; signalling is framed, and encrypted once transmit keys exist.
int32_t qrn_transport_send(qrn_transport_t* transport, uint8_t chunk_type, bool is_media, const uint8_t* data,
                           size_t size, bool with_spec) {
  if (!send_args_ok(transport, data, size)) return QRN_ERR_INVALID_PARAM;
  qrn_transport_t* tp = transport;
  imple_ctx* c = tp->ctx;
  osm::MutexLock g(tp->send_lock);
  uint32_t st = c->ops->get_state(c->imple);
  if (st != QRN_TRANSPORT_STATE_CONNECTED) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send. invalid state(%d)", static_cast<int>(st));
    return QRN_ERR_INVALID_STATE;
  }
  const bool stream = tp->kind == QRN_TRANSPORT_KIND_TCP;
  uint8_t* block = nullptr;
  const uint8_t* out = data;
  size_t out_len = size;
  // Media on a datagram socket goes out straight from the caller's buffer; the other cases need
  // room for headers and take a block.
  if (!is_media || stream) {
    block = static_cast<uint8_t*>(_osm_mempool_malloc(tp->tx_pool));
    if (!block) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot take a send block", tp->name);
      return QRN_ERR_MEM_FAIL;
    }
  }
  const size_t bsz = static_cast<size_t>(osm_mempool_get_block_size(tp->tx_pool));
  int32_t rc = QRN_ERR_OK;
  size_t tag_off = 0;
  qrn_fixed_hdr_t hdr{QRN_FIXED_HDR_SIGNATURE, QRN_FIXED_HDR_VERSION, 0, 0, 0, 0, 0};
  if (is_media) {
    if (stream) {
      // The block must hold the fixed header as well, so the payload limit is the block size less
      // that header.
      if (size > bsz - QRN_FIXED_HDR_SIZE) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "transport[%s] cannot send media. payload is too big (alloc=%zu, tx=%zu)", tp->name, bsz,
                size + QRN_FIXED_HDR_SIZE);
        rc = QRN_ERR_BUFF_TOO_SHORT;
      } else {
        memcpy(block + QRN_FIXED_HDR_SIZE, data, size);
        hdr.length = static_cast<uint16_t>(size);
        hdr.media = 1;
        qrn_fixed_hdr_write(block, &hdr);
        out = block;
        out_len = size + QRN_FIXED_HDR_SIZE;
      }
    }
  } else if (!tp->tx_ready.load(std::memory_order_acquire)) {
    const size_t max = bsz - QRN_FIXED_HDR_SIZE - QRN_CHUNK_HDR_SIZE;
    if (size > max) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] payload is too big(size=%zu, max=%zu", tp->name, size, max);
      rc = QRN_ERR_BUFF_TOO_SHORT;
    } else {
      // The payload starts behind the fixed header and the chunk header, together 6 bytes, which
      // are filled in next.
      memcpy(block + 6, data, size);
      qrn_chunk_hdr_t ch{chunk_type, 0, static_cast<uint16_t>(size)};
      qrn_chunk_hdr_write(block + QRN_FIXED_HDR_SIZE, &ch);
      hdr.length = static_cast<uint16_t>(size + QRN_CHUNK_HDR_SIZE);
      qrn_fixed_hdr_write(block, &hdr);
      out = block;
      out_len = size + 6;
    }
  } else {
    // The packet is laid out as fixed header, optional spec, chunk header, ciphertext and tag;
    // `off` marks where the chunk starts.
    size_t off = QRN_FIXED_HDR_SIZE;
    hdr.sequence = tp->seq.tx_seq;
    if (with_spec) {
      if (add_sec_spec(tp, block + off, bsz - off) == 0) rc = QRN_ERR_BUFF_TOO_SHORT;
      hdr.spec = 1;
      off += QRN_SEC_SPEC_SIZE;
    }
    const size_t h = osm_crypto_get_hash_size(tp->tx_env.auth_hash);
    // With a 32-byte HMAC-SHA256 digest, 16 bytes travel as the tag.
    const size_t t = h / 2;
    const size_t room = bsz - off - QRN_CHUNK_HDR_SIZE;
    // The whole digest is written behind the ciphertext, half of it is sent.
    if (rc == QRN_ERR_OK && size + h > room) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] payload is too big(size=%zu, max=%zu", tp->name, size, room - h);
      rc = QRN_ERR_BUFF_TOO_SHORT;
    }
    if (rc == QRN_ERR_OK) {
      uint8_t* body = block + off + QRN_CHUNK_HDR_SIZE;
      // Uses the sequence number that the header carries and the current roll-over counter, which
      // the receiver has to arrive at by its own tracking.
      ssize_t enc = qrn_crypt_env_transform(&tp->tx_env, hdr.sequence, tp->seq.tx_roc, data, size, body, room);
      if (enc <= 0) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] payload encryption failed. enc_sz=%zd", tp->name, enc);
        rc = QRN_ERR_CRYPTO_FAIL;
      } else {
        const size_t cl = static_cast<size_t>(enc);
        qrn_chunk_hdr_t ch{chunk_type, 1, static_cast<uint16_t>(cl)};
        qrn_chunk_hdr_write(block + off, &ch);
        // Counts everything after the fixed header, the tag included: without a spec, 100 bytes of
        // ciphertext and a 16-byte tag give the chunk header size plus 116.
        hdr.length = static_cast<uint16_t>(off + QRN_CHUNK_HDR_SIZE + cl - QRN_FIXED_HDR_SIZE + t);
        qrn_fixed_hdr_write(block, &hdr);
        tag_off = off + QRN_CHUNK_HDR_SIZE + cl;
        // Covers all bytes before the tag, headers included, so the header had to be written in
        // its final form first.
        ssize_t d = qrn_crypt_env_calc_auth(&tp->tx_env, block, tag_off, block + tag_off, bsz - tag_off);
        if (d != static_cast<ssize_t>(h)) {
          OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] auth generation failed. ret=%d", tp->name, static_cast<int>(d));
          rc = QRN_ERR_AUTH_FAIL;
        } else {
          // Done only when a packet is complete, and before it is sent. A failed build leaves the
          // number free, while a failed send has used it up, so one number does not encrypt two
          // packets that reached the socket.
          qrn_seq_advance_tx(&tp->seq);
          out = block;
          out_len = tag_off + t;
        }
      }
    }
  }
  if (rc == QRN_ERR_OK) {
    if (!is_media)
      OSM_LOG(OSM_LOG_INFO, kTag, "TX Quarn Packet [%zubytes(auth:%zubytes), transport:(%s), remote:(%s), seq:(%u), key:(%u)]",
              out_len, tag_off, tp->name, tp->remote_text, hdr.sequence, hdr.spec);
    qrn_transport_stat_t& s = tp->stat;
    uint64_t now = static_cast<uint64_t>(osm_time_get_mono_ns());
    if (s.first_tx_time == 0) s.first_tx_time = now;
    s.last_tx_time = now;
    if (is_media) {
      // The tried figures count before the send and the sent ones only after it succeeds; their
      // difference is what the socket did not take.
      ++s.media_tried_pkts;
      s.media_tried_bytes += out_len;
    } else {
      ++s.quarn_tried_pkts;
      s.quarn_tried_bytes += out_len;
    }
    rc = c->ops->send(c->imple, &tp->remote, out, out_len);
    if (rc == QRN_ERR_OK) {
      if (is_media) {
        add_count(s.media_tx_pkts, 1);
        add_count(s.media_tx_bytes, out_len);
      } else {
        add_count(s.quarn_tx_pkts, 1);
        add_count(s.quarn_tx_bytes, out_len);
      }
    } else if (rc == QRN_ERR_BUFF_TOO_SHORT) {
      // Puts the average tried and sent rates next to the failure, so a send that outruns the
      // socket can be told from a single oversized packet.
      int64_t ms = static_cast<int64_t>(s.last_tx_time - s.first_tx_time) / 1000000;
      uint64_t tried = s.quarn_tried_bytes + s.media_tried_bytes;
      uint64_t sent = count_of(s.quarn_tx_bytes) + count_of(s.media_tx_bytes);
      OSM_LOG(OSM_LOG_MAJ, kTag, "TX Stat:[tried:%llubytes  sent:%llubytes  tried:%llubps  sent:%llubps]",
              static_cast<unsigned long long>(tried), static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(rate_bps(tried, ms)), static_cast<unsigned long long>(rate_bps(sent, ms)));
    }
  }
  // Reached by every path that took a block, failed builds included.
  if (block) osm_mempool_free(block);
  return rc;
}

int32_t qrn_transport_send_media(qrn_transport_t* transport, const uint8_t* data, size_t size) {
  if (!send_args_ok(transport, data, size)) return QRN_ERR_INVALID_PARAM;
  // Tested again in qrn_transport_send under the lock, since the state may change in between.
  if (qrn_transport_get_state(transport) != QRN_TRANSPORT_STATE_CONNECTED) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot send media, transport is not yet connected.");
    return QRN_ERR_INVALID_STATE;
  }
  // The chunk type has no effect for media, which is sent without a chunk header.
  return qrn_transport_send(transport, 1, true, data, size, false);
}

int32_t qrn_transport_send_quarn(qrn_transport_t* transport, qrn_msg_t* msg, bool with_spec) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot send quarn, quarn is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (!msg) {
    OSM_LOG_ASSERT("cannot send quarn, msg is null");
    return QRN_ERR_INVALID_PARAM;
  }
  uint32_t id = 0;
  if (!qrn_msg_get_msg_id(msg, &id)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot send quarn msg. msg hdr does not have msgid", transport->name);
    return QRN_ERR_INVALID_MSG;
  }
  // Bits 12 to 15 of the id: 0x2103 gives 2. The same value goes into the packet as the chunk
  // type, so an id outside the known classes is refused before packing.
  const uint32_t cls = (id >> 12) & 0xf;
  if (cls < QRN_MSG_CLS_SC || cls > QRN_MSG_CLS_MC) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot send quarn msg, invalid msg id(%u)", transport->name, id);
    return QRN_ERR_INVALID_MSG;
  }
  uint8_t packed[kPackArea];
  size_t n = qrn_msg_pack(msg, packed, sizeof(packed));
  // Zero means that the message did not fit into one chunk; it is not split over several.
  if (n == 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] cannot send quarn msg, buffer too small", transport->name);
    return QRN_ERR_BUFF_TOO_SHORT;
  }
  if (osm_log_level.load(std::memory_order_relaxed) >= 4) {
    char text[4096];
    qrn_msg_print(text, sizeof(text), msg);
    OSM_LOG(OSM_LOG_INFO, kTag, "\nTX-CHUNK %s(%zu bytes to %s)  %s", qrn_transport_kind_get_name(transport->kind), n,
            transport->remote_text, text);
  }
  return qrn_transport_send(transport, static_cast<uint8_t>(cls), false, packed, n, with_spec);
}

// One handler serves all transports of the process. Both values change under the lock, so a
// receive cannot pair a new function with an old context. With a null function, received messages
// are parsed and dropped.
void qrn_transport_set_recv_handler(qrn_transport_recv_fn fn, void* context) {
  osm::MutexLock lk(tp_globals().recv_lock);
  tp_globals().recv_fn = fn;
  tp_globals().recv_ctx = context;
}

void qrn_transport_set_tx_seq(qrn_transport_t* transport, uint16_t sequence, uint16_t roc) {
  if (!transport) return;
  osm::MutexLock g(transport->send_lock);
  // The remainder brings the value into the range below QRN_SEQ_MODULUS that sequence numbers keep
  // to.
  transport->seq.tx_seq = static_cast<uint16_t>(sequence % QRN_SEQ_MODULUS);
  transport->seq.tx_roc = roc;
}

void qrn_transport_set_workqueue(qrn_transport_t* transport, osm_workqueue_t* queue) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot set workqueue for transport, transport is null");
    return;
  }
  // The new queue is retained before the old one is let go, so setting the same queue again is
  // harmless. Null is allowed and means direct delivery.
  if (queue && !osm_workqueue_retain(queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tp[%s] cannot set workqueue, queue(%p) is releasing", transport->name, static_cast<void*>(queue));
    return;
  }
  osm_workqueue_t* old;
  {
    osm::MutexLock g(transport->hlock);
    // Jobs already posted to the old queue still run there; only later deliveries use the new one.
    old = transport->queue;
    transport->queue = queue;
  }
  if (old) osm_workqueue_release(old);
}

// Takes one place if fewer than `max` are in use. At one below the limit two threads may both try:
// one exchange succeeds, the other reloads the count, finds the limit reached and is refused.
bool qrn_transport_take_server_tsx(qrn_transport_t* transport, uint32_t max, uint64_t* dropped) {
  if (!transport) return false;
  uint32_t alive = transport->server_tsx.load(std::memory_order_acquire);
  do {
    if (alive >= max) {
      // Requests of one transport are delivered on one queue at a time, but
      // the queue may change under a flood: the count stays exact.
      const uint64_t n = transport->stat.quarn_rx_tsx_drops.fetch_add(1, std::memory_order_relaxed) + 1;
      // Written only on refusal; after a success the caller's variable keeps its old value.
      if (dropped) *dropped = n;
      return false;
    }
  } while (!transport->server_tsx.compare_exchange_weak(alive, alive + 1, std::memory_order_acq_rel));
  return true;
}

// Once the removal is packed, `done` is called in the end, whether or not the handler was found.
// When this function refuses its arguments or cannot make the pack, `done` is not called.
void qrn_transport_unregister_media_recv_handler(qrn_transport_t* transport, qrn_transport_media_fn fn, void* user,
                                                 qrn_transport_done_fn done, void* done_arg) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot unregister media handler, transport is null");
    return;
  }
  if (!transport->ctx) {
    OSM_LOG_ASSERT("cannot unregister media handler, transport imple is null");
    return;
  }
  osm_ova_t* ova = pack_removal("unregi-med-rx-param", transport, reinterpret_cast<void*>(fn), user, done, done_arg);
  if (!ova) {
    OSM_LOG_ASSERT("cannot unregister media handler, ova alloc failed");
    return;
  }
  // Removal runs where the handlers are called, so no call overlaps it.
  osm_workqueue_t* q = transport->ctx->queue;
  if (q && osm_workqueue_get_current() != q)
    osm_workqueue_async(q, unregister_media_op, ova);
  else
    unregister_media_op(ova);
}

// Runs the removal on the delivery queue, behind state jobs posted there earlier. It is posted
// even when the caller is already on that queue, so `done` then comes only after the caller's job
// has returned.
void qrn_transport_unregister_state_handler(qrn_transport_t* transport, qrn_transport_state_fn fn, void* user,
                                            qrn_transport_done_fn done, void* done_arg) {
  if (!transport) {
    OSM_LOG_ASSERT("cannot unregister state handler, transport is null");
    return;
  }
  osm_ova_t* ova = pack_removal("unregi-state-hdlr", transport, reinterpret_cast<void*>(fn), user, done, done_arg);
  if (!ova) {
    OSM_LOG_ASSERT("cannot unregister state handler, ova alloc failed");
    return;
  }
  // A transport without a queue removes at once; its completion still runs.
  if (osm_workqueue_t* q = delivery_queue(transport)) {
    osm_workqueue_async(q, unregister_state_op, ova);
    // Only the reference from delivery_queue; the posted removal keeps the transport through its
    // pack.
    osm_workqueue_release(q);
  } else {
    unregister_state_op(ova);
  }
}
