// The face-mesh exporter: a parametric head model (the face-mesh template,
// read once from its binary file) that turns shape and expression
// coefficients and two joint rotations into a posed mesh: shaping, pose
// correction, forward kinematics over five joints, linear blend skinning,
// then the selected outputs (vertices, triangle or line indices, running
// renormalised vertex normals) written into a FaceMesh.
//
// Template file: eight arrays back to back, each a two-byte type tag ("<i",
// "<f" or "<q"), a one-byte dimension count, the dimensions as int32 and the
// values little-endian, row-major, in the order and shapes of
// FaceMeshTemplate. Reading failures throw std::invalid_argument; a template
// is used only when it was read whole and checked.
//
// One exporter meshes one face at a time: its working buffers are unlocked.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nimbo_result.h"

namespace nimbo::face::reconstructor {

// The sizes of a head model that vary between models: the default is the
// model every template file of the library has; the reader refuses any other
// unless it is asked for. (A small model serves the fuzz target, which
// exercises the same reader and exporter at a fraction of the cost.)
struct FaceMeshShape {
  int vertices = 5023;
  int triangles = 9976;
  int partialTriangles = 3408;
  bool operator==(const FaceMeshShape&) const = default;
};

struct FaceMeshTemplate {
  // The library's model.
  static constexpr int kVertices = FaceMeshShape{}.vertices;
  static constexpr int kCoordinates = 3 * kVertices;
  static constexpr int kTriangles = FaceMeshShape{}.triangles;
  static constexpr int kPartialTriangles = FaceMeshShape{}.partialTriangles;
  // Every model.
  static constexpr int kJoints = 5;
  static constexpr int kPoseFeatures = 36;
  static constexpr int kCoefficients = 150;

  // Every array sized for the shape and zero.
  explicit FaceMeshTemplate(const FaceMeshShape& s = {});

  int coordinates() const { return 3 * shape.vertices; }
  bool operator==(const FaceMeshTemplate&) const = default;

  FaceMeshShape shape;
  std::vector<int32_t> triangles;         // triangles × 3
  std::vector<int32_t> partialTriangles;  // partialTriangles × 3
  std::vector<float> jointRegressor;      // kJoints × vertices
  std::array<int64_t, kJoints> parents{};
  std::vector<float> skinningWeights;     // vertices × kJoints
  std::vector<float> poseBasis;           // kPoseFeatures × coordinates
  std::vector<float> meanVertices;        // coordinates
  std::vector<float> shapeBasis;          // coordinates × kCoefficients
};

// Reads a whole template of the given shape from the stream's current
// position. Throws std::invalid_argument naming what is wrong; the stream is
// not closed.
std::shared_ptr<FaceMeshTemplate> readFaceMeshTemplate(std::FILE* stream, const FaceMeshShape& shape = {});

class FaceMeshExporter {
 public:
  FaceMeshExporter();
  virtual ~FaceMeshExporter();

  void setExportVertices(bool on) { exportVertices_ = on; }
  void setExportIndices(bool on) { exportIndices_ = on; }
  void setExportNormals(bool on) { exportNormals_ = on; }
  void setPartialIndices(bool on) { partialIndices_ = on; }
  void setLineIndices(bool on) { lineIndices_ = on; }
  void setVerticesRightHand(bool on) { verticesRightHand_ = on; }
  void setNormalsRightHand(bool on) { normalsRightHand_ = on; }
  void setTemplatePath(std::string path) { templatePath_ = std::move(path); }
  // The exporter takes the descriptor: loadTemplate closes it.
  void setTemplateFd(int fd, long offset) {
    templateFd_ = fd;
    templateFdOffset_ = offset;
  }

  // From the descriptor when one was set, else from the path when there is
  // one, else nothing. Throws std::invalid_argument; a failed load leaves no
  // template.
  void loadTemplate();

  // Fills the mesh's vertices, indices and normals as the flags select;
  // nothing without a template.
  void exportMesh(const float* shape, const float* expression, const float* rotations,
                  FaceMesh& mesh);

  const FaceMeshTemplate* meshTemplate() const { return meshTemplate_.get(); }
  void setMeshTemplate(std::shared_ptr<FaceMeshTemplate> t) { meshTemplate_ = std::move(t); }
  int templateFd() const { return templateFd_; }
  long templateFdOffset() const { return templateFdOffset_; }
  const std::string& templatePath() const { return templatePath_; }
  bool exportVertices() const { return exportVertices_; }
  bool exportIndices() const { return exportIndices_; }
  bool exportNormals() const { return exportNormals_; }
  bool partialIndices() const { return partialIndices_; }
  bool lineIndices() const { return lineIndices_; }
  bool verticesRightHand() const { return verticesRightHand_; }
  bool normalsRightHand() const { return normalsRightHand_; }

 private:
  // Shaped, pose-corrected and skinned vertices into out (3 per vertex).
  void poseVertices(const float* shape, const float* expression, const float* rotations,
                    std::vector<float>& out);
  void computeNormals(const std::vector<float>& vertices, const int32_t* triangles, size_t count,
                      std::vector<float>& normals);

  bool exportVertices_ = true;
  bool exportIndices_ = false;
  bool exportNormals_ = false;
  bool partialIndices_ = false;
  bool lineIndices_ = false;
  bool verticesRightHand_ = true;
  bool normalsRightHand_ = true;
  int templateFd_ = -1;
  long templateFdOffset_ = 0;
  std::string templatePath_;
  std::shared_ptr<FaceMeshTemplate> meshTemplate_;

  // Working buffers, overwritten for every face.
  std::array<float, FaceMeshTemplate::kCoefficients> coefficients_{};
  std::array<std::array<float, 3>, FaceMeshTemplate::kJoints> joints_{};
  std::array<std::array<float, 3>, FaceMeshTemplate::kJoints> rotationVectors_{};
  std::array<std::array<float, 9>, FaceMeshTemplate::kJoints> rotations_{};
  std::array<std::array<float, 16>, FaceMeshTemplate::kJoints> transforms_{};
  std::vector<float> posedScratch_;  // the vertices when only normals are asked for
  std::vector<double> runningNormals_;
};

}  // namespace nimbo::face::reconstructor
