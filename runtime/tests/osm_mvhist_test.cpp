#include "runtime/osm_mvhist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/osm_mvhist_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

constexpr int64_t kSec = OSM_NS_PER_S;

std::vector<uint32_t> Bins(osm_mvhist_t* mh) { return {mh->hist->bins, mh->hist->bins + mh->hist->bincnt}; }

class OsmMvhist : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = osm_zone_create("mvhist"); }
  void TearDown() override {
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
};

}  // namespace

// Each step updates at a time with a sample; the expected result, total and
// bins (min 0, max 20, step 10: bins <0, [0,10), [10,20), [20,30), >=30) after it.
struct Step {
  int64_t time;
  int32_t sample;
  bool taken;
  int32_t total;
  std::vector<uint32_t> bins;
};

TEST_F(OsmMvhist, BinsFollowTheWindow) {
  struct Table {
    uint8_t outbound;
    std::vector<Step> steps;
  };
  const Table kTables[] = {
      {0,
       {
           {0, 5, true, 1, {0, 1, 0, 0, 0}},
           {kSec / 2, 15, true, 2, {0, 1, 1, 0, 0}},
           {kSec, 25, true, 3, {0, 1, 1, 1, 0}},           // age equal to the life time stays
           {kSec + 1, 7, true, 3, {0, 1, 1, 1, 0}},        // the sample at 0 leaves, 7 comes
           {kSec + 2, -1, false, 3, {0, 1, 1, 1, 0}},      // out of range, ignored
           {kSec + 3, 30, false, 3, {0, 1, 1, 1, 0}},      // at the upper edge, ignored
           {kSec / 4, 15, false, 3, {0, 1, 1, 1, 0}},      // older than the newest sample: not counted
           {3 * kSec, 12, true, 1, {0, 0, 1, 0, 0}},       // everything else expired
       }},
      {1,
       {
           {0, -1, true, 1, {1, 0, 0, 0, 0}},
           {kSec, 99, true, 2, {1, 0, 0, 0, 1}},
           {2 * kSec, 10, true, 2, {0, 0, 1, 0, 1}},
       }},
  };
  for (const auto& t : kTables) {
    osm_mvhist_t* mh = osm_mvhist_create(zone_, "hist", 0, 20, 10, t.outbound, kSec);
    ASSERT_NE(mh, nullptr);
    for (size_t i = 0; i < t.steps.size(); ++i) {
      const Step& s = t.steps[i];
      SCOPED_TRACE(testing::Message() << "outbound " << int(t.outbound) << " step " << i);
      EXPECT_EQ(osm_mvhist_update(mh, &s.time, s.sample), s.taken);
      EXPECT_EQ(mh->hist->total, s.total);
      EXPECT_EQ(Bins(mh), s.bins);
      EXPECT_EQ(osm_mvwnd_get_count(mh->wnd), static_cast<uint64_t>(s.total));
      EXPECT_EQ(osm_array_get_count(mh->oldlist), 0u);
    }
    osm_mvhist_release(mh);
  }
}

TEST_F(OsmMvhist, CreationFailures) {
  LogCapture cap;
  EXPECT_EQ(osm_mvhist_create(zone_, "bad", 0, 100, 0, 0, kSec), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_mvhist_create", "sthist creation fail"));
  EXPECT_EQ(osm_mvhist_create(zone_, "bad", 10, 0, 1, 0, kSec), nullptr);
  osm_mvhist_t* mh = osm_mvhist_create(zone_, "good", 0, 100, 10, 0, kSec);
  ASSERT_NE(mh, nullptr);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(good:%p) zone(mvhist)", static_cast<void*>(mh));
  EXPECT_TRUE(cap.Has("MVHIST", want));
  osm_mvhist_release(mh);
}
