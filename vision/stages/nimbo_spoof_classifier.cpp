/*
 * Scores each face for spoofing by cropping an enlarged upright region, feeding it to the model
 * and turning the output into a score and a flag. init reads the two options and fixes the input
 * size, which run then uses for every face.
 */
#include "nimbo_spoof_classifier.h"

#include <string>
#include <vector>

#include "nimbo_face_crop_input.h"
#include "nimbo_image_utils.h"

namespace nimbo::face {

namespace {

const char kInvalidModel[] = "Invalid spoof classification model.";

}  // namespace

SpoofClassifier::SpoofClassifier() : InferenceStage("SpoofClassifier") {}

SpoofClassifier::~SpoofClassifier() = default;

void SpoofClassifier::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

cv::Rect SpoofClassifier::cropRegion(const Frame& frame, const cv::Rect& faceRect) const {
  return padRect(frame.toUprightRect(faceRect), spoofPadRatio_, spoofPadRatio_);
}

void SpoofClassifier::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  readOption(options, "spoof_pad_ratio", spoofPadRatio_);
  readOption(options, "spoof_threshold", spoofThreshold_);
  // Has to precede the shape reads below, which index up to shape[3] without a check.
  checkPictureModel(interpreter(0), 1, kInvalidModel);
  const std::vector<int> shape = inputShape();
  inputSize_ = cv::Size(shape[1], shape[2]);
  inputCount_ = static_cast<size_t>(shape[1]) * shape[2] * shape[3];
}

bool SpoofClassifier::run(const Frame& frame, FrameResult& result) {
  for (Face& face : result.faces) {
    const cv::Mat input = cropForInput(frame, cropRegion(frame, face.rect), inputSize_);
    // The face keeps whatever score and flag it already had.
    if (input.empty()) continue;
    tflite::Interpreter& net = interpreter(0);
    writeBytesAsFloats(net, input, inputCount_);
    invoke(0);
    const float x = net.typed_output_tensor<float>(0)[0];
    // An output of 0.8 gives a score of 0.2, which the default threshold of 0.1 flags; 0.95 gives
    // 0.05 and does not.
    face.spoofScore = 1.0f - x;
    face.spoofFlag = face.spoofScore >= spoofThreshold_;
  }
  return true;
}

bool SpoofClassifier::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face
