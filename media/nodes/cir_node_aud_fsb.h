// Audio frame-sync buffer node "nd_aud_fsb" (log tag "NODE_AFSB"): the entry
// of an audio receive path's jitter buffer. Every frame still in time (after
// the position the owner reported as played last, or any frame before
// anything was played) goes into the owner's frame stream buffer and no
// further (CIR_QUEUED_TASK); a late frame is dropped and measured: its late
// time (time since the played position was reported, plus how far its RTP
// timestamp lies behind it, at 48 kHz) feeds the statistics, and a frame of
// the played position itself may raise the penalty, the most recent extra
// delay worth reporting, which the owner reads back to grow its target
// delay. A REMOTE_RESTARTED signal clears the played position and the
// buffer (not the statistics or the penalty); pure signal frames pass on.
// Restored frames (rebuilt by FEC or retransmission: `rtp_desc.restored`
// 1) are counted apart.
//
// The node is not registered: it is made for one buffer as a custom node.
// It runs on the owner's task queue, which also plays from the buffer.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/streams/cir_stat_rec.h"
#include "media/util/cir_frame_stream_buff.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_taskqueue.h"

// The record getstat fills: kind 7 and the statistics.
enum : int32_t { CIR_NODE_STAT_KIND_AUD_FSB = 7 };

typedef struct cir_node_aud_fsb_stat {
  int32_t kind;  // CIR_NODE_STAT_KIND_AUD_FSB
  cir_stat_aud_fsb_t rec;
} cir_node_aud_fsb_stat_t;

// A new node on the task queue that stores into `fsb` (retained until the
// node's uninit), or null ("Failed to create node_aud_fsb..." lines).
cir_module_t* cir_node_aud_fsb_create(osm_taskqueue_t* taskq, osm_evtq_t* evtq, cir_frame_stream_buff_t* fsb);
// Records the played position; with `now_ns` (monotonic) also when it was reported.
void cir_node_aud_fsb_set_last_played(cir_module_t* node, int64_t xts, int64_t xseq, const int64_t* now_ns);
// The penalty (ms) when it was raised less than `window_ms` before `*now_ns`, else 0.
int32_t cir_node_aud_fsb_get_recent_delay(cir_module_t* node, const int64_t* now_ns, int32_t window_ms);
// Late frames dropped so far, normal and restored.
int64_t cir_node_aud_fsb_get_discard_count(cir_module_t* node);
