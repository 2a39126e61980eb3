// How late timer handlers run on a work queue, for tests that check real-time
// schedules: the tolerance of such a check comes from the delay measured
// while it runs, not from one machine's figure.
#pragma once

#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

// Measured from construction until Stop: a 5 ms timer on the queue, whose
// every fire is compared with the time it was due. It waits for what any
// other timer on that queue waits for: the timer thread, the queue's worker
// and whatever holds the queue.
class QueueDelayProbe {
 public:
  explicit QueueDelayProbe(osm_workqueue_t* q) : q_(q) {
    first_due_ns_ = osm_time_get_mono_ns() + kStepNs;
    timer_ = osm_wqtimer_run(q, &QueueDelayProbe::OnFire, kStepNs, kStepNs, nullptr, nullptr, 0, this);
  }
  QueueDelayProbe(const QueueDelayProbe&) = delete;
  QueueDelayProbe& operator=(const QueueDelayProbe&) = delete;
  ~QueueDelayProbe() { Stop(); }
  // The longest delay seen.
  std::chrono::milliseconds Stop() {
    if (osm_wqtimer_t* timer = timer_.exchange(nullptr)) {
      osm_wqtimer_cancel(timer);
      osm_workqueue_sync(q_, &QueueDelayProbe::Noop, nullptr);  // no fire runs after this
      osm_wqtimer_release(timer);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(worst_ns_.load()));
  }

 private:
  static constexpr int64_t kStepNs = 5 * 1000000;
  static void Noop(void*) {}
  static void OnFire(void* ctx) {
    auto* self = static_cast<QueueDelayProbe*>(ctx);
    // Fires that came due while this one waited are counted into it: the
    // wait is measured from the first of them.
    const int64_t late = osm_time_get_mono_ns() - (self->first_due_ns_ + self->fires_ * kStepNs);
    if (late > self->worst_ns_) self->worst_ns_ = late;
    osm_wqtimer_t* timer = self->timer_.load();
    self->fires_ += timer != nullptr ? static_cast<int64_t>(dispatch_source_get_data(timer)) : 1;
  }
  osm_workqueue_t* q_;
  int64_t first_due_ns_ = 0;
  int64_t fires_ = 0;  // on the queue only
  std::atomic<int64_t> worst_ns_{0};
  std::atomic<osm_wqtimer_t*> timer_{nullptr};
};
