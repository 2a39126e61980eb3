/*
 * Drives task queues from a test thread through posting, delayed and repeating tasks, sync calls,
 * cancellation, shutdown and monitoring. Tasks are plain functions that get a pointer to a record
 * owned by the test, write their findings there and raise an atomic counter last; the test polls
 * that counter before it reads the plain fields. The fixture hooks a finaliser to the queue it
 * creates, and its stop step drops the reference and polls until that finaliser has run, which
 * keeps records on the test's stack valid for late callbacks. Where batching matters, a gate task
 * parks the loop while the test posts. Where exact times matter, the test clock is enabled before
 * the queue is created and is advanced by hand.
 */
#include "runtime/osm_taskqueue.h"

#include <gtest/gtest.h>

#include <dispatch/kdispatch_testclock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_spin.h"
#include "runtime/osm_taskqueue_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

// What the tasks of one test saw, filled from the queue's thread.
struct Record {
  // Guards the vectors below. The counters are atomic so that the test can poll them without
  // taking the lock.
  std::mutex mu;
  std::vector<int> order;
  std::vector<int64_t> times;
  std::vector<uint32_t> tids;
  // Raised after the vectors have been filled, so a test that has seen the expected count, with no
  // further run due, may read them without the mutex.
  std::atomic<int> runs{0};
  std::atomic<int> cancels{0};
  std::atomic<int> finals{0};
  // Written before cancels is raised, and final_tid before finals, so each id can be read once its
  // counter has moved.
  uint32_t cancel_tid = 0;
  uint32_t final_tid = 0;
  osm_taskqueue_t* q = nullptr;
};

// Argument of record_step, one per posted task. The queue holds a raw pointer to it, so it must
// keep its address until the task has run.
struct Step {
  Record* rec;
  int id;
  std::atomic<int>* iteration;  // optional: the iteration counter at run time
  // Keeps its initial value when iteration is null.
  int seen_iteration;
};

// Logs the step's id and the running thread, then raises the shared run count as the last action,
// because the waiting test goes on as soon as the count is right.
void record_step(void* p) {
  auto* s = static_cast<Step*>(p);
  std::lock_guard<std::mutex> g(s->rec->mu);
  s->rec->order.push_back(s->id);
  s->rec->tids.push_back(osm_thread_get_current_id());
  if (s->iteration) s->seen_iteration = s->iteration->load();
  s->rec->runs++;
}

// Body for timer tasks. One Record serves every run, so times grows by one entry per run, and
// under the test clock these entries can be compared exactly.
void record_run(void* p) {
  auto* r = static_cast<Record*>(p);
  std::lock_guard<std::mutex> g(r->mu);
  r->times.push_back(osm_time_get_mono_ns());
  r->tids.push_back(osm_thread_get_current_id());
  r->runs++;
}

void record_cancel(void* p) {
  auto* r = static_cast<Record*>(p);
  r->cancel_tid = osm_thread_get_current_id();
  r->cancels++;
}

void record_final(void* p) {
  auto* r = static_cast<Record*>(p);
  r->final_tid = osm_thread_get_current_id();
  r->finals++;
}

void count_iteration(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }

// Finalisation of a queue, observed by the test.
struct Finalised {
  std::atomic<int> user{0};
  std::atomic<int> context{0};
  std::atomic<int> order{0};  // 1 = user-data finaliser ran before the finaliser
  // Written before context is raised, so it is valid once Stop has returned.
  uint32_t tid = 0;
};

void on_user_final(void* p) {
  auto* f = static_cast<Finalised*>(p);
  f->user++;
}

// Raises context last, since the waiting test reads order and tid as soon as it sees 1. The order
// flag stays 0 unless the user-data finaliser has run exactly once by this point.
void on_final(void* p) {
  auto* f = static_cast<Finalised*>(p);
  if (f->user.load() == 1) f->order = 1;
  f->tid = osm_thread_get_current_id();
  f->context++;
}

// Holds the loop inside a task until opened, so that what is posted
// meanwhile is taken in one batch.
struct Gate {
  // Set from inside the task. Waiting for it before posting proves that the loop has already taken
  // the gate task, so later posts have to wait for the next batch.
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  // Occupies the queue's thread until open is set. A test must open the gate before it waits for
  // another task, or that wait cannot succeed.
  static void Hold(void* p) {
    auto* g = static_cast<Gate*>(p);
    g->entered = true;
    while (!g->open.load()) std::this_thread::yield();
  }
};

// Ties a queue's lifetime to the test: Make wires the finalisers to fin_, Stop waits for them, and
// TearDown restores the clock and looks for leaks.
class OsmTaskqueue : public ::testing::Test {
 protected:
  // Returns the queue with one reference that the test has to give up, normally through Stop. The
  // finaliser is attached here, before a test can release the queue, since Stop would otherwise
  // wait in vain.
  osm_taskqueue_t* Make(const char* name, int32_t type = OSM_TASKQUEUE_TYPE_THREAD,
                        int32_t prio = OSM_TASKQUEUE_PRIO_DEFAULT) {
    osm_init();
    osm_taskqueue_t* q = osm_taskqueue_create(nullptr, name, type, prio);
    if (q) {
      osm_taskqueue_set_context(q, &fin_);
      osm_taskqueue_set_finalizer(q, on_final);
    }
    return q;
  }
  // Drops the test's reference and waits until the queue has finalised.
  void Stop(osm_taskqueue_t* q) {
    // May drop the last reference, so q must not be touched after this call.
    osm_taskqueue_release(q);
    EXPECT_TRUE(WaitFor([&] { return fin_.context.load() == 1; }, 30000));
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early but TearDown still runs, so the test clock cannot
    // leak into the next test.
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
#ifdef OSM_TEST_ASAN
    // Work queues finish on dispatch threads shortly after their last task.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The recoverable check returns nonzero on a leak and lets the process go on, so the leak is
    // reported against the test that caused it.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  // Fresh for each test, as GoogleTest builds a new fixture object. A test that makes several
  // queues must set context back to 0 in between, or Stop would see the earlier queue's 1 and
  // return at once.
  Finalised fin_;
};

}  // namespace

