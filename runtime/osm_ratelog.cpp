// Rate-limited log turns: one compare-and-swap on the time of the last
// written line decides who writes; the rest count themselves as held back.
#include "runtime/osm_ratelog.h"

#include "runtime/osm_time.h"

bool osm_ratelog_due(osm_ratelog_t* r, uint64_t* held) {
  return osm_ratelog_due_at(r, osm_time_get_mono_ns(), held);
}

bool osm_ratelog_due_at(osm_ratelog_t* r, int64_t now_ns, uint64_t* held) {
  if (!r) return false;
  int64_t last = r->last_ns.load(std::memory_order_relaxed);
  while (last == 0 || now_ns - last >= OSM_RATELOG_INTERVAL_NS) {
    if (r->last_ns.compare_exchange_weak(last, now_ns, std::memory_order_relaxed)) {
      const uint64_t n = r->held.exchange(0, std::memory_order_relaxed);
      if (held) *held = n;
      return true;
    }
  }
  r->held.fetch_add(1, std::memory_order_relaxed);
  return false;
}
