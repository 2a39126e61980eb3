// The figure segmenter with generated 1 × 1 convolution models (the mask is a
// known weighted sum of the input channels) and with the real selfie models.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "nimbo_image_utils.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_seer.h"
#include "nimbo_segment_model.h"
#include "segment/nimbo_figure_segmenter.h"
#include "segment/nimbo_hair_skin_segmenter.h"
#include "segment/nimbo_mask_post.h"

namespace {

using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::RuntimeSetting;
using nimbo::StageOptions;
using nimbo::segment::FigureSegmenter;
using nimbo::testing::bytesSource;
using nimbo::testing::pointwiseModel;
using nimbo::testing::rgbFrame;
using nimbo::testing::solidRgbFrame;

constexpr float k1 = 1.0f / 255.0f;

// Output = red / 255: the mask repeats the red channel the model saw.
const std::vector<std::vector<float>> kRed = {{k1, 0, 0}};
// Red plus the previous-mask channel.
const std::vector<std::vector<float>> kRedAndMask = {{k1, 0, 0, k1}};

// Soft values, no resizing: the mask shows the model output as it is.
const StageOptions kPlain = {{"use_edge_enhancement", "false"},
                             {"use_gamma_correction", "false"}};

struct Fixture {
  explicit Fixture(const ModelSource& source, const StageOptions& options = kPlain)
      : settings(std::make_shared<RuntimeSetting>()), stage(settings) {
    stage.init(options, &source);
  }
  FrameResult process(const nimbo::Frame& frame) {
    FrameResult result;
    EXPECT_TRUE(stage.process(frame, result));
    return result;
  }
  std::shared_ptr<RuntimeSetting> settings;
  FigureSegmenter stage;
};

cv::Mat maskOf(const nimbo::Segment& s) {
  return cv::Mat(s.height, s.width, CV_8UC1, const_cast<uint8_t*>(s.data.data())).clone();
}

const ModelSource& redModel() {
  static const ModelSource source = bytesSource(pointwiseModel(256, 256, 3, kRed));
  return source;
}

TEST(FigureSegmenter, OptionsKeysAndModelSize) {
  Fixture f(redModel(), {});
  EXPECT_EQ(f.stage.name(), "FigureSegmenter");
  EXPECT_EQ(f.stage.inputSize(), cv::Size(256, 256));
  EXPECT_EQ(f.stage.threshold(), 0.0f);
  EXPECT_TRUE(f.stage.useGammaCorrection());
  EXPECT_EQ(f.stage.gamma(), 0.49);
  EXPECT_EQ(f.stage.gammaMinMean(), 30);
  EXPECT_TRUE(f.stage.useEdgeEnhancement());
  EXPECT_TRUE(f.stage.useAdaptiveFilter());
  EXPECT_EQ(f.settings->get(0), 0.5f);
  EXPECT_EQ(f.settings->get(4), 0.0f);

  // Registration never overwrites a value already there.
  f.settings->set(4, 77.0f, false);
  FigureSegmenter second(f.settings);
  second.init({}, &redModel());
  EXPECT_EQ(f.settings->get(4), 77.0f);

  Fixture parsed(redModel(), {{"figure_seg_threshold", "  0.25xyz"},
                              {"gamma", "0.7"},
                              {"gamma_min_mean", "12"},
                              {"flip", "TRUE"},
                              {"invert", "true"},
                              {"use_adaptive_filter", "1"}});
  EXPECT_EQ(parsed.stage.threshold(), 0.25f);
  EXPECT_EQ(parsed.stage.gamma(), 0.7);
  EXPECT_EQ(parsed.stage.gammaMinMean(), 12);
  EXPECT_FALSE(parsed.stage.flip());
  EXPECT_TRUE(parsed.stage.invert());
  EXPECT_FALSE(parsed.stage.useAdaptiveFilter());

  FigureSegmenter bad(std::make_shared<RuntimeSetting>());
  EXPECT_THROW(bad.init({{"gamma", "abc"}}, &redModel()), std::invalid_argument);
  EXPECT_THROW(bad.init({{"gamma_min_mean", "99999999999"}}, &redModel()), std::out_of_range);
  EXPECT_THROW(bad.init({{"figure_seg_threshold", "x"}}, &redModel()), std::invalid_argument);
}

TEST(FigureSegmenter, RefusesModelsOutsideItsContract) {
  tflite_testing::ModelSpec rank3;
  const int in = rank3.AddTensor({"image", {1, 4, 4, 3}});
  const int out = rank3.AddTensor({"flat", {1, 16, 3}});
  tflite_testing::OpSpec reshape{"RESHAPE", {in}, {out}};
  reshape.options.new_shape = {1, 16, 3};
  rank3.ops.push_back(reshape);
  rank3.inputs = {in};
  rank3.outputs = {out};
  const std::vector<std::vector<uint8_t>> models = {
      pointwiseModel(8, 8, 2, {{k1, k1}}),
      pointwiseModel(8, 8, 5, {{k1, 0, 0, 0, 0}}),
      tflite_testing::BuildModel(rank3),
  };
  for (const auto& bytes : models) {
    const ModelSource source = bytesSource(bytes);
    FigureSegmenter stage(std::make_shared<RuntimeSetting>());
    try {
      stage.init({}, &source);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid figure segmentation model.");
    }
  }
}

TEST(FigureSegmenter, RegionOfALandscapeFrame) {
  // 640 × 480 in a 256 × 256 model: the frame covers rows 32-223.
  Fixture f(redModel());
  const FrameResult r = f.process(solidRgbFrame(640, 480, 100, 7, 9));
  EXPECT_EQ(r.figureSegment.width, 256);
  EXPECT_EQ(r.figureSegment.height, 192);
  const cv::Mat mask = maskOf(r.figureSegment);
  EXPECT_EQ(cv::countNonZero(mask != 100), 0);  // no black letterbox rows inside
}

TEST(FigureSegmenter, OutputSizeFromRuntimeKey4) {
  struct Case {
    float key4;
    int width, height;  // upright frame
    int rotation;
    bool edges;
    cv::Size expected;
  };
  const Case cases[] = {
      {0.0f, 640, 480, 0, true, {640, 480}},   {5.0f, 640, 480, 0, true, {10, 7}},
      {5.0f, 640, 480, 0, false, {10, 7}},     {360.0f, 480, 640, 0, true, {270, 360}},
      {360.0f, 480, 640, 90, true, {270, 360}}, {-3.0f, 640, 480, 0, true, {640, 480}},
      {-3.0f, 640, 480, 0, false, {256, 192}}, {0.0f, 480, 640, 0, true, {480, 640}},
  };
  for (const Case& c : cases) {
    StageOptions options = {{"use_edge_enhancement", c.edges ? "true" : "false"}};
    Fixture f(redModel(), options);
    f.settings->set(4, c.key4, false);
    const cv::Mat upright(c.height, c.width, CV_8UC3, cv::Scalar(200, 0, 0));
    const FrameResult r = f.process(rgbFrame(upright, c.rotation));
    EXPECT_EQ(cv::Size(r.figureSegment.width, r.figureSegment.height), c.expected)
        << "key 4 " << c.key4 << " frame " << c.width << "x" << c.height;
    EXPECT_EQ(r.figureSegment.data.size(), c.expected.area());
  }
}

TEST(FigureSegmenter, ThresholdsWithAndWithoutEdges) {
  // Soft values stay without edge treatment and threshold 0; only zeros are zero.
  {
    Fixture f(redModel());
    const cv::Mat mask = maskOf(f.process(solidRgbFrame(640, 480, 1, 0, 0)).figureSegment);
    EXPECT_EQ(cv::countNonZero(mask != 1), 0);
  }
  // To-zero at threshold × 255: 127 is not above 127.5, 128 is.
  for (const int red : {127, 128}) {
    Fixture f(redModel(), {{"use_edge_enhancement", "false"}, {"use_gamma_correction", "false"},
                           {"figure_seg_threshold", "0.5"}});
    const cv::Mat mask = maskOf(f.process(solidRgbFrame(64, 48, red, 0, 0)).figureSegment);
    EXPECT_EQ(cv::countNonZero(mask != (red == 128 ? 128 : 0)), 0) << red;
  }
  // With edges, the default cut is 102: 102 gives an empty mask, 103 a full one.
  for (const int red : {102, 103}) {
    Fixture f(redModel(), {{"use_gamma_correction", "false"}});
    const cv::Mat mask = maskOf(f.process(solidRgbFrame(64, 48, red, 0, 0)).figureSegment);
    EXPECT_EQ(mask.size(), cv::Size(640, 480));
    EXPECT_EQ(cv::countNonZero(mask != (red == 103 ? 255 : 0)), 0) << red;
  }
}

TEST(FigureSegmenter, GammaCorrectionOfDarkPictures) {
  const auto redSeen = [](const StageOptions& options, int red) {
    Fixture f(redModel(), options);
    return maskOf(f.process(solidRgbFrame(64, 48, red, red, red)).figureSegment).at<uint8_t>(5, 5);
  };
  const StageOptions on = {{"use_edge_enhancement", "false"}};
  const std::array<uint8_t, 256> table = nimbo::segment::gammaTable(0.49);
  EXPECT_EQ(redSeen(on, 20), table[20]);
  EXPECT_GT(table[20], 20);
  EXPECT_EQ(redSeen(on, 30), 30);  // not darker than the minimum mean
  EXPECT_EQ(redSeen(kPlain, 20), 20);
  EXPECT_EQ(redSeen({{"use_edge_enhancement", "false"}, {"gamma", "1"}}, 20), 20);
}

TEST(FigureSegmenter, ThreeChannelModelNeverBlends) {
  Fixture f(redModel());
  f.process(solidRgbFrame(64, 48, 200, 0, 0));
  const cv::Mat mask = maskOf(f.process(solidRgbFrame(64, 48, 60, 0, 0)).figureSegment);
  EXPECT_FALSE(f.stage.maskChannel());
  EXPECT_EQ(cv::countNonZero(mask != 60), 0);
}

TEST(FigureSegmenter, FourChannelModelSeesAndBlendsThePreviousMask) {
  const ModelSource source = bytesSource(pointwiseModel(256, 256, 4, kRedAndMask));
  Fixture f(source);
  // First frame: a black fourth plane, nothing to blend.
  cv::Mat mask = maskOf(f.process(solidRgbFrame(640, 480, 100, 0, 0)).figureSegment);
  EXPECT_TRUE(f.stage.maskChannel());
  EXPECT_EQ(cv::countNonZero(mask != 100), 0);
  ASSERT_EQ(f.stage.previousMask().size(), cv::Size(256, 192));
  // Second frame: the 256 × 192 mask sits centred (32 black rows above and
  // below), exactly under the frame's region, so the model sees 50 + 100;
  // then 150 is blended with the previous 100 at 0.3.
  mask = maskOf(f.process(solidRgbFrame(640, 480, 50, 0, 0)).figureSegment);
  const cv::Mat expected = nimbo::blendMasks(cv::Mat(192, 256, CV_8UC1, cv::Scalar(150)),
                                             cv::Mat(192, 256, CV_8UC1, cv::Scalar(100)), 0.3);
  EXPECT_EQ(expected.at<uint8_t>(0, 0), 108);
  EXPECT_EQ(cv::countNonZero(mask != 108), 0);

  StageOptions noFilter = kPlain;
  noFilter["use_adaptive_filter"] = "false";
  Fixture g(source, noFilter);
  g.process(solidRgbFrame(640, 480, 100, 0, 0));
  mask = maskOf(g.process(solidRgbFrame(640, 480, 50, 0, 0)).figureSegment);
  EXPECT_EQ(cv::countNonZero(mask != 150), 0);
}

TEST(FigureSegmenter, FlipAndInvertComeBeforeTheThreshold) {
  // Left half red 200, right half 0.
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  picture(cv::Rect(0, 0, 320, 480)).setTo(cv::Scalar(200, 0, 0));
  struct Case {
    bool flip, invert;
    uint8_t left, right;  // far from the middle
  };
  const Case cases[] = {{false, false, 200, 0}, {true, false, 0, 200}, {false, true, 0, 255},
                        {true, true, 255, 0}};
  for (const Case& c : cases) {
    Fixture f(redModel(), {{"use_edge_enhancement", "false"},
                           {"use_gamma_correction", "false"},
                           {"figure_seg_threshold", "0.5"},
                           {"flip", c.flip ? "true" : "false"},
                           {"invert", c.invert ? "true" : "false"}});
    const cv::Mat mask = maskOf(f.process(rgbFrame(picture)).figureSegment);
    EXPECT_EQ(mask.at<uint8_t>(100, 10), c.left) << c.flip << c.invert;
    EXPECT_EQ(mask.at<uint8_t>(100, 245), c.right) << c.flip << c.invert;
    // The kept mask is the one before flipping and inverting.
    EXPECT_EQ(f.stage.previousMask().at<uint8_t>(100, 10), 200);
  }
}

TEST(FigureSegmenter, FrameThinnerThanOneModelPixel) {
  // 1 × 1000 in a 256 × 256 model: the region has no columns; the mask is empty.
  for (const char* edges : {"true", "false"}) {
    Fixture f(redModel(), {{"use_edge_enhancement", edges}, {"flip", "true"}, {"invert", "true"}});
    const FrameResult r = f.process(solidRgbFrame(1, 1000, 9, 9, 9));
    EXPECT_EQ(r.figureSegment.width * r.figureSegment.height, 0);
    EXPECT_TRUE(r.figureSegment.data.empty());
  }
}

TEST(FigureSegmenter, Key0ChangesNothing) {
  Fixture a(redModel(), {});
  Fixture b(redModel(), {});
  b.settings->set(0, 0.95f, false);
  EXPECT_EQ(b.settings->get(0), 0.95f);
  const nimbo::Frame frame = solidRgbFrame(64, 48, 150, 40, 40);
  EXPECT_EQ(a.process(frame).figureSegment.data, b.process(frame).figureSegment.data);
}

TEST(FigureSegmenter, FailedInvocationKeepsTheSegment) {
  // An input size below 1 in one direction.
  const ModelSource source = bytesSource(nimbo::testing::passThroughModel({1, 0, 8, 3}));
  FigureSegmenter stage(std::make_shared<RuntimeSetting>());
  stage.init({}, &source);
  FrameResult result;
  result.figureSegment.width = 3;
  try {
    stage.process(solidRgbFrame(8, 8, 1, 1, 1), result);
    FAIL() << "ran";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid input size for figure segmentation.");
  }
  EXPECT_EQ(result.figureSegment.width, 3);
}

// The engine through the exported functions: the registry entry, its keys.
TEST(FigureSegmenterInEngine, BuildsAndRegistersKeys) {
  const std::vector<uint8_t> model = pointwiseModel(64, 64, 3, kRed);
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  nimbo_seer_builder_add_model_data(builder, "FigureSegmenter", model.data(),
                                    static_cast<int32_t>(model.size()));
  nimbo_seer_builder_add_pipeline_graph_json(
      builder, R"([{"pipeline":[{"name":"FigureSegmenter","option":{"use_edge_enhancement":"false"}}]}])");
  nimbo_seer seer = nullptr;
  ASSERT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
  float value = -1.0f;
  nimbo_seer_get_runtime_option(seer, 0, &value);
  EXPECT_EQ(value, 0.5f);
  nimbo_seer_get_runtime_option(seer, 4, &value);
  EXPECT_EQ(value, 0.0f);
  nimbo_seer_set_runtime_option(seer, 4, 32.0f);
  nimbo_seer_get_runtime_option(seer, 4, &value);
  EXPECT_EQ(value, 32.0f);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
}

// The real selfie models on the astronaut picture.
class SelfieModels : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_ = cv::imread(kAstronaut, cv::IMREAD_COLOR);
    if (picture_.empty()) GTEST_SKIP() << kAstronaut << " is missing (python3-skimage)";
    cv::cvtColor(picture_, picture_, cv::COLOR_BGR2RGB);
  }
  static ModelSource model(const char* name) {
    ModelSource source;
    source.kind = ModelSource::kPath;
    source.path = std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name;
    return source;
  }
  static bool have(const char* name) {
    return std::filesystem::exists(std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name);
  }
  static constexpr const char* kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  cv::Mat picture_;
};