TEST_F(OsmTaskqueue, PostedTasksRunInOrderWithinOneIteration) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-order");
  ASSERT_NE(q, nullptr);
  char want[160];
  snprintf(want, sizeof(want), "Create Completed(tq-order:%p) taskqueue_type(THREAD) prio(DEFAULT) zone(null-zone)",
           static_cast<void*>(q));
  EXPECT_TRUE(cap.Has("TASK_QUEUE", want));
  // A timer task with an interval of 1 ns runs once per loop iteration and counts them.
  std::atomic<int> iteration{0};
  // The repeat count of -1 keeps the timer going until it is cancelled. The returned node carries
  // a reference of the caller's own, given up at the end of the test.
  osm_tasknode_t* counter =
      _osm_taskqueue_add_sched_task(q, "iter", count_iteration, 1, 0, -1, nullptr, nullptr, &iteration);
  ASSERT_NE(counter, nullptr);
  ASSERT_TRUE(WaitFor([&] { return iteration.load() > 2; }));
  // Hold the loop inside a task while the ten are posted.
  Gate gate;
  ASSERT_TRUE(osm_taskqueue_async(q, Gate::Hold, &gate));
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  Record rec;
  // Sized before the first post: the queue keeps pointers to the elements, and a growing vector
  // would move them.
  std::vector<Step> steps(10);
  for (int i = 0; i < 10; ++i) {
    steps[i] = {&rec, i, &iteration, -1};
    ASSERT_TRUE(osm_taskqueue_async(q, record_step, &steps[i]));
  }
  gate.open = true;
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 10; }));
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The counter moves once per pass, so equal values mean that the ten ran in a single pass. Had
  // the batch been split, the later steps would have read a higher number.
  for (const auto& s : steps) EXPECT_EQ(s.seen_iteration, steps[0].seen_iteration);
  for (uint32_t tid : rec.tids) EXPECT_EQ(tid, q->tid);
  // Cancelling ends the schedule and releasing gives up the caller's reference; one does not
  // replace the other.
  _osm_taskqueue_cancel_sched_task(q, counter);
  osm_taskqueue_release_sched_task(q, counter);
  Stop(q);
}

// Carries input and results of a sync call. The fields need no atomics, because the caller reads
// them after the call has returned.
struct SyncCall {
  osm_taskqueue_t* q;
  int in;
  int out;
  uint32_t tid;
  bool current;
  bool inner_ran;
  bool inner_ok;
};

TEST_F(OsmTaskqueue, SyncReturnsTheTaskResult) {
  osm_taskqueue_t* q = Make("tq-sync");
  ASSERT_NE(q, nullptr);
  SyncCall c{q, 21, 0, 0, false, false, false};
  // The call comes from a third thread, neither the queue's nor the test's. Joining it makes the
  // results in c readable here: 21 goes in and 42 comes out.
  std::thread other([&] {
    EXPECT_TRUE(osm_taskqueue_sync(
        q,
        [](void* p) {
          auto* c = static_cast<SyncCall*>(p);
          c->out = c->in * 2;
          c->tid = osm_thread_get_current_id();
          c->current = osm_taskqueue_compare_current(c->q);
          // A sync call from the queue's own thread runs at once.
          c->inner_ok = osm_taskqueue_sync(c->q, [](void* p) { static_cast<SyncCall*>(p)->inner_ran = true; }, c);
        },
        &c));
  });
  other.join();
  EXPECT_EQ(c.out, 42);
  EXPECT_EQ(c.tid, q->tid);
  EXPECT_TRUE(c.current);
  EXPECT_TRUE(c.inner_ok);
  EXPECT_TRUE(c.inner_ran);
  // The test's own thread is not the queue's, so the comparison that was true inside the task is
  // false here.
  EXPECT_FALSE(osm_taskqueue_compare_current(q));
  EXPECT_EQ(q->pending, 0);
  Stop(q);
}

// Uses the real clock, so it checks a span instead of exact times.
TEST_F(OsmTaskqueue, DelayedTaskFiresNearItsTime) {
  osm_taskqueue_t* q = Make("tq-after");
  ASSERT_NE(q, nullptr);
  struct Timed {
    std::atomic<int64_t> ran{0};
  };
  for (int64_t delay : {int64_t{0}, 3 * kMs}) {
    SCOPED_TRACE(delay);
    Timed t;
    // Taken before the post, so the measured time includes the cost of posting and cannot come out
    // too short because of it.
    const int64_t posted = osm_time_get_mono_ns();
    ASSERT_TRUE(osm_taskqueue_after(
        q, [](void* p) { static_cast<Timed*>(p)->ran = osm_time_get_mono_ns(); }, &t, delay));
    ASSERT_TRUE(WaitFor([&] { return t.ran.load() != 0; }));
    // For the 3 ms case the accepted span runs from 2.5 ms up to but not including 103 ms. For a
    // delay of 0 the lower limit is -0.5 ms.
    const int64_t late = t.ran.load() - posted;
    // Due tasks may run up to 0.499 ms early; the upper bound is generous for loaded machines.
    EXPECT_GE(late, delay - 500000);
    EXPECT_LT(late, delay + 100 * kMs);
  }
  Stop(q);
}

