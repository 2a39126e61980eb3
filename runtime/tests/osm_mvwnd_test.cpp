#include "runtime/osm_mvwnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "runtime/osm_mvwnd_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

constexpr int64_t kSec = OSM_NS_PER_S;

struct Item {
  osm_obj_t obj;
  int destroyed;
};

void item_destroy(void* p) { static_cast<Item*>(p)->destroyed++; }

int32_t count_of(const void* o) {
  return std::atomic_ref<int32_t>(const_cast<osm_obj_t*>(static_cast<const osm_obj_t*>(o))->refcnt).load();
}

std::vector<int64_t> Values(osm_array_t* a) {
  std::vector<int64_t> out;
  for (uint64_t i = 0; i < osm_array_get_count(a); ++i) out.push_back(osm_array_val_get(a, static_cast<int32_t>(i)));
  return out;
}

class OsmMvwnd : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("mvwnd");
    expired_ = osm_array_create(nullptr);
  }
  void TearDown() override {
    osm_array_release(expired_);
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
  osm_array_t* expired_ = nullptr;
};

}  // namespace

TEST_F(OsmMvwnd, AgeEqualToTheLifeTimeStays) {
  osm_mvwnd_t* w = osm_mvwnd_create(zone_, "w", kSec);
  ASSERT_NE(w, nullptr);
  const int64_t times[] = {0, kSec / 2, kSec};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(osm_mvwnd_val_update(w, &times[i], 100 + i, expired_));
  EXPECT_EQ(osm_mvwnd_get_count(w), 3u);
  EXPECT_EQ(osm_array_get_count(expired_), 0u);
  EXPECT_EQ(osm_mvwnd_get_duration(w), kSec);
  LogCapture cap(6);
  const int64_t later = kSec + 1;
  EXPECT_TRUE(osm_mvwnd_update(w, &later, expired_));
  EXPECT_EQ(osm_mvwnd_get_count(w), 2u);
  EXPECT_EQ(Values(expired_), (std::vector<int64_t>{100}));
  EXPECT_TRUE(cap.Has("MVWND", "Delete old time=0.000000 new time=1.000000"));
  EXPECT_EQ(osm_mvwnd_get_elapsed(w), kSec + 1);
  EXPECT_EQ(osm_mvwnd_get_duration(w), kSec / 2);
  osm_mvwnd_release(w);
}

TEST_F(OsmMvwnd, TimeNeverRunsBackwards) {
  osm_mvwnd_t* w = osm_mvwnd_create(zone_, "w", kSec);
  const int64_t t1 = 5 * kSec, t0 = 4 * kSec;
  EXPECT_TRUE(osm_mvwnd_val_update(w, &t1, 1, nullptr));
  EXPECT_FALSE(osm_mvwnd_val_update(w, &t0, 2, nullptr));
  EXPECT_FALSE(osm_mvwnd_update(w, &t0, nullptr));
  Item it;
  osm_obj_init(&it.obj, "item", item_destroy, &it);
  EXPECT_FALSE(osm_mvwnd_obj_update(w, &t0, &it, nullptr));
  EXPECT_EQ(count_of(&it), 1);
  EXPECT_EQ(osm_mvwnd_get_count(w), 1u);
  // A refused update leaves the update times alone; equal times are fine.
  EXPECT_EQ(osm_mvwnd_get_elapsed(w), 0);
  EXPECT_TRUE(osm_mvwnd_val_update(w, &t1, 3, nullptr));
  EXPECT_EQ(osm_mvwnd_get_count(w), 2u);
  osm_mvwnd_release(w);
  osm_obj_release_default(&it);
}

