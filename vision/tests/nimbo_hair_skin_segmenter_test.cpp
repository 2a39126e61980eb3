// The hair and skin segmenter with generated 1 × 1 convolution models: hair
// repeats the red channel the model saw, skin the green one.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_runtime_setting.h"
#include "nimbo_segment_model.h"
#include "segment/nimbo_hair_skin_segmenter.h"

namespace {

using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::RuntimeSetting;
using nimbo::StageOptions;
using nimbo::segment::HairSkinSegmenter;
using nimbo::testing::bytesSource;
using nimbo::testing::pointwiseModel;
using nimbo::testing::rgbFrame;
using nimbo::testing::solidRgbFrame;

// Each inner row holds one output channel's weights over the input channels. Red 90 leaves the
// model as 90 / 255 ≈ 0.353 and comes back as mask byte 90, so expected masks can be read off the
// frame colours.
constexpr float k1 = 1.0f / 255.0f;
const std::vector<std::vector<float>> kRedGreen = {{k1, 0, 0}, {0, k1, 0}};

// Built on the first call and kept until the program ends, so the pointer handed to each init
// stays valid.
const ModelSource& model256() {
  static const ModelSource source = bytesSource(pointwiseModel(256, 256, 3, kRedGreen));
  return source;
}

// Only std::runtime_error is turned into text; another exception type escapes and fails the
// calling test.
std::string runtimeError(HairSkinSegmenter& stage, const nimbo::Frame& frame, FrameResult& r) {
  try {
    stage.process(frame, r);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

bool allEqual(const nimbo::Segment& s, uint8_t value) {
  for (const uint8_t b : s.data) {
    if (b != value) return false;
  }
  // An empty mask is no match, otherwise a stage that wrote nothing would pass.
  return !s.data.empty();
}

TEST(HairSkinSegmenter, BothMasksAtTheModelsResolution) {
  auto settings = std::make_shared<RuntimeSetting>();
  HairSkinSegmenter stage(settings);
  stage.init({}, &model256());
  EXPECT_EQ(stage.name(), "HairSkinSegmenter");
  EXPECT_EQ(settings->get(2), 0.5f);
  EXPECT_EQ(settings->get(3), 0.5f);
  FrameResult r;
  // The longer side sets the scale: 256 / 640 = 0.4, and 480 × 0.4 = 192 rows. The masks cover
  // just the picture, not the rest of the square model input.
  ASSERT_TRUE(stage.process(solidRgbFrame(640, 480, 90, 40, 0), r));
  EXPECT_EQ(r.hairSegment.width, 256);
  EXPECT_EQ(r.hairSegment.height, 192);
  EXPECT_EQ(r.skinSegment.width, 256);
  EXPECT_EQ(r.skinSegment.height, 192);
  EXPECT_TRUE(allEqual(r.hairSegment, 90));
  EXPECT_TRUE(allEqual(r.skinSegment, 40));

  // Keys 2 and 3 change nothing.
  settings->set(2, 0.9f, false);
  settings->set(3, 0.9f, false);
  // The stage now holds previous masks, but this three-channel model has no input for them, so the
  // bytes must repeat.
  FrameResult again;
  stage.process(solidRgbFrame(640, 480, 90, 40, 0), again);
  EXPECT_EQ(again.hairSegment.data, r.hairSegment.data);
  EXPECT_EQ(again.skinSegment.data, r.skinSegment.data);
}

TEST(HairSkinSegmenter, SwitchedSegments) {
  struct Case {
    const char* hair;
    const char* skin;
    bool hairWritten, skinWritten;
  };
  // "TRUE" counts as off, and each segment is switched independently of the other.
  const Case cases[] = {{"true", "true", true, true},
                        {"false", "true", false, true},
                        {"true", "TRUE", true, false},
                        {"false", "false", false, false}};
  for (const Case& c : cases) {
    HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
    stage.init({{"on_hair_segment", c.hair}, {"on_skin_segment", c.skin}}, &model256());
    FrameResult r;
    // A width of -1 that survives process shows that the stage left the segment alone.
    r.hairSegment.width = r.skinSegment.width = -1;
    ASSERT_TRUE(stage.process(solidRgbFrame(64, 64, 10, 20, 30), r));
    EXPECT_EQ(r.hairSegment.width != -1, c.hairWritten) << c.hair << c.skin;
    EXPECT_EQ(r.skinSegment.width != -1, c.skinWritten) << c.hair << c.skin;
    if (c.skinWritten) {
      EXPECT_TRUE(allEqual(r.skinSegment, 20));
    }
    // Switched off entirely: no inference, so no previous masks either.
    EXPECT_EQ(stage.previousMask().empty(), !c.hairWritten && !c.skinWritten);
  }
}

TEST(HairSkinSegmenter, ThresholdFlipAndInvert) {
  // 0.5 stands for 0.5 × 255 = 127.5, so 127 is cleared while 128 stays 128 and is not raised to
  // 255.
  for (const int red : {127, 128}) {
    HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
    stage.init({{"hair_skin_seg_threshold", "0.5"}}, &model256());
    FrameResult r;
    stage.process(solidRgbFrame(64, 64, red, 0, 0), r);
    EXPECT_TRUE(allEqual(r.hairSegment, red == 128 ? 128 : 0)) << red;
    // The previous masks are kept before the threshold.
    EXPECT_EQ(stage.previousMask().at<cv::Vec2b>(3, 3)[0], red);
  }
  cv::Mat picture(64, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  // The coloured columns 0 to 31 of 64 become mask columns 0 to 127 of 256. Columns 5 and 250,
  // read below, lie far from that edge, out of reach of interpolation.
  picture(cv::Rect(0, 0, 32, 64)).setTo(cv::Scalar(200, 60, 0));
  HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
  stage.init({{"flip", "true"}, {"invert", "true"}, {"hair_skin_seg_threshold", "0.5"}},
             &model256());
  FrameResult r;
  stage.process(rgbFrame(picture), r);
  // Threshold first (skin 60 becomes 0), then the mirror, then the inversion.
  const auto at = [](const nimbo::Segment& s, int row, int col) {
    return s.data[static_cast<size_t>(row) * s.width + col];
  };
  // Hair 200 passes 127.5, moves from column 5 to 250 and becomes 255 - 200 = 55. Inverting before
  // the threshold would clear that 55 to 0 and let skin through as 255 - 60 = 195.
  EXPECT_EQ(at(r.hairSegment, 10, 250), 55);
  EXPECT_EQ(at(r.hairSegment, 10, 5), 255);
  EXPECT_EQ(at(r.skinSegment, 10, 250), 255);
}

// The scale is 256 / 1000 = 0.256, so the single frame column shrinks to no mask column at all.
// Process still reports success, even with mirror and inversion switched on.
TEST(HairSkinSegmenter, FrameThinnerThanOneModelPixel) {
  HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
  stage.init({{"flip", "true"}, {"invert", "true"}}, &model256());
  FrameResult r;
  ASSERT_TRUE(stage.process(solidRgbFrame(1, 1000, 9, 9, 9), r));
  EXPECT_TRUE(r.hairSegment.data.empty());
  EXPECT_TRUE(r.skinSegment.data.empty());
}

TEST(HairSkinSegmenter, FiveChannelModelSeesThePreviousMasks) {
  // hair = red + previous hair, skin = previous skin.
  const ModelSource source =
      bytesSource(pointwiseModel(256, 256, 5, {{k1, 0, 0, k1, 0}, {0, 0, 0, 0, k1}}));
  HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
  stage.init({}, &source);
  FrameResult r;
  // Before any earlier mask exists the extra channels read as zero, so hair is 30. Later calls add
  // the last hair mask, 30 + 30 = 60 and 30 + 60 = 90, while skin repeats its own zeros.
  stage.process(solidRgbFrame(640, 480, 30, 0, 0), r);
  EXPECT_TRUE(stage.maskChannel());
  EXPECT_TRUE(allEqual(r.hairSegment, 30));
  EXPECT_TRUE(allEqual(r.skinSegment, 0));
  stage.process(solidRgbFrame(640, 480, 30, 0, 0), r);
  EXPECT_TRUE(allEqual(r.hairSegment, 60));  // centred exactly under the region
  stage.process(solidRgbFrame(640, 480, 30, 0, 0), r);
  EXPECT_TRUE(allEqual(r.hairSegment, 90));
}

TEST(HairSkinSegmenter, ModelContractAndRunFailures) {
  // The first model takes four input channels and the second gives one output channel; init
  // refuses both.
  for (const auto& bytes : {pointwiseModel(16, 16, 4, {{k1, 0, 0, 0}, {k1, 0, 0, 0}}),
                            pointwiseModel(16, 16, 3, {{k1, 0, 0}})}) {
    const ModelSource source = bytesSource(bytes);
    HairSkinSegmenter stage(std::make_shared<RuntimeSetting>());
    try {
      stage.init({}, &source);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid hair/skin segmentation model.");
    }
  }
  HairSkinSegmenter bad(std::make_shared<RuntimeSetting>());
  EXPECT_THROW(bad.init({{"hair_skin_seg_threshold", "none"}}, &model256()), std::invalid_argument);

  // A model that is not square passes init, and its size is refused when a frame is processed.
  const ModelSource wide = bytesSource(pointwiseModel(192, 256, 3, kRedGreen));
  HairSkinSegmenter notSquare(std::make_shared<RuntimeSetting>());
  notSquare.init({}, &wide);
  FrameResult r;
  // The 5 must outlast the failed call: an error leaves the earlier result as it was.
  r.hairSegment.width = 5;
  EXPECT_EQ(runtimeError(notSquare, solidRgbFrame(64, 48, 1, 2, 3), r),
            "Invalid input size for hair_skin segmentation.");
  EXPECT_EQ(r.hairSegment.width, 5);

  // Zero by zero is square too, so it meets a different check, with "hair/skin" in its message
  // where the other has "hair_skin".
  const ModelSource empty = bytesSource(nimbo::testing::passThroughModel({1, 0, 0, 3}));
  HairSkinSegmenter zero(std::make_shared<RuntimeSetting>());
  zero.init({}, &empty);
  EXPECT_EQ(runtimeError(zero, solidRgbFrame(64, 48, 1, 2, 3), r),
            "Invalid input size for hair/skin segmentation.");
}

}  // namespace
