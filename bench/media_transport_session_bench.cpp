// Per-packet costs of the frame-level RTP layer. Target: the receive side's
// cir_rtp_session_decode_frame on a received 200-byte packet frame (header
// lengths set, descriptor refreshed from the packet, sequence check and
// 64-bit extension) at 5 million or more per second on one core. For
// reference: a received packet's whole way (frame over the packet, decode,
// release), and the send side's encode of a 160-byte payload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session.h"
#include "runtime/osm_mem.h"

namespace {

// A 200-byte packet: header, two CSRCs, a QUARN block with a transport word,
// then the payload.
std::vector<uint8_t> MakePacket() {
  cir_rtp_extension_t ext;
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_trans_method_t tm{1, false, 0, true, 42, false, 0};
  cir_rtp_extension_set_trans_method(&ext, &tm);
  const uint32_t ext_len = (static_cast<uint32_t>(ext.buf[2] << 8 | ext.buf[3]) + 1) * 4;
  std::vector<uint8_t> pkt(200, 0xAB);
  const uint32_t csrc[2] = {7, 8};
  cir_rtp_helper_make_hdr(pkt.data(), 200, 111, 0, 1000, 48000, 0x11223344, 2, csrc, 1, ext.buf, ext_len);
  return pkt;
}

// Next sequence number and timestamp, written into the packet in place.
void Step(std::vector<uint8_t>& pkt, uint16_t seq, uint32_t ts) {
  pkt[2] = static_cast<uint8_t>(seq >> 8);
  pkt[3] = static_cast<uint8_t>(seq);
  pkt[4] = static_cast<uint8_t>(ts >> 24);
  pkt[5] = static_cast<uint8_t>(ts >> 16);
  pkt[6] = static_cast<uint8_t>(ts >> 8);
  pkt[7] = static_cast<uint8_t>(ts);
}

void BM_RtpSessionDecodeFrame(benchmark::State& state) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_rtp", 3, 0, 8);
  std::vector<uint8_t> pkt = MakePacket();
  cir_frame_t* frame = cir_rtp_frame_create(zone, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  uint16_t seq = 1000;
  uint32_t ts = 48000;
  for (auto _ : state) {
    Step(pkt, ++seq, ts += 960);
    benchmark::DoNotOptimize(cir_rtp_session_decode_frame(s, frame));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  osm_mem_release(s);
  cir_frame_release(frame, nullptr, "bench");
  osm_obj_release_default(zone);
}
BENCHMARK(BM_RtpSessionDecodeFrame);

void BM_RtpReceivedPacketWay(benchmark::State& state) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_rtp", 3, 0, 8);
  std::vector<uint8_t> pkt = MakePacket();
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111);
  uint16_t seq = 1000;
  uint32_t ts = 48000;
  for (auto _ : state) {
    Step(pkt, ++seq, ts += 960);
    cir_frame_t* frame = cir_rtp_frame_create(zone, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
    benchmark::DoNotOptimize(cir_rtp_session_decode_frame(s, frame));
    cir_frame_release(frame, nullptr, "bench");
  }
  state.SetItemsProcessed(state.iterations());
  osm_mem_release(s);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_RtpReceivedPacketWay);

void BM_RtpSessionEncodeFrame(benchmark::State& state) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_rtp", 3, 0, 8);
  cir_rtp_session_t* s = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111);
  cir_frame_t* frame = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 160, "frame");
  uint8_t* payload = cir_frame_get_payload(frame);
  memset(payload, 0x5A, 160);
  int64_t t = 1000000000;
  for (auto _ : state) {
    // A fresh payload frame each round: the header goes in front again.
    cir_frame_set_pkt_layout(frame, 0, 160);
    frame->pkt = payload;
    frame->desc.rtp_desc.xseq = -1;
    frame->desc.rtp_desc.xts = -1;
    frame->desc.media_time = t += 20000000;
    benchmark::DoNotOptimize(cir_rtp_session_encode_frame(s, frame));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(frame, nullptr, "bench");
  osm_mem_release(s);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_RtpSessionEncodeFrame);

}  // namespace
