// The SDK core's data-session frame paths over the engine's real data
// sessions on a real data transport (opened over a loopback media channel,
// with a far end that opened the received streams and accepts the sent
// one): one 1,200-byte frame sent through sonavi_data_sess_send (the
// record's session found with references under its lock, then the engine
// session's send), and one received frame handed to the engine session as
// its MXTP session hands it over, through the call's receive handler to the
// application's callback. The baselines hand the same frame to an engine
// session directly: its send, and its delivery to a handler that calls the
// application's callback itself. Target: each core path within 1 us of its
// baseline; "allocs/frame" counts the heap allocations per frame on the
// measuring thread where no sanitizer owns the allocator (the engine's
// own receive path posts each frame to the callback queue).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

#include "bench_malloc_count.h"
#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/stream/mrl_data_sess.h"
#include "callengine/stream/mrl_data_sess_int.h"
#include "callengine/testing/mrl_dsess_far_end.h"
#include "media/core/cir_frame.h"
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
    if (!far.Attach(engine) || !far.Offer(kRx) || !far.Offer(kBaseRx)) {
      fprintf(stderr, "the data transport or its far end did not open\n");
      return;
    }
    sonavi_make_send_data_sess(call, kTx, MRL_DATA_SESS_TYPE_UNRELIABLE_MESSAGE, nullptr, nullptr, nullptr,
                               on_result);
    sonavi_make_recv_data_sess(call, kRx, nullptr, nullptr, nullptr, on_frame, nullptr, on_result);
    // The sending session's result comes with its engine session's OPENED.
    for (int i = 0; i < 1000 && g_results.load() < 2; ++i) {
      sync(mrl_man_get_cbq());
      usleep(5000);
    }
    tx_head = sonavi_comm_retain_data_sess(&call->comm, true, kTx, &tx_engine);
    rx_head = sonavi_comm_retain_data_sess(&call->comm, false, kRx, &rx_engine);
    base_rx = mrl_call_data_sess_rx_create(engine, "svc", kBaseRx, direct_rx, nullptr);
    if (base_rx) mrl_data_sess_open(base_rx, nullptr, nullptr);
    memset(frame, 'd', sizeof(frame));
    // The far end takes the sent stream.
    if (tx_engine && sonavi_data_sess_send(call, kTx, frame, kFrame, 1)) far.Accept(kTx);
    fz = cir_frame_zone_create(nullptr, "bench-ds-rx", 3, 0, 8);
    const uint32_t n = kFrame + MRL_DATA_SESS_FRAME_HDR_LEN;
    rx_frame = fz ? cir_frame_create_data(fz, n, "--", __LINE__) : nullptr;
    if (rx_frame) {
      memset(cir_frame_get_pkt(rx_frame), 0, MRL_DATA_SESS_FRAME_HDR_LEN);
      memcpy(cir_frame_get_pkt(rx_frame) + MRL_DATA_SESS_FRAME_HDR_LEN, frame, kFrame);
      cir_frame_set_pkt_layout(rx_frame, 0, n);
    }
  }
  ~Setup() {
    for (int i = 0; i < 3; ++i) sync(mrl_man_get_cbq());
    if (rx_frame) cir_frame_release(rx_frame, nullptr, "bench");
    if (fz) osm_obj_release_default(fz);
    if (base_rx) mrl_data_sess_release(base_rx);
    if (rx_head || rx_engine) sonavi_comm_release_data_sess(rx_head, rx_engine);
    if (tx_head || tx_engine) sonavi_comm_release_data_sess(tx_head, tx_engine);
    far.Detach();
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
  bool ok() const { return g_results.load() == 2 && tx_engine && rx_engine && base_rx && rx_frame; }

  osm_zone_t* zone = nullptr;
  mrl_call_t* engine = nullptr;
  sonavi_call_t* call = nullptr;
  MrlDsessFarEnd far;
  sonavi_data_sess_head_t* tx_head = nullptr;
  sonavi_data_sess_head_t* rx_head = nullptr;
  cir_frame_zone_t* fz = nullptr;
  cir_frame_t* rx_frame = nullptr;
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

void BM_SendEngineDirect(benchmark::State& state) {
  Setup& s = setup();
  const mrl_data_sess_send_frm_t f{s.frame, kFrame, 1, 0};
  measure(state, [&] { return mrl_data_sess_send_frame(s.tx_engine, &f); });
}
BENCHMARK(BM_SendEngineDirect);

void BM_SendThroughCore(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return sonavi_data_sess_send(s.call, kTx, s.frame, kFrame, 1); });
}
BENCHMARK(BM_SendThroughCore);

void BM_ReceiveEngineDirect(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return _mrl_data_sess_on_rx_frame(s.base_rx, s.rx_frame) == 0; });
  sync(mrl_man_get_cbq());
}
BENCHMARK(BM_ReceiveEngineDirect);

void BM_ReceiveThroughCore(benchmark::State& state) {
  Setup& s = setup();
  measure(state, [&] { return _mrl_data_sess_on_rx_frame(s.rx_engine, s.rx_frame) == 0; });
  sync(mrl_man_get_cbq());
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
