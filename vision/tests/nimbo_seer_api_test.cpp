// The exported functions: the order of checks in nimbo_frame_create, the
// statuses every function maps failures to, and the record a processing call
// hands over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <stdexcept>

#include "nimbo_frame.h"
#include "nimbo_seer.h"
#include "nimbo_seer_engine.h"
#include "nimbo_test_stages.h"

namespace {

// A value *out holds before the call, to see whether the call touched it.
nimbo_frame sentinel() { return reinterpret_cast<nimbo_frame>(uintptr_t{0x1}); }

// One row of the creation table. The test looks at outUntouched only when the status is a failure,
// so rows that expect NIMBO_OK carry false without it meaning anything.
struct CreateCase {
  const char* what;
  int planeCount;
  int width;
  int height;
  int format;
  int bytesPerRow;  // for every plane
  int expectStatus;
  bool outUntouched;  // the geometry checks run before *out is set to null
};

// Several rows repeat one bad size with different plane counts, which shows when *out is cleared:
// a 641 wide NV12 frame leaves null as one plane but the sentinel as two. An odd width with a
// plane count that does not fit the format, such as I420 as two planes, also leaves the sentinel,
// whereas the same mismatch at 640 × 480 leaves null, so the size is tested before that mismatch.
// 482 is even and still refused for NV12, NV21 and I420, while RGBA accepts both 641 and 482.
const CreateCase kCreateCases[] = {
    {"no planes", 0, 640, 480, NIMBO_FRAME_NV12, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"negative plane count", -1, 640, 480, NIMBO_FRAME_NV12, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"four planes", 4, 640, 480, NIMBO_FRAME_I420, 0, NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width NV12 one plane", 1, 641, 480, NIMBO_FRAME_NV12, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"odd width NV12 two planes", 2, 641, 480, NIMBO_FRAME_NV12, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width NV21 one plane", 1, 641, 480, NIMBO_FRAME_NV21, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"odd width NV21 two planes", 2, 641, 480, NIMBO_FRAME_NV21, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width I420 one plane", 1, 641, 480, NIMBO_FRAME_I420, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"odd width I420 three planes", 3, 641, 480, NIMBO_FRAME_I420, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"height 482 NV12 one plane", 1, 640, 482, NIMBO_FRAME_NV12, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"height 482 NV12 two planes", 2, 640, 482, NIMBO_FRAME_NV12, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"height 482 NV21 one plane", 1, 640, 482, NIMBO_FRAME_NV21, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"height 482 NV21 two planes", 2, 640, 482, NIMBO_FRAME_NV21, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"height 482 I420 one plane", 1, 640, 482, NIMBO_FRAME_I420, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"height 482 I420 three planes", 3, 640, 482, NIMBO_FRAME_I420, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width I420 two planes", 2, 641, 480, NIMBO_FRAME_I420, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width NV12 three planes", 3, 641, 480, NIMBO_FRAME_NV12, 0,
     NIMBO_ERROR_INVALID_ARGUMENT, true},
    {"odd width RGBA one plane", 1, 641, 480, NIMBO_FRAME_RGBA, 0, NIMBO_OK, false},
    {"height 482 RGBA one plane", 1, 640, 482, NIMBO_FRAME_RGBA, 0, NIMBO_OK, false},
    {"format 7", 1, 640, 480, 7, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"format -1", 1, 640, 480, -1, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"I420 as two planes", 2, 640, 480, NIMBO_FRAME_I420, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"NV12 as three planes", 3, 640, 480, NIMBO_FRAME_NV12, 0, NIMBO_ERROR_INVALID_ARGUMENT,
     false},
    {"RGB as two planes", 2, 640, 480, NIMBO_FRAME_RGB, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"bytes per row -1", 1, 640, 480, NIMBO_FRAME_RGBA, -1, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"bytes per row -1 two planes", 2, 640, 480, NIMBO_FRAME_NV12, -1,
     NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"zero width", 1, 0, 480, NIMBO_FRAME_RGB, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"negative height", 1, 640, -4, NIMBO_FRAME_RGB, 0, NIMBO_ERROR_INVALID_ARGUMENT, false},
    {"packed rows", 1, 640, 480, NIMBO_FRAME_BGR, 0, NIMBO_OK, false},
    {"padded rows", 1, 640, 480, NIMBO_FRAME_BGR, 640 * 3 + 16, NIMBO_OK, false},
    {"NV12 two planes", 2, 640, 480, NIMBO_FRAME_NV12, 0, NIMBO_OK, false},
    {"NV21 one plane", 1, 640, 480, NIMBO_FRAME_NV21, 0, NIMBO_OK, false},
    {"I420 three planes", 3, 640, 480, NIMBO_FRAME_I420, 0, NIMBO_OK, false},
    {"I420 one plane", 1, 640, 480, NIMBO_FRAME_I420, 0, NIMBO_OK, false},
    // A row distance shorter than a row is refused by the image library:
    // a failure, never a read past the caller's rows.
    {"rows shorter than a row", 1, 640, 480, NIMBO_FRAME_RGBA, 100, NIMBO_ERROR_RUNTIME, false},
};

// Owns the pixel memory the creation tests pass in. Each buffer has 700 × 500 × 4 = 1,400,000
// bytes, and the largest accepted case, RGBA at 640 × 482, needs 1,233,920. A new case with larger
// rows or more of them must be checked against this size.
class FrameCreate : public ::testing::Test {
 protected:
  // Big enough for every case above, at any row distance used.
  std::vector<uint8_t> plane0 = std::vector<uint8_t>(700 * 500 * 4, 0x40);
  // The three planes have different fill bytes, so a pixel value tells which plane it was read
  // from.
  std::vector<uint8_t> plane1 = std::vector<uint8_t>(700 * 500 * 4, 0x80);
  std::vector<uint8_t> plane2 = std::vector<uint8_t>(700 * 500 * 4, 0xc0);
  // Holds raw pointers into the vectors, so it must stay declared after them, and no test may
  // resize them. The fourth entry repeats plane0 so that the four-plane case still passes an array
  // as long as its count.
  const uint8_t* planes[4] = {plane0.data(), plane1.data(), plane2.data(), plane0.data()};
};

// Runs every row through nimbo_frame_create and checks both the status and what became of *out.
// The branch is taken on the returned status rather than the expected one, so a frame that was
// created by surprise is still deleted.
TEST_F(FrameCreate, StatusesFollowTheOrderOfChecks) {
  for (const CreateCase& c : kCreateCases) {
    // Adds the row's text to any failure message below, which would otherwise give only a line
    // shared by all rows.
    SCOPED_TRACE(c.what);
    // Four entries, to match the highest plane count in the table. A zero here stands for packed
    // rows, as the accepted rows with 0 show.
    const int32_t rows[4] = {c.bytesPerRow, c.bytesPerRow, c.bytesPerRow, c.bytesPerRow};
    // Set again for each row, because a pointer left over from the row before would make the
    // checks on *out meaningless.
    nimbo_frame out = sentinel();
    const int32_t status =
        nimbo_frame_create(planes, c.planeCount, c.width, c.height, rows, c.format, 0, &out);
    EXPECT_EQ(status, c.expectStatus);
    if (status == NIMBO_OK) {
      // These two are ASSERTs because the pointer is read next. Null and the sentinel need
      // separate tests, as the sentinel is address 1 and would pass the null test. A failure here
      // ends the whole loop, not just this row.
      ASSERT_NE(out, nullptr);
      ASSERT_NE(out, sentinel());
      // The handle is the address of a nimbo::Frame, which lets the test read fields that the
      // exported functions do not give out.
      const auto* frame = reinterpret_cast<const nimbo::Frame*>(out);
      EXPECT_EQ(frame->width, c.width);
      EXPECT_EQ(frame->height, c.height);
      EXPECT_EQ(frame->format, c.format);
      EXPECT_EQ(nimbo_frame_delete(out), NIMBO_OK);
    } else if (c.outUntouched) {
      // The sentinel is still there, so the call returned before its first write to *out.
      EXPECT_EQ(out, sentinel());
    } else {
      // Null here shows that *out was cleared before the refusal, so the caller is not left with a
      // stale handle.
      EXPECT_EQ(out, nullptr);
    }
  }
}

// A null row array is passed as well, but that one is allowed, so the status can come only from
// the plane array or from out.
TEST_F(FrameCreate, NullPlaneArrayOrOutGivesNullPointerStatus) {
  nimbo_frame out = sentinel();
  EXPECT_EQ(nimbo_frame_create(nullptr, 1, 64, 48, nullptr, NIMBO_FRAME_RGB, 0, &out),
            NIMBO_ERROR_NULL_POINTER);
  // With a null plane array the call returns before *out is cleared, just as the early size checks
  // do.
  EXPECT_EQ(out, sentinel());
  EXPECT_EQ(nimbo_frame_create(planes, 1, 64, 48, nullptr, NIMBO_FRAME_RGB, 0, nullptr),
            NIMBO_ERROR_NULL_POINTER);
  // The null tests come first, before any geometry test.
  EXPECT_EQ(nimbo_frame_create(nullptr, 9, 641, 482, nullptr, 99, 0, &out),
            NIMBO_ERROR_NULL_POINTER);
}

// Checks the row distance the library works out when the caller gives none: 8 pixels × 3 bytes =
// 24 bytes.
TEST_F(FrameCreate, NullRowArrayMeansPackedRows) {
  // Row r of a packed 8 × 4 RGB plane starts with the byte 10 × r.
  std::vector<uint8_t> packed(8 * 3 * 4);
  // Row 3 starts at byte 3 × 24 = 72 and gets the value 30. The other bytes stay 0, so reading
  // with a wrong row distance would miss the marks.
  for (int r = 0; r < 4; ++r) packed[r * 8 * 3] = static_cast<uint8_t>(10 * r);
  // One entry is enough, since the plane count passed is 1.
  const uint8_t* one[1] = {packed.data()};
  nimbo_frame out = nullptr;
  ASSERT_EQ(nimbo_frame_create(one, 1, 8, 4, nullptr, NIMBO_FRAME_RGB, 0, &out), NIMBO_OK);
  const auto* frame = reinterpret_cast<const nimbo::Frame*>(out);
  // Channel 0 of the first pixel is the first byte of the row, so this compares the marks written
  // above.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(frame->image.at<cv::Vec3b>(r, 0)[0], 10 * r);
  nimbo_frame_delete(out);
}

// The frame must own its pixels, because the caller may overwrite its buffer as soon as the call
// returns.
TEST_F(FrameCreate, FramePixelsAreACopyOfTheCallersPlanes) {
  nimbo_frame out = nullptr;
  // A packed 16 × 8 RGBA picture takes only the first 16 × 4 × 8 = 512 bytes of plane0.
  ASSERT_EQ(nimbo_frame_create(planes, 1, 16, 8, nullptr, NIMBO_FRAME_RGBA, 90, &out), NIMBO_OK);
  std::fill(plane0.begin(), plane0.end(), 0);  // the caller reuses its buffer
  const auto* frame = reinterpret_cast<const nimbo::Frame*>(out);
  // The index is row, then column, so (7, 15) is the last pixel and the copy must reach the end of
  // the picture. It still holds 0x40 although plane0 is now all zero.
  EXPECT_EQ(frame->image.at<cv::Vec4b>(7, 15), cv::Vec4b(0x40, 0x40, 0x40, 0x40));
  EXPECT_EQ(frame->rotation, 90);
  nimbo_frame_delete(out);
}

// Every delete function takes null and reports success, so cleanup code needs no test of its own.
// TearDown of the ProcessCall fixture relies on this when its frame was not created.
TEST(Release, NullHandlesAreIgnored) {
  EXPECT_EQ(nimbo_frame_delete(nullptr), NIMBO_OK);
  EXPECT_EQ(nimbo_seer_builder_delete(nullptr), NIMBO_OK);
  EXPECT_EQ(nimbo_seer_delete(nullptr), NIMBO_OK);
  EXPECT_EQ(nimbo_pipeline_graph_delete(nullptr), NIMBO_OK);
}

// In each call only the out pointer is null and the other arguments are valid, so nothing else can
// explain the status.
TEST(Exports, NullOutPointersGiveStatus3) {
  EXPECT_EQ(nimbo_seer_builder_create(nullptr), NIMBO_ERROR_NULL_POINTER);
  EXPECT_EQ(nimbo_pipeline_graph_create(nullptr), NIMBO_ERROR_NULL_POINTER);
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  EXPECT_EQ(nimbo_seer_builder_build(builder, nullptr), NIMBO_ERROR_NULL_POINTER);
  nimbo_seer seer = nullptr;
  // The same builder is used again after the refused call above, so a null out pointer does not
  // spoil it.
  ASSERT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
  EXPECT_EQ(nimbo_seer_get_runtime_option(seer, 1, nullptr), NIMBO_ERROR_NULL_POINTER);
  // 4 × 4 pixels × 3 bytes = 48 bytes, exactly one packed RGB picture.
  std::vector<uint8_t> pixels(4 * 4 * 3);
  const uint8_t* planes[1] = {pixels.data()};
  nimbo_frame frame = nullptr;
  ASSERT_EQ(nimbo_frame_create(planes, 1, 4, 4, nullptr, NIMBO_FRAME_RGB, 0, &frame), NIMBO_OK);
  EXPECT_EQ(nimbo_seer_process(seer, frame, nullptr), NIMBO_ERROR_NULL_POINTER);
  nimbo_frame_delete(frame);
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
}

// Supplies a frame and two stages: XFace, a logging probe, and XFaces, which writes faces and one
// property. XFaces reads the fixture's fields on each call, so a test can change what an already
// built engine does between two frames. The stage holds a plain pointer to the fixture, so each
// test deletes its engine before it ends.
class ProcessCall : public ::testing::Test {
 protected:
  void SetUp() override {
    nimbo::testing::registerProbe("XFace", log);
    // The factory captures this, so SetUp registers the name again for each test with the fixture
    // of that test.
    nimbo::registerStageForTesting("XFaces", [this](const auto&) {
      class Faces : public nimbo::Stage {
       public:
        explicit Faces(ProcessCall* owner) : Stage("XFaces"), owner_(owner) {}
        bool process(const nimbo::Frame&, nimbo::FrameResult& result) override {
          // Thrown before anything is added to the result.
          if (owner_->fail) throw std::runtime_error("stage failed");
          for (int i = 0; i < owner_->faces; ++i) {
            nimbo::Face& face = result.faces.emplace_back();
            // The two counts differ on purpose: 240 points but 106 scores, so a record that mixed
            // up the two lengths would be noticed.
            face.points.assign(240, cv::Point2f(1.0f, 2.0f));
            face.pointScores.assign(106, 0.5f);
          }
          result.properties["frame"] = "seen";
          return true;
        }

       private:
        ProcessCall* owner_;
      };
      return std::make_unique<Faces>(this);
    });
    // This array goes away when SetUp returns, which is fine because the frame keeps its own copy
    // of the pixels.
    const uint8_t* planes[1] = {pixels.data()};
    ASSERT_EQ(nimbo_frame_create(planes, 1, 8, 8, nullptr, NIMBO_FRAME_RGBA, 0, &frame), NIMBO_OK);
  }
  void TearDown() override { nimbo_frame_delete(frame); }

