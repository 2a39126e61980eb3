// The landmarker over generated models: the two layouts and their point
// lists, model checks at init, both decoders, the mapping back to the
// picture, the pose formulas, the box from points, batches of four with one
// interpreter per face, and replayed frames.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_frame_skipper.h"
#include "nimbo_landmark_model.h"
#include "nimbo_landmarker.h"
#include "nimbo_seer.h"
#include "nimbo_stage_registry.h"

namespace {

using nimbo::Face;
using nimbo::Frame;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::StageOptions;
using nimbo::face::LandMarker;
using nimbo::testing::LandmarkModel;

// Reaches the interpreters, to see what each face's interpreter was given.
class ProbeLandMarker : public LandMarker {
 public:
  using nimbo::InferenceStage::interpreters;
};

ModelSource sourceOf(const LandmarkModel& model) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = model.build();
  return s;
}

struct Block {
  cv::Rect rect;
  cv::Vec3b rgb;
};

// An RGB frame, black but for the given blocks.
Frame blockFrame(int width, int height, const std::vector<Block>& blocks, int rotation = 0) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
  for (const Block& b : blocks) image(b.rect).setTo(cv::Scalar(b.rgb[0], b.rgb[1], b.rgb[2]));
  return Frame(image.data, width, height, NIMBO_FRAME_RGB, rotation, 0);
}

Face faceAt(cv::Rect rect, int trackerId = 1) {
  Face f;
  f.rect = rect;
  f.trackerId = trackerId;
  return f;
}

// 106-point model: x = i / 106, y = 0.5; scores with a few to round.
LandmarkModel regressionModel() {
  LandmarkModel m;
  for (int i = 0; i < 106; ++i) {
    m.xs.push_back(static_cast<float>(i) / 106.0f);
    m.ys.push_back(0.5f);
    m.scores.push_back(0.5f);
  }
  m.scores[0] = 0.12345f;
  m.scores[1] = 0.6789f;
  m.scores[2] = -0.25049f;
  return m;
}

// 296-point model with a refined set of 2 × 296 points: every coarse
// heatmap of point i peaks at cell i mod 64.
LandmarkModel heatmapModel() {
  LandmarkModel m;
  m.heatmap = true;
  m.points = 296;
  m.refinedPoints = 592;
  m.sets[0].assign(64 * 296, 0.0f);
  for (int i = 0; i < 296; ++i) m.sets[0][static_cast<size_t>((i % 64) * 296 + i)] = 1.0f;
  for (int i = 0; i < 296; ++i) m.scores.push_back(static_cast<float>(i) / 1000.0f);
  return m;
}

const StageOptions kPlain = {{"use_filter", "false"}, {"adjust_bounding_box", "false"}};

struct LayoutCase {
  bool heatmap;
  bool support240;
  size_t mainAfterFace, mainAfterPost, scores, secondary, tertiary;
  float cropScale, cropShift;
};

TEST(LandMarker, LayoutsFillTheirPointLists) {
  const LayoutCase cases[] = {
      {false, false, 106, 106, 106, 0, 0, 0.0f, -0.1f},
      {false, true, 106, 240, 106, 0, 0, 0.0f, -0.1f},
      {true, false, 106, 106, 106, 38, 18, 0.15f, 0.03f},
      {true, true, 240, 240, 240, 38, 18, 0.15f, 0.03f},
  };
  const Frame frame = blockFrame(640, 480, {{{150, 100, 300, 300}, {200, 150, 100}}});
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.heatmap) + " " + std::to_string(c.support240));
    const ModelSource source = sourceOf(c.heatmap ? heatmapModel() : regressionModel());
    LandMarker stage;
    stage.init({{"support_240_contour", c.support240 ? "true" : "false"}}, &source);
    ASSERT_NE(stage.contourConfig(), nullptr);
    EXPECT_EQ(stage.contourConfig()->cropScale, c.cropScale);
    EXPECT_EQ(stage.contourConfig()->cropShift, c.cropShift);

    Face face = faceAt({200, 150, 200, 200});
    stage.processFace(frame, &face, 0);
    EXPECT_EQ(face.points.size(), c.mainAfterFace);
    EXPECT_EQ(face.pointScores.size(), c.scores);
    EXPECT_EQ(face.secondaryPoints.size(), c.secondary);
    EXPECT_EQ(face.secondaryScores.size(), c.secondary);
    EXPECT_EQ(face.tertiaryPoints.size(), c.tertiary);

    FrameResult result;
    result.faces = {faceAt({200, 150, 200, 200})};
    ASSERT_TRUE(stage.process(frame, result));
    EXPECT_EQ(result.faces[0].points.size(), c.mainAfterPost);
    EXPECT_EQ(result.faces[0].pointScores.size(), c.scores);
  }
}

