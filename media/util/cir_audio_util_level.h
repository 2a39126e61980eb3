// Audio level utilities: conversions between dB and linear gain or power,
// the mean power of a block of samples, a block-averaging power meter and
// the 16-bit sequence distance.
//
// Power scale: a power value is a mean of squared sample values. For FLOAT
// samples it is relative to full scale 1.0; for SHORT and FLOATS16 it is in
// 16-bit units, where a full-scale square wave has power 2^30. The dB
// functions take the sample type to remove or apply that factor, so one dB
// value means one level for every type. Nothing here locks; faults are
// assertion lines.
#pragma once

#include <cstdint>

// 20 x log10(32768): one step of a 16-bit sample up to full scale.
constexpr float CIR_AUDIO_UTIL_RANGE_DB = 90.309f;
// The level floor in dB.
constexpr float CIR_AUDIO_UTIL_LEVEL_FLOOR_DB = -127.f;
// The smallest gain above silence: 2^-15, as the engine writes it.
constexpr float CIR_AUDIO_UTIL_GAIN_FLOOR = 3.05176e-5f;

// float 10^(dB/20).
float cir_audio_util_db_to_gain(float db);
// double 10^(dB/10), multiplied by 2^30 unless the type is FLOAT.
double cir_audio_util_db_to_power(float db, uint32_t sample_type);
// float 20 x log10(gain); -127 below 3.05176e-5.
float cir_audio_util_gain_to_db(float gain);
// Unless the type is FLOAT the power is first scaled by 2^-30; below the float
// value 2e-13 the result is -127, else 10 x log10(power).
float cir_audio_util_power_to_db(double power, uint32_t sample_type);

// Mean of squares over the first `count` samples: SHORT squared as integers,
// every other type read as 32-bit float and squared in single precision, both
// summed in double precision. 0 (with an assertion line) for null samples or
// a count of 0.
double cir_audio_util_power_calc(const void* samples, uint32_t count, uint32_t sample_type);

// ---- power meter -----------------------------------------------------------
// The audio wrapper's power-level meter with a frame block of 1 value and an
// averaging block of n values: every n updates complete one block whose mean
// becomes the latest average. Every call reports a null meter with the
// assertion "Inst is NULL" and gives false (release does nothing).

typedef struct audio_wrapper_power_level cir_audio_util_power_t;

// Null when out of memory or for n below 1.
cir_audio_util_power_t* cir_audio_util_power_create(int32_t n);
bool cir_audio_util_power_update(cir_audio_util_power_t* meter, float power);
// True when the last update completed a block (and for a fresh meter).
bool cir_audio_util_power_end_of_block(cir_audio_util_power_t* meter);
// True with the mean of the last completed block while the meter stands at a
// block boundary (a fresh meter gives 0); else false and *average untouched.
bool cir_audio_util_power_get_average(cir_audio_util_power_t* meter, float* average);
// Forgets all values; true.
bool cir_audio_util_power_reset(cir_audio_util_power_t* meter);
void cir_audio_util_power_release(cir_audio_util_power_t* meter);

// ---- sequence numbers --------------------------------------------------------

// Signed distance from a to b over the low 16 bits of each: 65535 to 0 is +1,
// 0 to 65535 is -1; an exact half turn is -32768 when b is ahead in raw value
// and +32768 when it is behind.
int32_t cir_util_seq16_diff(uint32_t a, uint32_t b);
