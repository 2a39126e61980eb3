#include "media/vqe/audio_wrapper/webrtc_echo_cancellation.h"

#include <cstring>

#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "runtime/osm_log.h"

namespace webrtc {
namespace {

constexpr size_t kBandLength = 160;
constexpr size_t kMaxBands = 3;
// The device rate every core is set up with.
constexpr int32_t kSoundCardRate = 48000;

int MapCoreError(int32_t code) {
  switch (code) {
    case 0:
      return kNoError;
    case AEC_UNSUPPORTED_FUNCTION_ERROR:
      return kUnsupportedFunctionError;
    case AEC_BAD_PARAMETER_ERROR:
      return kBadParameterError;
    case AEC_BAD_PARAMETER_WARNING:
      return kBadStreamParameterWarning;
    default:
      return kUnspecifiedError;
  }
}

EchoCancellation::Statistic FromLevel(const AecLevel& level) {
  EchoCancellation::Statistic s{};
  s.instant = static_cast<float>(level.instant);
  s.average = static_cast<float>(level.average);
  s.maximum = static_cast<float>(level.max);
  s.minimum = static_cast<float>(level.min);
  return s;
}

}  // namespace

void EchoCancellationImpl::CoreFree::operator()(void* core) const { WebRtcAec_Free(core); }

EchoCancellationImpl::~EchoCancellationImpl() = default;

struct AecCore* EchoCancellationImpl::aec_core() const {
  if (!enabled_ || cancellers_.empty()) return nullptr;
  return WebRtcAec_aec_core(cancellers_[0].get());
}

int EchoCancellationImpl::ApplySuppressionLevel(int level) {
  if (level < 0 || level > 6) return kBadParameterError;
  suppression_level_ = level;
  for (auto& core : cancellers_) {
    AecConfig config;
    config.nlpMode = static_cast<int16_t>(NlpModeForLevel(level));
    config.skewMode = drift_compensation_enabled_ ? 1 : 0;
    config.metricsMode = metrics_enabled_ ? 1 : 0;
    config.delay_logging = delay_logging_enabled_ ? 1 : 0;
    if (WebRtcAec_set_config(core.get(), config) != 0) return kBadParameterError;
  }
  return kNoError;
}

int EchoCancellationImpl::Configure() {
  for (auto& core : cancellers_) {
    struct AecCore* inner = WebRtcAec_aec_core(core.get());
    if (inner != nullptr) {
      WebRtcAec_enable_extended_filter(inner, extended_filter_enabled_ ? 1 : 0);
      WebRtcAec_enable_delay_agnostic(inner, delay_agnostic_enabled_ ? 1 : 0);
    }
    AecConfig config;
    config.nlpMode = static_cast<int16_t>(NlpModeForLevel(suppression_level_));
    config.skewMode = drift_compensation_enabled_ ? 1 : 0;
    config.metricsMode = metrics_enabled_ ? 1 : 0;
    config.delay_logging = delay_logging_enabled_ ? 1 : 0;
    WebRtcAec_set_config(core.get(), config);
  }
  return kNoError;
}

int EchoCancellationImpl::Enable(bool enable) {
  if (enable && !enabled_) {
    enabled_ = true;
    samples_per_channel_ = sample_rate_ / 1000 * 10;
    const int result = MakeAndInitialiseCores();
    if (result != kNoError) {
      // Stay disabled, so that a later Enable(true) tries again.
      enabled_ = false;
      return result;
    }
    return Configure();
  }
  enabled_ = enable;
  return kNoError;
}

int EchoCancellationImpl::enable_delay_logging(bool enable) {
  delay_logging_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
  drift_compensation_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::enable_extended_filter(bool enable) {
  extended_filter_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::enable_metrics(bool enable) {
  metrics_enabled_ = enable;
  return Configure();
}

int EchoCancellationImpl::GetDelayMetrics(int* delay, int* median, int* std, float* fraction_poor_delays) {
  if (median == nullptr || std == nullptr) return kNullPointerError;
  if (!is_delay_logging_enabled()) return kNotEnabledError;
  if (cancellers_.empty()) return kUnspecifiedError;
  void* core = cancellers_[0].get();
  float fraction = 0.f;
  if (WebRtcAec_GetDelayMetrics(core, median, std, &fraction) != 0) return MapCoreError(WebRtcAec_get_error_code(core));
  if (fraction_poor_delays != nullptr) *fraction_poor_delays = fraction;
  if (delay != nullptr) {
    // The core counts its delay in samples of its lowest band.
    const int band_rate_khz = sample_rate_ == 8000 ? 8 : 16;
    struct AecCore* inner = WebRtcAec_aec_core(core);
    *delay = inner != nullptr ? WebRtcAec_system_delay(inner) / band_rate_khz : 0;
  }
  return kNoError;
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std) {
  int delay = 0;
  float fraction = 0.f;
  return GetDelayMetrics(&delay, median, std, &fraction);
}

int EchoCancellationImpl::GetMetrics(Metrics* metrics) {
  if (metrics == nullptr) return kNullPointerError;
  if (!are_metrics_enabled()) return kNotEnabledError;
  std::memset(metrics, 0, sizeof(*metrics));
  if (cancellers_.empty()) return kUnspecifiedError;
  void* core = cancellers_[0].get();
  AecMetrics m;
  std::memset(&m, 0, sizeof(m));
  if (WebRtcAec_GetMetrics(core, &m) != 0) return MapCoreError(WebRtcAec_get_error_code(core));
  metrics->residual_echo_return_loss = FromLevel(m.rerl);
  metrics->echo_return_loss = FromLevel(m.erl);
  metrics->echo_return_loss_enhancement = FromLevel(m.erle);
  metrics->a_nlp = FromLevel(m.aNlp);
  return kNoError;
}

int EchoCancellationImpl::MakeAndInitialiseCores() {
  while (cancellers_.size() < channels_) {
    std::unique_ptr<void, CoreFree> core(WebRtcAec_Create());
    if (!core) {
      OSM_LOG_ASSERT("echo canceller core for channel %zu cannot be made", cancellers_.size());
      cancellers_.clear();
      return kUnspecifiedError;
    }
    cancellers_.push_back(std::move(core));
  }
  for (auto& core : cancellers_) {
    if (WebRtcAec_Init(core.get(), sample_rate_, kSoundCardRate) != 0)
      return MapCoreError(WebRtcAec_get_error_code(core.get()));
  }
  return kNoError;
}

int EchoCancellationImpl::NlpModeForLevel(int level) {
  if (level <= 0) return 0;
  if (level <= 3) return 1;
  return 2;
}

int EchoCancellationImpl::ProcessCaptureAudio(float* block, int stream_delay_ms) {
  if (!enabled_) return kNoError;
  if (drift_compensation_enabled_ && !was_stream_drift_set_) return kStreamParameterNotSetError;
  size_t bands = static_cast<size_t>(sample_rate_ / 16000);
  if (bands == 0) return kNoError;
  if (bands > kMaxBands) bands = kMaxBands;
  if (block == nullptr) return kNullPointerError;
  if (cancellers_.size() < channels_) return kUnspecifiedError;
  stream_has_echo_ = false;
  for (size_t c = 0; c < channels_; ++c) {
    void* core = cancellers_[c].get();
    float* ptrs[kMaxBands];
    for (size_t b = 0; b < bands; ++b) ptrs[b] = block + c * samples_per_channel_ + b * kBandLength;
    if (WebRtcAec_Process(core, ptrs, bands, ptrs, kBandLength, static_cast<int16_t>(stream_delay_ms),
                          stream_drift_samples_) != 0) {
      const int32_t code = WebRtcAec_get_error_code(core);
      if (code != AEC_BAD_PARAMETER_WARNING) return MapCoreError(code);
    }
    int status = 0;
    if (WebRtcAec_get_echo_status(core, &status) != 0) return MapCoreError(WebRtcAec_get_error_code(core));
    if (status == 1) stream_has_echo_ = true;
  }
  was_stream_drift_set_ = false;
  return kNoError;
}

int EchoCancellationImpl::ProcessRenderAudio(const float* far) {
  if (!enabled_) return kNoError;
  if (far == nullptr) return kNullPointerError;
  for (size_t k = 0; k < cancellers_.size() && k < channels_; ++k) {
    void* core = cancellers_[k].get();
    if (WebRtcAec_BufferFarend(core, far + kBandLength * k, kBandLength) != 0)
      return MapCoreError(WebRtcAec_get_error_code(core));
  }
  return kNoError;
}

int EchoCancellationImpl::SetFormat(int channels, int rate) {
  sample_rate_ = rate;
  channels_ = static_cast<size_t>(channels < 0 ? 0 : channels);
  samples_per_channel_ = rate / 1000 * 10;
  if (!enabled_) return kNoError;
  const int result = MakeAndInitialiseCores();
  if (result != kNoError) return result;
  return Configure();
}

void EchoCancellationImpl::set_stream_drift_samples(int drift) {
  stream_drift_samples_ = drift;
  was_stream_drift_set_ = true;
}

int EchoCancellationImpl::set_suppression_level(int level) {
  if (level < 0 || level > 6) return kBadParameterError;
  suppression_level_ = level;
  return Configure();
}

}  // namespace webrtc
