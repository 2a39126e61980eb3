// AVX2/FMA loops. This file alone is compiled with -mavx2 -mfma and is
// called only after a run-time check of the processor; it uses nothing from
// the standard library so that no shared inline code is built with those
// instructions.
#include <immintrin.h>

#include "cpu_kernels.h"

namespace tflite {
namespace impl {
namespace {

// Keeps a full 6 x 16 tile in twelve accumulators, two per output row, and adds one broadcast
// input value times one 16-wide weight row per step. With two registers for weights and one for
// the broadcast, that makes 15 of the 16 vector registers, so a further row would spill to memory.
// All six rows are computed even when mr is smaller, so all six pointers of a group must be
// readable for kc floats.
void IgemmAvx2(const IgemmArgs& p) {
  // Reads 16 bias values whatever nr is, so a short last panel still needs a bias array padded to
  // kGemmNr.
  __m256 c00 = _mm256_loadu_ps(p.bias), c01 = _mm256_loadu_ps(p.bias + 8);
  __m256 c10 = c00, c11 = c01, c20 = c00, c21 = c01;
  __m256 c30 = c00, c31 = c01, c40 = c00, c41 = c01, c50 = c00, c51 = c01;
  const float* w = p.w;
  const int kc = p.kc;
  for (int s = 0; s < p.ks; ++s) {
    const float* const* rows = p.a + s * kGemmMr;
    const float* a0 = rows[0];
    const float* a1 = rows[1];
    const float* a2 = rows[2];
    const float* a3 = rows[3];
    const float* a4 = rows[4];
    const float* a5 = rows[5];
    for (int k = 0; k < kc; ++k) {
      const __m256 b0 = _mm256_loadu_ps(w);
      const __m256 b1 = _mm256_loadu_ps(w + 8);
      // The weight pointer is not reset between groups: the panel holds ks * kc rows of 16 in the
      // order these loops visit them.
      w += kGemmNr;
      __m256 a = _mm256_broadcast_ss(a0 + k);
      c00 = _mm256_fmadd_ps(a, b0, c00);
      c01 = _mm256_fmadd_ps(a, b1, c01);
      a = _mm256_broadcast_ss(a1 + k);
      c10 = _mm256_fmadd_ps(a, b0, c10);
      c11 = _mm256_fmadd_ps(a, b1, c11);
      a = _mm256_broadcast_ss(a2 + k);
      c20 = _mm256_fmadd_ps(a, b0, c20);
      c21 = _mm256_fmadd_ps(a, b1, c21);
      a = _mm256_broadcast_ss(a3 + k);
      c30 = _mm256_fmadd_ps(a, b0, c30);
      c31 = _mm256_fmadd_ps(a, b1, c31);
      a = _mm256_broadcast_ss(a4 + k);
      c40 = _mm256_fmadd_ps(a, b0, c40);
      c41 = _mm256_fmadd_ps(a, b1, c41);
      a = _mm256_broadcast_ss(a5 + k);
      c50 = _mm256_fmadd_ps(a, b0, c50);
      c51 = _mm256_fmadd_ps(a, b1, c51);
    }
  }
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  __m256 rows[kGemmMr][2] = {{c00, c01}, {c10, c11}, {c20, c21},
                             {c30, c31}, {c40, c41}, {c50, c51}};
  // The partial-tile limits apply only here: surplus rows and columns were computed but are not
  // stored.
  for (int i = 0; i < p.mr; ++i) {
    float* c = p.c + i * p.c_stride;
    __m256 v0 = _mm256_min_ps(_mm256_max_ps(rows[i][0], lo), hi);
    __m256 v1 = _mm256_min_ps(_mm256_max_ps(rows[i][1], lo), hi);
    if (p.nr == kGemmNr) {
      _mm256_storeu_ps(c, v0);
      _mm256_storeu_ps(c + 8, v1);
    } else {
      // A narrow tile goes through a buffer because a full store would overwrite floats past the
      // nr channels of this row; with nr = 5 only c[0] to c[4] are written.
      alignas(32) float tmp[kGemmNr];
      _mm256_store_ps(tmp, v0);
      _mm256_store_ps(tmp + 8, v1);
      for (int j = 0; j < p.nr; ++j) c[j] = tmp[j];
    }
  }
}

inline float ClampScalar(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Accumulates eight channels at a time over the whole window, so each output value is stored once,
// already clamped. `out` and `in` point at the start of the image, not at row oy0, since oy is
// used as an absolute row number.
void DepthwiseRowsAvx2(const DepthwiseArgs& p, int oy0, int oy1) {
  const int C = p.channels;
  // Channels handled by the vector loop: 20 channels give 16 here and leave 4 to the scalar loop.
  const int C8 = C & ~7;
  const __m256 lo = _mm256_set1_ps(p.lo), hi = _mm256_set1_ps(p.hi);
  for (int oy = oy0; oy < oy1; ++oy) {
    // Taps of this row that fall inside the image.
    int ky0 = 0, ky1 = p.kh;
    // Trimming the tap range up front keeps bounds tests out of the inner loops and has the effect
    // of zero padding. With stride 2, pad_top 1, kh 3 and no dilation, row 0 starts at -1, so ky0
    // becomes 1. If no tap is inside, the range is empty and the output is the clamped bias.
    const int iy_base = oy * p.stride_h - p.pad_top;
    while (ky0 < ky1 && iy_base + ky0 * p.dil_h < 0) ++ky0;
    while (ky1 > ky0 && iy_base + (ky1 - 1) * p.dil_h >= p.in_h) --ky1;
    for (int ox = 0; ox < p.out_w; ++ox) {
      float* out = p.out + (static_cast<long long>(oy) * p.out_w + ox) * C;
      const int ix_base = ox * p.stride_w - p.pad_left;
      int kx0 = 0, kx1 = p.kw;
      while (kx0 < kx1 && ix_base + kx0 * p.dil_w < 0) ++kx0;
      while (kx1 > kx0 && ix_base + (kx1 - 1) * p.dil_w >= p.in_w) --kx1;
      int c = 0;
      for (; c < C8; c += 8) {
        __m256 acc = _mm256_loadu_ps(p.bias + c);
        for (int ky = ky0; ky < ky1; ++ky) {
          const int iy = iy_base + ky * p.dil_h;
          const float* in_row = p.in + static_cast<long long>(iy) * p.in_w * C + c;
          const float* w_row = p.w + static_cast<long long>(ky) * p.kw * C + c;
          for (int kx = kx0; kx < kx1; ++kx) {
            const int ix = ix_base + kx * p.dil_w;
            acc = _mm256_fmadd_ps(_mm256_loadu_ps(in_row + static_cast<long long>(ix) * C),
                                  _mm256_loadu_ps(w_row + static_cast<long long>(kx) * C), acc);
          }
        }
        _mm256_storeu_ps(out + c, _mm256_min_ps(_mm256_max_ps(acc, lo), hi));
      }
      for (; c < C; ++c) {
        float acc = p.bias[c];
        for (int ky = ky0; ky < ky1; ++ky) {
          const int iy = iy_base + ky * p.dil_h;
          for (int kx = kx0; kx < kx1; ++kx) {
            const int ix = ix_base + kx * p.dil_w;
            // A fused multiply-add rounds once, as the vector lanes do, so a channel's rounding
            // does not depend on whether it falls in the remainder.
            acc = __builtin_fmaf(p.in[(static_cast<long long>(iy) * p.in_w + ix) * C + c],
                                 p.w[(static_cast<long long>(ky) * p.kw + kx) * C + c], acc);
          }
        }
        out[c] = ClampScalar(acc, p.lo, p.hi);
      }
    }
  }
}

const CpuKernels kAvx2 = {"avx2", IgemmAvx2, DepthwiseRowsAvx2};

}  // namespace

const CpuKernels* Avx2CpuKernels() { return &kAvx2; }

}  // namespace impl
}  // namespace tflite