TEST(LandMarker, InitRefusesModelsOutsideTheContract) {
  EXPECT_THROW(
      {
        try {
          nimbo::face::makeContourConfig(68, false);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "undefined contour config type");
          throw;
        }
      },
      std::invalid_argument);

  struct BadCase {
    const char* name;
    LandmarkModel model;
    const char* message;
  };
  std::vector<BadCase> cases;
  LandmarkModel m68 = regressionModel();
  m68.points = 68;
  cases.push_back({"68 points", m68, "undefined contour config type"});
  LandmarkModel rgba = regressionModel();
  rgba.input = {1, 256, 256, 4};
  cases.push_back({"4-channel input", rgba, "Invalid landmark model."});
  LandmarkModel small = regressionModel();
  small.input = {1, 128, 128, 3};
  cases.push_back({"128-pixel input", small, "Invalid landmark model."});
  LandmarkModel shortScores = regressionModel();
  shortScores.scoreCount = 100;
  cases.push_back({"short scores", shortScores, "Invalid landmark model."});
  LandmarkModel shortHeatScores = heatmapModel();
  shortHeatScores.scoreCount = 295;
  cases.push_back({"short heatmap scores", shortHeatScores, "Invalid landmark model."});
  for (const BadCase& c : cases) {
    const ModelSource source = sourceOf(c.model);
    LandMarker stage;
    try {
      stage.init({}, &source);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }

  const ModelSource source = sourceOf(regressionModel());
  LandMarker stage;
  EXPECT_THROW(stage.init({{"eye_open_threshold", "abc"}}, &source), std::invalid_argument);
  LandMarker options;
  options.init({{"use_filter", "True"}, {"eye_blink_detect", "true"},
                {"mouth_open_threshold", " 0.3x"}},
               &source);
  EXPECT_FALSE(options.useFilter());
  EXPECT_TRUE(options.eyeBlinkDetect());
  EXPECT_FLOAT_EQ(options.mouthOpenThreshold(), 0.3f);
  EXPECT_TRUE(options.adjustBoundingBox());
}

TEST(LandMarker, RegressionPointsMapToTheFaceSquare) {
  const ModelSource source = sourceOf(regressionModel());
  LandMarker stage;
  stage.init(kPlain, &source);
  const Frame frame = blockFrame(640, 480, {});
  FrameResult result;
  result.faces = {faceAt({100, 100, 100, 100})};
  ASSERT_TRUE(stage.process(frame, result));
  const Face& f = result.faces[0];
  ASSERT_EQ(f.points.size(), 106u);
  // Crop factors 0 and -0.1: the square (100, 110, 100, 100).
  for (size_t i = 0; i < 106; ++i) {
    EXPECT_NEAR(f.points[i].x, 100.0f + 100.0f * static_cast<float>(i) / 106.0f, 1e-4) << i;
    EXPECT_NEAR(f.points[i].y, 160.0f, 1e-4) << i;
  }
  EXPECT_EQ(f.pointScores[0], 0.123f);
  EXPECT_EQ(f.pointScores[1], 0.679f);
  EXPECT_EQ(f.pointScores[2], -0.25f);
  EXPECT_EQ(f.rect, cv::Rect(100, 100, 100, 100));
}

