/*
 * Checks the argument pack, which carries values in 8-byte slots and hands them back in the order
 * they were put in. Beside the slots it keeps copied byte blocks and retained objects, and
 * releasing the pack lets go of both. The tests go from one pack to duplicates, pools and keyed
 * values, and end with a pack posted to another queue. Where a fault is expected, a LogCapture
 * made beforehand collects the line, and Clear keeps an earlier line from satisfying a later
 * check.
 */
#include "runtime/osm_ova.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// A small object whose destruction the test can see.
struct Probe {
  // The object calls are given the Probe pointer itself, so this header has to stay the first
  // member.
  osm_obj_t obj;
  // Points to a counter in the test, which must outlive the probe. A count, unlike a flag, would
  // show a second destruction.
  int* destroyed;
};

// Returns a probe with one reference, owned by the caller. When the last reference goes, the
// callback counts first and then frees the memory, because the counter's address is stored in that
// memory.
Probe* NewProbe(int* destroyed) {
  auto* p = static_cast<Probe*>(osm_mem_calloc(nullptr, 8, 1, sizeof(Probe)));
  p->destroyed = destroyed;
  osm_obj_init(p, "probe", [](void* self) {
    auto* pr = static_cast<Probe*>(self);
    ++*pr->destroyed;
    osm_mem_release(pr);
  }, p);
  return p;
}

}  // namespace

TEST(OsmOvaWrite, HoldsAtMost127ValuesAndRefusesTheNext) {
  LogCapture cap;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "full");
  ASSERT_NE(ova, nullptr);
  // 1024 bytes would hold 128 slots, but the pack takes 127 (1016 bytes) and refuses the next.
  EXPECT_EQ(ova->end - ova->start, 1024);
  for (uint64_t i = 0; i < 127; ++i) osm_ova_put(ova, i * 3);
  EXPECT_EQ(ova->used, 127u * 8u);
  EXPECT_FALSE(HasAssert(cap, "_osm_ova_put_fail", "Ova overflow"));
  osm_ova_put(ova, uint64_t{999});
  EXPECT_TRUE(HasAssert(cap, "_osm_ova_put_fail", "Ova overflow"));
  EXPECT_EQ(ova->used, 127u * 8u);
  // The values 0, 3, 6 up to 378 come back unchanged, so the refused 999 overwrote none of them.
  for (uint64_t i = 0; i < 127; ++i) EXPECT_EQ(osm_ova_next(ova), i * 3);
  // One more than was written: the assertion with size and step, and none.
  cap.Clear();
  EXPECT_EQ(_osm_ova_arg(ova, 8), nullptr);
  EXPECT_TRUE(HasAssert(cap, "_osm_ova_arg", "Already read all params (size=8,8)"));
  osm_ova_release(ova);
}

TEST(OsmOvaWrite, MixedValuesReadBackInOrder) {
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "mixed");
  ASSERT_NE(ova, nullptr);
  int32_t small = -7;
  void* ptr = &small;
  osm_ova_put(ova, small);
  osm_ova_put(ova, ptr);
  osm_ova_put(ova, 3.5);
  osm_ova_put(ova, static_cast<uint8_t>(200));
  // Every value takes one 8-byte slot.
  EXPECT_EQ(ova->used, 32u);
  // The argument is the size of the value, not the step. Reading 4 bytes still moves on by a whole
  // 8-byte slot, which is why the pointer comes next.
  const int32_t* s = static_cast<const int32_t*>(_osm_ova_arg(ova, 4));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, -7);
  EXPECT_EQ(osm_ova_next_as<void*>(ova), ptr);
  EXPECT_EQ(osm_ova_next_as<double>(ova), 3.5);
  EXPECT_EQ(osm_ova_next_as<uint8_t>(ova), 200);
  osm_ova_release(ova);
}

