// Inside the media channel: the channel record, the session-candidate and
// discovery records, and the steps that the channel's modules (the object,
// the relay and multiplex paths, the peer-to-peer path and the user's
// messages) share. Everything here runs on the channel's work queue unless
// said otherwise. Included by those modules and their tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "runtime/osm_list.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_thread_annotations.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/lumo/qrn_lumo_channel_p2p.h"
#include "signalling/lumo/qrn_lumo_channel_relay.h"
#include "signalling/lumo/qrn_lumo_channel_req.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_msg.h"

// Every module of the channel logs under this tag.
#define QRN_LUMO_CHANNEL_TAG "QLMO_CHAN"

// Session-control TAP request: the id under which discovery requests are filed.
enum : uint16_t { QRN_LUMO_MSGID_SC_TAP_REQ = 0x1102 };

typedef struct _lumo_channel_p2ptap _lumo_channel_p2ptap_t;

// A session the channel made or accepted, in the candidate list.
typedef struct _lumo_channel_sess_ctx {
  osm_obj_t obj;        // "sess_ctx"
  qrn_sess_t* sess;     // retained
  uint8_t accepted;     // P2P: this session won the request-id contest
  qrn_lumo_msg_t* pending;             // request sent once the session is SESS_READY (retained)
  qrn_sess_req_state_fn pending_fn;    // its transaction handler
  osm_wqtimer_t* tap_timer;            // discovery timer (discovery candidate only)
  _lumo_channel_p2ptap_t* tap;         // discovery task record (retained)
  char desc[132];       // "<local> --> <remote>", each address text cut to 63 characters
  osm_list_t link;      // in the channel's candidate list
} _lumo_channel_sess_ctx_t;

// The discovery task of a P2P channel: holds one channel reference.
struct _lumo_channel_p2ptap {
  osm_obj_t obj;                    // "p2ptap"
  qrn_lumo_channel_t* ch;
  _lumo_channel_sess_ctx_t* cand;   // the discovery candidate; cleared when it lets the record go
};

// One hole-punching step: towards one peer candidate.
typedef struct _lumo_channel_p2phpc {
  osm_obj_t obj;        // "p2phpc"
  qrn_lumo_channel_t* ch;
  qrn_addr_t* local;    // the discovery local address (retained)
  qrn_lumo_addr_t cand;
} _lumo_channel_p2phpc_t;

typedef struct _lumo_channel_notifier {
  qrn_lumo_channel_event_fn fn;
  void* user;
  bool dead;  // removed while events were being delivered
} _lumo_channel_notifier_t;

typedef std::map<uint32_t, qrn_lumo_msg_t*> _lumo_channel_reqmap_t;

struct qrn_lumo_channel {
  osm_obj_t obj;   // the users' references; at 0 the channel lets its sessions, timers and notifiers go
  osm_workqueue_t* wq;
  osm_zone_t* zone;
  osm_ostr_t* desc;
  osm_crypto_ecc_t* local_key;
  uint8_t* peer_key;  // private copy
  size_t peer_key_len;
  uint8_t key_exchanged;
  uint32_t type;
  std::atomic<uint32_t> state;  // read by the getters from any thread
  uint32_t ka_interval;
  uint32_t conn_timeout;
  uint32_t policy;
  osm_ostr_t* user_id;
  qrn_lumo_msg_hdr_t hdr;  // cid is a private copy
  qrn_lumo_conn_info_t conn_info;
  uint32_t is_tcp;
  uint8_t req_id[16];
  osm_list_t cands;        // _lumo_channel_sess_ctx_t, in the order added
  qrn_sess_t* active;      // retained
  bool active_ka;          // keep-alive started on the active session by this channel
  qrn_addr_t* disc_local;  // registered with the session manager (retained)
  uint64_t reg_key;        // the registration's key in the process-wide table; 0 when none
  osm_wqtimer_t* conn_timer;
  osm_sockaddr_t own_local;
  osm_sockaddr_t own_netmask;
  bool has_own_local;
  bool has_own_netmask;
  _lumo_channel_reqmap_t* reqs;  // null once destroyed
  osm::Mutex notifier_mu;
  std::list<_lumo_channel_notifier_t> notifiers OSM_GUARDED_BY(notifier_mu);
  uint32_t firing OSM_GUARDED_BY(notifier_mu);  // event deliveries in progress
  qrn_lumo_channel_finalizer_fn fin_fn;
  void* fin_user;
  std::atomic<bool> released{false};  // the users' last reference is gone
  osm_obj_t inner;  // internal references (queued events, timers, discovery, candidate sessions, the users)
};

// ---- the object (qrn_lumo_channel.cpp) ------------------------------------------

