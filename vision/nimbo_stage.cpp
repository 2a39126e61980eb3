#include "nimbo_stage.h"

#include <utility>

namespace nimbo {

Stage::Stage(std::string name) : name_(std::move(name)) {}

Stage::~Stage() = default;

void Stage::finish() {
  if (base_) base_->finish();
}

void Stage::init(const StageOptions& options, const ModelSource* model) {
  if (base_) base_->init(options, model);
}

bool Stage::process(const Frame& frame, FrameResult& result) {
  return base_ ? base_->process(frame, result) : true;
}

void Stage::setBase(std::unique_ptr<Stage> base) { base_ = std::move(base); }

void InternalStage::afterRun(const Frame&, FrameResult&) {}

bool InternalStage::process(const Frame& frame, FrameResult& result) {
  // A skipped stage never stops the pipeline.
  if (!shouldRun(frame, result)) return true;
  const bool ok = run(frame, result);
  afterRun(frame, result);
  return ok;
}

bool InternalStage::run(const Frame&, FrameResult&) { return true; }

bool InternalStage::shouldRun(const Frame&, FrameResult&) { return true; }

bool Skippable::anySkip(const std::string& stageName, const Frame& frame, FrameResult& result) {
  for (const std::shared_ptr<Skipper>& skipper : skippers_) {
    if (skipper->skip(stageName, frame, result)) return true;
  }
  return false;
}

void Skippable::notifyAll(const std::string& stageName, const Frame& frame, FrameResult& result) {
  for (const std::shared_ptr<Skipper>& skipper : skippers_) {
    skipper->store(stageName, frame, result);
  }
}

void Skippable::setSkippers(std::vector<std::shared_ptr<Skipper>> skippers) {
  skippers_ = std::move(skippers);
}

}  // namespace nimbo
