// Two MXTP transports in real time, each on a task queue of its own, carrying
// one reliable byte stream of 10 MB at send rate 0. Targets: lossless goodput
// of at least 0.9 of the design ceiling of ten 850-byte packets per 10 ms
// tick (6.8 Mbit/s; counter `goodput_ratio`), and the same transfer over a
// link with 5 % random loss each way completing intact within 2 times the
// lossless time of the same run (counter `lossy_over_lossless`). Packets go
// through the media link simulator (10 ms one-way delay), pumped by a thread
// of the benchmark every millisecond.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr uint32_t kSsrc[2] = {0x0A0A0A0A, 0x0B0B0B0B};
constexpr size_t kBytes = 10u << 20;
constexpr size_t kFrame = 65536;
constexpr double kCeilingBps = 10 * 850 * 8 * 100.0;  // ten 850-byte packets per 10 ms

uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
uint8_t ByteAt(size_t k) { return static_cast<uint8_t>(k * 131 + (k >> 11)); }

struct Link;

struct End {
  Link* link = nullptr;
  int index = 0;
  osm_taskqueue_t* q = nullptr;
  cir_mxtp_trans_t* trans = nullptr;
};

// Carries each end's RTP packets to the other through the simulator.
struct Link {
  cir_inst_t* inst = nullptr;
  cir_frame_zone_t* fzone = nullptr;
  osm_taskqueue_t* evq_q = nullptr;
  osm_evtq_t* evq = nullptr;
  End ends[2];
  std::mutex mu;  // the simulator
  cir_link_sim_t* sim = nullptr;
  std::atomic<bool> stop{false};
  std::thread pump;
  // The receiving side: what arrived, in order.
  std::atomic<uint64_t> delivered{0};
  uint64_t checksum = 1469598103934665603ull;  // B's queue only
  std::atomic<bool> incoming{false};
  cir_mxtp_sess_t* tx = nullptr;
  cir_mxtp_sess_t* rx = nullptr;

