// Presentation frame-sync buffer node "nd_pt_fsb": sits in the presentation
// receive chain. Its packets are stream-transport frames (descriptor flag
// CIR_FRAME_FMT_DATA) carrying video fragments, placed by their object
// timestamp (the data part's media time, in ns) in an object stream buffer;
// each timestamp plays a fixed buffering time after its nominal arrival,
// which follows the sender's clock a fifth of the way per newer object. A
// late copy of the timestamp played last passes at once. No modes, no
// retransmission requests.
//
// Control 0x1101 (uint32_t ms) sets the buffering time. A 10 ms schedule
// timer runs from start or resume to stop, pause, close or uninit and holds a
// reference to the node; played frames are reported to the owner's
// new-frame callback. Everything runs on the module's work queue. Registered
// by cir_node_pt_fsb_register (media/core/cir_mod_defaults.h). Log tag
// "N.PFSB".
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/streams/cir_stat_rec.h"

enum : uint32_t { CIR_NODE_PT_FSB_CTRL_CHANGE_ATTR = 0x1101 };

// The record getstat fills: kind 13 and a copy of the statistics.
enum : int32_t { CIR_NODE_STAT_KIND_PT_FSB = 13 };

typedef struct cir_node_pt_fsb_stat {
  int32_t kind;  // CIR_NODE_STAT_KIND_PT_FSB, written by getstat
  cir_stat_pt_fsb_t rec;
} cir_node_pt_fsb_stat_t;
