// Pipeline graph texts, through the parser and through an engine build, and
// the descriptions behind graph handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbo_pipeline_graph.h"
#include "nimbo_seer.h"

namespace {

using nimbo::PipelineDesc;
using nimbo::PipelineGraphParser;

const char kThreeStages[] =
    R"([{"pipeline":[{"name":"Detector"},{"name":"LandMarker"},{"name":"Aligner"}]}])";

struct GraphCase {
  const char* what;
  const char* json;
  bool fails;
  int pipelines;
};

const GraphCase kGraphCases[] = {
    {"empty text", "", false, 0},
    {"blank text", "  \n", false, 0},
    {"null", "null", false, 0},
    {"a number", "17", false, 0},
    {"empty object", "{}", false, 0},
    {"empty array", "[]", false, 0},
    {"object with a member", R"({"a":1})", true, 0},
    {"three stages", kThreeStages, false, 1},
    {"option text", R"([{"pipeline":[{"name":"Detector","option":{"use_filter":"false"}}]}])",
     false, 1},
    {"option boolean", R"([{"pipeline":[{"name":"Detector","option":{"use_filter":false}}]}])",
     true, 0},
    {"option null", R"([{"pipeline":[{"name":"Detector","option":{"use_filter":null}}]}])", true,
     0},
    {"option number", R"([{"pipeline":[{"name":"Detector","option":{"n":4}}]}])", true, 0},
    {"option not an object", R"([{"pipeline":[{"name":"Detector","option":5}]}])", true, 0},
    {"option null object", R"([{"pipeline":[{"name":"Detector","option":null}]}])", false, 1},
    {"numeric pipeline name", R"([{"name":7,"pipeline":[]}])", false, 1},
    {"stage without name", R"([{"pipeline":[{"base":"LandMarker"}]}])", false, 1},
    {"name is an array", R"([{"name":[1]}])", true, 0},
    {"base is an object", R"([{"pipeline":[{"name":"A","base":{}}]}])", true, 0},
    {"pipeline element a string", R"(["Detector"])", true, 0},
    {"stage element a number", R"([{"pipeline":[3]}])", true, 0},
    {"null elements", R"([null,{"pipeline":[null]}])", false, 2},
    {"pipeline an object with members", R"([{"pipeline":{"name":"Detector"}}])", true, 0},
    {"pipeline an empty object", R"([{"pipeline":{}}])", false, 1},
    {"cut off", R"([{"pipeline":[{"name":"Detector"})", true, 0},
    {"syntax error", R"([{"pipeline":[{"name" "Detector"}]}])", true, 0},
    {"trailing text the reader accepts", "[] trailing", false, 0},
    {"comments the reader accepts", "// pipelines\n[{\"name\":\"p\"}]", false, 1},
};

TEST(PipelineGraphText, CasesThroughTheParser) {
  for (const GraphCase& c : kGraphCases) {
    SCOPED_TRACE(c.what);
    if (c.fails) {
      EXPECT_ANY_THROW(PipelineGraphParser{std::string(c.json)});
    } else {
      EXPECT_EQ(PipelineGraphParser(std::string(c.json)).size(), static_cast<size_t>(c.pipelines));
    }
  }
}

// The text with the built-in stage names renamed to names no stage type has,
// so that a build depends on the text alone, not on the stages' models.
std::string unregisteredNames(std::string json) {
  for (const std::string name : {"Detector", "LandMarker", "Aligner"}) {
    for (size_t at = json.find(name); at != std::string::npos; at = json.find(name, at + 1)) {
      json.insert(at, "Unregistered");
      at += 12;
    }
  }
  return json;
}

TEST(PipelineGraphText, CasesThroughTheBuild) {
  for (const GraphCase& c : kGraphCases) {
    SCOPED_TRACE(c.what);
    nimbo_seer_builder builder = nullptr;
    ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
    ASSERT_EQ(nimbo_seer_builder_add_pipeline_graph_json(builder, unregisteredNames(c.json).c_str()),
              NIMBO_OK);
    nimbo_seer engine = reinterpret_cast<nimbo_seer>(uintptr_t{1});
    EXPECT_EQ(nimbo_seer_builder_build(builder, &engine), c.fails ? NIMBO_ERROR_RUNTIME : NIMBO_OK);
    if (c.fails) {
      EXPECT_EQ(engine, nullptr);
    }
    nimbo_seer_delete(engine);
    nimbo_seer_builder_delete(builder);
  }
}

TEST(PipelineGraphText, DescriptionsHoldNamesStagesOptionsAndBases) {
  const PipelineGraphParser three{std::string(kThreeStages)};
  const PipelineDesc desc = three.get(0);
  EXPECT_EQ(desc.name, "");
  ASSERT_EQ(desc.stages.size(), 3u);
  const char* names[] = {"Detector", "LandMarker", "Aligner"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(desc.stages[i].name, names[i]);
    EXPECT_EQ(desc.stages[i].base, "");
    EXPECT_TRUE(desc.stages[i].options.empty());
  }

  const PipelineGraphParser detailed{std::string(R"([
    {"name": 7, "pipeline": [
      {"name": "Detector", "option": {"use_filter": "false", "n": "4"}, "base": "LandMarker"},
      {"option": {}}
    ]},
    {"name": true, "extra": [1, 2]}
  ])")};
  ASSERT_EQ(detailed.size(), 2u);
  const PipelineDesc first = detailed.get(0);
  EXPECT_EQ(first.name, "7");
  ASSERT_EQ(first.stages.size(), 2u);
  EXPECT_EQ(first.stages[0].options.at("use_filter"), "false");
  EXPECT_EQ(first.stages[0].options.at("n"), "4");
  EXPECT_EQ(first.stages[0].base, "LandMarker");
  EXPECT_EQ(first.stages[1].name, "");
  EXPECT_EQ(detailed.get(1).name, "true");
  EXPECT_TRUE(detailed.get(1).stages.empty());

  const PipelineDesc beyond = detailed.get(5);
  EXPECT_EQ(beyond.name, "");
  EXPECT_TRUE(beyond.stages.empty());
}

TEST(PipelineGraphHandle, StagesAndOptions) {
  nimbo_pipeline_graph graph = nullptr;
  ASSERT_EQ(nimbo_pipeline_graph_create(&graph), NIMBO_OK);
  ASSERT_EQ(nimbo_pipeline_graph_add_stage(graph, "Detector"), NIMBO_OK);
  ASSERT_EQ(nimbo_pipeline_graph_add_stage(graph, "LandMarker"), NIMBO_OK);
  ASSERT_EQ(nimbo_pipeline_graph_add_stage(graph, "Detector"), NIMBO_OK);
  const auto* desc = reinterpret_cast<const PipelineDesc*>(graph);

  EXPECT_EQ(nimbo_pipeline_stage_add_option(graph, "Aligner", "use_filter", "true"),
            NIMBO_ERROR_NOT_FOUND);
  EXPECT_EQ(nimbo_pipeline_stage_add_option(graph, "detector", "use_filter", "true"),
            NIMBO_ERROR_NOT_FOUND);  // case-sensitive
  for (const auto& stage : desc->stages) EXPECT_TRUE(stage.options.empty());

  EXPECT_EQ(nimbo_pipeline_stage_add_option(graph, "Detector", "use_filter", "false"), NIMBO_OK);
  EXPECT_EQ(nimbo_pipeline_stage_add_option(graph, "Detector", "use_filter", "true"), NIMBO_OK);
  EXPECT_EQ(desc->stages[0].options.at("use_filter"), "false");  // the first value stays
  EXPECT_TRUE(desc->stages[2].options.empty());  // only the first stage of the name
  EXPECT_EQ(desc->name, "");
  EXPECT_EQ(desc->stages[1].base, "");
  nimbo_pipeline_graph_delete(graph);
  EXPECT_EQ(nimbo_pipeline_graph_delete(nullptr), NIMBO_OK);
}

}  // namespace
