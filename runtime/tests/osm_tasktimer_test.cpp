/*
 * Takes a task timer through its life on both queue types: start, three runs driven by the test
 * clock, cancel, release, and then the end of its queue. One record of counters is both the
 * timer's argument and the queue's context, so it has to outlive the queue's finaliser, for which
 * the test waits.
 */
#include "runtime/osm_tasktimer.h"

#include <gtest/gtest.h>

#include <dispatch/kdispatch_testclock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

struct Counts {
  std::atomic<int> runs{0};
  std::atomic<int> cancels{0};
  std::atomic<int> finals{0};
  std::atomic<int> queue_done{0};
  osm_taskqueue_t* q = nullptr;
  // Starts true and is only ever cleared, so one run outside the queue is remembered.
  std::atomic<bool> on_queue{true};
};

void on_run(void* p) {
  auto* c = static_cast<Counts*>(p);
  if (!osm_taskqueue_compare_current(c->q)) c->on_queue = false;
  c->runs++;
}
void on_cancel(void* p) { static_cast<Counts*>(p)->cancels++; }
void on_final(void* p) { static_cast<Counts*>(p)->finals++; }
void on_queue_final(void* p) { static_cast<Counts*>(p)->queue_done++; }

}  // namespace

TEST(OsmTasktimer, RunsCancelsAndReleases) {
  for (int32_t type : {OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_TYPE_WORKQUEUE}) {
    SCOPED_TRACE(type);
    // There is no fixture here to restore the clock, so each pass turns it on and off itself.
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    LogCapture cap;
    osm_init();
    Counts c;
    c.q = osm_taskqueue_create(nullptr, "timerq", type, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(c.q, nullptr);
    osm_taskqueue_set_context(c.q, &c);
    osm_taskqueue_set_finalizer(c.q, on_queue_final);
    osm_tasktimer_t* t = osm_tasktimer_run(c.q, on_run, 20 * kMs, 20 * kMs, -1, on_cancel, on_final, &c);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->obj.label, "timer_run");
    EXPECT_EQ(t->queue, c.q);
    EXPECT_TRUE(cap.Has("TASKTIMER", "Add Timer(timerq) interval_time : 20 ms, start_after_time : 20 ms, repeat_num = -1"));
    for (int i = 1; i <= 3; ++i) {
      kdispatch_testclock_advance(20 * kMs);
      ASSERT_TRUE(WaitFor([&] { return c.runs.load() == i; }));
    }
    EXPECT_TRUE(c.on_queue.load());
    osm_tasktimer_cancel(t);
    ASSERT_TRUE(WaitFor([&] { return c.cancels.load() == 1; }));
    // Five intervals go by after the cancel, and the short real pause gives an unwanted run time
    // to show up.
    kdispatch_testclock_advance(100 * kMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.runs.load(), 3);
    osm_tasktimer_release(t);
    ASSERT_TRUE(WaitFor([&] { return c.finals.load() == 1; }));
    osm_taskqueue_release(c.q);
    ASSERT_TRUE(WaitFor([&] { return c.queue_done.load() == 1; }));
    kdispatch_testclock_disable();
  }
}

TEST(OsmTasktimer, FailuresAndNulls) {
  LogCapture cap;
  EXPECT_EQ(osm_tasktimer_run(nullptr, on_run, kMs, 0, 1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(cap.Has("TASKTIMER", "Failed to add task"));
  // Passing null to cancel or release must simply return.
  osm_tasktimer_cancel(nullptr);
  osm_tasktimer_release(nullptr);
}
