// Voice-quality node "cng": comfort noise, the last node of the line. Adds
// the generator's noise (cir_vqe_cng.h) to every block so that the signal
// never falls to digital silence: at WB, or to a band-split block, into each
// channel's lowest band directly; to a full-band block through a silent
// full-band merge of the noise into the first channel. Every open and reset
// fades the noise in again over one second.
//
// Attribute (active and pending): 0x2901 noise level, given as the
// attenuation 30..100 (dB) and kept negated (-100..-30 dB; default -100).
// Registered by cir_node_cng_register (media/core/cir_mod_defaults.h). Log
// tag "N.CNG".
#pragma once

#include "media/core/cir_mod_defaults.h"
