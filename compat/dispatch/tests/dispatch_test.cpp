// Conformance of the dispatch layer with the libdispatch behaviour the
// runtime relies on.
#include <dispatch/dispatch.h>
#include <dispatch/kdispatch_inline.h>
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" int dispatch_c_check(void);

namespace {

using Clock = std::chrono::steady_clock;

// Waits (bounded) for a semaphore that a task signals; fails the test rather
// than hanging it.
bool await(dispatch_semaphore_t s, int64_t ms = 5000) {
  return dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, ms * int64_t(NSEC_PER_MSEC))) == 0;
}

void signal_sem(void* ctx) { dispatch_semaphore_signal(static_cast<dispatch_semaphore_t>(ctx)); }
void noop(void*) {}
void bump(void* ctx) { static_cast<std::atomic<int>*>(ctx)->fetch_add(1); }

// Everything posted to q before this call has run when it returns.
void barrier(dispatch_queue_t q) { dispatch_sync_f(q, nullptr, noop); }

// ---- serial order under contention -------------------------------------------------------

constexpr int kProducers = 8;
constexpr uint32_t kPerProducer = 10000;

struct OrderState {
  std::atomic<int> running{0};
  uint32_t next[kProducers] = {};  // touched only by tasks of the queue
  std::atomic<int> overlaps{0};
  std::atomic<int> out_of_order{0};
  std::atomic<uint32_t> total{0};
} g_order;

void order_task(void* ctx) {
  const auto v = reinterpret_cast<uintptr_t>(ctx);
  const auto producer = static_cast<int>(v >> 32);
  const auto seq = static_cast<uint32_t>(v & 0xffffffffu);
  if (g_order.running.fetch_add(1) != 0) g_order.overlaps.fetch_add(1);
  if (g_order.next[producer] != seq) g_order.out_of_order.fetch_add(1);
  g_order.next[producer] = seq + 1;
  g_order.total.fetch_add(1, std::memory_order_relaxed);
  g_order.running.fetch_sub(1);
}

TEST(DispatchSerialQueue, EightProducersRunOneAtATimeInEachProducersOrder) {
  g_order.total = 0;
  g_order.overlaps = 0;
  g_order.out_of_order = 0;
  std::fill(std::begin(g_order.next), std::end(g_order.next), 0u);
  dispatch_queue_t q = dispatch_queue_create("order", DISPATCH_QUEUE_SERIAL);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([q, p] {
      for (uint32_t i = 0; i < kPerProducer; ++i) {
        const uintptr_t v = (uintptr_t(p) << 32) | i;
        dispatch_async_f(q, reinterpret_cast<void*>(v), order_task);
      }
    });
  }
  for (auto& t : producers) t.join();
  barrier(q);
  EXPECT_EQ(g_order.total.load(), kProducers * kPerProducer);
  EXPECT_EQ(g_order.overlaps.load(), 0);
  EXPECT_EQ(g_order.out_of_order.load(), 0);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(g_order.next[p], kPerProducer);
  dispatch_release(q);
}

// ---- finaliser ---------------------------------------------------------------------------

struct FinalState {
  std::atomic<int> tasks{0};
  std::atomic<int> finalised{0};
  std::atomic<int> tasks_at_finalise{-1};
  dispatch_semaphore_t done;
};

void slow_first_task(void* ctx) {
  auto* st = static_cast<FinalState*>(ctx);
  if (st->tasks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  st->tasks.fetch_add(1);
}

void record_finalise(void* ctx) {
  auto* st = static_cast<FinalState*>(ctx);
  st->tasks_at_finalise.store(st->tasks.load());
  st->finalised.fetch_add(1);
  dispatch_semaphore_signal(st->done);
}

TEST(DispatchFinaliser, RunsOnceAfterTheLastTaskWhenTheLastReferenceGoes) {
  FinalState st;
  st.done = dispatch_semaphore_create(0);
  dispatch_queue_t q = dispatch_queue_create("final", nullptr);
  dispatch_set_context(q, &st);
  dispatch_set_finalizer_f(q, record_finalise);
  EXPECT_EQ(dispatch_get_context(q), &st);
  dispatch_retain(q);
  for (int i = 0; i < 1000; ++i) dispatch_async_f(q, &st, slow_first_task);
  dispatch_release(q);
  dispatch_release(q);  // last reference while tasks are still queued
  ASSERT_TRUE(await(st.done));
  EXPECT_EQ(st.tasks_at_finalise.load(), 1000);
  EXPECT_EQ(st.finalised.load(), 1);
  dispatch_release(st.done);
}

// ---- timer sources -----------------------------------------------------------------------

struct TimerState {
  dispatch_source_t src = nullptr;
  std::atomic<int> calls{0};
  std::atomic<uint64_t> fires{0};
  std::atomic<int> cancels{0};
  std::atomic<int> calls_after_cancel{0};
  std::atomic<int> finalised{0};
  std::atomic<bool> on_queue{true};
  dispatch_queue_t q = nullptr;
  dispatch_semaphore_t cancelled = nullptr;
  dispatch_semaphore_t finished = nullptr;
};

void timer_event(void* ctx) {
  auto* st = static_cast<TimerState*>(ctx);
  if (st->cancels.load() != 0) st->calls_after_cancel.fetch_add(1);
  if (std::strcmp(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL), "timer-q") != 0)
    st->on_queue = false;
  st->calls.fetch_add(1);
  st->fires.fetch_add(dispatch_source_get_data(st->src));
}

void timer_cancel(void* ctx) {
  auto* st = static_cast<TimerState*>(ctx);
  st->cancels.fetch_add(1);
  dispatch_semaphore_signal(st->cancelled);
}

void timer_final(void* ctx) {
  auto* st = static_cast<TimerState*>(ctx);
  st->finalised.fetch_add(1);
  dispatch_semaphore_signal(st->finished);
}

