// The SDK core's data-session frame paths over the engine data-session
// stand-ins: one 1,200-byte frame sent through sonavi_data_sess_send (the
// record's session found with references under its lock, then the engine
// session's send), and one received through the call's receive handler to
// the application's callback. The baselines hand the same frame to a
// stand-in session directly: its send, and its delivery to a handler that
// calls the application's callback itself. Target: each core path within
// 1 us of its baseline and no heap allocation per frame (counted on the
// measuring thread where no sanitizer owns the allocator; "allocs/frame").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/testing/mrl_mset_standin.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_comm_call_param.h"
#include "sdk/core/sonavi_data_sess.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"

namespace {

constexpr uint32_t kFrame = 1200;
constexpr uint32_t kTx = 100;
constexpr uint32_t kRx = 101;
constexpr uint32_t kBaseRx = 102;

std::atomic<int> g_results{0};
std::atomic<uint64_t> g_received{0};

void on_result(void*, int32_t success) { g_results.fetch_add(success ? 1 : 100); }

void on_frame(void*, const void*, uint32_t size, uint64_t, uint64_t, const char*, const char*) {
  g_received.fetch_add(size, std::memory_order_relaxed);
}

// The baseline's receive handler: the application's callback straight from
// the engine session.
void direct_rx(mrl_data_sess_t*, mrl_data_sess_rcvd_data_t* d, void*) {
  on_frame(nullptr, d->data, static_cast<uint32_t>(d->len), d->timestamp, d->offset, "you", "svc2");
}

void sync(osm_workqueue_t* q) {
  osm_workqueue_sync(q, [](void*) {}, nullptr);
}

// A call in use with a sending and a receiving session open, over an engine
// call whose data-session events reach the core.
struct Setup {
  Setup() {
    osm_log_level.store(OSM_LOG_MIN);
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t ip{};
    ip.base_path = "/tmp";
    sonavi_init(&ip);
    mrl_standin_data_sess_keep_frames(false);
    zone = osm_zone_create("bench-ds");
    static int inst;
    osm_error_t err{};
    engine = _mrl_call_create(zone, mrl_man_get_cbq(), reinterpret_cast<cir_inst_t*>(&inst), &err);
    call = sonavi_call_create();
    if (!engine || !call) return;
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc2";
    a.ds_handler = _cb_data_sess_evt;
    a.ds_user = &call->comm;
    a.ds_rx_handler = _cb_data_sess_recv;
    a.ds_rx_user = &call->comm;
    sonavi_comm_init(&call->comm, &a);
    call->comm.in_use = 1;
    sonavi_comm_exchange_call(&call->comm, engine);
    osm_workqueue_sync(
        _mrl_call_get_wq(engine),
        [](void* s) {
          auto* self = static_cast<Setup*>(s);
          self->engine->param.data.cb_event = _sonavi_comm_on_data_evt;
          self->engine->param.data.cb_user_data = &self->call->comm;
        },
        this);
    sonavi_make_send_data_sess(call, kTx, 0, nullptr, nullptr, nullptr, on_result);
    sonavi_make_recv_data_sess(call, kRx, nullptr, nullptr, nullptr, on_frame, nullptr, on_result);
    for (int i = 0; i < 5 && g_results.load() < 2; ++i) sync(mrl_man_get_cbq());
    tx_engine = mrl_standin_data_sess_find(MRL_DATA_SESS_DIR_TX, kTx);
    rx_engine = mrl_standin_data_sess_find(MRL_DATA_SESS_DIR_RX, kRx);
    base_rx = mrl_call_data_sess_rx_create(engine, "svc", kBaseRx, direct_rx, nullptr);
    memset(frame, 'd', sizeof(frame));
  }
  ~Setup() {
    mrl_data_sess_release(base_rx);
    mrl_data_sess_release(rx_engine);
    mrl_data_sess_release(tx_engine);
    if (call) {
      osm_workqueue_sync(
          mrl_man_get_cbq(), [](void* c) { sonavi_comm_release_data_sesses(static_cast<sonavi_comm_t*>(c)); },
          &call->comm);
      sonavi_comm_exchange_call(&call->comm, nullptr);
      sonavi_call_release(call);
    }
    if (engine) osm_obj_release(engine, "bench", __FILE__, __LINE__);
    for (int i = 0; i < 3; ++i) sync(mrl_man_get_cbq());
    osm_obj_release(zone, "bench", __FILE__, __LINE__);
    sonavi_deinit();
  }
  bool ok() const { return g_results.load() == 2 && tx_engine && rx_engine && base_rx; }

  osm_zone_t* zone = nullptr;
  mrl_call_t* engine = nullptr;
  sonavi_call_t* call = nullptr;
  mrl_data_sess_t* tx_engine = nullptr;
  mrl_data_sess_t* rx_engine = nullptr;
  mrl_data_sess_t* base_rx = nullptr;
  uint8_t frame[kFrame];
};

Setup* g_setup = nullptr;
Setup& setup() { return *g_setup; }

// Runs `one` per iteration and reports the heap allocations it made.
void measure(benchmark::State& state, const std::function<bool()>& one) {
  if (!setup().ok()) {
    state.SkipWithError("the sessions did not open");
    return;
  }
  bench_malloc::Count(true);
  const uint64_t before = bench_malloc::Counted();
  for (auto _ : state) {
    if (!one()) {
      state.SkipWithError("the frame was not taken");
      break;
    }
  }
  const uint64_t allocs = bench_malloc::Counted() - before;
  bench_malloc::Count(false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
  if (bench_malloc::Available())
    state.counters["allocs/frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_SendStandinDirect(benchmark::State& state) {
  Setup& s = setup();
  const mrl_data_sess_send_frm_t f{s.frame, kFrame, 1, 0};
  measure(state, [&] { return mrl_data_sess_send_frame(s.tx_engine, &f); });
}
BENCHMARK(BM_SendStandinDirect);

void BM_SendThroughCore(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return sonavi_data_sess_send(s.call, kTx, s.frame, kFrame, 1); });
}
BENCHMARK(BM_SendThroughCore);

void BM_ReceiveStandinDirect(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return mrl_standin_data_sess_deliver(s.base_rx, s.frame, kFrame, 1, 0); });
}
BENCHMARK(BM_ReceiveStandinDirect);

void BM_ReceiveThroughCore(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return mrl_standin_data_sess_deliver(s.rx_engine, s.frame, kFrame, 1, 0); });
}
BENCHMARK(BM_ReceiveThroughCore);

}  // namespace

// The sessions live for the whole run and go before the process ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_setup = new Setup;
  benchmark::RunSpecifiedBenchmarks();
  delete g_setup;
  benchmark::Shutdown();
  return 0;
}
