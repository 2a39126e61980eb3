#include "runtime/osm_sock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/osm_iocp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_workqueue.h"

constexpr char kTag[] = "SOCK";

struct osm_sock {
  // Guards fd, users and deferred_fd: an operation that is using the
  // descriptor keeps release from closing it under its feet (where the
  // number could be reused by another socket); release then leaves the close
  // to the last such user.
  osm::Mutex lock;
  int fd OSM_GUARDED_BY(lock) = -1;           // -1 after release
  int users OSM_GUARDED_BY(lock) = 0;         // operations using fd right now
  int deferred_fd OSM_GUARDED_BY(lock) = -1;  // released while in use: closed by the last user

  std::atomic<int32_t> io_refs{0};       // owner + posted operations + operations in progress
  std::atomic<int32_t> recv_pending{0};  // 1 while a receive is posted
  osm_workqueue_t* queue = nullptr;      // retained; null for a blocking socket
  void* context = nullptr;
  osm_sock_finalizer_fn finalizer = nullptr;
  // Cleared by release on the owner's thread while a completion may be
  // reading them on the queue.
  std::atomic<osm_sock_recv_handler_fn> recv_handler{nullptr};
  std::atomic<osm_sock_connect_handler_fn> connect_handler{nullptr};
  osm_iov_t* recv_iov = nullptr;       // the posted receive's vector (held only while posting)
  osm_sockaddr_t* recv_from = nullptr;  // receives the posted receive's source address
  osm_sock_ovl_t connect_ovl{};
  osm_sock_ovl_t recv_ovl{};
  uint32_t recv_flags = 0;
  void* recv_buf = nullptr;  // freed with the socket when set
  char label[1] = "";        // allocated with room for the whole label
};

