/*
 * Checks the process-wide profile table: that concurrent first calls build it once, that its name
 * index agrees with its array, and that the getters and the name/number conversions return the
 * values in kProfiles. The tests share the one table from hld_pmap_get_table and do not release
 * it. The first test depends on running before anything else touches the table.
 */
#include "signalling/halden/hld_pmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "signalling/halden/hld_pmap_int.h"

namespace {

struct ProfileCase {
  // Counts from 1 in table order, so the profile sits at array position number - 1; 0 is left for
  // "unknown".
  int32_t number;
  const char* name;
  int32_t clock_rate, channels, kbps, fps, vres;
};
const ProfileCase kProfiles[] = {
    {1, "normal-audio", 48000, 1, 32, 0, 0},         {2, "normal-video", 90000, 0, 1600, 20, 3},
    {3, "avc-video", 90000, 0, 1600, 20, 3},         {4, "rvk3-svc-sw-video", 90000, 0, 1600, 20, 3},
    {5, "rvk3-svc-hw-video", 90000, 0, 1600, 20, 3}, {6, "data", 1000, 0, 1500, 50, 0},
    {7, "svc-video", 90000, 0, 1600, 20, 3},
};

}  // namespace

// Must stay the first test of the file: when the whole program runs, it makes
// the process's first calls, so the build under the run-once guard is what it
// watches (ctest runs every test in its own process anyway).
TEST(HldPmap, ConcurrentFirstCallsBuildOneTable) {
  // Has to exist before the threads start, since the listing is logged during the build.
  LogCapture cap(4);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  // Sized up front so that each thread writes its own element and no lock is needed; the joins
  // below make the writes visible to the checks.
  std::vector<hld_pmap_table_t*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread reports in and then spins until all eight have, so that the first calls
      // overlap as closely as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[i] = hld_pmap_get_table();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* t : seen) EXPECT_EQ(t, seen[0]);

  // One build, one INFO listing of the table.
  int listings = 0;
  // The comparison yields 0 or 1, so the sum counts matching lines. A second build would make it
  // 2.
  for (const auto& l : cap.Lines()) listings += l.tag == "PMAP" && l.text == "PMAP TABLE Count = 7";
  EXPECT_EQ(listings, 1);
  for (const char* line : {"Profile name: rvk3-svc-hw-video", "Codec name: rvk3svchw", "Clock rate: 1000",
                           "Channel count: 1", "Default initial receiving target bitrate(kbps): 1500",
                           "Default capability for receiving fps: 50",
                           "Default capability for receiving frame resolution class id: 3"}) {
    EXPECT_TRUE(cap.HasPart(line)) << line;
  }
}

TEST(HldPmap, TableRecordAndIndex) {
  hld_pmap_table_t* t = hld_pmap_get_table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(hld_pmap_get_table(), t);
  EXPECT_STREQ(t->obj.label, "pmap");
  EXPECT_STREQ(osm_zone_get_label(t->zone), "PMAP");
  EXPECT_EQ(t->count, 7u);
  EXPECT_STREQ(t->index->obj.label, "pmap");
  // Seven names in four buckets means at least two share one, so the lookups below also cover
  // colliding entries.
  EXPECT_EQ(t->index->nbuckets, 4u);
  for (const auto& c : kProfiles) {
    // Starts at -1, which no profile expects, so a lookup that reports success without storing a
    // position is caught.
    int64_t pos = -1;
    ASSERT_TRUE(osm_hashmap_get_value(t->index, c.name, strlen(c.name), &pos)) << c.name;
    EXPECT_EQ(pos, c.number - 1) << c.name;
    EXPECT_STREQ(t->profiles[pos].name, c.name);
  }
}

TEST(HldPmap, GettersAndConversions) {
  hld_pmap_table_t* t = hld_pmap_get_table();
  for (const auto& c : kProfiles) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hld_pmap_get_clock_rate(t, c.name), c.clock_rate);
    EXPECT_EQ(hld_pmap_get_channel_count(t, c.name), c.channels);
    EXPECT_EQ(hld_pmap_get_default_rx_kbps(t, c.name), c.kbps);
    EXPECT_EQ(hld_pmap_get_default_rx_fps(t, c.name), c.fps);
    EXPECT_EQ(hld_pmap_get_default_rx_vres(t, c.name), c.vres);
    EXPECT_EQ(hld_pmap_name_to_number(c.name), c.number);
    EXPECT_STREQ(hld_pmap_number_to_name(c.number), c.name);
  }
  // The video profiles carry no channel count; the data profile runs a 1 kHz clock.
  EXPECT_EQ(hld_pmap_get_channel_count(t, "normal-video"), 0);
  EXPECT_EQ(hld_pmap_get_clock_rate(t, "data"), 1000);
}

// Unknown names, including names differing only in case, give 0 everywhere.
TEST(HldPmap, UnknownNamesAndNumbers) {
  hld_pmap_table_t* t = hld_pmap_get_table();
  // "UNDEFINE" is what hld_pmap_number_to_name returns for an unknown number. Feeding it back must
  // give 0 and not match a profile. The last name differs from a real one by a trailing space.
  for (const char* name : {"Normal-Audio", "DATA", "UNDEFINE", "", "normal-audio "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hld_pmap_get_clock_rate(t, name), 0);
    EXPECT_EQ(hld_pmap_get_channel_count(t, name), 0);
    EXPECT_EQ(hld_pmap_get_default_rx_kbps(t, name), 0);
    EXPECT_EQ(hld_pmap_get_default_rx_fps(t, name), 0);
    EXPECT_EQ(hld_pmap_get_default_rx_vres(t, name), 0);
    EXPECT_EQ(hld_pmap_name_to_number(name), 0);
  }
  EXPECT_EQ(hld_pmap_name_to_number(nullptr), 0);
  EXPECT_EQ(hld_pmap_get_clock_rate(nullptr, "data"), 0);
  EXPECT_EQ(hld_pmap_get_clock_rate(t, nullptr), 0);
  // 0 and 8 are the neighbours of the valid range 1 to 7.
  for (int32_t n : {0, 8, -1, 1000}) EXPECT_STREQ(hld_pmap_number_to_name(n), "UNDEFINE") << n;
}