TEST(DispatchTimerSource, TenMillisecondTimerFiresAboutHundredTimesASecondAndCancelsOnce) {
  TimerState st;
  st.q = dispatch_queue_create("timer-q", nullptr);
  st.cancelled = dispatch_semaphore_create(0);
  st.finished = dispatch_semaphore_create(0);
  st.src = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, st.q);
  ASSERT_NE(st.src, nullptr);
  dispatch_set_context(st.src, &st);
  dispatch_set_finalizer_f(st.src, timer_final);
  dispatch_source_set_event_handler_f(st.src, timer_event);
  dispatch_source_set_cancel_handler_f(st.src, timer_cancel);
  dispatch_source_set_timer(st.src, dispatch_time(DISPATCH_TIME_NOW, 0), 10 * NSEC_PER_MSEC, 0);
  const auto start = Clock::now();
  dispatch_resume(st.src);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(dispatch_source_testcancel(st.src), 0);
  dispatch_source_cancel(st.src);
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  dispatch_source_cancel(st.src);  // a second cancel changes nothing
  EXPECT_NE(dispatch_source_testcancel(st.src), 0);
  ASSERT_TRUE(await(st.cancelled));
  barrier(st.q);
  const double expected = elapsed_ms / 10.0;
  // Fires still pending at the cancel are dropped: allow for a slow machine.
  EXPECT_GE(double(st.fires.load()), expected * 0.6);
  EXPECT_LE(double(st.fires.load()), expected + 2);
  // A starved queue thread sees fires merged into fewer calls, but the
  // handler still runs more than once.
  EXPECT_GE(st.calls.load(), 2);
  EXPECT_TRUE(st.on_queue.load());
  EXPECT_EQ(st.calls_after_cancel.load(), 0);
  EXPECT_EQ(st.cancels.load(), 1);
  EXPECT_EQ(st.finalised.load(), 0);
  dispatch_release(st.src);
  ASSERT_TRUE(await(st.finished));
  EXPECT_EQ(st.finalised.load(), 1);
  EXPECT_EQ(st.cancels.load(), 1);
  dispatch_release(st.q);
  dispatch_release(st.cancelled);
  dispatch_release(st.finished);
}

TEST(DispatchTimerSource, CancelHandlerWaitsForResumeAndReleaseWithoutCancelSkipsIt) {
  TimerState st;
  st.q = dispatch_queue_create("timer-q", nullptr);
  st.cancelled = dispatch_semaphore_create(0);
  st.finished = dispatch_semaphore_create(0);
  // Cancelled while suspended: the cancel handler runs on resume.
  st.src = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, st.q);
  dispatch_set_context(st.src, &st);
  dispatch_source_set_cancel_handler_f(st.src, timer_cancel);
  dispatch_source_set_event_handler_f(st.src, timer_event);
  dispatch_source_set_timer(st.src, DISPATCH_TIME_FOREVER, 0, 0);
  dispatch_resume(st.src);
  dispatch_suspend(st.src);
  dispatch_source_cancel(st.src);
  EXPECT_NE(dispatch_semaphore_wait(st.cancelled, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC)), 0);
  dispatch_resume(st.src);
  ASSERT_TRUE(await(st.cancelled));
  dispatch_release(st.src);

  // Released without cancel: the timer stops, the finaliser runs, the cancel
  // handler does not.
  st.src = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, st.q);
  dispatch_set_context(st.src, &st);
  dispatch_set_finalizer_f(st.src, timer_final);
  dispatch_source_set_cancel_handler_f(st.src, timer_cancel);
  dispatch_source_set_timer(st.src, dispatch_time(DISPATCH_TIME_NOW, 0), NSEC_PER_MSEC, 0);
  dispatch_resume(st.src);
  dispatch_release(st.src);
  ASSERT_TRUE(await(st.finished));
  barrier(st.q);
  EXPECT_EQ(st.cancels.load(), 1);
  dispatch_release(st.q);
  dispatch_release(st.cancelled);
  dispatch_release(st.finished);
}

TEST(DispatchTimerSource, CreateRefusesWhatIsNotATimer) {
  EXPECT_EQ(dispatch_source_create(nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 1, 0, nullptr), nullptr);
  EXPECT_EQ(dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 2, nullptr), nullptr);
}

// ---- synchronous calls ------------------------------------------------------------------

#ifndef KESTOV_SYSTEM_DISPATCH
// Our own behaviour: libdispatch itself dead-locks or stops here.
struct SyncProbe {
  dispatch_queue_t q = nullptr;
  dispatch_queue_t other = nullptr;
  std::vector<std::string> log;  // appended only by code running on q (or inline for it)
  std::thread::id inner_thread;
  std::thread::id outer_thread;
  bool inner_ran_before_return = false;
};

