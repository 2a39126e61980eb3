// The lip segmenter with a generated model whose mask repeats the red channel
// of the mouth crop; faces are seeded with landmark points directly.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "nimbo_runtime_setting.h"
#include "nimbo_seer.h"
#include "nimbo_segment_model.h"
#include "segment/nimbo_lip_segmenter.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::RuntimeSetting;
using nimbo::StageOptions;
using nimbo::face::LipSegmenter;
using nimbo::testing::bytesSource;
using nimbo::testing::pointwiseModel;
using nimbo::testing::rgbFrame;
using nimbo::testing::solidRgbFrame;

constexpr float k1 = 1.0f / 255.0f;

const ModelSource& model48() {
  static const ModelSource source = bytesSource(pointwiseModel(48, 48, 3, {{k1, 0, 0}}));
  return source;
}

// 106 points; the mouth points 84-103 span x 100-140 and y 200-220.
Face faceWithMouth(float minX = 100, float maxX = 140, float minY = 200, float maxY = 220) {
  Face face;
  face.points.assign(106, cv::Point2f((minX + maxX) / 2, (minY + maxY) / 2));
  face.points[84] = cv::Point2f(minX, minY);
  face.points[90] = cv::Point2f(maxX, maxY);
  return face;
}

struct Fixture {
  explicit Fixture(const StageOptions& options = {})
      : settings(std::make_shared<RuntimeSetting>()), stage(settings, "LipSegmenter") {
    stage.init(options, &model48());
  }
  std::shared_ptr<RuntimeSetting> settings;
  LipSegmenter stage;
};

TEST(LipSegmenter, CropRectangle) {
  const nimbo::Frame frame = solidRgbFrame(640, 480, 0, 0, 0);
  EXPECT_EQ(LipSegmenter::lipCropRect(frame, faceWithMouth()), cv::Rect(96, 186, 48, 48));
  // minX 3, margin 8: the crop starts at 0 and is 5 narrower.
  EXPECT_EQ(LipSegmenter::lipCropRect(frame, faceWithMouth(3, 83, 200, 280)),
            cv::Rect(0, 192, 91, 96));
  // Halves round away from zero.
  EXPECT_EQ(LipSegmenter::lipCropRect(frame, faceWithMouth(99.5f, 140.4f, 200, 220)),
            cv::Rect(96, 186, 48, 48));
  // Points of a frame delivered on its side are taken upright.
  const cv::Mat upright(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  const nimbo::Frame turned = rgbFrame(upright, 90);
  Face face = faceWithMouth();
  face.points = turned.toSourcePoints(face.points);
  EXPECT_EQ(LipSegmenter::lipCropRect(turned, face), cv::Rect(96, 186, 48, 48));
}

TEST(LipSegmenter, MaskAtTheCropWithTheRuntimeThreshold) {
  Fixture f;
  EXPECT_EQ(f.settings->get(1), 0.5f);
  struct Case {
    float key1;
    int red;
    int expected;
  };
  const Case cases[] = {{0.5f, 200, 200}, {0.5f, 100, 0},  {1.5f, 255, 0},
                        {-0.2f, 100, 100}, {0.0f, 3, 3},    {0.3f, 77, 77}};
  for (const Case& c : cases) {
    f.settings->set(1, c.key1, false);
    FrameResult result;
    result.faces = {faceWithMouth()};
    ASSERT_TRUE(f.stage.process(solidRgbFrame(640, 480, c.red, 0, 0), result));
    const nimbo::Segment& s = result.faces[0].lipSegment;
    EXPECT_EQ(cv::Rect(s.x, s.y, s.width, s.height), cv::Rect(96, 186, 48, 48));
    ASSERT_EQ(s.data.size(), 48u * 48u);
    for (const uint8_t b : s.data) ASSERT_EQ(b, c.expected) << c.key1 << " " << c.red;
  }
}

TEST(LipSegmenter, FlipThenInvertWithTheRectangleInPlace) {
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  picture(cv::Rect(0, 0, 120, 480)).setTo(cv::Scalar(200, 0, 0));
  Fixture f({{"flip", "true"}, {"invert", "true"}});
  FrameResult result;
  result.faces = {faceWithMouth()};
  f.stage.process(rgbFrame(picture), result);
  const nimbo::Segment& s = result.faces[0].lipSegment;
  EXPECT_EQ(s.x, 96);
  EXPECT_EQ(s.y, 186);
  ASSERT_EQ(s.width, 48);
  // Left of the crop was red: mirrored to the right, then inverted.
  EXPECT_EQ(s.data[10 * 48 + 2], 255);
  EXPECT_EQ(s.data[10 * 48 + 45], 55);
}

TEST(LipSegmenter, FacesWithoutMouthPoints) {
  Fixture f;
  FrameResult result;
  Face sixty;
  sixty.points.assign(60, cv::Point2f(120, 210));
  result.faces = {Face{}, sixty, faceWithMouth()};
  ASSERT_TRUE(f.stage.process(solidRgbFrame(640, 480, 200, 0, 0), result));
  EXPECT_TRUE(result.faces[0].lipSegment.data.empty());
  EXPECT_TRUE(result.faces[1].lipSegment.data.empty());
  EXPECT_FALSE(result.faces[2].lipSegment.data.empty());
  // A mouth entirely off the picture gives no crop and no mask.
  FrameResult off;
  off.faces = {faceWithMouth(700, 740, 600, 620)};
  f.stage.process(solidRgbFrame(640, 480, 200, 0, 0), off);
  EXPECT_TRUE(off.faces[0].lipSegment.data.empty());
}

TEST(LipSegmenter, SixFacesInBatches) {
  Fixture f;
  FrameResult result;
  for (int i = 0; i < 6; ++i) result.faces.push_back(faceWithMouth(20 + 90 * i, 60 + 90 * i, 200, 220));
  cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int i = 0; i < 6; ++i) {
    picture(cv::Rect(90 * i, 0, 90, 480)).setTo(cv::Scalar(130 + 20 * i, 0, 0));
  }
  ASSERT_TRUE(f.stage.process(rgbFrame(picture), result));
  EXPECT_EQ(f.stage.interpreterCount(), 4u);
  for (int i = 0; i < 6; ++i) {
    const nimbo::Segment& s = result.faces[i].lipSegment;
    ASSERT_EQ(s.width, 48) << i;
    EXPECT_EQ(s.data[24 * 48 + 24], 130 + 20 * i) << i;
  }
}

