/*
 * Exercises reference-counted memory blocks that carry a header before the payload and a guard
 * after it, and the zones that own them. Blocks are allocated with or without a zone, then
 * retained, resized and released while their size, label, alignment and guard are checked. The
 * zone tests cover lifetime: what happens to blocks when their zone goes, how an object holds its
 * zone, and allocation from several threads.
 */
#include "runtime/osm_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Without this macro the poisoning and leak checks below are compiled out, and the tests rely on
// the ordinary expectations alone.
#define OSM_TEST_ASAN 1
#endif

// Expects a pointer to an osm_obj_t or to a structure that begins with one, such as the block
// header. The const_cast is there because the atomic_ref is built over a non-const int32_t; the
// count is only read.
static int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

TEST(OsmMem, HeaderDescribesTheBlock) {
  osm_zone_t* zone = osm_zone_create("a-zone-with-a-long-name");
  ASSERT_NE(zone, nullptr);
  // The label is cut to 15 characters, and blocks allocated from the zone show the same cut text.
  EXPECT_STREQ(osm_zone_get_label(zone), "a-zone-with-a-l");
  uint8_t* p = static_cast<uint8_t*>(osm_mem_malloc(zone, 0, 10));
  ASSERT_NE(p, nullptr);
  osm_mem_hdr_t* h = reinterpret_cast<osm_mem_hdr_t*>(osm_mem_get_obj(p));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(h) + sizeof(osm_mem_hdr_t), p);
  EXPECT_EQ(h->raw, static_cast<void*>(h));  // alignment 0: header at the start of the raw memory
  EXPECT_STREQ(h->obj.label, "a-zone-with-a-l");
  EXPECT_EQ(count_of(h), 1);
  EXPECT_EQ(osm_mem_get_size(p), 10u);
  EXPECT_EQ(osm_mem_get_zone(p), zone);
  // The four guard bytes start right after the requested size, here at offset 10, with no padding
  // between. They have no terminator, hence memcmp.
  EXPECT_EQ(memcmp(p + 10, "OSMS", 4), 0);
  osm_mem_release(p);

  void* q = osm_mem_malloc(nullptr, 1, 3);
  EXPECT_STREQ(osm_mem_get_obj(q)->label, "<none-zmem>");
  EXPECT_EQ(osm_mem_get_zone(q), nullptr);
  osm_mem_release(q);
  osm_obj_release_default(zone);

  EXPECT_EQ(osm_mem_get_size(nullptr), 0u);
  EXPECT_EQ(osm_mem_get_obj(nullptr), nullptr);
  EXPECT_STREQ(osm_zone_get_label(nullptr), "null-zone");
  osm_zone_t* unnamed = osm_zone_create("");
  EXPECT_STREQ(osm_zone_get_label(unnamed), "_nolabel");
  osm_obj_release_default(unnamed);
}