TEST_F(OsmTaskqueue, ScheduleRunsItsCountThenFinalises) {
  // Must come before the queue is created, so that t0 and the times seen by the loop are from the
  // same clock.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-sched");
  ASSERT_NE(q, nullptr);
  Record rec;
  const int64_t t0 = osm_time_get_mono_ns();
  osm_tasknode_t* node =
      _osm_taskqueue_add_sched_task(q, "three", record_run, 10 * kMs, 0, 3, record_cancel, record_final, &rec);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(cap.Has("TASK_QUEUE",
                      "Add schedule task(three:THREAD) interval_time : 10 ms, start_after_time : 0 ms, repeat_num = 3"));
  // With a start delay of 0 the first run needs no advance of the clock, so it is stamped t0
  // itself.
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 1; }));
  // Passes 2 and 3 bring the second and third run; pass 4 moves the clock once more to show that
  // no fourth follows. Waiting for each run before the next advance is what makes the stamps
  // exactly t0 + 10 ms and t0 + 20 ms.
  for (int i = 2; i <= 4; ++i) {
    kdispatch_testclock_advance(10 * kMs);
    if (i <= 3) {
      ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == i; }));
    }
  }
  // The node leaves the queue after its last run; the finaliser waits for the caller's reference.
  // The loop thread changes the count atomically: it is read the same way.
  ASSERT_TRUE(WaitFor([&] { return std::atomic_ref<int32_t>(q->pending).load() == 0; }));
  EXPECT_EQ(rec.runs.load(), 3);
  EXPECT_EQ(rec.times, (std::vector<int64_t>{t0, t0 + 10 * kMs, t0 + 20 * kMs}));
  EXPECT_EQ(rec.finals.load(), 0);
  // This is the last reference, so the finaliser runs inside the call and the next line can check
  // it without waiting.
  osm_taskqueue_release_sched_task(q, node);
  EXPECT_EQ(rec.finals.load(), 1);
  // Using up the repeat count is not a cancellation, so the cancel callback stays silent.
  EXPECT_EQ(rec.cancels.load(), 0);
  Stop(q);
}

TEST_F(OsmTaskqueue, LateLoopCatchesUpOneRunPerIteration) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  osm_taskqueue_t* q = Make("tq-catch");
  ASSERT_NE(q, nullptr);
  Record rec;
  osm_tasknode_t* node = _osm_taskqueue_add_sched_task(q, "tick", record_run, 10 * kMs, 0, -1, nullptr, nullptr, &rec);
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 1; }));
  // Jumps past three due times at once. The first run was at +0, so +10, +20 and +30 ms are
  // overdue and +40 ms is not.
  kdispatch_testclock_advance(35 * kMs);
  // Runs due at +10, +20 and +30 ms all come, on consecutive passes.
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 4; }));
  // The loop moves the node's due time after the run returns; a task run on
  // the queue after that pass is the point from which the test may read it.
  ASSERT_TRUE(osm_taskqueue_sync(q, [](void*) {}, nullptr));
  EXPECT_EQ(rec.runs.load(), 4);
  // Due times advance along the original grid, not from the moment of the late run: the next is
  // first run + 40 ms, where counting from the late pass would give 35 + 10 = 45 ms.
  EXPECT_EQ(node->due, rec.times[0] + 40 * kMs);
  _osm_taskqueue_cancel_sched_task(q, node);
  osm_taskqueue_release_sched_task(q, node);
  Stop(q);
}

// Covers a timer without end that is stopped from outside the queue, including what happens to the
// node while the caller still holds it.
TEST_F(OsmTaskqueue, CancelRunsTheCallbackOnceOnTheQueue) {
  osm_taskqueue_t* q = Make("tq-cancel");
  ASSERT_NE(q, nullptr);
  Record rec;
  osm_tasknode_t* node =
      _osm_taskqueue_add_sched_task(q, "forever", record_run, kMs, 0, -1, record_cancel, record_final, &rec);
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() >= 2; }));
  _osm_taskqueue_cancel_sched_task(q, node);
  // A repeated cancel must not bring a second callback; the count is checked again after the pause
  // below.
  _osm_taskqueue_cancel_sched_task(q, node);
  ASSERT_TRUE(WaitFor([&] { return rec.cancels.load() == 1; }));
  // Sampled after the cancel callback was seen, so no run may follow. The 15 ms pause spans about
  // fifteen intervals of 1 ms, enough for a timer that is still alive to show itself.
  const int runs = rec.runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  EXPECT_EQ(rec.runs.load(), runs);
  EXPECT_EQ(rec.cancels.load(), 1);
  EXPECT_EQ(rec.cancel_tid, q->tid);
  // Cancelling takes the node off the queue but does not finalise it while the caller's reference
  // remains.
  EXPECT_EQ(rec.finals.load(), 0);
  osm_taskqueue_release_sched_task(q, node);
  EXPECT_EQ(rec.finals.load(), 1);
  Stop(q);
}