void inner_step(void* ctx) {
  auto* p = static_cast<SyncProbe*>(ctx);
  p->inner_thread = std::this_thread::get_id();
  p->log.push_back(std::string("inner:") + dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
}

void sync_on_self(void* ctx) {
  auto* p = static_cast<SyncProbe*>(ctx);
  p->outer_thread = std::this_thread::get_id();
  p->log.push_back("outer");
  dispatch_sync_f(p->q, p, inner_step);
  p->inner_ran_before_return = !p->log.empty() && p->log.back().rfind("inner", 0) == 0;
  p->log.push_back("after");
}

void back_onto_q(void* ctx) {
  auto* p = static_cast<SyncProbe*>(ctx);
  dispatch_sync_f(p->q, p, inner_step);  // q is held by the caller waiting on `other`
}

void sync_through_other(void* ctx) {
  auto* p = static_cast<SyncProbe*>(ctx);
  p->log.push_back("outer");
  dispatch_sync_f(p->other, p, back_onto_q);
  p->log.push_back("after");
}

void log_task(void* ctx) { static_cast<SyncProbe*>(ctx)->log.push_back("task"); }

TEST(DispatchSyncCall, OntoTheRunningQueueRunsInlineWithoutDeadlock) {
  SyncProbe p;
  p.q = dispatch_queue_create("self", nullptr);
  p.other = dispatch_queue_create("other", nullptr);
  dispatch_async_f(p.q, &p, sync_on_self);
  dispatch_async_f(p.q, &p, log_task);  // queued behind: runs after, not inside
  barrier(p.q);
  EXPECT_TRUE(p.inner_ran_before_return);
  EXPECT_EQ(p.inner_thread, p.outer_thread);
  EXPECT_EQ(p.log, (std::vector<std::string>{"outer", "inner:self", "after", "task"}));

  // Through a chain: q -> sync other -> sync q again.
  p.log.clear();
  dispatch_async_f(p.q, &p, sync_through_other);
  barrier(p.q);
  EXPECT_EQ(p.log, (std::vector<std::string>{"outer", "inner:other", "after"}));
  dispatch_release(p.other);
  dispatch_release(p.q);
}
#endif

struct Blocker {
  dispatch_semaphore_t entered;
  dispatch_semaphore_t release;
};
void block_until_released(void* ctx) {
  auto* b = static_cast<Blocker*>(ctx);
  dispatch_semaphore_signal(b->entered);
  dispatch_semaphore_wait(b->release, DISPATCH_TIME_FOREVER);
}

struct Sighting {
  std::string label;
  void* specific = nullptr;
  std::thread::id thread;
  char thread_name[16] = {};
};
int g_key;
void see(void* ctx) {
  auto* s = static_cast<Sighting*>(ctx);
  s->label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
  s->specific = dispatch_get_specific(&g_key);
  s->thread = std::this_thread::get_id();
  pthread_getname_np(pthread_self(), s->thread_name, sizeof(s->thread_name));
}

TEST(DispatchSyncCall, WaitsBehindQueuedWorkAndSeesTheQueue) {
  dispatch_queue_t q = dispatch_queue_create("syncq", nullptr);
  int marker = 0;
  dispatch_queue_set_specific(q, &g_key, &marker, nullptr);

  // Idle queue: runs on the caller's thread, as the queue.
  Sighting idle;
  dispatch_sync_f(q, &idle, see);
  EXPECT_EQ(idle.label, "syncq");
  EXPECT_EQ(idle.specific, &marker);
  EXPECT_EQ(idle.thread, std::this_thread::get_id());

  // Busy queue: waits until the task in front is done.
  Blocker b{dispatch_semaphore_create(0), dispatch_semaphore_create(0)};
  dispatch_async_f(q, &b, block_until_released);
  ASSERT_TRUE(await(b.entered));
  std::atomic<bool> returned{false};
  Sighting busy;
  std::thread caller([&] {
    dispatch_sync_f(q, &busy, see);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  dispatch_semaphore_signal(b.release);
  caller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(busy.label, "syncq");
  EXPECT_EQ(busy.specific, &marker);
  dispatch_release(b.entered);
  dispatch_release(b.release);
  dispatch_release(q);
}

#ifndef KESTOV_SYSTEM_DISPATCH  // a system libdispatch always submits asynchronously
struct InlineRun {
  Sighting seen;
  std::vector<int>* order;
  int id;
};
void see_in_order(void* ctx) {
  auto* r = static_cast<InlineRun*>(ctx);
  see(&r->seen);
  r->order->push_back(r->id);  // touched only by tasks of the queue
}

TEST(DispatchAsyncOrRun, InlineOnAnIdleQueueBehindWorkOtherwise) {
  dispatch_queue_t q = dispatch_queue_create("tryq", nullptr);
  int marker = 0;
  dispatch_queue_set_specific(q, &g_key, &marker, nullptr);
  std::vector<int> order;

  // Idle: done before the call returns, on the caller's thread, as the queue.
  InlineRun idle{{}, &order, 1};
  kdispatch_async_or_run_f(q, &idle, see_in_order);
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(idle.seen.label, "tryq");
  EXPECT_EQ(idle.seen.specific, &marker);
  EXPECT_EQ(idle.seen.thread, std::this_thread::get_id());

  // Busy: queued behind the running task and what was posted before it.
  Blocker b{dispatch_semaphore_create(0), dispatch_semaphore_create(0)};
  dispatch_async_f(q, &b, block_until_released);
  ASSERT_TRUE(await(b.entered));
  InlineRun posted{{}, &order, 2}, tried{{}, &order, 3};
  dispatch_async_f(q, &posted, see_in_order);
  kdispatch_async_or_run_f(q, &tried, see_in_order);
  dispatch_semaphore_signal(b.release);
  barrier(q);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tried.seen.specific, &marker);
  EXPECT_NE(tried.seen.thread, std::this_thread::get_id());

  // Suspended: not run until resumed.
  dispatch_suspend(q);
  InlineRun held{{}, &order, 4};
  kdispatch_async_or_run_f(q, &held, see_in_order);
  EXPECT_EQ(order.size(), 3u);
  dispatch_resume(q);
  barrier(q);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

  // Work submitted by the inline work itself runs after it, on the queue (a
  // new queue: right after a barrier the old one may still be finishing its
  // drain and so not count as idle).
  dispatch_queue_t fresh = dispatch_queue_create("tryq2", nullptr);
  struct Nested {
    dispatch_queue_t q;
    std::vector<int>* order;
    InlineRun inner;
    std::thread::id ran_on;
  } nested{fresh, &order, {{}, &order, 6}, {}};
  kdispatch_async_or_run_f(fresh, &nested, [](void* ctx) {
    auto* n = static_cast<Nested*>(ctx);
    dispatch_async_f(n->q, &n->inner, see_in_order);
    n->ran_on = std::this_thread::get_id();
    n->order->push_back(5);
  });
  EXPECT_EQ(nested.ran_on, std::this_thread::get_id());
  barrier(fresh);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  dispatch_release(b.entered);
  dispatch_release(b.release);
  dispatch_release(fresh);
  dispatch_release(q);
}

// A global queue: inline while nothing waits for one of its workers; behind
// work that still waits otherwise, so that work starts in submission order.
TEST(DispatchAsyncOrRun, GlobalQueueInlineUnlessWorkWaits) {
  dispatch_queue_t g = dispatch_get_global_queue(QOS_CLASS_BACKGROUND, 0);
  Sighting idle;
  kdispatch_async_or_run_f(g, &idle, see);
  EXPECT_EQ(idle.label, "com.apple.root.background-qos");
  EXPECT_EQ(idle.thread, std::this_thread::get_id());

  // Every worker the pool may have (64) blocked: the next task waits.
  constexpr int kWorkers = 64;
  struct Blocked {
    dispatch_semaphore_t entered, release, left;
  } b{dispatch_semaphore_create(0), dispatch_semaphore_create(0), dispatch_semaphore_create(0)};
  auto block = [](void* ctx) {
    auto* k = static_cast<Blocked*>(ctx);
    dispatch_semaphore_signal(k->entered);
    dispatch_semaphore_wait(k->release, DISPATCH_TIME_FOREVER);
    dispatch_semaphore_signal(k->left);
  };
  for (int i = 0; i < kWorkers; ++i) dispatch_async_f(g, &b, block);
  for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(await(b.entered));
  struct Started {
    Sighting seen;
    std::atomic<int>* next;
    int at = -1;
    dispatch_semaphore_t done;
  };
  std::atomic<int> next{0};
  Started waiting{Sighting(), &next, -1, dispatch_semaphore_create(0)};
  Started tried{Sighting(), &next, -1, dispatch_semaphore_create(0)};
  auto mark = [](void* ctx) {
    auto* s = static_cast<Started*>(ctx);
    s->at = s->next->fetch_add(1);
    see(&s->seen);
    dispatch_semaphore_signal(s->done);
  };
  dispatch_async_f(g, &waiting, mark);
  kdispatch_async_or_run_f(g, &tried, mark);
  EXPECT_EQ(tried.at, -1);  // not run by the call
  // One worker free: it takes the queued tasks in their order.
  dispatch_semaphore_signal(b.release);
  ASSERT_TRUE(await(waiting.done));
  ASSERT_TRUE(await(tried.done));
  EXPECT_EQ(waiting.at, 0);
  EXPECT_EQ(tried.at, 1);
  EXPECT_EQ(tried.seen.thread, waiting.seen.thread);
  EXPECT_NE(tried.seen.thread, std::this_thread::get_id());
  EXPECT_EQ(tried.seen.label, "com.apple.root.background-qos");
  for (int i = 1; i < kWorkers; ++i) dispatch_semaphore_signal(b.release);
  for (int i = 0; i < kWorkers; ++i) ASSERT_TRUE(await(b.left));
  for (dispatch_semaphore_t s : {b.entered, b.release, b.left, waiting.done, tried.done}) dispatch_release(s);
}
#endif

// ---- labels, queues, specifics ------------------------------------------------------------

TEST(DispatchQueues, LabelsOfCreatedGlobalMainAndNoQueue) {
  dispatch_queue_t q = dispatch_queue_create("log_queue", nullptr);
  dispatch_queue_t unnamed = dispatch_queue_create(nullptr, nullptr);
  EXPECT_STREQ(dispatch_queue_get_label(q), "log_queue");
  EXPECT_STREQ(dispatch_queue_get_label(unnamed), "");
#ifndef KESTOV_SYSTEM_DISPATCH  // libdispatch counts the thread that loaded it as the main queue's
  EXPECT_STREQ(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL),
               "com.apple.root.default-qos.overcommit");
#endif
  Sighting on_q, on_main, on_global;
  dispatch_sync_f(q, &on_q, see);
  EXPECT_EQ(on_q.label, "log_queue");
  dispatch_sync_f(dispatch_get_main_queue(), &on_main, see);
  EXPECT_EQ(on_main.label, "com.apple.main-thread");
  EXPECT_NE(on_main.thread, std::this_thread::get_id());
#ifndef KESTOV_SYSTEM_DISPATCH
  EXPECT_STREQ(on_main.thread_name, "kdispatch-main");
#endif
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  struct Ctx {
    Sighting* s;
    dispatch_semaphore_t sem;
  } ctx{&on_global, s};
  dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0), &ctx, [](void* c) {
    auto* x = static_cast<Ctx*>(c);
    see(x->s);
    dispatch_semaphore_signal(x->sem);
  });
  ASSERT_TRUE(await(s));
  EXPECT_EQ(on_global.label, "com.apple.root.user-initiated-qos");
  dispatch_release(s);
  dispatch_release(unnamed);
  dispatch_release(q);
}

