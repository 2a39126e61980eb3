// ADD and MUL with numpy-style broadcasting and a fused activation; RELU,
// LOGISTIC and HARD_SWISH.
#include <cmath>
#include <cstring>

#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

// Elements per chunk of work for memory-bound loops: large enough (32 KiB)
// to repay handing a chunk to another thread, small enough that a feature
// map of 64 x 64 x 16 values splits over four threads twice. Split that
// way, each thread mostly reads the part of its operands that the
// convolution before it wrote on the same core, instead of one thread
// reading what the others have in their caches.
constexpr int64_t kElementwiseGrain = 1 << 13;

struct BinaryData : NodeData {
  // kChannelB: b holds one value per position of the last axis (shape
  // [1, ..., 1, C]) and a has the output's shape; kChannelA the other way round.
  enum Mode { kSameShape, kScalarB, kScalarA, kChannelB, kChannelA, kGeneral } mode = kSameShape;
  int64_t channels = 0;
  int rank = 0;
  int out_dims[kMaxRank] = {};
  int64_t a_strides[kMaxRank] = {};  // 0 along broadcast dimensions
  int64_t b_strides[kMaxRank] = {};
  int64_t total = 0;
  Activation act;
};

template <bool kMul>
TfLiteStatus PrepareBinary(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 2, 1)) return kTfLiteError;
  TfLiteTensor& a = Input(g, n, 0);
  TfLiteTensor& b = Input(g, n, 1);
  if (!CheckType(g, n, a, kTfLiteFloat32, "input") || !CheckType(g, n, b, kTfLiteFloat32, "input") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  auto d = std::make_unique<BinaryData>();
  schema::ActivationFunctionType act = schema::ActivationFunctionType_NONE;
  if (kMul) {
    if (auto* o = n.op->builtin_options_as_MulOptions()) act = o->fused_activation_function();
  } else {
    if (auto* o = n.op->builtin_options_as_AddOptions()) act = o->fused_activation_function();
  }
  if (!GetActivation(g, n, act, &d->act)) return kTfLiteError;
  std::vector<int> sa = Shape(a), sb = Shape(b), so;
  if (!BroadcastShape(sa, sb, &so)) {
    NodeError(g, n, "shapes %s and %s do not broadcast", ShapeString(sa).c_str(),
              ShapeString(sb).c_str());
    return kTfLiteError;
  }
  g.SetDims(n.outputs[0], so);
  if (g.oversize) return kTfLiteError;
  d->total = NumElements(so);
  if (sa == sb) {
    d->mode = BinaryData::kSameShape;
  } else if (NumElements(sb) == 1) {
    d->mode = BinaryData::kScalarB;
  } else if (NumElements(sa) == 1) {
    d->mode = BinaryData::kScalarA;
  } else if (sa == so && !sb.empty() && sb.back() > 0 && sb.back() == so.back() &&
             NumElements(sb) == sb.back()) {
    d->mode = BinaryData::kChannelB;
    d->channels = so.back();
  } else if (sb == so && !sa.empty() && sa.back() > 0 && sa.back() == so.back() &&
             NumElements(sa) == sa.back()) {
    d->mode = BinaryData::kChannelA;
    d->channels = so.back();
  } else {
    d->mode = BinaryData::kGeneral;
    d->rank = static_cast<int>(so.size());
    auto strides = [&](const std::vector<int>& s, int64_t* out) {
      int64_t stride = 1;
      for (int i = d->rank - 1; i >= 0; --i) {
        int k = i - (d->rank - static_cast<int>(s.size()));
        int dim = k >= 0 ? s[k] : 1;
        out[i] = dim == 1 ? 0 : stride;
        stride *= dim;
      }
    };
    for (int i = 0; i < d->rank; ++i) d->out_dims[i] = so[i];
    strides(sa, d->a_strides);
    strides(sb, d->b_strides);
  }
  n.data = std::move(d);
  return kTfLiteOk;
}

