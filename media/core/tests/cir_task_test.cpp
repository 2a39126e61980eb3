/*
 * Exercises task posting on queues that carry a task pool: plain async, delayed, synchronous, and
 * run, which picks inline or waiting execution from where it is called. Handlers write what they
 * observe into a Seen object, and the test thread waits on its atomics before checking the rest.
 * The central rule is lifetime: a posted task holds its owner and arguments until it is done, and
 * a task whose owner is already released is refused. Each test runs once on a thread queue and
 * once on a workqueue.
 */
#include "media/core/cir_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "media/core/cir_task_int.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// An owner object that records its destruction instead of freeing itself.
struct Owner {
  // Has to be the first member, because the address of the Owner itself is handed to the object
  // functions.
  osm_obj_t obj;
  std::atomic<int> destroyed{0};
};

// Owners are locals of the tests, so the storage outlasts the destruction and the flag can still
// be read afterwards.
void owner_destroy(void* p) { static_cast<Owner*>(p)->destroyed = 1; }

// Starts with a single reference, the creator's, so one release destroys it unless a task has
// taken another.
void make_owner(Owner* o) { osm_obj_init(o, "owner", owner_destroy, o); }

// Shared between the test thread and the queue. The plain fields rely on order: they are written
// before an atomic counter goes up and read after the test has seen that counter.
struct Seen {
  std::atomic<int> runs{0};
  // -1 means that no handler looked, 0 that the owner was already destroyed, 1 that it was alive.
  std::atomic<int> owner_alive_in_handler{-1};
  std::atomic<int> completions{0};
  std::atomic<uint32_t> result{0};
  std::atomic<bool> on_queue{false};
  std::atomic<bool> gate{false};
  osm_ova_t* pack_seen = nullptr;
  int32_t pack_refs_in_completion = 0;
  char label[16] = {};
  // Starts as a non-null marker, so finding null later proves that a handler ran without a queue
  // and did not simply fail to run.
  void* taskq = reinterpret_cast<void*>(1);
};

// General-purpose recorder. It copes with a missing owner, queue or out pointer, so the same
// handler serves posted, waiting and inline runs.
void handler_record(cir_task_ctx_t* ctx) {
  auto* seen = static_cast<Seen*>(ctx->obj);
  if (ctx->owner) seen->owner_alive_in_handler = static_cast<Owner*>(ctx->owner)->destroyed ? 0 : 1;
  if (ctx->taskq) {
    seen->on_queue = osm_taskqueue_compare_current(ctx->taskq);
    // Steps back from the context to the task that contains it, which is valid only for a context
    // embedded in a cir_task_t. The result is read just for tasks with a queue and no out pointer.
    auto* task = reinterpret_cast<cir_task_t*>(reinterpret_cast<uint8_t*>(ctx) - offsetof(cir_task_t, ctx));
    // Copies a fixed 16 bytes. The label the tests expect has 15 characters, so with its closing
    // zero it fills the buffer exactly.
    if (!ctx->out) memcpy(seen->label, task->obj.label, sizeof(seen->label));
  }
  seen->taskq = ctx->taskq;
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = 0;
  // Stays last: a test that sees runs at 1 goes on to read the label and the other fields.
  seen->runs++;
}

// Occupies the queue until the test opens the gate, so tasks posted behind it are certain to be
// waiting still. It leaves runs alone, so that count belongs to the task behind it.
void handler_wait_gate(cir_task_ctx_t* ctx) {
  auto* seen = static_cast<Seen*>(ctx->obj);
  while (!seen->gate.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void handler_set_result(cir_task_ctx_t* ctx) {
  ctx->result = 77;
  ctx->result_pack = static_cast<osm_ova_t*>(ctx->data);  // hands its reference to the task
}

void completion_record(void* user, uint32_t result, osm_ova_t* pack) {
  auto* seen = static_cast<Seen*>(user);
  seen->result = result;
  seen->pack_seen = pack;
  // Taken inside the completion, because the task gives up its reference soon afterwards.
  seen->pack_refs_in_completion = pack ? osm_obj_get_refcnt(pack) : 0;
  seen->completions++;
}

// Runs a nested task through cir_taskqueue_run from the queue itself.
void handler_nested_run(cir_task_ctx_t* ctx) {
  // A separate inner Seen keeps the nested run apart from the outer one. It can live on this stack
  // frame because the nested call finishes before it returns.
  auto* seen = static_cast<Seen*>(ctx->obj);
  int32_t out = -100;
  Seen inner;
  const bool ok = cir_taskqueue_run(ctx->taskq, handler_record, &inner, nullptr, nullptr, &out, nullptr, nullptr,
                                    nullptr);
  // Inline: the nested handler has run before run() returned, on this queue.
  seen->result = ok && out == 0 && inner.runs.load() == 1 && inner.on_queue.load() ? 1 : 0;
  seen->runs++;
}

void handler_read_args(cir_task_ctx_t* ctx) {
  auto* seen = static_cast<Seen*>(ctx->obj);
  seen->result = static_cast<uint32_t>(osm_ova_next(ctx->args));
  seen->runs++;
}

// The parameter is the queue type, passed straight to the queue creation in SetUp.
class TaskTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    osm_init();
    q_ = cir_taskqueue_create(nullptr, "cir_test_q", GetParam(), OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, q_);
  }
  void TearDown() override { osm_taskqueue_release(q_); }
  osm_taskqueue_t* q_ = nullptr;
};