// The selfie models were trained on values 0 to 1, while the stages hand
// models the bytes unchanged: this probe scales its input down after the
// stage has written it, so the mask can be checked against the picture. It
// multiplies by the float nearest 1/255, the factor the derived model
// (selfie_segmentation_0_255) puts in front of the public one.
class ScaledInputFigureSegmenter : public FigureSegmenter {
 public:
  using FigureSegmenter::FigureSegmenter;
  void prepareInput(const nimbo::Frame& frame, const cv::Rect& padding) override {
    FigureSegmenter::prepareInput(frame, padding);
    TfLiteTensor* input = interpreter(0).input_tensor(0);
    for (size_t i = 0; i < input->bytes / sizeof(float); ++i) input->data.f[i] *= k1;
  }
};

TEST_F(SelfieModels, FigureMaskOfTheAstronaut) {
  for (const char* name : {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
    if (!have(name)) GTEST_SKIP() << name << " is missing (scripts/install.d/tflite-models.sh)";
    const ModelSource source = model(name);
    auto settings = std::make_shared<RuntimeSetting>();
    FigureSegmenter stage(settings);
    stage.init({}, &source);
    FrameResult result;
    ASSERT_TRUE(stage.process(rgbFrame(picture_), result));
    // 512 × 512 upright: 640 on the long side.
    EXPECT_EQ(result.figureSegment.width, 640) << name;
    EXPECT_EQ(result.figureSegment.height, 640) << name;
    EXPECT_EQ(result.figureSegment.data.size(), 640u * 640u) << name;
    settings->set(4, 200.0f, false);
    ASSERT_TRUE(stage.process(rgbFrame(picture_), result));
    EXPECT_EQ(result.figureSegment.width, 200) << name;
    EXPECT_EQ(result.figureSegment.height, 200) << name;

    ScaledInputFigureSegmenter scaled(std::make_shared<RuntimeSetting>());
    scaled.init({}, &source);
    ASSERT_TRUE(scaled.process(rgbFrame(picture_), result));
    ASSERT_EQ(result.figureSegment.width, 640) << name;
    const cv::Mat mask = maskOf(result.figureSegment);
    // The astronaut's suit fills the lower middle; the top right is wall.
    EXPECT_GT(cv::mean(mask(cv::Rect(200, 300, 240, 300)))[0], 200.0) << name;
    EXPECT_LT(cv::mean(mask(cv::Rect(600, 0, 40, 40)))[0], 50.0) << name;
  }
}

// Keeps the model's probability map of the last run.
template <class Base>
class OutputProbe : public Base {
 public:
  using Base::Base;
  void readMask(const nimbo::Frame& frame, FrameResult& result, const cv::Rect& padding) override {
    const TfLiteTensor* out = this->interpreter(0).output_tensor(0);
    probabilities.assign(out->data.f, out->data.f + out->bytes / sizeof(float));
    Base::readMask(frame, result, padding);
  }
  std::vector<float> probabilities;
};

// The main job runs the stage, as the library defines it (0-255 values
// into the model), over the derived model that multiplies its input by
// 1/255 before the public selfie model's layers: its mask is the public
// model's mask of the picture scaled to 0-1, so it covers the figure.
TEST_F(SelfieModels, DerivedModelOnPixelsGivesThePublicModelsMaskOfTheUnitPicture) {
  const char* kDerived = "selfie_segmentation_0_255.tflite";
  if (!have(kDerived) || !have("selfie_segmentation.tflite")) {
    GTEST_SKIP() << kDerived << " is missing (scripts/install.d/tflite-models.sh)";
  }
  const ModelSource derived = model(kDerived);
  const ModelSource unit = model("selfie_segmentation.tflite");
  OutputProbe<FigureSegmenter> main_job(std::make_shared<RuntimeSetting>());
  main_job.init({}, &derived);
  OutputProbe<ScaledInputFigureSegmenter> reference(std::make_shared<RuntimeSetting>());
  reference.init({}, &unit);
  FrameResult job_result, reference_result;
  ASSERT_TRUE(main_job.process(rgbFrame(picture_), job_result));
  ASSERT_TRUE(reference.process(rgbFrame(picture_), reference_result));

  // The probability maps: equal within 1e-5, and the same pixels above one
  // half, apart from pixels within 1e-3 of it.
  const std::vector<float>& p = main_job.probabilities;
  const std::vector<float>& q = reference.probabilities;
  ASSERT_EQ(p.size(), q.size());
  ASSERT_EQ(p.size(), 256u * 256u);
  int figure = 0, sides_differ = 0;
  float worst = 0.0f;
  for (size_t i = 0; i < p.size(); ++i) {
    worst = std::max(worst, std::abs(p[i] - q[i]));
    figure += q[i] > 0.5f;
    if (std::abs(q[i] - 0.5f) > 1e-3f && (p[i] > 0.5f) != (q[i] > 0.5f)) ++sides_differ;
  }
  EXPECT_LE(worst, 1e-5f);
  EXPECT_EQ(sides_differ, 0);
  EXPECT_GT(figure, 256 * 256 / 5);  // the astronaut fills much of the picture

  // The masks the stage writes from them.
  const cv::Mat job_mask = maskOf(job_result.figureSegment);
  const cv::Mat reference_mask = maskOf(reference_result.figureSegment);
  ASSERT_EQ(job_mask.size(), cv::Size(640, 640));
  ASSERT_EQ(reference_mask.size(), job_mask.size());
  EXPECT_EQ(cv::countNonZero((job_mask > 127) != (reference_mask > 127)), 0);
  EXPECT_GT(cv::mean(job_mask(cv::Rect(200, 300, 240, 300)))[0], 200.0);  // the suit
  EXPECT_LT(cv::mean(job_mask(cv::Rect(600, 0, 40, 40)))[0], 50.0);       // the wall
}

TEST_F(SelfieModels, HairSkinSegmenterRefusesTheSelfieModel) {
  if (!have("selfie_segmentation.tflite")) GTEST_SKIP() << "selfie model missing";
  const ModelSource source = model("selfie_segmentation.tflite");
  nimbo::segment::HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
  try {
    stage.init({}, &source);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid hair/skin segmentation model.");
  }
}

}  // namespace
