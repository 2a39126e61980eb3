// Gateway audio packetizer "q2w_aud_pack" (log tag "N.W2Q.APK"): sits on the
// path from the own RTP flavour to a standard RTP peer, behind the TQA2
// depack node and the media probe of the audio bridge. It writes the audio
// level of each frame into the packet's header extension as an RFC 6464
// client-to-mixer audio level (voice-activity bit and -dBov, 0..127) in an
// RFC 8285 two-byte element, and leaves the sequence number to the RTP
// encoder. Without an element id only the sequence number is reset.
//
// Control CIR_NODE_GW_AUD_CTRL_ENABLE_ALI takes the element id as one
// uint32 value (1..255). Runs on its stream's task queue. Registered by
// cir_node_q2w_aud_pack_register (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

// Control of both gateway audio nodes: the audio-level element id.
enum : uint32_t { CIR_NODE_GW_AUD_CTRL_ENABLE_ALI = 0x31001 };

// The RFC 6464 level value for a level in dB: the nearest whole number of
// -dB, within the element's 0..127 (a level above 0 dB is 0, one below
// -127 dB is 127, NaN is 127).
uint8_t cir_node_gw_aud_level_value(float level_db);
