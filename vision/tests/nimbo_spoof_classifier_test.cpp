// The spoof classifier with generated models: score and flag, the enlarged
// crop and what reaches the model, the options and the model contract.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector_model.h"
#include "nimbo_face_analysis_model.h"
#include "nimbo_seer.h"
#include "nimbo_spoof_classifier.h"

namespace {

using nimbo::Face;
using nimbo::Frame;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::StageOptions;
using nimbo::face::SpoofClassifier;
using nimbo::testing::ConstantModel;
using nimbo::testing::solidFrame;

ModelSource sourceOf(std::vector<uint8_t> bytes) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = std::move(bytes);
  return s;
}

// The model has a single output value, the same whatever crop it is given, so a test can pick a
// score without caring about pixels.
ModelSource scoreModel(float score) {
  ConstantModel m;
  m.values = {score};
  return sourceOf(m.build());
}

// Opens the stage's first interpreter to the test. The returned pointer leads into that
// interpreter's own output tensor, so it may be read only while the stage is alive, and it shows
// the values of the latest run.
class SpoofProbe : public SpoofClassifier {
 public:
  const float* output() { return interpreters().front()->typed_output_tensor<float>(0); }
};

TEST(SpoofClassifier, ScoreIsOneMinusTheOutput) {
  struct Case {
    float output;
    float score;
    bool flag;
  };
  const Case cases[] = {
      {0.9f, 1.0f - 0.9f, true},
      {0.95f, 1.0f - 0.95f, false},
      {0.0f, 1.0f, true},
  };
  for (const Case& c : cases) {
    const ModelSource source = scoreModel(c.output);
    SpoofClassifier stage;
    stage.init({}, &source);
    FrameResult result;
    Face face;
    face.rect = cv::Rect(40, 30, 50, 50);
    result.faces = {face};
    EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), result));
    EXPECT_EQ(result.faces[0].spoofScore, c.score) << c.output;
    EXPECT_EQ(result.faces[0].spoofFlag, c.flag) << c.output;
  }
}

// The ratio is applied to each side of the box, in units of its width or height. At the default
// 0.5 the box (50, 60, 100, 80) gains 50 left and right and 40 above and below, giving (0, 20,
// 200, 160). At 1 it gains 100 and 80, giving (-50, -20, 300, 240): the region is not clipped to
// the frame.
TEST(SpoofClassifier, CropGrowsByTheRatio) {
  struct Case {
    const char* ratio;
    cv::Rect expected;
  };
  const Case cases[] = {
      {nullptr, cv::Rect(0, 20, 200, 160)},
      {"0", cv::Rect(50, 60, 100, 80)},
      {"1", cv::Rect(-50, -20, 300, 240)},
  };
  const ModelSource source = scoreModel(0.5f);
  const Frame frame = solidFrame(640, 480, 1, 2, 3);
  for (const Case& c : cases) {
    StageOptions options;
    // A null ratio leaves the key out altogether, which is how the default is reached.
    if (c.ratio != nullptr) options["spoof_pad_ratio"] = c.ratio;
    SpoofClassifier stage;
    stage.init(options, &source);
    EXPECT_EQ(stage.cropRegion(frame, cv::Rect(50, 60, 100, 80)), c.expected)
        << (c.ratio ? c.ratio : "default");
  }
}

