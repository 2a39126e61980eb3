#include "signalling/qrn_transport_udp.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <utility>

#include "runtime/osm_file.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_sock.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"

namespace {

constexpr const char* kTag = "tp_udp";

struct qrn_transport_udp_t {
  osm_obj_t obj;       // label = the first 15 characters of name
  char name[48];       // "u(af:%d,%p)"
  osm_workqueue_t* queue = nullptr;  // handler queue (retained)
  qrn_transport_imple_param_t param{};
  // Guards the pointer: sends and re-posted receives use the socket under the
  // shared lock, stop and release swap it out under the exclusive one.
  osm::SharedMutex sock_lock;
  osm_sock_t* sock OSM_GUARDED_BY(sock_lock) = nullptr;
  struct udp_recv_slot* slot OSM_GUARDED_BY(sock_lock) = nullptr;  // the receive buffer of `sock`
  // Serialises state changes with their notifications, so handlers see the
  // states in the order they were taken. It guards no field: `state` and
  // `receiving` are atomics that completions read without it.
  osm::RecursiveMutex state_lock;
  std::atomic<uint32_t> state{QRN_TRANSPORT_STATE_IDLE};
  // True from start until stop: a completed receive posts the next one only
  // while set. Changed under state_lock; stop clears it before the socket
  // goes, and completions read it under sock_lock.
  std::atomic<bool> receiving{false};
  qrn_transport_state_handlers handlers;
  qrn_transport_recv_target recv;
};

// One socket's receive buffer and the source of its last datagram, the
// socket's context. Each socket has its own: after a stop and a new start, a
// completion of the old socket may still be handing over its datagram (in
// place) while the new socket's first receive is posted.
struct udp_recv_slot {
  qrn_transport_udp_t* u = nullptr;  // the socket's reference on the transport
  osm_sock_t* sock = nullptr;        // the socket it serves (not retained)
  osm_iov_t* iov = nullptr;          // one entry, the whole buffer
  osm_sockaddr_t from{};
  uint8_t* buf = nullptr;            // QRN_TRANSPORT_UDP_RECV_BUF_SIZE bytes
};

qrn_transport_udp_t* udp_of(qrn_transport_imple_t* handle) {
  return handle ? static_cast<qrn_transport_udp_t*>(handle->imple) : nullptr;
}

bool udp_retain(qrn_transport_udp_t* u) { return osm_obj_retain_default(u); }
void udp_release(qrn_transport_udp_t* u) { osm_obj_release_default(u); }
// A reference for the rest of the calling function; empty when u is dying.
osm_obj_ref<qrn_transport_udp_t> udp_hold(qrn_transport_udp_t* u) {
  return osm_obj_ref<qrn_transport_udp_t>::take(u, "dflt-user", "--", __LINE__);
}

void udp_obj_release(void* arg) {
  auto* u = static_cast<qrn_transport_udp_t*>(arg);
  // The last reference: nothing else holds sock_lock any more, and it is
  // taken so that the analysis sees every access alike.
  osm_sock_t* s;
  {
    osm::WriterLock g(u->sock_lock);
    s = std::exchange(u->sock, nullptr);
  }
  if (s) osm_sock_release(s);
  u->handlers.clear();
  if (u->queue) osm_workqueue_release(u->queue);
  u->~qrn_transport_udp_t();
  osm_mem_release(u);
}

void set_state(qrn_transport_udp_t* u, uint32_t state) {
  osm::RecursiveMutexLock g(u->state_lock);
  u->state.store(state, std::memory_order_release);
  u->handlers.notify(state);
}

// Swaps the socket out and releases it; its finaliser drops its reference.
void forget_sock(qrn_transport_udp_t* u) {
  osm_sock_t* s;
  {
    osm::WriterLock g(u->sock_lock);
    s = u->sock;
    u->sock = nullptr;
    u->slot = nullptr;
  }
  osm_sock_release(s);
}

void free_slot(udp_recv_slot* slot) {
  osm_iov_release(slot->iov);
  osm_mem_release(slot->buf);
  delete slot;
}

// The socket's last reference went: no completion of it runs any more.
void sock_finalizer(void* context) {
  auto* slot = static_cast<udp_recv_slot*>(context);
  qrn_transport_udp_t* u = slot->u;
  free_slot(slot);
  udp_release(u);
}

bool soft_error(const osm_sys_err_t& e) {
  return e.kind != OSM_SYS_ERR_SYSTEM || e.code == EINTR || e.code == EAGAIN || e.code == EINPROGRESS ||
         e.code == EWOULDBLOCK;
}

// Posts a receive of the slot's socket into its whole buffer. Caller holds
// sock_lock (shared) and has checked that the socket is still the current one.
int32_t post_recv(udp_recv_slot* slot, osm_sys_err_t* err) {
  osm_iov_set_buffer(slot->iov, 0, slot->buf, QRN_TRANSPORT_UDP_RECV_BUF_SIZE);
  slot->from.len = sizeof(slot->from.addr);
  return osm_sock_recv_async(slot->sock, slot->iov, &slot->from, err);
}

void recv_from(int64_t bytes, osm_sys_err_t err, void* context);

bool create_sock(qrn_transport_udp_t* u, osm_error_t* err) {
  if (!udp_retain(u)) {
    if (err) osm_error_set(err, 500, -2, "udp transport is already releasing");
    return false;
  }
  char label[80];
  osm_snprintf(label, sizeof(label), "udp-sock-[%s]", u->name);
  osm_sys_err_t e{0, 0};
  const char* fail = nullptr;
  auto* slot = new (std::nothrow) udp_recv_slot;
  if (slot) {
    slot->u = u;
    slot->buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, QRN_TRANSPORT_UDP_RECV_BUF_SIZE));
    slot->iov = _osm_iov_create(nullptr, 1);
  }
  osm_sock_t* s = slot && slot->buf && slot->iov
                      ? osm_sock_create(label, u->queue, u->param.local.addr.sa.sa_family, SOCK_DGRAM, 0, &e)
                      : nullptr;
  if (!slot || !slot->buf || !slot->iov)
    fail = "cannot allocate udp receive buffer";
  else if (!s)
    fail = "udp sock creation failed";
  else if (!osm_sock_bind(s, &u->param.local, &e))
    fail = "udp sock bind failed";
  else if (!osm_sock_set_sndbuf(s, QRN_TRANSPORT_UDP_RECV_BUF_SIZE, &e))
    fail = "udp sock send buffer sz set failed";
  else if (!osm_sock_set_rcvbuf(s, QRN_TRANSPORT_UDP_RECV_BUF_SIZE, &e))
    fail = "udp sock recv buffer sz set failed";
  if (fail) {
    if (err) osm_error_set(err, e.kind, e.code, "%s", fail);
    osm_sock_release(s);
    if (slot) free_slot(slot);
    udp_release(u);
    return false;
  }
  slot->sock = s;
  osm_sock_set_recv_handler(s, recv_from);
  osm_sock_set_context(s, slot);
  osm_sock_set_finalizer(s, sock_finalizer);
  osm::WriterLock g(u->sock_lock);
  u->sock = s;
  u->slot = slot;
  return true;
}

