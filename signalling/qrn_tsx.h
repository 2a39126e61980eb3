// Transactions: one signalling request paired with its responses.
//
// A client transaction sends a request over a transport, retransmits it over
// UDP, accepts provisional and final responses and times out. A server
// transaction is made when a request arrives that matches no running
// transaction; it hands the request to the new-server-transaction handler,
// keeps the responses the session layer sets and answers retransmitted
// requests with the last kept response. Reports travel in a transaction too,
// without retransmission or time-out.
//
// Every incoming signalling message of every transport passes through
// qrn_tsx_process_msg, installed by qrn_tsx_init as the transports' receive
// handler.
//
// Threads: the transaction map lives on the queue "tsx-queue" and is only
// touched through synchronous calls; a lookup retains the transaction it
// finds on that queue, so it never hands out a pointer to an object being
// freed. Timers and events of a transaction run on its work queue; events are
// always posted, never called inline. The session layer drives a transaction
// from that same queue, so the transaction's fields carry no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_error.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport.h"

enum qrn_tsx_kind : uint32_t { TSX_CLIENT = 0, TSX_SERVER = 1 };

enum : uint32_t {
  // Server transactions alive at once per transport. One lives until its
  // time-out (timer 4, 10 s from the request) or its termination delay
  // (timer 5, 10 s after the final response) has run: about 20 s with the
  // default timers. The busiest peer a client meets sends its session's
  // requests and paced big-data fragments (one per 100 ms per message, a few
  // messages at once): some tens of requests a second, under a thousand
  // alive. 2,048 leaves twice that, and bounds what a flood of distinct
  // requests can hold to 2,048 transactions (a few MB). A request beyond it
  // is dropped unanswered, as one that finds no session is: the peer's
  // client transaction retransmits it or times out. The drop is counted in
  // the transport's statistics (quarn_rx_tsx_drops).
  QRN_TSX_SERVER_MAX = 2048,
};

enum qrn_tsx_state : uint32_t {
  TSX_ST_IDLE = 0,
  TSX_ST_TRYING = 1,
  TSX_ST_PROCEEDING = 2,
  TSX_ST_COMPLETED = 3,
  TSX_ST_TERMINATED = 4,
};

enum qrn_tsx_evt : uint32_t {
  TSX_EVT_NONE = 0,  // timer-driven
  TSX_EVT_TX = 1,    // something was sent
  TSX_EVT_RX = 2,    // something was received
};

typedef struct qrn_tsx qrn_tsx_t;

// Identity of a transaction: a request and its responses share it.
typedef struct qrn_tsx_key {
  qrn_transport_t* transport;  // not retained by the key
  uint32_t msg_id;
  uint8_t tsx_id[512];
  uint64_t tsx_id_len;
  uint32_t tsx_seq;
} qrn_tsx_key_t;

// One notification; made per event and freed after the handler returns.
typedef struct qrn_tsx_evt_rec qrn_tsx_evt_t;
typedef void (*qrn_tsx_evt_fn)(void* ctx, qrn_tsx_evt_t* evt);
typedef void (*qrn_tsx_retx_fn)(qrn_tsx_t* tsx, qrn_msg_t* req, void* ctx);
typedef void (*qrn_tsx_fin_fn)(qrn_tsx_t* tsx, void* ctx);
typedef void (*qrn_tsx_new_fn)(qrn_tsx_t* tsx, void* ctx);

struct qrn_tsx_evt_rec {
  qrn_tsx_t* tsx;      // retained while the record lives
  uint32_t state;      // the state when the event was made
  uint32_t kind;
  qrn_msg_t* req;      // borrowed from the transaction
  qrn_msg_t* rsp;      // kept provisional response in PROCEEDING, else the kept final one; borrowed
  uint32_t evt;
  int32_t err;
  qrn_tsx_evt_fn fn;
  void* ctx;
};

// For the engine's shut-down: answered server transactions that only wait out
// their termination delay (timer 5) to answer retransmissions end now, as if
// the delay had passed, so that what they hold (their session) goes. The end
// runs later on each transaction's own queue; transactions still waiting for a
// response, or client ones, keep their course. Returns how many were told to
// end. Any thread.
size_t qrn_tsx_end_lingering(void);