template <bool kMul>
inline float Op(float x, float y) {
  return kMul ? x * y : x + y;
}

// Clamp and tanh of a fused activation over a range, in loops the compiler
// vectorises.
void Activate(const Activation& act, float* out, int64_t count) {
  if (act.tanh) ApplyTanh(act, out, count);
  if (act.lo == -INFINITY && act.hi == INFINITY) return;
  const float lo = act.lo, hi = act.hi;
  for (int64_t i = 0; i < count; ++i) {
    float v = out[i] < lo ? lo : out[i];
    out[i] = v > hi ? hi : v;
  }
}

template <bool kMul>
void EvalBinary(Graph& g, const Node& n) {
  const auto& d = static_cast<const BinaryData&>(*n.data);
  const float* a = Input(g, n, 0).data.f;
  const float* b = Input(g, n, 1).data.f;
  float* out = Output(g, n, 0).data.f;
  const Activation act = d.act;
  if (d.mode == BinaryData::kChannelA || d.mode == BinaryData::kChannelB) {
    // Rows along the last axis, each combined with the per-channel operand.
    const int64_t c = d.channels;
    const bool channel_b = d.mode == BinaryData::kChannelB;
    const float* full = channel_b ? a : b;
    const float* per_channel = channel_b ? b : a;
    auto body = [&](int64_t r0, int64_t r1, int) {
      for (int64_t r = r0; r < r1; ++r) {
        const float* x = full + r * c;
        float* o = out + r * c;
        if (channel_b) {
          for (int64_t j = 0; j < c; ++j) o[j] = Op<kMul>(x[j], per_channel[j]);
        } else {
          for (int64_t j = 0; j < c; ++j) o[j] = Op<kMul>(per_channel[j], x[j]);
        }
      }
      Activate(act, out + r0 * c, (r1 - r0) * c);
    };
    ParallelRange(g, d.total / c, 1 + kElementwiseGrain / c, body);
    return;
  }
  if (d.mode != BinaryData::kGeneral) {
    auto body = [&](int64_t i0, int64_t i1, int) {
      switch (d.mode) {
        case BinaryData::kSameShape:
          for (int64_t i = i0; i < i1; ++i) out[i] = Op<kMul>(a[i], b[i]);
          break;
        case BinaryData::kScalarB: {
          const float y = b[0];
          for (int64_t i = i0; i < i1; ++i) out[i] = Op<kMul>(a[i], y);
          break;
        }
        default: {
          const float x = a[0];
          for (int64_t i = i0; i < i1; ++i) out[i] = Op<kMul>(x, b[i]);
          break;
        }
      }
      Activate(act, out + i0, i1 - i0);
    };
    // Memory-bound: split only tensors large enough to repay the hand-off.
    ParallelRange(g, d.total, kElementwiseGrain, body);
    return;
  }
  // General broadcast: rows along the last dimension.
  const int r = d.rank;
  const int inner = d.out_dims[r - 1];
  const int64_t rows = inner > 0 ? d.total / inner : 0;
  const int64_t sa = d.a_strides[r - 1], sb = d.b_strides[r - 1];
  auto body = [&](int64_t r0, int64_t r1, int) {
    int idx[kMaxRank] = {};
    int64_t rem = r0;
    for (int i = r - 2; i >= 0; --i) {
      idx[i] = static_cast<int>(rem % d.out_dims[i]);
      rem /= d.out_dims[i];
    }
    for (int64_t row = r0; row < r1; ++row) {
      int64_t oa = 0, ob = 0;
      for (int i = 0; i < r - 1; ++i) {
        oa += idx[i] * d.a_strides[i];
        ob += idx[i] * d.b_strides[i];
      }
      float* o = out + row * inner;
      const float* pa = a + oa;
      const float* pb = b + ob;
      if (sa == 1 && sb == 1) {
        for (int j = 0; j < inner; ++j) o[j] = Op<kMul>(pa[j], pb[j]);
      } else if (sa == 1) {
        for (int j = 0; j < inner; ++j) o[j] = Op<kMul>(pa[j], pb[0]);
      } else if (sb == 1) {
        for (int j = 0; j < inner; ++j) o[j] = Op<kMul>(pa[0], pb[j]);
      } else {
        for (int j = 0; j < inner; ++j) o[j] = Op<kMul>(pa[0], pb[0]);
      }
      Activate(act, o, inner);
      for (int i = r - 2; i >= 0; --i) {
        if (++idx[i] < d.out_dims[i]) break;
        idx[i] = 0;
      }
    }
  };
  ParallelRange(g, rows, 1 + kElementwiseGrain / (1 + inner), body);
}

