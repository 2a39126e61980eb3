#include "nimbo_point_smoothing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "nimbo_landmark_tables.h"

namespace nimbo::face {

namespace {

// Contour points 0-32 must exist for the ends and both halves.
constexpr size_t kContourPoints = 33;
// One frame at 30 frames per second: the speed window holds about as many
// frames as the history has steps, plus the newest move.
constexpr int64_t kFrameNanoseconds = 33333333;

float distance(const cv::Point2f& a, const cv::Point2f& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  return static_cast<float>(
      std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
}

// Smoothing factor for a summed move over T nanoseconds.
float speedFactor(float sum, int64_t elapsed, float gain) {
  const float v = static_cast<float>(
      std::fabs(static_cast<double>(sum) / (static_cast<double>(elapsed) / 1000000000.0)));
  return 1.0f - 1.0f / (v * gain + 1.0f);
}

float smoothed(float previous, float alpha, float value) {
  return static_cast<float>((1.0 - static_cast<double>(alpha)) * previous +
                            static_cast<double>(alpha * value));
}

}  // namespace

AdaptivePointFilter::AdaptivePointFilter(int64_t window, float gain)
    : history(static_cast<size_t>(std::max<int64_t>(window, 0))), window(window), gain(gain) {}

void AdaptivePointFilter::update(int64_t t, float scale, cv::Point2f& point) {
  if (lastTime >= t) return;
  float newAlphaX = 1.0f;
  float newAlphaY = 1.0f;
  if (lastTime > 0) {
    const int64_t dt = t - lastTime;
    const float dx = point.x * scale - lastScale * lastX;
    const float dy = point.y * scale - lastScale * lastY;
    float sumX = dx;
    float sumY = dy;
    int64_t elapsed = dt;
    const int64_t limit = static_cast<int64_t>(history.size() + 1) * kFrameNanoseconds;
    for (const Step& step : history) {
      if (elapsed + step.dt > limit) break;
      sumX += step.dx;
      sumY += step.dy;
      elapsed += step.dt;
    }
    newAlphaX = speedFactor(sumX, elapsed, gain);
    newAlphaY = speedFactor(sumY, elapsed, gain);
    history.push_front({dx, dy, dt});
    while (static_cast<int64_t>(history.size()) > window) history.pop_back();
  }
  lastX = point.x;
  lastY = point.y;
  lastTime = t;
  lastScale = scale;

  if (newAlphaX >= 0.0f && newAlphaX <= 1.0f) alphaX = newAlphaX;
  if (hasX) {
    smoothX = smoothed(smoothX, alphaX, point.x);
  } else {
    smoothX = point.x;
    hasX = true;
  }
  if (newAlphaY >= 0.0f && newAlphaY <= 1.0f) alphaY = newAlphaY;
  if (hasY) {
    smoothY = smoothed(smoothY, alphaY, point.y);
  } else {
    smoothY = point.y;
    hasY = true;
  }
  point = cv::Point2f(smoothX, smoothY);
}

void ContourPath::measure(const cv::Point2f* points, size_t count, bool copyPoints, bool relative) {
  if (copyPoints) pathPoints.assign(points, points + count);
  segmentLengths.clear();
  totalLength = 0.0f;
  for (size_t j = 0; j + 1 < count; ++j) {
    segmentLengths.push_back(distance(points[j], points[j + 1]));
    totalLength += segmentLengths.back();
  }
  relativeLengths.clear();
  if (relative) {
    for (const float length : segmentLengths) relativeLengths.push_back(length / totalLength);
  }
}

void ContourPath::resample(const std::vector<float>& relative, cv::Point2f* out) const {
  const size_t count = pathPoints.size();
  float fraction = 0.0f;  // relative[0] + ... + relative[i-1]
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && i - 1 < relative.size()) fraction += relative[i - 1];
    const float a = i == 0 ? 0.0f : fraction * totalLength;
    if (a <= 0.0f) {
      out[i] = pathPoints.front();
      continue;
    }
    cv::Point2f p = pathPoints.back();
    float start = 0.0f;
    for (size_t j = 0; j < segmentLengths.size() && j + 1 < count; ++j) {
      const float end = start + segmentLengths[j];
      if (end > a) {
        const float f = (a - start) / segmentLengths[j];
        p = pathPoints[j] + f * (pathPoints[j + 1] - pathPoints[j]);
        break;
      }
      start = end;
    }
    out[i] = p;
  }
}

