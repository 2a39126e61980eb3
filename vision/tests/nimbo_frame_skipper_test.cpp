// Frame skipping: the change decision on thumbnails, the per-stage cache,
// and a pipeline whose detector runs only on changed frames.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector.h"
#include "nimbo_detector_model.h"
#include "nimbo_frame_skipper.h"
#include "nimbo_seer_builder.h"
#include "nimbo_stage_registry.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::face::optimizer::FrameSkipper;
using nimbo::face::optimizer::FrameSkipperStage;
using nimbo::testing::solidFrame;

// A grey 160 × 90 picture (the thumbnail's own size, so no resizing blurs a
// single pixel) with one pixel set apart.
nimbo::Frame greyFrame(uint8_t level, int changedPixel = -1, uint8_t changedLevel = 0,
                       int rotation = 0) {
  // One level in all three channels makes a grey pixel, so the brightness the change decision sees
  // is the level itself and the cases below can reckon in plain levels.
  std::vector<uint8_t> pixels(160 * 90 * 3, level);
  if (changedPixel >= 0) {
    // The pixel index counts row by row: 777 is row 4, column 137 (4 × 160 + 137). It must stay
    // below 14400, as nothing here checks it.
    for (int c = 0; c < 3; ++c) pixels[changedPixel * 3 + c] = changedLevel;
  }
  // The vector ends with this function, so callers that keep the frame rely on it holding its own
  // pixels.
  return nimbo::Frame(pixels.data(), 160, 90, NIMBO_FRAME_RGB, rotation, 0);
}

// Whether each frame in turn was skipped.
std::vector<bool> decisions(FrameSkipperStage& stage, const std::vector<nimbo::Frame>& frames) {
  std::vector<bool> out;
  // The stage must have been initialised already, since getSkipper() gives null before that. The
  // pointer is fetched once, so the stage must not be initialised again during the loop, or the
  // flags would be read from a replaced skipper.
  auto skipper = std::static_pointer_cast<FrameSkipper>(stage.getSkipper());
  for (const nimbo::Frame& f : frames) {
    FrameResult result;
    EXPECT_TRUE(stage.process(f, result));
    // The flag describes the latest frame only, so it is read before the next one is processed.
    out.push_back(skipper->skipFlag());
  }
  return out;
}

TEST(FrameSkipperStage, ChangeDecision) {
  struct Case {
    const char* what;
    const char* threshold;  // nullptr: default 40
    std::vector<nimbo::Frame> frames;
    std::vector<bool> skipped;
  };
  // The limit is strict and works in both directions: 140 against 100 differs by 40 and is
  // skipped, while 141 and 59 both differ by 41 and count. With threshold 0 a difference of 1
  // counts, but a repeat differs by 0 and is still skipped. In the rotation case the bright pixel
  // is 100 levels above its surroundings, so a thumbnail turned upright would move it and report a
  // change.
  const std::vector<Case> cases = {
      {"first frame and a repeat", nullptr, {greyFrame(100), greyFrame(100)}, {false, true}},
      {"40 levels everywhere do not count", nullptr, {greyFrame(100), greyFrame(140)}, {false, true}},
      {"41 in one pixel counts", nullptr, {greyFrame(100), greyFrame(100, 777, 141)}, {false, false}},
      {"41 darker counts too", nullptr, {greyFrame(100), greyFrame(100, 0, 59)}, {false, false}},
      {"threshold 0 counts any change", "0", {greyFrame(100), greyFrame(100, 5, 101)}, {false, false}},
      {"threshold 0 still skips a repeat", "0", {greyFrame(100), greyFrame(100)}, {false, true}},
      {"rotation does not change the thumbnail", nullptr,
       {greyFrame(100, 7, 200), greyFrame(100, 7, 200, 90)}, {false, true}},
  };
  for (const Case& c : cases) {
    // A new stage for each case, so that its first frame has nothing to be compared with and is
    // never skipped.
    FrameSkipperStage stage;
    nimbo::StageOptions options;
    if (c.threshold) options["threshold"] = c.threshold;
    stage.init(options, nullptr);
    EXPECT_EQ(decisions(stage, c.frames), c.skipped) << c.what;
  }
}

