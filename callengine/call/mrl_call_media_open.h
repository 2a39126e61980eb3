// Opening and closing a call's media, and its debug monitor: the block of
// current connection facts the SDK core reads (mrl_call_get_dbg_mon_info).
// Internal to call control; everything runs on the call's work queue, except
// the block's copy, which any thread may take.
#pragma once

#include <cstdint>

#include "callengine/call/mrl_call.h"

// In COMM only: applies the keys, creates the rate control, opens the data
// transport and every negotiated media set; a medium offered at first and
// not negotiated raises PEER_MEDIA_UNSUPPORTED instead.
void mrl_call_media_open(mrl_call_t* call);
// Stops the monitor and the rate control, closes the data transport and
// every media set and records their durations; `line` is the caller's.
void mrl_call_media_close_with_line(mrl_call_t* call, int32_t line);
// Starts the monitor's repeating timer when DBG_MON_INTV_MS is above 0; the
// timer holds a call reference until it is finalised.
void mrc_priv_start_dbg_mon(mrl_call_t* call);
// One monitor tick (the timer's handler).
void mrc_priv_dbg_mon_tick(mrl_call_t* call);
