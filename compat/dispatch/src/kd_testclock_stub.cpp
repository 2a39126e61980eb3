// The layer's clock when a system libdispatch does the dispatching: real
// monotonic time only, no manual time.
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

}  // extern "C"
