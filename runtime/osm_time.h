// Clocks in nanoseconds and the local calendar split of a time.
#pragma once

#include <cstdint>

// Nanoseconds in one unit of the coarser clocks; the one place they are named.
inline constexpr int64_t OSM_NS_PER_MS = 1000000;
inline constexpr int64_t OSM_NS_PER_S = 1000000000;

typedef struct osm_time_fields {
  int32_t nsec;     // nanoseconds within the second
  int32_t sec;
  int32_t min;
  int32_t hour;
  int32_t mday;     // day of month, 1-31
  int32_t mon;      // 1-12
  int32_t year;     // four digits
  int32_t wday;     // 0 = Sunday
  int32_t utcoff;   // offset from UTC in seconds, east positive
} osm_time_fields_t;

// Wall clock: nanoseconds since 1970-01-01 00:00 UTC.
int64_t osm_time_get_ns(void);
// Monotonic nanoseconds; never decreases, on any thread.
int64_t osm_time_get_mono_ns(void);
// Splits a wall-clock time into local calendar fields with the current time zone.
void osm_time_to_local(int64_t ns, osm_time_fields_t* out);