TEST(DispatchQueues, GlobalQueuesByPriorityAndQosAttributes) {
  struct Case {
    intptr_t id;
    const char* label;
    dispatch_qos_class_t qos;
  };
  const Case cases[] = {
      {DISPATCH_QUEUE_PRIORITY_HIGH, "com.apple.root.user-initiated-qos", QOS_CLASS_USER_INITIATED},
      {DISPATCH_QUEUE_PRIORITY_DEFAULT, "com.apple.root.default-qos", QOS_CLASS_DEFAULT},
      {DISPATCH_QUEUE_PRIORITY_LOW, "com.apple.root.utility-qos", QOS_CLASS_UTILITY},
      {DISPATCH_QUEUE_PRIORITY_BACKGROUND, "com.apple.root.background-qos", QOS_CLASS_BACKGROUND},
  };
  for (const Case& c : cases) {
    dispatch_queue_t g = dispatch_get_global_queue(c.id, 0);
    ASSERT_NE(g, nullptr) << c.label;
    EXPECT_STREQ(dispatch_queue_get_label(g), c.label);
    EXPECT_EQ(dispatch_queue_get_qos_class(g, nullptr), c.qos);
    dispatch_retain(g);  // global queues ignore reference counting
    dispatch_release(g);
    dispatch_release(g);
  }
  EXPECT_EQ(dispatch_get_global_queue(0, 1), nullptr);
  EXPECT_EQ(dispatch_get_global_queue(7, 0), nullptr);

  // The runtime's priorities 0, 1, 2 map to classes 9, 21, 33.
  const dispatch_qos_class_t classes[] = {QOS_CLASS_BACKGROUND, QOS_CLASS_DEFAULT,
                                          QOS_CLASS_USER_INTERACTIVE};
  for (dispatch_qos_class_t cls : classes) {
    dispatch_queue_attr_t a = dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, cls, 0);
    ASSERT_NE(a, nullptr);
    dispatch_queue_t q = dispatch_queue_create("prio", a);
    int rel = 99;
    EXPECT_EQ(dispatch_queue_get_qos_class(q, &rel), cls);
    EXPECT_EQ(rel, 0);
    std::atomic<int> n{0};
    dispatch_sync_f(q, &n, bump);
    dispatch_async_f(q, &n, bump);
    barrier(q);
    EXPECT_EQ(n.load(), 2);
    dispatch_release(q);
  }
  dispatch_queue_attr_t a = dispatch_queue_attr_make_with_qos_class(nullptr, QOS_CLASS_UTILITY, -3);
  dispatch_queue_t q = dispatch_queue_create("rel", a);
  int rel = 0;
  EXPECT_EQ(dispatch_queue_get_qos_class(q, &rel), QOS_CLASS_UTILITY);
  EXPECT_EQ(rel, -3);
  dispatch_release(q);
  EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(nullptr, 0x22, 0), nullptr);
  EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(nullptr, QOS_CLASS_DEFAULT, 1), nullptr);
  EXPECT_EQ(dispatch_queue_attr_make_with_qos_class(nullptr, QOS_CLASS_DEFAULT, -16), nullptr);
}

