// Voice detection of the audio wrapper: one legacy voice-activity-detector core
// of webrtc-audio-processing, run on the first 160 FLOATS16 samples it is given
// (band 0 of a 16 kHz block, as the engine passes it). The detector only runs
// when its frame is 160 samples (10 ms at 16 kHz, or 20 ms at 8 kHz); at any
// other rate and frame size the process call runs nothing and the decision
// stays as it was. No locks: one caller at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "media/vqe/audio_wrapper/webrtc_status.h"

struct WebRtcVadInst;

namespace webrtc {

class VQE_HIDDEN VoiceDetection {
 public:
  // Likelihood of reporting voice: 0 very low, 1 low, 2 moderate, 3 high.
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual bool stream_has_voice() const = 0;
  // An external decision: stored, and the next process call is skipped.
  virtual int set_stream_has_voice(bool has_voice) = 0;
  virtual int set_likelihood(int likelihood) = 0;
  virtual int likelihood() const = 0;
  virtual int set_frame_size_ms(int ms) = 0;
  virtual int frame_size_ms() const = 0;
  virtual ~VoiceDetection() = default;
};

class VQE_HIDDEN VoiceDetectionImpl : public VoiceDetection {
 public:
  VoiceDetectionImpl() = default;
  int Enable(bool enable) override;
  bool is_enabled() const override { return enabled_; }
  bool stream_has_voice() const override { return stream_has_voice_; }
  int set_stream_has_voice(bool has_voice) override;
  int set_likelihood(int likelihood) override;
  int likelihood() const override { return likelihood_; }
  int set_frame_size_ms(int ms) override;
  int frame_size_ms() const override { return frame_size_ms_; }
  ~VoiceDetectionImpl() override;

  // Stores the rate; when enabled makes and initialises the core. 0, or -1
  // (with an assertion line) when the core cannot be made, after which the
  // instance has no core and a later Initialize may retry.
  int Initialize(int rate);
  // Runs the detector on `samples` (160 FLOATS16 samples); callers read
  // stream_has_voice.
  void ProcessCaptureAudio(const float* samples);

 private:
  struct CoreFree {
    void operator()(WebRtcVadInst* core) const;
  };

  bool enabled_ = false;
  bool stream_has_voice_ = false;
  bool external_decision_pending_ = false;
  int likelihood_ = 1;
  int frame_size_ms_ = 10;
  size_t frame_size_samples_ = 0;
  int sample_rate_ = 0;
  std::unique_ptr<WebRtcVadInst, CoreFree> detector_;
};

}  // namespace webrtc
