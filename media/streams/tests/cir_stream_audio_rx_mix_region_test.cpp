// The receive-mix region over its real modules on the dispatch layer's
// manual clock: the line it builds, the XRTP split, its statistics and
// texts, feedback in both directions (an RRR it hands out read back by
// tshark) and media-probe addresses.
#include "media/streams/cir_stream_audio_rx_mix_region.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_media_line_int.h"
#include "media/core/cir_media_stop_int.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_node_rbd_int.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream_audio_rx_mix_region_int.h"
#include "media/streams/cir_target.h"
#include "media/streams/tests/cir_stream_audio_rx_mix_test_util.h"
#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using armtest::Bytes;
using cirtest::InitEngine;
using cirtest::RunOn;

const int64_t kMs = OSM_NS_PER_MS;
// Shown as 5eed01 in hexadecimal and 6221057 in decimal. The expected texts below spell out both,
// so a change here has to be carried into them.
const uint32_t kSsrc = 0x5eed01;
const uint8_t kPt = 111;

// The region gets this fixture as its owner, so its two callbacks append to inner_ and feedback_,
// which the tests read back. Once created, the region is called through RunOn, on the queue it was
// given.
class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "reg_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, q_);
    zone_ = cir_frame_zone_create(nullptr, "reg_test", 5, 0, 2);
    pool_ = osm_ova_pool_create(nullptr, "reg_test");
    factory_ = cir_mod_factory_create("reg_test", 1, zone_, pool_);
    ASSERT_NE(nullptr, factory_);
    region_ = cir_stream_audio_rx_mix_region_create("Region.dflt", q_, factory_, this, OnMedia, OnFeedback);
    ASSERT_NE(nullptr, region_);
  }
  // Stop, close and release run on the region's queue, and the empty block after them waits for
  // work they left there. The factory, the pool and the zone go afterwards, since the region was
  // built on them.
  void TearDown() override {
    RunOn(q_, [&] {
      cir_stream_audio_rx_mix_region_stop(region_);
      cir_stream_audio_rx_mix_region_close(region_);
      cir_stream_audio_rx_mix_region_release(region_);
    });
    RunOn(q_, [] {});
    cir_mod_factory_release(factory_);
    osm_obj_release_default(pool_);
    osm_obj_release_default(zone_);
    kdispatch_testclock_disable();
    osm_taskqueue_release(q_);
  }

  // Opens with an initial delay of 120 ms, bounds of 40 and 1000 ms and a coverage of 0.95, the
  // values the first test finds again in the delay node. Start runs only if open succeeded.
  void Open() {
    bool ok = false;
    RunOn(q_, [&] {
      const cir_media_attr_t a = armtest::MixAttr(kSsrc, kPt);
      ok = cir_stream_audio_rx_mix_region_open(region_, &a, 120, 40, 1000, 0.95) &&
           cir_stream_audio_rx_mix_region_start(region_);
    });
    ASSERT_TRUE(ok);
  }

  // The timestamp steps by 960 per sequence number, 20 ms at 48 kHz: packet 10 gets 9600. The
  // arrival time is read from the test clock, so packets sent without an Advance between them
  // arrive at the same instant.
  int32_t Send(uint16_t seq, const std::vector<Bytes>& inner) {
    int32_t r = 0;
    RunOn(q_, [&] {
      cir_frame_t* f = armtest::RxFrame(zone_, armtest::XrtpPacket(kPt, seq, seq * 960u, kSsrc, inner),
                                        osm_time_get_mono_ns());
      r = cir_stream_audio_rx_mix_region_run(region_, f);
      cir_frame_release(f, nullptr, "test");
    });
    return r;
  }

  // Moves in 10 ms steps and empties the queue after each, so work due in one step runs before the
  // next step. The time is rounded up: Advance(25) moves the clock by 30 ms.
  void Advance(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 10) {
      kdispatch_testclock_advance(10 * kMs);
      RunOn(q_, [] {});
    }
  }

  // Keeps a copy of the bytes and not the frame, so no reference to the frame has to be held or
  // given back.
  static int32_t OnMedia(void* owner, int32_t index, cir_frame_t* f) {
    EXPECT_EQ(0, index);
    const uint8_t* p = cir_frame_get_pkt(f);
    static_cast<RegionTest*>(owner)->inner_.emplace_back(p, p + cir_frame_get_pkt_len(f));
    return CIR_OK;
  }
  // The packet arrives typed as a plain object but is read as a cir_stat_t, whose data and size
  // hold the RTCP bytes. The cast holds only as long as the region sends that type.
  static int32_t OnFeedback(void* owner, int32_t index, osm_obj_t* packet) {
    EXPECT_EQ(0, index);
    auto* stat = reinterpret_cast<cir_stat_t*>(packet);
    const auto* p = static_cast<const uint8_t*>(stat->data);
    static_cast<RegionTest*>(owner)->feedback_.emplace_back(p, p + stat->size);
    return CIR_OK;
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  osm_mempool_t* pool_ = nullptr;
  cir_mod_factory_t* factory_ = nullptr;
  cir_stream_audio_rx_mix_region_t* region_ = nullptr;
  std::vector<Bytes> inner_;
  std::vector<Bytes> feedback_;
};

