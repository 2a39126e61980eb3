// Voice-quality node "ns": the noise suppression itself, after the echo
// canceller, through the shared suppressor of the noise-suppressor adapter
// (media/vqe/cir_vqe_ns.h). Above WB the WebRTC suppressor gets bands (the
// node splits a full-band block) and the ML suppressor the full band (the
// node merges a split one). Each block's level before suppression becomes
// the frame's audio input level.
//
// Init takes an argument pack: the shared suppressor (cir_vqe_ns_t*, the
// flow's) and its type (int). Attributes (active and pending): 0x2501
// intensity 0..3 (default 1), 0x2502 bypass 0..1 (0). Registered by
// cir_node_ns_register (media/core/cir_mod_defaults.h). Log tag "N.NS".
#pragma once

#include "media/core/cir_mod_defaults.h"
