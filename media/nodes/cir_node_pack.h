// TQA2 pack node "pack" (log tag "N.PACK"): gathers the 20 ms coded frames
// of one stream into TQA2 packets of the negotiated packet time through the
// TQA2 packetizer, puts the one-byte TQA2 header (chunk id, SID) in front of
// each packet and marks the first packet of every talk spurt (chunk). A
// chunk begins with the first frame that carries speech (signal type other
// than SILENCE, not no-data) after discontinuous transmission, announced by
// a START_AUDIO_CHUNK signal frame before that frame is packed; the start of
// discontinuous transmission is announced by a START_DTX signal frame after
// the first SID or no-data frame. Once switched
// on, the VSD element goes into each packet's header extension: per the init
// option word (a pointer to a 32-bit value, read at init) bit 0 the signal
// types of the packet's frames, bit 1 the highest level, bit 2 the loudest
// frame's contributors (their SSRCs as the packet's CSRC list, their levels
// in the element), and the high-priority flag. Levels travel as whole dB
// below full scale, 0..127.
//
// Runs on its stream's task queue. Registered by cir_node_pack_register
// (media/core/cir_mod_defaults.h).
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"

// Controls; the argument is one 32-bit value.
enum : uint32_t {
  CIR_NODE_PACK_CTRL_ENABLE_VSD = 0x30001,     // non-zero: add the VSD element
  CIR_NODE_PACK_CTRL_CHANGE_PTIME = 0x30002,   // 20..120 ms in steps of 20
  CIR_NODE_PACK_CTRL_SET_HIGH_PRIO = 0x30003,  // non-zero: mark packets of high priority
};

// Bits of the option word.
enum : uint32_t {
  CIR_NODE_PACK_VSD_SIGNAL_TYPES = 0x1,
  CIR_NODE_PACK_VSD_LEVEL = 0x2,
  CIR_NODE_PACK_VSD_CONTRIBUTORS = 0x4,
};
