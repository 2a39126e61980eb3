// The figure segmenter: separates the person from the background in the whole
// frame. The upright picture, gamma-corrected when dark, is letterboxed into
// the model; the frame's region of the model's probability map becomes an
// 8-bit mask in the result's figureSegment, optionally blended with the last
// frame's mask, mirrored, inverted, scaled to the long side set in runtime
// key 4 and given a soft edge. A model with a fourth input channel receives
// the previous mask there.
//
// Model contract, checked at init ("Invalid figure segmentation model."
// otherwise): float32 input [1, H, W, 3 or 4]; float32 output of rank 4
// [1, H', W', c'].
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"

namespace nimbo::segment {

// Runtime keys this stage registers at init.
constexpr int32_t kFigureSegThresholdKey = 0;  // registered, never read
constexpr int32_t kFigureOutputSizeKey = 4;    // the mask's long side

class FigureSegmenter : public InferenceStage, public Skippable {
 public:
  // The registry passes the engine's runtime settings and the name "FigureSegmenter".
  explicit FigureSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name = "FigureSegmenter");
  ~FigureSegmenter() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Throws std::runtime_error for an input size below 1, a fourth input
  // channel that cannot be formed or a failed invocation; figureSegment is
  // then left as it was.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // The steps of run; padding from letterboxPadding.
  virtual void prepareInput(const Frame& frame, const cv::Rect& padding);
  virtual void applyGamma(cv::Mat& picture, double gamma, int minMean);
  virtual void readMask(const Frame& frame, FrameResult& result, const cv::Rect& padding);

  float threshold() const { return threshold_; }
  bool flip() const { return flip_; }
  bool invert() const { return invert_; }
  bool useGammaCorrection() const { return useGammaCorrection_; }
  double gamma() const { return gamma_; }
  int gammaMinMean() const { return gammaMinMean_; }
  bool useEdgeEnhancement() const { return useEdgeEnhancement_; }
  bool useAdaptiveFilter() const { return useAdaptiveFilter_; }
  bool maskChannel() const { return maskChannel_; }
  cv::Size inputSize() const { return inputSize_; }
  const cv::Mat& previousMask() const { return previousMask_; }

 private:
  std::shared_ptr<RuntimeSetting> settings_;
  float threshold_ = 0.0f;
  bool flip_ = false;
  bool invert_ = false;
  bool useGammaCorrection_ = true;
  double gamma_ = 0.49;
  int gammaMinMean_ = 30;
  bool useEdgeEnhancement_ = true;
  bool useAdaptiveFilter_ = true;
  bool maskChannel_ = false;
  cv::Size inputSize_{0, 0};
  cv::Mat previousMask_;  // the last mask in model coordinates
};

}  // namespace nimbo::segment
