// Tensor, status and type records of the TensorFlow Lite C++ interface that
// the vision stages use: the subset this layer implements, under the same
// names, so a real TensorFlow Lite can stand in for it at build time.
#ifndef KESTOV_COMPAT_TFLITE_C_COMMON_H
#define KESTOV_COMPAT_TFLITE_C_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus {
  kTfLiteOk = 0,
  kTfLiteError = 1,
  kTfLiteDelegateError = 2,
  kTfLiteApplicationError = 3,
} TfLiteStatus;

typedef enum TfLiteType {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
} TfLiteType;

// Name of a type ("FLOAT32", ...), "Unknown type" for values outside the enum.
const char* TfLiteTypeGetName(TfLiteType type);

// A dimension list: `size` entries follow in `data`.
typedef struct TfLiteIntArray {
  int size;
  int data[];
} TfLiteIntArray;

typedef union TfLitePtrUnion {
  int32_t* i32;
  int64_t* i64;
  float* f;
  uint16_t* f16;
  uint8_t* uint8;
  int8_t* int8;
  bool* b;
  char* raw;
  const char* raw_const;
  void* data;
} TfLitePtrUnion;

typedef enum TfLiteAllocationType {
  kTfLiteMemNone = 0,
  kTfLiteMmapRo,      // constant data used in place inside the model buffer
  kTfLiteArenaRw,     // activations in the interpreter's arena
  kTfLiteArenaRwPersistent,
  kTfLiteDynamic,
  kTfLitePersistentRo,  // constants the interpreter converted or copied once
} TfLiteAllocationType;

// One tensor of an interpreter. `data` is valid after AllocateTensors (for
// constants, from the start); `dims` always. Owned by the interpreter.
typedef struct TfLiteTensor {
  TfLiteType type;
  TfLitePtrUnion data;
  TfLiteIntArray* dims;
  size_t bytes;
  TfLiteAllocationType allocation_type;
  const char* name;
  bool is_variable;
} TfLiteTensor;

// Opaque kernel registration handed out by an op resolver.
typedef struct TfLiteRegistration TfLiteRegistration;

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KESTOV_COMPAT_TFLITE_C_COMMON_H
