#include "runtime/osm_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

struct Item {
  osm_obj_t obj;
  int id;
  int destroyed;
};

void item_destroy(void* p) { static_cast<Item*>(p)->destroyed++; }

int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

class OsmArray : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("arr");
    arr_ = osm_array_create(zone_);
    ASSERT_NE(arr_, nullptr);
    items_.resize(10);
    for (int i = 0; i < 10; ++i) {
      osm_obj_init(&items_[i].obj, "item", item_destroy, &items_[i]);
      items_[i].id = i;
      items_[i].destroyed = 0;
    }
  }
  void TearDown() override {
    osm_array_release(arr_);
    for (auto& it : items_) {
      if (count_of(&it) > 0) osm_obj_release_default(&it);
    }
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  void AddAll() {
    for (auto& it : items_) osm_array_obj_add(arr_, &it);
  }
  std::vector<int> Ids() {
    std::vector<int> ids;
    osm_array_for_each(arr_, [&](osm_array_elem_t* e) {
      ids.push_back(e->kind == OSM_ARRAY_ELEM_OBJ ? static_cast<Item*>(e->u.obj)->id : -100 - int(e->u.val));
    });
    return ids;
  }
  osm_zone_t* zone_ = nullptr;
  osm_array_t* arr_ = nullptr;
  std::vector<Item> items_;
};

}  // namespace

TEST_F(OsmArray, CreationIsLogged) {
  LogCapture cap;
  osm_array_t* a = osm_array_create(zone_);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(osm-array:%p) zone(arr)", static_cast<void*>(a));
  EXPECT_TRUE(cap.Has("ARRAY", want));
  osm_array_release(a);
}

TEST_F(OsmArray, AddRetainsAndGetBorrows) {
  AddAll();
  EXPECT_EQ(osm_array_get_count(arr_), 10u);
  EXPECT_EQ(count_of(&items_[3]), 2);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(osm_array_obj_get(arr_, i), &items_[i]);
  EXPECT_EQ(osm_array_obj_get(arr_, 10), nullptr);
  EXPECT_EQ(osm_array_obj_get(arr_, -1), nullptr);
  EXPECT_EQ(osm_array_obj_get_last(arr_), &items_[9]);
  EXPECT_EQ(count_of(&items_[3]), 2);
}

// Index 5 of 10 is reached from the first element and index 6 from the last.
// Unlinking element 2 (without telling the count) shifts what a walk from the
// front finds, but not what a walk from the back finds.
TEST_F(OsmArray, IndexingWalksFromTheNearerEnd) {
  AddAll();
  osm_array_elem_t* e2 = osm_array_get_elem(arr_, 2);
  osm_array_elem_t* e1 = osm_array_get_elem(arr_, 1);
  osm_list_unlink(&e2->link);
  EXPECT_EQ(osm_array_obj_get(arr_, 5), &items_[6]);  // forward: one element missing in front
  EXPECT_EQ(osm_array_obj_get(arr_, 6), &items_[6]);  // backward from index 9
  EXPECT_EQ(osm_array_obj_get(arr_, 9), &items_[9]);
  EXPECT_EQ(osm_array_obj_get(arr_, 0), &items_[0]);
  osm_list_insert_after(&e1->link, &e2->link);
  EXPECT_EQ(osm_array_obj_get(arr_, 5), &items_[5]);
}

// Finding stops at the first match in order; an object is found by identity,
// never by a value element that happens to hold the same bits.
TEST_F(OsmArray, FindIfAndFindObj) {
  osm_array_obj_add(arr_, &items_[0]);
  osm_array_val_add(arr_, static_cast<int64_t>(reinterpret_cast<intptr_t>(&items_[1])));
  osm_array_obj_add(arr_, &items_[1]);
  osm_array_obj_add(arr_, &items_[2]);
  int visited = 0;
  osm_array_elem_t* e = osm_array_find_if(arr_, [&](osm_array_elem_t* x) {
    ++visited;
    return x->kind == OSM_ARRAY_ELEM_OBJ && static_cast<Item*>(x->u.obj)->id >= 1;
  });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->u.obj, &items_[1]);
  EXPECT_EQ(visited, 3);
  EXPECT_EQ(osm_array_find_obj(arr_, &items_[1]), osm_array_get_elem(arr_, 2));
  EXPECT_EQ(osm_array_find_obj(arr_, &items_[5]), nullptr);
  EXPECT_EQ(osm_array_find_obj(nullptr, &items_[0]), nullptr);
}

