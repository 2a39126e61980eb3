#include "signalling/qrn_transport_tcp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_codes.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

osm_sockaddr_t loopback(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The Python echo peer of tests/tcp_echo_peer.py, ended with the test.
class EchoPeer {
 public:
  explicit EchoPeer(size_t close_after = 0) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = std::string(QRN_TEST_DIR) + "/tcp_echo_peer.py";
    std::string arg = std::to_string(close_after);
    char* argv[] = {const_cast<char*>("python3"), script.data(), arg.data(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char line[32] = {};
    size_t n = 0;
    while (n < sizeof(line) - 1 && read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
    close(out[0]);
    port_ = static_cast<uint16_t>(atoi(line));
    EXPECT_NE(port_, 0) << "the echo peer did not start";
  }
  ~EchoPeer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  osm_sockaddr_t Addr() const { return loopback(port_); }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The same echo peer on a thread of this process, for the tests that are not
// about talking to an outside peer (it starts much faster than Python).
class LocalPeer {
 public:
  LocalPeer() {
    lst_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    osm_sockaddr_t a = loopback(0);
    EXPECT_EQ(bind(lst_, &a.addr.sa, a.len), 0);
    EXPECT_EQ(listen(lst_, 4), 0);
    socklen_t len = sizeof(a.addr);
    getsockname(lst_, &a.addr.sa, &len);
    port_ = ntohs(a.addr.sin.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LocalPeer() {
    stop_ = true;
    thread_.join();
    close(lst_);
  }
  osm_sockaddr_t Addr() const { return loopback(port_); }

 private:
  void Run() {
    std::vector<int> conns;
    while (!stop_) {
      std::vector<pollfd> fds{{lst_, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) conns.push_back(accept(lst_, nullptr, nullptr));
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n > 0 && send(fds[i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n) continue;
        close(fds[i].fd);
        std::erase(conns, fds[i].fd);
      }
    }
    for (int c : conns) close(c);
  }

  int lst_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Fake {
  std::mutex mu;
  std::condition_variable cv;
  std::string stream;
  std::vector<uint32_t> states;
  bool on_queue = true;
  osm_workqueue_t* queue = nullptr;
  osm_sockaddr_t server{};

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 5s, pred);
  }
  size_t StateCount() {
    std::lock_guard<std::mutex> g(mu);
    return states.size();
  }
  uint32_t LastState() {
    std::lock_guard<std::mutex> g(mu);
    return states.empty() ? 99 : states.back();
  }
  // Copies taken under the lock: the socket's queue may still report while
  // the test reads.
  std::vector<uint32_t> States() {
    std::lock_guard<std::mutex> g(mu);
    return states;
  }
  std::string Stream() {
    std::lock_guard<std::mutex> g(mu);
    return stream;
  }
  bool OnQueue() {
    std::lock_guard<std::mutex> g(mu);
    return on_queue;
  }
};

void on_recv(const osm_sockaddr_t* from, const uint8_t* data, size_t length, void* ctx) {
  auto* f = static_cast<Fake*>(ctx);
  std::lock_guard<std::mutex> g(f->mu);
  f->stream.append(reinterpret_cast<const char*>(data), length);
  if (!osm_sockaddr_is_same(from, &f->server) || osm_workqueue_get_current() != f->queue) f->on_queue = false;
  f->cv.notify_all();
}

void on_state(uint32_t state, void* ctx) {
  auto* f = static_cast<Fake*>(ctx);
  std::lock_guard<std::mutex> g(f->mu);
  f->states.push_back(state);
  f->cv.notify_all();
}

template <class Pred>
bool WaitUntil(Pred pred) {
  for (int i = 0; i < 2500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// The descriptor of this process's stream socket bound to `bound`.
int find_socket(const osm_sockaddr_t& bound) {
  DIR* d = opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    osm_sockaddr_t a;
    socklen_t len = sizeof(a.addr);
    if (getsockname(fd, &a.addr.sa, &len) != 0) continue;
    a.len = len;
    int type = 0;
    socklen_t tl = sizeof(type);
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl);
    if (type == SOCK_STREAM && osm_sockaddr_is_same(&a, &bound)) found = fd;
  }
  closedir(d);
  return found;
}

class TcpImple : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.queue = osm_workqueue_create(nullptr, "tcp-test-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(fake_.queue, nullptr);
    qrn_transport_imple_param_t p{};
    p.queue = fake_.queue;
    p.recv_handler = on_recv;
    p.local = loopback(0);
    p.context = &fake_;
    osm_error_t err{};
    h_ = ops_->create(&p, &err);
    ASSERT_NE(h_, nullptr) << err.text;
    ops_->add_state_handler(h_, on_state, &fake_);
  }
  void TearDown() override {
    if (h_) {
      ops_->release(h_);
      h_ = nullptr;
      // A state or receive callback may still run on the socket's queue (a
      // peer closing at the end of the test reports a disconnect): the
      // object is freed only after the last of them has returned, and the
      // fixture they write to must outlive them.
      EXPECT_TRUE(WaitUntil([&] { return cap_.HasPart("tcp is released["); }));
    }
    osm_workqueue_release(fake_.queue);
  }
  int32_t Send(const std::string& d) {
    return ops_->send(h_, nullptr, reinterpret_cast<const uint8_t*>(d.data()), d.size());
  }
  // Holds the handler queue until the returned promise is set.
  std::promise<void> BlockHandlerQueue() {
    std::promise<void> gate;
    gate_ = gate.get_future().share();
    osm_workqueue_async(
        fake_.queue, [](void* arg) { static_cast<std::shared_future<void>*>(arg)->wait(); }, &gate_);
    return gate;
  }

  const qrn_transport_imple_ops_t* ops_ = qrn_transport_tcp_get_imple();
  qrn_transport_imple_t* h_ = nullptr;
  Fake fake_;
  std::shared_future<void> gate_;
  LogCapture cap_{5};
};

TEST_F(TcpImple, SendsArriveInOrderAndTheServerClosingIsADisconnect) {
  // Sizes from 1 to 1500 bytes, each a different byte pattern.
  std::vector<std::string> sends;
  size_t total = 0;
  for (int i = 0; i < 60; ++i) {
    size_t n = i == 0 ? 1 : (i == 1 ? 1500 : 1 + (static_cast<size_t>(i) * 337) % 1500);
    std::string d(n, '\0');
    for (size_t k = 0; k < n; ++k) d[k] = static_cast<char>((i * 31 + k) & 0xff);
    sends.push_back(d);
    total += n;
  }
  EchoPeer peer(total);  // closes the connection after echoing everything
  fake_.server = peer.Addr();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return !fake_.states.empty() && fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  EXPECT_EQ(fake_.States(), (std::vector<uint32_t>{QRN_TRANSPORT_STATE_CONNECTING, QRN_TRANSPORT_STATE_CONNECTED}));
  // The handler hears of the connection before its log line is written.
  bool accepted = false;
  for (int i = 0; i < 5000 && !(accepted = cap_.HasPart("connection is accepted from server. tp:")); ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(accepted);

  std::string expected;
  for (const auto& d : sends) {
    ASSERT_EQ(Send(d), QRN_ERR_OK);
    expected += d;
  }
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.stream.size() >= total; }));
  EXPECT_EQ(fake_.Stream(), expected);
  EXPECT_TRUE(fake_.OnQueue());

  // The peer closed after the last byte: reported, the socket is gone.
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_DISCONNETED; }));
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_DISCONNETED);
  EXPECT_TRUE(cap_.HasPart("received EOF from 127.0.0.1:"));
  osm_sockaddr_t a;
  EXPECT_EQ(ops_->get_addr(h_, &a), QRN_ERR_RSC_NOT_FOUND);
  EXPECT_EQ(Send("late"), QRN_ERR_RSC_NOT_FOUND);

  // Start is how it reconnects: a new socket, a new connection.
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  ASSERT_EQ(Send("again"), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.stream.size() == total + 5; }));
  EXPECT_EQ(fake_.Stream().substr(total), "again");
}

