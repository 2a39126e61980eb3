// Signalling sessions over loopback.
// - BM_ConcurrentRequests: a client session sends 1000 requests at once to a
//   server session (made by a new-session handler in the same process) that
//   answers each; the time until every request reports REQ_COMPLETED.
//   Target: under 2 s per batch.
// - BM_IdleSessionMemory: heap bytes held per idle client session (each with
//   its own transport), from the allocator's counters (meaningful in builds
//   without the address sanitizer, whose allocator the counters do not see),
//   and the growth of the resident set per session.
#include <arpa/inet.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_mgr.h"

namespace {

constexpr int kRequests = 1000;
const uint32_t kReqId = qrn_msg_id_make(QRN_MSG_CLS_CC, QRN_MSG_TYPE_REQ, 'A');

struct Done {
  std::mutex mu;
  std::condition_variable cv;
  int completed = 0;
  int failed = 0;
};
Done g_done;

void OnReqState(qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t, void*) {
  if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
  std::lock_guard<std::mutex> g(g_done.mu);
  (state == REQ_COMPLETED ? g_done.completed : g_done.failed)++;
  g_done.cv.notify_all();
}

void OnServerReq(qrn_sess_t* s, int32_t req_id, uint32_t, uint32_t, qrn_bytes_view_t body, void*) {
  qrn_sess_send_rsp(s, req_id, QRN_MSG_TYPE_FRSP, body.data, body.length);
}

osm_workqueue_t* g_server_q = nullptr;
qrn_sess_t* g_server_sess = nullptr;

qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void*) {
  qrn_sess_evt_handler_t evt{};
  qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, g_server_q);
  if (s) qrn_sess_add_new_req_recv_handler(s, QRN_MSG_CLS_CC, OnServerReq, nullptr);
  g_server_sess = s;
  if (s) _qrn_sess_retain(s, "new-sess-mgr");  // the manager's reference
  return s;
}

size_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void QuietLog() {
  osm_log_param_t p{8192, 1, 0};
  osm_log_init(&p);
}

void BM_ConcurrentRequests(benchmark::State& state) {
  QuietLog();
  g_server_q = osm_workqueue_create(nullptr, "bench-srv-q", OSM_WQ_PRIO_DEFAULT);
  osm_workqueue_t* cq = osm_workqueue_create(nullptr, "bench-cli-q", OSM_WQ_PRIO_DEFAULT);
  qrn_transport_param_t lp{};
  lp.kind = QRN_TRANSPORT_KIND_UDP;
  osm_sockaddr_set_any(&lp.local, AF_INET, 0);
  lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  lp.remote = lp.local;
  lp.remote.addr.sin.sin_port = htons(9);
  qrn_transport_t* listener = qrn_transport_create(&lp, nullptr);
  uint16_t port = ntohs(qrn_transport_get_local(listener)->addr.sin.sin_port);
  qrn_addr_t* la = qrn_addr_create_from_ip_str("127.0.0.1", port);
  qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), la, OnNewSess, nullptr);
  qrn_sess_tp_param_t tp{};
  tp.kind = QRN_TRANSPORT_KIND_UDP;
  tp.remote = la;
  qrn_sess_evt_handler_t evt{};
  qrn_sess_t* c = qrn_sess_create("bench", &tp, &evt, cq);
  const std::string body = "request body of a benchmark";
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(g_done.mu);
      g_done.completed = g_done.failed = 0;
    }
    for (int i = 0; i < kRequests; ++i)
      qrn_sess_send_req(c, kReqId, reinterpret_cast<const uint8_t*>(body.data()), body.size(), 0, OnReqState, nullptr);
    std::unique_lock<std::mutex> lk(g_done.mu);
    g_done.cv.wait_for(lk, std::chrono::seconds(30), [] { return g_done.completed + g_done.failed >= kRequests; });
    state.counters["completed"] = g_done.completed;
    state.counters["timed_out"] = g_done.failed;
  }
  qrn_sess_unregister_events(c, nullptr);
  _qrn_sess_release(c, "bench");
  qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), la);
  qrn_addr_release(la);
  qrn_transport_release(listener);
  osm_workqueue_release(cq);
}
BENCHMARK(BM_ConcurrentRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IdleSessionMemory(benchmark::State& state) {
  QuietLog();
  constexpr int kSessions = 100;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "bench-idle-q", OSM_WQ_PRIO_DEFAULT);
  qrn_sess_evt_handler_t evt{};
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    size_t rss_before = ResidentBytes();
    std::vector<qrn_sess_t*> made;
    for (int i = 0; i < kSessions; ++i) {
      qrn_addr_t* ra = qrn_addr_create_from_ip_str("127.0.0.1", static_cast<uint16_t>(20000 + i));
      qrn_sess_tp_param_t tp{};
      tp.kind = QRN_TRANSPORT_KIND_UDP;
      tp.remote = ra;
      made.push_back(qrn_sess_create("idle", &tp, &evt, q));
      qrn_addr_release(ra);
    }
    size_t after = mallinfo2().uordblks;
    size_t rss_after = ResidentBytes();
    state.counters["rss_per_session"] =
        static_cast<double>(rss_after > rss_before ? rss_after - rss_before : 0) / static_cast<double>(kSessions);
    state.counters["bytes_per_session"] =
        static_cast<double>(after > before ? after - before : 0) / static_cast<double>(kSessions);
    for (auto* s : made) _qrn_sess_release(s, "bench");
  }
  osm_workqueue_release(q);
}
BENCHMARK(BM_IdleSessionMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
