#include "signalling/qrn_transport_tcp.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/osm_file.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_sock.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"

namespace {

constexpr const char* kTag = "tp_tcp";
constexpr uint64_t kPoolGrowth = 10;

struct qrn_transport_tcp_t {
  osm_obj_t obj;  // label = the first 15 characters of name
  char name[48];  // "t(a:%d,%p)"
  osm_workqueue_t* queue = nullptr;       // handler queue (retained)
  osm_workqueue_t* send_queue = nullptr;  // queued sends, one at a time
  qrn_transport_imple_param_t param{};
  // Guards the pointer: sends, receives and options use the socket under the
  // shared lock; stop, lost connections and release swap it out under the
  // exclusive one.
  osm::SharedMutex sock_lock;
  osm_sock_t* sock OSM_GUARDED_BY(sock_lock) = nullptr;
  osm_iov_t* iov = nullptr;  // one entry over rx
  uint8_t rx[QRN_TRANSPORT_TCP_MAX_PKT_SIZE];
  osm_sockaddr_t rx_addr{};
  // Serialises state changes with their notifications (in the order taken)
  // and start with the connect completion; guards remote. `state` and
  // `receiving` are atomics that completions read without it.
  osm::RecursiveMutex state_lock;
  osm_sockaddr_t remote OSM_GUARDED_BY(state_lock){};  // the server, set by start
  std::atomic<uint32_t> state{QRN_TRANSPORT_STATE_IDLE};
  // True while the pending connect holds its reference on the object; taken
  // back exactly once, by the completion or by whoever abandons the connect.
  std::atomic<bool> connect_ref{false};
  // True from the completed connect, when the first receive is posted, until
  // the connection goes: a completed receive posts the next one only while
  // set. Changed under state_lock; disconnect clears it before it shuts the
  // socket down, and completions read it under sock_lock.
  std::atomic<bool> receiving{false};
  qrn_transport_state_handlers handlers;
  osm_mempool_t* pool = nullptr;  // send blocks
  qrn_transport_recv_target recv;
};

// One queued send: a pool block.
struct send_block {
  qrn_transport_tcp_t* owner;  // retained while the block is queued
  uint8_t data[QRN_TRANSPORT_TCP_MAX_PKT_SIZE];
  uint64_t length;
};
static_assert(sizeof(send_block) == 1520, "send blocks are 1520 bytes");

qrn_transport_tcp_t* tcp_of(qrn_transport_imple_t* handle) {
  return handle ? static_cast<qrn_transport_tcp_t*>(handle->imple) : nullptr;
}

bool tcp_retain(qrn_transport_tcp_t* t) { return osm_obj_retain_default(t); }
void tcp_release(qrn_transport_tcp_t* t) { osm_obj_release_default(t); }
// A reference for the rest of the calling function; empty when t is dying.
osm_obj_ref<qrn_transport_tcp_t> tcp_hold(qrn_transport_tcp_t* t) {
  return osm_obj_ref<qrn_transport_tcp_t>::take(t, "dflt-user", "--", __LINE__);
}

void set_state(qrn_transport_tcp_t* t, uint32_t state) {
  osm::RecursiveMutexLock g(t->state_lock);
  t->state.store(state, std::memory_order_release);
  t->handlers.notify(state);
}

void forget_sock(qrn_transport_tcp_t* t) {
  osm_sock_t* s;
  {
    osm::WriterLock g(t->sock_lock);
    s = t->sock;
    t->sock = nullptr;
  }
  osm_sock_release(s);
}

void drop_connect_ref(qrn_transport_tcp_t* t) {
  if (t->connect_ref.exchange(false, std::memory_order_acq_rel)) tcp_release(t);
}

const char* sock_label(qrn_transport_tcp_t* t) {
  osm::ReaderLock g(t->sock_lock);
  return t->sock ? osm_sock_get_label(t->sock) : "none";
}

bool soft_error(const osm_sys_err_t& e) {
  return e.kind != OSM_SYS_ERR_SYSTEM || e.code == EINTR || e.code == EAGAIN || e.code == EINPROGRESS ||
         e.code == EWOULDBLOCK;
}

void sock_finalizer(void* context) { tcp_release(static_cast<qrn_transport_tcp_t*>(context)); }

void recv_stream(int64_t bytes, osm_sys_err_t err, void* context);

// Posts a receive of up to 1500 bytes.
int32_t post_recv(qrn_transport_tcp_t* t, osm_sys_err_t* err) OSM_REQUIRES_SHARED(t->sock_lock) {
  osm_iov_set_buffer(t->iov, 0, t->rx, sizeof(t->rx));
  t->rx_addr.len = sizeof(t->rx_addr.addr);
  return osm_sock_recv_async(t->sock, t->iov, &t->rx_addr, err);
}

bool create_sock(qrn_transport_tcp_t* t, osm_error_t* err) {
  if (!tcp_retain(t)) {
    if (err) osm_error_set(err, 500, -2, "tcp transport is already releasing");
    return false;
  }
  char label[80];
  osm_snprintf(label, sizeof(label), "tcp-sock-[%s]", t->name);
  osm_sys_err_t e{0, 0};
  const char* fail = nullptr;
  osm_sock_t* s = osm_sock_create(label, t->queue, t->param.local.addr.sa.sa_family, SOCK_STREAM, 0, &e);
  if (!s)
    fail = "tcp sock create failed";
  else if (!osm_sock_bind(s, &t->param.local, &e))
    fail = "tcp sock bind failed";
  else if (!osm_sock_set_nonblock(s, 0, &e))
    fail = "tcp sock blocking failed";
  else if (!osm_sock_set_tcp_nodelay(s, 1, &e))
    fail = "tcp nodelay failed";
  // No SIGPIPE: every send of the socket layer passes MSG_NOSIGNAL, so there
  // is no socket option to set here.
  else if (!osm_sock_set_sndtimeo(s, QRN_TRANSPORT_TCP_SEND_TIMEOUT_MS, &e))
    fail = "tcp send timeout set failed";
  if (fail) {
    if (err) osm_error_set(err, e.kind, e.code, "%s", fail);
    osm_sock_release(s);
    tcp_release(t);
    return false;
  }
  osm_sock_set_context(s, t);
  osm_sock_set_finalizer(s, sock_finalizer);
  osm::WriterLock g(t->sock_lock);
  t->sock = s;
  return true;
}

// The connection is gone (stop, end of stream, hard receive error).
void disconnect(qrn_transport_tcp_t* t) {
  t->receiving.store(false, std::memory_order_release);
  {
    osm::ReaderLock g(t->sock_lock);
    // Wakes a send blocked on a full buffer before the socket is released.
    if (t->sock) osm_sock_shutdown(t->sock, SHUT_RDWR, nullptr);
  }
  // The socket is gone before the state is reported: a handler that sends
  // hears "not found", and one that restarts gets a socket of its own.
  forget_sock(t);
  set_state(t, QRN_TRANSPORT_STATE_DISCONNETED);
  drop_connect_ref(t);
}

void connected_event_handler(osm_sys_err_t err, void* context) {
  auto* t = static_cast<qrn_transport_tcp_t*>(context);
  {
    osm::RecursiveMutexLock g(t->state_lock);
    // Stop abandoned this connect and took its reference back already.
    if (!t->connect_ref.exchange(false, std::memory_order_acq_rel)) return;
    if (err.kind != 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "tcp connection failed. err=%d.%d  sock=%s", err.kind, err.code, sock_label(t));
      forget_sock(t);
      set_state(t, QRN_TRANSPORT_STATE_DISCONNETED);
    } else {
      {
        osm::ReaderLock sg(t->sock_lock);
        osm_sock_set_recv_handler(t->sock, recv_stream);
      }
      t->receiving.store(true, std::memory_order_release);
      set_state(t, QRN_TRANSPORT_STATE_CONNECTED);
      OSM_LOG(OSM_LOG_INFO, kTag, "connection is accepted from server. tp:%s", t->name);
      osm::ReaderLock sg(t->sock_lock);
      osm_sys_err_t e{0, 0};
      if (t->sock && post_recv(t, &e) != 0)
        OSM_LOG(OSM_LOG_MAJ, kTag, "cannot receive. err=%d.%d  sock=%s", e.kind, e.code, osm_sock_get_label(t->sock));
    }
  }
  tcp_release(t);
}

