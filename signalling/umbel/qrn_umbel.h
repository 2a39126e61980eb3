// The participant protocol engine: one process-wide manager that owns the
// list of live instances and the id counters, and the instance of one call or
// conference participation with its identity, credential and channel ends.
//
// Concurrency. The manager's instance list is touched only on its queue
// "umbel-gq"; callers wait for each list operation. An instance takes no lock:
// its channel fields are changed only on the owner's serial context.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_user_agent.h"
#include "signalling/umbel/qrn_umbel_msg.h"

#define QRN_UMBEL_TAG "QRN_UMBEL"

struct qrn_sess;
typedef struct qrn_umbel qrn_umbel_t;

// Role of the local user.
enum {
  QRN_UMBEL_UE_INITIATOR = 0,
  QRN_UMBEL_UE_RESPONDER = 1,
  QRN_UMBEL_UE_CONF = 2,
};

// Channel state of the id handshake.
enum {
  QRN_UMBEL_CHAN_NONE = 0,
  QRN_UMBEL_CHAN_ESTABLISHING = 1,
  QRN_UMBEL_CHAN_ESTABLISHED = 2,
};

constexpr size_t QRN_UMBEL_STR_SIZE = 128;
constexpr size_t QRN_UMBEL_STR_SLOTS = 8;
constexpr size_t QRN_UMBEL_MAX_ATTRS = 32;
constexpr size_t QRN_UMBEL_CREDENTIAL_SIZE = 512;

typedef struct qrn_umbel_node {
  struct qrn_umbel_node* prev;
  struct qrn_umbel_node* next;
  qrn_umbel_t* umbel;
} qrn_umbel_node_t;

typedef struct qrn_umbel_mgr {
  qrn_umbel_node_t* head;  // creation order; touched only on `queue`
  qrn_umbel_node_t* tail;
  std::atomic<uint32_t> next_inst_id;  // last instance id handed out
  osm_workqueue_t* queue;              // "umbel-gq"
  std::atomic<uint32_t> next_bd_msg_id;  // last big-data message id handed out
  osm_zone_t* zone;                      // "umbel-zone"
} qrn_umbel_mgr_t;

typedef void (*qrn_umbel_on_req_state_fn)(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t state,
                                          qrn_result_t* result, qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp,
                                          void* user_data);
typedef void (*qrn_umbel_on_rx_req_fn)(qrn_umbel_t* umbel, int32_t req_id, uint32_t tsx_seq, struct qrn_sess* sess,
                                       qrn_umbel_msg_t* msg, void* user_data);
// A big-data message arrived whole; `data` is valid during the call only. The
// handler may set *failed = 1 and *rel_code to refuse it: the answer to the
// fragment that completed it is then a NOK with that code.
typedef void (*qrn_umbel_on_rx_big_data_fn)(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type,
                                            const qrn_bytes_view_t* data, int* failed, int* rel_code,
                                            void* user_data);
// Once per big-data message sent: OK when every fragment was answered OK, else
// the first failure. `result` is valid during the call only.
typedef void (*qrn_umbel_on_big_data_result_fn)(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type,
                                                qrn_result_t* result, void* user_data);

// The owner's handlers; every function may be none.
typedef struct qrn_umbel_handler {
  qrn_umbel_on_req_state_fn on_req_state;
  qrn_umbel_on_rx_req_fn on_rx_req;
  qrn_umbel_on_rx_big_data_fn on_rx_big_data;
  qrn_umbel_on_big_data_result_fn on_big_data_result;
  void* user_data;
} qrn_umbel_handler_t;

// Creation parameters; read only during creation. Texts may be none.
typedef struct qrn_umbel_comm_param {
  const char* cid;
  const char* initiator;
  const char* responder;
  const char* i_zone;
  const char* r_zone;
  qrn_bytes_view_t ctoken;  // the user's client token, input to the credential only
  const char* stid;
  const char* svc_id;
  const char* tgt_svc_id;
} qrn_umbel_comm_param_t;

typedef struct qrn_umbel_conf_param {
  const char* cid;
  const char* participant;
  const char* room_id;
  const char* p_zone;
  const char* x_zone;
  const char* dorak_ip;
  const char* mix_ip;
  uint32_t mix_port;
  uint32_t room_attrs[QRN_UMBEL_MAX_ATTRS];
  uint32_t room_attr_cnt;
  qrn_bytes_view_t ctoken;
  const char* stid;
  const char* svc_id;
  const char* tgt_svc_id;
} qrn_umbel_conf_param_t;

typedef struct qrn_umbel_ue_param {
  uint32_t ue_type;
  const char* dev_id;
  uint32_t capas[QRN_UMBEL_MAX_ATTRS];
  uint32_t capa_cnt;
  // The user-agent texts, in the order qrn_user_agent_create takes them.
  const char* os_name;
  const char* os_ver;
  const char* dev_name;
  const char* mcc_mnc;
  const char* app_ver;
  const char* engine_ver;
  const char* app_release_info;
  const char* manufacturer;
} qrn_umbel_ue_param_t;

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
  osm_array_t* bd_tx;  // big-data send contexts (qrn_umbel_bd.h)
  osm_array_t* bd_rx;  // big-data receive contexts
};

// The manager, made once per process on the first call (safe against
// concurrent first calls); never destroyed.
qrn_umbel_mgr_t* qrn_umbel_mgr_get(void);

qrn_umbel_t* qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_t* mgr, const qrn_umbel_comm_param_t* comm,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue);
qrn_umbel_t* qrn_umbel_mgr_create_for_conf(qrn_umbel_mgr_t* mgr, const qrn_umbel_conf_param_t* conf,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue);

// Makes the manager the receiver of the session's new participant requests.
// The owner of sessions registers every signalling session it creates.
void qrn_umbel_mgr_register_sess(qrn_umbel_mgr_t* mgr, struct qrn_sess* sess);

// Drops the owner's reference; the last one destroys the instance.
void qrn_umbel_release(qrn_umbel_t* umbel);
// Clears the whole handler record; later events find no handler.
void qrn_umbel_unregister_events(qrn_umbel_t* umbel);
// Conference instances only: the instance's own texts (not copies) and mix_port.
bool qrn_umbel_get_conf_param(qrn_umbel_t* umbel, qrn_umbel_conf_param_t* out);
qrn_user_agent_t* qrn_umbel_get_user_agent(qrn_umbel_t* umbel);  // not retained
// Cancels a request this instance sent: no handler is called for it and a
// later response finds no context.
void qrn_umbel_cancel_req(qrn_umbel_t* umbel, int32_t req_id);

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