TEST(OsmOvaWrite, PlainPacksRefuseWritesAndReads) {
  LogCapture cap;
  // The second argument 0 makes a plain pack, which has no slots to write to.
  osm_ova_t* ova = osm_ova_create(nullptr, 0, "plain");
  ASSERT_NE(ova, nullptr);
  osm_ova_put(ova, 1);
  EXPECT_TRUE(HasAssert(cap, "_osm_ova_put_fail", "Ova must be created with TRUE is_osm_ap"));
  EXPECT_EQ(osm_ova_add_bytes(ova, "x", 1), nullptr);
  EXPECT_EQ(_osm_ova_arg(ova, 8), nullptr);
  EXPECT_EQ(osm_ova_next(ova), 0u);  // no values behind a plain pack's start
  cap.Clear();
  EXPECT_EQ(osm_ova_dup(nullptr, ova), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_ova_dup", "Not supported type"));
  osm_ova_release(ova);

  // A plain source walks its start field over consecutive 8-byte values.
  uint64_t values[3] = {11, 22, 33};
  // Only start is set, and every read moves it on by 8 bytes. The caller has to know how many
  // values there are, here three.
  osm_ova_t src{};
  src.start = reinterpret_cast<uint8_t*>(values);
  EXPECT_EQ(osm_ova_next(&src), 11u);
  EXPECT_EQ(osm_ova_next(&src), 22u);
  EXPECT_EQ(osm_ova_next(&src), 33u);
}

TEST(OsmOvaBytes, CopiesAreOwnedAndLimitedTo16) {
  LogCapture cap;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "bytes");
  ASSERT_NE(ova, nullptr);
  // A length of zero or less is refused before a block is counted.
  EXPECT_EQ(osm_ova_add_bytes(ova, "abc", 0), nullptr);
  EXPECT_EQ(osm_ova_add_bytes(ova, "abc", -1), nullptr);
  EXPECT_EQ(ova->block_count, 0);
  char text[] = "payload";
  // sizeof includes the terminator, so the copy can be read back as a C string.
  osm_ova_put_bytes(ova, text, sizeof(text));
  text[0] = 'X';  // the pack holds its own copy
  // Starts at 1 because "payload" took the first of the 16 places. These calls store a block but
  // write no slot, so the reads below meet "payload" and then directly the slot of the refused
  // "d".
  for (int i = 1; i < 16; ++i) EXPECT_NE(osm_ova_add_bytes(ova, "b", 1), nullptr);
  EXPECT_EQ(ova->block_count, 16);
  EXPECT_EQ(osm_ova_add_bytes(ova, "c", 1), nullptr);  // the 17th is refused
  cap.Clear();
  // With the block list full, the put asserts and still writes a slot, a null one, so values put
  // later would keep their place in the order.
  osm_ova_put_bytes(ova, "d", 1);
  EXPECT_TRUE(HasAssert(cap, "osm_ova_put_bytes", "Failed to copy data to ova"));
  const char* copy = osm_ova_next_as<const char*>(ova);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "payload");
  EXPECT_EQ(osm_ova_next_as<const char*>(ova), nullptr);  // the refused copy's slot holds none
  osm_ova_release(ova);  // ASan: every block released exactly once
}

TEST(OsmOvaObjects, PackRetainsAndReleasesItsObjects) {
  LogCapture cap;
  int destroyed = 0;
  Probe* p = NewProbe(&destroyed);
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "objs");
  ASSERT_NE(ova, nullptr);
  osm_ova_put_obj(ova, p);
  // One reference is the test's and one the pack's.
  EXPECT_EQ(p->obj.refcnt, 2);
  EXPECT_EQ(osm_ova_next_as<Probe*>(ova), p);
  // The same object may be stored many times, and each time takes its own reference: 1 + 16 = 17.
  // Like the byte blocks, these calls write no slot.
  for (int i = 1; i < 16; ++i) EXPECT_TRUE(_osm_ova_add_obj_safety(ova, p));
  EXPECT_EQ(p->obj.refcnt, 17);
  char msg[64];
  snprintf(msg, sizeof(msg), "Failed to store object(%p)", static_cast<void*>(p));
  EXPECT_FALSE(_osm_ova_add_obj_safety(ova, p));
  EXPECT_TRUE(cap.Has("OVA", msg));
  EXPECT_FALSE(_osm_ova_add_obj_safety(ova, nullptr));
  osm_ova_put_obj(ova, nullptr);  // a null slot, nothing retained
  EXPECT_EQ(osm_ova_next_as<void*>(ova), nullptr);
  // Gives back 16 references at once, 17 to 1. The refused calls above must not have retained the
  // object, or the count would stay higher.
  osm_ova_release(ova);
  EXPECT_EQ(p->obj.refcnt, 1);
  osm_obj_release_default(p);
  EXPECT_EQ(destroyed, 1);
}

