// The hair and skin segmenter: one whole-frame model with two output
// channels, hair and skin. The upright picture is letterboxed into the model;
// the frame's region of the output becomes two 8-bit masks at the model's
// resolution in the result's hairSegment and skinSegment. A model with five
// input channels receives the previous frame's two masks there. With both
// segments switched off the stage does nothing.
//
// Model contract, checked at init ("Invalid hair/skin segmentation model."
// otherwise): float32 input [1, H, W, 3 or 5]; float32 output of rank 4 with
// at least 2 channels. The input must also be square, checked at run.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"

namespace nimbo::segment {

// Runtime keys this stage registers at init; no stage reads them.
constexpr int32_t kHairSegThresholdKey = 2;
constexpr int32_t kSkinSegThresholdKey = 3;

class HairSkinSegmenter : public InferenceStage, public Skippable {
 public:
  // The registry passes the engine's runtime settings and the name "HairSkinSegmenter".
  explicit HairSkinSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name = "HairSkinSegmenter");
  ~HairSkinSegmenter() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Throws std::runtime_error for an input size below 1, a non-square input,
  // previous masks that do not give five input channels or a failed
  // invocation; the segments are then left as they were.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // The steps of run; padding from letterboxPadding.
  virtual void prepareInput(const Frame& frame, const cv::Rect& padding);
  virtual void readMask(const Frame& frame, FrameResult& result, const cv::Rect& padding);

  float threshold() const { return threshold_; }
  bool onHairSegment() const { return onHairSegment_; }
  bool onSkinSegment() const { return onSkinSegment_; }
  bool maskChannel() const { return maskChannel_; }
  cv::Size inputSize() const { return inputSize_; }
  const cv::Mat& previousMask() const { return previousMask_; }

 private:
  std::shared_ptr<RuntimeSetting> settings_;
  float threshold_ = 0.0f;
  bool flip_ = false;
  bool invert_ = false;
  bool onHairSegment_ = true;
  bool onSkinSegment_ = true;
  bool maskChannel_ = false;
  cv::Size inputSize_{0, 0};
  cv::Mat previousMask_;  // the last masks in model coordinates, 2 channels
};

}  // namespace nimbo::segment