TEST_F(RegionTest, OpenBuildsTheLineInOrderAndSetsTheDelayNode) {
  LogCapture cap(4);
  Open();
  std::vector<std::string> names;
  cir_media_line_t* line = region_->line;
  // Walks the circular list of stops until it is back at the head. Stops without a module are left
  // out, so the expected list names modules only.
  for (osm_list_t* p = line->stops.next; p != &line->stops; p = p->next) {
    cir_module_t* m = cir_media_line_stop_of(p)->module;
    if (m) names.emplace_back(m->def.name);
  }
  EXPECT_EQ((std::vector<std::string>{"net_analyzer_rx", "fec_receiver", "rtp_receiver", "reqd_buf_delay", "retx_req"}),
            names);
  EXPECT_EQ(kSsrc, cir_media_line_get_ssrc(line));
  const auto* rbd = reinterpret_cast<const cir_node_rbd_t*>(region_->mods[CIR_ARM_REG_RBD]);
  EXPECT_EQ(120u, rbd->init_rd_ms);
  EXPECT_DOUBLE_EQ(0.95, rbd->coverage_ratio);
  EXPECT_EQ(40u, rbd->min_required_buff_delay_ms);
  EXPECT_EQ(1000u, rbd->max_required_buff_delay_ms);
  EXPECT_EQ(30000u, rbd->wnd_life_ms);
  EXPECT_EQ(5u, rbd->min_wnd_cnt);
  EXPECT_EQ(5000u, rbd->init_wnd_time_ms);
  char want[64];
  snprintf(want, sizeof want, "Opened region(%p) ssrc=%x", static_cast<void*>(region_), kSsrc);
  EXPECT_TRUE(cap.Has("S.ARM.REG", want));
  // A second open is refused and leaves the line as it is.
  bool again = true;
  RunOn(q_, [&] {
    const cir_media_attr_t a = armtest::MixAttr(kSsrc, kPt);
    again = cir_stream_audio_rx_mix_region_open(region_, &a, 120, 40, 1000, 0.95);
  });
  EXPECT_FALSE(again);
}

TEST_F(RegionTest, SplitsEveryPacketIntoItsInnerPackets) {
  Open();
  // Three different lengths and fill bytes, so a wrong split point or a changed order shows up in
  // the comparison.
  const std::vector<Bytes> inner = {Bytes(30, 0x11), Bytes(200, 0x22), Bytes(7, 0x33)};
  EXPECT_EQ(CIR_OK, Send(10, inner));
  EXPECT_EQ(inner, inner_);
  inner_.clear();
  EXPECT_EQ(CIR_OK, Send(11, {Bytes(64, 0x44)}));
  EXPECT_EQ(std::vector<Bytes>{Bytes(64, 0x44)}, inner_);
  // Statistics: every packet counted by the RTP receiver.
  cir_stream_audio_rx_mix_region_stat_t st{};
  bool ok = false;
  RunOn(q_, [&] { ok = cir_stream_audio_rx_mix_region_getstat(region_, &st); });
  EXPECT_TRUE(ok);
  // Four inner packets came out of two XRTP packets. The counters stand at 2, so they count the
  // outer packets.
  EXPECT_EQ(2u, st.rtp_rx.packets);
  EXPECT_EQ(2u, st.net_rx.xod_entire.count);
  EXPECT_EQ(2u, st.fec_rx.rtp_packets);
}