TEST(LandMarker, HeatmapsTakeTheLowestStrongestCellAndAverageRefinedPoints) {
  LandmarkModel m = heatmapModel();
  // Point 0: cells 9 and 5 tie at 2; cell 5 (column 5, row 0) wins.
  m.sets[0][static_cast<size_t>(5 * 296)] = 2.0f;
  m.sets[0][static_cast<size_t>(9 * 296)] = 2.0f;
  m.sets[1].assign(64 * 296, 0.0f);
  m.sets[2].assign(64 * 296, 0.0f);
  m.sets[1][static_cast<size_t>(5 * 296)] = 0.5f;
  m.sets[2][static_cast<size_t>(5 * 296)] = 0.25f;
  // Refined heatmaps all zero: cell 0 for every refined point, so refined
  // points 0 and 1 (those of coarse point 0) sit at their x offsets / 8.
  m.sets[4].assign(64 * 592, 0.0f);
  m.sets[4][0] = 1.0f;
  m.sets[4][1] = 2.0f;
  const ModelSource source = sourceOf(m);
  LandMarker stage;
  stage.init(kPlain, &source);

  const Frame frame = blockFrame(640, 480, {});
  FrameResult result;
  result.faces = {faceAt({200, 150, 100, 100})};
  ASSERT_TRUE(stage.process(frame, result));
  const Face& f = result.faces[0];
  // Crop factors 0.15 and 0.03: the square (185, 132, 130, 130).
  const float a0 = (5.5f / 8 + 1.0f / 8 + 2.0f / 8) / 3;
  const float b0 = (0.25f / 8) / 3;
  EXPECT_NEAR(f.points[0].x, 185.0f + a0 * 130.0f, 1e-3);
  EXPECT_NEAR(f.points[0].y, 132.0f + b0 * 130.0f, 1e-3);
  // Point 70 peaks at cell 6: column 6, row 0, averaged with two zeros.
  EXPECT_NEAR(f.points[70].x, 185.0f + (6.0f / 8 / 3) * 130.0f, 1e-3);
  // Model point 240 (the first secondary) peaks at cell 48: row 6, column 0.
  EXPECT_NEAR(f.secondaryPoints[0].x, 185.0f, 1e-3);
  EXPECT_NEAR(f.secondaryPoints[0].y, 132.0f + (6.0f / 8 / 3) * 130.0f, 1e-3);
  EXPECT_EQ(f.secondaryScores[0], 0.24f);
  // Model point 278 (the first tertiary) peaks at cell 22: row 2, column 6.
  EXPECT_NEAR(f.tertiaryPoints[0].x, 185.0f + (6.0f / 8 / 3) * 130.0f, 1e-3);
  EXPECT_NEAR(f.tertiaryPoints[0].y, 132.0f + (2.0f / 8 / 3) * 130.0f, 1e-3);
  EXPECT_EQ(f.pointScores[105], 0.105f);
}

struct PoseCase {
  int rotation;
  float o0, o1, o2;
  float pose0, pose1, pose2;
};

TEST(LandMarker, PoseFollowsTheFrameRotation) {
  const PoseCase cases[] = {
      {270, 0.5f, 0.1f, -0.5f, -5.0f, 45.0f, -45.0f},  // 315 wraps once
      {0, 0.0f, 0.0f, -0.5f, 4.0f, 0.0f, 45.0f},
      {0, 0.0f, 0.0f, 3.0f, 4.0f, 0.0f, -270.0f},      // no lower wrap
      {90, -1.0f, -1.0f, -1.0f, 94.0f, -90.0f, 180.0f},  // 180 stays
  };
  for (const PoseCase& c : cases) {
    LandmarkModel m = regressionModel();
    m.pose = {c.o0, c.o1, c.o2};
    const ModelSource source = sourceOf(m);
    LandMarker stage;
    stage.init(kPlain, &source);
    const Frame frame = blockFrame(400, 400, {}, c.rotation);
    FrameResult result;
    result.faces = {faceAt({150, 150, 100, 100})};
    ASSERT_TRUE(stage.process(frame, result));
    EXPECT_FLOAT_EQ(result.faces[0].pose[0], c.pose0) << c.rotation;
    EXPECT_FLOAT_EQ(result.faces[0].pose[1], c.pose1) << c.rotation;
    EXPECT_FLOAT_EQ(result.faces[0].pose[2], c.pose2) << c.rotation;
    ASSERT_EQ(result.faces[0].points.size(), 106u);
    // Points come back in source coordinates: inside the 400 × 400 source.
    for (const cv::Point2f& p : result.faces[0].points) {
      EXPECT_TRUE(p.x >= 100 && p.x <= 300 && p.y >= 100 && p.y <= 300) << p;
    }
  }
}