// Reads up to QRN_TRANSPORT_UDP_RECV_BATCH - 1 datagrams that are waiting on
// the slot's socket, without waiting, and hands each over in place. Runs in
// a receive completion, when no receive is posted on the socket.
void read_batch(qrn_transport_udp_t* u, udp_recv_slot* slot) {
  for (uint32_t i = 1; i < QRN_TRANSPORT_UDP_RECV_BATCH; ++i) {
    ssize_t n;
    {
      osm::ReaderLock g(u->sock_lock);
      if (u->sock != slot->sock || !u->receiving.load(std::memory_order_acquire)) return;
      const int fd = osm_sock_get_descriptor(slot->sock);
      if (fd < 0) return;
      socklen_t len = sizeof(slot->from.addr);
      n = recvfrom(fd, slot->buf, QRN_TRANSPORT_UDP_RECV_BUF_SIZE, MSG_DONTWAIT, &slot->from.addr.sa, &len);
      slot->from.len = len;
    }
    // Nothing more waiting (or a fault, which the posted receive meets too).
    if (n <= 0) return;
    u->recv.deliver(&slot->from, slot->buf, static_cast<size_t>(n));
  }
}

void recv_from(int64_t bytes, osm_sys_err_t err, void* context) {
  auto* slot = static_cast<udp_recv_slot*>(context);
  qrn_transport_udp_t* u = slot->u;
  auto hold = udp_hold(u);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process udp receive, udp is being released");
    return;
  }
  if (bytes > 0) {
    // The datagram is handed over in place, never copied.
    u->recv.deliver(&slot->from, slot->buf, static_cast<size_t>(bytes));
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[udp:%s] cannot receive. err=%d.%d", u->name, err.kind, err.code);
    if (!soft_error(err)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "[udp:%s] cannot continue receiving", u->name);
      return;
    }
  }
  // What waits already is read at once, a bounded batch, so that a flood
  // costs one completion per batch and not one per datagram; every datagram
  // still meets the same cheap checks in arrival order, the peer's with them.
  if (bytes > 0) read_batch(u, slot);
  // The next receive only on the current socket and while the transport is
  // started: stop clears the flag before it takes the socket away, and a new
  // start posts the first receive of its new socket itself.
  osm::ReaderLock g(u->sock_lock);
  osm_sys_err_t e{0, 0};
  if (u->sock == slot->sock && u->receiving.load(std::memory_order_acquire) && post_recv(slot, &e) != 0)
    OSM_LOG(OSM_LOG_MAJ, kTag, "[udp:%s] cannot continue receiving. err=%d.%d", u->name, e.kind, e.code);
}

