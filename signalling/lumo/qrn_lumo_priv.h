// The timer utility that the path selector and its estimators use for every
// timer: a repeating work-queue timer that holds one reference on a runtime
// object (its context) from schedule until the timer is cancelled.
//
// Threads: the handler and the cancel hook run on the work queue the timer
// was scheduled on; schedule and release are called on that queue too.
#pragma once

#include <cstdint>

#include "runtime/osm_workqueue.h"

// Starts a timer on `wq` (null: the queue running the caller) that calls
// handler(ctx_obj) every period_ns, the first time period_ns from now. The
// context object (a runtime object) is retained until the timer is
// cancelled. Null when the context cannot be retained or no timer could be
// started.
osm_wqtimer_t* _qrn_lumo_timer_schedule(osm_workqueue_t* wq, uint64_t period_ns, osm_workqueue_fn handler,
                                        void* ctx_obj);
// Cancels the timer (no later firing; the context reference goes with the
// cancel hook) and drops it. Null is ignored.
void _qrn_lumo_timer_release(osm_wqtimer_t* timer);
