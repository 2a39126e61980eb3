// Resampler node "resampler" (log tag "N.RSMP"): brings audio frames to one
// output format (sample rate, channel count, sample type SHORT or FLOAT)
// chosen by its owner. Sample type and channel count change through the
// engine's format converter, the rate through a speexdsp resampler (quality
// 3 from open) made on the first frame of another rate and made again when
// the input rate changes. A frame already in the output format passes
// untouched; every other frame leaves as a new frame with the input's
// descriptor and the output format. A frame whose converted or resampled
// samples would need more than 23040 bytes, whose input rate is 0 or whose
// payload holds fewer samples than its audio part claims is refused, and so
// is a frame whose rate cannot be converted: no frame leaves claiming a rate
// its samples do not have.
//
// Runs on the owner's task queue. Registered by cir_node_resampler_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_module.h"

enum : uint32_t {
  CIR_NODE_RESAMPLER_QUALITY = 3,
  CIR_NODE_RESAMPLER_MAX_BYTES = 23040,  // the most bytes one output (or conversion) may need
};

// Sets the output format: the sample type must be SHORT or FLOAT, channels
// and rate non-zero (each refusal an assertion line that changes nothing).
// A new format drops the resampler state.
void cir_node_resampler_reset(cir_module_t* node, uint32_t quality, uint32_t sample_rate, uint32_t channels,
                              uint32_t sample_type);
// The stored output format; 0 with the assertion "node is NULL" for a null node.
uint32_t cir_node_resampler_get_out_sampling_rate(cir_module_t* node);
uint32_t cir_node_resampler_get_out_channel(cir_module_t* node);
uint32_t cir_node_resampler_get_out_sample_type(cir_module_t* node);