bool _lumo_channel_inner_retain(qrn_lumo_channel_t* ch);
void _lumo_channel_inner_release(qrn_lumo_channel_t* ch);
const char* _lumo_channel_desc(qrn_lumo_channel_t* ch);
// Runs fn(arg) as a task of the channel's work queue and waits for it; a
// caller that already runs on that queue (the call's queue, which the call
// gives its channels) runs it at once.
void _lumo_channel_run_sync(qrn_lumo_channel_t* ch, void (*fn)(void*), void* arg);
// "this state isn't on the current channel(%s), curr=%s, state=%s" (CRIT).
void _lumo_channel_log_invalid_state(qrn_lumo_channel_t* ch, const char* required);
// "this request couldn't execute on the current channel(%s) type, type=%s" (CRIT).
void _lumo_channel_log_invalid_type(qrn_lumo_channel_t* ch);

// A session towards remote (tap: a discovery session), from local when
// given, with the channel's key material, user id and handlers; null with
// "fail to create session at channel(%s)".
qrn_sess_t* _lumo_channel_create_sess(qrn_lumo_channel_t* ch, bool tap, qrn_addr_t* local, qrn_addr_t* remote);
// The channel's handler record for sessions it makes or accepts.
qrn_sess_evt_handler_t _lumo_channel_sess_evt_handler(qrn_lumo_channel_t* ch);
// Wraps sess (takes over the caller's reference, also on failure) in a
// candidate described "<local> --> <remote>"; registers the channel's
// handlers and the session finalizer. Not yet in the list.
_lumo_channel_sess_ctx_t* _lumo_channel_create_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess,
                                                         qrn_addr_t* local, qrn_addr_t* remote);
// Gives the candidate a pending request (takes over the message reference).
void _lumo_channel_sess_cand_set_pending(_lumo_channel_sess_ctx_t* cand, qrn_lumo_msg_t* msg,
                                         qrn_sess_req_state_fn fn);
void _lumo_channel_append_sess_cand(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand);
// Lets a candidate that never joined the list go (its session included).
void _lumo_channel_drop_sess_cand(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand);
_lumo_channel_sess_ctx_t* _lumo_channel_find_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess);
// Unlinks, cleans up and frees the candidate of sess ("couldn't find" when none).
void _lumo_channel_release_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess);
// Posts _lumo_channel_session_send_pending_task.
void _lumo_channel_post_send_pending(qrn_lumo_channel_t* ch);

// Sends a request on sess and files it under its transaction id; takes over
// the caller's message reference. True when the request went out.
bool _lumo_channel_send_req_msg(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg,
                                qrn_sess_req_state_fn fn);
// The request filed under req_id, left in the map (borrowed), or null.
qrn_lumo_msg_t* _lumo_channel_get_msg_with_reqid(qrn_lumo_channel_t* ch, uint32_t req_id);
// Removes the request filed under req_id; its message id, 0 when none.
uint16_t _lumo_channel_get_req_msg_id(qrn_lumo_channel_t* ch, uint32_t req_id);
// Files msg (retained by the map) under req_id.
void _lumo_channel_file_req_msg(qrn_lumo_channel_t* ch, uint32_t req_id, qrn_lumo_msg_t* msg);
// Removes the entry of req_id and hands its reference to the caller (null when none).
qrn_lumo_msg_t* _lumo_channel_take_req_msg(qrn_lumo_channel_t* ch, uint32_t req_id);
// Builds msg_id with the channel header and body and sends it as the final
// response of transaction req_id on sess. True when the session accepted it.
bool _lumo_channel_send_rsp_msg(qrn_lumo_channel_t* ch, qrn_sess_t* sess, uint32_t req_id, uint16_t msg_id,
                                const void* body);
// Reports every user request still filed as REQ_TIMEOUT, then empties the map.
void _lumo_channel_cancel_all_req_msgs(qrn_lumo_channel_t* ch);

bool _lumo_channel_set_session(qrn_lumo_channel_t* ch, qrn_sess_t* sess);
// Makes the candidate of sess the active session, releases every other
// candidate, starts keep-alive. False without an active session afterwards.
bool _lumo_channel_activate_sess_cand(qrn_lumo_channel_t* ch, qrn_sess_t* sess);
// Removes the channel's handlers from sess, stops the keep-alive the channel
// started on it (stop_ka), drops the reference.
void _lumo_channel_sess_release(qrn_lumo_channel_t* ch, qrn_sess_t* sess, bool stop_ka);
// Registers the channel's request, report and unavailable handlers on sess.
void _lumo_channel_set_session_handlers(qrn_lumo_channel_t* ch, qrn_sess_t* sess);

void _lumo_channel_assign_channel_id_from_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg);
bool _lumo_channel_verify_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg);

void _lumo_channel_transit(qrn_lumo_channel_t* ch, uint32_t state);
// Releases all sessions, then moves to CLOSED and posts CLOSED with a copy of
// the result; false (no event) when already CLOSED.
bool _lumo_channel_transit_closed(qrn_lumo_channel_t* ch, uint32_t nok, uint32_t rel_code, const char* rel_phrase);
void _lumo_channel_sess_all_release(qrn_lumo_channel_t* ch);
void _lumo_channel_cancel_conn_timer(qrn_lumo_channel_t* ch);

