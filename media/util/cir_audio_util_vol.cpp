/*
 * Applies volume, mute and fades to PCM blocks. Setters only choose a target gain, except that a
 * fade time of 0 makes the current gain jump there; the processing call moves the current gain
 * towards the target, one step per sample instant. Init must come first, because the fade steps
 * depend on the sample rate. The state lives in the caller's record and carries a fade across
 * blocks, so each block of a stream must pass through the same record in order.
 */
#include "media/util/cir_audio_util_vol.h"

#include <algorithm>
#include <cstring>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "vol_impl";

// Unity lies strictly between 1 - 2^-15 and 1 + 2^-15.
constexpr float kUnityLow = 0.9999695f;
constexpr float kUnityHigh = 1.0000305f;

// Sample instants in t ms at the record's rate (integer division).
uint64_t instants(const cir_audio_util_vol_t* v, uint32_t ms) {
  // Widened to 64 bits before the multiplication, so a high rate and a long time cannot wrap. At
  // 48000 Hz, 200 ms are 9600 instants.
  return static_cast<uint64_t>(v->sample_rate) * ms / 1000;
}

// dB per sample instant for a fade of t ms over the whole range. A fade
// shorter than one instant (or a rate of 0) takes the whole range in one step,
// as a fade time of 0 does.
float step_db(const cir_audio_util_vol_t* v, uint32_t ms) {
  const uint64_t n = ms ? instants(v, ms) : 0;
  // The time covers the full 90.309 dB, so smaller changes finish sooner: with 1000 ms, a rise of
  // 6 dB takes about 66 ms. For 9600 instants the step is about 0.0094 dB.
  return n ? CIR_AUDIO_UTIL_RANGE_DB / static_cast<float>(n) : CIR_AUDIO_UTIL_RANGE_DB;
}

float clamp_gain(float gain) {
  // The limits are about 3.05e-5 and 32768 and are computed once. The lower one is above 0, so
  // full silence needs the mute, which sets its target without this clamp.
  static const float lo = cir_audio_util_db_to_gain(-CIR_AUDIO_UTIL_RANGE_DB);
  static const float hi = cir_audio_util_db_to_gain(CIR_AUDIO_UTIL_RANGE_DB);
  return std::min(std::max(gain, lo), hi);
}

// Moves the gain one sample instant towards the target.
inline float ramp(cir_audio_util_vol_t* v) {
  // Both steps are factors of at least 1, so the gain moves evenly in dB. The final min or max
  // stops it exactly at the target instead of beyond it.
  float g = v->cur_gain;
  const float t = v->target_gain;
  if (t < g) {
    g = g / v->fadeout_step;
    // Division alone would creep towards 0 for a very long time; below the floor the gain drops to
    // 0.
    if (g < CIR_AUDIO_UTIL_GAIN_FLOOR) g = 0.f;
    g = std::max(g, t);
  } else if (t > g) {
    g = g * v->fadein_step;
    // A gain of 0 stays 0 however often it is multiplied, so a fade-in after silence has to start
    // from the floor.
    if (g < CIR_AUDIO_UTIL_GAIN_FLOOR) g = CIR_AUDIO_UTIL_GAIN_FLOOR;
    g = std::min(g, t);
  }
  v->cur_gain = g;
  return g;
}

struct ApplyShort {
  static void apply(int16_t* s, float g) {
    // The range is tested before the cast, since converting a float outside the int16_t range is
    // undefined. 20000 at gain 2 becomes 32767; values in range are cut towards zero, so -1.5
    // becomes -1.
    const float x = static_cast<float>(*s) * g;
    if (x > 32767.f)
      *s = 32767;
    else if (x < -32768.f)
      *s = -32768;
    else
      *s = static_cast<int16_t>(x);
  }
};

struct ApplyFloat {
  static void apply(float* s, float g) { *s = std::min(std::max(*s * g, -1.f), 1.f); }
};

// For float samples that carry 16-bit values: the limits are those of SHORT, but fractions are
// kept.
struct ApplyFloatS16 {
  static void apply(float* s, float g) { *s = std::min(std::max(*s * g, -32768.f), 32767.f); }
};

// The gain moves once per sample instant and is shared by all channels, which keeps their balance
// and makes a fade last equally long for any channel count. Op supplies the scaling and limits for
// the sample type.
template <typename Op, typename T>
void process_block(cir_audio_util_vol_t* v, T* s, uint32_t count) {
  const uint32_t ch = v->channels;
  if (v->interleaved == 1) {
    for (uint32_t i = 0; i < count; ++i) {
      const float g = ramp(v);
      // In interleaved stereo, instant 2 covers elements 4 and 5.
      T* frame = s + static_cast<size_t>(i) * ch;
      for (uint32_t j = 0; j < ch; ++j) Op::apply(frame + j, g);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const float g = ramp(v);
      // Here each channel is a run of count samples, so with a count of 480, instant 2 of channel
      // 1 is element 482. The count must therefore equal the real length of a channel's run.
      for (uint32_t j = 0; j < ch; ++j) Op::apply(s + static_cast<size_t>(j) * count + i, g);
    }
  }
}

}  // namespace

