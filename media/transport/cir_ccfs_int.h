// Internals of the CCFS controller: the controller record, read by its tests.
#pragma once

#include <cstdint>
#include <deque>

#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_rc_sender_base_int.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mvwnd.h"

// A queue-delay record ("qd_rec"), also kept in the queue-delay window.
typedef struct cir_ccfs_qd_rec {
  osm_obj_t obj;
  int32_t wnd_min_qd;
  uint32_t wnd_range;
  int32_t cur_qd;
} cir_ccfs_qd_rec_t;

struct cir_ccfs {
  cir_rc_sender_base_t base;
  cir_ccfs_param_t param;
  float est_fwd_bw;   // bytes/s
  float target_rate;  // bytes/s
  uint32_t state;     // cir_ccfs_state_e
  int32_t target_qdelay;
  int32_t last_qdelay;
  osm_mvwnd_t* br_fr_wnd;
  osm_array_t* br_fr_removed;
  uint64_t br_fr_tx_sum;
  uint64_t br_fr_rx_sum;
  osm_mvwnd_t* qdelay_wnd;
  std::deque<cir_ccfs_qd_rec_t*>* qdelay_elems;  // the window's records, oldest first (borrowed)
  osm_mvwnd_t* loss_wnd;
  uint64_t loss_pkt_sum;  // over the loss window's elements
  uint64_t loss_lost_sum;
  uint64_t base_period_start;  // ns; 0 = no period open
  int32_t base_period_min;
  osm_array_t* base_delay_buf;  // minima of past periods, oldest first
  int32_t base_delay;
  uint32_t incr_count;
  uint64_t incr_start;  // ms
  uint64_t xqd_ma;
  int64_t probing_start;  // ns
  float probing_start_loss;
  float saved_rate;
  int64_t compete_time;   // ns
  int64_t first_tx_time;  // ns
  cir_ccfs_stat_t stat;
};
