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
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_bd_int.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"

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
  osm_array_for_each(umbel->bd_rx, [&](osm_array_elem_t* e) {
    auto* ctx = static_cast<qrn_umbel_bd_rx_ctx_t*>(e->u.obj);
    if (ctx->msg_id == msg_id) store = osm_mem_get_size(ctx->slots) + sizeof(*ctx);
  });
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

// Two sessions over loopback (the tests' session pair) and two established
// instances.
struct Pair {
  std::unique_ptr<UmbelSessPair> sessions;
  qrn_sess_t* client = nullptr;
  qrn_umbel_t* a = nullptr;
  qrn_umbel_t* b = nullptr;

  void Run(const std::function<void()>& fn) { sessions->Run(fn); }

  bool Open() {
    osm_init();
    sessions = std::make_unique<UmbelSessPair>();
    // The fragments are not kept by the pair's tap: they would count in the
    // receiver's memory.
    sessions->record_server_requests = false;
    client = sessions->client();
    if (client == nullptr || sessions->OpenServer() == nullptr) return false;
    qrn_umbel_comm_param_t comm{};
    comm.cid = "bench-bd";
    comm.initiator = "alice";
    comm.responder = "bob";
    qrn_umbel_ue_param_t ue{};
    qrn_umbel_handler_t h{};
    h.on_rx_big_data = OnRxBigData;
    h.on_big_data_result = OnResult;
    a = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, sessions->queue());
    b = qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_get(), &comm, &ue, &h, sessions->queue());
    if (a == nullptr || b == nullptr) return false;
    sessions->Establish(a, b);
    return true;
  }

  void Close() {
    for (qrn_umbel_t* u : {a, b}) {
      if (u == nullptr) continue;
      Run([&] { qrn_umbel_unregister_events(u); });
      qrn_umbel_release(u);
    }
    sessions.reset();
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
