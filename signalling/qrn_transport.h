// The signalling transport: one signalling and media path to one remote
// address over a UDP or TCP socket implementation. It frames and protects
// every packet, sends signalling messages and media packets, and hands what
// arrives to whoever registered: signalling messages to the one process-wide
// receive handler, media packets to the media handlers, state changes to the
// state handlers.
//
// One UDP socket per local address is shared by every transport to a
// different remote; each TCP transport has a socket of its own. A datagram
// from a source that has no transport makes one on the fly (at most
// QRN_TRANSPORT_IMPLICIT_MAX live ones per socket), but only when it is a
// plain signalling packet that opens something new: everything else from a
// stranger is refused from its bytes alone, counted, and logged at most once
// a second (qrn_transport_screen_stranger, qrn_transport_get_strangers_refused).
//
// What arrives from outside is bounded: a protected packet is taken only
// once (the replay window of qrn_transport_crypt.h), and at most
// QRN_TRANSPORT_RX_WAIT_MAX copies of each kind wait for a delivery queue;
// the rest are dropped and counted in the statistics.
//
// Threads: sends may come from any thread; a per-transport lock makes each
// send complete before the next starts. Receiving, the stream reader and the
// media-handler removals run on the socket implementation's work queue;
// received messages and state changes are delivered on the transport's work
// queue when it has one, else on the receiving (or reporting) thread. Every
// job posted to a queue holds a reference to the transport until it has run.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/osm_ecc.h"
#include "runtime/osm_error.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport_crypt.h"
#include "signalling/qrn_transport_imple.h"
#include "signalling/qrn_transport_packet.h"

enum : uint32_t {
  QRN_TRANSPORT_IMPLICIT_MAX = 64,   // on-the-fly transports alive per local socket
  QRN_TRANSPORT_RX_BLOCK_SIZE = 2080,  // receive-pool block: a job header and 2048 bytes
  QRN_TRANSPORT_STREAM_ENTRY_SIZE = 1024,
  // Received copies that may wait for their delivery queues at once, per
  // transport, signalling chunks and media packets counted apart; more are
  // dropped and counted. A quarter of a second of media at 1,000 packets a
  // second (a full video call), or seconds' worth of signalling, which a
  // queue that far behind cannot use in time anyway: 256 copies of at most
  // 2,080 bytes, about 0.5 MB per kind.
  QRN_TRANSPORT_RX_WAIT_MAX = 256,
  // Of those, how many hold receive-pool blocks (the pool's growth stops
  // there); the rest take blocks of their own, freed once delivered, so
  // memory taken in a burst goes back afterwards.
  QRN_TRANSPORT_RX_POOLED_MAX = 30,
};

typedef struct qrn_transport qrn_transport_t;

// Creation parameters.
typedef struct qrn_transport_param {
  uint32_t kind;                 // QRN_TRANSPORT_KIND_UDP or _TCP
  const uint8_t* peer_pub_key;   // compressed peer public key, optional
  uint64_t peer_pub_key_len;     // 0 without one
  osm_crypto_ecc_t* local_key;   // optional; retained. Without one a secp256r1 pair is made
  uint8_t key_exchanged;         // 1: specs carry 33 zero bytes instead of the public key
  osm_sockaddr_t local;
  osm_sockaddr_t remote;
  osm_workqueue_t* queue;        // optional delivery queue; retained
  uint64_t connect_option;       // handed to the implementation's start
} qrn_transport_param_t;

// Statistics; times are monotonic nanoseconds. "Tried" counts every send
// handed to the implementation, "sent" those it accepted. The eight packet
// and byte counters and the transaction-limit drops are counted on the
// transport's threads and read on others' (sessions copy the counters), so
// they are atomic (relaxed: each is a count of its own); an atomic of 64
// bits keeps the record's layout.
typedef struct qrn_transport_stat {
  uint64_t first_tx_time;
  uint64_t first_rx_time;
  uint64_t last_tx_time;
  uint64_t last_rx_time;
  std::atomic<uint64_t> quarn_tx_pkts;
  std::atomic<uint64_t> quarn_tx_bytes;
  std::atomic<uint64_t> quarn_rx_pkts;
  std::atomic<uint64_t> quarn_rx_bytes;
  std::atomic<uint64_t> media_tx_pkts;
  std::atomic<uint64_t> media_tx_bytes;
  std::atomic<uint64_t> media_rx_pkts;
  std::atomic<uint64_t> media_rx_bytes;
  uint64_t quarn_tried_pkts;
  uint64_t quarn_tried_bytes;
  uint64_t media_tried_pkts;
  uint64_t media_tried_bytes;
  // Received packets dropped: authenticated signalling packets refused by
  // the replay check (received before, or too old or too far ahead to tell),
  // and signalling chunks and media copies that found
  // QRN_TRANSPORT_RX_WAIT_MAX copies already waiting for their queue.
  uint64_t quarn_rx_replays;
  uint64_t quarn_rx_queue_drops;
  uint64_t media_rx_queue_drops;
  // Received requests dropped because the transaction layer's limit of
  // server transactions alive on this transport was reached.
  std::atomic<uint64_t> quarn_rx_tsx_drops;  // counted on the delivery queue
  // Received signalling packets whose tag did not verify (forged, corrupted,
  // or plain where keys exist).
  uint64_t quarn_rx_auth_fails;
} qrn_transport_stat_t;
static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t) && alignof(std::atomic<uint64_t>) == alignof(uint64_t),
              "the atomic counters keep the record's layout");

