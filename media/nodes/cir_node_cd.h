// Voice-quality node "cd": the clipping detector. Counts the samples of each
// block's first channel beyond the overflow threshold (key 0x2301, a double
// from the single-precision 0.1 to 1.0 of full scale, default the
// single-precision 0.9) into the record's clip count. Registered by
// cir_node_cd_register (media/core/cir_mod_defaults.h). Log tag "N.CD".
#pragma once

#include "media/core/cir_mod_defaults.h"
