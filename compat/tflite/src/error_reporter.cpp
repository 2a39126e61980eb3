#include <cstdio>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace tflite {

int ErrorReporter::Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = Report(format, args);
  va_end(args);
  return n;
}

int StderrReporter::Report(const char* format, va_list args) {
  char line[1024];
  int n = vsnprintf(line, sizeof line, format, args);
  fprintf(stderr, "%s\n", line);
  return n;
}

ErrorReporter* DefaultErrorReporter() {
  static StderrReporter reporter;
  return &reporter;
}

}  // namespace tflite
