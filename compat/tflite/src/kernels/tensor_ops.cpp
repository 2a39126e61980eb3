// CONCATENATION, PAD, RESHAPE, MEAN and DEQUANTIZE (float16 to float32).
#include <cstring>

#include "../fp16.h"
#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

// Reads a constant INT32 tensor's values.
bool ReadConstInts(Graph& g, const Node& n, size_t i, const char* role, std::vector<int>* out) {
  const TfLiteTensor& t = Input(g, n, i);
  if (!CheckType(g, n, t, kTfLiteInt32, role)) return false;
  if (!IsConstant(g, n, i)) {
    NodeError(g, n, "%s '%s' must be constant", role, t.name);
    return false;
  }
  int64_t count = NumElements(t);
  out->assign(t.data.i32, t.data.i32 + count);
  return true;
}

// ---- CONCATENATION ----

struct ConcatData : NodeData {
  int64_t outer = 0;
  std::vector<int64_t> inner;  // per input: elements per outer step
  int64_t out_inner = 0;
  Activation act;
};

TfLiteStatus PrepareConcat(Graph& g, Node& n) {
  if (n.inputs.empty() || !CheckCounts(g, n, n.inputs.size(), n.inputs.size(), 1)) {
    if (n.inputs.empty()) NodeError(g, n, "has no inputs");
    return kTfLiteError;
  }
  const auto* opt = n.op->builtin_options_as_ConcatenationOptions();
  auto d = std::make_unique<ConcatData>();
  if (!GetActivation(g, n,
                     opt ? opt->fused_activation_function() : schema::ActivationFunctionType_NONE,
                     &d->act)) {
    return kTfLiteError;
  }
  const TfLiteTensor& first = Input(g, n, 0);
  std::vector<int> shape = Shape(first);
  const int rank = static_cast<int>(shape.size());
  int axis = opt ? opt->axis() : 0;
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) {
    NodeError(g, n, "axis %d is out of range for rank %d", opt ? opt->axis() : 0, rank);
    return kTfLiteError;
  }
  if (!CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) return kTfLiteError;
  int64_t axis_total = 0;
  for (size_t i = 0; i < n.inputs.size(); ++i) {
    const TfLiteTensor& t = Input(g, n, i);
    if (!CheckType(g, n, t, kTfLiteFloat32, "input")) return kTfLiteError;
    std::vector<int> s = Shape(t);
    bool match = static_cast<int>(s.size()) == rank;
    for (int k = 0; match && k < rank; ++k) match = k == axis || s[k] == shape[k];
    if (!match) {
      NodeError(g, n, "input %zu shape %s does not match %s along axis %d", i,
                ShapeString(s).c_str(), ShapeString(shape).c_str(), axis);
      return kTfLiteError;
    }
    axis_total += s[axis];
    int64_t inner = 1;
    for (int k = axis; k < rank; ++k) inner *= s[k];
    d->inner.push_back(inner);
  }
  if (axis_total > (int64_t{1} << 30)) {
    NodeError(g, n, "output is too large");
    return kTfLiteError;
  }
  shape[axis] = static_cast<int>(axis_total);
  g.SetDims(n.outputs[0], shape);
  if (g.oversize) return kTfLiteError;
  d->outer = 1;
  for (int k = 0; k < axis; ++k) d->outer *= shape[k];
  d->out_inner = 0;
  for (int64_t v : d->inner) d->out_inner += v;
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalConcat(Graph& g, const Node& n) {
  const auto& d = static_cast<const ConcatData&>(*n.data);
  float* out = Output(g, n, 0).data.f;
  auto body = [&](int64_t o0, int64_t o1, int) {
    for (int64_t o = o0; o < o1; ++o) {
      float* dst = out + o * d.out_inner;
      for (size_t i = 0; i < d.inner.size(); ++i) {
        const float* src = Input(g, n, i).data.f + o * d.inner[i];
        if (d.inner[i] > 0) std::memcpy(dst, src, sizeof(float) * d.inner[i]);
        dst += d.inner[i];
      }
      for (int64_t i = 0; i < d.out_inner; ++i) {
        out[o * d.out_inner + i] = ActivateScalar(d.act, out[o * d.out_inner + i]);
      }
    }
  };
  ParallelRange(g, d.outer, 1 + (1 << 15) / (1 + d.out_inner), body);
}

// ---- PAD ----

