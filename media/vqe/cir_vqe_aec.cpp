/*
 * Forwards echo-canceller calls to one of two implementations through a function table picked at
 * creation. The audio, setting and metrics calls first check the instance, then call its slot,
 * which casts the untyped impl pointer back to the class that was stored with that table, so the
 * two must be set as a pair. Init records channels and rate on the instance; block sizes and
 * channel offsets are worked out from them, so it has to come before any audio. Capture output of
 * either implementation is then checked for non-finite samples.
 */
#include "media/vqe/cir_vqe_aec.h"

#include <cmath>
#include <cstring>
#include <new>

#include "media/vqe/aec3_driver.h"
#include "media/vqe/audio_wrapper/webrtc_echo_cancellation.h"
#include "media/vqe/cir_vqe_aec_int.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "AEC_IMPL";
// One band of the band-stacked layout: 10 ms at 16 kHz.
constexpr uint32_t kBand = 160;

// ---- legacy echo cancellation --------------------------------------------

webrtc::EchoCancellationImpl* legacy_of(cir_vqe_aec_t* aec) {
  return static_cast<webrtc::EchoCancellationImpl*>(aec->impl);
}

// May run again on a live instance for a new format. The four setup calls all run, even after one
// is refused, because their results are collected first and combined at the end.
bool legacy_init(cir_vqe_aec_t* aec, uint32_t channels, uint32_t sample_rate) {
  // The far-end scratch: one lowest band per channel.
  osm_mem_release(aec->far);
  // Cleared before the new allocation, so a format that needs no scratch, or a failed allocation,
  // leaves null here and legacy_release does not free the old block twice.
  aec->far = nullptr;
  // With one channel the lowest band is already at the start of the block. At 16 kHz a channel is
  // 16000 / 100 = 160 samples, exactly one band, so the bands already lie end to end. Only more
  // channels at a higher rate need repacking.
  if (channels > 1 && sample_rate > 16000) {
    aec->far = static_cast<float*>(osm_mem_calloc(_cir_vqe_aec_zone(), 8, static_cast<size_t>(channels) * kBand,
                                                  sizeof(float)));
    if (!aec->far) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to allocate the far-end block of %u channels", channels);
      return false;
    }
  }
  webrtc::EchoCancellationImpl* c = legacy_of(aec);
  const int format = c->SetFormat(static_cast<int>(channels), static_cast<int>(sample_rate));
  const int enable = c->Enable(true);
  const int delay_logging = c->enable_delay_logging(true);
  const int config = c->Configure();
  return format == webrtc::kNoError && enable == webrtc::kNoError && delay_logging == webrtc::kNoError &&
         config == webrtc::kNoError;
}

void legacy_release(cir_vqe_aec_t* aec) {
  delete legacy_of(aec);
  osm_mem_release(aec->far);
  aec->far = nullptr;
}

// The chain stops at the first refusal: a refused level leaves filter and metrics untouched, while
// a setting accepted earlier is not undone.
bool legacy_set_attr(cir_vqe_aec_t* aec, int32_t intensity, int32_t extend_filter, int32_t metrics) {
  webrtc::EchoCancellationImpl* c = legacy_of(aec);
  return c->set_suppression_level(intensity) == webrtc::kNoError &&
         c->enable_extended_filter(extend_filter != 0) == webrtc::kNoError &&
         c->enable_metrics(metrics != 0) == webrtc::kNoError;
}

bool legacy_set_intensity(cir_vqe_aec_t* aec, int32_t intensity) {
  return legacy_of(aec)->ApplySuppressionLevel(intensity) == webrtc::kNoError;
}

