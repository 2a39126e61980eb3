#include "tflite_test_model.h"

#include <cstring>
#include <stdexcept>

#include "flatbuffers/flatbuffers.h"
#include "tflite_model_generated.h"

namespace tflite_testing {
namespace {

namespace fb = flatbuffers;
namespace sc = tflite::schema;

sc::TensorType SchemaType(TfLiteType t) {
  switch (t) {
    case kTfLiteFloat32: return sc::TensorType_FLOAT32;
    case kTfLiteFloat16: return sc::TensorType_FLOAT16;
    case kTfLiteInt32: return sc::TensorType_INT32;
    case kTfLiteUInt8: return sc::TensorType_UINT8;
    case kTfLiteInt64: return sc::TensorType_INT64;
    case kTfLiteString: return sc::TensorType_STRING;
    case kTfLiteBool: return sc::TensorType_BOOL;
    case kTfLiteInt16: return sc::TensorType_INT16;
    case kTfLiteComplex64: return sc::TensorType_COMPLEX64;
    case kTfLiteInt8: return sc::TensorType_INT8;
    case kTfLiteFloat64: return sc::TensorType_FLOAT64;
    case kTfLiteNoType: break;
  }
  throw std::invalid_argument("tensor type has no format equivalent");
}

sc::Padding PaddingOf(const std::string& p) {
  if (p == "SAME") return sc::Padding_SAME;
  if (p == "VALID") return sc::Padding_VALID;
  throw std::invalid_argument("unknown padding " + p);
}

sc::ActivationFunctionType ActivationOf(const std::string& a) {
  for (auto v : sc::EnumValuesActivationFunctionType()) {
    if (a == sc::EnumNameActivationFunctionType(v)) return v;
  }
  throw std::invalid_argument("unknown activation " + a);
}

// Builtin code of an operator name; -1 for a custom operator.
int BuiltinCode(const std::string& name) {
  for (auto v : sc::EnumValuesBuiltinOperator()) {
    if (name == sc::EnumNameBuiltinOperator(v)) return static_cast<int>(v);
  }
  if (name == "Convolution2DTransposeBias") return -1;
  throw std::invalid_argument("unknown operator " + name);
}

std::vector<uint8_t> TensorBytes(const TensorSpec& t) {
  if (!t.raw.empty()) return t.raw;
  std::vector<uint8_t> out;
  if (t.type == kTfLiteFloat16 && !t.data.empty()) {
    out.resize(t.data.size() * 2);
    for (size_t i = 0; i < t.data.size(); ++i) {
      uint16_t h = FloatToHalf(t.data[i]);
      std::memcpy(&out[2 * i], &h, 2);
    }
  } else if (!t.data.empty()) {
    out.resize(t.data.size() * 4);
    std::memcpy(out.data(), t.data.data(), out.size());
  } else if (!t.ints.empty()) {
    out.resize(t.ints.size() * 4);
    std::memcpy(out.data(), t.ints.data(), out.size());
  }
  return out;
}

std::pair<sc::BuiltinOptions, fb::Offset<void>> Options(fb::FlatBufferBuilder& b, int code,
                                                        const OpOptions& o) {
  if (o.omit) return {sc::BuiltinOptions_NONE, 0};
  switch (code) {
    case sc::BuiltinOperator_CONV_2D:
      return {sc::BuiltinOptions_Conv2DOptions,
              sc::CreateConv2DOptions(b, PaddingOf(o.padding), o.stride_w, o.stride_h,
                                      ActivationOf(o.activation), o.dilation_w, o.dilation_h)
                  .Union()};
    case sc::BuiltinOperator_DEPTHWISE_CONV_2D:
      return {sc::BuiltinOptions_DepthwiseConv2DOptions,
              sc::CreateDepthwiseConv2DOptions(b, PaddingOf(o.padding), o.stride_w, o.stride_h,
                                               o.depth_multiplier, ActivationOf(o.activation),
                                               o.dilation_w, o.dilation_h)
                  .Union()};
    case sc::BuiltinOperator_AVERAGE_POOL_2D:
    case sc::BuiltinOperator_MAX_POOL_2D:
      return {sc::BuiltinOptions_Pool2DOptions,
              sc::CreatePool2DOptions(b, PaddingOf(o.padding), o.stride_w, o.stride_h, o.filter_w,
                                      o.filter_h, ActivationOf(o.activation))
                  .Union()};
    case sc::BuiltinOperator_CONCATENATION:
      return {sc::BuiltinOptions_ConcatenationOptions,
              sc::CreateConcatenationOptions(b, o.axis, ActivationOf(o.activation)).Union()};
    case sc::BuiltinOperator_ADD:
      return {sc::BuiltinOptions_AddOptions,
              sc::CreateAddOptions(b, ActivationOf(o.activation)).Union()};
    case sc::BuiltinOperator_MUL:
      return {sc::BuiltinOptions_MulOptions,
              sc::CreateMulOptions(b, ActivationOf(o.activation)).Union()};
    case sc::BuiltinOperator_RESHAPE:
      if (o.new_shape.empty()) return {sc::BuiltinOptions_NONE, 0};
      return {sc::BuiltinOptions_ReshapeOptions,
              sc::CreateReshapeOptions(b, b.CreateVector(o.new_shape)).Union()};
    case sc::BuiltinOperator_RESIZE_BILINEAR:
      return {sc::BuiltinOptions_ResizeBilinearOptions,
              sc::CreateResizeBilinearOptions(b, o.align_corners, o.half_pixel_centers).Union()};
    case sc::BuiltinOperator_MEAN:
      return {sc::BuiltinOptions_ReducerOptions,
              sc::CreateReducerOptions(b, o.keep_dims).Union()};
    case sc::BuiltinOperator_PAD:
      return {sc::BuiltinOptions_PadOptions, sc::CreatePadOptions(b).Union()};
    case sc::BuiltinOperator_HARD_SWISH:
      return {sc::BuiltinOptions_HardSwishOptions, sc::CreateHardSwishOptions(b).Union()};
    case sc::BuiltinOperator_DEQUANTIZE:
      return {sc::BuiltinOptions_DequantizeOptions, sc::CreateDequantizeOptions(b).Union()};
    default:
      return {sc::BuiltinOptions_NONE, 0};
  }
}

}  // namespace

uint16_t FloatToHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t exp = static_cast<int32_t>((x >> 23) & 0xff) - 127 + 15;
  uint32_t mant = x & 0x7fffffu;
  if (((x >> 23) & 0xff) == 0xff) return static_cast<uint16_t>(sign | 0x7c00u | (mant ? 0x200u : 0));
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  if (exp <= 0) {
    if (exp < -10) return static_cast<uint16_t>(sign);
    mant |= 0x800000u;
    const int shift = 14 - exp;
    uint32_t half = mant >> shift;
    const uint32_t rem = mant & ((1u << shift) - 1);
    const uint32_t mid = 1u << (shift - 1);
    if (rem > mid || (rem == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(exp) << 10) | (mant >> 13);
  const uint32_t rem = mant & 0x1fffu;
  if (rem > 0x1000u || (rem == 0x1000u && (half & 1))) ++half;  // may carry into the exponent
  return static_cast<uint16_t>(sign | half);
}

std::vector<uint8_t> TransposeConvOptions(int padding, int stride_w, int stride_h) {
  std::vector<uint8_t> out(12);
  const int32_t v[3] = {padding, stride_w, stride_h};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(static_cast<uint32_t>(v[i]) >> (8 * k));
  }
  return out;
}

std::vector<uint8_t> BuildModel(const ModelSpec& spec) {
  fb::FlatBufferBuilder b(1024);

  // Operator codes, one per distinct operator name, in order of first use.
  std::vector<std::string> names;
  std::vector<fb::Offset<sc::OperatorCode>> codes;
  std::vector<int> op_code_index;
  for (const OpSpec& op : spec.ops) {
    size_t k = 0;
    while (k < names.size() && names[k] != op.op) ++k;
    if (k == names.size()) {
      names.push_back(op.op);
      const int code = BuiltinCode(op.op);
      if (code < 0) {
        codes.push_back(sc::CreateOperatorCode(b, sc::BuiltinOperator_CUSTOM,
                                               b.CreateString(op.op), 1,
                                               sc::BuiltinOperator_CUSTOM));
      } else {
        const int8_t old_code = static_cast<int8_t>(code < 127 ? code : 127);
        codes.push_back(sc::CreateOperatorCode(b, old_code, 0, 1,
                                               static_cast<sc::BuiltinOperator>(code)));
      }
    }
    op_code_index.push_back(op.opcode_override >= 0 ? op.opcode_override : static_cast<int>(k));
  }

  // Buffer 0 is the empty one; each constant tensor gets its own.
  std::vector<fb::Offset<sc::Buffer>> buffers;
  buffers.push_back(sc::CreateBuffer(b));
  std::vector<fb::Offset<sc::Tensor>> tensors;
  for (const TensorSpec& t : spec.tensors) {
    uint32_t buffer_index = 0;
    std::vector<uint8_t> bytes = TensorBytes(t);
    if (!bytes.empty()) {
      b.ForceVectorAlignment(bytes.size(), 1, 16);
      auto data = b.CreateVector(bytes);
      buffer_index = static_cast<uint32_t>(buffers.size());
      buffers.push_back(sc::CreateBuffer(b, data));
    }
    if (t.buffer_override >= 0) buffer_index = static_cast<uint32_t>(t.buffer_override);
    tensors.push_back(sc::CreateTensor(b, b.CreateVector(t.shape), SchemaType(t.type),
                                       buffer_index, b.CreateString(t.name)));
  }

  std::vector<fb::Offset<sc::Operator>> ops;
  for (size_t k = 0; k < spec.ops.size(); ++k) {
    const OpSpec& op = spec.ops[k];
    const int code = BuiltinCode(op.op);
    auto [type, options] = Options(b, code, op.options);
    fb::Offset<fb::Vector<uint8_t>> custom = 0;
    if (!op.custom_options.empty()) custom = b.CreateVector(op.custom_options);
    ops.push_back(sc::CreateOperator(b, static_cast<uint32_t>(op_code_index[k]),
                                     b.CreateVector(op.inputs), b.CreateVector(op.outputs), type,
                                     options, custom));
  }
  auto subgraph = sc::CreateSubGraph(b, b.CreateVector(tensors), b.CreateVector(spec.inputs),
                                     b.CreateVector(spec.outputs), b.CreateVector(ops),
                                     b.CreateString("main"));
  auto model = sc::CreateModel(b, 3, b.CreateVector(codes),
                               b.CreateVector(std::vector<fb::Offset<sc::SubGraph>>{subgraph}),
                               b.CreateString(spec.description), b.CreateVector(buffers));
  sc::FinishModelBuffer(b, model);
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace tflite_testing