TEST(DispatchQueues, GlobalQueueRunsTasksConcurrently) {
  // Four tasks that each wait until all four have started: only concurrent
  // workers let them finish.
  struct Meet {
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    dispatch_group_t g;
  } m;
  m.g = dispatch_group_create();
  for (int i = 0; i < 4; ++i) {
    dispatch_group_async_f(m.g, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &m,
                           [](void* c) {
                             auto* mm = static_cast<Meet*>(c);
                             mm->arrived.fetch_add(1);
                             const auto until = Clock::now() + std::chrono::seconds(5);
                             while (mm->arrived.load() < 4 && Clock::now() < until) std::this_thread::yield();
                             if (mm->arrived.load() == 4) mm->met.fetch_add(1);
                           });
  }
  EXPECT_EQ(dispatch_group_wait(m.g, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(m.met.load(), 4);
  dispatch_release(m.g);
}

TEST(DispatchQueues, MainQueueRunsInOrderOnItsOwnThread) {
  struct Seen {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
  } seen;
  struct Item {
    Seen* s;
    int n;
  };
  std::vector<Item> items;
  for (int i = 0; i < 50; ++i) items.push_back(Item{&seen, i});
  for (Item& it : items) {
    dispatch_async_f(dispatch_get_main_queue(), &it, [](void* c) {
      auto* x = static_cast<Item*>(c);
      x->s->order.push_back(x->n);
      x->s->threads.push_back(std::this_thread::get_id());
    });
  }
  barrier(dispatch_get_main_queue());
  ASSERT_EQ(seen.order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen.order[i], i);
  EXPECT_EQ(std::count(seen.threads.begin(), seen.threads.end(), seen.threads[0]), 50);
}

struct Destroyed {
  std::atomic<int> calls{0};
  std::atomic<void*> last{nullptr};
  dispatch_semaphore_t sem = dispatch_semaphore_create(0);
  ~Destroyed() { dispatch_release(sem); }
} g_destroyed;

void destroy_value(void* v) {
  g_destroyed.last = v;
  g_destroyed.calls.fetch_add(1);
  dispatch_semaphore_signal(g_destroyed.sem);
}

TEST(DispatchSpecific, ValuesAreSeenOnTheQueueAndDestroyedWhenReplacedOrWithTheQueue) {
  static int key_a, key_b;
  int v1 = 1, v2 = 2, v3 = 3;
  g_destroyed.calls = 0;
  dispatch_queue_t q = dispatch_queue_create("spec", nullptr);
  EXPECT_EQ(dispatch_queue_get_specific(q, &key_a), nullptr);
  dispatch_queue_set_specific(q, &key_a, &v1, destroy_value);
  dispatch_queue_set_specific(q, &key_b, &v3, nullptr);
  EXPECT_EQ(dispatch_queue_get_specific(q, &key_a), &v1);
  EXPECT_EQ(dispatch_get_specific(&key_a), nullptr);  // the test thread runs no queue

  struct Look {
    void* a;
    void* b;
  } look{};
  dispatch_sync_f(q, &look, [](void* c) {
    auto* l = static_cast<Look*>(c);
    l->a = dispatch_get_specific(&key_a);
    l->b = dispatch_get_specific(&key_b);
  });
  EXPECT_EQ(look.a, &v1);
  EXPECT_EQ(look.b, &v3);

  dispatch_queue_set_specific(q, &key_a, &v2, destroy_value);  // replaces: v1 destroyed
  ASSERT_TRUE(await(g_destroyed.sem));
  EXPECT_EQ(g_destroyed.last.load(), &v1);
  EXPECT_EQ(dispatch_queue_get_specific(q, &key_a), &v2);
  dispatch_queue_set_specific(q, &key_b, nullptr, nullptr);  // removes
  EXPECT_EQ(dispatch_queue_get_specific(q, &key_b), nullptr);

  dispatch_release(q);  // v2 destroyed with the queue
  ASSERT_TRUE(await(g_destroyed.sem));
  EXPECT_EQ(g_destroyed.last.load(), &v2);
  EXPECT_EQ(g_destroyed.calls.load(), 2);

#ifndef KESTOV_SYSTEM_DISPATCH
  // Ours: a global queue keeps values too, seen by its tasks and by serial
  // queues running on it.
  static int key_g;
  dispatch_queue_t g = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0);
  dispatch_queue_set_specific(g, &key_g, &v3, nullptr);
  dispatch_queue_t low =
      dispatch_queue_create("low", dispatch_queue_attr_make_with_qos_class(nullptr, QOS_CLASS_UTILITY, 0));
  void* seen = nullptr;
  dispatch_sync_f(low, &seen, [](void* c) { *static_cast<void**>(c) = dispatch_get_specific(&key_g); });
  EXPECT_EQ(seen, &v3);
  dispatch_queue_set_specific(g, &key_g, nullptr, nullptr);
  dispatch_release(low);
#endif
}

// ---- suspension -----------------------------------------------------------------------------

TEST(DispatchSuspension, SuspendedQueueStartsNothingUntilResumedAsOftenAsSuspended) {
  dispatch_queue_t q = dispatch_queue_create("susp", nullptr);
  std::atomic<int> n{0};
  dispatch_suspend(q);
  dispatch_suspend(q);
  for (int i = 0; i < 10; ++i) dispatch_async_f(q, &n, bump);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(n.load(), 0);
  dispatch_resume(q);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(n.load(), 0);
  dispatch_resume(q);
  barrier(q);
  EXPECT_EQ(n.load(), 10);

  // A task that suspends its own queue finishes; the next one waits.
  struct Self {
    dispatch_queue_t q;
    std::atomic<int> n{0};
    dispatch_semaphore_t ran = dispatch_semaphore_create(0);
  } self{q};
  dispatch_async_f(q, &self, [](void* c) {
    auto* s = static_cast<Self*>(c);
    dispatch_suspend(s->q);
    s->n.fetch_add(1);
    dispatch_semaphore_signal(s->ran);
  });
  dispatch_async_f(q, &self.n, bump);
  ASSERT_TRUE(await(self.ran));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(self.n.load(), 1);
  dispatch_resume(q);
  barrier(q);
  EXPECT_EQ(self.n.load(), 2);
  dispatch_release(self.ran);
  dispatch_release(q);
}

// ---- after, once, groups, semaphores ------------------------------------------------------------

struct AfterLog {
  std::mutex mu;
  std::vector<std::pair<int, uint64_t>> runs;  // (tag, clock at run)
  dispatch_semaphore_t ran;                    // signalled once per run
};
struct AfterItem {
  AfterLog* log;
  int tag;
};
void after_run(void* ctx) {
  auto* it = static_cast<AfterItem*>(ctx);
  {
    std::lock_guard<std::mutex> lk(it->log->mu);
    it->log->runs.emplace_back(it->tag, kdispatch_now_ns());
  }
  dispatch_semaphore_signal(it->log->ran);
}

// Real time: the timer thread hands work over in deadline order (equal
// deadlines in the order they were set) and never early. The test waits for
// every item rather than for a last timer, so a slow machine only makes it
// take longer; only the ordering premise (all set before the first is due)
// depends on speed, and the test is skipped when that did not hold.
TEST(DispatchAfter, RunsInDeadlineOrderNotBeforeItsTime) {
  dispatch_queue_t q = dispatch_queue_create("after", nullptr);
  AfterLog log;
  log.ran = dispatch_semaphore_create(0);
  AfterItem items[] = {{&log, 30}, {&log, 10}, {&log, 20}, {&log, 11}, {&log, 0}, {&log, 40}};
  // Deadlines from 100 ms on, so that all are set before the first is due.
  const int64_t delays_ms[] = {130, 110, 120, 110, -5};
  const uint64_t base = kdispatch_now_ns();
  for (int i = 0; i < 5; ++i) {
    dispatch_after_f(dispatch_time(base, delays_ms[i] * int64_t(NSEC_PER_MSEC)), q, &items[i], after_run);
  }
  // A wall-clock deadline 140 ms from now: at least base + 140 ms on the
  // layer's clock, after all of the above.
  dispatch_after_f(dispatch_walltime(nullptr, 140 * NSEC_PER_MSEC), q, &items[5], after_run);
  const bool in_time = kdispatch_now_ns() < base + 100 * NSEC_PER_MSEC;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(await(log.ran)) << "run " << i;
  barrier(q);
  dispatch_release(log.ran);
  dispatch_release(q);
  std::lock_guard<std::mutex> lk(log.mu);
  ASSERT_EQ(log.runs.size(), 6u);
  // Not before its time holds however slow the machine is.
  for (const auto& run : log.runs) {
    const int tag = run.first;
    const uint64_t due = tag == 0 ? base : base + uint64_t(tag == 11 ? 110 : tag + 100) * NSEC_PER_MSEC;
    EXPECT_GE(run.second, due) << "tag " << tag;
  }
  if (!in_time) GTEST_SKIP() << "machine too loaded: setting the timers took over 100 ms";
  const int expect_tags[] = {0, 10, 11, 20, 30, 40};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(log.runs[i].first, expect_tags[i]) << "position " << i;
}

TEST(DispatchTime, ArithmeticAndSpecialValues) {
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_FOREVER, 5), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_time(1000, 500), 1500u);
  EXPECT_EQ(dispatch_time(1000, -400), 600u);
  EXPECT_EQ(dispatch_time(1000, -5000), 1u);  // long past, but not "now"
  EXPECT_EQ(dispatch_time(1000, INT64_MAX), DISPATCH_TIME_FOREVER);
  const uint64_t now = kdispatch_now_ns();
  const dispatch_time_t soon = dispatch_time(DISPATCH_TIME_NOW, 1000);
  EXPECT_GE(soon, now + 1000);
  struct timespec ts = {100, 5};
  const dispatch_time_t w = dispatch_walltime(&ts, 10);
  EXPECT_LT(int64_t(w), 0);  // wall-clock times have the top bit set
  EXPECT_EQ(dispatch_time(w, 1000), dispatch_walltime(&ts, 1010));
  EXPECT_NE(dispatch_walltime(nullptr, 0), DISPATCH_TIME_FOREVER);
  EXPECT_EQ(dispatch_walltime(nullptr, INT64_MAX), DISPATCH_TIME_FOREVER);
}

