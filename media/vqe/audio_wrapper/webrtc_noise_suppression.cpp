/*
 * Runs one float noise-suppressor core per channel directly on the caller's band-stacked block.
 * Enable and Initialize rebuild the whole set of cores, while set_level changes the policy of
 * those that exist. For each block, AnalyzeCaptureAudio updates the noise estimates that
 * ProcessCaptureAudio then relies on to suppress in place.
 */
#include "media/vqe/audio_wrapper/webrtc_noise_suppression.h"

#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "runtime/osm_log.h"

namespace webrtc {
namespace {

constexpr int kBandLength = 160;

// An out-of-range level such as 7 runs as policy 1, although level() still reports 7.
int PolicyForLevel(int level) { return level >= 0 && level <= 3 ? level : 1; }

}  // namespace

void NoiseSuppressionImpl::CoreFree::operator()(NsHandleT* core) const { WebRtcNs_Free(core); }

NoiseSuppressionImpl::~NoiseSuppressionImpl() = default;

int NoiseSuppressionImpl::AccumulateNoiseEstimate(float* estimate) {
  if (estimate == nullptr) return kNullPointerError;
  // The packaged core keeps its estimate to itself: each core adds zeros.
  return kNoError;
}

int NoiseSuppressionImpl::AnalyzeCaptureAudio(const float* block) {
  if (!enabled_ || sample_rate_ / 16000 == 0) return kNoError;
  if (block == nullptr) return kNullPointerError;
  for (size_t c = 0; c < suppressors_.size(); ++c)
    WebRtcNs_Analyze(suppressors_[c].get(), block + c * samples_per_channel_);
  return kNoError;
}

int NoiseSuppressionImpl::Enable(bool enable) {
  if (enable == enabled_) return kNoError;
  enabled_ = enable;
  // Both directions go through Initialize: enabling builds cores, and disabling swaps in an empty
  // list, which frees them.
  return Initialize(channels_, sample_rate_);
}

int NoiseSuppressionImpl::Initialize(int channels, int rate) {
  sample_rate_ = rate;
  channels_ = channels;
  samples_per_channel_ = rate / 1000 * 10;
  // New cores are collected here first, and a failure frees them on return along with the old set
  // cleared below.
  std::vector<std::unique_ptr<NsHandleT, CoreFree>> fresh;
  if (enabled_) {
    for (int c = 0; c < channels; ++c) {
      std::unique_ptr<NsHandleT, CoreFree> core(WebRtcNs_Create());
      if (!core || WebRtcNs_Init(core.get(), static_cast<uint32_t>(rate)) != 0) {
        OSM_LOG_ASSERT("noise suppressor core for channel %d at %d Hz cannot be made", c, rate);
        suppressors_.clear();
        return kUnspecifiedError;
      }
      fresh.push_back(std::move(core));
    }
  }
  suppressors_.swap(fresh);
  // New cores have not been given the stored level yet, so it is applied again after every
  // rebuild.
  set_level(level_);
  return kNoError;
}

std::vector<float> NoiseSuppressionImpl::NoiseEstimate() {
  std::vector<float> estimate(kBins, 0.f);
  AccumulateNoiseEstimate(estimate.data());
  return estimate;
}

int NoiseSuppressionImpl::ProcessCaptureAudio(float* block) {
  const int bands = sample_rate_ / 16000;
  if (!enabled_ || bands == 0) return kNoError;
  if (block == nullptr) return kNullPointerError;
  for (size_t c = 0; c < suppressors_.size(); ++c) {
    float* ptrs[3];
    // At 32000 Hz, channel 1 band 1 starts at 320 + 160 = 480. The limit of 3 protects the pointer
    // array at higher rates.
    for (int b = 0; b < bands && b < 3; ++b) ptrs[b] = block + c * samples_per_channel_ + b * kBandLength;
    WebRtcNs_Process(suppressors_[c].get(), ptrs, static_cast<size_t>(bands < 3 ? bands : 3), ptrs);
  }
  return kNoError;
}

int NoiseSuppressionImpl::set_level(int level) {
  level_ = level;
  for (auto& core : suppressors_) WebRtcNs_set_policy(core.get(), PolicyForLevel(level));
  return kNoError;
}

float NoiseSuppressionImpl::speech_probability() const {
  if (suppressors_.empty()) return 0.f;
  float sum = 0.f;
  for (const auto& core : suppressors_) sum += WebRtcNs_prior_speech_probability(core.get());
  return sum / static_cast<float>(suppressors_.size());
}

}  // namespace webrtc
