#include "nimbo_face_crop_input.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace nimbo::face {

void checkPictureModel(tflite::Interpreter& net, size_t minOutputs, const char* message) {
  if (net.inputs().empty() || net.outputs().empty()) throw std::runtime_error(message);
  const TfLiteTensor* input = net.input_tensor(0);
  const TfLiteTensor* output = net.output_tensor(0);
  if (input == nullptr || output == nullptr || input->type != kTfLiteFloat32 ||
      output->type != kTfLiteFloat32 || input->dims == nullptr || input->dims->size != 4 ||
      input->dims->data[0] != 1 || input->dims->data[1] < 1 || input->dims->data[2] < 1 ||
      input->dims->data[3] != 3 || tensorValueCount(output) < minOutputs ||
      output->data.f == nullptr || input->data.f == nullptr) {
    throw std::runtime_error(message);
  }
}

size_t tensorValueCount(const TfLiteTensor* tensor) {
  if (tensor == nullptr || tensor->dims == nullptr) return 0;
  size_t n = 1;
  for (int i = 0; i < tensor->dims->size; ++i) {
    if (tensor->dims->data[i] < 0) return 0;
    n *= static_cast<size_t>(tensor->dims->data[i]);
  }
  return n;
}

cv::Mat cropForInput(const Frame& frame, const cv::Rect& uprightRegion, const cv::Size& size) {
  const cv::Mat crop = frame.crop(uprightRegion);
  if (crop.empty()) return crop;
  cv::Mat resized;
  cv::resize(crop, resized, size, 0, 0, cv::INTER_LINEAR);
  return resized.isContinuous() ? resized : resized.clone();
}

void writeBytesAsFloats(tflite::Interpreter& net, const cv::Mat& image, size_t count) {
  float* out = net.typed_input_tensor<float>(0);
  const uint8_t* bytes = image.ptr<uint8_t>();
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(bytes[i]);
}

}  // namespace nimbo::face
