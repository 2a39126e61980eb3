#include "runtime/osm_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/osm_iocp.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using namespace std::chrono_literals;

osm_sockaddr_t loopback4(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// What the handlers and the finaliser of one socket saw.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int recv_calls = 0;
  int64_t last_bytes = 0;
  osm_sys_err_t last_err{0, 0};
  bool recv_on_queue = false;
  std::thread::id recv_thread;
  std::atomic<int>* turn = nullptr;  // when set, each handler takes a turn number
  int recv_turn = -1;
  int connect_calls = 0;
  osm_sys_err_t connect_err{0, 0};
  bool connect_on_queue = false;
  int finalized = 0;
  osm_workqueue_t* queue = nullptr;
  osm_sock_t* sock = nullptr;
  char buf[2048];
  osm_sockaddr_t from;
  bool echo = false;  // send each datagram back to its source

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, limit, pred);
  }
};

void on_recv(int64_t bytes, osm_sys_err_t err, void* ctx) {
  auto* p = static_cast<Probe*>(ctx);
  if (p->echo && bytes > 0) osm_sock_send_buff_sync(p->sock, p->buf, static_cast<size_t>(bytes), &p->from, nullptr);
  std::lock_guard<std::mutex> g(p->mu);
  ++p->recv_calls;
  p->last_bytes = bytes;
  p->last_err = err;
  p->recv_on_queue = osm_workqueue_get_current() == p->queue;
  p->recv_thread = std::this_thread::get_id();
  if (p->turn) p->recv_turn = p->turn->fetch_add(1);
  p->cv.notify_all();
}

void on_connect(osm_sys_err_t err, void* ctx) {
  auto* p = static_cast<Probe*>(ctx);
  std::lock_guard<std::mutex> g(p->mu);
  ++p->connect_calls;
  p->connect_err = err;
  p->connect_on_queue = osm_workqueue_get_current() == p->queue;
  p->cv.notify_all();
}

void on_final(void* ctx) {
  auto* p = static_cast<Probe*>(ctx);
  std::lock_guard<std::mutex> g(p->mu);
  ++p->finalized;
  p->cv.notify_all();
}

// Polls pred every millisecond up to the limit.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A packet of the test's own through the completion port. The loop runs an
// aborted record's handler at once on its own thread, after everything the
// port queued before it: the call is a sync point with the loop, and held
// (release false) it keeps the loop from looking at sockets meanwhile.
struct PortCall {
  osm_sock_ovl_t rec{};  // first: the loop finds the call from the packet
  std::atomic<bool> entered{false};
  std::atomic<bool> release{true};  // false: the call waits for it
  std::atomic<bool> done{false};
  std::thread::id thread;

  bool Post() {
    rec.handler = [](void* r) {
      auto* c = reinterpret_cast<PortCall*>(r);
      c->thread = std::this_thread::get_id();
      c->entered = true;
      while (!c->release.load()) std::this_thread::sleep_for(1ms);
      c->done = true;
    };
    w32::CompletionPacket pkt;
    pkt.overlapped = &rec.ov;
    pkt.status = OSM_IOCP_STATUS_ABORTED;
    return osm_iocp_get_port()->Post(pkt);
  }
};
static_assert(std::is_standard_layout_v<PortCall>);

// Waits for the port's loop to pass what it had queued; the loop's thread.
std::thread::id PortThreadAfterItsQueue() {
  PortCall call;
  EXPECT_TRUE(call.Post());
  EXPECT_TRUE(WaitUntil([&] { return call.done.load(); }));
  return call.thread;
}

// Bytes of the next datagram waiting in the socket, 0 for none.
int DatagramWaiting(osm_sock_t* s) {
  int n = -1;
  EXPECT_EQ(ioctl(osm_sock_get_descriptor(s), FIONREAD, &n), 0);
  return n;
}

