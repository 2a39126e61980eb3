// The 240-point contour: untouched base points, truncated added points, the
// shared end points, coinciding key points, the linear resize against the
// image library's own resize, and agreement with an independent NumPy model.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "nimbo_contour_resample.h"

namespace {

using nimbo::face::ContourPartSpecs;
using nimbo::face::resamplePart;
using nimbo::face::resampleTo240;
using nimbo::face::resizeLinear;

// A given seed yields the same list on each call within a build. The range reaches below zero on
// purpose of coverage: for negative coordinates truncation and floor differ, -3.2 giving -3 and
// not -4.
std::vector<cv::Point2f> randomPoints(uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-50.0f, 500.0f);
  std::vector<cv::Point2f> p(106);
  for (cv::Point2f& q : p) q = cv::Point2f(d(gen), d(gen));
  return p;
}

// std::trunc(-0.7f) is negative zero; adding 0.0f turns it into positive zero, the sign that the
// coinciding-points test demands of added points.
cv::Point2f truncatedPoint(cv::Point2f p) {
  return cv::Point2f(std::trunc(p.x) + 0.0f, std::trunc(p.y) + 0.0f);
}

TEST(ContourResample, AppendsWholeNumberPointsAndKeepsTheBase) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const std::vector<cv::Point2f> base = randomPoints(seed);
    // resampleTo240 appends to the vector it is given, so the input is kept apart to compare the
    // first 106 entries bit for bit.
    std::vector<cv::Point2f> points = base;
    resampleTo240(points);
    ASSERT_EQ(points.size(), 240u);
    for (size_t i = 0; i < 106; ++i) EXPECT_EQ(points[i], base[i]) << i;
    for (size_t i = 106; i < 240; ++i) {
      EXPECT_EQ(points[i].x, std::trunc(points[i].x)) << i;
      EXPECT_EQ(points[i].y, std::trunc(points[i].y)) << i;
    }
    // Shared end points sit on the truncated key point that both parts start
    // or end on.
    EXPECT_EQ(points[106 + 44], truncatedPoint(base[33]));
    // Indices into the added points start after the base, so added point 11 is list entry 117.
    EXPECT_EQ(points[106 + 11], truncatedPoint(base[52]));
    EXPECT_EQ(points[106 + 10], truncatedPoint(base[55]));
    EXPECT_EQ(points[106 + 32], truncatedPoint(base[58]));
    EXPECT_EQ(points[106 + 87], truncatedPoint(base[96]));
  }
}

TEST(ContourResample, CoincidingKeyPointsTruncateTowardZero) {
  // Every point on one spot: steps of 0.01 × √2 keep the interpolation
  // defined, and 12.9 and -0.7 truncate to 12 and 0.
  std::vector<cv::Point2f> points(106, cv::Point2f(12.9f, -0.7f));
  resampleTo240(points);
  ASSERT_EQ(points.size(), 240u);
  for (size_t i = 106; i < 240; ++i) {
    EXPECT_EQ(points[i].x, 12.0f) << i;
    EXPECT_EQ(points[i].y, 0.0f) << i;
    // Negative zero compares equal to 0.0f, so the check above would let it pass; only the sign
    // bit tells the two apart.
    EXPECT_FALSE(std::signbit(points[i].y)) << i;
  }
}

