// Writes a copy of a TensorFlow Lite model whose first input is multiplied
// by 1/DIVISOR before any operator of the model reads it:
//
//   tflite_scaled_input_model IN.tflite OUT.tflite DIVISOR
//
// The public selfie segmentation models take pixels from 0 to 1, the vision
// stages hand their models 0-255 values: the copy with 1/255 in front runs on
// those. The new input takes the old input's name and shape; the old input
// tensor, renamed with "_unit", holds the product. The copy is written by
// tflite_testing::BuildModel from what ReadModelSpec reads, so the same input
// always gives the same bytes. Exit status 0 on success.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tflite_test_model.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IN.tflite OUT.tflite DIVISOR\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  const double divisor = std::strtod(argv[3], &end);
  if (errno != 0 || end == argv[3] || *end != '\0' || !(divisor > 0.0) || divisor > 1e30) {
    fprintf(stderr, "%s: DIVISOR must be a positive number, got '%s'\n", argv[0], argv[3]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  tflite_testing::ModelSpec spec;
  std::string error;
  if (!tflite_testing::ReadModelSpec(bytes.data(), bytes.size(), &spec, &error)) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  if (spec.inputs.empty() || spec.inputs[0] < 0 ||
      static_cast<size_t>(spec.inputs[0]) >= spec.tensors.size() ||
      spec.tensors[spec.inputs[0]].type != kTfLiteFloat32) {
    fprintf(stderr, "%s: %s has no float32 first input\n", argv[0], argv[1]);
    return 1;
  }
  const int unit = spec.inputs[0];
  tflite_testing::TensorSpec raw(spec.tensors[unit].name, spec.tensors[unit].shape);
  spec.tensors[unit].name += "_unit";
  tflite_testing::TensorSpec scale(raw.name + "_scale", {1});
  scale.data = {static_cast<float>(1.0 / divisor)};
  const int raw_index = spec.AddTensor(raw);
  const int scale_index = spec.AddTensor(scale);
  tflite_testing::OpSpec mul("MUL", {raw_index, scale_index}, {unit});
  spec.ops.insert(spec.ops.begin(), mul);
  spec.inputs[0] = raw_index;
  spec.description += std::string(" (input multiplied by 1/") + argv[3] + ")";

  std::vector<uint8_t> out;
  try {
    out = tflite_testing::BuildModel(spec);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: cannot write the copy: %s\n", argv[0], e.what());
    return 1;
  }
  std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  f.close();
  if (!f) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
