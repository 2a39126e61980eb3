// Inside the voice-quality high-pass filter: its record. Only the filter and
// its tests include this header.
#pragma once

#include <cstdint>

#include "media/nodes/cir_hpf.h"

enum : int32_t { CIR_HPF_MAX_CHANNELS = 2 };

struct cir_hpf {
  float state[CIR_HPF_MAX_CHANNELS][2];  // per channel: the two stages' trackers
  int32_t channels;
  int32_t sample_rate;
  float coef;  // a = cutoff x 4 / rate
  uint8_t enabled;
};
