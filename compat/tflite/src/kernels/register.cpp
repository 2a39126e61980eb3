#include "tensorflow/lite/kernels/register.h"

#include <cstring>

#include "kernels.h"

namespace tflite {
namespace ops {
namespace builtin {
namespace {

const TfLiteRegistration* const kBuiltins[] = {
    &impl::kAddRegistration,       &impl::kAveragePool2dRegistration,
    &impl::kConcatenationRegistration, &impl::kConv2dRegistration,
    &impl::kDepthwiseConv2dRegistration, &impl::kDequantizeRegistration,
    &impl::kHardSwishRegistration, &impl::kLogisticRegistration,
    &impl::kMaxPool2dRegistration, &impl::kMeanRegistration,
    &impl::kMulRegistration,       &impl::kPadRegistration,
    &impl::kReluRegistration,      &impl::kReshapeRegistration,
    &impl::kResizeBilinearRegistration,
};

const TfLiteRegistration* const kCustoms[] = {&impl::kTransposeConvBiasRegistration};

}  // namespace

const TfLiteRegistration* BuiltinOpResolver::FindOp(int op, int /*version*/) const {
  for (const TfLiteRegistration* r : kBuiltins) {
    if (r->builtin_code == op) return r;
  }
  return nullptr;
}

const TfLiteRegistration* BuiltinOpResolver::FindOp(const char* op, int /*version*/) const {
  if (op == nullptr) return nullptr;
  for (const TfLiteRegistration* r : kCustoms) {
    if (std::strcmp(r->custom_name, op) == 0) return r;
  }
  return nullptr;
}

}  // namespace builtin
}  // namespace ops
}  // namespace tflite