// Releases a queue that still has both posted tasks and timers waiting. Posted tasks must run
// before the end, while timers that are not yet due are cancelled without a run.
TEST_F(OsmTaskqueue, StopRunsPostedTasksAndReleasesTimers) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-stop");
  ASSERT_NE(q, nullptr);
  Record sched, after, kept;
  Gate gate;
  // Keeps the loop busy so that everything below is still waiting when the queue is released.
  ASSERT_TRUE(osm_taskqueue_async(q, Gate::Hold, &gate));
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  osm_tasknode_t* node =
      _osm_taskqueue_add_sched_task(q, "later", record_run, kMs, 1000 * kMs, -1, record_cancel, record_final, &sched);
  // From here on the queue alone keeps this node, so its finaliser has to run during shutdown. The
  // node named held differs in just this point.
  osm_taskqueue_release_sched_task(q, node);
  // This caller keeps its node past the queue's end.
  osm_tasknode_t* held =
      _osm_taskqueue_add_sched_task(q, "held", record_run, kMs, 1000 * kMs, 2, record_cancel, record_final, &kept);
  ASSERT_TRUE(osm_taskqueue_after(q, record_run, &after, 1000 * kMs));
  Record posted;
  std::vector<Step> steps(5);
  for (int i = 0; i < 5; ++i) {
    steps[i] = {&posted, i, nullptr, 0};
    ASSERT_TRUE(osm_taskqueue_async(q, record_step, &steps[i]));
  }
  // Comes before the gate opens, so the loop returns from the gate task to a queue that is already
  // released and still has work.
  osm_taskqueue_release(q);
  gate.open = true;
  // Repeats the wait from Stop without calling it, because the test's reference is already gone
  // and must not be dropped twice.
  ASSERT_TRUE(WaitFor([&] { return fin_.context.load() == 1; }));
  EXPECT_EQ(posted.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(sched.runs.load(), 0);
  EXPECT_EQ(sched.cancels.load(), 1);
  EXPECT_EQ(sched.finals.load(), 1);
  EXPECT_EQ(after.runs.load(), 0);
  EXPECT_EQ(kept.cancels.load(), 1);
  // The node was cancelled with the queue, yet the caller's reference keeps it from being
  // finalised until the release below, after the queue's end.
  EXPECT_EQ(kept.finals.load(), 0);
  EXPECT_TRUE(cap.HasPart("TaskQueue thread stop (label=tq-stop), had run all tasks that remain(num="));
  osm_taskqueue_release_sched_task(q, held);
  EXPECT_EQ(kept.finals.load(), 1);
}

// Puts nodes of the wrong kind straight into the queue's two lists and checks that the loop
// reports them, does not run them and still counts them off.
TEST_F(OsmTaskqueue, InvalidNodesAreSkippedAndTheLoopGoesOn) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-invalid");
  ASSERT_NE(q, nullptr);
  Record rec;
  Gate gate;
  ASSERT_TRUE(osm_taskqueue_async(q, Gate::Hold, &gate));
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  Step first{&rec, 1, nullptr, 0}, last{&rec, 2, nullptr, 0};
  ASSERT_TRUE(osm_taskqueue_async(q, record_step, &first));
  // A scheduled node among the posted tasks, and a plain node among the timers.
  osm_tasknode_t* wrong_posted = osm_tasknode_create(q->task_pool, "bad-posted", record_run, &rec, q);
  // This flag marks the node as scheduled, which makes it wrong for the list of posted tasks.
  wrong_posted->scheduled = 1;
  osm_tasknode_t* wrong_timer = osm_tasknode_create(q->task_pool, "bad-timer", record_run, &rec, q);
  // The lists are shared with the loop's thread, so they are changed under the queue's lock.
  osm_spin_lock(&q->lock);
  _osm_tasknode_append_node(wrong_posted, &q->posted_tasks);
  _osm_tasknode_append_node(wrong_timer, &q->timer_tasks);
  osm_spin_unlock(&q->lock);
  // The posting calls were bypassed, so the count has to be raised by hand for the two nodes. The
  // loop is parked in the gate and does not change it meanwhile.
  q->pending += 2;
  // The test gives up its own references before the loop has met the nodes, so it must not use
  // either pointer afterwards.
  osm_obj_release_default(wrong_posted);
  osm_obj_release_default(wrong_timer);
  ASSERT_TRUE(osm_taskqueue_async(q, record_step, &last));
  gate.open = true;
  ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 2; }));
  EXPECT_EQ(rec.order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(HasAssert(cap, "_taskqueue_run_loop_custom_task", "Invalid Custom Task"));
  EXPECT_TRUE(HasAssert(cap, "taskqueue_run_timers", "Invalid Timer Task"));
  // The loop still serves.
  Step again{&rec, 3, nullptr, 0};
  ASSERT_TRUE(osm_taskqueue_sync(q, record_step, &again));
  // The bad nodes would raise this same counter through record_run, so 3 also shows that neither
  // of them ran.
  EXPECT_EQ(rec.runs.load(), 3);
  // Reaches 0 only if the two skipped nodes were subtracted as well.
  EXPECT_EQ(q->pending, 0);
  Stop(q);
}