int32_t legacy_process_ref(cir_vqe_aec_t* aec, const float* samples) {
  // Each channel's canceller takes the lowest band of its own channel: in
  // the band-stacked layout channel c starts at c x rate / 100.
  const float* far = samples;
  // Stereo at 48 kHz: per_channel is 480, so channel 1 is copied from samples + 480 to far + 160,
  // which packs 320 samples. Without scratch, or with a null block, the caller's pointer goes on
  // as it is.
  if (aec->far && samples) {
    const uint32_t per_channel = aec->sample_rate / 100;
    for (uint32_t c = 0; c < aec->channels; ++c)
      memcpy(aec->far + static_cast<size_t>(c) * kBand, samples + static_cast<size_t>(c) * per_channel,
             kBand * sizeof(float));
    far = aec->far;
  }
  return legacy_of(aec)->ProcessRenderAudio(far) == webrtc::kNoError ? 0 : -1;
}

// The unnamed last parameter is the echo-path-change flag; it only fits the slot's signature, as
// the legacy canceller is not told of it.
int32_t legacy_process(cir_vqe_aec_t* aec, float* samples, int32_t* echo, uint8_t) {
  webrtc::EchoCancellationImpl* c = legacy_of(aec);
  const int result = c->ProcessCaptureAudio(samples, 0);
  if (echo) *echo = c->stream_has_echo() ? 1 : 0;
  return result == webrtc::kNoError ? 0 : -1;
}

// The echo and delay queries are independent. If one fails, only its own values are zeroed and the
// other half still reaches the record, although the result is -1.
int32_t legacy_get_metrics(cir_vqe_aec_t* aec, cir_vqe_aec_metrics_t* out) {
  webrtc::EchoCancellationImpl* c = legacy_of(aec);
  webrtc::EchoCancellation::Metrics m;
  memset(&m, 0, sizeof(m));
  const int metrics = c->GetMetrics(&m);
  if (metrics != webrtc::kNoError) memset(&m, 0, sizeof(m));
  int delay = 0, median = 0, spread = 0;
  float fraction = 0.f;
  const int delays = c->GetDelayMetrics(&delay, &median, &spread, &fraction);
  if (delays != webrtc::kNoError) {
    delay = median = spread = 0;
    fraction = 0.f;
  }
  // The eight statistics in their record order: 1 residual echo return loss,
  // 2 echo return loss, 3 enhancement, 4 non-linear attenuation, 5-8 further.
  out->metric_word0 = m.further[0].whole;
  // The further statistics do not land in index order: further[1] goes to level4 and further[3] to
  // level2. Keep this in step with the field table in the header.
  out->level1 = m.further[0].instant;
  out->level2 = m.further[3].instant;
  out->level3 = m.further[2].instant;
  out->level4 = m.further[1].instant;
  out->level5 = m.echo_return_loss.instant;
  out->level6 = m.echo_return_loss_enhancement.instant;
  out->level7 = m.a_nlp.instant;
  out->metric_word1 = m.divergent_filter_fraction;
  out->echo_delay_ms = delay;
  out->delay_median = median;
  out->delay_spread = spread;
  out->fraction_poor_delays = fraction;
  return metrics == webrtc::kNoError && delays == webrtc::kNoError ? 0 : -1;
}

// ---- AEC3 ------------------------------------------------------------------

Aec3Driver* aec3_of(cir_vqe_aec_t* aec) { return static_cast<Aec3Driver*>(aec->impl); }

size_t aec3_frames(const cir_vqe_aec_t* aec) { return aec->sample_rate / 100; }

bool aec3_init(cir_vqe_aec_t* aec, uint32_t channels, uint32_t sample_rate) {
  return Aec3Init(aec3_of(aec), static_cast<int>(sample_rate), static_cast<int>(channels),
                  static_cast<int>(sample_rate), static_cast<int>(channels)) == 0;
}

void aec3_release(cir_vqe_aec_t* aec) {
  Aec3Driver* d = aec3_of(aec);
  Aec3ReleaseState(d);
  delete d;
}

// Answers true so that a caller applying the same settings to either type does not take AEC3 for a
// failure.
bool aec3_set_attr(cir_vqe_aec_t*, int32_t, int32_t, int32_t) { return true; }

bool aec3_set_intensity(cir_vqe_aec_t*, int32_t) { return true; }

