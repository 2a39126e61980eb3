// The recognizer behind the aligner, with an echo model that hands back the
// input it was given: which faces get features, how many, and what bytes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_aligner.h"
#include "nimbo_detector_model.h"
#include "nimbo_face_analysis_model.h"
#include "nimbo_image_utils.h"
#include "nimbo_recognizer.h"
#include "nimbo_seer.h"

namespace {

using nimbo::Face;
using nimbo::Frame;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::face::Aligner;
using nimbo::face::Recognizer;
using nimbo::testing::ConstantModel;
using nimbo::testing::echoModel;

ModelSource sourceOf(std::vector<uint8_t> bytes) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = std::move(bytes);
  return s;
}

Frame noiseFrame(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 131 % 253);
  return Frame(pixels.data(), width, height, NIMBO_FRAME_RGB, 0, 0);
}

// A face with 106 points whose five measured points make a tilted template.
Face landmarkedFace(const Frame& frame, const cv::Rect& rect) {
  Face f;
  f.rect = rect;
  const cv::Rect region = frame.toUprightRect(nimbo::expandFaceRect(rect, 0.2f, 0.2f, 1.2f));
  f.points.assign(106, cv::Point2f(0, 0));
  const auto at = [&](const cv::Point2d& p) {
    return cv::Point2f(static_cast<float>(p.x * 1.3 + p.y * 0.1 + region.x),
                       static_cast<float>(p.y * 1.3 - p.x * 0.1 + region.y));
  };
  const auto& t = nimbo::face::FivePointFaceTemplate;
  f.points[72] = f.points[73] = at(t[0]);
  f.points[75] = f.points[76] = at(t[1]);
  f.points[46] = at(t[2]);
  f.points[84] = at(t[3]);
  f.points[90] = at(t[4]);
  return f;
}

TEST(Recognizer, AlignedFacesGetTheirCropBytesAsFeatures) {
  const Frame frame = noiseFrame(320, 240);
  const ModelSource source = sourceOf(echoModel({1, 112, 112, 3}));
  Aligner aligner;
  Recognizer recognizer;
  aligner.init({}, nullptr);
  recognizer.init({}, &source);

  FrameResult result;
  result.faces = {landmarkedFace(frame, cv::Rect(100, 60, 110, 120)), Face{}};
  result.faces[1].rect = cv::Rect(20, 20, 60, 60);
  ASSERT_TRUE(aligner.process(frame, result));
  ASSERT_TRUE(recognizer.process(frame, result));

  const Face& first = result.faces[0];
  ASSERT_EQ(first.alignedCrop.size(), cv::Size(112, 112));
  ASSERT_EQ(first.feature.size(), Recognizer::kFeatureSize);
  const cv::Mat crop = first.alignedCrop.isContinuous() ? first.alignedCrop : first.alignedCrop.clone();
  for (size_t i = 0; i < Recognizer::kFeatureSize; ++i) {
    ASSERT_EQ(first.feature[i], static_cast<float>(crop.data[i])) << i;
  }
  EXPECT_TRUE(result.faces[1].feature.empty());

  // A second run appends.
  ASSERT_TRUE(recognizer.process(frame, result));
  ASSERT_EQ(result.faces[0].feature.size(), 2 * Recognizer::kFeatureSize);
  EXPECT_EQ(result.faces[0].feature[512], result.faces[0].feature[0]);
}

TEST(Recognizer, CropsSmallerThanTheInputAreSkipped) {
  const ModelSource source = sourceOf(echoModel({1, 112, 112, 3}));
  Recognizer recognizer;
  recognizer.init({}, &source);
  recognizer.ensureInterpreters(0);  // a run would raise
  FrameResult result;
  result.faces.resize(2);
  result.faces[0].alignedCrop = cv::Mat(50, 60, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(recognizer.process(noiseFrame(16, 16), result));
  EXPECT_TRUE(result.faces[0].feature.empty());
  EXPECT_TRUE(result.faces[1].feature.empty());

  // A larger (unwarped) crop gives its first bytes; a failed run raises.
  result.faces[0].alignedCrop = cv::Mat(130, 120, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_THROW(recognizer.process(noiseFrame(16, 16), result), std::runtime_error);
  recognizer.ensureInterpreters(1);
  ASSERT_TRUE(recognizer.process(noiseFrame(16, 16), result));
  ASSERT_EQ(result.faces[0].feature.size(), Recognizer::kFeatureSize);
  EXPECT_EQ(result.faces[0].feature[0], 1.0f);
  EXPECT_EQ(result.faces[0].feature[1], 2.0f);
  EXPECT_EQ(result.faces[0].feature[2], 3.0f);
}

TEST(Recognizer, ModelsOutsideTheContractAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> model;
  };
  ConstantModel shortOutput;
  shortOutput.input = {1, 112, 112, 3};
  shortOutput.output = {1, 511};
  Case cases[] = {
      {"511 outputs", shortOutput.build()},
      {"two-dimensional input", echoModel({1, 37632})},
  };
  for (Case& c : cases) {
    const ModelSource source = sourceOf(std::move(c.model));
    Recognizer recognizer;
    try {
      recognizer.init({}, &source);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid recognition model.") << c.what;
    }
  }
}

}  // namespace
