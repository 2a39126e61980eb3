/*
 * Converts audio levels between dB and linear gain or power, measures the mean power of a sample
 * block, drives the wrapper's power meter and compares 16-bit sequence numbers. A calculated power
 * can go straight into the dB conversion if both calls get the same sample type, since they share
 * one power scale. The functions keep no state of their own; what lasts between calls sits in the
 * meter.
 */
#include "media/util/cir_audio_util_level.h"

#include <cmath>
#include <cstdlib>

#include "media/core/cir_types.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "runtime/osm_log.h"

namespace {

// 2^30 and 2^-30: a full-scale 16-bit square wave and its inverse.
constexpr double kPower16 = 1073741824.0;
constexpr double kPower16Inv = 1.0 / 1073741824.0;
// Powers below this (the float value 2e-13, 1.99999996e-13) are -127 dB.
constexpr double kPowerFloor = static_cast<double>(2e-13f);

}  // namespace

float cir_audio_util_db_to_gain(float db) { return std::pow(10.f, db / 20.f); }

double cir_audio_util_db_to_power(float db, uint32_t sample_type) {
  const double p = std::pow(10.0, static_cast<double>(db) / 10.0);
  return sample_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT ? p : p * kPower16;
}

float cir_audio_util_gain_to_db(float gain) {
  // This test also catches 0 and negative gains, so the logarithm below never sees them.
  if (gain < CIR_AUDIO_UTIL_GAIN_FLOOR) return CIR_AUDIO_UTIL_LEVEL_FLOOR_DB;
  return 20.f * std::log10(gain);
}

float cir_audio_util_power_to_db(double power, uint32_t sample_type) {
  // A SHORT power of 2^28 becomes 0.25 here and ends as about -6.02 dB.
  if (sample_type != CIR_AUDIO_SAMPLE_TYPE_FLOAT) power *= kPower16Inv;
  if (power < kPowerFloor) return CIR_AUDIO_UTIL_LEVEL_FLOOR_DB;
  return static_cast<float>(10.0 * std::log10(power));
}

double cir_audio_util_power_calc(const void* samples, uint32_t count, uint32_t sample_type) {
  if (!samples) {
    OSM_LOG_ASSERT("input is NULL");
    return 0;
  }
  if (count == 0) {
    OSM_LOG_ASSERT("num_sample cannot be zero");
    return 0;
  }
  // Four samples per step, then the rest; one accumulator keeps the order of
  // the additions that of the samples.
  double sum = 0;
  // Clearing the two low bits rounds down to a multiple of 4: for 10 samples the first loop takes
  // 0 to 7 and the second 8 and 9.
  const uint32_t quads = count & ~3u;
  if (sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT) {
    const auto* s = static_cast<const int16_t*>(samples);
    uint32_t k = 0;
    for (; k < quads; k += 4) {
      // The product is formed as int. Its largest value, -32768 squared, is 2^30 and still fits.
      sum += static_cast<double>(s[k] * s[k]);
      sum += static_cast<double>(s[k + 1] * s[k + 1]);
      sum += static_cast<double>(s[k + 2] * s[k + 2]);
      sum += static_cast<double>(s[k + 3] * s[k + 3]);
    }
    for (; k < count; ++k) sum += static_cast<double>(s[k] * s[k]);
  } else {
    const auto* f = static_cast<const float*>(samples);
    uint32_t k = 0;
    for (; k < quads; k += 4) {
      sum += static_cast<double>(f[k] * f[k]);
      sum += static_cast<double>(f[k + 1] * f[k + 1]);
      sum += static_cast<double>(f[k + 2] * f[k + 2]);
      sum += static_cast<double>(f[k + 3] * f[k + 3]);
    }
    for (; k < count; ++k) sum += static_cast<double>(f[k] * f[k]);
  }
  return sum / count;
}

// ---- power meter -------------------------------------------------------------

cir_audio_util_power_t* cir_audio_util_power_create(int32_t n) { return audio_wrapper_power_level_create(n); }

bool cir_audio_util_power_update(cir_audio_util_power_t* meter, float power) {
  if (!meter) {
    OSM_LOG_ASSERT("Inst is NULL");
    return false;
  }
  // Only a wrapper result of exactly 1 counts as success; any other value becomes false.
  return audio_wrapper_power_level_update(meter, power) == 1;
}

bool cir_audio_util_power_end_of_block(cir_audio_util_power_t* meter) {
  if (!meter) {
    OSM_LOG_ASSERT("Inst is NULL");
    return false;
  }
  return audio_wrapper_power_level_end_of_block(meter) == 1;
}

bool cir_audio_util_power_get_average(cir_audio_util_power_t* meter, float* average) {
  if (!meter) {
    OSM_LOG_ASSERT("Inst is NULL");
    return false;
  }
  return audio_wrapper_power_level_get_average(meter, average) == 1;
}

bool cir_audio_util_power_reset(cir_audio_util_power_t* meter) {
  if (!meter) {
    OSM_LOG_ASSERT("Inst is NULL");
    return false;
  }
  return audio_wrapper_power_level_reset(meter) == 1;
}

void cir_audio_util_power_release(cir_audio_util_power_t* meter) {
  if (!meter) {
    OSM_LOG_ASSERT("Inst is NULL");
    return;
  }
  audio_wrapper_power_level_release(meter);
}

// ---- sequence numbers ----------------------------------------------------------

int32_t cir_util_seq16_diff(uint32_t a, uint32_t b) {
  // Higher bits are dropped first, so extended sequence numbers may be passed as they are.
  const int32_t a16 = static_cast<int32_t>(a & 0xFFFFu);
  const int32_t b16 = static_cast<int32_t>(b & 0xFFFFu);
  const int32_t d = b16 - a16;
  // A raw distance of more than half the range means the shorter way crosses the wrap. From 65530
  // to 4 the raw value is -65526, and adding 65536 gives +10.
  if (std::abs(d) > 32767) return b16 >= a16 ? d - 65536 : d + 65536;
  return d;
}
