#ifndef KESTOV_COMPAT_TFLITE_STDERR_REPORTER_H
#define KESTOV_COMPAT_TFLITE_STDERR_REPORTER_H

#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

class StderrReporter : public ErrorReporter {
 public:
  int Report(const char* format, va_list args) override;
  using ErrorReporter::Report;
};

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_STDERR_REPORTER_H
