// A flood of distinct signalling requests at one transport: 500,000 plain
// requests in 8 s from one loopback socket, each with a transaction key of
// its own, at a transport whose new-server-transaction handler does not
// answer (as when no session takes them). Measured: resident memory and heap
// in use above the level before the flood, at their highest during it
// (sampled every 10 ms) and once the admitted transactions have ended by
// their time-out (10 s with the default timers); how many requests made
// transactions, and how many were dropped at the transaction limit or the
// receive queue; whether a request after the flood is answered.
// Targets: under +32 MB during the flood, back within 2 MB after it, and the
// request after it answered.
#include <arpa/inet.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "signalling/qrn_common.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport.h"
#include "signalling/qrn_transport_packet.h"
#include "signalling/qrn_tsx.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRequests = 500000;
constexpr auto kFloodTime = 8s;

osm_sockaddr_t loopback(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

double resident_mb() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double heap_mb() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

struct Server {
  std::atomic<uint32_t> made{0};
  std::atomic<bool> answer{false};
};

void on_new_tsx(qrn_tsx_t* t, void* ctx) {
  auto* s = static_cast<Server*>(ctx);
  s->made.fetch_add(1, std::memory_order_relaxed);
  if (!s->answer.load()) return;
  qrn_msg_t* req = qrn_tsx_get_req(t);
  qrn_msg_t* rsp = qrn_msg_create();
  qrn_msg_set_msg_id(rsp, qrn_msg_id_make(qrn_msg_get_msg_cls(req), QRN_MSG_TYPE_FRSP, qrn_msg_get_msg_name(req)));
  qrn_id_buf_t id;
  qrn_msg_get_tsx_id(req, &id);
  qrn_msg_set_tsx_id(rsp, &id);
  uint32_t seq = 0;
  qrn_msg_get_tsx_seq(req, &seq);
  qrn_msg_set_tsx_seq(rsp, seq);
  qrn_tsx_set_rsp(t, rsp);
  qrn_msg_release(rsp);
  qrn_tsx_process(t, TSX_EVT_TX);
}

// A plain one-chunk packet of request `seq`.
std::vector<uint8_t> packet(qrn_msg_t* req, uint32_t seq) {
  qrn_msg_set_tsx_seq(req, seq);
  std::vector<uint8_t> p(6 + 4096);
  const size_t body = qrn_msg_pack(req, p.data() + 6, 4096);
  p.resize(6 + body);
  qrn_fixed_hdr_t h{3, 1, 0, static_cast<uint16_t>(body + 2), 0, 0, 0};
  qrn_fixed_hdr_write(p.data(), &h);
  qrn_chunk_hdr_t c{static_cast<uint8_t>(qrn_msg_get_msg_cls(req)), 0, static_cast<uint16_t>(body)};
  qrn_chunk_hdr_write(p.data() + 4, &c);
  return p;
}

void BM_DistinctRequestFlood(benchmark::State& state) {
  static Server server;
  qrn_tsx_init(on_new_tsx, &server);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  osm_sockaddr_t peer = loopback(0);
  bind(fd, &peer.addr.sa, peer.len);
  socklen_t len = sizeof(peer.addr);
  getsockname(fd, &peer.addr.sa, &len);
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "tsx-flood-q", OSM_WQ_PRIO_DEFAULT);
  qrn_transport_param_t p{};
  p.kind = QRN_TRANSPORT_KIND_UDP;
  p.local = loopback(0);
  p.remote = peer;
  p.queue = q;
  qrn_transport_t* srv = qrn_transport_create(&p, nullptr);
  if (!srv) {
    state.SkipWithError("no transport");
    return;
  }
  const osm_sockaddr_t to = *qrn_transport_get_local(srv);
  qrn_msg_t* req = qrn_msg_create();
  qrn_msg_set_msg_id(req, qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 'A'));
  qrn_id_buf_t id{};
  id.len = 16;
  qrn_uuid_generate(id.buf);
  qrn_msg_set_tsx_id(req, &id);
  const char body[] = "flood";
  qrn_msg_set_body(req, reinterpret_cast<const uint8_t*>(body), sizeof(body) - 1);

  for (auto _ : state) {
    server.made = 0;
    server.answer = false;
    // One request through first, so the transport, queues and pools exist
    // before the level is taken.
    const auto warm = packet(req, 1);
    sendto(fd, warm.data(), warm.size(), 0, &to.addr.sa, to.len);
    while (server.made.load() == 0) std::this_thread::sleep_for(1ms);
    const double rss0 = resident_mb(), heap0 = heap_mb();

    std::atomic<bool> flooding{true};
    double rss_peak = rss0, heap_peak = heap0;
    std::thread sampler([&] {
      while (flooding.load()) {
        rss_peak = std::max(rss_peak, resident_mb());
        heap_peak = std::max(heap_peak, heap_mb());
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    uint32_t sent = 0;
    for (uint32_t i = 0; i < kRequests; ++i) {
      // Paced to the flood's rate: request i leaves at i/rate.
      const auto due = start + kFloodTime * i / kRequests;
      while (std::chrono::steady_clock::now() < due) std::this_thread::yield();
      const auto pkt = packet(req, 2 + i);
      if (sendto(fd, pkt.data(), pkt.size(), 0, &to.addr.sa, to.len) == static_cast<ssize_t>(pkt.size())) ++sent;
    }
    const double flood_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The queues drain, then the admitted transactions time out (timer 4).
    std::this_thread::sleep_for(200ms);
    flooding = false;
    sampler.join();
    const uint32_t made = server.made.load() - 1;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (qrn_transport_get_server_tsx_count(srv) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);
    const double rss_after = resident_mb(), heap_after = heap_mb();
    malloc_trim(0);
    const double rss_trimmed = resident_mb();

    // A request after the flood is answered.
    server.answer = true;
    const auto last = packet(req, kRequests + 10);
    sendto(fd, last.data(), last.size(), 0, &to.addr.sa, to.len);
    pollfd pfd{fd, POLLIN, 0};
    bool answered = false;
    std::vector<uint8_t> in(4096);
    while (!answered && poll(&pfd, 1, 3000) > 0) answered = recv(fd, in.data(), in.size(), 0) > 0;

    const qrn_transport_rx_backlog_t b = qrn_transport_get_rx_backlog(srv);
    state.counters["sent"] = sent;
    state.counters["flood_s"] = flood_s;
    state.counters["tsx_made"] = made;
    state.counters["tsx_limit_drops"] = static_cast<double>(b.quarn_tsx_drops);
    state.counters["rx_queue_drops"] = static_cast<double>(b.quarn_queue_drops);
    state.counters["rss_peak_growth_MB"] = rss_peak - rss0;
    state.counters["heap_peak_growth_MB"] = heap_peak - heap0;
    state.counters["rss_after_growth_MB"] = rss_after - rss0;
    state.counters["rss_after_trim_growth_MB"] = rss_trimmed - rss0;
    state.counters["heap_after_growth_MB"] = heap_after - heap0;
    state.counters["answered_after"] = answered ? 1 : 0;
    // The answered request's transaction ends by its termination delay.
    std::this_thread::sleep_for(100ms);
  }
  qrn_msg_release(req);
  qrn_transport_release(srv);
  osm_workqueue_release(q);
  close(fd);
}
BENCHMARK(BM_DistinctRequestFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
