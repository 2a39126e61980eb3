// The landmark index tables: ranges, coverage and record sizes.
#include <gtest/gtest.h>

#include <set>

#include "nimbo_landmark_tables.h"

namespace {

using nimbo::face::ContourEndPairs;
using nimbo::face::ContourPartSpecs;
using nimbo::face::LandmarkContourGroups;

TEST(LandmarkTables, EveryIndexIsALandmark) {
  std::set<int> grouped;
  for (const auto& group : LandmarkContourGroups) {
    for (int i : group) {
      EXPECT_GE(i, 0);
      EXPECT_LT(i, 106);
      grouped.insert(i);
    }
  }
  EXPECT_EQ(grouped.size(), 106u);  // together the groups cover 0-105
  for (const auto& pair : ContourEndPairs) {
    for (int i : pair) EXPECT_LT(i, 106);
  }
  int largestKey = 0;
  for (const auto& spec : ContourPartSpecs) {
    for (int i : spec.sourceIndices) {
      EXPECT_GE(i, 0);
      EXPECT_LT(i, 106);
      largestKey = std::max(largestKey, i);
    }
    for (int i : spec.boundaryIndices) EXPECT_LT(i, 106);
  }
  EXPECT_EQ(largestKey, 103);
}

TEST(LandmarkTables, GroupSizesAndTheSharedPoint) {
  const size_t sizes[] = {18, 15, 9, 9, 10, 10, 15, 11, 10};
  ASSERT_EQ(LandmarkContourGroups.size(), 9u);
  for (size_t g = 0; g < 9; ++g) EXPECT_EQ(LandmarkContourGroups[g].size(), sizes[g]) << g;
  EXPECT_EQ(LandmarkContourGroups[7].back(), 100);
  EXPECT_EQ(LandmarkContourGroups[8][6], 100);
  ASSERT_EQ(ContourEndPairs.size(), 2u);
  EXPECT_EQ(ContourEndPairs[0], (std::array<int32_t, 2>{0, 1}));
  EXPECT_EQ(ContourEndPairs[1], (std::array<int32_t, 2>{32, 31}));
}

TEST(LandmarkTables, PartSpecsFillTheAddedPointsExactly) {
  ASSERT_EQ(ContourPartSpecs.size(), 15u);
  std::set<int> filled;
  for (const auto& spec : ContourPartSpecs) {
    const int boundaries = static_cast<int>(spec.boundaryIndices.size());
    EXPECT_EQ(static_cast<int>(spec.outputIndices.size()),
              (boundaries - 1) * spec.pointsPerSegment - (boundaries - 2));
    EXPECT_EQ(spec.sourceIndices.front(), spec.boundaryIndices.front());
    EXPECT_EQ(spec.sourceIndices.back(), spec.boundaryIndices.back());
    filled.insert(spec.outputIndices.begin(), spec.outputIndices.end());
  }
  EXPECT_EQ(filled.size(), 134u);
  EXPECT_EQ(*filled.begin(), 0);
  EXPECT_EQ(*filled.rbegin(), 133);
}

}  // namespace
