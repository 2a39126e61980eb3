// Generated whole-frame segmentation models for the segmentation stage tests:
// a 1 × 1 convolution from an [1, H, W, c] input to an [1, H, W, k] output,
// so every output value is a fixed weighted sum of the input channels at the
// same pixel. Weights are given output channel by output channel.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "nimbo_frame.h"
#include "nimbo_seer.h"
#include "nimbo_stage.h"
#include "tflite_test_model.h"

namespace nimbo::testing {

inline std::vector<uint8_t> pointwiseModel(int height, int width, int inChannels,
                                           const std::vector<std::vector<float>>& weights) {
  tflite_testing::ModelSpec spec;
  const int outChannels = static_cast<int>(weights.size());
  std::vector<float> flat;
  for (const auto& w : weights) flat.insert(flat.end(), w.begin(), w.end());
  const int in = spec.AddTensor({"image", {1, height, width, inChannels}});
  tflite_testing::TensorSpec w("w", {outChannels, 1, 1, inChannels});
  w.data = flat;
  const int weightsIndex = spec.AddTensor(w);
  tflite_testing::TensorSpec b("b", {outChannels});
  b.data.assign(static_cast<size_t>(outChannels), 0.0f);
  const int biasIndex = spec.AddTensor(b);
  const int out = spec.AddTensor({"mask", {1, height, width, outChannels}});
  spec.ops.push_back(tflite_testing::OpSpec{"CONV_2D", {in, weightsIndex, biasIndex}, {out}});
  spec.inputs = {in};
  spec.outputs = {out};
  return tflite_testing::BuildModel(spec);
}

// No operator: the input tensor is the output, of any shape (also empty ones).
inline std::vector<uint8_t> passThroughModel(const std::vector<int>& shape) {
  tflite_testing::ModelSpec spec;
  const int t = spec.AddTensor({"image", shape});
  spec.inputs = {t};
  spec.outputs = {t};
  return tflite_testing::BuildModel(spec);
}

inline ModelSource bytesSource(std::vector<uint8_t> bytes) {
  ModelSource source;
  source.kind = ModelSource::kBytes;
  source.bytes = std::move(bytes);
  return source;
}

// An upright RGB frame from an RGB picture, delivered turned by rotation.
inline Frame rgbFrame(const cv::Mat& rgb, int rotation = 0) {
  cv::Mat delivered = rgb;
  if (rotation == 90) cv::rotate(rgb, delivered, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (rotation == 180) cv::rotate(rgb, delivered, cv::ROTATE_180);
  if (rotation == 270) cv::rotate(rgb, delivered, cv::ROTATE_90_CLOCKWISE);
  const cv::Mat packed = delivered.isContinuous() ? delivered : delivered.clone();
  return Frame(packed.data, packed.cols, packed.rows, NIMBO_FRAME_RGB, rotation, 0);
}

inline Frame solidRgbFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  return rgbFrame(cv::Mat(height, width, CV_8UC3, cv::Scalar(r, g, b)));
}

}  // namespace nimbo::testing
