// The resolver for every operator this layer implements (the builtin ones and
// the custom Convolution2DTransposeBias). Stateless; shareable between threads.
#ifndef KESTOV_COMPAT_TFLITE_KERNELS_REGISTER_H
#define KESTOV_COMPAT_TFLITE_KERNELS_REGISTER_H

#include "tensorflow/lite/core/api/op_resolver.h"

namespace tflite {
namespace ops {
namespace builtin {

class BuiltinOpResolver : public OpResolver {
 public:
  BuiltinOpResolver() = default;
  const TfLiteRegistration* FindOp(int op, int version) const override;
  const TfLiteRegistration* FindOp(const char* op, int version) const override;
};

}  // namespace builtin
}  // namespace ops
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_KERNELS_REGISTER_H
