// Data sessions of a call or conference: one direction of one stream id
// (100 to 1000) over the engine call's data transport. The core makes
// sending and receiving sessions for the application, keeps them in the
// record's two maps by stream id, sends the application's frames, and hands
// received frames, offered sessions, open results and exceptions back to
// the application's callbacks (sonavicore.h).
//
// An SDK session holds its engine session and its owner; the engine
// session's finaliser holds the SDK session. Unregistering (at CLOSING, a
// failed open or the disconnection) drops the engine session and so breaks
// that cycle. When an SDK session goes, the owner's context finaliser gets
// its exception and receive contexts.
//
// Threads: the entries run on the application's thread and post; the make
// tasks, open completions, the event handler and the destination result
// run on the engine callback queue, which alone changes the maps (under
// the record's lock). Sending runs on the caller's thread and receiving on
// the engine's: both find their session with a reference under the lock.
// No callback to the application is made under the record's lock.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_hashmap.h"
#include "sdk/core/sonavi_comm.h"

// Exceptions reported to the application.
enum sonavi_data_sess_exception : int32_t {
  SONAVI_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA = 0,
  SONAVI_DATA_SESS_EXCEPTION_REJECTED_BY_REMOTE = 1,
};

typedef struct sonavi_data_sess_tx sonavi_data_sess_tx_t;
typedef struct sonavi_data_sess_rx sonavi_data_sess_rx_t;

// True when the request was posted; its result callback then runs once.
// False at once (no callback) for an owner not in use, a stream id outside
// 100 to 1000, a type outside 0 to 3 or no memory.
bool sonavi_comm_make_send_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id, int32_t type,
                                     void* exception_ctx, sonavi_data_sess_exception_cb exception_cb, void* result_ctx,
                                     sonavi_result_cb result_cb);
bool sonavi_comm_make_recv_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id, void* exception_ctx,
                                     sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                     sonavi_data_sess_recv_cb recv_cb, void* result_ctx, sonavi_result_cb result_cb);
// True when the engine took the frame. Any thread.
bool sonavi_comm_data_sess_send(sonavi_comm_t* comm, uint32_t stream_id, const void* data, uint32_t size,
                                uint64_t timestamp);
// True when the refusal of the offered stream was sent.
bool sonavi_comm_unsupport_recv_data_sess(sonavi_comm_t* comm, mrl_call_t* call, uint32_t stream_id);

// New SDK sessions (one reference, the creation's) that hold the engine
// session and the owner and whose finaliser reference the engine session
// holds; none when either cannot be retained.
sonavi_data_sess_tx_t* sonavi_data_sess_tx_create(mrl_data_sess_t* sess, void* exception_ctx,
                                                  sonavi_data_sess_exception_cb exception_cb, void* result_ctx,
                                                  sonavi_result_cb result_cb, sonavi_comm_t* owner);
sonavi_data_sess_rx_t* sonavi_data_sess_rx_create(mrl_data_sess_t* sess, void* exception_ctx,
                                                  sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                                  sonavi_data_sess_recv_cb recv_cb, sonavi_comm_t* owner);
// Engine callback queue: the session under `stream_id` (borrowed), or none.
sonavi_data_sess_head_t* sonavi_data_sess_find(osm_hashmap_t* map, uint32_t stream_id);
// Engine callback queue: enters the session under its stream id (the map
// retains it), or removes it and drops its engine session.
void sonavi_data_sess_register(sonavi_data_sess_head_t* sess, osm_hashmap_t* map);
void sonavi_data_sess_unregister(sonavi_data_sess_head_t* sess, osm_hashmap_t* map);
// Calls the result callback once and forgets it; nothing the second time.
void sonavi_data_sess_tx_notify_result(sonavi_data_sess_tx_t* sess, bool success);
void sonavi_data_sess_tx_release(sonavi_data_sess_tx_t* sess);
// A receiving session's frame handler and its user pointer (set at
// creation, fixed after); the handler is null when it has none.
sonavi_data_sess_recv_cb sonavi_data_sess_rx_get_handler(sonavi_data_sess_head_t* sess, void** user);
void sonavi_data_sess_rx_release(sonavi_data_sess_rx_t* sess);

// Engine callback queue, at the owner's disconnection: every session still
// registered is unregistered (a sending one still waiting for its result
// hears failure).
void sonavi_comm_release_data_sesses(sonavi_comm_t* comm);

// The engine call's data-session events (user: the comm), on the engine
// callback queue; and the 1:1 call's frames of its receiving sessions (user:
// the comm), on engine threads.
void _cb_data_sess_evt(void* comm, void* evt);
void _cb_data_sess_recv(mrl_data_sess_t* sess, struct mrl_data_sess_rcvd_data* data, void* comm);
