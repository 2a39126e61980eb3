// Portable loops; the compiler vectorises them for the baseline instruction set.
#include "cpu_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Also decides below whether this file defines a null Avx2CpuKernels. The AVX2 source must be
// linked exactly when this is set, or the function ends up undefined or defined twice.
#define KESTOV_HAVE_AVX2_BUILD 1
#endif

namespace tflite {
namespace impl {
namespace {

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Same contract as the AVX2 tile: six readable rows per group and 16 bias values, with mr and nr
// limiting only the final store.
void IgemmGeneric(const IgemmArgs& p) {
  float acc[kGemmMr][kGemmNr];
  for (int i = 0; i < kGemmMr; ++i)
    for (int j = 0; j < kGemmNr; ++j) acc[i][j] = p.bias[j];
  const float* w = p.w;
  for (int s = 0; s < p.ks; ++s) {
    const float* const* rows = p.a + s * kGemmMr;
    for (int k = 0; k < p.kc; ++k) {
      for (int i = 0; i < kGemmMr; ++i) {
        float a = rows[i][k];
        for (int j = 0; j < kGemmNr; ++j) acc[i][j] += a * w[j];
      }
      w += kGemmNr;
    }
  }
  for (int i = 0; i < p.mr; ++i) {
    float* c = p.c + i * p.c_stride;
    for (int j = 0; j < p.nr; ++j) c[j] = Clamp(acc[i][j], p.lo, p.hi);
  }
}

// Uses the output pixel itself as the accumulator, so the output must not overlap the input or
// weights. Product and sum may be rounded separately here, so the last bits can differ from the
// fused AVX2 loops.
void DepthwiseRowsGeneric(const DepthwiseArgs& p, int oy0, int oy1) {
  const int C = p.channels;
  for (int oy = oy0; oy < oy1; ++oy) {
    for (int ox = 0; ox < p.out_w; ++ox) {
      float* out = p.out + (static_cast<int64_t>(oy) * p.out_w + ox) * C;
      for (int c = 0; c < C; ++c) out[c] = p.bias[c];
      for (int ky = 0; ky < p.kh; ++ky) {
        int iy = oy * p.stride_h - p.pad_top + ky * p.dil_h;
        // Skipping a tap outside the image equals reading a zero there; the weight index still
        // uses the untrimmed ky.
        if (iy < 0 || iy >= p.in_h) continue;
        for (int kx = 0; kx < p.kw; ++kx) {
          int ix = ox * p.stride_w - p.pad_left + kx * p.dil_w;
          if (ix < 0 || ix >= p.in_w) continue;
          const float* in = p.in + (static_cast<int64_t>(iy) * p.in_w + ix) * C;
          const float* w = p.w + (static_cast<int64_t>(ky) * p.kw + kx) * C;
          for (int c = 0; c < C; ++c) out[c] += in[c] * w[c];
        }
      }
      for (int c = 0; c < C; ++c) out[c] = Clamp(out[c], p.lo, p.hi);
    }
  }
}

const CpuKernels kGeneric = {"generic", IgemmGeneric, DepthwiseRowsGeneric};

}  // namespace

const CpuKernels& GenericCpuKernels() { return kGeneric; }

#ifndef KESTOV_HAVE_AVX2_BUILD
const CpuKernels* Avx2CpuKernels() { return nullptr; }
#endif

const CpuKernels& BestCpuKernels() {
  // A function-local static is initialised once even if several threads arrive together, so later
  // calls just return the stored choice.
  static const CpuKernels* best = [] {
#ifdef KESTOV_HAVE_AVX2_BUILD
    // Fills in the processor data that the checks read, which matters if this runs before static
    // constructors have.
    __builtin_cpu_init();
    // Both features are tested because the loops use both, and a processor may report AVX2 without
    // FMA.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && Avx2CpuKernels()) {
      return Avx2CpuKernels();
    }
#endif
    return &kGeneric;
  }();
  return *best;
}

}  // namespace impl
}  // namespace tflite