TEST_F(OsmArray, AddAtIndexes) {
  osm_array_obj_add(arr_, &items_[0]);
  osm_array_obj_add(arr_, &items_[1]);
  EXPECT_TRUE(osm_array_obj_add_at(arr_, 2, &items_[2]));  // == count: append
  EXPECT_TRUE(osm_array_obj_add_at(arr_, 0, &items_[3]));
  EXPECT_TRUE(osm_array_obj_add_at(arr_, 2, &items_[4]));
  EXPECT_FALSE(osm_array_obj_add_at(arr_, 6, &items_[5]));  // count + 1
  EXPECT_FALSE(osm_array_obj_add_at(arr_, -1, &items_[5]));
  EXPECT_EQ(count_of(&items_[5]), 1);
  EXPECT_EQ(Ids(), (std::vector<int>{3, 0, 4, 1, 2}));
  osm_array_obj_add_after(arr_, osm_array_get_elem(arr_, 0), &items_[6]);
  osm_array_obj_add_before(arr_, osm_array_get_elem(arr_, 0), &items_[7]);
  EXPECT_EQ(Ids(), (std::vector<int>{7, 3, 6, 0, 4, 1, 2}));
  EXPECT_EQ(osm_array_get_count(arr_), 7u);
}

TEST_F(OsmArray, DeadObjectIsNotAdded) {
  LogCapture cap;
  osm_obj_release_default(&items_[0]);
  ASSERT_EQ(items_[0].destroyed, 1);
  osm_array_obj_add(arr_, &items_[0]);
  EXPECT_EQ(osm_array_get_count(arr_), 0u);
  EXPECT_EQ(count_of(&items_[0]), 0);
  char want[96];
  snprintf(want, sizeof(want), "cannot add obj in array(%p), obj retain failed", static_cast<void*>(arr_));
  EXPECT_TRUE(cap.Has("ARRAY", want));
}

TEST_F(OsmArray, DeleteClearAndDestroyReleaseObjects) {
  AddAll();
  osm_array_obj_del(arr_, 4);
  EXPECT_EQ(count_of(&items_[4]), 1);
  osm_array_obj_del(arr_, 42);
  EXPECT_EQ(osm_array_get_count(arr_), 9u);
  osm_array_elem_remove(arr_, osm_array_get_elem(arr_, 0));
  EXPECT_EQ(count_of(&items_[0]), 1);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9}));
  osm_array_clear(arr_);
  EXPECT_EQ(osm_array_get_count(arr_), 0u);
  EXPECT_TRUE(osm_list_is_empty(osm_array_head(arr_)));
  for (auto& it : items_) EXPECT_EQ(count_of(&it), 1);

  AddAll();
  osm_array_t* other = osm_array_create(nullptr);
  osm_array_obj_add(other, &items_[1]);
  osm_array_release(other);
  EXPECT_EQ(count_of(&items_[1]), 2);
}

TEST_F(OsmArray, PlainValues) {
  LogCapture cap;
  osm_array_val_add(arr_, 11);
  osm_array_obj_add(arr_, &items_[0]);
  osm_array_val_add(arr_, -5);
  EXPECT_EQ(osm_array_val_get(arr_, 0), 11);
  EXPECT_EQ(osm_array_val_get(arr_, 2), -5);
  EXPECT_EQ(osm_array_val_get(arr_, 3), -1);
  EXPECT_EQ(osm_array_obj_get(arr_, 0), nullptr);
  EXPECT_EQ(osm_array_val_get(arr_, 1), -1);
  EXPECT_TRUE(HasAssert(cap, "osm_array_val_get", "wrong data type"));
  osm_array_val_del(arr_, 0);
  EXPECT_EQ(Ids(), (std::vector<int>{0, -100 - -5}));
  // Deleting by value position an element that holds an object still releases it.
  osm_array_val_del(arr_, 0);
  EXPECT_EQ(count_of(&items_[0]), 1);
  EXPECT_EQ(osm_array_get_count(arr_), 1u);
}

TEST_F(OsmArray, ElementsComeFromThePoolInChunksOfEight) {
  for (int i = 0; i < 20; ++i) osm_array_val_add(arr_, i);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(osm_array_val_get(arr_, i), i);
  osm_array_clear(arr_);
  osm_array_elem_t* e = osm_array_val_add(arr_, 99);
  EXPECT_EQ(osm_array_get_elem(arr_, 0), e);
}
