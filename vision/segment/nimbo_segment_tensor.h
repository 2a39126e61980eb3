// Tensor access shared by the whole-frame segmentation stages: shapes, the
// canvas written into the input as floats and the output's frame region read
// back as an 8-bit mask. Every access is checked against the tensor's byte
// size; a tensor too small for its shape raises std::runtime_error with the
// caller's message.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tensorflow/lite/c/common.h"

namespace nimbo::segment {

// The dimensions, or none for a missing tensor.
std::vector<int> tensorDims(const TfLiteTensor* tensor);

// A float32 tensor of rank 4 with non-negative dimensions.
bool isFloatImageTensor(const TfLiteTensor* tensor);

// The canvas's rows × cols × channels bytes, row-major with the channels
// interleaved, as floats of the same values into the tensor.
void writeCanvas(TfLiteTensor* input, const cv::Mat& canvas, const std::string& message);

// The output [1, H', W', c'] inside the frame's region (from the letterbox
// padding) as an 8-bit mask of c' channels.
cv::Mat readRegionMask(const TfLiteTensor* output, const cv::Rect& padding,
                       const std::string& message);

}  // namespace nimbo::segment
