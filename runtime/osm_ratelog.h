// A rate limit for log lines that outside input can cause once per packet:
// the first occurrence is written, later ones at most once an interval
// (a second), each written line carrying how many were held back since the
// previous one. A flood then costs a counter, not a flood of lines.
//
// Any thread may call osm_ratelog_due on the same record: the record is two
// atomics, and of concurrent callers at most one gets the turn.
#pragma once

#include <atomic>
#include <cstdint>

#define OSM_RATELOG_INTERVAL_NS 1000000000LL

typedef struct osm_ratelog {
  std::atomic<int64_t> last_ns{0};  // monotonic time of the last written line; 0 = none yet
  std::atomic<uint64_t> held{0};    // occurrences not written since that line
} osm_ratelog_t;

// True when the caller may write its line now (it takes the turn); false
// counts the occurrence as held back. On true, *held (when not null) gets
// the occurrences held back since the previous line.
bool osm_ratelog_due(osm_ratelog_t* r, uint64_t* held);
// The same at a given monotonic time (now_ns > 0), for callers and tests
// with a clock of their own.
bool osm_ratelog_due_at(osm_ratelog_t* r, int64_t now_ns, uint64_t* held);