TEST_F(OsmTaskqueue, UserDataAndFinalisersRunOnceOnTheQueue) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-user");
  ASSERT_NE(q, nullptr);
  int other = 0;
  // The first user data stays for the life of the queue: the second set is refused, even with
  // another pointer, and the getter goes on returning the first.
  EXPECT_TRUE(osm_taskqueue_set_user_data(q, &fin_, on_user_final));
  EXPECT_FALSE(osm_taskqueue_set_user_data(q, &other, nullptr));
  EXPECT_EQ(osm_taskqueue_get_user_data(q), &fin_);
  char want[96];
  snprintf(want, sizeof(want), "User data(%p) set on TaskQueue[tq-user]", static_cast<void*>(&fin_));
  EXPECT_TRUE(cap.Has("TASK_QUEUE", want));
  EXPECT_TRUE(cap.Has("TASK_QUEUE", "Already user data set on TaskQueue[tq-user]"));
  // Copied now because q may not be read after Stop.
  const uint32_t tid = q->tid;
  Stop(q);
  EXPECT_EQ(fin_.user.load(), 1);
  EXPECT_EQ(fin_.order.load(), 1);
  EXPECT_EQ(fin_.tid, tid);
}

// The fields start at the opposite of what is expected, so a callback that did not run cannot pass
// for three refused posts.
struct DeadPost {
  osm_taskqueue_t* q;
  bool async_ok = true;
  bool sync_ok = true;
  // A non-null marker that is compared with nullptr and not dereferenced.
  osm_tasknode_t* node = reinterpret_cast<osm_tasknode_t*>(1);
};

TEST_F(OsmTaskqueue, PostingToAReleasedQueueFails) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-dead");
  ASSERT_NE(q, nullptr);
  // The finaliser runs after the count reached 0, while the record is still there.
  static DeadPost dead;
  dead.q = q;
  // Posts from within the user-data finaliser. The queue's own finaliser comes after it, so when
  // Stop returns the results are complete.
  osm_taskqueue_set_user_data(q, &dead, [](void* p) {
    auto* d = static_cast<DeadPost*>(p);
    // The null argument does no harm as long as the post is refused, since record_run would
    // dereference it.
    d->async_ok = osm_taskqueue_async(d->q, record_run, nullptr);
    d->sync_ok = osm_taskqueue_sync(d->q, record_run, nullptr);
    d->node = _osm_taskqueue_add_sched_task(d->q, "x", record_run, 1, 1, 1, nullptr, nullptr, nullptr);
  });
  Stop(q);
  EXPECT_FALSE(dead.async_ok);
  EXPECT_FALSE(dead.sync_ok);
  EXPECT_EQ(dead.node, nullptr);
  char want[64];
  snprintf(want, sizeof(want), "TaskQueue(%p) is already released", static_cast<void*>(q));
  EXPECT_TRUE(cap.Has("TASK_QUEUE", want));
}

TEST_F(OsmTaskqueue, LongIterationIsReported) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-long");
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(osm_taskqueue_sync(
      q, [](void*) { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }, nullptr));
  // Polled, because the sync call can return before the loop has finished the pass and written its
  // line.
  ASSERT_TRUE(WaitFor([&] { return cap.HasPart("Too long iteration, wait : 0 ms, elapsed this iteration: "); }));
  Stop(q);
}

// Produces a burst of six tasks, moves the test clock beyond ten seconds and compares the logged
// figures with the queue's own fields.
TEST_F(OsmTaskqueue, MonitoringReportsTenSecondWindows) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-mon");
  ASSERT_NE(q, nullptr);
  auto settle = [&] {
    // The second sync runs in an iteration that began after the first returned.
    osm_taskqueue_sync(q, [](void*) {}, nullptr);
    osm_taskqueue_sync(q, [](void*) {}, nullptr);
  };
  settle();
  Gate gate;
  ASSERT_TRUE(osm_taskqueue_async(q, Gate::Hold, &gate));
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
  Record rec;
  std::vector<Step> steps(6);
  for (int i = 0; i < 6; ++i) {
    steps[i] = {&rec, i, nullptr, 0};
    osm_taskqueue_async(q, record_step, &steps[i]);
  }
  gate.open = true;
  settle();
  EXPECT_EQ(q->mon_last_report, 0);
  // Eleven steps of one second pass the ten-second mark. Settling after each step makes the loop
  // go round and notice the new time.
  for (int s = 0; s < 11; ++s) {
    kdispatch_testclock_advance(1000 * kMs);
    settle();
  }
  ASSERT_NE(q->mon_last_report, 0);
  EXPECT_GE(q->mon_win_end - q->mon_win_start, 10000 * kMs);
  // The burst ran in one iteration, perhaps with the tasks around it.
  EXPECT_GE(q->mon_win_max_per_iter, 6);
  // At most the six steps, the gate task and the two sync tasks of settle can share the pass: 6 +
  // 1 + 2 = 9.
  EXPECT_LE(q->mon_win_max_per_iter, 9);
  // Only one window has been reported so far, so its peak is also the peak of the queue's whole
  // life.
  EXPECT_EQ(q->mon_max_per_iter, q->mon_win_max_per_iter);
  // The test clock stands still during the burst, so its tasks fall into the same second and the
  // rate per second cannot be below the count per pass.
  EXPECT_GE(q->mon_win_max_per_sec, q->mon_win_max_per_iter);
  char want[64];
  snprintf(want, sizeof(want), "Mon period %d,%lld,%dtps,", q->mon_win_max_per_iter,
           static_cast<long long>(q->mon_win_max_per_iter_at), q->mon_win_max_per_sec);
  EXPECT_TRUE(cap.HasPart(want)) << want;
  snprintf(want, sizeof(want), "Mon entire %d,%lld,%dtps,", q->mon_max_per_iter,
           static_cast<long long>(q->mon_max_per_iter_at), q->mon_max_per_sec);
  EXPECT_TRUE(cap.HasPart(want)) << want;
  Stop(q);
}

