// Pipelines of test stages: construction from a description (registry
// lookups, option injection, base stages, models, skipper wiring), the
// per-frame loop with timing, submit, and the order of teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_pipeline.h"
#include "nimbo_seer.h"
#include "nimbo_stage_registry.h"
#include "nimbo_test_stages.h"

namespace {

using namespace nimbo;
using namespace nimbo::testing;
using Events = std::vector<std::string>;

StageDesc stageDesc(std::string name, StageOptions options = {}, std::string base = {}) {
  return StageDesc{std::move(name), std::move(base), std::move(options)};
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerProbe("PA", log);
    registerProbe("PB", log);
    registerProbe("PStop", log, {false, true, {}, {}});
    registerProbe("PFail", log, {true, true, [](const std::string&) {
                                   throw std::runtime_error("stage failed");
                                 }, {}});
    registerProbe("PBadInit", log, {true, true, {}, [](const StageOptions&, RuntimeSetting*) {
                                      throw std::invalid_argument("bad option");
                                    }});
    registerStageForTesting("PSkipSource", [this](const std::shared_ptr<RuntimeSetting>&) {
      return std::make_unique<SkipperSource>("PSkipSource", skipper);
    });
    registerStageForTesting("PNull", [](const std::shared_ptr<RuntimeSetting>&) {
      return std::unique_ptr<Stage>();
    });
  }

  std::unique_ptr<Pipeline> build(const PipelineDesc& desc, const EngineSettings& settings = {},
                                  const ModelMap& models = {}) {
    const auto lock = lockStageRegistry();
    return std::make_unique<Pipeline>(desc, models, settings);
  }

  static ProbeStage* probe(const Pipeline& p, size_t i) {
    return dynamic_cast<ProbeStage*>(p.stages().at(i).get());
  }

  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<CountingSkipper> skipper = std::make_shared<CountingSkipper>();
  std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 8 * 4);
  Frame frame{pixels.data(), 8, 8, NIMBO_FRAME_RGBA, 0, 0};
};

TEST_F(PipelineTest, UnregisteredAndNullStagesAreLeftOut) {
  const auto p = build({"", {stageDesc("PA"), stageDesc("NoSuchStage"), stageDesc("PNull"),
                             stageDesc("pa"), stageDesc("PB")}});
  ASSERT_EQ(p->stages().size(), 2u);
  EXPECT_EQ(p->stages()[0]->name(), "PA");
  EXPECT_EQ(p->stages()[1]->name(), "PB");
  EXPECT_EQ(log->events(), (Events{"init:PA", "init:PB"}));
}

