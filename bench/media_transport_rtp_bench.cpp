// Per-packet costs of the RTP layer. Targets: parsing a 200-byte RTP packet
// with a QUARN header-extension block under 50 ns; adding one element to a
// block and looking one up under 100 ns together.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"

namespace {

// A 200-byte packet: header, two CSRCs, a QUARN block with a transport word,
// a VSD and a VFD element, then the payload.
std::vector<uint8_t> MakePacket() {
  cir_rtp_extension_t ext;
  cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_trans_method_t tm{1, false, 0, true, 42, false, 0};
  cir_rtp_extension_set_trans_method(&ext, &tm);
  cir_rtp_xtn_elem_vsd_t vsd{};
  vsd.st_cnt = 2;
  vsd.has_max_level = 1;
  vsd.max_level = 30;
  uint8_t elem[64];
  int n = cir_rtp_xtn_elem_vsd_encode(&vsd, elem, sizeof(elem));
  cir_rtp_extension_add_elem(&ext, elem, static_cast<uint32_t>(n), CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_xtn_elem_vfd_t vfd{};
  vfd.cnt = 1;
  vfd.entry[0].codec_id = 3;
  n = cir_rtp_xtn_elem_vfd_encode(&vfd, elem, sizeof(elem));
  cir_rtp_extension_add_elem(&ext, elem, static_cast<uint32_t>(n), CIR_RTP_EXTENSION_TYPE_QUARN);

  const uint32_t ext_len = (static_cast<uint32_t>(ext.buf[2] << 8 | ext.buf[3]) + 1) * 4;
  std::vector<uint8_t> pkt(200, 0xAB);
  const uint32_t csrc[2] = {7, 8};
  cir_rtp_helper_make_hdr(pkt.data(), 200, 96, 1, 1234, 567890, 0x11223344, 2, csrc, 1, ext.buf, ext_len);
  return pkt;
}

void BM_RtpParsePacket(benchmark::State& state) {
  const std::vector<uint8_t> pkt = MakePacket();
  cir_rtp_pkt_info_t info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cir_rtp_parse_pkt(pkt.data(), pkt.size(), &info));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtpParsePacket);

void BM_RtpExtAddAndLookup(benchmark::State& state) {
  // A block that already holds a transport word and one element, as a sender
  // has it before adding the next one.
  cir_rtp_extension_t base;
  cir_rtp_extension_init(&base, CIR_RTP_EXTENSION_TYPE_QUARN);
  cir_rtp_trans_method_t tm{1, false, 0, true, 42, false, 0};
  cir_rtp_extension_set_trans_method(&base, &tm);
  const uint8_t first[6] = {0x05, 0x02, 1, 2, 3, 4};
  cir_rtp_extension_add_elem(&base, first, sizeof(first), CIR_RTP_EXTENSION_TYPE_QUARN);
  uint8_t ali[4];
  const int n = cir_rtp_xtn_elem_ali_encode(1, 40, 6, ali, sizeof(ali));
  cir_rtp_extension_t ext;
  cir_rtp_xtn_elem_hdr_t h;
  // The copy that restores the block each round is timed too (a few ns):
  // pausing the timer costs far more than it would hide.
  for (auto _ : state) {
    memcpy(&ext, &base, sizeof(ext));
    benchmark::DoNotOptimize(cir_rtp_extension_add_elem(&ext, ali, static_cast<uint32_t>(n), 0));
    benchmark::DoNotOptimize(cir_rtp_extension_get_elem(&ext, 6, &h));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtpExtAddAndLookup);

}  // namespace
