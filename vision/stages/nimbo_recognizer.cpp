/*
 * Turns each face's aligned crop into 512 feature values with one TFLite model call per face. init
 * has to succeed before run, because it checks the tensor shapes that run relies on and stores the
 * input count. run takes the faces in turn on interpreter 0, so they all share the same input and
 * output tensors.
 */
#include "nimbo_recognizer.h"

#include <stdexcept>

#include "nimbo_face_crop_input.h"

namespace nimbo::face {

namespace {

const char kInvalidModel[] = "Invalid recognition model.";

}  // namespace

Recognizer::Recognizer() : InferenceStage("Recognizer") {}

Recognizer::~Recognizer() = default;

void Recognizer::afterRun(const Frame& frame, FrameResult& result) {
  notifyAll(name(), frame, result);
}

void Recognizer::init(const StageOptions& options, const ModelSource* model) {
  InferenceStage::init(options, model);
  tflite::Interpreter& net = interpreter(0);
  // Comes first because tensor 0 can only be looked up when the lists are not empty.
  if (net.inputs().empty() || net.outputs().empty()) throw std::runtime_error(kInvalidModel);
  const TfLiteTensor* input = net.input_tensor(0);
  const TfLiteTensor* output = net.output_tensor(0);
  if (input == nullptr || output == nullptr || input->type != kTfLiteFloat32 ||
      output->type != kTfLiteFloat32 || input->dims == nullptr || input->dims->size != 4 ||
      input->dims->data[0] != 1 || tensorValueCount(input) == 0 ||
      tensorValueCount(output) < kFeatureSize || input->data.f == nullptr ||
      output->data.f == nullptr) {
    throw std::runtime_error(kInvalidModel);
  }
  inputCount_ = tensorValueCount(input);
}

bool Recognizer::run(const Frame& /*frame*/, FrameResult& result) {
  for (Face& face : result.faces) {
    if (face.alignedCrop.empty()) continue;
    cv::Mat crop = face.alignedCrop;
    if (crop.depth() != CV_8U || crop.total() * crop.elemSize() < inputCount_) continue;
    // The loop below reads the bytes as one block, so row padding has to go; the clone replaces
    // only the local header, not the face's crop.
    if (!crop.isContinuous()) crop = crop.clone();
    tflite::Interpreter& net = interpreter(0);
    float* in = net.typed_input_tensor<float>(0);
    const uint8_t* bytes = crop.ptr<uint8_t>();
    for (size_t i = 0; i < inputCount_; ++i) in[i] = static_cast<float>(bytes[i]);
    invoke(0);
    const float* out = net.typed_output_tensor<float>(0);
    // Copied out at once, since the next face's invoke overwrites the output tensor.
    face.feature.insert(face.feature.end(), out, out + kFeatureSize);
  }
  return true;
}

bool Recognizer::shouldRun(const Frame& frame, FrameResult& result) {
  return !anySkip(name(), frame, result);
}

}  // namespace nimbo::face
