// The face detector: the first stage of a face pipeline. It letterboxes the
// upright picture into an SSD-style model, decodes one box per anchor of six
// anchor levels, keeps boxes scoring above "bounding_box_threshold", removes
// overlaps by hard non-maximum suppression and appends one Face per detection
// (source coordinates). A greedy nearest-centroid tracker then gives every
// face a tracker id that follows it from frame to frame, and the box filter
// ("use_filter", on by default) steadies the rectangles.
//
// Model contract, checked at init ("Invalid detection model." otherwise):
// float32 input [1, H, W, 3]; float32 output 0 with 4 box deltas per anchor;
// float32 output 1 [1, N, K] with K >= 2 and N the anchor count; outputs 2-7
// of rank 3 or more whose dimensions 1 and 2 give the six anchor grids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_inference_stage.h"
#include "nimbo_stage.h"
#include "nimbo_tracking_filter.h"

namespace nimbo::face {

class Detector : public InferenceStage, public Skippable {
 public:
  struct Anchor {
    float cx, cy, w, h;  // normalised input coordinates
  };
  struct Candidate {
    cv::Rect rect;  // upright-picture coordinates
    float score;
  };

  Detector();
  ~Detector() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  // A skipper that replays the last faces: tracker and filter still run.
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Letterbox, invoke, decode, suppress, append faces. Throws
  // std::runtime_error for an input size below 1 or a failed invocation.
  bool run(const Frame& frame, FrameResult& result) override;
  // Skippers store the faces as run made them; then tracker and filter.
  void afterRun(const Frame& frame, FrameResult& result) override;

  // The steps of run and afterRun, over the model's outputs.
  // padding: (pad x, pad y, upright width, upright height) from letterboxPadding.
  std::vector<Candidate> decode(std::span<const float> deltas, std::span<const float> scores,
                                int numClasses, const cv::Rect& padding) const;
  // Highest score first, then hard suppression at IoU > 0.3.
  static std::vector<Candidate> suppress(std::vector<Candidate> candidates);
  // Tracker ids for the whole list; an empty list forgets every track.
  void track(std::vector<Face>& faces);

  const std::vector<Anchor>& anchors() const { return anchors_; }
  cv::Size inputSize() const { return inputSize_; }
  float boundingBoxThreshold() const { return boundingBoxThreshold_; }
  bool useFilter() const { return useFilter_; }
  TrackingFilter& boxFilter() { return *boxFilter_; }
  const std::map<uint32_t, cv::Point>& tracks() const { return tracks_; }

 private:
  void postProcess(FrameResult& result);

  std::vector<Anchor> anchors_;
  float boundingBoxThreshold_ = 0.7f;
  float emaIouThreshold_ = 1.0f;
  cv::Size inputSize_{0, 0};
  std::map<uint32_t, cv::Point> tracks_;
  int nextTrackerId_ = 1;
  bool useFilter_ = true;
  std::unique_ptr<TrackingFilter> boxFilter_;
};

}  // namespace nimbo::face
