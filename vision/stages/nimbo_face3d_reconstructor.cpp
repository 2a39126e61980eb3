#include "nimbo_face3d_reconstructor.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbo_face_crop_input.h"
#include "nimbo_image_utils.h"

namespace nimbo::face::reconstructor {

namespace {

const char kInvalidModel[] = "Invalid face reconstruction model.";

bool flag(const StageOptions& options, const char* key, bool fallback) {
  readOption(options, key, fallback);
  return fallback;
}

}  // namespace

Face3dReconstructor::Face3dReconstructor() : InferenceStage("Face3dReconstructor") {}

Face3dReconstructor::~Face3dReconstructor() = default;

void Face3dReconstructor::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void Face3dReconstructor::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  exporter_.setExportVertices(flag(options, "export_vertices", true));
  exporter_.setExportIndices(flag(options, "export_indices", false));
  exporter_.setExportNormals(flag(options, "export_normals", false));
  exporter_.setPartialIndices(flag(options, "partial_indices", false));
  exporter_.setLineIndices(flag(options, "line_indices", false));
  exporter_.setVerticesRightHand(flag(options, "vertices_right_hand_coord_system", true));
  exporter_.setNormalsRightHand(flag(options, "normals_right_hand_coord_system", true));
  if (const auto it = options.find("template_file_path"); it != options.end()) {
    const auto root = options.find("models_root_path");
    exporter_.setTemplatePath(root == options.end() ? it->second
                                                    : joinPath(root->second, it->second));
  } else if (const auto fd = options.find("template_file_fd"); fd != options.end()) {
    const int descriptor = std::stoi(fd->second);
    long offset = 0;
    if (const auto off = options.find("template_file_fd_offset"); off != options.end()) {
      offset = std::stol(off->second);
    }
    exporter_.setTemplateFd(descriptor, offset);
  }
  exporter_.loadTemplate();

  checkPictureModel(interpreter(0), kMinOutputs, kInvalidModel);
  const std::vector<int> shape = inputShape();
  inputSize_ = cv::Size(shape[2], shape[1]);
  inputCount_ = static_cast<size_t>(shape[1]) * shape[2] * shape[3];
}

cv::Rect Face3dReconstructor::meshRegion(const Frame& frame, const cv::Rect& faceRect) {
  const cv::Rect r = frame.toUprightRect(faceRect);
  const float h2 = static_cast<float>((static_cast<double>(r.width) + r.height) * 0.5);
  const int side = static_cast<int>(1.45 * static_cast<double>(h2));
  const int cx = static_cast<int>((r.width + 2.0 * r.x) * 0.5);
  const int cy = static_cast<int>((r.height + 2.0 * r.y) * 0.5);
  return cv::Rect(static_cast<int>(cx - side * 0.5), static_cast<int>(cy - side * 0.5), side, side);
}

bool Face3dReconstructor::run(const Frame& frame, FrameResult& result) {
  for (Face& face : result.faces) {
    auto mesh = std::make_shared<FaceMesh>();
    face.mesh = mesh;
    mesh->rect = meshRegion(frame, face.rect);
    const cv::Mat input = cropForInput(frame, mesh->rect, inputSize_);
    if (input.empty()) continue;
    tflite::Interpreter& net = interpreter(0);
    writeBytesAsFloats(net, input, inputCount_);
    invoke(0);
    const float* out = net.typed_output_tensor<float>(0);
    mesh->cameraParams = {out[206] + 5.0f, out[207], out[208]};
    exporter_.exportMesh(out, out + 150, out + 200, *mesh);
  }
  return true;
}

bool Face3dReconstructor::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face::reconstructor
