// Inside the path selector: the selector record, the path contexts and the
// steps that the selector object (qrn_lumo_selector) and its state machine
// (qrn_lumo_selector_behavior) share. Everything here runs on the
// selector's work queue. Included by those modules and their tests only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ecc.h"
#include "runtime/osm_list.h"
#include "runtime/osm_obj.h"
#include "signalling/lumo/qrn_lumo_estimator.h"
#include "signalling/lumo/qrn_lumo_selector.h"
#include "signalling/lumo/qrn_lumo_selector_stat.h"
#include "signalling/lumo/qrn_lumo_type.h"

// Both selector modules log under this tag.
#define QRN_LUMO_SELECTOR_TAG "QLMO_SELT"

enum : uint32_t {
  QRN_LUMO_SELECTOR_STATES = 6,
  QRN_LUMO_SELECTOR_CHANNEL_EVENTS = 6,
  QRN_LUMO_SELECTOR_PUBKEY_SIZE = 128,  // the buffer a public key is written into
};

// One known path.
typedef struct qrn_lumo_path_ctx {
  osm_obj_t obj;  // "path_ctx", destroy _lumo_selector_path_ctx_obj_release
  qrn_lumo_selector_t* selector;  // not counted
  qrn_lumo_path_cand_t* cand;     // own copy
  qrn_lumo_channel_t* channel;    // retained, or null
  qrn_lumo_estimator_t* estimator;  // or null
  qrn_lumo_conn_info_t peer_conn_info;  // the peer's, from its JOIN request
  qrn_lumo_estimator_cb_t estm_cb;      // {this, _lumo_selector_path_send_probe, _lumo_selector_behavior_on_finish}
  osm_crypto_ecc_t* key_pair;           // this end's for a P2P path, or null
  uint8_t* peer_pub_key;                // or null
  size_t peer_pub_key_len;
  uint8_t estimation_finished;
  uint8_t is_base;
  osm_list_t link;  // in the selector's candidate list
} qrn_lumo_path_ctx_t;

// A state handler, entered as (selector, its own state, argument).
typedef void (*_lumo_selector_state_fn)(qrn_lumo_selector_t* sel, uint32_t target, void* arg);
// A channel event handler: (selector, channel, event data).
typedef void (*_lumo_selector_chevt_fn)(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* ch, void* data);

struct qrn_lumo_selector {
  osm_obj_t obj;  // the caller's label; destroy _lumo_selector_obj_release
  osm_workqueue_t* wq;  // retained
  osm_zone_t* zone;     // retained
  uint32_t role;
  uint32_t state;
  osm_wqtimer_t* round_timer;
  osm_list_t cands;           // path contexts in insertion order; one reference each
  qrn_lumo_addr_t stun_addr;
  uint32_t round_count;       // rounds started
  uint32_t estm_type;         // the type chosen for the running estimation
  qrn_lumo_selector_config_t config;
  qrn_user_agent_t* user_agent;  // retained
  uint32_t key_curve_type;
  uint8_t* secure_key;  // decoded; never logged
  size_t secure_key_len;
  uint32_t svc_param;
  uint32_t estimator_pref[2];
  uint32_t rej_nok;
  uint32_t rej_code;
  osm_ostr_t* rej_phrase;  // copy of the join rejection's phrase, or null
  osm_ostr_t* comm_id;
  osm_ostr_t* user_id;
  qrn_lumo_path_ctx_t* current;  // retained
  qrn_lumo_path_ctx_t* temp;     // retained
  osm_list_t* cursor;            // where the search for the next candidate resumes, or null
  osm_ostr_t* result_text;       // the verdict of the running estimation
  qrn_lumo_msg_t* pending_join;    // retained
  qrn_lumo_msg_t* pending_change;  // retained
  qrn_lumo_selector_stat_t* stat;
  const _lumo_selector_state_fn* handlers;  // the role's table, by state
  const _lumo_selector_chevt_fn* chevt;     // by channel event
  qrn_lumo_selector_event_fn notifier;
  void* notifier_user;
  qrn_lumo_selector_finalizer_fn finalizer;
  void* finalizer_user;
};

