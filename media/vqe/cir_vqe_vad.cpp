/*
 * Passes the calls of an opaque handle on to the voice detector embedded in it, after refusing a
 * null handle with an assertion line. Creation only allocates, so init has to succeed before
 * blocks are processed, and has_voice is read after process.
 */
#include "media/vqe/cir_vqe_vad.h"

#include <new>

#include "media/vqe/audio_wrapper/webrtc_voice_detection.h"
#include "runtime/osm_log.h"

struct cir_vqe_vad {
  webrtc::VoiceDetectionImpl detector;
};

namespace {

bool valid(const cir_vqe_vad_t* vad, const char* func) {
  if (vad) return true;
  osm_log_assert(func, __LINE__, "Invalid vad_impl(%p)", static_cast<const void*>(vad));
  return false;
}

}  // namespace

cir_vqe_vad_t* cir_vqe_vad_create(void) { return new (std::nothrow) cir_vqe_vad(); }

bool cir_vqe_vad_init(cir_vqe_vad_t* vad, uint32_t sample_rate) {
  if (!valid(vad, __func__)) return false;
  const int init = vad->detector.Initialize(static_cast<int>(sample_rate));
  // Enable runs even when Initialize failed; success needs kNoError from both.
  const int enable = vad->detector.Enable(true);
  return init == webrtc::kNoError && enable == webrtc::kNoError;
}

void cir_vqe_vad_process(cir_vqe_vad_t* vad, const float* samples) {
  if (valid(vad, __func__)) vad->detector.ProcessCaptureAudio(samples);
}

bool cir_vqe_vad_has_voice(const cir_vqe_vad_t* vad) {
  return valid(vad, __func__) && vad->detector.stream_has_voice();
}

bool cir_vqe_vad_set_likelihood(cir_vqe_vad_t* vad, int32_t likelihood) {
  return valid(vad, __func__) && vad->detector.set_likelihood(likelihood) == webrtc::kNoError;
}

// Deleting null does nothing, so no validity check is needed.
void cir_vqe_vad_release(cir_vqe_vad_t* vad) { delete vad; }
