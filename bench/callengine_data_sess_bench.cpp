// Data sessions over two MXTP transports of the media engine joined in this
// process (no loss, 1 ms pump). Two measures:
// - received frames per second through a receive data session to its
//   callback (project) against a bare MXTP receive session with a frame
//   function of its own (peer), both fed by the same bare MXTP send session
//   with the same 16-byte frames, measured in turns in this program.
//   Targets: project at least 20,000 frames/s and at least 0.5 x peer
//   (counters `rx_fps`, `peer_fps`, `rx_over_peer`);
// - the call-layer cost of mrl_data_sess_send_frame on an OPENED send
//   session with 64-byte frames, the MXTP session's own send left out (the
//   program's wrapper of cir_mxtp_sess_send_frame returns at once without
//   sending while this measure runs). Target: p99 under 20 us
//   (counters `p50_us`, `p99_us`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "callengine/stream/mrl_data_sess.h"
#include "callengine/stream/mrl_data_sess_int.h"
#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_task.h"
#include "media/transport/cir_mxtp_sess.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(cir_mxtp_sess_send_frame) __wrap_cir_mxtp_sess_send_frame, __real_cir_mxtp_sess_send_frame;

std::atomic<bool> g_skip_mxtp_send{false};

extern "C" int32_t __wrap_cir_mxtp_sess_send_frame(cir_mxtp_sess_t* s, cir_frame_t* f) {
  if (g_skip_mxtp_send.load(std::memory_order_relaxed)) return 0;
  return __real_cir_mxtp_sess_send_frame(s, f);
}

namespace {

constexpr uint32_t kSsrc[2] = {0x0A0A0A0A, 0x0B0B0B0B};
constexpr size_t kFrames = 40000;
constexpr size_t kBody = 16;

struct Link;
struct End {
  Link* link = nullptr;
  int index = 0;
  osm_taskqueue_t* q = nullptr;
  cir_mxtp_trans_t* trans = nullptr;
};

struct Link {
  cir_inst_t* inst = nullptr;
  cir_frame_zone_t* fzone = nullptr;
  osm_taskqueue_t* evq_q = nullptr;
  osm_evtq_t* evq = nullptr;
  End ends[2];
  std::mutex mu;
  std::vector<std::pair<int, std::vector<uint8_t>>> wire;
  std::atomic<bool> stop{false};
  std::thread pump;
  std::atomic<uint32_t> incoming{0};
  std::atomic<uint64_t> delivered{0};

