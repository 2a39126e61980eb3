// The call engine manager:
//  - log storage: lines per second at the logging caller (the line is stored
//    on the log queue while the caller waits), target 100k or more;
//  - a zlib flush of 4 MiB of stored lines, and zlib's own compress2 of the
//    same bytes at the same level in the same run: target at most 1.2 times
//    compress2, and under 0.5 s;
//  - mrl_man_init with a plain engine database (zone, pool, media-engine
//    instance, database open with label check, device key read back),
//    target under 200 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "callengine/manager/mrl_log_storage.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"

namespace {

constexpr uint64_t kFourMiB = 4u << 20;

void StartLogger() {
  static bool started = false;
  if (started) return;
  started = true;
  const osm_log_param_t p{8192, OSM_LOG_INFO, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&p);
}

void LogLine(int64_t i) {
  OSM_LOG(OSM_LOG_INFO, "mBENCH", "stream[%lld] rtp seq=%lld ts=%lld ssrc=0x1a2b3c4d bytes=1180 state=RUNNING",
          static_cast<long long>(i & 7), static_cast<long long>(i), static_cast<long long>(i * 960));
}

// Fills the storages with about `bytes` of stored lines.
void Fill(uint64_t bytes) {
  // ~150 bytes per line with the header.
  const int64_t lines = static_cast<int64_t>(bytes / 150);
  for (int64_t i = 0; i < lines; ++i) LogLine(i);
}

std::string g_flushed_text;  // the plain text of the last zlib-flushed lines

}  // namespace

static void BM_LogStorageLine(benchmark::State& state) {
  StartLogger();
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, kFourMiB);
  int64_t i = 0;
  for (auto _ : state) LogLine(i++);
  state.SetItemsProcessed(state.iterations());
  mrl_log_storage_release(s);
}
BENCHMARK(BM_LogStorageLine)->UseRealTime();

static void BM_LogStorageFlushZlib4MiB(benchmark::State& state) {
  StartLogger();
  std::vector<uint8_t> out(kFourMiB * 2);
  uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mrl_log_storage_t* plain = mrl_log_storage_create(OSM_LOG_INFO, kFourMiB);
    mrl_log_storage_t* packed = mrl_log_storage_create(OSM_LOG_INFO, kFourMiB);
    Fill(kFourMiB);
    g_flushed_text.assign(kFourMiB, '\0');
    g_flushed_text.resize(mrl_log_storage_flush(plain, MRL_LOG_STORAGE_FLUSH_PLAIN, g_flushed_text.data(), kFourMiB));
    state.ResumeTiming();
    n = mrl_log_storage_flush(packed, MRL_LOG_STORAGE_FLUSH_ZLIB, out.data(), out.size());
    state.PauseTiming();
    mrl_log_storage_release(plain);
    mrl_log_storage_release(packed);
    state.ResumeTiming();
  }
  state.counters["in_bytes"] = static_cast<double>(g_flushed_text.size());
  state.counters["out_bytes"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(g_flushed_text.size()) * state.iterations());
}
BENCHMARK(BM_LogStorageFlushZlib4MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// zlib alone on the same bytes at level 9 (run after the flush benchmark).
static void BM_Compress2SameBytes(benchmark::State& state) {
  if (g_flushed_text.empty()) {
    state.SkipWithError("the flush benchmark did not run first");
    return;
  }
  std::vector<uint8_t> out(compressBound(g_flushed_text.size()));
  uLongf n = 0;
  for (auto _ : state) {
    n = out.size();
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(g_flushed_text.data()), g_flushed_text.size(), 9);
  }
  state.counters["in_bytes"] = static_cast<double>(g_flushed_text.size());
  state.counters["out_bytes"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(g_flushed_text.size()) * state.iterations());
}
BENCHMARK(BM_Compress2SameBytes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

static void BM_ManInitWithDatabase(benchmark::State& state) {
  StartLogger();
  char tmpl[] = "/tmp/mrl-man-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string config = std::string(dir) + "/engine.cfg";
  if (FILE* f = fopen(config.c_str(), "wb")) fclose(f);
  mrl_man_init_param_t p{};
  snprintf(p.full_path_of_config, sizeof(p.full_path_of_config), "%s", config.c_str());
  snprintf(p.base_path, sizeof(p.base_path), "%s/", dir);
  snprintf(p.db_storage_path, sizeof(p.db_storage_path), "%s", dir);
  p.mlog_result = MRL_MAN_MLOG_INITIALIZED;
  p.os_name = "BenchOS";
  p.os_ver = "10.0";
  p.dev_name = "BENCH-PC";
  // The first init creates the database and the key; the measured ones read them.
  mrl_man_init(&p);
  mrl_man_release();
  for (auto _ : state) {
    mrl_man_init(&p);
    state.PauseTiming();
    mrl_man_release();
    state.ResumeTiming();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ManInitWithDatabase)->Unit(benchmark::kMillisecond)->UseRealTime();
