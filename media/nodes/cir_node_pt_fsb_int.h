// Inside the presentation frame-sync buffer node: its instance record and
// one expiry of its schedule timer.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_pt_fsb.h"
#include "media/util/cir_obj_stream_buff.h"
#include "runtime/osm_tasktimer.h"

enum : uint32_t { CIR_PT_FSB_TIMER_MS = 10 };

// Counters and short-term statistics beside the record; every state dump
// empties the three statistics.
typedef struct cir_internal_stat_pt_fsb {
  uint64_t expiries;
  uint32_t dumps;
  osm_math_sti32_t remain_ms;
  osm_math_stu32_t late_ms;
  osm_math_sti64_t late_wakeup_ms;
} cir_internal_stat_pt_fsb_t;

typedef struct cir_node_pt_fsb {
  cir_module_t mod;
  uint32_t buff_time_ms;
  uint32_t codec;  // for the log only
  int64_t last_fire_time;
  int64_t last_play_time;
  int64_t last_play_ts;
  int64_t base_rcvd_time;  // 0: no base yet
  int64_t base_rtp_ts;
  int64_t last_rtp_ts;
  cir_obj_stream_buff_t* osb;  // "pt-fsb"
  osm_tasktimer_t* timer;
  cir_stat_pt_fsb_t stat;
  cir_internal_stat_pt_fsb_t istat;
} cir_node_pt_fsb_t;

// One expiry of the schedule timer at `now` (monotonic ns). Runs on the
// node's queue.
void _pt_fsb_schedule_timer_on_fired_at(cir_node_pt_fsb_t* node, int64_t now);
