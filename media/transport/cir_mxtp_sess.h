// MXTP sessions: one direction of one MXTP stream. A send session cuts its
// user's frames into stream-data elements within the peer's window and packs
// them, after its control elements, into the packets the transport builds; a
// receive session (its receive path in cir_mxtp_sess_rx) puts received data
// back in order and hands frames to its user. Both carry pause, resume,
// requests to the user on the other side and close, and post their events
// through the base instance. Every session works on the base instance's task
// queue; public operations hop onto it. Log tag "MXTP.S".
#pragma once

#include <cstdint>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/transport/cir_mxtp_base_inst.h"
#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_mxtp_stream.h"
#include "runtime/osm_obj.h"

typedef struct cir_mxtp_sess cir_mxtp_sess_t;

enum cir_mxtp_sess_type_e : uint32_t {
  CIR_MXTP_SESS_RELIABLE_MESSAGE = 0,
  CIR_MXTP_SESS_RELIABLE_BYTE = 1,
  CIR_MXTP_SESS_UNRELIABLE_BYTE = 2,
  CIR_MXTP_SESS_UNRELIABLE_MESSAGE = 3,
};

enum cir_mxtp_sess_status_e : uint32_t {
  CIR_MXTP_SESS_CREATED = 0,
  CIR_MXTP_SESS_OPENED = 1,
  CIR_MXTP_SESS_PAUSED = 2,
  CIR_MXTP_SESS_CLOSING = 3,
  CIR_MXTP_SESS_CLOSED = 4,
};

enum cir_mxtp_sess_exception_e : uint32_t {
  CIR_MXTP_SESS_EX_TOO_LONG_QUEUED_DATA = 0,
  CIR_MXTP_SESS_EX_OVER_RECEIVABLE_BYTES = 1,
};

enum : uint32_t {
  CIR_MXTP_SESS_MAX_MESSAGE_SIZE = 131072,
  CIR_MXTP_SESS_PACKET_BUDGET = 850,  // building bytes per packet
  CIR_MXTP_SESS_CTRL_REPORT_STAT = 0x2001,
  CIR_MXTP_SESS_CTRL_ENABLE_SOURCE_OFFSET = 0x2002,
  CIR_MXTP_SRC_KIND = 6,  // the source kind handed to the receive callback
};

// Answers of on_send_pkt.
enum : int32_t {
  CIR_MXTP_SESS_PKT_NOTHING = 0,
  CIR_MXTP_SESS_PKT_ADDED = 1,
  CIR_MXTP_SESS_PKT_FULL = 2,
};

typedef struct cir_mxtp_sess_attr {
  uint32_t interval_log_tick;  // status line every this many ticks; at least 1
  uint32_t long_queued_ms;     // too-long-queued threshold
  uint32_t close_wait_ms;      // how long a received close may drain
  uint8_t from_zero_offset;    // reliable data is expected from offset 0
} cir_mxtp_sess_attr_t;

typedef struct cir_mxtp_sess_tx_stat {
  uint64_t req_send_count;
  uint64_t req_send_bytes;
  uint64_t sent_count;
  uint64_t sent_bytes;
  uint64_t acked_bytes;
  uint64_t duration_ms;
  uint64_t active_duration_ms;
  uint32_t too_long_queued_count;
  uint64_t alloc_offset;
  uint64_t max_receivable_bytes;
} cir_mxtp_sess_tx_stat_t;

typedef struct cir_mxtp_sess_rx_stat {
  uint64_t rcvd_count;
  uint64_t rcvd_bytes;
  uint64_t delivered_count;
  uint64_t delivered_bytes;
  uint64_t dup_bytes;
  uint64_t duration_ms;
  uint64_t active_duration_ms;
  uint32_t over_receivable_count;
  uint64_t max_offset_rcvd;
  uint64_t expected_offset;
  uint64_t max_receivable_bytes;
} cir_mxtp_sess_rx_stat_t;

// Called on the base instance's queue for every delivered frame; the frame
// belongs to the session, a user that keeps it takes its own reference.
// `src` is {CIR_MXTP_SRC_KIND, the session}.
typedef void (*cir_mxtp_sess_rx_frame_fn)(void* user_data, const cir_event_src_t* src, cir_frame_t* frame);