// A socket on its own completion queue, with the probe as its context.
class OsmSock : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_.queue = osm_workqueue_create(nullptr, "sock-test-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(probe_.queue, nullptr);
  }
  void TearDown() override {
    if (probe_.sock) Release();
    osm_workqueue_release(probe_.queue);
  }
  osm_sock_t* Make(int type, const char* label = "test-sock") {
    osm_sys_err_t err{0, 0};
    osm_sock_t* s = osm_sock_create(label, probe_.queue, AF_INET, type, 0, &err);
    EXPECT_NE(s, nullptr) << err.code;
    osm_sock_set_context(s, &probe_);
    osm_sock_set_recv_handler(s, on_recv);
    osm_sock_set_connect_handler(s, on_connect);
    osm_sock_set_finalizer(s, on_final);
    probe_.sock = s;
    return s;
  }
  osm_sockaddr_t BindLoopback(osm_sock_t* s) {
    osm_sockaddr_t a = loopback4(0);
    osm_sys_err_t err{0, 0};
    EXPECT_TRUE(osm_sock_bind(s, &a, &err)) << err.code;
    EXPECT_TRUE(osm_sock_get_local_addr(s, &a, &err));
    return a;
  }
  // Releases the socket and waits for its finaliser.
  void Release() {
    osm_sock_release(probe_.sock);
    probe_.sock = nullptr;
    EXPECT_TRUE(probe_.WaitFor([&] { return probe_.finalized > 0; }));
  }
  int PlainUdp(osm_sockaddr_t* addr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *addr = loopback4(0);
    EXPECT_EQ(bind(fd, &addr->addr.sa, addr->len), 0);
    socklen_t len = sizeof(addr->addr);
    getsockname(fd, &addr->addr.sa, &len);
    return fd;
  }

  Probe probe_;
  LogCapture cap_{5};
};

TEST_F(OsmSock, UdpEchoCompletesOnTheSocketsQueue) {
  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sockaddr_t addr = BindLoopback(s);
  probe_.echo = true;
  osm_sys_err_t err{0, 0};
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), &probe_.from, &err), 0);

  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  ASSERT_EQ(sendto(peer, "ping", 4, 0, &addr.addr.sa, addr.len), 4);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  EXPECT_EQ(probe_.last_bytes, 4);
  EXPECT_EQ(probe_.last_err.kind, 0);
  EXPECT_TRUE(probe_.recv_on_queue);
  EXPECT_TRUE(osm_sockaddr_is_same(&probe_.from, &peer_addr));

  char back[16] = {};
  struct pollfd pfd {peer, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 5000), 1);
  ASSERT_EQ(recv(peer, back, sizeof(back), 0), 4);
  EXPECT_STREQ(back, "ping");
  close(peer);
  Release();
  EXPECT_EQ(probe_.finalized, 1);
}

// A datagram that arrives while the socket's queue is busy is handled only
// after the queue's task, still on the queue; the next one, arriving while
// the queue is idle, is handled at once.
TEST_F(OsmSock, CompletionWaitsBehindTheQueuesWork) {
  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sockaddr_t addr = BindLoopback(s);
  osm_sys_err_t err{0, 0};
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), &probe_.from, &err), 0);
  struct Busy {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
  } busy;
  osm_workqueue_async(
      probe_.queue,
      [](void* p) {
        auto* b = static_cast<Busy*>(p);
        b->entered = true;
        while (!b->release.load()) std::this_thread::sleep_for(1ms);
        b->done = true;
      },
      &busy);
  while (!busy.entered.load()) std::this_thread::sleep_for(1ms);
  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  ASSERT_EQ(sendto(peer, "one", 3, 0, &addr.addr.sa, addr.len), 3);
  EXPECT_FALSE(probe_.WaitFor([&] { return probe_.recv_calls > 0; }, 50ms));
  busy.release = true;
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  EXPECT_TRUE(busy.done.load());
  EXPECT_TRUE(probe_.recv_on_queue);
  EXPECT_EQ(probe_.last_bytes, 3);

  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), &probe_.from, &err), 0);
  ASSERT_EQ(sendto(peer, "two!", 4, 0, &addr.addr.sa, addr.len), 4);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 2; }));
  EXPECT_TRUE(probe_.recv_on_queue);
  EXPECT_EQ(probe_.last_bytes, 4);
  close(peer);
  Release();
  EXPECT_EQ(probe_.finalized, 1);
}

