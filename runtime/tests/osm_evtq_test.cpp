/*
 * Tests the event queue with real dispatch threads: who hears an event, in which order, on which
 * queue, and what is kept alive meanwhile. Handlers append what they saw to a log shared through a
 * global pointer, and the tests read it once delivery is known to be over. Reference counts are
 * the second measure, as registrations and queued deliveries hold the objects they need. To look
 * at the state between publishing and delivery, a test blocks the work queue with a gate task, and
 * it later waits or drains the queue before checking.
 */
#include "runtime/osm_evtq.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_evtq_int.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Defined only in AddressSanitizer builds, where the leak checker that TearDown calls is
// available.
#define OSM_TEST_ASAN 1
#endif

namespace {

// Reads the count atomically because dispatch threads may change it at the same time. The object
// header must be the first member of whatever is passed, since the pointer is reinterpreted as the
// header.
int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

// Stands in for a subscribing module. The header comes first, so the owner's address is also its
// object's address.
struct Owner {
  osm_obj_t obj;
  int destroyed;
};

// Only counts the call. The storage belongs to the fixture or the test, so nothing is freed here.
void owner_destroy(void* p) { static_cast<Owner*>(p)->destroyed++; }

// A data object that notes whether it was alive whenever a handler looked.
struct Payload {
  osm_obj_t obj;
  // Atomic because the last reference may go on a dispatch thread while the test polls this value.
  std::atomic<int> destroyed{0};
};

void payload_destroy(void* p) { static_cast<Payload*>(p)->destroyed++; }

struct Seen {
  std::string who;
  int user;
  uint32_t id;
  void* data;
  // True if the handler ran on the queue named in the log; it stays false when the log names none.
  bool on_wq;
  // Stays true for events without a data object, so it means something only where one was sent.
  bool data_alive;
};

// The mutex guards only the list of calls. The other fields are plain and are set by the test
// thread before it dispatches the events that use them.
struct Log {
  std::mutex mu;
  std::vector<Seen> seen;
  osm_workqueue_t* wq = nullptr;      // the queue handlers should run on
  osm_taskqueue_t* tq = nullptr;
  osm_evtq_t* evtq = nullptr;
  void* unregister_owner = nullptr;   // handler "a" unregisters this owner's "b" handler
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return seen.size();
  }
};

// Handlers are plain functions and their user data is already taken by a number, so they find the
// log through this pointer. The fixture sets it before each test and clears it afterwards.
Log* g_log = nullptr;

void note(const char* who, osm_evtq_event_t* ev) {
  Seen s{who, *static_cast<int*>(ev->user_data), ev->id, ev->data, false, true};
  if (g_log->wq) s.on_wq = osm_workqueue_get_current() == g_log->wq;
  // If both queues are set, this result replaces the one above, so a task queue test leaves wq
  // null.
  if (g_log->tq) s.on_wq = osm_taskqueue_compare_current(g_log->tq);
  // When an event has a data object, its data is read as a Payload. Both the count and the destroy
  // counter are checked, as either would show an early release.
  if (ev->data_obj) s.data_alive = count_of(ev->data_obj) > 0 && static_cast<Payload*>(ev->data)->destroyed == 0;
  std::lock_guard<std::mutex> g(g_log->mu);
  g_log->seen.push_back(s);
}

void handler_b(osm_evtq_event_t* ev) { note("b", ev); }

void handler_a(osm_evtq_event_t* ev) {
  note("a", ev);
  // Runs inside the delivery of the same event, so the subscriber list changes while it is in use.
  if (g_log->unregister_owner) osm_evtq_unregist_int(g_log->evtq, g_log->unregister_owner, ev->id, handler_b);
}

class OsmEvtq : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    g_log = &log_;
    zone_ = osm_zone_create("evtq");
    // Both owners start with one reference, the fixture's own. Any count above that belongs to a
    // registration or a delivery.
    for (auto* o : {&owner1_, &owner2_}) {
      osm_obj_init(&o->obj, "owner", owner_destroy, o);
      o->destroyed = 0;
    }
  }
  void TearDown() override {
    // A count of one shows that registrations and deliveries gave back all they took. Each test
    // must therefore release its event queue before it ends.
    EXPECT_EQ(count_of(&owner1_), 1);
    EXPECT_EQ(count_of(&owner2_), 1);
    osm_obj_release_default(&owner1_);
    osm_obj_release_default(&owner2_);
    osm_obj_release_default(zone_);
    g_log = nullptr;
#ifdef OSM_TEST_ASAN
    // Work queues finish on dispatch threads shortly after their last task.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  // Creates the usual event queue on its own work queue and tells the log about it, so that on_wq
  // is checked against that queue.
  osm_evtq_t* Make() {
    osm_evtq_t* evtq = osm_evtq_create(zone_, "events");
    log_.wq = evtq ? evtq->queue.wq : nullptr;
    log_.evtq = evtq;
    return evtq;
  }
  Log log_;
  osm_zone_t* zone_ = nullptr;
  Owner owner1_, owner2_;
  int user1_ = 1, user2_ = 2;
};

