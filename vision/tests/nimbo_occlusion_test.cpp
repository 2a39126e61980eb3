// The occlusion stage with generated models: either the mask repeats the red
// channel of the crop, or it is a fixed ramp over the model's columns (value
// = column / 255), which tells the faces' masks apart where they overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "nimbo_runtime_setting.h"
#include "nimbo_segment_model.h"
#include "segment/nimbo_occlusion.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::RuntimeSetting;
using nimbo::StageOptions;
using nimbo::face::Occlusion;
using nimbo::testing::bytesSource;
using nimbo::testing::pointwiseModel;
using nimbo::testing::solidRgbFrame;

constexpr float k1 = 1.0f / 255.0f;

ModelSource redModel(int s) { return bytesSource(pointwiseModel(s, s, 3, {{k1, 0, 0}})); }

// Output (y, x) = x / 255 whatever the input.
ModelSource rampModel(int s) {
  tflite_testing::ModelSpec spec;
  const int in = spec.AddTensor({"image", {1, s, s, 3}});
  tflite_testing::TensorSpec w("w", {1, 1, 1, 3});
  w.data = {0, 0, 0};
  const int wi = spec.AddTensor(w);
  tflite_testing::TensorSpec b("b", {1});
  b.data = {0};
  const int bi = spec.AddTensor(b);
  const int zero = spec.AddTensor({"zero", {1, s, s, 1}});
  tflite_testing::TensorSpec ramp("ramp", {1, s, s, 1});
  for (int y = 0; y < s; ++y) {
    for (int x = 0; x < s; ++x) ramp.data.push_back(static_cast<float>(x) / 255.0f);
  }
  const int ri = spec.AddTensor(ramp);
  const int out = spec.AddTensor({"mask", {1, s, s, 1}});
  spec.ops.push_back(tflite_testing::OpSpec{"CONV_2D", {in, wi, bi}, {zero}});
  spec.ops.push_back(tflite_testing::OpSpec{"ADD", {zero, ri}, {out}});
  spec.inputs = {in};
  spec.outputs = {out};
  return bytesSource(tflite_testing::BuildModel(spec));
}

class OcclusionProbe : public Occlusion {
 public:
  OcclusionProbe() : Occlusion(std::make_shared<RuntimeSetting>(), "Occlusion") {}
  const float* input(size_t i = 0) { return interpreter(i).typed_input_tensor<float>(0); }
};

Face faceAt(const cv::Rect& rect) {
  Face face;
  face.rect = rect;
  return face;
}

uint8_t at(const nimbo::Segment& s, int x, int y) {
  return s.data[static_cast<size_t>(y) * s.width + x];
}

TEST(Occlusion, CropPlacedInTheModelInput) {
  const nimbo::Frame frame = solidRgbFrame(640, 480, 200, 0, 0);
  EXPECT_EQ(Occlusion::cropRect(frame, faceAt({100, 100, 80, 100})), cv::Rect(70, 69, 140, 140));
  {
    const ModelSource source = redModel(256);
    OcclusionProbe stage;
    stage.init({}, &source);
    FrameResult r;
    r.faces = {faceAt({100, 100, 80, 100})};
    ASSERT_TRUE(stage.process(frame, r));
    const float* in = stage.input();
    const auto red = [&](int y, int x) { return in[(static_cast<size_t>(y) * 256 + x) * 3]; };
    EXPECT_EQ(red(57, 100), 0.0f);
    EXPECT_EQ(red(58, 100), 200.0f);
    EXPECT_EQ(red(197, 100), 200.0f);
    EXPECT_EQ(red(198, 100), 0.0f);
    EXPECT_EQ(red(100, 57), 0.0f);
    EXPECT_EQ(red(100, 58), 200.0f);
    EXPECT_EQ(red(100, 197), 200.0f);
    EXPECT_EQ(red(100, 198), 0.0f);
    // The composite: the face's crop, at the crop's place in the frame.
    ASSERT_EQ(r.occlusionSegment.width, 640);
    ASSERT_EQ(r.occlusionSegment.height, 480);
    EXPECT_EQ(at(r.occlusionSegment, 70, 69), 200);
    EXPECT_EQ(at(r.occlusionSegment, 209, 208), 200);
    EXPECT_EQ(at(r.occlusionSegment, 69, 100), 0);
    EXPECT_EQ(at(r.occlusionSegment, 210, 100), 0);
    EXPECT_EQ(std::count(r.occlusionSegment.data.begin(), r.occlusionSegment.data.end(), 200),
              140 * 140);
  }
  {
    const ModelSource source = redModel(128);
    OcclusionProbe stage;
    stage.init({}, &source);
    FrameResult r;
    r.faces = {faceAt({100, 100, 80, 100})};
    ASSERT_TRUE(stage.process(frame, r));
    EXPECT_EQ(stage.input()[0], 200.0f);  // reduced to 128 × 128: no border
    EXPECT_EQ(at(r.occlusionSegment, 70, 69), 200);
  }
}

