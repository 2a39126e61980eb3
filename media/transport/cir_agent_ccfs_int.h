// Internals of the CCFS agents: the sender and receiver records, read by
// their tests.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/transport/cir_agent_ccfs.h"
#include "media/transport/cir_agent_int.h"
#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_rc_fb_gen.h"
#include "media/transport/cir_rc_frame_buff.h"
#include "media/transport/cir_rc_sender_base.h"
#include "media/transport/cir_rtt_pending.h"
#include "runtime/osm_ratelog.h"
#include "runtime/osm_tasktimer.h"

typedef struct cir_agent_ccfs_txer {
  cir_agent_t agent;
  uint32_t running;
  cir_rc_sender_base_t* sender_base;
  cir_rc_frame_buff_t* frame_buf;
  osm_tasktimer_t* tick_timer;
  uint32_t txer_id;
  uint32_t rxer_id;
  int64_t last_rttq_time;
  cir_rtt_pending_t rtt_pending;  // RTT requests sent and not yet answered
  osm_ratelog_t rtt_ignored_log;  // "Ignored RTT response": at most once a second
  uint32_t op_mode;
  uint32_t version;
  uint32_t fb_intv_ms;
  uint32_t purge_age_ms;
  uint32_t tick_ms;
  uint32_t fbuff_buckets;
  uint32_t rtt_req_intv_s;
  cir_ccfs_param_t params;
} cir_agent_ccfs_txer_t;

typedef struct cir_agent_ccfs_rxer {
  cir_agent_t agent;
  cir_rc_fb_gen_t* fb_gen;
  cir_rc_frame_buff_t* frame_buf;
  uint32_t version;
  osm_tasktimer_t* fb_timer;
  std::atomic<uint32_t> collecting;  // a feedback timer runs: packets are filed
  int64_t last_fb_time;
  uint32_t rxer_id;
  uint32_t txer_id;
  uint32_t fb_size_limit;
  uint32_t fbuff_buckets;
  uint16_t fb_intv_ms;
} cir_agent_ccfs_rxer_t;

