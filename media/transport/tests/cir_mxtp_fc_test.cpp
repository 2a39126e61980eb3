// MXTP flow control: send credit and its request, window updates by time,
// amount and request, the first-offset window and over-window reports.
#include "media/transport/cir_mxtp_fc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/osm_array.h"
#include "runtime/tests/osm_test_log.h"

namespace {

class MxtpFcTest : public MxtpFixture {
 protected:
  void TearDown() override {
    for (cir_mxtp_pkt_elem_t* e : sunk_) cir_mxtp_pkt_elem_release(e);
    MxtpFixture::TearDown();
  }
  static void Sink(void* ud, cir_mxtp_pkt_elem_t* e) {
    auto* self = static_cast<MxtpFcTest*>(ud);
    cir_mxtp_pkt_elem_retain(e);
    self->sunk_.push_back(e);
  }
  static void Over(void* ud) { static_cast<MxtpFcTest*>(ud)->over_++; }

  cir_mxtp_txer_fc_t* Tx(uint32_t rate = 100) {
    return cir_mxtp_txer_fc_create("t:(TX)1 svc", zone_, svc_, 1, rate, Sink, this);
  }
  cir_mxtp_rxer_fc_t* Rx(uint32_t rate = 100) {
    return cir_mxtp_rxer_fc_create("t:(RX)1 svc", zone_, svc_, 1, rate, Sink, Over, this);
  }
  // Stream data at `off` with `len` bytes, handed to the receive side at `tick`.
  void Data(cir_mxtp_rxer_fc_t* fc, uint64_t off, uint32_t len, uint64_t tick) {
    cir_frame_t* f = DataFrame(len, 1);
    cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, off, 0x10, f, 0, 0);
    cir_mxtp_rxer_fc_proc_rcvd_element(fc, e, tick);
    cir_mxtp_pkt_elem_release(e);
    cir_frame_release(f, nullptr, "t");
  }
  void Elem(cir_mxtp_rxer_fc_t* fc, cir_mxtp_pkt_elem_t* e, uint64_t tick) {
    cir_mxtp_rxer_fc_proc_rcvd_element(fc, e, tick);
    cir_mxtp_pkt_elem_release(e);
  }
  // The maximum an update in the packet announces, or 0 when it holds none.
  static uint64_t Announced(cir_mxtp_packet_t* p) {
    osm_list_t* l = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES);
    if (!l) return 0;
    auto* e = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(l->next->owner)->u.obj);
    return cir_mxtp_pkt_fumrb_get_max_receivable_bytes(e);
  }
  // Builds a packet through the receive side's packet step; its announcement.
  uint64_t PacketUpdate(cir_mxtp_rxer_fc_t* fc, uint64_t tick) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
    cir_mxtp_rxer_fc_proc_send_packet(fc, p, tick);
    const uint64_t v = Announced(p);
    cir_mxtp_packet_release(p);
    return v;
  }

  std::vector<cir_mxtp_pkt_elem_t*> sunk_;
  int over_ = 0;
};

TEST_F(MxtpFcTest, SendCreditRunsOutAndIsRequestedOnce) {
  LogCapture log(5);
  cir_mxtp_txer_fc_t* fc = Tx();
  EXPECT_TRUE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 0));
  EXPECT_TRUE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 327679));
  EXPECT_TRUE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 1));
  EXPECT_EQ(327680u, cir_mxtp_txer_fc_get_offset(fc));
  EXPECT_EQ(CIR_MXTP_TXER_FC_NORMAL, cir_mxtp_txer_fc_get_state(fc));
  EXPECT_FALSE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 1));
  EXPECT_FALSE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 1));
  EXPECT_EQ(327680u, cir_mxtp_txer_fc_get_offset(fc));
  EXPECT_EQ(CIR_MXTP_TXER_FC_RUNOUT, cir_mxtp_txer_fc_get_state(fc));
  int runouts = 0;
  for (const auto& l : log.Lines())
    runouts += l.text.find("Run-out sending credit, need to request to updating max receivable bytes (327680)") !=
               std::string::npos;
  EXPECT_EQ(2, runouts);
  EXPECT_TRUE(log.HasPart("transit state NORMAL to RUNOUT"));

  // The next packet carries one request; later packets none.
  for (int i = 0; i < 2; ++i) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
    cir_mxtp_txer_fc_proc_send_packet(fc, p, 5);
    EXPECT_EQ(i == 0, cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES));
    if (i == 0) {
      EXPECT_GT(cir_mxtp_packet_get_building_size(p), 0u);  // encoded before it went in
      EXPECT_FALSE(Build(p).empty());
    }
    cir_mxtp_packet_release(p);
  }
  EXPECT_EQ(CIR_MXTP_TXER_FC_REQUESTED, cir_mxtp_txer_fc_get_state(fc));

  // A smaller maximum changes nothing but the state; a larger one opens credit.
  cir_mxtp_pkt_elem_t* up = cir_mxtp_pkt_fumrb_create(zone_, 1, svc_, 300000);
  cir_mxtp_txer_fc_proc_rcvd_element(fc, up, 6);
  cir_mxtp_pkt_elem_release(up);
  EXPECT_EQ(327680u, cir_mxtp_txer_fc_get_max_receivable_bytes(fc));
  EXPECT_EQ(CIR_MXTP_TXER_FC_NORMAL, cir_mxtp_txer_fc_get_state(fc));
  up = cir_mxtp_pkt_fumrb_create(zone_, 1, svc_, 400000);
  cir_mxtp_txer_fc_proc_rcvd_element(fc, up, 7);
  cir_mxtp_pkt_elem_release(up);
  EXPECT_TRUE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 400000 - 327680));
  EXPECT_FALSE(cir_mxtp_txer_fc_alloc_send_bytes(fc, 1));

  // An update that reaches a RUNOUT sender leaves it asking once more.
  up = cir_mxtp_pkt_fumrb_create(zone_, 1, svc_, 500000);
  cir_mxtp_txer_fc_proc_rcvd_element(fc, up, 8);
  cir_mxtp_pkt_elem_release(up);
  EXPECT_EQ(CIR_MXTP_TXER_FC_RUNOUT, cir_mxtp_txer_fc_get_state(fc));
  cir_mxtp_txer_fc_reset(fc);
  EXPECT_EQ(0u, cir_mxtp_txer_fc_get_offset(fc));
  EXPECT_EQ(327680u, cir_mxtp_txer_fc_get_max_receivable_bytes(fc));
  EXPECT_EQ(CIR_MXTP_TXER_FC_RUNOUT, cir_mxtp_txer_fc_get_state(fc));
  cir_mxtp_txer_fc_release(fc);
}

