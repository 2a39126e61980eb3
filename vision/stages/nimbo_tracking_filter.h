// Temporal smoothing of per-face values keyed by tracker id: face boxes, pose
// angles, or landmark points group by group. Each value is blended with the
// value stored for the same id on the previous frame, with a weight that falls
// from maxWeight to minWeight as the move grows relative to the face size
// (scale = longer rect side / 256). A face list without faces forgets all ids.
// Owned by one stage and used from its thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_result.h"

namespace nimbo::face {

enum FilterKind : int32_t { Box = 0, Landmarks = 1, Pose = 2 };

class TrackingFilter {
 public:
  TrackingFilter(int32_t kind, float deadZone, float rampLength, float minWeight, float maxWeight);

  // Filters the faces in place with the mode of kind; other kinds do nothing.
  void apply(std::vector<Face>& faces);

  // Weight of the previous value for a move d at face scale s. A scale of 0
  // (an empty rect) gives 0: the measurement passes unchanged.
  float weight(float d, float scale) const;

  int32_t kind;
  float deadZone;
  float rampLength;
  float minWeight;
  float maxWeight;
  // Box mode: an overlap ratio with the stored box above this holds the box.
  float overlapThreshold = 1.0f;
  std::map<uint32_t, std::array<float, 4>> boxes;  // x, y, width, height, unrounded
  std::map<uint32_t, std::vector<cv::Point2f>> landmarkSets;
  std::map<uint32_t, std::array<float, 3>> poses;

 private:
  void applyBox(Face& face);
  void applyLandmarks(Face& face);
  void applyPose(Face& face);
};

}  // namespace nimbo::face
