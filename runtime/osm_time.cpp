#include "runtime/osm_time.h"

#include <time.h>

#include <cstring>

#include <dispatch/kdispatch_testclock.h>

#include "runtime/osm_log.h"
#include "runtime/osm_thread_annotations.h"


// The dispatch layer's clock, so that timers, time-outs and the runtime's
// monotonic time agree (also under a test's manual time).
int64_t osm_time_get_mono_ns(void) { return static_cast<int64_t>(kdispatch_now_ns()); }

int64_t osm_time_get_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Computed in unsigned arithmetic: the result is taken modulo 2^64.
  return static_cast<int64_t>(static_cast<uint64_t>(ts.tv_sec) * static_cast<uint64_t>(OSM_NS_PER_S) +
                              static_cast<uint64_t>(ts.tv_nsec));
}

void osm_time_to_local(int64_t ns, osm_time_fields_t* out) {
  if (!out) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  // Floor division keeps the fields consistent for times before 1970.
  int64_t sec = ns / OSM_NS_PER_S;
  int64_t rem = ns % OSM_NS_PER_S;
  if (rem < 0) {
    rem += OSM_NS_PER_S;
    sec -= 1;
  }
  time_t t = static_cast<time_t>(sec);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  {
    // tzset re-reads TZ and replaces the C library's zone strings on every
    // call; the library serializes that with a lock of its own that
    // ThreadSanitizer cannot see, so the log thread and callers converting at
    // once showed as a race. This lock makes the serialization visible; it
    // serialises the C library's zone state, no field of ours.
    static osm::Mutex zone_lock;
    osm::MutexLock g(zone_lock);
    tzset();
    localtime_r(&t, &tm);
  }
  out->nsec = static_cast<int32_t>(rem);
  out->sec = tm.tm_sec;
  out->min = tm.tm_min;
  out->hour = tm.tm_hour;
  out->mday = tm.tm_mday;
  out->mon = tm.tm_mon + 1;
  out->year = tm.tm_year + 1900;
  out->wday = tm.tm_wday;
  out->utcoff = static_cast<int32_t>(tm.tm_gmtoff);
}
