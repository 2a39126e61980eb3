#include "nimbo_seer_engine.h"

#include <exception>
#include <future>

#include "nimbo_stage_registry.h"

namespace nimbo {

NimboSeer::NimboSeer(const PipelineGraphParser& parser, const ModelMap& models,
                     const EngineSettings& settings)
    : impl_(std::make_unique<NimboSeerImpl>(parser, models, settings)) {}

NimboSeerImpl::NimboSeerImpl(const PipelineGraphParser& parser, const ModelMap& models,
                             const EngineSettings& settings)
    : runtimeSetting_(std::make_shared<RuntimeSetting>()), multiPipeline_(parser.size() > 1) {
  // From registration until the last pipeline is built, so that no other
  // engine's construction can swap the registered factories meanwhile.
  const auto registryLock = lockStageRegistry();
  registerBuiltinStages(runtimeSetting_);
  for (size_t i = 0; i < parser.size(); ++i) {
    pipelines_.push_back(std::make_unique<Pipeline>(parser.get(i), models, settings));
  }
}

NimboSeerImpl::~NimboSeerImpl() {
  runtimeSetting_.reset();
  for (std::unique_ptr<Pipeline>& pipeline : pipelines_) pipeline.reset();
}

float NimboSeerImpl::getRuntimeOption(int32_t key) const { return runtimeSetting_->get(key); }

FrameResult NimboSeerImpl::process(const Frame& frame) {
  ResultAccumulator accumulator;
  if (!multiPipeline_) {
    for (const std::unique_ptr<Pipeline>& pipeline : pipelines_) pipeline->run(frame, accumulator);
    return std::move(accumulator.result);
  }

  // The workers write into the accumulator on this stack frame: every
  // submitted pipeline must have finished before this call returns or raises.
  std::vector<std::future<void>> running;
  running.reserve(pipelines_.size());
  std::exception_ptr submitFailure;
  for (const std::unique_ptr<Pipeline>& pipeline : pipelines_) {
    try {
      running.push_back(pipeline->submit(frame, accumulator));
    } catch (...) {
      submitFailure = std::current_exception();
      break;
    }
  }
  std::exception_ptr earliest;
  for (std::future<void>& done : running) {
    try {
      done.get();
    } catch (...) {
      if (!earliest) earliest = std::current_exception();
    }
  }
  if (earliest) std::rethrow_exception(earliest);
  if (submitFailure) std::rethrow_exception(submitFailure);
  return std::move(accumulator.result);
}

void NimboSeerImpl::setRuntimeOption(int32_t key, float value) {
  runtimeSetting_->set(key, value, false);
}

}  // namespace nimbo
