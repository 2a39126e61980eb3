// A TensorFlow Lite model read in place from a caller's buffer, and the
// builder that turns it into interpreters.
//
// BuildFromBuffer verifies the whole buffer before anything else reads it:
// the flat buffer structure, then the model's own consistency (indices in
// range, constant sizes, shapes, data flow between operators). A model that
// fails is refused with a message to the error reporter and a null result.
// The buffer is not copied: it must stay unchanged and alive for as long as
// the model and every interpreter built from it exist.
#ifndef KESTOV_COMPAT_TFLITE_MODEL_H
#define KESTOV_COMPAT_TFLITE_MODEL_H

#include <cstddef>
#include <memory>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"

namespace tflite {

namespace schema {
struct Model;
}

class FlatBufferModel {
 public:
  static std::unique_ptr<FlatBufferModel> BuildFromBuffer(
      const char* caller_owned_buffer, size_t buffer_size,
      ErrorReporter* error_reporter = DefaultErrorReporter());

  ~FlatBufferModel();
  FlatBufferModel(const FlatBufferModel&) = delete;
  FlatBufferModel& operator=(const FlatBufferModel&) = delete;

  bool initialized() const { return model_ != nullptr; }
  ErrorReporter* error_reporter() const { return error_reporter_; }
  // The verified root table, read in place.
  const schema::Model* GetModel() const { return model_; }
  const char* buffer() const { return buffer_; }
  size_t buffer_size() const { return size_; }

 private:
  FlatBufferModel(const char* buffer, size_t size, ErrorReporter* reporter);

  const char* buffer_;
  size_t size_;
  ErrorReporter* error_reporter_;
  const schema::Model* model_ = nullptr;
};

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_MODEL_H
