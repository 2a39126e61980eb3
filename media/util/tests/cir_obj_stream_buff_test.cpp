#include "media/util/cir_obj_stream_buff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "media/util/cir_obj_stream_buff_int.h"
#include "runtime/tests/osm_test_log.h"

namespace {

struct Item {
  osm_obj_t obj;
  int id;
  std::atomic<int> destroyed{0};
};

void item_destroy(void* p) { static_cast<Item*>(p)->destroyed = 1; }

class OsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("osb_test");
    b_ = cir_obj_stream_buff_create(zone_, "osb");
    ASSERT_NE(nullptr, b_);
    cir_obj_stream_buff_set_timestamp_resolution(b_, 1000000000);
    items_.resize(8);
    for (size_t i = 0; i < items_.size(); ++i) {
      osm_obj_init(&items_[i], "item", item_destroy, &items_[i]);
      items_[i].id = static_cast<int>(i);
    }
  }
  void TearDown() override {
    cir_obj_stream_buff_release(b_);
    for (auto& it : items_) {
      if (!it.destroyed) osm_obj_release_default(&it);
      EXPECT_EQ(1, it.destroyed.load());
    }
    osm_obj_release_default(zone_);
  }
  osm_zone_t* zone_ = nullptr;
  cir_obj_stream_buff_t* b_ = nullptr;
  std::deque<Item> items_;
};

TEST_F(OsbTest, OrderPopAndPast) {
  EXPECT_EQ(CIR_OSB_PUT_OK, cir_obj_stream_buff_put_obj(b_, &items_[0], 5));
  EXPECT_EQ(CIR_OSB_PUT_OK, cir_obj_stream_buff_put_obj(b_, &items_[1], 3));
  EXPECT_EQ(CIR_OSB_PUT_OK, cir_obj_stream_buff_put_obj(b_, &items_[2], 4));
  std::vector<int64_t> order;
  for (int i = 0; i < 3; ++i) {
    order.push_back(cir_obj_stream_buff_get_head_slot(b_)->timestamp);
    EXPECT_TRUE(cir_obj_stream_buff_pop_slot(b_));
  }
  EXPECT_EQ((std::vector<int64_t>{3, 4, 5}), order);
  EXPECT_EQ(0, b_->slot_count);
  EXPECT_EQ(0, b_->obj_count);
  EXPECT_EQ(5, b_->last_pop_ts);
  EXPECT_EQ(5, b_->max_ts);
  EXPECT_EQ(CIR_OSB_PUT_ERROR, cir_obj_stream_buff_put_obj(b_, &items_[3], 4));
  EXPECT_EQ(CIR_OSB_PUT_OK, cir_obj_stream_buff_put_obj(b_, &items_[3], 6));
  EXPECT_EQ(6, cir_obj_stream_buff_get_tail_timestamp(b_));
  EXPECT_FALSE(cir_obj_stream_buff_pop_slot(nullptr));
}

TEST_F(OsbTest, SharedSlotKeepsArrivalOrder) {
  cir_obj_stream_buff_put_obj(b_, &items_[4], 10);
  cir_obj_stream_buff_put_obj(b_, &items_[2], 10);
  cir_osb_slot_t* s = cir_obj_stream_buff_get_head_slot(b_);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, b_->slot_count);
  EXPECT_EQ(4, static_cast<Item*>(osm_array_obj_get(s->objs, 0))->id);
  EXPECT_EQ(2, static_cast<Item*>(osm_array_obj_get(s->objs, 1))->id);
}

TEST_F(OsbTest, ResetAcceptsAnyTimestamp) {
  LogCapture cap(5);
  cir_obj_stream_buff_put_obj(b_, &items_[0], 100);
  cir_obj_stream_buff_put_obj(b_, &items_[1], 100);
  cir_obj_stream_buff_put_obj(b_, &items_[2], 200);
  cir_obj_stream_buff_put_obj(b_, &items_[3], 200);
  EXPECT_EQ(4, cir_obj_stream_buff_reset(b_));
  EXPECT_TRUE(cap.Has("OSB", "Reset osb done, All slots(2) and objs(4) are released"));
  EXPECT_EQ(-1, b_->max_ts);
  EXPECT_EQ(-1, b_->last_pop_ts);
  EXPECT_EQ(CIR_OSB_PUT_OK, cir_obj_stream_buff_put_obj(b_, &items_[4], 1));
}

TEST(Osb, PutBeforeResolutionAndArgumentFaults) {
  LogCapture cap(5);
  cir_obj_stream_buff_t* b = cir_obj_stream_buff_create(nullptr, "osb2");
  Item it;
  osm_obj_init(&it, "item", item_destroy, &it);
  EXPECT_EQ(CIR_OSB_PUT_ERROR, cir_obj_stream_buff_put_obj(b, &it, 1));
  EXPECT_TRUE(cap.HasPart("timestamp_resolution is zero"));
  EXPECT_EQ(CIR_OSB_PUT_ERROR, cir_obj_stream_buff_put_obj(b, nullptr, 1));
  EXPECT_EQ(CIR_OSB_PUT_ERROR, cir_obj_stream_buff_put_obj(nullptr, &it, 1));
  EXPECT_EQ(nullptr, cir_obj_stream_buff_get_head_slot(b));
  EXPECT_EQ(0, cir_obj_stream_buff_get_tail_timestamp(b));
  cir_obj_stream_buff_release(b);
  cir_obj_stream_buff_release(nullptr);
  osm_obj_release_default(&it);
}

TEST(Osb, ResultNames) {
  EXPECT_STREQ("OK", cir_obj_stream_buff_put_result_to_str(0));
  EXPECT_STREQ("ERROR", cir_obj_stream_buff_put_result_to_str(1));
  EXPECT_STREQ("ERROR_PAST_OBJ", cir_obj_stream_buff_put_result_to_str(2));
  EXPECT_STREQ("ERROR_DUPLICATE", cir_obj_stream_buff_put_result_to_str(3));
  EXPECT_STREQ("undef-osb-put-res", cir_obj_stream_buff_put_result_to_str(4));
}

TEST(Osb, TimestampDiffToMs) {
  struct Case {
    int64_t start, end;
    uint32_t rate;
    uint32_t ms;
  };
  const Case cases[] = {
      {0, 1500000000, 1000000000, 1500},
      {0, 10000000000000ll, 1000000000, 10000000},  // second formula
      {0, 4294967294ll, 1000, 4294967294u},
      {100, 100 + 48000, 48000, 1000},
      {0, 1000, 0, 0},       // no rate
      {2000, 1000, 1000, 0}, // backwards
      {INT64_MIN, INT64_MAX, 1000000000, static_cast<uint32_t>((UINT64_MAX / 1000000000) * 1000 +
                                                               ((UINT64_MAX % 1000000000) * 1000) / 1000000000)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ms, cir_util_ts_diff_to_ms(c.start, c.end, c.rate)) << c.end;
}

}  // namespace
