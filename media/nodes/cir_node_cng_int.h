// Inside the comfort-noise node: its instance record.
#pragma once

#include "media/nodes/cir_node_cng.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/nodes/cir_vqe_cng.h"

typedef struct cir_node_cng {
  cir_module_t mod;
  cir_vqe_cng_t gen;
  int32_t level;          // active noise level, dB (-100..-30)
  int32_t pending_level;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* noise_filter;  // one channel: merges the noise to the full band
  cir_audio_util_band_filter_t* probe_filter;  // the probe copy
  cir_mediaprobe_t* probe;
} cir_node_cng_t;