// e^x for float, within 2 ulp over the whole range, branch-free so that
// loops over it vectorise: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by a
// degree-6 polynomial, 2^k put into the exponent bits.
inline float ExpFloat(float x) {
  x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
  // Adding and removing 1.5 * 2^23 rounds to the nearest integer.
  const float k = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  float r = x - k * 0.693145751953125f;  // ln 2 split in two for exact reduction
  r = r - k * 1.428606765330187045e-06f;
  float p = 1.0f / 720.0f;
  p = p * r + 1.0f / 120.0f;
  p = p * r + 1.0f / 24.0f;
  p = p * r + 1.0f / 6.0f;
  p = p * r + 0.5f;
  p = p * r + 1.0f;
  p = p * r + 1.0f;
  const int32_t bits = (static_cast<int32_t>(k) + 127) << 23;
  float scale;
  std::memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

struct UnaryData : NodeData {
  int64_t total = 0;
};

TfLiteStatus PrepareUnary(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 1, 1, 1)) return kTfLiteError;
  TfLiteTensor& in = Input(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  g.SetDims(n.outputs[0], Shape(in));
  if (g.oversize) return kTfLiteError;
  auto d = std::make_unique<UnaryData>();
  d->total = NumElements(in);
  n.data = std::move(d);
  return kTfLiteOk;
}

template <class F>
void EvalUnary(Graph& g, const Node& n, int64_t grain, F f) {
  const auto& d = static_cast<const UnaryData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  auto body = [&](int64_t i0, int64_t i1, int) {
    for (int64_t i = i0; i < i1; ++i) out[i] = f(in[i]);
  };
  ParallelRange(g, d.total, grain, body);
}

void EvalRelu(Graph& g, const Node& n) {
  EvalUnary(g, n, kElementwiseGrain, [](float x) { return x > 0.0f ? x : 0.0f; });
}

void EvalLogistic(Graph& g, const Node& n) {
  EvalUnary(g, n, kElementwiseGrain / 4, [](float x) { return 1.0f / (1.0f + ExpFloat(-x)); });
}

void EvalHardSwish(Graph& g, const Node& n) {
  EvalUnary(g, n, kElementwiseGrain, [](float x) { return HardSwish(x); });
}

}  // namespace

const TfLiteRegistration kAddRegistration = {"ADD", schema::BuiltinOperator_ADD, nullptr,
                                             PrepareBinary<false>, EvalBinary<false>};
const TfLiteRegistration kMulRegistration = {"MUL", schema::BuiltinOperator_MUL, nullptr,
                                             PrepareBinary<true>, EvalBinary<true>};
const TfLiteRegistration kReluRegistration = {"RELU", schema::BuiltinOperator_RELU, nullptr,
                                              PrepareUnary, EvalRelu};
const TfLiteRegistration kLogisticRegistration = {"LOGISTIC", schema::BuiltinOperator_LOGISTIC,
                                                  nullptr, PrepareUnary, EvalLogistic};
const TfLiteRegistration kHardSwishRegistration = {
    "HARD_SWISH", schema::BuiltinOperator_HARD_SWISH, nullptr, PrepareUnary, EvalHardSwish};

}  // namespace impl
}  // namespace tflite
