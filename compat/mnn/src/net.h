// The parsed model of the inference layer: tensors and ops, checked once and
// read-only afterwards (every session of an interpreter shares it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MNN {

enum class TensorKind : uint8_t { kInput = 0, kConstant = 1, kValue = 2 };

enum class OpType : uint8_t {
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

struct NetTensor {
  std::string name;
  TensorKind kind = TensorKind::kInput;
  bool channel_packed = false;
  std::vector<int> shape;
  size_t elements = 0;
  std::vector<float> data;  // constants only, logical order
};

struct NetOp {
  OpType type = OpType::kAdd;
  std::vector<uint32_t> inputs;
  uint32_t output = 0;
};

struct Net {
  std::vector<NetTensor> tensors;
  std::vector<NetOp> ops;
};

// Reads and checks a model buffer; null with the reason in `error`.
std::unique_ptr<Net> ParseNet(const uint8_t* data, size_t size, std::string* error);

}  // namespace MNN
