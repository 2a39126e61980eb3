// Landmark smoothing: the contour ends held against outward jumps, the
// halves re-spaced to the model's spacing, and the speed-adaptive smoother
// with its clock rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nimbo_point_smoothing.h"

namespace {

using nimbo::Face;
using nimbo::face::ContourStabilizer;
using nimbo::face::PointSmoother;

// 106 points: the contour 0-32 on the x axis, 10 pixels apart, shifted by dx;
// the rest spread over a 100-pixel square.
Face contourFace(float dx, int id = 7, size_t count = 106) {
  Face f;
  f.trackerId = id;
  for (size_t i = 0; i < count; ++i) {
    f.points.emplace_back(i < 33 ? 10.0f * static_cast<float>(i) + dx
                                 : static_cast<float>(i % 10) * 10.0f,
                          i < 33 ? 0.0f : static_cast<float>(i / 10) * 10.0f);
  }
  return f;
}

TEST(ContourStabilizer, FirstFrameAndSteadyFacesPassUnchanged) {
  ContourStabilizer stabilizer;
  for (int frame = 0; frame < 2; ++frame) {
    std::vector<Face> faces = {contourFace(0.0f)};
    stabilizer.apply(faces);
    const Face expected = contourFace(0.0f);
    for (size_t i = 0; i < 106; ++i) {
      EXPECT_NEAR(faces[0].points[i].x, expected.points[i].x, 1e-3) << frame << " " << i;
      EXPECT_NEAR(faces[0].points[i].y, expected.points[i].y, 1e-3) << frame << " " << i;
    }
  }
  ASSERT_EQ(stabilizer.lastPoints.size(), 1u);
  EXPECT_EQ(stabilizer.spacing.size(), 1u);
}

struct EndCase {
  float shift;       // the whole contour moves by this along x
  float expected0;   // where point 0 ends up
  float expected32;  // where point 32 ends up
};

TEST(ContourStabilizer, EndsMovingOutwardAreHeld) {
  // Stored ends at 0 and 320; neighbour segments 10 pixels long.
  const EndCase cases[] = {
      {-3.0f, 0.0f, 317.0f},   // end 0 outward by 3: back to its projection; 32 inward
      {-8.0f, -3.0f, 312.0f},  // outward by 8: the middle of the segment
      {3.0f, 3.0f, 320.0f},    // end 32 outward by 3, end 0 inward
      {8.0f, 8.0f, 323.0f},
  };
  for (const EndCase& c : cases) {
    ContourStabilizer stabilizer;
    std::vector<Face> faces = {contourFace(0.0f)};
    stabilizer.apply(faces);
    faces = {contourFace(c.shift)};
    stabilizer.apply(faces);
    EXPECT_FLOAT_EQ(faces[0].points[0].x, c.expected0) << c.shift;
    EXPECT_NEAR(faces[0].points[32].x, c.expected32, 1e-3) << c.shift;
    EXPECT_EQ(stabilizer.lastPoints[7][0].x, faces[0].points[0].x) << c.shift;
  }
}

TEST(ContourStabilizer, HalvesKeepTheModelsSpacing) {
  // End 0 comes in from -8 to -3; the first half (up to point 15 at 142)
  // is re-spaced so that its ten-pixel steps keep their share of the length.
  ContourStabilizer stabilizer;
  std::vector<Face> faces = {contourFace(0.0f)};
  stabilizer.apply(faces);
  faces = {contourFace(-8.0f)};
  stabilizer.apply(faces);
  const float length = 142.0f - -3.0f;
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(faces[0].points[i].x, -3.0f + length * static_cast<float>(i) / 15.0f, 1e-3) << i;
  }
  EXPECT_EQ(faces[0].points[16].x, 152.0f);  // the middle is never moved
}

TEST(ContourStabilizer, ChangedPointCountKeepsTheStoredList) {
  ContourStabilizer stabilizer;
  std::vector<Face> faces = {contourFace(0.0f)};
  stabilizer.apply(faces);
  faces = {contourFace(-3.0f, 7, 240)};
  stabilizer.apply(faces);
  EXPECT_NEAR(faces[0].points[0].x, -3.0f, 1e-4);  // not held
  EXPECT_EQ(stabilizer.lastPoints[7].size(), 106u);
}

TEST(ContourStabilizer, CoincidingHalfIsLeftAloneAndEmptyFrameForgets) {
  ContourStabilizer stabilizer;
  Face f = contourFace(0.0f);
  for (int i = 0; i < 16; ++i) f.points[i] = cv::Point2f(5.0f, 5.0f);
  const Face before = f;
  std::vector<Face> faces = {f, Face{}};  // a second face without points
  stabilizer.apply(faces);
  for (int i = 0; i < 33; ++i) EXPECT_NEAR(faces[0].points[i].x, before.points[i].x, 1e-3) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(faces[0].points[i], cv::Point2f(5.0f, 5.0f)) << i;
  EXPECT_TRUE(faces[1].points.empty());

  std::vector<Face> none;
  stabilizer.apply(none);
  EXPECT_TRUE(stabilizer.lastPoints.empty());
}

