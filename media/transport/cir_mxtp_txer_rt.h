// MXTP retransmission sender: keeps every sent packet until an N_ACK of the
// peer covers its number, declares packets lost after time thresholds (the
// First context for packets sent once, Repeat for retransmitted ones), has
// the transport resend them under new numbers, adapts the thresholds to the
// RTT and to how often retransmissions proved unnecessary, and switches the
// transport into the EMPTY_QUEUE stage while packets are lost again and
// again. Times are ticks of the clock rate given at creation; nothing here
// has a thread or a timer. Log tag "MXTP.TXER.RT".
#pragma once

#include <cstdint>

#include "media/transport/cir_mxtp_packet.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

typedef struct cir_mxtp_txer_rt cir_mxtp_txer_rt_t;

enum cir_mxtp_txer_qstage_e : uint32_t {
  CIR_MXTP_TXER_QSTAGE_DEFAULT = 0,
  CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE = 1,
};

// Answers of on_retx_pkt.
enum : int32_t {
  CIR_MXTP_TXER_RETX_SENT = 0,
  CIR_MXTP_TXER_RETX_NOT_RESENDABLE = 1,
  CIR_MXTP_TXER_RETX_CANCELLED = 2,
};

typedef struct cir_mxtp_txer_rt_ops {
  int32_t (*on_retx_pkt)(cir_mxtp_packet_t* pkt, void* user_data);
  void (*send_element)(cir_mxtp_pkt_elem_t* elem, void* user_data);
  void (*on_qstage)(uint32_t qstage, void* user_data);
  void (*on_acked_data)(cir_mxtp_pkt_elem_t* elem, void* user_data);
  void* user_data;
} cir_mxtp_txer_rt_ops_t;

typedef struct cir_mxtp_txer_rt_status {
  uint64_t total;
  uint64_t valid;
  uint64_t delivered_late;
} cir_mxtp_txer_rt_status_t;

const char* cir_mxtp_txer_qstage_to_str(uint32_t qstage);

cir_mxtp_txer_rt_t* cir_mxtp_txer_rt_create(const char* name, osm_zone_t* zone, uint32_t clock_rate,
                                            uint32_t early_retx_wnd_ms, const cir_mxtp_txer_rt_ops_t* ops);
void cir_mxtp_txer_rt_release(cir_mxtp_txer_rt_t* txer);
void cir_mxtp_txer_rt_enable_ack(cir_mxtp_txer_rt_t* txer, bool enable);
void cir_mxtp_txer_rt_proc_send_packet(cir_mxtp_txer_rt_t* txer, cir_mxtp_packet_t* pkt, uint64_t now);
void cir_mxtp_txer_rt_proc_rcvd_packet(cir_mxtp_txer_rt_t* txer, cir_mxtp_packet_t* pkt, uint64_t now);
void cir_mxtp_txer_rt_proc_scheduled(cir_mxtp_txer_rt_t* txer, uint64_t now);
uint64_t cir_mxtp_txer_rt_proc_closing(cir_mxtp_txer_rt_t* txer);
void cir_mxtp_txer_rt_update_rtt(cir_mxtp_txer_rt_t* txer, uint64_t srtt);
cir_mxtp_txer_rt_status_t cir_mxtp_txer_rt_get_first_status(cir_mxtp_txer_rt_t* txer);
cir_mxtp_txer_rt_status_t cir_mxtp_txer_rt_get_repeat_status(cir_mxtp_txer_rt_t* txer);
void cir_mxtp_txer_rt_get_largest_pkt_num(cir_mxtp_txer_rt_t* txer, uint64_t* largest_sent, uint64_t* largest_acked);
uint32_t cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(cir_mxtp_txer_rt_t* txer);
uint32_t cir_mxtp_txer_rt_get_qstage(cir_mxtp_txer_rt_t* txer);
uint64_t cir_mxtp_txer_rt_get_inflight(cir_mxtp_txer_rt_t* txer);
void cir_mxtp_txer_rt_log(cir_mxtp_txer_rt_t* txer, osm_log_mmsg_t* msg);