void handle_obj_release(void* arg) {
  auto* h = static_cast<qrn_transport_imple_t*>(arg);
  auto* u = udp_of(h);
  uint32_t st = u->state.load(std::memory_order_acquire);
  if (st == QRN_TRANSPORT_STATE_CONNECTING || st == QRN_TRANSPORT_STATE_CONNECTED)
    qrn_transport_udp_stop(h);
  // A socket that was never started still holds a reference on the object.
  forget_sock(u);
  udp_release(u);
  osm_mem_release(h);
}

int32_t udp_reserved(qrn_transport_imple_t*) { return 0; }
size_t udp_max_pkt_size(void) { return QRN_TRANSPORT_UDP_MAX_PKT_SIZE; }
bool udp_handle_retain(qrn_transport_imple_t* h) { return qrn_transport_imple_retain(h); }
void udp_handle_release(qrn_transport_imple_t* h) { qrn_transport_imple_release(h); }

uint32_t udp_get_state(qrn_transport_imple_t* h) {
  auto* u = udp_of(h);
  return u ? u->state.load(std::memory_order_acquire) : QRN_TRANSPORT_STATE_DISCONNETED;
}

void udp_unregister_state_handler(qrn_transport_imple_t* h, qrn_transport_imple_state_fn fn, void* context) {
  if (auto* u = udp_of(h)) u->handlers.remove(fn, context);
}

void udp_set_recv_handler(qrn_transport_imple_t* h, qrn_transport_imple_recv_fn fn, void* context) {
  if (auto* u = udp_of(h)) u->recv.set(fn, context);
}

osm_workqueue_t* udp_get_workqueue(qrn_transport_imple_t* h) {
  auto* u = udp_of(h);
  return u ? u->queue : nullptr;
}

const qrn_transport_imple_ops_t kOps = {
    qrn_transport_udp_create,
    qrn_transport_udp_start,
    qrn_transport_udp_stop,
    udp_reserved,
    qrn_transport_udp_get_addr,
    udp_max_pkt_size,
    qrn_transport_udp_send,
    udp_handle_release,
    udp_handle_retain,
    udp_get_state,
    qrn_transport_udp_add_state_handler,
    udp_unregister_state_handler,
    udp_set_recv_handler,
    udp_get_workqueue,
};

}  // namespace

void qrn_transport_udp_add_state_handler(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn,
                                         void* context) {
  auto* u = udp_of(handle);
  if (!u) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (!u->handlers.add(fn, context)) OSM_LOG_ASSERT("cannot create state handler node for udp");
}

qrn_transport_imple_t* qrn_transport_udp_create(const qrn_transport_imple_param_t* param, osm_error_t* err) {
  if (!param) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (param->queue && !osm_workqueue_retain(param->queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create udp, given workqueue(%p) retain failed", static_cast<void*>(param->queue));
    if (err) osm_error_set(err, 500, -2, "workqueue retain fail");
    return nullptr;
  }
  auto* h = static_cast<qrn_transport_imple_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_transport_imple_t)));
  void* mem = osm_mem_calloc(nullptr, alignof(qrn_transport_udp_t), 1, sizeof(qrn_transport_udp_t));
  if (!h || !mem) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate udp");
    if (err) osm_error_set(err, 500, -4, "cannot allocate udp");
    osm_mem_release(h);
    osm_mem_release(mem);
    if (param->queue) osm_workqueue_release(param->queue);
    return nullptr;
  }
  auto* u = new (mem) qrn_transport_udp_t();
  u->param = *param;
  osm_snprintf(u->name, sizeof(u->name), "u(af:%d,%p)", param->local.addr.sa.sa_family, mem);
  osm_obj_init(u, u->name, udp_obj_release, u);
  osm_obj_init(h, u->name, handle_obj_release, h);
  h->imple = u;

  u->queue = param->queue ? param->queue : osm_workqueue_create(nullptr, u->name, OSM_WQ_PRIO_DEFAULT);
  u->param.queue = u->queue;
  if (!u->queue) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create workqueue for udp");
    if (err) osm_error_set(err, 500, -4, "cannot create workqueue for udp");
    qrn_transport_imple_release(h);
    return nullptr;
  }
  if (!create_sock(u, err)) {
    qrn_transport_imple_release(h);
    return nullptr;
  }
  u->recv.set(param->recv_handler, param->context);
  return h;
}

