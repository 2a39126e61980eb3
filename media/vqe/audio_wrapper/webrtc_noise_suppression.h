// Noise suppression of the audio wrapper: one legacy float noise-suppressor
// core of webrtc-audio-processing per channel, run on band-stacked FLOATS16
// blocks (channel c at c x R/100, bands of 160 samples, band 0 first).
// Calling order: construct, Initialize, set_level, Enable(true), then per 10 ms
// block AnalyzeCaptureAudio before ProcessCaptureAudio. No locks: one caller
// at a time. Rates that give no 160-sample band (below 16 kHz) process nothing.
#pragma once

#include <memory>
#include <vector>

#include "media/vqe/audio_wrapper/webrtc_status.h"

struct NsHandleT;

namespace webrtc {

class VQE_HIDDEN NoiseSuppression {
 public:
  // Level: 0 low, 1 moderate, 2 high, 3 very high.
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_level(int level) = 0;
  virtual int level() const = 0;
  // Mean of the cores' prior speech probabilities; 0 without cores.
  virtual float speech_probability() const = 0;
  // 129 frequency bins. The packaged core has no noise-estimate query, so the
  // estimate is all zeros.
  virtual std::vector<float> NoiseEstimate() = 0;
  virtual ~NoiseSuppression() = default;
};

class VQE_HIDDEN NoiseSuppressionImpl : public NoiseSuppression {
 public:
  static constexpr int kBins = 129;

  NoiseSuppressionImpl() = default;
  int Enable(bool enable) override;
  bool is_enabled() const override { return enabled_; }
  int set_level(int level) override;
  int level() const override { return level_; }
  float speech_probability() const override;
  std::vector<float> NoiseEstimate() override;
  ~NoiseSuppressionImpl() override;

  // Stores the format; when enabled makes one initialised core per channel.
  // 0, or -1 (with an assertion line) when a core cannot be made, after which
  // the instance holds no cores and a later Initialize may retry.
  int Initialize(int channels, int rate);
  int AnalyzeCaptureAudio(const float* block);
  int ProcessCaptureAudio(float* block);
  // Adds every core's estimate / channels into `estimate` (129 bins): zeros here.
  int AccumulateNoiseEstimate(float* estimate);

 private:
  struct CoreFree {
    void operator()(NsHandleT* core) const;
  };

  bool enabled_ = false;
  int sample_rate_ = 0;
  int samples_per_channel_ = 0;
  int channels_ = 0;
  int level_ = 1;
  std::vector<std::unique_ptr<NsHandleT, CoreFree>> suppressors_;
};

}  // namespace webrtc
