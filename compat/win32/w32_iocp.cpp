#include "w32_iocp.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace w32 {

static_assert(kStatusAborted == ECANCELED, "the aborted status is this platform's ECANCELED");

namespace {

constexpr uint64_t kWakeId = 0;  // epoll data of the wake-up eventfd
constexpr int kMaxEvents = 64;

void set_err(int* err, int value) {
  if (err) *err = value;
}

struct PendingRecv {
  Overlapped* ov = nullptr;
  std::vector<struct iovec> iov;  // copied when the receive starts
  struct sockaddr* from = nullptr;
  socklen_t* fromlen = nullptr;

  // Nothing pending; the vector keeps its room for the next receive.
  void Reset() {
    ov = nullptr;
    iov.clear();
    from = nullptr;
    fromlen = nullptr;
  }
};

// One associated descriptor. Guarded by its port's mutex; reached through a
// reference to the port's table, which the analysis cannot tie to that
// mutex, so the fields carry no annotation (the port's helpers that take a
// slot require the mutex instead).
struct Slot {
  int fd = -1;
  uint64_t id = 0;  // epoll data; never reused, so a stale event finds no slot
  uintptr_t key = 0;
  bool pollable = true;
  // Edge-triggered readiness: set by every EPOLLIN (or error) edge, cleared
  // when a receive finds nothing. Starts set, so that the first receive
  // looks for data that came before the registration.
  bool ready = true;
  bool out_armed = false;  // EPOLLOUT is in the registration (a connect is pending)
  bool skip_on_success = false;
  PendingRecv recv;
  Overlapped* connect = nullptr;
};

// Outcome of one receive attempt.
struct RecvAttempt {
  enum Kind { kAgain, kDone, kError } kind;
  uint32_t bytes;
  int status;  // for kDone: 0 or EMSGSIZE (datagram cut); for kError: errno
};

}  // namespace

struct CompletionPort::State {
  int epfd = -1;
  int wakefd = -1;

  kestov::Mutex mu;  // guards every member below and every descriptor's pending operations
  std::deque<CompletionPacket> packets KESTOV_GUARDED_BY(mu);
  std::unordered_map<int, Slot> slots KESTOV_GUARDED_BY(mu);      // by descriptor
  std::unordered_map<uint64_t, int> by_id KESTOV_GUARDED_BY(mu);  // epoll data -> descriptor
  uint64_t next_id KESTOV_GUARDED_BY(mu) = 1;
  int waiters KESTOV_GUARDED_BY(mu) = 0;         // threads blocked in epoll_wait
  bool wake_sent KESTOV_GUARDED_BY(mu) = false;  // the eventfd holds an unread wake-up


  ~State() {
    if (epfd >= 0) close(epfd);
    if (wakefd >= 0) close(wakefd);
  }

  void Push(const CompletionPacket& p) KESTOV_REQUIRES(mu) {
    packets.push_back(p);
    if (waiters > 0 && !wake_sent) {
      wake_sent = true;
      uint64_t one = 1;
      ssize_t n;
      do {
        n = write(wakefd, &one, sizeof(one));
      } while (n < 0 && errno == EINTR);
    }
  }

  void Complete(Slot& s, Overlapped* ov, uint32_t bytes, int status) KESTOV_REQUIRES(mu) {
    Push(CompletionPacket{bytes, s.key, ov, status});
  }

  // The registration: input edges always, output while a connect waits.
  // Input is edge-triggered, so a descriptor stays registered across
  // receives and no receive costs an epoll_ctl: an edge with no receive
  // pending only marks the slot ready for the next one.
  static uint32_t Events(bool out) { return EPOLLIN | EPOLLET | (out ? EPOLLOUT : 0u); }

  void ArmOut(Slot& s, bool want) KESTOV_REQUIRES(mu) {
    if (!s.pollable || s.out_armed == want) return;
    struct epoll_event e {};
    e.events = Events(want);
    e.data.u64 = s.id;
    epoll_ctl(epfd, EPOLL_CTL_MOD, s.fd, &e);
    s.out_armed = want;
  }

  RecvAttempt TryRecv(Slot& s) KESTOV_REQUIRES(mu) {
    struct msghdr msg {};
    msg.msg_iov = s.recv.iov.data();
    msg.msg_iovlen = s.recv.iov.size();
    if (s.recv.from) {
      msg.msg_name = s.recv.from;
      msg.msg_namelen = *s.recv.fromlen;
    }
    ssize_t n;
    do {
      n = recvmsg(s.fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) return {RecvAttempt::kAgain, 0, 0};
      return {RecvAttempt::kError, 0, e};
    }
    if (s.recv.from) *s.recv.fromlen = msg.msg_namelen;
    // A datagram larger than the buffers: the part that fitted, reported as cut.
    int status = (msg.msg_flags & MSG_TRUNC) ? EMSGSIZE : 0;
    return {RecvAttempt::kDone, static_cast<uint32_t>(n), status};
  }

