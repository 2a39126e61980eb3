// Generated detection models with the detector's tensor contract: an image
// input, box deltas and class scores that the test scripts (constants added
// to a zero taken from the input), and six feature maps that are average
// pools of the input with strides 4 to 128, so that they also show what the
// stage wrote into the input. Shared by the vision tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_seer.h"
#include "tflite_test_model.h"

namespace nimbo::testing {

struct DetectorModel {
  int height = 128;
  int width = 128;
  int channels = 3;
  int numClasses = 2;
  int anchors = 1365;   // rows of the deltas and scores
  int outputs = 8;      // the first this many of the eight outputs
  std::vector<float> deltas;  // anchors × 4; empty: all zero
  std::vector<float> scores;  // anchors × numClasses; empty: all zero

  float& score(int anchor) {
    if (scores.empty()) scores.assign(static_cast<size_t>(anchors) * numClasses, 0.0f);
    return scores[static_cast<size_t>(anchor) * numClasses + 1];
  }
  float* delta(int anchor) {
    if (deltas.empty()) deltas.assign(static_cast<size_t>(anchors) * 4, 0.0f);
    return &deltas[static_cast<size_t>(anchor) * 4];
  }

  std::vector<uint8_t> build() const {
    using tflite_testing::OpSpec;
    using tflite_testing::TensorSpec;
    tflite_testing::ModelSpec s;
    const int in = s.AddTensor({"image", {1, height, width, channels}});
    TensorSpec axes{"axes", {3}, kTfLiteInt32};
    axes.ints = {1, 2, 3};
    const int axesT = s.AddTensor(axes);
    const int mean = s.AddTensor({"mean", {1}});
    s.ops.push_back(OpSpec{"MEAN", {in, axesT}, {mean}});
    TensorSpec zeroC{"zero_c", {1}};
    zeroC.data = {0.0f};
    const int zeroCT = s.AddTensor(zeroC);
    const int zero = s.AddTensor({"zero", {1}});
    s.ops.push_back(OpSpec{"MUL", {mean, zeroCT}, {zero}});

    TensorSpec deltaC{"delta_c", {1, anchors, 4}};
    deltaC.data = deltas.empty() ? std::vector<float>(static_cast<size_t>(anchors) * 4, 0.0f) : deltas;
    const int deltaCT = s.AddTensor(deltaC);
    const int deltaOut = s.AddTensor({"deltas", {1, anchors, 4}});
    s.ops.push_back(OpSpec{"ADD", {zero, deltaCT}, {deltaOut}});
    TensorSpec scoreC{"score_c", {1, anchors, numClasses}};
    scoreC.data = scores.empty()
                      ? std::vector<float>(static_cast<size_t>(anchors) * numClasses, 0.0f)
                      : scores;
    const int scoreCT = s.AddTensor(scoreC);
    const int scoreOut = s.AddTensor({"scores", {1, anchors, numClasses}});
    s.ops.push_back(OpSpec{"ADD", {zero, scoreCT}, {scoreOut}});

    std::vector<int> outs = {deltaOut, scoreOut};
    for (int level = 0; level < 6; ++level) {
      const int stride = 4 << level;
      const int fm = s.AddTensor({"level" + std::to_string(level),
                                  {1, height / stride, width / stride, channels}});
      OpSpec pool{"AVERAGE_POOL_2D", {in}, {fm}};
      pool.options.padding = "VALID";
      pool.options.filter_w = pool.options.filter_h = stride;
      pool.options.stride_w = pool.options.stride_h = stride;
      s.ops.push_back(pool);
      outs.push_back(fm);
    }
    outs.resize(static_cast<size_t>(outputs));
    s.inputs = {in};
    s.outputs = outs;
    return tflite_testing::BuildModel(s);
  }
};

// A plain RGB frame of one colour.
inline Frame solidFrame(int width, int height, uint8_t r, uint8_t g, uint8_t b, int rotation = 0) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
  }
  return Frame(pixels.data(), width, height, NIMBO_FRAME_RGB, rotation, 0);
}

}  // namespace nimbo::testing
