// Voice-quality node "vad": decides per block whether it holds voice, with
// the voice-detection adapter (media/vqe/cir_vqe_vad.h) at 16 kHz on the
// block's lowest band (a full-band block above WB is split into a buffer of
// the node's own; the payload never changes). The decision goes into the
// record's voice flag and the frame's signal type (VOICED or SILENCE).
//
// Init takes the detector (cir_vqe_vad_t*, the flow's). Attribute (active and
// pending): 0x2801 intensity, the detector's likelihood 0..3 (default 1).
// Registered by cir_node_vad_register (media/core/cir_mod_defaults.h). Log
// tag "N.VAD".
#pragma once

#include "media/core/cir_mod_defaults.h"
