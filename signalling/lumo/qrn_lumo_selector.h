// The path selector: looks for a better media path beside the one a call
// starts on. The end in role ACTIVE walks its candidate paths in rounds:
// for each it opens a temporary channel, joins the other end to it (JOIN),
// measures the current and the temporary path side by side with estimators
// and, when the temporary path wins, asks the other end to move (CHANGE)
// and makes it the current path. The end in role PASSIVE accepts joins,
// echoes probes and follows change requests. The caller learns through the
// event notifier when the current path changed.
//
// Threads: no lock. Everything that reaches a selector runs on its one
// serial work queue: its timers, events and deferred tasks run there, every
// channel it creates uses that queue, and the caller gives it the queue of
// the base channel. The public operations act at once on the caller's
// thread: call them on that queue (create, set_* and start before anything
// runs there are fine too).
//
// Lifetime: the creator holds the first reference. References are also held
// by every channel the selector created (until that channel is gone), by
// queued events and deferred tasks and by the round timer. Stop releases
// every path, channel, timer and the statistics; the last release destroys
// the selector and calls the finalizer last, with the then invalid handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/lumo/qrn_lumo_selector_stat.h"
#include "signalling/qrn_user_agent.h"

enum qrn_lumo_selector_role_e : uint32_t {
  QRN_LUMO_SELECTOR_ACTIVE = 0,
  QRN_LUMO_SELECTOR_PASSIVE = 1,
};

enum qrn_lumo_selector_state_e : uint32_t {
  QRN_LUMO_SELECTOR_IDLE = 0,        // no estimation; ACTIVE waits for its round timer
  QRN_LUMO_SELECTOR_PREPARING = 1,   // the temporary path's channel is being created or opened
  QRN_LUMO_SELECTOR_INVITING = 2,    // JOIN request sent (ACTIVE) or JOIN response sent (PASSIVE)
  QRN_LUMO_SELECTOR_BRIDGING = 3,    // the temporary channel is being bridged (ACTIVE)
  QRN_LUMO_SELECTOR_ESTIMATING = 4,  // estimators run on both paths
  QRN_LUMO_SELECTOR_CHANGING = 5,    // a CHANGE request waits for its response
};

// Events to the notifier: (selector, event, parameter, user value).
enum qrn_lumo_selector_event_e : uint32_t {
  QRN_LUMO_SELECTOR_EVT_STATE = 0,          // after every change of state; no parameter
  QRN_LUMO_SELECTOR_EVT_TEMP_OPENED = 1,    // the temporary channel opened; the channel
  QRN_LUMO_SELECTOR_EVT_PATH_CHANGED = 2,   // the current path changed; its channel
  QRN_LUMO_SELECTOR_EVT_COMPLETED = 3,      // ACTIVE: all rounds done, or no candidate; no parameter
};

enum qrn_lumo_path_cand_type_e : uint32_t {
  QRN_LUMO_PATH_RELAY = 0,
  QRN_LUMO_PATH_P2P = 1,
};

typedef struct qrn_lumo_selector_config {
  uint32_t est_duration;       // s an estimator may run before it gives up (ACTIVE)
  uint32_t iter_wait;          // s before the next candidate; base of the back-off between rounds
  uint32_t max_iter_count;     // rounds; 0 is no limit
  uint8_t skip_p2p;            // ACTIVE skips P2P candidates, PASSIVE refuses P2P joins
  uint8_t enable_crt;          // the crt flag of every channel opened
  qrn_lumo_channel_config_t channel;  // for every channel the selector creates
} qrn_lumo_selector_config_t;

// One candidate path; the caller links its records through `link` into a
// list whose head it passes in the start arguments. The selector copies them.
struct qrn_lumo_path_cand {
  char desc[32];             // the path's name (at most 31 characters); paths are told apart by it
  uint32_t cand_type;        // qrn_lumo_path_cand_type_e
  qrn_lumo_addr_t local_addr;   // RELAY: the relay to open to; sent as mq_addr
  qrn_lumo_addr_t remote_addr;  // carried
  float weight;              // priority in the final comparison; 1.0 for the base path
  osm_list_t link;
};

