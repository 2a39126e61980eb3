// Three-band filter bank of the band filter (48 kHz blocks into three 16 kHz
// bands and back). A DCT-modulated polyphase bank over a 48-tap Kaiser-window
// low-pass prototype (cut-off 1/6 of Nyquist, beta 3.5), split into 12 sparse
// branches of 4 taps. It computes what webrtc-audio-processing's own bank
// computes, operation for operation, so the bands are bit-identical; the unit
// is built without floating-point contraction for that reason.
// Internal to the band filter; one instance per channel.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace cir_vqe {

class ThreeBandFilter {
 public:
  static constexpr size_t kBands = 3;
  static constexpr size_t kSparsity = 4;
  static constexpr size_t kTaps = 4;
  static constexpr size_t kBranches = kBands * kSparsity;

  // `length` full-band samples per block, a multiple of 3.
  explicit ThreeBandFilter(size_t length);

  // `in` holds `length` samples; out[b] receives length / 3 samples of band b.
  void Analysis(const float* in, float* const* out);
  // in[b] holds length / 3 samples of band b; `out` receives `length` samples.
  void Synthesis(const float* const* in, float* out);

  // The prototype's taps as the bank uses them: branch r, tap c is h[r + 12 c].
  static const std::array<std::array<float, kTaps>, kBranches>& Prototype();

 private:
  // One sparse branch: taps spaced kSparsity apart, delayed by `offset`, with
  // the inputs of earlier blocks that it still needs.
  struct Branch {
    size_t offset = 0;
    std::vector<float> history;
    void Filter(const float* taps, const float* in, size_t length, float* out);
  };

  size_t split_length_;
  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::array<Branch, kBranches> analysis_;
  std::array<Branch, kBranches> synthesis_;
  float modulation_[kBranches][kBands];
};

}  // namespace cir_vqe