// A socket on a concurrent (global) queue: a datagram that finds nothing
// waiting for that queue's workers is handled on the completion port's own
// thread, as one on an idle serial queue is, and counts as the global
// queue's work.
TEST_F(OsmSock, IdleConcurrentQueueRunsTheCompletionWithoutAHop) {
  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  osm_sys_err_t err{0, 0};
  // The port's thread, from a completion on an idle serial queue.
  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sockaddr_t addr = BindLoopback(s);
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), &probe_.from, &err), 0);
  ASSERT_EQ(sendto(peer, "one", 3, 0, &addr.addr.sa, addr.len), 3);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  const std::thread::id port_thread = probe_.recv_thread;
  Release();

  Probe global;
  global.queue = osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT);
  osm_sock_t* g = osm_sock_create("global-sock", global.queue, AF_INET, SOCK_DGRAM, 0, &err);
  ASSERT_NE(g, nullptr);
  osm_sock_set_context(g, &global);
  osm_sock_set_recv_handler(g, on_recv);
  osm_sock_set_finalizer(g, on_final);
  osm_sockaddr_t gaddr = loopback4(0);
  ASSERT_TRUE(osm_sock_bind(g, &gaddr, &err));
  ASSERT_TRUE(osm_sock_get_local_addr(g, &gaddr, &err));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(osm_sock_recv_buff_async(g, global.buf, sizeof(global.buf), &global.from, &err), 0);
    ASSERT_EQ(sendto(peer, "two!", 4, 0, &gaddr.addr.sa, gaddr.len), 4);
    ASSERT_TRUE(global.WaitFor([&] { return global.recv_calls == i; }));
    EXPECT_EQ(global.last_bytes, 4);
    EXPECT_TRUE(global.recv_on_queue);
    EXPECT_EQ(global.recv_thread, port_thread);
  }
  osm_sock_release(g);
  EXPECT_TRUE(global.WaitFor([&] { return global.finalized == 1; }));
  close(peer);
}

