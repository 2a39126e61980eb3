// Checks and shape arithmetic shared by the kernels' prepare steps.
#ifndef KESTOV_COMPAT_TFLITE_KERNEL_UTIL_H
#define KESTOV_COMPAT_TFLITE_KERNEL_UTIL_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "../graph.h"
#include "tflite_model_generated.h"

namespace tflite {
namespace impl {

// Reports "<OPERATOR> (operator N): <message>".
void NodeError(Graph& g, const Node& n, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Null when the optional input is omitted or past the list.
const TfLiteTensor* OptionalInput(Graph& g, const Node& n, size_t i);
inline TfLiteTensor& Input(Graph& g, const Node& n, size_t i) { return g.tensors[n.inputs[i]]; }
inline TfLiteTensor& Output(Graph& g, const Node& n, size_t i) { return g.tensors[n.outputs[i]]; }
inline bool IsConstant(const Graph& g, const Node& n, size_t i) {
  return n.inputs[i] >= 0 && g.constant[n.inputs[i]];
}

// Input and output counts in range, required inputs present.
bool CheckCounts(Graph& g, const Node& n, size_t min_inputs, size_t max_inputs, size_t outputs);
bool CheckType(Graph& g, const Node& n, const TfLiteTensor& t, TfLiteType type, const char* role);
bool CheckRank(Graph& g, const Node& n, const TfLiteTensor& t, int rank, const char* role);

// A fused activation as a clamp range, plus tanh when asked.
struct Activation {
  float lo = -INFINITY;
  float hi = INFINITY;
  bool tanh = false;
};
bool GetActivation(Graph& g, const Node& n, schema::ActivationFunctionType type, Activation* out);
// Applies the part of the activation a clamp cannot express.
void ApplyTanh(const Activation& act, float* data, int64_t count);
inline float ActivateScalar(const Activation& act, float v) {
  if (act.tanh) v = std::tanh(v);
  return v < act.lo ? act.lo : (v > act.hi ? act.hi : v);
}

inline float HardSwish(float x) {
  float r = x + 3.0f;
  r = r < 0.0f ? 0.0f : (r > 6.0f ? 6.0f : r);
  return x * r * (1.0f / 6.0f);
}
inline void ApplyHardSwish(float* data, int64_t count) {
  for (int64_t i = 0; i < count; ++i) data[i] = HardSwish(data[i]);
}

// Output size and leading padding of one spatial dimension, as the format
// defines them: SAME gives ceil(in / stride), VALID ceil((in - window + 1) / stride).
struct Window {
  int out = 0;
  int pad_before = 0;
};
bool ComputeWindow(Graph& g, const Node& n, schema::Padding padding, int in, int filter,
                   int stride, int dilation, Window* w);

// Broadcast of two shapes (numpy rules); false when they do not broadcast.
bool BroadcastShape(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>* out);

// Means over the middle axis of an [outer][reduced][inner] tensor, summed
// in double: a whole feature map is 10^4 values and more, often with a
// large common offset, and float sums of that many lose digits that later
// layers amplify. The reduced axis is cut into parts of a fixed size whose
// sums are then added in a fixed order, so that threads share a long
// reduction and the result does not depend on their number.
class AxisMean {
 public:
  // False (with the reason reported) when the partial sums would be too large.
  bool Prepare(Graph& g, const Node& n, int64_t outer, int64_t reduced, int64_t inner);
  void Run(Graph& g, const float* in, float* out) const;

 private:
  int64_t outer_ = 0, reduced_ = 0, inner_ = 0;
  int64_t parts_ = 1, rows_per_part_ = 1, blocks_ = 1;
  double scale_ = 0.0;
  mutable std::vector<double> partial_;  // [outer][part][inner]
};

// Splits [0, n) over the interpreter's threads.
template <class F>
void ParallelRange(Graph& g, int64_t n, int64_t grain, F&& f) {
  g.pool->For(n, grain, f);
}

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_KERNEL_UTIL_H
