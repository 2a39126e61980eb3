// The call's state transitions: which change of `mrl_call_state` the call
// engine may make, and the check that `mrl_call_event_state_change` runs
// before it changes anything. Pure functions over the table, safe on any
// thread; the refusal count is atomic.
#pragma once

#include <cstdint>

// True when a call in `from` may move to `to`. A change to the same state is
// no change at all (the state-change function does nothing for it) and is
// not in the table: false. Values outside the call states give false.
bool mrl_call_state_change_allowed(int32_t from, int32_t to);

// The state-change function's check: true when `from` -> `to` is allowed.
// Otherwise writes the engine's assertion line naming the call, both states
// and the caller's line, counts the refusal and returns false; the caller
// then changes nothing and sends no event.
bool mrl_call_state_check_change(const char* call_name, int32_t from, int32_t to, int32_t line);

// Refused changes since the process started; the call tests expect 0 after
// every case, so that a change the engine makes and the table lacks shows.
uint64_t mrl_call_state_refused_count(void);
