// Fuzz target: arbitrary bytes as a TensorFlow Lite model through build,
// interpreter construction, tensor allocation (with XNNPACK or without) and
// invoke. Seeds: the real test models and the generated kernel-table models.
//
// A unit must finish well inside libFuzzer's per-unit time limit, so the
// target runs only models whose tensors and arithmetic stay small: a
// mutated pooling window or filter can ask for hours of work over tensors
// of a few megabytes. The interpreter itself runs such models as asked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"
#include "tflite_model_generated.h"

namespace {

// Bounds of a run: the bytes of all tensors, and the estimated
// multiply-adds (or compares) of all operators. In the sanitizer build the
// slowest kernel per unit of work, our average pool, takes about 2 s for
// 2^26 of them, a tenth of libFuzzer's limit; the short-range face model
// (about 2^25.7) still runs.
constexpr uint64_t kMaxTensorBytes = uint64_t{1} << 24;
constexpr uint64_t kMaxWork = uint64_t{1} << 26;

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t Elements(const TfLiteTensor* t) {
  if (t == nullptr || t->dims == nullptr) return 0;
  uint64_t n = 1;
  for (int i = 0; i < t->dims->size; ++i) {
    n = SaturatingMul(n, static_cast<uint64_t>(std::max(t->dims->data[i], 0)));
  }
  return n;
}

// Elements divided by the last dimension: the pixels of an NHWC tensor.
uint64_t Pixels(const TfLiteTensor* t) {
  if (t == nullptr || t->dims == nullptr || t->dims->size == 0) return 0;
  const int last = t->dims->data[t->dims->size - 1];
  return last > 0 ? Elements(t) / static_cast<uint64_t>(last) : 0;
}

// Work of one operator, saturating: pooling reads its whole window (XNNPACK
// walks it unclipped) for every output, and an operator with weights
// (convolutions, depthwise and transposed convolutions) multiplies every
// weight into each pixel of its larger side. Every other supported operator
// touches each element a few times, which the byte bound covers.
uint64_t OperatorWork(tflite::Interpreter& interp, const tflite::schema::Operator* op) {
  const auto* ins = op->inputs();
  const auto* outs = op->outputs();
  if (ins == nullptr || outs == nullptr || outs->size() == 0) return 0;
  const TfLiteTensor* out = interp.tensor(outs->Get(0));
  if (const auto* pool = op->builtin_options_as_Pool2DOptions()) {
    const uint64_t window = static_cast<uint64_t>(std::max(pool->filter_height(), 0)) *
                            static_cast<uint64_t>(std::max(pool->filter_width(), 0));
    return SaturatingMul(Elements(out), window);
  }
  const bool weighted = op->builtin_options_as_Conv2DOptions() != nullptr ||
                        op->builtin_options_as_DepthwiseConv2DOptions() != nullptr ||
                        op->custom_options() != nullptr;
  if (!weighted || ins->size() < 2) return 0;
  const TfLiteTensor* in = interp.tensor(ins->Get(0));
  const uint64_t pixels = std::max(Pixels(in), Pixels(out));
  return SaturatingMul(pixels, Elements(interp.tensor(ins->Get(1))));
}

// Whether the model is small enough to run in one unit.
bool SmallEnough(const tflite::FlatBufferModel& model, tflite::Interpreter& interp) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < interp.tensors_size(); ++i) bytes += interp.tensor(static_cast<int>(i))->bytes;
  if (bytes > kMaxTensorBytes) return false;
  const auto* ops = model.GetModel()->subgraphs()->Get(0)->operators();
  uint64_t work = 0;
  for (uint32_t k = 0; ops != nullptr && k < ops->size(); ++k) {
    const uint64_t w = OperatorWork(interp, ops->Get(k));
    if (w > kMaxWork - work) return false;
    work += w;
  }
  return true;
}

class SilentReporter : public tflite::ErrorReporter {
 public:
  int Report(const char*, va_list) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader needs an aligned buffer; the fuzzer's may not be.
  std::vector<uint64_t> aligned((size + 7) / 8 + 1);
  if (size) std::memcpy(aligned.data(), data, size);
  SilentReporter reporter;
  auto model = tflite::FlatBufferModel::BuildFromBuffer(reinterpret_cast<const char*>(aligned.data()),
                                                        size, &reporter);
  if (!model) return 0;
  tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<tflite::Interpreter> interp;
  tflite::InterpreterBuilder builder(*model, resolver);
  // Both paths: the operators XNNPACK takes are handed to it on even sizes.
  builder.SetUseXNNPACK(size % 2 == 0);
  if (builder(&interp, 1) != kTfLiteOk) return 0;
  if (interp->AllocateTensors() != kTfLiteOk) return 0;
  // Models too large for one unit are built and allocated but not run.
  if (!SmallEnough(*model, *interp)) return 0;
  for (size_t k = 0; k < interp->inputs().size(); ++k) {
    TfLiteTensor* t = interp->input_tensor(k);
    if (t->data.raw == nullptr) continue;
    for (size_t i = 0; i < t->bytes; ++i) t->data.raw[i] = static_cast<char>(data[i % size] & 0x3f);
  }
  interp->Invoke();
  return 0;
}
