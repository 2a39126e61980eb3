// The configuration store: one common INT read through the getter (a task on
// the shared queue and the conversion), target median under 20 us; loading a
// 400-line configuration file, target under 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"

namespace {

// 400 lines naming real keys, in reverse table order so that matching walks
// most of the table, with a comment every tenth line.
std::string MakeFile400() {
  mrl_config_shared_context_t* ctx = mrl_config_get_shared()->shared_context;
  std::string text;
  int lines = 0;
  for (int32_t i = MRL_CONFIG_DESC_COUNT - 1; i >= 0 && lines < 400; --i) {
    const mrl_config_desc_t& d = ctx->descs[i];
    auto* pair = static_cast<mrl_config_name_pair_t*>(osm_array_obj_get(d.name_pairs, 0));
    const char* name = pair && pair->file_name ? osm_ostr_get_str(pair->file_name) : nullptr;
    if (!name) continue;
    if (++lines % 10 == 0) {
      text += "# comment line\n";
      continue;
    }
    text += "--" + std::string(name) + "=" + (d.type == MRL_CONFIG_TYPE_STR ? "some;text" : "1") + "\n";
  }
  return text;
}

std::string WriteTemp(const std::string& text) {
  const std::string path = "/tmp/callengine_config_bench_" + std::to_string(getpid()) + ".cfg";
  FILE* f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

}  // namespace

// Arg 0: the value comes from the default (all three sources looked at);
// arg 1: from the configuration file.
static void BM_CommonIntGetter(benchmark::State& state) {
  const std::string path = WriteTemp(state.range(0) ? "--conn-ka-intv-ms=20000\n" : "");
  mrl_config_load_shared_file(path.c_str());
  unlink(path.c_str());
  mrl_config_t* config = mrl_config_create("bench");
  const char json[] = "{\"kato\":9000}";
  mrl_config_apply_server_config(config, json, sizeof(json) - 1);
  for (auto _ : state) {
    int64_t v = 0;
    benchmark::DoNotOptimize(mrl_config_get_int_config(config, MRL_CFG_CONN_KEEPALIVE_INTV_MS, &v));
    benchmark::DoNotOptimize(v);
  }
  mrl_config_release(config);
}
BENCHMARK(BM_CommonIntGetter)->Arg(0)->Arg(1)->Repetitions(5)->DisplayAggregatesOnly(true);

static void BM_LoadConfigFile400Lines(benchmark::State& state) {
  const std::string path = WriteTemp(MakeFile400());
  for (auto _ : state) benchmark::DoNotOptimize(mrl_config_load_shared_file(path.c_str()));
  unlink(path.c_str());
}
BENCHMARK(BM_LoadConfigFile400Lines)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
