/*
 * Wraps one gain control together with a scratch buffer that repacks the far end. Init sets the
 * format and a fixed default configuration, attr then changes mode, target and gain, and the block
 * calls pass audio on. Capture and far-end calls work on the same gain-control object, and the
 * analog calls act only while its mode is adaptive analog.
 */
#include "media/vqe/cir_vqe_agc.h"

#include <cstring>
#include <new>
#include <vector>

#include "media/vqe/audio_wrapper/webrtc_gain_control.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "impl_agc";
// One band of the band-stacked layout: 10 ms at 16 kHz.
constexpr uint32_t kBand = 160;

}  // namespace

struct cir_vqe_agc {
  webrtc::GainControlImpl gc;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
  std::vector<float> far;  // the far end's lowest bands, channel after channel
};

namespace {

bool valid(const cir_vqe_agc_t* agc, const char* func) {
  if (agc) return true;
  osm_log_assert(func, __LINE__, "Invalid agc_impl(%p)", static_cast<const void*>(agc));
  return false;
}

}  // namespace

cir_vqe_agc_t* cir_vqe_agc_create(void) { return new (std::nothrow) cir_vqe_agc(); }

bool cir_vqe_agc_init(cir_vqe_agc_t* agc, uint32_t channels, uint32_t sample_rate) {
  if (!valid(agc, __func__)) return false;
  agc->channels = channels;
  agc->sample_rate = sample_rate;
  try {
    // The size doubles as a flag. Stereo at 48 kHz gives 2 x 160 = 320 samples; mono, or a rate up
    // to 16 kHz, gives an empty vector, and cir_vqe_agc_analyze_render then passes the caller's
    // block on as it is.
    agc->far.assign(channels > 1 && sample_rate > 16000 ? static_cast<size_t>(channels) * kBand : 0, 0.f);
  } catch (const std::bad_alloc&) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to allocate the far-end block of %u channels", channels);
    return false;
  }
  webrtc::GainControlImpl& gc = agc->gc;
  gc.Initialize(static_cast<int>(channels), static_cast<int>(sample_rate));
  // Each init puts these defaults back, so values given to cir_vqe_agc_attr have to be given again
  // after it.
  gc.enable_limiter(true);
  gc.set_target_level_dbfs(7);
  gc.set_compression_gain_db(0);
  gc.set_mode(CIR_VQE_AGC_MODE_FIXED_DIGITAL);
  gc.Enable(true);
  return gc.Configure() == webrtc::kNoError;
}

// Stops at the first refusal without undoing what was accepted: with a good mode and a refused
// target, the new mode stays and the gain is not tried.
bool cir_vqe_agc_attr(cir_vqe_agc_t* agc, int32_t mode, int32_t target_db, int32_t gain_db) {
  if (!valid(agc, __func__)) return false;
  if (agc->gc.set_mode(mode) != webrtc::kNoError) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set mode(%d)", mode);
    return false;
  }
  if (agc->gc.set_target_level_dbfs(target_db) != webrtc::kNoError) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set target level(%d)", target_db);
    return false;
  }
  if (agc->gc.set_compression_gain_db(gain_db) != webrtc::kNoError) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set gain db(%d)", gain_db);
    return false;
  }
  return true;
}

void cir_vqe_agc_pause_analog(cir_vqe_agc_t* agc, int32_t pause) {
  if (!valid(agc, __func__)) return;
  // In another mode the request is dropped, not kept for a later switch to adaptive analog.
  if (agc->gc.mode() == CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG) agc->gc.set_analog_hold(pause);
}

void cir_vqe_agc_set_analog_level(cir_vqe_agc_t* agc, int32_t level) {
  if (!valid(agc, __func__)) return;
  if (agc->gc.mode() == CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG) agc->gc.set_stream_analog_level(level);
}

extern "C" int32_t cir_vqe_agc_analyze(cir_vqe_agc_t* agc, float* samples) {
  if (!valid(agc, __func__)) return -1;
  return agc->gc.AnalyzeCaptureAudio(samples) == webrtc::kNoError ? 0 : -1;
}

extern "C" int32_t cir_vqe_agc_process(cir_vqe_agc_t* agc, float* samples, bool echo, int16_t voice) {
  if (!valid(agc, __func__)) return -1;
  return agc->gc.ProcessCaptureAudio(samples, echo ? 1 : 0, voice) == webrtc::kNoError ? 0 : -1;
}

extern "C" int32_t cir_vqe_agc_analyze_render(cir_vqe_agc_t* agc, const float* samples) {
  if (!valid(agc, __func__)) return -1;
  // Each channel's core takes the lowest band of its own channel: in the
  // band-stacked layout channel c starts at c x rate / 100.
  const float* far = samples;
  // With 3 channels at 32 kHz, per_channel is 320, so channel 2 moves from samples + 640 to far +
  // 320.
  if (!agc->far.empty() && samples) {
    const uint32_t per_channel = agc->sample_rate / 100;
    for (uint32_t c = 0; c < agc->channels; ++c)
      memcpy(agc->far.data() + static_cast<size_t>(c) * kBand, samples + static_cast<size_t>(c) * per_channel,
             kBand * sizeof(float));
    far = agc->far.data();
  }
  return agc->gc.ProcessRenderAudio(far) == webrtc::kNoError ? 0 : -1;
}

int32_t cir_vqe_agc_get_capture_level(cir_vqe_agc_t* agc, char* text, size_t size) {
  if (!valid(agc, __func__)) return 0;
  // The text is optional: a null buffer or zero size skips the copy, and the level is still
  // returned.
  if (text && size > 0) agc->gc.GetDecisionText(text, size);
  return agc->gc.stream_analog_level();
}

int32_t cir_vqe_agc_get_mode(const cir_vqe_agc_t* agc) { return agc ? agc->gc.mode() : -1; }

void cir_vqe_agc_release(cir_vqe_agc_t* agc) { delete agc; }