TEST(Occlusion, OverlappingFacesKeepTheLargerValue) {
  const ModelSource source = rampModel(256);
  const nimbo::Frame frame = solidRgbFrame(640, 480, 9, 9, 9);
  // Crops (70, 69, 140, 140) and (120, 69, 140, 140), both at column 58 of the
  // input: at frame column x, face A gives x − 12 and face B x − 62.
  const Face a = faceAt({100, 100, 80, 100});
  const Face b = faceAt({150, 100, 80, 100});
  for (const auto& faces : {std::vector<Face>{a, b}, std::vector<Face>{b, a}}) {
    OcclusionProbe stage;
    stage.init({{"occlusion_threshold", "0"}}, &source);
    FrameResult r;
    r.faces = faces;
    ASSERT_TRUE(stage.process(frame, r));
    EXPECT_EQ(at(r.occlusionSegment, 100, 100), 88);   // A alone
    EXPECT_EQ(at(r.occlusionSegment, 150, 100), 138);  // both: A's is larger
    EXPECT_EQ(at(r.occlusionSegment, 230, 100), 168);  // B alone
  }
}

TEST(Occlusion, SixFacesMatchTheFacesOneByOne) {
  const ModelSource source = rampModel(128);
  const nimbo::Frame frame = solidRgbFrame(640, 480, 9, 9, 9);
  std::vector<Face> faces;
  for (int i = 0; i < 6; ++i) faces.push_back(faceAt({40 + 70 * i, 80 + 30 * i, 90, 110}));
  cv::Mat expected = cv::Mat::zeros(480, 640, CV_8UC1);
  for (const Face& face : faces) {
    OcclusionProbe single;
    single.init({{"occlusion_threshold", "0"}}, &source);
    FrameResult r;
    r.faces = {face};
    single.process(frame, r);
    cv::max(expected, cv::Mat(480, 640, CV_8UC1, r.occlusionSegment.data.data()), expected);
  }
  OcclusionProbe stage;
  stage.init({{"occlusion_threshold", "0"}}, &source);
  for (int round = 0; round < 3; ++round) {
    FrameResult r;
    r.faces = faces;
    ASSERT_TRUE(stage.process(frame, r));
    EXPECT_EQ(stage.interpreterCount(), 4u);
    const cv::Mat got(480, 640, CV_8UC1, r.occlusionSegment.data.data());
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
  }
}

TEST(Occlusion, SegmentWithoutFacesOrCrops) {
  const ModelSource source = redModel(64);
  const nimbo::Frame frame = solidRgbFrame(64, 48, 200, 0, 0);
  for (const bool invert : {false, true}) {
    OcclusionProbe stage;
    stage.init({{"invert", invert ? "true" : "false"}}, &source);
    FrameResult none;
    ASSERT_TRUE(stage.process(frame, none));
    EXPECT_EQ(none.occlusionSegment.width, 0);
    EXPECT_TRUE(none.occlusionSegment.data.empty());
    FrameResult missing;
    missing.faces = {faceAt({-500, -500, 50, 50}), faceAt({900, 10, 20, 20})};
    ASSERT_TRUE(stage.process(frame, missing));
    ASSERT_EQ(missing.occlusionSegment.data.size(), 64u * 48u);
    for (const uint8_t v : missing.occlusionSegment.data) ASSERT_EQ(v, invert ? 255 : 0);
  }
}

TEST(Occlusion, ThresholdAndFlip) {
  const ModelSource source = redModel(256);
  const nimbo::Frame frame = solidRgbFrame(640, 480, 1, 0, 0);
  struct Case {
    const char* threshold;
    const char* flip;
    int x;  // a column inside the face's crop
    uint8_t expected;
  };
  const Case cases[] = {{"0", "false", 100, 1},  {"1", "false", 100, 0},  {"7", "false", 100, 0},
                        {"0", "true", 100, 0},   {"0", "true", 539, 1}};
  for (const Case& c : cases) {
    OcclusionProbe stage;
    stage.init({{"occlusion_threshold", c.threshold}, {"flip", c.flip}}, &source);
    FrameResult r;
    r.faces = {faceAt({100, 100, 80, 100})};
    ASSERT_TRUE(stage.process(frame, r));
    EXPECT_EQ(at(r.occlusionSegment, c.x, 100), c.expected) << c.threshold << c.flip << c.x;
  }
  // A crop past the right edge draws only its inside part.
  OcclusionProbe stage;
  stage.init({{"occlusion_threshold", "0"}}, &source);
  FrameResult r;
  r.faces = {faceAt({600, 100, 80, 100})};
  ASSERT_TRUE(stage.process(frame, r));
  EXPECT_EQ(at(r.occlusionSegment, 639, 150), 1);
}

TEST(Occlusion, ModelContractAndOptions) {
  const std::vector<ModelSource> models = {
      bytesSource(pointwiseModel(64, 32, 3, {{k1, 0, 0}})),
      bytesSource(pointwiseModel(32, 32, 3, {{k1, 0, 0}, {k1, 0, 0}})),
      bytesSource(pointwiseModel(32, 32, 4, {{k1, 0, 0, 0}})),
  };
  for (const ModelSource& source : models) {
    OcclusionProbe stage;
    try {
      stage.init({}, &source);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid occlusion model.");
    }
  }
  const ModelSource source = redModel(32);
  OcclusionProbe stage;
  EXPECT_THROW(stage.init({{"occlusion_threshold", "high"}}, &source), std::invalid_argument);
  OcclusionProbe defaults;
  defaults.init({{"flip", "1"}}, &source);
  EXPECT_EQ(defaults.occlusionThreshold(), 0.3f);
  EXPECT_FALSE(defaults.flip());
  EXPECT_EQ(defaults.name(), "Occlusion");
}

}  // namespace