TEST_F(RegionTest, PrintInfoWithResetZeroesOnlyTheRecentStatistics) {
  Open();
  Send(1, {Bytes(20, 1)});
  Send(2, {Bytes(20, 2)});
  uint32_t rd = 0;
  RunOn(q_, [&] { rd = cir_stream_audio_rx_mix_region_get_required_delay(region_); });
  EXPECT_EQ(120u, rd);  // the initial delay while the window is young
  LogCapture cap(4);
  // The argument 1 asks for the reset, which follows the printing: this text still has cnt=2 on
  // both sides of the slash. The next text has cnt=0 for the recent figures and cnt=2 for the
  // entire ones.
  RunOn(q_, [&] { cir_stream_audio_rx_mix_region_print_info(region_, 1); });
  RunOn(q_, [&] { cir_stream_audio_rx_mix_region_print_info(region_, 0); });
  std::vector<std::string> texts;
  for (const auto& l : cap.Lines())
    if (l.tag == "S.ARM.REG") texts.push_back(l.text);
  ASSERT_EQ(2u, texts.size());
  const std::string head = "\n      AudRxMixRegion describe : name:Region.dflt, ssrc:5eed01(6221057)\n";
  const std::string rds = "120~120(m=120.000,s=0.000,cnt=2)";
  EXPECT_EQ(head + "      xRTP's xod ms = 0~0(m=0.000,s=0.000,cnt=2)/0~0(m=0.000,s=0.000,cnt=2)\n" +
                "      TargetFSB delay ms = " + rds + "/" + rds + "\n",
            texts[0]);
  EXPECT_EQ(head + "      xRTP's xod ms = 0~0(m=0.000,s=0.000,cnt=0)/0~0(m=0.000,s=0.000,cnt=2)\n" +
                "      TargetFSB delay ms = 0~0(m=0.000,s=0.000,cnt=0)/" + rds + "\n",
            texts[1]);
  RunOn(q_, [&] { rd = cir_stream_audio_rx_mix_region_get_required_delay(region_); });
  EXPECT_EQ(120u, rd);
}

TEST_F(RegionTest, FeedbackToTheRequestNode) {
  LogCapture cap(3);
  Open();
  cir_rtcp_fb_hdr_t hdr{};
  hdr.pt = 205;
  // Four 32-bit words: the first byte is 0x80 | 17 = 0x91, and the length field 3 counts the words
  // after the first, which gives 16 bytes. The region goes by the type and format in hdr, so the
  // loop changes hdr and leaves these bytes alone.
  const uint8_t pkt[16] = {0x80 | 17, 205, 0, 3};
  struct Case {
    // 205/5 and 206/17 are turned away as not supported. 205/17 is passed on to the request node,
    // whose failure comes back as CIR_ERROR together with the log line checked after the loop.
    uint8_t pt, fmt;
    int32_t want;
  } const cases[] = {{205, 5, CIR_ERROR_NOT_SUPPORTED}, {206, 17, CIR_ERROR_NOT_SUPPORTED}, {205, 17, CIR_ERROR}};
  for (const auto& c : cases) {
    hdr.pt = c.pt;
    hdr.fmt = c.fmt;
    int32_t r = 0;
    RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_put_scp(region_, &hdr, pkt, sizeof pkt); });
    EXPECT_EQ(c.want, r) << int(c.pt) << "/" << int(c.fmt);
  }
  EXPECT_TRUE(cap.Has("S.ARM.REG", "Failed to put scp (Node retransmission request error)"));
}

TEST_F(RegionTest, OnlyTheRequestNodesRrrReachesTheCallback) {
  Open();
  cir_stat_t* msg = cir_stat_create(nullptr, "retx_req", 16);
  msg->size = 16;
  for (int i : {CIR_ARM_REG_NET_ANALYZER, CIR_ARM_REG_RBD, CIR_ARM_REG_RETX_REQ}) {
    RunOn(q_, [&] {
      const cir_event_src_t src{CIR_EVENT_SRC_MODULE, region_->mods[i]};
      cir_event_dispatch_sync_with_data_param(region_->res.evtq, CIR_EVENT_FBM_RRR, &src, msg);
      // The same module as a stream source is not the node either.
      const cir_event_src_t as_stream{CIR_EVENT_SRC_STREAM, region_->mods[i]};
      cir_event_dispatch_sync_with_data_param(region_->res.evtq, CIR_EVENT_FBM_RRR, &as_stream, msg);
    });
    // The request node is last in the list, so the count stays 0 for the first two modules and
    // ends at 1. A count of 2 would mean that its event with a stream source got through as well.
    EXPECT_EQ(i == CIR_ARM_REG_RETX_REQ ? 1u : 0u, feedback_.size()) << i;
  }
  // Another event id from the node is ignored too.
  RunOn(q_, [&] {
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, region_->mods[CIR_ARM_REG_RETX_REQ]};
    cir_event_dispatch_sync_with_data_param(region_->res.evtq, CIR_EVENT_FBM_PRETXR, &src, msg);
  });
  EXPECT_EQ(1u, feedback_.size());
  // After close the handler is gone.
  RunOn(q_, [&] {
    // TearDown closes the region again, so close has to bear a second call.
    cir_stream_audio_rx_mix_region_close(region_);
    const cir_event_src_t src{CIR_EVENT_SRC_MODULE, region_->mods[CIR_ARM_REG_RETX_REQ]};
    cir_event_dispatch_sync_with_data_param(region_->res.evtq, CIR_EVENT_FBM_RRR, &src, msg);
  });
  EXPECT_EQ(1u, feedback_.size());
  cir_stat_release(msg);
}