  // Takes an engine through the exported functions alone. It uses EXPECT throughout because ASSERT
  // returns without a value and cannot be used in a function that returns one. After a failed
  // build the caller therefore gets whatever handle the build left, and the recorded failure
  // explains it.
  nimbo_seer build(const char* json, bool timing) {
    nimbo_seer_builder builder = nullptr;
    EXPECT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
    EXPECT_EQ(nimbo_seer_builder_add_pipeline_graph_json(builder, json), NIMBO_OK);
    EXPECT_EQ(nimbo_seer_builder_enable_mesure(builder, timing), NIMBO_OK);
    nimbo_seer seer = nullptr;
    EXPECT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
    nimbo_seer_builder_delete(builder);  // the engine keeps what it needs
    return seer;
  }

  std::shared_ptr<nimbo::testing::EventLog> log = std::make_shared<nimbo::testing::EventLog>();
  std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 8 * 4);
  nimbo_frame frame = nullptr;
  // Number of faces XFaces adds per frame, read anew at every process call.
  int faces = 2;
  // While true, every XFaces call throws. It stays set until the test clears it.
  bool fail = false;
};

TEST_F(ProcessCall, EngineWithoutPipelinesGivesAnAllZeroRecord) {
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  nimbo_seer seer = nullptr;
  ASSERT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
  ASSERT_NE(seer, nullptr);
  // The second round shows that a repeated call on the same engine fills the record again.
  for (int i = 0; i < 2; ++i) {
    nimbo_seer_result record;
    // Fills the record with a byte that is not zero, so a field the call failed to write would
    // still hold 0xAB and break the comparison.
    std::memset(&record, 0xAB, sizeof record);
    ASSERT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_OK);
    const nimbo_seer_result zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);
  }
  nimbo_seer_delete(seer);
  nimbo_seer_builder_delete(builder);
}

