#include "nimbo_mask_classifier.h"

#include <vector>

#include "nimbo_face_crop_input.h"

namespace nimbo::face {

namespace {

const char kInvalidModel[] = "Invalid mask classification model.";

}  // namespace

MaskClassifier::MaskClassifier() : InferenceStage("MaskClassifier") {}

MaskClassifier::~MaskClassifier() = default;

void MaskClassifier::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void MaskClassifier::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  checkPictureModel(interpreter(0), 1, kInvalidModel);
  const std::vector<int> shape = inputShape();
  inputSize_ = cv::Size(shape[1], shape[2]);
  inputCount_ = static_cast<size_t>(shape[1]) * shape[2] * shape[3];
}

bool MaskClassifier::run(const Frame& frame, FrameResult& result) {
  for (Face& face : result.faces) {
    const cv::Mat input = cropForInput(frame, frame.toUprightRect(face.rect), inputSize_);
    if (input.empty()) continue;
    tflite::Interpreter& net = interpreter(0);
    writeBytesAsFloats(net, input, inputCount_);
    invoke(0);
    face.maskFlag = net.typed_output_tensor<float>(0)[0] >= kMaskThreshold;
  }
  return true;
}

bool MaskClassifier::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face
