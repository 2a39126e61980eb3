/*
 * Checks the extension area inside a frame, where entries lie one behind the other and a bit in
 * x_flags tells which ids are present. Each test starts with a fresh frame, makes entries and
 * looks them up again, and compares addresses, flags and logged messages for good, refused and
 * inconsistent cases.
 */
#include "media/core/cir_frame_ext.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/tests/osm_test_log.h"

namespace {

class FrameExtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "ext_zone", 0, 0, 2);
    ASSERT_NE(nullptr, zone_);
    frame_ = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 100, "frame");
    ASSERT_NE(nullptr, frame_);
  }
  void TearDown() override {
    cir_frame_release(frame_, nullptr, "test");
    osm_obj_release_default(zone_);
  }
  cir_frame_zone_t* zone_ = nullptr;
  cir_frame_t* frame_ = nullptr;
};

// Reads the i-th 32-bit word through memcpy, which needs no alignment.
uint32_t word(const void* p, int i) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}

// An entry is an 8-byte head followed by its data, and id n owns bit n - 1. Id 3 with 104 bytes
// has its data at offset 8; id 2 follows at 8 + 104 + 8 = 120, and the flags become 0x4 | 0x2 =
// 0x6. The last argument refuses an id that already exists.
TEST_F(FrameExtTest, MakeTwiceAndNewOnly) {
  void* a = cir_frame_make_extension(frame_, 3, 104, false);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(3u, word(a, 0));
  EXPECT_EQ(1u, word(a, 1));
  EXPECT_EQ(1u << 2, frame_->x_flags);
  EXPECT_EQ(frame_->ext + 8, a);
  EXPECT_EQ(a, cir_frame_make_extension(frame_, 3, 104, false));
  EXPECT_EQ(nullptr, cir_frame_make_extension(frame_, 3, 104, true));
  EXPECT_EQ(a, cir_frame_get_extension(frame_, 3));

  void* b = cir_frame_make_extension(frame_, 2, 20, true);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(frame_->ext + 8 + 104 + 8, b);
  EXPECT_EQ(b, cir_frame_get_extension(frame_, 2));
  EXPECT_EQ(0x6u, frame_->x_flags);
}

TEST_F(FrameExtTest, BadIdsAndSizesAreRefused) {
  LogCapture cap(5);
  struct Case {
    uint32_t id, size;
  };
  const Case cases[] = {{0, 20}, {33, 20}, {3, 4}, {3, 0}};
  for (const auto& c : cases) EXPECT_EQ(nullptr, cir_frame_make_extension(frame_, c.id, c.size, false)) << c.id;
  EXPECT_EQ(0u, frame_->x_flags);
  EXPECT_TRUE(cap.Count("ASSERT") >= 4);
  // A get of id 33 must not touch id 1's flag.
  ASSERT_NE(nullptr, cir_frame_make_extension(frame_, 1, 8, false));
  // Id 33 would need bit 32, which a 32-bit mask lacks; a shift that wraps would land on bit 0,
  // the one id 1 owns.
  EXPECT_EQ(nullptr, cir_frame_get_extension(frame_, 33));
  EXPECT_EQ(1u, frame_->x_flags);
  EXPECT_EQ(nullptr, cir_frame_get_extension(frame_, 0));
}

TEST_F(FrameExtTest, GetMissingAndStaleFlag) {
  LogCapture cap(5);
  EXPECT_EQ(nullptr, cir_frame_get_extension(frame_, 2));
  EXPECT_TRUE(cap.Has("FRMEXT", "Not set extention id[2]"));
  // Bit 4 belongs to id 5 and prints as hex 10 in the message. A get repairs the mismatch by
  // clearing the bit, while a make reports it and returns null.
  frame_->x_flags |= 1u << 4;  // flag without an entry
  EXPECT_EQ(nullptr, cir_frame_get_extension(frame_, 5));
  EXPECT_TRUE(cap.Has("FRMEXT", "Clear frame->x_flags[10] for ext_id[5], because of Invalid Null"));
  EXPECT_EQ(0u, frame_->x_flags);
  frame_->x_flags |= 1u << 4;
  EXPECT_EQ(nullptr, cir_frame_make_extension(frame_, 5, 8, false));
  EXPECT_TRUE(HasAssert(cap, "cir_frame_make_extension",
                        "The flags contain extension_id[5], but can't find the location in this frame"));
}

TEST_F(FrameExtTest, AreaFillsUp) {
  LogCapture cap(5);
  // Entries of 8 + 96 bytes: four fit below 512 (416 bytes), a fifth does not.
  int made = 0;
  for (uint32_t id = 1; id <= 10; ++id)
    if (cir_frame_make_extension(frame_, id, 96, false)) ++made;
  // A fifth entry would end at 416 + 104 = 520. The 64-byte one below needs 72 and ends at 488, so
  // a refused make must not use up any space.
  EXPECT_EQ(4, made);
  EXPECT_TRUE(HasAssert(cap, "cir_frame_make_extension", "Can't make extension (extension data are full)"));
  for (uint32_t id = 1; id <= 4; ++id) EXPECT_NE(nullptr, cir_frame_get_extension(frame_, id)) << id;
  // A smaller one still fits behind them.
  EXPECT_NE(nullptr, cir_frame_make_extension(frame_, 20, 64, false));
}

TEST(FrameExtRegistry, InitTwice) {
  cir_frame_ext_init();
  cir_frame_ext_init();
  SUCCEED();
}

}  // namespace
