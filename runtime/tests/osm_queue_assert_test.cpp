#include "runtime/osm_queue_assert.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// One queue under test: where the entry point may run, and how to run it
// there (synchronously, so the lines are in before the check).
struct Queue {
  std::string label;
  std::function<void(std::function<void()>)> run_on;
  std::function<void()> entry;  // a function that asserts it runs on this queue
  std::function<void()> release;
};

struct Entry {
  osm_taskqueue_t* tq = nullptr;
  osm_workqueue_t* wq = nullptr;
  int evaluated = 0;
  osm_taskqueue_t* taskq() {
    ++evaluated;
    return tq;
  }
  osm_workqueue_t* workq() {
    ++evaluated;
    return wq;
  }
};

// A release build leaves the check out, and `e` with it.
void entry_on_taskq([[maybe_unused]] Entry* e) { OSM_ASSERT_ON_QUEUE(e->taskq()); }
void entry_on_workq([[maybe_unused]] Entry* e) { OSM_ASSERT_ON_QUEUE(e->workq()); }

void run_fn(void* p) { (*static_cast<std::function<void()>*>(p))(); }

Queue make_taskqueue(Entry* e, const char* name, int32_t type) {
  osm_taskqueue_t* q = osm_taskqueue_create(nullptr, name, type, OSM_TASKQUEUE_PRIO_DEFAULT);
  e->tq = q;
  return Queue{osm_taskqueue_get_label(q),
               [q](std::function<void()> fn) { EXPECT_TRUE(osm_taskqueue_sync(q, run_fn, &fn)); },
               [e] { entry_on_taskq(e); }, [q] { osm_taskqueue_release(q); }};
}

Queue make_workqueue(Entry* e, const char* name) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, name, OSM_WQ_PRIO_DEFAULT);
  e->wq = q;
  return Queue{osm_workqueue_get_label(q), [q](std::function<void()> fn) { osm_workqueue_sync(q, run_fn, &fn); },
               [e] { entry_on_workq(e); }, [q] { osm_workqueue_release(q); }};
}

int assert_lines(LogCapture& cap) { return cap.Count("ASSERT"); }

enum Kind { kThreadTaskq, kWorkTaskq, kWorkq };
struct Case {
  const char* name;
  Kind kind;
  const char* what;   // queue kind in the message
  const char* func;   // the entry point the line names
};
const Case kCases[] = {
    {"tq-thread", kThreadTaskq, "task queue", "entry_on_taskq"},
    {"tq-onwq", kWorkTaskq, "task queue", "entry_on_taskq"},
    {"wq-plain", kWorkq, "work queue", "entry_on_workq"},
};

Queue make(const Case& c, Entry* e) {
  if (c.kind == kWorkq) return make_workqueue(e, c.name);
  return make_taskqueue(e, c.name, c.kind == kThreadTaskq ? OSM_TASKQUEUE_TYPE_THREAD : OSM_TASKQUEUE_TYPE_WORKQUEUE);
}

TEST(OsmQueueAssert, BuildsOfThisKindCheck) {
  // Tests run in debug and sanitizer builds; there the check must be on.
  EXPECT_EQ(OSM_QUEUE_ASSERTS, 1);
}

TEST(OsmQueueAssert, SilentOnItsQueueOneLineElsewhere) {
  osm_init();
  LogCapture cap;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Entry e;
    Queue q = make(c, &e);
    osm_workqueue_t* other = osm_workqueue_create(nullptr, "qa-other", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(other, nullptr);
    const std::string other_label = osm_workqueue_get_label(other);
    cap.Clear();
    const uint64_t before = osm_queue_assert_violations();

    // On its own queue: no line, no count; the argument is read once.
    q.run_on(q.entry);
    EXPECT_EQ(assert_lines(cap), 0);
    EXPECT_EQ(osm_queue_assert_violations(), before);
    EXPECT_EQ(e.evaluated, 1);

    // From the test's thread, then from another work queue: one line each,
    // naming the entry point, the queue it wanted and where it ran.
    q.entry();
    std::function<void()> entry = q.entry;
    osm_workqueue_sync(other, run_fn, &entry);
    EXPECT_EQ(assert_lines(cap), 2);
    EXPECT_EQ(osm_queue_assert_violations(), before + 2);
    EXPECT_EQ(e.evaluated, 3);
    const std::string want = std::string("Not on the ") + c.what + " " + q.label + " (running on ";
    EXPECT_TRUE(HasAssert(cap, c.func, want + other_label + ")"));
    int naming = 0;
    for (const auto& l : cap.Lines())
      if (l.tag == "ASSERT" && l.text.rfind(AssertPrefix(c.func), 0) == 0 && l.text.find("] " + want) != std::string::npos)
        ++naming;
    EXPECT_EQ(naming, 2);

    osm_workqueue_release(other);
    q.release();
  }
}

TEST(OsmQueueAssert, NullQueueIsAFault) {
  osm_init();
  LogCapture cap;
  const uint64_t before = osm_queue_assert_violations();
  Entry e;
  entry_on_taskq(&e);
  entry_on_workq(&e);
  EXPECT_EQ(osm_queue_assert_violations(), before + 2);
  EXPECT_TRUE(cap.HasPart("Not on the task queue null (running on "));
  EXPECT_TRUE(cap.HasPart("Not on the work queue null (running on "));
  EXPECT_FALSE(osm_queue_assert_on_taskqueue(nullptr, "f", 1));
  EXPECT_FALSE(osm_queue_assert_on_workqueue(nullptr, "f", 1));
}

}  // namespace
