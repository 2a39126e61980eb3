/*
 * Runs real threads through creation, release, priority changes and id lookup, and compares the
 * results with the kernel and the captured log. Most tests hand the new thread a Ctx with two
 * semaphores: body reports in through one and then blocks on the other, so the test can look at a
 * thread known to be alive. The end of a thread shows only as a log line written on that thread,
 * so it is polled for with wait_for. Since a Ctx lives on the test's stack, its semaphores are
 * destroyed only after that line and a short grace time.
 */
#include "runtime/osm_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/osm_semaphore.h"
#include "runtime/osm_thread_int.h"
#include "runtime/tests/osm_test_log.h"

namespace {

struct Ctx {
  osm_semaphore_t* started;
  osm_semaphore_t* go;
  std::atomic<uint32_t> tid{0};
  std::atomic<int> ran{0};
};

// Stores tid and ran before it signals, so a test that has come back from waiting on started can
// read both.
int32_t body(void* arg) {
  auto* c = static_cast<Ctx*>(arg);
  c->tid = osm_thread_get_current_id();
  c->ran++;
  osm_semaphore_signal(c->started);
  osm_semaphore_wait(c->go);
  return 7;
}

// Gives up after 2000 sleeps of 1 ms, so a thread that never gets there costs a failure after some
// two seconds, not a hang.
bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST(OsmThread, RunsItsEntryAndLogsStartAndEnd) {
  LogCapture cap(5);
  Ctx c{osm_semaphore_create("started", 0), osm_semaphore_create("go", 0)};
  osm_thread_t* t = osm_thread_create("worker", body, &c, 5);
  ASSERT_NE(t, nullptr);
  // Without this wait c.tid could still be 0 when it is compared below.
  osm_semaphore_wait(c.started);
  EXPECT_EQ(osm_thread_get_id(t), c.tid.load());
  EXPECT_NE(osm_thread_get_id(t), osm_thread_get_current_id());
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(worker:%p) id:%u", static_cast<void*>(t), c.tid.load());
  EXPECT_TRUE(cap.Has("THREAD", want));
  EXPECT_TRUE(cap.Has("THREAD", "Start thread, label:worker"));
  osm_thread_release(t);  // the running thread keeps its own reference
  osm_semaphore_signal(c.go);
  EXPECT_TRUE(wait_for([&] { return cap.Has("THREAD", "End thread, label:worker"); }));
  EXPECT_EQ(c.ran, 1);
  // Give the thread a moment to drop its reference before the semaphores go.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  osm_semaphore_destroy(c.started);
  osm_semaphore_destroy(c.go);
}

TEST(OsmThread, OutOfRangeLogLevelsBecomeFour) {
  for (int level : {0, 9}) {
    LogCapture cap(4);
    Ctx c{osm_semaphore_create("s", 0), osm_semaphore_create("g", 0)};
    osm_thread_t* t = osm_thread_create("lvl", body, &c, level);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->log_level, 4);
    osm_semaphore_wait(c.started);
    osm_semaphore_signal(c.go);
    EXPECT_TRUE(wait_for([&] { return cap.Has("THREAD", "End thread, label:lvl"); }));
    // The field was checked above; this checks that the thread's own log lines use the corrected
    // level too.
    for (const auto& l : cap.Lines())
      if (l.tag == "THREAD") {
        EXPECT_EQ(l.level, 4);
      }
    osm_thread_release(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    osm_semaphore_destroy(c.started);
    osm_semaphore_destroy(c.go);
  }
}

// The release may come before, during or after the entry's run, so over 50 rounds a thread that
// relied on its creator's reference would have many chances to fail.
TEST(OsmThread, CreatorMayDropItsReferenceAtOnce) {
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    osm_thread_t* t = osm_thread_create(
        "quick", [](void* a) -> int32_t { static_cast<std::atomic<int>*>(a)->fetch_add(1); return 0; }, &done, 5);
    ASSERT_NE(t, nullptr);
    osm_thread_release(t);
  }
  EXPECT_TRUE(wait_for([&] { return done.load() == 50; }));
  // The last thread may still be on its way out after raising the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(OsmThread, MinPriorityIsTheIdleClass) {
  LogCapture cap;
  Ctx c{osm_semaphore_create("s", 0), osm_semaphore_create("g", 0)};
  osm_thread_t* t = osm_thread_create("prio", body, &c, 5);
  osm_semaphore_wait(c.started);
  // The thread is parked on go here, so its id still names a live kernel thread when the scheduler
  // is asked about it.
  EXPECT_TRUE(osm_thread_set_min_priority(t));
  EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(osm_thread_get_id(t))), SCHED_IDLE);
  EXPECT_TRUE(cap.Has("THREAD", "set thread min priority, label:prio"));
  // Raising needs privileges the test may not have: either outcome is reported.
  bool raised = osm_thread_set_max_priority(t);
  if (raised) {
    EXPECT_TRUE(cap.Has("THREAD", "set thread max priority, label:prio"));
    EXPECT_EQ(sched_getscheduler(static_cast<pid_t>(osm_thread_get_id(t))), SCHED_OTHER);
  } else {
    EXPECT_TRUE(cap.HasPart("Fail to set thread max priority, label(prio), error_code:"));
  }
  // A null thread gives false and an assertion line.
  EXPECT_FALSE(osm_thread_set_max_priority(nullptr));
  EXPECT_TRUE(HasAssert(cap, "osm_thread_set_max_priority", "Fail to set thread max priority, thread is null"));
  EXPECT_FALSE(osm_thread_set_min_priority(nullptr));
  osm_semaphore_signal(c.go);
  osm_thread_release(t);
  EXPECT_TRUE(wait_for([&] { return cap.Has("THREAD", "End thread, label:prio"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  osm_semaphore_destroy(c.started);
  osm_semaphore_destroy(c.go);
}

// The current id is the kernel's thread id of the caller, read again in a
// forked child (a new thread under a new id) even after the parent asked.
TEST(OsmThread, CurrentIdIsTheCallersKernelIdAlsoInAForkedChild) {
  // Asks the kernel directly, so the expected value cannot come from anything the runtime has
  // stored.
  const auto kernel_id = [] { return static_cast<uint32_t>(syscall(SYS_gettid)); };
  EXPECT_EQ(kernel_id(), osm_thread_get_current_id());
  // Asked twice, because a second call could be answered from a stored value.
  EXPECT_EQ(kernel_id(), osm_thread_get_current_id());
  uint32_t other = 0, other_kernel = 0;
  std::thread t([&] {
    other = osm_thread_get_current_id();
    other_kernel = kernel_id();
  });
  // The join also makes the plain variables written by the thread readable here.
  t.join();
  EXPECT_EQ(other_kernel, other);
  EXPECT_NE(osm_thread_get_current_id(), other);
  // The parent has asked for its id by now, and fork copies its memory, so a stored id would reach
  // the child as well.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The verdict travels as the exit status, and _exit keeps the child from running the rest of the
  // test program and its exit handlers.
  if (child == 0) _exit(osm_thread_get_current_id() == kernel_id() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the child saw its parent's thread id";
  EXPECT_EQ(kernel_id(), osm_thread_get_current_id());
}
