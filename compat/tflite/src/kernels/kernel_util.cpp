#include "kernel_util.h"

#include <algorithm>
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

namespace {

// Channels summed together by one pass over rows; values per part of a
// reduction (at most kMaxParts parts).
constexpr int64_t kMeanBlock = 64;
constexpr int64_t kMeanPartValues = 8192;
constexpr int64_t kMaxParts = 64;
constexpr int64_t kMeanParallelValues = int64_t{1} << 15;

}  // namespace

bool AxisMean::Prepare(Graph& g, const Node& n, int64_t outer, int64_t reduced, int64_t inner) {
  outer_ = outer;
  reduced_ = reduced;
  inner_ = inner;
  scale_ = reduced > 0 ? 1.0 / static_cast<double>(reduced) : 0.0;
  blocks_ = inner > 0 ? (inner + kMeanBlock - 1) / kMeanBlock : 0;
  const int64_t by_values = inner > 0 ? (kMeanPartValues + inner - 1) / inner : 1;
  const int64_t by_parts = (reduced + kMaxParts - 1) / kMaxParts;
  rows_per_part_ = std::max<int64_t>(1, std::max(by_values, by_parts));
  parts_ = reduced > 0 ? (reduced + rows_per_part_ - 1) / rows_per_part_ : 0;
  const int64_t partial = outer * parts_ * inner;
  if (parts_ > 1 && partial > kMaxTensorBytes / static_cast<int64_t>(sizeof(double))) {
    NodeError(g, n, "needs too much working memory");
    return false;
  }
  if (parts_ > 1) partial_.assign(static_cast<size_t>(partial), 0.0);
  return true;
}

void AxisMean::Run(Graph& g, const float* in, float* out) const {
  if (outer_ == 0 || inner_ == 0) return;
  if (parts_ == 0) {  // nothing to average: zeros
    for (int64_t i = 0; i < outer_ * inner_; ++i) out[i] = 0.0f;
    return;
  }
  // Sums of rows [r0, r1) of channels [c0, c0 + width) of outer step o.
  auto sum_rows = [&](int64_t o, int64_t r0, int64_t r1, int64_t c0, int64_t width, double* acc) {
    for (int64_t c = 0; c < width; ++c) acc[c] = 0.0;
    const float* base = in + (o * reduced_ + r0) * inner_ + c0;
    for (int64_t r = r0; r < r1; ++r, base += inner_) {
      for (int64_t c = 0; c < width; ++c) acc[c] += static_cast<double>(base[c]);
    }
  };
  if (parts_ == 1) {
    const int64_t values_per_item = reduced_ * std::min(inner_, kMeanBlock);
    g.pool->For(outer_ * blocks_, 1 + kMeanParallelValues / values_per_item,
                [&](int64_t i0, int64_t i1, int) {
                  double acc[kMeanBlock];
                  for (int64_t i = i0; i < i1; ++i) {
                    const int64_t o = i / blocks_, c0 = (i % blocks_) * kMeanBlock;
                    const int64_t width = std::min(kMeanBlock, inner_ - c0);
                    sum_rows(o, 0, reduced_, c0, width, acc);
                    float* dst = out + o * inner_ + c0;
                    for (int64_t c = 0; c < width; ++c) dst[c] = static_cast<float>(acc[c] * scale_);
                  }
                });
    return;
  }
  double* partial = partial_.data();
  // Items of a few thousand values each; a map of fewer than
  // kMeanParallelValues values is summed by the calling thread alone (the
  // same parts, so the same result).
  const int64_t items = outer_ * parts_ * blocks_;
  const int64_t values = outer_ * reduced_ * inner_;
  g.pool->For(items, values < kMeanParallelValues ? items : 1, [&](int64_t i0, int64_t i1, int) {
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t b = i % blocks_, p = (i / blocks_) % parts_, o = i / (blocks_ * parts_);
      const int64_t c0 = b * kMeanBlock, width = std::min(kMeanBlock, inner_ - c0);
      const int64_t r0 = p * rows_per_part_, r1 = std::min(reduced_, r0 + rows_per_part_);
      sum_rows(o, r0, r1, c0, width, partial + (o * parts_ + p) * inner_ + c0);
    }
  });
  // The parts of each output, added in order.
  const int64_t outputs = outer_ * inner_;
  g.pool->For(outputs, 1 + (kMeanPartValues << 2) / parts_, [&](int64_t i0, int64_t i1, int) {
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t o = i / inner_, c = i % inner_;
      const double* src = partial + o * parts_ * inner_ + c;
      double sum = 0.0;
      for (int64_t p = 0; p < parts_; ++p) sum += src[p * inner_];
      out[i] = static_cast<float>(sum * scale_);
    }
  });
}

}  // namespace impl
}  // namespace tflite
