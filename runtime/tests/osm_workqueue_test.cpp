/*
 * Exercises work queues from creation to finaliser: the call tracer, posting order, labels,
 * delayed tasks, timers and one-time initialisation. Tasks are plain functions with a context
 * pointer, and that context mostly lives on the test's stack, so a test waits on a Signal, or
 * posts synchronously, before it reads results or returns. Queues a test creates are mostly given
 * up through ReleaseAndWait, which returns once the finaliser has run. Tests of exact delays
 * switch to a manual clock and move it by hand, while log reports and assertions are read back
 * through LogCapture.
 */
#include "runtime/osm_workqueue.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_log.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// A one-shot flag a test waits on (bounded, so a fault fails instead of hanging).
class Signal {
 public:
  // Notifies with mu_ still held: a waiter cannot leave Wait before the lock is given back, and by
  // then cv_ is no longer touched. This matters because a Signal often sits on the waiter's stack
  // and dies soon after Wait returns.
  void Set() {
    std::lock_guard<std::mutex> g(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // The flag is tested before sleeping, so a Set that came first is not missed. Returns false when
  // the time runs out.
  bool Wait(int ms = 10000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Runs fn on the queue and waits until it has run.
template <typename F>
void RunOn(osm_workqueue_t* q, F fn) {
  // Holds a pointer to the callable in this frame, not a copy; the wait below keeps both alive
  // until the task is done with them.
  struct Ctx {
    F* fn;
    Signal done;
  } ctx{&fn, {}};
  // A lambda without captures converts to the plain function pointer the queue takes, so the
  // callable has to travel through the context.
  osm_workqueue_async(q, [](void* p) {
    auto* c = static_cast<Ctx*>(p);
    (*c->fn)();
    c->done.Set();
  }, &ctx);
  ASSERT_TRUE(ctx.done.Wait());
}

// Releases the queue and waits for its finaliser, so nothing of it outlives the test.
void ReleaseAndWait(osm_workqueue_t* q) {
  // Replaces the queue's context and finaliser, so a test that checks a finaliser of its own
  // releases the queue directly. The caller must hold the last reference, or the wait runs out and
  // fails.
  Signal gone;
  osm_workqueue_set_context(q, &gone);
  osm_workqueue_set_finalizer(q, [](void* c) { static_cast<Signal*>(c)->Set(); });
  osm_workqueue_release(q);
  ASSERT_TRUE(gone.Wait());
}

// The entries lie end to end in one text, each closed by a zero byte, and tracer_ends holds the
// offset just past each. Entry i therefore starts where entry i - 1 ended, and the string stops at
// its own zero byte.
std::string Entry(osm_workqueue_t* q, int i) {
  int start = i == 0 ? 0 : q->tracer_ends[i - 1];
  return std::string(q->tracer_text + start);
}

}  // namespace

// Runs first in a fresh program: the tracer limits can only be set before the
// first work queue exists (the log facility's own queue counts).
TEST(OsmWorkqueueTracer, LimitsAreSetBeforeTheFirstQueueAndRecordTheCallChain) {
  EXPECT_EQ(osm_workqueue_tracer_get_depth(), -1);
  // Room for three entries and 24 bytes of text, which the numbers below are worked out from.
  ASSERT_TRUE(osm_workqueue_tracer_initialize(3, 24));

  LogCapture cap(4);
  EXPECT_FALSE(osm_workqueue_tracer_initialize(-1, 10));
  EXPECT_TRUE(HasAssert(cap, "osm_workqueue_tracer_initialize", "Negative count"));
  // Four bytes of text cannot give five entries even one byte each.
  EXPECT_FALSE(osm_workqueue_tracer_initialize(5, 4));
  EXPECT_TRUE(HasAssert(cap, "osm_workqueue_tracer_initialize", "size was smaller than count"));
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "tracer-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  // The same arguments were accepted at the start; they are refused now that queues exist.
  EXPECT_FALSE(osm_workqueue_tracer_initialize(3, 24));

  // Off the queues the tracer does nothing.
  osm_workqueue_tracer_enter("%s()", "ignored");
  EXPECT_EQ(osm_workqueue_tracer_get_depth(), -1);

  RunOn(q, [q] {
    // On a queue the depth starts at 0; -1 is the answer for a thread that runs none.
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 0);
    osm_workqueue_tracer_enter("%s()", "outer");
    osm_workqueue_tracer_enter("%s() NAME:%s", "mid", "x");
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 2);
    EXPECT_EQ(Entry(q, 0), "outer()");
    EXPECT_EQ(Entry(q, 1), "mid() NAME:x");
    // "outer()" takes 8 bytes with its zero byte and "mid() NAME:x" takes 13, so the second entry
    // ends at 21. That leaves 3 of the 24 bytes for the next one: "in" and a zero byte.
    EXPECT_EQ(q->tracer_ends[1], 8 + 13);
    // The third entry would pass the 24-byte text: cut, and the text is full.
    osm_workqueue_tracer_enter("%s()", "innermost");
    EXPECT_EQ(q->tracer_idx, 2);
    EXPECT_EQ(q->tracer_ends[2], 24);
    EXPECT_EQ(Entry(q, 2), "in");
    // Past the entry count: depth grows, nothing is recorded.
    osm_workqueue_tracer_enter("%s()", "deeper");
    EXPECT_EQ(q->tracer_idx, 2);
    // Three recorded calls and one that was only counted.
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 4);
    osm_workqueue_tracer_leave();
    // This leave belongs to the call that was not recorded, so the depth drops to 3 while the last
    // entry stays in place.
    EXPECT_EQ(q->tracer_idx, 2);
    osm_workqueue_tracer_leave();
    osm_workqueue_tracer_leave();
    // tracer_idx is the index of the last recorded entry, so one open call means 0 and none means
    // -1.
    EXPECT_EQ(q->tracer_idx, 0);
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 1);
    // A new second-level call takes the place after the first entry.
    osm_workqueue_tracer_enter("%s()", "next");
    EXPECT_EQ(q->tracer_idx, 1);
    EXPECT_EQ(Entry(q, 1), "next()");
    osm_workqueue_tracer_leave();
    osm_workqueue_tracer_leave();
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 0);
    EXPECT_EQ(q->tracer_idx, -1);
    osm_workqueue_tracer_leave();  // unbalanced: stays at the bottom
    EXPECT_EQ(osm_workqueue_tracer_get_depth(), 0);
  });

  // TRACF lines are indented by the queue's call depth.
  osm_log_trace_switch = true;
  // Drops the assertion lines from above so that only the traced calls are looked at.
  cap.Clear();
  RunOn(q, [] {
    struct Traced {
      static void Inner() {
        OSM_TRACF_BEGIN();
        OSM_TRACF_END();
      }
      static void Outer() {
        OSM_TRACF_BEGIN();
        Inner();
        OSM_TRACF_END();
      }
    };
    Traced::Outer();
  });
  // The switch is global; left on, it would also trace the tasks of later tests.
  osm_log_trace_switch = false;
  std::vector<std::string> texts;
  for (const auto& l : cap.Lines())
    if (l.tag == "TRACF") texts.push_back(l.text);
  // One more blank per nested call: two for Outer, three for Inner, and each END lines up with its
  // BEGIN.
  EXPECT_EQ(texts, (std::vector<std::string>{"  Outer() BEGIN", "   Inner() BEGIN", "   Inner() END",
                                             "  Outer() END"}));
  ReleaseAndWait(q);
}

