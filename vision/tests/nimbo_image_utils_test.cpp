// Image and rectangle helpers: the integer and float rules on known values,
// and letterbox staying inside its target for any region.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "nimbo_frame.h"
#include "nimbo_image_utils.h"
#include "nimbo_seer.h"

namespace {

using namespace nimbo;

cv::Mat mask1x1(uint8_t v) { return cv::Mat(1, 1, CV_8UC1, cv::Scalar(v)); }

TEST(BlendMasks, WeightRisesWithDistanceFromThreshold) {
  struct Case {
    uint8_t current, previous, expected;
  };
  const Case cases[] = {
      {76, 200, 199},  // just below 76.5: g ≈ 0.00004
      {255, 0, 255},   // far above: the current value
      {0, 255, 0},     // far below: the current value
      {153, 0, 28},    // d = 76.5 / 178.5, g ≈ 0.1837, 0.1837 × 153 = 28.1
      {40, 100, 86},   // d = 36.5 / 76.5, g ≈ 0.2276: 0.7724 × 100 + 0.2276 × 40 = 86.3
  };
  for (const Case& c : cases) {
    const cv::Mat out = blendMasks(mask1x1(c.current), mask1x1(c.previous), 0.3);
    EXPECT_EQ(out.at<uint8_t>(0, 0), c.expected) << int(c.current) << "/" << int(c.previous);
  }
}

TEST(BlendMasks, MismatchedMasksGiveTheCurrentMaskItself) {
  const cv::Mat current(4, 6, CV_8UC1, cv::Scalar(9));
  const cv::Mat mismatches[] = {cv::Mat(4, 5, CV_8UC1), cv::Mat(3, 6, CV_8UC1),
                                cv::Mat(4, 6, CV_8UC3), cv::Mat()};
  for (const cv::Mat& previous : mismatches) {
    EXPECT_EQ(blendMasks(current, previous, 0.3).data, current.data);
  }
}

TEST(BlendMasks, EveryByteOfMultiChannelAndNonContinuousMasks) {
  cv::Mat bigCurrent(6, 8, CV_8UC3, cv::Scalar(255, 0, 76));
  cv::Mat previous(4, 5, CV_8UC3, cv::Scalar(10, 20, 200));
  const cv::Mat current = bigCurrent(cv::Rect(1, 1, 5, 4));  // not continuous
  const cv::Mat out = blendMasks(current, previous, 0.3);
  ASSERT_EQ(out.size(), current.size());
  ASSERT_EQ(out.type(), CV_8UC3);
  for (int r = 0; r < out.rows; ++r)
    for (int c = 0; c < out.cols; ++c) EXPECT_EQ(out.at<cv::Vec3b>(r, c), cv::Vec3b(255, 0, 199));
}

TEST(BlendMasks, ZeroThresholdKeepsThePreviousValueAtZero) {
  // 0/0 at the threshold: the value sits on it and keeps the previous one.
  EXPECT_EQ(blendMasks(mask1x1(0), mask1x1(90), 0.0).at<uint8_t>(0, 0), 90);
  EXPECT_EQ(blendMasks(mask1x1(255), mask1x1(90), 0.0).at<uint8_t>(0, 0), 255);
}

TEST(ThresholdToZero, ValuesBelowTheThresholdBecomeZero) {
  cv::Mat mask = (cv::Mat_<uint8_t>(1, 5) << 0, 127, 128, 200, 255);
  thresholdToZero(mask, 0.5);
  EXPECT_EQ(cv::countNonZero(mask != (cv::Mat_<uint8_t>(1, 5) << 0, 0, 128, 200, 255)), 0);
  cv::Mat exact = (cv::Mat_<uint8_t>(1, 2) << 50, 51);
  thresholdToZero(exact, 51.0 / 255.0);  // equal to the threshold stays
  EXPECT_EQ(exact.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(exact.at<uint8_t>(0, 1), 51);
}

TEST(ClampToRange, LimitsEveryElementAndKeepsTheType) {
  const cv::Mat values = (cv::Mat_<float>(1, 4) << -0.5f, 0.25f, 1.0f, 3.0f);
  const cv::Mat out = clampToRange(values, 0.0, 1.0);
  ASSERT_EQ(out.type(), CV_32FC1);
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(out.at<float>(0, 1), 0.25f);
  EXPECT_FLOAT_EQ(out.at<float>(0, 2), 1.0f);
  EXPECT_FLOAT_EQ(out.at<float>(0, 3), 1.0f);
}

TEST(RectHelpers, KnownValues) {
  EXPECT_EQ(squareExpandRect({100, 100, 40, 60}, 0.2f, 0.0f), cv::Rect(78, 88, 84, 84));
  // Wider than high, shifted up by 0.08 of the new height (int(84 × 0.08) = 6).
  EXPECT_EQ(squareExpandRect({100, 100, 60, 40}, 0.2f, 0.08f), cv::Rect(88, 72, 84, 84));
  // An odd difference leaves the box one pixel short of square.
  EXPECT_EQ(squareExpandRect({0, 0, 41, 60}, 0.0f, 0.0f), cv::Rect(-9, 0, 59, 60));

  EXPECT_EQ(centeredSquare({0, 0, 640, 480}), cv::Rect(80, 0, 480, 480));
  EXPECT_EQ(centeredSquare({33, 44, 100, 300}), cv::Rect(0, 100, 100, 100));

  EXPECT_EQ(expandFaceRect({0, 0, 100, 100}, 0.2f, 0.2f, 1.2f), cv::Rect(-20, -41, 140, 182));
  EXPECT_EQ(expandFaceRect({0, 0, 100, 150}, 0.2f, 0.2f, 1.2f), cv::Rect(-20, -30, 140, 210));

  EXPECT_EQ(padRect({10, 20, 100, 50}, 0.1f, 0.25f), cv::Rect(0, 8, 120, 74));
  EXPECT_EQ(padRect({10, 20, 19, 19}, 0.1f, 0.1f), cv::Rect(9, 19, 21, 21));  // truncated
}

TEST(ClipRectToImage, IntersectionOrAllZero) {
  const cv::Mat image(48, 64, CV_8UC1);
  EXPECT_EQ(clipRectToImage(image, {-10, -5, 20, 20}), cv::Rect(0, 0, 10, 15));
  EXPECT_EQ(clipRectToImage(image, {60, 40, 20, 20}), cv::Rect(60, 40, 4, 8));
  EXPECT_EQ(clipRectToImage(image, {64, 0, 5, 5}), cv::Rect());
  EXPECT_EQ(clipRectToImage(image, {10, 10, 0, 5}), cv::Rect());
  EXPECT_EQ(clipRectToImage(cv::Mat(), {0, 0, 5, 5}), cv::Rect());
}

TEST(LetterboxPadding, PlacesTheUprightFrameInTheModelsAspect) {
  std::vector<uint8_t> rgb(640 * 480 * 3);
  const Frame landscape(rgb.data(), 640, 480, NIMBO_FRAME_RGB, 0, 0);
  EXPECT_EQ(letterboxPadding(landscape, {256, 256}), cv::Rect(0, 80, 640, 480));
  EXPECT_EQ(letterboxPadding(landscape, {256, 144}), cv::Rect(106, 0, 640, 480));
  const Frame portrait(rgb.data(), 640, 480, NIMBO_FRAME_RGB, 270, 0);
  EXPECT_EQ(letterboxPadding(portrait, {256, 256}), cv::Rect(80, 0, 480, 640));
}

TEST(LimitLongSide, DownscalesOnlyTheLongerSide) {
  const cv::Mat landscape(720, 1280, CV_8UC1, cv::Scalar(3));
  EXPECT_EQ(limitLongSide(landscape, 640).size(), cv::Size(640, 360));
  const cv::Mat portrait(640, 480, CV_8UC1);
  EXPECT_EQ(limitLongSide(portrait, 640).data, portrait.data);
  EXPECT_EQ(limitLongSide(portrait, 320).size(), cv::Size(240, 320));
  const cv::Mat square(500, 500, CV_8UC3);
  EXPECT_EQ(limitLongSide(square, 100).size(), cv::Size(100, 100));
}

TEST(JoinPath, InsertsOneSeparator) {
  EXPECT_EQ(joinPath("", "model.tflite"), "model.tflite");
  EXPECT_EQ(joinPath("/opt/models", "model.tflite"), "/opt/models/model.tflite");
  EXPECT_EQ(joinPath("/opt/models/", "model.tflite"), "/opt/models//model.tflite");
}

TEST(Letterbox, RegionInsideIsScaledAsAWhole) {
  cv::Mat image(48, 64, CV_8UC3);
  cv::randu(image, 0, 255);
  const cv::Mat out = letterbox(image, {0, 0, 64, 48}, {32, 24});
  cv::Mat expected;
  cv::resize(image, expected, {32, 24}, 0, 0, cv::INTER_LINEAR);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(Letterbox, OutsideOfTheImageStaysBlack) {
  const cv::Mat image(40, 40, CV_8UC1, cv::Scalar(200));
  // The region's left half lies outside: the target's left half is black.
  const cv::Mat out = letterbox(image, {-40, 0, 80, 40}, {100, 50});
  ASSERT_EQ(out.size(), cv::Size(100, 50));
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 50, 50))), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(50, 0, 50, 50)) != 200), 0);
  // A region that misses the image gives the all-black target.
  const cv::Mat missed = letterbox(image, {100, 100, 20, 20}, {16, 16});
  EXPECT_EQ(missed.size(), cv::Size(16, 16));
  EXPECT_EQ(cv::countNonZero(missed), 0);
}

TEST(Letterbox, NeverWritesOutsideItsTarget) {
  // Random regions, many of which reach past the image or miss it; rounding of
  // the destination's offset and size must never leave the target (ASan and
  // OpenCV's own ROI checks catch it).
  cv::Mat image(37, 53, CV_8UC3, cv::Scalar(1, 2, 3));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(-80, 90), len(-5, 120), target(1, 67);
  for (int i = 0; i < 3000; ++i) {
    const cv::Rect region(pos(rng), pos(rng), len(rng), len(rng));
    const cv::Size size(target(rng), target(rng));
    const cv::Mat out = letterbox(image, region, size);
    ASSERT_EQ(out.size(), size);
    ASSERT_EQ(out.type(), image.type());
    if (clipRectToImage(image, region).empty()) {
      ASSERT_EQ(cv::countNonZero(out.reshape(1)), 0);
    }
  }
}

}  // namespace