namespace {

void set_err(osm_sys_err_t* err, int code) {
  if (err) *err = {OSM_SYS_ERR_SYSTEM, osm_sock_errno_from_wsa(code)};
}

bool associated(const osm_sock_t* s) { return s->queue != nullptr; }

void close_descriptor(int fd, bool assoc) {
  if (fd < 0) return;
  if (assoc)
    osm_iocp_close_handle(fd, nullptr);
  else
    close(fd);  // never retried: the descriptor is gone even on EINTR
}

void drop_ref(osm_sock_t* s) {
  if (s->io_refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (s->queue) osm_workqueue_release(s->queue);
  if (s->recv_buf) osm_mem_release(s->recv_buf);
  if (s->finalizer) s->finalizer(s->context);
  s->~osm_sock();
  osm_mem_release(s);
}

// Holds the descriptor (and a reference on the record) for one operation.
class fd_use {
 public:
  explicit fd_use(osm_sock_t* s) : s_(s) {
    osm::MutexLock g(s->lock);
    if (s->fd < 0) return;
    fd_ = s->fd;
    ++s->users;
    s->io_refs.fetch_add(1, std::memory_order_relaxed);
  }
  ~fd_use() {
    if (fd_ < 0) return;
    int to_close = -1;
    {
      osm::MutexLock g(s_->lock);
      if (--s_->users == 0 && s_->deferred_fd >= 0) {
        to_close = s_->deferred_fd;
        s_->deferred_fd = -1;
      }
    }
    close_descriptor(to_close, associated(s_));
    drop_ref(s_);
  }
  fd_use(const fd_use&) = delete;
  fd_use& operator=(const fd_use&) = delete;

  // The descriptor, or -1 (with EBADF in *err) once the socket was released.
  int fd(osm_sys_err_t* err) const {
    if (fd_ < 0) set_err(err, EBADF);
    return fd_;
  }

 private:
  osm_sock_t* s_;
  int fd_ = -1;
};

bool set_int_option(osm_sock_t* s, int level, int name, int value, osm_sys_err_t* err) {
  if (!s) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(s);
  int fd = use.fd(err);
  if (fd < 0) return false;
  if (setsockopt(fd, level, name, &value, sizeof(value)) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}

// Sets a buffer size; where the platform caps it below the request, forces
// the exact size when the process is allowed to (the kernel reports twice
// the size it keeps for bookkeeping).
bool set_buffer_size(osm_sock_t* s, int name, int force_name, int32_t bytes, osm_sys_err_t* err) {
  if (!set_int_option(s, SOL_SOCKET, name, bytes, err)) return false;
  fd_use use(s);
  int fd = use.fd(nullptr);
  int got = 0;
  socklen_t len = sizeof(got);
  if (fd >= 0 && getsockopt(fd, SOL_SOCKET, name, &got, &len) == 0 && got / 2 < bytes)
    setsockopt(fd, SOL_SOCKET, force_name, &bytes, sizeof(bytes));
  return true;
}

void post_recv(osm_sock_t* s) {
  osm_iov_t* iov = s->recv_iov;
  osm_sockaddr_t* from = s->recv_from;
  s->io_refs.fetch_add(1, std::memory_order_relaxed);
  osm_sock_ovl_t* rec = &s->recv_ovl;
  memset(static_cast<void*>(rec), 0, sizeof(*rec));
  rec->queue = s->queue;
  rec->handler = osm_sock_recv_completed;
  rec->sock = s;
  s->recv_flags = 0;
  if (from) from->len = sizeof(from->addr);  // the room the platform may fill

  int code = 0;
  w32::CompletionPacket done;
  w32::IoResult r = w32::IoResult::kFailed;
  {
    fd_use use(s);
    w32::CompletionPort* port = osm_iocp_get_port();
    if (use.fd(nullptr) < 0)
      code = EBADF;
    else if (!port)
      code = ENOMEM;
    else
      r = port->RecvFrom(use.fd(nullptr), iov->entries, iov->count, from ? &from->addr.sa : nullptr,
                         from ? reinterpret_cast<socklen_t*>(&from->len) : nullptr, &rec->ov, &code, &done);
  }
  if (r == w32::IoResult::kFailed) {
    // Failures at once reach the handler on the queue like any completion.
    rec->bytes = 0;
    rec->status = code;
    osm_workqueue_async(s->queue, osm_sock_recv_completed, rec);
  } else if (r == w32::IoResult::kCompleted && done.overlapped) {
    // Done at once and the port skipped itself: the completion goes
    // straight to the queue.
    rec->bytes = done.bytes;
    rec->status = done.status;
    osm_workqueue_async(s->queue, osm_sock_recv_completed, rec);
  }
  // The port copied the entries; the buffers themselves stay the caller's
  // until the completion. The record may already be reused by the next
  // receive here, so only the local vector pointer is touched.
  osm_iov_release(iov);
}

}  // namespace

bool osm_sock_bind(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err) {
  if (!sock || !addr) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  if (bind(fd, &addr->addr.sa, addr->len) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}

bool osm_sock_connect_async(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err) {
  if (!sock || !addr) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (!sock->queue) {
    OSM_LOG_ASSERT("sock->queue is null");
    return false;
  }
  osm_sock_ovl_t* rec = &sock->connect_ovl;
  memset(static_cast<void*>(rec), 0, sizeof(*rec));
  rec->queue = sock->queue;
  rec->handler = osm_sock_connect_completed;
  rec->sock = sock;
  sock->io_refs.fetch_add(1, std::memory_order_relaxed);

  int code = 0;
  w32::CompletionPacket done;
  w32::IoResult r = w32::IoResult::kFailed;
  {
    fd_use use(sock);
    w32::CompletionPort* port = osm_iocp_get_port();
    if (use.fd(nullptr) < 0)
      code = EBADF;
    else if (!port)
      code = ENOMEM;
    else
      r = port->Connect(use.fd(nullptr), &addr->addr.sa, addr->len, &rec->ov, &code, &done);
  }
  if (r == w32::IoResult::kCompleted && done.overlapped) {
    rec->bytes = 0;
    rec->status = done.status;
    osm_workqueue_async(sock->queue, osm_sock_connect_completed, rec);
  }
  if (r != w32::IoResult::kFailed) return true;
  set_err(err, code);
  drop_ref(sock);
  return false;
}

void osm_sock_connect_completed(void* record) {
  auto* rec = static_cast<osm_sock_ovl_t*>(record);
  if (!rec) {
    OSM_LOG_ASSERT("Fail to complete connect, sock_overlapped is null");
    return;
  }
  osm_sock_t* s = rec->sock;
  if (!s) {
    OSM_LOG_ASSERT("Fail to complete connect, sock is null");
    return;
  }
  if (rec->status == OSM_IOCP_STATUS_ABORTED) {
    // Only a release cancels; its owner is told nothing more.
    OSM_LOG(OSM_LOG_INFO, kTag, "connect is cancelled, label=%s", osm_sock_get_label(s));
  } else {
    osm_sys_err_t e{0, 0};
    if (rec->status != 0) e = {OSM_SYS_ERR_SYSTEM, osm_sock_errno_from_wsa(rec->status)};
    if (osm_sock_connect_handler_fn h = s->connect_handler.load(std::memory_order_acquire)) h(e, s->context);
  }
  drop_ref(s);
}

bool osm_sock_connect_sync(osm_sock_t* sock, const osm_sockaddr_t* addr, osm_sys_err_t* err) {
  if (!sock || !addr) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  if (connect(fd, &addr->addr.sa, addr->len) == 0) return true;
  int e = errno;
  if (e == EINTR) {
    // The connect goes on after an interruption: wait for its outcome.
    struct pollfd p {fd, POLLOUT, 0};
    int n;
    do {
      n = poll(&p, 1, -1);
    } while (n < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    if (n > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) return true;
    e = soerr ? soerr : errno;
  }
  set_err(err, e);
  return false;
}

osm_sock_t* osm_sock_create(const char* label, osm_workqueue_t* queue, int family, int type, int protocol,
                            osm_sys_err_t* err) {
  int fd = socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    set_err(err, errno);
    return nullptr;
  }
  osm_sock_t* s = osm_sock_create_from_descriptor(fd, label, queue, err);
  if (!s) close(fd);
  return s;
}

osm_sock_t* osm_sock_create_from_descriptor(int descriptor, const char* label, osm_workqueue_t* queue,
                                            osm_sys_err_t* err) {
  if (descriptor < 0) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (!label) label = "";
  size_t label_len = strlen(label);
  void* mem = osm_mem_calloc(nullptr, alignof(osm_sock_t), 1, sizeof(osm_sock_t) + label_len);
  if (!mem) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "memory allocation failed, could not create socket.");
    if (err) *err = {OSM_SYS_ERR_SYSTEM, ENOMEM};
    return nullptr;
  }
  auto* s = new (mem) osm_sock_t();
  memcpy(s->label, label, label_len + 1);
  {
    osm::MutexLock g(s->lock);  // not shared yet; taken so that every write of fd is checked alike
    s->fd = descriptor;
  }
  s->io_refs.store(1, std::memory_order_relaxed);
  if (queue) {
    // The queue is retained before the association: undoing an association
    // would close the caller's descriptor.
    if (!osm_workqueue_retain(queue)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fail to retain queue(%p)", static_cast<void*>(queue));
      s->~osm_sock();
      osm_mem_release(s);
      return nullptr;
    }
    if (!osm_iocp_associate(descriptor, err)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "fail to associate sock");
      osm_workqueue_release(queue);
      s->~osm_sock();
      osm_mem_release(s);
      return nullptr;
    }
    // Operations that complete at once post their completion to the queue
    // themselves, one hop less than through the port's loop.
    osm_iocp_get_port()->SetSkipOnSuccess(descriptor, true, nullptr);
    s->queue = queue;
  }
  return s;
}