TEST(OsmWorkqueueCreate, ArgumentFaultsGiveNoneAndAnAssertion) {
  LogCapture cap;
  // Priorities run from 0 to 2, so 3 and -1 are the nearest values outside on either side.
  EXPECT_EQ(osm_workqueue_create(nullptr, "bad", 3), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_osm_workqueue_create", "Invalid priority(3)"));
  EXPECT_EQ(osm_workqueue_create(nullptr, "bad", -1), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_osm_workqueue_create", "Invalid priority(-1)"));

  // A zone whose count is already 0 cannot be retained.
  osm_zone_t dead{};
  EXPECT_EQ(osm_workqueue_create(&dead, "bad", OSM_WQ_PRIO_LOW), nullptr);
  char msg[64];
  snprintf(msg, sizeof(msg), "Invalid zone-argument(%p)", static_cast<void*>(&dead));
  EXPECT_TRUE(HasAssert(cap, "_osm_workqueue_create", msg));

  // A bad priority gives back the zone reference it took.
  osm_zone_t* zone = osm_zone_create("wq-zone");
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(osm_workqueue_create(zone, "bad", 7), nullptr);
  // Only the creator's reference is left; a count of 2 would mean the failed call kept the one it
  // took.
  EXPECT_EQ(zone->obj.refcnt, 1);
  osm_obj_release_default(zone);
}

TEST(OsmWorkqueueCreate, ReportsTheQueueAtLevelFour) {
  struct Case {
    int32_t prio;
    const char* cls;
  };
  const Case cases[] = {{OSM_WQ_PRIO_LOW, "Low"}, {OSM_WQ_PRIO_DEFAULT, "Default"}, {OSM_WQ_PRIO_HIGH, "High"}};
  LogCapture cap(4);
  osm_zone_t* zone = osm_zone_create("wq-zone");
  for (const Case& c : cases) {
    // Makes the count of six lines below cover this queue alone.
    cap.Clear();
    osm_workqueue_t* q = osm_workqueue_create(zone, "reported", c.prio);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->zone, zone);
    std::vector<std::string> texts;
    for (const auto& l : cap.Lines())
      if (l.tag == "OWQ") texts.push_back(l.text);
    char self[64];
    snprintf(self, sizeof(self), "reported:%p", static_cast<void*>(q));
    // Stops the test here on a wrong count, since the lines are then read by index.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "Create Completed :");
    EXPECT_EQ(texts[1], self);
    EXPECT_EQ(texts[2], std::string("Priority :") + c.cls + ":0");
    // rfind with position 0 matches only at the start, which makes it a prefix test for the two
    // lines whose tails vary from run to run.
    EXPECT_EQ(texts[3].rfind("Creator: --:", 0), 0u);
    EXPECT_EQ(texts[4].rfind("Created OWQ Count = ", 0), 0u);
    EXPECT_EQ(texts[5], "Zone = wq-zone");
    ReleaseAndWait(q);
  }
  // Each queue held the zone while it lived and gives it back in its
  // finaliser, just after the user's finaliser has run.
  for (int i = 0; i < 5000 && std::atomic_ref<int32_t>(zone->obj.refcnt).load() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The count is a plain integer that another thread may be changing, hence the atomic view of it.
  EXPECT_EQ(std::atomic_ref<int32_t>(zone->obj.refcnt).load(), 1);
  osm_obj_release_default(zone);
}

TEST(OsmWorkqueueLifecycle, FinaliserRunsOnceAfterTheLastQueuedTask) {
  LogCapture cap;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "fin-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->obj.label, "fin-q");
  // The finaliser notes how many tasks had run when it was called, so the order can be checked
  // afterwards from the test's thread.
  struct State {
    Signal gate;
    std::atomic<int> ran{0};
    std::atomic<int> finals{0};
    int ran_at_final = -1;
    Signal done;
  } st;
  osm_workqueue_set_context(q, &st);
  osm_workqueue_set_finalizer(q, [](void* c) {
    auto* s = static_cast<State*>(c);
    s->ran_at_final = s->ran.load();
    s->finals.fetch_add(1);
    s->done.Set();
  });
  // The first task holds the queue until the last reference is gone.
  osm_workqueue_async(q, [](void* c) { static_cast<State*>(c)->gate.Wait(); }, &st);
  // All of these pile up behind the first task, so none has run when the reference is dropped
  // below.
  for (int i = 0; i < 1000; ++i) osm_workqueue_async(q, [](void* c) { static_cast<State*>(c)->ran++; }, &st);
  // This is the only reference, yet the queued tasks must still run and the finaliser must wait
  // for them.
  osm_workqueue_release(q);
  st.gate.Set();
  ASSERT_TRUE(st.done.Wait());
  EXPECT_EQ(st.ran_at_final, 1000);
  // Leaves a wrong second finaliser call a moment to show up before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(st.finals.load(), 1);
}

TEST(OsmWorkqueueLifecycle, RetainKeepsTheQueueUntilTheLastRelease) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "ret-q", OSM_WQ_PRIO_HIGH);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(osm_workqueue_retain(q));
  // One reference from creation and one from the retain; the release below takes back only the
  // second, so the queue must still run tasks.
  EXPECT_EQ(q->obj.refcnt, 2);
  osm_workqueue_release(q);
  std::atomic<bool> ran{false};
  RunOn(q, [&] { ran = true; });
  EXPECT_TRUE(ran);
  ReleaseAndWait(q);
  EXPECT_FALSE(osm_workqueue_retain(nullptr));
}

