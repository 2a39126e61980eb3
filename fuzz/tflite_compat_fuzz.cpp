// Fuzz target: arbitrary bytes as a TensorFlow Lite model through build,
// interpreter construction, tensor allocation (with XNNPACK or without) and
// invoke. Seeds: the real test models and the generated kernel-table models.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model.h"

namespace {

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
  // Keep each run short: models with huge tensors are built and allocated
  // but not run.
  size_t total = 0;
  for (size_t i = 0; i < interp->tensors_size(); ++i) total += interp->tensor(static_cast<int>(i))->bytes;
  if (total > (size_t{1} << 24)) return 0;
  for (size_t k = 0; k < interp->inputs().size(); ++k) {
    TfLiteTensor* t = interp->input_tensor(k);
    if (t->data.raw == nullptr) continue;
    for (size_t i = 0; i < t->bytes; ++i) t->data.raw[i] = static_cast<char>(data[i % size] & 0x3f);
  }
  interp->Invoke();
  return 0;
}
