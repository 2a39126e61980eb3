/*
 * Takes a semaphore's count down and back up across two threads, and checks that a negative
 * initial value yields null and a logged error.
 */
#include "runtime/osm_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/tests/osm_test_log.h"

TEST(OsmSemaphore, CountsSignalsAndWaits) {
  osm_semaphore_t* s = osm_semaphore_create("sem", 2);
  ASSERT_NE(s, nullptr);
  osm_semaphore_wait(s);
  osm_semaphore_wait(s);  // the initial count allows two
  std::atomic<bool> passed{false};
  std::thread waiter([&] {
    osm_semaphore_wait(s);
    passed = true;
  });
  osm_semaphore_signal(s);
  waiter.join();
  EXPECT_TRUE(passed);
  // libdispatch refuses to free a semaphore below its initial value.
  osm_semaphore_signal(s);
  // The main thread's waits took the count from 2 to 0 and the waiter used up the first signal, so
  // this one restores 2.
  osm_semaphore_signal(s);
  osm_semaphore_destroy(s);
  osm_semaphore_destroy(nullptr);
}

TEST(OsmSemaphore, NegativeInitialValueIsRefused) {
  LogCapture cap;
  EXPECT_EQ(osm_semaphore_create("bad", -1), nullptr);
  EXPECT_TRUE(cap.Has("SEMA", "semaphore creation failed. (errno=22)"));
}