struct OnceState {
  dispatch_once_t pred = 0;
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<int> saw_unfinished{0};
};
void once_init(void* ctx) {
  auto* s = static_cast<OnceState*>(ctx);
  s->runs.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s->finished = true;
}

TEST(DispatchOnce, RunsOnceAndEveryCallerReturnsAfterIt) {
  OnceState st;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&st] {
      dispatch_once_f(&st.pred, &st, once_init);
      if (!st.finished.load()) st.saw_unfinished.fetch_add(1);
    });
  }
  for (auto& t : ts) t.join();
  dispatch_once_f(&st.pred, &st, once_init);
  EXPECT_EQ(st.runs.load(), 1);
  EXPECT_EQ(st.saw_unfinished.load(), 0);
}

TEST(DispatchGroup, WaitNotifyAndEnterLeave) {
  dispatch_group_t g = dispatch_group_create();
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_NOW), 0);  // empty

  dispatch_queue_t q = dispatch_queue_create("grp", nullptr);
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) {
    dispatch_group_async_f(g, i % 2 ? q : dispatch_get_global_queue(0, 0), &n, bump);
  }
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_FOREVER), 0);
  EXPECT_EQ(n.load(), 100);

  // notify fires only when the last member leaves.
  struct Note {
    std::atomic<int>* n;
    std::atomic<int> at_notify{-1};
    dispatch_semaphore_t sem;
  } note{&n, {}, dispatch_semaphore_create(0)};
  dispatch_group_enter(g);
  dispatch_group_notify_f(g, q, &note, [](void* c) {
    auto* x = static_cast<Note*>(c);
    x->at_notify = x->n->load();
    dispatch_semaphore_signal(x->sem);
  });
  EXPECT_NE(dispatch_group_wait(g, DISPATCH_TIME_NOW), 0);
  const auto t0 = Clock::now();
  EXPECT_NE(dispatch_group_wait(g, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC)), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(10));
  EXPECT_NE(dispatch_semaphore_wait(note.sem, DISPATCH_TIME_NOW), 0);
  n.fetch_add(1);
  dispatch_group_leave(g);
  ASSERT_TRUE(await(note.sem));
  EXPECT_EQ(note.at_notify.load(), 101);

  // notify on an empty group is submitted at once.
  dispatch_group_notify_f(g, q, note.sem, signal_sem);
  ASSERT_TRUE(await(note.sem));

  // A group released while members are inside stays until they leave.
  dispatch_group_t g2 = dispatch_group_create();
  Blocker b{dispatch_semaphore_create(0), dispatch_semaphore_create(0)};
  dispatch_group_async_f(g2, q, &b, block_until_released);
  dispatch_release(g2);
  ASSERT_TRUE(await(b.entered));
  dispatch_semaphore_signal(b.release);
  barrier(q);

  dispatch_release(b.entered);
  dispatch_release(b.release);
  dispatch_release(note.sem);
  dispatch_release(q);
  dispatch_release(g);
}