void recv_stream(int64_t bytes, osm_sys_err_t err, void* context) {
  auto* t = static_cast<qrn_transport_tcp_t*>(context);
  auto hold = tcp_hold(t);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process tcp receive, tcp is being released");
    return;
  }
  osm_sockaddr_t server;
  {
    osm::RecursiveMutexLock g(t->state_lock);
    server = t->remote;
  }
  bool lost = false;
  if (bytes == 0) {
    char text[64];
    osm_sockaddr_to_str(&server, text, sizeof(text));
    OSM_LOG(OSM_LOG_INFO, kTag, "received EOF from %s", text);
    lost = true;
  } else if (bytes < 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot receive. err=%d.%d", err.kind, err.code);
    if (!soft_error(err)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "[tcp:%s] cannot continue receiving", t->name);
      lost = true;
    }
  } else {
    t->recv.deliver(&server, t->rx, static_cast<size_t>(bytes));
    t->rx_addr.len = sizeof(t->rx_addr.addr);
  }
  if (lost) {
    // The connection cannot carry anything more: say so, so that the owner
    // can start it again.
    osm::RecursiveMutexLock g(t->state_lock);
    if (t->state.load() == QRN_TRANSPORT_STATE_CONNECTED) disconnect(t);
  } else {
    // The next receive only while the connection is up: disconnect clears
    // the flag before it shuts the socket down and lets it go.
    osm::ReaderLock g(t->sock_lock);
    osm_sys_err_t e{0, 0};
    if (t->sock && t->receiving.load(std::memory_order_acquire) && post_recv(t, &e) != 0)
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot continue receiving. err=%d.%d  sock=%s", e.kind, e.code,
              osm_sock_get_label(t->sock));
  }
}

