/*
 * Checks the hash map from its bucket layout up to its reference counting. The fixture supplies a
 * zone and three counted items, and the tests read reference counts, bucket lists and the entry
 * count directly, next to the public calls. An entry holds either an object, on which the map
 * keeps one reference, or a plain 64-bit value; asking for the wrong kind fails and is logged. A
 * test must release its maps before TearDown, which drops the items and the zone and then, in
 * AddressSanitizer builds, looks for leaks.
 */
#include "runtime/osm_hashmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// GCC defines __SANITIZE_ADDRESS__ under -fsanitize=address. Without it the leak check in TearDown
// drops out, and a forgotten release goes unnoticed.
#define OSM_TEST_ASAN 1
#endif

namespace {

// The osm_obj_t has to stay the first member: a pointer to an Item is passed where an object is
// expected, and count_of casts it straight to osm_obj_t.
struct Item {
  osm_obj_t obj;
  int destroyed;
};

// Counts instead of freeing, because the items are members of the fixture and not heap blocks.
void item_destroy(void* p) { static_cast<Item*>(p)->destroyed++; }

int32_t count_of(const void* o) {
  // std::atomic_ref needs a non-const object, hence the cast; the count is loaded and not changed.
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

// Each bucket is the head of a circular list, so the walk ends when it is back at the head, and an
// empty bucket points to itself. The index must be below nbuckets.
size_t bucket_len(osm_hashmap_t* hm, uint64_t i) {
  size_t n = 0;
  for (osm_list_t* e = hm->buckets[i].next; e != &hm->buckets[i]; e = e->next) ++n;
  return n;
}

class OsmHashmap : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("hm");
    for (auto& it : items_) {
      osm_obj_init(&it.obj, "item", item_destroy, &it);
      it.destroyed = 0;
    }
  }
  void TearDown() override {
    // An item starts with one reference, owned by the fixture. A test may already have given it
    // up, as the dead-object test does, and releasing it a second time would be wrong.
    for (auto& it : items_)
      if (count_of(&it) > 0) osm_obj_release_default(&it);
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    // Runs last, when the maps and the zone should be gone, so that an entry or key left behind is
    // reported. The recoverable variant returns non-zero on a leak and lets the remaining tests
    // run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
  Item items_[3];
};

}  // namespace

TEST_F(OsmHashmap, TwoByteKeysLandInTheirHashBuckets) {
  osm_hashmap_t* hm = osm_hashmap_create_with_zone(zone_, "hash", 12);
  ASSERT_NE(hm, nullptr);
  EXPECT_EQ(hm->nbuckets, 4096u);
  // The two keys hold the same bytes in a different order, so a hash that merely added them up
  // would put both in one bucket. Both hashes are below 4096, so the mask changes neither.
  osm_hashmap_set_value(hm, "ab", 2, 1);
  osm_hashmap_set_value(hm, "ba", 2, 2);
  EXPECT_EQ(bucket_len(hm, 3299), 1u);  // 97 * 33 + 98
  EXPECT_EQ(bucket_len(hm, 3331), 1u);  // 98 * 33 + 97
  // With 256 buckets the index is the hash masked: 3299 & 255 = 227, 3331 & 255 = 3.
  osm_hashmap_t* small = osm_hashmap_create_with_zone(zone_, "small", 8);
  osm_hashmap_set_value(small, "ab", 2, 1);
  osm_hashmap_set_value(small, "ba", 2, 2);
  EXPECT_EQ(bucket_len(small, 227), 1u);
  EXPECT_EQ(bucket_len(small, 3), 1u);
  // The hash starts from 0: a one-byte key lands in the bucket of its value.
  osm_hashmap_set_value(small, "\x07", 1, 3);
  EXPECT_EQ(bucket_len(small, 7), 1u);
  osm_hashmap_release(small);
  osm_hashmap_release(hm);
}

