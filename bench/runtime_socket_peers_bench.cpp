// UDP echo round trip on loopback through the runtime's sockets against raw
// sockets, in one process, interleaved sample by sample.
//
// One plain blocking client sends a 64-byte datagram and waits for its echo.
// The project's echo servers are overlapped sockets, one on a serial work
// queue and one on the default global (concurrent) queue: the receive
// handler sends the datagram back (osm_sock_send_buff_sync) and posts the
// next receive, so each datagram passes the completion port and the
// socket's queue. The peer is a thread doing blocking recvfrom/sendto. A
// fourth server, a thread waiting in epoll_wait (edge-triggered) that
// answers with recvfrom/sendto, is the floor of the figure: the completion
// port's loop waits the same way. The samples go to the servers in turn, in
// a rotating order.
//
// Each repetition takes PEER_SAMPLES round trips per server (default 500);
// the figure is the median over PEER_ROUNDS repetitions (default 41) of the
// per-repetition ratio p50 project / p50 raw sockets, so that a change of
// the machine's load falls on both alike. Targets: at most 1.5x with the
// serial queue, 1.3x with the concurrent queue.
//
// Unpinned on a loaded machine, a server thread's round trip is either the
// bare cost or several times it, for a whole run, depending on where the
// scheduler keeps waking it; any of the four (raw sockets too) can draw the
// slow place, which the floor row shows. Pinned to one core (taskset -c N)
// every thread shares it and the figure is the path's own cost.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/peer_harness.h"
#include "runtime/osm_sock.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr size_t kDatagram = 64;

sockaddr_in loopback_any() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

struct ProjectEcho {
  osm_workqueue_t* queue = nullptr;
  osm_sock_t* sock = nullptr;
  osm_sockaddr_t from{};
  char buf[2048];
  sockaddr_in addr{};
  std::atomic<int> finalised{0};
  bool owns_queue = false;

  static void on_recv(int64_t bytes, osm_sys_err_t, void* ctx) {
    auto* e = static_cast<ProjectEcho*>(ctx);
    if (bytes > 0) osm_sock_send_buff_sync(e->sock, e->buf, static_cast<size_t>(bytes), &e->from, nullptr);
    e->from.len = sizeof(e->from.addr);
    osm_sock_recv_buff_async(e->sock, e->buf, sizeof(e->buf), &e->from, nullptr);
  }

  // A serial queue of its own, or the default global queue.
  bool start(bool concurrent) {
    queue = concurrent ? osm_workqueue_get_global(OSM_WQ_GLOBAL_DEFAULT)
                       : osm_workqueue_create(nullptr, "echo-q", OSM_WQ_PRIO_DEFAULT);
    owns_queue = !concurrent;
    osm_sys_err_t err{0, 0};
    sock = osm_sock_create("echo", queue, AF_INET, SOCK_DGRAM, 0, &err);
    if (!sock) return false;
    osm_sockaddr_t local{};
    osm_sockaddr_set_any(&local, AF_INET, 0);
    local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!osm_sock_bind(sock, &local, &err) || !osm_sock_get_local_addr(sock, &local, &err)) return false;
    addr = local.addr.sin;
    osm_sock_set_recv_handler(sock, on_recv);
    osm_sock_set_context(sock, this);
    osm_sock_set_finalizer(sock, [](void* ctx) { static_cast<ProjectEcho*>(ctx)->finalised = 1; });
    from.len = sizeof(from.addr);
    return osm_sock_recv_buff_async(sock, buf, sizeof(buf), &from, &err) == 0;
  }
  void stop() {
    osm_sock_release(sock);
    while (!finalised.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (owns_queue) osm_workqueue_release(queue);
  }
};

struct RawEcho {
  int fd = -1;
  sockaddr_in addr{};
  std::atomic<bool> stop_flag{false};
  std::thread thread;

  bool start() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_any();
    socklen_t len = sizeof(a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    addr = a;
    thread = std::thread([this] {
      char buf[2048];
      while (!stop_flag.load(std::memory_order_relaxed)) {
        sockaddr_in from{};
        socklen_t flen = sizeof(from);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n > 0) sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
      }
    });
    return true;
  }
  void stop() {
    stop_flag = true;
    shutdown(fd, SHUT_RDWR);
    thread.join();
    close(fd);
  }
};

// The floor: a thread that waits in epoll_wait, as the completion port's
// loop does, and answers what it finds.
struct EpollEcho {
  int fd = -1;
  int ep = -1;
  sockaddr_in addr{};
  std::atomic<bool> stop_flag{false};
  std::thread thread;

