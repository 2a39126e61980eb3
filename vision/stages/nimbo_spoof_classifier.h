// The spoof classifier: for every face it runs a presentation-attack model on
// the upright crop of the face box grown by "spoof_pad_ratio" on every side
// (default 0.5: twice the width and height), and writes spoofScore = 1 − output
// element 0 and spoofFlag = spoofScore ≥ "spoof_threshold" (default 0.1).
//
// init throws std::invalid_argument or std::out_of_range for an option that
// is no float ("spoof_pad_ratio" is read first), and std::runtime_error
// ("Invalid spoof classification model.") unless the model takes a float32
// [1, d1, d2, 3] picture and gives a float32 output.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_stage.h"

namespace nimbo::face {

class SpoofClassifier : public InferenceStage, public Skippable {
 public:
  SpoofClassifier();
  ~SpoofClassifier() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Classifies every face; an enlarged box outside the picture leaves its
  // face as it was. True unless the model fails (std::runtime_error).
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // The upright region cropped for a face box given in source coordinates.
  cv::Rect cropRegion(const Frame& frame, const cv::Rect& faceRect) const;

  float spoofThreshold() const { return spoofThreshold_; }
  float spoofPadRatio() const { return spoofPadRatio_; }

 private:
  float spoofThreshold_ = 0.1f;
  float spoofPadRatio_ = 0.5f;
  cv::Size inputSize_;  // d1 wide, d2 high
  size_t inputCount_ = 0;
};

}  // namespace nimbo::face
