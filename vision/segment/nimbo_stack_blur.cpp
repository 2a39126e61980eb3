#include "segment/nimbo_stack_blur.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

namespace nimbo::segment {

namespace {

// Weighted sum at x: Σ (r + 1 − |i|) · v[x + i] for i in −r … r, kept with the
// sums of the window's left half (x − r … x) and right half (x + 1 … x + r).
// Moving to x + 1 adds the right half and the new pixel x + r + 1 once each and
// drops the left half once, which lowers every weight left of x + 1 by one and
// raises every weight right of it by one.
template <typename SumT>
void blurRows(const cv::Mat& src, cv::Mat& out, int radius, StackBlurDivisor div) {
  const int n = src.cols;
  const size_t cn = static_cast<size_t>(src.channels());
  // One row with radius + 1 replicated pixels on each side, so the sweep
  // needs no clamping.
  const size_t margin = static_cast<size_t>(radius) + 1;
  std::vector<SumT> line((static_cast<size_t>(n) + 2 * margin) * cn);
  std::vector<SumT> sum(cn), sumOut(cn), sumIn(cn);
  for (int y = 0; y < src.rows; ++y) {
    const uint8_t* in = src.ptr<uint8_t>(y);
    for (size_t i = 0; i < line.size() / cn; ++i) {
      const size_t from = static_cast<size_t>(
          std::clamp(static_cast<long>(i) - static_cast<long>(margin), 0L, static_cast<long>(n) - 1));
      for (size_t c = 0; c < cn; ++c) line[i * cn + c] = in[from * cn + c];
    }
    const SumT* v = line.data() + margin * cn;  // v[x * cn + c] is pixel x
    std::fill(sum.begin(), sum.end(), 0);
    std::fill(sumOut.begin(), sumOut.end(), 0);
    std::fill(sumIn.begin(), sumIn.end(), 0);
    for (int i = -radius; i <= radius; ++i) {
      const SumT weight = static_cast<SumT>(radius + 1 - std::abs(i));
      const SumT* p = v + static_cast<ptrdiff_t>(i) * static_cast<ptrdiff_t>(cn);
      for (size_t c = 0; c < cn; ++c) {
        sum[c] += weight * p[c];
        (i <= 0 ? sumOut[c] : sumIn[c]) += p[c];
      }
    }
    uint8_t* o = out.ptr<uint8_t>(y);
    if (cn == 1) {  // the common mask case, with the sums in registers
      SumT s0 = sum[0], out0 = sumOut[0], in0 = sumIn[0];
      for (int x = 0; x < n; ++x) {
        o[x] = static_cast<uint8_t>((s0 * div.mul) >> div.shift);
        const SumT added = v[x + radius + 1], next = v[x + 1], dropped = v[x - radius];
        s0 = s0 + in0 + added - out0;
        out0 = out0 + next - dropped;
        in0 = in0 + added - next;
      }
      continue;
    }
    for (int x = 0; x < n; ++x) {
      const SumT* added = v + static_cast<ptrdiff_t>(x + radius + 1) * static_cast<ptrdiff_t>(cn);
      const SumT* next = v + static_cast<ptrdiff_t>(x + 1) * static_cast<ptrdiff_t>(cn);
      const SumT* dropped = v + static_cast<ptrdiff_t>(x - radius) * static_cast<ptrdiff_t>(cn);
      for (size_t c = 0; c < cn; ++c) {
        o[static_cast<size_t>(x) * cn + c] = static_cast<uint8_t>((sum[c] * div.mul) >> div.shift);
        sum[c] = sum[c] + sumIn[c] + added[c] - sumOut[c];
        sumOut[c] = sumOut[c] + next[c] - dropped[c];
        sumIn[c] = sumIn[c] + added[c] - next[c];
      }
    }
  }
}

// The same recurrence down the columns, all columns of a row at once so that
// every step walks rows in memory order.
template <typename SumT>
void blurColumns(const cv::Mat& src, cv::Mat& out, int radius, StackBlurDivisor div) {
  const int n = src.rows;
  const size_t width = static_cast<size_t>(src.cols) * src.channels();
  const auto row = [&](int i) { return src.ptr<uint8_t>(std::clamp(i, 0, n - 1)); };
  std::vector<SumT> sum(width, 0), sumOut(width, 0), sumIn(width, 0);
  for (int i = -radius; i <= radius; ++i) {
    const uint8_t* r = row(i);
    const SumT weight = static_cast<SumT>(radius + 1 - std::abs(i));
    for (size_t k = 0; k < width; ++k) {
      sum[k] += weight * r[k];
      (i <= 0 ? sumOut[k] : sumIn[k]) += r[k];
    }
  }
  const SumT mul = div.mul;
  const unsigned shift = div.shift;
  for (int y = 0; y < n; ++y) {
    uint8_t* o = out.ptr<uint8_t>(y);
    const uint8_t* added = row(y + radius + 1);
    const uint8_t* next = row(y + 1);
    const uint8_t* dropped = row(y - radius);
    SumT* s = sum.data();
    SumT* so = sumOut.data();
    SumT* si = sumIn.data();
    for (size_t k = 0; k < width; ++k) {
      o[k] = static_cast<uint8_t>((s[k] * mul) >> shift);
      s[k] = s[k] + si[k] + added[k] - so[k];
      so[k] = so[k] + next[k] - dropped[k];
      si[k] = si[k] + added[k] - next[k];
    }
  }
}

// Up to this radius the weighted sums times the multiplier stay below 2^32
// (the shift stays at 23 or less), so 32-bit arithmetic is exact.
constexpr int kMaxNarrowRadius = 179;

}  // namespace

StackBlurDivisor stackBlurDivisor(int radius) {
  // The smallest shift whose multiplier 2^shift / total stays above 256,
  // rounded up: eight or more significant bits, and the product of the
  // largest sum with it stays exact in 64 bits.
  const uint64_t total = static_cast<uint64_t>(radius + 1) * static_cast<uint64_t>(radius + 1);
  uint32_t shift = 0;
  while ((uint64_t{1} << shift) <= 256 * total) ++shift;
  const uint64_t mul = ((uint64_t{1} << shift) + total - 1) / total;
  return {static_cast<uint32_t>(mul), shift};
}

void stackBlur(const cv::Mat& src, cv::Mat& dst, cv::Size ksize) {
  if (src.depth() != CV_8U) throw std::invalid_argument("Stack blur needs an 8-bit image.");
  if (ksize.width < 1 || ksize.height < 1 || ksize.width % 2 == 0 || ksize.height % 2 == 0) {
    throw std::invalid_argument("Stack blur needs an odd, positive kernel size.");
  }
  if (src.empty()) {
    dst = cv::Mat(src.size(), src.type());
    return;
  }
  const int rx = ksize.width / 2;
  const int ry = ksize.height / 2;
  cv::Mat rows = rx == 0 ? src.clone() : cv::Mat(src.size(), src.type());
  if (rx > 0) {
    if (rx < kMaxNarrowRadius) {
      blurRows<uint32_t>(src, rows, rx, stackBlurDivisor(rx));
    } else {
      blurRows<uint64_t>(src, rows, rx, stackBlurDivisor(rx));
    }
  }
  if (ry == 0) {
    dst = rows;
    return;
  }
  cv::Mat out(src.size(), src.type());
  if (ry < kMaxNarrowRadius) {
    blurColumns<uint32_t>(rows, out, ry, stackBlurDivisor(ry));
  } else {
    blurColumns<uint64_t>(rows, out, ry, stackBlurDivisor(ry));
  }
  dst = out;
}

}  // namespace nimbo::segment
