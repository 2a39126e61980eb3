// The kernel table: small single-operator models that cover every supported
// operator across its options. Written to files by tflite_make_cases for the
// NumPy comparison, and used as fuzzing seeds.
#ifndef KESTOV_COMPAT_TFLITE_KERNEL_CASES_H
#define KESTOV_COMPAT_TFLITE_KERNEL_CASES_H

#include <string>
#include <vector>

#include "tflite_test_model.h"

namespace tflite_testing {

struct KernelCase {
  std::string name;
  ModelSpec spec;
};

std::vector<KernelCase> KernelCases();

}  // namespace tflite_testing

#endif  // KESTOV_COMPAT_TFLITE_KERNEL_CASES_H