const qrn_transport_imple_ops_t* qrn_transport_udp_get_imple(void) { return &kOps; }

int32_t qrn_transport_udp_get_addr(qrn_transport_imple_t* handle, osm_sockaddr_t* out) {
  auto* u = udp_of(handle);
  if (!u || !out) {
    OSM_LOG_ASSERT("invalid param for get_addr. addr is null");
    return QRN_ERR_INVALID_PARAM;
  }
  osm::ReaderLock g(u->sock_lock);
  if (!u->sock) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] get_addr failed, sock is released", u->name);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  osm_sys_err_t e{0, 0};
  if (!osm_sock_get_local_addr(u->sock, out, &e)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] get_addr getsockname failed(%d.%d)", u->name, e.kind, e.code);
    return QRN_ERR_NET_IO_FAIL;
  }
  return QRN_ERR_OK;
}

int32_t qrn_transport_udp_send(qrn_transport_imple_t* handle, const osm_sockaddr_t* to, const uint8_t* data,
                               size_t length) {
  auto* u = udp_of(handle);
  if (!u || (!data && length)) {
    OSM_LOG_ASSERT_EMPTY();
    return QRN_ERR_INVALID_PARAM;
  }
  osm::ReaderLock g(u->sock_lock);
  if (!u->sock) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] send failed, sock is released", u->name);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  osm_sys_err_t e{0, 0};
  int64_t n = osm_sock_send_buff_sync(u->sock, data, length, to, &e);
  if (n == static_cast<int64_t>(length)) return QRN_ERR_OK;
  char to_text[64] = "";
  osm_sockaddr_to_str(to, to_text, sizeof(to_text));
  OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] send_buff failed(%d.%d). ret=%zd  tx_sz=%zu  to:=%s", u->name, e.kind, e.code,
          static_cast<ssize_t>(n), length, to_text);
  return (e.kind == OSM_SYS_ERR_SYSTEM && e.code == ENOBUFS) ? QRN_ERR_BUFF_TOO_SHORT : QRN_ERR_NET_IO_FAIL;
}

int32_t qrn_transport_udp_start(qrn_transport_imple_t* handle, const osm_sockaddr_t* /*remote*/,
                                uint64_t /*connect_now*/) {
  auto* u = udp_of(handle);
  if (!u) {
    OSM_LOG_ASSERT_EMPTY();
    return QRN_ERR_INVALID_PARAM;
  }
  osm::RecursiveMutexLock g(u->state_lock);
  // Already receiving: a second receive could not be posted.
  if (u->state.load() == QRN_TRANSPORT_STATE_CONNECTED) return QRN_ERR_OK;
  bool have_sock;
  {
    osm::ReaderLock sg(u->sock_lock);
    have_sock = u->sock != nullptr;
  }
  osm_error_t err{};
  if (!have_sock && !create_sock(u, &err)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] creating sock failed. err=%s", u->name, err.text);
    return QRN_ERR_NET_IO_FAIL;
  }
  u->receiving.store(true, std::memory_order_release);
  set_state(u, QRN_TRANSPORT_STATE_CONNECTING);
  osm_sys_err_t e{0, 0};
  int32_t rc;
  {
    osm::ReaderLock sg(u->sock_lock);
    rc = u->sock ? post_recv(u->slot, &e) : -1;
  }
  // A receive already pending on this socket (an earlier start that got this
  // far) is what start wants.
  if (rc != 0 && e.kind == OSM_SYS_ERR_SYSTEM && e.code == EAGAIN) rc = 0;
  if (rc != 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "udp[%s] recv_async failed.(%d.%d)", u->name, e.kind, e.code);
    return QRN_ERR_NET_IO_FAIL;
  }
  set_state(u, QRN_TRANSPORT_STATE_CONNECTED);
  return QRN_ERR_OK;
}

void qrn_transport_udp_stop(qrn_transport_imple_t* handle) {
  auto* u = udp_of(handle);
  if (!u) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm::RecursiveMutexLock g(u->state_lock);
  u->receiving.store(false, std::memory_order_release);
  set_state(u, QRN_TRANSPORT_STATE_IDLE);
  forget_sock(u);
}
