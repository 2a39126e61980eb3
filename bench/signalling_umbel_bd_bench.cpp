// Big-data transfer between two participant instances over loopback
// sessions in one process (instance A on the client session, B on the
// server session, both on one work queue).
// - BM_BigData1MBPaced1ms: 1 MB (1024 fragments) at 1 ms pacing, from the
//   send until A's single outcome report. Counters: paced_ms (1024 x 1 ms),
//   ratio = measured / paced (target within 10 %: 0.9 .. 1.1).
// - Receiver memory per message, from the receive context while the joined
//   content is handed over: slot store and context (rx_store_per_byte), and
//   the peak with the joined copy (rx_peak_per_byte), both per content
//   byte; heap_growth_per_byte is the allocator's growth from the send to
//   the hand-over, both instances and sessions included (meaningful only in
//   builds without the address sanitizer).
// - BM_WqTimer1msTicks: the pacing timer alone, 1024 ticks of a 1 ms
//   work-queue timer on an idle queue: ratio of the time taken to 1024 ms,
//   and merged_fires, the fires the dispatch layer folded into an earlier
//   handler call (each one is a tick a one-fragment-per-tick sender loses).
#include <arpa/inet.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_sess_mgr.h"
#include "signalling/umbel/qrn_umbel_bd.h"

namespace {

constexpr size_t kContent = 1048576;
constexpr uint32_t kIntvMs = 1;

struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  int results = 0;
  uint32_t last_result = 99;
  int delivered = 0;
  size_t store_bytes = 0;  // slots + context of the message being handed over
  size_t heap_at_delivery = 0;
};
Outcome g_out;

void OnRxBigData(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t, const qrn_bytes_view_t* data, int*, int*, void*) {
  size_t heap = mallinfo2().uordblks;
  size_t store = 0;
  osm_list_t* head = osm_array_head(umbel->bd_rx);
  for (osm_list_t* l = head->next; l != head; l = l->next) {
    auto* ctx = static_cast<qrn_umbel_bd_rx_ctx_t*>(static_cast<osm_array_elem_t*>(l->owner)->u.obj);
    if (ctx->msg_id == msg_id) store = osm_mem_get_size(ctx->slots) + sizeof(*ctx);
  }
  std::lock_guard<std::mutex> g(g_out.mu);
  g_out.delivered++;
  (void)data;
  g_out.store_bytes = store;
  g_out.heap_at_delivery = heap;
  g_out.cv.notify_all();
}

void OnResult(qrn_umbel_t*, uint32_t, uint32_t, qrn_result_t* result, void*) {
  std::lock_guard<std::mutex> g(g_out.mu);
  g_out.results++;
  g_out.last_result = qrn_result_get_result(result);
  g_out.cv.notify_all();
}

// Two sessions over loopback and two established instances.
struct Pair {
  osm_workqueue_t* q = nullptr;
  qrn_transport_t* listener = nullptr;
  qrn_addr_t* local = nullptr;
  qrn_sess_t* client = nullptr;
  qrn_sess_t* server = nullptr;
  qrn_umbel_t* a = nullptr;
  qrn_umbel_t* b = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;

  void Run(const std::function<void()>& fn) {
    osm_workqueue_sync(q, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
                       const_cast<std::function<void()>*>(&fn));
  }

  static qrn_sess_t* OnNewSess(qrn_msg_t* req, qrn_addr_t*, qrn_addr_t*, void* user) {
    auto* p = static_cast<Pair*>(user);
    qrn_sess_evt_handler_t evt{};
    qrn_sess_t* s = qrn_sess_create_from_req(req, &evt, p->q);
    if (s == nullptr) return nullptr;
    qrn_umbel_mgr_register_sess(qrn_umbel_mgr_get(), s);
    std::lock_guard<std::mutex> g(p->mu);
    p->server = s;
    return s;
  }
  static void OnOpenState(qrn_sess_t*, int32_t, uint32_t state, qrn_bytes_view_t, void* user) {
    if (state != REQ_COMPLETED && state != REQ_TIMEOUT) return;
    auto* p = static_cast<Pair*>(user);
    std::lock_guard<std::mutex> g(p->mu);
    p->opened = true;
    p->cv.notify_all();
  }