// A socket on a concurrent (global) queue whose workers are all taken: its
// completion does not start on the port's thread ahead of the task already
// waiting for a worker, but after it, on the worker that frees first.
TEST_F(OsmSock, ConcurrentQueueCompletionStartsBehindWorkThatWaits) {
  osm_sys_err_t err{0, 0};
  std::atomic<int> turn{0};
  Probe low;
  low.queue = osm_workqueue_get_global(OSM_WQ_GLOBAL_LOW);
  low.turn = &turn;
  osm_sock_t* g = osm_sock_create("low-sock", low.queue, AF_INET, SOCK_DGRAM, 0, &err);
  ASSERT_NE(g, nullptr);
  osm_sock_set_context(g, &low);
  osm_sock_set_recv_handler(g, on_recv);
  osm_sock_set_finalizer(g, on_final);
  osm_sockaddr_t gaddr = loopback4(0);
  ASSERT_TRUE(osm_sock_bind(g, &gaddr, &err));
  ASSERT_TRUE(osm_sock_get_local_addr(g, &gaddr, &err));
  ASSERT_EQ(osm_sock_recv_buff_async(g, low.buf, sizeof(low.buf), &low.from, &err), 0);

  // Every worker the queue's pool may have (64) blocked, and a task behind
  // them that waits.
  constexpr int kWorkers = 64;
  struct Blocked {
    std::atomic<int> entered{0}, left{0};
    std::counting_semaphore<kWorkers> release{0};
  } b;
  auto block = [](void* ctx) {
    auto* k = static_cast<Blocked*>(ctx);
    ++k->entered;
    k->release.acquire();
    ++k->left;
  };
  for (int i = 0; i < kWorkers; ++i) osm_workqueue_async(low.queue, block, &b);
  ASSERT_TRUE(WaitUntil([&] { return b.entered.load() == kWorkers; }));
  struct Marker {
    std::atomic<int>* turn = nullptr;
    std::atomic<int> at{-1};
    std::thread::id thread;
  } marker;
  marker.turn = &turn;
  osm_workqueue_async(
      low.queue,
      [](void* ctx) {
        auto* m = static_cast<Marker*>(ctx);
        m->thread = std::this_thread::get_id();
        m->at = m->turn->fetch_add(1);
      },
      &marker);

  // The datagram is in the socket before the port looks: the port's loop is
  // held meanwhile. Once the port has taken it, a call queued behind its
  // completion shows that the completion was run or queued.
  PortCall hold;
  hold.release = false;
  ASSERT_TRUE(hold.Post());
  ASSERT_TRUE(WaitUntil([&] { return hold.entered.load(); }));
  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  ASSERT_EQ(sendto(peer, "late", 4, 0, &gaddr.addr.sa, gaddr.len), 4);
  EXPECT_TRUE(WaitUntil([&] { return DatagramWaiting(g) == 4; }));
  hold.release = true;
  EXPECT_TRUE(WaitUntil([&] { return DatagramWaiting(g) == 0; }));
  EXPECT_EQ(PortThreadAfterItsQueue(), hold.thread);
  {
    std::lock_guard<std::mutex> lk(low.mu);
    EXPECT_EQ(low.recv_calls, 0);  // not run by the port
  }

  b.release.release();  // one worker free: it takes the waiting tasks in order
  EXPECT_TRUE(low.WaitFor([&] { return low.recv_calls == 1; }));
  EXPECT_EQ(marker.at.load(), 0);
  {
    std::lock_guard<std::mutex> lk(low.mu);
    EXPECT_EQ(low.recv_turn, 1);
    EXPECT_EQ(low.last_bytes, 4);
    EXPECT_TRUE(low.recv_on_queue);
    EXPECT_EQ(low.recv_thread, marker.thread);
    EXPECT_NE(low.recv_thread, hold.thread);
  }
  b.release.release(kWorkers - 1);
  EXPECT_TRUE(WaitUntil([&] { return b.left.load() == kWorkers; }));
  osm_sock_release(g);
  EXPECT_TRUE(low.WaitFor([&] { return low.finalized == 1; }));
  close(peer);
}

// While a completion runs on the port's thread as its serial queue's work,
// the queue runs nothing else: a task posted meanwhile starts after the
// handler has returned, and a datagram sent after the task is handled after
// the task.
TEST_F(OsmSock, InlineHandlerHoldsItsSerialQueue) {
  struct Held {
    osm_sock_t* sock = nullptr;
    osm_workqueue_t* queue = nullptr;
    char buf[16];
    std::atomic<bool> release{false};
    std::atomic<bool> in_handler{false};
    std::atomic<int> handlers{0};
    std::atomic<bool> task_saw_handler{false};
    std::thread::id first_thread;
    std::mutex mu;
    std::vector<std::string> ran;  // in the order it ran
    void Ran(std::string what) {
      std::lock_guard<std::mutex> lk(mu);
      ran.push_back(std::move(what));
    }
    size_t Count() {
      std::lock_guard<std::mutex> lk(mu);
      return ran.size();
    }
  } held;
  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sockaddr_t addr = BindLoopback(s);
  held.sock = s;
  held.queue = probe_.queue;
  osm_sock_set_context(s, &held);
  osm_sock_set_recv_handler(s, [](int64_t bytes, osm_sys_err_t, void* ctx) {
    auto* h = static_cast<Held*>(ctx);
    h->in_handler = true;
    EXPECT_EQ(osm_workqueue_get_current(), h->queue);
    const std::string got(h->buf, bytes > 0 ? static_cast<size_t>(bytes) : 0);
    if (h->handlers.load() == 0) {
      h->first_thread = std::this_thread::get_id();
      EXPECT_EQ(osm_sock_recv_buff_async(h->sock, h->buf, sizeof(h->buf), nullptr, nullptr), 0);
      ++h->handlers;
      while (!h->release.load()) std::this_thread::sleep_for(1ms);
    } else {
      ++h->handlers;
    }
    h->Ran("datagram " + got);
    h->in_handler = false;
  });
  const std::thread::id port = PortThreadAfterItsQueue();
  osm_sys_err_t err{0, 0};
  ASSERT_EQ(osm_sock_recv_buff_async(s, held.buf, sizeof(held.buf), nullptr, &err), 0);
  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  ASSERT_EQ(sendto(peer, "one", 3, 0, &addr.addr.sa, addr.len), 3);
  ASSERT_TRUE(WaitUntil([&] { return held.handlers.load() == 1; }));
  EXPECT_EQ(held.first_thread, port);

  osm_workqueue_async(
      probe_.queue,
      [](void* ctx) {
        auto* h = static_cast<Held*>(ctx);
        h->task_saw_handler = h->in_handler.load();
        h->Ran("task");
      },
      &held);
  ASSERT_EQ(sendto(peer, "two", 3, 0, &addr.addr.sa, addr.len), 3);
  EXPECT_FALSE(WaitUntil([&] { return held.Count() > 0; }, 30ms));
  held.release = true;
  ASSERT_TRUE(WaitUntil([&] { return held.Count() == 3; }));
  EXPECT_FALSE(held.task_saw_handler.load());
  {
    std::lock_guard<std::mutex> lk(held.mu);
    EXPECT_EQ(held.ran, (std::vector<std::string>{"datagram one", "task", "datagram two"}));
  }
  close(peer);
  osm_sock_set_context(s, &probe_);  // the finaliser reports to the probe
  Release();
}