  void OnReady(Slot& s, uint32_t events) KESTOV_REQUIRES(mu) {
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) s.ready = true;
    if (s.recv.ov && s.ready) {
      RecvAttempt a = TryRecv(s);
      if (a.kind == RecvAttempt::kAgain) {
        s.ready = false;  // the next edge brings the data
      } else {
        Overlapped* ov = s.recv.ov;
        s.recv.Reset();
        Complete(s, ov, a.bytes, a.status);
      }
    }
    if (s.connect && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int soerr = 0;
      socklen_t len = sizeof(soerr);
      if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
      if (soerr != 0 || (events & EPOLLOUT)) {
        Overlapped* ov = s.connect;
        s.connect = nullptr;
        ArmOut(s, false);
        Complete(s, ov, 0, soerr);
      }
    }
  }

  void AbortAll(Slot& s) KESTOV_REQUIRES(mu) {
    if (s.recv.ov) {
      Overlapped* ov = s.recv.ov;
      s.recv.Reset();
      Complete(s, ov, 0, kStatusAborted);
    }
    if (s.connect) {
      Overlapped* ov = s.connect;
      s.connect = nullptr;
      ArmOut(s, false);
      Complete(s, ov, 0, kStatusAborted);
    }
  }

  Slot* Find(int fd) KESTOV_REQUIRES(mu) {
    auto it = slots.find(fd);
    return it == slots.end() ? nullptr : &it->second;
  }
};

CompletionPort::CompletionPort(std::unique_ptr<State> state) : s_(std::move(state)) {}

CompletionPort::~CompletionPort() = default;

std::unique_ptr<CompletionPort> CompletionPort::Create(int* err) {
  auto st = std::make_unique<State>();
  st->epfd = epoll_create1(EPOLL_CLOEXEC);
  if (st->epfd < 0) {
    set_err(err, errno);
    return nullptr;
  }
  st->wakefd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st->wakefd < 0) {
    set_err(err, errno);
    return nullptr;
  }
  struct epoll_event e {};
  e.events = EPOLLIN;
  e.data.u64 = kWakeId;
  if (epoll_ctl(st->epfd, EPOLL_CTL_ADD, st->wakefd, &e) != 0) {
    set_err(err, errno);
    return nullptr;
  }
  return std::unique_ptr<CompletionPort>(new CompletionPort(std::move(st)));
}

bool CompletionPort::Associate(int fd, uintptr_t key, int* err) {
  if (fd < 0) {
    set_err(err, EBADF);
    return false;
  }
  kestov::MutexLock g(s_->mu);
  if (s_->Find(fd)) {
    set_err(err, EINVAL);
    return false;
  }
  Slot s;
  s.fd = fd;
  s.id = s_->next_id++;
  s.key = key;
  struct epoll_event e {};
  e.events = State::Events(false);
  e.data.u64 = s.id;
  if (epoll_ctl(s_->epfd, EPOLL_CTL_ADD, fd, &e) != 0) {
    if (errno != EPERM) {  // EPERM: a descriptor epoll cannot watch, such as a regular file
      set_err(err, errno);
      return false;
    }
    s.pollable = false;
  }
  s_->by_id.emplace(s.id, fd);
  s_->slots.emplace(fd, std::move(s));
  return true;
}

bool CompletionPort::Cancel(int fd, int* err) {
  kestov::MutexLock g(s_->mu);
  Slot* s = s_->Find(fd);
  if (!s) {
    set_err(err, ENOENT);
    return false;
  }
  s_->AbortAll(*s);
  return true;
}

bool CompletionPort::Close(int fd, int* err) {
  kestov::MutexLock g(s_->mu);
  if (Slot* s = s_->Find(fd)) {
    s_->AbortAll(*s);
    if (s->pollable) epoll_ctl(s_->epfd, EPOLL_CTL_DEL, fd, nullptr);
    s_->by_id.erase(s->id);
    s_->slots.erase(fd);
  }
  // Closed under the lock: no other thread can start an operation on this
  // number until it is free, and a later descriptor with the same number gets
  // a new slot. close() is not retried: the descriptor is gone even on EINTR.
  if (close(fd) != 0 && errno != EINTR) {
    set_err(err, errno);
    return false;
  }
  return true;
}