// Holds a work queue busy until released.
struct Gate {
  std::atomic<bool> open{false};
  // Spins until the flag is set, so tasks queued behind it cannot start. The gate lives on the
  // test's stack and must be opened, and later work awaited, before the test returns.
  static void Block(void* p) {
    while (!static_cast<Gate*>(p)->open.load()) std::this_thread::yield();
  }
};

}  // namespace

TEST_F(OsmEvtq, SyncEventsReachSubscribersInOrderOnTheirQueue) {
  LogCapture cap;
  osm_evtq_t* evtq = Make();
  ASSERT_NE(evtq, nullptr);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(events:%p) zone(evtq)", static_cast<void*>(evtq));
  EXPECT_TRUE(cap.Has("EVTQ", want));
  // No subscriber: nothing happens.
  osm_evtq_dispatch_int_sync(evtq, 7, nullptr);
  osm_evtq_regist_int(evtq, &owner1_, 7, handler_a, &user1_, nullptr);
  osm_evtq_regist_int(evtq, &owner2_, 7, handler_b, &user2_, nullptr);
  osm_evtq_regist_int(evtq, &owner2_, 8, handler_b, &user2_, nullptr);
  snprintf(want, sizeof(want), "Registered 7 int id. handler=%p subdata=%p q=none", reinterpret_cast<void*>(handler_a),
           static_cast<void*>(&user1_));
  EXPECT_TRUE(cap.Has("EVTQ", want));
  // One reference is the fixture's and one is held by the registration.
  EXPECT_EQ(count_of(&owner1_), 2);
  int data = 5;
  // The address of a local variable is fine here because the call returns only after the handlers
  // ran. For the same reason the log can be read at once.
  osm_evtq_dispatch_int_sync(evtq, 7, &data);
  ASSERT_EQ(log_.Count(), 2u);
  EXPECT_EQ(log_.seen[0].who, "a");
  EXPECT_EQ(log_.seen[0].user, 1);
  EXPECT_EQ(log_.seen[1].who, "b");
  EXPECT_EQ(log_.seen[1].user, 2);
  for (const auto& s : log_.seen) {
    EXPECT_EQ(s.id, 7u);
    EXPECT_EQ(s.data, &data);
    EXPECT_TRUE(s.on_wq);
  }
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, AsyncEventKeepsItsDataObjectAlive) {
  osm_evtq_t* evtq = Make();
  ASSERT_NE(evtq, nullptr);
  osm_evtq_regist_int(evtq, &owner1_, 3, handler_a, &user1_, nullptr);
  osm_evtq_regist_int(evtq, &owner2_, 3, handler_b, &user2_, nullptr);
  Gate gate;
  osm_workqueue_async(evtq->queue.wq, Gate::Block, &gate);
  auto* payload = new Payload;
  osm_obj_init(&payload->obj, "payload", payload_destroy, payload);
  osm_evtq_dispatch_int_async_with_obj(evtq, 3, payload);
  // One reference of the publisher and one for each of the two queued deliveries.
  EXPECT_EQ(count_of(payload), 3);
  // The publisher lets go before any handler ran; the deliveries hold it.
  osm_obj_release_default(payload);
  EXPECT_EQ(payload->destroyed.load(), 0);
  gate.open = true;
  // The payload is destroyed only after the second delivery lets go, so both log entries exist by
  // then.
  ASSERT_TRUE(WaitFor([&] { return payload->destroyed.load() == 1; }));
  ASSERT_EQ(log_.Count(), 2u);
  for (const auto& s : log_.seen) {
    EXPECT_TRUE(s.data_alive);
    EXPECT_EQ(s.data, payload);
    EXPECT_TRUE(s.on_wq);
  }
  osm_evtq_release(evtq);
  // payload_destroy does not free the memory, so the test does.
  delete payload;
}

