/*
 * Feeds known samples to running-statistics records for five number types and compares extremes,
 * deviation and printed text with values worked out independently. A record starts zeroed, takes
 * samples through its update call and is then read directly or through get_std and print. The
 * expected deviation is the population one, which divides by the count.
 */
#include "runtime/osm_math_st.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Mean and population deviation computed in two passes, in double.
static void TwoPass(const std::vector<double>& v, double* mean, double* sd) {
  // The vector must not be empty: with size zero the mean becomes 0/0, which is NaN.
  double s = 0;
  for (double x : v) s += x;
  *mean = s / static_cast<double>(v.size());
  double q = 0;
  for (double x : v) q += (x - *mean) * (x - *mean);
  *sd = std::sqrt(q / static_cast<double>(v.size()));
}

TEST(MathSt, EmptyRecordPrintsZeros) {
  osm_math_stu32_t u{};
  char buf[128];
  EXPECT_STREQ("0~0(m=0.000,s=0.000,cnt=0)", osm_math_stu32_print(&u, buf, sizeof(buf)));
  EXPECT_EQ(0.0, osm_math_stu32_get_std(&u));
  EXPECT_STREQ("0~0(m=0.000,s=0.000,cnt=0)", osm_math_stu32_print(nullptr, buf, sizeof(buf)));
  osm_math_stdbl_t d{};
  EXPECT_STREQ("0.00~0.00(m=0.000,s=0.000,cnt=0)", osm_math_stdbl_print(&d, buf, sizeof(buf)));
}

TEST(MathSt, WelfordMatchesTwoPassForEveryKind) {
  // These sum to 170, so the mean is 17; the squared deviations sum to 1224, giving sqrt(122.4),
  // about 11.06. Negation swaps the extremes but keeps the deviation, and dividing samples by 4 or
  // 8 divides it alike, so one reference pair serves four kinds.
  const std::vector<double> samples = {12, 7, 30, 7, 19, 25, 3, 40, 11, 16};
  double mean, sd;
  TwoPass(samples, &mean, &sd);

  osm_math_stu32_t u{};
  osm_math_sti32_t i{};
  osm_math_sti64_t l{};
  osm_math_stflt_t f{};
  osm_math_stdbl_t d{};
  for (double x : samples) {
    osm_math_stu32_update(&u, static_cast<uint32_t>(x));
    osm_math_sti32_update(&i, static_cast<int32_t>(-x));
    // The 2^40 offset puts values beyond 32 bits, so an extreme narrowed on the way would fail the
    // exact checks below.
    osm_math_sti64_update(&l, static_cast<int64_t>(x) + (1ll << 40));
    osm_math_stflt_update(&f, static_cast<float>(x / 4));
    osm_math_stdbl_update(&d, x / 8);
  }
  EXPECT_EQ(10u, u.count);
  EXPECT_EQ(3u, u.min);
  EXPECT_EQ(40u, u.max);
  EXPECT_EQ(16u, u.last);
  EXPECT_NEAR(mean, u.mean, 1e-4);
  EXPECT_NEAR(sd, osm_math_stu32_get_std(&u), 1e-4);

  EXPECT_EQ(-40, i.min);
  EXPECT_EQ(-3, i.max);
  EXPECT_NEAR(-mean, i.mean, 1e-4);
  EXPECT_NEAR(sd, osm_math_sti32_get_std(&i), 1e-4);

  EXPECT_EQ((1ll << 40) + 3, l.min);
  EXPECT_EQ((1ll << 40) + 40, l.max);

  EXPECT_FLOAT_EQ(0.75f, f.min);
  EXPECT_NEAR(sd / 4, osm_math_stflt_get_std(&f), 1e-4);
  EXPECT_NEAR(sd / 8, osm_math_stdbl_get_std(&d), 1e-4);

  osm_math_stu32_reset(&u);
  EXPECT_EQ(0u, u.count);
  EXPECT_EQ(0u, u.max);
}

TEST(MathSt, PrintFormats) {
  char buf[128];
  osm_math_stu32_t u{};
  osm_math_stu32_update(&u, 2);
  osm_math_stu32_update(&u, 4);
  // Both samples lie 1 from the mean, so dividing by the count gives 1.000; count minus one would
  // give 1.414.
  EXPECT_STREQ("2~4(m=3.000,s=1.000,cnt=2)", osm_math_stu32_print(&u, buf, sizeof(buf)));

  osm_math_sti32_t i{};
  osm_math_sti32_update(&i, -2);
  osm_math_sti32_update(&i, 4);
  EXPECT_STREQ("-2~4(m=1.000,s=3.000,cnt=2)", osm_math_sti32_print(&i, buf, sizeof(buf)));

  osm_math_sti64_t l{};
  osm_math_sti64_update(&l, -5);
  EXPECT_STREQ("-5~-5(m=-5.000,s=0.000,cnt=1)", osm_math_sti64_print(&l, buf, sizeof(buf)));

  osm_math_stflt_t f{};
  osm_math_stflt_update(&f, 1.5f);
  osm_math_stflt_update(&f, 2.5f);
  EXPECT_STREQ("1.500~2.500(m=2.000,s=0.500,cnt=2)", osm_math_stflt_print(&f, buf, sizeof(buf)));
  // A caller's format receives minimum, maximum, mean, deviation and count in that order, so its
  // conversions must match.
  EXPECT_STREQ("1.50~2.50(m=2.000,s=0.500,cnt=2)",
               osm_math_stflt_print_fmt(&f, "%.2f~%.2f(m=%.3f,s=%.3f,cnt=%u)", buf, sizeof(buf)));

  osm_math_stdbl_t d{};
  osm_math_stdbl_update(&d, -1.25);
  EXPECT_STREQ("-1.25~-1.25(m=-1.250,s=0.000,cnt=1)", osm_math_stdbl_print(&d, buf, sizeof(buf)));

  // Cut to the caller's size, always terminated.
  char small[6];
  EXPECT_STREQ("2~4(m", osm_math_stu32_print(&u, small, sizeof(small)));
}

TEST(MathSt, NullRecordsAreIgnored) {
  osm_math_stu32_update(nullptr, 1);
  osm_math_stdbl_reset(nullptr);
  EXPECT_EQ(0.0, osm_math_sti64_get_std(nullptr));
}
