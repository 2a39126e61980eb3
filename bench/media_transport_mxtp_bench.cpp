// MXTP costs. Targets: building an 850-byte packet of ten data elements and
// parsing it back from its RTP frame, together under 5 us; processing an N_ACK
// of 50 gap/ack pairs against 1000 outstanding packets under 50 us.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_mxtp_txer_rt.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

namespace {

void BM_MxtpBuildAndParse(benchmark::State& state) {
  osm_zone_t* zone = osm_zone_create("bench_mxtp");
  cir_frame_zone_t* fzone = cir_frame_zone_create(nullptr, "bench_mxtp", 5, 0, 8);
  osm_ostr_t* svc = osm_ostr_create_with_str(zone, "svc");
  cir_frame_t* data = cir_frame_create_data(fzone, 800, "--", __LINE__);
  memset(cir_frame_get_pkt(data), 0x42, 800);
  cir_frame_set_pkt_layout(data, 0, 800);
  std::vector<uint8_t> wire(1500);
  uint64_t num = 1;
  size_t payload_len = 0;
  for (auto _ : state) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone, num);
    for (uint32_t i = 0; i < 10; ++i) {
      cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(zone, i, svc, 1000 * num + 75 * i, 0x10, data, 75 * i, 75);
      cir_mxtp_packet_attach_element(p, e);
      cir_mxtp_pkt_elem_release(e);
    }
    cir_frame_t* out = cir_frame_create_data(fzone, 1400, "--", __LINE__);
    cir_mxtp_packet_build(p, out);
    payload_len = cir_frame_get_payload_len(out);
    cir_rtp_helper_make_hdr(wire.data(), 12, 100, 0, static_cast<uint16_t>(num), 0, 1, 0, nullptr, 0, nullptr, 0);
    memcpy(wire.data() + 12, cir_frame_get_payload(out), payload_len);
    cir_frame_release(out, nullptr, "bench");
    cir_mxtp_packet_release(p);
    cir_frame_t* rx = cir_rtp_frame_create(fzone, wire.data(), static_cast<uint32_t>(12 + payload_len), 0);
    cir_mxtp_packet_t* q = cir_mxtp_packet_create_with_rtp_frame(zone, fzone, rx);
    benchmark::DoNotOptimize(q);
    cir_mxtp_packet_release(q);
    cir_frame_release(rx, nullptr, "bench");
    ++num;
  }
  state.counters["payload_bytes"] = static_cast<double>(payload_len);
  cir_frame_release(data, nullptr, "bench");
  osm_ostr_release(svc);
  osm_obj_release_default(fzone);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_MxtpBuildAndParse);

int32_t NotResendable(cir_mxtp_packet_t*, void*) { return CIR_MXTP_TXER_RETX_NOT_RESENDABLE; }

void BM_MxtpAck50PairsOver1000(benchmark::State& state) {
  osm_zone_t* zone = osm_zone_create("bench_mxtp_ack");
  cir_mxtp_txer_rt_ops_t ops{NotResendable, nullptr, nullptr, nullptr, nullptr};
  cir_mxtp_txer_rt_t* tx = cir_mxtp_txer_rt_create("bench", zone, 1000, 2000, &ops);
  std::vector<cir_mxtp_packet_t*> pkts;
  for (uint64_t n = 0; n < 1000; ++n) pkts.push_back(cir_mxtp_packet_create(zone, 1 + n));
  for (auto _ : state) {
    state.PauseTiming();
    // 1000 outstanding packets; the ACK covers 50 runs of 5 with gaps of 15 below the largest.
    for (cir_mxtp_packet_t* p : pkts) cir_mxtp_txer_rt_proc_send_packet(tx, p, 1);
    cir_mxtp_packet_t* rcvd = cir_mxtp_packet_create(zone, 1);
    cir_mxtp_pkt_elem_t* ack = cir_mxtp_pkt_ack_create(zone, 1000, 1, 0, 0);
    for (int i = 0; i < 50; ++i) cir_mxtp_pkt_ack_add_gapack_pair(ack, 15, 5);
    cir_mxtp_packet_attach_element(rcvd, ack);
    cir_mxtp_pkt_elem_release(ack);
    state.ResumeTiming();
    cir_mxtp_txer_rt_proc_rcvd_packet(tx, rcvd, 2);
    state.PauseTiming();
    cir_mxtp_packet_release(rcvd);
    cir_mxtp_txer_rt_enable_ack(tx, false);  // empties the send list
    cir_mxtp_txer_rt_enable_ack(tx, true);
    state.ResumeTiming();
  }
  for (cir_mxtp_packet_t* p : pkts) cir_mxtp_packet_release(p);
  cir_mxtp_txer_rt_release(tx);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_MxtpAck50PairsOver1000);

}  // namespace

