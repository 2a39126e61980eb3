#include "nimbo_contour_resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nimbo::face {

namespace {

// Piecewise-linear interpolation of `values` against the increasing `knots`
// at u; the first interval that holds u (ends included) decides.
float interpolate(const float* knots, const float* values, size_t count, double u) {
  for (size_t j = 0; j + 1 < count; ++j) {
    if (static_cast<double>(knots[j]) <= u && u <= static_cast<double>(knots[j + 1])) {
      const double f = (u - knots[j]) / (static_cast<double>(knots[j + 1]) - knots[j]);
      return static_cast<float>((1.0 - f) * values[j] + f * values[j + 1]);
    }
  }
  throw std::invalid_argument("endpoints of inX should be contained within inXp.");
}

// Moves the n samples of one segment so that they lie at equal distances along
// the path they trace; the end samples keep their values.
void respaceSegment(float* x, float* y, size_t n) {
  std::vector<float> cumulative(n, 0.0f);
  for (size_t j = 0; j + 1 < n; ++j) {
    float ex = x[j] - x[j + 1];
    float ey = y[j] - y[j + 1];
    // Coinciding samples still count as a short step, so every step is
    // positive and the lengths strictly increase.
    if (ex == 0.0f) ex = 0.01f;
    if (ey == 0.0f) ey = 0.01f;
    cumulative[j + 1] = cumulative[j] + std::sqrt(ex * ex + ey * ey);
  }
  const float total = cumulative[n - 1];
  if (!(total > 0.0f)) throw std::invalid_argument("stop value must be greater than the start value.");
  const std::vector<float> oldX(x, x + n);
  const std::vector<float> oldY(y, y + n);
  for (size_t i = 0; i < n; ++i) {
    const double u = i + 1 == n ? static_cast<double>(total)
                                : static_cast<double>(i) * total / static_cast<double>(n - 1);
    x[i] = interpolate(cumulative.data(), oldX.data(), n, u);
    y[i] = interpolate(cumulative.data(), oldY.data(), n, u);
  }
}

float truncated(float v) {
  return std::trunc(v) + 0.0f;  // -0.7 gives 0, not -0
}

}  // namespace

std::vector<float> resizeLinear(const std::vector<float>& values, int count) {
  std::vector<float> out(static_cast<size_t>(std::max(count, 0)));
  const int k = static_cast<int>(values.size());
  if (k == 0) return std::vector<float>(out.size(), 0.0f);
  // The scale as the image resizer forms it: the inverse of the inverse.
  const double scale = 1.0 / (static_cast<double>(count) / k);
  for (int i = 0; i < count; ++i) {
    float fx = static_cast<float>((i + 0.5) * scale - 0.5);
    int sx = static_cast<int>(std::floor(fx));
    fx -= static_cast<float>(sx);
    if (sx < 0) {
      sx = 0;
      fx = 0.0f;
    }
    if (sx >= k - 1) {
      out[static_cast<size_t>(i)] = values[static_cast<size_t>(k - 1)];
      continue;
    }
    out[static_cast<size_t>(i)] =
        values[static_cast<size_t>(sx)] * (1.0f - fx) + values[static_cast<size_t>(sx) + 1] * fx;
  }
  return out;
}

void resamplePart(const ContourPartSpec& spec, const std::vector<cv::Point2f>& points,
                  std::vector<cv::Point2f>& added) {
  const int segments = static_cast<int>(spec.boundaryIndices.size()) - 1;
  const int n = spec.pointsPerSegment;
  if (segments < 1 || n < 2 || spec.sourceIndices.empty()) {
    throw std::invalid_argument("contour part without segments");
  }
  const int total = segments * n - (segments - 1);

  std::vector<float> keyX, keyY;
  keyX.reserve(spec.sourceIndices.size());
  keyY.reserve(spec.sourceIndices.size());
  for (const int32_t index : spec.sourceIndices) {
    const cv::Point2f& p = points.at(static_cast<size_t>(index));
    keyX.push_back(p.x);
    keyY.push_back(p.y);
  }
  std::vector<float> x = resizeLinear(keyX, total);
  std::vector<float> y = resizeLinear(keyY, total);

  for (int k = 0; k < segments; ++k) {
    const size_t start = static_cast<size_t>(k) * static_cast<size_t>(n - 1);
    respaceSegment(&x[start], &y[start], static_cast<size_t>(n));
  }

  const size_t outputs = std::min(spec.outputIndices.size(), static_cast<size_t>(total));
  for (size_t j = 0; j < outputs; ++j) {
    added.at(static_cast<size_t>(spec.outputIndices[j])) = cv::Point2f(truncated(x[j]), truncated(y[j]));
  }
}

void resampleTo240(std::vector<cv::Point2f>& points) {
  if (points.size() < 104) {
    throw std::invalid_argument("240-point contour needs at least 104 points, got " +
                                std::to_string(points.size()));
  }
  std::vector<cv::Point2f> added(kAddedContourPointCount, cv::Point2f(0.0f, 0.0f));
  for (const ContourPartSpec& spec : ContourPartSpecs) resamplePart(spec, points, added);
  points.insert(points.end(), added.begin(), added.end());
}

}  // namespace nimbo::face
