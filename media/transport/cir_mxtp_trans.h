// The MXTP transport: carries the MXTP streams of one call leg over one pair
// of RTP flows. It owns the sessions of the streams (at most one send and one
// receive session per stream id and service id), the retransmission sender
// and the ACK receiver, and the two media lines ("rtp_sender", "rtp_receiver"
// flows) that turn MXTP packets into RTP packets and back. A scheduler tick
// every 10 ms collects the sessions' elements into packets, paces them
// against the send budget and hands the RTP packets to the owner's
// `on_tx_frame`; the owner hands received RTP frames to
// cir_mxtp_trans_put_rcvd_rtp. Elements of a stream without a receive session
// are parked on the stream and announced with MXTP_TRANS_SESS_INCOMING.
//
// Everything a transport and its sessions do runs on the task queue of its
// base instance: public operations hop onto it (synchronously, inline when the
// caller is already there, or posted where stated), and `on_tx_frame`, the
// session callbacks and every event delivery start there or on the delegate
// event queue. Nothing takes a lock. Log tag "MXTP.T".
#pragma once

#include <cstdint>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat_rec.h"
#include "media/transport/cir_mxtp_sess.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_mxtp_trans cir_mxtp_trans_t;

enum cir_mxtp_trans_status_e : uint32_t {
  CIR_MXTP_TRANS_IDLE = 0,
  CIR_MXTP_TRANS_OPENED = 1,
  CIR_MXTP_TRANS_CLOSING = 2,
};

// Control ids of cir_mxtp_trans_ctrl and what each reads from its pack.
enum : uint32_t {
  CIR_MXTP_TRANS_CTRL_REQ_STAT_REPORT = 4097,   // posted; nothing; fires MXTP_TRANS_REPORT_STAT
  CIR_MXTP_TRANS_CTRL_UPDATE_SEND_RATE = 4098,  // posted; u32 kbps (0: no limit)
  CIR_MXTP_TRANS_CTRL_UPDATE_RTT = 4099,        // posted; u32 ms
  CIR_MXTP_TRANS_CTRL_UPDATE_TRANS_TYPE = 4100, // posted; u32 type
  CIR_MXTP_TRANS_CTRL_REMOTE_RESTARTED = 4101,  // posted; u32 SRTP-only flag, u32 direction bits
  CIR_MXTP_TRANS_CTRL_GET_SENT_BITRATE = 4102,  // synchronous; u32 kind (1), uint32_t* out
  CIR_MXTP_TRANS_CTRL_USE_XCAST_EXT = 4103,     // posted; nothing
};

enum : uint32_t {
  CIR_MXTP_TRANS_TYPE_NO_ACK = 1,     // the transport type that switches acknowledgements off
  CIR_MXTP_TRANS_SENT_BITRATE_EWMA = 1,  // the one kind control 4102 answers
  CIR_MXTP_TRANS_MAX_BURST = 10,      // packet slots of one scheduler tick
};

typedef struct cir_mxtp_trans_attr {
  uint8_t enable_pkt_log;        // log every packet sent ("SEND") and received ("RCVD")
  uint32_t interval_log_tick;    // status line every this many ticks; at least 1
  uint32_t max_ack_delay_ms;     // printed only
  uint32_t send_rate_wnd_ms;     // span of the sent-bits window
  uint32_t initial_rtt_ms;       // the smoothed RTT at open
  uint32_t max_burst_pkt_cnt;    // packets one tick sends, 1..10
  uint32_t early_retx_wnd_ms;    // lost-packet windows of the retransmission sender; 0: none
  uint8_t enable_resend_ack;     // handed to the ACK receiver
} cir_mxtp_trans_attr_t;

// The transport's statistics, in the order and with the words its close log
// prints.
typedef struct cir_mxtp_trans_stat {
  uint32_t stream_count;           // "Count of MXTP stream"
  uint64_t retx_pkt_count;         // "Count of retransmitted packet"
  uint64_t retx_pkt_bytes;         // "Bytes of retransmitted packet"
  uint64_t duration_ms;            // "Duration (ms)"
  uint64_t first_total;            // "Count of total retrans(First ctx)"
  uint64_t first_valid;            // "Count of valid retrans(First ctx)"
  uint64_t first_late;             // "Count of valid retrans but delivered lately(First ctx)"
  uint64_t repeat_total;           // "Count of total retrans(Repeat ctx)"
  uint64_t repeat_valid;           // "Count of valid retrans(Repeat ctx)"
  uint64_t repeat_late;            // "Count of valid retrans but delivered lately(Repeat ctx)"
  osm_math_stu32_t target_send_rate;  // "Target send rate (kbps)", one sample per rate control
  osm_math_stu32_t ewma_send_rate;    // "EWMA send rate (kbps)", one sample per tick
  osm_math_stu32_t smoothed_rtt;      // "Smoothed RTT (ms)", one sample per RTT control
  cir_stat_rtp_tx_t rtp_tx;        // "RTP-TX"
  cir_stat_rtp_rx_t rtp_rx;        // "RTP-RX"
  uint32_t active_frames;          // "Count of active frame of internal frame zone"
  uint64_t largest_sent;           // "Largest packet number (sent)"
  uint64_t largest_acked;          // "Largest packet number (acked)"
  uint64_t largest_rcvd;           // "Largest packet number (received)"
  uint32_t over_mul_loss_cnt;      // "Count of over-multiple-loss packet"
} cir_mxtp_trans_stat_t;

