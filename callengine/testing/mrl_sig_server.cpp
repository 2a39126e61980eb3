#include "callengine/testing/mrl_sig_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/tests/osm_test_wait.h"

namespace mrl_testing {

namespace {

constexpr size_t kMaxNoted = 256;

// A socket of the given type bound to 127.0.0.1 on a free port; -1 on failure.
int BindLoopback(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

SigServer::SigServer(osm_workqueue_t* queue) : srv_(queue) {
  srv_.SetOnRequest([this](const qrn_loopback::Request& r) {
    if (r.req_id < 0 || r.msg_id != (kFirstMsgId & 0xffff)) return;
    firsts_++;
    if (answer_first_.load()) srv_.Answer(r, "ok");
  });
  srv_.SetOnKeepalive([this](qrn_sess_t*, uint8_t* so) {
    keepalives_++;
    uint32_t pending = so_pending_.load();
    while (pending > 0 && !so_pending_.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) *so = 1;
  });
}

SigServer::~SigServer() { Stop(); }

bool SigServer::Start() { return srv_.Start("127.0.0.1", 0); }

void SigServer::Stop() { srv_.Stop(); }

mrl_user_proxy_t* SigServer::NewProxy() const { return mrl_user_proxy_create("127.0.0.1", port(), port()); }

void SigServer::SetAnswerFirst(bool answer) { answer_first_ = answer; }

void SigServer::SwitchOverOnNextKeepalive() { so_pending_++; }

void SigServer::SetSilent(bool silent) {
  srv_.SetAccept(!silent);
  if (silent) srv_.DropAll();
}

void SigServer::DropAll() { srv_.DropAll(); }

bool SigServer::WaitKeepalives(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return Keepalives() >= n; }, timeout_ms);
}

bool SigServer::WaitTaps(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return Taps() >= n; }, timeout_ms);
}

bool SigServer::WaitFirstMessages(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return FirstMessages() >= n; }, timeout_ms);
}

SilentProxy::~SilentProxy() { Stop(); }

bool SilentProxy::Start() {
  if (thread_.joinable()) return false;
  udp_fd_ = BindLoopback(SOCK_DGRAM, &udp_port_);
  tcp_fd_ = BindLoopback(SOCK_STREAM, &tcp_port_);
  if (udp_fd_ < 0 || tcp_fd_ < 0) {
    Stop();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SilentProxy::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&udp_fd_, &tcp_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : accepted_) close(fd);
  accepted_.clear();
}

mrl_user_proxy_t* SilentProxy::NewProxy() const {
  return mrl_user_proxy_create("127.0.0.1", udp_port_, tcp_port_);
}

std::vector<SilentProxy::Clock::time_point> SilentProxy::Datagrams() {
  std::lock_guard<std::mutex> g(mu_);
  return datagrams_;
}

std::vector<SilentProxy::Clock::time_point> SilentProxy::Connections() {
  std::lock_guard<std::mutex> g(mu_);
  return connections_;
}

bool SilentProxy::WaitDatagrams(size_t n, int timeout_ms) {
  return WaitFor([&] { return Datagrams().size() >= n; }, timeout_ms);
}

bool SilentProxy::WaitConnections(size_t n, int timeout_ms) {
  return WaitFor([&] { return Connections().size() >= n; }, timeout_ms);
}

void SilentProxy::Loop() {
  while (!stop_.load()) {
    pollfd fds[2] = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}};
    // A short wait keeps Stop prompt.
    if (poll(fds, 2, 20) <= 0) continue;
    const Clock::time_point now = Clock::now();
    if (fds[0].revents & POLLIN) {
      uint8_t buf[2048];
      if (recv(udp_fd_, buf, sizeof(buf), 0) >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        if (datagrams_.size() < kMaxNoted) datagrams_.push_back(now);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        if (connections_.size() < kMaxNoted) {
          connections_.push_back(now);
          accepted_.push_back(fd);
        } else {
          close(fd);
        }
      }
    }
  }
}

}  // namespace mrl_testing