TEST_F(OsmTaskqueue, PrioritiesMapToThreadScheduling) {
  struct PrioCase {
    int32_t prio;
    const char* ok;
    const char* failed;
  };
  static const PrioCase kCases[] = {
      {OSM_TASKQUEUE_PRIO_HIGH, "Set max priority for task queue tq-prio",
       "Failed to set max priority for task queue tq-prio"},
      {OSM_TASKQUEUE_PRIO_LOW, "Set min priority for task queue tq-prio",
       "Failed to set min priority for task queue tq-prio"},
  };
  for (const auto& c : kCases) {
    LogCapture cap;
    // Each pass makes its own queue, and a leftover 1 would let Stop return before the new queue
    // has finalised.
    fin_.context = 0;
    osm_taskqueue_t* q = Make("tq-prio", OSM_TASKQUEUE_TYPE_THREAD, c.prio);
    ASSERT_NE(q, nullptr);
    // Whether a thread may change its priority depends on the rights of the process, so either
    // message is accepted. The stored priority must be the requested one in both cases.
    EXPECT_TRUE(cap.Has("TASK_QUEUE", c.ok) || cap.Has("TASK_QUEUE", c.failed)) << c.prio;
    EXPECT_EQ(osm_taskqueue_get_prio(q), c.prio);
    Stop(q);
  }
}

TEST_F(OsmTaskqueue, Names) {
  struct NameCase {
    int32_t v;
    const char* prio;
    const char* type;
  };
  // Each number is looked up both as a priority and as a type. Thus 2 is a valid priority but no
  // type, 3 still has a name among the priorities, and -1 is undefined in both.
  static const NameCase kNames[] = {{0, "LOW", "THREAD"},
                                    {1, "DEFAULT", "WORKQUEUE"},
                                    {2, "HIGH", "undef-queue-type"},
                                    {3, "COUNT", "undef-queue-type"},
                                    {-1, "undef-queue-prio", "undef-queue-type"}};
  for (const auto& c : kNames) {
    EXPECT_STREQ(osm_taskqueue_prio_to_str(c.v), c.prio);
    EXPECT_STREQ(osm_taskqueue_type_to_str(c.v), c.type);
  }
  EXPECT_STREQ(osm_taskqueue_get_label(nullptr), "null");
}

