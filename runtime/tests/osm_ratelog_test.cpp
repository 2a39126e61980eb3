#include "runtime/osm_ratelog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr int64_t kSec = OSM_RATELOG_INTERVAL_NS;

// Occurrences at given times: which ones are written, with which held count.
struct Step {
  int64_t t_ns;
  bool due;
  uint64_t held;  // checked only when due
};

TEST(OsmRatelog, FirstThenOncePerIntervalWithTheHeldCount) {
  const Step kSteps[] = {
      {5, true, 0},                   // the first occurrence is written at once
      {6, false, 0},        {kSec / 2, false, 0}, {kSec + 4, false, 0},  // within the second
      {kSec + 5, true, 3},            // a second after the last line: with the three held back
      {kSec + 6, false, 0},
      {10 * kSec, true, 1},           // a long quiet time: the next one is written at once
      {10 * kSec + 1, false, 0},
  };
  osm_ratelog_t r;
  for (const Step& s : kSteps) {
    uint64_t held = 99;
    EXPECT_EQ(osm_ratelog_due_at(&r, s.t_ns, &held), s.due) << "at " << s.t_ns;
    if (s.due) { EXPECT_EQ(held, s.held) << "at " << s.t_ns; }
  }
}

TEST(OsmRatelog, NullRecordIsNeverDueAndHeldMayBeNull) {
  EXPECT_FALSE(osm_ratelog_due(nullptr, nullptr));
  osm_ratelog_t r;
  EXPECT_TRUE(osm_ratelog_due(&r, nullptr));
  EXPECT_FALSE(osm_ratelog_due(&r, nullptr));
}

// Threads hitting one record at the same instant: exactly one writes, and
// every other occurrence is counted, by the winner's line or the next one.
// An occurrence held back between the winner's turn and its reading of the
// count goes with the winner's line, so only the sum is fixed.
TEST(OsmRatelog, ConcurrentCallersGetOneTurnAndLoseNoCount) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  osm_ratelog_t r;
  std::atomic<int> turns{0};
  std::atomic<uint64_t> held_first{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        uint64_t held = 0;
        if (osm_ratelog_due_at(&r, kSec, &held)) {
          turns.fetch_add(1);
          held_first.store(held);
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(turns.load(), 1);
  uint64_t held = 0;
  ASSERT_TRUE(osm_ratelog_due_at(&r, 2 * kSec, &held));
  EXPECT_EQ(held_first.load() + held, static_cast<uint64_t>(kThreads * kEach - 1));
}

}  // namespace
