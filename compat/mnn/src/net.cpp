/*
 * Turns a byte buffer into a Net and refuses it with a reason at the first rule it breaks.
 * ParseNet walks the buffer once through a Cursor: magic, two counts, the tensors with their
 * constant data, then the ops. ReadTensor settles kind, shape and element count, so CheckOp can
 * compare shapes and counts without testing them again. Ops must come in execution order, because
 * an input is accepted only if it is already available. A Net is returned only when the last byte
 * has been consumed and each value tensor has a producer.
 */
#include "net.h"

#include <cstring>

namespace MNN {
namespace {

constexpr uint32_t kMaxTensors = 4096;
constexpr uint32_t kMaxOps = 4096;
constexpr uint32_t kMaxDimension = 65536;
constexpr size_t kMaxTensorElements = size_t{1} << 22;
constexpr size_t kMaxModelElements = size_t{1} << 24;

// Bounds-checked little-endian reader over the model buffer.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U8(uint8_t* v) {
    // pos_ never passes size_, because each read checks first and advances afterwards, so this
    // subtraction cannot wrap. Writing the test as pos_ + n > size_ could overflow for a large n
    // in Bytes.
    if (size_ - pos_ < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U32(uint32_t* v) {
    if (size_ - pos_ < 4) return false;
    const uint8_t* p = data_ + pos_;
    *v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
    pos_ += 4;
    return true;
  }
  bool Bytes(size_t n, const uint8_t** out) {
    if (size_ - pos_ < n) return false;
    *out = data_ + pos_;
    pos_ += n;
    return true;
  }
  bool Floats(size_t n, std::vector<float>* out) {
    // Dividing the bytes left avoids computing 4 * n before n is known to be small. The test also
    // comes before the resize, so a short buffer that declares a huge constant fails without
    // allocating for it.
    if ((size_ - pos_) / 4 < n) return false;
    out->resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = data_ + pos_ + 4 * i;
      const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      std::memcpy(&(*out)[i], &bits, sizeof(float));
    }
    pos_ += 4 * n;
    return true;
  }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Dimensions right-aligned to rank 4.
void Aligned4(const std::vector<int>& shape, int out[4]) {
  // Needs a rank of at most 4, which ReadTensor enforces; a longer shape would wrap pad. Shape {2,
  // 6} gives pad 2 and becomes {1, 1, 2, 6}.
  const size_t pad = 4 - shape.size();
  for (size_t i = 0; i < 4; ++i) out[i] = i < pad ? 1 : shape[i - pad];
}

// Works one way only: the input may stretch to the output, never the reverse. An input {1, 1, 1,
// 3} fits an output {1, 2, 1, 3}, while {1, 1, 2, 1} does not fit {1, 1, 1, 3} because 2 meets 1
// on the third axis.
bool Broadcastable(const NetTensor& in, const NetTensor& out) {
  int a[4], o[4];
  Aligned4(in.shape, a);
  Aligned4(out.shape, o);
  for (int i = 0; i < 4; ++i)
    if (a[i] != o[i] && a[i] != 1) return false;
  return true;
}

bool ReadTensor(Cursor* c, size_t index, NetTensor* t, std::string* error) {
  const std::string where = "tensor " + std::to_string(index);
  uint8_t kind, layout, rank, name_length;
  if (!c->U8(&kind) || !c->U8(&layout) || !c->U8(&rank) || !c->U8(&name_length))
    return Fail(error, where + ": truncated");
  // The range tests on kind and layout come before the cast below, so t->kind holds one of the
  // three declared enumerators.
  if (kind > 2) return Fail(error, where + ": unknown kind " + std::to_string(kind));
  if (layout > 1) return Fail(error, where + ": unknown layout " + std::to_string(layout));
  if (rank < 1 || rank > 4) return Fail(error, where + ": rank " + std::to_string(rank) + " outside 1..4");
  if (layout == 1 && rank != 4) return Fail(error, where + ": a channel-packed tensor needs rank 4");
  if (name_length == 0) return Fail(error, where + ": empty name");
  const uint8_t* name;
  if (!c->Bytes(name_length, &name)) return Fail(error, where + ": truncated name");
  if (std::memchr(name, 0, name_length) != nullptr) return Fail(error, where + ": NUL in the name");
  t->name.assign(reinterpret_cast<const char*>(name), name_length);
  t->kind = static_cast<TensorKind>(kind);
  t->channel_packed = layout == 1;
  t->elements = 1;
  for (uint8_t i = 0; i < rank; ++i) {
    uint32_t d;
    if (!c->U32(&d)) return Fail(error, where + ": truncated shape");
    if (d < 1 || d > kMaxDimension) return Fail(error, where + ": dimension " + std::to_string(d) + " outside 1..65536");
    t->shape.push_back(static_cast<int>(d));
    t->elements *= d;
    // Tested after each factor, not once at the end. The running product is at most 2^22 before a
    // multiplication and a dimension at most 2^16, so it peaks at 2^38, which a 64-bit size_t
    // holds.
    if (t->elements > kMaxTensorElements) return Fail(error, where + ": more than 2^22 elements");
  }
  if (t->kind == TensorKind::kConstant && !c->Floats(t->elements, &t->data))
    return Fail(error, where + ": truncated constant data");
  return true;
}

// Expects the caller to have checked that the output and input indices lie inside net.tensors. The
// first switch fixes the number of inputs and rejects unknown types; only after that count matches
// may the second switch call in(0), in(1) or in(2). A new op type has to be added to the first
// switch, and to the second unless equal element counts are its whole rule.
bool CheckOp(const Net& net, const NetOp& op, const std::string& where, std::string* error) {
  const NetTensor& out = net.tensors[op.output];
  auto in = [&](size_t i) -> const NetTensor& { return net.tensors[op.inputs[i]]; };
  size_t want_inputs = 1;
  switch (op.type) {
    case OpType::kAdd:
    case OpType::kSub:
    case OpType::kMul:
      want_inputs = 2;
      break;
    case OpType::kFullyConnected:
      want_inputs = 3;
      break;
    case OpType::kRelu:
    case OpType::kSigmoid:
    case OpType::kTanh:
    case OpType::kAbs:
    case OpType::kMean:
    case OpType::kReshape:
      break;
    default:
      return Fail(error, where + ": unknown type " + std::to_string(static_cast<int>(op.type)));
  }
  if (op.inputs.size() != want_inputs)
    return Fail(error, where + ": " + std::to_string(op.inputs.size()) + " inputs, wants " +
                           std::to_string(want_inputs));
  switch (op.type) {
    case OpType::kAdd:
    case OpType::kSub:
    case OpType::kMul:
      if (!Broadcastable(in(0), out) || !Broadcastable(in(1), out))
        return Fail(error, where + ": input shapes do not broadcast to the output");
      break;
    case OpType::kFullyConnected:
      // Only element counts matter here, not shapes: 6 input elements and 2 outputs need 12
      // weights and 2 bias values.
      if (in(1).elements != in(0).elements * out.elements || in(2).elements != out.elements)
        return Fail(error, where + ": weights or bias do not fit input and output");
      break;
    case OpType::kMean:
      if (out.elements != 1) return Fail(error, where + ": a mean has one output element");
      break;
    default:
      // Covers the activations, abs and reshape. Shapes may differ as long as the counts agree, so
      // {1, 2, 1, 3} can feed an output of shape {6}.
      if (in(0).elements != out.elements) return Fail(error, where + ": element counts differ");
      break;
  }
  return true;
}

}  // namespace

std::unique_ptr<Net> ParseNet(const uint8_t* data, size_t size, std::string* error) {
  if (data == nullptr && size != 0) {
    Fail(error, "no model buffer");
    return nullptr;
  }
  Cursor c(data, size);
  const uint8_t* magic;
  if (!c.Bytes(4, &magic) || std::memcmp(magic, "KMN1", 4) != 0) {
    Fail(error, "not a model of this layer (magic KMN1)");
    return nullptr;
  }
  uint32_t tensor_count, op_count;
  if (!c.U32(&tensor_count) || !c.U32(&op_count)) {
    Fail(error, "truncated header");
    return nullptr;
  }
  if (tensor_count < 1 || tensor_count > kMaxTensors || op_count > kMaxOps) {
    Fail(error, "tensor or op count out of range");
    return nullptr;
  }
  auto net = std::make_unique<Net>();
  net->tensors.resize(tensor_count);
  size_t total = 0;
  for (uint32_t i = 0; i < tensor_count; ++i) {
    if (!ReadTensor(&c, i, &net->tensors[i], error)) return nullptr;
    total += net->tensors[i].elements;
    // The per-tensor cap alone would let 4096 tensors add up to 2^34 elements; this bounds the
    // whole model. It runs after the tensor has been read, so at most one tensor goes beyond the
    // limit before parsing stops.
    if (total > kMaxModelElements) {
      Fail(error, "more than 2^24 elements in the model");
      return nullptr;
    }
    for (uint32_t j = 0; j < i; ++j) {
      if (net->tensors[j].name == net->tensors[i].name) {
        Fail(error, "tensor name \"" + net->tensors[i].name + "\" used twice");
        return nullptr;
      }
    }
  }
  // A tensor is readable once it is an input, a constant or an earlier op's output.
  std::vector<bool> ready(tensor_count);
  for (uint32_t i = 0; i < tensor_count; ++i) ready[i] = net->tensors[i].kind != TensorKind::kValue;
  net->ops.resize(op_count);
  for (uint32_t p = 0; p < op_count; ++p) {
    const std::string where = "op " + std::to_string(p);
    NetOp& op = net->ops[p];
    uint8_t type, input_count;
    if (!c.U8(&type) || !c.U8(&input_count)) {
      Fail(error, where + ": truncated");
      return nullptr;
    }
    op.type = static_cast<OpType>(type);
    for (uint8_t i = 0; i < input_count; ++i) {
      uint32_t t;
      if (!c.U32(&t)) {
        Fail(error, where + ": truncated inputs");
        return nullptr;
      }
      // The bounds test must come first, since ready has tensor_count entries. Demanding ready[t]
      // also rules out cycles and an op that reads its own output.
      if (t >= tensor_count || !ready[t]) {
        Fail(error, where + ": input " + std::to_string(t) + " is not available");
        return nullptr;
      }
      op.inputs.push_back(t);
    }
    if (!c.U32(&op.output)) {
      Fail(error, where + ": truncated output");
      return nullptr;
    }
    // Inputs and constants can't be overwritten, and a value tensor has exactly one producer,
    // because ready is already set for it when a second op names it.
    if (op.output >= tensor_count || net->tensors[op.output].kind != TensorKind::kValue || ready[op.output]) {
      Fail(error, where + ": output " + std::to_string(op.output) + " is not an unmade value tensor");
      return nullptr;
    }
    if (!CheckOp(*net, op, where, error)) return nullptr;
    // Set only after the op has passed CheckOp, which makes the result available to later ops and
    // to no earlier one.
    ready[op.output] = true;
  }
  for (uint32_t i = 0; i < tensor_count; ++i) {
    if (!ready[i]) {
      Fail(error, "value tensor \"" + net->tensors[i].name + "\" is made by no op");
      return nullptr;
    }
  }
  if (c.remaining() != 0) {
    Fail(error, std::to_string(c.remaining()) + " bytes after the last op");
    return nullptr;
  }
  return net;
}

}  // namespace MNN
