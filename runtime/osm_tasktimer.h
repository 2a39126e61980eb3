// Task timers: a repeating timer task started on a task queue with one call.
// The timer is a scheduled task node named "timer_run" (see osm_taskqueue.h);
// the caller owns one reference and gives it back with osm_tasktimer_release.
#pragma once

#include <cstdint>

#include "runtime/osm_taskqueue.h"

typedef osm_tasknode_t osm_tasktimer_t;

// callback(arg) runs on q every interval_ns, first after start_delay_ns,
// repeat times (-1 without end). Null on failure.
osm_tasktimer_t* osm_tasktimer_run(osm_taskqueue_t* q, osm_taskqueue_fn callback, int64_t interval_ns,
                                   int64_t start_delay_ns, int32_t repeat, osm_taskqueue_fn cancel_cb,
                                   osm_taskqueue_fn finalizer, void* arg);
// Cancel on the timer's queue (its cancel callback then runs there); null does nothing.
void osm_tasktimer_cancel(osm_tasktimer_t* timer);
// Gives back the caller's reference; null does nothing.
void osm_tasktimer_release(osm_tasktimer_t* timer);