TEST(SpoofClassifier, ModelSeesTheEnlargedCropUnscaled) {
  // An input 200 wide and 160 high takes the default crop of the box
  // (50, 60, 100, 80) without resizing; the echo model hands it back.
  const ModelSource source = sourceOf(nimbo::testing::echoModel({1, 200, 160, 3}));
  std::vector<uint8_t> pixels(320 * 240 * 3);
  // The values repeat every 251 bytes while a row is 960 bytes long, so neighbouring rows and
  // columns differ and a crop shifted by a pixel would not match.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 % 251);
  const Frame frame(pixels.data(), 320, 240, NIMBO_FRAME_RGB, 0, 0);
  SpoofProbe stage;
  stage.init({}, &source);
  FrameResult result;
  Face face;
  face.rect = cv::Rect(50, 60, 100, 80);
  result.faces = {face};
  ASSERT_TRUE(stage.process(frame, result));
  const cv::Mat expected = frame.crop(cv::Rect(0, 20, 200, 160));
  // The loop below walks the crop as one flat array, which is right only if its rows have no gaps
  // between them.
  ASSERT_TRUE(expected.isContinuous());
  const float* out = stage.output();
  for (size_t i = 0; i < expected.total() * 3; ++i) {
    ASSERT_EQ(out[i], static_cast<float>(expected.data[i])) << i;
  }
  // The score is taken from the first output value and is not clamped to 0..1: a first byte above
  // 1 gives a negative score.
  EXPECT_EQ(result.faces[0].spoofScore, 1.0f - static_cast<float>(expected.data[0]));
}

TEST(SpoofClassifier, OptionsAreReadAsFloatsPadRatioFirst) {
  const ModelSource source = scoreModel(0.5f);
  {
    SpoofClassifier stage;
    // Leading blanks are skipped and parsing stops at the first character that is no part of a
    // number, so "  0.3abc" reads as 0.3.
    stage.init({{"spoof_threshold", "  0.3abc"}, {"spoof_pad_ratio", "0.25"}}, &source);
    EXPECT_EQ(stage.spoofThreshold(), 0.3f);
    EXPECT_EQ(stage.spoofPadRatio(), 0.25f);
  }
  {
    SpoofClassifier stage;
    stage.init({}, &source);
    EXPECT_EQ(stage.spoofThreshold(), 0.1f);
    EXPECT_EQ(stage.spoofPadRatio(), 0.5f);
  }
  SpoofClassifier a;
  // Both options are bad, each in its own way: text without a number raises invalid_argument, a
  // number too large for a float raises out_of_range. The exception that arrives therefore tells
  // which option was read first, and swapping the two faults in the second case rules out a fixed
  // preference for one type.
  EXPECT_THROW(a.init({{"spoof_pad_ratio", "wide"}, {"spoof_threshold", "1e99"}}, &source),
               std::invalid_argument);
  SpoofClassifier b;
  EXPECT_THROW(b.init({{"spoof_pad_ratio", "1e99"}, {"spoof_threshold", "high"}}, &source),
               std::out_of_range);
}

TEST(SpoofClassifier, NoFacesOrBoxesOutsideRunNothing) {
  const ModelSource source = scoreModel(0.0f);
  SpoofClassifier stage;
  stage.init({}, &source);
  stage.ensureInterpreters(0);  // any run would raise
  FrameResult result;
  EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), result));
  Face face;
  face.rect = cv::Rect(400, 300, 20, 20);
  // A preset score that the model could not produce here (its output of 0 would give 1) shows that
  // a face outside the frame is left untouched.
  face.spoofScore = 0.25f;
  result.faces = {face};
  EXPECT_TRUE(stage.process(solidFrame(160, 120, 80, 80, 80), result));
  EXPECT_EQ(result.faces[0].spoofScore, 0.25f);

  // The counter-check: with the box moved inside the frame the same stage does raise, so the quiet
  // calls above really ran no model.
  result.faces[0].rect = cv::Rect(10, 10, 20, 20);
  EXPECT_THROW(stage.process(solidFrame(160, 120, 80, 80, 80), result), std::runtime_error);
}

TEST(SpoofClassifier, ModelsOutsideTheContractAreRefused) {
  // Each shape breaks one thing: a single channel instead of three, no batch dimension, and one
  // dimension too many.
  const std::vector<std::vector<int>> inputs = {{1, 32, 32, 1}, {32, 32, 3}, {1, 32, 32, 3, 1}};
  for (const auto& input : inputs) {
    ConstantModel m;
    m.input = input;
    const ModelSource source = sourceOf(m.build());
    SpoofClassifier stage;
    try {
      stage.init({}, &source);
      // ADD_FAILURE records the failure and goes on, so the remaining shapes are still tried.
      ADD_FAILURE() << input.size() << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid spoof classification model.");
    }
  }
}

}  // namespace
