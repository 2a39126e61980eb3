// The face detector with generated models: anchors, letterbox, decoding,
// threshold and suppression, the model contract, the tracker and skipping.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector.h"
#include "nimbo_detector_model.h"
#include "nimbo_seer.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::face::Detector;
using nimbo::testing::DetectorModel;
using nimbo::testing::solidFrame;

// Level 1 (stride 8, 16 × 16 cells) follows the 1024 cells of level 0.
constexpr int kLevel1Row7Col7 = 1024 + 7 * 16 + 7;

// init takes the source by address, so callers hold the result in a named local instead of passing
// a temporary.
ModelSource sourceOf(const DetectorModel& model) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = model.build();
  return s;
}

// Reaches the model's outputs after a run.
class DetectorProbe : public Detector {
 public:
  // Valid after init and a processed frame, and only for the first interpreter. Index 0 holds the
  // deltas, 1 the scores and 2 to 7 the feature maps, in the order in which the generated model
  // lists its outputs.
  const float* output(int index) { return interpreters().front()->typed_output_tensor<float>(index); }
  using Detector::interpreters;
};

// The strides 4 to 128 divide a 128 pixel input into 32², 16², 8², 4², 2² and 1 cells, together
// 1365 anchors. Centres lie in the middle of a cell, (7 + 0.5) / 16 = 0.46875, and sides are four
// strides long relative to the input: 4 × 8 / 128 = 0.25 on level 1 and 4 × 128 / 128 = 4 on the
// last level.
TEST(Detector, AnchorsOfSixLevels) {
  Detector det;
  const ModelSource source = sourceOf(DetectorModel{});
  det.init({}, &source);
  EXPECT_EQ(det.inputSize(), cv::Size(128, 128));
  ASSERT_EQ(det.anchors().size(), 1365u);
  const Detector::Anchor& a = det.anchors()[kLevel1Row7Col7];
  EXPECT_EQ(a.cx, 0.46875f);
  EXPECT_EQ(a.cy, 0.46875f);
  EXPECT_EQ(a.w, 0.25f);
  EXPECT_EQ(a.h, 0.25f);
  const Detector::Anchor& last = det.anchors().back();  // level 5: one cell
  EXPECT_EQ(last.cx, 0.5f);
  EXPECT_EQ(last.w, 4.0f);
}

// The anchor covers 44 to 76 in both directions of the 128 pixel input. The frame was shrunk by 5
// and has a 16 pixel bar above it, so the left edge is 44 × 5 = 220 and the top (44 - 16) × 5 =
// 140. The side of 32 × 5 = 160 is reported as 161.
TEST(Detector, ZeroDeltasDecodeToTheAnchorBox) {
  DetectorModel model;
  model.score(kLevel1Row7Col7) = 0.9f;
  const ModelSource source = sourceOf(model);
  Detector det;
  det.init({}, &source);
  FrameResult result;
  ASSERT_TRUE(det.process(solidFrame(640, 480, 90, 90, 90), result));
  ASSERT_EQ(result.faces.size(), 1u);
  EXPECT_EQ(result.faces[0].rect, cv::Rect(220, 140, 161, 161));
  EXPECT_EQ(result.faces[0].trackerId, 1);

  // A frame delivered on its side reports the same box in source coordinates.
  Detector turned;
  // A second detector starts with an empty tracker and box filter, so the first frame's face
  // cannot influence this result.
  turned.init({}, &source);
  // 480 × 640 pixels with a rotation of 90 make an upright picture of 640 × 480, the same as
  // above. Detection therefore finds the same upright box, and only the mapping back to source
  // coordinates differs.
  const nimbo::Frame frame = solidFrame(480, 640, 90, 90, 90, 90);
  FrameResult r2;
  turned.process(frame, r2);
  ASSERT_EQ(r2.faces.size(), 1u);
  EXPECT_EQ(r2.faces[0].rect, frame.toSourceRect(cv::Rect(220, 140, 161, 161)));
}

