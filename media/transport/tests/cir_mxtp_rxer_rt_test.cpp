// MXTP ACK receiver: gap/ack pairs, the ACK reasons and when they are due,
// included retransmissions, LARGE_SIZE limits, reset and control elements.
// The clock rate is 1000, so one tick is one millisecond.
#include "media/transport/cir_mxtp_rxer_rt.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_mxtp_rxer_rt_int.h"
#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/tests/osm_test_log.h"

namespace {

struct SentAck {
  uint64_t largest;
  uint32_t reason;
  uint64_t late;
  uint64_t delay;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
};

class MxtpRxerTest : public MxtpFixture {
 protected:
  void SetUp() override {
    MxtpFixture::SetUp();
    rx_ = cir_mxtp_rxer_rt_create("rx", zone_, 1000, false, &MxtpRxerTest::Send, this);
    ASSERT_NE(nullptr, rx_);
  }
  void TearDown() override {
    cir_mxtp_rxer_rt_release(rx_);
    MxtpFixture::TearDown();
  }

  static void Send(cir_mxtp_pkt_elem_t* e, void* user) {
    auto* self = static_cast<MxtpRxerTest*>(user);
    ASSERT_EQ(CIR_MXTP_PKT_ELEM_N_ACK, e->type);
    SentAck a{e->u.ack.largest_acked_pkt_num, e->u.ack.reason, e->u.ack.retrans_late_time, e->u.ack.ack_delay, {}};
    uint32_t g, k;
    for (uint32_t i = 0; cir_mxtp_pkt_ack_get_gapack_pair(e, i, &g, &k); ++i) a.pairs.emplace_back(g, k);
    self->sent_.push_back(a);
  }

  // Receives packet `num` (with an optional extra element); the duplicated flag.
  bool Receive(uint64_t num, uint64_t now, cir_mxtp_pkt_elem_t* extra = nullptr) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, num);
    if (extra) {
      EXPECT_TRUE(cir_mxtp_packet_attach_element(p, extra));
      cir_mxtp_pkt_elem_release(extra);
    }
    bool dup = true;
    cir_mxtp_rxer_rt_proc_rcvd_packet(rx_, p, now, &dup);
    cir_mxtp_packet_release(p);
    return dup;
  }

  cir_mxtp_rxer_rt_t* rx_ = nullptr;
  std::vector<SentAck> sent_;
};

TEST_F(MxtpRxerTest, GapAckPairs) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<uint64_t> nums;  // received after 1..first-1 were acknowledged
    Pairs pairs;
    uint32_t reason;
  } const kCases[] = {
      {{10, 11, 12}, {{0, 2}}, CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED},
      {{7, 8, 12}, {{3, 2}}, CIR_MXTP_PKT_ACK_SHORT_DELAY_NOT_CONT_PKTS},
      {{12}, {}, CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED},
  };
  for (const Case& c : kCases) {
    cir_mxtp_rxer_rt_reset(rx_);
    uint64_t t = 1000 * static_cast<uint64_t>(&c - kCases + 1);
    for (uint64_t n = 1; n < c.nums[0]; ++n) Receive(n, t);
    t += 30;
    cir_mxtp_rxer_rt_proc_scheduled(rx_, t);
    sent_.clear();
    for (uint64_t n : c.nums) Receive(n, ++t);
    if (sent_.empty()) cir_mxtp_rxer_rt_proc_scheduled(rx_, t + 30);
    ASSERT_EQ(1u, sent_.size()) << c.nums.size();
    EXPECT_EQ(12u, sent_[0].largest);
    EXPECT_EQ(c.reason, sent_[0].reason);
    EXPECT_EQ(c.pairs, sent_[0].pairs);
  }
}

TEST_F(MxtpRxerTest, LongDelayedAckEvery30msWith10msTicks) {
  Receive(1, 5);
  std::vector<uint64_t> at;
  for (uint64_t t = 10; t <= 100; t += 10) {
    const size_t before = sent_.size();
    cir_mxtp_rxer_rt_proc_scheduled(rx_, t);
    if (sent_.size() != before) at.push_back(t);
  }
  EXPECT_EQ((std::vector<uint64_t>{30, 60, 90}), at);
  for (const SentAck& a : sent_) {
    EXPECT_EQ(CIR_MXTP_PKT_ACK_LONG_DELAY_SCHEDULED, a.reason);
    EXPECT_EQ(1u, a.largest);
    EXPECT_TRUE(a.pairs.empty());
  }
  EXPECT_EQ(85u, sent_.back().delay);
}

TEST_F(MxtpRxerTest, IncludedRetransmissions) {
  Receive(1, 10);
  // The original is in the window: duplicated, late time = difference of arrivals.
  EXPECT_TRUE(Receive(2, 25, cir_mxtp_pkt_incretx_create(zone_, 1)));
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ(CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT, sent_[0].reason);
  EXPECT_EQ(15u, sent_[0].late);
  // Older than 3000 ms: gone from the window.
  EXPECT_FALSE(Receive(3, 4000, cir_mxtp_pkt_incretx_create(zone_, 2)));
  ASSERT_EQ(2u, sent_.size());
  EXPECT_EQ(0u, sent_[1].late);
  // Never received.
  EXPECT_FALSE(Receive(4, 4001, cir_mxtp_pkt_incretx_create(zone_, 99)));
  // A stream close is acknowledged at once; a duplicate builds nothing.
  Receive(5, 4002, cir_mxtp_pkt_strmclose_create(zone_, 1, svc_, CIR_DIRECTION_TX, nullptr));
  ASSERT_EQ(4u, sent_.size());
  EXPECT_EQ(CIR_MXTP_PKT_ACK_RCVD_TX_CLOSE, sent_[3].reason);
  Receive(6, 4003);
  LogCapture log(3);
  EXPECT_FALSE(Receive(6, 4004));
  EXPECT_TRUE(log.HasPart("[rx] Duplicated packet number, pn=6 (largest=6)"));
  EXPECT_EQ(4u, sent_.size());
}