TEST_F(RegionTest, RrrOfAHoleIsReadByTshark) {
  Open();
  int32_t r = 1;
  RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_enable_retx_req(region_, 0, 0); });
  ASSERT_EQ(CIR_OK, r);
  EXPECT_EQ(1, cir_media_line_get_module_enable(region_->line, region_->mods[CIR_ARM_REG_RETX_REQ]));
  // 103 is left out. The packets from 104 on reveal the hole, and the 20 ms between packets match
  // their timestamp step of 960.
  for (uint16_t seq : {100, 101, 102, 104, 105, 106}) {
    Send(seq, {Bytes(20, static_cast<uint8_t>(seq))});
    Advance(20);
  }
  // The request may come later than the packet that reveals the hole, so the clock runs on before
  // feedback_ is checked.
  Advance(200);
  ASSERT_FALSE(feedback_.empty());
  std::vector<uint16_t> missing(8);
  const Bytes& rrr = feedback_[0];
  // The parser writes the sequence numbers into missing, so its last argument must not exceed the
  // 8 places there.
  cir_fci_rrr_t parsed{0, missing.data()};
  ASSERT_TRUE(cir_fci_parse_rrr(rrr.data(), static_cast<int>(rrr.size()), &parsed, 8));
  ASSERT_EQ(1u, parsed.seq_cnt);
  EXPECT_EQ(103u, missing[0]);

  // GTEST_SKIP leaves the test at this point. Without tshark the request for 103 has still been
  // checked by the parser above.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  pcap.Add(rrr, cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.mediassrc"});
  EXPECT_EQ(std::vector<std::string>{"205|5|0x005eed01"}, lines);
}

TEST_F(RegionTest, ProbeAddressesMustNameTheRegion) {
  LogCapture cap(3);
  Open();
  cir_target_t* t = cir_target_create("probe", nullptr, [](void*, const cir_origin_t*, cir_frame_t*) { return 0; },
                                      nullptr);
  const std::string net = cir_module_get_name(region_->mods[CIR_ARM_REG_NET_ANALYZER]);
  // add is the number of probes expected from the add and again from the remove. Both refused
  // addresses lack a part that reads exactly "region": one goes straight from the stream to the
  // module, the other says "regions". The leading stream part may be left out, as the last case
  // shows.
  struct Case {
    std::string address;
    int32_t add;
  } const cases[] = {
      {"S.mix:" + net + " I", 0},
      {"S.mix:regions:" + net + " I", 0},
      {"S.mix:region:" + net + " I", 1},
      {"region:" + net + " O", 1},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so a complaint about an earlier address cannot satisfy the check
    // below.
    cap.Clear();
    int32_t added = -1;
    int32_t removed = -1;
    RunOn(q_, [&] {
      added = cir_stream_audio_rx_mix_region_add_mprobe_target(region_, c.address.c_str(), "k", t);
      removed = cir_stream_audio_rx_mix_region_remove_mprobe_target(region_, c.address.c_str(), t);
    });
    EXPECT_EQ(c.add, added) << c.address;
    EXPECT_EQ(c.add, removed) << c.address;
    // Checks both directions: the complaint has to appear for a refused address and has to be
    // absent for an accepted one.
    EXPECT_EQ(c.add == 0, cap.Has("S.ARM.REG", "Invalid address " + c.address)) << c.address;
  }
  cir_target_release(t);
}

}  // namespace