// Zero and negative exponents fall back to 8, which gives 256 buckets. Exponents that are too
// large yield no map at all, although the logged text mentions a default value.
TEST_F(OsmHashmap, ExponentDefaultsAndLimits) {
  LogCapture cap;
  struct {
    int exponent;
    uint64_t buckets;  // 0: not created
    const char* line;
  } cases[] = {
      {0, 256, "exponent_two_of_table_size is ZERO. set this default value(8)"},
      {-3, 256, "exponent_two_of_table_size is ZERO. set this default value(8)"},
      {1, 2, nullptr},
      {16, 1u << 16, nullptr},
      {25, 0, "exponent_two_of_table_size is too large(25). set this default value(31)"},
      {40, 0, "exponent_two_of_table_size is too large(40). set this default value(31)"},
  };
  for (auto c : cases) {
    cap.Clear();
    osm_hashmap_t* hm = osm_hashmap_create_with_zone(zone_, "exp", c.exponent);
    if (c.buckets) {
      ASSERT_NE(hm, nullptr) << c.exponent;
      EXPECT_EQ(hm->nbuckets, c.buckets);
      // The bucket count is a power of two, so masking with count - 1 does the work of a modulo:
      // exponent 1 gives 2 buckets and mask 1.
      EXPECT_EQ(hm->mask, c.buckets - 1);
      char want[96];
      snprintf(want, sizeof(want), "Create Completed(exp:%p) zone(hm)", static_cast<void*>(hm));
      EXPECT_TRUE(cap.Has("HMAP", want));
      osm_hashmap_release(hm);
    } else {
      EXPECT_EQ(hm, nullptr) << c.exponent;
    }
    if (c.line) {
      EXPECT_TRUE(cap.Has("HMAP", c.line)) << c.exponent;
    }
  }
  // Back to the creator's single reference: each released map returned its hold on the zone, and
  // the refused creations left none behind.
  EXPECT_EQ(std::atomic_ref<int32_t>(zone_->obj.refcnt).load(), 1);
}

