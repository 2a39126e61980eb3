// Signalling sessions: one signalling association with a peer over one
// transport. A session owns its transport, carries requests, reports and
// responses through transactions, keeps a request context per running
// transaction (named by a process-unique request id), learns the peer's
// session id and nonce from its first response, and passes media packets
// through in both directions.
//
// Forms: client sessions (qrn_sess_create) and TAP sessions
// (qrn_sess_create_tap) make their transport; server sessions
// (qrn_sess_create_from_req, called from a new-session handler of the session
// manager) adopt the transport the request came in on.
//
// Threads: every call may come from any thread and holds a session reference
// while it works. The session calls its user only through tasks on the
// session's work queue, each holding references to what it carries; the
// transport and the session's transactions run on that queue too. A handler
// removed with qrn_sess_unregister_events (or the request calls below) is not
// called by tasks that run afterwards.
//
// Lifetime: the creator holds the first reference; every running transaction
// and pending task holds one more. When the last goes the transport is
// unhooked and the memory freed once those unhookings completed.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ecc.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport.h"
#include "signalling/qrn_tsx.h"

enum qrn_sess_state : uint32_t {
  SESS_IDLE = 0,          // created, transport not yet connected
  SESS_READY = 1,         // transport connected; nothing sent yet
  SESS_ESTABLISHING = 2,  // a first request is under way, or a request created the session
  SESS_PROCEEDING = 3,    // a provisional response came while establishing
  SESS_ESTABLISHED = 4,   // a request of this session completed
  SESS_TIMEDOUT = 5,      // a request timed out while establishing
};

enum qrn_sess_req_state : uint32_t {
  REQ_TRYING = 0,
  REQ_PROCEEDING = 1,
  REQ_COMPLETED = 2,
  REQ_TIMEOUT = 3,
};

typedef struct qrn_sess qrn_sess_t;

// Transport parameter of client and TAP sessions; read only during the call.
typedef struct qrn_sess_tp_param {
  uint32_t kind;                // QRN_TRANSPORT_KIND_UDP or _TCP
  qrn_addr_t* local;            // optional
  qrn_addr_t* remote;           // required; retained by the session
  const uint8_t* peer_pub_key;  // optional
  uint64_t peer_pub_key_len;
  osm_crypto_ecc_t* local_key;  // optional; the transport makes one when absent
  uint8_t key_exchanged;
  uint64_t connect_option;
} qrn_sess_tp_param_t;

// Event handlers, copied into the session; every slot but user may be null.
// The keep-alive and TAP slots are carried for those services.
typedef struct qrn_sess_evt_handler {
  void (*on_state)(qrn_sess_t* sess, uint32_t state, void* user);
  void (*on_keepalive_ok)(qrn_sess_t* sess, void* user);
  void (*on_keepalive_timeout)(qrn_sess_t* sess, int32_t err, void* user);
  void (*on_keepalive_req)(qrn_sess_t* sess, uint8_t* so, uint32_t* result, uint32_t* rel_code, char* phrase,
                           uint64_t phrase_size, void* user);
  void (*on_tap_req)(qrn_sess_t* sess, void* user);
  void (*on_switch_over)(qrn_sess_t* sess, void* user);
  void* user;
} qrn_sess_evt_handler_t;

typedef struct qrn_sess_stat {
  uint64_t quarn_tx_pkts;
  uint64_t quarn_tx_bytes;
  uint64_t quarn_rx_pkts;
  uint64_t quarn_rx_bytes;
  uint64_t media_tx_pkts;
  uint64_t media_tx_bytes;
  uint64_t media_rx_pkts;
  uint64_t media_rx_bytes;
  float ka_rtt_mean;
  uint32_t ka_rtt_count;
  double ka_rtt_m2;
  int64_t ka_rtt_min;
  int64_t ka_rtt_max;
  int64_t ka_rtt_last;
  uint32_t ka_sent;
  uint32_t ka_retx;
  uint32_t ka_ok;
  uint64_t create_time;  // monotonic ns; 0 for server sessions
} qrn_sess_stat_t;

typedef void (*qrn_sess_unavail_fn)(qrn_sess_t* sess, void* user);
typedef void (*qrn_sess_media_fn)(qrn_sess_t* sess, const uint8_t* data, size_t size, void* user);
// Request states of a sent or received request; body valid during the call.
typedef void (*qrn_sess_req_state_fn)(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                      void* user);
typedef void (*qrn_sess_new_req_fn)(qrn_sess_t* sess, int32_t req_id, uint32_t msg_id, uint32_t tran_seq,
                                    qrn_bytes_view_t body, void* user);
typedef void (*qrn_sess_new_report_fn)(qrn_sess_t* sess, uint32_t msg_id, uint32_t tran_seq, qrn_bytes_view_t body,
                                       void* user);
