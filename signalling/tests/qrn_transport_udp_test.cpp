/*
 * Tests the UDP implementation through its table of operations, with real loopback sockets and a
 * real work queue. The fixture creates one implementation per test on a kernel-chosen port and
 * hands it two callbacks, which write chunks, sources and states into a shared recorder under its
 * mutex. Tests send datagrams from a plain socket or from the implementation to itself, then block
 * on the recorder's condition variable until the expected number has arrived. State changes are
 * checked without waiting, right after start or stop returns. The last case calls the create
 * function directly, to make the bind fail.
 */
#include "signalling/qrn_transport_udp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"

namespace {

using namespace std::chrono_literals;

// Port 0 leaves the choice to the kernel at bind; the caller then has to ask for the real port.
// The length that bind and sendto later use comes from osm_sockaddr_set_any, since only the
// address bytes are replaced here.
osm_sockaddr_t loopback(int family, uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, family, port);
  if (family == AF_INET)
    a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  else
    a.addr.sin6.sin6_addr = in6addr_loopback;
  return a;
}

// A fake transport above the implementation: records what arrives.
struct Fake {
  // Held by both callbacks while they write the vectors and on_queue, and by WaitFor while it
  // evaluates its predicate.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> chunks;
  std::vector<osm_sockaddr_t> sources;
  std::vector<uint32_t> states;
  // Starts true and can only turn false, so a single delivery on a wrong queue stays visible to a
  // check at the end of the test.
  bool on_queue = true;
  osm_workqueue_t* queue = nullptr;

  // The predicate runs with mu held: it may read the vectors directly but must not lock mu itself.
  // Returns false if the condition still does not hold after 5 seconds, so a lost datagram fails
  // the test instead of hanging it.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 5s, pred);
  }
};

// Copies the bytes and the address, so the recorder keeps nothing that points into the caller's
// buffer. chunks and sources grow together under one lock, which keeps index i of both on the same
// datagram.
void on_recv(const osm_sockaddr_t* from, const uint8_t* data, size_t length, void* ctx) {
  auto* f = static_cast<Fake*>(ctx);
  std::lock_guard<std::mutex> g(f->mu);
  f->chunks.emplace_back(reinterpret_cast<const char*>(data), length);
  f->sources.push_back(*from);
  if (osm_workqueue_get_current() != f->queue) f->on_queue = false;
  f->cv.notify_all();
}

void on_state(uint32_t state, void* ctx) {
  auto* f = static_cast<Fake*>(ctx);
  std::lock_guard<std::mutex> g(f->mu);
  f->states.push_back(state);
  f->cv.notify_all();
}

// Polls a condition nobody signals (log lines).
template <class Pred>
bool WaitUntil(Pred pred) {
  // 2500 sleeps of 2 ms give the condition at least 5 seconds, the same patience as WaitFor.
  for (int i = 0; i < 2500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One more look, for a condition that came true during the last sleep.
  return pred();
}

// The descriptor of this process's socket bound to `port` (like ss, from
// the inside).
int find_socket(const osm_sockaddr_t& bound) {
  // Walks all open descriptors and keeps the last match, or -1 if there is none. The entries "."
  // and ".." become 0 through atoi, which only means that descriptor 0 is looked at again.
  DIR* d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    osm_sockaddr_t a;
    socklen_t len = sizeof(a.addr);
    a.len = 0;
    // Fails for descriptors that are not sockets, such as files and the directory being read.
    if (getsockname(fd, &a.addr.sa, &len) != 0) continue;
    a.len = len;
    int type = 0;
    socklen_t tl = sizeof(type);
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl);
    // The type check matters because a TCP socket can be bound to the same address and port as a
    // UDP one.
    if (type == SOCK_DGRAM && osm_sockaddr_is_same(&a, &bound)) found = fd;
  }
  closedir(d);
  return found;
}

class UdpImple : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.queue = osm_workqueue_create(nullptr, "udp-test-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(fake_.queue, nullptr);
  }
  void TearDown() override {
    // Released before the queue it delivers on. Tests that release it themselves set h_ to null,
    // or it would be released twice here.
    if (h_) ops_->release(h_);
    osm_workqueue_release(fake_.queue);
  }
  // Overwrites h_, so a test that calls this repeatedly must release the previous implementation
  // first.
  qrn_transport_imple_t* Create(int family = AF_INET) {
    qrn_transport_imple_param_t p{};
    p.queue = fake_.queue;
    p.recv_handler = on_recv;
    p.local = loopback(family, 0);
    p.context = &fake_;
    osm_error_t err{};
    h_ = ops_->create(&p, &err);
    EXPECT_NE(h_, nullptr) << err.text;
    // Registered before any start, so the recorder sees CONNECTING as well as CONNECTED.
    if (h_) ops_->add_state_handler(h_, on_state, &fake_);
    return h_;
  }
  // Works from creation on, before start, but not after stop, when get_addr reports
  // QRN_ERR_RSC_NOT_FOUND.
  osm_sockaddr_t Addr() {
    osm_sockaddr_t a;
    EXPECT_EQ(ops_->get_addr(h_, &a), QRN_ERR_OK);
    return a;
  }

  const qrn_transport_imple_ops_t* ops_ = qrn_transport_udp_get_imple();
  qrn_transport_imple_t* h_ = nullptr;
  Fake fake_;
  LogCapture cap_{5};
};

