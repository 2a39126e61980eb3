// The changed legacy gain control: the fixed-point automatic gain control that
// the audio wrapper's GainControlImpl runs once per channel. Its digital stage
// (gain table, limiter, speech detector), far-end feed, microphone analysis,
// virtual microphone, configuration and initialisation behave exactly as the
// legacy gain control of webrtc-audio-processing. Its analog level adaptation
// is changed: every decision is written as a short text into the caller's
// buffer; echo holds the level through a latched state; an external voice flag
// gates the speech decisions; the short-term energy must agree with the
// long-term energy before a step; inner-limit steps are proportional to the
// distance between the limits; decreases are at least one level; zero-signal
// rises are larger at low levels; the start-up and manual-low levels are
// higher; the speech threshold is 800; and a hold flag switches the analog
// adaptation off.
//
// Modes: 0 unchanged, 1 adaptive analog, 2 adaptive digital, 3 fixed digital.
// One instance serves one channel and one caller at a time. An instance owns no
// other memory and is released with free().
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  LEGACY_AGC_MODE_UNCHANGED = 0,
  LEGACY_AGC_MODE_ADAPTIVE_ANALOG = 1,
  LEGACY_AGC_MODE_ADAPTIVE_DIGITAL = 2,
  LEGACY_AGC_MODE_FIXED_DIGITAL = 3,
};

// Last-error codes.
enum {
  LEGACY_AGC_UNSPECIFIED_ERROR = 18000,   // the gain table could not be made
  LEGACY_AGC_UNINITIALIZED_ERROR = 18002,
  LEGACY_AGC_BAD_PARAMETER_ERROR = 18004,
};

typedef struct legacy_agc legacy_agc_t;

typedef struct legacy_agc_config {
  int16_t target_level_dbfs;    // 0..31, the target is -target dBFS
  int16_t compression_gain_db;  // digital compression gain
  uint8_t limiter_enable;       // 0 or 1
} legacy_agc_config_t;

// A new uninitialised instance; null on allocation failure.
extern "C" legacy_agc_t* legacy_agc_create(void);

// Initialises for the level range, mode and rate and applies the default
// configuration (target 3, gain 9, limiter on); resets the analog hold and the
// echo hold state. -1 for a mode outside 0..3, for minimum >= maximum or a
// maximum with any of its top six bits set, or when the gain table cannot be
// made (last error 18000).
int legacy_agc_init(legacy_agc_t* agc, int32_t minimum_level, int32_t maximum_level, int16_t mode, uint32_t rate);

// Sets target, gain and limiter (in fixed-digital mode the compression gain
// becomes gain + target) and recomputes the analog thresholds and gain table.
// -1 for a null instance, -1 with 18002 when not initialised, -1 with 18004 for
// limiter > 1 or a target outside 0..31.
int legacy_agc_set_config(legacy_agc_t* agc, legacy_agc_config_t config);

// Feeds one 10 ms far-end block of the lowest band (80 samples at 8 kHz, 160
// otherwise) to the digital stage's far-end speech detector. 0 or -1.
int legacy_agc_add_farend(legacy_agc_t* agc, const int16_t* samples, size_t count);

// Microphone analysis for the analog mode: applies the slowly stepping gain
// above the maximum analog level in place and queues the block's envelope and
// energies. -1 for a sample count other than 80 (8 kHz) or 160.
int legacy_agc_add_mic(legacy_agc_t* agc, int16_t* const* bands, size_t num_bands, size_t samples);

// Virtual microphone of the adaptive digital mode: scales the bands in place to
// emulate the level, writes the level used to `out_level`, then runs the
// microphone analysis; -1 if that fails.
int legacy_agc_virtual_mic(legacy_agc_t* agc, int16_t* const* bands, size_t num_bands, size_t samples,
                           int32_t in_level, int32_t* out_level);

// One 10 ms frame: the digital stage from `in` to `out` (which may be the same
// bands), then, unless held, the analog step, which may write its decision into
// `text` (bounded by `text_size`; nothing is written for a null buffer or size
// 0). `echo` is 1 when the frame holds echo, `voice` non-zero when the voice
// detector found speech. The saturation warning is always set to 0. -1 for a
// null instance, a rate other than 8/16/32/48 kHz, a sample count other than 80
// (8 kHz) or 160, or a failing stage; an input level outside the level range
// fails the analog step after `out` already holds the digital stage's result.
int legacy_agc_process(legacy_agc_t* agc, const int16_t* const* in, size_t num_bands, size_t samples,
                       int16_t* const* out, int32_t in_level, int32_t* out_level, char* text, size_t text_size,
                       int16_t echo, uint8_t* saturation_warning, int16_t voice);

// Non-zero holds the analog level adaptation (the process call skips it).
void legacy_agc_set_analog_hold(legacy_agc_t* agc, int16_t hold);

// The last error code recorded by init or set_config (0 when none); 0 for null.
int32_t legacy_agc_get_last_error(const legacy_agc_t* agc);

// The digital stage's 32-entry compressor gain table (Q16) for a compression
// gain, target level, limiter flag and analog target. 0, or -1 when the gain
// is outside what the table generator covers.
int32_t legacy_agc_calculate_gain_table(int32_t* gain_table, int16_t compression_gain_db, int16_t target_level_dbfs,
                                        uint8_t limiter_enable, int16_t analog_target);
