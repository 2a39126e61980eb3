// Inside the MXTP retransmission sender: its record and contexts.
#pragma once

#include "media/transport/cir_mxtp_txer_rt.h"
#include "runtime/osm_array.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_mvwnd.h"

typedef struct cir_mxtp_txer_rt_ctx cir_mxtp_txer_rt_ctx_t;
typedef void (*cir_mxtp_txer_rt_thre_fn)(cir_mxtp_txer_rt_t* txer, int64_t increase, cir_mxtp_txer_rt_ctx_t* ctx);

struct cir_mxtp_txer_rt_ctx {
  char name[16];       // "First" or "Repeat"
  uint64_t threshold;  // ticks
  cir_mxtp_txer_rt_status_t status;
  cir_mxtp_txer_rt_status_t collection;
  osm_math_stu32_t late;  // late times of the collection
  uint64_t collect_start;  // ticks, 0 while none runs
  osm_mvwnd_t* lost_wnd;   // packet numbers declared lost, or null
  cir_mxtp_txer_rt_thre_fn update;
};

struct cir_mxtp_txer_rt {
  osm_obj_t obj;
  char name[48];
  uint32_t clock_rate;
  bool ack_enabled;
  uint64_t max_ack_delay;  // ticks
  cir_mxtp_txer_rt_ctx_t first;
  cir_mxtp_txer_rt_ctx_t repeat;
  uint64_t srtt;            // ticks
  uint64_t last_loss_detect;  // ticks
  uint64_t largest_acked;
  uint64_t largest_sent;
  osm_array_t* send_list;  // packets in ascending number
  uint32_t qstage;
  uint32_t over_mul_loss_cnt;
  cir_mxtp_txer_rt_ops_t ops;
  osm_zone_t* zone;
};