void send_op(void* arg) {
  auto* b = static_cast<send_block*>(arg);
  qrn_transport_tcp_t* t = b->owner;
  uint32_t st = t->state.load(std::memory_order_acquire);
  if (st == QRN_TRANSPORT_STATE_CONNECTED) {
    osm_sys_err_t e{OSM_SYS_ERR_SYSTEM, EBADF};
    int64_t n = -1;
    {
      osm::ReaderLock g(t->sock_lock);
      // A connected stream socket sends to its peer: no address is given.
      if (t->sock) n = osm_sock_send_buff_sync(t->sock, b->data, b->length, nullptr, &e);
    }
    if (n != static_cast<int64_t>(b->length)) {
      osm_sockaddr_t server;
      {
        osm::RecursiveMutexLock g(t->state_lock);
        server = t->remote;
      }
      char to[64];
      osm_sockaddr_to_str(&server, to, sizeof(to));
      OSM_LOG(OSM_LOG_MAJ, kTag, "tcp[%s] send_buff failed(%d.%d). ret=%zd  tx_sz=%zu  to=%s", t->name, e.kind, e.code,
              static_cast<ssize_t>(n), static_cast<size_t>(b->length), to);
    }
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp[%s] send failed. tp is not connected. st=%s  tx_sz=%zu", t->name,
            qrn_transport_state_get_name(st), static_cast<size_t>(b->length));
  }
  osm_mempool_free(b);
  tcp_release(t);
}

