// The call's participant-protocol client (_mrl_call_get_umbel, declared with
// the call in mrl_call.h): made on the first ask, on the call's work queue,
// for the call's role, and kept in the call until the call is destroyed,
// which unregisters the call's handlers and releases it.
//
// Every client carries the engine's device key, the user agent of the
// manager's environment (with the MCC/MNC text, the engine version and the
// parameters' application info) and the capabilities 1, 2, 3. A 1:1 call's
// client names the own user (and service) and the peer (and zone) on the
// initiator's or the responder's side; a participant's client names the
// room, its servers and, for a sub-group conference, the room attribute
// ONLY_VS. The four handlers are those of mrl_call_ca_result, mrl_call_ca_rx
// and mrl_call_sess_evt, with the call as their context.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"

// The capabilities every client of a call announces: compressed
// configuration, stream requests and compressed notifications.
inline constexpr uint32_t kMrlCallUmbelCapas[] = {1, 2, 3};
