// Datagrams received per second on one socket through the completion port:
// each datagram completes a posted receive, its handler runs on the socket's
// work queue and posts the next receive. A plain socket sends 64-byte
// datagrams over loopback, keeping at most a window of them unanswered so
// that none is dropped. Target: 100,000 datagrams per second or more.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "runtime/osm_sock.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr int kWindow = 128;
constexpr int kBatch = 20000;

struct Receiver {
  osm_workqueue_t* queue = nullptr;
  osm_sock_t* sock = nullptr;
  osm_sockaddr_t addr{};
  char buf[2048];
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> failures{0};
};

void on_recv(int64_t bytes, osm_sys_err_t, void* ctx) {
  auto* r = static_cast<Receiver*>(ctx);
  if (bytes > 0)
    r->received.fetch_add(1, std::memory_order_release);
  else
    r->failures.fetch_add(1, std::memory_order_relaxed);
  osm_sock_recv_buff_async(r->sock, r->buf, sizeof(r->buf), nullptr, nullptr);
}

bool setup(Receiver* r) {
  r->queue = osm_workqueue_create(nullptr, "bench-sock-q", OSM_WQ_PRIO_HIGH);
  osm_sys_err_t err{0, 0};
  r->sock = osm_sock_create("bench-sock", r->queue, AF_INET, SOCK_DGRAM, 0, &err);
  if (!r->sock) return false;
  osm_sockaddr_set_any(&r->addr, AF_INET, 0);
  r->addr.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  osm_sock_set_rcvbuf(r->sock, 262144, &err);
  osm_sock_set_recv_handler(r->sock, on_recv);
  osm_sock_set_context(r->sock, r);
  return osm_sock_bind(r->sock, &r->addr, &err) && osm_sock_get_local_addr(r->sock, &r->addr, &err) &&
         osm_sock_recv_buff_async(r->sock, r->buf, sizeof(r->buf), nullptr, &err) == 0;
}

}  // namespace

static void BM_UdpReceiveThroughCompletionPort(benchmark::State& state) {
  Receiver r;
  if (!setup(&r)) {
    state.SkipWithError("socket set-up failed");
    return;
  }
  int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (connect(tx, &r.addr.addr.sa, r.addr.len) != 0) {
    state.SkipWithError("sender connect failed");
    return;
  }
  char payload[64] = {};
  int64_t sent = 0;
  for (auto _ : state) {
    const int64_t target = sent + kBatch;
    while (sent < target) {
      if (sent - r.received.load(std::memory_order_acquire) >= kWindow) {
        std::this_thread::yield();
        continue;
      }
      if (send(tx, payload, sizeof(payload), 0) == static_cast<ssize_t>(sizeof(payload))) ++sent;
    }
    while (r.received.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(sent);
  state.counters["failed_receives"] = static_cast<double>(r.failures.load());
  close(tx);
  osm_sock_release(r.sock);
  osm_workqueue_release(r.queue);
}
BENCHMARK(BM_UdpReceiveThroughCompletionPort)->UseRealTime()->Unit(benchmark::kMillisecond);
