// ML noise suppressor with stand-in networks of the real tensor interface
// (a few element-wise layers each, so the figures are the suppressor's own
// work): the average cost of a 10 ms block over a whole ring cycle (target
// under 1 ms), the cost of a block that completes a segment (target under
// 3 ms), and the three stand-in networks alone, to take out of the segment
// figure.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "MNN/Interpreter.hpp"
#include "media/vqe/mlns.h"
#include "media/vqe/mlns_int.h"
#include "media/vqe/tests/mlns_test_networks.h"

namespace {

constexpr size_t kBlocksPerCycle = kMlnsRing / kMlnsBlockSamples;  // 9

std::vector<float> Speechlike(size_t samples) {
  std::vector<float> x(samples);
  for (size_t t = 0; t < samples; ++t) {
    const double s = static_cast<double>(t) / 48000.0;
    x[t] = static_cast<float>(6000 * std::sin(2 * M_PI * 220 * s) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * s)) +
                              1500 * std::sin(2 * M_PI * 3100 * s) + 300 * std::sin(2 * M_PI * 11000 * s) +
                              static_cast<double>((t * 7919) % 401) - 200);
  }
  return x;
}

struct Fixture {
  MlnsNoiseSuppressor* ns = nullptr;
  std::vector<float> signal = Speechlike(kBlocksPerCycle * kMlnsBlockSamples * 8);
  size_t next = 0;

  Fixture() {
    mlns_test::LoadStandIns({0.01f, 1.f, 1e9f});
    ns = MlnsNoiseSuppressorCreate(2, 1000, 2);
  }
  ~Fixture() {
    MlnsDestroy(ns);
    _mlns_unload_models();
  }
  // One block of the test signal through the suppressor.
  void Block(float* block) {
    std::copy(signal.begin() + static_cast<std::ptrdiff_t>(next),
              signal.begin() + static_cast<std::ptrdiff_t>(next + kMlnsBlockSamples), block);
    next = (next + kMlnsBlockSamples) % signal.size();
    MlnsProcess(ns, block);
  }
};

void BM_MlnsAverageBlock(benchmark::State& state) {
  Fixture f;
  if (MlnsGetState(f.ns) != MLNS_STATE_ACTIVE) state.SkipWithError("stand-in networks did not load");
  float block[kMlnsBlockSamples];
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocksPerCycle; ++b) f.Block(block);
    benchmark::DoNotOptimize(block);
  }
  // Time per 10 ms block.
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(kBlocksPerCycle),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_MlnsAverageBlock)->Unit(benchmark::kMicrosecond);

void BM_MlnsSegmentBlock(benchmark::State& state) {
  Fixture f;
  if (MlnsGetState(f.ns) != MLNS_STATE_ACTIVE) state.SkipWithError("stand-in networks did not load");
  float block[kMlnsBlockSamples];
  for (auto _ : state) {
    // Copy-only blocks up to the next block that completes a segment.
    state.PauseTiming();
    while (f.ns->position + kMlnsBlockSamples < (f.ns->segments + 1) * kMlnsHop) f.Block(block);
    state.ResumeTiming();
    f.Block(block);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_MlnsSegmentBlock)->Unit(benchmark::kMicrosecond);

void BM_MlnsStandInNetworks(benchmark::State& state) {
  Fixture f;
  if (MlnsGetState(f.ns) != MLNS_STATE_ACTIVE) state.SkipWithError("stand-in networks did not load");
  for (auto _ : state) {
    for (MlnsStage& st : f.ns->stages) benchmark::DoNotOptimize(st.net->runSession(st.working));
  }
}
BENCHMARK(BM_MlnsStandInNetworks)->Unit(benchmark::kMicrosecond);

}  // namespace

// Our own entry point: webrtc-audio-processing 0.3 exports a `main` of its own.
BENCHMARK_MAIN();
