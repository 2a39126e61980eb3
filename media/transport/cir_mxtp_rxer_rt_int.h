// Inside the MXTP ACK receiver: its record.
#pragma once

#include "media/transport/cir_mxtp_rxer_rt.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mvwnd.h"

struct cir_mxtp_rxer_rt {
  osm_obj_t obj;
  char name[48];
  uint32_t clock_rate;
  bool ack_enabled;
  bool resend_ack;
  uint32_t long_delay;   // ticks
  uint32_t short_delay;  // ticks
  bool started;          // a packet arrived once
  uint64_t last_ack_time;
  uint64_t largest;
  uint64_t largest_arrival;
  uint32_t state;
  uint64_t state_time;
  osm_array_t* rcvd_list;  // since the last ACK, ascending
  osm_mvwnd_t* rcvd_wnd;   // every packet for 3000 ms, at its arrival (ns)
  cir_mxtp_pkt_elem_t* saved_ack;
  cir_mxtp_rxer_rt_send_fn send;
  void* user_data;
  osm_zone_t* zone;
};