bool cir_audio_util_vol_init(cir_audio_util_vol_t* vol, uint32_t channels, uint32_t sample_rate,
                             uint32_t sample_type, uint8_t interleaved) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to init, vol is null");
    return false;
  }
  vol->channels = channels;
  vol->sample_rate = sample_rate;
  vol->sample_type = sample_type;
  vol->interleaved = interleaved;
  vol->mute = 0;
  vol->volume_db = 0.f;
  vol->cur_gain = 1.f;
  vol->target_gain = 1.f;
  vol->fadein_ms = 200;
  // Needs the sample rate stored above. The same holds for the fade-out step.
  vol->fadein_step = cir_audio_util_db_to_gain(step_db(vol, vol->fadein_ms));
  vol->fadeout_ms = 500;
  vol->fadeout_step = cir_audio_util_db_to_gain(step_db(vol, vol->fadeout_ms));
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Vol(%p) init complete, volume:%.1f(dB), mute:%u, fadein time:%u(ms), fadeout time:%u(ms)",
          static_cast<void*>(vol), static_cast<double>(vol->volume_db), vol->mute, vol->fadein_ms,
          vol->fadeout_ms);
  return true;
}

// True means the samples were scaled or cleared. False means they were left alone, either because
// an argument is null or because the gain is at unity.
bool cir_audio_util_vol_process(cir_audio_util_vol_t* vol, void* samples, uint32_t count) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to processing, vol is null");
    return false;
  }
  if (!samples) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to processing, samples is null");
    return false;
  }
  // Both gains must be below the floor: a higher current gain still has to fade out, and a higher
  // target still has to fade in.
  if (vol->cur_gain < CIR_AUDIO_UTIL_GAIN_FLOOR && vol->target_gain < CIR_AUDIO_UTIL_GAIN_FLOOR) {
    vol->cur_gain = 0.f;
    vol->target_gain = 0.f;
    memset(samples, 0,
           static_cast<size_t>(cir_audio_sample_type_get_size(vol->sample_type)) * vol->channels * count);
    return true;
  }
  // At steady unity the block is skipped entirely, so samples beyond full scale are not clamped
  // either.
  if (vol->cur_gain > kUnityLow && vol->cur_gain < kUnityHigh && vol->target_gain > kUnityLow &&
      vol->target_gain < kUnityHigh)
    return false;
  switch (vol->sample_type) {
    case CIR_AUDIO_SAMPLE_TYPE_SHORT:
      process_block<ApplyShort>(vol, static_cast<int16_t*>(samples), count);
      break;
    case CIR_AUDIO_SAMPLE_TYPE_FLOAT:
      process_block<ApplyFloat>(vol, static_cast<float*>(samples), count);
      break;
    // Every type other than SHORT and FLOAT is handled as float samples in 16-bit scale.
    default:
      process_block<ApplyFloatS16>(vol, static_cast<float*>(samples), count);
      break;
  }
  return true;
}

bool cir_audio_util_vol_set_volume(cir_audio_util_vol_t* vol, float db) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set volume, vol is null");
    return false;
  }
  if (db > CIR_AUDIO_UTIL_RANGE_DB || db < -CIR_AUDIO_UTIL_RANGE_DB) {
    OSM_LOG(OSM_LOG_MIN, kTag, "volume(%f) is out of range, volume will be saturated to (%.1f ~ %.1f)dB",
            static_cast<double>(db), static_cast<double>(-CIR_AUDIO_UTIL_RANGE_DB),
            static_cast<double>(CIR_AUDIO_UTIL_RANGE_DB));
    // An excessive value is limited, not refused, and the call still returns true.
    db = std::min(std::max(db, -CIR_AUDIO_UTIL_RANGE_DB), CIR_AUDIO_UTIL_RANGE_DB);
  }
  // While muted the target must stay at 0. Only the dB value is stored, and set_mute turns it into
  // a gain later.
  if (vol->mute != 1) {
    vol->target_gain = clamp_gain(cir_audio_util_db_to_gain(db));
    // The comparison needs the old volume, so volume_db is replaced only afterwards. The direction
    // of the change decides which fade time counts.
    if ((db > vol->volume_db && vol->fadein_ms == 0) || (db < vol->volume_db && vol->fadeout_ms == 0))
      vol->cur_gain = vol->target_gain;
  }
  vol->volume_db = db;
  return true;
}

