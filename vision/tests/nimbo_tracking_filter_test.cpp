// The tracking filter's three modes: adaptive weights, the box overlap gate,
// rounding, the landmark groups and the per-id history.
#include <gtest/gtest.h>

#include <vector>

#include "nimbo_tracking_filter.h"

namespace {

using nimbo::Face;
using nimbo::face::TrackingFilter;

// The numbers are, in order, the dead zone, the move at which the ramp ends, and the lowest and
// highest weight. The weight is the share of the stored value, so 0.99 nearly freezes a box and
// 0.01 nearly lets it through.
TrackingFilter detectorFilter() { return TrackingFilter(nimbo::face::Box, 2.5f, 20.0f, 0.01f, 0.99f); }

Face faceAt(int id, cv::Rect rect) {
  Face f;
  f.trackerId = id;
  f.rect = rect;
  return f;
}

struct WeightCase {
  float move;
  float expected;
};

// Below the dead zone the weight is the maximum. From there it falls in a line that is measured
// from a move of 0, not from the edge of the zone, so it jumps at 2.5: 0.99 - 0.98 * 2.5 / 20 =
// 0.8675. A move of 10 gives 0.5, and from 20 on it stays at 0.01.
TEST(TrackingFilter, DetectorWeightsForA256PixelFace) {
  const TrackingFilter filter = detectorFilter();
  const WeightCase cases[] = {{0.0f, 0.99f}, {2.0f, 0.99f}, {2.5f, 0.8675f},
                              {10.0f, 0.5f}, {20.0f, 0.01f}, {50.0f, 0.01f}};
  for (const WeightCase& c : cases) EXPECT_NEAR(filter.weight(c.move, 1.0f), c.expected, 1e-6) << c.move;
  // The dead zone scales with the face: a 512-pixel face keeps 0.99 at 4.
  EXPECT_EQ(filter.weight(4.0f, 2.0f), 0.99f);
  // A face of scale 0 gets weight 0, which means that the new value passes whole.
  EXPECT_EQ(filter.weight(3.0f, 0.0f), 0.0f);
}

TEST(TrackingFilter, BoxBlendsEdgesAgainstTheStoredBox) {
  TrackingFilter filter = detectorFilter();
  std::vector<Face> faces = {faceAt(1, {100, 100, 256, 256})};
  filter.apply(faces);
  EXPECT_EQ(faces[0].rect, cv::Rect(100, 100, 256, 256));  // first sight passes

  // A move of 20 on both horizontal edges passes almost unchanged (0.01).
  faces = {faceAt(1, {120, 100, 256, 256})};
  filter.apply(faces);
  EXPECT_EQ(faces[0].rect, cv::Rect(120, 100, 256, 256));
  // The stored edge is 0.01 * 100 + 0.99 * 120 = 119.8, while the rectangle handed back is rounded
  // to 120.
  EXPECT_NEAR(filter.boxes.at(1)[0], 119.8f, 1e-4);

  // A move of 2 is damped almost completely.
  faces = {faceAt(1, {122, 100, 256, 256})};
  filter.apply(faces);
  // The move is taken from the stored 119.8, not from the rounded 120, so it is 2.2 and still
  // inside the dead zone: 0.99 * 119.8 + 0.01 * 122 = 119.822, which rounds to 120.
  EXPECT_EQ(faces[0].rect.x, 120);
}

TEST(TrackingFilter, OverlapThresholdHoldsTheBox) {
  TrackingFilter never = detectorFilter();
  TrackingFilter always = detectorFilter();
  always.overlapThreshold = 0.0f;
  // Gives both filters the same stored box, so that only the threshold sets them apart.
  for (TrackingFilter* f : {&never, &always}) {
    std::vector<Face> first = {faceAt(4, {0, 0, 256, 256})};
    f->apply(first);
  }
  std::vector<Face> moved = {faceAt(4, {40, 40, 256, 256})};
  never.apply(moved);
  EXPECT_EQ(moved[0].rect, cv::Rect(40, 40, 256, 256));  // a move of 40: weight 0.01
  // Built anew because apply() writes its result back into the list it is given.
  moved = {faceAt(4, {40, 40, 256, 256})};
  always.apply(moved);
  EXPECT_EQ(moved[0].rect, cv::Rect(0, 0, 256, 256));  // held on the stored box

  // Not overlapping at all: never held, blended with weight 0.01.
  std::vector<Face> apart = {faceAt(4, {600, 600, 256, 256})};
  always.apply(apart);
  // The left edge is 0.99 * 600 = 594 and the right one 0.01 * 256 + 0.99 * 856 = 850, so the
  // width stays 256. This also shows that the held box above left the stored one at 0.
  EXPECT_EQ(apart[0].rect, cv::Rect(594, 594, 256, 256));
}

TEST(TrackingFilter, EdgesRoundHalfToEven) {
  // Weight 0.5 everywhere: each edge lands half-way.
  TrackingFilter filter(nimbo::face::Box, 2.5f, 20.0f, 0.5f, 0.5f);
  // Two faces, because one could not tell the rounding rules apart: 10.5 going to 10 rules out
  // rounding half up, and 11.5 going to 12 rules out cutting off. The right edges, 266.5 and
  // 267.5, go to 266 and 268, so both widths remain 256.
  std::vector<Face> faces = {faceAt(1, {10, 10, 256, 256}), faceAt(2, {11, 10, 256, 256})};
  filter.apply(faces);
  faces = {faceAt(1, {11, 10, 256, 256}), faceAt(2, {12, 10, 256, 256})};
  filter.apply(faces);
  EXPECT_EQ(faces[0].rect, cv::Rect(10, 10, 256, 256));  // 10.5 and 266.5
  EXPECT_EQ(faces[1].rect, cv::Rect(12, 10, 256, 256));  // 11.5 and 267.5
  EXPECT_EQ(filter.boxes.at(1)[0], 10.5f);                // stored unrounded
}

// A rectangle without size makes the scale 0 and so the weight 0. The new values pass and also
// replace the stored ones, in box mode and in pose mode alike.
TEST(TrackingFilter, ZeroSizeRectanglePassesUnchanged) {
  for (int kind : {nimbo::face::Box, nimbo::face::Pose}) {
    TrackingFilter filter(kind, 2.5f, 20.0f, 0.01f, 0.99f);
    std::vector<Face> faces = {faceAt(1, {10, 10, 0, 0})};
    faces[0].pose = {1.0f, 2.0f, 3.0f};
    filter.apply(faces);
    faces = {faceAt(1, {30, 40, 0, 0})};
    faces[0].pose = {10.0f, 20.0f, 30.0f};
    filter.apply(faces);
    EXPECT_EQ(faces[0].rect, cv::Rect(30, 40, 0, 0));
    EXPECT_EQ(faces[0].pose, (std::array<float, 3>{10.0f, 20.0f, 30.0f}));
    if (kind == nimbo::face::Box) {
      EXPECT_EQ(filter.boxes.at(1)[0], 30.0f);
    } else {
      EXPECT_EQ(filter.poses.at(1)[0], 10.0f);
    }
  }
}

// History lasts only while faces keep coming: one call with an empty list drops every id, and an
// id that returns counts as seen for the first time.
TEST(TrackingFilter, EmptyListClearsTheMap) {
  TrackingFilter filter = detectorFilter();
  std::vector<Face> faces = {faceAt(1, {0, 0, 256, 256}), faceAt(2, {300, 0, 256, 256})};
  filter.apply(faces);
  EXPECT_EQ(filter.boxes.size(), 2u);
  std::vector<Face> none;
  filter.apply(none);
  EXPECT_TRUE(filter.boxes.empty());
  faces = {faceAt(1, {50, 50, 256, 256})};
  filter.apply(faces);
  EXPECT_EQ(faces[0].rect, cv::Rect(50, 50, 256, 256));  // starts afresh
}

TEST(TrackingFilter, PoseAnglesEachHaveTheirWeight) {
  TrackingFilter filter(nimbo::face::Pose, 1.0f, 5.0f, 0.1f, 0.99f);
  std::vector<Face> faces = {faceAt(3, {0, 0, 256, 256})};
  faces[0].pose = {0.0f, 0.0f, 179.0f};
  filter.apply(faces);
  // The 256-pixel box makes the scale 1, so the limits are 1 and 5 degrees as given. The moves are
  // 0.5, 10 and 358. The last is taken as a plain difference, so the angle lands at -161.1 + 17.9
  // = -143.2 instead of staying near 180.
  faces[0].pose = {0.5f, 10.0f, -179.0f};
  filter.apply(faces);
  EXPECT_NEAR(faces[0].pose[0], 0.01f * 0.5f, 1e-6);                // dead zone: 0.99
  EXPECT_NEAR(faces[0].pose[1], 0.9f * 10.0f, 1e-5);                // ramp floor 0.1
  EXPECT_NEAR(faces[0].pose[2], 0.9f * -179.0f + 0.1f * 179.0f, 1e-3);  // no unwrapping
}

// With a kind that is none of the three modes, apply() leaves all the maps empty.
TEST(TrackingFilter, UnknownKindDoesNothing) {
  TrackingFilter filter(7, 2.5f, 20.0f, 0.01f, 0.99f);
  std::vector<Face> faces = {faceAt(1, {0, 0, 10, 10})};
  filter.apply(faces);
  EXPECT_TRUE(filter.boxes.empty() && filter.poses.empty() && filter.landmarkSets.empty());
}

std::vector<cv::Point2f> points(size_t n, float v) {
  return std::vector<cv::Point2f>(n, cv::Point2f(v, v));
}

TEST(TrackingFilter, LandmarkGroupsBlendInTableOrder) {
  // Lowest and highest weight are equal, so each blend is an exact halving whatever the move, and
  // the results show how many groups touched a point.
  TrackingFilter filter(nimbo::face::Landmarks, 1.0f, 5.0f, 0.5f, 0.5f);
  std::vector<Face> faces = {faceAt(1, {0, 0, 256, 256})};
  faces[0].points = points(106, 0.0f);
  filter.apply(faces);
  faces[0].points[100] = cv::Point2f(8.0f, 8.0f);
  faces[0].points[0] = cv::Point2f(4.0f, 4.0f);
  filter.apply(faces);
  // Point 100: group 7 takes it half-way to 4, group 8 from there to 2.
  EXPECT_EQ(faces[0].points[100], cv::Point2f(2.0f, 2.0f));
  // Point 0 is blended only once, from 4 to 2, whereas point 100 needs two halvings to come down
  // from 8.
  EXPECT_EQ(faces[0].points[0], cv::Point2f(2.0f, 2.0f));
  EXPECT_EQ(filter.landmarkSets.at(1)[100], cv::Point2f(2.0f, 2.0f));
}

// Lists of different length cannot be blended point by point. The new list passes as it is and the
// stored one is neither replaced nor dropped, not even by an empty list.
TEST(TrackingFilter, LandmarkCountChangePassesAndKeepsTheStoredList) {
  TrackingFilter filter(nimbo::face::Landmarks, 1.0f, 5.0f, 0.1f, 0.99f);
  std::vector<Face> faces = {faceAt(1, {0, 0, 256, 256})};
  faces[0].points = points(106, 1.0f);
  filter.apply(faces);
  faces[0].points = points(240, 50.0f);
  filter.apply(faces);
  EXPECT_EQ(faces[0].points, points(240, 50.0f));
  EXPECT_EQ(filter.landmarkSets.at(1), points(106, 1.0f));
  faces[0].points.clear();
  filter.apply(faces);
  EXPECT_EQ(filter.landmarkSets.at(1), points(106, 1.0f));
}

TEST(TrackingFilter, ShortPointListsNeverReadPastTheirEnd) {
  // Groups that reach beyond a short list are left alone.
  TrackingFilter filter(nimbo::face::Landmarks, 1.0f, 5.0f, 0.5f, 0.5f);
  std::vector<Face> faces = {faceAt(1, {0, 0, 256, 256})};
  faces[0].points = points(20, 0.0f);
  filter.apply(faces);
  faces[0].points = points(20, 4.0f);
  filter.apply(faces);
  // Both points lie inside the list of 20, yet they keep 4 where a blend would give 2: a group
  // that does not fit is skipped whole, not cut to the points present.
  EXPECT_EQ(faces[0].points[0], cv::Point2f(4.0f, 4.0f));  // group 0 reaches to 32
  EXPECT_EQ(faces[0].points[9], cv::Point2f(4.0f, 4.0f));
}

}  // namespace