TEST_F(OsmTaskqueue, NullQueueIsAnAssertion) {
  LogCapture cap;
  EXPECT_FALSE(osm_taskqueue_async(nullptr, record_run, nullptr));
  EXPECT_FALSE(osm_taskqueue_after(nullptr, record_run, nullptr, 1));
  EXPECT_FALSE(osm_taskqueue_sync(nullptr, record_run, nullptr));
  EXPECT_EQ(_osm_taskqueue_add_sched_task(nullptr, "x", record_run, 1, 1, 1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_FALSE(osm_taskqueue_compare_current(nullptr));
  EXPECT_EQ(osm_taskqueue_get_ova_pool(nullptr), nullptr);
  EXPECT_EQ(osm_taskqueue_get_task_pool(nullptr), nullptr);
  EXPECT_EQ(osm_taskqueue_get_user_data(nullptr), nullptr);
  EXPECT_FALSE(osm_taskqueue_set_user_data(nullptr, nullptr, nullptr));
  osm_taskqueue_set_context(nullptr, nullptr);
  osm_taskqueue_set_finalizer(nullptr, nullptr);
  // Each call has to report under its own function name, so a missing check in one is not hidden
  // by the message of another.
  for (const char* f : {"osm_taskqueue_async", "osm_taskqueue_after", "osm_taskqueue_sync",
                        "_osm_taskqueue_add_sched_task", "osm_taskqueue_compare_current", "osm_taskqueue_get_ova_pool",
                        "osm_taskqueue_get_task_pool", "osm_taskqueue_get_user_data", "osm_taskqueue_set_user_data",
                        "osm_taskqueue_set_context", "osm_taskqueue_set_finalizer"})
    EXPECT_TRUE(HasAssert(cap, f, "TaskQueue is NULL")) << f;
  _osm_taskqueue_cancel_sched_task(nullptr, nullptr);
  EXPECT_TRUE(HasAssert(cap, "_osm_taskqueue_cancel_sched_task", "Invalid Parameter"));
}

// A queue of an unknown type can be created but runs nothing. The results differ by call: async
// and after return true, sync returns false and the schedule call returns null.
TEST_F(OsmTaskqueue, OtherQueueTypesPostNothing) {
  LogCapture cap;
  osm_taskqueue_t* q = Make("tq-odd", 7);
  ASSERT_NE(q, nullptr);
  Record rec;
  EXPECT_TRUE(osm_taskqueue_async(q, record_run, &rec));
  EXPECT_TRUE(osm_taskqueue_after(q, record_run, &rec, 0));
  EXPECT_FALSE(osm_taskqueue_sync(q, record_run, &rec));
  EXPECT_TRUE(cap.Has("TASK_QUEUE", "Invalid queue_type = 7"));
  EXPECT_EQ(_osm_taskqueue_add_sched_task(q, "x", record_run, 1, 1, 1, record_cancel, record_final, &rec), nullptr);
  EXPECT_TRUE(cap.Has("TASK_QUEUE", "Can not reach this line(Invalid TaskQueue Type:undef-queue-type)"));
  // True although this is the test's thread, unlike on a THREAD queue.
  EXPECT_TRUE(osm_taskqueue_compare_current(q));
  EXPECT_EQ(rec.runs.load() + rec.finals.load() + rec.cancels.load(), 0);
  // Its release finalises and frees it at once.
  Stop(q);
}

// Posters on several threads at once: nothing is lost, each poster's tasks
// run in its own order, one at a time, and the count of pending tasks
// returns to 0.
TEST_F(OsmTaskqueue, ConcurrentPostersKeepTheirOrder) {
  osm_taskqueue_t* q = Make("tq-posters");
  ASSERT_NE(q, nullptr);
  constexpr int kPosters = 4;
  constexpr int kEach = 5000;
  // The plain members are touched by the tasks alone while these run, one at a time; the test
  // reads them after the closing sync call.
  struct Seen {
    int next[kPosters] = {};
    int out_of_order = 0;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> total{0};
  } seen;
  struct Post {
    Seen* seen;
    int poster;
    int seq;
  };
  // Allocated in full before the threads start. Each poster writes its own row, so the rows need
  // no lock and the posted pointers stay valid.
  std::vector<std::vector<Post>> posts(kPosters, std::vector<Post>(kEach));
  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    // The index p is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, p] {
      // With 5000 posts the pause below comes six times per poster, at i = 0, 997, 1994, 2991,
      // 3988 and 4985.
      for (int i = 0; i < kEach; ++i) {
        posts[p][i] = {&seen, p, i};
        ASSERT_TRUE(osm_taskqueue_async(
            q,
            [](void* arg) {
              auto* post = static_cast<Post*>(arg);
              Seen* s = post->seen;
              // The old value is nonzero only if another task is between its two updates of
              // running, which would mean that two tasks overlap.
              if (s->running.fetch_add(1) != 0) s->overlaps++;
              if (s->next[post->poster] != post->seq) s->out_of_order++;
              // Set from the sequence number that arrived, so one gap counts once: with 3 expected
              // and 4 arriving, the error count rises by one and 5 is expected next.
              s->next[post->poster] = post->seq + 1;
              s->running.fetch_sub(1);
              s->total++;
            },
            &posts[p][i]));
        // Now and then a pause long enough for the loop to fall asleep.
        if (i % 997 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(WaitFor([&] { return seen.total.load() == kPosters * kEach; }));
  // The last task raises total before it has returned to the loop. A sync call posted behind it
  // gives the loop time to finish with it before the pending count is read.
  ASSERT_TRUE(osm_taskqueue_sync(q, [](void*) {}, nullptr));
  EXPECT_EQ(seen.out_of_order, 0);
  EXPECT_EQ(seen.overlaps.load(), 0);
  EXPECT_EQ(q->pending, 0);
  Stop(q);
}

// A node kept in the caller's own record: it runs in posting order with the
// pool's nodes, and only then is handed back (done may free the record).
struct EmbeddedTask {
  // Belongs to the caller, so the record must not be freed before the done callback has been
  // called for it.
  osm_tasknode_t node;
  Record* rec;
  int id;
  // Lives outside the record because done deletes that. It is 0 until the hand-back, then 2 if the
  // node's task had run by then and 1 if not.
  std::atomic<int>* done_after_run;
};

TEST_F(OsmTaskqueue, EmbeddedNodesRunInOrderAndAreHandedBackAfterTheRun) {
  for (int32_t type : {OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_TYPE_WORKQUEUE}) {
    SCOPED_TRACE(type);
    fin_.context = 0;
    osm_taskqueue_t* q = Make("tq-embed", type);
    ASSERT_NE(q, nullptr);
    Record rec;
    std::atomic<int> handed_back{0};
    Step first{&rec, 1, nullptr, 0}, last{&rec, 3, nullptr, 0};
    ASSERT_TRUE(osm_taskqueue_async(q, record_step, &first));
    // Owned by the done callback once the post succeeds; the test must not use the pointer after
    // that.
    auto* mine = new EmbeddedTask{{}, &rec, 2, &handed_back};
    ASSERT_TRUE(osm_taskqueue_async_node(
        q, &mine->node,
        [](void* p) {
          auto* t = static_cast<EmbeddedTask*>(p);
          std::lock_guard<std::mutex> g(t->rec->mu);
          t->rec->order.push_back(t->id);
          t->rec->runs++;
        },
        mine,
        [](void* p) {
          auto* t = static_cast<EmbeddedTask*>(p);
          // Two runs must have been counted by now, the first step and this node's own. The result
          // is stored before the delete, since the pointer to it is in the record.
          t->done_after_run->store(t->rec->runs.load() >= 2 ? 2 : 1);
          delete t;
        }));
    ASSERT_TRUE(osm_taskqueue_async(q, record_step, &last));
    // Both conditions are needed: the third run says nothing certain about whether done has
    // finished writing.
    ASSERT_TRUE(WaitFor([&] { return rec.runs.load() == 3 && handed_back.load() != 0; }));
    EXPECT_EQ(rec.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(handed_back.load(), 2);
    Stop(q);
  }
  LogCapture cap;
  osm_tasknode_t node;
  EXPECT_FALSE(osm_taskqueue_async_node(nullptr, &node, record_run, nullptr, nullptr));
  EXPECT_TRUE(HasAssert(cap, "osm_taskqueue_async_node", "TaskQueue is NULL"));
}

// ---- WORKQUEUE queues ------------------------------------------------------

TEST_F(OsmTaskqueue, WorkqueueTypeForwardsToItsWorkQueue) {
  osm_taskqueue_t* q = Make("tq-wq", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_HIGH);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(osm_taskqueue_get_type(q), OSM_TASKQUEUE_TYPE_WORKQUEUE);
  EXPECT_STREQ(osm_workqueue_get_label(q->runner.wq), "tq-wq");
  Record rec;
  std::vector<Step> steps(10);
  for (int i = 0; i < 10; ++i) {
    steps[i] = {&rec, i, nullptr, 0};
    ASSERT_TRUE(osm_taskqueue_async(q, record_step, &steps[i]));
  }
  SyncCall c{q, 5, 0, 0, false, false, false};
  ASSERT_TRUE(osm_taskqueue_sync(
      q,
      [](void* p) {
        auto* c = static_cast<SyncCall*>(p);
        c->out = c->in + 1;
        c->current = osm_taskqueue_compare_current(c->q);
      },
      &c));
  // Read without polling, because the sync call was posted behind the ten steps and returns after
  // them.
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(c.out, 6);
  EXPECT_TRUE(c.current);
  EXPECT_FALSE(osm_taskqueue_compare_current(q));
  Record later;
  ASSERT_TRUE(osm_taskqueue_after(q, record_run, &later, 2 * kMs));
  ASSERT_TRUE(WaitFor([&] { return later.runs.load() == 1; }));
  Stop(q);
}

// A sync call from a task of the queue itself runs at once on either type,
// and without the work queue's warning about overtaken tasks: the caller is
// the queue's current task, so nothing posted before it is overtaken.
TEST_F(OsmTaskqueue, SyncFromTheQueueItselfRunsAtOnceWithoutWarning) {
  // The outer sync call puts the lambda on the queue, and the inner one is then made from the
  // queue's current task. A call that waited for its turn here would wait for itself.
  for (int32_t type : {OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_TYPE_WORKQUEUE}) {
    SCOPED_TRACE(osm_taskqueue_type_to_str(type));
    LogCapture cap(OSM_LOG_DUMP);
    osm_taskqueue_t* q = Make("tq-self", type);
    ASSERT_NE(q, nullptr);
    // In this test current holds whether the inner task had run when the inner call returned, not
    // a comparison of queues.
    SyncCall c{q, 0, 0, 0, false, false, false};
    ASSERT_TRUE(osm_taskqueue_sync(
        q,
        [](void* p) {
          auto* c = static_cast<SyncCall*>(p);
          c->inner_ok = osm_taskqueue_sync(c->q, [](void* p) { static_cast<SyncCall*>(p)->inner_ran = true; }, c);
          // Ran before the call returned.
          c->current = c->inner_ran;
        },
        &c));
    EXPECT_TRUE(c.inner_ok);
    EXPECT_TRUE(c.current);
    // Lower numbers are the more serious levels here, so a line at OSM_LOG_CRIT or below it fails
    // the test.
    for (const CapturedLine& l : cap.Lines()) EXPECT_GT(l.level, OSM_LOG_CRIT) << l.line;
    Stop(q);
    fin_.context = 0;
  }
}

TEST_F(OsmTaskqueue, WorkqueueScheduleRunsOnTimers) {
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  osm_taskqueue_t* q = Make("tq-wqsched", OSM_TASKQUEUE_TYPE_WORKQUEUE);
  ASSERT_NE(q, nullptr);
  Record rec;
  const int64_t t0 = osm_time_get_mono_ns();
  osm_tasknode_t* node =
      _osm_taskqueue_add_sched_task(q, "three", record_run, 10 * kMs, 10 * kMs, 3, record_cancel, record_final, &rec);
  ASSERT_NE(node, nullptr);
  // Moves the clock to t0 + 50 ms, with runs due at 10, 20 and 30 ms. The count is read straight
  // after, so the runs must be complete when each advance returns.
  for (int i = 0; i < 5; ++i) kdispatch_testclock_advance(10 * kMs);
  // Ticks after the last run do nothing.
  EXPECT_EQ(rec.runs.load(), 3);
  EXPECT_EQ(rec.times, (std::vector<int64_t>{t0 + 10 * kMs, t0 + 20 * kMs, t0 + 30 * kMs}));
  // The three runs are used up, yet the node can still be cancelled and its callback is expected.
  _osm_taskqueue_cancel_sched_task(q, node);
  ASSERT_TRUE(WaitFor([&] { return rec.cancels.load() == 1; }));
  EXPECT_EQ(rec.finals.load(), 0);
  osm_taskqueue_release_sched_task(q, node);
  // Polled, unlike on the THREAD queue, where the finaliser had run by the time the release call
  // returned.
  ASSERT_TRUE(WaitFor([&] { return rec.finals.load() == 1; }));
  Stop(q);
}