void ContourStabilizer::apply(std::vector<Face>& faces) {
  if (faces.empty()) {
    lastPoints.clear();
    return;
  }
  const size_t half = static_cast<size_t>(halfLength);
  const size_t first = static_cast<size_t>(firstHalfStart);
  const size_t second = static_cast<size_t>(middleIndex) + 1;

  if (spacing.size() < faces.size()) spacing.resize(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    const std::vector<cv::Point2f>& p = faces[i].points;
    if (p.size() < kContourPoints) continue;
    spacing[i].first.measure(&p[first], half, false, true);
    spacing[i].second.measure(&p[second], half, false, true);
  }

  for (Face& face : faces) holdEnds(face);

  for (size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].points.size() < kContourPoints) continue;
    respace(faces[i], spacing[i]);
  }
}

void ContourStabilizer::holdEnds(Face& face) {
  std::vector<cv::Point2f>& points = face.points;
  if (points.size() < kContourPoints) return;
  const uint32_t id = static_cast<uint32_t>(face.trackerId);
  const auto it = lastPoints.find(id);
  if (it == lastPoints.end()) {
    lastPoints.emplace(id, points);
    return;
  }
  if (it->second.size() != points.size()) return;
  for (const std::array<int32_t, 2>& pair : ContourEndPairs) {
    const cv::Point2f stored = it->second[static_cast<size_t>(pair[0])];
    cv::Point2f& a = points[static_cast<size_t>(pair[0])];
    const cv::Point2f b = points[static_cast<size_t>(pair[1])];
    const cv::Point2f h = (b - a) * 0.5f;
    const float length = static_cast<float>(
        std::sqrt(static_cast<double>(h.x) * h.x + static_cast<double>(h.y) * h.y));
    // An end on top of its neighbour has no direction to hold it along.
    if (!(length > 0.0f)) continue;
    const cv::Point2f u = h / length;
    const float t = (stored - a).dot(u);
    if (t > 0.0f) a += t >= length ? h : u * t;
  }
  it->second = points;
}

void ContourStabilizer::respace(Face& face, const std::pair<ContourPath, ContourPath>& recorded) {
  const size_t half = static_cast<size_t>(halfLength);
  const size_t starts[2] = {static_cast<size_t>(firstHalfStart),
                            static_cast<size_t>(middleIndex) + 1};
  const ContourPath* paths[2] = {&recorded.first, &recorded.second};
  for (int h = 0; h < 2; ++h) {
    // A half whose points coincided has no spacing to restore: leave it.
    if (!(paths[h]->totalLength > 0.0f)) continue;
    cv::Point2f* run = &face.points[starts[h]];
    work.measure(run, half, true, false);
    work.resample(paths[h]->relativeLengths, run);
  }
}

PointSmoother::PointSmoother(int32_t window, float gain) : window(window), gain(gain) {}

void PointSmoother::apply(std::vector<Face>& faces) {
  apply(faces, std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

void PointSmoother::apply(std::vector<Face>& faces, int64_t nowNanoseconds) {
  if (faces.empty()) {
    filters.clear();
    return;
  }
  const AdaptivePointFilter prototype(window, gain);
  for (Face& face : faces) {
    std::vector<cv::Point2f>& points = face.points;
    const uint32_t id = static_cast<uint32_t>(face.trackerId);
    const auto it = filters.find(id);
    if (it == filters.end()) {
      filters.emplace(id, std::vector<AdaptivePointFilter>(points.size(), prototype));
      continue;
    }
    if (points.empty()) continue;
    float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (const cv::Point2f& p : points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    const float size = ((maxY - minY) + (maxX - minX)) * 0.5f;
    if (!(size >= minFaceSize)) continue;
    // The point count is fixed per model; should it differ, the list follows
    // it so that every point has exactly one filter.
    std::vector<AdaptivePointFilter>& list = it->second;
    if (list.size() != points.size()) list.resize(points.size(), prototype);
    const float scale = 1.0f / size;
    for (size_t k = 0; k < points.size(); ++k) list[k].update(nowNanoseconds, scale, points[k]);
  }
}

}  // namespace nimbo::face
