// Generated landmark models with the landmarker's tensor contract and
// outputs that the tests set: every output is a constant added to a zero
// taken from the input, except the pose triple, which is
// mean(input) × poseGain + pose, so that a test can also see which picture a
// face's interpreter was given. Shared by the vision tests and benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tflite_test_model.h"

namespace nimbo::testing {

struct LandmarkModel {
  // Regression layout: outputs 0-2 of 1 × 1 × 1 × points, output 3 the pose.
  // Heatmap layout: outputs 0-2 of 1 × 8 × 8 × points, 3-5 of 1 × 8 × 8 ×
  // refinedPoints, 6 the scores, 7 the pose.
  bool heatmap = false;
  int points = 106;
  int refinedPoints = 296;
  std::vector<int> input = {1, 256, 256, 3};
  int scoreCount = -1;  // length of the score output; -1: as many as points

  // Regression: x, y, score per point. Heatmap: the six 8 × 8 sets (cell k of
  // point i at k × count + i) and the scores. Empty: zeros.
  std::vector<float> xs, ys, scores;
  std::array<std::vector<float>, 6> sets;
  std::array<float, 3> pose{};
  std::array<float, 3> poseGain{};

  static std::vector<float> filled(const std::vector<float>& v, size_t n) {
    std::vector<float> out = v;
    out.resize(n, 0.0f);
    return out;
  }

  std::vector<uint8_t> build() const {
    using tflite_testing::OpSpec;
    using tflite_testing::TensorSpec;
    tflite_testing::ModelSpec s;
    const int in = s.AddTensor({"image", input});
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

    std::vector<int> outs;
    const auto constant = [&](const std::string& name, const std::vector<int>& shape,
                              const std::vector<float>& values) {
      size_t n = 1;
      for (int d : shape) n *= static_cast<size_t>(d);
      TensorSpec c{name + "_c", shape};
      c.data = filled(values, n);
      const int cT = s.AddTensor(c);
      const int out = s.AddTensor({name, shape});
      s.ops.push_back(OpSpec{"ADD", {zero, cT}, {out}});
      outs.push_back(out);
    };
    const int scoreLength = scoreCount < 0 ? points : scoreCount;
    if (!heatmap) {
      constant("x", {1, 1, 1, points}, xs);
      constant("y", {1, 1, 1, points}, ys);
      constant("score", {1, 1, 1, scoreLength}, scores);
    } else {
      for (int k = 0; k < 6; ++k) {
        constant("set" + std::to_string(k), {1, 8, 8, k < 3 ? points : refinedPoints}, sets[k]);
      }
      constant("score", {1, 1, 1, scoreLength}, scores);
    }
    TensorSpec gainC{"pose_gain", {3}};
    gainC.data = {poseGain[0], poseGain[1], poseGain[2]};
    const int gainT = s.AddTensor(gainC);
    const int scaled = s.AddTensor({"pose_scaled", {3}});
    s.ops.push_back(OpSpec{"MUL", {mean, gainT}, {scaled}});
    TensorSpec poseC{"pose_c", {3}};
    poseC.data = {pose[0], pose[1], pose[2]};
    const int poseT = s.AddTensor(poseC);
    const int poseOut = s.AddTensor({"pose", {3}});
    s.ops.push_back(OpSpec{"ADD", {scaled, poseT}, {poseOut}});
    outs.push_back(poseOut);

    s.inputs = {in};
    s.outputs = outs;
    return tflite_testing::BuildModel(s);
  }
};

}  // namespace nimbo::testing
