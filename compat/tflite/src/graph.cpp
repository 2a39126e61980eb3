#include "graph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" const char* TfLiteTypeGetName(TfLiteType type) {
  switch (type) {
    case kTfLiteNoType: return "NOTYPE";
    case kTfLiteFloat32: return "FLOAT32";
    case kTfLiteInt32: return "INT32";
    case kTfLiteUInt8: return "UINT8";
    case kTfLiteInt64: return "INT64";
    case kTfLiteString: return "STRING";
    case kTfLiteBool: return "BOOL";
    case kTfLiteInt16: return "INT16";
    case kTfLiteComplex64: return "COMPLEX64";
    case kTfLiteInt8: return "INT8";
    case kTfLiteFloat16: return "FLOAT16";
    case kTfLiteFloat64: return "FLOAT64";
  }
  return "Unknown type";
}

namespace tflite {
namespace impl {

void FreeDeleter::operator()(void* p) const { std::free(p); }

AlignedBuffer::AlignedBuffer(size_t bytes, bool zero) : size_(bytes) {
  size_t rounded = (bytes + kReadSlack + 63) / 64 * 64;
  if (rounded == 0) rounded = 64;
  void* p = std::aligned_alloc(64, rounded);
  if (p == nullptr) throw std::bad_alloc();
  if (zero) std::memset(p, 0, rounded);
  p_.reset(p);
}

void Graph::Error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  reporter->Report(format, args);
  va_end(args);
}

void Graph::SetDims(int tensor, const std::vector<int>& shape) {
  int64_t count = 1;
  for (int d : shape) {
    if (d < 0 || (d > 0 && count > kMaxTensorBytes / d)) {
      oversize = true;
      count = 0;
      break;
    }
    count *= d;
  }
  if (count * static_cast<int64_t>(TypeSize(tensors[tensor].type)) > kMaxTensorBytes ||
      shape.size() > static_cast<size_t>(kMaxRank)) {
    oversize = true;
  }
  if (oversize) return;
  void* mem = std::malloc(sizeof(TfLiteIntArray) + sizeof(int) * (shape.size() + 1));
  if (mem == nullptr) throw std::bad_alloc();
  auto* a = static_cast<TfLiteIntArray*>(mem);
  a->size = static_cast<int>(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) a->data[i] = shape[i];
  dims[tensor].reset(a);
  TfLiteTensor& t = tensors[tensor];
  t.dims = a;
  t.bytes = static_cast<size_t>(NumElements(shape)) * TypeSize(t.type);
}

void* Graph::AllocatePersistent(size_t bytes) {
  persistent.emplace_back(bytes);
  return persistent.back().data();
}

std::vector<int> Shape(const TfLiteTensor& t) {
  return std::vector<int>(t.dims->data, t.dims->data + t.dims->size);
}

int64_t NumElements(const std::vector<int>& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

int64_t NumElements(const TfLiteTensor& t) {
  int64_t n = 1;
  for (int i = 0; i < t.dims->size; ++i) n *= t.dims->data[i];
  return n;
}

size_t TypeSize(TfLiteType type) {
  switch (type) {
    case kTfLiteFloat32: case kTfLiteInt32: return 4;
    case kTfLiteFloat16: case kTfLiteInt16: return 2;
    case kTfLiteInt64: case kTfLiteFloat64: case kTfLiteComplex64: return 8;
    case kTfLiteUInt8: case kTfLiteInt8: case kTfLiteBool: case kTfLiteString: return 1;
    case kTfLiteNoType: return 0;
  }
  return 0;
}

std::string ShapeString(const std::vector<int>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

}  // namespace impl
}  // namespace tflite
