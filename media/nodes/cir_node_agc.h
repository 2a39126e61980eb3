// Voice-quality node "agc": the automatic gain control through the
// gain-control adapter (media/vqe/cir_vqe_agc.h), on band-split blocks (above
// WB the node splits a full-band block and the reference block). In mode 0
// (AdaptiveAnalog) it does not rescale by itself: it gives the gain control
// the capture device's level (the record's transmit resource level x 255)
// and, whenever the requested or the current level changes, delivers the
// engine event VQE_CAPTURE_LEVEL_ADJ (1048) synchronously on its event queue
// with the requested level / 255 as float parameter.
//
// Init takes the gain control (cir_vqe_agc_t*, the flow's). Attributes
// (active and pending): 0x2701 target dB 0..31 (default 0), 0x2702 gain dB
// 0..90 (0), 0x2703 mode 0..2 (2, FixedDigital), 0x2704 pause the adaptive
// analog processing 0..1 (0). Registered by cir_node_agc_register
// (media/core/cir_mod_defaults.h). Log tag "N.AGC".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_module.h"

// The far-end block that belongs to the next capture block (the one given to
// cir_node_aec_process_ref, after it): probe copy ("ref" probe), band form,
// the gain control's far-end analysis. 0, or -100 when the frame has no
// record (or its payload is short). The module status plays no part.
extern "C" int32_t cir_node_agc_process_ref(cir_module_t* node, cir_frame_t* frame);