TEST_F(OsmEvtq, UnregisteringStopsLaterEventsOnly) {
  osm_evtq_t* evtq = Make();
  osm_evtq_regist_int(evtq, &owner1_, 3, handler_a, &user1_, nullptr);
  Gate gate;
  osm_workqueue_async(evtq->queue.wq, Gate::Block, &gate);
  osm_evtq_dispatch_int_async_with_obj(evtq, 3, nullptr);
  // The event above is already queued with its subscriber, so it still arrives. Only the two
  // events sent after the gate opens go unheard.
  osm_evtq_unregist_int(evtq, &owner1_, 3, handler_a);
  // The owner stays held by the queued delivery's subscriber until it ran.
  gate.open = true;
  ASSERT_TRUE(WaitFor([&] { return log_.Count() == 1; }));
  osm_evtq_dispatch_int_async_with_obj(evtq, 3, nullptr);
  osm_evtq_dispatch_int_sync(evtq, 3, nullptr);
  // An empty synchronous task serves as a barrier: once it returns, everything queued before it
  // has run, and the count is final.
  osm_workqueue_sync(evtq->queue.wq, [](void*) {}, nullptr);
  EXPECT_EQ(log_.Count(), 1u);
  // Polled because the delivery may drop its reference to the owner shortly after the handler has
  // returned.
  ASSERT_TRUE(WaitFor([&] { return count_of(&owner1_) == 1; }));
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, TwiceRegisteredHandlerIsRemovedOnce) {
  LogCapture cap;
  osm_evtq_t* evtq = Make();
  osm_evtq_regist_int(evtq, &owner1_, 9, handler_a, &user1_, nullptr);
  osm_evtq_regist_int(evtq, &owner1_, 9, handler_a, &user1_, nullptr);
  // The same registration was made twice and exists twice. This removes one of them, so the next
  // event is heard once and not twice.
  osm_evtq_unregist_int(evtq, &owner1_, 9, handler_a);
  EXPECT_TRUE(cap.HasPart("Unregister :events removed id(9) handler("));
  osm_evtq_dispatch_int_sync(evtq, 9, nullptr);
  EXPECT_EQ(log_.Count(), 1u);
  // Unknown identifiers and unmatched handlers remove nothing.
  osm_evtq_unregist_int(evtq, &owner1_, 10, handler_a);
  EXPECT_TRUE(cap.Has("EVTQ", "Cannot find associated hash mapped data. Check id if registered or not before"));
  // An integer identifier is stored as its four bytes, so the binary call reaches the same
  // registration.
  uint32_t id = 9;
  // Identifier and handler match but the owner does not, so nothing is removed and false comes
  // back.
  EXPECT_FALSE(osm_evtq_unregist_bin(evtq, &owner2_, &id, sizeof(id), handler_a));
  EXPECT_TRUE(osm_evtq_unregist_bin(evtq, &owner1_, &id, sizeof(id), handler_a));
  osm_evtq_dispatch_int_sync(evtq, 9, nullptr);
  EXPECT_EQ(log_.Count(), 1u);
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, HandlerThatUnregistersALaterSubscriber) {
  osm_evtq_t* evtq = Make();
  osm_evtq_regist_int(evtq, &owner1_, 4, handler_a, &user1_, nullptr);
  osm_evtq_regist_int(evtq, &owner2_, 4, handler_b, &user2_, nullptr);
  log_.unregister_owner = &owner2_;
  // The handler of owner1 runs first and removes the one of owner2, which must then be passed over
  // although the event was already on its way.
  osm_evtq_dispatch_int_sync(evtq, 4, nullptr);
  ASSERT_EQ(log_.Count(), 1u);
  EXPECT_EQ(log_.seen[0].who, "a");
  log_.unregister_owner = nullptr;
  osm_evtq_release(evtq);
}

