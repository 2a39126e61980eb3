// AVERAGE_POOL_2D and MAX_POOL_2D. The average counts only the window's
// elements inside the image.
#include <cfloat>

#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

struct PoolData : NodeData {
  int batch = 0, in_h = 0, in_w = 0, channels = 0, out_h = 0, out_w = 0;
  int fh = 0, fw = 0, stride_h = 1, stride_w = 1, pad_top = 0, pad_left = 0;
  Activation act;
  // An average whose one window is the whole feature map: a mean over the
  // spatial axes, shared out over the threads.
  bool global = false;
  AxisMean axis_mean;
};

TfLiteStatus PreparePool(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 1, 1, 1)) return kTfLiteError;
  const auto* opt = n.op->builtin_options_as_Pool2DOptions();
  if (opt == nullptr) {
    NodeError(g, n, "has no Pool2DOptions");
    return kTfLiteError;
  }
  TfLiteTensor& in = Input(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") || !CheckRank(g, n, in, 4, "input") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  auto d = std::make_unique<PoolData>();
  d->batch = in.dims->data[0];
  d->in_h = in.dims->data[1];
  d->in_w = in.dims->data[2];
  d->channels = in.dims->data[3];
  d->fh = opt->filter_height();
  d->fw = opt->filter_width();
  d->stride_h = opt->stride_h();
  d->stride_w = opt->stride_w();
  Window wh, ww;
  if (!ComputeWindow(g, n, opt->padding(), d->in_h, d->fh, d->stride_h, 1, &wh) ||
      !ComputeWindow(g, n, opt->padding(), d->in_w, d->fw, d->stride_w, 1, &ww) ||
      !GetActivation(g, n, opt->fused_activation_function(), &d->act)) {
    return kTfLiteError;
  }
  d->out_h = wh.out;
  d->out_w = ww.out;
  d->pad_top = wh.pad_before;
  d->pad_left = ww.pad_before;
  g.SetDims(n.outputs[0], {d->batch, d->out_h, d->out_w, d->channels});
  if (g.oversize) return kTfLiteError;
  d->global = n.reg->builtin_code == schema::BuiltinOperator_AVERAGE_POOL_2D && d->out_h == 1 &&
              d->out_w == 1 && d->pad_top == 0 && d->pad_left == 0 && d->fh >= d->in_h &&
              d->fw >= d->in_w;
  if (d->global && !d->axis_mean.Prepare(g, n, d->batch, static_cast<int64_t>(d->in_h) * d->in_w,
                                         d->channels)) {
    return kTfLiteError;
  }
  n.data = std::move(d);
  return kTfLiteOk;
}

// Channels handled together by one pass over a window.
constexpr int kPoolBlock = 32;

template <bool kMax>
void EvalPool(Graph& g, const Node& n) {
  const auto& d = static_cast<const PoolData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  const int C = d.channels;
  if (!kMax && d.global) {
    d.axis_mean.Run(g, in, out);
    const int64_t count = static_cast<int64_t>(d.batch) * C;
    for (int64_t i = 0; i < count; ++i) out[i] = ActivateScalar(d.act, out[i]);
    return;
  }
  const int64_t rows = static_cast<int64_t>(d.batch) * d.out_h;
  // Few output rows (a global pool): split the channels as well.
  const int block = rows >= 2 * g.num_threads || C <= 8 ? (C < kPoolBlock ? (C > 0 ? C : 1) : kPoolBlock) : 8;
  const int64_t blocks = (C + block - 1) / block;
  auto body = [&](int64_t i0, int64_t i1, int) {
    // Averages sum in double: a window can be a whole feature map of 10^4
    // values and more, where float sums lose digits (see MEAN).
    double acc[kPoolBlock];
    for (int64_t i = i0; i < i1; ++i) {
      const int64_t r = i / blocks;
      const int c0 = static_cast<int>(i % blocks) * block;
      const int width = c0 + block < C ? block : C - c0;
      const int64_t b = r / d.out_h;
      const int oy = static_cast<int>(r % d.out_h);
      const int y0 = oy * d.stride_h - d.pad_top;
      const int ya = y0 < 0 ? 0 : y0;
      const int yb = y0 + d.fh > d.in_h ? d.in_h : y0 + d.fh;
      for (int ox = 0; ox < d.out_w; ++ox) {
        const int x0 = ox * d.stride_w - d.pad_left;
        const int xa = x0 < 0 ? 0 : x0;
        const int xb = x0 + d.fw > d.in_w ? d.in_w : x0 + d.fw;
        float* o = out + (r * d.out_w + ox) * C + c0;
        if (kMax) {
          for (int c = 0; c < width; ++c) o[c] = -FLT_MAX;
        } else {
          for (int c = 0; c < width; ++c) acc[c] = 0.0;
        }
        for (int y = ya; y < yb; ++y) {
          for (int x = xa; x < xb; ++x) {
            const float* p = in + ((b * d.in_h + y) * d.in_w + x) * C + c0;
            if (kMax) {
              for (int c = 0; c < width; ++c) o[c] = p[c] > o[c] ? p[c] : o[c];
            } else {
              for (int c = 0; c < width; ++c) acc[c] += static_cast<double>(p[c]);
            }
          }
        }
        if (!kMax) {
          const int count = (yb - ya) * (xb - xa);
          const double inv = count > 0 ? 1.0 / static_cast<double>(count) : 0.0;
          for (int c = 0; c < width; ++c) o[c] = static_cast<float>(acc[c] * inv);
        }
        for (int c = 0; c < width; ++c) o[c] = ActivateScalar(d.act, o[c]);
      }
    }
  };
  const int64_t per_item = static_cast<int64_t>(d.out_w) * d.fh * d.fw * block;
  ParallelRange(g, rows * blocks, 1 + 50000 / (1 + per_item), body);
}

}  // namespace

const TfLiteRegistration kAveragePool2dRegistration = {
    "AVERAGE_POOL_2D", schema::BuiltinOperator_AVERAGE_POOL_2D, nullptr, PreparePool,
    EvalPool<false>};
const TfLiteRegistration kMaxPool2dRegistration = {
    "MAX_POOL_2D", schema::BuiltinOperator_MAX_POOL_2D, nullptr, PreparePool, EvalPool<true>};

}  // namespace impl
}  // namespace tflite