TEST_F(PipelineTest, InjectedOptionsNeverOverrideTheDescription) {
  // The table holds plain values and each case builds its settings: a const
  // array of EngineSettings made GCC 12 at -O2/-O3 report its strings as
  // maybe uninitialized when the array was destroyed.
  struct Case {
    const char* what;
    int32_t numThreads;
    const char* modelsRootPath;
    StageOptions own;
    StageOptions expected;
  };
  const Case cases[] = {
      {"nothing injected", -1, "", {{"k", "v"}}, {{"k", "v"}}},
      {"root path injected", -1, "/models/A", {}, {{"models_root_path", "/models/A"}}},
      {"own root path wins", -1, "/models/A", {{"models_root_path", "/models/B"}},
       {{"models_root_path", "/models/B"}}},
      {"zero threads", 0, "", {}, {{"num_threads", "0"}}},
      {"own thread count wins", 4, "", {{"num_threads", "2"}}, {{"num_threads", "2"}}},
      {"both", 4, "/m", {}, {{"num_threads", "4"}, {"models_root_path", "/m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSettings settings;
    settings.numThreads = c.numThreads;
    settings.modelsRootPath = c.modelsRootPath;
    const auto p = build({"", {stageDesc("PA", c.own)}}, settings);
    EXPECT_EQ(probe(*p, 0)->options(), c.expected);
  }
}

TEST_F(PipelineTest, StagesOfOneTypeTakeTheFirstDescription) {
  const auto p = build({"", {stageDesc("PA", {{"which", "first"}}), stageDesc("PB"),
                             stageDesc("PA", {{"which", "second"}})}});
  ASSERT_EQ(p->stages().size(), 3u);
  EXPECT_EQ(probe(*p, 0)->options().at("which"), "first");
  EXPECT_EQ(probe(*p, 2)->options().at("which"), "first");
}

TEST_F(PipelineTest, StagesReceiveTheModelRegisteredUnderTheirName) {
  ModelMap models;
  ModelSource path;
  path.kind = ModelSource::kPath;
  path.path = "/models/pa.tflite";
  models.emplace("PA", path);
  const auto p = build({"", {stageDesc("PA"), stageDesc("PB")}}, {}, models);
  ASSERT_TRUE(probe(*p, 0)->model().has_value());
  EXPECT_EQ(probe(*p, 0)->model()->path, "/models/pa.tflite");
  EXPECT_FALSE(probe(*p, 1)->model().has_value());
}

TEST_F(PipelineTest, BaseStageIsInitialisedFirstWithTheOwnersOptions) {
  const auto p = build({"", {stageDesc("PA", {{"k", "v"}}, "PB"), stageDesc("PB", {}, "Nope")}},
                       {2, false, ""});
  ASSERT_EQ(p->stages().size(), 2u);
  auto* base = dynamic_cast<ProbeStage*>(probe(*p, 0)->baseStage());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->name(), "PB");
  EXPECT_EQ(base->options(), (StageOptions{{"k", "v"}, {"num_threads", "2"}}));
  EXPECT_EQ(probe(*p, 1)->baseStage(), nullptr);  // an unknown base is ignored
  EXPECT_EQ(log->events(), (Events{"init:PB", "init:PA", "init:PB"}));
}

TEST_F(PipelineTest, EverySkippableStageGetsEverySkipper) {
  const auto p = build({"", {stageDesc("PA"), stageDesc("PSkipSource"), stageDesc("PB")}});
  ASSERT_EQ(p->stages().size(), 3u);
  for (size_t i : {0u, 2u}) {
    ASSERT_EQ(probe(*p, i)->skippers().size(), 1u);
    EXPECT_EQ(probe(*p, i)->skippers()[0], skipper);
  }
  ResultAccumulator accumulator;
  p->run(frame, accumulator);
  EXPECT_EQ(skipper->asked, 2);
  EXPECT_EQ(skipper->stored, 2);
}

TEST_F(PipelineTest, FailingInitFailsConstruction) {
  EXPECT_THROW(build({"", {stageDesc("PA"), stageDesc("PBadInit"), stageDesc("PB")}}),
               std::invalid_argument);
  // Nothing is left behind; the stage after the failing one never initialised.
  EXPECT_EQ(log->events(), (Events{"init:PA", "init:PBadInit", "destroy:PA", "destroy:PBadInit",
                                   "destroy:PB"}));
}

TEST_F(PipelineTest, StageReturningFalseEndsTheFrameAndIsTimed) {
  const auto p = build({"", {stageDesc("PA"), stageDesc("PStop"), stageDesc("PB")}},
                       {-1, true, ""});
  ResultAccumulator accumulator;
  p->run(frame, accumulator);
  const auto& m = accumulator.result.measurements;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].stageName, "PA");
  EXPECT_EQ(m[1].stageName, "PStop");
  for (const Measurement& one : m) {
    EXPECT_GE(one.milliseconds, 0.0f);
    EXPECT_LT(one.milliseconds, 10000.0f);
  }
  const Events events = log->events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "run:PB"), 0);
}

TEST_F(PipelineTest, TimingOffAddsNoMeasurement) {
  const auto p = build({"", {stageDesc("PA"), stageDesc("PB")}});
  ResultAccumulator accumulator;
  p->run(frame, accumulator);
  EXPECT_TRUE(accumulator.result.measurements.empty());
}

TEST_F(PipelineTest, RunUsesTheCallerSubmitTheWorker) {
  const auto p = build({"fast", {stageDesc("PA")}});
  EXPECT_EQ(p->pool().name(), "fast");
  EXPECT_EQ(p->pool().threadCount(), 1u);
  ResultAccumulator accumulator;
  p->run(frame, accumulator);
  EXPECT_EQ(probe(*p, 0)->runThread(), std::this_thread::get_id());
  p->submit(frame, accumulator).get();
  EXPECT_NE(probe(*p, 0)->runThread(), std::this_thread::get_id());
}

TEST_F(PipelineTest, SubmitCarriesAStagesFailure) {
  const auto p = build({"", {stageDesc("PFail"), stageDesc("PB")}});
  ResultAccumulator accumulator;
  auto done = p->submit(frame, accumulator);
  EXPECT_THROW(done.get(), std::runtime_error);
  EXPECT_THROW(p->run(frame, accumulator), std::runtime_error);
}

TEST_F(PipelineTest, HandleGraphGivesAnUnnamedPool) {
  nimbo_pipeline_graph graph = nullptr;
  ASSERT_EQ(nimbo_pipeline_graph_create(&graph), NIMBO_OK);
  nimbo_pipeline_graph_add_stage(graph, "PA");
  const auto p = build(*reinterpret_cast<PipelineDesc*>(graph));
  nimbo_pipeline_graph_delete(graph);
  EXPECT_EQ(p->pool().name(), "");
  EXPECT_EQ(p->stages().size(), 1u);
}

TEST_F(PipelineTest, TeardownFinishesAllThenDestroysInOrder) {
  auto p = build({"", {stageDesc("PA"), stageDesc("PB", {}, "PA")}});
  log->clear();
  p.reset();
  EXPECT_EQ(log->events(), (Events{"finish:PA", "finish:PB", "finish:PA", "destroy:PA",
                                   "destroy:PB", "destroy:PA"}));
}

}  // namespace
