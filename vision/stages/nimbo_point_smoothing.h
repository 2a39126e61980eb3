// Temporal steadying of a face's landmark points, keyed by tracker id.
// ContourStabilizer keeps the two ends of the face contour (points 0 and 32)
// from jumping outward between frames and re-spaces each half of the contour
// (points 0-15 and 17-32) to the relative spacing the model gave it.
// PointSmoother runs every point through its own AdaptivePointFilter, an
// exponential smoother whose factor follows the point's recent speed in face
// sizes per second.
//
// Both work in place on a frame's face list and are used by one thread (the
// landmarker's post-processing); neither takes a lock. A face's state is made
// on its first frame, during which its points pass unchanged, and is dropped
// only when a frame has no faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_result.h"

namespace nimbo::face {

// A run of points with the lengths of its segments.
struct ContourPath {
  std::vector<cv::Point2f> pathPoints;
  std::vector<float> segmentLengths;   // one per pair of neighbouring points
  std::vector<float> relativeLengths;  // each segment length / totalLength
  float totalLength = 0.0f;

  // Measures points[0 .. count-1]; copies them into pathPoints when
  // copyPoints, fills relativeLengths when relative (else empties it).
  void measure(const cv::Point2f* points, size_t count, bool copyPoints, bool relative);
  // Writes pathPoints.size() points to out: point i at the arc length
  // (relative[0] + ... + relative[i-1]) × totalLength along the path.
  void resample(const std::vector<float>& relative, cv::Point2f* out) const;
};

class ContourStabilizer {
 public:
  // Faces with fewer than 33 points are left as they are.
  void apply(std::vector<Face>& faces);

  std::map<uint32_t, std::vector<cv::Point2f>> lastPoints;
  int32_t halfLength = 16;
  int32_t firstHalfStart = 0;
  int32_t middleIndex = 16;
  ContourPath work;
  // Per face position: the two halves' spacing recorded at the start of a call.
  std::vector<std::pair<ContourPath, ContourPath>> spacing;

 private:
  void holdEnds(Face& face);
  void respace(Face& face, const std::pair<ContourPath, ContourPath>& recorded);
};

struct AdaptivePointFilter {
  struct Step {
    float dx = 0.0f;
    float dy = 0.0f;
    int64_t dt = 0;  // nanoseconds
  };

  AdaptivePointFilter(int64_t window, float gain);

  // t: monotonic time in nanoseconds; scale: 1 / face size. Leaves the point
  // and the filter alone when t is not later than the last update.
  void update(int64_t t, float scale, cv::Point2f& point);

  float lastX = 0.0f;
  float lastY = 0.0f;
  float lastScale = 1.0f;
  int64_t lastTime = -1;
  std::deque<Step> history;  // newest first, always `window` steps
  float alphaX = 1.0f;
  float smoothX = 0.0f;
  bool hasX = false;
  float alphaY = 1.0f;
  float smoothY = 0.0f;
  bool hasY = false;
  int64_t window;
  float gain;
};

class PointSmoother {
 public:
  PointSmoother(int32_t window, float gain);

  // Reads the monotonic clock once for the whole list.
  void apply(std::vector<Face>& faces);
  // The same at a given time in nanoseconds (a monotonic clock reading).
  void apply(std::vector<Face>& faces, int64_t nowNanoseconds);

  int32_t window;
  float gain;
  float minFaceSize = 0.000001f;
  std::map<uint32_t, std::vector<AdaptivePointFilter>> filters;
};

}  // namespace nimbo::face