// Installs the receive handler, makes the map and its queue and keeps the
// new-server-transaction handler (called handler(tsx, ctx) on the queue that
// received the request). Later calls only replace the handler.
void qrn_tsx_init(qrn_tsx_new_fn handler, void* ctx);

// A client transaction writes a new UUID into the request's header; a server
// one takes the request's. err (optional): code 500, sub-code the QRN_ERR_*
// outcome (-1 for argument faults). The creator holds one reference.
qrn_tsx_t* qrn_tsx_create(uint32_t kind, qrn_transport_t* transport, osm_workqueue_t* workqueue, qrn_msg_t* request,
                          bool with_sec_spec, osm_error_t* err_out);
bool qrn_tsx_retain(qrn_tsx_t* tsx);
void qrn_tsx_release(qrn_tsx_t* tsx);  // null is ignored

const qrn_tsx_key_t* qrn_tsx_get_key(qrn_tsx_t* tsx);
const char* qrn_tsx_get_name(qrn_tsx_t* tsx);  // "tsx-null" for null
qrn_msg_t* qrn_tsx_get_req(qrn_tsx_t* tsx);    // borrowed
uint32_t qrn_tsx_get_state(qrn_tsx_t* tsx);    // TSX_ST_TERMINATED for null
uint32_t qrn_tsx_get_kind(qrn_tsx_t* tsx);
qrn_transport_t* qrn_tsx_get_transport(qrn_tsx_t* tsx);  // borrowed
bool qrn_tsx_make_key(qrn_tsx_key_t* key, qrn_msg_t* msg, qrn_transport_t* transport);
// "transport:%s  msg_id:%u(%s)  tsx_id:%s  tsx_seq:%u  rem_addr=%s"; length written, capped at size.
int qrn_tsx_key_print(char* text, size_t size, const qrn_tsx_key_t* key);

void qrn_tsx_set_state_handler(qrn_tsx_t* tsx, qrn_tsx_evt_fn fn, void* ctx);
void qrn_tsx_set_timeout_handler(qrn_tsx_t* tsx, qrn_tsx_evt_fn fn, void* ctx);
void qrn_tsx_set_retx_notify_handler(qrn_tsx_t* tsx, qrn_tsx_retx_fn fn, void* ctx);
void qrn_tsx_set_finalizer(qrn_tsx_t* tsx, qrn_tsx_fin_fn fn, void* ctx);
// Empties the state, time-out and retransmission-notify slots (not the finaliser).
void qrn_tsx_unregister_events(qrn_tsx_t* tsx);
void qrn_tsx_set_timeout(qrn_tsx_t* tsx, const qrn_tsx_timeout_t* timers);
void qrn_tsx_set_sec_spec(qrn_tsx_t* tsx);
void qrn_tsx_set_workqueue(qrn_tsx_t* tsx, osm_workqueue_t* wq);
// Keeps a provisional or final response (retained), replacing one of its type.
void qrn_tsx_set_rsp(qrn_tsx_t* tsx, qrn_msg_t* msg);

// Drives the state machine; a QRN_ERR_* code (send failures are kept as the
// last send error, not returned).
int32_t qrn_tsx_process(qrn_tsx_t* tsx, uint32_t event);
int32_t qrn_tsx_process_client(qrn_tsx_t* tsx, uint32_t event);
int32_t qrn_tsx_process_server(qrn_tsx_t* tsx, uint32_t event);
// The receive entry for every incoming signalling message.
void qrn_tsx_process_msg(qrn_transport_t* transport, qrn_msg_t* msg, void* ctx);

// Map lookup: the transaction with one more reference for the caller, or null.
qrn_tsx_t* qrn_tsx_find(const qrn_tsx_key_t* key);

const char* qrn_tsx_state_get_name(uint32_t state);  // null for other values
// "tsx:[%s] state:[%s] evt:[%s] err[%s]"; length written, capped at size, 0 when negative.
int qrn_tsx_evt_print(char* text, size_t size, const qrn_tsx_evt_t* evt);

// Diagnostics and tests: successful sends and the last send error.
uint64_t qrn_tsx_get_send_count(qrn_tsx_t* tsx);
int32_t qrn_tsx_get_last_error(qrn_tsx_t* tsx);
