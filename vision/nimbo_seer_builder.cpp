#include "nimbo_seer_builder.h"

#include <stdexcept>

namespace nimbo {

void NimboSeerBuilder::addModelData(const std::string& stageName, const uint8_t* data,
                                    int32_t size) {
  modelData_.emplace(stageName, std::make_pair(data, size));
}

void NimboSeerBuilder::addModelPath(const std::string& stageName, const std::string& path) {
  modelPaths_.emplace(stageName, path);
}

void NimboSeerBuilder::addPipelineGraph(const PipelineDesc& graph) { graphs_.push_back(graph); }

void NimboSeerBuilder::addPipelineGraphJson(const std::string& json) { pipelineGraphJson_ = json; }

std::unique_ptr<NimboSeer> NimboSeerBuilder::build() const {
  const EngineSettings settings{numThreads_, enableMesure_, modelsRootPath_};

  // Paths first, so a name registered both ways keeps its path.
  ModelMap models;
  for (const auto& [name, path] : modelPaths_) {
    ModelSource source;
    source.kind = ModelSource::kPath;
    source.path = path;
    models.emplace(name, std::move(source));
  }
  for (const auto& [name, buffer] : modelData_) {
    if (models.count(name) != 0) continue;
    const auto& [data, size] = buffer;
    if (size < 0) throw std::invalid_argument("model data of \"" + name + "\" has a negative size");
    if (size > 0 && data == nullptr) {
      throw std::invalid_argument("model data of \"" + name + "\" is null");
    }
    ModelSource source;
    source.kind = ModelSource::kBytes;
    source.bytes.emplace(data, data + size);
    models.emplace(name, std::move(source));
  }

  const PipelineGraphParser parser =
      graphs_.empty() ? PipelineGraphParser(pipelineGraphJson_) : PipelineGraphParser(graphs_);
  return std::make_unique<NimboSeer>(parser, models, settings);
}

void NimboSeerBuilder::enableMesure(bool on) { enableMesure_ = on; }

void NimboSeerBuilder::setModelsRootPath(const std::string& directory) {
  modelsRootPath_ = directory;
}

void NimboSeerBuilder::setNumThreads(int32_t count) { numThreads_ = count; }

}  // namespace nimbo
