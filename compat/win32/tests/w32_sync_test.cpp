// Events, waits and threads keep the Windows contracts the stream threads
// rely on: an auto-reset event wakes one wait and is consumed, the lowest
// signalled index wins, time-outs and closed handles give their answers.
#include "compat/win32/w32_sync.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace w32 {
namespace {

TEST(W32Sync, EventsAndWaits) {
  struct Case {
    const char* name;
    BOOL manual;
    int set_mask;  // which of the three events are set before the wait
    DWORD expect_first;
    DWORD expect_second;  // the same wait again at once
  };
  const Case cases[] = {
      {"auto-reset consumed", 0, 0b001, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual stays set", 1, 0b001, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"lowest index wins, one consumed", 0, 0b110, WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 2},
      {"none set times out", 0, 0b000, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h[3];
    for (int i = 0; i < 3; ++i) {
      h[i] = CreateEventA(nullptr, c.manual, 0, nullptr);
      ASSERT_NE(h[i], nullptr);
      if (c.set_mask & (1 << i)) {
        ASSERT_TRUE(SetEvent(h[i]));
      }
    }
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0, 0), c.expect_first);
    EXPECT_EQ(WaitForMultipleObjects(3, h, 0, 0), c.expect_second);
    for (HANDLE e : h) EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(W32Sync, WaitAllNeedsEveryObject) {
  HANDLE h[2] = {CreateEventA(nullptr, 0, 1, nullptr), CreateEventA(nullptr, 0, 0, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(2, h, 1, 0), WAIT_TIMEOUT);
  SetEvent(h[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, h, 1, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_TIMEOUT);  // both consumed
  CloseHandle(h[0]);
  CloseHandle(h[1]);
}

TEST(W32Sync, HandlesCloseOnceAndBadArgumentsFail) {
  HANDLE e = CreateEventA(nullptr, 0, 0, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, "named"), nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &e, 0, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(W32Sync, WaitWakesOnSetFromAnotherThreadAndTimesOut) {
  HANDLE e = CreateEventA(nullptr, 0, 0, nullptr);
  std::thread setter([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  setter.join();
  const DWORD before = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
  EXPECT_GE(timeGetTime() - before, 29u);
  CloseHandle(e);
}

// A blocked wait ends for any one of its objects, or for the last of a
// wait-all, and not for an object outside it; every waiter on a
// manual-reset event sees its set.
TEST(W32Sync, BlockedWaitsWakeForTheirOwnObjects) {
  struct Case {
    BOOL wait_all;
    std::vector<int> set;  // indexes set from another thread, in order
    DWORD expect;
  };
  const Case cases[] = {
      {0, {2}, WAIT_OBJECT_0 + 2},
      {0, {1}, WAIT_OBJECT_0 + 1},
      {1, {0, 1, 2}, WAIT_OBJECT_0},
      {1, {2, 0, 1}, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    HANDLE h[3] = {CreateEventA(nullptr, 0, 0, nullptr), CreateEventA(nullptr, 0, 0, nullptr),
                   CreateEventA(nullptr, 0, 0, nullptr)};
    HANDLE other = CreateEventA(nullptr, 0, 0, nullptr);
    std::thread setter([&] {
      for (int i : c.set) {
        SetEvent(other);  // outside the wait: does not end it
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SetEvent(h[i]);
      }
    });
    EXPECT_EQ(WaitForMultipleObjects(3, h, c.wait_all, 10000), c.expect);
    setter.join();
    // The wait consumed what it took: auto-reset events are clear again.
    for (int i : c.set) {
      if (c.wait_all || WAIT_OBJECT_0 + i == c.expect) { EXPECT_EQ(WaitForSingleObject(h[i], 0), WAIT_TIMEOUT); }
    }
    for (HANDLE e : h) CloseHandle(e);
    CloseHandle(other);
  }

  HANDLE manual = CreateEventA(nullptr, 1, 0, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(manual, 10000) == WAIT_OBJECT_0) woken.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  SetEvent(manual);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  CloseHandle(manual);
}

unsigned ThreadBody(void* arg) {
  static_cast<std::atomic<DWORD>*>(arg)->store(GetCurrentThreadId());
  _endthreadex(7);
  return 0;
}

TEST(W32Sync, ThreadHandleSignalsItsEndWithTheExitCode) {
  std::atomic<DWORD> ran{0};
  unsigned id = 0;
  auto h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadBody, &ran, 0, &id));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(_beginthreadex(nullptr, 0, &ThreadBody, &ran, 4 /* suspended */, nullptr), 0u);
}

// Whether this process may schedule a thread in real time at all.
bool RealTimeAllowed() {
  bool allowed = false;
  std::thread([&] {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
  }).join();
  return allowed;
}

TEST(W32Sync, SchedulerTasksNeedTheirPrivilege) {
  const bool allowed = RealTimeAllowed();
  std::thread([allowed] {
    DWORD index = 0;
    EXPECT_EQ(AvSetMmThreadCharacteristicsA("No Such Task", &index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_TASK_NAME);
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &index);
    if (!allowed) {
      EXPECT_EQ(task, nullptr);
      EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
      return;
    }
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL));
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(task));
  }).join();
  EXPECT_FALSE(AvSetMmThreadPriority(nullptr, AVRT_PRIORITY_CRITICAL));
}

}  // namespace
}  // namespace w32
