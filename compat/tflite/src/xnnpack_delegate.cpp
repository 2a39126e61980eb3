#include "xnnpack_delegate.h"

#include <xnnpack.h>

#include <pthreadpool.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "kernels/kernel_util.h"
#include "tflite_model_generated.h"

static_assert(XNN_EXTRA_BYTES <= tflite::impl::kReadSlack,
              "buffers handed to XNNPACK need XNN_EXTRA_BYTES of slack");

namespace tflite {
namespace impl {

struct XnnpackPartitions {
  struct Partition {
    int first = 0, last = 0;  // operator indices
    xnn_runtime_t runtime = nullptr;  // on the pool (when there is one)
    xnn_runtime_t narrow = nullptr;   // on the calling thread alone; only when both paths may run
    std::vector<int> externals;  // tensor indices, which are also their external value ids
    std::vector<xnn_external_value> values;
  };
  // Made once per interpreter; its workers go to sleep at the end of each
  // partition's run rather than spin until the next.
  pthreadpool_t pool = nullptr;
  std::vector<Partition> parts;
  std::vector<bool> internal;  // per tensor

  ~XnnpackPartitions() {
    for (Partition& p : parts) {
      if (p.runtime != nullptr) xnn_delete_runtime(p.runtime);
      if (p.narrow != nullptr) xnn_delete_runtime(p.narrow);
    }
    if (pool != nullptr) pthreadpool_destroy(pool);
  }
};

void XnnpackPartitionsDeleter::operator()(XnnpackPartitions* p) const { delete p; }

namespace {

// XNNPACK gets its memory through this allocator, which counts the calls.
std::atomic<uint64_t> g_xnn_allocations{0};

void* XnnAllocate(void*, size_t size) {
  g_xnn_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size != 0 ? size : 1);
}

void* XnnReallocate(void*, void* pointer, size_t size) {
  g_xnn_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(pointer, size != 0 ? size : 1);
}

void XnnDeallocate(void*, void* pointer) { std::free(pointer); }

void* XnnAlignedAllocate(void*, size_t alignment, size_t size) {
  g_xnn_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return posix_memalign(&p, alignment, size != 0 ? size : 1) == 0 ? p : nullptr;
}

void XnnAlignedDeallocate(void*, void* pointer) { std::free(pointer); }

const xnn_allocator kXnnAllocator = {nullptr,         XnnAllocate,        XnnReallocate,
                                     XnnDeallocate,   XnnAlignedAllocate, XnnAlignedDeallocate};

// Once per process; false on processors XNNPACK does not run on.
bool XnnpackReady() {
  static const bool ready = xnn_initialize(&kXnnAllocator) == xnn_status_success;
  return ready;
}

// An operator bigger than this (its packed weights, or its window pointers)
// stays on our kernels, which need no such tables.
constexpr int64_t kMaxOperatorBytes = int64_t{256} << 20;

// Averages over more values than this stay on our kernels, which sum in
// double: XNNPACK sums in float, and over a whole feature map (10^4 values
// and more, often with a large common offset) that loses digits that the
// layers after a squeeze-and-excite gate amplify.
constexpr int64_t kMaxXnnpackAverage = 256;

// Defines operators into one XNNPACK subgraph. In a trial (`trial` set) every
// tensor that is not constant is an outside value, so that one operator can
// be tried on its own.
class Definer {
 public:
  Definer(Graph& g, xnn_subgraph_t sg, bool trial)
      : g_(g), sg_(sg), trial_(trial), ids_(g.tensors.size(), XNN_INVALID_VALUE_ID) {}

  // Per tensor, how the partition being defined uses it.
  std::vector<uint8_t> role;  // kInternal, kInput, kOutput
  enum : uint8_t { kInternal = 0, kInput = 1, kOutput = 2 };

  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }
  void Check(xnn_status s) {
    if (s != xnn_status_success) ok_ = false;
  }