typedef void (*qrn_sess_fin_fn)(qrn_sess_t* sess, void* data);
// Outcome of a TAP request: result 0 (OK) or 1 (NOK, time-out or unreadable
// answer); public_addr (may be null) is valid only during the call.
typedef void (*qrn_sess_tap_fn)(qrn_sess_t* sess, uint32_t req_id, uint32_t result, qrn_addr_t* public_addr,
                                void* user);

// ---- creation and references ----------------------------------------------

qrn_sess_t* qrn_sess_create(const char* user_name, const qrn_sess_tp_param_t* tp_param,
                            const qrn_sess_evt_handler_t* evt_handler, osm_workqueue_t* workqueue);
qrn_sess_t* qrn_sess_create_tap(const char* user_name, const qrn_sess_tp_param_t* tp_param,
                                const qrn_sess_evt_handler_t* evt_handler, osm_workqueue_t* workqueue);
// A server session for a received request; called from a new-session handler.
qrn_sess_t* qrn_sess_create_from_req(qrn_msg_t* request, const qrn_sess_evt_handler_t* evt_handler,
                                     osm_workqueue_t* workqueue);
bool _qrn_sess_retain(qrn_sess_t* sess, const char* caller);
void _qrn_sess_release(qrn_sess_t* sess, const char* caller);

// ---- queries ---------------------------------------------------------------

const char* qrn_sess_get_name(qrn_sess_t* sess);
uint32_t qrn_sess_get_state(qrn_sess_t* sess);  // 0 for null
qrn_addr_t* qrn_sess_get_local(qrn_sess_t* sess);   // owned by the session
qrn_addr_t* qrn_sess_get_remote(qrn_sess_t* sess);  // owned by the session
uint32_t qrn_sess_get_transport_kind(qrn_sess_t* sess);
const qrn_sess_stat_t* qrn_sess_get_statistics(qrn_sess_t* sess);
void qrn_sess_describe(qrn_sess_t* sess, char* buf, size_t size);
uint64_t qrn_sess_get_local_nonce(qrn_sess_t* sess);
uint64_t qrn_sess_get_remote_nonce(qrn_sess_t* sess);
// Copies the session id (length 0 while unknown).
size_t qrn_sess_get_sess_id(qrn_sess_t* sess, qrn_id_buf_t* out);

// ---- traffic ---------------------------------------------------------------

int32_t qrn_sess_send_media(qrn_sess_t* sess, const uint8_t* data, size_t size);
// A request id (> 0) or a negative QRN_ERR_* code. timeout_ms 0 keeps the
// session's client time-out.
int32_t qrn_sess_send_req(qrn_sess_t* sess, uint32_t msg_id, const uint8_t* body, size_t body_len,
                          uint32_t timeout_ms, qrn_sess_req_state_fn handler, void* user);
int32_t qrn_sess_send_report(qrn_sess_t* sess, uint32_t msg_id, const uint8_t* body, size_t body_len);
// Answers a received request; type QRN_MSG_TYPE_FRSP or _PRSP.
int32_t qrn_sess_send_rsp(qrn_sess_t* sess, int32_t req_id, uint32_t type, const uint8_t* body, size_t body_len);

// ---- handlers --------------------------------------------------------------

void qrn_sess_add_unavailable_handler(qrn_sess_t* sess, qrn_sess_unavail_fn handler, void* user);
void qrn_sess_set_media_recv_handler(qrn_sess_t* sess, uint8_t own_queue, qrn_sess_media_fn handler, void* user);
void qrn_sess_add_new_req_recv_handler(qrn_sess_t* sess, uint32_t cls, qrn_sess_new_req_fn handler, void* user);
void qrn_sess_add_new_report_recv_handler(qrn_sess_t* sess, uint32_t cls, qrn_sess_new_report_fn handler,
                                          void* user);
void qrn_sess_set_req_state_handler(qrn_sess_t* sess, int32_t req_id, qrn_sess_req_state_fn handler, void* user);
void qrn_sess_unregister_req_handler(qrn_sess_t* sess, int32_t req_id);
void qrn_sess_cleanup_req(qrn_sess_t* sess, int32_t req_id);
void qrn_sess_unregister_events(qrn_sess_t* sess, void* user);
void qrn_sess_set_finalizer(qrn_sess_t* sess, qrn_sess_fin_fn fn, void* data);

// ---- for the session manager -------------------------------------------------

qrn_transport_t* qrn_sess_get_transport(qrn_sess_t* sess);  // borrowed, null before binding
osm_workqueue_t* qrn_sess_get_workqueue(qrn_sess_t* sess);  // borrowed
// Binds a server session to the transport its first request came on (takes
// the caller's transport reference) and moves the transport and transaction
// onto the session's queue.
void qrn_sess_bind_transport(qrn_sess_t* sess, qrn_transport_t* transport, qrn_tsx_t* tsx);
// Hands a new server transaction to the session (on the session's queue).
void qrn_sess_process_new_tsx(qrn_sess_t* sess, qrn_tsx_t* tsx);
void qrn_sess_mark_sec_spec_sent(qrn_sess_t* sess);