TEST_F(OsmMvwnd, ObjectSamplesAreRetainedAndHandedOver) {
  Item a, b;
  osm_obj_init(&a.obj, "a", item_destroy, &a);
  osm_obj_init(&b.obj, "b", item_destroy, &b);
  osm_mvwnd_t* w = osm_mvwnd_create(zone_, "w", kSec);
  const int64_t t0 = 0, t1 = 3 * kSec;
  EXPECT_TRUE(osm_mvwnd_obj_update(w, &t0, &a, expired_));
  EXPECT_EQ(count_of(&a), 2);
  EXPECT_TRUE(osm_mvwnd_obj_update(w, &t1, &b, expired_));
  // a left the window and now lives in the expired array.
  EXPECT_EQ(osm_array_obj_get(expired_, 0), &a);
  EXPECT_EQ(count_of(&a), 2);
  EXPECT_EQ(count_of(&b), 2);
  osm_mvwnd_clear(w);
  EXPECT_EQ(osm_mvwnd_get_count(w), 0u);
  EXPECT_EQ(count_of(&b), 1);
  EXPECT_EQ(osm_mvwnd_get_elapsed(w), 3 * kSec);
  osm_array_clear(expired_);
  EXPECT_EQ(count_of(&a), 1);
  {
    LogCapture cap;
    EXPECT_FALSE(osm_mvwnd_obj_update(w, &t1, nullptr, nullptr));
    EXPECT_TRUE(HasAssert(cap, "osm_mvwnd_obj_update", "mvwnd obj update doesn't support null obj"));
  }
  osm_mvwnd_obj_update(w, &t1, &a, nullptr);
  osm_mvwnd_release(w);
  EXPECT_EQ(count_of(&a), 1);
  osm_obj_release_default(&a);
  osm_obj_release_default(&b);
}

TEST_F(OsmMvwnd, AppendReturnsTheAgeOfTheOldestSample) {
  osm_mvwnd_t* w = osm_mvwnd_create(zone_, "w", 10 * kSec);
  const int64_t t0 = kSec, t1 = 2 * kSec;
  osm_mvwnd_val_update(w, &t0, 1, nullptr);
  osm_mvwnd_val_update(w, &t1, 2, nullptr);
  EXPECT_EQ(osm_mvwnd_elem_append(w, nullptr, 4 * kSec, nullptr), 3 * kSec);
  EXPECT_EQ(osm_mvwnd_elem_append(w, nullptr, 11 * kSec + 1, nullptr), 9 * kSec + 1);
  EXPECT_EQ(osm_mvwnd_elem_append(w, nullptr, 100 * kSec, nullptr), 0);
  EXPECT_EQ(osm_mvwnd_get_count(w), 0u);
  osm_mvwnd_release(w);
}

TEST_F(OsmMvwnd, ZeroOptionsTakeTheDefaults) {
  LogCapture cap;
  osm_mvwnd_t* w = osm_mvwnd_create_with_options(zone_, "dflt", 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->life_time, 30 * kSec);
  EXPECT_TRUE(cap.Has("MVWND", "life time is ZERO set. Change this to default value (30sec)"));
  EXPECT_TRUE(cap.Has("MVWND", "intial element count is ZERO set. Change this to default value (128)"));
  char want[128];
  snprintf(want, sizeof(want), "Create Completed (dflt:%p life time = 30.000000 sec, pool_elem_cnt=128) zone(mvwnd)",
           static_cast<void*>(w));
  EXPECT_TRUE(cap.Has("MVWND", want));
  EXPECT_EQ(osm_mvwnd_get_count(nullptr), 0u);
  osm_mvwnd_release(w);
}

TEST_F(OsmMvwnd, SteadyUpdatesReuseThePool) {
  osm_mvwnd_t* w = osm_mvwnd_create_with_options(zone_, "w", 10, 4);
  for (int64_t t = 0; t < 1000; t += 5) ASSERT_TRUE(osm_mvwnd_val_update(w, &t, t, nullptr));
  // Three samples live at a time (ages 0, 5 and 10), so one chunk of four elements suffices.
  EXPECT_EQ(osm_mvwnd_get_count(w), 3u);
  osm_mvwnd_release(w);
}