// A 640 × 480 frame scales to 128 × 96, which leaves (128 - 96) / 2 = 16 black rows above and
// below.
TEST(Detector, PictureIsLetterboxedIntoABlackCanvas) {
  const ModelSource source = sourceOf(DetectorModel{});
  DetectorProbe det;
  det.init({}, &source);
  FrameResult result;
  det.process(solidFrame(640, 480, 10, 20, 30), result);
  // Output 2 averages 4 × 4 input blocks: the picture fills input rows
  // 16-111 (block rows 4-27) in RGB order; the rest is black.
  const float* fm = det.output(2);
  ASSERT_NE(fm, nullptr);
  // The map is 32 cells wide with three interleaved channels. The expected averages are the plain
  // pixel values 10, 20 and 30, so this also pins down that the input is not normalised.
  const auto at = [fm](int row, int col, int c) { return fm[(row * 32 + col) * 3 + c]; };
  for (int col : {0, 15, 31}) {
    // Block row 3 covers input rows 12 to 15, the last of the upper bar, and row 4 starts at input
    // row 16. An offset of a single row would mix black and colour in one of these blocks.
    EXPECT_EQ(at(3, col, 0), 0.0f);
    EXPECT_EQ(at(4, col, 0), 10.0f);
    EXPECT_EQ(at(4, col, 1), 20.0f);
    EXPECT_EQ(at(4, col, 2), 30.0f);
    EXPECT_EQ(at(27, col, 2), 30.0f);
    EXPECT_EQ(at(28, col, 2), 0.0f);
  }
}

struct ThresholdCase {
  const char* option;  // nullptr: default 0.7
  float score;
  bool kept;
};

// The comparison is strict: a score equal to the threshold is dropped. The model adds its score
// constants to zero, so 0.7f arrives unchanged and the equality case is exact.
TEST(Detector, ScoreMustExceedTheThreshold) {
  const ThresholdCase cases[] = {
      {nullptr, 0.7f, false}, {nullptr, 0.7001f, true}, {"0.5", 0.5f, false},
      {"0.5", 0.51f, true},   {" 0.25abc", 0.3f, true},
  };
  // The text " 0.25abc" is read as 0.25: leading blanks are skipped and reading stops at the first
  // letter. Its score of 0.3 would fail the default of 0.7, so a kept face proves that the option
  // took effect.
  for (const ThresholdCase& c : cases) {
    DetectorModel model;
    model.score(kLevel1Row7Col7) = c.score;
    const ModelSource source = sourceOf(model);
    Detector det;
    nimbo::StageOptions options;
    if (c.option) options["bounding_box_threshold"] = c.option;
    det.init(options, &source);
    FrameResult result;
    det.process(solidFrame(640, 480, 1, 2, 3), result);
    EXPECT_EQ(result.faces.size(), c.kept ? 1u : 0u) << c.score;
  }
  const ModelSource source = sourceOf(DetectorModel{});
  // Text without a number and a number too large for a float raise different exceptions, and both
  // leave init instead of falling back to the default.
  Detector words;
  EXPECT_THROW(words.init({{"bounding_box_threshold", "high"}}, &source), std::invalid_argument);
  Detector huge;
  EXPECT_THROW(huge.init({{"ema_iou_threshold", "1e999"}}, &source), std::out_of_range);
}

TEST(Detector, SuppressionKeepsAnIouOfExactlyPointThree) {
  // 13 × 10 boxes: 6 shared columns give 60 / 200 = 0.3, 7 give 70 / 190.
  const auto run = [](int shift) {
    // The lower score is listed first, so finding 0.9 in front shows that suppress sorts its
    // result and does not just keep the input order.
    return Detector::suppress({{cv::Rect(0, 0, 13, 10), 0.8f}, {cv::Rect(shift, 0, 13, 10), 0.9f}});
  };
  const auto exact = run(7);
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[0].score, 0.9f);  // highest first
  const auto more = run(6);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0].rect, cv::Rect(6, 0, 13, 10));
  // Empty boxes never divide by zero.
  EXPECT_EQ(Detector::suppress({{cv::Rect(0, 0, 0, 0), 0.9f}, {cv::Rect(0, 0, 0, 0), 0.8f}}).size(), 2u);
}

