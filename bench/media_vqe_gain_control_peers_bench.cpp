// The audio wrapper's gain control (webrtc::GainControlImpl: capture analysis
// and capture processing of one 10 ms band-stacked block, 48 kHz mono)
// against its core alone on the same blocks (the changed legacy gain
// control: the block made 16-bit, the virtual microphone in the adaptive
// digital mode, then the processing). Each repetition times the wrapper and
// the core over the same run of blocks, in turns whose order alternates, and
// the figure is the median of the per-repetition ratios wrapper / core.
// Target: at most 1.2 times the core, in the fixed digital mode (the default)
// and in the adaptive digital mode.
//
// PEER_ROUNDS sets the number of repetitions (default 41).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/peer_harness.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_gain_control.h"
#include "media/vqe/legacy_agc.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kBlock = 480;  // 10 ms, three bands of 160
constexpr size_t kBlocks = 200;

// Two seconds of a voiced-like signal with pauses, split into bands as the
// voice-quality nodes hand it to the gain control.
std::vector<float> BandBlocks() {
  std::vector<float> full(kBlocks * kBlock);
  uint32_t noise = 7;
  for (size_t t = 0; t < full.size(); ++t) {
    const double s = static_cast<double>(t) / kRate;
    const double syllable = std::sin(2 * M_PI * 3 * s);
    const double voiced = syllable > 0 ? syllable * (std::sin(2 * M_PI * 180 * s) + 0.5 * std::sin(2 * M_PI * 540 * s))
                                       : 0.0;
    noise = noise * 1664525u + 1013904223u;
    full[t] = static_cast<float>(600 * voiced + static_cast<double>(noise >> 24) - 128);
  }
  std::vector<float> bands(full.size());
  audio_wrapper_band_filter_t* split = audio_wrapper_band_filter_create(1, 3, kBlock);
  for (size_t b = 0; b < kBlocks; ++b)
    audio_wrapper_band_filter_analysis(split, full.data() + b * kBlock, bands.data() + b * kBlock);
  audio_wrapper_band_filter_release(split);
  return bands;
}

class Wrapper {
 public:
  explicit Wrapper(int mode) {
    gc_.Initialize(1, kRate);
    gc_.set_mode(mode);
    gc_.Enable(true);
  }
  void Run(const float* source) {
    std::memcpy(block_, source, sizeof(block_));
    gc_.AnalyzeCaptureAudio(block_);
    gc_.ProcessCaptureAudio(block_, 0, 1);
    asm volatile("" : : "r"(block_) : "memory");
  }

 private:
  webrtc::GainControlImpl gc_;
  float block_[kBlock];
};

class Core {
 public:
  explicit Core(int mode) : adaptive_(mode == 1), agc_(legacy_agc_create()) {
    legacy_agc_init(agc_, 0, 255, adaptive_ ? LEGACY_AGC_MODE_ADAPTIVE_DIGITAL : LEGACY_AGC_MODE_FIXED_DIGITAL, kRate);
  }
  ~Core() { std::free(agc_); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  void Run(const float* source) {
    std::memcpy(block_, source, sizeof(block_));
    audio_wrapper_float_s16_to_s16(block_, kBlock, samples_);
    int16_t* bands[3] = {samples_, samples_ + 160, samples_ + 320};
    if (adaptive_) legacy_agc_virtual_mic(agc_, bands, 3, 160, 0, &level_);
    int32_t out_level = 0;
    uint8_t warning = 0;
    legacy_agc_process(agc_, bands, 3, 160, bands, level_, &out_level, nullptr, 0, 0, &warning, 1);
    asm volatile("" : : "r"(samples_) : "memory");
  }

 private:
  bool adaptive_;
  legacy_agc_t* agc_;
  int32_t level_ = 0;
  float block_[kBlock];
  int16_t samples_[kBlock];
};

// Nanoseconds per block over the whole run.
template <typename T>
double per_block_ns(T* side, const std::vector<float>& blocks) {
  const int64_t t0 = peer::now_ns();
  for (size_t b = 0; b < kBlocks; ++b) side->Run(blocks.data() + b * kBlock);
  return static_cast<double>(peer::now_ns() - t0) / kBlocks;
}

void Compare(const char* what, int mode, const std::vector<float>& blocks, int rounds) {
  Wrapper wrapper(mode);
  Core core(mode);
  per_block_ns(&wrapper, blocks);
  per_block_ns(&core, blocks);
  std::vector<double> ours, theirs, ratios;
  for (int r = 0; r < rounds; ++r) {
    double w = 0, c = 0;
    if (r % 2 == 0) {
      w = per_block_ns(&wrapper, blocks);
      c = per_block_ns(&core, blocks);
    } else {
      c = per_block_ns(&core, blocks);
      w = per_block_ns(&wrapper, blocks);
    }
    ours.push_back(w);
    theirs.push_back(c);
    ratios.push_back(w / c);
  }
  peer::print_row(what, "core", peer::median(ours) / 1000, peer::median(theirs) / 1000, "us");
  std::printf("%-34s %-14s median per-repetition ratio %.2fx (min %.2fx, max %.2fx)\n", "", "core",
              peer::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main() {
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 41));
  const std::vector<float> blocks = BandBlocks();
  peer::print_header("gain control (media/vqe/audio_wrapper) against its core, 10 ms at 48 kHz");
  Compare("fixed digital, per block", 2, blocks, rounds);
  Compare("adaptive digital, per block", 1, blocks, rounds);
  return 0;
}
