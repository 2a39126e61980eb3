// The innermost loops of convolutions, in one build for processors with
// AVX2 and FMA and one portable build; the right one is picked at run time.
// Each output element is always computed by the same sequence of operations,
// whatever tile or thread it falls in, so results do not depend on the
// thread count.
#ifndef KESTOV_COMPAT_TFLITE_CPU_KERNELS_H
#define KESTOV_COMPAT_TFLITE_CPU_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace tflite {
namespace impl {

constexpr int kGemmMr = 6;   // output pixels per tile
constexpr int kGemmNr = 16;  // output channels per packed weight panel

// One tile of an indirect convolution:
//   c[i][j] = clamp(bias[j] + sum_s sum_k a[s * kGemmMr + i][k] * w[(s * kc + k) * kGemmNr + j])
// for i < mr, j < nr. `a` holds ks groups of kGemmMr row pointers (rows past
// mr repeat a valid row); `w` is one packed panel; `bias` has kGemmNr entries.
struct IgemmArgs {
  int mr, nr, ks, kc;
  const float* const* a;
  const float* w;
  const float* bias;
  float* c;
  ptrdiff_t c_stride;  // floats between output rows
  float lo, hi;
};

// Depthwise convolution with depth multiplier 1 for output rows [oy0, oy1)
// of one image, NHWC. Weights [kh][kw][c], bias [c].
struct DepthwiseArgs {
  const float* in;
  const float* w;
  const float* bias;
  float* out;
  int in_h, in_w, channels;
  int out_w;
  int kh, kw, stride_h, stride_w, dil_h, dil_w, pad_top, pad_left;
  float lo, hi;
};

struct CpuKernels {
  const char* name;
  void (*igemm)(const IgemmArgs& args);
  void (*depthwise_rows)(const DepthwiseArgs& args, int oy0, int oy1);
};

const CpuKernels& GenericCpuKernels();
const CpuKernels* Avx2CpuKernels();  // null when not built for this target
// The kernels for this processor (AVX2/FMA when present), chosen once.
const CpuKernels& BestCpuKernels();

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_CPU_KERNELS_H