void handle_obj_release(void* arg) {
  auto* h = static_cast<qrn_transport_imple_t*>(arg);
  auto* t = tcp_of(h);
  uint32_t st = t->state.load(std::memory_order_acquire);
  if (st != QRN_TRANSPORT_STATE_IDLE && st != QRN_TRANSPORT_STATE_DISCONNETED) qrn_transport_tcp_stop(h);
  // A socket that was never started still holds a reference on the object.
  forget_sock(t);
  drop_connect_ref(t);
  OSM_LOG(OSM_LOG_INFO, kTag, "tp imple is released[%s]", t->name);
  tcp_release(t);
  osm_mem_release(h);
}

int32_t tcp_reserved(qrn_transport_imple_t*) { return QRN_ERR_RSC_NOT_FOUND; }
size_t tcp_max_pkt_size(void) { return QRN_TRANSPORT_TCP_MAX_PKT_SIZE; }
bool tcp_handle_retain(qrn_transport_imple_t* h) { return qrn_transport_imple_retain(h); }
void tcp_handle_release(qrn_transport_imple_t* h) { qrn_transport_imple_release(h); }

uint32_t tcp_get_state(qrn_transport_imple_t* h) {
  auto* t = tcp_of(h);
  return t ? t->state.load(std::memory_order_acquire) : QRN_TRANSPORT_STATE_DISCONNETED;
}

void tcp_unregister_state_handler(qrn_transport_imple_t* h, qrn_transport_imple_state_fn fn, void* context) {
  if (auto* t = tcp_of(h)) t->handlers.remove(fn, context);
}

void tcp_set_recv_handler(qrn_transport_imple_t* h, qrn_transport_imple_recv_fn fn, void* context) {
  if (auto* t = tcp_of(h)) t->recv.set(fn, context);
}

osm_workqueue_t* tcp_get_workqueue(qrn_transport_imple_t* h) {
  auto* t = tcp_of(h);
  return t ? t->queue : nullptr;
}

const qrn_transport_imple_ops_t kOps = {
    qrn_transport_tcp_create,
    qrn_transport_tcp_start,
    qrn_transport_tcp_stop,
    tcp_reserved,
    qrn_transport_tcp_get_addr,
    tcp_max_pkt_size,
    qrn_transport_tcp_send,
    tcp_handle_release,
    tcp_handle_retain,
    tcp_get_state,
    qrn_transport_tcp_add_state_handler,
    tcp_unregister_state_handler,
    tcp_set_recv_handler,
    tcp_get_workqueue,
};

}  // namespace

void qrn_transport_tcp_add_state_handler(qrn_transport_imple_t* handle, qrn_transport_imple_state_fn fn,
                                         void* context) {
  auto* t = tcp_of(handle);
  if (!t) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (!t->handlers.add(fn, context)) OSM_LOG_ASSERT("cannot allocate memory for tcp transport state handler");
}