// A task that fails: the error leaves once the whole batch has finished, and
// the next batch is not started.
class FailingLipSegmenter : public LipSegmenter {
 public:
  FailingLipSegmenter() : LipSegmenter(std::make_shared<RuntimeSetting>(), "LipSegmenter") {}
  void processFace(const nimbo::Frame& frame, Face& face, size_t index) override {
    if (index == 1) throw std::runtime_error("face 1 failed");
    LipSegmenter::processFace(frame, face, index);
  }
};

TEST(LipSegmenter, TaskErrorAfterItsBatch) {
  FailingLipSegmenter stage;
  stage.init({}, &model48());
  FrameResult result;
  for (int i = 0; i < 6; ++i) result.faces.push_back(faceWithMouth(20 + 90 * i, 60 + 90 * i, 200, 220));
  try {
    stage.process(solidRgbFrame(640, 480, 200, 0, 0), result);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "face 1 failed");
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(result.faces[i].lipSegment.data.empty(), i == 1 || i >= 4) << i;
  }
}

TEST(LipSegmenter, ModelContract) {
  for (const auto& bytes : {pointwiseModel(8, 8, 4, {{k1, 0, 0, 0}}),
                            nimbo::testing::passThroughModel({1, 8, 3})}) {
    const ModelSource source = bytesSource(bytes);
    LipSegmenter stage(std::make_shared<RuntimeSetting>(), "LipSegmenter");
    try {
      stage.init({}, &source);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid lip segmentation model.");
    }
  }
}

TEST(LipSegmenterInEngine, Key1AfterTheBuild) {
  const std::vector<uint8_t> model = pointwiseModel(48, 48, 3, {{k1, 0, 0}});
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  nimbo_seer_builder_add_model_data(builder, "LipSegmenter", model.data(),
                                    static_cast<int32_t>(model.size()));
  nimbo_seer_builder_add_pipeline_graph_json(builder, R"([{"pipeline":[{"name":"LipSegmenter"}]}])");
  nimbo_seer seer = nullptr;
  ASSERT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
  float value = 0.0f;
  nimbo_seer_get_runtime_option(seer, 1, &value);
  EXPECT_EQ(value, 0.5f);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
}

}  // namespace
