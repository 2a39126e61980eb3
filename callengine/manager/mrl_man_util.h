// Manager utilities: sample conversions between the portable core's 16-bit
// audio and the engine's float audio, an audio level meter, the media
// direction of one media type, and the MCC/MNC text of the environment
// record. Stateless; nothing is logged of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/manager/mrl_man.h"

// Media directions.
enum : int32_t {
  MRL_MEDIA_DIR_UNDEF = 0,
  MRL_MEDIA_DIR_SEND = 1,
  MRL_MEDIA_DIR_RECV = 2,
  MRL_MEDIA_DIR_DUPLEX = 3,
};

// One row of the level table: the smallest mean amplitude (16-bit scale) of
// a level, and the level in whole dB below full scale 32767.
typedef struct mrl_man_util_level_row {
  int32_t threshold;
  int32_t level;
} mrl_man_util_level_row_t;

enum : size_t { MRL_MAN_UTIL_LEVEL_ROWS = 81 };
extern const mrl_man_util_level_row_t mrl_man_util_level_table[MRL_MAN_UTIL_LEVEL_ROWS];

// FLOAT (full scale 1.0) to SHORT; `count` on success, 0 on failure.
uint32_t mrl_man_util_cnvt_pull_samples(uint32_t count, const float* src, int16_t* dst);
// SHORT to FLOAT; `count` on success, 0 on failure.
uint32_t mrl_man_util_cnvt_push_samples(uint32_t count, const int16_t* src, float* dst);

// 0 (loudest) down to -127 (silence) from the mean absolute sample.
int8_t mrl_man_util_calc_audio_level(const float* samples, uint32_t count);

// 1 when the send mask holds `media_bit`, plus 2 when the receive mask does.
int32_t mrl_man_util_get_media_dir(uint32_t send_mask, uint32_t recv_mask, uint32_t media_bit);

// "%03lld.%03lld" of the decimal mcc and mnc ("%03lld" without an mnc, empty
// without an mcc), cut to size - 1 characters; nothing for a size of 0.
void mrl_man_util_format_mcc_mnc(const mrl_man_env_t* env, char* out, size_t size);