// Called on the transport's queue for every RTP packet that leaves the send
// line, protected and ready for the wire (cir_frame_get_pkt, _get_pkt_len).
// The frame stays the line's; a callback that keeps it retains it. `src` is
// {CIR_EVENT_SRC_MXTP, the transport}.
typedef void (*cir_mxtp_trans_tx_frame_fn)(void* user_data, const cir_event_src_t* src, cir_frame_t* frame);

const char* cir_mxtp_trans_status_to_str(uint32_t status);
void cir_mxtp_trans_attr_init(cir_mxtp_trans_attr_t* attr);

// A transport in IDLE, or null. Without a task queue or frame zone the base
// instance makes its own. The caller owns one reference.
cir_mxtp_trans_t* cir_mxtp_trans_create(cir_inst_t* inst, const char* label, osm_zone_t* zone,
                                        cir_frame_zone_t* fzone, osm_taskqueue_t* taskq,
                                        cir_mxtp_trans_tx_frame_fn on_tx_frame, void* user_data);
void cir_mxtp_trans_release(cir_mxtp_trans_t* trans);
// Fills one direction's media attribute (SSRC, RTP on, payload type, clock
// rate, crypto type and, for a crypto type other than NULL, its key of 1 to 31
// bytes) and turns FEC off; nothing else of the record is touched. CIR_OK, or
// ERROR_INVALID_VALUE without a record, or with a crypto type but no key or a
// longer one: the record is then left as it was.
int32_t cir_mxtp_trans_make_attr(cir_mxtp_trans_t* trans, uint32_t ssrc, uint32_t pt, uint32_t clock_rate,
                                 uint32_t crypto_type, const uint8_t* key, uint32_t key_len, cir_media_attr_t* attr_out);

// IDLE -> OPENED (MXTP_TRANS_OPENED). A transport opens once: opening it
// again after it went back to IDLE gives ERROR_INVALID_STATUS. Attributes
// with a maximum burst outside 1..10 or an interval-log count of 0 give
// ERROR_INVALID_VALUE.
int32_t cir_mxtp_trans_open(cir_mxtp_trans_t* trans, const cir_media_attr_t* tx_attr, const cir_media_attr_t* rx_attr,
                            const cir_mxtp_trans_attr_t* attr);
// OPENED -> CLOSING: closes the sessions and drains; IDLE (MXTP_TRANS_CLOSED)
// once everything is acknowledged or the time-out passed.
int32_t cir_mxtp_trans_close(cir_mxtp_trans_t* trans, uint32_t timeout_ms);
// In OPENED or CLOSING. The pack belongs to the caller; a posted control
// holds it until its handler has run (QUEUED_TASK).
int32_t cir_mxtp_trans_ctrl(cir_mxtp_trans_t* trans, uint32_t ctrl_id, osm_ova_t* args);
// A received RTP frame whose descriptor carries its arrival time
// (desc.media_time, monotonic ns). The caller keeps its own reference.
int32_t cir_mxtp_trans_put_rcvd_rtp(cir_mxtp_trans_t* trans, cir_frame_t* frame);

// Sessions (OPENED only). The caller owns one reference to the session it gets.
cir_mxtp_sess_t* cir_mxtp_sess_tx_create(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         uint32_t sess_type);
// Accepts a stream the peer opened (MXTP_TRANS_SESS_INCOMING); the session
// takes the elements parked on it when it opens.
cir_mxtp_sess_t* cir_mxtp_sess_rx_create(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         cir_mxtp_sess_rx_frame_fn on_rx_frame, void* on_rx_frame_userdata);
// Sends the peer a stream close for a stream it opened; true when sent.
bool cir_mxtp_trans_reject_incoming_sess(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                         const char* reason);

// Events go to this queue; set it before subscribing.
void cir_mxtp_trans_set_delegate_evtqueue(cir_mxtp_trans_t* trans, osm_evtq_t* evtq);
// MXTP_CLASS (4096) stands for every event 4097..4109. The subscriber is a
// runtime object or null; the callback gets `user_data`.
bool cir_mxtp_trans_subscribe_event(cir_mxtp_trans_t* trans, uint32_t event_id, void* subscriber,
                                    osm_evtq_handler_t callback, void* user_data);
bool cir_mxtp_trans_unsubscribe_event(cir_mxtp_trans_t* trans, uint32_t event_id, void* subscriber,
                                      osm_evtq_handler_t callback);

cir_frame_zone_t* cir_mxtp_trans_get_frame_zone(cir_mxtp_trans_t* trans);
osm_mempool_t* cir_mxtp_trans_get_ova_pool_z(cir_mxtp_trans_t* trans);