// A burst of datagrams: the first is handled when the port sees it, the rest
// as the handler posts its next receive and finds one waiting. One socket's
// handler never runs twice at once, and it sees the datagrams in the order
// they were sent: on a serial queue wherever the handler posts its next
// receive, on a concurrent queue when it posts it last.
TEST_F(OsmSock, BurstIsHandledInOrderOneHandlerAtATime) {
  constexpr int kBurst = 16;
  struct Burst {
    osm_sock_t* sock = nullptr;
    bool repost_first = false;
    char buf[16];
    std::atomic<int> active{0}, most{0}, handled{0}, out_of_order{0}, finalized{0};
  };
  auto on_burst = [](int64_t bytes, osm_sys_err_t, void* ctx) {
    auto* b = static_cast<Burst*>(ctx);
    const int now = ++b->active;
    int most = b->most.load();
    while (now > most && !b->most.compare_exchange_weak(most, now)) {
    }
    const char got = bytes == 1 ? b->buf[0] : 0;  // read before the next receive reuses the buffer
    if (got != static_cast<char>('a' + b->handled.load())) ++b->out_of_order;
    const bool more = ++b->handled < kBurst;
    if (more && b->repost_first) osm_sock_recv_buff_async(b->sock, b->buf, sizeof(b->buf), nullptr, nullptr);
    std::this_thread::sleep_for(200us);  // room for a second handler to overlap, were one started
    --b->active;
    if (more && !b->repost_first) osm_sock_recv_buff_async(b->sock, b->buf, sizeof(b->buf), nullptr, nullptr);
  };
  struct Case {
    const char* name;
    osm_workqueue_t* queue;
    bool repost_first;
  };
  osm_workqueue_t* global = osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT);
  const Case cases[] = {{"serial queue, next receive first", probe_.queue, true},
                        {"serial queue, next receive last", probe_.queue, false},
                        {"concurrent queue, next receive last", global, false}};
  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Burst b;
    b.repost_first = c.repost_first;
    osm_sys_err_t err{0, 0};
    b.sock = osm_sock_create("burst-sock", c.queue, AF_INET, SOCK_DGRAM, 0, &err);
    ASSERT_NE(b.sock, nullptr);
    osm_sock_set_context(b.sock, &b);
    osm_sock_set_recv_handler(b.sock, on_burst);
    osm_sock_set_finalizer(b.sock, [](void* ctx) { ++static_cast<Burst*>(ctx)->finalized; });
    osm_sockaddr_t addr = loopback4(0);
    ASSERT_TRUE(osm_sock_bind(b.sock, &addr, &err));
    ASSERT_TRUE(osm_sock_get_local_addr(b.sock, &addr, &err));
    ASSERT_EQ(osm_sock_recv_buff_async(b.sock, b.buf, sizeof(b.buf), nullptr, &err), 0);
    for (int i = 0; i < kBurst; ++i) {
      const char one = static_cast<char>('a' + i);
      ASSERT_EQ(sendto(peer, &one, 1, 0, &addr.addr.sa, addr.len), 1);
    }
    EXPECT_TRUE(WaitUntil([&] { return b.handled.load() == kBurst; }));
    EXPECT_EQ(b.most.load(), 1);
    EXPECT_EQ(b.out_of_order.load(), 0);
    osm_sock_release(b.sock);
    EXPECT_TRUE(WaitUntil([&] { return b.finalized.load() == 1; }));
  }
  close(peer);
}

