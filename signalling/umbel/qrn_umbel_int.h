// Inside the participant protocol engine: the manager's and the instance's
// records, the request contexts and the steps the send operations and the
// big-data transfer share with the instance. Only the engine's own files
// (and its tests) include this header; everybody else holds the opaque
// pointers of qrn_umbel.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_user_agent.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_msg.h"

#define QRN_UMBEL_TAG "QRN_UMBEL"

// Channel state of the id handshake.
enum {
  QRN_UMBEL_CHAN_NONE = 0,
  QRN_UMBEL_CHAN_ESTABLISHING = 1,
  QRN_UMBEL_CHAN_ESTABLISHED = 2,
};

constexpr size_t QRN_UMBEL_STR_SIZE = 128;
constexpr size_t QRN_UMBEL_STR_SLOTS = 8;
constexpr size_t QRN_UMBEL_CREDENTIAL_SIZE = 512;

typedef struct qrn_umbel_node {
  struct qrn_umbel_node* prev;
  struct qrn_umbel_node* next;
  qrn_umbel_t* umbel;
} qrn_umbel_node_t;

struct qrn_umbel_mgr {
  qrn_umbel_node_t* head;  // creation order; touched only on `queue`
  qrn_umbel_node_t* tail;
  std::atomic<uint32_t> next_inst_id;  // last instance id handed out
  osm_workqueue_t* queue;              // "umbel-gq"
  std::atomic<uint32_t> next_bd_msg_id;  // last big-data message id handed out
  osm_zone_t* zone;                      // "umbel-zone"
};

// One request this instance sent or received, until its transaction ends.
typedef struct qrn_umbel_req_ctx {
  struct qrn_umbel_req_ctx* prev;
  struct qrn_umbel_req_ctx* next;
  int32_t req_id;         // the session's request id
  qrn_umbel_msg_t* msg;   // the request, retained
  uint32_t msg_id;        // its low byte (the code letter) selects the response kinds
  struct qrn_sess* sess;  // retained; responses to a received request go on it
  bool rx;                // a received request (answered by the owner), not a sent one
} qrn_umbel_req_ctx_t;

struct qrn_umbel {
  osm_obj_t obj;  // label "(id)/cid" cut to 15 characters
  qrn_umbel_mgr_t* mgr;
  qrn_umbel_handler_t handlers;
  osm_workqueue_t* queue;  // the owner's queue, retained
  uint64_t id;             // own channel id
  uint64_t peer_chan_id;   // 0 until learnt
  uint32_t ue_type;
  uint32_t chan_state;
  char str[QRN_UMBEL_STR_SLOTS][QRN_UMBEL_STR_SIZE];  // identity texts by role
  uint32_t mix_port;
  uint32_t room_attrs[QRN_UMBEL_MAX_ATTRS];
  uint32_t room_attr_cnt;
  qrn_user_agent_t* ua;
  char stid[512];
  char svc_id[1024];
  char tgt_svc_id[1024];
  uint8_t credential[QRN_UMBEL_CREDENTIAL_SIZE];  // never logged
  size_t credential_len;
  uint32_t capas[QRN_UMBEL_MAX_ATTRS];
  uint32_t capa_cnt;
  qrn_umbel_req_ctx_t* req_head;  // outstanding request contexts, oldest first
  qrn_umbel_req_ctx_t* req_tail;
  osm_array_t* bd_tx;  // big-data send contexts (qrn_umbel_bd_int.h)
  osm_array_t* bd_rx;  // big-data receive contexts
};

// ---- steps shared with the send operations ----

// Fills the envelope's header: cid, own channel id, and the peer's when known.
void _qrn_umbel_set_msg_hdr(qrn_umbel_t* umbel, qrn_umbel_msg_t* msg);
// Admits a request about to be sent: while the channel is establishing only
// SETUP, VERIFY and PARTICIPATE may go (else QRN_ERR_INVALID_PARAM); the first
// request moves the channel from none to establishing. 0 when admitted.
int32_t _qrn_umbel_chan_admit_req(qrn_umbel_t* umbel, uint32_t msg_id);
// Learns the peer's channel id from a final response or a received request:
// only while establishing and only a non-zero id establishes the channel.
// Returns true when the channel became established.
bool _qrn_umbel_chan_learn_peer(qrn_umbel_t* umbel, uint64_t src_chan_id, bool by_request);
// Sends a request (header already set) on `sess` and records its context.
// The session's request id (> 0), or a negative QRN_ERR_* code with nothing
// recorded. timeout_ms 0 keeps the session's client time-out.
int32_t _qrn_umbel_send_req(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout_ms, qrn_umbel_msg_t* msg);
// Answers the received request of `ctx` (found by _qrn_umbel_find_req_ctx);
// 0 or a negative code. The context stays until the transaction ends.
int32_t _qrn_umbel_send_rsp(qrn_umbel_t* umbel, qrn_umbel_req_ctx_t* ctx, int32_t req_id, bool is_final,
                            qrn_umbel_msg_t* msg);
// The oldest context with `req_id`, or none. Not retained.
qrn_umbel_req_ctx_t* _qrn_umbel_find_req_ctx(qrn_umbel_t* umbel, int32_t req_id);

// Packed participant messages never exceed this size.
constexpr size_t QRN_UMBEL_MAX_PACKED = 2048;

// The live instance with channel id `id`, retained for the caller (release
// with qrn_umbel_release), or none. An instance being destroyed is not found.
qrn_umbel_t* _qrn_umbel_mgr_find(qrn_umbel_mgr_t* mgr, uint64_t id);
