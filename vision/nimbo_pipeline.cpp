#include "nimbo_pipeline.h"

#include <chrono>
#include <utility>

#include "nimbo_stage_registry.h"

namespace nimbo {

namespace {

const StageDesc* firstDescNamed(const PipelineDesc& desc, const std::string& name) {
  for (const StageDesc& stage : desc.stages) {
    if (stage.name == name) return &stage;
  }
  return nullptr;
}

std::unique_ptr<Stage> makeStage(const std::string& name) {
  const StageFactory* factory = lookupStage(name);
  return factory ? (*factory)() : nullptr;
}

}  // namespace

Pipeline::Pipeline(const PipelineDesc& desc, const ModelMap& models,
                   const EngineSettings& settings)
    : settings_(settings) {
  for (const StageDesc& stageDesc : desc.stages) {
    std::unique_ptr<Stage> stage = makeStage(stageDesc.name);
    if (stage) stages_.push_back(std::move(stage));
  }

  for (const std::unique_ptr<Stage>& stage : stages_) {
    // A stage's name is its registry name: two stages of one type both take
    // the first description of that name.
    const StageDesc* stageDesc = firstDescNamed(desc, stage->name());
    StageOptions options = stageDesc ? stageDesc->options : StageOptions{};
    const auto model = models.find(stage->name());
    if (!settings_.modelsRootPath.empty()) {
      options.emplace("models_root_path", settings_.modelsRootPath);
    }
    if (settings_.numThreads >= 0) {
      options.emplace("num_threads", std::to_string(settings_.numThreads));
    }
    if (stageDesc && !stageDesc->base.empty()) {
      std::unique_ptr<Stage> base = makeStage(stageDesc->base);
      if (base) stage->setBase(std::move(base));
    }
    stage->init(options, model == models.end() ? nullptr : &model->second);
  }

  std::vector<std::shared_ptr<Skipper>> skippers;
  for (const std::unique_ptr<Stage>& stage : stages_) {
    if (auto* factory = dynamic_cast<SkipperFactory*>(stage.get())) {
      skippers.push_back(factory->getSkipper());
    }
  }
  for (const std::unique_ptr<Stage>& stage : stages_) {
    if (auto* skippable = dynamic_cast<Skippable*>(stage.get())) skippable->setSkippers(skippers);
  }

  pool_ = std::make_unique<ThreadPool>(1, desc.name);
}

Pipeline::~Pipeline() {
  for (const std::unique_ptr<Stage>& stage : stages_) {
    // A destructor must not throw: a stage failing to finish still goes.
    try {
      stage->finish();
    } catch (...) {
    }
  }
  pool_.reset();
  for (std::unique_ptr<Stage>& stage : stages_) stage.reset();
}

void Pipeline::addMeasurement(const std::string& stageName, float milliseconds,
                              ResultAccumulator& accumulator) {
  kestov::MutexLock lock(accumulator.mutex);
  accumulator.result.measurements.push_back(Measurement{stageName, milliseconds});
}

void Pipeline::run(const Frame& frame, ResultAccumulator& accumulator) {
  for (const std::unique_ptr<Stage>& stage : stages_) {
    bool ok;
    if (settings_.enableMesure) {
      // A monotonic clock: a change of the wall clock never shows as a timing.
      const auto t0 = std::chrono::steady_clock::now();
      ok = stage->process(frame, accumulator.result);
      const auto t1 = std::chrono::steady_clock::now();
      const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
      addMeasurement(stage->name(), static_cast<float>(ms), accumulator);
    } else {
      ok = stage->process(frame, accumulator.result);
    }
    if (!ok) break;
  }
}

std::future<void> Pipeline::submit(const Frame& frame, ResultAccumulator& accumulator) {
  return pool_->enqueue([this, copy = frame, &accumulator] { run(copy, accumulator); });
}

}  // namespace nimbo
