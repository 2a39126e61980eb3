// Inside the voice-quality statistics: the object record and the inner
// steps. Only the statistics module (and its tests) include this header.
#pragma once

#include "media/flows/cir_vqe_stat.h"
#include "media/util/cir_audio_util_level.h"

inline constexpr uint32_t CIR_VQE_STAT_WARMUP_BLOCKS = 100;  // the first second is not recorded
inline constexpr uint32_t CIR_VQE_STAT_PERIOD_BLOCKS = 50;   // one power-meter period
inline constexpr uint32_t CIR_VQE_STAT_MIN_PERIOD_BLOCKS = 10;
inline constexpr float CIR_VQE_STAT_CLIP_REF_SAMPLES = 160.f;  // the clipped count is related to 160 samples

struct cir_vqe_stat_obj {
  uint8_t enabled;
  float noise_in_ema;               // 0.99 x old + 0.01 x the input power of a noise block
  float noise_out_ema;              // the same for the output power
  cir_audio_util_power_t* in_pow;   // input powers, 50-value blocks
  cir_audio_util_power_t* out_pow;  // output powers, 50-value blocks
  uint32_t echo_blocks;             // of the current period
  uint32_t near_blocks;
  float echo_ratio;  // of the last completed period
  float near_ratio;
  cir_vqe_stat_t stat;
};

// Empties the meters, the counters and the record and sets the flag.
void cir_vqe_stat_reset(cir_vqe_stat_obj_t* stat, bool enabled);
// Adds a system delay (ms) to its record.
void cir_vqe_stat_update_value(osm_math_stflt_t* record, int32_t delay_ms);
// Turns the power records of the copy into dB.
void cir_vqe_stat_finalize(cir_vqe_stat_t* stat);

// The adjuster's steps.
bool _cir_vqe_adj_aec_run(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat);
void _cir_vqe_adj_aec_media_volume(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat);
void _cir_vqe_adj_aec_udt_rcmd_intensity(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat, int32_t delta,
                                         const char* reason);
void _cir_vqe_adj_aec_update_min_intensity(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat);
