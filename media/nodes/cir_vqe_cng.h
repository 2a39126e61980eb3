// Comfort-noise generator ("cng_impl"): adds a low, steady noise to 10 ms
// blocks of planar FLOATS16 samples, taken from a fixed table of 48,000
// samples of 16 kHz noise (three seconds; RMS 2953.6, about -21 dBFS,
// low-pass coloured with a correlation of 0.77 between neighbouring samples)
// and scaled by a volume object to the configured level: the gain is the
// level plus 21 dB. The table position runs on from block to block and
// across re-initialisations.
//
// The record is embedded by its owner (the comfort-noise node), zero-filled
// before the first init, and used from one thread. Log tag "cng_impl".
#pragma once

#include <cstdint>

#include "media/util/cir_audio_util_vol.h"

enum : int32_t {
  CIR_VQE_CNG_TABLE_SIZE = 48000,
  CIR_VQE_CNG_BLOCK = 160,  // noise samples per block: 10 ms at 16 kHz
  CIR_VQE_CNG_LEVEL_MIN = -100,
  CIR_VQE_CNG_LEVEL_MAX = -30,
};

typedef struct cir_vqe_cng {
  int32_t pos;          // next table sample, 0..47999
  int32_t channels;     // 1 or 2
  uint8_t initialized;  // 1 after a successful init
  cir_audio_util_vol_t vol;  // one channel, 16000 Hz, planar
} cir_vqe_cng_t;

// 0, or -99 for a channel count other than 1 or 2 or a level outside
// -100..-30 dB. With fade_in 1 the noise starts from silence (-90.309 dB)
// and rises by 90.309 dB per second up to the level.
int32_t cir_vqe_cng_init(cir_vqe_cng_t* cng, int32_t channels, int32_t level_db, int32_t fade_in);
// Adds the next 160 noise samples to each channel's first 160 samples
// (channel c at c x samples_per_channel, the start of its band 0 in a
// band-stacked block), each sum clamped to -32768..32767. Nothing unless
// initialised.
void cir_vqe_cng_process(cir_vqe_cng_t* cng, float* samples, uint32_t samples_per_channel);
// The same into one channel only.
void cir_vqe_cng_process_mono(cir_vqe_cng_t* cng, float* samples);
// -100..-30 dB, else false (logged).
bool cir_vqe_cng_set_level(cir_vqe_cng_t* cng, int32_t level_db);
// The fixed noise table (48,000 samples).
const int16_t* cir_vqe_cng_table(void);