TEST_F(OsmSock, SecondReceiveIsRefusedAndTheFirstStays) {
  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sockaddr_t addr = BindLoopback(s);
  osm_sys_err_t err{0, 0};
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), nullptr, &err), 0);
  char other[8];
  EXPECT_EQ(osm_sock_recv_buff_async(s, other, sizeof(other), nullptr, &err), -1);
  EXPECT_EQ(err.kind, OSM_SYS_ERR_SYSTEM);
  EXPECT_EQ(err.code, EAGAIN);

  osm_sockaddr_t peer_addr;
  int peer = PlainUdp(&peer_addr);
  ASSERT_EQ(sendto(peer, "0123456789", 10, 0, &addr.addr.sa, addr.len), 10);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  EXPECT_EQ(probe_.last_bytes, 10);  // into the first receive's 2 KiB, not the 8-byte one
  EXPECT_EQ(std::string(probe_.buf, 10), "0123456789");
  close(peer);
}

TEST_F(OsmSock, ReleaseWithAPendingReceiveCallsNoHandlerAndFinalisesOnce) {
  for (int round = 0; round < 20; ++round) {
    probe_.finalized = 0;
    probe_.recv_calls = 0;
    osm_sock_t* s = Make(SOCK_DGRAM);
    BindLoopback(s);
    osm_sys_err_t err{0, 0};
    ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), &probe_.from, &err), 0);
    Release();
    std::this_thread::sleep_for(2ms);
    std::lock_guard<std::mutex> g(probe_.mu);
    EXPECT_EQ(probe_.finalized, 1);
    EXPECT_EQ(probe_.recv_calls, 0);
  }
}

TEST_F(OsmSock, ReleaseWithoutPendingIoFinalisesAtOnce) {
  Make(SOCK_DGRAM);
  osm_sock_release(probe_.sock);
  probe_.sock = nullptr;
  EXPECT_EQ(probe_.finalized, 1);  // on the caller's thread, before release returned
}

TEST_F(OsmSock, ImmediateReceiveFailureReachesTheHandlerOnTheQueue) {
  osm_sock_t* s = Make(SOCK_STREAM);  // never connected
  osm_sys_err_t err{0, 0};
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), nullptr, &err), 0);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  EXPECT_EQ(probe_.last_bytes, -1);
  EXPECT_EQ(probe_.last_err.kind, OSM_SYS_ERR_SYSTEM);
  EXPECT_EQ(probe_.last_err.code, ENOTCONN);
  EXPECT_TRUE(probe_.recv_on_queue);
}

