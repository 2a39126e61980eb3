// Rate control of a call, over the real CCFS agents of a started controller:
// - mrl_rate_control_put_tx_rtp per sent packet against the transmitter's own
//   cir_agent_on_media on the same frame, timed in alternating batches in the
//   same run (target: at most 1.5 times the agent alone), with the heap
//   allocations of the controller's calls counted (target: none);
// - mrl_rate_control_update_ccfs_status over 10 units (5 fixed, 5 dynamic)
//   with the log below INFO (target: under 50 us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_malloc_count.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_rate_control_int.h"
#include "media/core/cir_inst.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr int32_t kWifi = 2;

struct Unit {
  osm_obj_t obj;
  uint32_t flags;
};

uint32_t unit_flags(void* o) { return static_cast<Unit*>(o)->flags; }
uint32_t unit_set_bitrate(void* o, uint32_t, uint32_t kbps, mrl_rctrl_unit_result_t* out) {
  out->media_bps = static_cast<Unit*>(o)->flags ? kbps * 1000 : 100000;
  out->max_bps = 2000000;
  return 0;
}
void unit_loss(void*, double) {}

struct Fixture {
  cir_inst_t* inst = nullptr;
  osm_workqueue_t* wq = nullptr;
  mrl_config_t* config = nullptr;
  mrl_rate_control_t* rc = nullptr;
  cir_frame_zone_t* fz = nullptr;
  cir_frame_t* frame = nullptr;
  std::vector<Unit*> units;

  Fixture() {
    osm_init();
    inst = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
    config = mrl_config_create("bench");
    mrl_config_set_accnet(mrl_config_get_shared(), kWifi);
    osm_workqueue_sync(
        wq,
        [](void* p) {
          auto* f = static_cast<Fixture*>(p);
          f->rc = mrl_rate_control_create("mrl-rctrl", nullptr, f->wq, f->inst, 0x11, 0x22, f->config, 1, 3);
          const mrl_rate_control_link_t link{1000, 4000, 0.2, 200};
          mrl_rate_control_start(f->rc, 200, MRL_RCTRL_TP_UDP, &link);
          static const mrl_rctrl_unit_iface_t kIface{unit_flags, unit_loss, nullptr, nullptr, unit_set_bitrate};
          for (int i = 0; i < 10; ++i) {
            auto* u = new Unit{};
            u->flags = i % 2 ? static_cast<uint32_t>(MRL_RCTRL_UNIT_FLAG_DYNAMIC) : 0u;
            osm_obj_init(u, "unit", [](void* o) { delete static_cast<Unit*>(o); }, u);
            const mrl_rctrl_unit_desc_t d{"unit", MRL_RCTRL_UNIT_DIR_SEND, 0, 0, 0, 0};
            mrl_rate_control_attach_unit(f->rc, u, &d, &kIface);
            f->units.push_back(u);
          }
        },
        this);
    fz = cir_frame_zone_create(nullptr, "bench", 5, 0, 8);
    std::vector<uint8_t> pkt(1200, 0);
    pkt[0] = 0x80;
    pkt[1] = 96;
    pkt[11] = 0x33;
    frame = cir_rtp_frame_create(fz, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  }
};

Fixture& fix() {
  static Fixture f;
  return f;
}

// Batches of 256 calls each, alternating which side goes first.
void BM_PutTxRtpAgainstAgentOnMedia(benchmark::State& state) {
  Fixture& f = fix();
  constexpr int kBatch = 256;
  double put_ns = 0, agent_ns = 0;
  uint64_t allocs = 0, calls = 0;
  bool put_first = true;
  using Clock = std::chrono::steady_clock;
  auto time_put = [&] {
    bench_malloc::Count(true);
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) mrl_rate_control_put_tx_rtp(f.rc, f.frame);
    const auto t1 = Clock::now();
    bench_malloc::Count(false);
    put_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  uint64_t agent_allocs = 0;
  auto time_agent = [&] {
    const uint64_t a0 = bench_malloc::Counted();
    bench_malloc::Count(true);
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) cir_agent_on_media(f.rc->txer, f.frame);
    const auto t1 = Clock::now();
    bench_malloc::Count(false);
    agent_allocs += bench_malloc::Counted() - a0;
    agent_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  const uint64_t before = bench_malloc::Counted();
  for (auto _ : state) {
    if (put_first) {
      time_put();
      time_agent();
    } else {
      time_agent();
      time_put();
    }
    put_first = !put_first;
    calls += kBatch;
  }
  allocs = bench_malloc::Counted() - before - agent_allocs;
  state.counters["put_ns"] = put_ns / static_cast<double>(calls);
  state.counters["agent_ns"] = agent_ns / static_cast<double>(calls);
  state.counters["ratio"] = agent_ns > 0 ? put_ns / agent_ns : 0;
  // The agent's own frame buffer allocates now and then; the controller's
  // share is what the put side counts beyond it.
  state.counters["allocs_per_put"] =
      bench_malloc::Available() ? static_cast<double>(allocs) / static_cast<double>(calls) : -1;
  state.counters["allocs_per_agent_call"] =
      bench_malloc::Available() ? static_cast<double>(agent_allocs) / static_cast<double>(calls) : -1;
}
BENCHMARK(BM_PutTxRtpAgainstAgentOnMedia);

void BM_StatusUpdateOver10Units(benchmark::State& state) {
  Fixture& f = fix();
  const int32_t level = osm_log_level.load();
  osm_log_level.store(OSM_LOG_MIN);
  cir_ccfs_status_t st{0, 0, 1500000, 1400000, 20, 0.01};
  for (auto _ : state) {
    st.target_bps ^= 1000;
    mrl_rate_control_update_ccfs_status(f.rc, &st);
  }
  osm_log_level.store(level);
}
BENCHMARK(BM_StatusUpdateOver10Units);

}  // namespace
