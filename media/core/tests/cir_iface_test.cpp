#include "media/core/cir_iface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"


namespace {

TEST(CirIface, KeepFrame) {
  LogCapture cap(5);
  cir_frame_zone_t* caller_zone = cir_frame_zone_create(nullptr, "caller", 3, 0, 2);
  cir_frame_zone_t* stream_zone = cir_frame_zone_create(nullptr, "stream", 3, 0, 2);
  // A pooled frame is retained and returned as it is.
  cir_frame_t* pooled = cir_frame_create(caller_zone, CIR_MEDIA_TYPE_AUDIO, 100, "frame");
  EXPECT_EQ(pooled, cir_iface_keep_frame(stream_zone, pooled));
  EXPECT_EQ(2, osm_obj_get_refcnt(pooled));
  cir_frame_release(pooled, nullptr, "test");
  cir_frame_release(pooled, nullptr, "test");

  // A frame over the caller's bytes is copied into the given (a stream's) zone.
  uint8_t bytes[64];
  memset(bytes, 0x33, sizeof(bytes));
  cir_frame_t* outside = cir_frame_create(caller_zone, CIR_MEDIA_TYPE_UNKNOWN, 0, "rtp_frame");
  ASSERT_TRUE(cir_frame_set_buf_with_offset(outside, bytes, sizeof(bytes)));
  cir_frame_set_pkt_layout(outside, 12, 52);
  cir_frame_t* kept = cir_iface_keep_frame(stream_zone, outside);
  ASSERT_NE(nullptr, kept);
  EXPECT_NE(outside, kept);
  EXPECT_EQ(stream_zone, kept->zone);
  EXPECT_TRUE(cir_frame_has_pool_buffer(kept));
  EXPECT_EQ(1, cir_frame_zone_get_live_frames(stream_zone));
  EXPECT_EQ(0, memcmp(bytes, cir_frame_get_pkt(kept), sizeof(bytes)));
  cir_frame_release(outside, nullptr, "test");
  memset(bytes, 0, sizeof(bytes));  // the caller's bytes go away; the copy stays
  EXPECT_EQ(0x33, cir_frame_get_payload(kept)[0]);
  cir_frame_release(kept, nullptr, "test");

  EXPECT_EQ(nullptr, cir_iface_keep_frame(stream_zone, nullptr));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(stream_zone));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(caller_zone));
  osm_obj_release_default(caller_zone);
  osm_obj_release_default(stream_zone);
}

}  // namespace
