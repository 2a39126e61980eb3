// RTP retransmitter: inner, tail and head gaps, requests remembered until
// they expire or arrive, the slot and output limits, and the RTT rule.
#include "media/transport/cir_rtp_retxer.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/core/cir_frame.h"
#include "media/transport/cir_rtp_retxer_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

class RtpRetxer : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "retxer_test", 5, 0, 2);
    ASSERT_NE(zone_, nullptr);
  }
  void TearDown() override {
    osm_array_release(received_);
    cir_rtp_retxer_release(rt_);
    EXPECT_EQ(cir_frame_zone_get_live_frames(zone_), 0);
    osm_obj_release_default(zone_);
  }
  void Make(uint32_t max_req, uint32_t expire_ms) {
    rt_ = cir_rtp_retxer_create("retxer", nullptr, max_req, expire_ms);
    ASSERT_NE(rt_, nullptr);
  }
  // The received list: one frame per number, in the order given.
  void SetReceived(const std::vector<int64_t>& nums) {
    osm_array_release(received_);
    received_ = osm_array_create(nullptr);
    for (int64_t n : nums) {
      cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 100, "rtp");
      ASSERT_NE(f, nullptr);
      f->desc.rtp_desc.xseq = n;
      osm_array_obj_add(received_, f);
      cir_frame_release(f, nullptr, "dflt-user");
    }
  }
  std::vector<uint16_t> Gather(int64_t first, int64_t last, int64_t now_ms, uint32_t capacity = 64) {
    std::vector<uint16_t> out(capacity);
    const uint32_t n = cir_rtp_retxer_gather_loss_packet(rt_, first, last, received_, now_ms * kMs, out.data(),
                                                         capacity);
    out.resize(n);
    return out;
  }

  cir_frame_zone_t* zone_ = nullptr;
  cir_rtp_retxer_t* rt_ = nullptr;
  osm_array_t* received_ = nullptr;
};

using Seqs = std::vector<uint16_t>;

TEST_F(RtpRetxer, InnerGapRequestedOnceUntilExpiry) {
  LogCapture cap;
  Make(16, 150);
  SetReceived({100, 101, 102, 103, 104, 105, 108, 109, 110});
  EXPECT_EQ(Gather(100, 110, 1000), (Seqs{106, 107}));
  EXPECT_EQ(Gather(100, 110, 1000), Seqs{});  // both already requested
  EXPECT_EQ(Gather(100, 110, 1149), Seqs{});  // 149 ms old: still held
  EXPECT_EQ(Gather(100, 110, 1150), (Seqs{106, 107}));
  EXPECT_TRUE(cap.Has("RTP.RETXER", "Expired retransmission request, xseq=106"));
  // An arrived packet's request is forgotten.
  EXPECT_TRUE(cir_rtp_retxer_remove_requested(rt_, 106));
  EXPECT_FALSE(cir_rtp_retxer_remove_requested(rt_, 106));
  EXPECT_EQ(cir_rtp_retxer_get_request_count(rt_), 1u);
  // A complete frame asks nothing.
  SetReceived({200, 201, 202});
  EXPECT_EQ(Gather(200, 202, 2000), Seqs{});
}

TEST_F(RtpRetxer, TailAndHeadGapsAndTheirLimits) {
  Make(32, 1000);
  struct Case {
    int64_t first, last;
    std::vector<int64_t> received;
    Seqs want;
  } const cases[] = {
      {100, 140, {100}, {}},                       // tail 101..140: 41 is not below 32
      {200, 205, {200, 202}, {201, 203, 204, 205}},  // inner, then tail
      {300, 305, {303, 305}, {304, 300, 301, 302}},  // inner, then head
      {400, 441, {440, 441}, {}},                  // head 400..439: too many
      {500, 530, {530}, {500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511, 512, 513, 514, 515,
                         516, 517, 518, 519, 520, 521, 522, 523, 524, 525, 526, 527, 528, 529}},  // 31 < 32
      // 16-bit output of numbers past the first wrap.
      {65535 + 65536, 65538 + 65536, {65535 + 65536, 65538 + 65536}, {0, 1}},
  };
  for (const auto& c : cases) {
    cir_rtp_retxer_release(rt_);
    Make(32, 1000);
    SetReceived(c.received);
    EXPECT_EQ(Gather(c.first, c.last, 0), c.want) << c.first;
  }
}

