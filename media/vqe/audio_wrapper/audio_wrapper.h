// Sample functions of the audio wrapper: interleaving, channel down- and
// up-mixing, sample-format conversion, a power meter and a band-splitting
// filter. The media engine's audio utilities call these; the wrapper's
// classes use the conversions.
//
// Sample formats: SHORT (signed 16-bit), FLOAT (32-bit float in [-1, 1]) and
// FLOATS16 (32-bit float on the 16-bit scale, -32768..32767). Lengths are
// sample counts; N = samples per channel, M = channels. Planar blocks hold M
// consecutive channel blocks of N samples; interleaved blocks hold N frames of
// M samples. The conversions take `count` samples and may run in place
// (source == destination). Nothing here locks or keeps global state.
#pragma once

#include <cstddef>
#include <cstdint>

// destination[j * M + i] = source[i * N + j]
void audio_wrapper_interleave_s16(const int16_t* source, size_t samples_per_channel, size_t channels,
                                  int16_t* destination);
void audio_wrapper_interleave_s32(const int32_t* source, size_t samples_per_channel, size_t channels,
                                  int32_t* destination);
// destination[i * N + j] = source[j * M + i]
void audio_wrapper_deinterleave_s16(const int16_t* source, size_t samples_per_channel, size_t channels,
                                    int16_t* destination);
void audio_wrapper_deinterleave_s32(const int32_t* source, size_t samples_per_channel, size_t channels,
                                    int32_t* destination);
// Each interleaved frame's samples summed in 32 bits and divided by M toward zero.
void audio_wrapper_downmix_s16(const int16_t* source, size_t samples_per_channel, size_t channels,
                               int16_t* destination);
// Each interleaved frame's samples summed and divided by M.
void audio_wrapper_downmix_float(const float* source, size_t samples_per_channel, size_t channels,
                                 float* destination);
// Each mono sample written M times in a row.
void audio_wrapper_upmix_s16(const int16_t* source, size_t samples_per_channel, size_t channels,
                             int16_t* destination);
void audio_wrapper_upmix_s32(const int32_t* source, size_t samples_per_channel, size_t channels,
                             int32_t* destination);

// SHORT to FLOAT: v / 32767 for v > 0, v / 32768 otherwise.
void audio_wrapper_s16_to_float(const int16_t* source, size_t count, float* destination);
// SHORT to FLOAT, then FLOAT to FLOATS16.
void audio_wrapper_s16_to_float_s16(const int16_t* source, size_t count, float* destination);
// FLOAT to SHORT: 1 and above give 32767, -1 and below -32768, otherwise
// v * 32767 + 0.5 (v > 0) or v * 32768 - 0.5, truncated.
void audio_wrapper_float_to_s16(const float* source, size_t count, int16_t* destination);
// FLOAT to FLOATS16: v * 32767 for v > 0, v * 32768 otherwise.
void audio_wrapper_float_to_float_s16(const float* source, size_t count, float* destination);
// FLOATS16 to SHORT: 32766.5 and above give 32767, -32767.5 and below -32768,
// otherwise v + 0.5 (v > 0) or v - 0.5, truncated.
void audio_wrapper_float_s16_to_s16(const float* source, size_t count, int16_t* destination);
// FLOATS16 to FLOAT: v / 32767 for v > 0, v / 32768 otherwise.
void audio_wrapper_float_s16_to_float(const float* source, size_t count, float* destination);

// ---- power meter ----------------------------------------------------------

// A frame-level block mean of length 1 feeding an average-level block mean of
// the length given at creation. Owned by the caller, freed with _release.
typedef struct audio_wrapper_power_level audio_wrapper_power_level_t;

// Null for an average length below 1 or on allocation failure.
audio_wrapper_power_level_t* audio_wrapper_power_level_create(int average_length);
// Adds one power value; 1, or 0 for a null meter.
int audio_wrapper_power_level_update(audio_wrapper_power_level_t* meter, float power);
// 1 when the average block stands at its end (its count is 0), else 0 (0 for null).
int audio_wrapper_power_level_end_of_block(const audio_wrapper_power_level_t* meter);
// At the end of an average block writes the latest average and returns 1;
// otherwise, or for a null meter or out, returns 0 and writes nothing.
int audio_wrapper_power_level_get_average(const audio_wrapper_power_level_t* meter, float* average);
// Zeroes both block means; 1, or 0 for null.
int audio_wrapper_power_level_reset(audio_wrapper_power_level_t* meter);
// Frees the meter; null is ignored.
void audio_wrapper_power_level_release(audio_wrapper_power_level_t* meter);

// ---- band filter ----------------------------------------------------------

// Splits full-band FLOATS16 blocks into bands and merges them back: two bands
// through the 16-bit QMF filters (samples rounded to SHORT on the way in), three
// bands through a three-band filter bank. Band b of channel c sits at
// c * N + b * (N / bands) of a band block. The filter keeps per-channel state
// across blocks; one filter serves one stream.
typedef struct audio_wrapper_band_filter audio_wrapper_band_filter_t;

// Null (with an assertion line) unless channels >= 1, bands is 2 or 3 and
// samples_per_channel a non-zero multiple of bands; null on allocation failure.
audio_wrapper_band_filter_t* audio_wrapper_band_filter_create(size_t channels, size_t bands,
                                                              size_t samples_per_channel);
// Full-band input of M x N samples into a band-stacked output of the same size.
// 0, or -1 for a null argument.
int audio_wrapper_band_filter_analysis(audio_wrapper_band_filter_t* filter, const float* full_band, float* bands);
// Band-stacked input into a full-band output. 0, or -1 for a null argument.
int audio_wrapper_band_filter_synthesis(audio_wrapper_band_filter_t* filter, const float* bands, float* full_band);
// Frees the filter and its buffers; null is ignored.
void audio_wrapper_band_filter_release(audio_wrapper_band_filter_t* filter);
