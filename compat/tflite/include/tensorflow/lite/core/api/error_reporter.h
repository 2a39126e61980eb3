// Where the model reader and the interpreter send their error messages.
#ifndef KESTOV_COMPAT_TFLITE_CORE_API_ERROR_REPORTER_H
#define KESTOV_COMPAT_TFLITE_CORE_API_ERROR_REPORTER_H

#include <cstdarg>

namespace tflite {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual int Report(const char* format, va_list args) = 0;
  int Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Writes each message as one line to standard error. Process-wide; never freed.
ErrorReporter* DefaultErrorReporter();

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_CORE_API_ERROR_REPORTER_H
