// The path selector over loopback in one process: an ACTIVE and a PASSIVE
// selector on multiplex base channels facing each other over a loopback
// session pair, one P2P candidate through a public-address responder on
// 127.0.0.1. Each iteration runs one full DEFAULT estimation: from the
// moment both ends' temporary P2P channels are BRIDGED (both selectors
// ESTIMATING) until both ends report the new current path (event 2).
// Target: 2 s or less (the estimator probes once a second, so about 1 s).
// Reported: the mean and the worst of that span, and the full round from
// start to the change on both ends.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "runtime/osm_time.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"  // the base channels' own ids
#include "signalling/lumo/qrn_lumo_selector.h"
#include "signalling/testing/qrn_loopback_host.h"
#include "signalling/testing/qrn_loopback_pair.h"
#include "signalling/testing/qrn_loopback_server.h"

namespace {

struct EndWatch {
  std::atomic<uint64_t> estimating_ns{0};
  std::atomic<uint64_t> changed_ns{0};
  static void Fn(qrn_lumo_selector_t* sel, uint32_t event, void*, void* user) {
    auto* w = static_cast<EndWatch*>(user);
    const auto now = static_cast<uint64_t>(osm_time_get_mono_ns());
    if (event == QRN_LUMO_SELECTOR_EVT_STATE && qrn_lumo_selector_get_state(sel) == QRN_LUMO_SELECTOR_ESTIMATING &&
        w->estimating_ns == 0)
      w->estimating_ns = now;
    if (event == QRN_LUMO_SELECTOR_EVT_PATH_CHANGED && w->changed_ns == 0) w->changed_ns = now;
  }
};

// Points a base channel at the other's id, as the call's server would.
bool Bridge(qrn_lumo_channel_t* ch, qrn_lumo_channel_t* peer) {
  qrn_lumo_bridge_info_t bridge{};
  bridge.chan_id = peer->hdr.src_chan_id;
  qrn_lumo_conn_info_t info{&bridge, nullptr, 0};
  return qrn_lumo_channel_bridge(ch, &info);
}

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_DefaultEstimationOverLoopback(benchmark::State& state) {
  qrn_loopback::Server stun;
  qrn_loopback::HostLookup host;
  qrn_loopback::SessPair pair;
  host.Set("127.0.0.2");
  qrn_sess_t* server = pair.OpenServer();
  if (!stun.Start("127.0.0.1") || server == nullptr) {
    state.SkipWithError("no loopback set-up");
    return;
  }
  osm_zone_t* zone = osm_zone_create("lumo-sel-bench");
  qrn_user_agent_t* ua = qrn_user_agent_create("Linux", "6", "bench", "0", "1", "1", "1", "Kestov");
  qrn_lumo_addr_t stun_addr{};
  stun_addr.type = QRN_LUMO_ADDR_SERVER;
  stun_addr.addr = stun.SockAddr();
  qrn_lumo_selector_config_t cfg;
  qrn_lumo_selector_config_init(&cfg);
  cfg.iter_wait = 600;  // one round per iteration
  cfg.est_duration = 10;
  cfg.channel.keepalive_interval = 200;
  double sum_ms = 0;
  double worst_ms = 0;
  double round_ms = 0;
  for (auto _ : state) {
    qrn_lumo_channel_t* base[2] = {
        qrn_lumo_channel_create("base-a", pair.queue(), zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "bench", nullptr,
                                pair.client()),
        qrn_lumo_channel_create("base-p", pair.queue(), zone, QRN_LUMO_CHANNEL_MULTIPLEX, nullptr, "bench", nullptr,
                                server)};
    qrn_lumo_selector_t* sel[2] = {qrn_lumo_selector_create("selector", pair.queue(), zone, QRN_LUMO_SELECTOR_ACTIVE),
                                   qrn_lumo_selector_create("selector", pair.queue(), zone, QRN_LUMO_SELECTOR_PASSIVE)};
    if (base[0] == nullptr || base[1] == nullptr || sel[0] == nullptr || sel[1] == nullptr) abort();
    EndWatch watch[2];
    qrn_lumo_path_cand_t cand{};
    snprintf(cand.desc, sizeof cand.desc, "p2p-direct");
    cand.cand_type = QRN_LUMO_PATH_P2P;
    cand.weight = 1.0f;
    osm_list_t cands;
    osm_list_init(&cands, nullptr);
    osm_list_init(&cand.link, &cand);
    osm_list_insert_before(&cands, &cand.link);
    const auto t0 = static_cast<uint64_t>(osm_time_get_mono_ns());
    pair.Run([&] {
      for (int i : {1, 0}) {
        qrn_lumo_selector_set_event_notifier(sel[i], &EndWatch::Fn, &watch[i]);
        qrn_lumo_selector_set_stun_addr(sel[i], &stun_addr);
        qrn_lumo_selector_start_args_t a{};
        a.user_id = i == 0 ? "user-a" : "user-p";
        a.comm_id = "bench";
        a.user_agent = ua;
        // No key pairs: the measurement is the selector's, not that of the
        // keyed P2P sessions (see the selector's behaviour tests).
        a.key_curve_type = 0;
        a.base_channel = base[i];
        a.estimator_pref[0] = 2;  // DEFAULT
        a.cands = &cands;
        qrn_lumo_selector_start(sel[i], &a, &cfg);
      }
      if (!Bridge(base[0], base[1]) || !Bridge(base[1], base[0])) abort();
    });
    if (!WaitUntil([&] { return watch[0].changed_ns != 0 && watch[1].changed_ns != 0; }, 10000)) {
      state.SkipWithError("no change within 10 s");
      break;
    }
    const uint64_t bridged = std::max(watch[0].estimating_ns.load(), watch[1].estimating_ns.load());
    const uint64_t changed = std::max(watch[0].changed_ns.load(), watch[1].changed_ns.load());
    const double ms = static_cast<double>(changed - bridged) / 1e6;
    sum_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    round_ms += static_cast<double>(changed - t0) / 1e6;
    pair.Run([&] {
      for (qrn_lumo_selector_t* s : sel) {
        qrn_lumo_selector_set_event_notifier(s, nullptr, nullptr);
        qrn_lumo_selector_stop(s);
      }
    });
    for (qrn_lumo_selector_t* s : sel) qrn_lumo_selector_release(s);
    for (qrn_lumo_channel_t* b : base) qrn_lumo_channel_release(b);
    pair.Run([] {});
  }
  if (state.iterations() > 0) {
    state.counters["bridged_to_changed_ms"] = sum_ms / static_cast<double>(state.iterations());
    state.counters["worst_ms"] = worst_ms;
    state.counters["round_ms"] = round_ms / static_cast<double>(state.iterations());
  }
  qrn_user_agent_release(ua);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_DefaultEstimationOverLoopback)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