  static void OnTx(void* user, const cir_event_src_t*, cir_frame_t* f) {
    auto* e = static_cast<End*>(user);
    std::lock_guard<std::mutex> g(e->link->mu);
    e->link->wire.emplace_back(e->index,
                               std::vector<uint8_t>(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f)));
  }
  static void OnEvent(osm_evtq_event_t* ev) {
    cir_event_t* ce = cir_event_from_evtq(ev);
    if (ce && ce->id == CIR_EVENT_MXTP_TRANS_SESS_INCOMING) static_cast<Link*>(ev->user_data)->incoming++;
  }
  Link() {
    osm_init();
    static cir_inst_t* engine = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
    inst = engine;
    fzone = cir_frame_zone_create(nullptr, "bench_link", 5, 0, 64);
    evq_q = cir_taskqueue_create(nullptr, "bench_evq", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evq = osm_evtq_create_with_taskq(nullptr, "bench_evq", evq_q);
    osm_evtq_regist_int(evq, nullptr, CIR_EVENT_MXTP_TRANS_SESS_INCOMING, OnEvent, this, nullptr);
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
        std::vector<std::pair<int, std::vector<uint8_t>>> due;
        {
          std::lock_guard<std::mutex> g(mu);
          due.swap(wire);
        }
        for (auto& d : due) {
          cir_frame_t* f = cir_rtp_frame_create(fzone, d.second.data(), static_cast<uint32_t>(d.second.size()), 0);
          if (!f) continue;
          f->desc.media_time = osm_time_get_mono_ns();
          cir_mxtp_trans_put_rcvd_rtp(ends[d.first == 0 ? 1 : 0].trans, f);
          cir_frame_release(f, nullptr, "bench");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~Link() {
    for (End& e : ends) cir_mxtp_trans_close(e.trans, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    pump.join();
    for (End& e : ends) cir_mxtp_trans_release(e.trans);
    osm_evtq_release(evq);
    for (End& e : ends) osm_taskqueue_release(e.q);
    osm_taskqueue_release(evq_q);
    osm_obj_release_default(fzone);
  }
  cir_mxtp_sess_t* tx = nullptr;
  void Open(uint32_t id) {
    tx = cir_mxtp_sess_tx_create(ends[0].trans, id, "bench", CIR_MXTP_SESS_RELIABLE_MESSAGE);
    cir_mxtp_sess_open(tx, nullptr);
  }
  // One frame of the data session's layout.
  bool SendOne(size_t i) {
    const uint32_t n = kBody + MRL_DATA_SESS_FRAME_HDR_LEN;
    cir_frame_t* f = cir_frame_create_data(fzone, n, "--", __LINE__);
    memset(cir_frame_get_pkt(f), static_cast<int>(i), n);
    cir_frame_set_pkt_layout(f, 0, n);
    f->desc.u.data.media_time = osm_time_get_mono_ns();
    const bool ok = cir_mxtp_sess_send_frame(tx, f) >= 0;
    cir_frame_release(f, nullptr, "bench");
    return ok;
  }
};

void PeerFrame(void* ud, const cir_event_src_t*, cir_frame_t*) { static_cast<Link*>(ud)->delivered++; }
void ProjectFrame(mrl_data_sess_t*, mrl_data_sess_rcvd_data_t*, void* ud) { static_cast<Link*>(ud)->delivered++; }
void OnStatus(const mrl_data_sess_status_evt_t*, void*) {}

// Frames per second from the first to the last delivered frame; 0 when they
// did not all arrive within a minute.
double Measure(bool project, osm_workqueue_t* wq, osm_workqueue_t* cbq) {
  Link l;
  const uint32_t id = 200;
  l.Open(id);
  while (cir_mxtp_sess_get_status(l.tx) != CIR_MXTP_SESS_OPENED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  l.SendOne(0);
  while (l.incoming == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cir_mxtp_sess_t* tx = l.tx;
  cir_mxtp_sess_t* rx = nullptr;
  mrl_data_sess_t* ds = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  if (project) {
    mrl_data_sess_param_t p{};
    p.wq = wq;
    p.cb_wq = cbq;
    p.svc_id = "bench";
    p.stream_id = id;
    p.on_status = OnStatus;
    p.rx_cb = ProjectFrame;
    p.rx_user_data = &l;
    ds = _mrl_data_sess_rx_create(l.ends[1].trans, &p);
    struct Ctx {
      mrl_data_sess_t* ds;
    } ctx{ds};
    // Open, then OPENED as the call's data transport would hand it over.
    mrl_data_sess_open(ds, nullptr, nullptr);
    osm_workqueue_sync(wq, [](void*) {}, nullptr);
    osm_workqueue_sync(
        wq,
        [](void* a) {
          cir_event_t ev{};
          ev.id = CIR_EVENT_MXTP_SESS_OPENED;
          _mrl_data_sess_dispatch_cir_event(static_cast<Ctx*>(a)->ds, &ev);
        },
        &ctx);
  } else {
    rx = cir_mxtp_sess_rx_create(l.ends[1].trans, id, "bench", PeerFrame, &l);
    cir_mxtp_sess_open(rx, nullptr);
  }
  // The rest, with at most a few thousand frames in flight.
  for (size_t i = 1; i < kFrames; ++i) {
    while (i > l.delivered + 4000 && std::chrono::steady_clock::now() < t0 + std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    while (!l.SendOne(i)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const auto limit = t0 + std::chrono::seconds(60);
  while (l.delivered < kFrames && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool all = l.delivered >= kFrames;
  cir_mxtp_sess_close(tx, nullptr, 100);
  if (ds) {
    osm_workqueue_sync(
        wq,
        [](void* a) {
          cir_event_t ev{};
          ev.id = CIR_EVENT_MXTP_SESS_CLOSED;
          _mrl_data_sess_dispatch_cir_event(static_cast<mrl_data_sess_t*>(a), &ev);
        },
        ds);
    mrl_data_sess_release(ds);
    osm_workqueue_sync(wq, [](void*) {}, nullptr);
    osm_workqueue_sync(cbq, [](void*) {}, nullptr);
  }
  cir_mxtp_sess_release(tx);
  cir_mxtp_sess_release(rx);
  if (!all) fprintf(stderr, "%s: %llu of %zu frames\n", project ? "project" : "peer", static_cast<unsigned long long>(l.delivered.load()), kFrames);
  return all ? kFrames / secs : 0;
}

void BM_DataSessRxFrames(benchmark::State& state) {
  osm_init();
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "mrl-cbq", 1);
  std::vector<double> ratios;
  double rx_fps = 0, peer_fps = 0;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      const bool project_first = r % 2 == 0;
      const double a = Measure(project_first, wq, cbq);
      const double b = Measure(!project_first, wq, cbq);
      const double pj = project_first ? a : b, pe = project_first ? b : a;
      if (pj <= 0 || pe <= 0) continue;
      ratios.push_back(pj / pe);
      rx_fps = std::max(rx_fps, pj);
      peer_fps = std::max(peer_fps, pe);
    }
  }
  osm_workqueue_release(cbq);
  osm_workqueue_release(wq);
  if (ratios.empty()) {
    state.SkipWithError("the frames did not arrive");
    return;
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["rx_fps"] = rx_fps;      // target >= 20000
  state.counters["peer_fps"] = peer_fps;
  state.counters["rx_over_peer"] = ratios[ratios.size() / 2];  // target >= 0.5
}
BENCHMARK(BM_DataSessRxFrames)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DataSessSendFrameCallLayer(benchmark::State& state) {
  osm_init();
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
  osm_workqueue_t* cbq = osm_workqueue_create(nullptr, "mrl-cbq", 1);
  std::vector<double> us;
  {
    Link l;
    mrl_data_sess_param_t p{};
    p.wq = wq;
    p.cb_wq = cbq;
    p.svc_id = "bench";
    p.stream_id = 300;
    p.on_status = OnStatus;
    p.type = MRL_DATA_SESS_TYPE_RELIABLE_MESSAGE;
    mrl_data_sess_t* ds = _mrl_data_sess_tx_create(l.ends[0].trans, &p);
    osm_workqueue_sync(
        wq,
        [](void* a) {
          cir_event_t ev{};
          ev.id = CIR_EVENT_MXTP_SESS_OPENED;
          _mrl_data_sess_dispatch_cir_event(static_cast<mrl_data_sess_t*>(a), &ev);
        },
        ds);
    uint8_t body[64] = {};
    const mrl_data_sess_send_frm_t f{body, sizeof body, 1, 2};
    g_skip_mxtp_send = true;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(mrl_data_sess_send_frame(ds, &f));
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    g_skip_mxtp_send = false;
    osm_workqueue_sync(
        wq,
        [](void* a) {
          cir_event_t ev{};
          ev.id = CIR_EVENT_MXTP_SESS_CLOSED;
          _mrl_data_sess_dispatch_cir_event(static_cast<mrl_data_sess_t*>(a), &ev);
        },
        ds);
    mrl_data_sess_release(ds);
  }
  osm_workqueue_sync(wq, [](void*) {}, nullptr);
  osm_workqueue_release(cbq);
  osm_workqueue_release(wq);
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];  // target < 20
}
BENCHMARK(BM_DataSessSendFrameCallLayer)->Iterations(100000);

}  // namespace