TEST(DispatchSemaphore, CountsWaitsAndTimesOut) {
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
  dispatch_semaphore_t s = dispatch_semaphore_create(2);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  const auto t0 = Clock::now();
  EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC)), 0);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(20));
  EXPECT_EQ(dispatch_semaphore_signal(s), 0);  // nobody waiting
  EXPECT_EQ(dispatch_semaphore_signal(s), 0);  // back at the initial 2

  // Many producers and consumers: every signal is taken exactly once.
  dispatch_semaphore_t items = dispatch_semaphore_create(0);
  std::atomic<int> taken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        if (dispatch_semaphore_wait(items, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)) == 0) taken++;
      }
    });
  }
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 500; ++k) dispatch_semaphore_signal(items);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(taken.load(), 2000);
  EXPECT_NE(dispatch_semaphore_wait(items, DISPATCH_TIME_NOW), 0);
  dispatch_release(items);
  dispatch_release(s);
}

TEST(DispatchObjects, ReferencesContextAndFinaliserOnGroups) {
  struct Fin {
    std::atomic<int> n{0};
    dispatch_semaphore_t sem = dispatch_semaphore_create(0);
  } fin;
  dispatch_group_t g = dispatch_group_create();
  dispatch_set_context(g, &fin);
  dispatch_set_finalizer_f(g, [](void* c) {
    auto* f = static_cast<Fin*>(c);
    f->n.fetch_add(1);
    dispatch_semaphore_signal(f->sem);
  });
  dispatch_retain(g);
  dispatch_release(g);
  EXPECT_NE(dispatch_semaphore_wait(fin.sem, dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_MSEC)), 0);
  dispatch_release(g);
  ASSERT_TRUE(await(fin.sem));
  EXPECT_EQ(fin.n.load(), 1);
  dispatch_release(fin.sem);
  EXPECT_EQ(dispatch_c_check(), 1);
}

#ifndef KESTOV_SYSTEM_DISPATCH
TEST(DispatchObjectsDeathTest, ClientErrorsStopTheProcessWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dispatch_async_f(nullptr, nullptr, noop),
               "BUG IN CLIENT OF KDISPATCH: dispatch_async_f with a NULL queue");
  EXPECT_DEATH(
      {
        dispatch_queue_t q = dispatch_queue_create("x", nullptr);
        dispatch_resume(q);
      },
      "Over-resume");
  EXPECT_DEATH(
      {
        dispatch_group_t g = dispatch_group_create();
        dispatch_group_leave(g);
      },
      "Unbalanced call to dispatch_group_leave");
  EXPECT_DEATH(
      {
        dispatch_queue_t q = dispatch_queue_create("x", nullptr);
        dispatch_suspend(q);
        dispatch_release(q);
      },
      "Release of a suspended object");
}
#endif

