// Resolution classes: the class lookups, the optimal class for a bitrate and
// frame rate, and sides rounded to a class's step.
#include "media/streams/cir_resolution.h"

#include <gtest/gtest.h>

#include "runtime/tests/osm_test_log.h"

namespace {

// Neighbouring cases pin the class limits: one more pixel of width takes 160x120 from class 0 to 1
// and 3840x2880 from 4 to 5. Height alone does not decide, as 1920x1440 is class 3 and 2560x1440
// is class 4. Class 5 lies past 4K, the last real class.
TEST(Resolution, ClassOfPictureSize) {
  struct Case {
    int32_t w, h, cls;
  } const cases[] = {
      {160, 120, 0},
      {161, 120, 1},
      {480, 360, 1},
      {640, 480, 2},
      {960, 720, 2},
      {1280, 720, 3},
      {1920, 1080, 3},
      {1920, 1440, 3},
      {2560, 1440, 4},
      {3840, 2160, 4},
      {3840, 2880, 4},
      {3841, 2880, 5},
      {7680, 4320, 5},
      {0, 0, 0},
      // Sides are taken as 16-bit values: 65536 + 160 is 160.
      {65536 + 160, 120, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cls, cir_get_resolution_class_from_wxh(c.w, c.h)) << c.w << "x" << c.h;
    // The difference is the given class minus the picture's, so it is negative for pictures above
    // HD: 3840x2160 gives 3 - 4 = -1.
    EXPECT_EQ(CIR_RESOLUTION_TYPE_HD - c.cls, cir_get_resolution_class_diff(CIR_RESOLUTION_TYPE_HD, c.w, c.h));
  }
}

// A class is reached only when the bitrate is above its lowest rate, not equal to it: at 30 fps
// 1010 kbps stays at VGA and 1011 gives HD. At 15 fps that limit drops to 995, and the given
// maximum caps the result.
TEST(Resolution, OptimalClassForBitrateAndFrameRate) {
  LogCapture cap(4);
  struct Case {
    uint32_t kbps;
    int32_t fps;
    int32_t max;
    int32_t want;
  } const cases[] = {
      {1200, 30, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_HD},
      {1000, 30, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_VGA},  // new lowest 1010
      {1010, 30, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_VGA},
      {1011, 30, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_HD},
      {900, 15, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_VGA},  // new lowest 995
      {996, 15, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_HD},
      {2000, 30, CIR_RESOLUTION_TYPE_HD, CIR_RESOLUTION_TYPE_HD},  // the loop stops at the maximum
      {2000, 30, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_HD},  // new lowest 2389
      {2390, 30, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_4K},
      {50, 30, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_QVGA},
      {0, 30, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_THUMBNAIL},
      {30000, 30, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_4K},
      {500, 30, CIR_RESOLUTION_TYPE_QVGA, CIR_RESOLUTION_TYPE_QVGA},
      {500, 30, -1, -1},
      // A frame rate that would make the step's divisor zero.
      {2000, -21, CIR_RESOLUTION_TYPE_4K, CIR_RESOLUTION_TYPE_4K},
      // No class above 4K exists: the search ends there.
      {30000, 30, CIR_RESOLUTION_TYPE_COUNT, CIR_RESOLUTION_TYPE_COUNT},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, cir_find_optimal_resolution_type(c.kbps, c.fps, c.max)) << c.kbps << "@" << c.fps;

  // Cleared so that messages of the table run above cannot satisfy the checks. These lines pin the
  // intermediate rates, which the table shows only through the class chosen.
  cap.Clear();
  cir_find_optimal_resolution_type(1000, 30, CIR_RESOLUTION_TYPE_HD);
  EXPECT_TRUE(cap.Has("circore", "resolution type[HD] diff_kbps[300], step_kbps[300], new_min_kbps[1010]"));
  EXPECT_TRUE(
      cap.Has("circore", "found optimal resolution type[VGA]  from kbps[1000], fps[30], max_resolution_type[HD]"));
  cap.Clear();
  cir_find_optimal_resolution_type(900, 15, CIR_RESOLUTION_TYPE_HD);
  EXPECT_TRUE(cap.Has("circore", "resolution type[HD] diff_kbps[300], step_kbps[352], new_min_kbps[995]"));
  cap.Clear();
  cir_find_optimal_resolution_type(2000, 30, CIR_RESOLUTION_TYPE_4K);
  EXPECT_TRUE(cap.Has("circore", "resolution type[4K] diff_kbps[600], step_kbps[1176], new_min_kbps[2389]"));
}

// Sides are rounded down to the class's step: for 4K 1311 becomes 1280 and 31 becomes 0, while
// THUMBNAIL leaves 1283 alone. The value is taken in 16 bits, so 65636 counts as 100.
TEST(Resolution, ValidSides) {
  LogCapture cap(4);
  struct Case {
    int32_t value, type;
    uint16_t want;
  } const cases[] = {
      {1283, CIR_RESOLUTION_TYPE_HD, 1280},         {1283, CIR_RESOLUTION_TYPE_THUMBNAIL, 1283},
      {1283, CIR_RESOLUTION_TYPE_QVGA, 1280},       {1283, CIR_RESOLUTION_TYPE_VGA, 1280},
      {1311, CIR_RESOLUTION_TYPE_4K, 1280},         {31, CIR_RESOLUTION_TYPE_4K, 0},
      {65536 + 100, CIR_RESOLUTION_TYPE_QVGA, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, cir_get_valid_width(c.value, c.type)) << c.value << " " << c.type;
    EXPECT_EQ(c.want, cir_get_valid_height(c.value, c.type)) << c.value << " " << c.type;
  }
  // An unknown type leaves the side unchanged; the assertion comes from the rounding helper, not
  // from the width getter.
  EXPECT_EQ(1283, cir_get_valid_width(1283, CIR_RESOLUTION_TYPE_COUNT));
  EXPECT_TRUE(HasAssert(cap, "round_to_class", "Invalid resolution type: 5"));
  EXPECT_EQ(1283, cir_get_valid_height(1283, -1));
}

}  // namespace
