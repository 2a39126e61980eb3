// The call's offer/answer builder:
//  - the local offer of a 1:1 call with audio, video and data built and
//    encoded, with and without the end-to-end suite (its key pair is made
//    then), target under 1 ms;
//    beside the runtime's own key-pair creation, which the E2EE offer makes;
//  - both SRTP keys of the end-to-end suite from a negotiated pair, target
//    under 5 ms and within 1.5 times the runtime's own work for them measured
//    here: one ECDH and the four HKDF calls of the two keys.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_halden.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_obj.h"

namespace {

mrl_call_param_t Param(bool e2ee) {
  mrl_call_param_t p;
  mrl_call_param_init(&p);
  p.media_capa_tx = p.media_capa_rx = p.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO | MRL_MEDIA_DATA;
  p.media_e2ee_enable = e2ee ? 1 : 0;
  p.video.tx.max_res = p.video.rx.max_res = 3;
  p.video.tx.max_fps = p.video.rx.max_fps = 30;
  return p;
}

mrl_config_t* Config() {
  static mrl_config_t* config = mrl_config_create("halden-bench");
  return config;
}

mrl_halden_t* Build(const mrl_call_param_t& p, int32_t role) {
  mrl_halden_t* h = mrl_halden_create(nullptr, "bench");
  if (h) mrl_halden_build_local(h, Config(), nullptr, &p, MRL_CALL_COMM_TYPE_CALL, false, &p, role);
  return h;
}

}  // namespace

static void BM_LocalOfferBuildEncode(benchmark::State& state) {
  const mrl_call_param_t p = Param(state.range(0) != 0);
  std::vector<uint8_t> buf(8192);
  for (auto _ : state) {
    mrl_halden_t* h = Build(p, MRL_CALL_ROLE_INITIATOR);
    const size_t n = h ? mrl_halden_encode_local(h, buf.data(), buf.size()) : 0;
    mrl_halden_release(h);
    if (n == 0) {
      state.SkipWithError("build or encode failed");
      break;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_LocalOfferBuildEncode)->ArgName("e2ee")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_E2eeKeysBothDirections(benchmark::State& state) {
  const mrl_call_param_t p = Param(true);
  mrl_halden_t* init = Build(p, MRL_CALL_ROLE_INITIATOR);
  mrl_halden_t* resp = Build(p, MRL_CALL_ROLE_RESPONDER);
  std::vector<uint8_t> offer(8192), answer(8192);
  offer.resize(mrl_halden_encode_local(init, offer.data(), offer.size()));
  const mrl_str_view_t ov{offer.data(), offer.size()};
  bool ok = mrl_halden_set_by_offer(resp, &ov);
  answer.resize(ok ? mrl_halden_encode_nego(resp, answer.data(), answer.size()) : 0);
  const mrl_str_view_t av{answer.data(), answer.size()};
  ok = ok && !answer.empty() && mrl_halden_nego_by_answer(init, &av) && mrl_halden_is_e2ee_enabled(init);
  if (!ok) state.SkipWithError("negotiation failed");
  for (auto _ : state) {
    if (!ok) break;
    int32_t type = 0;
    osm_bytes_t* enc = nullptr;
    osm_bytes_t* dec = nullptr;
    if (!mrl_halden_calc_crypto_key(init, &type, &enc, &dec)) {
      state.SkipWithError("key computation failed");
      break;
    }
    benchmark::DoNotOptimize(enc);
  }
  mrl_halden_release(init);
  mrl_halden_release(resp);
}
BENCHMARK(BM_E2eeKeysBothDirections)->Unit(benchmark::kMicrosecond);

// The same agreement and derivations straight on the runtime.
static void BM_RuntimeEcdhPlusFourHkdf(benchmark::State& state) {
  osm_crypto_ecc_t* a = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  osm_crypto_ecc_t* b = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
  uint8_t pub[33];
  const bool ok = a && b && osm_crypto_ecc_get_public_key(b, pub, sizeof(pub)) == 33;
  if (!ok) state.SkipWithError("key pair failed");
  uint8_t salt[33] = {2}, nonce[16] = {1}, info[8] = {}, secret[128], k1[32], k2[32];
  for (auto _ : state) {
    if (!ok) break;
    const ssize_t n = osm_crypto_ecc_calc_shared_secret(a, pub, sizeof(pub), secret, sizeof(secret));
    for (int dir = 0; dir < 2; ++dir) {
      osm_crypto_hkdf(OSM_CRYPTO_HASH_SHA256, secret, static_cast<size_t>(n), salt, sizeof(salt), pub, sizeof(pub),
                      32, k1, sizeof(k1));
      osm_crypto_hkdf(OSM_CRYPTO_HASH_SHA256, k1, sizeof(k1), nonce, sizeof(nonce), info, sizeof(info), 32, k2,
                      sizeof(k2));
    }
    benchmark::DoNotOptimize(k2);
  }
  osm_crypto_ecc_release(a);
  osm_crypto_ecc_release(b);
}
BENCHMARK(BM_RuntimeEcdhPlusFourHkdf)->Unit(benchmark::kMicrosecond);

// The key pair an end-to-end offer makes, straight on the runtime.
static void BM_RuntimeEccKeyPair(benchmark::State& state) {
  for (auto _ : state) {
    osm_crypto_ecc_t* e = osm_crypto_ecc_create(OSM_ECC_SECP256R1);
    if (!e) {
      state.SkipWithError("key pair failed");
      break;
    }
    osm_crypto_ecc_release(e);
  }
}
BENCHMARK(BM_RuntimeEccKeyPair)->Unit(benchmark::kMicrosecond);