TEST_F(TcpImple, SocketOptionsAndTable) {
  osm_sockaddr_t local;
  ASSERT_EQ(ops_->get_addr(h_, &local), QRN_ERR_OK);
  int fd = find_socket(local);
  ASSERT_GE(fd, 0);
  int v = 0;
  socklen_t len = sizeof(v);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  EXPECT_EQ(v, 1);
  struct timeval tv {};
  len = sizeof(tv);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 10);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(ops_->get_max_pkt_size(), 1500u);
  EXPECT_EQ(ops_->reserved(h_), QRN_ERR_RSC_NOT_FOUND);
  EXPECT_EQ(ops_->get_workqueue(h_), fake_.queue);
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_IDLE);
}

TEST_F(TcpImple, SizeLimitOfASend) {
  LocalPeer peer;
  fake_.server = peer.Addr();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 1), QRN_ERR_OK);  // connected before start returns
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_CONNECTED);
  EXPECT_EQ(fake_.States(), (std::vector<uint32_t>{QRN_TRANSPORT_STATE_CONNECTING, QRN_TRANSPORT_STATE_CONNECTED}));
  EXPECT_EQ(Send(std::string(1500, 'a')), QRN_ERR_OK);
  EXPECT_EQ(Send(std::string(1501, 'b')), QRN_ERR_BUFF_TOO_SHORT);
  EXPECT_TRUE(cap_.HasPart("], size too big(1501bytes)"));
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.stream.size() == 1500; }));
  EXPECT_EQ(fake_.Stream(), std::string(1500, 'a'));
}