// What waits on the delivery queues now, and the drops so far, read on the
// socket's queue (consistent with the receive path).
typedef struct qrn_transport_rx_backlog {
  uint32_t quarn_waiting;  // signalling chunks posted, not yet run
  uint32_t media_waiting;  // media copies posted, not yet run
  uint32_t quarn_peak;     // the most that waited at once since creation
  uint32_t media_peak;
  uint32_t pool_blocks;    // receive-pool blocks held by waiting copies
  uint64_t quarn_replays;
  uint64_t quarn_queue_drops;
  uint64_t media_queue_drops;
  uint64_t quarn_tsx_drops;  // requests over the server-transaction limit
  uint64_t quarn_auth_fails; // packets whose tag did not verify
} qrn_transport_rx_backlog_t;

// The signalling receive handler; the message is released after the call
// (retain it to keep it).
typedef void (*qrn_transport_recv_fn)(qrn_transport_t* transport, qrn_msg_t* msg, void* context);
// A media packet; the bytes are valid during the call only.
typedef void (*qrn_transport_media_fn)(qrn_transport_t* transport, const uint8_t* data, size_t length, void* user);
typedef void (*qrn_transport_state_fn)(qrn_transport_t* transport, uint32_t state, void* user);
typedef void (*qrn_transport_done_fn)(void* arg);

// Creates, or finds with one more reference, the transport for (kind,
// local, remote). Null on failure with err (optional) filled: code 500,
// sub-code -1 no implementation, -2 a given queue or key is being released,
// -3 the implementation did not start, -4 a pool failed, -6 the key pair failed.
qrn_transport_t* qrn_transport_create(const qrn_transport_param_t* param, osm_error_t* err);
bool qrn_transport_retain(qrn_transport_t* transport);
void qrn_transport_release(qrn_transport_t* transport);  // null is ignored

// Frames, protects (when the transport has transmit keys) and sends one
// packet. A QRN_ERR_* code, 0 on success. Media pass chunk type 1.
int32_t qrn_transport_send(qrn_transport_t* transport, uint8_t chunk_type, bool is_media, const uint8_t* data,
                           size_t size, bool with_spec);
// Packs the message (at most 2047 bytes) and sends it as one chunk of its class.
int32_t qrn_transport_send_quarn(qrn_transport_t* transport, qrn_msg_t* msg, bool with_spec);
int32_t qrn_transport_send_media(qrn_transport_t* transport, const uint8_t* data, size_t size);

// The one process-wide signalling receive handler (null removes it).
void qrn_transport_set_recv_handler(qrn_transport_recv_fn fn, void* context);

// A handler with a queue gets its own copy of each packet on that queue; one
// without is called on the receiving queue before the next handler.
void qrn_transport_add_media_recv_handler(qrn_transport_t* transport, qrn_transport_media_fn fn,
                                          osm_workqueue_t* queue, void* user);
// Removes the first matching handler on the receiving queue, then calls
// done(done_arg) (also when nothing matched).
void qrn_transport_unregister_media_recv_handler(qrn_transport_t* transport, qrn_transport_media_fn fn, void* user,
                                                 qrn_transport_done_fn done, void* done_arg);
void qrn_transport_add_state_handler(qrn_transport_t* transport, qrn_transport_state_fn fn, void* user);
// Removes the first matching handler on the transport's queue (at once when
// it has none), then calls done(done_arg).
void qrn_transport_unregister_state_handler(qrn_transport_t* transport, qrn_transport_state_fn fn, void* user,
                                            qrn_transport_done_fn done, void* done_arg);
void qrn_transport_set_workqueue(qrn_transport_t* transport, osm_workqueue_t* queue);

uint32_t qrn_transport_get_kind(qrn_transport_t* transport);                      // 0 for null
const osm_sockaddr_t* qrn_transport_get_local(qrn_transport_t* transport);        // borrowed
const osm_sockaddr_t* qrn_transport_get_remote(qrn_transport_t* transport);       // borrowed
uint32_t qrn_transport_get_state(qrn_transport_t* transport);  // the implementation's; 3 for null
const qrn_transport_stat_t* qrn_transport_get_stat(qrn_transport_t* transport);   // borrowed
const char* qrn_transport_get_name(qrn_transport_t* transport);                   // "" for null

// Inspection for tests and diagnostics: the environments (read them only
// while no traffic flows), and moving the transmit sequence (wrap tests).
const qrn_crypt_env_t* qrn_transport_get_crypt_env(qrn_transport_t* transport, bool tx);
qrn_seq_state_t qrn_transport_get_seq_state(qrn_transport_t* transport);
void qrn_transport_set_tx_seq(qrn_transport_t* transport, uint16_t sequence, uint16_t roc);
// Live on-the-fly transports on the transport's socket.
uint32_t qrn_transport_get_implicit_count(qrn_transport_t* transport);
// Datagrams on the transport's socket from sources without a transport that
// made none (qrn_transport_screen_stranger refused them, or the socket had
// QRN_TRANSPORT_IMPLICIT_MAX on-the-fly transports already); 0 for null.
uint64_t qrn_transport_get_strangers_refused(qrn_transport_t* transport);

// Places for server transactions on this transport, kept for the transaction
// layer: it takes one before it makes a server transaction for a received
// request and gives it back when that transaction is freed. Take answers
// false, with nothing taken, when `max` are taken already; that refusal is
// counted in the statistics (quarn_rx_tsx_drops) and the count so far
// written to *dropped when given. Any thread.
bool qrn_transport_take_server_tsx(qrn_transport_t* transport, uint32_t max, uint64_t* dropped);
void qrn_transport_give_server_tsx(qrn_transport_t* transport);
// Server transactions alive on the transport now.
uint32_t qrn_transport_get_server_tsx_count(qrn_transport_t* transport);
// The receive backlog (all zero for null).
qrn_transport_rx_backlog_t qrn_transport_get_rx_backlog(qrn_transport_t* transport);
