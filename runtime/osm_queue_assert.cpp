// Queue assertions (see osm_queue_assert.h). Runs on whatever thread calls
// it; the only shared state is the fault counter.
#include "runtime/osm_queue_assert.h"

#include <atomic>

#include "runtime/osm_log.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"

namespace {

std::atomic<uint64_t> g_violations{0};

// The label of what runs the caller: its work queue, else the dispatch
// layer's label for the calling context.
const char* current_label() {
  const char* label = osm_workqueue_get_label(nullptr);
  return label && *label ? label : "no queue";
}

void report(const char* kind, const char* label, const char* func, int32_t line) {
  g_violations.fetch_add(1, std::memory_order_relaxed);
  osm_log_assert(func, line, "Not on the %s %s (running on %s)", kind, label, current_label());
}

}  // namespace

bool osm_queue_assert_on_taskqueue(osm_taskqueue_t* q, const char* func, int32_t line) {
  if (!q) {
    report("task queue", "null", func, line);
    return false;
  }
  if (osm_taskqueue_compare_current(q)) return true;
  report("task queue", osm_taskqueue_get_label(q), func, line);
  return false;
}

bool osm_queue_assert_on_workqueue(osm_workqueue_t* q, const char* func, int32_t line) {
  if (!q) {
    report("work queue", "null", func, line);
    return false;
  }
  if (osm_workqueue_get_current() == q) return true;
  report("work queue", osm_workqueue_get_label(q), func, line);
  return false;
}

uint64_t osm_queue_assert_violations(void) { return g_violations.load(std::memory_order_relaxed); }
