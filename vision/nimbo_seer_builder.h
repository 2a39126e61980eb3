// Collects what an engine needs (pipeline descriptions, models, a models root
// directory, an inference thread count, a timing switch) and builds engines.
// Registrations keyed by name keep the first value; single-value setters keep
// the last. build leaves the builder unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nimbo_pipeline_graph.h"
#include "nimbo_seer_engine.h"

namespace nimbo {

class NimboSeerBuilder {
 public:
  virtual ~NimboSeerBuilder() = default;

  void addPipelineGraph(const PipelineDesc& graph);
  void addPipelineGraphJson(const std::string& json);
  void addModelPath(const std::string& stageName, const std::string& path);
  // Only the pointer and size are kept; the bytes are copied at build.
  void addModelData(const std::string& stageName, const uint8_t* data, int32_t size);
  void setModelsRootPath(const std::string& directory);
  void setNumThreads(int32_t count);
  void enableMesure(bool on);

  // Builds from the graphs when any was added, else from the JSON text.
  // Throws when a model buffer or a description is unusable or a stage fails.
  std::unique_ptr<NimboSeer> build() const;

 private:
  std::vector<PipelineDesc> graphs_;
  std::string pipelineGraphJson_;
  std::unordered_map<std::string, std::string> modelPaths_;
  std::unordered_map<std::string, std::pair<const uint8_t*, int32_t>> modelData_;
  std::string modelsRootPath_;
  int32_t numThreads_ = -1;
  bool enableMesure_ = false;
};

}  // namespace nimbo
