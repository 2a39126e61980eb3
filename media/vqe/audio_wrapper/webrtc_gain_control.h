// Gain control of the audio wrapper: one changed legacy gain-control core
// (media/vqe/legacy_agc.h) per channel, run on band-stacked FLOATS16 blocks.
// Modes: 0 adaptive analog, 1 adaptive digital, 2 fixed digital (cores run in
// 1, 2, 3). Calling order: construct, Initialize, configure, Enable(true), then
// per 10 ms block ProcessRenderAudio and AnalyzeCaptureAudio before
// ProcessCaptureAudio. The core has no saturation control, so
// stream_is_saturated stays false. No locks: one caller at a time. Rates that
// give no 160-sample band (below 16 kHz) process nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/vqe/audio_wrapper/webrtc_status.h"

struct legacy_agc;

namespace webrtc {

class VQE_HIDDEN GainControl {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Marks the level as set even when it is refused (-6 outside the limits).
  virtual int set_stream_analog_level(int level) = 0;
  // Non-zero (its low byte) holds every core's analog level adaptation.
  virtual int set_analog_hold(int hold) = 0;
  virtual int stream_analog_level() = 0;
  virtual int set_mode(int mode) = 0;
  virtual int mode() const = 0;
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  virtual bool stream_is_saturated() const = 0;
  virtual ~GainControl() = default;
};

class VQE_HIDDEN GainControlImpl : public GainControl {
 public:
  static constexpr size_t kDecisionTextSize = 256;

  GainControlImpl() = default;
  int Enable(bool enable) override;
  bool is_enabled() const override { return enabled_; }
  int set_stream_analog_level(int level) override;
  int set_analog_hold(int hold) override;
  int stream_analog_level() override { return analog_capture_level_; }
  int set_mode(int mode) override;
  int mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override { return target_level_dbfs_; }
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override { return compression_gain_db_; }
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override { return limiter_enabled_ != 0; }
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override { return minimum_capture_level_; }
  int analog_level_maximum() const override { return maximum_capture_level_; }
  bool stream_is_saturated() const override { return stream_is_saturated_; }
  ~GainControlImpl() override;

  // Stores the format; when enabled makes (first time) and initialises one core
  // per channel and configures them. -1 (with an assertion line) when a core
  // cannot be made, after which the instance holds no cores and a later
  // Initialize may retry.
  int Initialize(int channels, int rate);
  // Sets target, gain and limiter on every core: the last non-zero core result, else 0.
  int Configure();
  // Adaptive analog: the microphone analysis of the block. Adaptive digital:
  // the virtual microphone, which scales the block in place to the level it
  // adapts (the mode's gain), before ProcessCaptureAudio of the same block.
  // Fixed digital: nothing.
  int AnalyzeCaptureAudio(float* block);
  // `echo` 1 when the block holds echo; `voice` the voice detector's decision.
  int ProcessCaptureAudio(float* block, int echo, int voice);
  int ProcessRenderAudio(const float* far);
  // Copies the last analog decision ("none" when the analog step decided
  // nothing) into `buffer`, truncated to `size`; the formatter's result.
  int GetDecisionText(char* buffer, size_t size) const;

 private:
  struct CoreFree {
    void operator()(legacy_agc* core) const;
  };
  struct Controller {
    std::unique_ptr<legacy_agc, CoreFree> core;
    bool has_capture_level = false;
    int32_t capture_level = 0;
  };

  bool enabled_ = false;
  int mode_ = 0;
  int minimum_capture_level_ = 0;
  int maximum_capture_level_ = 255;
  int limiter_enabled_ = 1;
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  int analog_capture_level_ = 0;
  bool was_analog_level_set_ = false;
  bool stream_is_saturated_ = false;
  int sample_rate_ = 0;
  int samples_per_channel_ = 0;
  int channels_ = 0;
  char decision_text_[kDecisionTextSize] = {};
  std::vector<Controller> controllers_;
};

}  // namespace webrtc