void _lumo_channel_create_async_event_with_ptr(qrn_lumo_channel_t* ch, uint32_t event);
void _lumo_channel_create_async_event_with_result(qrn_lumo_channel_t* ch, uint32_t event,
                                                  const qrn_lumo_result_t* result);
void _lumo_channel_create_async_event_with_reqst(qrn_lumo_channel_t* ch, uint32_t state, qrn_lumo_msg_t* req,
                                                 qrn_lumo_msg_t* rsp);
void _lumo_channel_create_async_event_with_msg(qrn_lumo_channel_t* ch, qrn_lumo_msg_t* msg);

// Decodes a received media-channel message of msg_id, labelled
// "<src_chan_id>:<message id name>"; null when it does not decode.
qrn_lumo_msg_t* _lumo_channel_decode_msg(qrn_lumo_channel_t* ch, uint16_t msg_id, qrn_bytes_view_t body);

// A transport address from the socket address of an address record.
qrn_addr_t* _lumo_channel_create_qrn_addr(const qrn_lumo_addr_t* addr);
// The address text "%s:%u" or "[%s]:%u".
void _lumo_channel_sockaddr_text(const osm_sockaddr_t* sa, char* text, size_t size);

// Session handlers; user is the channel.
void _lumo_channel_sess_state_changed_callback(qrn_sess_t* sess, uint32_t state, void* user);
void _lumo_channel_sess_keepalive_timeout_callback(qrn_sess_t* sess, int32_t err, void* user);
void _lumo_channel_sess_unavailable_callback(qrn_sess_t* sess, void* user);
void _lumo_channel_sess_finalizer(qrn_sess_t* sess, void* user);
void _lumo_channel_sess_new_req_recv_callback(qrn_sess_t* sess, int32_t req_id, uint32_t msg_id, uint32_t tran_seq,
                                              qrn_bytes_view_t body, void* user);
void _lumo_channel_sess_new_rpt_recv_callback(qrn_sess_t* sess, uint32_t msg_id, uint32_t tran_seq,
                                              qrn_bytes_view_t body, void* user);

// Process-wide table of channels that accept incoming sessions: the session
// manager calls with the key, which is looked up under a lock, so a channel
// that is going away is never reached.
uint64_t _lumo_channel_registry_add(qrn_lumo_channel_t* ch);
void _lumo_channel_registry_remove(uint64_t key);
// The channel with one internal reference, or null.
qrn_lumo_channel_t* _lumo_channel_registry_find(uint64_t key);

// The seed of the process-wide channel-id counter (tests only).
void _lumo_channel_set_id_seed(uint32_t seed);

// ---- relay and multiplex (qrn_lumo_channel_relay.cpp) ---------------------------

bool _lumo_channel_task_handler_RELAY_OPEN(qrn_lumo_channel_t* ch, const qrn_lumo_open_req_t* arg);
bool _lumo_channel_task_handler_RELAY_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg);
bool _lumo_channel_task_handler_RELAY_REOPEN(qrn_lumo_channel_t* ch, const qrn_lumo_channel_reopen_arg_t* arg);
bool _lumo_channel_task_handler_MLTPLX_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg);
bool _lumo_channel_task_handler_MLTPLX_REOPEN(qrn_lumo_channel_t* ch, const qrn_lumo_channel_reopen_arg_t* arg);
void _lumo_channel_req_handler_RELAY_OPEN(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                          void* user);
void _lumo_channel_req_handler_RELAY_BRIDGE(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                            void* user);
void _lumo_channel_req_handler_RELAY_REOPEN(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body,
                                            void* user);
void _lumo_channel_msg_recv_handler_RELAY_BRIDGE(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg);

// ---- peer to peer (qrn_lumo_channel_p2p.cpp) ----------------------------------------

bool _lumo_channel_task_handler_P2P_OPEN(qrn_lumo_channel_t* ch, const qrn_lumo_open_req_t* arg);
bool _lumo_channel_task_handler_P2P_BRIDGE(qrn_lumo_channel_t* ch, const qrn_lumo_conn_info_t* arg);
void _lumo_channel_msg_recv_handler_P2P_P2PREQ(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg);
void _lumo_channel_sess_recv_keepalive_callback(qrn_sess_t* sess, uint8_t* so, uint32_t* result, uint32_t* rel_code,
                                                char* phrase, uint64_t phrase_size, void* user);
// Removes the discovery task's handlers and timer from a candidate and lets
// its record go.
void _lumo_channel_sess_cand_tap_cleanup(qrn_lumo_channel_t* ch, _lumo_channel_sess_ctx_t* cand);

// ---- the user's messages (qrn_lumo_channel_req.cpp) ---------------------------------

void _lumo_channel_msg_recv_handler_COMMON_USER(qrn_lumo_channel_t* ch, qrn_sess_t* sess, qrn_lumo_msg_t* msg);
