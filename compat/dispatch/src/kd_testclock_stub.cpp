// The layer's clock when a system libdispatch does the dispatching: real
// monotonic time only, no manual time; and the inline run, which a system
// libdispatch does not offer, as a plain asynchronous submission.
#include <dispatch/kdispatch_inline.h>
#include <dispatch/kdispatch_testclock.h>
#include <time.h>

extern "C" {

uint64_t kdispatch_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int kdispatch_testclock_enable(void) { return -1; }

void kdispatch_testclock_advance(uint64_t) {}

void kdispatch_testclock_disable(void) {}

int kdispatch_testclock_enabled(void) { return 0; }

void kdispatch_async_or_run_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  dispatch_async_f(queue, context, work);
}

}  // extern "C"
