// Video frame-sync buffer node "nd_vid_fsb": sits in the video receive chain
// between the RTP receiver and the decoder. It keeps the received RTP frames
// in a frame stream buffer (one slot per extended timestamp), passes a
// slot's frames on when the slot's playing time (base arrival time +
// buffering time + the slot's media time) has come, and adapts the buffering
// time between a minimum and a maximum: STABLE, SHRINK (lowered step by step
// when the last seconds showed that less is needed) and STRETCH (raised at
// once when a slot is due but incomplete). While slots wait it asks the
// sender for lost packets (RRR feedback in the event FBM_RRR, posted with a
// data object "vfsb"), but only when a retransmission can still arrive before
// the slot must play.
//
// Init argument: an optional receive network analyzer
// (cir_rtp_net_analyze_rx_t*) whose 4 s largest extra one-way delay bounds
// the wait before the newest slot is examined. Controls: 0x104 (int32_t key,
// uint32_t value) and 0x30001 (uint32_t flag) switching the requests.
// UPDATE_RTT sets the round-trip time the requests allow for. A 20 ms
// schedule timer runs from start or resume to stop, pause, close or uninit
// and holds a reference to the node. Everything runs on the module's work
// queue. Registered by cir_node_vid_fsb_register
// (media/core/cir_mod_defaults.h). Log tag "N.VFSB".
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/streams/cir_stat_rec.h"

enum : uint32_t { CIR_NODE_VID_FSB_CTRL_ENABLE_RETRANS = 0x30001 };

// Keys of the modify control.
enum : int32_t {
  CIR_NODE_VID_FSB_KEY_MAX_REQ_CON_RETRANS_CNT = 0x1000,  // 0..30
  CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS = 0x1001,         // 0..1000
  CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS = 0x1002,         // 0..500
  CIR_NODE_VID_FSB_KEY_BUF_SHRINK_UNIT_MS = 0x1003,       // 1..1000
};

enum cir_vid_fsb_state_e : int32_t {
  CIR_VID_FSB_ST_INIT = 0,
  CIR_VID_FSB_ST_STABLE = 1,
  CIR_VID_FSB_ST_SHRINK = 2,
  CIR_VID_FSB_ST_STRETCH = 3,
};

// "INIT", "STABLE", "SHRINK", "STRETCH", else "undefined-fsb-st".
const char* cir_vid_fsb_state_to_str(int32_t state);

// The record getstat fills: kind 8 and a copy of the statistics whose state
// text names the mode and whose target is the target buffering time in ms.
enum : int32_t { CIR_NODE_STAT_KIND_VID_FSB = 8 };

typedef struct cir_node_vid_fsb_stat {
  int32_t kind;  // CIR_NODE_STAT_KIND_VID_FSB, written by getstat
  cir_stat_vid_fsb_t rec;
} cir_node_vid_fsb_stat_t;
