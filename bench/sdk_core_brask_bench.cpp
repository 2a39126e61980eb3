// The REST client's work on the caller's thread: one acquire request made
// ready to post (URL, token, JSON body, argument pack and its references),
// then dropped. Target under 50 µs per request. And the answer buffer: a
// 64 MiB answer handed over in libcurl's 16 KiB chunks until it is refused
// at the limit (target: well under a second of CPU; it took minutes when the
// buffer grew by a fixed step).
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/sonavi_brask_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"

namespace {

void on_response(void*, osm_json_t*, int32_t, int32_t) {}

void BM_PrepareAcquire(benchmark::State& state) {
  sonavi_man_double().pass_through = false;
  sonavi_init_param_t p{};
  p.base_path = "/tmp";
  sonavi_init(&p);
  osm_ostr_t* ctx = osm_ostr_create_with_str(nullptr, "call");
  for (auto _ : state) {
    osm_ova_t* pack = _sonavi_brask_prepare_acquire(ctx, "https://api.example.test/v", "alice@example.test", "svcA",
                                                    "KR", "bob@example.test", "svcB", "US", nullptr,
                                                    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJl", 1,
                                                    "stid-0123456789", on_response);
    benchmark::DoNotOptimize(pack);
    osm_ova_release(pack);
  }
  osm_ostr_release(ctx);
  sonavi_deinit();
}
BENCHMARK(BM_PrepareAcquire);

void BM_OversizedAnswerRefused(benchmark::State& state) {
  std::vector<char> chunk(16 * 1024, 'a');
  const size_t answer = size_t{64} << 20;
  for (auto _ : state) {
    sonavi_brask_resp_buf_t buf{};
    size_t taken = 0;
    while (taken < answer && _write_body(chunk.data(), 1, chunk.size(), &buf) == chunk.size()) taken += chunk.size();
    benchmark::DoNotOptimize(taken);
    if (!buf.too_large) state.SkipWithError("the answer was not refused");
    osm_mem_release(buf.data);
  }
}
BENCHMARK(BM_OversizedAnswerRefused)->Unit(benchmark::kMillisecond);

}  // namespace