// An owner's last release may unregister it on another thread (a timer's)
// while the module publishes: dispatch and unregistration share the event
// queue's lock, the steady subscriber hears every event, first, and the
// other one is heard only while registered.
TEST_F(OsmEvtq, RegistrationOnAnotherThreadWhileDispatching) {
  osm_evtq_t* evtq = Make();
  osm_evtq_regist_int(evtq, &owner1_, 6, handler_a, &user1_, nullptr);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // Each round ends with the unregistration, so nothing of owner2 is left registered after the
    // join.
    while (!stop.load()) {
      osm_evtq_regist_int(evtq, &owner2_, 6, handler_b, &user2_, nullptr);
      osm_evtq_unregist_int(evtq, &owner2_, 6, handler_b);
    }
  });
  constexpr int kEvents = 400;
  for (int i = 0; i < kEvents; ++i) {
    // Alternates between the two ways of publishing, so both meet the changing subscriber list.
    if (i % 2 == 0)
      osm_evtq_dispatch_int_sync(evtq, 6, nullptr);
    else
      osm_evtq_dispatch_int_async_with_obj(evtq, 6, nullptr);
  }
  stop = true;
  // Joining comes first, then the empty task drains the remaining asynchronous deliveries. Only
  // after both is the log complete.
  churn.join();
  osm_workqueue_sync(evtq->queue.wq, [](void*) {}, nullptr);
  int heard_a = 0;
  std::lock_guard<std::mutex> g(log_.mu);
  for (size_t k = 0; k < log_.seen.size(); ++k) {
    if (log_.seen[k].who == "a") {
      ++heard_a;
    } else {
      // Each event reaches "b" after "a", and "b" once at most.
      ASSERT_GT(k, 0u);
      // The steady handler was registered first, so an entry of the other one must directly follow
      // it. Two in a row would mean that an event was delivered twice.
      EXPECT_EQ(log_.seen[k - 1].who, "a");
    }
  }
  EXPECT_EQ(heard_a, kEvents);
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, BareDataMustBeAMemoryBlock) {
  LogCapture cap;
  osm_evtq_t* evtq = Make();
  osm_evtq_regist_int(evtq, &owner1_, 5, handler_a, &user1_, nullptr);
  // A runtime block is held by the delivery.
  void* block = osm_mem_malloc(nullptr, 8, 24);
  Gate gate;
  osm_workqueue_async(evtq->queue.wq, Gate::Block, &gate);
  // The four bytes are the integer 5 in little-endian order, which matches the registration above.
  // The data comes without an object, so the queue has to find the block's own header to hold it.
  osm_evtq_dispatch(evtq, "\x05\0\0\0", 4, block, nullptr, false);
  // One reference of the test and one of the single delivery waiting behind the gate.
  EXPECT_EQ(count_of(osm_mem_get_obj(block)), 2);
  gate.open = true;
  ASSERT_TRUE(WaitFor([&] { return log_.Count() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return count_of(osm_mem_get_obj(block)) == 1; }));
  EXPECT_EQ(log_.seen[0].data, block);
  osm_mem_release(block);
  // Plain memory is refused instead of being treated as a block header.
  std::vector<uint64_t> heap(64, 0);
  uint64_t stack[64] = {};
  // Both pointers lie in the middle of an array, so reading before them for a block header stays
  // inside the test's own memory.
  for (void* bad : {static_cast<void*>(&heap[32]), static_cast<void*>(&stack[32])}) {
    osm_evtq_dispatch(evtq, "\x05\0\0\0", 4, bad, nullptr, false);
    char want[96];
    snprintf(want, sizeof(want), "cannot dispatch to listener, dispatch data(%p) is already released", bad);
    EXPECT_TRUE(cap.Has("EVTQ", want));
  }
  osm_workqueue_sync(evtq->queue.wq, [](void*) {}, nullptr);
  EXPECT_EQ(log_.Count(), 1u);
  // Still all zeros, so no reference count was written into the plain memory.
  for (uint64_t v : heap) EXPECT_EQ(v, 0u);
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, TaskQueueDelivery) {
  LogCapture cap;
  osm_taskqueue_t* tq = osm_taskqueue_create(nullptr, "evt-tq", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  ASSERT_NE(tq, nullptr);
  std::atomic<int> done{0};
  osm_taskqueue_set_context(tq, &done);
  // The finalizer reports through the context pointer when the queue is gone. The flag must
  // outlive the queue, so the test waits for it before returning.
  osm_taskqueue_set_finalizer(tq, [](void* p) { static_cast<std::atomic<int>*>(p)->store(1); });
  osm_evtq_t* evtq = osm_evtq_create_with_taskq(zone_, "tq-events", tq);
  ASSERT_NE(evtq, nullptr);
  char want[128];
  snprintf(want, sizeof(want), "Create Completed(tq-events:%p) zone(evtq) (taskqueue=%p/evt-tq)",
           static_cast<void*>(evtq), static_cast<void*>(tq));
  EXPECT_TRUE(cap.Has("EVTQ", want));
  log_.tq = tq;
  log_.evtq = evtq;
  osm_evtq_regist_int(evtq, &owner1_, 1, handler_a, &user1_, nullptr);
  osm_evtq_regist_int_with_taskq(evtq, &owner2_, 1, handler_b, &user2_, tq);
  // The creator, the event queue and the second registration hold one reference each. The first
  // registration named no queue and adds none.
  EXPECT_EQ(count_of(tq), 3);
  osm_evtq_dispatch_int_sync(evtq, 1, nullptr);
  osm_evtq_dispatch_int_async_with_obj(evtq, 1, nullptr);
  // Two events for two handlers make four calls.
  ASSERT_TRUE(WaitFor([&] { return log_.Count() == 4; }));
  for (const auto& s : log_.seen) EXPECT_TRUE(s.on_wq);
  osm_evtq_release(evtq);
  EXPECT_EQ(count_of(tq), 1);
  osm_taskqueue_release(tq);
  ASSERT_TRUE(WaitFor([&] { return done.load() == 1; }));
}

TEST_F(OsmEvtq, BinaryIdentifiers) {
  osm_evtq_t* evtq = Make();
  const char key[] = "call/state";
  osm_evtq_regist_bin(evtq, &owner1_, key, sizeof(key) - 1, handler_a, &user1_, nullptr);
  osm_evtq_dispatch(evtq, key, sizeof(key) - 1, nullptr, nullptr, true);
  // Shorter by one byte, so 9 of the 10 key bytes match. A prefix must not reach the subscriber,
  // and the count stays at 1.
  osm_evtq_dispatch(evtq, key, sizeof(key) - 2, nullptr, nullptr, true);
  EXPECT_EQ(log_.Count(), 1u);
  EXPECT_TRUE(osm_evtq_unregist_bin(evtq, &owner1_, key, sizeof(key) - 1, handler_a));
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, FailuresAreReported) {
  LogCapture cap;
  osm_evtq_regist_int(nullptr, &owner1_, 1, handler_a, &user1_, nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_evtq_regist_int", "evtq pointer is null"));
  // The expected function name is that of the general dispatch call, because the integer variant
  // passes the null pointer on to it.
  osm_evtq_dispatch_int_sync(nullptr, 1, nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_evtq_dispatch", "evtq pointer is null"));
  osm_evtq_unregist_int(nullptr, &owner1_, 12, handler_a);
  EXPECT_TRUE(cap.Has("EVTQ", "evtq was null. int-id=12 ignore this(subscriber=owner)"));
  EXPECT_EQ(osm_evtq_create_with_taskq(zone_, "x", nullptr), nullptr);
  EXPECT_TRUE(cap.Has("EVTQ", "Invalid taskqueue((nil)) to create event queue"));
  EXPECT_EQ(osm_evtq_create_with_wq(zone_, nullptr), nullptr);
  EXPECT_TRUE(cap.Has("EVTQ", "EvtQ creation failure, workqueue is null"));
  EXPECT_EQ(osm_evtq_create_with_options(zone_, "huge", 30, nullptr), nullptr);
  EXPECT_TRUE(cap.Has("EVTQ", "Failed to create EvtQ(huge)"));
  // A dead owner: the registration is dropped.
  osm_evtq_t* evtq = Make();
  Owner dead;
  osm_obj_init(&dead.obj, "dead", owner_destroy, &dead);
  osm_obj_release_default(&dead);
  osm_evtq_regist_int(evtq, &dead, 1, handler_a, &user1_, nullptr);
  EXPECT_TRUE(cap.HasPart("Subscriber initialization fail. Ignore registration(int)."));
  // No subscriber was stored for the dead owner, so this event reaches nobody.
  osm_evtq_dispatch_int_sync(evtq, 1, nullptr);
  EXPECT_EQ(log_.Count(), 0u);
  osm_evtq_release(evtq);
}

TEST_F(OsmEvtq, NamedAfterAGivenWorkQueue) {
  osm_workqueue_t* wq = osm_workqueue_create(nullptr, "wq-named", OSM_WQ_PRIO_DEFAULT);
  osm_evtq_t* evtq = osm_evtq_create_with_wq(zone_, wq);
  ASSERT_NE(evtq, nullptr);
  EXPECT_STREQ(evtq->obj.label, "wq-named");
  EXPECT_EQ(evtq->queue.wq, wq);
  log_.wq = wq;
  log_.evtq = evtq;
  osm_workqueue_t* own = osm_workqueue_create(nullptr, "own", OSM_WQ_PRIO_DEFAULT);
  // A queue given at registration takes precedence over the event queue's own, so the log is
  // pointed at it before the event is sent.
  osm_evtq_regist_int(evtq, &owner1_, 2, handler_a, &user1_, own);
  log_.wq = own;
  osm_evtq_dispatch_int_sync(evtq, 2, nullptr);
  ASSERT_EQ(log_.Count(), 1u);
  EXPECT_TRUE(log_.seen[0].on_wq);
  // The event queue goes first, while the test still holds its own references to both work queues.
  osm_evtq_release(evtq);
  osm_workqueue_release(own);
  osm_workqueue_release(wq);
}
