#include "runtime/osm_condition_variable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/osm_condition_variable_int.h"
#include "runtime/osm_mutex_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

TEST(OsmCondVar, TimeoutsBelowOneMillisecondDoNotWait) {
  LogCapture cap;
  osm_condition_variable_t* cv = osm_condition_variable_create("cv", nullptr);
  ASSERT_NE(cv, nullptr);
  osm_condition_variable_lock(cv);
  int64_t t0 = osm_time_get_mono_ns();
  EXPECT_EQ(osm_condition_variable_timewait(cv, 999999), OSM_COND_WAIT_TIMEOUT);
  EXPECT_LT(osm_time_get_mono_ns() - t0, 500000000LL);  // generous: only "no real wait" matters
  osm_condition_variable_unlock(cv);
  EXPECT_TRUE(cap.HasPart("Cond time wait timeout occured, error_code:110, wait_time_ns:999999"));
  osm_condition_variable_release(cv);
}

// The nanosecond form waits what it is told, below a millisecond too, and
// returns at once for nothing.
TEST(OsmCondVar, NanosecondWaitKeepsItsFraction) {
  osm_condition_variable_t* cv = osm_condition_variable_create("cv", nullptr);
  osm_condition_variable_lock(cv);
  for (int64_t ns : {int64_t{300000}, int64_t{2500000}}) {
    const int64_t t0 = osm_time_get_mono_ns();
    EXPECT_EQ(osm_condition_variable_timewait_ns(cv, ns), OSM_COND_WAIT_TIMEOUT);
    EXPECT_GE(osm_time_get_mono_ns() - t0, ns) << ns;
  }
  EXPECT_EQ(osm_condition_variable_timewait_ns(cv, 0), OSM_COND_WAIT_TIMEOUT);
  EXPECT_EQ(osm_condition_variable_timewait_ns(cv, -5), OSM_COND_WAIT_TIMEOUT);
  osm_condition_variable_unlock(cv);
  osm_condition_variable_release(cv);
  LogCapture cap;
  EXPECT_EQ(osm_condition_variable_timewait_ns(nullptr, 1), OSM_COND_WAIT_ERROR);
}

TEST(OsmCondVar, TimedWaitLastsAtLeastItsWholeMilliseconds) {
  osm_condition_variable_t* cv = osm_condition_variable_create("cv", nullptr);
  osm_condition_variable_lock(cv);
  int64_t t0 = osm_time_get_mono_ns();
  EXPECT_EQ(osm_condition_variable_timewait(cv, 20 * 1000000LL + 999999), OSM_COND_WAIT_TIMEOUT);
  EXPECT_GE(osm_time_get_mono_ns() - t0, 20 * 1000000LL);
  osm_condition_variable_unlock(cv);
  osm_condition_variable_release(cv);
}

TEST(OsmCondVar, SignalWakesAWaiter) {
  osm_mutex_t* m = osm_mutex_create("shared", nullptr);
  osm_condition_variable_t* cv = osm_condition_variable_create("cv", m);
  ASSERT_NE(cv, nullptr);
  EXPECT_EQ(cv->mutex, m);
  bool ready = false;
  std::thread signaller([&] {
    osm_mutex_lock(m);
    ready = true;
    EXPECT_TRUE(osm_condition_variable_signal(cv));
    osm_mutex_unlock(m);
  });
  osm_condition_variable_lock(cv);
  int rc = OSM_COND_WAIT_WOKEN;
  int64_t deadline = osm_time_get_mono_ns() + 10000000000LL;
  while (!ready && osm_time_get_mono_ns() < deadline) rc = osm_condition_variable_timewait(cv, 5000000000LL);
  EXPECT_TRUE(ready);
  EXPECT_EQ(rc, OSM_COND_WAIT_WOKEN);
  osm_condition_variable_unlock(cv);
  signaller.join();
  osm_mutex_release(m);  // the variable still holds its own reference
  osm_condition_variable_release(cv);
}

TEST(OsmCondVar, DeadMutexIsRefused) {
  LogCapture cap;
  osm_mutex_t* m = osm_mutex_create("m", nullptr);
  ASSERT_TRUE(osm_mutex_retain(m));
  osm_mutex_release(m);
  std::atomic_ref<int32_t> cnt(m->obj.refcnt);
  cnt.store(0);  // as if released elsewhere, while its memory is still ours
  EXPECT_EQ(osm_condition_variable_create("cv", m), nullptr);
  char want[128];
  snprintf(want, sizeof(want), "Fail to create conditional variable, retaining mutex is failed. mutex:%p",
           static_cast<void*>(m));
  EXPECT_TRUE(cap.Has("COND_VAR", want));
  cnt.store(1);
  osm_mutex_release(m);
}
