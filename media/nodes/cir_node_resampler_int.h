// Inside the resampler node: its instance record.
#pragma once

#include <speex/speex_resampler.h>

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_resampler.h"

typedef struct cir_node_resampler {
  cir_module_t mod;
  SpeexResamplerState* state;  // owned; null until a frame of another rate arrives
  uint32_t quality;
  uint32_t out_rate;
  uint32_t out_channels;
  uint32_t out_type;       // cir_audio_sample_type_e: SHORT or FLOAT
  uint32_t state_in_rate;  // the input rate `state` was made for
  // Converted samples at the input rate when both format and rate change.
  alignas(8) uint8_t scratch[CIR_NODE_RESAMPLER_MAX_BYTES];
} cir_node_resampler_t;