TEST_F(TcpImple, WhileConnectingSendsAreDroppedAndStartChangesNothing) {
  LocalPeer peer;
  fake_.server = peer.Addr();
  std::promise<void> gate = BlockHandlerQueue();  // the connect completion has to wait
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  EXPECT_EQ(ops_->get_state(h_), QRN_TRANSPORT_STATE_CONNECTING);
  EXPECT_EQ(Send("too early"), QRN_ERR_OK);
  EXPECT_TRUE(WaitUntil([&] { return cap_.HasPart("send failed. tp is not connected. st=CONNECTING  tx_sz=9"); }));
  EXPECT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  EXPECT_TRUE(cap_.HasPart("tcp is already connected or connecting. tcp="));
  EXPECT_EQ(fake_.StateCount(), 1u);
  gate.set_value();
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  EXPECT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  EXPECT_EQ(fake_.StateCount(), 2u);
  ASSERT_EQ(Send("on time"), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.stream == "on time"; }));
}

TEST_F(TcpImple, StartAfterAFailedConnectConnectsAgain) {
  osm_sockaddr_t nobody;
  {
    LocalPeer gone;
    nobody = gone.Addr();
  }  // its port listens no more
  ASSERT_EQ(ops_->start(h_, &nobody, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_DISCONNETED; }));
  EXPECT_TRUE(cap_.HasPart("tcp connection failed. err=1." + std::to_string(ECONNREFUSED)));
  osm_sockaddr_t a;
  EXPECT_EQ(ops_->get_addr(h_, &a), QRN_ERR_RSC_NOT_FOUND);

  LocalPeer peer;
  fake_.server = peer.Addr();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  EXPECT_EQ(ops_->get_addr(h_, &a), QRN_ERR_OK);  // a new socket
  EXPECT_EQ(fake_.States(), (std::vector<uint32_t>{1, 3, 1, 2}));
}

TEST_F(TcpImple, StopAndArgumentFaults) {
  ops_->stop(h_);
  EXPECT_TRUE(cap_.HasPart("tcp transport is not connected. state=IDLE  tp="));
  EXPECT_EQ(ops_->start(h_, nullptr, 0), QRN_ERR_INVALID_PARAM);
  EXPECT_TRUE(HasAssert(cap_, "qrn_transport_tcp_start", "cannot connect tcp, conn_addr is null"));
  EXPECT_EQ(ops_->get_addr(h_, nullptr), QRN_ERR_INVALID_PARAM);

  LocalPeer peer;
  fake_.server = peer.Addr();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  ops_->stop(h_);
  EXPECT_EQ(fake_.LastState(), QRN_TRANSPORT_STATE_DISCONNETED);
  EXPECT_TRUE(cap_.HasPart("tcp transport stopped. tp="));
  EXPECT_EQ(Send("x"), QRN_ERR_RSC_NOT_FOUND);
}

TEST_F(TcpImple, StopWhileConnectingAndReleaseFreeEverything) {
  LocalPeer peer;
  fake_.server = peer.Addr();
  std::promise<void> gate = BlockHandlerQueue();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ops_->stop(h_);  // the connect's completion is abandoned
  EXPECT_EQ(fake_.LastState(), QRN_TRANSPORT_STATE_DISCONNETED);
  gate.set_value();
  ops_->release(h_);
  h_ = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return cap_.HasPart("tcp is released["); }));
  EXPECT_TRUE(cap_.HasPart("tp imple is released["));
}

TEST_F(TcpImple, ReleaseWhileConnectedFreesTheObject) {
  LocalPeer peer;
  fake_.server = peer.Addr();
  ASSERT_EQ(ops_->start(h_, &fake_.server, 0), QRN_ERR_OK);
  ASSERT_TRUE(fake_.WaitFor([&] { return fake_.states.back() == QRN_TRANSPORT_STATE_CONNECTED; }));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Send(std::string(1000, 'q')), QRN_ERR_OK);
  ops_->release(h_);
  h_ = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return cap_.HasPart("tcp is released["); }));
}

}  // namespace
