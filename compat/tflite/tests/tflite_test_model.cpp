#include "tflite_test_model.h"

#include <algorithm>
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

  // Operator codes, one per distinct operator name and version, in order of
  // first use.
  std::vector<std::pair<std::string, int>> names;
  std::vector<fb::Offset<sc::OperatorCode>> codes;
  std::vector<int> op_code_index;
  for (const OpSpec& op : spec.ops) {
    size_t k = 0;
    while (k < names.size() && names[k] != std::make_pair(op.op, op.version)) ++k;
    if (k == names.size()) {
      names.emplace_back(op.op, op.version);
      const int code = BuiltinCode(op.op);
      if (code < 0) {
        const auto custom_code = b.CreateString(op.op);
        codes.push_back(sc::CreateOperatorCode(b, sc::BuiltinOperator_CUSTOM, custom_code,
                                               op.version, sc::BuiltinOperator_CUSTOM));
      } else {
        const int8_t old_code = static_cast<int8_t>(code < 127 ? code : 127);
        codes.push_back(sc::CreateOperatorCode(b, old_code, 0, op.version,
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
    // Parts are made one statement at a time: the order in which a
    // compiler evaluates arguments is its own, and the bytes must not
    // depend on it.
    const auto shape = b.CreateVector(t.shape);
    const auto name = b.CreateString(t.name);
    tensors.push_back(sc::CreateTensor(b, shape, SchemaType(t.type), buffer_index, name));
  }

  std::vector<fb::Offset<sc::Operator>> ops;
  for (size_t k = 0; k < spec.ops.size(); ++k) {
    const OpSpec& op = spec.ops[k];
    const int code = BuiltinCode(op.op);
    auto [type, options] = Options(b, code, op.options);
    fb::Offset<fb::Vector<uint8_t>> custom = 0;
    if (!op.custom_options.empty()) custom = b.CreateVector(op.custom_options);
    const auto inputs = b.CreateVector(op.inputs);
    const auto outputs = b.CreateVector(op.outputs);
    ops.push_back(sc::CreateOperator(b, static_cast<uint32_t>(op_code_index[k]), inputs, outputs,
                                     type, options, custom));
  }
  const auto tensor_vector = b.CreateVector(tensors);
  const auto input_vector = b.CreateVector(spec.inputs);
  const auto output_vector = b.CreateVector(spec.outputs);
  const auto op_vector = b.CreateVector(ops);
  const auto subgraph_name = b.CreateString("main");
  const auto subgraph = sc::CreateSubGraph(b, tensor_vector, input_vector, output_vector, op_vector,
                                           subgraph_name);
  const auto code_vector = b.CreateVector(codes);
  const auto subgraphs = b.CreateVector(std::vector<fb::Offset<sc::SubGraph>>{subgraph});
  const auto description = b.CreateString(spec.description);
  const auto buffer_vector = b.CreateVector(buffers);
  const auto model = sc::CreateModel(b, 3, code_vector, subgraphs, description, buffer_vector);
  sc::FinishModelBuffer(b, model);
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

namespace {

TfLiteType FromSchemaType(sc::TensorType t) {
  switch (t) {
    case sc::TensorType_FLOAT32: return kTfLiteFloat32;
    case sc::TensorType_FLOAT16: return kTfLiteFloat16;
    case sc::TensorType_INT32: return kTfLiteInt32;
    case sc::TensorType_UINT8: return kTfLiteUInt8;
    case sc::TensorType_INT64: return kTfLiteInt64;
    case sc::TensorType_STRING: return kTfLiteString;
    case sc::TensorType_BOOL: return kTfLiteBool;
    case sc::TensorType_INT16: return kTfLiteInt16;
    case sc::TensorType_COMPLEX64: return kTfLiteComplex64;
    case sc::TensorType_INT8: return kTfLiteInt8;
    case sc::TensorType_FLOAT64: return kTfLiteFloat64;
  }
  return kTfLiteNoType;
}

// The operator's options into *o; false when the model holds options this
// description has no place for.
bool ReadOptions(const sc::Operator* op, int code, OpOptions* o, std::string* error) {
  if (op->builtin_options_type() == sc::BuiltinOptions_NONE) {
    o->omit = true;
    return true;
  }
  auto padding = [](sc::Padding p) { return std::string(p == sc::Padding_VALID ? "VALID" : "SAME"); };
  auto activation = [](sc::ActivationFunctionType a) {
    return std::string(sc::EnumNameActivationFunctionType(a));
  };
  switch (code) {
    case sc::BuiltinOperator_CONV_2D:
      if (const auto* c = op->builtin_options_as_Conv2DOptions()) {
        o->padding = padding(c->padding());
        o->stride_w = c->stride_w();
        o->stride_h = c->stride_h();
        o->activation = activation(c->fused_activation_function());
        o->dilation_w = c->dilation_w_factor();
        o->dilation_h = c->dilation_h_factor();
        return true;
      }
      break;
    case sc::BuiltinOperator_DEPTHWISE_CONV_2D:
      if (const auto* c = op->builtin_options_as_DepthwiseConv2DOptions()) {
        o->padding = padding(c->padding());
        o->stride_w = c->stride_w();
        o->stride_h = c->stride_h();
        o->depth_multiplier = c->depth_multiplier();
        o->activation = activation(c->fused_activation_function());
        o->dilation_w = c->dilation_w_factor();
        o->dilation_h = c->dilation_h_factor();
        return true;
      }
      break;
    case sc::BuiltinOperator_AVERAGE_POOL_2D:
    case sc::BuiltinOperator_MAX_POOL_2D:
      if (const auto* c = op->builtin_options_as_Pool2DOptions()) {
        o->padding = padding(c->padding());
        o->stride_w = c->stride_w();
        o->stride_h = c->stride_h();
        o->filter_w = c->filter_width();
        o->filter_h = c->filter_height();
        o->activation = activation(c->fused_activation_function());
        return true;
      }
      break;
    case sc::BuiltinOperator_CONCATENATION:
      if (const auto* c = op->builtin_options_as_ConcatenationOptions()) {
        o->axis = c->axis();
        o->activation = activation(c->fused_activation_function());
        return true;
      }
      break;
    case sc::BuiltinOperator_ADD:
      // pot_scale_int16 only matters to 16-bit quantized models.
      if (const auto* c = op->builtin_options_as_AddOptions()) {
        o->activation = activation(c->fused_activation_function());
        return true;
      }
      break;
    case sc::BuiltinOperator_MUL:
      if (const auto* c = op->builtin_options_as_MulOptions()) {
        o->activation = activation(c->fused_activation_function());
        return true;
      }
      break;
    case sc::BuiltinOperator_RESHAPE:
      // Options without a new shape say nothing: the copy has none.
      if (const auto* c = op->builtin_options_as_ReshapeOptions()) {
        if (c->new_shape() != nullptr && c->new_shape()->size() > 0) {
          o->new_shape.assign(c->new_shape()->begin(), c->new_shape()->end());
        } else {
          o->omit = true;
        }
        return true;
      }
      break;
    case sc::BuiltinOperator_RESIZE_BILINEAR:
      if (const auto* c = op->builtin_options_as_ResizeBilinearOptions()) {
        o->align_corners = c->align_corners();
        o->half_pixel_centers = c->half_pixel_centers();
        return true;
      }
      break;
    case sc::BuiltinOperator_MEAN:
      if (const auto* c = op->builtin_options_as_ReducerOptions()) {
        o->keep_dims = c->keep_dims();
        return true;
      }
      break;
    case sc::BuiltinOperator_PAD:
      if (op->builtin_options_as_PadOptions() != nullptr) return true;
      break;
    case sc::BuiltinOperator_HARD_SWISH:
      if (op->builtin_options_as_HardSwishOptions() != nullptr) return true;
      break;
    case sc::BuiltinOperator_DEQUANTIZE:
      if (op->builtin_options_as_DequantizeOptions() != nullptr) return true;
      break;
    default:
      break;
  }
  *error = std::string("options of type ") +
           sc::EnumNameBuiltinOptions(op->builtin_options_type()) + " cannot be described";
  return false;
}

}  // namespace

bool ReadModelSpec(const uint8_t* data, size_t size, ModelSpec* spec, std::string* error) {
  fb::Verifier verifier(data, size);
  if (!sc::VerifyModelBuffer(verifier)) {
    *error = "not a valid model";
    return false;
  }
  const sc::Model* model = sc::GetModel(data);
  if (model->subgraphs() == nullptr || model->subgraphs()->size() != 1) {
    *error = "models with other than one subgraph cannot be described";
    return false;
  }
  const sc::SubGraph* sg = model->subgraphs()->Get(0);
  *spec = ModelSpec();
  if (model->description() != nullptr) spec->description = model->description()->str();
  const auto* buffers = model->buffers();
  if (sg->tensors() != nullptr) {
    for (const sc::Tensor* t : *sg->tensors()) {
      TensorSpec ts(t->name() ? t->name()->str() : std::string(),
                    t->shape() ? std::vector<int>(t->shape()->begin(), t->shape()->end())
                               : std::vector<int>(),
                    FromSchemaType(t->type()));
      // Quantization parameters of a float tensor say nothing (converters
      // write empty ones); on any other tensor they would be lost.
      const bool is_float = ts.type == kTfLiteFloat32 || ts.type == kTfLiteFloat16;
      if (ts.type == kTfLiteNoType || t->is_variable() || t->sparsity() != nullptr ||
          (t->quantization() != nullptr && !is_float)) {
        *error = "tensor '" + ts.name + "' is quantized, sparse, variable or of an unknown type";
        return false;
      }
      if (buffers == nullptr || t->buffer() >= buffers->size()) {
        *error = "tensor '" + ts.name + "' names a buffer the model does not have";
        return false;
      }
      const auto* bytes = buffers->Get(t->buffer())->data();
      if (bytes != nullptr && bytes->size() > 0) ts.raw.assign(bytes->begin(), bytes->end());
      spec->AddTensor(std::move(ts));
    }
  }
  if (sg->inputs() != nullptr) spec->inputs.assign(sg->inputs()->begin(), sg->inputs()->end());
  if (sg->outputs() != nullptr) spec->outputs.assign(sg->outputs()->begin(), sg->outputs()->end());
  const auto* codes = model->operator_codes();
  if (sg->operators() != nullptr) {
    for (const sc::Operator* op : *sg->operators()) {
      if (codes == nullptr || op->opcode_index() >= codes->size()) {
        *error = "an operator names a code the model does not have";
        return false;
      }
      const sc::OperatorCode* code = codes->Get(op->opcode_index());
      const int builtin = std::max<int>(code->deprecated_builtin_code(), code->builtin_code());
      OpSpec os;
      if (builtin == sc::BuiltinOperator_CUSTOM) {
        os.op = code->custom_code() ? code->custom_code()->str() : std::string();
        if (os.op != "Convolution2DTransposeBias") {
          *error = "custom operator '" + os.op + "' cannot be described";
          return false;
        }
      } else {
        os.op = sc::EnumNameBuiltinOperator(static_cast<sc::BuiltinOperator>(builtin));
        if (os.op.empty()) {
          *error = "operator code " + std::to_string(builtin) + " cannot be described";
          return false;
        }
      }
      os.version = code->version();
      if (op->inputs() != nullptr) os.inputs.assign(op->inputs()->begin(), op->inputs()->end());
      if (op->outputs() != nullptr) os.outputs.assign(op->outputs()->begin(), op->outputs()->end());
      if (op->custom_options() != nullptr) {
        os.custom_options.assign(op->custom_options()->begin(), op->custom_options()->end());
      }
      if (builtin != sc::BuiltinOperator_CUSTOM && !ReadOptions(op, builtin, &os.options, error)) {
        *error = os.op + ": " + *error;
        return false;
      }
      if (builtin == sc::BuiltinOperator_CUSTOM) os.options.omit = true;
      spec->ops.push_back(std::move(os));
    }
  }
  return true;
}

}  // namespace tflite_testing