IoResult CompletionPort::Connect(int fd, const struct sockaddr* to, socklen_t tolen, Overlapped* ov, int* err,
                                 CompletionPacket* done) {
  if (!to || !ov) {
    set_err(err, EFAULT);
    return IoResult::kFailed;
  }
  kestov::MutexLock g(s_->mu);
  Slot* s = s_->Find(fd);
  if (!s || !s->pollable) {
    set_err(err, s ? ENOTSOCK : EINVAL);
    return IoResult::kFailed;
  }
  if (s->connect) {
    set_err(err, EALREADY);
    return IoResult::kFailed;
  }
  // Non-blocking for the call only: the connection goes on in the background
  // whatever mode the socket is put back in, and readiness reports its end.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    set_err(err, errno);
    return IoResult::kFailed;
  }
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(fd, to, tolen);
  int e = rc == 0 ? 0 : errno;
  if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
  if (rc == 0) {
    if (!s->skip_on_success)
      s_->Complete(*s, ov, 0, 0);
    else if (done)
      *done = CompletionPacket{0, s->key, ov, 0};
    return IoResult::kCompleted;
  }
  if (e != EINPROGRESS && e != EINTR) {
    set_err(err, e);
    return IoResult::kFailed;
  }
  s->connect = ov;
  s_->ArmOut(*s, true);  // reports the end at once if it came already
  return IoResult::kPending;
}

bool CompletionPort::Get(CompletionPacket* out, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  struct epoll_event events[kMaxEvents];
  kestov::MutexLock lk(s_->mu);
  bool waited_to_deadline = false;
  for (;;) {
    if (!s_->packets.empty()) {
      *out = s_->packets.front();
      s_->packets.pop_front();
      return true;
    }
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      if (waited_to_deadline) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = static_cast<int>(left < 0 ? 0 : left);
    }
    ++s_->waiters;
    lk.unlock();
    int n = epoll_wait(s_->epfd, events, kMaxEvents, wait_ms);
    int e = errno;
    lk.lock();
    --s_->waiters;
    if (n < 0 && e != EINTR) {
      *out = CompletionPacket{0, 0, nullptr, e};
      return true;
    }
    for (int i = 0; i < n; ++i) {
      // struct epoll_event is packed on x86-64: its data member is not 8-byte
      // aligned, so it is copied out before anything takes it by reference.
      const uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        uint64_t v;
        while (read(s_->wakefd, &v, sizeof(v)) > 0) {
        }
        s_->wake_sent = false;
        continue;
      }
      auto it = s_->by_id.find(id);
      if (it == s_->by_id.end()) continue;  // closed since the event was taken
      if (Slot* s = s_->Find(it->second)) s_->OnReady(*s, events[i].events);
    }
    if (timeout_ms >= 0 && clock::now() >= deadline) waited_to_deadline = true;
  }
}

bool CompletionPort::SetSkipOnSuccess(int fd, bool skip, int* err) {
  kestov::MutexLock g(s_->mu);
  Slot* s = s_->Find(fd);
  if (!s) {
    set_err(err, ENOENT);
    return false;
  }
  s->skip_on_success = skip;
  return true;
}

bool CompletionPort::Post(const CompletionPacket& packet) {
  kestov::MutexLock g(s_->mu);
  s_->Push(packet);
  return true;
}

IoResult CompletionPort::RecvFrom(int fd, const struct iovec* iov, int iovcnt, struct sockaddr* from,
                                  socklen_t* fromlen, Overlapped* ov, int* err, CompletionPacket* done) {
  if (!ov || !iov || (from && !fromlen)) {
    set_err(err, EFAULT);
    return IoResult::kFailed;
  }
  if (iovcnt < 1 || iovcnt > IOV_MAX) {
    set_err(err, EINVAL);
    return IoResult::kFailed;
  }
  kestov::MutexLock g(s_->mu);
  Slot* s = s_->Find(fd);
  if (!s || !s->pollable) {
    set_err(err, s ? ENOTSOCK : EINVAL);
    return IoResult::kFailed;
  }
  if (s->recv.ov) {
    set_err(err, EALREADY);
    return IoResult::kFailed;
  }
  s->recv.ov = ov;
  s->recv.iov.assign(iov, iov + iovcnt);
  s->recv.from = from;
  s->recv.fromlen = from ? fromlen : nullptr;
  // Not ready: nothing came since a receive last found the descriptor
  // empty, and the next edge completes this one.
  if (!s->ready) return IoResult::kPending;
  RecvAttempt a = s_->TryRecv(*s);
  switch (a.kind) {
    case RecvAttempt::kAgain:
      s->ready = false;
      return IoResult::kPending;
    case RecvAttempt::kDone:
      s->recv.Reset();
      if (!s->skip_on_success)
        s_->Complete(*s, ov, a.bytes, a.status);
      else if (done)
        *done = CompletionPacket{a.bytes, s->key, ov, a.status};
      return IoResult::kCompleted;
    case RecvAttempt::kError:
      break;
  }
  s->recv.Reset();
  set_err(err, a.status);
  return IoResult::kFailed;
}

}  // namespace w32
