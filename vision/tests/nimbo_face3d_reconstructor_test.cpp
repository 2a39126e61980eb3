// The 3D face stage with generated models and the random template written
// by face_mesh_model.py: the square region, the options and template
// sources, the model contract and failed runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_detector_model.h"
#include "nimbo_face3d_reconstructor.h"
#include "nimbo_face_analysis_model.h"

namespace {

using nimbo::Face;
using nimbo::FrameResult;
using nimbo::ModelSource;
using nimbo::StageOptions;
using nimbo::face::reconstructor::Face3dReconstructor;
using nimbo::testing::ConstantModel;
using nimbo::testing::solidFrame;

const std::string kDir = NIMBO_FACE_MESH_DIR;

// The bytes are taken by value and moved on, so a freshly built model is not copied a second time.
ModelSource sourceOf(std::vector<uint8_t> bytes) {
  ModelSource s;
  s.kind = ModelSource::kBytes;
  s.bytes = std::move(bytes);
  return s;
}

// Zero coefficients and rotations, camera values 1, 2, 3.
ModelSource meshModel(int outputs = 209) {
  // The stage expects 209 output values, the last three being the camera values. The size check
  // below keeps the writes inside the vector when a test asks for 208.
  ConstantModel m;
  m.input = {1, 48, 64, 3};
  m.output = {1, outputs};
  m.values.assign(static_cast<size_t>(outputs), 0.0f);
  if (outputs >= 209) {
    m.values[206] = 1.0f;
    m.values[207] = 2.0f;
    m.values[208] = 3.0f;
  }
  return sourceOf(m.build());
}

FrameResult oneFace(const cv::Rect& rect) {
  FrameResult r;
  Face f;
  f.rect = rect;
  r.faces = {f};
  return r;
}

// The expected side matches 1.45 times the mean of width and height: 1.45 × 100 = 145. The centre
// stays at (140, 160), so the left edge is 140 - 72.5 = 67.5, cut to 67, and the top 87.5, cut to
// 87.
TEST(Face3dReconstructor, SquareRegionAroundTheFace) {
  const nimbo::Frame frame = solidFrame(640, 480, 10, 20, 30);
  EXPECT_EQ(Face3dReconstructor::meshRegion(frame, cv::Rect(100, 100, 80, 120)),
            cv::Rect(67, 87, 145, 145));
}

TEST(Face3dReconstructor, OptionsSelectTheLists) {
  struct Case {
    const char* what;
    StageOptions options;
    size_t vertices, indices, normals;
  };
  const StageOptions base = {{"models_root_path", kDir}, {"template_file_path", "template.bin"}};
  const auto with = [&](StageOptions extra) {
    // insert leaves existing keys alone, so a case can add options to the base set but cannot
    // replace the template path or the root this way.
    StageOptions o = base;
    o.insert(extra.begin(), extra.end());
    return o;
  };
  // Vertices are exported by default, indices and normals only on request, and normals do not
  // depend on the vertices being exported. Without a template the lists stay empty, but the mesh
  // still carries its rect and camera values.
  const Case cases[] = {
      {"defaults", base, 15069, 0, 0},
      {"lines of the partial list",
       with({{"export_indices", "true"}, {"line_indices", "true"}, {"partial_indices", "true"}}),
       15069, 20448, 0},
      {"normals without vertices", with({{"export_vertices", "false"}, {"export_normals", "true"}}),
       0, 0, 15069},
      {"no template", {}, 0, 0, 0},
      {"TRUE is not true", with({{"export_indices", "TRUE"}}), 15069, 0, 0},
  };
  const ModelSource source = meshModel();
  for (const Case& c : cases) {
    Face3dReconstructor stage;
    stage.init(c.options, &source);
    FrameResult result = oneFace(cv::Rect(100, 100, 80, 120));
    ASSERT_TRUE(stage.process(solidFrame(640, 480, 10, 20, 30), result)) << c.what;
    ASSERT_NE(result.faces[0].mesh, nullptr) << c.what;
    const nimbo::FaceMesh& mesh = *result.faces[0].mesh;
    EXPECT_EQ(mesh.rect, cv::Rect(67, 87, 145, 145)) << c.what;
    // The model delivers 1, 2 and 3: the stage changes the first value and hands on the other two
    // as they are.
    EXPECT_EQ(mesh.cameraParams, (std::vector<float>{6.0f, 2.0f, 3.0f})) << c.what;
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.what;
    EXPECT_EQ(mesh.indices.size(), c.indices) << c.what;
    EXPECT_EQ(mesh.normals.size(), c.normals) << c.what;
  }
}

TEST(Face3dReconstructor, PathBeatsDescriptor) {
  const std::string path = kDir + "/template.bin";
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const ModelSource source = meshModel();
  Face3dReconstructor stage;
  // Both sources are given and the path wins. The descriptor is then not taken over, so its read
  // position is still 0 and the test has to close it.
  stage.init({{"template_file_path", path}, {"template_file_fd", std::to_string(fd)}}, &source);
  EXPECT_NE(stage.exporter().meshTemplate(), nullptr);
  EXPECT_EQ(stage.exporter().templateFd(), -1);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // untouched and still open
  close(fd);

  const int fd2 = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd2, 0);
  Face3dReconstructor byFd;
  // Given alone, the descriptor passes into the stage's ownership, which closes it during init;
  // closing it here again would be an error. The check must come before another file is opened,
  // since that could receive the same number.
  byFd.init({{"template_file_fd", std::to_string(fd2)}, {"template_file_fd_offset", "0"}}, &source);
  EXPECT_NE(byFd.exporter().meshTemplate(), nullptr);
  EXPECT_EQ(fcntl(fd2, F_GETFD), -1);  // the stage closed it
}

