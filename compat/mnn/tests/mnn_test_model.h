// Writes models in the inference layer's format (see MNN/Interpreter.hpp) for
// tests, benchmarks and the fuzz corpus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mnn_test {

enum Op : uint8_t {
  kAdd = 1,
  kSub = 2,
  kMul = 3,
  kFullyConnected = 4,
  kRelu = 5,
  kSigmoid = 6,
  kTanh = 7,
  kAbs = 8,
  kMean = 9,
  kReshape = 10,
};

class ModelWriter {
 public:
  // Each returns the tensor's index.
  uint32_t Input(const std::string& name, const std::vector<uint32_t>& shape, bool channel_packed = false);
  uint32_t Constant(const std::string& name, const std::vector<uint32_t>& shape, const std::vector<float>& data);
  // A constant of one element.
  uint32_t Scalar(const std::string& name, float value);
  // A value tensor made by `op` from `inputs`.
  uint32_t Value(const std::string& name, const std::vector<uint32_t>& shape, Op op,
                 const std::vector<uint32_t>& inputs, bool channel_packed = false);
  // The model bytes.
  std::vector<uint8_t> Bytes() const;

 private:
  struct TensorRecord {
    std::string name;
    uint8_t kind;
    bool packed;
    std::vector<uint32_t> shape;
    std::vector<float> data;
  };
  struct OpRecord {
    uint8_t type;
    std::vector<uint32_t> inputs;
    uint32_t output;
  };
  std::vector<TensorRecord> tensors_;
  std::vector<OpRecord> ops_;
};

}  // namespace mnn_test
