// Pipeline descriptions: which pipelines an engine has and, for each, which
// stages run in which order with which options and base stage. They come from
// graph handles or from one JSON text; both end as a list of PipelineDesc.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbo {

struct StageDesc {
  std::string name;  // stage type name, looked up in the registry
  std::string base;  // type name of a wrapped base stage, or empty
  std::unordered_map<std::string, std::string> options;  // a present key keeps its first value
};

// The object behind a nimbo_pipeline_graph handle.
struct PipelineDesc {
  std::string name;  // names the pipeline's worker pool only
  std::vector<StageDesc> stages;
};

class PipelineGraphParser {
 public:
  // Reads the JSON text. A type error (a value of the wrong kind where the
  // description expects another) and a text the reader reports as malformed
  // throw; an empty or blank text gives no pipelines.
  explicit PipelineGraphParser(const std::string& json);
  explicit PipelineGraphParser(std::vector<PipelineDesc> descs);
  virtual ~PipelineGraphParser() = default;

  size_t size() const { return descs_.size(); }
  // A copy; an index at or beyond size gives an empty description.
  PipelineDesc get(size_t index) const;

 private:
  std::vector<PipelineDesc> descs_;
};

}  // namespace nimbo