int32_t aec3_process_ref(cir_vqe_aec_t* aec, const float* samples) {
  return Aec3AnalyzeRender(aec3_of(aec), samples, aec3_frames(aec)) == 0 ? 0 : -1;
}

// Analysis has to precede processing of the same block; if it is refused, processing is skipped.
// The echo flag is cleared first, so it is set on that path too.
int32_t aec3_process(cir_vqe_aec_t* aec, float* samples, int32_t* echo, uint8_t echo_path_change) {
  if (echo) *echo = 0;
  if (Aec3AnalyzeCapture(aec3_of(aec), samples, aec3_frames(aec)) != 0) return -1;
  return Aec3ProcessCapture(aec3_of(aec), samples, aec3_frames(aec), echo_path_change != 0) == 0 ? 0 : -1;
}

// Writes only the fields AEC3 has values for. The others read 0 because cir_vqe_aec_get_metrics
// clears the record before calling this slot.
int32_t aec3_get_metrics(cir_vqe_aec_t* aec, cir_vqe_aec_metrics_t* out) {
  Aec3Metrics m;
  memset(&m, 0, sizeof(m));
  const int result = Aec3GetMetrics(aec3_of(aec), &m);
  out->level1 = m.further[0];
  out->level2 = m.further[1];
  out->level4 = m.further[2];
  out->level5 = m.echo_return_loss;
  out->level6 = m.echo_return_loss_enhancement;
  out->echo_delay_ms = m.delay_ms;
  return result == 0 ? 0 : -1;
}

// ---- instance ----------------------------------------------------------------

void aec_destroy(void* arg) {
  auto* aec = static_cast<cir_vqe_aec_t*>(arg);
  // The implementation goes before the record: its release is found through the instance and, for
  // the legacy type, also frees the far-end scratch held there.
  if (aec->impl) aec->ops->release(aec);
  aec->impl = nullptr;
  osm_mem_release(aec);
}

// The legacy canceller can give non-finite samples for some blocks of an
// exactly linear echo (a residual of exactly zero); they would poison every
// stage after it. They become silence.
void scrub(cir_vqe_aec_t* aec, float* samples) {
  // Covers all channels: 2 at 48000 Hz give 2 x 480 = 960 samples. Before an init the count is 0.
  const size_t n = static_cast<size_t>(aec->channels) * (aec->sample_rate / 100);
  uint32_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    if (std::isfinite(samples[i])) continue;
    samples[i] = 0.f;
    ++bad;
  }
  // Logs once per instance. A later init does not clear the flag, so replacement goes on silently
  // after the first report.
  if (bad && !aec->scrubbed) {
    OSM_LOG(OSM_LOG_MIN, kTag, "%u non-finite samples from the canceller replaced by 0", bad);
    aec->scrubbed = 1;
  }
}

bool valid(const cir_vqe_aec_t* aec, const char* func) {
  if (aec && aec->impl) return true;
  osm_log_assert(func, __LINE__, "Invalid aec_impl(%p)", static_cast<const void*>(aec));
  return false;
}

}  // namespace

// Both tables share their signatures, so an AEC3 function placed here would compile and then cast
// impl to the wrong class.
const cir_vqe_aec_ops_t cir_vqe_aec_legacy_ops = {legacy_init,        legacy_release, legacy_set_attr,
                                                  legacy_set_intensity, legacy_process_ref, legacy_process,
                                                  legacy_get_metrics};
const cir_vqe_aec_ops_t cir_vqe_aec_aec3_ops = {aec3_init,        aec3_release, aec3_set_attr,   aec3_set_intensity,
                                                aec3_process_ref, aec3_process, aec3_get_metrics};

osm_zone_t* _cir_vqe_aec_zone(void) {
  static osm_zone_t* zone = osm_zone_create("aec_impl");
  return zone;
}