// cir_taskqueue_create stores a pool as the queue's user data, with blocks of exactly one
// cir_task_t. Replacing that user data would take away the memory that posting depends on.
TEST_P(TaskTest, QueueCarriesTheTaskPool) {
  auto* pool = static_cast<osm_mempool_t*>(osm_taskqueue_get_user_data(q_));
  ASSERT_NE(nullptr, pool);
  EXPECT_STREQ("cir_task_pool", osm_mempool_get_label(pool));
  EXPECT_EQ(sizeof(cir_task_t), osm_mempool_get_block_size(pool));
}

TEST_P(TaskTest, PostedTaskKeepsItsOwnerAlive) {
  Seen seen;
  Owner owner;
  make_owner(&owner);
  // Without this blocker the recorded task could finish before the creator's release, and the test
  // would not show that a waiting task keeps the owner alive.
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_wait_gate, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_record, &seen, nullptr, nullptr, &owner, &seen, completion_record));
  osm_obj_release_default(&owner);  // the creator lets go while the task waits
  EXPECT_EQ(0, owner.destroyed.load());
  seen.gate = true;
  // The destruction comes last. Once it is seen, handler and completion must both have run, so the
  // checks below need no further waiting.
  ASSERT_TRUE(WaitFor([&] { return owner.destroyed.load() == 1; }));
  EXPECT_EQ(1, seen.owner_alive_in_handler.load());
  EXPECT_EQ(1, seen.completions.load());
  EXPECT_TRUE(seen.on_queue.load());
  EXPECT_STREQ("cir_taskqueue_a", seen.label);
}

// All four ways of starting a task refuse a destroyed owner, including the inline one with a null
// queue. Neither handler nor completion runs, and out keeps its -100.
TEST_P(TaskTest, ReleasedOwnerRunsNothing) {
  LogCapture cap(5);
  Seen seen;
  Owner owner;
  make_owner(&owner);
  osm_obj_release_default(&owner);
  ASSERT_EQ(1, owner.destroyed.load());
  int32_t out = -100;
  EXPECT_FALSE(cir_taskqueue_async(q_, handler_record, &seen, nullptr, nullptr, &owner, &seen, completion_record));
  EXPECT_FALSE(cir_taskqueue_after(q_, handler_record, &seen, nullptr, nullptr, 0, &owner, &seen, completion_record));
  EXPECT_FALSE(cir_taskqueue_run(nullptr, handler_record, &seen, nullptr, nullptr, &out, &owner, &seen,
                                 completion_record));
  EXPECT_FALSE(cir_taskqueue_sync(q_, handler_record, &seen, nullptr, nullptr, &out, &owner, &seen,
                                  completion_record));
  // Gives a wrongly posted task time to run, since its absence cannot be waited for.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, seen.runs.load());
  EXPECT_EQ(0, seen.completions.load());
  EXPECT_EQ(-100, out);
  char line[128];
  snprintf(line, sizeof(line), "Failed to run task asynchronously [reason: already released obj:%p]",
           static_cast<void*>(&owner));
  EXPECT_TRUE(cap.Has("cirtask", line));
  snprintf(line, sizeof(line), "Failed to run task after [reason: already released obj:%p]",
           static_cast<void*>(&owner));
  EXPECT_TRUE(cap.Has("cirtask", line));
}

// The label is the one that a plain async post carries, which shows that a delay of 0 takes that
// path.
TEST_P(TaskTest, AfterWithZeroDelayRunsAtNextTurn) {
  Seen seen;
  ASSERT_TRUE(cir_taskqueue_after(q_, handler_record, &seen, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return seen.runs.load() == 1; }));
  EXPECT_STREQ("cir_taskqueue_a", seen.label);
}

