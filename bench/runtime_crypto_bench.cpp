// Targets: P-256 key generation and shared secret under 3 ms each; AES-CTR
// 100 MB/s or more; the random generator 300 MB/s or more; store get/set per
// second (reported as items per second).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/osm_crypto.h"
#include "runtime/osm_db.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_random.h"

namespace {

// Measures elliptic-curve keys and shared secrets, AES-CTR, HMAC-SHA-256, random numbers and a
// file-backed key-value store. Except in key generation, objects and buffers are set up before the
// timed loop. The benchmark argument picks the curve in the ECC cases and the buffer size in bytes
// in the cipher, hash and random buffer cases. The store cases share DbFixture, which fills a
// store in a new directory before a run and deletes it afterwards; a failed set-up reaches them
// through ok_.
void BM_EccKeyGeneration(benchmark::State& state) {
  const int type = int(state.range(0));
  for (auto _ : state) {
    osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(type);
    if (!ecc) state.SkipWithError("key generation failed");
    osm_crypto_ecc_release(ecc);
  }
}
BENCHMARK(BM_EccKeyGeneration)
    ->Arg(OSM_ECC_SECP256R1)
    ->Arg(OSM_ECC_SECP160R1)
    ->Arg(OSM_ECC_SECP192R1)
    ->Arg(OSM_ECC_SECP224R1)
    ->Arg(OSM_ECC_SECP256K1)
    ->Unit(benchmark::kMillisecond);

void BM_EccSharedSecret(benchmark::State& state) {
  const int type = int(state.range(0));
  osm_crypto_ecc_t* ours = osm_crypto_ecc_create(type);
  osm_crypto_ecc_t* peer = osm_crypto_ecc_create(type);
  // Room for a compressed point on a 256-bit curve, one prefix byte plus a 32-byte x coordinate;
  // an uncompressed point would need 65 bytes.
  uint8_t peer_pub[33], secret[32];
  ssize_t len = osm_crypto_ecc_get_public_key(peer, peer_pub, sizeof(peer_pub));
  for (auto _ : state) {
    if (osm_crypto_ecc_calc_shared_secret(ours, peer_pub, size_t(len), secret, sizeof(secret)) < 0)
      state.SkipWithError("shared secret failed");
    benchmark::DoNotOptimize(secret);
  }
  osm_crypto_ecc_release(ours);
  osm_crypto_ecc_release(peer);
}
BENCHMARK(BM_EccSharedSecret)->Arg(OSM_ECC_SECP256R1)->Arg(OSM_ECC_SECP256K1)->Unit(benchmark::kMillisecond);

void BM_AesCtr(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3};
  // Each pass encrypts with the same key and IV, which in CTR mode repeats the keystream. That is
  // acceptable only because the output is thrown away.
  const uint8_t iv[16] = {4, 5, 6};
  osm_crypto_aes_ctr_t* ctx = osm_crypto_aes_ctr_create(key, sizeof(key));
  std::vector<uint8_t> in(size_t(state.range(0)), 0x5a), out(in.size());
  for (auto _ : state) {
    osm_crypto_aes_ctr_do(ctx, iv, sizeof(iv), in.data(), in.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  osm_crypto_aes_ctr_release(ctx);
}
BENCHMARK(BM_AesCtr)->Arg(1500)->Arg(64 << 10);

void BM_HmacSha256(benchmark::State& state) {
  const uint8_t key[32] = {7};
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x33);
  uint8_t out[32];
  for (auto _ : state) {
    osm_crypto_calc_hmac(OSM_CRYPTO_HASH_SHA256, key, sizeof(key), msg.data(), msg.size(), out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(1500);

void BM_RandomBuf(benchmark::State& state) {
  std::vector<uint8_t> buf(size_t(state.range(0)));
  for (auto _ : state) {
    osm_random_buf(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RandomBuf)->Arg(16)->Arg(1024)->Arg(64 << 10);

void BM_RandomU32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(osm_random_u32());
  // Each call yields four bytes, so this rate can be compared with that of BM_RandomBuf.
  state.SetBytesProcessed(int64_t(state.iterations()) * 4);
}
BENCHMARK(BM_RandomU32);

// A secure store in a scratch file with 1,000 keys of 64-byte values.
class DbFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    char tmpl[] = "/tmp/osm-db-bench-XXXXXX";
    // mkdtemp writes the final name into tmpl, which therefore has to be a writable array. On
    // failure dir_ stays empty, which stops the open below and the removal in TearDown.
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    db_ = osm_db_create(nullptr);
    uint8_t field[40] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                         18, 19, 20, 21, 22, 32};
    if (dir_.empty() || !db_ || !_osm_db_open(db_, (dir_ + "/bench.db").c_str(), nullptr, field, sizeof(field), 32) ||
        !osm_db_set_info(db_, "mrl-db", "1.0")) {
      // SetUp gets a const State and cannot skip the run itself, so the flag carries the failure
      // to the benchmark body.
      ok_ = false;
      return;
    }
    std::string value(64, 'v');
    for (int i = 0; i < 1000; ++i) Set(i, value);
  }
  void TearDown(const benchmark::State&) override {
    // The store is released before its directory is deleted from under it.
    osm_db_release(db_);
    db_ = nullptr;
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool Set(int i, const std::string& value) {
    std::string key = "key-" + std::to_string(i);
    return osm_db_set(db_, {reinterpret_cast<const uint8_t*>(key.data()), key.size()},
                      reinterpret_cast<const uint8_t*>(value.data()), value.size());
  }

 protected:
  osm_db_t* db_ = nullptr;
  std::string dir_;
  bool ok_ = true;
};

BENCHMARK_F(DbFixture, Get)(benchmark::State& state) {
  // No return is needed: after a skip, the range-based loop over state runs zero times.
  if (!ok_) state.SkipWithError("store set-up failed");
  uint8_t out[2048];
  int i = 0;
  for (auto _ : state) {
    // The index wraps over the stored keys, so pass 1,000 reads key-0 again. Building the key
    // string is part of the measured time.
    std::string key = "key-" + std::to_string(i++ % 1000);
    if (osm_db_get(db_, {reinterpret_cast<const uint8_t*>(key.data()), key.size()}, out, sizeof(out)) <= 0)
      state.SkipWithError("get failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Measures overwriting, not inserting: the keys exist from SetUp and the new values are also 64
// bytes long, so the store stays at 1,000 keys.
BENCHMARK_F(DbFixture, Set)(benchmark::State& state) {
  if (!ok_) state.SkipWithError("store set-up failed");
  std::string value(64, 'w');
  int i = 0;
  for (auto _ : state) {
    if (!Set(i++ % 1000, value)) state.SkipWithError("set failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace
