// The 3D face stage: for every face it cuts a square around the face box out
// of the upright picture, runs a regression model on it for the head model's
// shape and expression coefficients, two joint rotations and three camera
// values, and attaches a new FaceMesh built by its FaceMeshExporter.
//
// Options: the exporter's seven switches ("export_vertices",
// "export_indices", "export_normals", "partial_indices", "line_indices",
// "vertices_right_hand_coord_system", "normals_right_hand_coord_system"), and
// the template source: "template_file_path" (under "models_root_path" when
// given), else "template_file_fd" with "template_file_fd_offset".
//
// init throws std::runtime_error("Invalid face reconstruction model.")
// unless the model takes a float32 [1, H, W, 3] picture and gives at least
// 209 float32 values; std::invalid_argument or std::out_of_range for a
// descriptor or offset that is no number, and the template reader's errors.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "nimbo_face_mesh_exporter.h"
#include "nimbo_inference_stage.h"
#include "nimbo_stage.h"

namespace nimbo::face::reconstructor {

class Face3dReconstructor : public InferenceStage, public Skippable {
 public:
  static constexpr size_t kMinOutputs = 209;

  Face3dReconstructor();
  ~Face3dReconstructor() override;

  void init(const StageOptions& options, const ModelSource* model) override;
  bool shouldRun(const Frame& frame, FrameResult& result) override;
  // A new mesh for every face. True unless the model fails (std::runtime_error).
  bool run(const Frame& frame, FrameResult& result) override;
  void afterRun(const Frame& frame, FrameResult& result) override;

  // The square region, in upright coordinates, of a face box given in source
  // coordinates.
  static cv::Rect meshRegion(const Frame& frame, const cv::Rect& faceRect);

  const FaceMeshExporter& exporter() const { return exporter_; }

 private:
  FaceMeshExporter exporter_;
  cv::Size inputSize_;
  size_t inputCount_ = 0;
};

}  // namespace nimbo::face::reconstructor
