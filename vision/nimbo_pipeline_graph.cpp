#include "nimbo_pipeline_graph.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <json/json.h>

namespace nimbo {

namespace {

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Names accept strings, numbers and booleans (as their text); absent or null
// is empty; arrays and objects make the reader throw.
std::string textOf(const Json::Value& value) { return value.asString(); }

}  // namespace

PipelineGraphParser::PipelineGraphParser(const std::string& json) {
  if (isBlank(json)) return;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // A malformed text fails rather than building whatever was read before the
  // error.
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
    throw std::invalid_argument("malformed pipeline graph: " + errors);
  }

  // Every access goes through const values, so a missing member reads as
  // null instead of being created; values of the wrong kind make jsoncpp throw.
  const Json::Value& pipelines = root;
  for (Json::ArrayIndex i = 0; i < pipelines.size(); ++i) {
    const Json::Value& pipeline = pipelines[i];
    PipelineDesc desc;
    const Json::Value& name = pipeline["name"];
    if (!name.isNull()) desc.name = textOf(name);
    const Json::Value& stages = pipeline["pipeline"];
    for (Json::ArrayIndex j = 0; j < stages.size(); ++j) {
      const Json::Value& stage = stages[j];
      StageDesc stageDesc;
      stageDesc.name = textOf(stage["name"]);
      const Json::Value& options = stage["option"];
      for (const std::string& key : options.getMemberNames()) {
        // Option values must be strings: asCString refuses every other kind.
        stageDesc.options.emplace(key, options[key].asCString());
      }
      stageDesc.base = textOf(stage["base"]);
      desc.stages.push_back(std::move(stageDesc));
    }
    descs_.push_back(std::move(desc));
  }
}

PipelineGraphParser::PipelineGraphParser(std::vector<PipelineDesc> descs)
    : descs_(std::move(descs)) {}

PipelineDesc PipelineGraphParser::get(size_t index) const {
  return index < descs_.size() ? descs_[index] : PipelineDesc{};
}

}  // namespace nimbo
