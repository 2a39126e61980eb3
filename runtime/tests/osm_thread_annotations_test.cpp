// The annotated mutexes, scoped locks and condition variable at run time: a
// lock excludes other threads exactly while it is held (also across unlock
// and lock of a scoped holder), a recursive one lets its holder take it
// again, a shared one lets readers in together and a writer alone, and a wait
// gives the mutex up while it sleeps and returns with it held. What clang checks at build time is the test
// osm_thread_annotations_check (tests/osm_thread_annotations_misuse.cpp).
#include "runtime/osm_thread_annotations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// True when another thread can take the mutex right now.
template <class M>
bool free_elsewhere(M& mu) {
  bool took = false;
  std::thread t([&] {
    if (mu.try_lock()) {
      took = true;
      mu.unlock();
    }
  });
  t.join();
  return took;
}

TEST(OsmThreadAnnotations, ScopedLockHoldsExactlyWhileHeld) {
  osm::Mutex mu;
  EXPECT_TRUE(free_elsewhere(mu));
  {
    osm::MutexLock hold(mu);
    EXPECT_FALSE(free_elsewhere(mu));
    hold.unlock();
    EXPECT_TRUE(free_elsewhere(mu));
    hold.lock();
    EXPECT_FALSE(free_elsewhere(mu));
  }
  EXPECT_TRUE(free_elsewhere(mu));
  {
    // Left unlocked at the end of the scope: the destructor must not unlock
    // again (a second unlock of a std::mutex is undefined).
    osm::MutexLock hold(mu);
    hold.unlock();
  }
  EXPECT_TRUE(free_elsewhere(mu));
}

struct Gate {
  osm::Mutex mu;
  osm::CondVar cv;
  int pending OSM_GUARDED_BY(mu) = 0;
};

TEST(OsmThreadAnnotations, WaitersWakeWhenTheCountEnds) {
  Gate g;
  constexpr int kWorkers = 4;
  {
    osm::MutexLock hold(g.mu);
    g.pending = kWorkers;
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&g] {
      osm::MutexLock hold(g.mu);
      if (--g.pending == 0) g.cv.notify_all();
    });
  }
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&g, &woke] {
      osm::MutexLock hold(g.mu);
      while (g.pending != 0) g.cv.wait(g.mu);
      woke.fetch_add(1);
    });
  }
  for (auto& t : workers) t.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 2);
  // Each wait returned with the mutex held, and each holder gave it back.
  EXPECT_TRUE(free_elsewhere(g.mu));
}

TEST(OsmThreadAnnotations, TimedWaitReleasesTheMutexAndTimesOut) {
  Gate g;
  osm::MutexLock hold(g.mu);
  // While this thread sleeps in the wait, another one can take the mutex.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    osm::MutexLock h(g.mu);
    taken = true;
  });
  while (!taken) g.cv.wait_for(g.mu, milliseconds(10));
  // Nobody notifies: the wait ends by its time (a spurious wakeup waits on).
  const auto deadline = steady_clock::now() + milliseconds(50);
  std::cv_status st = std::cv_status::no_timeout;
  while (st == std::cv_status::no_timeout) st = g.cv.wait_until(g.mu, deadline);
  EXPECT_GE(steady_clock::now(), deadline);
  hold.unlock();
  other.join();
  EXPECT_TRUE(taken);
}

// True when another thread can take the mutex shared right now.
bool shared_free_elsewhere(osm::SharedMutex& mu) {
  bool took = false;
  std::thread t([&] {
    if (mu.try_lock_shared()) {
      took = true;
      mu.unlock_shared();
    }
  });
  t.join();
  return took;
}

// A callback re-entering its owner: takes the lock its caller holds.
void take_again(osm::RecursiveMutex& mu) {
  osm::RecursiveMutexLock inner(mu);
  EXPECT_FALSE(free_elsewhere(mu));
}

TEST(OsmThreadAnnotations, RecursiveLockIsTakenAgainByItsHolderOnly) {
  osm::RecursiveMutex mu;
  {
    osm::RecursiveMutexLock outer(mu);
    take_again(mu);
    // The inner scope gave back its own take only.
    EXPECT_FALSE(free_elsewhere(mu));
    outer.unlock();
    EXPECT_TRUE(free_elsewhere(mu));
    outer.lock();
    EXPECT_FALSE(free_elsewhere(mu));
  }
  EXPECT_TRUE(free_elsewhere(mu));
}

TEST(OsmThreadAnnotations, ReadersShareAndAWriterExcludesAll) {
  osm::SharedMutex mu;
  {
    osm::ReaderLock reader(mu);
    EXPECT_TRUE(shared_free_elsewhere(mu));  // a second reader gets in
    EXPECT_FALSE(free_elsewhere(mu));        // a writer does not
  }
  EXPECT_TRUE(free_elsewhere(mu));
  {
    osm::WriterLock writer(mu);
    EXPECT_FALSE(shared_free_elsewhere(mu));
    EXPECT_FALSE(free_elsewhere(mu));
    writer.unlock();
    EXPECT_TRUE(shared_free_elsewhere(mu));
    writer.lock();
    EXPECT_FALSE(shared_free_elsewhere(mu));
  }
  EXPECT_TRUE(shared_free_elsewhere(mu));
  EXPECT_TRUE(free_elsewhere(mu));
}

}  // namespace