// A face of 106 points spread over a 100 × 100 square, shifted by dx.
Face squareFace(float dx) {
  Face f;
  f.trackerId = 3;
  for (int i = 0; i < 106; ++i) {
    f.points.emplace_back(static_cast<float>(i % 11) * 10.0f + dx, static_cast<float>(i / 11) * 10.0f);
  }
  f.points[105] = cv::Point2f(100.0f + dx, 100.0f);
  return f;
}

constexpr int64_t kSecond = 1000000000;

TEST(PointSmoother, FirstTwoFramesPassThenSpeedSetsTheFactor) {
  PointSmoother smoother(5, 16.0f);
  std::vector<Face> faces = {squareFace(0.0f)};
  smoother.apply(faces, kSecond);
  EXPECT_EQ(faces[0].points, squareFace(0.0f).points);
  faces = {squareFace(5.0f)};
  smoother.apply(faces, kSecond + 33000000);
  EXPECT_EQ(faces[0].points, squareFace(5.0f).points);  // the first update only records

  // Ten pixels in 0.1 s on a 100-pixel face: one face size per second, so
  // the factor on x is 16/17; y did not move and keeps its value.
  faces = {squareFace(15.0f)};
  smoother.apply(faces, kSecond + 133000000);
  const Face previous = squareFace(5.0f);
  for (size_t k = 0; k < 106; ++k) {
    EXPECT_NEAR(faces[0].points[k].x, previous.points[k].x + 10.0f * 16.0f / 17.0f, 1e-3) << k;
    EXPECT_EQ(faces[0].points[k].y, previous.points[k].y) << k;
  }
  EXPECT_NEAR(smoother.filters[3][0].alphaX, 16.0f / 17.0f, 1e-6);
  EXPECT_EQ(smoother.filters[3][0].alphaY, 0.0f);
}

TEST(PointSmoother, ClockNotAdvancingLeavesPointsRaw) {
  for (const int64_t later : {int64_t{0}, int64_t{-5000000}}) {
    PointSmoother smoother(5, 16.0f);
    std::vector<Face> faces = {squareFace(0.0f)};
    smoother.apply(faces, kSecond);
    faces = {squareFace(0.0f)};
    smoother.apply(faces, 2 * kSecond);
    faces = {squareFace(30.0f)};
    const auto before = smoother.filters[3][0];
    smoother.apply(faces, 2 * kSecond + later);
    EXPECT_EQ(faces[0].points, squareFace(30.0f).points) << later;
    EXPECT_EQ(smoother.filters[3][0].lastTime, before.lastTime);
    EXPECT_EQ(smoother.filters[3][0].smoothX, before.smoothX);
    EXPECT_EQ(smoother.filters[3][0].history.size(), 5u);
  }
}

TEST(PointSmoother, CoincidingPointsAndEmptyFrames) {
  PointSmoother smoother(5, 16.0f);
  Face dot;
  dot.trackerId = 9;
  dot.points.assign(106, cv::Point2f(40.0f, 40.0f));
  std::vector<Face> faces = {dot};
  smoother.apply(faces, kSecond);
  faces[0].points.assign(106, cv::Point2f(41.0f, 41.0f));
  smoother.apply(faces, 2 * kSecond);
  EXPECT_EQ(faces[0].points[0], cv::Point2f(41.0f, 41.0f));
  EXPECT_EQ(smoother.filters[9][0].lastTime, -1);  // never updated

  std::vector<Face> none;
  smoother.apply(none);
  EXPECT_TRUE(smoother.filters.empty());
}

TEST(PointSmoother, StillPointsAreHeldAgainstSmallJitter) {
  PointSmoother smoother(5, 16.0f);
  int64_t t = kSecond;
  for (int frame = 0; frame < 10; ++frame, t += 33333333) {
    std::vector<Face> faces = {squareFace(0.0f)};
    smoother.apply(faces, t);
  }
  std::vector<Face> faces = {squareFace(0.2f)};
  smoother.apply(faces, t);
  // 0.2 px over a window of still frames is 0.01 sizes per second: a factor
  // near 0.14, so the point follows only a little.
  EXPECT_LT(faces[0].points[0].x, 0.2f);
  EXPECT_GT(faces[0].points[0].x, 0.0f);
}

}  // namespace