TEST_F(OsmSock, ArgumentFaultsOfReceiveAndConnect) {
  osm_sys_err_t err{0, 0};
  osm_sock_t* blocking = osm_sock_create("", nullptr, AF_INET, SOCK_DGRAM, 0, &err);
  ASSERT_NE(blocking, nullptr);
  EXPECT_STREQ(osm_sock_get_label(blocking), "_nolabel");
  EXPECT_EQ(osm_sock_get_label(nullptr), nullptr);
  osm_sock_set_recv_handler(blocking, on_recv);
  char b[4];
  EXPECT_EQ(osm_sock_recv_buff_async(blocking, b, sizeof(b), nullptr, &err), -1);
  EXPECT_TRUE(HasAssert(cap_, "osm_sock_recv_async", "sock->queue is null"));
  osm_sockaddr_t a = loopback4(9);
  EXPECT_FALSE(osm_sock_connect_async(blocking, &a, &err));
  EXPECT_TRUE(HasAssert(cap_, "osm_sock_connect_async", "sock->queue is null"));
  osm_sock_release(blocking);

  osm_sock_t* s = Make(SOCK_DGRAM);
  osm_sock_set_recv_handler(s, nullptr);
  EXPECT_EQ(osm_sock_recv_buff_async(s, b, sizeof(b), nullptr, &err), -1);
  EXPECT_TRUE(HasAssert(cap_, "osm_sock_recv_async", "sock->recv_handler is null"));
  osm_sock_set_recv_handler(s, on_recv);
  EXPECT_EQ(osm_sock_recv_async(s, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(HasAssert(cap_, "osm_sock_recv_async", "iov is null"));
}

TEST_F(OsmSock, OverlappedConnectSucceedsOrIsRefused) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  osm_sockaddr_t srv = loopback4(0);
  ASSERT_EQ(bind(lst, &srv.addr.sa, srv.len), 0);
  ASSERT_EQ(listen(lst, 4), 0);
  socklen_t len = sizeof(srv.addr);
  getsockname(lst, &srv.addr.sa, &len);

  osm_sock_t* s = Make(SOCK_STREAM);
  BindLoopback(s);
  osm_sys_err_t err{0, 0};
  ASSERT_TRUE(osm_sock_connect_async(s, &srv, &err)) << err.code;
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.connect_calls == 1; }));
  EXPECT_EQ(probe_.connect_err.kind, 0);
  EXPECT_TRUE(probe_.connect_on_queue);

  // Data from the server, then its close: the end of stream is 0 bytes.
  int peer = accept(lst, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), nullptr, &err), 0);
  ASSERT_EQ(write(peer, "abc", 3), 3);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 1; }));
  EXPECT_EQ(probe_.last_bytes, 3);
  // And the other way round, blocking.
  EXPECT_EQ(osm_sock_send_buff_sync(s, "xyz", 3, nullptr, &err), 3);
  char got[3];
  ASSERT_EQ(read(peer, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "xyz");
  ASSERT_EQ(osm_sock_recv_buff_async(s, probe_.buf, sizeof(probe_.buf), nullptr, &err), 0);
  close(peer);
  ASSERT_TRUE(probe_.WaitFor([&] { return probe_.recv_calls == 2; }));
  EXPECT_EQ(probe_.last_bytes, 0);
  EXPECT_EQ(probe_.last_err.kind, 0);
  Release();

  // Nobody listens: the refusal reaches the handler (or the call itself).
  close(lst);
  probe_.finalized = 0;
  s = Make(SOCK_STREAM);
  BindLoopback(s);
  if (osm_sock_connect_async(s, &srv, &err)) {
    ASSERT_TRUE(probe_.WaitFor([&] { return probe_.connect_calls == 2; }));
    EXPECT_EQ(probe_.connect_err.kind, OSM_SYS_ERR_SYSTEM);
    EXPECT_EQ(probe_.connect_err.code, ECONNREFUSED);
  } else {
    EXPECT_EQ(err.code, ECONNREFUSED);
  }
}

