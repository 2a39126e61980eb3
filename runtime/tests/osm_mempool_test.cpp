#include "runtime/osm_mempool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

static size_t chunk_count(osm_mempool_t* pool) {
  // The chunk list head follows the object header and the zone pointer.
  struct view {
    osm_obj_t obj;
    osm_zone_t* zone;
    osm_list_t chunks;
  };
  const osm_list_t* head = &reinterpret_cast<view*>(pool)->chunks;
  size_t n = 0;
  for (const osm_list_t* c = head->next; c != head; c = c->next) ++n;
  return n;
}

TEST(OsmMempool, SixthTakeAddsAChunkAndFreedBlocksComeBackFirst) {
  LogCapture cap;
  osm_zone_t* zone = osm_zone_create("pz");
  osm_mempool_t* pool = _osm_mempool_pool_create("five", zone, 5, 20);
  ASSERT_NE(pool, nullptr);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(five:%p) zone(pz)", static_cast<void*>(pool));
  EXPECT_TRUE(cap.Has("MEMPOOL", want));
  EXPECT_EQ(chunk_count(pool), 1u);

  std::vector<void*> blocks;
  std::set<void*> distinct;
  for (int i = 0; i < 6; ++i) {
    void* b = _osm_mempool_malloc(pool);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    memset(b, 0x5a, 20);
    blocks.push_back(b);
    distinct.insert(b);
  }
  EXPECT_EQ(distinct.size(), 6u);
  EXPECT_EQ(chunk_count(pool), 2u);

  osm_mempool_free(blocks[2]);
  EXPECT_EQ(_osm_mempool_malloc(pool), blocks[2]);
  for (void* b : blocks) osm_mempool_free(b);
  osm_mempool_release(pool);
  osm_obj_release_default(zone);
#ifdef OSM_TEST_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(OsmMempool, CallocZeroesAndSharedBlocksReturnOnTheLastFree) {
  osm_mempool_t* pool = _osm_mempool_pool_create("shared", nullptr, 4, 13);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(osm_mempool_get_block_size(pool), 13u);
  EXPECT_STREQ(osm_mempool_get_label(pool), "shared");
  uint8_t* a = static_cast<uint8_t*>(_osm_mempool_malloc(pool));
  memset(a, 0xff, 13);
  osm_mempool_free(a);
  uint8_t* z = static_cast<uint8_t*>(_osm_mempool_calloc(pool));
  ASSERT_EQ(z, a);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(z[i], 0);

  ASSERT_TRUE(osm_mempool_block_retain(z));
  osm_mempool_free(z);  // still held once
  void* other = _osm_mempool_malloc(pool);
  EXPECT_NE(other, z);
  osm_mempool_free(z);  // back in the pool now
  EXPECT_EQ(_osm_mempool_malloc(pool), z);
  osm_mempool_free(z);
  osm_mempool_free(other);
  osm_mempool_release(pool);
}

TEST(OsmMempool, DoubleFreeIsReportedAndChangesNothing) {
  LogCapture cap;
  osm_mempool_t* pool = _osm_mempool_pool_create("dbl", nullptr, 2, 8);
  void* a = _osm_mempool_malloc(pool);
  osm_mempool_free(a);
  // The block is free again: its header count is 1 and its node is linked.
  osm_mempool_free(a);
  EXPECT_TRUE(HasAssert(cap, "osm_mempool_chunkobj_release", "chunk node is not empty(list-initialized)"));
  // The block stays usable: taken again, freed once, taken again.
  cap.Clear();
  void* b = _osm_mempool_malloc(pool);
  EXPECT_EQ(b, a);
  void* c = _osm_mempool_malloc(pool);
  EXPECT_NE(b, c);
  osm_mempool_free(b);
  osm_mempool_free(c);
  EXPECT_EQ(cap.Count("ASSERT"), 0);
  EXPECT_EQ(_osm_mempool_malloc(pool), c);
  EXPECT_EQ(_osm_mempool_malloc(pool), b);
  osm_mempool_release(pool);
}