const char* cir_mxtp_sess_type_to_str(uint32_t type);
const char* cir_mxtp_sess_status_to_str(uint32_t status);
const char* cir_mxtp_sess_exception_to_str(uint32_t exception);
void cir_mxtp_sess_attr_init(cir_mxtp_sess_attr_t* attr);

// ---- public operations ------------------------------------------------------

int32_t cir_mxtp_sess_open(cir_mxtp_sess_t* sess, const cir_mxtp_sess_attr_t* attr);
int32_t cir_mxtp_sess_close(cir_mxtp_sess_t* sess, const char* reason, uint32_t timeout_ms);
int32_t cir_mxtp_sess_pause(cir_mxtp_sess_t* sess);
int32_t cir_mxtp_sess_resume(cir_mxtp_sess_t* sess);
int32_t cir_mxtp_sess_request_pause(cir_mxtp_sess_t* rx_sess, uint32_t ssrc, bool remain, uint64_t source_offset,
                                    const char* reason);
int32_t cir_mxtp_sess_request_resume(cir_mxtp_sess_t* rx_sess, uint32_t ssrc, uint64_t source_offset);
// The caller keeps its own reference to the frame.
extern "C" int32_t cir_mxtp_sess_send_frame(cir_mxtp_sess_t* sess, cir_frame_t* frame);
void cir_mxtp_sess_discard_queueing_frame(cir_mxtp_sess_t* sess, uint32_t ssrc);
int32_t cir_mxtp_sess_ctrl(cir_mxtp_sess_t* sess, uint32_t ctrl_id, void* obj);
uint32_t cir_mxtp_sess_get_status(cir_mxtp_sess_t* sess);
uint32_t cir_mxtp_sess_get_direction(cir_mxtp_sess_t* sess);
uint32_t cir_mxtp_sess_get_stream_id(cir_mxtp_sess_t* sess);
void* cir_mxtp_sess_get_userdata(cir_mxtp_sess_t* sess);
void cir_mxtp_sess_set_userdata(cir_mxtp_sess_t* sess, void* user_data);
cir_frame_zone_t* cir_mxtp_sess_get_frame_zone(cir_mxtp_sess_t* sess);
osm_obj_t* cir_mxtp_sess_get_obj(cir_mxtp_sess_t* sess);
// A receive session's user that goes before the session: once this returns
// (it runs on the base instance's queue, inline there), the receive callback
// neither runs nor will run with its user data again; frames delivered later
// are counted and dropped. A session without a callback keeps its read list.
void cir_mxtp_sess_detach_rx_frame_fn(cir_mxtp_sess_t* sess);
void cir_mxtp_sess_release(cir_mxtp_sess_t* sess);

// ---- constructors (the transport, on its task queue) -------------------------

cir_mxtp_sess_t* _cir_mxtp_sess_tx_create(const char* trans_name, cir_mxtp_stream_t* stream,
                                          cir_mxtp_base_inst_t* base, uint32_t type, uint32_t clock_rate);
// The receive session's constructor is in cir_mxtp_sess_rx.h.

// ---- interface operations (the transport, on the base instance's queue) ------
// Ticks are the current time in clock ticks of the session's direction.

int32_t _cir_mxtp_sess_on_send_pkt(cir_mxtp_sess_t* sess, uint64_t tick, bool may_send_data, cir_mxtp_packet_t* pkt);
void _cir_mxtp_sess_on_scheduled(cir_mxtp_sess_t* sess, uint64_t tick);
void _cir_mxtp_sess_on_rcvd_elem(cir_mxtp_sess_t* sess, uint64_t tick, cir_mxtp_pkt_elem_t* elem);
void _cir_mxtp_sess_update_rtt(cir_mxtp_sess_t* sess, uint64_t rtt);
void _cir_mxtp_sess_enable_ack(cir_mxtp_sess_t* sess, bool on);
void _cir_mxtp_sess_remote_restart(cir_mxtp_sess_t* sess);
// The transport's close is over and nothing will schedule the session again:
// a session that opened and is not CLOSED yet becomes CLOSED now
// (MXTP_SESS_CLOSED with its final statistics), whatever it still waited for.
void _cir_mxtp_sess_shutdown(cir_mxtp_sess_t* sess);
