// Presentation decoder node "pt_decoder": turns received screen-sharing
// packets (payloads led by an RVK3 payload descriptor, a picture complete at
// the descriptor's L bit) back into raw I420 frames through one reassembly
// context (cir_pt_defrag_t) and one decoder of codec type VP8, RVK1 or
// RVK3. A picture that cannot be reassembled is reported as PEI (FBM_PEI,
// as the video decoder node does); a decode failure only closes the
// picture. getstat fills cir_node_vid_decoder_stat_t
// (media/nodes/cir_node_rvk_decoder.h). Everything runs on the module's work
// queue. Registered by cir_node_pt_decoder_register
// (media/core/cir_mod_defaults.h). Log tag "N.PTDX".
#pragma once

#include "media/core/cir_mod_defaults.h"
#include "media/nodes/cir_node_rvk_decoder.h"