  bool Open() {
    osm_init();
    q = osm_workqueue_create(nullptr, "bench-bd-q", OSM_WQ_PRIO_DEFAULT);
    qrn_transport_param_t lp{};
    lp.kind = QRN_TRANSPORT_KIND_UDP;
    osm_sockaddr_set_any(&lp.local, AF_INET, 0);
    lp.local.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lp.remote = lp.local;
    lp.remote.addr.sin.sin_port = htons(9);
    listener = qrn_transport_create(&lp, nullptr);
    if (listener == nullptr) return false;
    uint16_t port = ntohs(qrn_transport_get_local(listener)->addr.sin.sin_port);
    local = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_mgr_register_new_sess_handler(qrn_sess_mgr_get(), local, &Pair::OnNewSess, this);
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    client = qrn_sess_create("bench-bd", &tp, &evt, q);
    qrn_addr_release(tp.remote);
    if (client == nullptr) return false;
    qrn_umbel_mgr_register_sess(qrn_umbel_mgr_get(), client);
    // One request (no instance takes it; it times out or is answered) makes
    // the server session.
    Run([&] {
      qrn_sess_send_req(client, 0x214F, reinterpret_cast<const uint8_t*>("open"), 4, 300, &Pair::OnOpenState, this);
    });
    {
      std::unique_lock<std::mutex> lk(mu);
      cv.wait_for(lk, std::chrono::seconds(5), [&] { return opened; });
      if (server == nullptr) return false;
    }
    qrn_umbel_comm_param_t comm{};
    comm.cid = "bench-bd";
    comm.initiator = "alice";
    comm.responder = "bob";
    qrn_umbel_ue_param_t ue{};
    qrn_umbel_handler_t h{};
    h.on_rx_big_data = OnRxBigData;
    h.on_big_data_result = OnResult;
    a = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, q);
    b = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, q);
    if (a == nullptr || b == nullptr) return false;
    Run([&] {
      a->peer_chan_id = b->id;
      a->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
      b->peer_chan_id = a->id;
      b->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
    });
    return true;
  }

  void Close() {
    for (qrn_umbel_t* u : {a, b}) {
      if (u == nullptr) continue;
      Run([&] { qrn_umbel_unregister_events(u); });
      qrn_umbel_release(u);
    }
    if (local != nullptr) {
      qrn_sess_mgr_unregister_new_sess_handler(qrn_sess_mgr_get(), local);
      qrn_addr_release(local);
    }
    Run([&] {
      for (qrn_sess_t* s : {client, server})
        if (s != nullptr) _qrn_sess_release(s, "bench");
    });
    qrn_transport_release(listener);
    Run([] {});
    osm_workqueue_release(q);
  }
};

void BM_BigData1MBPaced1ms(benchmark::State& state) {
  Pair p;
  if (!p.Open()) {
    state.SkipWithError("loopback pair could not be made");
    p.Close();
    return;
  }
  std::string content(kContent, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131);
  double sum_ratio = 0, sum_store = 0, sum_heap = 0;
  int n = 0;
  for (auto _ : state) {
    int before;
    {
      std::lock_guard<std::mutex> g(g_out.mu);
      before = g_out.results;
    }
    size_t heap_before = mallinfo2().uordblks;
    auto t0 = std::chrono::steady_clock::now();
    int32_t id = 0;
    p.Run([&] {
      qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(content.data()), content.size()};
      id = qrn_umbel_send_big_data(p.a, p.client, QRN_CONTENT_TYPE_USER_DATA, &v, kIntvMs);
    });
    bool ok;
    {
      std::unique_lock<std::mutex> lk(g_out.mu);
      ok = g_out.cv.wait_for(lk, std::chrono::seconds(30), [&] { return g_out.results > before; }) &&
           g_out.last_result == QRN_RESULT_OK;
    }
    auto t1 = std::chrono::steady_clock::now();
    if (id <= 0 || !ok) {
      state.SkipWithError("transfer failed");
      break;
    }
    double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    sum_ratio += secs / (1024.0 * kIntvMs / 1000.0);
    {
      std::lock_guard<std::mutex> g(g_out.mu);
      sum_store += static_cast<double>(g_out.store_bytes);
      sum_heap += static_cast<double>(g_out.heap_at_delivery > heap_before ? g_out.heap_at_delivery - heap_before : 0);
    }
    ++n;
  }
  if (n > 0) {
    state.counters["paced_ms"] = 1024.0 * kIntvMs;
    state.counters["ratio"] = sum_ratio / n;
    state.counters["rx_store_per_byte"] = sum_store / n / kContent;
    state.counters["rx_peak_per_byte"] = (sum_store / n + kContent) / kContent;
    state.counters["heap_growth_per_byte"] = sum_heap / n / kContent;
  }
  p.Close();
}
BENCHMARK(BM_BigData1MBPaced1ms)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct Ticks {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  uint64_t fires = 0;
  osm_wqtimer_t* timer = nullptr;
};

void OnTick(void* arg) {
  auto* t = static_cast<Ticks*>(arg);
  std::lock_guard<std::mutex> g(t->mu);
  t->calls++;
  t->fires += dispatch_source_get_data(t->timer);
  if (t->fires >= 1024) {
    osm_wqtimer_cancel(t->timer);
    t->cv.notify_all();
  }
}

void BM_WqTimer1msTicks(benchmark::State& state) {
  osm_init();
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "bench-tick-q", OSM_WQ_PRIO_DEFAULT);
  double sum_ratio = 0, sum_merged = 0;
  int n = 0;
  for (auto _ : state) {
    Ticks t;
    auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> g(t.mu);
      t.timer = osm_wqtimer_run(q, OnTick, 1000000, 1000000, nullptr, nullptr, 0, &t);
    }
    {
      std::unique_lock<std::mutex> lk(t.mu);
      t.cv.wait_for(lk, std::chrono::seconds(10), [&] { return t.fires >= 1024; });
    }
    auto t1 = std::chrono::steady_clock::now();
    osm_wqtimer_release(t.timer);
    osm_workqueue_sync(q, [](void*) {}, nullptr);
    double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    sum_ratio += secs / 1.024;
    sum_merged += static_cast<double>(t.fires - static_cast<uint64_t>(t.calls));
    ++n;
  }
  state.counters["ratio"] = sum_ratio / n;
  state.counters["merged_fires"] = sum_merged / n;
  osm_workqueue_release(q);
}
BENCHMARK(BM_WqTimer1msTicks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
