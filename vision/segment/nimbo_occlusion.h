// The occlusion segmenter: for every face, an enlarged square crop around the
// face box runs through the occlusion model; each face's thresholded mask is
// drawn into one frame-wide mask (the larger value wins where faces overlap),
// which becomes the result's occlusionSegment, optionally mirrored or
// inverted. Faces run four at a time on the stage's three-worker pool and the
// calling thread; they share the frame-wide mask under its lock.
//
// Model contract, checked at init ("Invalid occlusion model." otherwise):
// float32 input [1, S, S, 3]; float32 output [1, S, S, 1].
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "compat/sync/kestov_thread_annotations.h"
#include "nimbo_inference_stage.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"
#include "nimbo_thread_pool.h"

namespace nimbo::face {

class Occlusion : public InferenceStage, public Skippable {
 public:
  // The frame-wide mask of one run, lent to the face tasks.
  struct CompositeSegment {
    // Upright height × upright width, 8-bit, one channel. Written by the
    // face tasks under `lock`; made and read by the run without it, while no
    // task runs, so it carries no annotation.
    cv::Mat mask;
    kestov::Mutex lock;  // held while a task writes into mask
  };

  // The runtime settings are accepted from the registry and not kept.
  Occlusion(const std::shared_ptr<RuntimeSetting>& settings, std::string name);
  ~Occlusion() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Without faces the segment is left alone. A failed invocation raises once
  // its batch has finished; the segment is then not written.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  virtual void processFace(const Frame& frame, CompositeSegment* composite, const Face* face,
                           size_t index);
  // False when the crop misses the picture; region: where the crop lies in
  // the model input.
  virtual bool prepareInput(const Frame& frame, const cv::Rect& crop, cv::Rect& region,
                            size_t index);
  virtual void composeMask(const Frame& frame, CompositeSegment* composite, const cv::Rect& crop,
                           const cv::Rect& region, size_t index);
  virtual void writeComposite(FrameResult& result, CompositeSegment& composite);

  // One face's mask from its region of the model output (floats): bytes,
  // cut to zero at threshold × 255, resized to the crop's size.
  static cv::Mat faceMask(const cv::Mat& probabilities, const cv::Size& cropSize, float threshold);
  // Draws the mask at the crop's place, clipped to the composite, keeping
  // the larger value per pixel; takes the composite's lock.
  static void drawFaceMask(CompositeSegment& composite, const cv::Mat& mask, const cv::Rect& crop);

  // The face box upright, squared, grown by a fifth of its side on every
  // side and moved up by 8 % of its new height.
  static cv::Rect cropRect(const Frame& frame, const Face& face);

  float occlusionThreshold() const { return occlusionThreshold_; }
  bool flip() const { return flip_; }
  bool invert() const { return invert_; }
  const ThreadPool& pool() const { return *pool_; }

 private:
  float occlusionThreshold_ = 0.3f;
  bool flip_ = false;
  bool invert_ = false;
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace nimbo::face