// Comparing each frame with the one just before it would see steps of 5 only and skip everything
// after the first frame, however far the picture had drifted.
TEST(FrameSkipperStage, SlowDriftAccumulatesAgainstTheLastChangedFrame) {
  FrameSkipperStage stage;
  stage.init({}, nullptr);
  std::vector<nimbo::Frame> frames;
  for (int i = 0; i < 11; ++i) frames.push_back(greyFrame(static_cast<uint8_t>(50 + 5 * i)));
  // Frames 2-9 differ by 5 to 40 from frame 1; frame 10 by 45 becomes the
  // new reference, so frame 11 (5 more) is skipped again.
  const std::vector<bool> expected = {false, true, true, true, true, true,
                                      true,  true, true, false, true};
  EXPECT_EQ(decisions(stage, frames), expected);
}

TEST(FrameSkipperStage, ThresholdOption) {
  FrameSkipperStage stage;
  EXPECT_EQ(stage.getSkipper(), nullptr);  // none before init
  // The number is read as std::stoi does it: leading blanks and trailing text are ignored, and a
  // negative value is kept as it is.
  stage.init({{"threshold", " -3xyz"}}, nullptr);
  EXPECT_EQ(stage.threshold(), -3);
  // Without the option the threshold goes back to the default; the -3 from the previous init does
  // not linger.
  stage.init({}, nullptr);
  EXPECT_EQ(stage.threshold(), 40);
  EXPECT_THROW(stage.init({{"threshold", "abc"}}, nullptr), std::invalid_argument);
  // 4294967296 is 2^32, too large for a 32-bit int. It has to be refused rather than wrap round to
  // 0, which would be a valid threshold.
  EXPECT_THROW(stage.init({{"threshold", "4294967296"}}, nullptr), std::out_of_range);

  // A second init makes a new skipper; the old one lives on with its holders.
  stage.init({}, nullptr);
  // Holding the old skipper keeps its address in use; once released, a new one could land at the
  // same address and the comparison below would mean nothing.
  const std::shared_ptr<nimbo::Skipper> first = stage.getSkipper();
  stage.init({}, nullptr);
  EXPECT_NE(stage.getSkipper(), first);
}

// Writes, for one stage name, exactly the fields that stage produces.
void fill(const std::string& stage, FrameResult& r, int seed) {
  const float v = static_cast<float>(seed);
  if (stage == "Detector") {
    // Only the rectangles are written. With seed 17 the two faces start at x = 17 and x = 117, so
    // mixed-up faces would be noticed.
    r.faces.resize(2);
    for (size_t i = 0; i < r.faces.size(); ++i) {
      r.faces[i].rect = cv::Rect(seed + static_cast<int>(i) * 100, 10, 50, 60);
    }
    return;
  }
  // The per-face stages write into faces that already exist. On a result without faces this loop
  // does nothing, so "Detector" has to be filled first.
  for (Face& f : r.faces) {
    if (stage == "LandMarker") {
      f.points = {{v, v + 1}};
      f.pointScores = {v};
      f.eyeMouthState.eyeDistance = v;
      f.eyeMouthState.mouthOpen = true;
      f.pose = {v, v, v};
    } else if (stage == "Face3dReconstructor") {
      f.mesh = std::make_shared<nimbo::FaceMesh>();
      f.mesh->vertices = {v};
    } else if (stage == "LipSegmenter") {
      // A segment of 4 × 2 needs 8 bytes; the seed sets both its x position and its content.
      f.lipSegment = {4, 2, seed, 1, std::vector<uint8_t>(8, static_cast<uint8_t>(seed))};
    } else if (stage == "MaskClassifier") {
      f.maskFlag = true;
    } else if (stage == "SpoofClassifier") {
      f.spoofFlag = true;
      f.spoofScore = v;
    } else if (stage == "Aligner") {
      f.alignedCrop = cv::Mat(4, 4, CV_8UC3, cv::Scalar(seed, 0, 0));
    } else if (stage == "Recognizer") {
      f.feature = {v, v * 2};
    }
  }
  // These segments belong to the whole picture, not to a face, so they are written once and even
  // when there are no faces. Their values do not depend on the seed.
  if (stage == "FigureSegmenter") r.figureSegment = {2, 2, 1, 1, {1, 2, 3, 4}};
  if (stage == "HairSkinSegmenter") {
    r.hairSegment = {1, 1, 0, 0, {9}};
    r.skinSegment = {1, 2, 0, 0, {7, 8}};
  }
  if (stage == "Occlusion") r.occlusionSegment = {1, 1, 3, 4, {5}};
}