  // The value of tensor t, defined on first use; `produced` when the operator
  // being defined writes it.
  uint32_t Value(int t, bool produced = false) {
    if (ids_[t] != XNN_INVALID_VALUE_ID) return ids_[t];
    const TfLiteTensor& tensor = g_.tensors[t];
    std::vector<size_t> dims;
    if (!Dims(Shape(tensor), &dims)) return XNN_INVALID_VALUE_ID;
    uint32_t id = XNN_INVALID_VALUE_ID;
    if (g_.constant[t] && !produced) {
      Check(xnn_define_tensor_value(sg_, xnn_datatype_fp32, dims.size(), dims.data(),
                                    tensor.data.data, XNN_INVALID_VALUE_ID, 0, &id));
    } else {
      uint32_t flags = 0;
      uint32_t external = XNN_INVALID_VALUE_ID;
      if (trial_) {
        flags = produced ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT;
      } else if (role[t] == kInput) {
        flags = XNN_VALUE_FLAG_EXTERNAL_INPUT;
      } else if (role[t] == kOutput) {
        flags = XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
      }
      if (flags != 0) external = static_cast<uint32_t>(t);
      Check(xnn_define_tensor_value(sg_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                    external, flags, &id));
    }
    if (ok_) ids_[t] = id;
    return ok_ ? id : XNN_INVALID_VALUE_ID;
  }

  // A value only XNNPACK sees: the output of an operator before an
  // activation applied after it.
  uint32_t Intermediate(const std::vector<int>& shape) {
    std::vector<size_t> dims;
    if (!Dims(shape, &dims)) return XNN_INVALID_VALUE_ID;
    uint32_t id = XNN_INVALID_VALUE_ID;
    Check(xnn_define_tensor_value(sg_, xnn_datatype_fp32, dims.size(), dims.data(), nullptr,
                                  XNN_INVALID_VALUE_ID, 0, &id));
    return id;
  }

  // A constant only XNNPACK sees (a zero bias): in storage the graph keeps,
  // or for a trial in storage that lives as long as this definer.
  uint32_t Zeros(int count) {
    float* data;
    if (trial_) {
      scratch_.emplace_back(static_cast<size_t>(count) + kReadSlack / sizeof(float), 0.0f);
      data = scratch_.back().data();
    } else {
      data = static_cast<float*>(g_.AllocatePersistent(sizeof(float) * count));
      std::memset(data, 0, sizeof(float) * count);
    }
    const size_t dims[1] = {static_cast<size_t>(count)};
    uint32_t id = XNN_INVALID_VALUE_ID;
    Check(xnn_define_tensor_value(sg_, xnn_datatype_fp32, 1, dims, data, XNN_INVALID_VALUE_ID, 0,
                                  &id));
    return id;
  }

  xnn_subgraph_t subgraph() const { return sg_; }

 private:
  bool Dims(const std::vector<int>& shape, std::vector<size_t>* dims) {
    if (shape.size() > XNN_MAX_TENSOR_DIMS) {
      ok_ = false;
      return false;
    }
    for (int d : shape) {
      if (d < 1) {
        ok_ = false;
        return false;
      }
      dims->push_back(static_cast<size_t>(d));
    }
    return true;
  }

