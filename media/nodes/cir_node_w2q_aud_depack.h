// Gateway audio depacketizer "w2q_aud_depack" (log tag "N.W2Q.ADE"): sits on
// the path from a standard RTP peer to the own RTP flavour, behind the RTP
// decoder of the audio bridge. For each Opus packet it fills the audio
// information the own flavour carries: the audio level from the packet's
// RFC 6464 element (-127 dB without one) and the signal type of the packet
// (decoded with a libopus decoder of its own, 48 kHz mono, then classified
// from the packet: CELT-only VOICED, SILK and hybrid from the first SILK
// frame's header; nothing decoded since open is SILENCE). A packet whose TOC
// configuration is not a 20 ms one is refused (ERROR_INCORRECT_TYPE);
// several 20 ms frames in one packet pass with the first frame's class.
//
// Control CIR_NODE_GW_AUD_CTRL_ENABLE_ALI (media/nodes/cir_node_q2w_aud_pack.h)
// takes the element id as one uint32 value (1..255). Runs on its stream's
// task queue. Registered by cir_node_w2q_aud_depack_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/nodes/cir_node_q2w_aud_pack.h"

// The frame duration of an Opus TOC byte's configuration as samples at
// 48 kHz (RFC 6716 section 3.1): 10, 20, 40, 60 ms for configurations 0-11,
// 10 and 20 ms for 12-15, 2.5, 5, 10 and 20 ms for 16-31.
uint32_t cir_node_w2q_aud_toc_samples(uint8_t toc);