// Anchor 100 is row 3, column 4 of the 32 cell wide level 0. Its centre is (18, 14) and its side
// 16, hence a left edge of 18 - 8 = 4 × 4 - 6. The fourth box overlaps the second by 0.36 and the
// third by 0.62 but still stays, because boxes already dropped no longer suppress others.
TEST(Detector, OverlappingAnchorsThroughTheModel) {
  // Neighbouring level-0 anchors (17 × 17 boxes, 4 apart) overlap by 0.62:
  // only the better one stays; one two cells further (0.36) goes as well,
  // one three cells away (0.17) stays.
  DetectorModel model;
  model.score(100) = 0.95f;
  model.score(101) = 0.9f;
  model.score(102) = 0.85f;
  model.score(103) = 0.8f;
  const ModelSource source = sourceOf(model);
  Detector det;
  // The box filter is switched off so that the rects below are the decoded ones.
  det.init({{"use_filter", "false"}}, &source);
  FrameResult result;
  // The frame has the size of the model input, so there are no bars and no scaling to account for.
  det.process(solidFrame(128, 128, 0, 0, 0), result);
  ASSERT_EQ(result.faces.size(), 2u);
  EXPECT_EQ(result.faces[0].rect, cv::Rect(4 * 4 - 6, 3 * 4 - 6, 17, 17));
  EXPECT_EQ(result.faces[1].rect, cv::Rect(7 * 4 - 6, 3 * 4 - 6, 17, 17));
}

// An absent option means on, while a present one must be the lower-case word; even "1" switches
// the filter off.
TEST(Detector, UseFilterOnlyForExactlyTrue) {
  const ModelSource source = sourceOf(DetectorModel{});
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"true", true}, {"TRUE", false}, {"True", false}, {"1", false}, {"false", false}};
  for (const auto& [value, on] : cases) {
    Detector det;
    nimbo::StageOptions options;
    if (value) options["use_filter"] = value;
    det.init(options, &source);
    EXPECT_EQ(det.useFilter(), on) << (value ? value : "absent");
  }
}

TEST(Detector, EmaIouThresholdReachesTheBoxFilter) {
  const ModelSource source = sourceOf(DetectorModel{});
  Detector byDefault;
  byDefault.init({}, &source);
  EXPECT_EQ(byDefault.boxFilter().overlapThreshold, 1.0f);
  Detector given;
  given.init({{"ema_iou_threshold", "0.4"}}, &source);
  EXPECT_EQ(given.boxFilter().overlapThreshold, 0.4f);
}

std::string realModel(const char* name) {
  return std::string(KESTOV_TFLITE_MODEL_DIR) + "/" + name;
}

// Each case departs from a valid model in one property, so a refusal can be traced to it. A single
// class must fail because faces are scored in class column 1, and 1364 rows no longer match the
// 1365 anchors of a 128 × 128 input.
TEST(Detector, ModelsOutsideTheContractAreRefused) {
  struct Case {
    const char* what;
    DetectorModel model;
  };
  std::vector<Case> cases(5);
  cases[0] = {"four input channels", {}};
  cases[0].model.channels = 4;
  cases[1] = {"one anchor fewer", {}};
  cases[1].model.anchors = 1364;
  cases[2] = {"one class", {}};
  cases[2].model.numClasses = 1;
  cases[3] = {"seven outputs", {}};
  cases[3].model.outputs = 7;
  cases[4] = {"two outputs", {}};
  cases[4].model.outputs = 2;
  for (const Case& c : cases) {
    const ModelSource source = sourceOf(c.model);
    Detector det;
    // The message is part of the contract, so the exception is caught and read. ADD_FAILURE does
    // not leave the loop, and the remaining cases still run.
    try {
      det.init({}, &source);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid detection model.") << c.what;
    }
  }
}