TEST_F(UdpImple, ReceivesEveryDatagramOnItsQueueAndSends) {
  Create();
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_IDLE);
  EXPECT_EQ(ops_->get_workqueue(h_), fake_.queue);
  ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_CONNECTED);
  EXPECT_EQ(fake_.states, (std::vector<uint32_t>{QRN_TRANSPORT_STATE_CONNECTING, QRN_TRANSPORT_STATE_CONNECTED}));

  osm_sockaddr_t self = Addr();
  EXPECT_NE(ntohs(self.addr.sin.sin_port), 0);
  // From a plain socket, then from the implementation to itself.
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  osm_sockaddr_t peer_addr = loopback(AF_INET, 0);
  ASSERT_EQ(bind(peer, &peer_addr.addr.sa, peer_addr.len), 0);
  socklen_t len = sizeof(peer_addr.addr);
  // Replaces port 0 with the port the kernel picked; without it the comparison with the recorded
  // sources would fail.
  getsockname(peer, &peer_addr.addr.sa, &len);
  for (int i = 0; i < 20; ++i) {
    std::string d = "datagram-" + std::to_string(i);
    ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, &self.addr.sa, self.len), static_cast<ssize_t>(d.size()));
  }
  const std::string big(1300, 'b');
  ASSERT_EQ(ops_->send(h_, &self, reinterpret_cast<const uint8_t*>(big.data()), big.size()), QRN_ERR_OK);
  // 20 datagrams from the peer plus the big one. Only once all 21 are in may the checks below
  // index up to chunks[20].
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.chunks.size() == 21; }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(fake_.chunks[i], "datagram-" + std::to_string(i));
    EXPECT_TRUE(osm_sockaddr_is_same(&fake_.sources[i], &peer_addr));
  }
  EXPECT_EQ(fake_.chunks[20], big);
  EXPECT_TRUE(osm_sockaddr_is_same(&fake_.sources[20], &self));
  EXPECT_TRUE(fake_.on_queue);
  close(peer);

  ops_->stop(h_);
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_IDLE);
  EXPECT_EQ(fake_.states.back(), QRN_TRANSPORT_STATE_IDLE);
  osm_sockaddr_t a;
  EXPECT_EQ(ops_->get_addr(h_, &a), QRN_ERR_RSC_NOT_FOUND);
  EXPECT_EQ(ops_->send(h_, &self, reinterpret_cast<const uint8_t*>("x"), 1), QRN_ERR_RSC_NOT_FOUND);
  // Started again with a new socket.
  ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  // The new socket was bound afresh, so the address read before the stop may no longer be right.
  self = Addr();
  ASSERT_EQ(ops_->send(h_, &self, reinterpret_cast<const uint8_t*>("again"), 5), QRN_ERR_OK);
  // The recorder is not cleared by a restart: 21 earlier chunks plus this one make 22.
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.chunks.size() == 22; }));
  EXPECT_EQ(fake_.chunks[21], "again");
}

// Stopped and started again right as a datagram has been handed over: the
// old socket's completion may still be finishing with its receive buffer
// while the new socket posts its first receive. Each socket has its own
// buffer, so every datagram arrives whole and the thread sanitizer sees no
// shared access.
TEST_F(UdpImple, RestartRightAfterAHandOverLosesNothing) {
  Create();
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  osm_sockaddr_t peer_addr = loopback(AF_INET, 0);
  ASSERT_EQ(bind(peer, &peer_addr.addr.sa, peer_addr.len), 0);
  const int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
    const osm_sockaddr_t self = Addr();
    const std::string d = "round-" + std::to_string(round);
    ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, &self.addr.sa, self.len), static_cast<ssize_t>(d.size()));
    // Wakes as the handler records it, while the completion goes on.
    ASSERT_TRUE(fake_.WaitFor([&] { return fake_.chunks.size() == static_cast<size_t>(round + 1); }));
    ops_->stop(h_);
  }
  for (int round = 0; round < kRounds; ++round) EXPECT_EQ(fake_.chunks[round], "round-" + std::to_string(round));
  close(peer);
}

