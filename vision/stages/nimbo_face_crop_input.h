// What the per-face classifiers share: checking that a model takes a float32
// [1, d1, d2, 3] picture and gives float32 values, and writing an upright
// face crop into that input as unscaled byte values.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "nimbo_frame.h"
#include "tensorflow/lite/interpreter.h"

namespace nimbo::face {

// Throws std::runtime_error(message) unless the first input is a float32
// [1, d1, d2, 3] tensor with positive sizes and the first output a float32
// tensor of at least minOutputs values.
void checkPictureModel(tflite::Interpreter& net, size_t minOutputs, const char* message);

// The upright region cropped and resized (bilinear) to size, continuous;
// empty when the region does not meet the picture.
cv::Mat cropForInput(const Frame& frame, const cv::Rect& uprightRegion, const cv::Size& size);

// Writes the image's first count bytes into the first input as floats 0-255,
// unscaled; the image holds at least count bytes.
void writeBytesAsFloats(tflite::Interpreter& net, const cv::Mat& image, size_t count);

// The number of values of a tensor, 0 for none.
size_t tensorValueCount(const TfLiteTensor* tensor);

}  // namespace nimbo::face