TEST(LandMarker, BoxFromPointsAndFacesWithoutPoints) {
  const ModelSource source = sourceOf(regressionModel());
  LandMarker stage;
  stage.init({{"use_filter", "false"}}, &source);
  FrameResult result;
  Face spanned = faceAt({0, 0, 5, 5});
  spanned.points = {{10.7f, 30.0f}, {50.9f, 20.2f}, {30.0f, 70.1f}};
  Face empty = faceAt({1, 2, 3, 4});
  Face broken = faceAt({5, 6, 7, 8});
  broken.points = {{1.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 2.0f}};
  result.faces = {spanned, empty, broken};
  stage.postprocess(result);
  EXPECT_EQ(result.faces[0].rect, cv::Rect(10, 20, 40, 49));
  EXPECT_EQ(result.faces[1].rect, cv::Rect(1, 2, 3, 4));
  EXPECT_EQ(result.faces[2].rect, cv::Rect(5, 6, 7, 8));
}

TEST(LandMarker, CropOutsideThePictureLeavesTheFaceAlone) {
  const ModelSource source = sourceOf(regressionModel());
  LandMarker stage;
  stage.init({{"use_filter", "true"}}, &source);
  const Frame frame = blockFrame(640, 480, {});
  FrameResult result;
  result.faces = {faceAt({-5000, -5000, 100, 100}, 1), faceAt({100, 100, 100, 100}, 2)};
  ASSERT_TRUE(stage.process(frame, result));
  EXPECT_EQ(result.faces[0].rect, cv::Rect(-5000, -5000, 100, 100));
  EXPECT_TRUE(result.faces[0].points.empty());
  EXPECT_EQ(result.faces[0].eyeMouthState.eyeDistance, 0.0f);
  EXPECT_EQ(result.faces[0].pose[2], 0.0f);
  EXPECT_EQ(result.faces[1].points.size(), 106u);
}

// Five faces on coloured blocks; the pose's second value reports the mean
// of the picture each face's interpreter was given.
TEST(LandMarker, BatchesOfFourOneInterpreterPerFace) {
  LandmarkModel m = regressionModel();
  m.poseGain = {1.0f / 90.0f, 0.0f, 0.0f};
  const ModelSource source = sourceOf(m);
  ProbeLandMarker stage;
  stage.init({{"eye_blink_detect", "true"}}, &source);
  EXPECT_EQ(stage.pool().threadCount(), 3u);
  EXPECT_EQ(stage.pool().name(), "LandMarker");

  std::vector<Block> blocks;
  FrameResult result;
  for (int i = 0; i < 5; ++i) {
    const cv::Vec3b rgb(static_cast<uint8_t>(40 * i + 10), static_cast<uint8_t>(40 * i + 20),
                        static_cast<uint8_t>(40 * i + 30));
    blocks.push_back({{250 * i, 100, 160, 160}, rgb});
    result.faces.push_back(faceAt({250 * i + 30, 120, 100, 100}, i + 1));
  }
  const Frame frame = blockFrame(1280, 720, blocks);
  ASSERT_TRUE(stage.process(frame, result));
  for (int i = 0; i < 5; ++i) {
    // The model's mean is a float sum over 196 608 values: close, not exact.
    EXPECT_NEAR(result.faces[i].pose[1], 40.0f * i + 20.0f, 2.0f) << i;
    EXPECT_EQ(result.faces[i].points.size(), 106u) << i;
  }
  ASSERT_EQ(stage.interpreters().size(), 4u);
  // Face 4 ran last on interpreter 0, face 1 on interpreter 1.
  const float* in0 = stage.interpreters()[0]->typed_input_tensor<float>(0);
  EXPECT_EQ(in0[0], 170.0f);
  EXPECT_EQ(in0[2], 190.0f);
  EXPECT_EQ(stage.interpreters()[1]->typed_input_tensor<float>(0)[0], 50.0f);
  EXPECT_EQ(stage.previousStates().size(), 5u);

  result.faces.resize(2);
  for (Face& f : result.faces) f.points.clear(), f.pointScores.clear();
  ASSERT_TRUE(stage.process(frame, result));
  EXPECT_EQ(stage.interpreters().size(), 2u);
  EXPECT_EQ(stage.previousStates().size(), 2u);

  // No faces: no interpreter, no states stored.
  result.faces.clear();
  ASSERT_TRUE(stage.process(frame, result));
  EXPECT_EQ(stage.interpreters().size(), 0u);
  EXPECT_EQ(stage.previousStates().size(), 2u);
}