TEST(OsmMempool, LabelsAndArgumentFaults) {
  LogCapture cap;
  EXPECT_EQ(osm_mempool_get_label(nullptr), nullptr);
  EXPECT_EQ(osm_mempool_get_block_size(nullptr), 0u);
  EXPECT_FALSE(osm_mempool_retain(nullptr));
  EXPECT_FALSE(osm_mempool_block_retain(nullptr));
  osm_mempool_free(nullptr);
  osm_mempool_t* unnamed = _osm_mempool_pool_create("", nullptr, 1, 8);
  EXPECT_STREQ(osm_mempool_get_label(unnamed), "_nolabel");
  osm_mempool_release(unnamed);

  osm_zone_t dead;
  osm_obj_init(&dead.obj, "dead", nullptr, nullptr);
  std::atomic_ref<int32_t>(dead.obj.refcnt).store(0);
  EXPECT_EQ(_osm_mempool_pool_create("p", &dead, 1, 8), nullptr);
  char msg[64];
  snprintf(msg, sizeof(msg), "Invalid zone-argument(%p)", static_cast<void*>(&dead));
  EXPECT_TRUE(HasAssert(cap, "_osm_mempool_pool_create", msg));
}

TEST(OsmMempool, ThreadsTakeAndFreeConcurrently) {
  osm_mempool_t* pool = _osm_mempool_pool_create("mt", nullptr, 8, 32);
  auto work = [pool] {
    std::vector<void*> mine;
    for (int round = 0; round < 500; ++round) {
      for (int i = 0; i < 10; ++i) {
        void* b = _osm_mempool_malloc(pool);
        ASSERT_NE(b, nullptr);
        memset(b, round & 0xff, 32);
        mine.push_back(b);
      }
      for (void* b : mine) osm_mempool_free(b);
      mine.clear();
    }
  };
  std::thread t1(work), t2(work), t3(work);
  t1.join();
  t2.join();
  t3.join();
  osm_mempool_release(pool);
}

// Blocks freed on one thread go back to the pool in batches and are taken
// again by another, without the pool growing.
TEST(OsmMempool, BlocksFreedOnOneThreadServeTakersOnAnother) {
  osm_mempool_t* pool = _osm_mempool_pool_create("xthread", nullptr, 256, 48);
  std::vector<void*> taken;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) {
      void* b = _osm_mempool_malloc(pool);
      ASSERT_NE(b, nullptr);
      memset(b, i, 48);
      taken.push_back(b);
    }
    std::thread freer([&] {
      for (void* b : taken) osm_mempool_free(b);
    });
    freer.join();
    taken.clear();
  }
  EXPECT_LE(chunk_count(pool), 2u);
  osm_mempool_release(pool);
}

// A thread that ends gives the blocks it kept back to their pool.
TEST(OsmMempool, AnEndingThreadHandsItsBlocksBack) {
  osm_mempool_t* pool = _osm_mempool_pool_create("exit", nullptr, 16, 32);
  std::set<void*> theirs;
  std::thread t([&] {
    std::vector<void*> mine;
    for (int i = 0; i < 16; ++i) mine.push_back(_osm_mempool_malloc(pool));
    theirs.insert(mine.begin(), mine.end());
    for (void* b : mine) osm_mempool_free(b);
  });
  t.join();
  // All 16 blocks of the one chunk are free again and come back here.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(theirs.count(_osm_mempool_malloc(pool)), 1u) << i;
  EXPECT_EQ(chunk_count(pool), 1u);
  osm_mempool_release(pool);
}

// A pool may go while another thread still keeps some of its blocks: that
// thread forgets them without touching the pool's memory again, also when
// the same cache place then serves a new pool.
TEST(OsmMempool, APoolGoesWhileAnotherThreadKeepsItsBlocks) {
  osm_mempool_t* pool = _osm_mempool_pool_create("gone", nullptr, 8, 64);
  std::atomic<int> step{0};
  std::thread t([&] {
    void* b = _osm_mempool_malloc(pool);
    memset(b, 1, 64);
    osm_mempool_free(b);  // kept by this thread
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    // The pool is gone; new pools reuse its place in the thread's cache.
    for (int i = 0; i < 40; ++i) {
      osm_mempool_t* other = _osm_mempool_pool_create("after", nullptr, 4, 64);
      void* c = _osm_mempool_malloc(other);
      ASSERT_NE(c, nullptr);
      memset(c, 2, 64);
      osm_mempool_free(c);
      osm_mempool_release(other);
    }
  });
  while (step.load() != 1) std::this_thread::yield();
  osm_mempool_release(pool);
  step = 2;
  t.join();
#ifdef OSM_TEST_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
