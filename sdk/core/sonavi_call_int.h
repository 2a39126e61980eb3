// The 1:1 call's record and the internals its modules share.
#pragma once

#include <atomic>
#include <cstdint>

#include "sdk/core/sonavi_call.h"
#include "sdk/core/sonavi_comm_int.h"

// Own hold modes and the peer's: bit 0 sending paused, bit 1 receiving.
enum : int32_t {
  SONAVI_CALL_HOLD_NONE = 0,
  SONAVI_CALL_HOLD_TX = 1,
  SONAVI_CALL_HOLD_RX_ONLY = 2,
  SONAVI_CALL_HOLD_BOTH = 3,
};

struct sonavi_call_s {
  sonavi_comm_t comm;  // first: its header is the call's ("call")
  // Written by make, verify and accept on the application's thread before
  // the engine can report anything that reads them; read on the engine
  // callback queue.
  sonavi_call_init_data_t init_data;
  // The engine callback queue only.
  sonavi_call_init_data_t peer_init_data;
  int32_t hold_mode;
  int32_t peer_hold_mode;
  // The reference make or verify took and not yet given back, and whether
  // the call ever had an engine call (whose finaliser then gives it back).
  std::atomic<uint8_t> extra_ref;
  std::atomic<uint8_t> had_engine_call;
};

// The call behind a record (the call begins with it).
inline sonavi_call_t* _sonavi_call_of(sonavi_comm_t* comm) { return reinterpret_cast<sonavi_call_t*>(comm); }

// Ends the call with the end reason and, optionally, the user phrase that
// goes to the engine as the user release code (posted to the engine
// callback queue). False unless the call was made or verified.
bool _call_end(sonavi_call_t* call, int32_t end_reason, const char* phrase);
// Disconnects the call: on the engine callback queue at once, elsewhere
// posted there. DISCONNECTED reaches the application once.
void _set_call_disconnected(sonavi_call_t* call, int32_t end_reason, bool by_peer, const char* phrase);

// The hold that waited for the media path: run once the path is
// established, answered with failure when the call ends first (engine
// callback queue).
void _sonavi_call_run_pended_hold(sonavi_call_t* call);
void _sonavi_call_fail_pended_hold(sonavi_call_t* call);

// The completion of a short-data send of the call or the conference: hands
// the engine's result to the request's result context (user) and lets go
// of it. Engine callback queue.
void _cb_short_data_result(mrl_call_t* call, const mrl_call_app_data_result_t* details, int32_t result, void* user);