  bool start() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ep = epoll_create1(EPOLL_CLOEXEC);
    sockaddr_in a = loopback_any();
    socklen_t len = sizeof(a);
    if (fd < 0 || ep < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    addr = a;
    struct epoll_event e {};
    e.events = EPOLLIN | EPOLLET;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) != 0) return false;
    thread = std::thread([this] {
      char buf[2048];
      while (!stop_flag.load(std::memory_order_relaxed)) {
        struct epoll_event ev[8];
        if (epoll_wait(ep, ev, 8, 100) <= 0) continue;
        for (;;) {
          sockaddr_in from{};
          socklen_t flen = sizeof(from);
          ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
          if (n < 0) break;
          sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
      }
    });
    return true;
  }
  void stop() {
    stop_flag = true;
    thread.join();
    close(ep);
    close(fd);
  }
};

// One round trip in microseconds, or -1 when the echo did not come.
double round_trip_us(int client, const sockaddr_in& server) {
  char out[kDatagram];
  char in[2048];
  memset(out, 0x5a, sizeof(out));
  const int64_t t0 = peer::now_ns();
  if (sendto(client, out, sizeof(out), 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) < 0) return -1;
  ssize_t n = recv(client, in, sizeof(in), 0);
  const int64_t t1 = peer::now_ns();
  return n == static_cast<ssize_t>(kDatagram) ? static_cast<double>(t1 - t0) / 1000.0 : -1;
}

}  // namespace

int main() {
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 41));
  const int samples = static_cast<int>(peer::env_long("PEER_SAMPLES", 500));
  osm_init();
  ProjectEcho serial, concurrent;
  RawEcho raw;
  EpollEcho floor_echo;
  if (!serial.start(false) || !concurrent.start(true) || !raw.start() || !floor_echo.start()) {
    std::fprintf(stderr, "cannot start the echo servers\n");
    return 1;
  }
  int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in c = loopback_any();
  bind(client, reinterpret_cast<sockaddr*>(&c), sizeof(c));
  struct timeval tv {1, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  // Raw sockets last: the ratios below are against it.
  constexpr int kServers = 4;
  constexpr int kRaw = 3;
  const sockaddr_in servers[kServers] = {serial.addr, concurrent.addr, floor_echo.addr, raw.addr};
  const char* const kinds[kRaw] = {"serial queue", "concurrent queue", "epoll thread (floor)"};
  for (int i = 0; i < 200; ++i) {
    for (const sockaddr_in& s : servers) round_trip_us(client, s);
  }
  std::vector<double> all[kServers];
  std::vector<double> ratios[kRaw];
  int lost = 0;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> us[kServers];
    for (int i = 0; i < samples; ++i) {
      for (int k = 0; k < kServers; ++k) {
        const int which = (i + r + k) % kServers;
        const double t = round_trip_us(client, servers[which]);
        if (t < 0) {
          ++lost;
          continue;
        }
        us[which].push_back(t);
      }
    }
    const double raw_p50 = peer::median(us[kRaw]);
    for (int k = 0; k < kRaw; ++k) {
      if (raw_p50 > 0 && !us[k].empty()) ratios[k].push_back(peer::median(us[k]) / raw_p50);
    }
    for (int k = 0; k < kServers; ++k) all[k].insert(all[k].end(), us[k].begin(), us[k].end());
  }
  peer::print_header("UDP echo round trip on loopback (runtime/osm_sock + completion port) against raw sockets");
  for (int k = 0; k < kRaw; ++k) {
    peer::print_row(std::string(kinds[k]) + " p50 (us)", "raw sockets", peer::median(all[k]), peer::median(all[kRaw]),
                    "");
    peer::print_row(std::string(kinds[k]) + " p99 (us)", "raw sockets", peer::quantile(all[k], 0.99),
                    peer::quantile(all[kRaw], 0.99), "");
    if (!ratios[k].empty())
      std::printf("%-34s %-14s median of per-repetition p50 ratios %.3fx (min %.3fx max %.3fx)\n", "",
                  "raw sockets", peer::median(ratios[k]), *std::min_element(ratios[k].begin(), ratios[k].end()),
                  *std::max_element(ratios[k].begin(), ratios[k].end()));
  }
  if (lost) std::printf("lost echoes: %d\n", lost);
  close(client);
  floor_echo.stop();
  raw.stop();
  concurrent.stop();
  serial.stop();
  return 0;
}
