/*
 * Runs one legacy gain-control core per channel over 10 ms float blocks, converting each channel
 * to 16-bit bands for its core. Setters store their value and then either push it to the cores
 * through Configure or restart them through Initialize. For each block, AnalyzeCaptureAudio can
 * refresh the level held in each controller, and ProcessCaptureAudio hands that level to the core
 * and keeps the one it returns. In mode 0 the caller must set the analog level before each
 * processed block and can read back the channel mean afterwards.
 */
#include "media/vqe/audio_wrapper/webrtc_gain_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/legacy_agc.h"
#include "runtime/osm_log.h"

namespace webrtc {
namespace {

// At 16000 Hz, 160 samples last 10 ms, so rate / 16000 is the band count: 48000 gives 3, 32000
// gives 2 and 8000 gives 0.
constexpr size_t kBandLength = 160;
constexpr size_t kMaxBands = 3;

int16_t CoreMode(int mode) { return static_cast<int16_t>(mode + 1); }

// A channel block as SHORT, with one pointer per 160-sample band.
struct ShortBlock {
  int16_t samples[kMaxBands * kBandLength];
  int16_t* bands[kMaxBands];
  size_t num_bands;

  ShortBlock(const float* source, int rate) {
    num_bands = static_cast<size_t>(rate / 16000);
    // The cap keeps the conversion inside the 480-sample array; 96000 Hz would otherwise ask for 6
    // bands.
    if (num_bands > kMaxBands) num_bands = kMaxBands;
    audio_wrapper_float_s16_to_s16(source, num_bands * kBandLength, samples);
    // Pointers past num_bands lead to samples that were never filled, so whoever takes `bands`
    // must also be given num_bands.
    for (size_t b = 0; b < kMaxBands; ++b) bands[b] = samples + b * kBandLength;
  }

