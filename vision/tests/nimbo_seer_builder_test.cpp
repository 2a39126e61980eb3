// The builder: first-registration-wins models, paths before buffers, graphs
// before JSON, and independent engines from one builder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbo_seer.h"
#include "nimbo_seer_builder.h"
#include "nimbo_seer_engine.h"
#include "nimbo_test_stages.h"

namespace {

using namespace nimbo;
using namespace nimbo::testing;

// Registers probe stages that keep the model, options and setting they were given, so the tests
// can look inside a built engine and see what the builder passed on.
class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerProbe("BA", log);
    registerProbe("BB", log);
    // Registers runtime option 1 with the default 0.5 at init.
    registerProbe("BLip", log, {true, true, {}, [](const StageOptions&, RuntimeSetting* s) {
                                  s->set(NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.5f, true);
                                }});
  }

  // A wrong index throws from at(), while a stage that is not a probe gives null. The pointer
  // belongs to the engine and is valid only as long as the engine lives.
  static ProbeStage* probe(const NimboSeer& engine, size_t pipeline, size_t stage) {
    return dynamic_cast<ProbeStage*>(
        engine.impl().pipelines().at(pipeline)->stages().at(stage).get());
  }

  // Builds a pipeline from stage names alone, in the order given, with no options.
  static PipelineDesc graphOf(std::initializer_list<const char*> names) {
    PipelineDesc desc;
    for (const char* n : names) desc.stages.push_back(StageDesc{n, "", {}});
    return desc;
  }

  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

TEST_F(BuilderTest, FirstRegistrationOfANameWinsAndPathsBeatBuffers) {
  const uint8_t bytesA[] = {1, 2, 3};
  const uint8_t bytesB[] = {9};
  NimboSeerBuilder builder;
  builder.addModelPath("BA", "/first/ba.tflite");
  builder.addModelPath("BA", "/second/ba.tflite");
  // BA now has a path and a buffer. The path is used, and the checks below find no bytes in its
  // model at all.
  builder.addModelData("BA", bytesA, 3);
  builder.addModelData("BB", bytesA, 3);
  // A second buffer for BB is ignored like the second path for BA, so the engine gets the three
  // bytes 1, 2, 3 and not the 9.
  builder.addModelData("BB", bytesB, 1);
  builder.addPipelineGraph(graphOf({"BA", "BB"}));
  const auto engine = builder.build();
  const ProbeStage* a = probe(*engine, 0, 0);
  const ProbeStage* b = probe(*engine, 0, 1);
  ASSERT_TRUE(a->model().has_value());
  EXPECT_EQ(a->model()->kind, ModelSource::kPath);
  EXPECT_EQ(a->model()->path, "/first/ba.tflite");
  EXPECT_FALSE(a->model()->bytes.has_value());
  ASSERT_TRUE(b->model().has_value());
  EXPECT_EQ(b->model()->kind, ModelSource::kBytes);
  EXPECT_EQ(*b->model()->bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(b->model()->path.empty());
}

TEST_F(BuilderTest, ModelBytesAreCopiedAtBuild) {
  std::vector<uint8_t> host = {5, 6};
  NimboSeerBuilder builder;
  builder.addModelData("BA", host.data(), 2);
  // The builder holds only the pointer until build, so the engine sees 50 rather than 5. The host
  // must therefore keep the buffer alive until build returns.
  host[0] = 50;  // still the host's until build
  builder.addPipelineGraph(graphOf({"BA"}));
  const auto engine = builder.build();
  host.assign(host.size(), 0);  // the host may free it now
  EXPECT_EQ(*probe(*engine, 0, 0)->model()->bytes, (std::vector<uint8_t>{50, 6}));
}

TEST_F(BuilderTest, BufferSizes) {
  const uint8_t byte = 1;
  {
    NimboSeerBuilder builder;
    // Size 0 is accepted and counts as a registered model with no bytes, which differs from having
    // no model.
    builder.addModelData("BA", &byte, 0);
    builder.addPipelineGraph(graphOf({"BA"}));
    const auto engine = builder.build();
    const auto& model = probe(*engine, 0, 0)->model();
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->kind, ModelSource::kBytes);
    ASSERT_TRUE(model->bytes.has_value());
    EXPECT_TRUE(model->bytes->empty());
  }
  nimbo_seer_builder handle = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&handle), NIMBO_OK);
  // The negative size is reported only by the build below, which fails with a runtime error.
  nimbo_seer_builder_add_model_data(handle, "BA", &byte, -1);
  // Starts as a non-null value to show that a failed build sets the handle to null.
  nimbo_seer engine = reinterpret_cast<nimbo_seer>(uintptr_t{1});
  EXPECT_EQ(nimbo_seer_builder_build(handle, &engine), NIMBO_ERROR_RUNTIME);
  EXPECT_EQ(engine, nullptr);
  nimbo_seer_builder_delete(handle);
}

TEST_F(BuilderTest, AddedGraphsWinOverTheJsonWhateverTheOrder) {
  // Two pipelines here against one in the added graph, so the size tells the sources apart: 1
  // means the JSON was left out entirely, 3 would mean both were joined.
  const std::string json = R"([{"pipeline":[{"name":"BA"}]},{"pipeline":[{"name":"BA"}]}])";
  for (bool graphFirst : {true, false}) {
    SCOPED_TRACE(graphFirst);
    NimboSeerBuilder builder;
    if (graphFirst) builder.addPipelineGraph(graphOf({"BB"}));
    builder.addPipelineGraphJson(json);
    if (!graphFirst) builder.addPipelineGraph(graphOf({"BB"}));
    const auto engine = builder.build();
    ASSERT_EQ(engine->impl().pipelines().size(), 1u);
    EXPECT_EQ(probe(*engine, 0, 0)->name(), "BB");
  }
  NimboSeerBuilder jsonOnly;
  // An empty list first, then the real text: two pipelines at the end show that the later text
  // replaced the earlier one.
  jsonOnly.addPipelineGraphJson("[]");
  jsonOnly.addPipelineGraphJson(json);  // the last text wins
  EXPECT_EQ(jsonOnly.build()->impl().pipelines().size(), 2u);
}

TEST_F(BuilderTest, SettingsReachTheStages) {
  NimboSeerBuilder builder;
  builder.setModelsRootPath("/a");
  // For settings the last call wins, the reverse of model registration, where the first one does.
  builder.setModelsRootPath("/b");
  builder.setNumThreads(3);
  builder.addPipelineGraph(graphOf({"BA"}));
  const auto engine = builder.build();
  EXPECT_EQ(probe(*engine, 0, 0)->options(),
            (StageOptions{{"models_root_path", "/b"}, {"num_threads", "3"}}));
}

TEST_F(BuilderTest, OneBuilderBuildsIndependentEngines) {
  NimboSeerBuilder builder;
  builder.addPipelineGraph(graphOf({"BLip"}));
  const auto first = builder.build();
  const auto second = builder.build();
  EXPECT_NE(probe(*first, 0, 0), probe(*second, 0, 0));
  EXPECT_EQ(first->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.5f);
  // Changes the first engine only. The second still answers 0.5, its own registered default.
  first->setRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.3f);
  EXPECT_EQ(first->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.3f);
  EXPECT_EQ(second->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.5f);
  // Each engine's stages hold that engine's settings.
  EXPECT_NE(probe(*first, 0, 0)->setting(), probe(*second, 0, 0)->setting());
}

}  // namespace
