// Offer/answer entity: the binary round trip and the negotiation a call runs
// once per offer and answer.
// Target: encode plus decode of a three-session entity with crypto at 50 000
// per second or more (items_per_second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_entity.h"
#include "signalling/halden/hld_nego.h"

namespace {

osm_bytes_t* block(size_t n, uint8_t fill) {
  auto* b = static_cast<osm_bytes_t*>(osm_mem_malloc(nullptr, 1, n));
  memset(b, fill, n);
  return b;
}

// Audio, video and data sessions as the call control builds them, with an
// end-to-end suite, an SRTP suite and a few features.
hld_entity_t* three_sessions(const char* name, uint32_t base) {
  hld_entity_t* e = hld_entity_create(nullptr, name);
  osm_bytes_t* key = block(16, 0x11);
  osm_bytes_t* nonce = block(16, 0x22);
  struct S {
    const char* name;
    std::vector<const char*> pmaps;
  };
  const S sessions[] = {{"A", {"normal-audio"}}, {"V", {"normal-video", "avc-video", "svc-video"}}, {"D", {"data"}}};
  uint32_t id = base;
  for (const auto& s : sessions) {
    int sid = hld_entity_add_named_session(e, s.name, 3);
    for (const char* p : s.pmaps) hld_entity_sess_add_pmap(e, sid, p);
    hld_entity_sess_set_directional_br(e, sid, 3, 1000);
    hld_entity_set_rtp(e, sid, 100 + sid, id++, 0);
    hld_entity_add_rtp_xsrcid(e, sid, 'r', id++, 0);
    hld_entity_set_fec(e, sid, 120, 1, id++, 0);
    hld_crypto_data_t e2ee{HLD_CRYPTO_SUITE_E2EE, 1000, nonce, key};
    hld_entity_add_crypto(e, sid, &e2ee);
    hld_crypto_data_t srtp{HLD_CRYPTO_SUITE_SRTP, 0, nullptr, key};
    hld_entity_add_crypto(e, sid, &srtp);
    hld_xfeat_data_t f{1, 2};
    hld_entity_add_xfeat(e, sid, &f);
  }
  hld_xfeat_data_t f{7, 1};
  hld_entity_add_xfeat(e, -1, &f);
  osm_mem_release(key);
  osm_mem_release(nonce);
  return e;
}

}  // namespace

static void BM_HaldenEncodeDecode(benchmark::State& state) {
  hld_entity_t* e = three_sessions("offer", 1000);
  std::vector<uint8_t> buf(4096);
  for (auto _ : state) {
    int n = hld_entity_encode_binary(e, buf.data(), buf.size());
    hld_entity_t* d = hld_entity_create_by_bin(nullptr, "offer", buf.data(), static_cast<size_t>(n));
    benchmark::DoNotOptimize(d);
    hld_entity_release(d);
  }
  state.SetItemsProcessed(state.iterations());
  hld_entity_release(e);
}
BENCHMARK(BM_HaldenEncodeDecode);

static void BM_HaldenNegotiate(benchmark::State& state) {
  hld_entity_t* local = three_sessions("local", 1000);
  hld_entity_t* remote = three_sessions("remote", 2000);
  for (auto _ : state) {
    hld_entity_t* res = hld_entity_negotiate(local, "nego-ans", remote, HLD_NEGO_LOCAL_FIRST);
    benchmark::DoNotOptimize(res);
    hld_entity_release(res);
  }
  state.SetItemsProcessed(state.iterations());
  hld_entity_release(local);
  hld_entity_release(remote);
}
BENCHMARK(BM_HaldenNegotiate);
