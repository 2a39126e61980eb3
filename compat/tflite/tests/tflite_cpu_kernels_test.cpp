// The innermost convolution loops: the portable build and the AVX2/FMA build
// against a plain double-precision sum, over tile shapes with remainders,
// several taps, clamps and strided, dilated, padded depthwise windows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../src/kernels/cpu_kernels.h"

namespace {

using tflite::impl::CpuKernels;
using tflite::impl::DepthwiseArgs;
using tflite::impl::IgemmArgs;
using tflite::impl::kGemmMr;
using tflite::impl::kGemmNr;

// The portable build is always in the list. The AVX2 build joins it only when its getter returns a
// table and the running CPU reports both AVX2 and FMA, because executing those instructions on a
// CPU without them would end the test program.
std::vector<const CpuKernels*> Builds() {
  std::vector<const CpuKernels*> k = {&tflite::impl::GenericCpuKernels()};
  if (const CpuKernels* avx2 = tflite::impl::Avx2CpuKernels()) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) k.push_back(avx2);
  }
  return k;
}

std::vector<float> Random(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

struct GemmCase {
  int mr, nr, ks, kc;
  float lo, hi;
};

// Weights and row pointers are laid out for a full kGemmMr by kGemmNr tile in each case, even when
// mr and nr ask for less. The pointer for tap s and row i sits at s * kGemmMr + i, and the weight
// for value q and column j at (s * kc + q) * kGemmNr + j. A kernel that stepped by mr or nr
// instead would read the wrong entries.
TEST(TfliteCpuKernels, IgemmTilesMatchAPlainSum) {
  const GemmCase kCases[] = {{6, 16, 1, 16, -INFINITY, INFINITY}, {1, 16, 1, 3, -INFINITY, INFINITY},
                             {6, 5, 9, 3, 0.0f, INFINITY},        {4, 16, 4, 17, 0.0f, 6.0f},
                             {6, 1, 25, 1, -1.0f, 1.0f},          {3, 11, 1, 130, -INFINITY, 0.5f}};
  std::mt19937 rng(3);
  for (const CpuKernels* k : Builds()) {
    for (const GemmCase& c : kCases) {
      SCOPED_TRACE(std::string(k->name) + " mr " + std::to_string(c.mr) + " nr " +
                   std::to_string(c.nr) + " ks " + std::to_string(c.ks) + " kc " + std::to_string(c.kc));
      std::vector<std::vector<float>> rows(kGemmMr * c.ks);
      std::vector<const float*> a(kGemmMr * c.ks);
      for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] = Random(c.kc, rng);
        a[i] = rows[i].data();
      }
      std::vector<float> w = Random(static_cast<size_t>(c.ks) * c.kc * kGemmNr, rng);
      std::vector<float> bias = Random(kGemmNr, rng);
      const ptrdiff_t stride = 40;
      // The buffer is filled with 99 and its stride of 40 is wider than the widest tile of 16, so
      // a store past the tile's last row or column changes a marker.
      std::vector<float> out(kGemmMr * stride, 99.0f);
      IgemmArgs args{c.mr, c.nr, c.ks, c.kc, a.data(), w.data(), bias.data(), out.data(), stride, c.lo, c.hi};
      k->igemm(args);
      for (int i = 0; i < kGemmMr; ++i) {
        for (int j = 0; j < stride; ++j) {
          const float got = out[i * stride + j];
          if (i >= c.mr || j >= c.nr) {
            ASSERT_EQ(got, 99.0f) << "wrote outside the tile at " << i << "," << j;
            continue;
          }
          double sum = bias[j];
          for (int s = 0; s < c.ks; ++s) {
            for (int q = 0; q < c.kc; ++q) sum += double(a[s * kGemmMr + i][q]) * w[(s * c.kc + q) * kGemmNr + j];
          }
          sum = std::min<double>(std::max<double>(sum, c.lo), c.hi);
          // The tolerance is absolute near zero and grows with the result: a sum of 9 may be off
          // by 1e-3.
          ASSERT_NEAR(got, sum, 1e-4 * (1 + std::abs(sum))) << i << "," << j;
        }
      }
    }
  }
}

struct DepthwiseCase {
  int in_h, in_w, channels, kh, kw, stride, dil, pad_top, pad_left;
};

TEST(TfliteCpuKernels, DepthwiseRowsMatchAPlainSum) {
  const DepthwiseCase kCases[] = {{7, 8, 16, 3, 3, 1, 1, 1, 1}, {9, 9, 11, 3, 3, 2, 1, 0, 0},
                                  {10, 7, 24, 5, 5, 1, 2, 4, 4}, {5, 6, 3, 3, 2, 2, 1, 1, 0}};
  std::mt19937 rng(4);
  for (const CpuKernels* k : Builds()) {
    for (const DepthwiseCase& c : kCases) {
      SCOPED_TRACE(std::string(k->name) + " channels " + std::to_string(c.channels));
      // A dilated window spans (k - 1) * dil + 1 inputs: 5 taps at dilation 2 span 9. With 10
      // input rows and 4 rows of padding on both sides, the output has (10 + 8 - 9) / 1 + 1 = 10
      // rows. The kernel gets the top and left padding alone; the other side follows from out_h
      // and out_w.
      const int eff_h = (c.kh - 1) * c.dil + 1, eff_w = (c.kw - 1) * c.dil + 1;
      const int out_h = (c.in_h + 2 * c.pad_top - eff_h) / c.stride + 1;
      const int out_w = (c.in_w + 2 * c.pad_left - eff_w) / c.stride + 1;
      std::vector<float> in = Random(static_cast<size_t>(c.in_h) * c.in_w * c.channels, rng);
      std::vector<float> w = Random(static_cast<size_t>(c.kh) * c.kw * c.channels, rng);
      std::vector<float> bias = Random(c.channels, rng);
      std::vector<float> out(static_cast<size_t>(out_h) * out_w * c.channels, 0.0f);
      DepthwiseArgs args{in.data(), w.data(), bias.data(), out.data(), c.in_h, c.in_w, c.channels,
                         out_w, c.kh, c.kw, c.stride, c.stride, c.dil, c.dil, c.pad_top, c.pad_left,
                         -0.5f, INFINITY};
      k->depthwise_rows(args, 0, out_h);
      for (int oy = 0; oy < out_h; ++oy) {
        for (int ox = 0; ox < out_w; ++ox) {
          for (int ch = 0; ch < c.channels; ++ch) {
            double sum = bias[ch];
            for (int ky = 0; ky < c.kh; ++ky) {
              for (int kx = 0; kx < c.kw; ++kx) {
                const int iy = oy * c.stride - c.pad_top + ky * c.dil;
                const int ix = ox * c.stride - c.pad_left + kx * c.dil;
                // Taps that fall outside the input add nothing, as zero padding would. In the
                // dilated case the first output row starts at input row -4, so its first two
                // kernel rows are skipped.
                if (iy < 0 || iy >= c.in_h || ix < 0 || ix >= c.in_w) continue;
                sum += double(in[(iy * c.in_w + ix) * c.channels + ch]) * w[(ky * c.kw + kx) * c.channels + ch];
              }
            }
            sum = std::max(sum, -0.5);
            ASSERT_NEAR(out[(oy * out_w + ox) * c.channels + ch], sum, 1e-4 * (1 + std::abs(sum)));
          }
        }
      }
    }
  }
}

}  // namespace
