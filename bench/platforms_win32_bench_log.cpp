// The core's log entry point for the benchmarks of the SDK's Windows
// interface that run without the recording stand-in of the core: it takes
// every entry and drops it, as the core does with entries above its level.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sdk/core/sonavicore.h"

void sonavi_log(int32_t level, const char* file, const char* func, int32_t line, const char* text) {
  benchmark::DoNotOptimize(level);
  benchmark::DoNotOptimize(file);
  benchmark::DoNotOptimize(func);
  benchmark::DoNotOptimize(line);
  benchmark::DoNotOptimize(text);
}
