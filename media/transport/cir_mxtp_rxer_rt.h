// MXTP ACK receiver: records the packet numbers that arrive, decides when an
// acknowledgement is due (after a long or a short delay, or at once for gaps,
// included retransmissions, stream closes and long lists), builds the N_ACK
// element with its gap/ack pairs, and tells whether a received
// retransmission repeats a packet that had already arrived. Times are ticks
// of the clock rate given at creation; nothing here has a thread or a timer.
// Log tag "MXTP.RXER.RT".
#pragma once

#include <cstdint>

#include "media/transport/cir_mxtp_packet.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

typedef struct cir_mxtp_rxer_rt cir_mxtp_rxer_rt_t;

enum cir_mxtp_rxer_ack_state_e : uint32_t {
  CIR_MXTP_RXER_ACK_STATE_LONG = 0,
  CIR_MXTP_RXER_ACK_STATE_SHORT = 1,
};

// Sends one element to the peer at once (the element stays the caller's).
typedef void (*cir_mxtp_rxer_rt_send_fn)(cir_mxtp_pkt_elem_t* elem, void* user_data);

cir_mxtp_rxer_rt_t* cir_mxtp_rxer_rt_create(const char* name, osm_zone_t* zone, uint32_t clock_rate, bool resend_ack,
                                            cir_mxtp_rxer_rt_send_fn send_element, void* user_data);
void cir_mxtp_rxer_rt_release(cir_mxtp_rxer_rt_t* rxer);
void cir_mxtp_rxer_rt_enable_ack(cir_mxtp_rxer_rt_t* rxer, bool enable);
// Records a received packet (its time stamp becomes the arrival tick `now`).
void cir_mxtp_rxer_rt_proc_rcvd_packet(cir_mxtp_rxer_rt_t* rxer, cir_mxtp_packet_t* pkt, uint64_t now,
                                       bool* duplicated);
void cir_mxtp_rxer_rt_proc_send_packet(cir_mxtp_rxer_rt_t* rxer, cir_mxtp_packet_t* pkt, uint64_t now);
void cir_mxtp_rxer_rt_proc_scheduled(cir_mxtp_rxer_rt_t* rxer, uint64_t now);
void cir_mxtp_rxer_rt_reset(cir_mxtp_rxer_rt_t* rxer);
void cir_mxtp_rxer_rt_get_largest_pkt_num(cir_mxtp_rxer_rt_t* rxer, uint64_t* largest);
uint32_t cir_mxtp_rxer_rt_get_ack_state(cir_mxtp_rxer_rt_t* rxer);
uint32_t cir_mxtp_rxer_rt_get_long_ack_delay(cir_mxtp_rxer_rt_t* rxer);
uint64_t cir_mxtp_rxer_rt_get_rcvd_count(cir_mxtp_rxer_rt_t* rxer);  // packets since the last ACK
void cir_mxtp_rxer_rt_log(cir_mxtp_rxer_rt_t* rxer, osm_log_mmsg_t* msg);