typedef struct qrn_lumo_selector_start_args {
  const char* user_id;             // required
  const char* comm_id;             // required
  qrn_user_agent_t* user_agent;    // required; retained
  uint32_t key_curve_type;         // of the key pair made for each P2P path
  const char* secure_key;          // base64 text of a shared key; may be null
  size_t secure_key_len;
  qrn_lumo_channel_t* base_channel;  // required; becomes the base path
  uint32_t svc_param;
  uint32_t estimator_pref[2];      // estimator types tried in order; 0 is an empty slot
  osm_list_t* cands;               // ACTIVE: head of a list of qrn_lumo_path_cand_t; may be null
  qrn_lumo_result_t join_rejection;  // PASSIVE: with nok not 0 every JOIN gets this answer
} qrn_lumo_selector_start_args_t;

typedef struct qrn_lumo_selector qrn_lumo_selector_t;

typedef void (*qrn_lumo_selector_event_fn)(qrn_lumo_selector_t* selector, uint32_t event, void* param, void* user);
// The handle only names the selector whose memory is already gone.
typedef void (*qrn_lumo_selector_finalizer_fn)(qrn_lumo_selector_t* selector, void* user);

// duration 30 s, wait 5 s, 3 rounds, skip_p2p 0, enable_crt 0, channel defaults.
void qrn_lumo_selector_config_init(qrn_lumo_selector_config_t* config);

// label (cut to 15 characters), work queue and zone are required.
qrn_lumo_selector_t* qrn_lumo_selector_create(const char* label, osm_workqueue_t* workqueue, osm_zone_t* zone,
                                              uint32_t role);
bool qrn_lumo_selector_retain(qrn_lumo_selector_t* selector);
void qrn_lumo_selector_release(qrn_lumo_selector_t* selector);

// A null callback silences the events.
void qrn_lumo_selector_set_event_notifier(qrn_lumo_selector_t* selector, qrn_lumo_selector_event_fn fn, void* user);
void qrn_lumo_selector_set_finalizer(qrn_lumo_selector_t* selector, qrn_lumo_selector_finalizer_fn fn, void* user);
// The public-address responder for the P2P channels the selector opens.
void qrn_lumo_selector_set_stun_addr(qrn_lumo_selector_t* selector, const qrn_lumo_addr_t* stun_serv_addr);

// From IDLE, once (again after stop); config is optional (defaults).
void qrn_lumo_selector_start(qrn_lumo_selector_t* selector, const qrn_lumo_selector_start_args_t* args,
                             const qrn_lumo_selector_config_t* config);
// Releases paths, channels, timers and statistics; IDLE without an event.
void qrn_lumo_selector_stop(qrn_lumo_selector_t* selector);

uint32_t qrn_lumo_selector_get_role(qrn_lumo_selector_t* selector);   // PASSIVE for null
uint32_t qrn_lumo_selector_get_state(qrn_lumo_selector_t* selector);  // IDLE for null
// The round now open, or null; valid until the next change on the queue.
const qrn_lumo_selector_stat_round_t* qrn_lumo_selector_get_desc(qrn_lumo_selector_t* selector);
// The statistics table text; "" before start and after stop.
const char* qrn_lumo_selector_get_stat_text(qrn_lumo_selector_t* selector);

// "ACTIVE", "PASSIVE", else "unknown-role".
const char* qrn_lumo_selector_role_get_name(uint32_t role);
// "IDLE" ... "CHANGING", else "unknown-state".
const char* qrn_lumo_selector_state_get_name(uint32_t state);
// "RELAY", "P2P", else "undefined-cand-type".
const char* qrn_lumo_path_cand_type_get_name(uint32_t type);