TEST(Detector, RealShortRangeModelIsRefused) {
  const std::string path = realModel("face_detection_short_range.tflite");
  ASSERT_TRUE(std::filesystem::exists(path))
      << path << " is missing: run scripts/install-deps.sh (scripts/install.d/tflite-models.sh)";
  Detector det;
  try {
    // With no source given, the model has to come from the model_path option.
    det.init({{"model_path", path}}, nullptr);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid detection model.");
  }

  // The same refusal through the C interface: the exception becomes an error code and the handle
  // stays null. The builder outlives the failed build, so it still has to be deleted here.
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  nimbo_seer_builder_add_model_path(builder, "Detector", path.c_str());
  nimbo_seer_builder_add_pipeline_graph_json(builder, R"([{"pipeline":[{"name":"Detector"}]}])");
  nimbo_seer seer = nullptr;
  EXPECT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_ERROR_RUNTIME);
  EXPECT_EQ(seer, nullptr);
  nimbo_seer_builder_delete(builder);
}

TEST(Detector, MutatedModelsFailCleanlyOrRunWithinTheirTensors) {
  // Bytes changed at random places of a valid model: init either refuses the
  // model or the stage runs a frame; the sanitizers see no stray access.
  const std::vector<uint8_t> valid = DetectorModel{}.build();
  std::mt19937 rng(12);
  int accepted = 0;
  for (int trial = 0; trial < 150; ++trial) {
    ModelSource source;
    source.kind = ModelSource::kBytes;
    source.bytes = valid;
    // One to four bytes are drawn per trial. A draw may hit the same place twice or write the
    // value already there, so a model can also come out unchanged. The fixed seed makes a failing
    // trial repeatable.
    for (int k = 0; k < 1 + trial % 4; ++k) {
      (*source.bytes)[rng() % valid.size()] = static_cast<uint8_t>(rng());
    }
    Detector det;
    try {
      det.init({}, &source);
    } catch (const std::exception&) {
      continue;
    }
    ++accepted;
    FrameResult result;
    // Once a model is accepted, only a runtime_error is tolerated from the run; any other
    // exception type escapes and fails the test.
    try {
      det.process(solidFrame(64, 48, 5, 5, 5), result);
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_GT(accepted, 0);  // most changes land in constants
}

TEST(Detector, FailedInvocationFailsTheFrame) {
  DetectorModel model;
  model.score(kLevel1Row7Col7) = 0.9f;
  const ModelSource source = sourceOf(model);
  Detector det;
  det.init({}, &source);
  // Asking for zero interpreters after a successful init makes the next run fail, although the
  // model itself is valid and would report a face.
  det.ensureInterpreters(0);
  FrameResult result;
  EXPECT_THROW(det.process(solidFrame(64, 48, 0, 0, 0), result), std::runtime_error);
  EXPECT_TRUE(result.faces.empty());
}

// With the default size the centroid lies 20 to the right of and below the given corner, which is
// what the distances in the tracker tests build on.
Face faceAt(int x, int y, int size = 40) {
  Face f;
  f.rect = cv::Rect(x, y, size, size);
  return f;
}

std::vector<int> ids(const std::vector<Face>& faces) {
  std::vector<int> v;
  for (const Face& f : faces) v.push_back(f.trackerId);
  return v;
}

// Ids go with the nearest track and not with the position in the list, so swapping the two faces
// swaps the ids.
TEST(DetectorTracker, IdsFollowFacesAndAreNeverReused) {
  Detector det;
  std::vector<Face> faces = {faceAt(100, 100), faceAt(400, 100)};
  det.track(faces);
  EXPECT_EQ(ids(faces), (std::vector<int>{1, 2}));
  faces = {faceAt(402, 101), faceAt(98, 99)};  // the same two, listed the other way
  det.track(faces);
  EXPECT_EQ(ids(faces), (std::vector<int>{2, 1}));
  // A frame without faces drops all tracks but does not reset the counter: the face that returns
  // to its old place gets 3, not 1.
  faces.clear();
  det.track(faces);
  EXPECT_TRUE(det.tracks().empty());
  faces = {faceAt(100, 100)};
  det.track(faces);
  EXPECT_EQ(ids(faces), (std::vector<int>{3}));
}

TEST(DetectorTracker, NoDistanceLimit) {
  Detector det;
  std::vector<Face> faces = {faceAt(0, 0)};
  det.track(faces);
  // The centroid moves by about 721 pixels in one frame and the face still keeps its id, because a
  // lone track is matched however far away it is.
  faces = {faceAt(600, 400)};
  det.track(faces);
  EXPECT_EQ(ids(faces), (std::vector<int>{1}));
}

TEST(DetectorTracker, NearerTrackWinsAndTiesGoToTheSmallerId) {
  Detector det;
  std::vector<Face> two = {faceAt(100, 100), faceAt(300, 100)};
  det.track(two);  // ids 1 (centroid 120) and 2 (centroid 320)
  // The centroid is at 270, which is 150 from track 1 and 50 from track 2. Track 1 finds no face
  // and is dropped at once, without a grace period.
  std::vector<Face> one = {faceAt(250, 100)};
  det.track(one);
  EXPECT_EQ(ids(one), (std::vector<int>{2}));
  ASSERT_EQ(det.tracks().size(), 1u);  // track 1 is forgotten
  EXPECT_EQ(det.tracks().count(2), 1u);

  Detector tie;
  tie.track(two);
  std::vector<Face> middle = {faceAt(200, 100)};  // centroid 220: 100 from both
  tie.track(middle);
  EXPECT_EQ(ids(middle), (std::vector<int>{1}));
}

// Replays fixed faces on every frame.
class ReplaySkipper : public nimbo::Skipper {
 public:
  void setSkip(bool) override {}
  // Returning true tells the detector that result already holds this frame's faces, so the model
  // is not run.
  bool skip(const std::string& stageName, const nimbo::Frame&, FrameResult& result) override {
    asked.push_back(stageName);
    result.faces = {faceAt(300, 200, 256)};
    return true;
  }
  void store(const std::string&, const nimbo::Frame&, FrameResult&) override { ++stored; }
  std::vector<std::string> asked;
  int stored = 0;
};

// Replayed faces come without a tracker id, so the detector must still track and filter them.
// Nothing is stored, since the frame's faces came from the skipper itself. The filter entry for id
// 1 also shows that filtering is on without init.
TEST(Detector, SkippedFrameStillPassesTrackerAndFilter) {
  auto skipper = std::make_shared<ReplaySkipper>();
  Detector det;  // never runs, so it needs no model
  det.setSkippers({skipper});
  FrameResult result;
  EXPECT_TRUE(det.process(solidFrame(64, 48, 0, 0, 0), result));
  ASSERT_EQ(result.faces.size(), 1u);
  EXPECT_EQ(result.faces[0].trackerId, 1);
  EXPECT_EQ(det.boxFilter().boxes.count(1), 1u);
  EXPECT_EQ(skipper->asked, (std::vector<std::string>{"Detector"}));
  EXPECT_EQ(skipper->stored, 0);
}

// Stored faces still carry id 0. A replayed list goes through the tracker again, as the test above
// shows, so ids are assigned at that point and need not be kept with the faces.
TEST(Detector, SkippersStoreTheFacesBeforeTracking) {
  struct Recorder : nimbo::Skipper {
    void setSkip(bool) override {}
    bool skip(const std::string&, const nimbo::Frame&, FrameResult&) override { return false; }
    void store(const std::string&, const nimbo::Frame&, FrameResult& r) override { seen = ids(r.faces); }
    std::vector<int> seen;
  };
  DetectorModel model;
  model.score(kLevel1Row7Col7) = 0.9f;
  const ModelSource source = sourceOf(model);
  auto recorder = std::make_shared<Recorder>();
  Detector det;
  det.init({}, &source);
  det.setSkippers({recorder});
  FrameResult result;
  det.process(solidFrame(640, 480, 0, 0, 0), result);
  EXPECT_EQ(recorder->seen, (std::vector<int>{0}));
  EXPECT_EQ(ids(result.faces), (std::vector<int>{1}));
}

}  // namespace
