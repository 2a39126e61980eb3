/*
 * Checks how a histogram divides an integer range into equal steps, with bin 0 for samples below
 * the range and the last bin for samples above it. Creation fixes the bin count and upper edge,
 * which the index, edge and percentile lookups then depend on. The tests also cover ranges that
 * creation must refuse, expecting null and a single assert line for each.
 */
#include "runtime/osm_math_sthist.h"

#include <gtest/gtest.h>

#include <climits>

#include "runtime/tests/osm_test_log.h"

struct BinCase {
  int32_t sample;
  int32_t bin;
};

TEST(OsmMathSthist, StepBinsFromZeroToHundred) {
  LogCapture cap;
  // The log capture has to exist before this call, because the creation message is checked below.
  // The range 0 to 100 needs 11 steps of 10, and the two outer bins make 13.
  osm_math_sthist_t* h = osm_math_sthist_create(0, 100, 10, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->bincnt, 13);
  EXPECT_EQ(h->upper, 110);
  EXPECT_TRUE(cap.Has("MATH", "complete creating sthist [0 <= data < 110] step=10 bincnt=13 outbound=0"));
  // The upper edge is exclusive and lies past the requested maximum: 109 still falls in regular
  // bin 11, while 110 goes to the top bin.
  static const BinCase kBins[] = {{INT32_MIN, 0}, {-1, 0}, {0, 1},   {9, 1},     {10, 2},
                                  {100, 11},      {109, 11}, {110, 12}, {INT32_MAX, 12}};
  for (const auto& c : kBins) EXPECT_EQ(osm_math_sthist_get_bin_index(h, c.sample), c.bin) << c.sample;
  // Here the fields change roles: sample holds a bin index and bin the expected lower edge. Bin 0
  // has no real lower edge, so it reports INT32_MIN.
  static const BinCase kEdges[] = {{0, INT32_MIN}, {1, 0}, {2, 10}, {11, 100}, {12, 110}};
  for (const auto& c : kEdges) EXPECT_EQ(osm_math_sthist_get_bin_value(h, c.sample), c.bin) << c.sample;
  osm_math_sthist_release(h);
}

TEST(OsmMathSthist, OddRangesStayInsideTheBins) {
  struct RangeCase {
    int32_t min, max, step;
    int bincnt, upper;
  };
  static const RangeCase kRanges[] = {
      {-5, 5, 3, 6, 6},
      {50, 50, 10, 3, 60},
      // A negative maximum: the truncated upper edge lies above the last regular bin.
      {-25, -19, 10, 3, 0},
      {INT32_MIN / 2, INT32_MIN / 2 + 100, 1, 103, INT32_MIN / 2 + 101},
  };
  for (const auto& c : kRanges) {
    SCOPED_TRACE(c.min);
    osm_math_sthist_t* h = osm_math_sthist_create(c.min, c.max, c.step, 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->bincnt, c.bincnt);
    EXPECT_EQ(h->upper, c.upper);
    for (int64_t s = int64_t{c.min} - 3; s <= int64_t{c.upper} + 3; ++s) {
      int32_t bin = osm_math_sthist_get_bin_index(h, static_cast<int32_t>(s));
      EXPECT_GE(bin, 0);
      EXPECT_LT(bin, h->bincnt);
    }
    osm_math_sthist_release(h);
  }
}

TEST(OsmMathSthist, NegativeMaximumFoldsIntoTheTopBin) {
  osm_math_sthist_t* h = osm_math_sthist_create(-25, -19, 10, 1);
  ASSERT_NE(h, nullptr);
  // The single regular bin covers -25 to -16. From -15 on, samples land in top bin 2, although the
  // stored upper edge is 0.
  static const BinCase kBins[] = {{-26, 0}, {-25, 1}, {-16, 1}, {-15, 2}, {-1, 2}, {0, 2}};
  for (const auto& c : kBins) EXPECT_EQ(osm_math_sthist_get_bin_index(h, c.sample), c.bin) << c.sample;
  osm_math_sthist_release(h);
}

TEST(OsmMathSthist, InvalidRangesAreRefused) {
  struct BadCase {
    int32_t min, max, step;
  };
  // The last entry needs only a few thousand bins, but its upper edge would be 2148 * 1000000 =
  // 2148000000, above INT32_MAX.
  static const BadCase kBad[] = {
      {0, 100, 0}, {0, 100, -10}, {10, 0, 1}, {INT32_MIN, INT32_MAX, 1}, {0, INT32_MAX, 1000000},
  };
  for (const auto& c : kBad) {
    LogCapture cap;
    EXPECT_EQ(osm_math_sthist_create(c.min, c.max, c.step, 0), nullptr) << c.min << " " << c.max << " " << c.step;
    int asserts = 0;
    for (const auto& l : cap.Lines()) asserts += l.tag == "ASSERT";
    EXPECT_EQ(asserts, 1);
  }
}

TEST(OsmMathSthist, PercentileBins) {
  osm_math_sthist_t* h = osm_math_sthist_create(0, 9, 10, 1);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->bincnt, 3);
  // An empty histogram answers bin 0.
  EXPECT_EQ(osm_math_sthist_get_percentile_bin(h, 0.5), 0);
  // Bins and total are set by hand, so total must equal the sum of the bins for the fractions to
  // make sense.
  h->bins[0] = 1;
  h->bins[1] = 1;
  h->bins[2] = 2;
  h->total = 4;
  struct PctCase {
    double fraction;
    int32_t bin;
  };
  // The running counts are 1, 2 and 4. Fraction 0.74 of 4 is 2.96, which counts as 2 whole samples
  // and stays in bin 1; 0.75 gives 3 and needs bin 2. Fraction 1.5 asks for 6 samples, more than
  // exist, hence -1.
  static const PctCase kPct[] = {{0.0, 0}, {0.25, 0}, {0.5, 1}, {0.74, 1}, {0.75, 2}, {1.0, 2}, {1.5, -1}};
  for (const auto& c : kPct) EXPECT_EQ(osm_math_sthist_get_percentile_bin(h, c.fraction), c.bin) << c.fraction;
  osm_math_sthist_release(h);
  osm_math_sthist_release(nullptr);
}
