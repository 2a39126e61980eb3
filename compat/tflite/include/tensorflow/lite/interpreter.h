// An interpreter runs one model's graph on the CPU in float32. One thread
// at a time may call it; its own worker threads (the builder's thread count)
// split the heavy operators, with results that do not depend on their number.
//
// Where the operators run is the builder's inference path. By default an
// interpreter of more than one thread measures: its first runs time each
// way of running the model (XNNPACK where it applies, or this layer's
// kernels only; on all its threads, or on the calling thread alone), then
// it keeps the fastest and times the others again now and then, so that
// its choice follows the load of the machine. With one thread it runs
// XNNPACK where it applies.
//
// The builder prepares every operator (shapes, packed weights, float16
// weights converted once). AllocateTensors hands the operators XNNPACK
// supports to XNNPACK runtimes (unless the builder turned XNNPACK off),
// which pack their own weights, and plans one arena for the activations our
// kernels and the runtimes exchange, where tensors whose lifetimes do not
// overlap share memory; tensors that only XNNPACK touches get no data.
// Invoke then runs the graph without allocating.
#ifndef KESTOV_COMPAT_TFLITE_INTERPRETER_H
#define KESTOV_COMPAT_TFLITE_INTERPRETER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/error_reporter.h"

namespace tflite {

namespace impl {
struct Graph;
}

// Where an interpreter runs the operators (InterpreterBuilder::SetInferencePath).
enum class InferencePath {
  kMeasured,  // chosen from measured times (the default)
  kXnnpack,   // the operators XNNPACK supports on XNNPACK, the others on this layer's kernels
  kKernels,   // every operator on this layer's kernels
};

template <class T>
struct TensorTypeOf {
  static constexpr TfLiteType value = kTfLiteNoType;
};
template <>
struct TensorTypeOf<float> {
  static constexpr TfLiteType value = kTfLiteFloat32;
};
template <>
struct TensorTypeOf<int32_t> {
  static constexpr TfLiteType value = kTfLiteInt32;
};

class Interpreter {
 public:
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  TfLiteStatus AllocateTensors();
  // Fails (with a message) before a successful AllocateTensors.
  TfLiteStatus Invoke();

  const std::vector<int>& inputs() const;
  const std::vector<int>& outputs() const;
  size_t tensors_size() const;
  size_t nodes_size() const;
  int num_threads() const;
  // After AllocateTensors: the operators XNNPACK runs, and the partitions
  // (XNNPACK runtimes) they form; both 0 when the builder turned XNNPACK off.
  size_t xnnpack_nodes_size() const;
  size_t xnnpack_partitions_size() const;
  // After AllocateTensors: the path (kXnnpack or kKernels) and the number of
  // threads the last Invoke used; before the first, the ones it will use.
  InferencePath path_in_use() const;
  int threads_in_use() const;

  // Null for an index out of range.
  TfLiteTensor* tensor(int tensor_index);
  const TfLiteTensor* tensor(int tensor_index) const;
  TfLiteTensor* input_tensor(size_t index);
  TfLiteTensor* output_tensor(size_t index);
  const char* GetInputName(int index) const;
  const char* GetOutputName(int index) const;

  // Null when the index is out of range, the tensor's type is not T, or it
  // has no data yet (before AllocateTensors).
  template <class T>
  T* typed_tensor(int tensor_index) {
    TfLiteTensor* t = tensor(tensor_index);
    if (t == nullptr || t->type != TensorTypeOf<T>::value) return nullptr;
    return static_cast<T*>(t->data.data);
  }
  template <class T>
  T* typed_input_tensor(int index) {
    return index >= 0 && static_cast<size_t>(index) < inputs().size()
               ? typed_tensor<T>(inputs()[index])
               : nullptr;
  }
  template <class T>
  T* typed_output_tensor(int index) {
    return index >= 0 && static_cast<size_t>(index) < outputs().size()
               ? typed_tensor<T>(outputs()[index])
               : nullptr;
  }

 private:
  friend class InterpreterBuilder;
  explicit Interpreter(std::unique_ptr<impl::Graph> graph);

  std::unique_ptr<impl::Graph> graph_;
};

}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_INTERPRETER_H