TEST(OsmOvaDup, DuplicateSharesBlocksAndObjects) {
  int destroyed = 0;
  Probe* p = NewProbe(&destroyed);
  osm_mempool_t* pool = osm_ova_pool_create(nullptr, "test-ova-pool");
  ASSERT_NE(pool, nullptr);
  osm_ova_t* src = osm_ova_create(pool, 1, "source");
  ASSERT_NE(src, nullptr);
  osm_ova_put(src, int32_t{5});
  osm_ova_put_bytes(src, "shared", 7);
  osm_ova_put_obj(src, p);
  EXPECT_EQ(p->obj.refcnt, 2);
  EXPECT_NE(_osm_ova_arg(src, 4), nullptr);  // reading the source does not move the copy

  // The duplicate need not come from the source's pool: null is passed here although the source
  // was made from one.
  osm_ova_t* dup = osm_ova_dup(nullptr, src);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->generation, 1);
  EXPECT_STREQ(dup->obj.label, "source");
  EXPECT_EQ(p->obj.refcnt, 3);
  // Kept in a local because the block is still inspected after src has been released.
  void* block = src->blocks[0];
  EXPECT_EQ(dup->blocks[0], block);
  // The duplicate holds a second reference to the same block instead of copying the bytes.
  EXPECT_EQ(osm_mem_get_obj(block)->refcnt, 2);
  EXPECT_EQ(*static_cast<int32_t*>(_osm_ova_arg(dup, 4)), 5);
  EXPECT_STREQ(osm_ova_next_as<const char*>(dup), "shared");
  EXPECT_EQ(osm_ova_next_as<Probe*>(dup), p);

  osm_ova_t* dup2 = osm_ova_dup(pool, dup);
  ASSERT_NE(dup2, nullptr);
  // The generation is one more than that of the pack it was copied from: 0, 1, 2.
  EXPECT_EQ(dup2->generation, 2);
  EXPECT_EQ(p->obj.refcnt, 4);

  osm_ova_release(src);
  // Only the source's references go: the probe drops from 4 to 3 and the block from 3 to 2, so
  // both duplicates keep valid contents.
  EXPECT_EQ(p->obj.refcnt, 3);
  EXPECT_EQ(osm_mem_get_obj(block)->refcnt, 2);
  osm_ova_release(dup);
  osm_ova_release(dup2);
  EXPECT_EQ(p->obj.refcnt, 1);
  osm_obj_release_default(p);
  EXPECT_EQ(destroyed, 1);
  osm_mempool_release(pool);
}

