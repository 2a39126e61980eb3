// Generated models for the per-face analysis stages: a constant model whose
// output is a fixed value list added to a zero taken from the input, and an
// echo model whose output is its input, so a test sees exactly what a stage
// wrote. Shared by the stage tests and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "tflite_test_model.h"

namespace nimbo::testing {

struct ConstantModel {
  std::vector<int> input = {1, 64, 64, 3};
  std::vector<int> output = {1, 1};
  std::vector<float> values;  // padded with zeros to the output size
  TfLiteType inputType = kTfLiteFloat32;

  std::vector<uint8_t> build() const {
    using tflite_testing::OpSpec;
    using tflite_testing::TensorSpec;
    tflite_testing::ModelSpec s;
    const int in = s.AddTensor({"image", input, inputType});
    TensorSpec axes{"axes", {static_cast<int>(input.size()) - 1}, kTfLiteInt32};
    for (int i = 1; i < static_cast<int>(input.size()); ++i) axes.ints.push_back(i);
    const int axesT = s.AddTensor(axes);
    const int mean = s.AddTensor({"mean", {1}});
    s.ops.push_back(OpSpec{"MEAN", {in, axesT}, {mean}});
    TensorSpec zeroC{"zero_c", {1}};
    zeroC.data = {0.0f};
    const int zeroCT = s.AddTensor(zeroC);
    const int zero = s.AddTensor({"zero", {1}});
    s.ops.push_back(OpSpec{"MUL", {mean, zeroCT}, {zero}});
    size_t n = 1;
    for (int d : output) n *= static_cast<size_t>(d);
    TensorSpec c{"values", output};
    c.data = values;
    c.data.resize(n, 0.0f);
    const int cT = s.AddTensor(c);
    const int out = s.AddTensor({"out", output});
    s.ops.push_back(OpSpec{"ADD", {zero, cT}, {out}});
    s.inputs = {in};
    s.outputs = {out};
    return tflite_testing::BuildModel(s);
  }
};

// Output = input + 0, of the input's shape.
inline std::vector<uint8_t> echoModel(const std::vector<int>& shape) {
  using tflite_testing::OpSpec;
  using tflite_testing::TensorSpec;
  tflite_testing::ModelSpec s;
  const int in = s.AddTensor({"image", shape});
  TensorSpec zeroC{"zero_c", {1}};
  zeroC.data = {0.0f};
  const int zeroCT = s.AddTensor(zeroC);
  const int out = s.AddTensor({"out", shape});
  s.ops.push_back(OpSpec{"ADD", {in, zeroCT}, {out}});
  s.inputs = {in};
  s.outputs = {out};
  return tflite_testing::BuildModel(s);
}

}  // namespace nimbo::testing
