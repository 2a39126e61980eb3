// The media channel: the control connection of one media path. A channel
// carries the media-channel messages between this endpoint and a media relay,
// the call's server or the peer endpoint over signalling sessions, tracks
// whether its path is usable (BRIDGED) and reports every step to its users as
// events.
//
// Types: MULTIPLEX rides on an existing session given at create (shared, not
// owned); RELAY opens its own session to a media relay; P2P builds a direct
// UDP path by address discovery, hole punching and a request-id contest.
// The open, bridge and reopen steps of the types live in
// qrn_lumo_channel_relay (RELAY, MULTIPLEX) and qrn_lumo_channel_p2p (P2P);
// the user's requests, reports and responses in qrn_lumo_channel_req.
//
// Threads: the channel has no lock. Open, bridge, reopen, close and the send
// operations run as synchronous tasks on the channel's work queue (called on
// that queue they run inline, and the runtime warns); events are posted to
// the queue and delivered there in notifier order; sessions, timers and
// discovery run there too. Notifier registration, the finalizer, the secure
// key, the session setter and the getters act on the caller's thread: use
// them on the channel's queue or before the channel is opened.
//
// Lifetime: the creator holds the first reference. When the users' last
// reference goes the channel releases its sessions, timers and notifiers at
// once, on its queue (a release from elsewhere waits for that queue), and no
// notifier runs afterwards; its memory lives on while queued events, timers,
// discovery tasks and candidate sessions still hold it, and at least until
// the work queued before that release has run (a shared session's request
// completions among it); the finalizer runs last, once, with the then
// invalid handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ecc.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_msg.h"
#include "signalling/lumo/qrn_lumo_channel_relay.h"
#include "signalling/lumo/qrn_lumo_type.h"
#include "signalling/qrn_sess.h"

enum qrn_lumo_channel_type_e : uint32_t {
  QRN_LUMO_CHANNEL_MULTIPLEX = 0,
  QRN_LUMO_CHANNEL_RELAY = 1,
  QRN_LUMO_CHANNEL_P2P = 2,
};

enum qrn_lumo_channel_state_e : uint32_t {
  QRN_LUMO_CHANNEL_IDLE = 0,
  QRN_LUMO_CHANNEL_OPENING = 1,
  QRN_LUMO_CHANNEL_OPENED = 2,
  QRN_LUMO_CHANNEL_BRIDGING = 3,
  QRN_LUMO_CHANNEL_BRIDGED = 4,
  QRN_LUMO_CHANNEL_CLOSED = 5,
};

// Event data (valid during the notifier call only; retain a message to keep it):
//   OPENED, REOPENED: null; BRIDGED: null, or for MULTIPLEX an all-zero
//   qrn_lumo_result_t; CLOSED: qrn_lumo_result_t; UPDATED_REQ_ST:
//   qrn_lumo_channel_reqst_t; RECVED_MSG: the received qrn_lumo_msg_t.
enum qrn_lumo_channel_event_e : uint32_t {
  QRN_LUMO_CHANNEL_EVT_OPENED = 0,
  QRN_LUMO_CHANNEL_EVT_CLOSED = 1,
  QRN_LUMO_CHANNEL_EVT_BRIDGED = 2,
  QRN_LUMO_CHANNEL_EVT_REOPENED = 3,
  QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST = 4,
  QRN_LUMO_CHANNEL_EVT_RECVED_MSG = 5,
};

typedef struct qrn_lumo_channel_config {
  uint32_t keepalive_interval;  // ms between keep-alives; also the P2P discovery period
  uint32_t conn_timeout;        // ms from a bridge request until BRIDGED (RELAY, P2P)
  uint32_t private_policy;      // bits of the private-address filter; 0 filters nothing
} qrn_lumo_channel_config_t;

// UPDATED_REQ_ST: the request's state (REQ_TRYING ... REQ_TIMEOUT of the
// session layer), the request, and the final response (REQ_COMPLETED only).
typedef struct qrn_lumo_channel_reqst {
  uint32_t state;
  qrn_lumo_msg_t* req;
  qrn_lumo_msg_t* rsp;
} qrn_lumo_channel_reqst_t;

// Peer public key bytes, copied by the channel.
typedef struct qrn_lumo_channel_key {
  const uint8_t* data;
  size_t len;
} qrn_lumo_channel_key_t;