TEST(OsmWorkqueuePosting, TasksRunOneAtATimeInEachPostersOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10000;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "serial-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  // last, disorder and total are plain integers: only tasks on the queue touch them while it is
  // busy, and those run one at a time. inside and overlaps are atomic because they are what
  // detects a breach of that rule.
  struct Shared {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int last[kThreads];
    int disorder = 0;
    int total = 0;
  } sh;
  // With -1 as the previous number, the first item, 0, counts as in order.
  for (int& v : sh.last) v = -1;
  struct Item {
    Shared* sh;
    int thread;
    int seq;
  };
  // Sized once and never grown, so pointers to the items stay valid. Each poster writes its own
  // stretch: thread 2 uses 20000 to 29999.
  std::vector<Item> items(kThreads * kPerThread);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Item* it = &items[t * kPerThread + i];
        *it = {&sh, t, i};
        osm_workqueue_async(q, [](void* p) {
          auto* it = static_cast<Item*>(p);
          Shared* s = it->sh;
          // fetch_add returns the value before the addition, so anything but 0 means another task
          // was still inside.
          if (s->inside.fetch_add(1) != 0) s->overlaps++;
          // Order is promised per poster only, so each thread's numbers are followed separately
          // and may interleave freely with the others.
          if (s->last[it->thread] + 1 != it->seq) s->disorder++;
          s->last[it->thread] = it->seq;
          s->total++;
          s->inside.fetch_sub(1);
        }, it);
      }
    });
  }
  for (auto& p : posters) p.join();
  // A synchronous call returns after everything posted before it.
  struct Read {
    Shared* sh;
    int total;
  } rd{&sh, 0};
  // Posted after the joins, so it stands behind all 80000 items, and total is read on the queue
  // that writes it.
  osm_workqueue_sync(q, [](void* p) {
    auto* r = static_cast<Read*>(p);
    r->total = r->sh->total;
  }, &rd);
  const int total = rd.total;
  EXPECT_EQ(total, kThreads * kPerThread);
  EXPECT_EQ(sh.overlaps.load(), 0);
  EXPECT_EQ(sh.disorder, 0);
  ReleaseAndWait(q);
}

