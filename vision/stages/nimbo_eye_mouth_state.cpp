#include "nimbo_eye_mouth_state.h"

#include <algorithm>
#include <cmath>

namespace nimbo::face {

namespace {

// The highest point number read below.
constexpr size_t kPointsNeeded = 106;

struct Measure {
  int widthA, widthB;
  int opening[3][2];
};

constexpr Measure kMouth = {96, 100, {{98, 102}, {97, 103}, {99, 101}}};
constexpr Measure kEye1 = {52, 55, {{72, 73}, {53, 57}, {54, 56}}};
constexpr Measure kEye2 = {58, 61, {{75, 76}, {59, 63}, {60, 62}}};

double distance(const std::vector<cv::Point2f>& p, int a, int b) {
  const float dx = p[static_cast<size_t>(a)].x - p[static_cast<size_t>(b)].x;
  const float dy = p[static_cast<size_t>(a)].y - p[static_cast<size_t>(b)].y;
  return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
}

float ratio(const std::vector<cv::Point2f>& p, const Measure& m) {
  const double width = distance(p, m.widthA, m.widthB);
  double opening = 0.0;
  for (const auto& pair : m.opening) opening += distance(p, pair[0], pair[1]);
  opening /= 3.0;
  return width > 0.0 && opening > 0.0 ? static_cast<float>(opening / width) : 0.0f;
}

}  // namespace

EyeMouthState computeEyeMouthState(const std::vector<cv::Point2f>& points, size_t faceIndex,
                                   const EyeMouthSettings& settings,
                                   const std::vector<EyeMouthState>& previousStates) {
  EyeMouthState s;
  const size_t needed = std::max(kPointsNeeded, static_cast<size_t>(std::max(settings.mainCount, 0)));
  if (points.size() < needed) return s;
  s.eyeDistance = static_cast<float>(distance(points, 104, 105));
  s.mouthRatio = ratio(points, kMouth);
  s.eye1Ratio = ratio(points, kEye1);
  s.eye2Ratio = ratio(points, kEye2);
  s.mouthOpen = s.mouthRatio >= settings.mouthOpenThreshold;
  s.eye1Open = s.eye1Ratio >= settings.eyeOpenThreshold;
  s.eye2Open = s.eye2Ratio >= settings.eyeOpenThreshold;
  if (settings.eyeBlinkDetect && faceIndex < previousStates.size()) {
    const EyeMouthState& before = previousStates[faceIndex];
    if (before.eye1Open) s.eye1Blink = !s.eye1Open;
    if (before.eye2Open) s.eye2Blink = !s.eye2Open;
  }
  return s;
}

void storeStates(const FrameResult& result, const EyeMouthSettings& settings,
                 std::vector<EyeMouthState>& previousStates) {
  if (!settings.eyeBlinkDetect) return;
  previousStates.clear();
  for (const Face& face : result.faces) previousStates.push_back(face.eyeMouthState);
}

}  // namespace nimbo::face
