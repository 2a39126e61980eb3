/*
 * Keeps a per-block voice decision, taken either from one detector core or from the caller. Enable
 * and set_frame_size_ms rebuild the detector through Initialize, which also reapplies the
 * likelihood. A decision given through set_stream_has_voice makes the next ProcessCaptureAudio
 * skip detection once.
 */
#include "media/vqe/audio_wrapper/webrtc_voice_detection.h"

#include <cstdint>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "runtime/osm_log.h"

namespace webrtc {
namespace {

// The detector is only handed the block it converted.
constexpr size_t kConvertedSamples = 160;

// The scale runs backwards: likelihood 0 selects the most aggressive mode, 3, and likelihood 3
// selects mode 0. Likelihood 1 and unknown values give 2.
int ModeForLikelihood(int likelihood) {
  switch (likelihood) {
    case 0:
      return 3;
    case 2:
      return 1;
    case 3:
      return 0;
    default:
      return 2;
  }
}

}  // namespace

void VoiceDetectionImpl::CoreFree::operator()(WebRtcVadInst* core) const { WebRtcVad_Free(core); }

VoiceDetectionImpl::~VoiceDetectionImpl() = default;

int VoiceDetectionImpl::Enable(bool enable) {
  if (enable == enabled_) return kNoError;
  enabled_ = enable;
  return Initialize(sample_rate_);
}

int VoiceDetectionImpl::Initialize(int rate) {
  sample_rate_ = rate;
  std::unique_ptr<WebRtcVadInst, CoreFree> core;
  int result = kNoError;
  if (enabled_) {
    core.reset(WebRtcVad_Create());
    if (!core || WebRtcVad_Init(core.get()) != 0) {
      OSM_LOG_ASSERT("voice detector core cannot be made");
      core.reset();
      result = kUnspecifiedError;
    }
  }
  // The old detector is freed on return; when disabled or after a failure, detector_ becomes null
  // and processing does nothing.
  detector_.swap(core);
  external_decision_pending_ = false;
  // For example, 10 ms at 16000 Hz gives 160 samples.
  frame_size_samples_ = static_cast<size_t>(frame_size_ms_) * static_cast<size_t>(rate) / 1000;
  set_likelihood(likelihood_);
  return result;
}

void VoiceDetectionImpl::ProcessCaptureAudio(const float* samples) {
  if (!enabled_ || !detector_) return;
  if (external_decision_pending_) {
    external_decision_pending_ = false;
    return;
  }
  // Only 160-sample frames are analysed; 30 ms at 16000 Hz gives 480, so the previous decision
  // stays.
  if (frame_size_samples_ != kConvertedSamples || samples == nullptr) return;
  int16_t frame[kConvertedSamples];
  audio_wrapper_float_s16_to_s16(samples, kConvertedSamples, frame);
  const int vad = WebRtcVad_Process(detector_.get(), sample_rate_, frame, frame_size_samples_);
  // An error result of -1 also keeps the previous decision.
  if (vad == 0 || vad == 1) stream_has_voice_ = vad == 1;
}

int VoiceDetectionImpl::set_frame_size_ms(int ms) {
  frame_size_ms_ = ms;
  return Initialize(sample_rate_);
}

int VoiceDetectionImpl::set_likelihood(int likelihood) {
  likelihood_ = likelihood;
  if (enabled_ && detector_) WebRtcVad_set_mode(detector_.get(), ModeForLikelihood(likelihood));
  return kNoError;
}

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
  stream_has_voice_ = has_voice;
  external_decision_pending_ = true;
  return kNoError;
}

}  // namespace webrtc
