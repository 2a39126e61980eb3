// Voice-quality node "hpf": runs the flow's high-pass filter (cir_hpf.h, cut
// off 3: a = 12 / rate) over each block and stores the filtered block's mean
// power as the record's input power. The only voice-quality node that also
// runs blocks without the record. Init takes the filter (cir_hpf_t*), which
// stays the flow's. Registered by cir_node_hpf_register
// (media/core/cir_mod_defaults.h). Log tag "N.HPF".
#pragma once

#include "media/core/cir_mod_defaults.h"