TEST_F(MxtpFcTest, NullHandlesAreAssertions) {
  LogCapture log(1);
  EXPECT_FALSE(cir_mxtp_txer_fc_alloc_send_bytes(nullptr, 1));
  EXPECT_EQ(0u, cir_mxtp_rxer_fc_get_max_receivable_bytes(nullptr));
  EXPECT_TRUE(log.HasPart("mxtp_txer is invalid"));
  EXPECT_TRUE(log.HasPart("mxtp_rxer is invalid"));
  cir_mxtp_rxer_fc_t* fc = Rx();
  cir_mxtp_rxer_fc_proc_rcvd_element(fc, nullptr, 1);
  cir_mxtp_rxer_fc_proc_send_packet(fc, nullptr, 1);
  EXPECT_TRUE(log.HasPart("element is invalid"));
  EXPECT_TRUE(log.HasPart("packet is invalid"));
  cir_mxtp_rxer_fc_release(fc);
}

TEST_F(MxtpFcTest, FirstOffsetAndConsumptionSetTheWindow) {
  cir_mxtp_rxer_fc_t* fc = Rx();
  Data(fc, 1000, 100, 3);
  EXPECT_EQ(328680u, cir_mxtp_rxer_fc_get_max_receivable_bytes(fc));
  EXPECT_EQ(1000u, cir_mxtp_rxer_fc_get_offset(fc));
  // Consumption below the first offset does not open the window.
  cir_mxtp_rxer_fc_consume_data(fc, 900);
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 4);
  EXPECT_EQ(328680u, PacketUpdate(fc, 4));
  cir_mxtp_rxer_fc_release(fc);

  fc = Rx();
  Data(fc, 0, 100, 3);
  cir_mxtp_rxer_fc_consume_data(fc, 50000);
  cir_mxtp_rxer_fc_consume_data(fc, 40000);  // the larger end offset holds
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 4);
  EXPECT_EQ(377680u, PacketUpdate(fc, 4));
  // Nothing consumed since: a request is answered with the same maximum.
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 5);
  EXPECT_EQ(377680u, PacketUpdate(fc, 5));
  // The reset starts the window again from the next first data.
  cir_mxtp_rxer_fc_reset(fc);
  Data(fc, 0, 10, 6);
  EXPECT_EQ(327680u, cir_mxtp_rxer_fc_get_max_receivable_bytes(fc));
  cir_mxtp_rxer_fc_release(fc);
}

