// RESIZE_BILINEAR with align-corners and half-pixel-centre sampling.
// Source position of output index i: i * scale, or (i + 0.5) * scale - 0.5
// with half-pixel centres; scale is in / out, or (in - 1) / (out - 1) with
// align-corners. The lower neighbour is clamped at 0, the upper at in - 1.
#include <cmath>

#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

struct Tap {
  int lo, hi;
  float frac;
};

struct ResizeData : NodeData {
  int batch = 0, in_h = 0, in_w = 0, channels = 0, out_h = 0, out_w = 0;
  std::vector<Tap> ys, xs;
};

std::vector<Tap> MakeTaps(int in, int out, bool align_corners, bool half_pixel) {
  float scale = (align_corners && out > 1) ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                           : static_cast<float>(in) / static_cast<float>(out);
  std::vector<Tap> taps(out);
  for (int i = 0; i < out; ++i) {
    float pos = half_pixel ? (static_cast<float>(i) + 0.5f) * scale - 0.5f
                           : static_cast<float>(i) * scale;
    float fl = std::floor(pos);
    int lo = fl < 0.0f ? 0 : static_cast<int>(fl);
    int hi = static_cast<int>(std::ceil(pos));
    if (hi > in - 1) hi = in - 1;
    if (hi < 0) hi = 0;
    if (lo > in - 1) lo = in - 1;
    taps[i] = {lo, hi, pos - static_cast<float>(lo)};
  }
  return taps;
}

TfLiteStatus PrepareResize(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 2, 1)) return kTfLiteError;
  const TfLiteTensor& in = Input(g, n, 0);
  const TfLiteTensor& size = Input(g, n, 1);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") || !CheckRank(g, n, in, 4, "input") ||
      !CheckType(g, n, size, kTfLiteInt32, "size") ||
      !CheckType(g, n, Output(g, n, 0), kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  if (!IsConstant(g, n, 1) || NumElements(size) != 2) {
    NodeError(g, n, "size '%s' must be a constant pair", size.name);
    return kTfLiteError;
  }
  const auto* opt = n.op->builtin_options_as_ResizeBilinearOptions();
  const bool align = opt && opt->align_corners();
  const bool half = opt && opt->half_pixel_centers();
  if (align && half) {
    NodeError(g, n, "align_corners and half_pixel_centers cannot both be set");
    return kTfLiteError;
  }
  auto d = std::make_unique<ResizeData>();
  d->batch = in.dims->data[0];
  d->in_h = in.dims->data[1];
  d->in_w = in.dims->data[2];
  d->channels = in.dims->data[3];
  d->out_h = size.data.i32[0];
  d->out_w = size.data.i32[1];
  if (d->out_h < 1 || d->out_w < 1 || d->out_h > (1 << 16) || d->out_w > (1 << 16) ||
      d->in_h < 1 || d->in_w < 1) {
    NodeError(g, n, "cannot resize %dx%d to %dx%d", d->in_h, d->in_w, d->out_h, d->out_w);
    return kTfLiteError;
  }
  g.SetDims(n.outputs[0], {d->batch, d->out_h, d->out_w, d->channels});
  if (g.oversize) return kTfLiteError;
  d->ys = MakeTaps(d->in_h, d->out_h, align, half);
  d->xs = MakeTaps(d->in_w, d->out_w, align, half);
  n.data = std::move(d);
  return kTfLiteOk;
}

void EvalResize(Graph& g, const Node& n) {
  const auto& d = static_cast<const ResizeData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  const int C = d.channels;
  const int64_t rows = static_cast<int64_t>(d.batch) * d.out_h;
  auto body = [&](int64_t r0, int64_t r1, int) {
    for (int64_t r = r0; r < r1; ++r) {
      const int64_t b = r / d.out_h;
      const Tap ty = d.ys[r % d.out_h];
      const float* row0 = in + (b * d.in_h + ty.lo) * static_cast<int64_t>(d.in_w) * C;
      const float* row1 = in + (b * d.in_h + ty.hi) * static_cast<int64_t>(d.in_w) * C;
      for (int ox = 0; ox < d.out_w; ++ox) {
        const Tap tx = d.xs[ox];
        const float* p00 = row0 + static_cast<int64_t>(tx.lo) * C;
        const float* p01 = row0 + static_cast<int64_t>(tx.hi) * C;
        const float* p10 = row1 + static_cast<int64_t>(tx.lo) * C;
        const float* p11 = row1 + static_cast<int64_t>(tx.hi) * C;
        const float wy1 = ty.frac, wy0 = 1.0f - ty.frac;
        const float wx1 = tx.frac, wx0 = 1.0f - tx.frac;
        float* o = out + (r * d.out_w + ox) * C;
        for (int c = 0; c < C; ++c) {
          o[c] = p00[c] * wy0 * wx0 + p10[c] * wy1 * wx0 + p01[c] * wy0 * wx1 + p11[c] * wy1 * wx1;
        }
      }
    }
  };
  ParallelRange(g, rows, 1 + 20000 / (1 + static_cast<int64_t>(d.out_w) * C), body);
}

}  // namespace

const TfLiteRegistration kResizeBilinearRegistration = {
    "RESIZE_BILINEAR", schema::BuiltinOperator_RESIZE_BILINEAR, nullptr, PrepareResize,
    EvalResize};

}  // namespace impl
}  // namespace tflite