// ---- manual time --------------------------------------------------------------------------------

class DispatchManualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kdispatch_testclock_enable() != 0) GTEST_SKIP() << "no manual time with this dispatch library";
  }
  void TearDown() override { kdispatch_testclock_disable(); }
};

struct ManualLog {
  std::mutex mu;
  uint64_t base = 0;
  std::vector<std::pair<std::string, uint64_t>> runs;  // (what, seconds since base)
  dispatch_queue_t q = nullptr;
  dispatch_source_t timer = nullptr;
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lk(mu);
    runs.emplace_back(what, (kdispatch_now_ns() - base) / NSEC_PER_SEC);
  }
};
struct Tagged {
  ManualLog* log;
  const char* tag;
};
void manual_after(void* ctx) {
  auto* t = static_cast<Tagged*>(ctx);
  t->log->add(t->tag);
}
void manual_tick(void* ctx) { static_cast<ManualLog*>(ctx)->add("T"); }

TEST_F(DispatchManualTime, AdvanceFiresEveryDueAfterAndTimerInTimeOrderAndWaitsForThem) {
  ManualLog log;
  log.base = kdispatch_now_ns();
  EXPECT_EQ(kdispatch_testclock_enabled(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(kdispatch_now_ns(), log.base);  // time stands still
  log.q = dispatch_queue_create("manual", nullptr);
  Tagged a30{&log, "a30"}, a10{&log, "a10"}, a20{&log, "a20"}, b10{&log, "b10"}, late{&log, "a100"};
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC), log.q, &a30, manual_after);
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC), log.q, &a10, manual_after);
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC), log.q, &a20, manual_after);
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC), log.q, &b10, manual_after);
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_SEC), log.q, &late, manual_after);

  // A keep-alive style timer on a global queue: every 7 s from 7 s.
  log.timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_global_queue(0, 0));
  dispatch_set_context(log.timer, &log);
  dispatch_source_set_event_handler_f(log.timer, manual_tick);
  dispatch_source_set_timer(log.timer, dispatch_time(DISPATCH_TIME_NOW, 7 * NSEC_PER_SEC), 7 * NSEC_PER_SEC,
                            0);
  dispatch_resume(log.timer);

  // A task that, when run at 20 s, schedules more work 3 s later: it fires
  // within the same advance.
  struct Chain {
    ManualLog* log;
    Tagged next;
  } chain{&log, {&log, "c23"}};
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_SEC), log.q, &chain, [](void* c) {
    auto* ch = static_cast<Chain*>(c);
    ch->log->add("c20");
    dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 3 * NSEC_PER_SEC), ch->log->q, &ch->next, manual_after);
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> lk(log.mu);
    EXPECT_TRUE(log.runs.empty());  // nothing fires by real time
  }
  kdispatch_testclock_advance(35 * NSEC_PER_SEC);
  // No barrier: advance has waited for every fire it handed over.
  EXPECT_EQ(kdispatch_now_ns(), log.base + 35 * NSEC_PER_SEC);
  const std::vector<std::pair<std::string, uint64_t>> expect = {
      {"T", 7},  {"a10", 10}, {"b10", 10}, {"T", 14},   {"a20", 20}, {"c20", 20},
      {"T", 21}, {"c23", 23}, {"T", 28},   {"a30", 30}, {"T", 35},
  };
  {
    std::lock_guard<std::mutex> lk(log.mu);
    EXPECT_EQ(log.runs, expect);
  }
  kdispatch_testclock_advance(0);  // nothing more is due
  {
    std::lock_guard<std::mutex> lk(log.mu);
    EXPECT_EQ(log.runs.size(), expect.size());
  }
  dispatch_source_cancel(log.timer);
  dispatch_release(log.timer);
  kdispatch_testclock_advance(65 * NSEC_PER_SEC);
  {
    std::lock_guard<std::mutex> lk(log.mu);
    ASSERT_EQ(log.runs.size(), expect.size() + 1);  // a100 only: the timer is gone
    EXPECT_EQ(log.runs.back(), (std::pair<std::string, uint64_t>("a100", 100)));
  }
  dispatch_release(log.q);
}

TEST_F(DispatchManualTime, TimeOutsCountInManualTimeAndTheClockGoesOnAfterDisable) {
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  std::atomic<intptr_t> result{42};
  const dispatch_time_t limit = dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC);
  std::thread waiter([&] { result = dispatch_semaphore_wait(s, limit); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 42);  // 30 s of manual time have not passed
  const uint64_t t0 = kdispatch_now_ns();
  kdispatch_testclock_advance(30 * NSEC_PER_SEC);
  waiter.join();
  EXPECT_NE(result.load(), 0);
  dispatch_release(s);

  // A timer whose start is already due fires at once, without an advance.
  struct Hit {
    dispatch_semaphore_t sem = dispatch_semaphore_create(0);
  } hit;
  dispatch_source_t src = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, nullptr);
  dispatch_set_context(src, hit.sem);
  dispatch_source_set_event_handler_f(src, signal_sem);
  dispatch_source_set_timer(src, DISPATCH_TIME_NOW, 60 * NSEC_PER_SEC, 0);
  dispatch_resume(src);
  ASSERT_TRUE(await(hit.sem));
  dispatch_source_cancel(src);
  dispatch_release(src);
  dispatch_release(hit.sem);

  kdispatch_testclock_disable();
  EXPECT_EQ(kdispatch_testclock_enabled(), 0);
  EXPECT_GE(kdispatch_now_ns(), t0 + 30 * NSEC_PER_SEC);  // never backwards
  const uint64_t a = kdispatch_now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(kdispatch_now_ns(), a);  // real time again
}

}  // namespace