TEST(ContourResample, OneSegmentPartIsSpreadEvenlyAlongThePath) {
  // Eye outline (part 3, 12 points): key points on a straight line with
  // uneven gaps still give twelve points at equal distances.
  std::vector<cv::Point2f> points(106, cv::Point2f(0.0f, 0.0f));
  // Keys are listed in path order, which is not numeric order: 72 lies between 53 and 54. The gaps
  // are 10, 90, 5 and 995, together 1100.
  const int keys[] = {52, 53, 72, 54, 55};
  const float xs[] = {0.0f, 10.0f, 100.0f, 105.0f, 1100.0f};
  for (int i = 0; i < 5; ++i) points[keys[i]] = cv::Point2f(xs[i], 0.0f);
  // resamplePart writes by index into a list the caller has already sized; 134 is 240 - 106.
  std::vector<cv::Point2f> added(134);
  resamplePart(ContourPartSpecs[2], points, added);
  const std::vector<int32_t>& out = ContourPartSpecs[2].outputIndices;
  for (size_t j = 0; j < out.size(); ++j) {
    // Twelve points leave eleven steps of 100, so j = 3 is expected at 300. The tolerance of 1
    // allows for a value just below 300 that truncates to 299; the two ends are checked exactly
    // below.
    EXPECT_NEAR(added[out[j]].x, std::trunc(1100.0 * j / 11.0), 1.0) << j;
  }
  EXPECT_EQ(added[out.front()].x, 0.0f);
  EXPECT_EQ(added[out.back()].x, 1100.0f);
}

TEST(ContourResample, ShortListsAndBadPositionsAreRefused) {
  std::vector<cv::Point2f> points(103);
  EXPECT_THROW(resampleTo240(points), std::invalid_argument);
  // The length is checked before anything is appended, so a refused list keeps its size.
  EXPECT_EQ(points.size(), 103u);

  nimbo::face::ContourPartSpec bad = ContourPartSpecs[5];
  // Valid positions in the added list run from 0 to 133, so 134 is the first one past the end.
  bad.outputIndices = {76, 77, 134};
  std::vector<cv::Point2f> base = randomPoints(3);
  std::vector<cv::Point2f> added(134);
  EXPECT_THROW(resamplePart(bad, base, added), std::out_of_range);
}

TEST(ContourResample, LinearResizeSamplesLikeTheImageResizer) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  for (const auto& spec : ContourPartSpecs) {
    const int segments = static_cast<int>(spec.boundaryIndices.size()) - 1;
    // Neighbouring segments share their boundary point, which must be counted once: two segments
    // of 12 points would need 2 × 12 - 1 = 23 samples, and a single one needs 12.
    const int n = segments * spec.pointsPerSegment - (segments - 1);
    for (int round = 0; round < 20; ++round) {
      std::vector<float> row(spec.sourceIndices.size());
      for (float& v : row) v = d(gen);
      // The matrix header borrows the row's memory without copying, so row must stay alive and
      // keep its size until the resize is done.
      cv::Mat src(1, static_cast<int>(row.size()), CV_32F, row.data());
      cv::Mat dst;
      cv::resize(src, dst, cv::Size(n, 1), 0, 0, cv::INTER_LINEAR);
      const std::vector<float> ours = resizeLinear(row, n);
      ASSERT_EQ(ours.size(), static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) EXPECT_EQ(ours[i], dst.at<float>(0, i)) << n << " " << i;
      // Enlarging from 5 to 12 values puts the first sample at 0.5 × 5/12 - 0.5 = -0.29, which is
      // clamped to the first source value; the last sample is clamped likewise.
      EXPECT_EQ(ours.front(), row.front());
      EXPECT_EQ(ours.back(), row.back());
    }
  }
}

TEST(ContourResample, AgreesWithTheNumPyModel) {
  std::ifstream in(NIMBO_CONTOUR_MODEL_FILE);
  ASSERT_TRUE(in) << NIMBO_CONTOUR_MODEL_FILE;
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // One line is one case: 240 x y pairs, of which the first 106 are the input and the other 134
    // the expected added points.
    std::istringstream values(line);
    std::vector<cv::Point2f> all;
    double x = 0, y = 0;
    while (values >> x >> y) all.emplace_back(static_cast<float>(x), static_cast<float>(y));
    ASSERT_EQ(all.size(), 240u);
    std::vector<cv::Point2f> points(all.begin(), all.begin() + 106);
    resampleTo240(points);
    for (size_t i = 106; i < 240; ++i) {
      EXPECT_EQ(points[i], all[i]) << "case " << cases << " added point " << i - 106;
    }
    ++cases;
  }
  // Without this count an empty or shortened model file would pass with few comparisons or none.
  EXPECT_EQ(cases, 40);
}

}  // namespace