TEST_F(UdpImple, SocketBuffersAre256KiB) {
  Create();
  // No start is needed: the socket is already bound, with its buffers sized, when create returns.
  int fd = find_socket(Addr());
  ASSERT_GE(fd, 0);
  int v = 0;
  socklen_t len = sizeof(v);
  // The kernel reports twice the size it was given.
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len), 0);
  // 262144 requested reads back as 524288. Linux caps a plain request at net.core.rmem_max, and
  // the send side at wmem_max, so a lower host limit can fail this test.
  EXPECT_EQ(v, 2 * 262144);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len), 0);
  EXPECT_EQ(v, 2 * 262144);
  EXPECT_EQ(ops_->get_max_pkt_size(), 1300u);
  EXPECT_EQ(ops_->reserved(h_), 0);
}

TEST_F(UdpImple, ZeroByteDatagramIsLoggedAndReceivingGoesOn) {
  Create(AF_INET6);
  if (!h_) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  osm_sockaddr_t self = Addr();
  ASSERT_EQ(ops_->send(h_, &self, nullptr, 0), QRN_ERR_OK);
  // An empty datagram is legal in UDP and makes the receive return 0 bytes. It does not reach
  // on_recv, so the log line is what the test can wait for.
  ASSERT_TRUE(WaitUntil([&] { return cap_.HasPart("cannot receive. err=0.0"); }));
  ASSERT_EQ(ops_->send(h_, &self, reinterpret_cast<const uint8_t*>("after"), 5), QRN_ERR_OK);
  // A count of exactly 1 also shows that the empty datagram was not handed over as a chunk.
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.chunks.size() == 1; }));
  EXPECT_EQ(fake_.chunks[0], "after");
  EXPECT_FALSE(cap_.HasPart("cannot continue receiving"));
}

TEST_F(UdpImple, SendFailuresAndArguments) {
  Create();
  ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  osm_sockaddr_t v6 = loopback(AF_INET6, 9);  // another family than the socket's
  EXPECT_EQ(ops_->send(h_, &v6, reinterpret_cast<const uint8_t*>("x"), 1), QRN_ERR_NET_IO_FAIL);
  EXPECT_TRUE(cap_.HasPart("send_buff failed("));
  EXPECT_EQ(ops_->get_addr(h_, nullptr), QRN_ERR_INVALID_PARAM);
  EXPECT_TRUE(HasAssert(cap_, "qrn_transport_udp_get_addr", "invalid param for get_addr. addr is null"));
  // A second start while receiving changes nothing.
  size_t states = fake_.states.size();
  EXPECT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  EXPECT_EQ(fake_.states.size(), states);
}

TEST_F(UdpImple, StateHandlersRegisteredTwiceAreAllRemoved) {
  Create();
  ops_->add_state_handler(h_, on_state, &fake_);  // now twice
  ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
  // Two registrations times two states, CONNECTING and CONNECTED.
  EXPECT_EQ(fake_.states.size(), 4u);
  ops_->unregister_state_handler(h_, on_state, &fake_);
  ops_->stop(h_);
  // One unregister call must drop both registrations; one left behind would record the stop's IDLE
  // and raise the count to 5.
  EXPECT_EQ(fake_.states.size(), 4u);
}

TEST_F(UdpImple, ReleasingWhileReceivingEndsTheLoop) {
  // Repeated because the release races with the datagram just sent, which may be delivered before
  // it, during it or not at all.
  for (int i = 0; i < 10; ++i) {
    Create();
    ASSERT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_OK);
    osm_sockaddr_t self = Addr();
    ASSERT_EQ(ops_->send(h_, &self, reinterpret_cast<const uint8_t*>("x"), 1), QRN_ERR_OK);
    ops_->release(h_);  // stops it; the socket and the object go once the loop has ended
    h_ = nullptr;
  }
  // Nothing leaks (checked by the sanitizer at exit), nothing is left running.
  std::this_thread::sleep_for(50ms);
}

// With no start there is no receive loop to end, so release alone has to free everything. Nothing
// is asserted: a crash or a sanitizer report is the failure.
TEST_F(UdpImple, NeverStartedImplementationIsReleasedWhole) {
  Create();
  ops_->release(h_);
  h_ = nullptr;
}

TEST(UdpImpleCreate, BindFailureFillsTheErrorRecord) {
  LogCapture cap(5);
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  osm_sockaddr_t a = loopback(AF_INET, 0);
  ASSERT_EQ(bind(blocker, &a.addr.sa, a.len), 0);
  socklen_t len = sizeof(a.addr);
  // Learns the port the blocker got, so that the implementation asks for exactly that one while
  // the blocker still holds it.
  getsockname(blocker, &a.addr.sa, &len);
  qrn_transport_imple_param_t p{};
  p.local = a;  // taken already
  osm_error_t err{};
  EXPECT_EQ(qrn_transport_udp_create(&p, &err), nullptr);
  EXPECT_EQ(err.code, 1);
  // The subcode carries the errno of the failed bind.
  EXPECT_EQ(err.subcode, EADDRINUSE);
  EXPECT_NE(strstr(err.text, "udp sock bind failed"), nullptr);
  close(blocker);
}

}  // namespace
