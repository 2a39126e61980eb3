// The media channel over a loopback session pair in one process: two
// multiplex channels facing each other, as a call's channel and its server's.
// - BM_UserRequestRoundTrip: a CHANGE request from one end, answered by the
//   other from its notifier, until the REQ_COMPLETED event reaches the
//   sender; the median and 90th percentile round trip are reported.
//   Target: median 1 ms or less.
// - BM_ChannelLifecycle: channels created, bridged, closed and released per
//   second on the pair's session (events delivered included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "signalling/lumo/qrn_lumo_channel_int.h"  // the ends' own channel ids
#include "signalling/testing/qrn_loopback_pair.h"

namespace {

struct Ends {
  qrn_loopback::SessPair pair;
  osm_zone_t* zone = nullptr;
  qrn_lumo_channel_t* a = nullptr;
  qrn_lumo_channel_t* b = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  uint64_t completed = 0;

  Ends() {
    qrn_sess_t* server = pair.OpenServer();
    if (server == nullptr) return;
    zone = osm_zone_create("lumo-bench");
    a = qrn_lumo_channel_create("bench_a", pair.queue(), zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "bench", nullptr,
                                pair.client());
    b = qrn_lumo_channel_create("bench_b", pair.queue(), zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "bench", nullptr,
                                server);
    qrn_lumo_channel_add_event_notifier(a, &Ends::OnA, this);
    qrn_lumo_channel_add_event_notifier(b, &Ends::OnB, this);
    Bridge(a, b->hdr.src_chan_id);
    Bridge(b, a->hdr.src_chan_id);
  }
  ~Ends() {
    qrn_lumo_channel_release(a);
    qrn_lumo_channel_release(b);
    pair.Run([] {});
    if (zone != nullptr) osm_obj_release_default(zone);
  }
  static bool Bridge(qrn_lumo_channel_t* ch, uint64_t peer) {
    qrn_lumo_bridge_info_t bridge{};
    bridge.chan_id = peer;
    qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
    return qrn_lumo_channel_bridge(ch, &info);
  }
  static void OnA(qrn_lumo_channel_t*, uint32_t event, void* data, void* user) {
    auto* self = static_cast<Ends*>(user);
    if (event != QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST) return;
    if (static_cast<const qrn_lumo_channel_reqst_t*>(data)->state != REQ_COMPLETED) return;
    std::lock_guard<std::mutex> g(self->mu);
    self->completed++;
    self->cv.notify_all();
  }
  // Answers every request at once, on the pair's queue.
  static void OnB(qrn_lumo_channel_t* ch, uint32_t event, void* data, void*) {
    if (event != QRN_LUMO_CHANNEL_EVT_RECVED_MSG) return;
    const qrn_lumo_result_t ok{0, 0, nullptr};
    qrn_lumo_channel_send_change_rsp(ch, static_cast<qrn_lumo_msg_t*>(data), &ok);
  }
};

void BM_UserRequestRoundTrip(benchmark::State& state) {
  Ends ends;
  if (ends.a == nullptr || ends.b == nullptr) {
    state.SkipWithError("no loopback session pair");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    const uint64_t before = ends.completed;
    const auto t0 = std::chrono::steady_clock::now();
    qrn_lumo_msg_t* req = qrn_lumo_channel_send_change_req(ends.a);
    if (req == nullptr) abort();
    {
      std::unique_lock<std::mutex> lk(ends.mu);
      if (!ends.cv.wait_for(lk, std::chrono::seconds(5), [&] { return ends.completed > before; })) abort();
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    qrn_lumo_msg_release(req);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserRequestRoundTrip)->UseRealTime();

void BM_ChannelLifecycle(benchmark::State& state) {
  qrn_loopback::SessPair pair;
  if (pair.OpenServer() == nullptr) {
    state.SkipWithError("no loopback session pair");
    return;
  }
  osm_zone_t* zone = osm_zone_create("lumo-bench-life");
  const qrn_lumo_close_rpt_t bye{0, 0, nullptr, nullptr};
  for (auto _ : state) {
    qrn_lumo_channel_t* ch = qrn_lumo_channel_create("bench_life", pair.queue(), zone, QRN_LUMO_CHANNEL_MULTIPLEX,
                                                     nullptr, "bench", nullptr, pair.client());
    if (ch == nullptr || !Ends::Bridge(ch, 1) || !qrn_lumo_channel_close(ch, &bye)) abort();
    qrn_lumo_channel_release(ch);
  }
  pair.Run([] {});
  state.SetItemsProcessed(state.iterations());
  osm_obj_release_default(zone);
}
BENCHMARK(BM_ChannelLifecycle)->UseRealTime();

}  // namespace