typedef struct qrn_lumo_channel qrn_lumo_channel_t;

typedef void (*qrn_lumo_channel_event_fn)(qrn_lumo_channel_t* channel, uint32_t event, void* data, void* user);
// The handle only names the channel whose memory is already gone.
typedef void (*qrn_lumo_channel_finalizer_fn)(qrn_lumo_channel_t* channel, void* user);

// keep-alive 2000 ms, connection timeout 10000 ms, policy 0.
void qrn_lumo_channel_config_init(qrn_lumo_channel_config_t* config);
// Replaces the text's content with the three values, one "\n<indent+2 spaces>name: value" line each.
void qrn_lumo_channel_config_describe(const qrn_lumo_channel_config_t* config, const char* label, osm_ostr_t* text,
                                      int indent);

// label, workqueue, zone and comm_id are required; config, desc and sess are
// optional (sess: the MULTIPLEX channel's shared session, ignored otherwise).
qrn_lumo_channel_t* qrn_lumo_channel_create(const char* label, osm_workqueue_t* workqueue, osm_zone_t* zone,
                                            uint32_t type, const qrn_lumo_channel_config_t* config,
                                            const char* comm_id, const char* desc, qrn_sess_t* sess);
bool qrn_lumo_channel_retain(qrn_lumo_channel_t* channel);
void qrn_lumo_channel_release(qrn_lumo_channel_t* channel);

// An entry with the same user value gets the new callback in its place.
void qrn_lumo_channel_add_event_notifier(qrn_lumo_channel_t* channel, qrn_lumo_channel_event_fn fn, void* user);
// Removes the first entry with that user value; a notifier may remove itself.
void qrn_lumo_channel_remove_event_notifier(qrn_lumo_channel_t* channel, void* user);
void qrn_lumo_channel_set_finalizer(qrn_lumo_channel_t* channel, qrn_lumo_channel_finalizer_fn fn, void* user);
// Key material for the sessions created afterwards; absent arguments keep
// what was set, the flag is always stored. Never logged.
void qrn_lumo_channel_set_secure_key(qrn_lumo_channel_t* channel, osm_crypto_ecc_t* local_key,
                                     const qrn_lumo_channel_key_t* peer_pub_key, uint8_t key_exchanged);
// Makes sess the active session unless one is set; false when it cannot be retained.
bool qrn_lumo_channel_set_session(qrn_lumo_channel_t* channel, qrn_sess_t* sess);

// RELAY and P2P, from IDLE: true when the open started.
bool qrn_lumo_channel_open(qrn_lumo_channel_t* channel, const qrn_lumo_open_req_t* arg);
// The peer's connection info: true when the bridge started (MULTIPLEX: done).
bool qrn_lumo_channel_bridge(qrn_lumo_channel_t* channel, const qrn_lumo_conn_info_t* arg);
// MULTIPLEX (arg required) and RELAY (arg ignored): true when the reopen started (MULTIPLEX: done).
bool qrn_lumo_channel_reopen(qrn_lumo_channel_t* channel, const qrn_lumo_channel_reopen_arg_t* arg);
// True when the channel went to CLOSED.
bool qrn_lumo_channel_close(qrn_lumo_channel_t* channel, const qrn_lumo_close_rpt_t* arg);

// In OPENED, BRIDGING and BRIDGED only; valid on the channel's queue.
const qrn_lumo_conn_info_t* qrn_lumo_channel_get_conn_info(qrn_lumo_channel_t* channel);
const char* qrn_lumo_channel_get_desc(qrn_lumo_channel_t* channel);  // "" for null
qrn_sess_t* qrn_lumo_channel_get_session(qrn_lumo_channel_t* channel);
uint32_t qrn_lumo_channel_is_tcp(qrn_lumo_channel_t* channel);
uint32_t qrn_lumo_channel_get_state(qrn_lumo_channel_t* channel);
uint32_t qrn_lumo_channel_get_type(qrn_lumo_channel_t* channel);

// "IDLE" ... "CLOSED", else "unknown-state".
const char* qrn_lumo_channel_state_get_name(uint32_t state);
// "OPENED" ... "RECVED_MSG", else "unknown-event-type".
const char* qrn_lumo_channel_event_get_name(uint32_t event);
// "MULTIPLEX", "RELAY", "P2P", else "unknown-type".
const char* qrn_lumo_channel_type_get_name(uint32_t type);