TEST(OsmWorkqueuePosting, SyncRunsOnTheQueueAndInlineFromItself) {
  LogCapture cap;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "sync-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  struct Ctx {
    osm_workqueue_t* q;
    osm_workqueue_t* seen = nullptr;
    bool inner_ran = false;
    bool inner_before_return = false;
  } c{q};
  // No Signal is needed, since the call returns only after the function has run.
  osm_workqueue_sync(q, [](void* p) { static_cast<Ctx*>(p)->seen = osm_workqueue_get_current(); }, &c);
  EXPECT_EQ(c.seen, q);
  // The caller was not on the queue, so nothing was run out of order and no warning is due yet.
  EXPECT_FALSE(cap.Has("workqueue", "This causes in-ordered tasks. Should be removed"));

  // A serial queue cannot wait for a task queued behind the one now running, so a synchronous call
  // from the queue to itself runs the function in place. The flag is read straight after the call
  // to prove it had already run.
  RunOn(q, [&c] {
    osm_workqueue_sync(c.q, [](void* p) { static_cast<Ctx*>(p)->inner_ran = true; }, &c);
    c.inner_before_return = c.inner_ran;
  });
  EXPECT_TRUE(c.inner_before_return);
  // Searched by hand because the level must match too, which LogCapture::Has does not look at.
  auto lines = cap.Lines();
  bool warned = false;
  for (const auto& l : lines)
    warned |= l.tag == "workqueue" && l.level == 1 && l.text == "This causes in-ordered tasks. Should be removed";
  EXPECT_TRUE(warned);
  ReleaseAndWait(q);
}

