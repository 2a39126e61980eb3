#include "kernel_util.h"

#include <cstdarg>
#include <cstdio>

namespace tflite {
namespace impl {

void NodeError(Graph& g, const Node& n, const char* format, ...) {
  char msg[512];
  va_list args;
  va_start(args, format);
  vsnprintf(msg, sizeof msg, format, args);
  va_end(args);
  g.Error("%s (operator %d): %s", n.reg->name, n.index, msg);
}

const TfLiteTensor* OptionalInput(Graph& g, const Node& n, size_t i) {
  if (i >= n.inputs.size() || n.inputs[i] < 0) return nullptr;
  return &g.tensors[n.inputs[i]];
}

bool CheckCounts(Graph& g, const Node& n, size_t min_inputs, size_t max_inputs, size_t outputs) {
  if (n.inputs.size() < min_inputs || n.inputs.size() > max_inputs) {
    NodeError(g, n, "has %zu inputs, expected %zu to %zu", n.inputs.size(), min_inputs,
              max_inputs);
    return false;
  }
  for (size_t i = 0; i < min_inputs; ++i) {
    if (n.inputs[i] < 0) {
      NodeError(g, n, "input %zu is required but omitted", i);
      return false;
    }
  }
  if (n.outputs.size() != outputs) {
    NodeError(g, n, "has %zu outputs, expected %zu", n.outputs.size(), outputs);
    return false;
  }
  return true;
}

bool CheckType(Graph& g, const Node& n, const TfLiteTensor& t, TfLiteType type, const char* role) {
  if (t.type != type) {
    NodeError(g, n, "%s '%s' has type %s, expected %s", role, t.name, TfLiteTypeGetName(t.type),
              TfLiteTypeGetName(type));
    return false;
  }
  return true;
}

bool CheckRank(Graph& g, const Node& n, const TfLiteTensor& t, int rank, const char* role) {
  if (t.dims->size != rank) {
    NodeError(g, n, "%s '%s' has shape %s, expected rank %d", role, t.name,
              ShapeString(Shape(t)).c_str(), rank);
    return false;
  }
  return true;
}

bool GetActivation(Graph& g, const Node& n, schema::ActivationFunctionType type, Activation* out) {
  *out = Activation();
  switch (type) {
    case schema::ActivationFunctionType_NONE: break;
    case schema::ActivationFunctionType_RELU: out->lo = 0.0f; break;
    case schema::ActivationFunctionType_RELU_N1_TO_1:
      out->lo = -1.0f;
      out->hi = 1.0f;
      break;
    case schema::ActivationFunctionType_RELU6:
      out->lo = 0.0f;
      out->hi = 6.0f;
      break;
    case schema::ActivationFunctionType_TANH: out->tanh = true; break;
    default:
      NodeError(g, n, "fused activation %d is not supported", static_cast<int>(type));
      return false;
  }
  if (n.fused_relu) {
    // A merged RELU after the activation (never after tanh: not merged then).
    if (out->lo < 0.0f) out->lo = 0.0f;
    if (out->hi < 0.0f) out->hi = 0.0f;
  }
  return true;
}

void ApplyTanh(const Activation& act, float* data, int64_t count) {
  if (!act.tanh) return;
  for (int64_t i = 0; i < count; ++i) data[i] = std::tanh(data[i]);
}

bool ComputeWindow(Graph& g, const Node& n, schema::Padding padding, int in, int filter,
                   int stride, int dilation, Window* w) {
  if (stride < 1 || dilation < 1 || filter < 1) {
    NodeError(g, n, "stride %d, dilation %d and window %d must be at least 1", stride, dilation,
              filter);
    return false;
  }
  int64_t effective = static_cast<int64_t>(filter - 1) * dilation + 1;
  int64_t out;
  if (padding == schema::Padding_SAME) {
    out = (static_cast<int64_t>(in) + stride - 1) / stride;
  } else if (padding == schema::Padding_VALID) {
    out = (static_cast<int64_t>(in) - effective + stride) / stride;
    if (out < 0) out = 0;
  } else {
    NodeError(g, n, "padding %d is not supported", static_cast<int>(padding));
    return false;
  }
  if (out < 1 || effective > (int64_t{1} << 30)) {
    NodeError(g, n, "window %lld does not fit input size %d", static_cast<long long>(effective),
              in);
    return false;
  }
  int64_t total = (out - 1) * stride + effective - in;
  if (total < 0) total = 0;
  w->out = static_cast<int>(out);
  w->pad_before = static_cast<int>(total / 2);
  return true;
}

bool BroadcastShape(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>* out) {
  size_t rank = a.size() > b.size() ? a.size() : b.size();
  out->assign(rank, 1);
  for (size_t i = 0; i < rank; ++i) {
    int da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    int db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    if (da != db && da != 1 && db != 1) return false;
    (*out)[i] = da == 1 ? db : da;
  }
  return true;
}

}  // namespace impl
}  // namespace tflite