// Periodic updates and over-window reports follow the clock rate.
TEST_F(MxtpFcTest, TimesFollowTheClockRate) {
  struct Case {
    uint32_t rate;
    uint64_t update_gap;
    uint64_t over_gap;
  };
  for (const Case& c : {Case{100, 400, 101}, Case{50, 200, 51}}) {
    SCOPED_TRACE(c.rate);
    cir_mxtp_rxer_fc_t* fc = Rx(c.rate);
    cir_mxtp_rxer_fc_enable_ack(fc, false);
    Data(fc, 0, 10, 10);  // the first data starts the clock of updates
    cir_mxtp_rxer_fc_proc_scheduled(fc, 10 + c.update_gap - 1);
    EXPECT_TRUE(sunk_.empty());
    cir_mxtp_rxer_fc_proc_scheduled(fc, 10 + c.update_gap);
    ASSERT_EQ(1u, sunk_.size());
    EXPECT_EQ(327680u, cir_mxtp_pkt_fumrb_get_max_receivable_bytes(sunk_[0]));
    cir_mxtp_rxer_fc_proc_scheduled(fc, 10 + 2 * c.update_gap - 1);
    EXPECT_EQ(1u, sunk_.size());

    // Data beyond the window: reported at most once per second of ticks.
    const uint64_t t0 = 1000;
    Data(fc, 400000, 10, t0);
    EXPECT_EQ(1, over_);
    Data(fc, 400010, 10, t0 + c.over_gap - 1);
    EXPECT_EQ(1, over_);
    Data(fc, 400020, 10, t0 + c.over_gap);
    EXPECT_EQ(2, over_);
    cir_mxtp_rxer_fc_release(fc);
    for (cir_mxtp_pkt_elem_t* e : sunk_) cir_mxtp_pkt_elem_release(e);
    sunk_.clear();
    over_ = 0;
  }
}

TEST_F(MxtpFcTest, RequestsAreAnsweredAfterHalfTheRttOnATickAtOnceInAPacket) {
  cir_mxtp_rxer_fc_t* fc = Rx();
  cir_mxtp_rxer_fc_enable_ack(fc, false);
  cir_mxtp_rxer_fc_update_rtt(fc, 10);
  Data(fc, 0, 10, 100);
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 100);
  cir_mxtp_rxer_fc_proc_scheduled(fc, 104);
  EXPECT_TRUE(sunk_.empty());
  cir_mxtp_rxer_fc_proc_scheduled(fc, 105);
  ASSERT_EQ(1u, sunk_.size());
  // Answered: the next tick sends nothing more.
  cir_mxtp_rxer_fc_proc_scheduled(fc, 106);
  EXPECT_EQ(1u, sunk_.size());

  // In a packet the answer goes at once; while no new data arrived, later
  // packets carry the growing window as the user consumes.
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 200);
  EXPECT_EQ(327680u, PacketUpdate(fc, 201));
  EXPECT_EQ(0u, PacketUpdate(fc, 202));
  cir_mxtp_rxer_fc_consume_data(fc, 10);
  EXPECT_EQ(327690u, PacketUpdate(fc, 203));
  Data(fc, 10, 10, 204);  // new data ends the answering
  cir_mxtp_rxer_fc_consume_data(fc, 20);
  EXPECT_EQ(0u, PacketUpdate(fc, 205));
  // With ACKs on, ticks never send.
  cir_mxtp_rxer_fc_enable_ack(fc, true);
  Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 300);
  cir_mxtp_rxer_fc_proc_scheduled(fc, 400);
  EXPECT_EQ(1u, sunk_.size());
  cir_mxtp_rxer_fc_release(fc);
}

TEST_F(MxtpFcTest, UpdateIsDueAfterHalfAWindowArrived) {
  cir_mxtp_rxer_fc_t* fc = Rx();
  Data(fc, 0, 800, 1);
  Data(fc, 163840, 800, 2);
  EXPECT_EQ(0u, PacketUpdate(fc, 3));  // exactly half: not yet
  Data(fc, 163841, 800, 4);
  cir_mxtp_rxer_fc_consume_data(fc, 100000);
  EXPECT_EQ(427680u, PacketUpdate(fc, 5));
  EXPECT_EQ(0u, PacketUpdate(fc, 6));
  cir_mxtp_rxer_fc_release(fc);
}

// The wire carries offsets below 2^62: a peer whose stream starts near the
// top still gets updates that encode, and the packets carrying them build.
TEST_F(MxtpFcTest, UpdatesNearTheTopOfTheOffsetSpaceStayOnTheWire) {
  const uint64_t wire_max = (1ull << 62) - 1;
  for (uint64_t first : {wire_max - 1399, wire_max - 200000, wire_max - 327680}) {
    SCOPED_TRACE(first);
    cir_mxtp_rxer_fc_t* fc = Rx();
    Data(fc, first, 1400, 1);
    cir_mxtp_rxer_fc_consume_data(fc, first + 1400);
    Elem(fc, cir_mxtp_pkt_frmrb_create(zone_, 1, svc_), 2);
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
    cir_mxtp_rxer_fc_proc_send_packet(fc, p, 2);
    const uint64_t announced = Announced(p);
    EXPECT_GE(announced, std::min(first + 1400, wire_max));
    EXPECT_LE(announced, wire_max);
    cir_frame_t* f = cir_frame_create_data(fzone_, 1400, "--", __LINE__);
    EXPECT_TRUE(cir_mxtp_packet_build(p, f));
    cir_frame_release(f, nullptr, "t");
    cir_mxtp_packet_release(p);
    cir_mxtp_rxer_fc_release(fc);
  }
}

}  // namespace