int32_t osm_sock_errno_from_wsa(int32_t error) { return error; }

int osm_sock_get_descriptor(osm_sock_t* sock) {
  if (!sock) return -1;
  osm::MutexLock g(sock->lock);
  return sock->fd;
}

const char* osm_sock_get_label(osm_sock_t* sock) {
  if (!sock) return nullptr;
  return sock->label[0] ? sock->label : "_nolabel";
}

bool osm_sock_get_local_addr(osm_sock_t* sock, osm_sockaddr_t* addr, osm_sys_err_t* err) {
  if (!sock || !addr) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  addr->len = sizeof(addr->addr);
  if (getsockname(fd, &addr->addr.sa, reinterpret_cast<socklen_t*>(&addr->len)) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}

int32_t osm_sock_recv_async(osm_sock_t* sock, osm_iov_t* iov, osm_sockaddr_t* from, osm_sys_err_t* err) {
  if (!sock) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (!sock->queue) {
    OSM_LOG_ASSERT("sock->queue is null");
    return -1;
  }
  if (!sock->recv_handler.load(std::memory_order_acquire)) {
    OSM_LOG_ASSERT("sock->recv_handler is null");
    return -1;
  }
  if (!iov) {
    OSM_LOG_ASSERT("iov is null");
    return -1;
  }
  int32_t idle = 0;
  if (!sock->recv_pending.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) {
    if (err) *err = {OSM_SYS_ERR_SYSTEM, EAGAIN};
    return -1;
  }
  if (!osm_iov_retain(iov)) {
    sock->recv_pending.store(0, std::memory_order_release);
    if (err) *err = {OSM_SYS_ERR_SYSTEM, ENOBUFS};
    return -1;
  }
  sock->recv_iov = iov;
  sock->recv_from = from;
  post_recv(sock);
  return 0;
}

int32_t osm_sock_recv_buff_async(osm_sock_t* sock, void* buf, size_t length, osm_sockaddr_t* from,
                                 osm_sys_err_t* err) {
  osm_iov_t* iov = _osm_iov_create(nullptr, 1);
  if (!iov) {
    OSM_LOG_ASSERT("iov is null");
    return -1;
  }
  osm_iov_set_buffer(iov, 0, buf, length);
  int32_t rc = osm_sock_recv_async(sock, iov, from, err);
  osm_iov_release(iov);  // a posted receive no longer needs it
  return rc;
}

void osm_sock_recv_completed(void* record) {
  auto* rec = static_cast<osm_sock_ovl_t*>(record);
  if (!rec) {
    OSM_LOG_ASSERT("Fail to complete recv, sock_overlapped is null");
    return;
  }
  osm_sock_t* s = rec->sock;
  if (!s) {
    OSM_LOG_ASSERT("Fail to complete recv, sock is null");
    return;
  }
  if (s->recv_pending.exchange(0, std::memory_order_acq_rel) != 1)
    OSM_LOG_ASSERT("unexpected state at recv async");
  if (rec->status != OSM_IOCP_STATUS_ABORTED) {
    if (osm_sock_recv_handler_fn h = s->recv_handler.load(std::memory_order_acquire)) {
      if (rec->status == 0)
        h(rec->bytes, osm_sys_err_t{0, 0}, s->context);
      else
        h(-1, osm_sys_err_t{OSM_SYS_ERR_SYSTEM, osm_sock_errno_from_wsa(rec->status)}, s->context);
    }
  }
  drop_ref(s);
}

void osm_sock_release(osm_sock_t* sock) {
  if (!sock) return;
  sock->recv_handler.store(nullptr, std::memory_order_release);
  sock->connect_handler.store(nullptr, std::memory_order_release);
  int to_close = -1;
  {
    osm::MutexLock g(sock->lock);
    if (sock->fd >= 0) {
      if (associated(sock)) {
        int code = 0;
        w32::CompletionPort* port = osm_iocp_get_port();
        if (port && !port->Cancel(sock->fd, &code))
          OSM_LOG(OSM_LOG_MIN, kTag, "Fail to cancel socket io, errno=%lu", static_cast<unsigned long>(code));
      }
      if (sock->users > 0) {
        // Wake an operation blocked on it; the last user closes it.
        shutdown(sock->fd, SHUT_RDWR);
        sock->deferred_fd = sock->fd;
      } else {
        to_close = sock->fd;
      }
      sock->fd = -1;
    }
  }
  close_descriptor(to_close, associated(sock));
  drop_ref(sock);
}

int64_t osm_sock_send_buff_sync(osm_sock_t* sock, const void* buf, size_t length, const osm_sockaddr_t* to,
                                osm_sys_err_t* err) {
  osm_iov_buf_t entry{const_cast<void*>(buf), length};
  osm_iov_t one{};
  one.count = 1;
  one.entries = &entry;
  return osm_sock_send_sync(sock, &one, to, err);
}

int64_t osm_sock_send_sync(osm_sock_t* sock, osm_iov_t* iov, const osm_sockaddr_t* to, osm_sys_err_t* err) {
  if (!sock || !iov) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return -1;
  struct msghdr msg {};
  msg.msg_iov = iov->entries;
  msg.msg_iovlen = static_cast<size_t>(iov->count);
  if (to) {
    msg.msg_name = const_cast<struct sockaddr*>(&to->addr.sa);
    msg.msg_namelen = to->len;
  }
  ssize_t n;
  do {
    n = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    set_err(err, errno);
    return -1;
  }
  return n;
}

void osm_sock_set_connect_handler(osm_sock_t* sock, osm_sock_connect_handler_fn handler) {
  if (sock) sock->connect_handler.store(handler, std::memory_order_release);
}

void osm_sock_set_context(osm_sock_t* sock, void* context) {
  if (sock) sock->context = context;
}

void osm_sock_set_finalizer(osm_sock_t* sock, osm_sock_finalizer_fn finalizer) {
  if (sock) sock->finalizer = finalizer;
}

bool osm_sock_set_nonblock(osm_sock_t* sock, int32_t flag, osm_sys_err_t* err) {
  if (!sock) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flag ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}

bool osm_sock_set_rcvbuf(osm_sock_t* sock, int32_t bytes, osm_sys_err_t* err) {
  return set_buffer_size(sock, SO_RCVBUF, SO_RCVBUFFORCE, bytes, err);
}

void osm_sock_set_recv_handler(osm_sock_t* sock, osm_sock_recv_handler_fn handler) {
  if (sock) sock->recv_handler.store(handler, std::memory_order_release);
}

bool osm_sock_set_sndbuf(osm_sock_t* sock, int32_t bytes, osm_sys_err_t* err) {
  return set_buffer_size(sock, SO_SNDBUF, SO_SNDBUFFORCE, bytes, err);
}

bool osm_sock_set_sndtimeo(osm_sock_t* sock, int32_t milliseconds, osm_sys_err_t* err) {
  if (!sock) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  struct timeval tv {};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}

bool osm_sock_set_tcp_nodelay(osm_sock_t* sock, int32_t flag, osm_sys_err_t* err) {
  return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, flag == 1 ? 1 : 0, err);
}

bool osm_sock_shutdown(osm_sock_t* sock, int32_t how, osm_sys_err_t* err) {
  if (!sock) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  fd_use use(sock);
  int fd = use.fd(err);
  if (fd < 0) return false;
  if (shutdown(fd, how) != 0) {
    set_err(err, errno);
    return false;
  }
  return true;
}
