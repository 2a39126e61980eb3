// The 1:1 call of the portable core: the parameter records and their
// checks, making a call (acquired over REST, then initiated in the call
// engine), verifying one the application was called with (from the pushed
// parameter), accepting it, responder preparation, ending it, holding and
// unholding it, and the call's other operations; the engine call's state,
// event, media-event and frame callbacks become the application's events.
// The entries the Windows interface calls are declared in sonavicore.h;
// this header adds the checks and the engine-side callbacks.
//
// A call (`sonavi_call_t`) begins with the communication record
// (sonavi_comm.h), so every sonavi_comm_* operation takes it.
//
// Threads: the entries run on the application's thread, where they only
// check, register and post; the REST answer arrives on the SDK task queue
// "sonavi" and is posted on; every task, engine callback and event runs on
// the engine callback queue "mrl-cbq"; the frame callbacks run on engine
// media threads. Tasks hold a reference to the call while queued.
//
// References: the creator holds the first one. A make or verify that
// returns 0 takes one more, which the engine call's finaliser gives back
// when the engine destroys its call, or the disconnection when the call
// never got an engine call.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "sdk/core/sonavicore.h"

// The own or the peer's init data: whether the side supports responder
// preparation, and its message (at most 199 characters and a terminator).
// The application's block (SCallInitData) has this layout.
struct sonavi_call_init_data_t {
  uint8_t rsp_prep;
  char msg[200];
};
static_assert(sizeof(sonavi_call_init_data_t) == 201, "the application's 201-byte block");

// Results of make and verify.
enum : int32_t {
  SONAVI_CALL_START_OK = 0,
  SONAVI_CALL_START_INVALID_PARAM = 1,
  SONAVI_CALL_START_ALREADY_EXISTS = 2,
  SONAVI_CALL_START_PUSH_UNDECODABLE = 3,
  SONAVI_CALL_START_NO_CALL_PARAM = 4,
  SONAVI_CALL_START_REUSED = 6,
};

// The application message that ends responder preparation.
#define SONAVI_CALL_RSP_PREP_FIN_TYPE ".snkt.rsp-prep-fin"

// False, after the CRIT line of the first failing check, for a record that
// was not initialised, still holds an unset mark, lacks a text or handler
// it needs, or carries an identity that does not fit the communication
// record (user and service ids over 255 characters, country codes over 15,
// user call data over 4095).
bool sonavi_call_param_is_valid(const sonavi_call_param_t* param);
bool sonavi_call_verify_param_is_valid(const sonavi_call_verify_param_t* param);
// The records' texts for the log (credentials and the pushed parameter by
// length only), at most `size` bytes with the terminator.
const char* sonavi_call_param_to_str(const sonavi_call_param_t* param, char* buf, size_t size);
const char* sonavi_call_verify_param_to_str(const sonavi_call_verify_param_t* param, char* buf, size_t size);

// ---- the engine call's callbacks (engine callback queue; the frame
// callbacks on engine media threads). The user data is the call.
void _cb_call_state(mrl_call_cst_t* cst);
void _cb_event(mrl_call_evt_data_t* evt);
void _cb_mevent(mrl_call_mevt_data_t* mevt);
void _cb_recv_vfrm(struct mrl_vfrm* frame, void* call);
void _cb_recv_pfrm(struct mrl_pfrm* frame, void* call);
// Gives back the call's extra reference when the engine destroys its call.
void _mrl_call_finalizer(mrl_call_t* engine_call, void* call);

// The peer's hold status, from the hold share (engine callback queue):
// updates the peer's hold mode (and clears the own one when neither side
// holds any more).
void _on_peer_hold_status(void* call, uint8_t on_hold, const char* hold_data, uint8_t pause_rx);