// Each failure gets its own stage, so no state from an earlier failed init is involved. Text that
// is no number and a missing file raise invalid_argument, while 99999999999 does not fit a 32-bit
// int and raises out_of_range.
TEST(Face3dReconstructor, BadOptionsAndModelsFailInit) {
  const ModelSource source = meshModel();
  Face3dReconstructor a;
  EXPECT_THROW(a.init({{"template_file_fd", "seven"}}, &source), std::invalid_argument);
  Face3dReconstructor b;
  EXPECT_THROW(b.init({{"template_file_fd", "99999999999"}}, &source), std::out_of_range);
  Face3dReconstructor c;
  EXPECT_THROW(c.init({{"template_file_path", "missing.bin"}, {"models_root_path", "/nonexistent"}},
                      &source),
               std::invalid_argument);

  // One value short of 209, the closest size that must be refused.
  const ModelSource shortOutput = meshModel(208);
  Face3dReconstructor d;
  try {
    d.init({}, &shortOutput);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid face reconstruction model.");
  }
  // The output has the accepted 209 values, so the single input channel is what gets this model
  // refused.
  ConstantModel oneChannel;
  oneChannel.input = {1, 32, 32, 1};
  oneChannel.output = {1, 209};
  const ModelSource grey = sourceOf(oneChannel.build());
  Face3dReconstructor e;
  EXPECT_THROW(e.init({}, &grey), std::runtime_error);
}

TEST(Face3dReconstructor, FacesOutsideGetOnlyARectAndFailedRunsRaise) {
  const ModelSource source = meshModel();
  Face3dReconstructor stage;
  stage.init({}, &source);
  // Success for the far face below therefore proves that the model was not run for it.
  stage.ensureInterpreters(0);  // any run would raise
  FrameResult result = oneFace(cv::Rect(2000, 2000, 80, 80));
  ASSERT_TRUE(stage.process(solidFrame(320, 240, 1, 1, 1), result));
  ASSERT_NE(result.faces[0].mesh, nullptr);
  EXPECT_TRUE(result.faces[0].mesh->cameraParams.empty());
  // The region is computed even for a face outside the frame: 1.45 × 80 = 116.
  EXPECT_EQ(result.faces[0].mesh->rect.width, 116);

  // A face near the corner still runs; here the run fails and raises.
  FrameResult corner = oneFace(cv::Rect(-30, -30, 60, 60));
  EXPECT_THROW(stage.process(solidFrame(320, 240, 1, 1, 1), corner), std::runtime_error);
  // The same stage recovers once it has an interpreter again, without a new init, and the result
  // left by the failed run can be passed in again.
  stage.ensureInterpreters(1);
  ASSERT_TRUE(stage.process(solidFrame(320, 240, 1, 1, 1), corner));
  EXPECT_EQ(corner.faces[0].mesh->cameraParams.size(), 3u);
}

}  // namespace
