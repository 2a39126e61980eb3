#include "media/vqe/audio_wrapper/three_band_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cir_vqe {
namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

// The prototype low-pass: an ideal half-band-of-a-third response (cut-off 1/6
// of Nyquist) over 48 taps, shaped by a Kaiser window of beta 3.5 and scaled to
// unit gain at DC. The taps are fixed at eight decimals, the precision the
// bank was designed with, then taken to float.
std::array<std::array<float, ThreeBandFilter::kTaps>, ThreeBandFilter::kBranches> MakePrototype() {
  constexpr size_t kLength = ThreeBandFilter::kBranches * ThreeBandFilter::kTaps;  // 48
  constexpr double kCutoff = 1.0 / (2.0 * ThreeBandFilter::kBands);
  constexpr double kBeta = 3.5;
  const double half = (kLength - 1) / 2.0;
  double h[kLength];
  double sum = 0.0;
  for (size_t n = 0; n < kLength; ++n) {
    const double m = n - half;
    const double ideal = std::sin(M_PI * kCutoff * m) / (M_PI * m);
    const double r = m / half;
    const double window = BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
    h[n] = ideal * window;
    sum += h[n];
  }
  std::array<std::array<float, ThreeBandFilter::kTaps>, ThreeBandFilter::kBranches> taps{};
  for (size_t r = 0; r < ThreeBandFilter::kBranches; ++r) {
    for (size_t c = 0; c < ThreeBandFilter::kTaps; ++c) {
      char text[32];
      std::snprintf(text, sizeof(text), "%.8f", h[r + ThreeBandFilter::kBranches * c] / sum);
      taps[r][c] = std::strtof(text, nullptr);
    }
  }
  return taps;
}

}  // namespace

const std::array<std::array<float, ThreeBandFilter::kTaps>, ThreeBandFilter::kBranches>&
ThreeBandFilter::Prototype() {
  static const auto taps = MakePrototype();
  return taps;
}

ThreeBandFilter::ThreeBandFilter(size_t length)
    : split_length_(length / kBands), in_buffer_(split_length_), out_buffer_(split_length_) {
  for (size_t k = 0; k < kBranches; ++k) {
    // Branch k = s * 3 + b is delayed by its sparse phase s.
    const size_t offset = k / kBands;
    analysis_[k].offset = offset;
    analysis_[k].history.assign(kSparsity * (kTaps - 1) + offset, 0.f);
    synthesis_[k].offset = offset;
    synthesis_[k].history.assign(kSparsity * (kTaps - 1) + offset, 0.f);
  }
  // Cosines at the band centres 1/12, 3/12 and 5/12, in double, kept as float.
  for (size_t i = 0; i < kBranches; ++i) {
    for (size_t j = 0; j < kBands; ++j) {
      modulation_[i][j] = static_cast<float>(
          2.f * std::cos(2.f * M_PI * static_cast<double>(i) * static_cast<double>(2.f * j + 1.f) /
                         static_cast<double>(kBranches)));
    }
  }
}

void ThreeBandFilter::Branch::Filter(const float* taps, const float* in, size_t length, float* out) {
  const size_t state = history.size();
  // Outputs that still reach back into earlier blocks.
  const size_t head = std::min(length, (kTaps - 1) * kSparsity + offset);
  for (size_t i = 0; i < head; ++i) {
    float acc = 0.f;
    size_t j = 0;
    for (; j < kTaps && i >= j * kSparsity + offset; ++j) acc += in[i - j * kSparsity - offset] * taps[j];
    for (; j < kTaps; ++j) acc += history[i + (kTaps - j - 1) * kSparsity] * taps[j];
    out[i] = acc;
  }
  // The rest reads this block only: the same sums in the same order, in a
  // loop the compiler can vectorise across outputs.
  static_assert(kTaps == 4, "the steady loop spells out four taps");
  for (size_t i = head; i < length; ++i) {
    const size_t at = i - offset;
    float acc = 0.f;
    acc += in[at] * taps[0];
    acc += in[at - kSparsity] * taps[1];
    acc += in[at - 2 * kSparsity] * taps[2];
    acc += in[at - 3 * kSparsity] * taps[3];
    out[i] = acc;
  }
  if (state == 0) return;
  if (length >= state) {
    std::memcpy(history.data(), in + length - state, state * sizeof(float));
  } else {
    std::memmove(history.data(), history.data() + length, (state - length) * sizeof(float));
    std::memcpy(history.data() + state - length, in, length * sizeof(float));
  }
}

void ThreeBandFilter::Analysis(const float* in, float* const* out) {
  const auto& taps = Prototype();
  for (size_t b = 0; b < kBands; ++b) std::memset(out[b], 0, split_length_ * sizeof(float));
  for (size_t phase = 0; phase < kBands; ++phase) {
    // Serial to parallel: every third sample, newest phase first.
    const size_t start = kBands - phase - 1;
    for (size_t n = 0; n < split_length_; ++n) in_buffer_[n] = in[kBands * n + start];
    for (size_t s = 0; s < kSparsity; ++s) {
      const size_t k = phase + s * kBands;
      analysis_[k].Filter(taps[k].data(), in_buffer_.data(), split_length_, out_buffer_.data());
      for (size_t b = 0; b < kBands; ++b) {
        for (size_t n = 0; n < split_length_; ++n) out[b][n] += modulation_[k][b] * out_buffer_[n];
      }
    }
  }
}

void ThreeBandFilter::Synthesis(const float* const* in, float* out) {
  const auto& taps = Prototype();
  std::memset(out, 0, kBands * split_length_ * sizeof(float));
  for (size_t phase = 0; phase < kBands; ++phase) {
    for (size_t s = 0; s < kSparsity; ++s) {
      const size_t k = phase + s * kBands;
      std::memset(in_buffer_.data(), 0, split_length_ * sizeof(float));
      for (size_t b = 0; b < kBands; ++b) {
        for (size_t n = 0; n < split_length_; ++n) in_buffer_[n] += modulation_[k][b] * in[b][n];
      }
      synthesis_[k].Filter(taps[k].data(), in_buffer_.data(), split_length_, out_buffer_.data());
      // Parallel to serial, scaled by the band count.
      for (size_t n = 0; n < split_length_; ++n) out[kBands * n + phase] += static_cast<float>(kBands) * out_buffer_[n];
    }
  }
}

}  // namespace cir_vqe
