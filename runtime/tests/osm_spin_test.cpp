#include "runtime/osm_spin.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

TEST(OsmSpin, ExcludesOtherThreads) {
  int32_t lock = 0;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        osm_spin_guard g(&lock);
        ++counter;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
  EXPECT_EQ(lock, 0);
}

bool pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

bool real_time(pthread_t t) {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_RR);
  return pthread_setschedparam(t, SCHED_RR, &p) == 0;
}

// The longest a thread pinned to `cpu` took to come back from a 1 ms sleep,
// over a few tries: the scheduler delay the machine has now.
double wake_delay_ms(int cpu) {
  double worst = 0;
  std::thread([&] {
    pin_to(cpu);
    for (int i = 0; i < 20; ++i) {
      const Clock::time_point t = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      worst = std::max(worst, ms_since(t) - 1.0);
    }
  }).join();
  return worst;
}

// A holder preempted by a real-time waiter on its one processor: the waiter
// must give the processor back, or the holder never runs to let go (in
// practice it runs once the kernel throttles real-time threads, close to a
// second later; a call's audio threads did this to its start on two cores).
TEST(OsmSpin, RealTimeWaiterLetsAPreemptedHolderRun) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  bool allowed = false;
  std::thread([&] { allowed = real_time(pthread_self()); }).join();
  if (!allowed) GTEST_SKIP() << "this process may not schedule threads in real time";
  const double delay_ms = wake_delay_ms(cpu);

  int32_t lock = 0;
  std::atomic<bool> waiting{false}, done{false};
  uint32_t naps = 0;
  double waited_ms = -1;
  pthread_t waiter_handle{};
  std::atomic<bool> waiter_started{false};
  std::thread holder([&] {
    ASSERT_TRUE(pin_to(cpu));
    osm_spin_lock(&lock);
    std::thread waiter([&] {
      pin_to(cpu);
      real_time(pthread_self());  // from here on it preempts the holder
      waiting = true;
      const Clock::time_point t = Clock::now();
      naps = osm_spin_lock_contended(&lock);
      waited_ms = ms_since(t);
      osm_spin_unlock(&lock);
      done = true;
    });
    waiter_handle = waiter.native_handle();
    waiter_started = true;
    // The holder runs again only when the waiter leaves the processor.
    while (!waiting) std::this_thread::yield();
    osm_spin_unlock(&lock);
    waiter.join();
  });
  // A waiter that never lets go of the processor would keep the test from
  // ending: after 10 s it is put back to normal scheduling, and fails.
  const Clock::time_point start = Clock::now();
  while (!done && ms_since(start) < 10'000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!done && waiter_started) {
    sched_param p{};
    pthread_setschedparam(waiter_handle, SCHED_OTHER, &p);
  }
  holder.join();
  EXPECT_GT(naps, 0u) << "the holder was preempted, so the waiter had to sleep";
  // The holder needs one scheduler wake-up once the waiter naps; throttled
  // real time would cost 950 ms or more.
  const double bound_ms = 200.0 + 10.0 * delay_ms;
  EXPECT_LT(waited_ms, bound_ms) << "scheduler delay measured " << delay_ms << " ms";
  EXPECT_EQ(lock, 0);
}

}  // namespace
