// Hash-map lookup of a 16-byte key (transaction and session ids).
// Target: under 150 ns per lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "runtime/osm_hashmap.h"

namespace {

struct Key {
  uint8_t b[16];
};

std::vector<Key> make_keys(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Key> keys(n);
  for (auto& k : keys) {
    uint64_t a = rng(), b = rng();
    memcpy(k.b, &a, 8);
    memcpy(k.b + 8, &b, 8);
  }
  return keys;
}

}  // namespace

static void BM_HashmapLookup16(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const int exponent = static_cast<int>(state.range(1));
  osm_hashmap_t* hm = osm_hashmap_create("bench", exponent);
  auto keys = make_keys(n);
  for (size_t i = 0; i < n; ++i) osm_hashmap_set_value(hm, keys[i].b, 16, static_cast<int64_t>(i));
  size_t i = 0;
  for (auto _ : state) {
    int64_t v;
    bool found = osm_hashmap_get_value(hm, keys[i].b, 16, &v);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(v);
    if (++i == n) i = 0;
  }
  osm_hashmap_release(hm);
}
// Entries per map and the bucket exponent chosen for them.
BENCHMARK(BM_HashmapLookup16)->Args({100, 8})->Args({1000, 10})->Args({10000, 14})->Args({1000, 8});

static void BM_HashmapLookup16Miss(benchmark::State& state) {
  osm_hashmap_t* hm = osm_hashmap_create("bench_miss", 10);
  auto keys = make_keys(2000);
  for (size_t i = 0; i < 1000; ++i) osm_hashmap_set_value(hm, keys[i].b, 16, 1);
  size_t i = 1000;
  for (auto _ : state) {
    int64_t v;
    benchmark::DoNotOptimize(osm_hashmap_get_value(hm, keys[i].b, 16, &v));
    if (++i == keys.size()) i = 1000;
  }
  osm_hashmap_release(hm);
}
BENCHMARK(BM_HashmapLookup16Miss);