// Nine faces (three batches) over several frames with every filter on:
// each face keeps reading its own picture.
TEST(LandMarker, ManyFacesOverSeveralFrames) {
  LandmarkModel m = regressionModel();
  m.poseGain = {1.0f / 90.0f, 0.0f, 0.0f};
  const ModelSource source = sourceOf(m);
  LandMarker stage;
  stage.init({{"eye_blink_detect", "true"}, {"support_240_contour", "true"}}, &source);
  std::vector<Block> blocks;
  std::vector<Face> faces;
  for (int i = 0; i < 9; ++i) {
    const auto v = static_cast<uint8_t>(25 * i + 20);
    const int x = 250 * (i % 5);
    const int y = 100 + 300 * (i / 5);
    blocks.push_back({{x, y, 160, 160}, cv::Vec3b(v, v, v)});
    faces.push_back(faceAt({x + 30, y + 20, 100, 100}, i + 1));
  }
  const Frame frame = blockFrame(1280, 720, blocks);
  for (int round = 0; round < 3; ++round) {
    FrameResult result;
    result.faces = faces;
    ASSERT_TRUE(stage.process(frame, result));
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(result.faces[i].pose[1], 25.0f * i + 20.0f, 2.0f) << round << " " << i;
      EXPECT_EQ(result.faces[i].points.size(), 240u) << round << " " << i;
    }
    EXPECT_EQ(stage.previousStates().size(), 9u);
  }
}

TEST(LandMarker, ReplayedFramesArePostProcessedAgain) {
  const ModelSource source = sourceOf(regressionModel());
  LandMarker stage;
  stage.init({{"use_filter", "false"}, {"support_240_contour", "true"}, {"eye_blink_detect", "true"}},
             &source);
  auto skipper = std::make_shared<nimbo::face::optimizer::FrameSkipper>();
  stage.setSkippers({skipper});
  const Frame frame = blockFrame(640, 480, {});

  FrameResult first;
  first.faces = {faceAt({100, 100, 100, 100})};
  skipper->setSkip(false);
  skipper->store("Detector", frame, first);
  ASSERT_TRUE(stage.process(frame, first));
  ASSERT_EQ(first.faces[0].points.size(), 240u);
  EXPECT_EQ(first.faces[0].rect, cv::Rect(100, 160, 99, 0));

  FrameResult replay;
  skipper->setSkip(true);
  ASSERT_TRUE(skipper->skip("Detector", frame, replay));
  ASSERT_TRUE(stage.process(frame, replay));
  // The cached 106 points, extended and boxed again.
  ASSERT_EQ(replay.faces[0].points.size(), 240u);
  for (size_t i = 0; i < 240; ++i) EXPECT_EQ(replay.faces[0].points[i], first.faces[0].points[i]);
  EXPECT_EQ(replay.faces[0].rect, first.faces[0].rect);
  EXPECT_EQ(replay.faces[0].pointScores.size(), 106u);
  EXPECT_EQ(replay.faces[0].eyeMouthState.eyeDistance, first.faces[0].eyeMouthState.eyeDistance);
  EXPECT_GT(replay.faces[0].eyeMouthState.eyeDistance, 0.0f);
  EXPECT_EQ(stage.previousStates().size(), 1u);
}

TEST(LandMarker, RegistryMakesTheStage) {
  std::unique_ptr<nimbo::Stage> stage;
  {
    auto lock = nimbo::lockStageRegistry();
    nimbo::registerBuiltinStages(nullptr);
    const nimbo::StageFactory* factory = nimbo::lookupStage("LandMarker");
    ASSERT_NE(factory, nullptr);
    stage = (*factory)();
  }
  ASSERT_NE(dynamic_cast<LandMarker*>(stage.get()), nullptr);
  EXPECT_EQ(stage->name(), "LandMarker");
}

}  // namespace
