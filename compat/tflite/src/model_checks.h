// Shared facts about the model format used by the reader and the builder.
#ifndef KESTOV_COMPAT_TFLITE_MODEL_CHECKS_H
#define KESTOV_COMPAT_TFLITE_MODEL_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "graph.h"
#include "tflite_model_generated.h"

namespace tflite {
namespace impl {

// Bytes per element of a format tensor type; 0 for a type outside the enum.
size_t SchemaTypeSize(schema::TensorType type);
TfLiteType ToTfLiteType(schema::TensorType type);

// The operator's builtin code, from either code field of the format.
int EffectiveBuiltinCode(const schema::OperatorCode* code);
// "CONV_2D", "DENSIFY", ... or "builtin operator code N" for unknown codes;
// custom operators by their name.
std::string OperatorName(const schema::OperatorCode* code);

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_MODEL_CHECKS_H