TEST(OsmMem, AlignmentIsHonouredForSmallAndLargeBlocks) {
  for (size_t align : {2, 4, 8, 16, 64, 4096}) {
    for (size_t size : {1, 100, 20000}) {
      void* p = osm_mem_malloc(nullptr, align, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align << "/" << size;
      // Filling the whole payload shows that the alignment padding took nothing from it; the
      // release that follows would report a damaged guard.
      memset(p, 0xab, size);
      osm_mem_release(p);
    }
  }
}

TEST(OsmMem, BadSizesAndAlignmentsGiveNone) {
  LogCapture cap;
  // The request itself fits in size_t, but adding the header and guard wraps around. In the next
  // call the product of count and size already overflows.
  EXPECT_EQ(osm_mem_malloc(nullptr, 8, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(osm_mem_calloc(nullptr, 8, SIZE_MAX / 2, 3), nullptr);
  EXPECT_EQ(osm_mem_malloc(nullptr, 24, 8), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_mem_malloc", "alignment(24) is not a power of two"));
  uint8_t* z = static_cast<uint8_t*>(osm_mem_calloc(nullptr, 8, 4, 5));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(z[i], 0);
  osm_mem_release(z);
}

TEST(OsmMem, ReallocMovesOnlyUnsharedBlocks) {
  LogCapture cap;
  osm_zone_t* zone = osm_zone_create("re");
  char* p = static_cast<char*>(osm_mem_malloc(zone, 16, 8));
  memcpy(p, "abcdefg", 8);
  // A successful realloc may replace the pointer it is given, so a copy is passed and p stays
  // available for comparison. An unchanged size keeps the block where it is.
  void* same = p;
  ASSERT_TRUE(osm_mem_realloc(&same, 8));
  EXPECT_EQ(same, p);

  // The count is now 2. Moving the block would leave the other holder with a stale pointer, so
  // realloc must fail and leave the pointer as it was. The release below brings the count back to
  // 1.
  ASSERT_TRUE(osm_mem_retain(p));
  void* shared = p;
  EXPECT_FALSE(osm_mem_realloc(&shared, 64));
  EXPECT_EQ(shared, p);
  osm_mem_release(p);

  void* grown = p;
  // After this succeeds p is stale, and only grown may be used. Contents, zone and the alignment
  // of 16 carry over to the new block.
  ASSERT_TRUE(osm_mem_realloc(&grown, 30000));
  EXPECT_STREQ(static_cast<char*>(grown), "abcdefg");
  EXPECT_EQ(osm_mem_get_size(grown), 30000u);
  EXPECT_EQ(osm_mem_get_zone(grown), zone);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(grown) % 16, 0u);
  osm_mem_release(grown);

  EXPECT_FALSE(osm_mem_realloc(nullptr, 4));
  void* none = nullptr;
  EXPECT_FALSE(osm_mem_realloc(&none, 4));
  EXPECT_TRUE(HasAssert(cap, "osm_mem_realloc", ""));
  osm_obj_release_default(zone);
}

TEST(OsmMemDeathTest, WritingOnePastTheEndIsCaughtByTheGuard) {
  // The threadsafe style runs the test binary afresh for the child process, which avoids trouble
  // from forking while other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        osm_zone_t* zone = osm_zone_create("guarded");
        uint8_t* p = static_cast<uint8_t*>(osm_mem_malloc(zone, 8, 16));
        p[16] = 'X';  // the first guard byte
        osm_mem_release(p);
      },
      "osm_mem_obj_release: detected buffer overflow at block 0x[0-9a-f]+/0x[0-9a-f]+ \\(16 bytes allocated\\) in "
      "zone \"guarded\"");
  // With 20000 bytes the guard occupies offsets 20000 to 20003. Realloc has to check it before
  // shrinking, since the old size tells where the guard is.
  EXPECT_DEATH(
      {
        void* p = osm_mem_malloc(nullptr, 0, 20000);
        static_cast<uint8_t*>(p)[20003] = 0;  // last guard byte of a large block
        osm_mem_realloc(&p, 5);
      },
      "osm_mem_realloc: detected buffer overflow .* in zone \"null-zone\"");
}

TEST(OsmZone, DestroyFreesUnretainedBlocksAndSparesRetainedOnes) {
  osm_zone_t* zone = osm_zone_create("dying");
  void* a = osm_mem_malloc(zone, 8, 64);
  void* b = osm_mem_malloc(zone, 8, 50000);  // from the private heap
  char* kept = static_cast<char*>(osm_mem_malloc(zone, 8, 32));
  ASSERT_TRUE(a && b && kept);
  strcpy(kept, "still here");
  // This raises the count to 2. Destroying the zone drops the original reference, so the single
  // release at the end frees the block; a and b, with a count of 1, go with the zone.
  ASSERT_TRUE(osm_mem_retain(kept));

  osm_obj_release_default(zone);

#ifdef OSM_TEST_ASAN
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  EXPECT_TRUE(__asan_address_is_poisoned(b));
#endif
  // The survivor is cut loose from the zone; its release must not touch the freed zone.
  EXPECT_STREQ(kept, "still here");
  EXPECT_EQ(osm_mem_get_zone(kept), nullptr);
  EXPECT_STREQ(osm_mem_get_obj(kept)->label, "dying");
  osm_mem_release(kept);
#ifdef OSM_TEST_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(OsmZone, ObjectsKeepTheirZoneAlive) {
  osm_zone_t* zone = osm_zone_create("kept");
  struct Thing {
    osm_obj_t obj;
  };
  Thing* t = static_cast<Thing*>(osm_mem_malloc(zone, 8, sizeof(Thing)));
  // Two counts are in play: the block header's and that of the object inside the payload. When the
  // object's count reaches zero, the callback releases the block. If the zone went first, it would
  // free the block itself and the callback would then touch freed memory.
  ASSERT_TRUE(osm_obj_init_with_zone(t, zone, "thing", [](void* p) { osm_mem_release(p); }, t));
  osm_obj_release_default(zone);  // the creator's reference
  EXPECT_EQ(std::atomic_ref<int32_t>(zone->obj.refcnt).load(), 1);
  osm_obj_release_default(t);  // frees the block, then releases the zone, which then goes
#ifdef OSM_TEST_ASAN
  EXPECT_TRUE(__asan_address_is_poisoned(t));
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(OsmZone, ConcurrentAllocationAndRelease) {
  osm_zone_t* zone = osm_zone_create("busy");
  auto work = [zone] {
    for (int i = 0; i < 2000; ++i) {
      // Sizes run from 16 to 79 while the three threads add and remove blocks of one zone at the
      // same time.
      void* p = osm_mem_malloc(zone, 8, 16 + i % 64);
      void* q = osm_mem_malloc(zone, 0, 8);
      osm_mem_release(p);
      osm_mem_release(q);
    }
  };
  std::thread t1(work), t2(work), t3(work);
  t1.join();
  t2.join();
  t3.join();
  // The list is read here without a lock, which is sound only after the three joins. An empty list
  // shows that each of the 12000 blocks was unlinked.
  EXPECT_TRUE(osm_list_is_empty(&zone->blocks));
  osm_obj_release_default(zone);
}
