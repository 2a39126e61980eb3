// Per-frame cost of the engine around its stages: one pipeline of three no-op
// stages (target under 5 µs) and two such pipelines, handed to their workers
// (target under 50 µs), with timing off and on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_seer.h"
#include "nimbo_seer_builder.h"
#include "nimbo_stage.h"
#include "nimbo_stage_registry.h"

namespace {

class NoOpStage : public nimbo::InternalStage {
 public:
  using InternalStage::InternalStage;
};

void registerNoOps() {
  for (const char* name : {"BenchNoOpA", "BenchNoOpB", "BenchNoOpC"}) {
    nimbo::registerStageForTesting(name, [name](const auto&) {
      return std::make_unique<NoOpStage>(name);
    });
  }
}

const char kOnePipeline[] =
    R"([{"pipeline":[{"name":"BenchNoOpA"},{"name":"BenchNoOpB"},{"name":"BenchNoOpC"}]}])";
const char kTwoPipelines[] =
    R"([{"name":"first","pipeline":[{"name":"BenchNoOpA"},{"name":"BenchNoOpB"},{"name":"BenchNoOpC"}]},
        {"name":"second","pipeline":[{"name":"BenchNoOpA"},{"name":"BenchNoOpB"},{"name":"BenchNoOpC"}]}])";

void runEngine(benchmark::State& state, const char* json) {
  registerNoOps();
  nimbo::NimboSeerBuilder builder;
  builder.addPipelineGraphJson(json);
  builder.enableMesure(state.range(0) != 0);
  const std::unique_ptr<nimbo::NimboSeer> engine = builder.build();
  std::vector<uint8_t> pixels(640 * 480 * 3 / 2, 100);
  const nimbo::Frame frame(pixels.data(), 640, 480, NIMBO_FRAME_NV12, 0, 0);
  for (auto _ : state) {
    nimbo::FrameResult result = engine->process(frame);
    benchmark::DoNotOptimize(result.measurements.data());
  }
}

void BM_OnePipelineOfThreeNoOps(benchmark::State& state) { runEngine(state, kOnePipeline); }
BENCHMARK(BM_OnePipelineOfThreeNoOps)->ArgName("timing")->Arg(0)->Arg(1);

void BM_TwoPipelinesOfThreeNoOps(benchmark::State& state) { runEngine(state, kTwoPipelines); }
BENCHMARK(BM_TwoPipelinesOfThreeNoOps)->ArgName("timing")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