TEST(OsmWorkqueuePosting, MissingQueueOrFunctionPostsNothing) {
  LogCapture cap;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "arg-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  // Fails the test if it is ever called.
  auto fn = [](void*) { ADD_FAILURE() << "must not run"; };
  struct Case {
    const char* func;
    // Gives the three posting calls one signature, so a single loop can run the same two faults
    // through each.
    void (*post)(osm_workqueue_t*, osm_workqueue_fn);
  };
  const Case cases[] = {
      {"osm_workqueue_async", [](osm_workqueue_t* w, osm_workqueue_fn f) { osm_workqueue_async(w, f, nullptr); }},
      {"osm_workqueue_sync", [](osm_workqueue_t* w, osm_workqueue_fn f) { osm_workqueue_sync(w, f, nullptr); }},
      {"osm_workqueue_after", [](osm_workqueue_t* w, osm_workqueue_fn f) { osm_workqueue_after(w, f, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    cap.Clear();
    c.post(nullptr, fn);
    EXPECT_TRUE(HasAssert(cap, c.func, "queue pointer was NULL")) << c.func;
    c.post(q, nullptr);
    EXPECT_TRUE(HasAssert(cap, c.func, "func was NULL")) << c.func;
  }
  // An empty task posted last: whatever the calls above had queued on q would have to run before
  // it.
  RunOn(q, [] {});
  ReleaseAndWait(q);
}

TEST(OsmWorkqueueLabels, CurrentQueueGlobalsAndPlainThreads) {
  osm_workqueue_t* logq = osm_workqueue_create(nullptr, "log_queue", OSM_WQ_PRIO_DEFAULT);
  osm_workqueue_t* longq = osm_workqueue_create(nullptr, "a-rather-long-queue-name", OSM_WQ_PRIO_LOW);
  ASSERT_NE(logq, nullptr);
  ASSERT_NE(longq, nullptr);
  std::string seen;
  // A null queue asks for the label of the queue the caller is running on.
  RunOn(logq, [&] { seen = osm_workqueue_get_label(nullptr); });
  EXPECT_EQ(seen, "log_queue");
  // The queue's own label is cut to 15 characters, while the dispatch queue under it keeps the
  // full name.
  EXPECT_STREQ(osm_workqueue_get_label(longq), "a-rather-long-q");
  EXPECT_STREQ(dispatch_queue_get_label(osm_workqueue_get_dq(longq)), "a-rather-long-queue-name");
  // A thread that runs no work queue gets the dispatch layer's label.
  EXPECT_EQ(osm_workqueue_get_current(), nullptr);
  EXPECT_STREQ(osm_workqueue_get_label(nullptr), dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));

  const char* const kGlobal[4] = {"gq.con.low", "gq.con.dflt", "gq.con.hi", "gq.main"};
  for (int i = 0; i < 4; ++i) {
    osm_workqueue_t* g = osm_workqueue_get_global(i);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(osm_workqueue_get_label(g), kGlobal[i]);
    osm_workqueue_t* cur = nullptr;
    // A task on a global queue must see that same object as the current queue, not just one with
    // an equal label.
    RunOn(g, [&] { cur = osm_workqueue_get_current(); });
    EXPECT_EQ(cur, g) << kGlobal[i];
  }
  EXPECT_EQ(osm_workqueue_get_dq(osm_workqueue_get_global(3)), dispatch_get_main_queue());
  LogCapture cap;
  // Indexes 0 to 3 are valid, and 4 is the first past the end.
  EXPECT_EQ(osm_workqueue_get_global(4), nullptr);
  ReleaseAndWait(logq);
  ReleaseAndWait(longq);
}

TEST(OsmWorkqueueLabels, PriorityNames) {
  struct Case {
    int32_t prio;
    const char* name;
  };
  // Values outside the range still give a printable name.
  const Case cases[] = {{0, "Low"}, {1, "Default"}, {2, "High"}, {3, "Undef"}, {-1, "Undef"}};
  for (const Case& c : cases) EXPECT_STREQ(osm_workqueue_prio_to_str(c.prio), c.name);
}

// Manual time: a 30-second delay takes no real time, and the runtime's
// monotonic clock moves with the dispatch layer's.
TEST(OsmWorkqueueTime, AfterFollowsTheDispatchClock) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "after-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  // Enabled before t0 is read, so t0 and the later readings all come from the manual clock.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  const int64_t t0 = osm_time_get_mono_ns();
  struct Ctx {
    osm_workqueue_t* q;
    std::atomic<int64_t> ran_at{0};
    std::atomic<bool> on_queue{false};
  } c{q};
  osm_workqueue_after(q, [](void* p) {
    auto* c = static_cast<Ctx*>(p);
    c->on_queue = osm_workqueue_get_current() == c->q;
    c->ran_at = osm_time_get_mono_ns();
  }, &c, 30 * 1000000000LL);
  // Stops one nanosecond short of the 30 seconds: the task must not have run, and the runtime's
  // clock must have moved by exactly that much.
  kdispatch_testclock_advance(30 * 1000000000ULL - 1);
  EXPECT_EQ(c.ran_at.load(), 0);
  EXPECT_EQ(osm_time_get_mono_ns(), t0 + 30 * 1000000000LL - 1);
  // The last nanosecond makes the task due. The checks follow without a wait, so they count on due
  // work having run by the time the advance returns.
  kdispatch_testclock_advance(1);
  EXPECT_EQ(c.ran_at.load(), t0 + 30 * 1000000000LL);
  EXPECT_TRUE(c.on_queue);
  kdispatch_testclock_disable();
  ReleaseAndWait(q);
}

namespace {
// Shared by the timer handlers below, which count their calls here and set a Signal for the test
// to wait on. off_queue counts fire and cancel calls that found another queue, or none, current.
// It must outlive the timer's last handler.
struct TimerCtx {
  explicit TimerCtx(osm_workqueue_t* queue) : q(queue) {}
  osm_workqueue_t* q;
  std::atomic<int> fires{0};
  std::atomic<int> off_queue{0};
  std::atomic<int> cancels{0};
  std::atomic<int> finals{0};
  Signal cancelled;
  Signal finalised;
  Signal third_fire;
};
void TimerFire(void* p) {
  auto* c = static_cast<TimerCtx*>(p);
  if (osm_workqueue_get_current() != c->q) c->off_queue++;
  // Set on the third call only, as the increment gives the new value.
  if (++c->fires == 3) c->third_fire.Set();
}
void TimerCancel(void* p) {
  auto* c = static_cast<TimerCtx*>(p);
  if (osm_workqueue_get_current() != c->q) c->off_queue++;
  // Counted before the signal is set, so a test that returns from the wait reads the final number.
  c->cancels++;
  c->cancelled.Set();
}
// Unlike the other two handlers, this one does not check which queue it runs on.
void TimerFinal(void* p) {
  auto* c = static_cast<TimerCtx*>(p);
  c->finals++;
  c->finalised.Set();
}
}  // namespace

TEST(OsmWorkqueueTimer, TenMillisecondTimerFiresAHundredTimesASecond) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "timer-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  TimerCtx c(q);
  // The first fire after one interval: every fire is then walked through by
  // the manual clock, at 10 ms, 20 ms, ..., 1 s.
  osm_wqtimer_t* t = osm_wqtimer_run(q, TimerFire, 10000000, 10000000, TimerCancel, TimerFinal, 0, &c);
  ASSERT_NE(t, nullptr);
  kdispatch_testclock_advance(1000000000);
  // One second holds 1000 / 10 = 100 intervals, the last ending exactly at the time advanced to.
  EXPECT_EQ(c.fires.load(), 100);
  osm_wqtimer_cancel(t);
  ASSERT_TRUE(c.cancelled.Wait());
  // Another full second would bring 100 more fires if the cancel had not taken hold.
  kdispatch_testclock_advance(1000000000);
  EXPECT_EQ(c.fires.load(), 100);
  EXPECT_EQ(c.cancels.load(), 1);
  EXPECT_EQ(c.off_queue.load(), 0);
  // Cancelling stops the fires but leaves the test its reference; the finaliser is awaited only
  // after that is given up.
  osm_wqtimer_release(t);
  ASSERT_TRUE(c.finalised.Wait());
  EXPECT_EQ(c.finals.load(), 1);
  kdispatch_testclock_disable();
  ReleaseAndWait(q);
}

