// Maps the operators named in a model to the kernels that run them.
#ifndef KESTOV_COMPAT_TFLITE_CORE_API_OP_RESOLVER_H
#define KESTOV_COMPAT_TFLITE_CORE_API_OP_RESOLVER_H

#include "tensorflow/lite/c/common.h"

namespace tflite {

class OpResolver {
 public:
  virtual ~OpResolver() = default;
  // The kernel for builtin operator code `op`, or null when there is none.
  virtual const TfLiteRegistration* FindOp(int op, int version) const = 0;
  // The kernel for the custom operator named `op`, or null.
  virtual const TfLiteRegistration* FindOp(const char* op, int version) const = 0;
};

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_CORE_API_OP_RESOLVER_H