  static void OnTx(void* user, const cir_event_src_t*, cir_frame_t* f) {
    auto* e = static_cast<End*>(user);
    std::lock_guard<std::mutex> g(e->link->mu);
    cir_link_sim_put(e->link->sim, e->index == 0 ? CIR_LINK_SIM_FWD : CIR_LINK_SIM_BWD, cir_frame_get_pkt(f),
                     cir_frame_get_pkt_len(f), osm_time_get_mono_ns());
  }
  static void OnEvent(osm_evtq_event_t* ev) {
    cir_event_t* ce = cir_event_from_evtq(ev);
    if (ce && ce->id == CIR_EVENT_MXTP_TRANS_SESS_INCOMING) static_cast<Link*>(ev->user_data)->incoming = true;
  }
  static void OnFrame(void* ud, const cir_event_src_t*, cir_frame_t* f) {
    auto* l = static_cast<Link*>(ud);
    l->checksum = Fnv(l->checksum, cir_frame_get_pkt(f), cir_frame_get_pkt_len(f));
    l->delivered.fetch_add(cir_frame_get_pkt_len(f));
  }
  static void Arrive(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t at) {
    auto* l = static_cast<Link*>(user);
    std::vector<uint8_t> bytes(pkt, pkt + len);
    cir_frame_t* f = cir_rtp_frame_create(l->fzone, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    if (!f) return;
    f->desc.media_time = at;
    cir_mxtp_trans_put_rcvd_rtp(l->ends[dir == CIR_LINK_SIM_FWD ? 1 : 0].trans, f);  // duplicated before it returns
    cir_frame_release(f, nullptr, "bench");
  }

  explicit Link(double loss) {
    osm_init();
    static cir_inst_t* engine = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    inst = engine;
    fzone = cir_frame_zone_create(nullptr, "bench_link", 5, 0, 64);
    evq_q = cir_taskqueue_create(nullptr, "bench_evq", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evq = osm_evtq_create_with_taskq(nullptr, "bench_evq", evq_q);
    osm_evtq_regist_int(evq, nullptr, CIR_EVENT_MXTP_TRANS_SESS_INCOMING, OnEvent, this, nullptr);
    cir_link_sim_params_t p{};
    p.base_delay_ms = 10;
    p.loss = loss;
    sim = cir_link_sim_create(&p, &p, 90);
    for (int i = 0; i < 2; ++i) {
      End& e = ends[i];
      e.link = this;
      e.index = i;
      e.q = cir_taskqueue_create(nullptr, i ? "bench_b" : "bench_a", OSM_TASKQUEUE_TYPE_THREAD,
                                 OSM_TASKQUEUE_PRIO_DEFAULT);
      e.trans = cir_mxtp_trans_create(inst, i ? "bench_b" : "bench_a", nullptr, nullptr, e.q, OnTx, &e);
      cir_mxtp_trans_set_delegate_evtqueue(e.trans, evq);
      cir_media_attr_t tx{}, rx{};
      cir_mxtp_trans_make_attr(e.trans, kSsrc[i], 120, 1000, 0, nullptr, 0, &tx);
      cir_mxtp_trans_make_attr(e.trans, kSsrc[1 - i], 120, 1000, 0, nullptr, 0, &rx);
      cir_mxtp_trans_open(e.trans, &tx, &rx, nullptr);
    }
    pump = std::thread([this] {
      while (!stop) {
        {
          std::lock_guard<std::mutex> g(mu);
          cir_link_sim_deliver(sim, osm_time_get_mono_ns(), Arrive, this);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  ~Link() {
    // Both ends go back to IDLE at their next tick.
    for (End& e : ends) cir_mxtp_trans_close(e.trans, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    pump.join();
    cir_mxtp_sess_release(tx);
    cir_mxtp_sess_release(rx);
    for (End& e : ends) cir_mxtp_trans_release(e.trans);
    cir_link_sim_release(sim);
    osm_evtq_release(evq);
    for (End& e : ends) osm_taskqueue_release(e.q);
    osm_taskqueue_release(evq_q);
    osm_obj_release_default(fzone);
  }

  // Sends kBytes from A to B; the seconds until all arrived, 0 when the
  // data did not arrive intact within a minute.
  double Transfer() {
    tx = cir_mxtp_sess_tx_create(ends[0].trans, 1, "bench", CIR_MXTP_SESS_RELIABLE_BYTE);
    cir_mxtp_sess_open(tx, nullptr);
    uint64_t want = 1469598103934665603ull;
    std::vector<uint8_t> chunk(kFrame);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t off = 0; off < kBytes; off += kFrame) {
      for (size_t i = 0; i < kFrame; ++i) chunk[i] = ByteAt(off + i);
      want = Fnv(want, chunk.data(), kFrame);
      cir_frame_t* f = cir_frame_create_data(fzone, kFrame, "--", __LINE__);
      memcpy(cir_frame_get_pkt(f), chunk.data(), kFrame);
      cir_frame_set_pkt_layout(f, 0, kFrame);
      f->desc.u.data.media_time = osm_time_get_mono_ns();
      cir_mxtp_sess_send_frame(tx, f);
      cir_frame_release(f, nullptr, "bench");
    }
    while (!incoming) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rx = cir_mxtp_sess_rx_create(ends[1].trans, 1, "bench", OnFrame, this);
    cir_mxtp_sess_open(rx, nullptr);
    const auto limit = t0 + std::chrono::seconds(60);
    while (delivered < kBytes && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cir_mxtp_sess_close(tx, nullptr, 1000);
    // The checksum is B's; read it on B's queue.
    uint64_t got = 0;
    auto read = [](void* arg) {
      auto* pair = static_cast<std::pair<Link*, uint64_t*>*>(arg);
      *pair->second = pair->first->checksum;
    };
    std::pair<Link*, uint64_t*> arg{this, &got};
    osm_taskqueue_sync(ends[1].q, read, &arg);
    return delivered == kBytes && got == want ? secs : 0;
  }
};

void BM_MxtpTransReliable10MB(benchmark::State& state) {
  double lossless = 0, lossy = 0;
  for (auto _ : state) {
    {
      Link l(0.0);
      lossless = l.Transfer();
    }
    {
      Link l(0.05);
      lossy = l.Transfer();
    }
    state.SetIterationTime(lossless + lossy);
  }
  if (lossless <= 0 || lossy <= 0) {
    state.SkipWithError("a transfer did not complete intact");
    return;
  }
  const double goodput = kBytes * 8.0 / lossless;
  state.counters["lossless_s"] = lossless;
  state.counters["lossy_s"] = lossy;
  state.counters["goodput_mbps"] = goodput / 1e6;
  state.counters["goodput_ratio"] = goodput / kCeilingBps;            // target >= 0.9
  state.counters["lossy_over_lossless"] = lossy / lossless;           // target <= 2
}
BENCHMARK(BM_MxtpTransReliable10MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
