#include "tflite_kernel_cases.h"

#include <random>

namespace tflite_testing {
namespace {

std::vector<float> Random(size_t n, uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

size_t Count(const std::vector<int>& s) {
  size_t n = 1;
  for (int d : s) n *= static_cast<size_t>(d);
  return n;
}

// One operator over model inputs `in_shapes` plus constant tensors `consts`;
// one output whose declared shape the interpreter recomputes.
struct Builder {
  ModelSpec spec;
  OpSpec op;
  uint32_t seed = 1;

  Builder(const std::string& name) { op.op = name; }
  Builder& Input(const std::vector<int>& shape) {
    int t = spec.AddTensor({"input" + std::to_string(spec.inputs.size()), shape});
    spec.inputs.push_back(t);
    op.inputs.push_back(t);
    return *this;
  }
  Builder& Const(const std::string& name, const std::vector<int>& shape, float scale = 1.0f,
                 TfLiteType type = kTfLiteFloat32) {
    TensorSpec t{name, shape, type};
    t.data = Random(Count(shape), seed++, scale);
    op.inputs.push_back(spec.AddTensor(t));
    return *this;
  }
  Builder& Ints(const std::string& name, const std::vector<int>& shape,
                const std::vector<int32_t>& values) {
    TensorSpec t{name, shape, kTfLiteInt32};
    t.ints = values;
    op.inputs.push_back(spec.AddTensor(t));
    return *this;
  }
  Builder& Omit() {
    op.inputs.push_back(-1);
    return *this;
  }
  ModelSpec Done(const std::vector<int>& out_shape = {1}) {
    int out = spec.AddTensor({"output", out_shape});
    op.outputs = {out};
    spec.outputs = {out};
    spec.ops.push_back(op);
    return spec;
  }
};

OpOptions Opt(const std::string& padding, int stride, const std::string& act = "NONE",
              int dilation = 1) {
  OpOptions o;
  o.padding = padding;
  o.stride_w = o.stride_h = stride;
  o.dilation_w = o.dilation_h = dilation;
  o.activation = act;
  return o;
}

}  // namespace

std::vector<KernelCase> KernelCases() {
  std::vector<KernelCase> cases;
  auto add = [&](const std::string& name, ModelSpec spec) { cases.push_back({name, std::move(spec)}); };

  // CONV_2D: both paddings, strides 1 and 2, a dilation, every activation,
  // several weight panels with a remainder, no bias, batch 2.
  for (const char* pad : {"SAME", "VALID"}) {
    for (int stride : {1, 2}) {
      Builder b("CONV_2D");
      b.op.options = Opt(pad, stride);
      add(std::string("conv_") + pad + "_s" + std::to_string(stride),
          b.Input({1, 7, 9, 3}).Const("filter", {5, 3, 3, 3}).Const("bias", {5}).Done());
    }
  }
  for (const char* act : {"RELU", "RELU_N1_TO_1", "RELU6", "TANH"}) {
    Builder b("CONV_2D");
    b.op.options = Opt("SAME", 1, act);
    add(std::string("conv_act_") + act,
        b.Input({1, 6, 5, 4}).Const("filter", {3, 3, 3, 4}).Const("bias", {3}).Done());
  }
  {
    Builder b("CONV_2D");
    b.op.options = Opt("SAME", 1, "NONE", 2);
    add("conv_dilation2", b.Input({1, 9, 8, 3}).Const("filter", {4, 3, 3, 3}).Const("bias", {4}).Done());
  }
  {
    Builder b("CONV_2D");
    b.op.options = Opt("VALID", 2, "RELU", 1);
    b.op.options.dilation_h = 2;
    add("conv_dilation_h2_valid_s2",
        b.Input({1, 11, 10, 2}).Const("filter", {3, 3, 2, 2}).Const("bias", {3}).Done());
  }
  {
    Builder b("CONV_2D");
    b.op.options = Opt("SAME", 1);
    add("conv_1x1_panels_no_bias",
        b.Input({2, 5, 4, 20}).Const("filter", {37, 1, 1, 20}).Omit().Done());
  }
  {
    Builder b("CONV_2D");
    b.op.options = Opt("SAME", 2, "RELU6");
    b.op.options.stride_h = 1;
    add("conv_5x5_stride_w2", b.Input({1, 8, 9, 6}).Const("filter", {18, 5, 5, 6}).Const("bias", {18}).Done());
  }

  // A RELU after a convolution or an ADD, and a HARD_SWISH after a
  // convolution, are merged into it, unless the intermediate tensor is read
  // elsewhere too.
  for (bool shared : {false, true}) {
    for (const char* first : {"CONV_2D", "ADD", "CONV_2D+HARD_SWISH", "DEPTHWISE_CONV_2D+HARD_SWISH"}) {
      const std::string pair = first;
      const std::string second = pair.find('+') != std::string::npos ? pair.substr(pair.find('+') + 1) : "RELU";
      const std::string op = pair.substr(0, pair.find('+'));
      ModelSpec s;
      int in = s.AddTensor({"input0", {1, 5, 5, 4}});
      TensorSpec w{"filter", op == "DEPTHWISE_CONV_2D" ? std::vector<int>{1, 3, 3, 4}
                                                        : std::vector<int>{4, 3, 3, 4}};
      w.data = Random(op == "DEPTHWISE_CONV_2D" ? 36 : 144, 51, 2.0f);
      int wt = s.AddTensor(w);
      int mid = s.AddTensor({"mid", {1, 5, 5, 4}});
      int out = s.AddTensor({"output", {1, 5, 5, 4}});
      if (op != "ADD") {
        s.ops.push_back({op, {in, wt, -1}, {mid}});
      } else {
        TensorSpec c{"c", {4}};
        c.data = Random(4, 52);
        int ct = s.AddTensor(c);
        s.ops.push_back({"ADD", {in, ct}, {mid}});
      }
      s.ops.push_back({second, {mid}, {out}});
      s.inputs = {in};
      s.outputs = shared ? std::vector<int>{out, mid} : std::vector<int>{out};
      add(op + "_" + second + (shared ? "_shared" : "_merged"), s);
    }
  }

  // DEPTHWISE_CONV_2D: multipliers 1 and 2, both paddings, stride 2, dilation.
  for (const char* pad : {"SAME", "VALID"}) {
    for (int stride : {1, 2}) {
      for (int mult : {1, 2}) {
        Builder b("DEPTHWISE_CONV_2D");
        b.op.options = Opt(pad, stride);
        b.op.options.depth_multiplier = mult;
        add(std::string("depthwise_") + pad + "_s" + std::to_string(stride) + "_m" +
                std::to_string(mult),
            b.Input({1, 7, 8, 11}).Const("filter", {1, 3, 3, 11 * mult}).Const("bias", {11 * mult}).Done());
      }
    }
  }
  for (const char* act : {"RELU", "RELU6", "RELU_N1_TO_1", "TANH"}) {
    Builder b("DEPTHWISE_CONV_2D");
    b.op.options = Opt("SAME", 1, act, 2);
    add(std::string("depthwise_dilation2_") + act,
        b.Input({1, 9, 9, 16}).Const("filter", {1, 3, 3, 16}).Const("bias", {16}).Done());
  }
  {
    Builder b("DEPTHWISE_CONV_2D");
    b.op.options = Opt("SAME", 2);
    add("depthwise_5x5_no_bias", b.Input({2, 10, 9, 24}).Const("filter", {1, 5, 5, 24}).Omit().Done());
  }

  // Pools: both paddings, strides 1 and 2, a fused activation.
  for (const char* op : {"AVERAGE_POOL_2D", "MAX_POOL_2D"}) {
    for (const char* pad : {"SAME", "VALID"}) {
      for (int stride : {1, 2}) {
        Builder b(op);
        b.op.options = Opt(pad, stride, stride == 2 ? "RELU" : "NONE");
        b.op.options.filter_w = 3;
        b.op.options.filter_h = 2;
        add(std::string(op) + "_" + pad + "_s" + std::to_string(stride), b.Input({1, 7, 8, 5}).Done());
      }
    }
  }

  // ADD and MUL: equal shapes, broadcasting, scalars, activations.
  struct Shapes {
    const char* name;
    std::vector<int> a, b;
  };
  const Shapes shapes[] = {{"same", {1, 4, 5, 3}, {1, 4, 5, 3}},
                           {"channel", {1, 4, 5, 3}, {3}},
                           {"excite", {1, 4, 5, 6}, {1, 1, 1, 6}},
                           {"both", {2, 1, 5, 3}, {1, 4, 1, 3}},
                           {"scalar", {1, 3, 3, 2}, {1}},
                           {"scalar_first", {1}, {2, 3}}};
  for (const char* op : {"ADD", "MUL"}) {
    for (const Shapes& s : shapes) {
      Builder b(op);
      add(std::string(op) + "_" + s.name, b.Input(s.a).Input(s.b).Done());
    }
    for (const char* act : {"RELU", "RELU_N1_TO_1", "RELU6", "TANH"}) {
      Builder b(op);
      b.op.options.activation = act;
      add(std::string(op) + "_" + act, b.Input({2, 3, 4}).Const("c", {4}, 3.0f).Done());
    }
  }

  // CONCATENATION: several axes, a negative one, an activation.
  {
    Builder b("CONCATENATION");
    b.op.options.axis = 3;
    add("concat_axis3", b.Input({1, 2, 3, 4}).Input({1, 2, 3, 1}).Input({1, 2, 3, 2}).Done());
  }
  {
    Builder b("CONCATENATION");
    b.op.options.axis = 1;
    b.op.options.activation = "RELU6";
    add("concat_axis1_relu6", b.Input({1, 2, 3}).Const("c", {1, 4, 3}, 8.0f).Done());
  }
  {
    Builder b("CONCATENATION");
    b.op.options.axis = -2;
    add("concat_axis_neg2", b.Input({2, 3, 2}).Input({2, 1, 2}).Done());
  }

  // Unary operators over a wide range of values.
  for (const char* op : {"RELU", "LOGISTIC", "HARD_SWISH"}) {
    Builder b(op);
    add(std::string(op), b.Input({1, 5, 6, 7}).Done());
  }

  // DEQUANTIZE of float16 weights, feeding an ADD.
  {
    ModelSpec s;
    int in = s.AddTensor({"input0", {1, 3, 4}});
    TensorSpec w{"weights_f16", {1, 3, 4}, kTfLiteFloat16};
    w.data = Random(12, 99, 4.0f);
    int wt = s.AddTensor(w);
    int wf = s.AddTensor({"weights", {1, 3, 4}});
    int out = s.AddTensor({"output", {1, 3, 4}});
    s.ops.push_back({"DEQUANTIZE", {wt}, {wf}});
    s.ops.push_back({"ADD", {in, wf}, {out}});
    s.inputs = {in};
    s.outputs = {out};
    add("dequantize_fp16", s);
  }

  // MEAN: spatial with and without kept dimensions, last axis, outer axes.
  struct Axes {
    const char* name;
    std::vector<int32_t> axes;
    bool keep;
  };
  for (const Axes& a : {Axes{"hw_keep", {1, 2}, true}, Axes{"hw", {1, 2}, false},
                        Axes{"last", {-1}, false}, Axes{"outer_keep", {0, 3}, true}}) {
    Builder b("MEAN");
    b.op.options.keep_dims = a.keep;
    add(std::string("mean_") + a.name,
        b.Input({2, 4, 5, 3}).Ints("axis", {static_cast<int>(a.axes.size())}, a.axes).Done());
  }

  // Whole-map averages of a large feature map (summed in double; the
  // reductions test feeds them values with a large common offset).
  {
    Builder b("MEAN");
    b.op.options.keep_dims = true;
    add("mean_map_128x128x16", b.Input({1, 128, 128, 16}).Ints("axis", {2}, {1, 2}).Done());
  }
  {
    Builder b("AVERAGE_POOL_2D");
    b.op.options = Opt("VALID", 128);
    b.op.options.filter_w = b.op.options.filter_h = 128;
    add("average_pool_map_128x128x16", b.Input({1, 128, 128, 16}).Done());
  }

  // PAD.
  {
    Builder b("PAD");
    add("pad_4d", b.Input({1, 3, 4, 2}).Ints("paddings", {4, 2}, {0, 0, 1, 2, 0, 3, 1, 0}).Done());
  }
  {
    Builder b("PAD");
    add("pad_2d", b.Input({3, 2}).Ints("paddings", {2, 2}, {2, 0, 1, 1}).Done());
  }

  // RESHAPE from options and from a shape tensor.
  {
    Builder b("RESHAPE");
    b.op.options.new_shape = {1, -1, 4};
    add("reshape_options", b.Input({1, 2, 3, 4}).Done({1, 6, 4}));
  }
  {
    Builder b("RESHAPE");
    add("reshape_shape_tensor", b.Input({1, 4, 3}).Ints("shape", {2}, {3, 4}).Done({3, 4}));
  }

  // RESIZE_BILINEAR: up and down, all three sampling modes.
  struct Resize {
    const char* name;
    bool align, half;
  };
  for (const Resize& r : {Resize{"plain", false, false}, Resize{"align_corners", true, false},
                          Resize{"half_pixel", false, true}}) {
    {
      Builder b("RESIZE_BILINEAR");
      b.op.options.align_corners = r.align;
      b.op.options.half_pixel_centers = r.half;
      add(std::string("resize_up_") + r.name, b.Input({1, 3, 5, 2}).Ints("size", {2}, {7, 8}).Done());
    }
    {
      Builder b("RESIZE_BILINEAR");
      b.op.options.align_corners = r.align;
      b.op.options.half_pixel_centers = r.half;
      add(std::string("resize_down_") + r.name, b.Input({2, 8, 9, 3}).Ints("size", {2}, {3, 5}).Done());
    }
  }

  // Convolution2DTransposeBias: the segmentation models' form and others.
  struct Transpose {
    const char* name;
    int padding, stride, k, out_c;
  };
  for (const Transpose& t : {Transpose{"same_s2_k2", 1, 2, 2, 1}, Transpose{"same_s2_k3", 1, 2, 3, 3},
                             Transpose{"valid_s2_k3", 2, 2, 3, 2}, Transpose{"same_s1_k3", 1, 1, 3, 4},
                             Transpose{"same_s3_k2", 1, 3, 2, 2}}) {
    Builder b("Convolution2DTransposeBias");
    b.op.custom_options = TransposeConvOptions(t.padding, t.stride, t.stride);
    add(std::string("transpose_conv_") + t.name,
        b.Input({1, 4, 5, 6}).Const("weights", {t.out_c, t.k, t.k, 6}).Const("bias", {t.out_c}).Done());
  }
  return cases;
}

}  // namespace tflite_testing
