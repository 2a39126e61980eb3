// CONV_2D and the custom transposed convolution Convolution2DTransposeBias.
#include <cstring>

#include "cpu_kernels.h"
#include "kernel_util.h"
#include "kernels.h"

namespace tflite {
namespace impl {
namespace {

// What PrepareConv works out once and EvalConv reads on each run. Output channels are split into
// panels of kGemmNr and output pixels into tiles of kGemmMr; one kernel call computes one tile of
// one panel.
struct ConvData : NodeData {
  int batch = 0, in_h = 0, in_w = 0, in_c = 0;
  int out_h = 0, out_w = 0, out_c = 0;
  int kh = 0, kw = 0, stride_h = 1, stride_w = 1, dil_h = 1, dil_w = 1;
  int pad_top = 0, pad_left = 0;
  int panels = 0;
  Activation act;
  std::vector<float> packed;  // [panel][ky][kx][ci][kGemmNr]
  std::vector<float> bias;    // panels * kGemmNr
  std::vector<float> zeros;   // in_c zeros, read for taps outside the image
  std::vector<int64_t> tap_offsets;  // per tap, from the window's first input pixel
  // Mutable because EvalConv sees this struct as const. Each thread writes only its own slot, but
  // two runs of the same node at once would share the slots.
  mutable std::vector<const float*> rows;  // per thread: kGemmMr * kh * kw row pointers
  size_t rows_stride = 0;
  const CpuKernels* cpu = nullptr;
};

// Per-thread scratch slots are this many pointers apart at least, so that
// threads never write to the same cache line.
size_t ScratchStride(size_t pointers) { return (pointers + 7) / 8 * 8 + 8; }

// Kernels here copy weights and bias into their own layout during prepare, so the values must
// already be known then.
bool CheckConstFloat(Graph& g, const Node& n, size_t i, const char* role) {
  const TfLiteTensor& t = Input(g, n, i);
  if (!CheckType(g, n, t, kTfLiteFloat32, role)) return false;
  if (!IsConstant(g, n, i)) {
    NodeError(g, n, "%s '%s' must be constant", role, t.name);
    return false;
  }
  return true;
}

// Bias: absent (zeros) or a constant float vector of out_c values.
bool ReadBias(Graph& g, const Node& n, size_t i, int out_c, int padded, std::vector<float>* bias) {
  // The vector is padded elements long and zero past out_c, so padded must be at least out_c.
  bias->assign(padded, 0.0f);
  const TfLiteTensor* b = OptionalInput(g, n, i);
  if (b == nullptr) return true;
  if (!CheckConstFloat(g, n, i, "bias")) return false;
  // Checked before the copy below, which reads exactly out_c values.
  if (NumElements(*b) != out_c) {
    NodeError(g, n, "bias '%s' has %lld values for %d output channels", b->name,
              static_cast<long long>(NumElements(*b)), out_c);
    return false;
  }
  std::memcpy(bias->data(), b->data.f, sizeof(float) * out_c);
  return true;
}

// Validates the operator, sets the output shape and repacks the filter. The data is attached to
// the node only at the very end, so a refusal leaves n.data as it was.
TfLiteStatus PrepareConv(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 2, 3, 1)) return kTfLiteError;
  const auto* opt = n.op->builtin_options_as_Conv2DOptions();
  if (opt == nullptr) {
    NodeError(g, n, "has no Conv2DOptions");
    return kTfLiteError;
  }
  TfLiteTensor& in = Input(g, n, 0);
  TfLiteTensor& filter = Input(g, n, 1);
  TfLiteTensor& out = Output(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") || !CheckRank(g, n, in, 4, "input") ||
      !CheckConstFloat(g, n, 1, "filter") || !CheckRank(g, n, filter, 4, "filter") ||
      !CheckType(g, n, out, kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  auto d = std::make_unique<ConvData>();
  // The input is laid out [batch][height][width][channels] and the filter [out_c][kh][kw][in_c].
  d->batch = in.dims->data[0];
  d->in_h = in.dims->data[1];
  d->in_w = in.dims->data[2];
  d->in_c = in.dims->data[3];
  d->out_c = filter.dims->data[0];
  d->kh = filter.dims->data[1];
  d->kw = filter.dims->data[2];
  // The filter must span all input channels, so a grouped convolution is refused here.
  if (filter.dims->data[3] != d->in_c || d->in_c < 1 || d->out_c < 1) {
    NodeError(g, n, "filter %s does not match input %s", ShapeString(Shape(filter)).c_str(),
              ShapeString(Shape(in)).c_str());
    return kTfLiteError;
  }
  d->stride_h = opt->stride_h();
  d->stride_w = opt->stride_w();
  d->dil_h = opt->dilation_h_factor();
  d->dil_w = opt->dilation_w_factor();
  Window wh, ww;
  // Height and width are solved separately; each gives the output length and the padding before
  // the first pixel.
  if (!ComputeWindow(g, n, opt->padding(), d->in_h, d->kh, d->stride_h, d->dil_h, &wh) ||
      !ComputeWindow(g, n, opt->padding(), d->in_w, d->kw, d->stride_w, d->dil_w, &ww) ||
      !GetActivation(g, n, opt->fused_activation_function(), &d->act)) {
    return kTfLiteError;
  }
  d->out_h = wh.out;
  d->out_w = ww.out;
  d->pad_top = wh.pad_before;
  d->pad_left = ww.pad_before;
  g.SetDims(n.outputs[0], {d->batch, d->out_h, d->out_w, d->out_c});
  // No message here: PrepareGraph sees the flag and reports the oversized output with the
  // operator's name.
  if (g.oversize) return kTfLiteError;

  // Rounded up: if kGemmNr were 8, 20 output channels would take 3 panels, the last with 4
  // channels in use.
  d->panels = (d->out_c + kGemmNr - 1) / kGemmNr;
  const int64_t ks = static_cast<int64_t>(d->kh) * d->kw;
  // At most 65536 taps, so EvalConv can compute kh * kw as an int.
  if (ks > (int64_t{1} << 16)) {
    NodeError(g, n, "filter window %d x %d is too large", d->kh, d->kw);
    return kTfLiteError;
  }
  const int64_t kc = d->in_c;
  const int64_t packed_size = static_cast<int64_t>(d->panels) * ks * kc * kGemmNr;
  // Tested before the allocation below. Padding the last panel can make the packed filter larger
  // than the original.
  if (packed_size * static_cast<int64_t>(sizeof(float)) > kMaxTensorBytes) {
    NodeError(g, n, "filter %s is too large", ShapeString(Shape(filter)).c_str());
    return kTfLiteError;
  }
  // Lanes past out_c in the last panel keep these zeros.
  d->packed.assign(static_cast<size_t>(packed_size), 0.0f);
  const float* w = filter.data.f;
  // Reorders the weights so that the kGemmNr weights that meet the same input value lie side by
  // side. If kGemmNr were 8, output channel 10 would go to panel 1, lane 2.
  for (int co = 0; co < d->out_c; ++co) {
    int p = co / kGemmNr, j = co % kGemmNr;
    for (int64_t s = 0; s < ks; ++s) {
      for (int64_t k = 0; k < kc; ++k) {
        d->packed[((p * ks + s) * kc + k) * kGemmNr + j] = w[(co * ks + s) * kc + k];
      }
    }
  }
  // Padded to whole panels, so the last panel also has kGemmNr bias values behind its pointer.
  if (!ReadBias(g, n, 2, d->out_c, d->panels * kGemmNr, &d->bias)) return kTfLiteError;
  // One full pixel of zeros, since the kernel reads in_c values through every row pointer.
  d->zeros.assign(static_cast<size_t>(kc), 0.0f);
  for (int ky = 0; ky < d->kh; ++ky) {
    for (int kx = 0; kx < d->kw; ++kx) {
      // Counted in floats. With in_w 10, in_c 3 and dilation 2 both ways, tap (1, 2) lies at (1 *
      // 2 * 10 + 2 * 2) * 3 = 72. These offsets hold only where the whole window is inside the
      // image.
      d->tap_offsets.push_back((static_cast<int64_t>(ky) * d->dil_h * d->in_w +
                                static_cast<int64_t>(kx) * d->dil_w) * d->in_c);
    }
  }
  // For 20 pointers the stride is 24 + 8 = 32, so a gap of at least 8 pointers separates two
  // threads' slots.
  d->rows_stride = ScratchStride(static_cast<size_t>(kGemmMr) * ks);
  d->rows.assign(static_cast<size_t>(g.num_threads) * d->rows_stride, nullptr);
  d->cpu = &BestCpuKernels();
  n.data = std::move(d);
  return kTfLiteOk;
}

// Computes the convolution as a matrix product through pointers: for each output pixel it lists
// the address of the input pixel under every tap instead of copying patches together. Output
// pixels of all batches are numbered in one sequence and cut into tiles. Tiles write disjoint
// output, so threads need no locking.
void EvalConv(Graph& g, const Node& n) {
  const auto& d = static_cast<const ConvData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  const int64_t m_total = static_cast<int64_t>(d.batch) * d.out_h * d.out_w;
  const int64_t tiles = (m_total + kGemmMr - 1) / kGemmMr;
  const int ks = d.kh * d.kw;
  const int64_t work_per_tile = static_cast<int64_t>(kGemmMr) * ks * d.in_c * d.out_c;
  // Cheap tiles get a larger grain: 50000 multiplications per tile give 1 + 4 = 5, anything above
  // 200000 gives 1.
  const int64_t grain = work_per_tile > 0 ? 1 + 200000 / work_per_tile : 1;
  auto body = [&](int64_t t0, int64_t t1, int thread) {
    const float** rows = d.rows.data() + static_cast<size_t>(thread) * d.rows_stride;
    for (int64_t t = t0; t < t1; ++t) {
      const int64_t m0 = t * kGemmMr;
      // The last tile may hold fewer than kGemmMr pixels.
      const int mr = static_cast<int>(m_total - m0 < kGemmMr ? m_total - m0 : kGemmMr);
      // Turns the running pixel number into a position. With a 5 wide, 4 high output, pixel 23 is
      // column 3, row 0 of batch 1.
      int ox = static_cast<int>(m0 % d.out_w);
      int oy = static_cast<int>((m0 / d.out_w) % d.out_h);
      int b = static_cast<int>(m0 / (static_cast<int64_t>(d.out_w) * d.out_h));
      for (int i = 0; i < kGemmMr; ++i) {
        if (i >= mr) {
          // Unused rows of a short tile repeat row 0, so every pointer in the block is valid to
          // read; a.mr gives the real row count.
          for (int s = 0; s < ks; ++s) rows[s * kGemmMr + i] = rows[s * kGemmMr];
          continue;
        }
        // The window's first input pixel. It is negative where the window starts in the padding:
        // with padding 1 the first output row starts at -1.
        const int iy0 = oy * d.stride_h - d.pad_top;
        const int ix0 = ox * d.stride_w - d.pad_left;
        // Checks the first and the last tap, dilation included: 3 taps at dilation 2 reach 4
        // pixels past the start.
        if (iy0 >= 0 && iy0 + (d.kh - 1) * d.dil_h < d.in_h && ix0 >= 0 &&
            ix0 + (d.kw - 1) * d.dil_w < d.in_w) {
          // The whole window lies inside the image.
          const float* base = in + ((static_cast<int64_t>(b) * d.in_h + iy0) * d.in_w + ix0) * d.in_c;
          // Pointers are grouped by tap, with the kGemmMr pixels of a tile next to each other
          // within a tap.
          for (int s = 0; s < ks; ++s) rows[s * kGemmMr + i] = base + d.tap_offsets[s];
        } else {
          for (int ky = 0; ky < d.kh; ++ky) {
            const int iy = iy0 + ky * d.dil_h;
            for (int kx = 0; kx < d.kw; ++kx) {
              const int ix = ix0 + kx * d.dil_w;
              // Padding is done per tap: a tap outside the image reads the zero pixel, so the
              // input is never copied or extended.
              const float* p = d.zeros.data();
              if (iy >= 0 && iy < d.in_h && ix >= 0 && ix < d.in_w) {
                p = in + ((static_cast<int64_t>(b) * d.in_h + iy) * d.in_w + ix) * d.in_c;
              }
              rows[(ky * d.kw + kx) * kGemmMr + i] = p;
            }
          }
        }
        // Moves on to the next output pixel without dividing again. A tile may run across the end
        // of a row or into the next batch.
        if (++ox == d.out_w) {
          ox = 0;
          if (++oy == d.out_h) {
            oy = 0;
            ++b;
          }
        }
      }
      IgemmArgs a;
      a.mr = mr;
      a.ks = ks;
      a.kc = d.in_c;
      a.a = rows;
      // Distance in floats between neighboring output pixels, as each panel fills only some of a
      // pixel's channels.
      a.c_stride = d.out_c;
      a.lo = d.act.lo;
      a.hi = d.act.hi;
      const size_t panel_size = static_cast<size_t>(ks) * d.in_c * kGemmNr;
      for (int p = 0; p < d.panels; ++p) {
        // Channels left for this panel: with 20 channels and a kGemmNr of 8, panel 2 would get 4.
        // A full count there would overwrite the next pixel.
        a.nr = d.out_c - p * kGemmNr < kGemmNr ? d.out_c - p * kGemmNr : kGemmNr;
        a.w = d.packed.data() + p * panel_size;
        a.bias = d.bias.data() + p * kGemmNr;
        a.c = out + m0 * d.out_c + p * kGemmNr;
        d.cpu->igemm(a);
      }
      // Applied once all panels of the tile are written, as the call covers every channel of its
      // pixels. HARD_SWISH is only merged into operators without an activation, so at most one of
      // these two calls runs.
      if (d.act.tanh) ApplyTanh(d.act, out + m0 * d.out_c, static_cast<int64_t>(mr) * d.out_c);
      if (n.fused_hard_swish) ApplyHardSwish(out + m0 * d.out_c, static_cast<int64_t>(mr) * d.out_c);
    }
  };
  ParallelRange(g, tiles, grain, body);
}

// Convolution2DTransposeBias: custom options are three little-endian int32
// values: padding (1 SAME, 2 VALID), stride width, stride height. Weights
// [out_c][kh][kw][in_c], bias [out_c]. Computed in two steps: every input
// pixel times every tap (one matrix product, cols = [in pixels][kh][kw][out_c]),
// then each output pixel gathers the products that land on it, in a fixed order.
struct TransposeConvData : NodeData {
  int batch = 0, in_h = 0, in_w = 0, in_c = 0;
  int out_h = 0, out_w = 0, out_c = 0;
  int kh = 0, kw = 0, stride_h = 1, stride_w = 1, pad_top = 0, pad_left = 0;
  int cols_n = 0;  // kh * kw * out_c
  int panels = 0;
  std::vector<float> packed;  // [panel][ci][kGemmNr]
  // The first step computes bare products. An output pixel can sum several of them, so the bias is
  // left out here and added once in the second step.
  std::vector<float> zero_bias;
  std::vector<float> bias;
  // Holds cols_n products for each input pixel of all batches. Sized in prepare and overwritten on
  // every run.
  mutable std::vector<float> cols;
  mutable std::vector<const float*> rows;  // per thread: kGemmMr row pointers
  size_t rows_stride = 0;
  // Per output row: the (tap row, input row) pairs that land on it, as
  // [y_begin[oy], y_begin[oy + 1]) into y_taps.
  std::vector<int> y_begin;
  std::vector<std::pair<int, int>> y_taps;
  const CpuKernels* cpu = nullptr;
};

// Reads the custom options, derives output size and padding, packs the weights and lists which tap
// rows reach each output row. As in PrepareConv, the node gets its data only if everything
// succeeded.
TfLiteStatus PrepareTransposeConv(Graph& g, Node& n) {
  if (!CheckCounts(g, n, 3, 3, 1)) return kTfLiteError;
  auto* opts = n.op->custom_options();
  if (opts == nullptr || opts->size() != 12) {
    NodeError(g, n, "custom options must be 12 bytes (padding, stride width, stride height)");
    return kTfLiteError;
  }
  int32_t v[3];
  for (int i = 0; i < 3; ++i) {
    const uint8_t* p = opts->data() + 4 * i;
    // Put together byte by byte, so neither the alignment of the options nor the byte order of the
    // machine matters. The unsigned casts keep the top byte's shift out of the sign bit.
    v[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
  }
  TfLiteTensor& in = Input(g, n, 0);
  TfLiteTensor& w = Input(g, n, 1);
  TfLiteTensor& out = Output(g, n, 0);
  if (!CheckType(g, n, in, kTfLiteFloat32, "input") || !CheckRank(g, n, in, 4, "input") ||
      !CheckConstFloat(g, n, 1, "weights") || !CheckRank(g, n, w, 4, "weights") ||
      !CheckType(g, n, out, kTfLiteFloat32, "output")) {
    return kTfLiteError;
  }
  auto d = std::make_unique<TransposeConvData>();
  d->batch = in.dims->data[0];
  d->in_h = in.dims->data[1];
  d->in_w = in.dims->data[2];
  d->in_c = in.dims->data[3];
  d->out_c = w.dims->data[0];
  d->kh = w.dims->data[1];
  d->kw = w.dims->data[2];
  // Width comes before height in the options.
  d->stride_w = v[1];
  d->stride_h = v[2];
  if (w.dims->data[3] != d->in_c || d->out_c < 1 || d->kh < 1 || d->kw < 1 || d->in_h < 1 ||
      d->in_w < 1 || d->in_c < 1) {
    NodeError(g, n, "weights %s do not match input %s", ShapeString(Shape(w)).c_str(),
              ShapeString(Shape(in)).c_str());
    return kTfLiteError;
  }
  if (d->stride_h < 1 || d->stride_w < 1 || d->stride_h > 1024 || d->stride_w > 1024) {
    NodeError(g, n, "strides %d x %d are not supported", d->stride_h, d->stride_w);
    return kTfLiteError;
  }
  int64_t oh, ow;
  // With 4 input rows, stride 2 and 3 tap rows, SAME gives 8 output rows and VALID gives 3 * 2 + 3
  // = 9.
  if (v[0] == 1) {
    oh = static_cast<int64_t>(d->in_h) * d->stride_h;
    ow = static_cast<int64_t>(d->in_w) * d->stride_w;
  } else if (v[0] == 2) {
    oh = static_cast<int64_t>(d->in_h - 1) * d->stride_h + d->kh;
    ow = static_cast<int64_t>(d->in_w - 1) * d->stride_w + d->kw;
  } else {
    NodeError(g, n, "padding %d is not supported", v[0]);
    return kTfLiteError;
  }
  // Keeps both sizes well inside int before they are narrowed below.
  if (oh > (1 << 24) || ow > (1 << 24)) {
    NodeError(g, n, "output is too large");
    return kTfLiteError;
  }
  d->out_h = static_cast<int>(oh);
  d->out_w = static_cast<int>(ow);
  // How far the full reach of the taps exceeds the output; half of it, rounded down, is cut off in
  // front. With 4 rows, stride 2 and 4 tap rows under SAME it is 10 - 8 = 2, so pad_top is 1. It
  // is 0 for VALID and negative when SAME has a stride larger than the kernel, which counts as no
  // padding.
  int64_t th = (static_cast<int64_t>(d->in_h) - 1) * d->stride_h + d->kh - oh;
  int64_t tw = (static_cast<int64_t>(d->in_w) - 1) * d->stride_w + d->kw - ow;
  d->pad_top = static_cast<int>(th > 0 ? th / 2 : 0);
  d->pad_left = static_cast<int>(tw > 0 ? tw / 2 : 0);
  g.SetDims(n.outputs[0], {d->batch, d->out_h, d->out_w, d->out_c});
  if (g.oversize) return kTfLiteError;

  const int64_t cols_n = static_cast<int64_t>(d->kh) * d->kw * d->out_c;
  const int64_t pixels = static_cast<int64_t>(d->batch) * d->in_h * d->in_w;
  const int64_t panels = (cols_n + kGemmNr - 1) / kGemmNr;
  // Bounds the product buffer and the packed weights in bytes, 4 per float, before either is
  // allocated and before the counts are narrowed to int.
  if (cols_n * pixels * 4 > kMaxTensorBytes || panels * kGemmNr * d->in_c * 4 > kMaxTensorBytes) {
    NodeError(g, n, "needs too much working memory");
    return kTfLiteError;
  }
  d->cols_n = static_cast<int>(cols_n);
  d->panels = static_cast<int>(panels);
  d->packed.assign(static_cast<size_t>(panels * kGemmNr * d->in_c), 0.0f);
  const float* wd = w.data.f;
  for (int co = 0; co < d->out_c; ++co) {
    for (int t = 0; t < d->kh * d->kw; ++t) {
      // Each pair of tap and output channel becomes one column of the product. Channels of a tap
      // stay adjacent, so the gather step can add them in one straight loop.
      const int64_t j = static_cast<int64_t>(t) * d->out_c + co;
      const int64_t p = j / kGemmNr, jj = j % kGemmNr;
      for (int ci = 0; ci < d->in_c; ++ci) {
        d->packed[(p * d->in_c + ci) * kGemmNr + jj] =
            wd[(static_cast<int64_t>(co) * d->kh * d->kw + t) * d->in_c + ci];
      }
    }
  }
  d->zero_bias.assign(kGemmNr, 0.0f);
  if (!ReadBias(g, n, 2, d->out_c, d->out_c, &d->bias)) return kTfLiteError;
  d->cols.assign(static_cast<size_t>(cols_n * pixels), 0.0f);
  // Output o + pad = i * stride + k: the taps of one output step by stride.
  auto taps = [](int outs, int pad, int k_size, int stride, int ins, std::vector<int>* begin,
                 std::vector<std::pair<int, int>>* list) {
    // One extra entry closes the last range, so begin[o + 1] exists for every o.
    begin->assign(static_cast<size_t>(outs) + 1, 0);
    for (int o = 0; o < outs; ++o) {
      (*begin)[o] = static_cast<int>(list->size());
      const int t = o + pad;
      // Only taps with the same remainder as t can land on this output. With stride 2, padding 1
      // and 4 taps, output 2 has t = 3 and gets tap 1 from input 1 and tap 3 from input 0.
      for (int k = t % stride; k < k_size && k <= t; k += stride) {
        const int i = (t - k) / stride;
        // Near the far edge the formula can name inputs past the last one; they add nothing.
        if (i < ins) list->emplace_back(k, i);
      }
    }
    (*begin)[outs] = static_cast<int>(list->size());
  };
  // Only rows are listed. EvalTransposeConv works out the range of columns directly.
  taps(d->out_h, d->pad_top, d->kh, d->stride_h, d->in_h, &d->y_begin, &d->y_taps);
  d->rows_stride = ScratchStride(kGemmMr);
  d->rows.assign(static_cast<size_t>(g.num_threads) * d->rows_stride, nullptr);
  d->cpu = &BestCpuKernels();
  n.data = std::move(d);
  return kTfLiteOk;
}

// Runs two parallel passes. The first fills cols with the products of every input pixel and tap;
// the second adds them up per output row. The second reads what any thread of the first may have
// written, so the first must be complete before it starts.
void EvalTransposeConv(Graph& g, const Node& n) {
  const auto& d = static_cast<const TransposeConvData&>(*n.data);
  const float* in = Input(g, n, 0).data.f;
  float* out = Output(g, n, 0).data.f;
  float* cols = d.cols.data();
  const int64_t pixels = static_cast<int64_t>(d.batch) * d.in_h * d.in_w;
  const int64_t tiles = (pixels + kGemmMr - 1) / kGemmMr;
  auto gemm = [&](int64_t t0, int64_t t1, int thread) {
    const float** rows = d.rows.data() + static_cast<size_t>(thread) * d.rows_stride;
    for (int64_t t = t0; t < t1; ++t) {
      const int64_t m0 = t * kGemmMr;
      const int mr = static_cast<int>(pixels - m0 < kGemmMr ? pixels - m0 : kGemmMr);
      // Each row is one input pixel. In a short last tile the spare rows point at the tile's first
      // pixel, which keeps them readable.
      for (int i = 0; i < kGemmMr; ++i) rows[i] = in + (m0 + (i < mr ? i : 0)) * d.in_c;
      IgemmArgs a;
      a.mr = mr;
      // One tap per row: the spatial taps are already spread over the columns.
      a.ks = 1;
      a.kc = d.in_c;
      a.a = rows;
      a.bias = d.zero_bias.data();
      a.c_stride = d.cols_n;
      // The products are partial sums and must not be clamped.
      a.lo = -INFINITY;
      a.hi = INFINITY;
      for (int p = 0; p < d.panels; ++p) {
        a.nr = d.cols_n - p * kGemmNr < kGemmNr ? d.cols_n - p * kGemmNr : kGemmNr;
        a.w = d.packed.data() + static_cast<size_t>(p) * d.in_c * kGemmNr;
        a.c = cols + m0 * d.cols_n + p * kGemmNr;
        d.cpu->igemm(a);
      }
    }
  };
  const int64_t work = static_cast<int64_t>(kGemmMr) * d.in_c * d.cols_n;
  // The 1 added to work rules out a division by zero.
  ParallelRange(g, tiles, 1 + 200000 / (1 + work), gemm);

  // Each output row gathers, tap row by tap row and tap column by tap
  // column, the products of the input pixels that land on it: input column
  // ix reaches output column ix * stride + kx - pad_left.
  const int64_t out_rows = static_cast<int64_t>(d.batch) * d.out_h;
  auto gather = [&](int64_t r0, int64_t r1, int) {
    const int64_t row_values = static_cast<int64_t>(d.out_w) * d.out_c;
    for (int64_t r = r0; r < r1; ++r) {
      const int64_t b = r / d.out_h;
      const int oy = static_cast<int>(r % d.out_h);
      float* orow = out + r * row_values;
      // Every pixel starts from the bias, so one that no tap reaches ends up as the bias alone.
      for (int ox = 0; ox < d.out_w; ++ox) {
        for (int co = 0; co < d.out_c; ++co) orow[ox * d.out_c + co] = d.bias[co];
      }
      for (int yi = d.y_begin[oy]; yi < d.y_begin[oy + 1]; ++yi) {
        const auto [ky, iy] = d.y_taps[yi];
        // The products of input row iy in this batch, cols_n floats per input pixel.
        const float* crow = cols + (b * d.in_h + iy) * static_cast<int64_t>(d.in_w) * d.cols_n;
        for (int kx = 0; kx < d.kw; ++kx) {
          const int shift = d.pad_left - kx;  // ox = ix * stride - shift
          // First input column whose output column isn't negative, rounded up. With stride 2 and
          // pad_left 1, tap 0 has shift 1 and starts at ix 1, which lands on column 1.
          int ix_lo = shift > 0 ? (shift + d.stride_w - 1) / d.stride_w : 0;
          const int top = d.out_w - 1 + shift;
          // The division below rounds toward zero, so a negative top would give column 0 instead
          // of an empty range.
          if (top < 0) continue;
          int ix_hi = top / d.stride_w;
          // With 8 output columns, 4 input columns, stride 2 and shift 1, top is 8 and gives 4,
          // which is cut to the last input column, 3.
          if (ix_hi > d.in_w - 1) ix_hi = d.in_w - 1;
          const int64_t tap = (static_cast<int64_t>(ky) * d.kw + kx) * d.out_c;
          for (int ix = ix_lo; ix <= ix_hi; ++ix) {
            float* o = orow + static_cast<int64_t>(ix * d.stride_w - shift) * d.out_c;
            const float* c = crow + static_cast<int64_t>(ix) * d.cols_n + tap;
            // Contributions to a pixel are added in the same order on every run, and one thread
            // handles the whole output row, so rounding doesn't depend on how rows are shared out.
            for (int co = 0; co < d.out_c; ++co) o[co] += c[co];
          }
        }
      }
    }
  };
  ParallelRange(g, out_rows, 1 + 20000 / (1 + static_cast<int64_t>(d.out_w) * d.out_c), gather);
}

}  // namespace

// The null is the custom name, which a builtin operator doesn't have.
const TfLiteRegistration kConv2dRegistration = {"CONV_2D", schema::BuiltinOperator_CONV_2D,
                                                nullptr, PrepareConv, EvalConv};
// Custom operators carry no builtin code of their own, hence the -1 beside the custom name.
const TfLiteRegistration kTransposeConvBiasRegistration = {
    "Convolution2DTransposeBias", -1, "Convolution2DTransposeBias", PrepareTransposeConv,
    EvalTransposeConv};

}  // namespace impl
}  // namespace tflite