qrn_transport_imple_t* qrn_transport_tcp_create(const qrn_transport_imple_param_t* param, osm_error_t* err) {
  if (!param) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (param->queue && !osm_workqueue_retain(param->queue)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create tcp, given workqueue(%p) retain failed", static_cast<void*>(param->queue));
    if (err) osm_error_set(err, 500, -2, "workqueue retain fail");
    return nullptr;
  }
  auto* h = static_cast<qrn_transport_imple_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_transport_imple_t)));
  void* mem = osm_mem_calloc(nullptr, alignof(qrn_transport_tcp_t), 1, sizeof(qrn_transport_tcp_t));
  if (!h || !mem) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate memory for tcp tp");
    if (err) osm_error_set(err, 500, -4, "cannot allocate memory for tcp tp");
    osm_mem_release(h);
    osm_mem_release(mem);
    if (param->queue) osm_workqueue_release(param->queue);
    return nullptr;
  }
  auto* t = new (mem) qrn_transport_tcp_t();
  t->param = *param;
  osm_snprintf(t->name, sizeof(t->name), "t(a:%d,%p)", param->local.addr.sa.sa_family, mem);
  osm_obj_init(t, t->name, qrn_transport_tcp_obj_release, t);
  osm_obj_init(h, t->name, handle_obj_release, h);
  h->imple = t;

  t->queue = param->queue ? param->queue : osm_workqueue_create(nullptr, t->name, OSM_WQ_PRIO_DEFAULT);
  t->param.queue = t->queue;
  const char* fail = nullptr;
  if (!t->queue) {
    fail = "cannot create workqueue for tcp tp";
  } else if (!(t->pool = _osm_mempool_pool_create(t->name, nullptr, kPoolGrowth, sizeof(send_block)))) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create tx pool. tcp[%s]", t->name);
    fail = "cannot create tx pool";
  } else if (!(t->send_queue = osm_workqueue_create(nullptr, t->name, OSM_WQ_PRIO_DEFAULT))) {
    fail = "cannot create send workqueue for tcp tp";
  } else if (!(t->iov = _osm_iov_create(nullptr, 1))) {
    fail = "cannot allocate memory for tcp tp";
  }
  if (fail) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "%s", fail);
    if (err) osm_error_set(err, 500, -4, "%s", fail);
    qrn_transport_imple_release(h);
    return nullptr;
  }
  if (!create_sock(t, err)) {
    qrn_transport_imple_release(h);
    return nullptr;
  }
  t->recv.set(param->recv_handler, param->context);
  OSM_LOG(OSM_LOG_INFO, kTag, "transport imple[%s] is created", t->name);
  return h;
}

const qrn_transport_imple_ops_t* qrn_transport_tcp_get_imple(void) { return &kOps; }

int32_t qrn_transport_tcp_get_addr(qrn_transport_imple_t* handle, osm_sockaddr_t* out) {
  auto* t = tcp_of(handle);
  if (!t || !out) {
    OSM_LOG_ASSERT("invalid param for get_addr, addr is null");
    return QRN_ERR_INVALID_PARAM;
  }
  osm::ReaderLock g(t->sock_lock);
  if (!t->sock) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "get_addr failed. sock is already released. tp=%s", t->name);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  osm_sys_err_t e{0, 0};
  if (!osm_sock_get_local_addr(t->sock, out, &e)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "get_addr getsockname failed(%d.%d) for tp=%s", e.kind, e.code, t->name);
    return QRN_ERR_NET_IO_FAIL;
  }
  return QRN_ERR_OK;
}

void qrn_transport_tcp_obj_release(void* arg) {
  auto* t = static_cast<qrn_transport_tcp_t*>(arg);
  // The last reference: nothing else holds sock_lock any more, and it is
  // taken so that the analysis sees every access alike.
  osm_sock_t* s;
  {
    osm::WriterLock g(t->sock_lock);
    s = std::exchange(t->sock, nullptr);
  }
  if (s) osm_sock_release(s);
  osm_iov_release(t->iov);
  t->handlers.clear();
  if (t->pool) osm_mempool_release(t->pool);
  if (t->send_queue) osm_workqueue_release(t->send_queue);
  if (t->queue) osm_workqueue_release(t->queue);
  OSM_LOG(OSM_LOG_INFO, kTag, "tcp is released[%s]", t->name);
  t->~qrn_transport_tcp_t();
  osm_mem_release(t);
}

