#include "runtime/osm_tasktimer.h"

#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

constexpr char kTag[] = "TASKTIMER";

namespace {


}  // namespace

void osm_tasktimer_cancel(osm_tasktimer_t* timer) {
  if (!timer) return;
  _osm_taskqueue_cancel_sched_task(timer->queue, timer);
}

void osm_tasktimer_release(osm_tasktimer_t* timer) {
  if (!timer) return;
  osm_taskqueue_release_sched_task(timer->queue, timer);
}

osm_tasktimer_t* osm_tasktimer_run(osm_taskqueue_t* q, osm_taskqueue_fn callback, int64_t interval_ns,
                                   int64_t start_delay_ns, int32_t repeat, osm_taskqueue_fn cancel_cb,
                                   osm_taskqueue_fn finalizer, void* arg) {
  osm_tasktimer_t* timer = _osm_taskqueue_add_sched_task(q, "timer_run", callback, interval_ns, start_delay_ns,
                                                         repeat, cancel_cb, finalizer, arg);
  if (!timer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add task");
    return nullptr;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Add Timer(%s) interval_time : %lld ms, start_after_time : %lld ms, repeat_num = %d",
          osm_taskqueue_get_label(q), static_cast<long long>(interval_ns / OSM_NS_PER_MS),
          static_cast<long long>(start_delay_ns / OSM_NS_PER_MS), repeat);
  return timer;
}
