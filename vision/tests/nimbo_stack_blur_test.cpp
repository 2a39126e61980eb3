// The stack blur against an independent NumPy model (direct weighted sums,
// the published division table, replicated borders), byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "segment/nimbo_stack_blur.h"

namespace {

using nimbo::segment::stackBlur;
using nimbo::segment::stackBlurDivisor;

TEST(StackBlur, AgreesWithTheNumPyModel) {
  std::ifstream in(NIMBO_STACK_BLUR_MODEL_FILE);
  ASSERT_TRUE(in) << NIMBO_STACK_BLUR_MODEL_FILE;
  int rows, cols, channels, kw, kh;
  int cases = 0;
  while (in >> rows >> cols >> channels >> kw >> kh) {
    cv::Mat image(rows, cols, CV_8UC(channels)), expected(rows, cols, CV_8UC(channels));
    for (cv::Mat* m : {&image, &expected}) {
      for (size_t i = 0; i < m->total() * channels; ++i) {
        int v;
        in >> v;
        m->data[i] = static_cast<uint8_t>(v);
      }
    }
    ASSERT_TRUE(in);
    cv::Mat out;
    stackBlur(image, out, cv::Size(kw, kh));
    ASSERT_EQ(out.size(), image.size());
    ASSERT_EQ(out.type(), image.type());
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0)
        << rows << "x" << cols << "x" << channels << " kernel " << kw << "x" << kh;
    // In place gives the same bytes.
    cv::Mat inPlace = image.clone();
    stackBlur(inPlace, inPlace, cv::Size(kw, kh));
    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
    ++cases;
  }
  EXPECT_GE(cases, 50);
}

TEST(StackBlur, DivisionTableStandsForTheWeightTotal) {
  // The multiplier keeps at least 8 significant bits, and for every sum of
  // weighted 8-bit values the quotient is floor(sum / total) or one below.
  for (int r = 0; r < 300; ++r) {
    const auto d = stackBlurDivisor(r);
    const uint64_t total = static_cast<uint64_t>(r + 1) * (r + 1);
    EXPECT_GT(d.mul, 256u);
    EXPECT_LE(d.mul, 512u);
    for (const uint64_t v : {uint64_t{0}, uint64_t{1}, 255 * total / 2, 255 * total}) {
      const uint64_t q = (v * d.mul) >> d.shift;
      EXPECT_LE(q, 255u);
      EXPECT_LE(v / total, q + 1) << r;
      EXPECT_LE(q, v / total + 1) << r;
    }
    EXPECT_EQ((255 * total * d.mul) >> d.shift, 255u) << r;  // a flat 255 stays 255
  }
}

TEST(StackBlur, RefusesOtherImagesAndKernels) {
  const cv::Mat bytes(4, 4, CV_8UC1, cv::Scalar(9));
  cv::Mat out;
  EXPECT_THROW(stackBlur(cv::Mat(4, 4, CV_16UC1), out, cv::Size(3, 3)), std::invalid_argument);
  EXPECT_THROW(stackBlur(bytes, out, cv::Size(4, 3)), std::invalid_argument);
  EXPECT_THROW(stackBlur(bytes, out, cv::Size(3, 0)), std::invalid_argument);
  EXPECT_THROW(stackBlur(bytes, out, cv::Size(-1, 3)), std::invalid_argument);
  stackBlur(cv::Mat(0, 0, CV_8UC1), out, cv::Size(19, 19));
  EXPECT_TRUE(out.empty());
  // A flat picture stays flat, also with a kernel far larger than itself.
  stackBlur(bytes, out, cv::Size(101, 19));
  EXPECT_EQ(cv::countNonZero(out != 9), 0);
  // A view into a larger picture reads only its own pixels.
  cv::Mat big(10, 10, CV_8UC3, cv::Scalar(200, 200, 200));
  big(cv::Rect(2, 2, 5, 5)).setTo(cv::Scalar(7, 7, 7));
  stackBlur(big(cv::Rect(2, 2, 5, 5)), out, cv::Size(19, 19));
  EXPECT_EQ(cv::norm(out, cv::Mat(5, 5, CV_8UC3, cv::Scalar(7, 7, 7)), cv::NORM_INF), 0.0);
}

}  // namespace