float cir_audio_util_vol_get_volume(cir_audio_util_vol_t* vol) {
  if (!vol) {
    OSM_LOG_ASSERT("Failed to get volume, vol is null");
    return 0.f;
  }
  return vol->volume_db;
}

bool cir_audio_util_vol_set_mute(cir_audio_util_vol_t* vol, uint8_t mute) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set mute, vol is null");
    return false;
  }
  if (vol->mute != mute)
    OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The mute state has changed from %u to %u", static_cast<void*>(vol), vol->mute,
            mute);
  vol->mute = mute;
  // The stored volume is not touched, so an unmute finds its way back to it. With a nonzero fade
  // time the sound changes only as later blocks are processed.
  if (mute == 1) {
    vol->target_gain = 0.f;
    if (vol->fadeout_ms == 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The cur_gain has changed from %.2f to %.2f by zero fadeout time",
              static_cast<void*>(vol), static_cast<double>(vol->cur_gain), 0.0);
      vol->cur_gain = 0.f;
    }
  } else {
    vol->target_gain = clamp_gain(cir_audio_util_db_to_gain(vol->volume_db));
    if (vol->fadein_ms == 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The cur_gain has changed from %.2f to %.2f by zero fadein time",
              static_cast<void*>(vol), static_cast<double>(vol->cur_gain), static_cast<double>(vol->target_gain));
      vol->cur_gain = vol->target_gain;
    }
  }
  return true;
}

uint8_t cir_audio_util_vol_get_mute(cir_audio_util_vol_t* vol) {
  if (!vol) {
    OSM_LOG_ASSERT("Failed to get mute, vol is null");
    return 0;
  }
  return vol->mute;
}

bool cir_audio_util_vol_set_fadein_time_ms(cir_audio_util_vol_t* vol, uint32_t ms) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set the time to fadein, vol is null");
    return false;
  }
  if (ms > CIR_AUDIO_UTIL_VOL_MAX_FADE_MS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set the time to fadein, %u is exceed the maximum(%u)", ms,
            static_cast<uint32_t>(CIR_AUDIO_UTIL_VOL_MAX_FADE_MS));
    return false;
  }
  // A time of 0 also completes a rise already in progress; a falling gain is left to the fade-out
  // time.
  if (ms == 0 && vol->target_gain > vol->cur_gain) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The cur_gain has changed from %.2f to %.2f by zero fadein time",
            static_cast<void*>(vol), static_cast<double>(vol->cur_gain), static_cast<double>(vol->target_gain));
    vol->cur_gain = vol->target_gain;
  }
  if (ms != vol->fadein_ms)
    OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The fadein time changed from %u(ms) to %u(ms)", static_cast<void*>(vol),
            vol->fadein_ms, ms);
  vol->fadein_ms = ms;
  // A running fade continues from its current gain with the new step.
  vol->fadein_step = cir_audio_util_db_to_gain(step_db(vol, ms));
  return true;
}

bool cir_audio_util_vol_set_fadeout_time_ms(cir_audio_util_vol_t* vol, uint32_t ms) {
  if (!vol) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set the time to fadeout, vol is null");
    return false;
  }
  if (ms > CIR_AUDIO_UTIL_VOL_MAX_FADE_MS) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set the time to fadeout, %u is exceed the maximum(%u)", ms,
            static_cast<uint32_t>(CIR_AUDIO_UTIL_VOL_MAX_FADE_MS));
    return false;
  }
  // The mixer relies on this jump: it mutes a track and then sets 0 here to silence it without a
  // ramp.
  if (ms == 0 && vol->target_gain < vol->cur_gain) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The cur_gain has changed from %.2f to %.2f by zero fadeout time",
            static_cast<void*>(vol), static_cast<double>(vol->cur_gain), static_cast<double>(vol->target_gain));
    vol->cur_gain = vol->target_gain;
  }
  if (ms != vol->fadeout_ms)
    OSM_LOG(OSM_LOG_INFO, kTag, "[%p] The fadeout time changed from %u(ms) to %u(ms)", static_cast<void*>(vol),
            vol->fadeout_ms, ms);
  vol->fadeout_ms = ms;
  vol->fadeout_step = cir_audio_util_db_to_gain(step_db(vol, ms));
  return true;
}

float cir_audio_util_vol_get_cur_gain(cir_audio_util_vol_t* vol) {
  if (!vol) {
    OSM_LOG_ASSERT("Failed to get volume, vol is null");
    return 0.f;
  }
  // This is the moving gain, not the target, so during a fade it shows how far the ramp has come.
  // The mixer uses it to detect a finished fade-out.
  return vol->cur_gain;
}
