// The whole-frame segmentation helpers: the frame region in model tensors,
// the previous mask as an input plane, probability maps to bytes, the gamma
// correction, the output size and the soft edge.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "segment/nimbo_mask_post.h"
#include "segment/nimbo_stack_blur.h"

namespace {

using namespace nimbo::segment;

TEST(ModelRegion, LetterboxedFrames) {
  struct Case {
    cv::Rect padding;
    cv::Size model;
    cv::Rect expected;
  };
  const Case cases[] = {
      {{0, 80, 640, 480}, {256, 256}, {0, 32, 256, 192}},   // landscape in a square
      {{80, 0, 480, 640}, {256, 256}, {32, 0, 192, 256}},   // portrait: scale by height
      {{0, 0, 640, 480}, {320, 240}, {0, 0, 320, 240}},     // same aspect
      {{0, 10, 100, 100}, {50, 50}, {0, 5, 50, 45}},        // clipped to the tensor
      {{0, 1, 4, 2}, {8, 8}, {0, 2, 8, 4}},                 // 0.5 × 4 = 2 exactly
      {{0, 0, 0, 0}, {8, 8}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(modelRegion(c.padding, c.model), c.expected) << c.padding;
  }
  // Corners round to nearest with ties to even: 5 × 0.5 = 2.5 → 2, 7 × 0.5 → 4.
  EXPECT_EQ(modelRegion({0, 5, 16, 2}, {8, 8}), cv::Rect(0, 2, 8, 2));
}

TEST(CentreInPlane, SplitsTheBorders) {
  const cv::Mat mask(3, 4, CV_8UC1, cv::Scalar(9));
  const cv::Mat plane = centreInPlane(mask, cv::Size(9, 6));
  ASSERT_EQ(plane.size(), cv::Size(9, 6));
  // 5 spare columns: 2 left, 3 right; 3 spare rows: 1 above, 2 below.
  EXPECT_EQ(cv::boundingRect(plane), cv::Rect(2, 1, 4, 3));
  EXPECT_EQ(cv::countNonZero(plane), 12);
  // Two channels stay two channels; a larger mask gives its centre.
  const cv::Mat two(2, 2, CV_8UC2, cv::Scalar(1, 2));
  EXPECT_EQ(centreInPlane(two, cv::Size(4, 4)).type(), CV_8UC2);
  cv::Mat big(6, 6, CV_8UC1, cv::Scalar(0));
  big.at<uint8_t>(2, 2) = 5;
  EXPECT_EQ(centreInPlane(big, cv::Size(2, 2)).at<uint8_t>(0, 0), 5);
}

TEST(ProbabilitiesToMask, LimitsScalesAndRounds) {
  const std::vector<float> map = {-1.0f, 0.0f,  0.5f, 1.0f,  7.0f,    0.25f,
                                  0.1f,  0.2f,  0.3f, 0.4f,  0.002f,  0.998f};
  // 2 rows × 3 columns × 2 channels; the region is the right two columns.
  const cv::Mat mask = probabilitiesToMask(map.data(), 2, 3, 2, cv::Rect(1, 0, 2, 2));
  ASSERT_EQ(mask.type(), CV_8UC2);
  ASSERT_EQ(mask.size(), cv::Size(2, 2));
  EXPECT_EQ(mask.at<cv::Vec2b>(0, 0), cv::Vec2b(128, 255));  // 127.5 → 128 (even)
  EXPECT_EQ(mask.at<cv::Vec2b>(0, 1), cv::Vec2b(255, 64));   // 7 limited; 63.75 → 64
  EXPECT_EQ(mask.at<cv::Vec2b>(1, 1), cv::Vec2b(1, 254));
}

TEST(GammaCorrection, TableAndDarkPictures) {
  const auto identity = gammaTable(1.0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[i], i);
  const auto table = gammaTable(0.49);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 255);
  EXPECT_EQ(table[64], static_cast<int>(std::nearbyint(255.0 * std::pow(64 / 255.0, 0.49))));

  // Brightness 29.9 (30 samples of 300 one lower) is dark for a minimum of 30.
  cv::Mat dark(10, 10, CV_8UC3, cv::Scalar(30, 30, 30));
  for (int i = 0; i < 10; ++i) dark.at<cv::Vec3b>(i, 0) = cv::Vec3b(29, 29, 29);
  cv::Mat picture = dark.clone();
  EXPECT_TRUE(correctDarkPicture(picture, 0.49, 30));
  EXPECT_EQ(picture.at<cv::Vec3b>(5, 5)[0], table[30]);
  cv::Mat even(10, 10, CV_8UC3, cv::Scalar(30, 30, 30));
  EXPECT_FALSE(correctDarkPicture(even, 0.49, 30));
  EXPECT_EQ(even.at<cv::Vec3b>(5, 5)[0], 30);

  // Gamma 1: only the 5 × 5 median filter acts; one bright pixel goes.
  cv::Mat speck(10, 10, CV_8UC3, cv::Scalar(5, 5, 5));
  speck.at<cv::Vec3b>(4, 4) = cv::Vec3b(250, 250, 250);
  EXPECT_TRUE(correctDarkPicture(speck, 1.0, 30));
  EXPECT_EQ(cv::countNonZero(speck.reshape(1) != 5), 0);
}

TEST(ResizeToLongSide, KeepsTheUprightAspect) {
  struct Case {
    int k, uprightW, uprightH;
    cv::Size expected;
  };
  const Case cases[] = {{5, 640, 480, {10, 7}},     {360, 480, 640, {270, 360}},
                        {360, 640, 480, {360, 270}}, {100, 500, 500, {100, 100}},
                        {10, 10000, 10, {10, 1}}};
  const cv::Mat mask(192, 256, CV_8UC1, cv::Scalar(40));
  for (const Case& c : cases) {
    EXPECT_EQ(resizeToLongSide(mask, c.k, c.uprightW, c.uprightH).size(), c.expected) << c.k;
  }
}

TEST(EnhanceEdges, SizeThresholdAndSoftEdge) {
  // Without an output size: 640 on the longer side.
  for (const auto& [in, out] : std::vector<std::pair<cv::Size, cv::Size>>{
           {{256, 192}, {640, 480}}, {{192, 256}, {480, 640}}, {{100, 100}, {640, 640}}}) {
    cv::Mat mask(in, CV_8UC1, cv::Scalar(200));
    enhanceEdges(mask, 0, 0.0f);
    EXPECT_EQ(mask.size(), out);
    EXPECT_EQ(cv::countNonZero(mask != 255), 0);
  }
  // With an output size the size stays; a hard step keeps a soft edge.
  cv::Mat step(40, 60, CV_8UC1, cv::Scalar(0));
  step(cv::Rect(30, 0, 30, 40)).setTo(250);
  cv::Mat mask = step.clone();
  enhanceEdges(mask, 60, 0.0f);
  ASSERT_EQ(mask.size(), cv::Size(60, 40));
  EXPECT_EQ(mask.at<uint8_t>(20, 5), 0);
  EXPECT_EQ(mask.at<uint8_t>(20, 55), 255);
  // The same steps by hand: stack blur, cut at 102, 3 × 3 Gaussian.
  cv::Mat expected;
  stackBlur(step, expected, cv::Size(19, 19));
  cv::threshold(expected, expected, 102, 255, cv::THRESH_BINARY);
  cv::GaussianBlur(expected, expected, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
  EXPECT_EQ(cv::norm(mask, expected, cv::NORM_INF), 0.0);
  // A threshold of 0.9 (229.5) cuts where 0.4 would not.
  cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(200));
  enhanceEdges(grey, 20, 0.9f);
  EXPECT_EQ(cv::countNonZero(grey), 0);
}

}  // namespace