// Follows the pack's references: 1 at creation, 2 after the retain, still 2 inside the completion,
// and back to 1 once the task has dropped the one it was handed.
TEST_P(TaskTest, CompletionGetsResultAndPackReleasedAfter) {
  Seen seen;
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "result");
  ASSERT_TRUE(osm_ova_retain(pack));  // one for the test, one handed to the handler
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_set_result, &seen, nullptr, pack, nullptr, &seen, completion_record));
  ASSERT_TRUE(WaitFor([&] { return seen.completions.load() == 1; }));
  // A second wait is needed because the task releases the pack after the completion returns;
  // reading the count at once could still give 2.
  ASSERT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(pack) == 1; }));
  EXPECT_EQ(77u, seen.result.load());
  EXPECT_EQ(pack, seen.pack_seen);
  EXPECT_EQ(2, seen.pack_refs_in_completion);
  osm_ova_release(pack);
}

// The task takes its own reference to the arguments. The test drops the first one while the gate
// still holds the queue, so the later read of 4242 depends on the task's reference alone.
TEST_P(TaskTest, PostedTaskHoldsItsArguments) {
  Seen seen;
  osm_ova_t* args = osm_ova_create(nullptr, 1, "args");
  osm_ova_put<uint64_t>(args, 4242);
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_wait_gate, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_read_args, &seen, args, nullptr, nullptr, nullptr, nullptr));
  osm_ova_release(args);
  seen.gate = true;
  ASSERT_TRUE(WaitFor([&] { return seen.runs.load() == 1; }));
  EXPECT_EQ(4242u, seen.result.load());
}

TEST_P(TaskTest, RunWaitsFromOutsideAndIsInlineWithoutQueue) {
  Seen seen;
  int32_t out = -100;
  // From the test thread: the handler runs on the queue while we wait.
  ASSERT_TRUE(cir_taskqueue_run(q_, handler_record, &seen, nullptr, nullptr, &out, nullptr, &seen,
                                completion_record));
  // No wait is needed here: by the time run returns, both the handler and the completion have
  // finished.
  EXPECT_EQ(0, out);
  EXPECT_TRUE(seen.on_queue.load());
  EXPECT_EQ(1, seen.completions.load());

  // Null queue: inline on this thread, no queue in the context.
  Seen inl;
  out = -100;
  ASSERT_TRUE(cir_taskqueue_run(nullptr, handler_record, &inl, nullptr, nullptr, &out, nullptr, &inl,
                                completion_record));
  EXPECT_EQ(nullptr, inl.taskq);
  EXPECT_EQ(0, out);
  EXPECT_EQ(1, inl.completions.load());
}

// Waiting on a queue from within that same queue would block it for good, so run has to notice
// where it is and call the handler directly.
TEST_P(TaskTest, RunFromTheQueueIsInline) {
  Seen seen;
  ASSERT_TRUE(cir_taskqueue_async(q_, handler_nested_run, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return seen.runs.load() == 1; }));
  EXPECT_EQ(1u, seen.result.load());
}

// A missing handler, a missing queue and a queue without a task pool are each refused with false,
// and no handler runs.
TEST_P(TaskTest, ArgumentFaults) {
  LogCapture cap(5);
  Seen seen;
  EXPECT_FALSE(cir_taskqueue_async(q_, nullptr, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(cir_taskqueue_async(nullptr, handler_record, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(cir_taskqueue_run(q_, nullptr, &seen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Either function may be the one that reports the null argument, so both names are accepted.
  EXPECT_TRUE(HasAssert(cap, "task_post", "Invalid Null") || HasAssert(cap, "_cir_taskqueue_async", "Invalid Null"));
  // A plain runtime queue has no task pool.
  osm_taskqueue_t* plain = osm_taskqueue_create(nullptr, "plain_q", GetParam(), OSM_TASKQUEUE_PRIO_DEFAULT);
  EXPECT_FALSE(cir_taskqueue_async(plain, handler_record, &seen, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(cap.HasPart("Not initialized TaskQueue(Not set memory pool)"));
  osm_taskqueue_release(plain);
  EXPECT_EQ(0, seen.runs.load());
}

INSTANTIATE_TEST_SUITE_P(Types, TaskTest,
                         ::testing::Values(OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_TYPE_WORKQUEUE),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           // Gives each run a readable suffix in the test name instead of a bare
                           // index.
                           return i.param == OSM_TASKQUEUE_TYPE_THREAD ? std::string("Thread")
                                                                       : std::string("Workqueue");
                         });

}  // namespace