const char* cir_vqe_aec_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_VQE_AEC_TYPE_LEGACY:
      return "LEGACY";
    case CIR_VQE_AEC_TYPE_AEC3:
      return "AEC3";
    default:
      return "undef-aec-type";
  }
}

cir_vqe_aec_t* cir_vqe_aec_create(uint32_t type) {
  // Later code relies on the zero fill: far starts null for the first legacy_init, and the format
  // reads 0 until an init.
  auto* aec = static_cast<cir_vqe_aec_t*>(osm_mem_calloc(_cir_vqe_aec_zone(), 8, 1, sizeof(cir_vqe_aec_t)));
  if (!aec) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create aec_impl");
    return nullptr;
  }
  osm_obj_init(&aec->obj, "aec", aec_destroy, aec);
  aec->type = type;
  switch (type) {
    case CIR_VQE_AEC_TYPE_LEGACY:
      aec->ops = &cir_vqe_aec_legacy_ops;
      aec->impl = new (std::nothrow) webrtc::EchoCancellationImpl();
      break;
    case CIR_VQE_AEC_TYPE_AEC3: {
      aec->ops = &cir_vqe_aec_aec3_ops;
      auto* driver = new (std::nothrow) Aec3Driver();
      if (driver) {
        Aec3CreateState(driver);
        // A driver without a state is useless, so it is dropped here and ends in the same
        // null-impl path as a failed allocation.
        if (!driver->state) {
          delete driver;
          driver = nullptr;
        }
      }
      aec->impl = driver;
      break;
    }
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Unavailable aec_type");
      // Freed directly, not through osm_obj_release: there is no implementation yet for
      // aec_destroy to release.
      osm_mem_release(aec);
      return nullptr;
  }
  if (!aec->impl) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create aec_inst, aec_type:%s", cir_vqe_aec_type_to_str(type));
    osm_mem_release(aec);
    return nullptr;
  }
  return aec;
}

bool cir_vqe_aec_init(cir_vqe_aec_t* aec, uint32_t channels, uint32_t sample_rate) {
  if (!valid(aec, __func__)) return false;
  // Stored before the slot runs and kept even if it refuses the format.
  aec->channels = channels;
  aec->sample_rate = sample_rate;
  return aec->ops->init(aec, channels, sample_rate);
}

bool cir_vqe_aec_set_attr(cir_vqe_aec_t* aec, int32_t intensity, int32_t extend_filter, int32_t metrics) {
  if (!valid(aec, __func__)) return false;
  return aec->ops->set_attr(aec, intensity, extend_filter, metrics);
}

bool cir_vqe_aec_set_intensity(cir_vqe_aec_t* aec, int32_t intensity) {
  if (!valid(aec, __func__)) return false;
  return aec->ops->set_intensity(aec, intensity);
}

int32_t cir_vqe_aec_process_ref(cir_vqe_aec_t* aec, const float* samples) {
  if (!valid(aec, __func__)) return -1;
  return aec->ops->process_ref(aec, samples);
}

int32_t cir_vqe_aec_process(cir_vqe_aec_t* aec, float* samples, int32_t* echo, uint8_t echo_path_change) {
  if (!valid(aec, __func__)) return -1;
  const int32_t result = aec->ops->process(aec, samples, echo, echo_path_change);
  // Also runs after a failed result, so a block the canceller gave up on is checked too.
  if (samples) scrub(aec, samples);
  return result;
}

int32_t cir_vqe_aec_get_metrics(cir_vqe_aec_t* aec, cir_vqe_aec_metrics_t* metrics) {
  if (!valid(aec, __func__) || !metrics) return -1;
  memset(metrics, 0, sizeof(*metrics));
  return aec->ops->get_metrics(aec, metrics);
}

void cir_vqe_aec_release(cir_vqe_aec_t* aec) {
  if (aec) osm_obj_release(aec, "dflt-user", "--", __LINE__);
}

int32_t cir_vqe_aec_get_type(const cir_vqe_aec_t* aec) { return aec ? static_cast<int32_t>(aec->type) : -1; }
