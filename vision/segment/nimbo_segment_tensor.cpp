/*
 * Moves pixels between 8-bit matrices and float tensors, checking type and byte size before
 * touching raw memory. tensorDims copies the shape and isFloatImageTensor builds on it, so its
 * callers may index four dimensions. readRegionMask locates the picture with modelRegion and
 * leaves the conversion to probabilitiesToMask.
 */
#include "segment/nimbo_segment_tensor.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "segment/nimbo_mask_post.h"

namespace nimbo::segment {

namespace {

uint64_t elementCount(const std::vector<int>& dims, size_t from) {
  uint64_t n = 1;
  // Negative dimensions count as 0. For [1, 4, 4, 2] from index 1 the result is 32 values, or 128
  // bytes as floats.
  for (size_t i = from; i < dims.size(); ++i) n *= static_cast<uint64_t>(std::max(dims[i], 0));
  return n;
}

}  // namespace

bool isFloatImageTensor(const TfLiteTensor* tensor) {
  if (tensor == nullptr || tensor->type != kTfLiteFloat32) return false;
  const std::vector<int> dims = tensorDims(tensor);
  return dims.size() == 4 && std::all_of(dims.begin(), dims.end(), [](int d) { return d >= 0; });
}

cv::Mat readRegionMask(const TfLiteTensor* output, const cv::Rect& padding,
                       const std::string& message) {
  if (!isFloatImageTensor(output) || output->data.f == nullptr) throw std::runtime_error(message);
  const std::vector<int> dims = tensorDims(output);
  const int rows = dims[1], cols = dims[2], channels = dims[3];
  // OpenCV cannot encode more than CV_CN_MAX channels in a matrix type. The size covers one image,
  // as the batch dimension is left out.
  if (channels < 1 || channels > CV_CN_MAX ||
      elementCount(dims, 1) * sizeof(float) > static_cast<uint64_t>(output->bytes)) {
    throw std::runtime_error(message);
  }
  const cv::Rect region = modelRegion(padding, cv::Size(cols, rows));
  // Padding that leaves no picture area is not an error; the empty mask still carries the channel
  // count.
  if (region.empty()) return cv::Mat(0, 0, CV_8UC(channels));
  return probabilitiesToMask(output->data.f, rows, cols, channels, region);
}

std::vector<int> tensorDims(const TfLiteTensor* tensor) {
  if (tensor == nullptr || tensor->dims == nullptr) return {};
  return std::vector<int>(tensor->dims->data, tensor->dims->data + tensor->dims->size);
}

void writeCanvas(TfLiteTensor* input, const cv::Mat& canvas, const std::string& message) {
  const size_t rowValues = static_cast<size_t>(canvas.cols) * canvas.channels();
  if (input == nullptr || input->type != kTfLiteFloat32 || input->data.f == nullptr ||
      static_cast<uint64_t>(canvas.rows) * rowValues * sizeof(float) >
          static_cast<uint64_t>(input->bytes)) {
    throw std::runtime_error(message);
  }
  float* out = input->data.f;
  for (int r = 0; r < canvas.rows; ++r) {
    // Matrix rows may have gaps between them, so each is looked up, while the tensor is filled
    // without gaps.
    const uint8_t* row = canvas.ptr<uint8_t>(r);
    for (size_t i = 0; i < rowValues; ++i) *out++ = static_cast<float>(row[i]);
  }
}

}  // namespace nimbo::segment
