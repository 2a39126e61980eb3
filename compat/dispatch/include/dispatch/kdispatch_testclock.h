/*
 * The dispatch layer's clock, and manual time for tests.
 *
 * kdispatch_now_ns is the monotonic clock behind DISPATCH_TIME_NOW, timers
 * and time-outs; the runtime's monotonic clock reads it too. It never goes
 * backwards, also across switching manual time on and off.
 *
 * Manual time is for tests only; production code never switches it on.
 * While it is on, the clock stands still except through
 * kdispatch_testclock_advance, and no timer fires by real time:
 * - advance(ns) walks through every dispatch_after and timer-source fire due
 *   up to now + ns, earliest first (equal times in the order they were set),
 *   sets the clock to each fire's time, hands the work to its queue and waits
 *   until that work has run, then goes on; work a handler schedules within
 *   the window fires in the same call. It returns with the clock at
 *   now + ns. Work that the fired tasks post further is not waited for.
 *   A fire onto a suspended queue blocks advance until the queue is resumed.
 *   advance(0) fires what is due at the current time.
 * - Work due at once (dispatch_after with a past time, a timer whose start is
 *   now) is handed over at once, as with real time, and not waited for.
 * - Time-outs of dispatch_semaphore_wait and dispatch_group_wait count in
 *   manual time as well.
 * Calls from several threads are serialised; advance without manual time
 * does nothing. Call advance from the test's own thread, not from a task:
 * a fire onto the queue running that task would wait for it forever.
 */
#ifndef KESTOV_DISPATCH_KDISPATCH_TESTCLOCK_H
#define KESTOV_DISPATCH_KDISPATCH_TESTCLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nanoseconds of the layer's monotonic clock. */
uint64_t kdispatch_now_ns(void);

/* Switches manual time on, starting at the current time. Returns 0, or -1
 * when the dispatch library in use has no manual time (a system
 * libdispatch). */
int kdispatch_testclock_enable(void);
/* Moves manual time forward by ns; see above. */
void kdispatch_testclock_advance(uint64_t ns);
/* Back to real time; the clock goes on from the manual time reached. */
void kdispatch_testclock_disable(void);
/* 1 while manual time is on. */
int kdispatch_testclock_enabled(void);

#ifdef __cplusplus
}
#endif

#endif /* KESTOV_DISPATCH_KDISPATCH_TESTCLOCK_H */