  Graph& g_;
  xnn_subgraph_t sg_;
  bool trial_;
  bool ok_ = true;
  std::vector<uint32_t> ids_;
  std::vector<std::vector<float>> scratch_;
};

bool FloatTensor(const Graph& g, int t) { return t >= 0 && g.tensors[t].type == kTfLiteFloat32; }

// Padding of one spatial dimension in the explicit form XNNPACK takes.
struct Pads {
  uint32_t before = 0, after = 0;
  int out = 0;
};

bool SpatialPads(Graph& g, const Node& n, schema::Padding padding, int in, int k, int stride,
                 int dilation, Pads* p) {
  Window w;
  if (!ComputeWindow(g, n, padding, in, k, stride, dilation, &w)) return false;
  const int64_t effective = static_cast<int64_t>(k - 1) * dilation + 1;
  int64_t total = static_cast<int64_t>(w.out - 1) * stride + effective - in;
  if (total < 0) total = 0;
  p->before = static_cast<uint32_t>(w.pad_before);
  p->after = static_cast<uint32_t>(total - w.pad_before);
  p->out = w.out;
  return true;
}

// Clamp bounds of a fused activation; false for tanh, which XNNPACK cannot fuse.
bool Bounds(Graph& g, const Node& n, schema::ActivationFunctionType type, float* lo, float* hi) {
  Activation act;
  if (!GetActivation(g, n, type, &act) || act.tanh) return false;
  *lo = act.lo;
  *hi = act.hi;
  return true;
}

// The output value of a convolution, or an intermediate one when a merged
// HARD_SWISH follows it.
uint32_t ConvOutput(Definer& d, const Graph& g, const Node& n) {
  const int out = n.outputs[0];
  return n.fused_hard_swish ? d.Intermediate(Shape(g.tensors[out])) : d.Value(out, true);
}

void FinishConvOutput(Definer& d, const Node& n, uint32_t conv_out) {
  if (n.fused_hard_swish && d.ok()) {
    d.Check(xnn_define_hardswish(d.subgraph(), conv_out, d.Value(n.outputs[0], true), 0));
  }
}

bool ConstFloat(const Graph& g, const Node& n, size_t i) {
  return i < n.inputs.size() && n.inputs[i] >= 0 && g.constant[n.inputs[i]] &&
         g.tensors[n.inputs[i]].type == kTfLiteFloat32;
}

void DefineConv(Definer& d, Graph& g, const Node& n) {
  const auto* opt = n.op->builtin_options_as_Conv2DOptions();
  if (opt == nullptr || !ConstFloat(g, n, 1)) return d.Fail();
  const TfLiteTensor& in = Input(g, n, 0);
  const TfLiteTensor& filter = Input(g, n, 1);
  const int h = in.dims->data[1], w = in.dims->data[2], c = in.dims->data[3];
  const int o = filter.dims->data[0], kh = filter.dims->data[1], kw = filter.dims->data[2];
  Pads ph, pw;
  float lo, hi;
  if (!SpatialPads(g, n, opt->padding(), h, kh, opt->stride_h(), opt->dilation_h_factor(), &ph) ||
      !SpatialPads(g, n, opt->padding(), w, kw, opt->stride_w(), opt->dilation_w_factor(), &pw) ||
      !Bounds(g, n, opt->fused_activation_function(), &lo, &hi)) {
    return d.Fail();
  }
  const int64_t window_bytes = int64_t{8} * in.dims->data[0] * ph.out * pw.out * kh * kw;
  if (window_bytes > kMaxOperatorBytes ||
      int64_t{4} * NumElements(filter) > kMaxOperatorBytes) {
    return d.Fail();
  }
  const uint32_t bias = ConstFloat(g, n, 2) ? d.Value(n.inputs[2]) : d.Zeros(o);
  const uint32_t x = d.Value(n.inputs[0]), f = d.Value(n.inputs[1]);
  const uint32_t y = ConvOutput(d, g, n);
  if (!d.ok()) return;
  d.Check(xnn_define_convolution_2d(
      d.subgraph(), ph.before, pw.after, ph.after, pw.before, static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(opt->stride_h()),
      static_cast<uint32_t>(opt->stride_w()), static_cast<uint32_t>(opt->dilation_h_factor()),
      static_cast<uint32_t>(opt->dilation_w_factor()), 1, static_cast<size_t>(c),
      static_cast<size_t>(o), lo, hi, x, f, bias, y, 0));
  FinishConvOutput(d, n, y);
}

void DefineDepthwise(Definer& d, Graph& g, const Node& n) {
  const auto* opt = n.op->builtin_options_as_DepthwiseConv2DOptions();
  if (opt == nullptr || !ConstFloat(g, n, 1)) return d.Fail();
  const TfLiteTensor& in = Input(g, n, 0);
  const TfLiteTensor& filter = Input(g, n, 1);
  const int h = in.dims->data[1], w = in.dims->data[2], c = in.dims->data[3];
  const int kh = filter.dims->data[1], kw = filter.dims->data[2], oc = filter.dims->data[3];
  Pads ph, pw;
  float lo, hi;
  if (!SpatialPads(g, n, opt->padding(), h, kh, opt->stride_h(), opt->dilation_h_factor(), &ph) ||
      !SpatialPads(g, n, opt->padding(), w, kw, opt->stride_w(), opt->dilation_w_factor(), &pw) ||
      !Bounds(g, n, opt->fused_activation_function(), &lo, &hi)) {
    return d.Fail();
  }
  const int64_t window_bytes = int64_t{8} * in.dims->data[0] * ph.out * pw.out * kh * kw;
  if (window_bytes > kMaxOperatorBytes ||
      int64_t{4} * NumElements(filter) > kMaxOperatorBytes) {
    return d.Fail();
  }
  const uint32_t bias = ConstFloat(g, n, 2) ? d.Value(n.inputs[2]) : d.Zeros(oc);
  const uint32_t x = d.Value(n.inputs[0]), f = d.Value(n.inputs[1]);
  const uint32_t y = ConvOutput(d, g, n);
  if (!d.ok()) return;
  d.Check(xnn_define_depthwise_convolution_2d(
      d.subgraph(), ph.before, pw.after, ph.after, pw.before, static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(opt->stride_h()),
      static_cast<uint32_t>(opt->stride_w()), static_cast<uint32_t>(opt->dilation_h_factor()),
      static_cast<uint32_t>(opt->dilation_w_factor()), static_cast<uint32_t>(oc / c),
      static_cast<size_t>(c), lo, hi, x, f, bias, y, 0));
  FinishConvOutput(d, n, y);
}

// Convolution2DTransposeBias: padding (1 SAME, 2 VALID), stride width and
// stride height as little-endian int32 custom options.
void DefineTransposeConv(Definer& d, Graph& g, const Node& n) {
  auto* opts = n.op->custom_options();
  if (opts == nullptr || opts->size() != 12 || !ConstFloat(g, n, 1) || !ConstFloat(g, n, 2)) {
    return d.Fail();
  }
  int32_t v[3];
  for (int i = 0; i < 3; ++i) {
    const uint8_t* p = opts->data() + 4 * i;
    v[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
  }
  const TfLiteTensor& in = Input(g, n, 0);
  const TfLiteTensor& wt = Input(g, n, 1);
  const TfLiteTensor& out = Output(g, n, 0);
  const int ih = in.dims->data[1], iw = in.dims->data[2], ic = in.dims->data[3];
  const int oc = wt.dims->data[0], kh = wt.dims->data[1], kw = wt.dims->data[2];
  const int oh = out.dims->data[1], ow = out.dims->data[2];
  const int sw = v[1], sh = v[2];
  // Output o + pad_before = i * stride + k; what the window overhangs the
  // output is padding, what it falls short is adjustment.
  const int64_t th = static_cast<int64_t>(ih - 1) * sh + kh - oh;
  const int64_t tw = static_cast<int64_t>(iw - 1) * sw + kw - ow;
  const uint32_t pt = th > 0 ? static_cast<uint32_t>(th / 2) : 0;
  const uint32_t pl = tw > 0 ? static_cast<uint32_t>(tw / 2) : 0;
  const uint32_t pb = th > 0 ? static_cast<uint32_t>(th - th / 2) : 0;
  const uint32_t pr = tw > 0 ? static_cast<uint32_t>(tw - tw / 2) : 0;
  const uint32_t adj_h = th < 0 ? static_cast<uint32_t>(-th) : 0;
  const uint32_t adj_w = tw < 0 ? static_cast<uint32_t>(-tw) : 0;
  if (adj_h >= static_cast<uint32_t>(sh) || adj_w >= static_cast<uint32_t>(sw) ||
      int64_t{8} * in.dims->data[0] * oh * ow * kh * kw > kMaxOperatorBytes) {
    return d.Fail();
  }
  const uint32_t x = d.Value(n.inputs[0]), f = d.Value(n.inputs[1]), b = d.Value(n.inputs[2]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(xnn_define_deconvolution_2d(
      d.subgraph(), pt, pr, pb, pl, adj_h, adj_w, static_cast<uint32_t>(kh),
      static_cast<uint32_t>(kw), static_cast<uint32_t>(sh), static_cast<uint32_t>(sw), 1, 1, 1,
      static_cast<size_t>(ic), static_cast<size_t>(oc), -INFINITY, INFINITY, x, f, b, y, 0));
}

void DefineBinary(Definer& d, Graph& g, const Node& n, bool mul) {
  schema::ActivationFunctionType act = schema::ActivationFunctionType_NONE;
  if (mul) {
    if (auto* o = n.op->builtin_options_as_MulOptions()) act = o->fused_activation_function();
  } else {
    if (auto* o = n.op->builtin_options_as_AddOptions()) act = o->fused_activation_function();
  }
  float lo, hi;
  if (!FloatTensor(g, n.inputs[1]) || !Bounds(g, n, act, &lo, &hi)) return d.Fail();
  const uint32_t a = d.Value(n.inputs[0]), b = d.Value(n.inputs[1]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(mul ? xnn_define_multiply2(d.subgraph(), lo, hi, a, b, y, 0)
              : xnn_define_add2(d.subgraph(), lo, hi, a, b, y, 0));
}

void DefinePool(Definer& d, Graph& g, const Node& n, bool max) {
  const auto* opt = n.op->builtin_options_as_Pool2DOptions();
  if (opt == nullptr) return d.Fail();
  const TfLiteTensor& in = Input(g, n, 0);
  const int h = in.dims->data[1], w = in.dims->data[2];
  const int fh = opt->filter_height(), fw = opt->filter_width();
  Pads ph, pw;
  float lo, hi;
  if (!SpatialPads(g, n, opt->padding(), h, fh, opt->stride_h(), 1, &ph) ||
      !SpatialPads(g, n, opt->padding(), w, fw, opt->stride_w(), 1, &pw) ||
      !Bounds(g, n, opt->fused_activation_function(), &lo, &hi) ||
      int64_t{8} * in.dims->data[0] * ph.out * pw.out * fh * fw > kMaxOperatorBytes) {
    return d.Fail();
  }
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  if (!max && static_cast<int64_t>(std::min(fh, h)) * std::min(fw, w) > kMaxXnnpackAverage) {
    return d.Fail();
  }
  const bool whole = ph.out == 1 && pw.out == 1 && ph.before + ph.after == 0 &&
                     pw.before + pw.after == 0 && fh >= h && fw >= w;
  if (!max && whole) {
    d.Check(xnn_define_global_average_pooling_2d(d.subgraph(), lo, hi, x, y, 0));
  } else if (max) {
    d.Check(xnn_define_max_pooling_2d(d.subgraph(), ph.before, pw.after, ph.after, pw.before,
                                      static_cast<uint32_t>(fh), static_cast<uint32_t>(fw),
                                      static_cast<uint32_t>(opt->stride_h()),
                                      static_cast<uint32_t>(opt->stride_w()), 1, 1, lo, hi, x, y,
                                      0));
  } else {
    d.Check(xnn_define_average_pooling_2d(d.subgraph(), ph.before, pw.after, ph.after, pw.before,
                                          static_cast<uint32_t>(fh), static_cast<uint32_t>(fw),
                                          static_cast<uint32_t>(opt->stride_h()),
                                          static_cast<uint32_t>(opt->stride_w()), lo, hi, x, y, 0));
  }
}

// MEAN over the two spatial axes of an NHWC tensor, dimensions kept: a
// global average pool. Other reductions stay on our kernels.
void DefineMean(Definer& d, Graph& g, const Node& n) {
  const auto* opt = n.op->builtin_options_as_ReducerOptions();
  const TfLiteTensor& in = Input(g, n, 0);
  if (opt == nullptr || !opt->keep_dims() || in.dims->size != 4 || n.inputs.size() < 2 ||
      n.inputs[1] < 0 || !g.constant[n.inputs[1]]) {
    return d.Fail();
  }
  const TfLiteTensor& axes = Input(g, n, 1);
  bool h = false, w = false;
  for (int64_t i = 0; i < NumElements(axes); ++i) {
    const int a = axes.data.i32[i] < 0 ? axes.data.i32[i] + 4 : axes.data.i32[i];
    if (a == 1) {
      h = true;
    } else if (a == 2) {
      w = true;
    } else {
      return d.Fail();
    }
  }
  if (!h || !w ||
      static_cast<int64_t>(in.dims->data[1]) * in.dims->data[2] > kMaxXnnpackAverage) {
    return d.Fail();
  }
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(xnn_define_global_average_pooling_2d(d.subgraph(), -INFINITY, INFINITY, x, y, 0));
}

void DefineResize(Definer& d, Graph& g, const Node& n) {
  const auto* opt = n.op->builtin_options_as_ResizeBilinearOptions();
  const TfLiteTensor& out = Output(g, n, 0);
  uint32_t flags = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
  if (opt != nullptr && opt->align_corners()) flags = XNN_FLAG_ALIGN_CORNERS;
  if (opt != nullptr && opt->half_pixel_centers()) flags = 0;
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(xnn_define_static_resize_bilinear_2d(d.subgraph(), static_cast<size_t>(out.dims->data[1]),
                                               static_cast<size_t>(out.dims->data[2]), x, y,
                                               flags));
}

void DefinePad(Definer& d, Graph& g, const Node& n) {
  const TfLiteTensor& in = Input(g, n, 0);
  const TfLiteTensor& pads = Input(g, n, 1);
  const int rank = in.dims->size;
  if (rank > XNN_MAX_TENSOR_DIMS || NumElements(pads) != 2 * rank) return d.Fail();
  size_t before[XNN_MAX_TENSOR_DIMS] = {}, after[XNN_MAX_TENSOR_DIMS] = {};
  for (int k = 0; k < rank; ++k) {
    before[k] = static_cast<size_t>(pads.data.i32[2 * k]);
    after[k] = static_cast<size_t>(pads.data.i32[2 * k + 1]);
  }
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(xnn_define_static_constant_pad(d.subgraph(), before, after, 0.0f, x, y, 0));
}

void DefineReshape(Definer& d, Graph& g, const Node& n) {
  const std::vector<int> shape = Shape(Output(g, n, 0));
  if (shape.empty() || shape.size() > XNN_MAX_TENSOR_DIMS) return d.Fail();
  size_t dims[XNN_MAX_TENSOR_DIMS];
  for (size_t k = 0; k < shape.size(); ++k) dims[k] = static_cast<size_t>(shape[k]);
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  d.Check(xnn_define_static_reshape(d.subgraph(), shape.size(), dims, x, y, 0));
}

void DefineUnary(Definer& d, const Node& n, int code) {
  const uint32_t x = d.Value(n.inputs[0]);
  const uint32_t y = d.Value(n.outputs[0], true);
  if (!d.ok()) return;
  switch (code) {
    case schema::BuiltinOperator_RELU:
      d.Check(xnn_define_clamp(d.subgraph(), 0.0f, INFINITY, x, y, 0));
      break;
    case schema::BuiltinOperator_LOGISTIC:
      d.Check(xnn_define_sigmoid(d.subgraph(), x, y, 0));
      break;
    default:
      d.Check(xnn_define_hardswish(d.subgraph(), x, y, 0));
      break;
  }
}

// Defines operator n; false when XNNPACK has no equivalent here.
bool DefineNode(Definer& d, Graph& g, const Node& n) {
  // Every value XNNPACK sees is float32; integer inputs are read here as
  // constants (axes, sizes, paddings, shapes).
  if (n.outputs.size() != 1 || !FloatTensor(g, n.outputs[0]) || n.inputs.empty() ||
      !FloatTensor(g, n.inputs[0])) {
    return false;
  }
  const int code = n.reg->builtin_code;
  switch (code) {
    case schema::BuiltinOperator_CONV_2D: DefineConv(d, g, n); break;
    case schema::BuiltinOperator_DEPTHWISE_CONV_2D: DefineDepthwise(d, g, n); break;
    case schema::BuiltinOperator_ADD: DefineBinary(d, g, n, false); break;
    case schema::BuiltinOperator_MUL: DefineBinary(d, g, n, true); break;
    case schema::BuiltinOperator_AVERAGE_POOL_2D: DefinePool(d, g, n, false); break;
    case schema::BuiltinOperator_MAX_POOL_2D: DefinePool(d, g, n, true); break;
    case schema::BuiltinOperator_MEAN: DefineMean(d, g, n); break;
    case schema::BuiltinOperator_RESIZE_BILINEAR: DefineResize(d, g, n); break;
    case schema::BuiltinOperator_PAD: DefinePad(d, g, n); break;
    case schema::BuiltinOperator_RESHAPE: DefineReshape(d, g, n); break;
    case schema::BuiltinOperator_RELU:
    case schema::BuiltinOperator_LOGISTIC:
    case schema::BuiltinOperator_HARD_SWISH: DefineUnary(d, n, code); break;
    case -1:
      if (n.reg->custom_name != nullptr &&
          std::strcmp(n.reg->custom_name, "Convolution2DTransposeBias") == 0) {
        DefineTransposeConv(d, g, n);
        break;
      }
      return false;
    default:
      // CONCATENATION and DEQUANTIZE of tensors that are not constant: the
      // subgraph interface of the XNNPACK this layer builds on has no
      // concatenation, and float16 activations do not occur.
      return false;
  }
  return d.ok();
}

// Whether XNNPACK takes operator n on its own, defined in a throwaway subgraph.
bool Accepts(Graph& g, const Node& n) {
  xnn_subgraph_t sg = nullptr;
  if (xnn_create_subgraph(static_cast<uint32_t>(g.tensors.size()), 0, &sg) != xnn_status_success) {
    return false;
  }
  Definer d(g, sg, true);
  const bool ok = DefineNode(d, g, n);
  xnn_delete_subgraph(sg);
  return ok;
}

// Defines partition `part` and makes a runtime of it on `pool` (null: the
// calling thread); false when XNNPACK refuses it. `role` gets how the
// partition uses each tensor, `externals` the tensors it exchanges with the
// arena.
bool DefineAndCreate(Graph& g, const XnnpackPartitions::Partition& part, const std::vector<bool>& inside,
                     const std::vector<bool>& produced, const std::vector<bool>& read_inside,
                     const std::vector<bool>& read_outside, pthreadpool_t pool, xnn_runtime_t* runtime,
                     std::vector<uint8_t>* role, std::vector<int>* externals) {
  const int num_tensors = static_cast<int>(g.tensors.size());
  xnn_subgraph_t sg = nullptr;
  if (xnn_create_subgraph(static_cast<uint32_t>(num_tensors), 0, &sg) != xnn_status_success) {
    return false;
  }
  Definer d(g, sg, false);
  d.role.assign(num_tensors, Definer::kInternal);
  externals->clear();
  // A tensor written inside and read outside, or read by nobody (XNNPACK
  // gives a value no memory when no operator of its own reads it), is an
  // outside value in the arena.
  for (int t = 0; t < num_tensors; ++t) {
    if (produced[t] && (read_outside[t] || !read_inside[t])) {
      d.role[t] = Definer::kOutput;
      externals->push_back(t);
    } else if (read_inside[t] && !produced[t] && !g.constant[t]) {
      d.role[t] = Definer::kInput;
      externals->push_back(t);
    }
  }
  bool ok = true;
  for (int k = part.first; ok && k <= part.last; ++k) {
    const Node& n = g.nodes[k];
    if (!n.folded && inside[k]) ok = DefineNode(d, g, n);
  }
  // With a pool its workers yield once the partition has run, so that they
  // do not spin through our kernels' operators or other programs' work.
  const uint32_t flags = pool != nullptr ? XNN_FLAG_YIELD_WORKERS : 0;
  if (ok) ok = xnn_create_runtime_v2(sg, pool, flags, runtime) == xnn_status_success;
  xnn_delete_subgraph(sg);
  *role = std::move(d.role);
  return ok;
}

// Makes the runtimes of partition `part` (also one for the calling thread
// alone when both paths may run); false when XNNPACK refuses it (its
// operators then stay on our kernels).
bool MakeRuntime(Graph& g, XnnpackPartitions& xp, XnnpackPartitions::Partition& part,
                 const std::vector<bool>& inside) {
  const int num_tensors = static_cast<int>(g.tensors.size());
  std::vector<bool> produced(num_tensors, false), read_inside(num_tensors, false),
      read_outside(num_tensors, false);
  for (const Node& n : g.nodes) {
    if (n.folded) continue;
    const bool in_part = n.index >= part.first && n.index <= part.last && inside[n.index];
    for (int v : n.inputs) {
      if (v < 0) continue;
      (in_part ? read_inside : read_outside)[v] = true;
    }
    if (in_part) {
      for (int v : n.outputs) produced[v] = true;
    }
  }
  for (int v : g.outputs) read_outside[v] = true;

  std::vector<uint8_t> role;
  std::vector<int> externals;
  xnn_runtime_t runtime = nullptr, narrow = nullptr;
  if (!DefineAndCreate(g, part, inside, produced, read_inside, read_outside, xp.pool, &runtime, &role,
                       &externals)) {
    return false;
  }
  if (g.both_paths && xp.pool != nullptr) {
    std::vector<uint8_t> narrow_role;
    std::vector<int> narrow_externals;
    if (!DefineAndCreate(g, part, inside, produced, read_inside, read_outside, nullptr, &narrow, &narrow_role,
                         &narrow_externals)) {
      xnn_delete_runtime(runtime);
      return false;
    }
  }
  part.runtime = runtime;
  part.narrow = narrow;
  part.externals = std::move(externals);
  part.values.resize(part.externals.size());
  for (int t = 0; t < num_tensors; ++t) {
    if (role[t] == Definer::kInternal && produced[t]) xp.internal[t] = true;
  }
  return true;
}

}  // namespace

TfLiteStatus DelegateToXnnpack(Graph& g) {
  if (!g.use_xnnpack || g.xnnpack != nullptr || !XnnpackReady()) return kTfLiteOk;
  try {
    std::vector<bool> inside(g.nodes.size(), false);
    std::vector<std::pair<int, int>> runs;
    int open = -1, last = -1;
    for (const Node& n : g.nodes) {
      if (n.folded) continue;
      if (Accepts(g, n)) {
        inside[n.index] = true;
        if (open < 0) open = n.index;
        last = n.index;
      } else if (open >= 0) {
        runs.emplace_back(open, last);
        open = -1;
      }
    }
    if (open >= 0) runs.emplace_back(open, last);
    if (runs.empty()) return kTfLiteOk;

    std::unique_ptr<XnnpackPartitions, XnnpackPartitionsDeleter> xp(new XnnpackPartitions);
    xp->internal.assign(g.tensors.size(), false);
    if (g.num_threads > 1) {
      xp->pool = pthreadpool_create(static_cast<size_t>(g.num_threads));
      if (xp->pool == nullptr) throw std::bad_alloc();
    }
    for (const auto& [first, end] : runs) {
      XnnpackPartitions::Partition part;
      part.first = first;
      part.last = end;
      if (!MakeRuntime(g, *xp, part, inside)) continue;
      const int index = static_cast<int>(xp->parts.size());
      xp->parts.push_back(std::move(part));
      for (int k = first; k <= end; ++k) {
        Node& n = g.nodes[k];
        if (n.folded || !inside[k]) continue;
        n.partition = index;
        // Our kernel's packed weights are needed only if it may still run.
        if (!g.both_paths) n.data.reset();
      }
    }
    if (xp->parts.empty()) return kTfLiteOk;
    g.xnnpack = std::move(xp);
  } catch (const std::bad_alloc&) {
    g.Error("AllocateTensors: out of memory while handing operators to XNNPACK");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

bool XnnpackInsidePartition(const Graph& g, int t) { return g.xnnpack != nullptr && g.xnnpack->internal[t]; }

bool XnnpackInternal(const Graph& g, int t) {
  // When our kernels may run the partition's operators, they need the data.
  return !g.both_paths && XnnpackInsidePartition(g, t);
}

void XnnpackSpan(const Graph& g, int p, int* first, int* last) {
  *first = g.xnnpack->parts[p].first;
  *last = g.xnnpack->parts[p].last;
}

int XnnpackPartitionCount(const Graph& g) {
  return g.xnnpack == nullptr ? 0 : static_cast<int>(g.xnnpack->parts.size());
}

TfLiteStatus SetUpXnnpack(Graph& g) {
  if (g.xnnpack == nullptr) return kTfLiteOk;
  for (XnnpackPartitions::Partition& p : g.xnnpack->parts) {
    for (size_t i = 0; i < p.externals.size(); ++i) {
      p.values[i].id = static_cast<uint32_t>(p.externals[i]);
      p.values[i].data = g.tensors[p.externals[i]].data.data;
    }
    for (xnn_runtime_t r : {p.runtime, p.narrow}) {
      if (r != nullptr && xnn_setup_runtime(r, p.values.size(), p.values.data()) != xnn_status_success) {
        g.Error("AllocateTensors: XNNPACK refused the tensors of operators %d to %d", p.first, p.last);
        return kTfLiteError;
      }
    }
  }
  return kTfLiteOk;
}

TfLiteStatus RunXnnpackPartition(Graph& g, int p, bool wide) {
  const XnnpackPartitions::Partition& part = g.xnnpack->parts[p];
  xnn_runtime_t runtime = !wide && part.narrow != nullptr ? part.narrow : part.runtime;
  if (xnn_invoke_runtime(runtime) != xnn_status_success) {
    g.Error("Invoke: XNNPACK failed on operators %d to %d", part.first, part.last);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

uint64_t XnnpackAllocationCount() { return g_xnn_allocations.load(std::memory_order_relaxed); }

}  // namespace impl
}  // namespace tflite
