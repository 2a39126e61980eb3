// Writes small TensorFlow Lite models from a table description, for tests
// that need models with exact tensor contracts and known outputs.
//
//   tflite_testing::ModelSpec spec;
//   int in = spec.AddTensor({"image", {1, 4, 4, 3}});
//   int w = spec.AddTensor({"w", {2, 1, 1, 3}, kTfLiteFloat32, weights});
//   int out = spec.AddTensor({"out", {1, 4, 4, 2}});
//   tflite_testing::OpSpec conv{"CONV_2D", {in, w}, {out}};
//   spec.ops.push_back(conv);
//   spec.inputs = {in};
//   spec.outputs = {out};
//   std::vector<uint8_t> bytes = tflite_testing::BuildModel(spec);
//
// Indices are written as given, unchecked, so tests can also make broken
// models. ReadModelSpec turns an existing model into such a description, to
// derive a model from it. Link tflite_compat_testing.
#ifndef KESTOV_COMPAT_TFLITE_TEST_MODEL_H
#define KESTOV_COMPAT_TFLITE_TEST_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tensorflow/lite/c/common.h"

namespace tflite_testing {

struct TensorSpec {
  TensorSpec(std::string n = {}, std::vector<int> s = {}, TfLiteType t = kTfLiteFloat32)
      : name(std::move(n)), shape(std::move(s)), type(t) {}

  std::string name;
  std::vector<int> shape;
  TfLiteType type = kTfLiteFloat32;
  // Constant data: float values for FLOAT32 and FLOAT16 tensors (stored as
  // float16 for the latter), integers for INT32 ones. Empty: not constant.
  std::vector<float> data;
  std::vector<int32_t> ints;
  // Raw bytes instead of the above (written as they are), for broken models.
  std::vector<uint8_t> raw;
  // Refer to this buffer index instead of a new one, when not negative.
  int buffer_override = -1;
};

// The options of every supported operator; each operator writes the ones
// that belong to it.
struct OpOptions {
  std::string padding = "SAME";  // SAME or VALID
  int stride_w = 1, stride_h = 1;
  int dilation_w = 1, dilation_h = 1;
  int depth_multiplier = 1;
  int filter_w = 1, filter_h = 1;
  std::string activation = "NONE";  // NONE, RELU, RELU_N1_TO_1, RELU6, TANH, SIGN_BIT
  int axis = 0;
  bool keep_dims = false;
  bool align_corners = false;
  bool half_pixel_centers = false;
  std::vector<int> new_shape;  // RESHAPE; written only when not empty
  bool omit = false;           // write no options table at all
};

struct OpSpec {
  OpSpec(std::string o = {}, std::vector<int> in = {}, std::vector<int> out = {})
      : op(std::move(o)), inputs(std::move(in)), outputs(std::move(out)) {}

  // A builtin operator's name ("CONV_2D", ...) or a custom operator's
  // ("Convolution2DTransposeBias").
  std::string op;
  std::vector<int> inputs;  // -1 for an omitted optional input
  std::vector<int> outputs;
  OpOptions options;
  std::vector<uint8_t> custom_options;
  int version = 1;           // the operator code's version
  int opcode_override = -1;  // write this operator-code index instead
};

struct ModelSpec {
  std::vector<TensorSpec> tensors;
  std::vector<OpSpec> ops;
  std::vector<int> inputs;
  std::vector<int> outputs;
  std::string description = "kestov test model";

  int AddTensor(TensorSpec t) {
    tensors.push_back(std::move(t));
    return static_cast<int>(tensors.size()) - 1;
  }
};

// The model's bytes. Throws std::invalid_argument for an operator name that
// is neither a builtin nor a known custom operator.
std::vector<uint8_t> BuildModel(const ModelSpec& spec);

// Reads a model back into a description that BuildModel writes again: one
// subgraph; tensors without quantization, sparsity or variables, constant
// data kept as raw bytes; the operator options OpOptions holds, operators
// without options marked `omit`. False, with the reason in *error, for a
// model it cannot describe (such a model is not copied with a part lost).
bool ReadModelSpec(const uint8_t* data, size_t size, ModelSpec* spec, std::string* error);

// Custom options of Convolution2DTransposeBias: padding 1 SAME or 2 VALID.
std::vector<uint8_t> TransposeConvOptions(int padding, int stride_w, int stride_h);

// Float to IEEE binary16, rounding to nearest even.
uint16_t FloatToHalf(float f);

}  // namespace tflite_testing

#endif  // KESTOV_COMPAT_TFLITE_TEST_MODEL_H