TEST_F(OsmHashmap, ObjectsAndValues) {
  osm_hashmap_t* hm = osm_hashmap_create("objs", 4);
  ASSERT_NE(hm, nullptr);
  osm_hashmap_set_objpt(hm, "k", 1, &items_[0]);
  EXPECT_EQ(count_of(&items_[0]), 2);
  void* out = nullptr;
  // The lookup lends the pointer without adding a reference. If it added one, the count below
  // would be 2 and not 1 after the replacement.
  ASSERT_TRUE(osm_hashmap_get_objpt(hm, "k", 1, &out));
  EXPECT_EQ(out, &items_[0]);

  // Replacing an object releases the old one; the entry count stays.
  osm_hashmap_set_objpt(hm, "k", 1, &items_[1]);
  EXPECT_EQ(count_of(&items_[0]), 1);
  EXPECT_EQ(count_of(&items_[1]), 2);
  EXPECT_EQ(hm->count, 1u);
  // Setting the same object again keeps one reference.
  osm_hashmap_set_objpt(hm, "k", 1, &items_[1]);
  EXPECT_EQ(count_of(&items_[1]), 2);

  // A value over an object releases the object.
  osm_hashmap_set_value(hm, "k", 1, 77);
  EXPECT_EQ(count_of(&items_[1]), 1);
  int64_t v = 0;
  ASSERT_TRUE(osm_hashmap_get_value(hm, "k", 1, &v));
  EXPECT_EQ(v, 77);
  EXPECT_FALSE(osm_hashmap_get_value(hm, "missing", 7, &v));

  // Keys are byte strings: embedded zeros and prefixes are distinct keys.
  osm_hashmap_set_value(hm, "a\0b", 3, 1);
  osm_hashmap_set_value(hm, "a", 1, 2);
  osm_hashmap_set_value(hm, "", 0, 3);
  // The length decides, not a terminator: measured as a C string this key would be cut to "a" and
  // collide with the next entry. The empty key is valid as well.
  ASSERT_TRUE(osm_hashmap_get_value(hm, "a\0b", 3, &v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(osm_hashmap_get_value(hm, "", 0, &v));
  EXPECT_EQ(v, 3);
  // The four entries are k, the three-byte key, a and the empty key. Removing a leaves three, and
  // the failed second removal must not lower the count again.
  EXPECT_EQ(hm->count, 4u);

  EXPECT_TRUE(osm_hashmap_remove(hm, "a", 1));
  EXPECT_FALSE(osm_hashmap_remove(hm, "a", 1));
  EXPECT_EQ(hm->count, 3u);

  osm_hashmap_set_objpt(hm, "o2", 2, &items_[2]);
  osm_hashmap_clear(hm);
  EXPECT_EQ(hm->count, 0u);
  EXPECT_EQ(count_of(&items_[2]), 1);

  // A cleared map stays usable: the same key and object go in again, and this time the release of
  // the map has to drop the reference.
  osm_hashmap_set_objpt(hm, "o2", 2, &items_[2]);
  osm_hashmap_release(hm);  // releases what it still holds
  EXPECT_EQ(count_of(&items_[2]), 1);
}

TEST_F(OsmHashmap, WrongKindIsReportedWithAHexDump) {
  LogCapture cap;
  osm_hashmap_t* hm = osm_hashmap_create_with_zone(zone_, "kinds", 0);
  osm_hashmap_set_objpt(hm, "key", 3, &items_[0]);
  int64_t v = 0;
  EXPECT_FALSE(osm_hashmap_get_value(hm, "key", 3, &v));
  // Three of the 16 columns are used. The padding stands for five cells of three characters, the
  // gap between the halves and eight more cells; then come the key as text and 13 blanks. Unlike
  // osm_hexdump output, the logged dump has no line break before the closing bracket.
  const std::string dump = "0000  6b 65 79" + std::string(5 * 3 + 1 + 8 * 3, ' ') + " |key" + std::string(13, ' ') + "|";
  EXPECT_TRUE(cap.Has("HMAP", "Requested key(" + dump + ") type was 1. get fail"));
  osm_hashmap_set_value(hm, "val", 3, 5);
  void* out = nullptr;
  EXPECT_FALSE(osm_hashmap_get_objpt(hm, "val", 3, &out));
  EXPECT_TRUE(cap.HasPart(") type was 2. get fail"));
  osm_hashmap_release(hm);
}

TEST_F(OsmHashmap, DeadObjectsAndMissingMaps) {
  LogCapture cap;
  osm_hashmap_t* hm = osm_hashmap_create_with_zone(zone_, "dead", 0);
  // Drops the count to 0 while the memory stays valid inside the fixture. The map has to notice
  // the dead object and refuse it without adding an entry.
  osm_obj_release_default(&items_[0]);
  osm_hashmap_set_objpt(hm, "k", 1, &items_[0]);
  EXPECT_EQ(hm->count, 0u);
  char want[96];
  snprintf(want, sizeof(want), "cannot set obj(%p) in hashmap, already released", static_cast<void*>(&items_[0]));
  EXPECT_TRUE(cap.Has("HMAP", want));
  void* out;
  EXPECT_FALSE(osm_hashmap_get_objpt(nullptr, "k", 1, &out));
  EXPECT_TRUE(HasAssert(cap, "osm_hashmap_get_objpt", "hm is null"));
  osm_hashmap_set_value(nullptr, "k", 1, 1);
  EXPECT_TRUE(HasAssert(cap, "osm_hashmap_set_value", "hm is null"));
  osm_hashmap_release(hm);
}

TEST_F(OsmHashmap, ForeachVisitsEveryObjectOnceAndSkipsValues) {
  // Exponent 1 leaves two buckets for four entries, so the walk must follow chains as well as
  // buckets. By the hash rule, v and bb land in bucket 0, a and ccc in bucket 1.
  osm_hashmap_t* hm = osm_hashmap_create("walk", 1);
  ASSERT_NE(hm, nullptr);
  osm_hashmap_set_objpt(hm, "a", 1, &items_[0]);
  osm_hashmap_set_value(hm, "v", 1, 5);
  osm_hashmap_set_objpt(hm, "bb", 2, &items_[1]);
  osm_hashmap_set_objpt(hm, "ccc", 3, &items_[2]);
  std::string seen;
  osm_hashmap_foreach_obj(
      hm,
      [](void* ctx, const void* key, size_t keylen, void* obj) {
        auto* s = static_cast<std::string*>(ctx);
        s->append(static_cast<const char*>(key), keylen);
        s->append(static_cast<Item*>(obj)->obj.label);
        s->push_back(';');
      },
      &seen);
  // The value entry is skipped; each object is visited exactly once.
  EXPECT_EQ(seen.size(), std::string("aitem;bbitem;cccitem;").size());
  for (const char* part : {"aitem;", "bbitem;", "cccitem;"}) EXPECT_NE(seen.find(part), std::string::npos);
  osm_hashmap_foreach_obj(hm, nullptr, nullptr);  // assertion only
  osm_hashmap_release(hm);
}

TEST_F(OsmHashmap, ForeachValVisitsEveryValueOnceAndSkipsObjects) {
  osm_hashmap_t* hm = osm_hashmap_create("walkv", 1);
  ASSERT_NE(hm, nullptr);
  osm_hashmap_set_value(hm, "a", 1, 1);
  osm_hashmap_set_objpt(hm, "o", 1, &items_[0]);
  osm_hashmap_set_value(hm, "bb", 2, 20);
  osm_hashmap_set_value(hm, "ccc", 3, 300);
  osm_hashmap_set_value(hm, "bb", 2, 22);  // replaced, still one entry
  std::map<std::string, int64_t> seen;
  osm_hashmap_foreach_val(
      hm,
      [](void* ctx, const void* key, size_t keylen, int64_t value) {
        auto* m = static_cast<std::map<std::string, int64_t>*>(ctx);
        // emplace reports false for a key already in the map, so a second visit to the same entry
        // fails here even if the value is equal.
        EXPECT_TRUE(m->emplace(std::string(static_cast<const char*>(key), keylen), value).second);
      },
      &seen);
  EXPECT_EQ(seen, (std::map<std::string, int64_t>{{"a", 1}, {"bb", 22}, {"ccc", 300}}));
  osm_hashmap_foreach_val(hm, nullptr, nullptr);  // assertion only
  osm_hashmap_release(hm);
}