int32_t qrn_transport_tcp_send(qrn_transport_imple_t* handle, const osm_sockaddr_t* /*to*/, const uint8_t* data,
                               size_t length) {
  auto* t = tcp_of(handle);
  if (!t || (!data && length)) {
    OSM_LOG_ASSERT_EMPTY();
    return QRN_ERR_INVALID_PARAM;
  }
  if (length > QRN_TRANSPORT_TCP_MAX_PKT_SIZE) {
    OSM_LOG_ASSERT("cannot send through tcp[%s], size too big(%zubytes)", t->name, length);
    return QRN_ERR_BUFF_TOO_SHORT;
  }
  {
    osm::ReaderLock g(t->sock_lock);
    if (!t->sock) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot send through tcp, sock is already released. tcp=%s", t->name);
      return QRN_ERR_RSC_NOT_FOUND;
    }
  }
  auto* b = static_cast<send_block*>(_osm_mempool_malloc(t->pool));
  if (!b) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp[%s] no send block", t->name);
    return QRN_ERR_MEM_FAIL;
  }
  if (!tcp_retain(t)) {
    osm_mempool_free(b);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  b->owner = t;
  if (length) memcpy(b->data, data, length);
  b->length = length;
  osm_workqueue_async(t->send_queue, send_op, b);
  return QRN_ERR_OK;
}

int32_t qrn_transport_tcp_start(qrn_transport_imple_t* handle, const osm_sockaddr_t* server, uint64_t connect_now) {
  auto* t = tcp_of(handle);
  if (!t || !server) {
    OSM_LOG_ASSERT("cannot connect tcp, conn_addr is null");
    return QRN_ERR_INVALID_PARAM;
  }
  osm::RecursiveMutexLock g(t->state_lock);
  uint32_t st = t->state.load();
  if (st == QRN_TRANSPORT_STATE_CONNECTING || st == QRN_TRANSPORT_STATE_CONNECTED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp is already connected or connecting. tcp=%s", t->name);
    return QRN_ERR_OK;
  }
  if (!tcp_retain(t)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp cannot start, tcp obj is being released");
    return QRN_ERR_RSC_NOT_FOUND;
  }
  bool have_sock;
  {
    osm::ReaderLock sg(t->sock_lock);
    have_sock = t->sock != nullptr;
  }
  osm_error_t cerr{};
  if (!have_sock && !create_sock(t, &cerr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp[%s] sock creation failed. err=%s", t->name, cerr.text);
    tcp_release(t);
    return QRN_ERR_NET_IO_FAIL;
  }
  t->remote = *server;
  const bool now = (connect_now & 0xff) != 0;
  t->connect_ref.store(true, std::memory_order_release);
  osm_sys_err_t e{0, 0};
  bool ok;
  {
    osm::ReaderLock sg(t->sock_lock);
    if (now) {
      // The socket is in blocking mode: the connect ends here, done or failed.
      ok = osm_sock_connect_sync(t->sock, server, &e);
    } else {
      osm_sock_set_connect_handler(t->sock, connected_event_handler);
      ok = osm_sock_connect_async(t->sock, server, &e);
    }
  }
  if (!ok) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "tcp sock connect failed. err=%d.%d sock=%s", e.kind, e.code, sock_label(t));
    drop_connect_ref(t);
    return QRN_ERR_NET_IO_FAIL;
  }
  char text[64];
  osm_sockaddr_to_str(server, text, sizeof(text));
  OSM_LOG(OSM_LOG_INFO, kTag, "tcp connection requested to [%s]  addr_len=%u", text, server->len);
  set_state(t, QRN_TRANSPORT_STATE_CONNECTING);
  if (now) connected_event_handler(osm_sys_err_t{0, 0}, t);
  return QRN_ERR_OK;
}

void qrn_transport_tcp_stop(qrn_transport_imple_t* handle) {
  auto* t = tcp_of(handle);
  if (!t) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm::RecursiveMutexLock g(t->state_lock);
  uint32_t st = t->state.load();
  if (st == QRN_TRANSPORT_STATE_CONNECTING || st == QRN_TRANSPORT_STATE_CONNECTED) {
    disconnect(t);
    OSM_LOG(OSM_LOG_INFO, kTag, "tcp transport stopped. tp=%s", t->name);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "tcp transport is not connected. state=%s  tp=%s", qrn_transport_state_get_name(st), t->name);
  }
}
