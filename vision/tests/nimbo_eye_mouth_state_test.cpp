// Eye and mouth state: ratios against the thresholds (equal counts as open),
// degenerate widths, short lists, and blink flags by face position.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nimbo_eye_mouth_state.h"

namespace {

using nimbo::EyeMouthState;
using nimbo::FrameResult;
using nimbo::face::computeEyeMouthState;
using nimbo::face::EyeMouthSettings;
using nimbo::face::storeStates;

// A horizontal width pair of the given length and three vertical opening
// pairs of the given lengths, each on its own row so no two measures meet.
void placeMeasure(std::vector<cv::Point2f>& p, float row, int a, int b, float width,
                  const int (&pairs)[3][2], const float (&openings)[3]) {
  p[a] = cv::Point2f(100.0f, row);
  p[b] = cv::Point2f(100.0f + width, row);
  for (int k = 0; k < 3; ++k) {
    p[pairs[k][0]] = cv::Point2f(110.0f + k, row - openings[k] / 2);
    p[pairs[k][1]] = cv::Point2f(110.0f + k, row + openings[k] / 2);
  }
}

constexpr int kMouthPairs[3][2] = {{98, 102}, {97, 103}, {99, 101}};
constexpr int kEye1Pairs[3][2] = {{72, 73}, {53, 57}, {54, 56}};
constexpr int kEye2Pairs[3][2] = {{75, 76}, {59, 63}, {60, 62}};

struct FaceShape {
  float eye1Width = 20, eye2Width = 20, mouthWidth = 40;
  float eye1[3] = {4, 5, 6};
  float eye2[3] = {4, 5, 6};
  float mouth[3] = {2, 4, 6};
};

std::vector<cv::Point2f> facePoints(const FaceShape& s, size_t count = 106) {
  std::vector<cv::Point2f> p(std::max<size_t>(count, 106), cv::Point2f(0, 0));
  placeMeasure(p, 50, 52, 55, s.eye1Width, kEye1Pairs, s.eye1);
  placeMeasure(p, 100, 58, 61, s.eye2Width, kEye2Pairs, s.eye2);
  placeMeasure(p, 150, 96, 100, s.mouthWidth, kMouthPairs, s.mouth);
  p[104] = cv::Point2f(10, 20);
  p[105] = cv::Point2f(40, 60);
  p.resize(count);
  return p;
}

TEST(EyeMouthState, RatiosAndOpenFlags) {
  const EyeMouthSettings settings;
  const EyeMouthState s = computeEyeMouthState(facePoints({}), 0, settings, {});
  EXPECT_FLOAT_EQ(s.eyeDistance, 50.0f);
  EXPECT_FLOAT_EQ(s.eye1Ratio, 0.25f);
  EXPECT_TRUE(s.eye1Open);
  EXPECT_FLOAT_EQ(s.eye2Ratio, 0.25f);
  EXPECT_TRUE(s.eye2Open);
  // Exactly the mouth threshold: open.
  EXPECT_EQ(s.mouthRatio, 0.1f);
  EXPECT_TRUE(s.mouthOpen);
  EXPECT_FALSE(s.eye1Blink);
  EXPECT_FALSE(s.eye2Blink);
}

TEST(EyeMouthState, DegenerateMeasuresAndShortLists) {
  FaceShape closed;
  closed.eye1Width = 0;  // corners on one spot
  closed.eye2[0] = closed.eye2[1] = closed.eye2[2] = 0;  // lids together
  EyeMouthSettings settings;
  EyeMouthState s = computeEyeMouthState(facePoints(closed), 0, settings, {});
  EXPECT_EQ(s.eye1Ratio, 0.0f);
  EXPECT_FALSE(s.eye1Open);
  EXPECT_EQ(s.eye2Ratio, 0.0f);
  EXPECT_FALSE(s.eye2Open);
  settings.eyeOpenThreshold = 0.0f;  // 0 >= 0
  s = computeEyeMouthState(facePoints(closed), 0, settings, {});
  EXPECT_TRUE(s.eye1Open);

  // Fewer points than the main count (or none at all): the all-zero state.
  for (const std::vector<cv::Point2f>& points :
       {std::vector<cv::Point2f>{}, facePoints({}, 105)}) {
    s = computeEyeMouthState(points, 0, EyeMouthSettings{}, {});
    EXPECT_EQ(s.eyeDistance, 0.0f);
    EXPECT_FALSE(s.mouthOpen || s.eye1Open || s.eye2Open);
  }
  EyeMouthSettings wide;
  wide.mainCount = 240;
  s = computeEyeMouthState(facePoints({}, 106), 0, wide, {});
  EXPECT_FALSE(s.eye1Open);
  s = computeEyeMouthState(facePoints({}, 240), 0, wide, {});
  EXPECT_TRUE(s.eye1Open);
}

// Runs one frame of faces through compute and store, as the landmarker does.
std::vector<EyeMouthState> frame(const std::vector<FaceShape>& shapes,
                                 const EyeMouthSettings& settings,
                                 std::vector<EyeMouthState>& previous) {
  FrameResult result;
  for (size_t i = 0; i < shapes.size(); ++i) {
    result.faces.emplace_back();
    result.faces.back().eyeMouthState =
        computeEyeMouthState(facePoints(shapes[i]), i, settings, previous);
  }
  std::vector<EyeMouthState> states;
  for (const auto& f : result.faces) states.push_back(f.eyeMouthState);
  storeStates(result, settings, previous);
  return states;
}

FaceShape eye1Closed() {
  FaceShape s;
  s.eye1[0] = s.eye1[1] = s.eye1[2] = 1;  // ratio 0.05
  return s;
}

TEST(EyeMouthState, BlinkIsOpenThenClosedAtTheSamePosition) {
  EyeMouthSettings settings;
  settings.eyeBlinkDetect = true;
  std::vector<EyeMouthState> previous;
  EXPECT_FALSE(frame({FaceShape{}}, settings, previous)[0].eye1Blink);  // no history
  const EyeMouthState k1 = frame({eye1Closed()}, settings, previous)[0];
  EXPECT_TRUE(k1.eye1Blink);
  EXPECT_FALSE(k1.eye2Blink);
  EXPECT_FALSE(frame({eye1Closed()}, settings, previous)[0].eye1Blink);  // still closed

  // Off: no history is kept and nothing blinks.
  settings.eyeBlinkDetect = false;
  std::vector<EyeMouthState> none;
  frame({FaceShape{}}, settings, none);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(frame({eye1Closed()}, settings, none)[0].eye1Blink);
}

TEST(EyeMouthState, SixFacesCompareByPosition) {
  EyeMouthSettings settings;
  settings.eyeBlinkDetect = true;
  std::vector<EyeMouthState> previous;
  std::vector<FaceShape> open(6);
  frame(open, settings, previous);
  ASSERT_EQ(previous.size(), 6u);
  std::vector<FaceShape> next = open;
  next[1] = eye1Closed();
  next[5] = eye1Closed();
  const std::vector<EyeMouthState> states = frame(next, settings, previous);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(states[i].eye1Blink, i == 1 || i == 5) << i;

  // A face (eyes closed) inserted before the open-eyed one: the open face
  // now sits at position 1 and is compared with what was there.
  std::vector<EyeMouthState> prev2;
  frame({FaceShape{}, eye1Closed()}, settings, prev2);
  const std::vector<EyeMouthState> shifted = frame({eye1Closed(), FaceShape{}}, settings, prev2);
  EXPECT_TRUE(shifted[0].eye1Blink);
  EXPECT_FALSE(shifted[1].eye1Blink);
}

}  // namespace