struct PadData : NodeData {
  int rank = 0;
  int in_dims[kMaxRank] = {};
  int64_t out_strides[kMaxRank] = {};
  int before[kMaxRank] = {};
  int64_t in_total = 0, out_total = 0;
};

TfLiteStatus PreparePad(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 2, 1)) return kTfLiteError;
  const TfLiteTensor& in = Input(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  std::vector<int> pads;
  if (!ReadConstInts(g, n, 1, "paddings", &pads)) return kTfLiteError;
  std::vector<int> shape = Shape(in);
  const int rank = static_cast<int>(shape.size());
  if (rank < 1 || pads.size() != static_cast<size_t>(rank) * 2) {
    NodeError(g, n, "paddings need %d pairs for input %s", rank, ShapeString(shape).c_str());
    return kTfLiteError;
  }
  auto d = std::make_unique<PadData>();
  d->rank = rank;
  std::vector<int> out_shape(rank);
  for (int k = 0; k < rank; ++k) {
    if (pads[2 * k] < 0 || pads[2 * k + 1] < 0 ||
        static_cast<int64_t>(shape[k]) + pads[2 * k] + pads[2 * k + 1] > (int64_t{1} << 30)) {
      NodeError(g, n, "padding (%d, %d) of dimension %d is not supported", pads[2 * k],
                pads[2 * k + 1], k);
      return kTfLiteError;
    }
    d->in_dims[k] = shape[k];
    d->before[k] = pads[2 * k];
    out_shape[k] = shape[k] + pads[2 * k] + pads[2 * k + 1];
  }
  g.SetDims(n.outputs[0], out_shape);
  if (g.oversize) return kTfLiteError;
  int64_t stride = 1;
  for (int k = rank - 1; k >= 0; --k) {
    d->out_strides[k] = stride;
    stride *= out_shape[k];
  }
  d->in_total = NumElements(shape);
  d->out_total = NumElements(out_shape);
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalPad(Graph& g, const Node& n) {
  const auto& d = static_cast<const PadData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  ParallelRange(g, d.out_total, 1 << 15, [&](int64_t i0, int64_t i1, int) {
    std::memset(out + i0, 0, sizeof(float) * (i1 - i0));
  });
  const int r = d.rank;
  const int inner = d.in_dims[r - 1];
  if (inner == 0 || d.in_total == 0) return;
  // Each input row (along the last dimension) lands whole in the output.
  const int64_t rows = d.in_total / inner;
  auto body = [&](int64_t r0, int64_t r1, int) {
    int idx[kMaxRank] = {};
    int64_t rem = r0;
    for (int k = r - 2; k >= 0; --k) {
      idx[k] = static_cast<int>(rem % d.in_dims[k]);
      rem /= d.in_dims[k];
    }
    for (int64_t row = r0; row < r1; ++row) {
      int64_t o = d.before[r - 1];
      for (int k = 0; k < r - 1; ++k) o += (idx[k] + d.before[k]) * d.out_strides[k];
      std::memcpy(out + o, in + row * inner, sizeof(float) * inner);
      for (int k = r - 2; k >= 0; --k) {
        if (++idx[k] < d.in_dims[k]) break;
        idx[k] = 0;
      }
    }
  };
  ParallelRange(g, rows, 1 + (1 << 15) / (1 + inner), body);
}

// ---- RESHAPE ----

struct CopyData : NodeData {
  size_t bytes = 0;
};

TfLiteStatus PrepareReshape(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 1, 2, 1)) return kTfLiteError;
  const TfLiteTensor& in = Input(g, n, 0);
  TfLiteTensor& out = Output(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") ||
      !CheckType(g, n, out, kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  // The new shape: the shape input when given, else the options, else the
  // output's declared shape.
  std::vector<int> shape;
  const auto* opt = n.op->builtin_options_as_ReshapeOptions();
  if (OptionalInput(g, n, 1) != nullptr) {
    if (!ReadConstInts(g, n, 1, "shape", &shape)) return kTfLiteError;
  } else if (opt != nullptr && opt->new_shape() != nullptr) {
    shape.assign(opt->new_shape()->begin(), opt->new_shape()->end());
  } else {
    shape = Shape(out);
  }
  if (shape.size() > static_cast<size_t>(kMaxRank)) {
    NodeError(g, n, "new shape %s has too many dimensions", ShapeString(shape).c_str());
    return kTfLiteError;
  }
  const int64_t count = NumElements(in);
  int64_t known = 1;
  int unknown = -1;
  for (size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == -1 && unknown < 0) {
      unknown = static_cast<int>(k);
    } else if (shape[k] < 0 || (shape[k] > 0 && known > count / shape[k] + 1)) {
      NodeError(g, n, "new shape %s is not valid", ShapeString(shape).c_str());
      return kTfLiteError;
    } else {
      known *= shape[k];
    }
  }
  if (unknown >= 0) {
    if (known == 0 || count % known != 0) {
      NodeError(g, n, "new shape %s does not fit %lld elements", ShapeString(shape).c_str(),
                static_cast<long long>(count));
      return kTfLiteError;
    }
    shape[unknown] = static_cast<int>(count / known);
    known = count;
  }
  if (known != count) {
    NodeError(g, n, "new shape %s does not hold %lld elements", ShapeString(shape).c_str(),
              static_cast<long long>(count));
    return kTfLiteError;
  }
  g.SetDims(n.outputs[0], shape);
  if (g.oversize) return kTfLiteError;
  auto d = std::make_unique<CopyData>();
  d->bytes = static_cast<size_t>(count) * sizeof(float);
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalReshape(Graph& g, const Node& n) {
  const auto& d = static_cast<const CopyData&>(*n.data);
  char* dst = Output(g, n, 0).data.raw;
  const char* src = Input(g, n, 0).data.raw;
  ParallelRange(g, static_cast<int64_t>(d.bytes), 1 << 17, [&](int64_t b0, int64_t b1, int) {
    std::memcpy(dst + b0, src + b0, static_cast<size_t>(b1 - b0));
  });
}

// ---- MEAN ----

struct MeanData : NodeData {
  // Reduced axes in one contiguous run: input = [outer][reduced][inner].
  bool contiguous = false;
  AxisMean axis_mean;
  int64_t out_total = 0;
  int kept = 0;
  int kept_dims[kMaxRank] = {};
  int64_t kept_strides[kMaxRank] = {};
  std::vector<int64_t> reduced_offsets;  // input offsets of one output's elements
  double inv_count = 1.0;
};

TfLiteStatus PrepareMean(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 2, 1)) return kTfLiteError;
  const TfLiteTensor& in = Input(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  std::vector<int> axes;
  if (!ReadConstInts(g, n, 1, "axis", &axes)) return kTfLiteError;
  const auto* opt = n.op->builtin_options_as_ReducerOptions();
  const bool keep = opt != nullptr && opt->keep_dims();
  std::vector<int> shape = Shape(in);
  const int rank = static_cast<int>(shape.size());
  std::vector<bool> reduce(rank, false);
  for (int a : axes) {
    int k = a < 0 ? a + rank : a;
    if (k < 0 || k >= rank) {
      NodeError(g, n, "axis %d is out of range for rank %d", a, rank);
      return kTfLiteError;
    }
    reduce[k] = true;
  }
  auto d = std::make_unique<MeanData>();
  std::vector<int> out_shape;
  std::vector<int64_t> in_strides(rank);
  int64_t stride = 1;
  for (int k = rank - 1; k >= 0; --k) {
    in_strides[k] = stride;
    stride *= shape[k];
  }
  std::vector<int> red_dims;
  std::vector<int64_t> red_strides;
  for (int k = 0; k < rank; ++k) {
    if (reduce[k]) {
      red_dims.push_back(shape[k]);
      red_strides.push_back(in_strides[k]);
      if (keep) out_shape.push_back(1);
    } else {
      d->kept_dims[d->kept] = shape[k];
      d->kept_strides[d->kept] = in_strides[k];
      ++d->kept;
      out_shape.push_back(shape[k]);
    }
  }
  g.SetDims(n.outputs[0], out_shape);
  if (g.oversize) return kTfLiteError;
  d->out_total = NumElements(out_shape);
  int first = -1, last = -1;
  for (int k = 0; k < rank; ++k) {
    if (reduce[k]) {
      if (first < 0) first = k;
      last = k;
    }
  }
  d->contiguous = first >= 0;
  for (int k = first; d->contiguous && k <= last; ++k) d->contiguous = reduce[k];
  if (d->contiguous) {
    int64_t outer = 1, reduced = 1, inner = 1;
    for (int k = 0; k < first; ++k) outer *= shape[k];
    for (int k = first; k <= last; ++k) reduced *= shape[k];
    for (int k = last + 1; k < rank; ++k) inner *= shape[k];
    if (!d->axis_mean.Prepare(g, n, outer, reduced, inner)) return kTfLiteError;
    n.data = std::move(d);
    return kTfLiteOk;
  }
  int64_t count = 1;
  for (int v : red_dims) count *= v;
  if (count > (int64_t{1} << 24)) {
    NodeError(g, n, "reduces %lld elements per output, more than supported",
              static_cast<long long>(count));
    return kTfLiteError;
  }
  d->reduced_offsets.reserve(static_cast<size_t>(count));
  std::vector<int> idx(red_dims.size(), 0);
  for (int64_t i = 0; i < count; ++i) {
    int64_t off = 0;
    for (size_t k = 0; k < idx.size(); ++k) off += idx[k] * red_strides[k];
    d->reduced_offsets.push_back(off);
    for (int k = static_cast<int>(idx.size()) - 1; k >= 0; --k) {
      if (++idx[k] < red_dims[k]) break;
      idx[k] = 0;
    }
  }
  d->inv_count = count > 0 ? 1.0 / static_cast<double>(count) : 0.0;
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalMean(Graph& g, const Node& n) {
  const auto& d = static_cast<const MeanData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  if (d.contiguous) {
    d.axis_mean.Run(g, in, out);
    return;
  }
  // Axes apart from each other: each output adds its values one by one, in
  // double (see AxisMean).
  auto body = [&](int64_t o0, int64_t o1, int) {
    for (int64_t o = o0; o < o1; ++o) {
      int64_t rem = o, base = 0;
      for (int k = d.kept - 1; k >= 0; --k) {
        base += (rem % d.kept_dims[k]) * d.kept_strides[k];
        rem /= d.kept_dims[k];
      }
      double sum = 0.0;
      for (int64_t off : d.reduced_offsets) sum += static_cast<double>(in[base + off]);
      out[o] = d.reduced_offsets.empty() ? 0.0f : static_cast<float>(sum * d.inv_count);
    }
  };
  const int64_t per = 1 + static_cast<int64_t>(d.reduced_offsets.size());
  ParallelRange(g, d.out_total, 1 + 20000 / per, body);
}

// ---- DEQUANTIZE ----

struct DequantizeData : NodeData {
  int64_t count = 0;
};

TfLiteStatus PrepareDequantize(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 1, 1, 1)) return kTfLiteError;
  const TfLiteTensor& in = Input(g, n, 0);
  TfLiteTensor& out = Output(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat16, "input") ||
      !CheckType(g, n, out, kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  g.SetDims(n.outputs[0], Shape(in));
  if (g.oversize) return kTfLiteError;
  auto d = std::make_unique<DequantizeData>();
  d->count = NumElements(in);
  if (IsConstant(g, n, 0)) {
    // Weights stored as float16: converted once, here, and never again.
    auto* dst = static_cast<float*>(g.AllocatePersistent(out.bytes));
    for (int64_t i = 0; i < d->count; ++i) dst[i] = HalfToFloat(in.data.f16[i]);
    out.data.f = dst;
    out.allocation_type = kTfLitePersistentRo;
    g.constant[n.outputs[0]] = true;
    n.folded = true;
  }
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalDequantize(Graph& g, const Node& n) {
  const auto& d = static_cast<const DequantizeData&>(*n.data);
  const uint16_t* in = Input(g, n, 0).data.f16;
  float* out = Output(g, n, 0).data.f;
  for (int64_t i = 0; i < d.count; ++i) out[i] = HalfToFloat(in[i]);
}

}  // namespace

const TfLiteRegistration kConcatenationRegistration = {
    "CONCATENATION", schema::BuiltinOperator_CONCATENATION, nullptr, PrepareConcat, EvalConcat};
const TfLiteRegistration kPadRegistration = {"PAD", schema::BuiltinOperator_PAD, nullptr,
                                             PreparePad, EvalPad};
const TfLiteRegistration kReshapeRegistration = {"RESHAPE", schema::BuiltinOperator_RESHAPE,
                                                 nullptr, PrepareReshape, EvalReshape};
const TfLiteRegistration kMeanRegistration = {"MEAN", schema::BuiltinOperator_MEAN, nullptr,
                                              PrepareMean, EvalMean};
const TfLiteRegistration kDequantizeRegistration = {
    "DEQUANTIZE", schema::BuiltinOperator_DEQUANTIZE, nullptr, PrepareDequantize, EvalDequantize};

}  // namespace impl
}  // namespace tflite
