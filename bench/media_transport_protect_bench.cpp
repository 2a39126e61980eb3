// SRTP and FlexFEC per-packet costs. Targets: cir_srtp_protect and
// cir_srtp_unprotect of a 1200-byte packet at 200,000 or more per second on
// one core, protect costing at most 1.1 times a direct srtp_protect call on
// the same packet (BM_SrtpProtectDirect); the FlexFEC 5x5 fixed-grid encoder
// at 500,000 source packets per second. Each protect iteration first copies
// the plain packet back (both forms alike).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <vector>

#include "media/transport/cir_flxfec.h"
#include "media/transport/cir_srtp.h"
#include "runtime/osm_mem.h"

namespace {

constexpr size_t kLen = 1200;

uint8_t* Key() {
  static uint8_t* k = [] {
    auto* b = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, 30));
    for (int i = 0; i < 30; ++i) b[i] = static_cast<uint8_t>(i * 11 + 3);
    return b;
  }();
  return k;
}

std::vector<uint8_t> Plain() {
  std::vector<uint8_t> p(kLen, 0x5A);
  p[0] = 0x80;
  p[1] = 111;
  p[8] = 0x12;
  return p;
}

void SetSeq(uint8_t* p, uint16_t seq) {
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
}

void BM_SrtpProtect(benchmark::State& state) {
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_srtp", 3, 0, 4);
  cir_srtp_t* tx = cir_srtp_create(nullptr, "srtp_tx", CIR_SRTP_DIR_SEND, 1, Key(), 0);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1500, "bench");
  const std::vector<uint8_t> plain = Plain();
  uint16_t seq = 0;
  for (auto _ : state) {
    memcpy(cir_frame_get_pkt(f), plain.data(), kLen);
    SetSeq(cir_frame_get_pkt(f), ++seq);
    cir_frame_set_pkt_layout(f, 12, kLen - 12);
    benchmark::DoNotOptimize(cir_srtp_protect(tx, f));
  }
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(f, nullptr, "bench");
  cir_srtp_release(tx);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_SrtpProtect);

void BM_SrtpProtectDirect(benchmark::State& state) {
  srtp_init();
  srtp_policy_t p{};
  p.ssrc.type = ssrc_any_outbound;
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
  p.key = Key();
  srtp_t s = nullptr;
  srtp_create(&s, &p);
  std::vector<uint8_t> buf(1500);
  const std::vector<uint8_t> plain = Plain();
  uint16_t seq = 0;
  for (auto _ : state) {
    memcpy(buf.data(), plain.data(), kLen);
    SetSeq(buf.data(), ++seq);
    int len = static_cast<int>(kLen);
    benchmark::DoNotOptimize(srtp_protect(s, buf.data(), &len));
  }
  state.SetItemsProcessed(state.iterations());
  srtp_dealloc(s);
}
BENCHMARK(BM_SrtpProtectDirect);

// Unprotect of a batch of packets protected beforehand; the receive context
// is made anew (timing paused) when the batch has been used.
void BM_SrtpUnprotect(benchmark::State& state) {
  constexpr int kBatch = 4096;
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "bench_srtp", 3, 0, 4);
  cir_srtp_t* tx = cir_srtp_create(nullptr, "srtp_tx", CIR_SRTP_DIR_SEND, 1, Key(), 0);
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1500, "bench");
  const std::vector<uint8_t> plain = Plain();
  std::vector<std::vector<uint8_t>> prot;
  for (int i = 0; i < kBatch; ++i) {
    memcpy(cir_frame_get_pkt(f), plain.data(), kLen);
    SetSeq(cir_frame_get_pkt(f), static_cast<uint16_t>(i));
    cir_frame_set_pkt_layout(f, 12, kLen - 12);
    cir_srtp_protect(tx, f);
    prot.emplace_back(cir_frame_get_pkt(f), cir_frame_get_pkt(f) + cir_frame_get_pkt_len(f));
  }
  cir_srtp_t* rx = cir_srtp_create(nullptr, "srtp_rx", CIR_SRTP_DIR_RECV, 1, Key(), 0);
  int i = 0;
  for (auto _ : state) {
    if (i == kBatch) {
      state.PauseTiming();
      cir_srtp_release(rx);
      rx = cir_srtp_create(nullptr, "srtp_rx", CIR_SRTP_DIR_RECV, 1, Key(), 0);
      i = 0;
      state.ResumeTiming();
    }
    memcpy(cir_frame_get_pkt(f), prot[i].data(), prot[i].size());
    cir_frame_set_pkt_layout(f, 12, static_cast<uint32_t>(prot[i].size() - 12));
    ++i;
    benchmark::DoNotOptimize(cir_srtp_unprotect(rx, f));
  }
  state.SetItemsProcessed(state.iterations());
  cir_frame_release(f, nullptr, "bench");
  cir_srtp_release(tx);
  cir_srtp_release(rx);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_SrtpUnprotect);

void BM_FlxfecEncodeFixed5x5(benchmark::State& state) {
  osm_zone_t* zone = osm_zone_create("bench_fec");
  cir_flxfec_enc_t* enc = cir_flxfec_enc_create(zone, "bench");
  cir_flxfec_enc_set(enc, 1, 5, 5);
  std::vector<uint8_t> pkt = Plain();
  uint16_t seq = 0;
  for (auto _ : state) {
    SetSeq(pkt.data(), ++seq);
    const cir_flxfec_pkt_t s{pkt.data(), pkt.size()};
    cir_flxfec_pkt_t out{nullptr, 0};
    bool done = false;
    benchmark::DoNotOptimize(cir_flxfec_enc_build(enc, &s, &out, &done));
    if (done) cir_flxfec_enc_flush(enc, &s, &out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
  cir_flxfec_enc_release(enc);
  osm_obj_release_default(zone);
}
BENCHMARK(BM_FlxfecEncodeFixed5x5);

}  // namespace