TEST_F(OsmSock, OptionsReachTheSocket) {
  osm_sock_t* s = Make(SOCK_STREAM);
  int fd = osm_sock_get_descriptor(s);
  osm_sys_err_t err{0, 0};
  int v = 0;
  socklen_t len = sizeof(v);
  struct Case {
    int32_t flag;
    int want;
  };
  for (Case c : {Case{1, 1}, Case{2, 0}, Case{1, 1}, Case{0, 0}}) {
    ASSERT_TRUE(osm_sock_set_tcp_nodelay(s, c.flag, &err));
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_EQ(v != 0, c.want != 0) << c.flag;
  }
  ASSERT_TRUE(osm_sock_set_sndtimeo(s, 10000, &err));
  struct timeval tv {};
  len = sizeof(tv);
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 10);
  ASSERT_TRUE(osm_sock_set_nonblock(s, 1, &err));
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(osm_sock_set_nonblock(s, 0, &err));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  // The kernel reports twice the size it was given.
  ASSERT_TRUE(osm_sock_set_rcvbuf(s, 262144, &err));
  ASSERT_TRUE(osm_sock_set_sndbuf(s, 262144, &err));
  len = sizeof(v);
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len);
  EXPECT_EQ(v, 2 * 262144);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len);
  EXPECT_EQ(v, 2 * 262144);

  EXPECT_FALSE(osm_sock_shutdown(s, 2, &err));  // not connected
  EXPECT_EQ(err.code, ENOTCONN);
  osm_sockaddr_t bad = loopback4(1);
  bad.len = 3;
  EXPECT_FALSE(osm_sock_bind(s, &bad, &err));
  EXPECT_EQ(err.code, EINVAL);
}

TEST_F(OsmSock, ReleaseWhileASendIsBlockedClosesWhenTheSendReturns) {
  int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  osm_sockaddr_t srv = loopback4(0);
  ASSERT_EQ(bind(lst, &srv.addr.sa, srv.len), 0);
  int small = 4096;  // the server's window stays small: it never reads
  ASSERT_EQ(setsockopt(lst, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  ASSERT_EQ(listen(lst, 1), 0);
  socklen_t len = sizeof(srv.addr);
  getsockname(lst, &srv.addr.sa, &len);
  osm_sock_t* s = Make(SOCK_STREAM);
  osm_sys_err_t err{0, 0};
  ASSERT_TRUE(osm_sock_set_sndbuf(s, 4096, &err));
  ASSERT_TRUE(osm_sock_set_sndtimeo(s, 5000, &err));  // bounds the test if the wake-up failed
  ASSERT_TRUE(osm_sock_connect_sync(s, &srv, &err));
  int peer = accept(lst, nullptr, nullptr);  // never reads

  // Fill the buffers without blocking, then block in one more send.
  static char chunk[65536];
  ASSERT_TRUE(osm_sock_set_nonblock(s, 1, &err));
  while (osm_sock_send_buff_sync(s, chunk, sizeof(chunk), nullptr, &err) > 0) {
  }
  ASSERT_EQ(err.code, EAGAIN);
  ASSERT_TRUE(osm_sock_set_nonblock(s, 0, &err));
  std::atomic<bool> started{false}, done{false};
  std::thread sender([&] {
    osm_sys_err_t e{0, 0};
    started = true;
    osm_sock_send_buff_sync(s, chunk, sizeof(chunk), nullptr, &e);
    done = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(done);
  int fd = osm_sock_get_descriptor(s);
  osm_sock_release(s);  // wakes the send; the descriptor stays open until it returns
  probe_.sock = nullptr;
  sender.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_TRUE(probe_.WaitFor([&] { return probe_.finalized == 1; }));
  close(peer);
  close(lst);
}

TEST(OsmSockErrno, PlatformErrorsAreErrnoValues) {
  for (int e : {EINTR, EBADF, EACCES, EINVAL, EAGAIN, EINPROGRESS, ENOBUFS, ECONNRESET, ETIMEDOUT, ECONNREFUSED,
                ECANCELED, EHOSTUNREACH, 0})
    EXPECT_EQ(osm_sock_errno_from_wsa(e), e);
}

TEST(OsmIocp, AssociateRefusesAMissingHandle) {
  LogCapture cap(5);
  osm_sys_err_t err{0, 0};
  EXPECT_FALSE(osm_iocp_associate(-1, &err));
  EXPECT_TRUE(HasAssert(cap, "osm_iocp_associate", ""));
}

}  // namespace
