// Voice-quality statistics and the automatic echo-canceller adjuster, both
// fed once per processed 10 ms block with the block's voice-quality record
// (cir_vqe_frame_info_t, frame extension 3).
//
// Statistics: after 100 warm-up blocks every block is classified as an echo
// block (the record's echo flag), a near-end voice block (its voice flag) or
// a noise block; periods of 50 blocks with at least 10 echo blocks and no
// near-end block (or the other way round) add one echo (near-end) level.
// Powers are kept on the FLOATS16 scale and turned into dB only in the copy
// that cir_vqe_stat_get hands out.
//
// Adjuster ("Adj AEC intensity"): from the echo levels it raises or lowers
// the echo canceller's intensity (0..6) above a floor that follows the echo
// input level, and lowers the playback level by up to 6 dB while the echo
// input is loud.
//
// Both run on the voice-quality flow's task queue and take no lock. Log tag
// "VQE_STAT".
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_vqe.h"
#include "runtime/osm_math_st.h"

// The statistics record (the audio send stream copies it whole).
typedef struct cir_vqe_stat {
  uint32_t frame_count;                  // blocks seen since the last reset
  osm_math_stflt_t sys_delay;            // ms, echo blocks
  osm_math_stflt_t near_clipping_ratio;  // percent of clipped samples of near-end blocks
  osm_math_stflt_t echo_clipping_ratio;  // percent of clipped samples of echo blocks
  osm_math_stdbl_t near_in_level;        // powers while gathering, dB once finalised
  osm_math_stdbl_t near_out_level;
  osm_math_stdbl_t noise_in_level;
  osm_math_stdbl_t noise_out_level;
  osm_math_stdbl_t echo_in_level;
  osm_math_stdbl_t echo_out_level;
  osm_math_stdbl_t res_echo_level;
  osm_math_stdbl_t ret_echo_level;
  osm_math_stdbl_t far_out_level;
  osm_math_stdbl_t erl;   // dB as the canceller gives it
  osm_math_stdbl_t erle;  // dB
  osm_math_stdbl_t nlp;   // dB
} cir_vqe_stat_t;

// The record the flow's getstat operation fills: the statistics kind (5,
// AUD VQE) and the finalised statistics.
enum : int32_t { CIR_VQE_STAT_KIND = 5 };
typedef struct cir_vqe_stat_rec {
  int32_t kind;
  cir_vqe_stat_t stat;
} cir_vqe_stat_rec_t;

// 10^-3.67: the first value of the noise averages and the lowest averaged
// power the statistics record (just under -127 dB on the FLOATS16 scale).
inline constexpr float kCirVqeStatPowerFloor = 2.1379621e-4f;

typedef struct cir_vqe_stat_obj cir_vqe_stat_obj_t;

// A new statistics object, reset with the flag; null when memory runs out.
cir_vqe_stat_obj_t* cir_vqe_stat_create(bool enabled);
// Resets the object and sets its flag.
void cir_vqe_stat_enable(cir_vqe_stat_obj_t* stat, bool enabled);
// Adds one block. True; false when a power meter refused a value.
bool cir_vqe_stat_update(cir_vqe_stat_obj_t* stat, const cir_vqe_frame_info_t* info);
// The finalised record (dB); all zero while the statistics are disabled. True.
bool cir_vqe_stat_get(cir_vqe_stat_obj_t* stat, cir_vqe_stat_t* out);
// Blocks seen since the last reset (0 for null).
uint32_t cir_vqe_stat_get_frame_count(const cir_vqe_stat_obj_t* stat);
// Logs the finalised record ("VQE Stat", records with a count only).
void cir_vqe_stat_print(cir_vqe_stat_obj_t* stat);
void cir_vqe_stat_release(cir_vqe_stat_obj_t* stat);

// The adjuster, embedded in the flow.
typedef struct cir_vqe_adj {
  uint8_t enabled;
  int32_t min_intensity;     // 0..6
  uint32_t frame_count;      // blocks since the last intensity recommendation
  cir_module_t* aec;         // the flow's echo-canceller node
  float media_level_db;      // -6..0
  uint8_t level_changed;     // a new playback level waits for cir_vqe_adj_get_media_volume
  uint32_t last_echo_count;  // echo input levels already taken into account
  float ma_eil;              // moving average of the echo input power
  float ma_eol;              // moving average of the echo output power
} cir_vqe_adj_t;

// Stores the echo-canceller node and restarts the adjuster disabled.
void cir_vqe_adj_init(cir_vqe_adj_t* adj, cir_module_t* aec);
// Restarts the adjuster enabled or disabled.
void cir_vqe_adj_enable_auto_aec(cir_vqe_adj_t* adj, bool enabled);
// One block, after the statistics took it: false while disabled, else true.
bool cir_vqe_adj_update(cir_vqe_adj_t* adj, cir_vqe_stat_obj_t* stat);
// True with the pending playback level (1.0 at 0 dB, media_level_db / 90.309
// + 1) when the level changed since the last call.
bool cir_vqe_adj_get_media_volume(cir_vqe_adj_t* adj, float* volume);