TEST_F(MxtpRxerTest, LargeSizeKeepsSmallListsAndDropsLongOnes) {
  struct Case {
    uint64_t first_odd, last_odd, top;  // odd numbers, then first_odd..top's contiguous tail
    size_t pairs;
    bool kept;
  } const kCases[] = {{1, 99, 152, 50, true}, {3, 241, 242, 120, false}};
  for (const Case& c : kCases) {
    cir_mxtp_rxer_rt_reset(rx_);
    sent_.clear();
    // Seed the list directly: arrivals this uneven would have been acknowledged one by one.
    for (uint64_t n = c.first_odd; n <= c.last_odd; n += 2) {
      cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, n);
      osm_array_obj_add(rx_->rcvd_list, p);
      cir_mxtp_packet_release(p);
    }
    for (uint64_t n = c.last_odd + 1; n <= c.top; ++n) {
      cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, n);
      osm_array_obj_add(rx_->rcvd_list, p);
      cir_mxtp_packet_release(p);
    }
    rx_->largest = c.top;
    LogCapture log(4);
    Receive(c.top + 1, 100);  // contiguous: only the size can call for an ACK
    EXPECT_TRUE(sent_.empty());
    char text[96];
    if (c.kept) {
      snprintf(text, sizeof(text), "gap-pair count is %zu, no need to send ACK", c.pairs);
      EXPECT_GT(cir_mxtp_rxer_rt_get_rcvd_count(rx_), 100u);
    } else {
      snprintf(text, sizeof(text), "gap-pair count is %zu, drop:", c.pairs);
      EXPECT_EQ(0u, cir_mxtp_rxer_rt_get_rcvd_count(rx_));
    }
    EXPECT_TRUE(log.HasPart(text)) << text;
  }
}

TEST_F(MxtpRxerTest, ResetAndControlElements) {
  Receive(1, 10);
  Receive(2, 11);
  EXPECT_TRUE(sent_.empty());
  cir_mxtp_rxer_rt_reset(rx_);
  Receive(1, 12);  // 1 follows the reset largest of 0
  EXPECT_TRUE(sent_.empty());
  cir_mxtp_rxer_rt_reset(rx_);
  Receive(2, 13);
  ASSERT_EQ(1u, sent_.size());
  EXPECT_EQ(CIR_MXTP_PKT_ACK_SHORT_DELAY_NOT_CONT_PKTS, sent_[0].reason);
  EXPECT_EQ(CIR_MXTP_RXER_ACK_STATE_SHORT, cir_mxtp_rxer_rt_get_ack_state(rx_));

  // R_SET_MAX_ACK_DELAY is taken as ticks; R_SWITCH_ACK_ALL_STRM off stops ACKs.
  cir_mxtp_pkt_elem_t* smad = _cir_mxtp_pkt_elem_create(zone_, CIR_MXTP_PKT_ELEM_R_SET_MAX_ACK_DELAY);
  smad->u.smad.max_ack_delay = 40;
  Receive(3, 14, smad);
  EXPECT_EQ(40u, cir_mxtp_rxer_rt_get_long_ack_delay(rx_));
  Receive(4, 15, cir_mxtp_pkt_saas_create(zone_, false));
  sent_.clear();
  Receive(9, 16);
  cir_mxtp_rxer_rt_proc_scheduled(rx_, 500);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(MxtpRxerTest, PiggybackedAndSavedAcks) {
  cir_mxtp_rxer_rt_t* rx = cir_mxtp_rxer_rt_create("rx2", zone_, 1000, true, &MxtpRxerTest::Send, this);
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
  bool dup = false;
  cir_mxtp_rxer_rt_proc_rcvd_packet(rx, p, 10, &dup);
  cir_mxtp_packet_release(p);
  // Due at 35: rides on the outgoing packet and is kept for one more sending.
  cir_mxtp_packet_t* out = cir_mxtp_packet_create(zone_, 100);
  cir_mxtp_rxer_rt_proc_send_packet(rx, out, 35);
  EXPECT_TRUE(cir_mxtp_packet_has_element(out, CIR_MXTP_PKT_ELEM_N_ACK));
  EXPECT_TRUE(sent_.empty());
  cir_mxtp_rxer_rt_proc_scheduled(rx, 40);
  ASSERT_EQ(1u, sent_.size());  // the saved ACK again
  EXPECT_EQ(1u, sent_[0].largest);
  cir_mxtp_rxer_rt_proc_scheduled(rx, 45);
  EXPECT_EQ(1u, sent_.size());
  cir_mxtp_packet_release(out);
  cir_mxtp_rxer_rt_release(rx);
}

}  // namespace
