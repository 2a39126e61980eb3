// The lip segmenter: for every face with landmark points, a square crop around
// the 20 mouth points runs through the lip model; the blurred, thresholded
// mask of the crop goes into the face's lipSegment at the crop's upright
// position. The threshold is runtime key 1, read for every face. Faces run
// four at a time on the stage's three-worker pool and the calling thread.
//
// Model contract, checked at init ("Invalid lip segmentation model."
// otherwise): float32 input [1, H, W, 3]; float32 output of rank 4.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"
#include "nimbo_thread_pool.h"

namespace nimbo::face {

constexpr int32_t kLipSegThresholdKey = 1;

class LipSegmenter : public InferenceStage, public Skippable {
 public:
  LipSegmenter(std::shared_ptr<RuntimeSetting> settings, std::string name);
  ~LipSegmenter() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Every face, in batches of four; a failed invocation raises once the
  // batch has finished. Always true otherwise.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // Faces without the 106 points (fewer points) are left alone.
  virtual void processFace(const Frame& frame, Face& face, size_t index);
  // False when the crop misses the picture.
  virtual bool prepareInput(const Frame& frame, const cv::Rect& rect, size_t index);
  virtual void readMask(const Frame& frame, Face& face, const cv::Rect& rect, size_t index);

  // The mouth crop in upright coordinates, squared, grown by a tenth of its
  // side and clipped to the picture. The face must have 104 points or more.
  static cv::Rect lipCropRect(const Frame& frame, const Face& face);

  bool flip() const { return flip_; }
  bool invert() const { return invert_; }
  const ThreadPool& pool() const { return *pool_; }

 private:
  std::unique_ptr<ThreadPool> pool_;
  std::shared_ptr<RuntimeSetting> settings_;
  bool flip_ = false;
  bool invert_ = false;
};

}  // namespace nimbo::face