TEST_F(ProcessCall, RecordCarriesTheFramesResult) {
  const nimbo_seer seer = build(R"([{"pipeline":[{"name":"XFaces"},{"name":"XFace"}]}])", true);
  nimbo_seer_result record{};
  ASSERT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_OK);
  // Stops the test here if the count is wrong, since faces[1] is read next and exists only with
  // two faces.
  ASSERT_EQ(record.face_count, 2);
  EXPECT_EQ(record.faces[1].point_count, 240);
  EXPECT_EQ(record.faces[1].point_score_count, 106);
  // Index 239 is the last of the 240 points, so the whole list must have come through.
  EXPECT_FLOAT_EQ(record.faces[1].points[239].y, 2.0f);
  // Timing was switched on in build, which gives one entry for each of the two stages, in the
  // order they run.
  ASSERT_EQ(record.measurement_count, 2);
  EXPECT_STREQ(record.measurements[0].stage_name, "XFaces");
  EXPECT_STREQ(record.measurements[1].stage_name, "XFace");
  ASSERT_EQ(record.property_count, 1);
  EXPECT_STREQ(record.properties[0].value, "seen");
  nimbo_seer_delete(seer);
}

TEST_F(ProcessCall, FailureGivesStatus4LeavesTheRecordAndTheEngineUsable) {
  const nimbo_seer seer = build(R"([{"pipeline":[{"name":"XFaces"}]}])", false);
  nimbo_seer_result record{};
  ASSERT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_OK);
  // A flat copy: it keeps the counts and pointer values, not the data they point to. Comparing it
  // later shows that the failed call wrote none of the record's fields.
  const nimbo_seer_result before = record;
  fail = true;
  EXPECT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_ERROR_RUNTIME);
  EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
  fail = false;
  // Changed from 2 so that the count checked below can come only from the new call, not from the
  // record left by the first one.
  faces = 1;
  ASSERT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_OK);
  EXPECT_EQ(record.face_count, 1);
  nimbo_seer_delete(seer);
}

