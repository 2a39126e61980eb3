// The instance record of the changed legacy gain control. Private to
// legacy_agc.cpp and its tests, which read and preset the analog state.
#pragma once

#include <cstdint>

#include "media/vqe/legacy_agc.h"

// Speech detector of the digital stage and of the microphone analysis.
struct legacy_agc_vad {
  int32_t down_state[8];
  int16_t hp_state;
  int16_t counter;
  int16_t log_ratio;           // Q10
  int16_t mean_long_term;      // Q10
  int32_t variance_long_term;  // Q8
  int16_t std_long_term;       // Q10
  int16_t mean_short_term;     // Q10
  int32_t variance_short_term; // Q8
  int16_t std_short_term;      // Q10
};

struct legacy_agc_digital {
  int32_t capacitor_slow;
  int32_t capacitor_fast;
  int32_t gain;
  int32_t gain_table[32];
  int16_t gate_previous;
  int16_t mode;
  legacy_agc_vad vad_nearend;
  legacy_agc_vad vad_farend;
};

struct legacy_agc {
  uint32_t rate;
  int16_t compression_gain_db;
  int16_t target_level_dbfs;
  int16_t mode;
  uint8_t limiter_enable;
  legacy_agc_config_t default_config;
  legacy_agc_config_t used_config;

  int16_t init_flag;  // 42 once initialised
  int32_t last_error;

  // Analog thresholds (sums of 10 subframe energies).
  int32_t analog_target_level;
  int32_t start_upper_limit;
  int32_t start_lower_limit;
  int32_t upper_primary_limit;
  int32_t lower_primary_limit;
  int32_t upper_secondary_limit;
  int32_t lower_secondary_limit;
  uint16_t target_idx;
  int16_t analog_target;

  int32_t filter_state[8];  // down-sampling of 16 kHz input
  int32_t upper_limit;
  int32_t lower_limit;
  int32_t frame_energy;          // sum over the subframe-energy ring
  int32_t short_term_energy;     // low-passed subframe energy
  int32_t long_term_energy;      // low-passed frame energy
  int32_t max_short_term_energy;
  int32_t energy_ring[10];
  int32_t subframe_energy[2][5];  // queue of the microphone analysis
  int32_t envelope[2][10];

  int16_t ring_pos;
  int16_t env_sum;
  int16_t vad_threshold;
  int16_t ms_too_low;
  int16_t ms_too_high;
  int16_t ms_in_range;  // time in range before changing to the primary limits
  int16_t first_call;
  int16_t ms_zero;
  int16_t outer_change_ms;
  int16_t inner_change_ms;
  int16_t active_speech;
  int16_t in_queue;

  int32_t mic_ref;
  uint16_t gain_table_idx;
  int32_t mic_gain_idx;
  int32_t mic_vol;
  int32_t max_level;
  int32_t max_analog;
  int32_t max_init;
  int32_t min_level;
  int32_t min_output;
  int32_t zero_ctrl_max;
  int32_t last_in_mic_level;
  int16_t scale;

  legacy_agc_vad vad_mic;
  legacy_agc_digital digital;
  int16_t low_level_signal;

  int32_t echo_hold;    // latched by echo, released by a speech frame without echo
  int16_t analog_hold;  // non-zero skips the analog step
};
