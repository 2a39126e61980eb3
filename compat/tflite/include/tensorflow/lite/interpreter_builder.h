// Builds interpreters over a verified model. Every operator must resolve to a
// kernel, every tensor must have a supported type and layout, and every
// operator's options and shapes must be supported; otherwise the build fails
// with a message that names the reason (for an operator, its name).
#ifndef KESTOV_COMPAT_TFLITE_INTERPRETER_BUILDER_H
#define KESTOV_COMPAT_TFLITE_INTERPRETER_BUILDER_H

#include <memory>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"

namespace tflite {

class FlatBufferModel;

class InterpreterBuilder {
 public:
  // Both must outlive the builder; the model must outlive every interpreter.
  InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver);
  ~InterpreterBuilder();
  InterpreterBuilder(const InterpreterBuilder&) = delete;
  InterpreterBuilder& operator=(const InterpreterBuilder&) = delete;

  // Threads for interpreters built afterwards: n >= 1 uses n threads (the
  // caller's plus n - 1 workers), -1 lets the layer choose (one thread).
  // Values below -1 are refused.
  TfLiteStatus SetNumThreads(int num_threads);

  // Where interpreters built afterwards run the operators: kMeasured (the
  // default) chooses by measuring (see Interpreter); kXnnpack hands the
  // operators that XNNPACK supports to XNNPACK; kKernels runs every operator
  // on this layer's own kernels. The two forced paths always run on the set
  // number of threads. Either way an interpreter's results agree within
  // float32 rounding.
  void SetInferencePath(InferencePath path);
  // true: kXnnpack; false: kKernels.
  void SetUseXNNPACK(bool use);

  // On failure *interpreter is reset to null.
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);
  TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter, int num_threads);

 private:
  const FlatBufferModel& model_;
  const OpResolver& op_resolver_;
  int num_threads_ = -1;
  InferencePath path_ = InferencePath::kMeasured;
};

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_INTERPRETER_BUILDER_H
