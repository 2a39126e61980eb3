// The mask classifier with generated models: the threshold, boxes outside
// the picture, the model contract and failed runs.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector_model.h"
#include "nimbo_face_analysis_model.h"
#include "nimbo_mask_classifier.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::face::MaskClassifier;
using nimbo::testing::ConstantModel;
using nimbo::testing::solidFrame;

ModelSource sourceOf(std::vector<uint8_t> bytes) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = std::move(bytes);
  return s;
}

ModelSource scoreModel(float score) {
  ConstantModel m;
  m.values = {score};
  return sourceOf(m.build());
}

Face faceAt(const cv::Rect& rect, bool flag = false) {
  Face f;
  f.rect = rect;
  f.maskFlag = flag;
  return f;
}

TEST(MaskClassifier, ScoreAtLeastTheThresholdMeansMask) {
  struct Case {
    float score;
    bool flag;
  };
  const Case cases[] = {{0.45f, true}, {0.4499f, false}, {0.9f, true}, {0.0f, false}};
  for (const Case& c : cases) {
    const ModelSource source = scoreModel(c.score);
    MaskClassifier stage;
    stage.init({}, &source);
    FrameResult result;
    result.faces = {faceAt({10, 10, 50, 50}, !c.flag), faceAt({-20, -20, 40, 40}, !c.flag)};
    EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), result));
    EXPECT_EQ(result.faces[0].maskFlag, c.flag) << c.score;
    EXPECT_EQ(result.faces[1].maskFlag, c.flag) << c.score;  // partly inside
  }
}

TEST(MaskClassifier, BoxesOutsideThePictureCostNoRun) {
  const ModelSource source = scoreModel(0.0f);
  MaskClassifier stage;
  stage.init({}, &source);
  // Without an interpreter any run would raise.
  stage.ensureInterpreters(0);
  FrameResult result;
  result.faces = {faceAt({500, 10, 50, 50}, true), faceAt({-60, -60, 50, 50}, true)};
  EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), result));
  EXPECT_TRUE(result.faces[0].maskFlag);
  EXPECT_TRUE(result.faces[1].maskFlag);

  FrameResult none;
  EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), none));
}

TEST(MaskClassifier, FailedRunRaises) {
  const ModelSource source = scoreModel(0.9f);
  MaskClassifier stage;
  stage.init({}, &source);
  stage.ensureInterpreters(0);
  FrameResult result;
  result.faces = {faceAt({10, 10, 50, 50})};
  EXPECT_THROW(stage.process(solidFrame(160, 120, 80, 80, 80), result), std::runtime_error);
  EXPECT_FALSE(result.faces[0].maskFlag);
}

TEST(MaskClassifier, ModelsOutsideTheContractAreRefused) {
  struct Case {
    const char* what;
    std::vector<int> input;
    std::vector<int> output;
  };
  const Case cases[] = {
      {"one channel", {1, 32, 32, 1}, {1, 1}},
      {"four channels", {1, 32, 32, 4}, {1, 1}},
      {"three dimensions", {32, 32, 3}, {1, 1}},
      {"batch of two", {2, 32, 32, 3}, {1, 1}},
  };
  for (const Case& c : cases) {
    ConstantModel m;
    m.input = c.input;
    m.output = c.output;
    const ModelSource source = sourceOf(m.build());
    MaskClassifier stage;
    try {
      stage.init({}, &source);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid mask classification model.") << c.what;
    }
  }
}

}  // namespace