TEST_F(RtpRetxer, SlotAndOutputLimits) {
  LogCapture cap;
  Make(4, 1000);
  SetReceived({10, 14});
  EXPECT_EQ(Gather(10, 14, 0, 1), Seqs{11});
  EXPECT_TRUE(cap.Has("RTP.RETXER", "Found the lost frame (xseq:12), but request arr is full (arr_cnt=1/1)"));
  // 12 and 13 were not recorded when the output was full.
  EXPECT_EQ(cir_rtp_retxer_get_request_count(rt_), 1u);
  SetReceived({20, 25});
  EXPECT_EQ(Gather(20, 25, 0), (Seqs{21, 22, 23}));  // the map holds 4: 24 is refused
  EXPECT_TRUE(cap.Has("RTP.RETXER", "Lost frame (24), but request slot is full (slot_cnt=4/4)"));
  EXPECT_EQ(Gather(20, 25, 0), Seqs{});
  EXPECT_TRUE(
      cap.Has("RTP.RETXER", "Found the lost frames (xseq:20~25, 2/6), but request slot is full (slot_cnt=4/4)"));
  // A huge inner gap stops at the full map instead of walking it.
  cir_rtp_retxer_release(rt_);
  Make(4, 1000);
  SetReceived({0, 1LL << 40});
  EXPECT_EQ(Gather(0, 1LL << 40, 0), (Seqs{1, 2, 3, 4}));
}

// A queue that builds up between two round-trip measurements: the expiry
// from the last measurement (1 ms on a fast path) would repeat a request at
// every gathering while its answer still waits behind the queue.
TEST_F(RtpRetxer, QueueDelayHoldsRequestsUntilTheirAnswerCanArrive) {
  Make(16, 1000);
  cir_rtp_retxer_update_rtt(rt_, 1);
  SetReceived({100, 102});
  struct Step {
    uint32_t queue_ms;  // reported before the gathering
    int64_t at_ms;
    Seqs want;
  } const steps[] = {
      {0, 0, {101}},     // asked
      {0, 20, {101}},    // 1 ms expiry: asked again at the next gathering
      {200, 40, {}},     // a 200 ms queue: held for 300 ms from the last request
      {200, 319, {}},    //
      {200, 320, {101}},  // answer overdue: asked again
      {0, 340, {101}},   // the queue has drained: the round trip rules again
  };
  for (const auto& st : steps) {
    cir_rtp_retxer_update_queue_delay(rt_, st.queue_ms);
    EXPECT_EQ(Gather(100, 102, st.at_ms), st.want) << "at " << st.at_ms << " ms";
  }
  EXPECT_EQ(cir_rtp_retxer_get_expire_ms(rt_), 1u) << "the measured expiry is kept";
  cir_rtp_retxer_update_queue_delay(nullptr, 1);  // ignored
}

TEST_F(RtpRetxer, RttSetsExpiry) {
  LogCapture cap;
  Make(16, 1000);
  cir_rtp_retxer_update_rtt(rt_, 101);
  EXPECT_EQ(cir_rtp_retxer_get_expire_ms(rt_), 151u);
  EXPECT_TRUE(cap.Has("RTP.RETXER", "Updated retx request expiration time: 151 msec"));
  cir_rtp_retxer_update_rtt(nullptr, 1);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_retxer_update_rtt", "retxer is null"));
  EXPECT_EQ(cir_rtp_retxer_gather_loss_packet(nullptr, 0, 1, nullptr, 0, nullptr, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_retxer_gather_loss_packet", "retxer is null"));
  EXPECT_FALSE(cir_rtp_retxer_remove_requested(nullptr, 1));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_retxer_remove_requested", "retxer is null"));
}

TEST(RtpRetxerZone, HoldsItsZone) {
  osm_zone_t* zone = osm_zone_create("retxer_zone");
  ASSERT_NE(zone, nullptr);
  cir_rtp_retxer_t* rt = cir_rtp_retxer_create("vid_rtp_retxer", zone, 8, 1000);
  ASSERT_NE(rt, nullptr);
  EXPECT_GT(osm_obj_get_refcnt(zone), 1);
  EXPECT_TRUE(_rtp_retx_req_add_into_loss_pkt_list(rt, 5, 0));
  EXPECT_FALSE(_rtp_retx_req_add_into_loss_pkt_list(rt, 5, 0));
  cir_rtp_retxer_release(rt);
  EXPECT_EQ(osm_obj_get_refcnt(zone), 1);
  osm_obj_release_default(zone);
}

}  // namespace