  // Back into the channel block (exactly: every 16-bit value is a float).
  void Store(float* channel) const {
    for (size_t k = 0; k < num_bands * kBandLength; ++k) channel[k] = samples[k];
  }
};

}  // namespace

// Plain free means the core must be one malloc-style allocation that owns nothing else needing
// release.
void GainControlImpl::CoreFree::operator()(legacy_agc* core) const { std::free(core); }

GainControlImpl::~GainControlImpl() = default;

int GainControlImpl::AnalyzeCaptureAudio(float* block) {
  if (!enabled_ || sample_rate_ / 16000 == 0) return kNoError;
  if (block == nullptr) return kNullPointerError;
  // The fixed digital mode analyses nothing, so it needs no 16-bit copy.
  if (mode_ == 2) return kNoError;
  for (size_t c = 0; c < controllers_.size(); ++c) {
    Controller& ctl = controllers_[c];
    // Channels lie one after another, samples_per_channel_ apart: at 48000 Hz channel 1 starts at
    // sample 480.
    float* channel = block + c * samples_per_channel_;
    ShortBlock s(channel, sample_rate_);
    if (mode_ == 0) {
      ctl.has_capture_level = true;
      // Every core starts the block from the one level the caller set, replacing the separate
      // result it kept from the previous block.
      ctl.capture_level = analog_capture_level_;
      if (legacy_agc_add_mic(ctl.core.get(), s.bands, s.num_bands, kBandLength) != 0) return kUnspecifiedError;
      // Without a Store the 16-bit copy is dropped, so this mode leaves the caller's block as it
      // was.
      continue;
    }
    int32_t level = 0;
    if (legacy_agc_virtual_mic(ctl.core.get(), s.bands, s.num_bands, kBandLength, analog_capture_level_, &level) != 0)
      return kUnspecifiedError;
    // Reached only on success; after a failure the controller keeps its earlier level.
    ctl.has_capture_level = true;
    ctl.capture_level = level;
    // The virtual microphone scales the bands to the level it adapts: that
    // scaling is the adaptive digital gain, so the capture processing must
    // take the scaled samples.
    s.Store(channel);
  }
  return kNoError;
}

// The narrowing casts rely on the setters' ranges, 0..31 for the target and 0..90 for the gain.
// With no cores this returns 0, and the stored values wait until Initialize calls it again.
int GainControlImpl::Configure() {
  legacy_agc_config_t config;
  config.target_level_dbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compression_gain_db = static_cast<int16_t>(compression_gain_db_);
  config.limiter_enable = static_cast<uint8_t>(limiter_enabled_);
  int result = kNoError;
  for (auto& ctl : controllers_) {
    // A refusal does not end the loop, so the remaining cores still get the new settings.
    const int r = legacy_agc_set_config(ctl.core.get(), config);
    if (r != 0) result = r;
  }
  return result;
}

int GainControlImpl::Enable(bool enable) {
  if (enable && !enabled_) {
    // Must be set before Initialize, which only stores the format while the flag is false.
    // Disabling keeps the cores, and the next enable initialises them again instead of allocating
    // new ones.
    enabled_ = true;
    return Initialize(channels_, sample_rate_);
  }
  enabled_ = enable;
  return kNoError;
}

int GainControlImpl::enable_limiter(bool enable) {
  limiter_enabled_ = enable ? 1 : 0;
  return Configure();
}

int GainControlImpl::GetDecisionText(char* buffer, size_t size) const {
  // The result is the full text length even when truncated: "none" with size 3 writes "no" and
  // returns 4.
  return std::snprintf(buffer, size, "%s", decision_text_);
}

int GainControlImpl::Initialize(int channels, int rate) {
  sample_rate_ = rate;
  channels_ = channels;
  // The division comes first and truncates, so 44100 Hz gives 440 samples, not 441.
  samples_per_channel_ = rate / 1000 * 10;
  if (!enabled_) return kNoError;
  // Shrinking frees the surplus cores. A negative count is taken as 0, since the cast would turn
  // it into a huge size.
  controllers_.resize(static_cast<size_t>(channels < 0 ? 0 : channels));
  for (size_t c = 0; c < controllers_.size(); ++c) {
    // An existing core is reused, but the loop below still initialises it again, so its adaptation
    // restarts.
    if (controllers_[c].core) continue;
    controllers_[c].core.reset(legacy_agc_create());
    if (!controllers_[c].core) {
      OSM_LOG_ASSERT("gain control core for channel %zu cannot be made", c);
      // Dropping all controllers leaves no entry with a null core, which the other methods would
      // pass on unchecked.
      controllers_.clear();
      return kUnspecifiedError;
    }
  }
  for (auto& ctl : controllers_) {
    // A core refuses only a level range the wrapper's limits already allow
    // (minimum == maximum); it then keeps its defaults, as before.
    legacy_agc_init(ctl.core.get(), minimum_capture_level_, maximum_capture_level_, CoreMode(mode_),
                    static_cast<uint32_t>(rate));
    ctl.has_capture_level = true;
    ctl.capture_level = analog_capture_level_;
  }
  // Runs after the cores are initialised so that the stored target, gain and limiter apply to
  // them. The result is ignored, so a refused setting does not fail Initialize.
  Configure();
  return kNoError;
}

int GainControlImpl::ProcessCaptureAudio(float* block, int echo, int voice) {
  if (!enabled_) return kNoError;
  // This check comes before the rate check, so mode 0 needs a level even at rates that process
  // nothing.
  if (mode_ == 0 && !was_analog_level_set_) return kStreamParameterNotSetError;
  if (sample_rate_ / 16000 == 0) return kNoError;
  if (block == nullptr) return kNullPointerError;
  stream_is_saturated_ = false;
  for (size_t c = 0; c < controllers_.size(); ++c) {
    Controller& ctl = controllers_[c];
    float* channel = block + c * samples_per_channel_;
    ShortBlock s(channel, sample_rate_);
    // Reset for each channel, so after the loop the text belongs to the last channel processed.
    std::strcpy(decision_text_, "none");
    int32_t level = 0;
    uint8_t warning = 0;
    // The same band pointers serve as input and output, so the core works in place on the 16-bit
    // copy.
    const int r = legacy_agc_process(ctl.core.get(), s.bands, s.num_bands, kBandLength, s.bands, ctl.capture_level,
                                     &level, decision_text_, kDecisionTextSize, static_cast<int16_t>(echo), &warning,
                                     static_cast<int16_t>(voice));
    // The digital stage has run even when the analog step failed.
    s.Store(channel);
    if (r != 0) return kUnspecifiedError;
    ctl.has_capture_level = true;
    ctl.capture_level = level;
    if (warning == 1) stream_is_saturated_ = true;
  }
  if (mode_ == 0 && !controllers_.empty()) {
    int64_t sum = 0;
    for (const auto& ctl : controllers_) sum += ctl.capture_level;
    // The mean truncates: levels 100 and 103 give 203 / 2 = 101. The cast keeps the division
    // signed, and the empty check above prevents a division by zero.
    analog_capture_level_ = static_cast<int>(sum / static_cast<int64_t>(controllers_.size()));
  }
  // A level counts for one block only; the next mode 0 block needs a new set_stream_analog_level.
  was_analog_level_set_ = false;
  return kNoError;
}

int GainControlImpl::ProcessRenderAudio(const float* far) {
  if (!enabled_) return kNoError;
  if (far == nullptr) return kNullPointerError;
  for (size_t k = 0; k < controllers_.size(); ++k) {
    int16_t samples[kBandLength];
    // Far-end channels are packed 160 samples apart at every rate, unlike the capture block with
    // its samples_per_channel_ step.
    audio_wrapper_float_s16_to_s16(far + kBandLength * k, kBandLength, samples);
    if (legacy_agc_add_farend(controllers_[k].core.get(), samples, kBandLength) != 0) return kUnspecifiedError;
  }
  return kNoError;
}

int GainControlImpl::set_analog_hold(int hold) {
  if (!enabled_) return kNoError;
  // Only the low byte counts: 256 becomes 0 and releases the hold, while 257 becomes 1. The value
  // is not stored, so a call while disabled has no later effect.
  for (auto& ctl : controllers_) legacy_agc_set_analog_hold(ctl.core.get(), static_cast<int16_t>(hold & 0xFF));
  return kNoError;
}

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  if (minimum < 0 || maximum > 65535 || maximum < minimum) return kBadParameterError;
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  // The limits reach a core only through its initialisation, so changing them restarts every core.
  return Initialize(channels_, sample_rate_);
}

int GainControlImpl::set_compression_gain_db(int gain) {
  if (gain < 0 || gain > 90) return kBadParameterError;
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::set_mode(int mode) {
  if (mode < 0 || mode > 2) return kBadParameterError;
  mode_ = mode;
  return Initialize(channels_, sample_rate_);
}

int GainControlImpl::set_stream_analog_level(int level) {
  was_analog_level_set_ = true;
  // A refused level leaves the previous one in use: with limits 0..255, 300 returns
  // kBadParameterError, yet the next block may still be processed.
  if (level < minimum_capture_level_ || level > maximum_capture_level_) return kBadParameterError;
  analog_capture_level_ = level;
  return kNoError;
}

int GainControlImpl::set_target_level_dbfs(int level) {
  if (level < 0 || level > 31) return kBadParameterError;
  target_level_dbfs_ = level;
  return Configure();
}

}  // namespace webrtc
