// Frame skipping: FrameSkipperStage compares a 160 × 90 grey thumbnail of each
// frame with the thumbnail of the last changed frame; when no pixel differs by
// more than "threshold" (default 40) the frame counts as unchanged and its
// FrameSkipper tells the skippable stages to replay the outputs they stored
// on the last processed frame instead of running. The skipper is shared with
// those stages and used on the pipeline's thread only.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "nimbo_result.h"
#include "nimbo_stage.h"

namespace nimbo::face::optimizer {

class FrameSkipper : public Skipper {
 public:
  void setSkip(bool skip) override;
  // False without touching anything unless the flag is set; then puts back
  // what the named stage stored and returns true.
  bool skip(const std::string& stageName, const Frame& frame, FrameResult& result) override;
  // Keeps the named stage's outputs; unknown names keep nothing.
  void store(const std::string& stageName, const Frame& frame, FrameResult& result) override;

  bool skipFlag() const { return skipFlag_; }
  const FrameResult& cache() const { return cache_; }

 private:
  bool skipFlag_ = false;
  FrameResult cache_;
};

class FrameSkipperStage : public Stage, public SkipperFactory {
 public:
  FrameSkipperStage();

  // "threshold": a decimal int (std::invalid_argument / std::out_of_range
  // otherwise). Makes a new skipper; holders of the old one keep it.
  void init(const StageOptions& options, const ModelSource* model) override;
  // Sets the skipper's flag for this frame; always true.
  bool process(const Frame& frame, FrameResult& result) override;
  std::shared_ptr<Skipper> getSkipper() override;

  int threshold() const { return threshold_; }

 private:
  cv::Mat reference_;
  int threshold_ = 40;
  std::shared_ptr<FrameSkipper> skipper_;
};

}  // namespace nimbo::face::optimizer
