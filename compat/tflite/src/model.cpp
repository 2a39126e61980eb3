/*
 * Turns a caller's byte buffer into a FlatBufferModel, or reports one reason and returns null.
 * BuildFromBuffer runs its checks from cheap to deep: pointer and size, alignment, identifier,
 * flatbuffer structure, then CheckModel for what the structure alone can't show. Each stage relies
 * on the one before it, so the order matters. CheckModel walks subgraph 0 with one flag per
 * tensor, which is set once that tensor has a value. The small helpers map schema types and
 * operator codes to sizes, runtime types and names for messages.
 */
#include "tensorflow/lite/model.h"

#include <cstdint>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "model_checks.h"
#include "tflite_model_generated.h"

namespace tflite {
namespace impl {

// The type is read from the model, so it can be a value with no case here. CheckModel takes 0 as
// "unknown type" and refuses the tensor, so a newly supported type needs a nonzero size here and a
// case in ToTfLiteType.
size_t SchemaTypeSize(schema::TensorType type) {
  switch (type) {
    case schema::TensorType_FLOAT32: return 4;
    case schema::TensorType_FLOAT16: return 2;
    case schema::TensorType_INT32: return 4;
    case schema::TensorType_UINT8: return 1;
    case schema::TensorType_INT64: return 8;
    case schema::TensorType_STRING: return 1;
    case schema::TensorType_BOOL: return 1;
    case schema::TensorType_INT16: return 2;
    case schema::TensorType_COMPLEX64: return 8;
    case schema::TensorType_INT8: return 1;
    case schema::TensorType_FLOAT64: return 8;
  }
  return 0;
}

TfLiteType ToTfLiteType(schema::TensorType type) {
  switch (type) {
    case schema::TensorType_FLOAT32: return kTfLiteFloat32;
    case schema::TensorType_FLOAT16: return kTfLiteFloat16;
    case schema::TensorType_INT32: return kTfLiteInt32;
    case schema::TensorType_UINT8: return kTfLiteUInt8;
    case schema::TensorType_INT64: return kTfLiteInt64;
    case schema::TensorType_STRING: return kTfLiteString;
    case schema::TensorType_BOOL: return kTfLiteBool;
    case schema::TensorType_INT16: return kTfLiteInt16;
    case schema::TensorType_COMPLEX64: return kTfLiteComplex64;
    case schema::TensorType_INT8: return kTfLiteInt8;
    case schema::TensorType_FLOAT64: return kTfLiteFloat64;
  }
  return kTfLiteNoType;
}

// The older field is too narrow for codes above 127, and files written before the newer field
// existed leave that one at 0. The larger of the two is therefore the real code: 3 and 0 give 3,
// while 127 and 150 give 150.
int EffectiveBuiltinCode(const schema::OperatorCode* code) {
  int older = code->deprecated_builtin_code();
  int newer = static_cast<int>(code->builtin_code());
  return newer > older ? newer : older;
}

std::string OperatorName(const schema::OperatorCode* code) {
  int c = EffectiveBuiltinCode(code);
  if (c == schema::BuiltinOperator_CUSTOM) {
    return code->custom_code() ? code->custom_code()->str() : std::string("CUSTOM (unnamed)");
  }
  const char* name = "";
  // The range test comes before the cast because the code is taken from the file. A number without
  // a name leaves the string empty and falls through to the numeric form below.
  if (c >= schema::BuiltinOperator_MIN && c <= schema::BuiltinOperator_MAX) {
    name = schema::EnumNameBuiltinOperator(static_cast<schema::BuiltinOperator>(c));
  }
  if (name == nullptr || *name == '\0') return "builtin operator code " + std::to_string(c);
  return name;
}

namespace {

// Names are optional in the format; an unnamed tensor yields "" so that the %s in the reports
// always gets a string.
const char* TensorLabel(const schema::Tensor* t) {
  return t->name() ? t->name()->c_str() : "";
}

// Our own consistency checks, after the flat buffer verifier passed.
bool CheckModel(const schema::Model* model, ErrorReporter* er) {
  auto* subgraphs = model->subgraphs();
  if (subgraphs == nullptr || subgraphs->size() == 0) {
    er->Report("Model verification failed: the model has no subgraph");
    return false;
  }
  auto* codes = model->operator_codes();
  auto* buffers = model->buffers();
  // An absent vector counts as size 0. The range checks on indexes below then refuse any use of
  // it, with no separate null test.
  uint32_t num_codes = codes ? codes->size() : 0;
  uint32_t num_buffers = buffers ? buffers->size() : 0;
  for (uint32_t i = 0; i < num_codes; ++i) {
    if (codes->Get(i) == nullptr) {
      er->Report("Model verification failed: operator code %u is missing", i);
      return false;
    }
  }
  // Later code reads constants only through data(), so a buffer that gives an offset or size for
  // bytes stored elsewhere is refused here.
  for (uint32_t i = 0; i < num_buffers; ++i) {
    auto* b = buffers->Get(i);
    if (b == nullptr) {
      er->Report("Model verification failed: buffer %u is missing", i);
      return false;
    }
    if (b->offset() != 0 || b->size() != 0) {
      er->Report("Model verification failed: buffer %u keeps its data outside the flat buffer, "
                 "which is not supported", i);
      return false;
    }
  }

  const schema::SubGraph* sg = subgraphs->Get(0);
  if (sg == nullptr) {
    er->Report("Model verification failed: subgraph 0 is missing");
    return false;
  }
  auto* tensors = sg->tensors();
  uint32_t num_tensors = tensors ? tensors->size() : 0;
  // One flag per tensor: 1 once it holds a value, whether as a constant, a model input or the
  // output of an operator already passed.
  std::vector<uint8_t> available(num_tensors, 0);

  for (uint32_t i = 0; i < num_tensors; ++i) {
    const schema::Tensor* t = tensors->Get(i);
    if (t == nullptr) {
      er->Report("Model verification failed: tensor %u is missing", i);
      return false;
    }
    size_t elem = SchemaTypeSize(t->type());
    if (elem == 0) {
      er->Report("Model verification failed: tensor %u '%s' has unknown type %d", i,
                 TensorLabel(t), static_cast<int>(t->type()));
      return false;
    }
    // A tensor without a shape keeps count 1, as a scalar does. Float32 with shape [1, 224, 224,
    // 3] gives count 150528 and needs 602112 bytes.
    int64_t count = 1;
    if (auto* shape = t->shape()) {
      if (shape->size() > static_cast<uint32_t>(kMaxRank)) {
        er->Report("Model verification failed: tensor %u '%s' has rank %u, more than %d", i,
                   TensorLabel(t), shape->size(), kMaxRank);
        return false;
      }
      for (uint32_t d = 0; d < shape->size(); ++d) {
        int32_t v = shape->Get(d);
        if (v < 0) {
          er->Report("Model verification failed: tensor %u '%s' has negative dimension %d", i,
                     TensorLabel(t), v);
          return false;
        }
        count *= v;  // stays far below overflow: checked against the limit each step
        // Tested after every dimension, not once at the end, so the next multiplication starts
        // from a bounded count. A later dimension of 0 therefore doesn't rescue a shape whose
        // leading part is already too large.
        if (count * static_cast<int64_t>(elem) > kMaxTensorBytes) {
          er->Report("Model verification failed: tensor %u '%s' is larger than %lld bytes", i,
                     TensorLabel(t), static_cast<long long>(kMaxTensorBytes));
          return false;
        }
      }
    }
    // Index 0 is accepted even when the model has no buffers at all; the lookup below then yields
    // null and the tensor simply has no constant data.
    if (t->buffer() >= num_buffers && !(t->buffer() == 0 && num_buffers == 0)) {
      er->Report("Model verification failed: tensor %u '%s' refers to buffer %u of %u", i,
                 TensorLabel(t), t->buffer(), num_buffers);
      return false;
    }
    const flatbuffers::Vector<uint8_t>* data =
        num_buffers ? buffers->Get(t->buffer())->data() : nullptr;
    // Absent or empty data means the tensor is no constant: it stays unavailable until it proves
    // to be a model input or an operator writes it.
    if (data != nullptr && data->size() > 0) {
      // Sparse constants hold a compressed form whose size the kernel that
      // expands it checks; no kernel here does, so the builder refuses them.
      if (t->sparsity() == nullptr &&
          static_cast<int64_t>(data->size()) != count * static_cast<int64_t>(elem)) {
        er->Report("Model verification failed: constant tensor %u '%s' has %u bytes of data, "
                   "its shape needs %lld",
                   i, TensorLabel(t), data->size(), static_cast<long long>(count * elem));
        return false;
      }
      available[i] = 1;
    }
  }

  // Must pass for both lists before the loops below use their entries to index `available`. An
  // absent list passes, but -1 doesn't, unlike in an operator's inputs.
  auto check_list = [&](const flatbuffers::Vector<int32_t>* list, const char* what) {
    if (list == nullptr) return true;
    for (uint32_t k = 0; k < list->size(); ++k) {
      int32_t v = list->Get(k);
      if (v < 0 || static_cast<uint32_t>(v) >= num_tensors) {
        er->Report("Model verification failed: %s %u names tensor %d of %u", what, k, v,
                   num_tensors);
        return false;
      }
    }
    return true;
  };
  if (!check_list(sg->inputs(), "model input") || !check_list(sg->outputs(), "model output")) {
    return false;
  }
  if (sg->inputs()) {
    for (int32_t v : *sg->inputs()) {
      // Since each input is marked as it is met, an index listed twice is stopped here as well.
      if (available[v]) {
        er->Report("Model verification failed: model input tensor %d '%s' holds constant data",
                   v, TensorLabel(tensors->Get(v)));
        return false;
      }
      available[v] = 1;
    }
  }

  // Operators run in order: each may read only model inputs, constants and
  // outputs of earlier operators, and each tensor is written at most once.
  auto* ops = sg->operators();
  uint32_t num_ops = ops ? ops->size() : 0;
  for (uint32_t k = 0; k < num_ops; ++k) {
    const schema::Operator* op = ops->Get(k);
    if (op == nullptr) {
      er->Report("Model verification failed: operator %u is missing", k);
      return false;
    }
    // Checked ahead of the inputs because the report about an unwritten tensor looks up the
    // operator code by this index.
    if (op->opcode_index() >= num_codes) {
      er->Report("Model verification failed: operator %u uses operator code %u of %u", k,
                 op->opcode_index(), num_codes);
      return false;
    }
    if (auto* in = op->inputs()) {
      for (int32_t v : *in) {
        // -1 stands for an optional input that was left out, so there is no tensor to check.
        if (v == -1) continue;
        if (v < 0 || static_cast<uint32_t>(v) >= num_tensors) {
          er->Report("Model verification failed: operator %u reads tensor %d of %u", k, v,
                     num_tensors);
          return false;
        }
        // Inputs are checked before this operator's outputs are marked, so an operator can't read
        // what it writes itself. If operator 0 reads tensor 0 and writes 1, operator 1 may read 1;
        // with the two swapped, the read of 1 fails here.
        if (!available[v]) {
          er->Report("Model verification failed: operator %u (%s) reads tensor %d '%s' before "
                     "any operator writes it",
                     k, OperatorName(codes->Get(op->opcode_index())).c_str(), v,
                     TensorLabel(tensors->Get(v)));
          return false;
        }
      }
    }
    if (op->outputs() == nullptr || op->outputs()->size() == 0) {
      er->Report("Model verification failed: operator %u has no output", k);
      return false;
    }
    // Every output must name a real tensor; -1 is refused here. Marking each one at once also
    // catches an operator that lists the same output twice.
    for (int32_t v : *op->outputs()) {
      if (v < 0 || static_cast<uint32_t>(v) >= num_tensors) {
        er->Report("Model verification failed: operator %u writes tensor %d of %u", k, v,
                   num_tensors);
        return false;
      }
      if (available[v]) {
        er->Report("Model verification failed: operator %u writes tensor %d '%s', which is a "
                   "model input, a constant or already written",
                   k, v, TensorLabel(tensors->Get(v)));
        return false;
      }
      available[v] = 1;
    }
  }
  if (sg->outputs()) {
    for (int32_t v : *sg->outputs()) {
      // A model output may also be a constant or a model input, since those are flagged too.
      if (!available[v]) {
        er->Report("Model verification failed: model output tensor %d '%s' is never written", v,
                   TensorLabel(tensors->Get(v)));
        return false;
      }
    }
  }
  return true;
}

}  // namespace
}  // namespace impl

FlatBufferModel::FlatBufferModel(const char* buffer, size_t size, ErrorReporter* reporter)
    : buffer_(buffer), size_(size), error_reporter_(reporter) {}

FlatBufferModel::~FlatBufferModel() = default;

// The caller keeps ownership of the buffer. The returned object's `model_` points into it, so the
// bytes must stay in place and unchanged for as long as the model is used.
std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(const char* caller_owned_buffer,
                                                                  size_t buffer_size,
                                                                  ErrorReporter* error_reporter) {
  ErrorReporter* er = error_reporter ? error_reporter : DefaultErrorReporter();
  if (caller_owned_buffer == nullptr || buffer_size == 0) {
    er->Report("Model verification failed: the model buffer is empty");
    return nullptr;
  }
  // The format's scalars are read in place, so the buffer must be aligned
  // for the widest of them.
  if (reinterpret_cast<uintptr_t>(caller_owned_buffer) % 8 != 0) {
    er->Report("Model verification failed: the model buffer is not 8-byte aligned");
    return nullptr;
  }
  // Has to come before the verifier is built, which expects a size below this limit.
  if (buffer_size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    er->Report("Model verification failed: the model buffer is too large");
    return nullptr;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(caller_owned_buffer);
  // The identifier sits in bytes 4 to 7, after the root offset, so fewer than 8 bytes can't be
  // tested for it.
  if (buffer_size < 8 || !schema::ModelBufferHasIdentifier(bytes)) {
    er->Report("Model verification failed: the buffer is not a TensorFlow Lite model "
               "(no TFL3 identifier)");
    return nullptr;
  }
  // Confirms that offsets, vectors and strings lie within the buffer. The generated accessors
  // don't check this themselves, so nothing may be read through them earlier.
  flatbuffers::Verifier verifier(bytes, buffer_size);
  if (!schema::VerifyModelBuffer(verifier)) {
    er->Report("Model verification failed: the flat buffer structure is invalid");
    return nullptr;
  }
  const schema::Model* m = schema::GetModel(bytes);
  if (!impl::CheckModel(m, er)) return nullptr;

  std::unique_ptr<FlatBufferModel> model(
      new FlatBufferModel(caller_owned_buffer, buffer_size, er));
  // Set only after all checks have passed, so a caller never receives an object whose `model_` was
  // not verified.
  model->model_ = m;
  return model;
}

}  // namespace tflite