bool sameSegment(const nimbo::Segment& a, const nimbo::Segment& b) {
  return a.width == b.width && a.height == b.height && a.x == b.x && a.y == b.y && a.data == b.data;
}

bool sameMesh(const std::shared_ptr<nimbo::FaceMesh>& a, const std::shared_ptr<nimbo::FaceMesh>& b) {
  // Two null meshes are equal through the pointer test. The vertices are compared as well because
  // separate calls of fill() create separate mesh objects with the same content.
  return a == b || (a && b && a->vertices == b->vertices);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  // Empty images are settled first, and size and type are compared before cv::norm, which throws
  // when they differ. A maximum difference of 0 means identical pixels.
  if (a.empty() || b.empty()) return a.empty() == b.empty();
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

bool sameFace(const Face& a, const Face& b) {
  // Exact comparison of the floats is right here: cached values are handed back, not calculated
  // again.
  return a.rect == b.rect && a.trackerId == b.trackerId && a.points == b.points &&
         a.pointScores == b.pointScores &&
         a.eyeMouthState.eyeDistance == b.eyeMouthState.eyeDistance &&
         a.eyeMouthState.mouthOpen == b.eyeMouthState.mouthOpen && a.pose == b.pose &&
         a.maskFlag == b.maskFlag && a.spoofFlag == b.spoofFlag && a.spoofScore == b.spoofScore &&
         sameImage(a.alignedCrop, b.alignedCrop) && a.feature == b.feature &&
         sameSegment(a.lipSegment, b.lipSegment) && sameMesh(a.mesh, b.mesh);
}

bool sameResult(const FrameResult& a, const FrameResult& b) {
  // The counts must agree before the loop, which uses the indexes of a on b.
  if (a.faces.size() != b.faces.size()) return false;
  for (size_t i = 0; i < a.faces.size(); ++i) {
    if (!sameFace(a.faces[i], b.faces[i])) return false;
  }
  return sameSegment(a.figureSegment, b.figureSegment) &&
         sameSegment(a.hairSegment, b.hairSegment) && sameSegment(a.skinSegment, b.skinSegment) &&
         sameSegment(a.occlusionSegment, b.occlusionSegment);
}

// "Detector" comes first because the per-face stages need its faces, both when filling and when
// replaying.
const char* const kCachedStages[] = {"Detector",       "LandMarker",      "Face3dReconstructor",
                                     "LipSegmenter",   "FigureSegmenter", "HairSkinSegmenter",
                                     "MaskClassifier", "SpoofClassifier", "Aligner",
                                     "Recognizer",     "Occlusion"};

TEST(FrameSkipper, ReplayedResultEqualsTheStoredOneForEveryStage) {
  const nimbo::Frame frame = greyFrame(0);
  FrameSkipper skipper;
  // Processed frame: every stage writes its fields, then stores them.
  FrameResult processed;
  // The result grows from stage to stage, as in a pipeline, and each store sees the fields of all
  // the stages before it.
  for (const char* stage : kCachedStages) {
    fill(stage, processed, 17);
    skipper.store(stage, frame, processed);
  }
  // Replayed frame: each stage's skip puts its part back.
  skipper.setSkip(true);
  FrameResult replayed;
  for (const char* stage : kCachedStages) EXPECT_TRUE(skipper.skip(stage, frame, replayed));
  EXPECT_TRUE(sameResult(replayed, processed));
  // Since the objects are shared, a write through the replayed result would also change the
  // processed one.
  EXPECT_EQ(replayed.faces[0].mesh, processed.faces[0].mesh);  // shared, not copied
  EXPECT_EQ(replayed.faces[1].alignedCrop.data, processed.faces[1].alignedCrop.data);
}

TEST(FrameSkipper, EachStageRestoresOnlyItsOwnFields) {
  const nimbo::Frame frame = greyFrame(0);
  for (const char* stage : kCachedStages) {
    FrameSkipper skipper;
    FrameResult processed;
    fill("Detector", processed, 1);
    skipper.store("Detector", frame, processed);
    // For "Detector" itself this is a second store under the same name. It must replace the first,
    // so the replay gives x = 23 and 123, not 1 and 101.
    fill(stage, processed, 23);
    skipper.store(stage, frame, processed);

    FrameResult replayed;
    fill("Detector", replayed, 1);  // the detector's faces, as its replay gives them
    // The expected result starts as a copy of the detector's faces and gets only this stage's
    // fields on top, so a field that the skip leaves out or changes wrongly makes the comparison
    // fail.
    FrameResult expected = replayed;
    fill(stage, expected, 23);
    skipper.setSkip(true);
    EXPECT_TRUE(skipper.skip(stage, frame, replayed));
    EXPECT_TRUE(sameResult(replayed, expected)) << stage;
  }
}

TEST(FrameSkipper, UnsetFlagAndUnknownNames) {
  const nimbo::Frame frame = greyFrame(0);
  FrameSkipper skipper;
  FrameResult stored;
  fill("Detector", stored, 5);
  skipper.store("Detector", frame, stored);
  FrameResult result;
  // With the flag unset, skip() returns false, which tells the caller to run the stage, and it
  // leaves the result alone although something is stored.
  EXPECT_FALSE(skipper.skip("Detector", frame, result));
  EXPECT_TRUE(result.faces.empty());  // untouched
  skipper.setSkip(true);
  // The flag alone decides the return value: an unknown name still reports a skip, with nothing
  // put back.
  EXPECT_TRUE(skipper.skip("NoSuchStage", frame, result));
  EXPECT_TRUE(result.faces.empty());
  skipper.store("NoSuchStage", frame, stored);
  EXPECT_EQ(skipper.cache().faces.size(), 2u);
}

// The real detector under another registry name, counting its runs.
class CountingDetector : public nimbo::face::Detector {
 public:
  bool run(const nimbo::Frame& frame, FrameResult& result) override {
    // Counted before the call, so a run that throws is counted too.
    ++runs;
    // The qualified name calls the base version directly; a plain run() would call this override
    // again without end.
    return Detector::run(frame, result);
  }
  int runs = 0;
};

TEST(FrameSkipperPipeline, RepeatedFrameRunsTheModelOnce) {
  // The name must be registered before build(), because the graph refers to it.
  nimbo::registerStageForTesting("CountingDetector", [](const auto&) {
    return std::make_unique<CountingDetector>();
  });
  nimbo::testing::DetectorModel model;
  // Raising this one score gives the single face that is asserted further down.
  model.score(1024 + 7 * 16 + 7) = 0.9f;
  const std::vector<uint8_t> bytes = model.build();
  nimbo::NimboSeerBuilder builder;
  // The model goes in under "Detector" although the graph names the stage "CountingDetector".
  builder.addModelData("Detector", bytes.data(), static_cast<int32_t>(bytes.size()));
  builder.addPipelineGraphJson(
      R"([{"pipeline":[{"name":"FrameSkipper"},{"name":"CountingDetector"}]}])");
  const auto engine = builder.build();
  const auto& stages = engine->impl().pipelines().at(0)->stages();
  ASSERT_EQ(stages.size(), 2u);
  // The cast gives access to the counter of the very object the engine runs. The checks around it
  // are fatal because the next steps index the list and use the pointer.
  auto* detector = dynamic_cast<CountingDetector*>(stages[1].get());
  ASSERT_NE(detector, nullptr);

  const nimbo::Frame frame = solidFrame(640, 480, 60, 60, 60);
  const FrameResult first = engine->process(frame);
  const FrameResult second = engine->process(frame);
  EXPECT_EQ(detector->runs, 1);
  ASSERT_EQ(first.faces.size(), 1u);
  EXPECT_TRUE(sameResult(first, second));
  EXPECT_EQ(second.faces[0].trackerId, 1);

  // A changed frame runs the model again.
  engine->process(solidFrame(640, 480, 160, 160, 160));
  // The graph sets no threshold, so the default 40 applies; going from 60 to 160 is a change of
  // 100 and the detector runs again.
  EXPECT_EQ(detector->runs, 2);
}

}  // namespace
