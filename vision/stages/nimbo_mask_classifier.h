// The mask classifier: for every face it runs a classifier on the upright
// crop of the face box and sets the face's maskFlag when the score (output
// element 0) is at least 0.45. Faces run one after another on interpreter 0.
//
// The model must take a float32 [1, d1, d2, 3] picture and give a float32
// output; otherwise init throws std::runtime_error("Invalid mask
// classification model.").
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_stage.h"

namespace nimbo::face {

class MaskClassifier : public InferenceStage, public Skippable {
 public:
  static constexpr float kMaskThreshold = 0.45f;

  MaskClassifier();
  ~MaskClassifier() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Classifies every face; a box outside the picture leaves its face as it
  // was. True unless the model fails, which throws std::runtime_error.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

 private:
  cv::Size inputSize_;  // d1 wide, d2 high
  size_t inputCount_ = 0;
};

}  // namespace nimbo::face
