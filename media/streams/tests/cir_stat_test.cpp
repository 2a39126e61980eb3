// Statistics data objects: payload behind the header, copies, zone holding.
#include "media/streams/cir_stat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/osm_mem.h"

namespace {

TEST(Stat, CreateGivesZeroedInlinePayload) {
  cir_stat_t* s = cir_stat_create(nullptr, "audio_tx_stat_long_name", 100);
  ASSERT_NE(nullptr, s);
  // The label keeps the first 15 characters of the 23-character name, so longer names that differ
  // only later share one label.
  EXPECT_STREQ("audio_tx_stat_l", s->obj.label);
  // The payload starts right behind the header, so it has no lifetime of its own: the last release
  // of the object ends it too.
  EXPECT_EQ(static_cast<void*>(s + 1), s->data);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s->data) % 8);
  EXPECT_EQ(100u, s->capacity);
  EXPECT_EQ(0u, s->size);
  EXPECT_EQ(0, s->rx_time);
  const auto* p = static_cast<const uint8_t*>(s->data);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(0, p[i]);
  memset(s->data, 0xEE, 100);  // all of it is writable
  EXPECT_TRUE(cir_stat_retain(s));
  // Creation gives one reference and the retain adds a second, hence the two releases below.
  EXPECT_EQ(2, osm_obj_get_refcnt(s));
  cir_stat_release(s);
  cir_stat_release(s);

  cir_stat_t* empty = cir_stat_create(nullptr, "e", 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(nullptr, empty->data);
  EXPECT_EQ(0u, empty->capacity);
  cir_stat_release(empty);
  cir_stat_release(nullptr);
  EXPECT_FALSE(cir_stat_retain(nullptr));
}

TEST(Stat, CreateWithDataCopiesAndHoldsItsZone) {
  osm_zone_t* zone = osm_zone_create("stat_zone");
  const int32_t before = osm_obj_get_refcnt(zone);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  cir_stat_t* s = cir_stat_create_with_data(zone, "scp", bytes, sizeof(bytes));
  ASSERT_NE(nullptr, s);
  // How many references the object takes is left open; the exact check after the release demands
  // that all of them are returned.
  EXPECT_GT(osm_obj_get_refcnt(zone), before);
  EXPECT_EQ(5u, s->size);
  EXPECT_EQ(5u, s->capacity);
  EXPECT_EQ(0, memcmp(bytes, s->data, 5));
  cir_stat_release(s);
  EXPECT_EQ(before, osm_obj_get_refcnt(zone));

  // With no source bytes the length only reserves room: capacity 16, size 0.
  cir_stat_t* blank = cir_stat_create_with_data(zone, "rttrq", nullptr, 16);
  ASSERT_NE(nullptr, blank);
  EXPECT_EQ(0u, blank->size);
  EXPECT_EQ(16u, blank->capacity);
  cir_stat_release(blank);
  osm_obj_release_default(zone);
}

}  // namespace
