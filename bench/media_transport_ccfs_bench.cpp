// Congestion-control costs. Targets: one CCFS controller cycle (the sender
// base applying a CCFS_FB2 message and the controller's step) with 3 streams
// and 200 ms of packets at 1000 packets per second under 100 us; and
// cir_agent_on_media of a started sender agent from a media thread (filing
// the frame in the agent's frame buffer) under 200 ns.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/core/cir_frame.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent.h"
#include "media/transport/cir_agent_ccfs.h"
#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_rc_fb_gen.h"
#include "media/transport/cir_rc_sender_base.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kSsrcs[3] = {0x100, 0x200, 0x300};
constexpr uint8_t kPt = 96;

cir_frame_t* MakeFrame(cir_frame_zone_t* zone, uint32_t ssrc, int64_t xseq) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1100, "bench");
  cir_frame_set_pkt_layout(f, 12, 988);
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  d->rtp_desc.ssrc = ssrc;
  d->rtp_desc.pt = kPt;
  d->rtp_desc.xseq = xseq;
  d->rtp_desc.xts = xseq * 960;
  return f;
}

void BM_CcfsCycle(benchmark::State& state) {
  osm_log_level.store(1);
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_ccfs", 5, 0, 2);
  cir_rc_sender_base_t* sb = cir_rc_sender_base_create(nullptr, CIR_RC_SENDER_BASE_TYPE_CCFS, "ccfs");
  cir_rc_fb_gen_t* gen = cir_rc_fb_gen_create(nullptr, "gen", 256, 0);
  for (uint32_t s : kSsrcs) {
    cir_rc_sender_base_register_stream(sb, s, kPt);
    cir_rc_fb_gen_register_stream(gen, s, kPt);
  }
  cir_ccfs_param_t p;
  cir_ccfs_param_set_default(&p);
  p.kCcfsDfltFbIntvMs = 200;
  cir_rc_sender_base_start(sb, 1, 0, &p);
  cir_rc_fb_gen_init(gen, 0, CIR_RTPFB_FMT_CCFS_FB2);
  cir_stat_t* msg = cir_stat_create(nullptr, "fb", 1600);
  std::vector<cir_frame_t*> frames;
  int64_t xseq[3] = {1, 1, 1};
  int64_t t_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // 200 ms at 1000 packets per second over the three streams; 50 ms one way.
    for (int i = 0; i < 200; ++i) {
      const int s = i % 3;
      cir_frame_t* f = MakeFrame(zone, kSsrcs[s], xseq[s]++);
      cir_rc_sender_base_on_tx_frame(sb, f, (t_ms + i) * kMs);
      cir_rc_fb_gen_put_frame(gen, f, (t_ms + i + 50) * kMs);
      cir_frame_release(f, nullptr, "bench");
    }
    t_ms += 200;
    uint32_t cnt = 0;
    cir_rc_fb_gen_make_feedback(gen, 2, 1, (t_ms + 50) * kMs, 1200, &cnt, msg);
    cir_ccfs_fb_result_t res{};
    state.ResumeTiming();
    benchmark::DoNotOptimize(cir_rc_sender_base_on_feedback(sb, static_cast<uint8_t*>(msg->data), msg->size,
                                                            CIR_RTPFB_FMT_CCFS_FB2, (t_ms + 100) * kMs, &res));
    state.PauseTiming();
    cir_rc_sender_base_purge(sb, 5000, (t_ms + 100) * kMs);
    state.ResumeTiming();
  }
  cir_stat_release(msg);
  cir_rc_fb_gen_release(gen);
  cir_rc_sender_base_release(sb);
  osm_obj_release(zone, "bench", "--", __LINE__);
}
BENCHMARK(BM_CcfsCycle);

void BM_AgentOnMedia(benchmark::State& state) {
  osm_log_level.store(1);
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_agent", 5, 0, 2);
  cir_agent_t* a = cir_create_agent_with_params(nullptr, "bench_tx", CIR_AGENT_TYPE_CCFS_TXER, 1, nullptr, nullptr);
  cir_agent_start(a);
  // An unregistered stream: the agent's queue drains the buffer without
  // keeping records, so only the media thread's cost is measured.
  cir_frame_t* f = MakeFrame(zone, 0x999, 1);
  for (auto _ : state) benchmark::DoNotOptimize(cir_agent_on_media(a, f));
  cir_frame_release(f, nullptr, "bench");
  cir_agent_release(a);
  osm_obj_release(zone, "bench", "--", __LINE__);
}
BENCHMARK(BM_AgentOnMedia);

}  // namespace

