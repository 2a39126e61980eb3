#include "runtime/osm_darray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <cstdio>

#include "runtime/osm_darray_int.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

struct Item {
  osm_obj_t obj;
  int destroyed;
};

void item_destroy(void* p) { static_cast<Item*>(p)->destroyed++; }

int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

size_t block_count(osm_darray_t* da) {
  size_t n = 0;
  for (osm_list_t* b = da->blocks.next; b != &da->blocks; b = b->next) ++n;
  return n;
}

class OsmDarray : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("darr");
    for (auto& it : items_) {
      osm_obj_init(&it.obj, "item", item_destroy, &it);
      it.destroyed = 0;
    }
  }
  void TearDown() override {
    for (auto& it : items_)
      if (count_of(&it) > 0) osm_obj_release_default(&it);
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
  Item items_[4];
};

}  // namespace

TEST_F(OsmDarray, AppendsGrowByWholeBlocks) {
  LogCapture cap;
  osm_darray_t* da = osm_darray_create_with_zone(zone_, "tbl", 1);
  ASSERT_NE(da, nullptr);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(tbl:%p) zone(darr)", static_cast<void*>(da));
  EXPECT_TRUE(cap.Has("DARRAY", want));
  EXPECT_EQ(da->block_size, 2u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(osm_darray_obj_add(da, &items_[i]), i);
  EXPECT_EQ(osm_darray_get_count(da), 3u);
  EXPECT_EQ(da->capacity, 4u);
  EXPECT_EQ(block_count(da), 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(osm_darray_obj_get(da, i), &items_[i]);
    EXPECT_EQ(count_of(&items_[i]), 2);
  }
  EXPECT_EQ(osm_darray_obj_get(da, 3), nullptr);
  EXPECT_EQ(osm_darray_obj_get(da, -1), nullptr);
  osm_darray_release(da);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(count_of(&items_[i]), 1);
}

TEST_F(OsmDarray, DeleteClearsTheSlotButKeepsTheIndex) {
  osm_darray_t* da = osm_darray_create_with_zone(zone_, "tbl", 1);
  ASSERT_NE(da, nullptr);
  for (int i = 0; i < 3; ++i) osm_darray_obj_add(da, &items_[i]);
  osm_darray_obj_del(da, 1);
  EXPECT_EQ(osm_darray_get_count(da), 3u);
  EXPECT_EQ(osm_darray_obj_get(da, 1), nullptr);
  EXPECT_EQ(count_of(&items_[1]), 1);
  EXPECT_EQ(osm_darray_obj_add(da, &items_[3]), 3);
  EXPECT_EQ(osm_darray_obj_get(da, 3), &items_[3]);
  // Setting the cleared slot again fills it.
  osm_darray_obj_set(da, 1, &items_[1]);
  EXPECT_EQ(osm_darray_obj_get(da, 1), &items_[1]);
  EXPECT_EQ(count_of(&items_[1]), 2);
  osm_darray_release(da);
}

TEST_F(OsmDarray, SetKeepsCountsRight) {
  osm_darray_t* da = osm_darray_create(nullptr, 2);
  ASSERT_NE(da, nullptr);
  osm_darray_obj_add(da, &items_[0]);
  // The same object again: nothing changes.
  osm_darray_obj_set(da, 0, &items_[0]);
  EXPECT_EQ(count_of(&items_[0]), 2);
  // Replacing releases the old object.
  osm_darray_obj_set(da, 0, &items_[1]);
  EXPECT_EQ(count_of(&items_[0]), 1);
  EXPECT_EQ(count_of(&items_[1]), 2);
  // Beyond the count: ignored.
  osm_darray_obj_set(da, 1, &items_[2]);
  EXPECT_EQ(count_of(&items_[2]), 1);
  EXPECT_EQ(osm_darray_get_count(da), 1u);
  osm_darray_release(da);
  EXPECT_EQ(count_of(&items_[1]), 1);
}

TEST_F(OsmDarray, DeadObjectsAreRefused) {
  LogCapture cap;
  osm_darray_t* da = osm_darray_create(nullptr, 1);
  ASSERT_NE(da, nullptr);
  Item dead;
  osm_obj_init(&dead.obj, "dead", item_destroy, &dead);
  dead.destroyed = 0;
  osm_obj_release_default(&dead);
  char want[80];
  snprintf(want, sizeof(want), "cannot add objpt(%p), retain failed", static_cast<void*>(&dead));
  EXPECT_EQ(osm_darray_obj_add(da, &dead), -1);
  EXPECT_TRUE(cap.Has("DARRAY", want));
  EXPECT_EQ(osm_darray_get_count(da), 0u);
  // A failed append leaves no extra block behind; the retry takes the same slot.
  EXPECT_EQ(osm_darray_obj_add(da, &items_[0]), 0);
  EXPECT_EQ(block_count(da), 1u);
  snprintf(want, sizeof(want), "cannot set obj(%p) retain failed", static_cast<void*>(&dead));
  osm_darray_obj_set(da, 0, &dead);
  EXPECT_TRUE(cap.Has("DARRAY", want));
  EXPECT_EQ(osm_darray_obj_get(da, 0), &items_[0]);
  osm_darray_release(da);
}

struct ExponentCase {
  int exponent;
  uint64_t block_size;  // 0: refused
  const char* line;
};

TEST_F(OsmDarray, ExponentsAreBounded) {
  static const ExponentCase kCases[] = {
      {0, 256, "exponent_two_of_inc_size is ZERO. set this default value(8)"},
      {-3, 256, "exponent_two_of_inc_size is ZERO. set this default value(8)"},
      {4, 16, nullptr},
      {25, 0, "exponent_two_of_table_size is too large(25). set this default value(24)"},
      {40, 0, "exponent_two_of_table_size is too large(40). set this default value(24)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.exponent);
    LogCapture cap;
    osm_darray_t* da = osm_darray_create_with_zone(zone_, "tbl", c.exponent);
    if (c.line) {
      EXPECT_TRUE(cap.Has("DARRAY", c.line));
    }
    if (c.block_size == 0) {
      EXPECT_EQ(da, nullptr);
      EXPECT_EQ(count_of(zone_), 1);
      continue;
    }
    ASSERT_NE(da, nullptr);
    EXPECT_STREQ(osm_darray_get_label(da), "tbl");
    EXPECT_EQ(da->block_size, c.block_size);
    EXPECT_EQ(osm_darray_obj_add(da, &items_[0]), 0);
    EXPECT_EQ(da->capacity, c.block_size);
    osm_darray_release(da);
  }
  EXPECT_EQ(osm_darray_get_label(nullptr), nullptr);
}

TEST_F(OsmDarray, ManyBlocksKeepIndexesStable) {
  osm_darray_t* da = osm_darray_create(nullptr, 2);
  ASSERT_NE(da, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(osm_darray_obj_add(da, &items_[i % 4]), i);
  EXPECT_EQ(block_count(da), 10u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(osm_darray_obj_get(da, i), &items_[i % 4]);
  EXPECT_EQ(count_of(&items_[0]), 11);
  osm_darray_release(da);
  EXPECT_EQ(count_of(&items_[0]), 1);
}

TEST_F(OsmDarray, ForeachVisitsFilledSlotsInOrderAndStops) {
  osm_darray_t* da = osm_darray_create(nullptr, 2);
  ASSERT_NE(da, nullptr);
  for (int i = 0; i < 11; ++i) osm_darray_obj_add(da, &items_[i % 4]);
  osm_darray_obj_set(da, 5, nullptr);
  struct Seen {
    std::vector<int64_t> idx;
    std::vector<void*> obj;
    int64_t stop_at;
  } seen{{}, {}, -1};
  auto visit = [](int64_t index, void* obj, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->idx.push_back(index);
    s->obj.push_back(obj);
    return index != s->stop_at;
  };
  osm_darray_foreach(da, visit, &seen);
  EXPECT_EQ(seen.idx, (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7, 8, 9, 10}));
  for (size_t k = 0; k < seen.idx.size(); ++k) EXPECT_EQ(seen.obj[k], &items_[seen.idx[k] % 4]);
  seen = {{}, {}, 7};
  osm_darray_foreach(da, visit, &seen);
  EXPECT_EQ(seen.idx, (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7}));
  osm_darray_release(da);
}
