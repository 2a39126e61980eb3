/*
 * Steadies boxes, landmarks or pose angles by blending each measurement with the value kept for
 * the same tracker id. apply picks the mode by kind; each mode stores an id's first measurement
 * and passes it on unchanged, and later asks weight how much of the old value to keep. The blended
 * result is stored in turn, so the smoothing feeds on its own output.
 */
#include "nimbo_tracking_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nimbo_landmark_tables.h"

namespace nimbo::face {

namespace {

using Box4 = std::array<float, 4>;

float faceScale(const cv::Rect& rect) {
  return static_cast<float>(std::max(rect.width, rect.height)) / 256.0f;
}

// Nearest integer, ties to even, kept inside the int range.
int roundEdge(float v) {
  constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
  return static_cast<int>(std::nearbyint(std::clamp(v, -kLimit, kLimit)));
}

// Both sides are tested because two negative lengths would multiply into a positive area.
float area(float w, float h) { return w > 0.0f && h > 0.0f ? w * h : 0.0f; }

// Overlap of the measurement with the stored box, relative to their
// enclosing box; 0 when nothing overlaps or the enclosing box is empty.
float overlapRatio(const Box4& m, const Box4& p) {
  // Boxes (0, 0, 10, 10) and (5, 0, 10, 10) share 50 of an enclosing 15 × 10 = 150, so the ratio
  // is 1/3.
  float intersection = 0.0f;
  if (m[2] > 0.0f && m[3] > 0.0f && p[2] > 0.0f && p[3] > 0.0f) {
    const float w = std::min(m[0] + m[2], p[0] + p[2]) - std::max(m[0], p[0]);
    const float h = std::min(m[1] + m[3], p[1] + p[3]) - std::max(m[1], p[1]);
    intersection = area(w, h);
  }
  Box4 e;
  if (m[2] <= 0.0f || m[3] <= 0.0f) {
    e = p;
  } else if (p[2] <= 0.0f || p[3] <= 0.0f) {
    e = m;
  } else {
    const float left = std::min(m[0], p[0]);
    const float top = std::min(m[1], p[1]);
    e = {left, top, std::max(m[0] + m[2], p[0] + p[2]) - left,
         std::max(m[1] + m[3], p[1] + p[3]) - top};
  }
  const float enclosing = area(e[2], e[3]);
  return enclosing > 0.0f ? intersection / enclosing : 0.0f;
}

}  // namespace

TrackingFilter::TrackingFilter(int32_t kind, float deadZone, float rampLength, float minWeight,
                               float maxWeight)
    : kind(kind),
      deadZone(deadZone),
      rampLength(rampLength),
      minWeight(minWeight),
      maxWeight(maxWeight) {}

void TrackingFilter::apply(std::vector<Face>& faces) {
  if (kind != Box && kind != Landmarks && kind != Pose) return;
  // An id that is missing while other faces remain keeps its stored value; only an empty list
  // clears the maps.
  if (faces.empty()) {
    boxes.clear();
    landmarkSets.clear();
    poses.clear();
    return;
  }
  for (Face& face : faces) {
    switch (kind) {
      case Box: applyBox(face); break;
      case Landmarks: applyLandmarks(face); break;
      default: applyPose(face); break;
    }
  }
}

void TrackingFilter::applyBox(Face& face) {
  const uint32_t id = static_cast<uint32_t>(face.trackerId);
  Box4 m = {static_cast<float>(face.rect.x), static_cast<float>(face.rect.y),
            static_cast<float>(face.rect.width), static_cast<float>(face.rect.height)};
  const auto stored = boxes.find(id);
  if (stored == boxes.end()) {
    boxes.emplace(id, m);
    return;
  }
  const Box4& p = stored->second;
  // With m set to the stored box, both moves below are 0 and the blend returns that box. The ratio
  // cannot exceed 1, so the default threshold of 1.0 never holds a box.
  if (overlapRatio(m, p) > overlapThreshold) m = p;

  const float s = static_cast<float>(std::max(m[2], m[3])) / 256.0f;
  // The move is the mean shift of two opposite edges: stored 100 to 150 against measured 104 to
  // 154 gives 4, and a weight of 0.5 then puts the edges at 102 and 152.
  const float dx = (std::fabs(m[0] - p[0]) + std::fabs((m[0] + m[2]) - (p[0] + p[2]))) * 0.5f;
  const float dy = (std::fabs(m[1] - p[1]) + std::fabs((m[1] + m[3]) - (p[1] + p[3]))) * 0.5f;
  const float wx = weight(dx, s);
  const float wy = weight(dy, s);
  const float left = (1.0f - wx) * m[0] + wx * p[0];
  const float right = (1.0f - wx) * (m[0] + m[2]) + wx * (p[0] + p[2]);
  const float top = (1.0f - wy) * m[1] + wy * p[1];
  const float bottom = (1.0f - wy) * (m[1] + m[3]) + wy * (p[1] + p[3]);

  const int l = roundEdge(left), r = roundEdge(right), t = roundEdge(top), b = roundEdge(bottom);
  face.rect = cv::Rect(std::min(l, r), std::min(t, b), std::abs(r - l), std::abs(b - t));
  // The stored edges stay unrounded, so the rounding of face.rect does not build up over frames.
  stored->second = {std::min(left, right), std::min(top, bottom),
                    std::max(left, right) - std::min(left, right),
                    std::max(top, bottom) - std::min(top, bottom)};
}

void TrackingFilter::applyLandmarks(Face& face) {
  const uint32_t id = static_cast<uint32_t>(face.trackerId);
  const auto stored = landmarkSets.find(id);
  if (stored == landmarkSets.end()) {
    landmarkSets.emplace(id, face.points);
    return;
  }
  const std::vector<cv::Point2f>& previous = stored->second;
  std::vector<cv::Point2f>& points = face.points;
  if (points.empty() || points.size() != previous.size()) return;

  const float s = faceScale(face.rect);
  for (const std::vector<int32_t>& group : LandmarkContourGroups) {
    // A group that reaches past a shorter point list is left as it is.
    const bool inside = std::all_of(group.begin(), group.end(), [&](int32_t i) {
      return i >= 0 && static_cast<size_t>(i) < points.size();
    });
    if (!inside || group.empty()) continue;
    // The whole group shares one weight per axis, taken from its mean move, so its points are
    // pulled back by the same fraction. The sums must be complete before any point changes.
    double sumX = 0.0, sumY = 0.0;
    for (int32_t i : group) {
      sumX += std::fabs(points[i].x - previous[i].x);
      sumY += std::fabs(points[i].y - previous[i].y);
    }
    const float wx = weight(static_cast<float>(sumX / static_cast<double>(group.size())), s);
    const float wy = weight(static_cast<float>(sumY / static_cast<double>(group.size())), s);
    for (int32_t i : group) {
      points[i].x = wx * previous[i].x + (1.0f - wx) * points[i].x;
      points[i].y = wy * previous[i].y + (1.0f - wy) * points[i].y;
    }
  }
  stored->second = points;
}

void TrackingFilter::applyPose(Face& face) {
  const uint32_t id = static_cast<uint32_t>(face.trackerId);
  const auto stored = poses.find(id);
  if (stored == poses.end()) {
    poses.emplace(id, face.pose);
    return;
  }
  const float s = faceScale(face.rect);
  for (size_t k = 0; k < face.pose.size(); ++k) {
    const float previous = stored->second[k];
    const float w = weight(std::fabs(face.pose[k] - previous), s);
    face.pose[k] = (1.0f - w) * face.pose[k] + w * previous;
  }
  stored->second = face.pose;
}

// The ramp starts at d = 0, not at the edge of the dead zone. With weights 0.1 to 0.9, deadZone 1,
// rampLength 10 and scale 0.5, a move of 0.4 is below 0.5 and gives 0.9, a move of 2.5 gives 0.9 -
// 0.8 × 2.5 / 5 = 0.5, and a move of 10 gives -0.7, which is clamped to 0.1.
float TrackingFilter::weight(float d, float scale) const {
  if (scale <= 0.0f) return 0.0f;
  if (scale * deadZone > d) return maxWeight;
  const float w = maxWeight + (minWeight - maxWeight) * d / (scale * rampLength);
  return std::min(std::max(w, minWeight), maxWeight);
}

}  // namespace nimbo::face
