// Media commands, each built into a packet and parsed back as the receiving
// end does:
//  - a typical STRM_CTRL (START of two streams with the sender's id),
//    target under 2 us;
//  - a STRM_SPEC of 10 streams with retransmission thresholds, 10 send
//    streams and the link record, target under 20 us.
#include <benchmark/benchmark.h>

#include "callengine/call/mrl_call_mcmmd.h"
#include "runtime/osm_obj.h"

namespace {

osm_zone_t* Zone() {
  static osm_zone_t* zone = osm_zone_create("mcmmd-bench");
  return zone;
}

mrl_strm_spec_t* TenStreams() {
  mrl_strm_spec_t* spec = mrl_strm_spec_create(Zone());
  for (uint32_t i = 0; i < 10; ++i) {
    mrl_strm_spec_attr_t a{};
    a.ssrc = 0x1000 + i;
    a.min = 100;
    a.max = 1500;
    a.target = 800;
    a.code = i;
    a.peri_on = 1;
    a.peri_intv_ms = 40;
    a.peri_loss_thre_cnt = 4;
    for (uint32_t k = 0; k < 4; ++k) a.peri_loss_thre[k] = 5 * (k + 1);
    mrl_strm_spec_add_strm(spec, &a);
    mrl_strm_spec_tx_attr_t t{};
    t.ssrc = 0x2000 + i;
    t.reqd_on = 1;
    t.reqd_rtt_thre = 200;
    mrl_strm_spec_add_tx_strm(spec, &t);
  }
  mrl_strm_spec_src_set_audio_ptime(spec, 0x1000, 20);
  mrl_strm_spec_set_fb_intv(spec, 100);
  mrl_strm_spec_set_tp(spec, MRL_STRM_SPEC_TP_UDP);
  mrl_strm_spec_set_fb_on(spec, 1);
  mrl_strm_spec_link_t l{300, 2000, 1.5, 4000};
  mrl_strm_spec_set_link(spec, &l);
  return spec;
}

}  // namespace

static void BM_StrmCtrlBuildParse(benchmark::State& state) {
  osm_ostr_t* sender = osm_ostr_create_with_str(Zone(), "user-0123456789");
  for (auto _ : state) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_ctrl_create(Zone());
    mrl_call_mcmmd_strm_ctrl_set_ctrl(cmd, MRL_CALL_MCMMD_STRM_CTRL_START);
    mrl_call_mcmmd_strm_ctrl_set_media_type(cmd, 2);
    mrl_call_mcmmd_strm_ctrl_add_id(cmd, 0x1000);
    mrl_call_mcmmd_strm_ctrl_add_id(cmd, 0x1001);
    mrl_call_mcmmd_strm_ctrl_set_sender(cmd, sender);
    uint32_t len = 0;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(Zone(), pkt, len);
    if (!back) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(mrl_call_mcmmd_strm_ctrl_get_id_cnt(back));
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(cmd);
  }
  osm_ostr_release(sender);
}
BENCHMARK(BM_StrmCtrlBuildParse)->Repetitions(5)->ReportAggregatesOnly(true);

static void BM_StrmSpecBuildParse10(benchmark::State& state) {
  mrl_strm_spec_t* spec = TenStreams();
  for (auto _ : state) {
    mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(Zone(), spec);
    uint32_t len = 0;
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(cmd, &len);
    mrl_call_mcmmd_t* back = mrl_call_mcmmd_pkt_parse(Zone(), pkt, len);
    if (!back) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(mrl_strm_spec_get_strm_cnt(mrl_call_mcmmd_strm_spec_get_spec(back)));
    mrl_call_mcmmd_release(back);
    mrl_call_mcmmd_release(cmd);
  }
  mrl_strm_spec_release(spec);
}
BENCHMARK(BM_StrmSpecBuildParse10)->Repetitions(5)->ReportAggregatesOnly(true);
