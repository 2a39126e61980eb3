// DEPTHWISE_CONV_2D: weights [1][kh][kw][in_c * multiplier]; output channel
// c * multiplier + j reads input channel c.
#include "cpu_kernels.h"
#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

// State built once by PrepareDepthwise and only read during evaluation. `args` is a template whose
// `in` and `out` stay null until EvalDepthwise fills them in a copy. Its `bias` points into the
// vector below, so that vector must not be resized afterwards.
struct DepthwiseData : NodeData {
  DepthwiseArgs args{};
  int batch = 0, in_c = 0, multiplier = 1, out_h = 0;
  Activation act;
  std::vector<float> bias;
  const CpuKernels* cpu = nullptr;
};

TfLiteStatus PrepareDepthwise(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 3, 1)) return kTfLiteError;
  const auto* opt = n.op->builtin_options_as_DepthwiseConv2DOptions();
  if (opt == nullptr) {
    NodeError(g, n, "has no DepthwiseConv2DOptions");
    return kTfLiteError;
  }
  TfLiteTensor& in = Input(g, n, 0);
  TfLiteTensor& filter = Input(g, n, 1);
  TfLiteTensor& out = Output(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") || !CheckRank(g, n, in, 4, "input") ||
      !CheckType(g, n, filter, kTfLiteFloat32, "filter") ||
      !CheckRank(g, n, filter, 4, "filter") || !CheckType(g, n, out, kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  // The filter's data pointer is stored in the arguments below and reused by later evaluations, so
  // it has to be known already.
  if (!IsConstant(g, n, 1)) {
    NodeError(g, n, "filter '%s' must be constant", filter.name);
    return kTfLiteError;
  }
  auto d = std::make_unique<DepthwiseData>();
  DepthwiseArgs& a = d->args;
  d->batch = in.dims->data[0];
  a.in_h = in.dims->data[1];
  a.in_w = in.dims->data[2];
  d->in_c = in.dims->data[3];
  a.kh = filter.dims->data[1];
  a.kw = filter.dims->data[2];
  const int out_c = filter.dims->data[3];
  // The in_c test comes before the remainder, which would otherwise divide by zero. Input with 8
  // channels and a filter with 16 passes and gives a multiplier of 2; 12 filter channels would be
  // rejected.
  if (filter.dims->data[0] != 1 || d->in_c < 1 || out_c < 1 || out_c % d->in_c != 0) {
    NodeError(g, n, "filter %s does not match input %s", ShapeString(Shape(filter)).c_str(),
              ShapeString(Shape(in)).c_str());
    return kTfLiteError;
  }
  d->multiplier = out_c / d->in_c;
  // The filter shape decides the multiplier; the option is only cross-checked, and 0 is accepted
  // as not given.
  if (opt->depth_multiplier() != 0 && opt->depth_multiplier() != d->multiplier) {
    NodeError(g, n, "depth multiplier %d does not match filter %s and input %s",
              opt->depth_multiplier(), ShapeString(Shape(filter)).c_str(),
              ShapeString(Shape(in)).c_str());
    return kTfLiteError;
  }
  a.stride_h = opt->stride_h();
  a.stride_w = opt->stride_w();
  a.dil_h = opt->dilation_h_factor();
  a.dil_w = opt->dilation_w_factor();
  Window wh, ww;
  if (!ComputeWindow(g, n, opt->padding(), a.in_h, a.kh, a.stride_h, a.dil_h, &wh) ||
      !ComputeWindow(g, n, opt->padding(), a.in_w, a.kw, a.stride_w, a.dil_w, &ww) ||
      !GetActivation(g, n, opt->fused_activation_function(), &d->act)) {
    return kTfLiteError;
  }
  d->out_h = wh.out;
  a.out_w = ww.out;
  a.pad_top = wh.pad_before;
  a.pad_left = ww.pad_before;
  // This is the output channel count. It equals the input's only when the multiplier is 1, which
  // is why the CPU kernels, which step through the input by `channels`, are limited to that case.
  a.channels = out_c;
  g.SetDims(n.outputs[0], {d->batch, d->out_h, a.out_w, out_c});
  if (g.oversize) return kTfLiteError;

  // Without a bias input the zeros remain, so the loops can add a bias unconditionally.
  d->bias.assign(out_c, 0.0f);
  if (const TfLiteTensor* b = OptionalInput(g, n, 2)) {
    if (!CheckType(g, n, *b, kTfLiteFloat32, "bias")) return kTfLiteError;
    if (!IsConstant(g, n, 2) || NumElements(*b) != out_c) {
      NodeError(g, n, "bias '%s' must be constant with %d values", b->name, out_c);
      return kTfLiteError;
    }
    for (int c = 0; c < out_c; ++c) d->bias[c] = b->data.f[c];
  }
  a.w = filter.data.f;
  // Stays valid after the move below, since moving the unique_ptr does not move the object or its
  // vector.
  a.bias = d->bias.data();
  a.lo = d->act.lo;
  a.hi = d->act.hi;
  d->cpu = &BestCpuKernels();
  n.data = std::move(d);
  return kTfLiteOk;
}

// Treats the output rows of all images in the batch as one range, so threads can share work both
// within and across images.
void EvalDepthwise(Graph& g, const Node& n) {
  const auto& d = static_cast<const DepthwiseData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  const DepthwiseArgs& base = d.args;
  const int64_t in_image = static_cast<int64_t>(base.in_h) * base.in_w * d.in_c;
  const int64_t out_row = static_cast<int64_t>(base.out_w) * base.channels;
  const int64_t rows = static_cast<int64_t>(d.batch) * d.out_h;
  const int64_t work_per_row = out_row * base.kh * base.kw;
  auto body = [&](int64_t r0, int64_t r1, int) {
    // Cuts the range at image boundaries, because one kernel call handles one image. With 2 images
    // of 10 rows, the range 7 to 14 becomes rows 7 to 9 of image 0, then rows 0 to 3 of image 1.
    for (int64_t r = r0; r < r1;) {
      const int64_t b = r / d.out_h;
      const int oy0 = static_cast<int>(r % d.out_h);
      const int64_t left_in_image = d.out_h - oy0;
      const int oy1 = static_cast<int>(oy0 + (r1 - r < left_in_image ? r1 - r : left_in_image));
      // Each pass takes its own copy, so setting the image pointers does not disturb other
      // threads.
      DepthwiseArgs a = base;
      a.in = in + b * in_image;
      a.out = out + b * d.out_h * out_row;
      if (d.multiplier == 1) {
        d.cpu->depthwise_rows(a, oy0, oy1);
      } else {
        // With a larger multiplier, input and output channels no longer line up one to one, so the
        // plain loop runs here instead of the selected kernel.
        for (int oy = oy0; oy < oy1; ++oy) {
          for (int ox = 0; ox < a.out_w; ++ox) {
            float* o = a.out + (static_cast<int64_t>(oy) * a.out_w + ox) * a.channels;
            for (int c = 0; c < a.channels; ++c) o[c] = a.bias[c];
            for (int ky = 0; ky < a.kh; ++ky) {
              const int iy = oy * a.stride_h - a.pad_top + ky * a.dil_h;
              if (iy < 0 || iy >= a.in_h) continue;
              for (int kx = 0; kx < a.kw; ++kx) {
                const int ix = ox * a.stride_w - a.pad_left + kx * a.dil_w;
                if (ix < 0 || ix >= a.in_w) continue;
                const float* ip = a.in + (static_cast<int64_t>(iy) * a.in_w + ix) * d.in_c;
                const float* wp = a.w + (static_cast<int64_t>(ky) * a.kw + kx) * a.channels;
                // With a multiplier of 2, output channels 0 and 1 read input channel 0, and
                // channels 2 and 3 read channel 1.
                for (int c = 0; c < a.channels; ++c) o[c] += ip[c / d.multiplier] * wp[c];
              }
            }
            for (int c = 0; c < a.channels; ++c) o[c] = o[c] < a.lo ? a.lo : (o[c] > a.hi ? a.hi : o[c]);
          }
        }
      }
      // Covers just the rows finished in this pass. Other rows of the image may belong to another
      // thread, and a second application would change their values.
      if (d.act.tanh) {
        ApplyTanh(d.act, a.out + oy0 * out_row, static_cast<int64_t>(oy1 - oy0) * out_row);
      }
      if (n.fused_hard_swish) {
        ApplyHardSwish(a.out + oy0 * out_row, static_cast<int64_t>(oy1 - oy0) * out_row);
      }
      r += oy1 - oy0;
    }
  };
  // Minimum rows per chunk, from the multiply-adds in a row. A 32-wide output with 16 channels and
  // a 3 x 3 filter costs 4608 per row, giving 1 + 100000 / 4609 = 22 rows; the leading 1 keeps the
  // grain positive for very expensive rows.
  ParallelRange(g, rows, 1 + 100000 / (1 + work_per_row), body);
}

}  // namespace

const TfLiteRegistration kDepthwiseConv2dRegistration = {
    "DEPTHWISE_CONV_2D", schema::BuiltinOperator_DEPTHWISE_CONV_2D, nullptr, PrepareDepthwise,
    EvalDepthwise};

}  // namespace impl
}  // namespace tflite
