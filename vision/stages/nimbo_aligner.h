// The face aligner: for every face with landmark points it maps five of them
// (eye centres, nose tip, mouth corners) onto a fixed five-point template by
// the least-squares similarity transform and warps the face region into a
// 112 × 112 RGB image, the face's alignedCrop, which the recognizer reads.
// When the estimate degenerates, the unwarped region is stored instead.
//
// The stage has no model, no options and no state between frames.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "nimbo_stage.h"

namespace nimbo::face {

// The five template points, in pixels of the 112 × 112 output.
extern const std::array<cv::Point2d, 5> FivePointFaceTemplate;

struct FaceAlignment {
  bool success = false;
  cv::Matx23d m;  // forward map from crop pixels to output pixels
};

// Umeyama's least-squares similarity (rotation, uniform scale, translation)
// from five source points to five destination points, as a 3 × 3 homogeneous
// matrix. A point set of rank 0 gives an all-NaN matrix; a mirrored set still
// gives a proper rotation.
cv::Matx33d estimateSimilarity(const std::array<cv::Point2d, 5>& source,
                               const std::array<cv::Point2d, 5>& destination);

// The transform onto the template; fails when the summed residual is not
// below the largest finite float (NaN included).
FaceAlignment estimateFaceAlignment(const std::array<cv::Point2f, 5>& measured);

class Aligner : public InternalStage, public Skippable {
 public:
  // Faces whose point list is shorter than this are skipped.
  static constexpr size_t kMinPoints = 91;
  static constexpr int kOutputSize = 112;

  Aligner();
  ~Aligner() override;

  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // Aligns every face; always true.
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // One face; a face without enough points or whose region misses the
  // picture is left unchanged.
  static void alignFace(const Frame& frame, Face& face);
};

}  // namespace nimbo::face