// Real time: the timer never fires before its interval has passed.
TEST(OsmWorkqueueTimer, RealTimeFiresAreNotEarly) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "timer-rt", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  TimerCtx c(q);
  const int64_t t0 = osm_time_get_mono_ns();
  // The first fire is due after 5 ms and the next ones 10 ms apart.
  osm_wqtimer_t* t = osm_wqtimer_run(q, TimerFire, 10000000, 5000000, TimerCancel, nullptr, 1000000, &c);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(c.third_fire.Wait());
  // The third fire is due at 5 + 10 + 10 = 25 ms. There is no upper bound, since a busy machine
  // may deliver it late.
  EXPECT_GE(osm_time_get_mono_ns() - t0, 25000000);
  osm_wqtimer_cancel(t);
  // No finaliser is set here, so the cancel handler is what tells the test that the timer has
  // stopped.
  ASSERT_TRUE(c.cancelled.Wait());
  osm_wqtimer_release(t);
  EXPECT_EQ(c.cancels.load(), 1);
  EXPECT_EQ(c.off_queue.load(), 0);
  // Missing queue or handler: no timer.
  EXPECT_EQ(osm_wqtimer_run(nullptr, TimerFire, 1, 0, nullptr, nullptr, 0, &c), nullptr);
  EXPECT_EQ(osm_wqtimer_run(q, nullptr, 1, 0, nullptr, nullptr, 0, &c), nullptr);
  // Both calls must accept a null timer, which is what a refused osm_wqtimer_run returns.
  osm_wqtimer_cancel(nullptr);
  osm_wqtimer_release(nullptr);
  ReleaseAndWait(q);
}

TEST(OsmWorkqueueOnce, InitialiserRunsOncePerGuard) {
  // Static storage means the guard starts zero-filled.
  static osm_once_t guard;
  std::atomic<int> runs{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] { osm_once(&guard, [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }, &runs); });
  // All eight calls have returned after the joins, so the count is final.
  for (auto& t : ts) t.join();
  EXPECT_EQ(runs.load(), 1);
  // A second call must be harmless; returning from both is all that is checked.
  osm_init();
  osm_init();
}
