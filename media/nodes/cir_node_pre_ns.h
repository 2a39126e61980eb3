// Voice-quality node "pre_ns": the noise suppressor's analysis, early in the
// line (before the echo canceller). The WebRTC suppressor analyses band-split
// blocks, so with it the node splits a full-band block (at WB the split is a
// copy, and the band-split flag is set all the same). Init takes an argument
// pack: the shared suppressor (cir_vqe_ns_t*, the flow's) and its type
// (int). Registered by cir_node_pre_ns_register
// (media/core/cir_mod_defaults.h). Log tag "N.PRE_NS".
#pragma once

#include "media/core/cir_mod_defaults.h"
