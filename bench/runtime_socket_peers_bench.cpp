// UDP echo round trip on loopback through the runtime's sockets against raw
// sockets, in one process, interleaved sample by sample.
//
// One plain blocking client sends a 64-byte datagram and waits for its echo.
// The project's echo servers are overlapped sockets, one on a serial work
// queue and one on the default global (concurrent) queue: the receive
// handler sends the datagram back (osm_sock_send_buff_sync) and posts the
// next receive, so each datagram passes the completion port and the
// socket's queue. The peer is a thread doing blocking recvfrom/sendto. The
// samples go to the three servers in turn, in a rotating order.
//
// Targets: round trip p50 <= 1.5x the raw sockets' with the serial queue,
// <= 1.3x with the concurrent queue. PEER_SAMPLES sets the number of
// samples per server.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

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
  const int samples = static_cast<int>(peer::env_long("PEER_SAMPLES", 20000));
  osm_init();
  ProjectEcho serial, concurrent;
  RawEcho raw;
  if (!serial.start(false) || !concurrent.start(true) || !raw.start()) {
    std::fprintf(stderr, "cannot start the echo servers\n");
    return 1;
  }
  int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in c = loopback_any();
  bind(client, reinterpret_cast<sockaddr*>(&c), sizeof(c));
  struct timeval tv {1, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

  const sockaddr_in servers[3] = {serial.addr, concurrent.addr, raw.addr};
  for (int i = 0; i < 200; ++i) {
    for (const sockaddr_in& s : servers) round_trip_us(client, s);
  }
  std::vector<double> us[3];
  int lost = 0;
  for (int i = 0; i < samples; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int which = (i + k) % 3;
      const double t = round_trip_us(client, servers[which]);
      if (t < 0) {
        ++lost;
        continue;
      }
      us[which].push_back(t);
    }
  }
  peer::print_header("UDP echo round trip on loopback (runtime/osm_sock + completion port) against raw sockets");
  const char* kinds[2] = {"serial queue", "concurrent queue"};
  for (int k = 0; k < 2; ++k) {
    peer::print_row(std::string(kinds[k]) + " p50 (us)", "raw sockets", peer::median(us[k]), peer::median(us[2]), "");
    peer::print_row(std::string(kinds[k]) + " p99 (us)", "raw sockets", peer::quantile(us[k], 0.99),
                    peer::quantile(us[2], 0.99), "");
  }
  if (lost) std::printf("lost echoes: %d\n", lost);
  close(client);
  raw.stop();
  concurrent.stop();
  serial.stop();
  return 0;
}
