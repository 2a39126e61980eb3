// Inside the MXTP transport: the record that its two files share (the object,
// controls and life cycle in cir_mxtp_trans.cpp; the scheduler and the packet
// path in cir_mxtp_trans_path.cpp) and the internals each calls in the other.
// Every field is touched on the base instance's queue only, except `state`,
// which the public operations read on their callers' threads.
#pragma once

#include <atomic>

#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_module.h"
#include "media/transport/cir_mxtp_base_inst.h"
#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_mxtp_rxer_rt.h"
#include "media/transport/cir_mxtp_stream.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_mxtp_txer_rt.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_tasktimer.h"

enum : uint32_t {
  CIR_MXTP_TRANS_KEY_MAX = 127,           // characters of a stream key
  CIR_MXTP_TRANS_FRAME_SIZE = 900,        // RTP frame of one packet
  CIR_MXTP_TRANS_TICK_MS = 10,
  CIR_MXTP_TRANS_MAX_STREAM_ID = 999,
  // What the receive path keeps for streams nobody has accepted: beyond these,
  // new elements for such streams are dropped.
  CIR_MXTP_TRANS_MAX_UNACCEPTED = 64,
  CIR_MXTP_TRANS_MAX_PARKED_BYTES = 4u << 20,
};
// The budget of a tick when the rate is 0 (no limit).
constexpr uint32_t kCirMxtpTransUnlimitedBudget = 100000000;

typedef int32_t (*cir_mxtp_trans_ctrl_fn)(cir_mxtp_trans_t* trans, osm_ova_t* args);

// Mode 1 runs on the queue and answers the handler's result; 2 is posted.
typedef struct cir_mxtp_trans_ctrl_entry {
  uint32_t id;
  cir_mxtp_trans_ctrl_fn handler;
  uint32_t mode;
  uint32_t arg_count;  // values the handler reads from the pack
} cir_mxtp_trans_ctrl_entry_t;

// One direction: its media attribute (copied at open), media line, RTP flow
// and the sessions of this direction by stream key ("MXTP.dir.ctx").
typedef struct cir_mxtp_trans_dir_ctx {
  cir_media_attr_t attr;
  cir_media_line_t* line;
  cir_module_t* flow;  // the creator's reference; the line's stop does not hold it
  osm_hashmap_t* sessions;
} cir_mxtp_trans_dir_ctx_t;

// The sessions of one service id, in the order they were made.
typedef struct cir_mxtp_trans_service {
  osm_obj_t obj;  // the service id cut to 15
  osm_array_t* tx_sessions;
  osm_array_t* rx_sessions;
} cir_mxtp_trans_service_t;

struct cir_mxtp_trans {
  osm_obj_t obj;  // the label
  char name[32];
  cir_mxtp_base_inst_t* base;
  cir_mod_factory_t* factory;
  osm_evtq_t* internal_evtq;  // the flows' events
  osm_tasktimer_t* timer;     // holds one transport reference; null while IDLE
  const cir_mxtp_trans_ctrl_entry_t* ctrls;
  uint32_t ctrl_count;
  osm_list_t subscribers;  // cir_mxtp_trans_sub entries (cir_mxtp_trans.cpp)
  cir_mxtp_trans_tx_frame_fn on_tx_frame;
  void* on_tx_user;
  std::atomic<uint32_t> state;
  bool opened_once;  // a transport opens once
  uint32_t trans_type;
  bool xcast;
  int64_t open_time;         // monotonic ns
  int64_t closing_deadline;  // monotonic ns
  uint64_t tick_count;
  // The time of the tick in progress (0 between ticks): what the tick
  // registers or resends is stamped with it, never later than the time the
  // retransmission sender measures against.
  int64_t tick_now;
  osm_hashmap_t* streams;   // cir_mxtp_stream_t by stream key, 2^4 buckets
  osm_hashmap_t* services;  // cir_mxtp_trans_service_t by service id, 2^2 buckets
  osm_array_t* service_order;  // the same services, in the order they were made
  cir_mxtp_trans_dir_ctx_t tx;
  cir_mxtp_trans_dir_ctx_t rx;
  cir_mxtp_txer_rt_t* txer;
  cir_mxtp_rxer_rt_t* rxer;
  uint32_t srtt_ms;
  struct {
    uint64_t largest_pkt_num;
    uint32_t target_kbps;
    uint32_t qstage_limit_kbps;  // 0: none
    uint32_t ewma_bits;          // EWMA of the bits sent per window
    uint32_t bits_in_wnd;
    osm_mvwnd_t* wnd;            // "mxtp.sendbps": bits sent, at their sending time
    osm_array_t* expired;        // where the window drops what leaves it
  } send;
  cir_mxtp_trans_attr_t attr;
  cir_mxtp_trans_stat_t stat;
  // Receive-side bounds: streams the peer made that no receive session took,
  // and the bytes parked on streams without a session.
  uint32_t unaccepted_streams;
  uint64_t parked_bytes;
  uint64_t dropped_elems;  // elements the receive path dropped for those bounds
};

// ---- shared by the two files (all on the transport's queue) ------------------

// "%u|%s" into key (128 bytes); false when the key would pass 127 characters.
bool _cir_mxtp_trans_make_key(char* key, size_t size, uint32_t stream_id, const char* service_id);
// The stream entry of the key, made when missing and `create` is set (logged).
cir_mxtp_stream_t* _cir_mxtp_trans_get_stream(cir_mxtp_trans_t* trans, uint32_t stream_id, const char* service_id,
                                              bool create);
uint64_t _cir_mxtp_trans_ticks(int64_t ns, uint32_t clock_rate);
void _cir_mxtp_trans_post_closing_check(cir_mxtp_trans_t* trans);

// The scheduler tick (the timer's task).
void _cir_mxtp_trans_process_by_scheduled(void* trans);
// The budget of a tick in bytes and the rate it comes from (kbps, 0: none).
uint32_t _cir_mxtp_trans_send_budget(cir_mxtp_trans_t* trans, uint32_t* rate_kbps);
bool _cir_mxtp_trans_may_send_data(cir_mxtp_trans_t* trans);
// Builds the packet into a new RTP frame and runs it through the send line.
void _cir_mxtp_trans_packetize_and_send_pkt(cir_mxtp_trans_t* trans, cir_mxtp_packet_t* pkt, int64_t now_ns,
                                            bool last_of_burst);
// Sends one element on a packet of its own, outside the budget; the element stays the caller's.
void _cir_mxtp_trans_send_element_immediately(cir_mxtp_pkt_elem_t* elem, void* trans);
// The retransmission sender's operations.
int32_t _cir_mxtp_trans_on_retx_pkt(cir_mxtp_packet_t* pkt, void* trans);
void _cir_mxtp_trans_on_qstage(uint32_t qstage, void* trans);
void _cir_mxtp_trans_on_acked_data(cir_mxtp_pkt_elem_t* elem, void* trans);
// The line targets.
int32_t _cir_mxtp_trans_on_rtp_tx_completed_media(void* trans, const cir_origin_t* sender, cir_frame_t* frame);
int32_t _cir_mxtp_trans_on_rtp_rx_completed_media(void* trans, const cir_origin_t* sender, cir_frame_t* frame);
// Runs a received frame through the receive line.
int32_t _cir_mxtp_trans_put_rcvd_frame_z(cir_mxtp_trans_t* trans, cir_frame_t* frame);
