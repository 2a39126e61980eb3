// TQA2 depack node "depack" (log tag "N.DEPACK"): reads the TQA2 header, the
// VSD element and the transport method of a received packet, splits the
// packet into its 20 ms frames and writes what the packet carried into each
// frame: chunk id, SID on the last frame of a SID packet, level, signal type
// (first nine frames), contributors (as many as both the element and the
// CSRC list name, at most 15), high priority and the transport method. The
// packet's own header-extension block is cleared. Only what the packet holds
// is read: a packet without its header byte or whose payload does not parse
// is refused (CIR_ERROR).
//
// Runs on its stream's task queue. Registered by cir_node_depack_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include "media/core/cir_mod_defaults.h"