TEST(OsmOvaPool, PacksReturnToTheirPoolAndHoldIt) {
  osm_mempool_t* pool = osm_ova_pool_create(nullptr, "hold-pool");
  ASSERT_NE(pool, nullptr);
  EXPECT_GE(osm_mempool_get_block_size(pool), sizeof(osm_ova_t));
  osm_ova_t* a = osm_ova_create(pool, 1, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(a->pool, pool);
  EXPECT_EQ(a->generation, 0);
  // The pack keeps the pool alive after its creator lets go.
  osm_mempool_release(pool);
  osm_ova_put(a, 1);
  osm_ova_release(a);  // last reference to the pool goes with the pack (ASan checks)

  // A pack taken again from a pool starts clean.
  osm_mempool_t* p2 = osm_ova_pool_create(nullptr, "reuse-pool");
  osm_ova_t* b = osm_ova_create(p2, 1, "b");
  osm_ova_put(b, 42);
  osm_ova_put_bytes(b, "x", 1);
  // The memory goes back to the pool and may be handed out again for c, so the counters checked
  // below must have been reset.
  osm_ova_release(b);
  osm_ova_t* c = osm_ova_create(p2, 1, "c");
  EXPECT_EQ(c->used, 0u);
  EXPECT_EQ(c->block_count, 0);
  EXPECT_EQ(c->obj_count, 0);
  EXPECT_EQ(_osm_ova_arg(c, 8), nullptr);
  osm_ova_release(c);
  osm_mempool_release(p2);
}

TEST(OsmOvaPool, DeadPoolIsRefused) {
  LogCapture cap;
  // A pool header whose count is already 0.
  alignas(16) unsigned char dead[256] = {};
  auto* pool = reinterpret_cast<osm_mempool_t*>(dead);
  // A pool that cannot be retained yields no pack, and the failure is a log line under the "OVA"
  // tag, not an assertion.
  EXPECT_EQ(osm_ova_create(pool, 1, "x"), nullptr);
  char msg[64];
  snprintf(msg, sizeof(msg), "Failed to retain ova_pool(%p)", static_cast<void*>(pool));
  EXPECT_TRUE(cap.Has("OVA", msg));
}

TEST(OsmOvaKeyed, PacksMadeHereHaveNoKeyedValues) {
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "keyed");
  int64_t out = 0;
  EXPECT_FALSE(osm_ova_get_keyed(ova, "k", 1, &out, sizeof(out)));
  // A map put there is read and released with the pack.
  ova->keyed = osm_hashmap_create("ova-keys", 4);
  osm_hashmap_set_value(ova->keyed, "k", 1, 0x1122334455667788);
  EXPECT_TRUE(osm_ova_get_keyed(ova, "k", 1, &out, sizeof(out)));
  EXPECT_EQ(out, 0x1122334455667788);
  EXPECT_FALSE(osm_ova_get_keyed(ova, "absent", 6, &out, sizeof(out)));
  char big[16];
  // The stored value has 8 bytes and 16 are asked for, so the sizes do not match and the read is
  // refused.
  EXPECT_FALSE(osm_ova_get_keyed(ova, "k", 1, big, sizeof(big)));
  osm_ova_release(ova);
}

// The pack carries a task's arguments across queues.
TEST(OsmOvaTask, HandlerOnAnotherQueueReadsWhatThePosterWrote) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "ova-q", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  int destroyed = 0;
  Probe* p = NewProbe(&destroyed);
  // Lives on the test's stack. The handler writes to it through a pointer, so the test must not
  // leave before the handler has run.
  struct Result {
    int32_t n = 0;
    std::string bytes;
    Probe* obj = nullptr;
  } res;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "task");
  osm_ova_put(ova, &res);
  osm_ova_put(ova, int32_t{77});
  {
    std::string temp = "temporary";
    // The extra byte copies the terminator, 10 bytes in all. The std::string is gone at the end of
    // this block, possibly before the handler runs.
    osm_ova_put_bytes(ova, temp.data(), static_cast<int32_t>(temp.size() + 1));
  }
  osm_ova_put_obj(ova, p);
  osm_obj_release_default(p);  // the pack's reference keeps it
  // The reads must follow the order of the puts. The bytes go into a std::string before the
  // release, which frees the pack's block and drops the last reference to the probe.
  osm_workqueue_async(q, [](void* a) {
    auto* pack = static_cast<osm_ova_t*>(a);
    auto* r = osm_ova_next_as<Result*>(pack);
    r->n = *static_cast<int32_t*>(_osm_ova_arg(pack, 4));
    r->bytes = osm_ova_next_as<const char*>(pack);
    r->obj = osm_ova_next_as<Probe*>(pack);
    osm_ova_release(pack);
  }, ova);
  // An empty task that waits its turn behind the posted one. When it returns, the handler has
  // finished and the results can be read.
  osm_workqueue_sync(q, [](void*) {}, nullptr);
  EXPECT_EQ(res.n, 77);
  EXPECT_EQ(res.bytes, "temporary");
  // Compares addresses only, because the probe has already been destroyed.
  EXPECT_EQ(res.obj, p);
  EXPECT_EQ(destroyed, 1);
  osm_workqueue_release(q);
}
