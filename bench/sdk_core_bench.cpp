// The SDK core's media-control queue: 100,000 requests created, posted to
// the engine callback queue and run there (ready at once, each reporting
// its result through a second task on the same queue), target under 1 s
// for the whole batch.
#include <benchmark/benchmark.h>

#include <atomic>

#include "callengine/manager/mrl_man.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_mctrl.h"
#include "sdk/core/testing/sonavi_man_double.h"

namespace {

constexpr int kRequests = 100000;
std::atomic<int64_t> g_results{0};

bool ready(sonavi_comm_t*) { return true; }
void run(sonavi_mctrl_t* m) { sonavi_mctrl_fire_result(m, 1); }
void on_result(void*, int32_t success) { g_results.fetch_add(success, std::memory_order_relaxed); }
void nothing(void*) {}

void BM_MctrlPostAndRun(benchmark::State& state) {
  sonavi_man_double().pass_through = false;
  sonavi_init_param_t p{};
  p.base_path = "/tmp";
  sonavi_init(&p);
  osm_ostr_t* owner = osm_ostr_create(nullptr);
  osm_hashmap_t* map = osm_hashmap_create("pended_atctrl", 4);
  for (auto _ : state) {
    g_results = 0;
    for (int i = 0; i < kRequests; ++i) {
      osm_ova_t* args = osm_ova_create(sonavi_env_get_ova_pool(), 1, "mute-audio-send");
      osm_ova_put(args, static_cast<int64_t>(i));
      sonavi_mctrl_t* m =
          sonavi_mctrl_create("mute-audio-send", owner, nullptr, args, run, ready, nullptr, on_result, 0, nullptr,
                              nullptr);
      osm_ova_release(args);
      sonavi_mctrl_run(m, map);
      sonavi_mctrl_release(m);
    }
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    if (g_results.load() != kRequests) state.SkipWithError("not every request reported");
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  osm_hashmap_release(map);
  osm_ostr_release(owner);
  sonavi_deinit();
}
BENCHMARK(BM_MctrlPostAndRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
