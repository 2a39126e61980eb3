// The landmarker: for every face of the frame's result it crops a square
// around the face from the upright picture, runs a landmark model on it and
// writes the face's points with their scores, up to two further point groups,
// three pose angles and the eye and mouth state. Faces run in batches of four:
// the first ones of a batch on the stage's own three-worker pool, the last on
// the calling thread, face i on interpreter i mod 4. Afterwards the points and
// the pose are steadied over frames ("use_filter"), 106 points can be extended
// to the 240-point contour ("support_240_contour") and each face box can be
// replaced by the box of its points ("adjust_bounding_box").
//
// Two model layouts, told apart by the point count N (the fourth dimension of
// output 1), checked at init: a 106-point model with x, y and score lists and
// a pose triple; a 296-point model with coarse and refined 8 × 8 heatmaps and
// offsets, scores and a pose triple. Both take a float32 1 × 256 × 256 × 3
// input. Another N fails init with "undefined contour config type"
// (std::invalid_argument); any other breach of the layout with
// "Invalid landmark model." (std::runtime_error).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_eye_mouth_state.h"
#include "nimbo_inference_stage.h"
#include "nimbo_point_smoothing.h"
#include "nimbo_stage.h"
#include "nimbo_thread_pool.h"
#include "nimbo_tracking_filter.h"

namespace nimbo::face {

// Which model points go to which list of the face, and how the face is cropped.
struct ContourConfig {
  int mainBegin = 0;
  int mainEnd = 0;
  int secondaryBegin = 0;
  int secondaryEnd = 0;
  int tertiaryBegin = 0;
  int tertiaryEnd = 0;
  int mainCount = 0;
  int secondaryCount = 0;
  int tertiaryCount = 0;
  bool resample240Contour = false;
  float cropScale = 0.0f;
  float cropShift = 0.0f;
  bool regressionLayout = false;
};

// For a model of 106 or 296 points; any other count throws
// std::invalid_argument("undefined contour config type").
ContourConfig makeContourConfig(int pointCount, bool support240Contour);

class LandMarker : public InferenceStage, public Skippable {
 public:
  LandMarker();
  ~LandMarker() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  // A skipper that replays the stored points: states and post-processing
  // run again over them, run and afterRun do not.
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // All faces, four at a time; a task's error is raised once its batch has
  // finished, and later batches are not started. Always true otherwise.
  bool run(const Frame& frame, FrameResult& result) override;
  // Skippers store the points as the model gave them; then post-processing.
  void afterRun(const Frame& frame, FrameResult& result) override;

  // One face on interpreter index mod 4. A crop that misses the picture
  // leaves the face unchanged.
  void processFace(const Frame& frame, Face* face, size_t index);
  // Stabiliser, smoother and pose filter, 240-point contour, box from points.
  void postprocess(FrameResult& result);

  EyeMouthState computeEyeMouthState(const std::vector<cv::Point2f>& points, size_t index) const;
  void storeStates(const FrameResult& result);

  const ContourConfig* contourConfig() const { return contourConfig_.get(); }
  float eyeOpenThreshold() const { return eyeOpenThreshold_; }
  float mouthOpenThreshold() const { return mouthOpenThreshold_; }
  bool support240Contour() const { return support240Contour_; }
  bool adjustBoundingBox() const { return adjustBoundingBox_; }
  bool eyeBlinkDetect() const { return eyeBlinkDetect_; }
  bool useFilter() const { return useFilter_; }
  const std::vector<EyeMouthState>& previousStates() const { return previousStates_; }
  const ThreadPool& pool() const { return *pool_; }

 private:
  struct Decoded {
    cv::Point2f point;  // in units of the input square
    float score;
  };

  void checkModel();
  std::vector<Decoded> decodeRegression(tflite::Interpreter& net) const;
  std::vector<Decoded> decodeHeatmaps(tflite::Interpreter& net) const;

  std::unique_ptr<ThreadPool> pool_;
  std::unique_ptr<ContourConfig> contourConfig_;
  float eyeOpenThreshold_ = 0.22f;
  float mouthOpenThreshold_ = 0.1f;
  bool support240Contour_ = false;
  bool adjustBoundingBox_ = true;
  bool eyeBlinkDetect_ = false;
  // Written only on the calling thread while no face task runs.
  std::vector<EyeMouthState> previousStates_;
  bool useFilter_ = true;
  std::unique_ptr<PointSmoother> pointSmoother_;
  std::unique_ptr<ContourStabilizer> contourStabilizer_;
  std::unique_ptr<TrackingFilter> poseFilter_;
};

}  // namespace nimbo::face