// Setting an option that no stage registered still reports success, but the value is dropped and a
// read gives 0.
TEST_F(ProcessCall, RuntimeOptionsOfAnEngineWithoutStagesThatRegisterThem) {
  const nimbo_seer seer = build(R"([{"pipeline":[{"name":"XFace"}]}])", false);
  EXPECT_EQ(nimbo_seer_set_runtime_option(seer, NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.3f), NIMBO_OK);
  // Starts at a value the read would not return, so the 0.0 checked below must have been written
  // by the call.
  float value = -1.0f;
  EXPECT_EQ(nimbo_seer_get_runtime_option(seer, NIMBO_OPTION_LIP_SEG_THRESHOLD, &value), NIMBO_OK);
  EXPECT_EQ(value, 0.0f);
  nimbo_seer_delete(seer);
}

TEST_F(ProcessCall, GraphHandlesBuildTheirPipelinesAndMayBeDeletedAfterAdding) {
  nimbo_pipeline_graph graph = nullptr;
  ASSERT_EQ(nimbo_pipeline_graph_create(&graph), NIMBO_OK);
  ASSERT_EQ(nimbo_pipeline_graph_add_stage(graph, "XFace"), NIMBO_OK);
  // The option is attached by stage name, so the stage has to be in the graph already.
  ASSERT_EQ(nimbo_pipeline_stage_add_option(graph, "XFace", "mode", "fast"), NIMBO_OK);
  nimbo_seer_builder builder = nullptr;
  ASSERT_EQ(nimbo_seer_builder_create(&builder), NIMBO_OK);
  ASSERT_EQ(nimbo_seer_builder_add_pipeline_graph(builder, graph), NIMBO_OK);
  // Later changes to the handle do not reach the builder.
  ASSERT_EQ(nimbo_pipeline_graph_add_stage(graph, "XFaces"), NIMBO_OK);
  nimbo_pipeline_graph_delete(graph);
  ASSERT_EQ(nimbo_seer_builder_add_model_path(builder, "XFace", "/m/x.tflite"), NIMBO_OK);
  ASSERT_EQ(nimbo_seer_builder_set_models_root_path(builder, "/m"), NIMBO_OK);
  ASSERT_EQ(nimbo_seer_builder_set_num_threads(builder, 2), NIMBO_OK);
  nimbo_seer seer = nullptr;
  ASSERT_EQ(nimbo_seer_builder_build(builder, &seer), NIMBO_OK);
  nimbo_seer_builder_delete(builder);
  const auto* engine = reinterpret_cast<const nimbo::NimboSeer*>(seer);
  const auto& stages = engine->impl().pipelines().at(0)->stages();
  // One stage, not two: the builder took its copy before XFaces was added. The check also guards
  // the access to stages[0].
  ASSERT_EQ(stages.size(), 1u);
  const auto* probe = dynamic_cast<const nimbo::testing::ProbeStage*>(stages[0].get());
  // The stage sees its own option together with the builder's settings, which arrive as text, so
  // the thread count 2 is the string "2".
  EXPECT_EQ(probe->options(), (nimbo::StageOptions{{"mode", "fast"},
                                                   {"models_root_path", "/m"},
                                                   {"num_threads", "2"}}));
  // The path arrives exactly as it was registered under the stage's name. The models root is not
  // put in front of it.
  EXPECT_EQ(probe->model()->path, "/m/x.tflite");
  nimbo_seer_result record{};
  EXPECT_EQ(nimbo_seer_process(seer, frame, &record), NIMBO_OK);
  nimbo_seer_delete(seer);
}

}  // namespace