// ---- the object (qrn_lumo_selector.cpp) ----------------------------------------------

const char* _lumo_selector_role_name(qrn_lumo_selector_t* sel);
// Posts (selector, event, channel) to the notifier; the selector and the
// channel stay referenced until the notifier has run.
void _lumo_selector_create_async_event(qrn_lumo_selector_t* sel, uint32_t event, qrn_lumo_channel_t* channel);
// Picks the next candidate (new rounds with back-off, event 3 at the end)
// and starts the round timer for it.
void _lumo_selector_schedule_next_estimation(qrn_lumo_selector_t* sel);
// The first path from the cursor on whose desc differs from the current path's.
qrn_lumo_path_ctx_t* _lumo_selector_get_next_cand(qrn_lumo_selector_t* sel);
// A path context over `cand` (taken over, also on failure); null when it cannot be made.
qrn_lumo_path_ctx_t* _lumo_selector_create_candctx(qrn_lumo_selector_t* sel, qrn_lumo_path_cand_t* cand,
                                                   uint8_t is_base);
// Appends ctx to the candidate list (one reference for the list).
void _lumo_selector_insert_cand_list(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx);
// The path of `channel`, or for null the base path; null when none.
qrn_lumo_path_ctx_t* _lumo_selector_find_path_ctx(qrn_lumo_selector_t* sel, qrn_lumo_channel_t* channel);
// A new key pair of the selector's curve for the path; false when none could be made.
bool _lumo_selector_path_ctx_make_key(qrn_lumo_path_ctx_t* ctx);
// Creates and opens the path's channel; false when it could not be created or opened.
bool _lumo_selector_create_new_channel(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx);
// Makes ctx the current path (event 2); the former current becomes the temporary path.
void _lumo_selector_change_current(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx);
// Ends both estimators, closes the temporary path's channel unless it is the
// base path's, drops the temporary path and the result text.
void _lumo_selector_stop_estimation(qrn_lumo_selector_t* sel);
// Replaces the temporary path (ctx retained; null clears it).
void _lumo_selector_set_temp(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx);
// Replaces the result text by a new empty one.
void _lumo_selector_reset_result_text(qrn_lumo_selector_t* sel);
// Closes (rel_code 0, the role's name as releaser) and releases the path's
// channel after removing the selector's notifier; the base channel is only
// released.
void _lumo_selector_path_drop_channel(qrn_lumo_selector_t* sel, qrn_lumo_path_ctx_t* ctx);
// Everything start set up goes; the round counter stays.
void _lumo_selector_release_context(qrn_lumo_selector_t* sel);

// ---- the state machine (qrn_lumo_selector_behavior.cpp) ---------------------------------

extern const _lumo_selector_state_fn _lumo_selector_active_handlers[QRN_LUMO_SELECTOR_STATES];
extern const _lumo_selector_state_fn _lumo_selector_passive_handlers[QRN_LUMO_SELECTOR_STATES];
extern const _lumo_selector_chevt_fn _lumo_selector_channel_event_table[QRN_LUMO_SELECTOR_CHANNEL_EVENTS];

// Enters the role's handler of `state` with arg.
void _lumo_selector_enter(qrn_lumo_selector_t* sel, uint32_t state, void* arg);
// The notifier the selector registers on every channel it listens to (user: the selector).
void _lumo_selector_channel_event(qrn_lumo_channel_t* channel, uint32_t event, void* data, void* user);
// The finalizer of the channels the selector created: drops their selector reference.
void _lumo_selector_channel_finalizer(qrn_lumo_channel_t* channel, void* user);
// The callbacks the path contexts give their estimators (user: the path context).
void _lumo_selector_path_send_probe(const qrn_lumo_check_rpt_t* probe, void* user);
void _lumo_selector_behavior_on_finish(void* user);
// The round timer fired: PREPARING when still IDLE.
void _lumo_selector_on_timer_schedule(void* arg);
