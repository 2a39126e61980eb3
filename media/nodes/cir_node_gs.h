// Voice-quality node "gs": the gain shifter. Multiplies every block by a
// fixed linear gain through the volume utility (no fades: a new gain takes
// effect with the next block; FLOATS16 samples clamp to -32768..32767).
// Attribute (active and pending): 0x2601 gain, a double from the
// single-precision 0.1 to 10.0 (default 1.0). Registered by
// cir_node_gs_register (media/core/cir_mod_defaults.h). Log tag "N.GS".
#pragma once

#include "media/core/cir_mod_defaults.h"
