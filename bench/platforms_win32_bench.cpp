// The cost every exported operation pays on entry: composing one log entry
// and handing it to sonavi_log. The core drops entries above its level; the
// benchmarks' sonavi_log (platforms_win32_bench_log.cpp) stands for that
// drop.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sonavidefine.h"

// Target: under 1 microsecond per entry.
static void BM_EntryTextBelowLevel(benchmark::State& state) {
  for (auto _ : state) {
    SNV_LOG_ENTER("Sonavi::SonaviCallImpl::MuteMyAudio");
  }
}
BENCHMARK(BM_EntryTextBelowLevel);

static void BM_EntryWithValuesBelowLevel(benchmark::State& state) {
  const void* buffer = &state;
  uint64_t size = 4096;
  for (auto _ : state) {
    SNV_LOG_INFO("Sonavi::LogStorage::Flush",
                 "bCompressWithZlib : " << true << "pBuffer : " << buffer << " buffer size: " << size);
  }
}
BENCHMARK(BM_EntryWithValuesBelowLevel);
