// The retransmission request and response nodes on the runtime's test clock:
// holes turned into RRR messages (checked with tshark), the request limits,
// the wait for the newest slot, restored and discarded counts, restart and
// the controls; stored frames answered, the request and keep limits, the
// periodic repeats with PRETXR (tshark), DTX and pause; and the two nodes
// linked through a lossy link.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/nodes/cir_node_retx_req_int.h"
#include "media/nodes/cir_node_retx_res_int.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/nodes/tests/cir_node_fbm.h"
#include "media/streams/cir_stat.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_ova.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodeenv::kMs;
using nodeenv::NodeEnv;

constexpr uint32_t kSsrc = 0x1234;
constexpr uint8_t kPt = 96;
constexpr int64_t kTicksPerFrame = 1800;  // 20 ms at 90 kHz

using nodefbm::Fbm;
using nodefbm::RrrSeqs;

class RetxTest : public NodeEnv {
 protected:
  void SetUp() override {
    SetUpEnv(true);
    osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_FBM_RRR, Fbm::Listener, &rrr_, nullptr);
    osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_FBM_PRETXR, Fbm::Listener, &pretxr_, nullptr);
  }

  cir_frame_t* Rtp(int64_t xseq, int64_t xts, uint8_t pt = kPt) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 100, "frame");
    cir_frame_set_payload_len(f, 100);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.ssrc = kSsrc;
    f->desc.rtp_desc.ssrc = kSsrc;
    f->desc.rtp_desc.pt = pt;
    f->desc.rtp_desc.xseq = xseq;
    f->desc.rtp_desc.seq = static_cast<uint16_t>(xseq);
    f->desc.rtp_desc.xts = xts;
    return f;
  }
  void Send(cir_module_t* m, int64_t xseq, int64_t xts, uint8_t pt = kPt) {
    cir_frame_t* f = Rtp(xseq, xts, pt);
    EXPECT_EQ(CIR_OK, Run(m, f));
    Release(f);
  }
  void Signal(cir_module_t* m, uint32_t type) {
    cir_frame_t* f = cir_frame_create_signal(zone_, type, "--", __LINE__);
    EXPECT_EQ(CIR_OK, Run(m, f));
    Release(f);
  }
  cir_media_attr_t Attr() {
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.rtp.pt = kPt;
    return a;
  }
  cir_module_t* Opened(const char* name) {
    cir_module_t* m = Node(name);
    const cir_media_attr_t a = Attr();
    EXPECT_TRUE(m && Open(m, &a));
    return m;
  }
  cir_module_t* Started(const char* name) {
    cir_module_t* m = Opened(name);
    EXPECT_TRUE(m && Start(m));
    return m;
  }
  static cir_node_retx_req_t* Req(cir_module_t* m) { return reinterpret_cast<cir_node_retx_req_t*>(m); }
  // What `read` answers about a node, asked on the node's queue, where its
  // timer and frames change it.
  template <class F>
  auto Read(F read) {
    decltype(read()) v{};
    On([&] { v = read(); });
    return v;
  }
  static cir_node_retx_res_t* Res(cir_module_t* m) { return reinterpret_cast<cir_node_retx_res_t*>(m); }

  // An RRR for the numbers, handed to the node's feedback control.
  int32_t Request(cir_module_t* m, const std::vector<uint16_t>& seqs) {
    uint8_t msg[256];
    const int len = cir_fci_make_rrr(msg, sizeof(msg), 0, kSsrc, seqs.data(), static_cast<uint32_t>(seqs.size()));
    cir_rtcp_fb_hdr_t hdr{};
    EXPECT_GT(cir_rtcp_fb_parse_hdr(msg, static_cast<size_t>(len), &hdr), 0);
    return Ctrl(m, CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr),
                static_cast<const uint8_t*>(msg), static_cast<size_t>(len));
  }
  // Extended sequence numbers of the frames the sink received as
  // REQ_RETRANS_RTP signal frames (or directly, when `direct`).
  std::vector<int64_t> Resent() {
    std::vector<int64_t> out;
    for (cir_frame_t* f : Out()) {
      if (f->desc.format != CIR_FRAME_FMT_SIGNAL || f->desc.signal_type != CIR_SIGNAL_TYPE_REQ_RETRANS_RTP) continue;
      cir_frame_t* stored = nullptr;
      memcpy(&stored, f->desc.signal_pack->start, sizeof(stored));  // the pack's first slot
      out.push_back(stored->desc.rtp_desc.xseq);
    }
    return out;
  }

  Fbm rrr_;
  Fbm pretxr_;
};

TEST_F(RetxTest, RequestNodeAsksOnceForTheHoleBetweenSlots) {
  cir_module_t* m = Opened("retx_req");
  ASSERT_NE(nullptr, m);
  Send(m, 1, 0);
  Send(m, 2, kTicksPerFrame);
  Send(m, 5, 2 * kTicksPerFrame);
  ASSERT_TRUE(Start(m));  // the first tick comes at once
  AdvanceMs(0);
  auto msgs = rrr_.Take();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ((std::vector<uint16_t>{3, 4}), RrrSeqs(msgs[0]));
  EXPECT_EQ(2u, Read([&] { return Req(m)->sent_cnt; }));
  // Within the 200 ms expiry nothing is asked again.
  for (int i = 0; i < 8; ++i) AdvanceMs(20);
  EXPECT_TRUE(rrr_.Take().empty());

  // The message as an outside dissector reads it.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  pcap.Add(msgs[0], cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.length", "rtcp.mediassrc"});
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("205|5|" + std::to_string(msgs[0].size() / 4 - 1) + "|0x00001234", lines[0]);
}

TEST_F(RetxTest, RequestLimits) {
  struct Case {
    const char* name;
    std::vector<int64_t> slot_a;  // sequence numbers of the first slot
    int64_t next;                 // first number of the second slot
    std::vector<uint16_t> want;   // every number asked for
  } cases[] = {
      {"run of 8 between slots", {1}, 10, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"run of 9 between slots", {1}, 11, {}},
      {"holes inside one slot, list capacity", {1, 30}, 31, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cir_module_t* m = Opened("retx_req");
    ASSERT_NE(nullptr, m);
    for (int64_t s : c.slot_a) Send(m, s, 0);
    Send(m, c.next, kTicksPerFrame);
    ASSERT_TRUE(Start(m));
    for (int i = 0; i < 9; ++i) AdvanceMs(20);
    std::vector<uint16_t> got;
    for (const auto& msg : rrr_.Take())
      for (uint16_t s : RrrSeqs(msg)) got.push_back(s);
    EXPECT_EQ(c.want, got);
    Free(m);
    made_.pop_back();
  }
}

TEST_F(RetxTest, GapInTheNewestSlotWaitsForTheLargestExtraDelay) {
  cir_module_t* m = Opened("retx_req");
  ASSERT_NE(nullptr, m);
  Send(m, 1, 0);
  Send(m, 3, 0);
  ASSERT_TRUE(Start(m));
  for (int i = 0; i < 4; ++i) AdvanceMs(20);  // 80 ms: the 100 ms of max_xod_ms not reached
  EXPECT_TRUE(rrr_.Take().empty());
  AdvanceMs(20);
  AdvanceMs(20);
  auto msgs = rrr_.Take();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ((std::vector<uint16_t>{2}), RrrSeqs(msgs[0]));
}

TEST_F(RetxTest, NetworkAnalyzerBoundsTheWaitForTheNewestSlot) {
  // Two packets 20 ms of media apart that arrived 70 ms apart: 50 ms of
  // extra one-way delay in the analyzer's 4 s window.
  cir_rtp_net_analyze_rx_t* an = cir_rtp_net_analyze_rx_create();
  ASSERT_NE(nullptr, an);
  cir_rtp_net_analyze_rx_init(an, 90000, kPt, 0);
  cir_frame_t* a = Rtp(1, 0);
  cir_frame_t* b = Rtp(2, kTicksPerFrame);
  const int64_t t0 = static_cast<int64_t>(kdispatch_now_ns());
  cir_rtp_net_analyze_rx_update(an, &a->desc.rtp_desc, t0);
  EXPECT_EQ(50u, cir_rtp_net_analyze_rx_update(an, &b->desc.rtp_desc, t0 + 70 * kMs));
  Release(a);
  Release(b);

  cir_module_t* m = Node("retx_req", an);
  cir_rtp_net_analyze_rx_release(an);  // the node keeps its own reference
  ASSERT_NE(nullptr, m);
  const cir_media_attr_t attr = Attr();
  ASSERT_TRUE(Open(m, &attr));
  Send(m, 1, 0);
  Send(m, 3, 0);
  ASSERT_TRUE(Start(m));
  AdvanceMs(20);
  AdvanceMs(20);  // 40 ms: below the 50 ms the analyzer saw
  EXPECT_TRUE(rrr_.Take().empty());
  EXPECT_EQ(50u, Read([&] { return Req(m)->max_xod_ms; }));
  AdvanceMs(20);
  auto msgs = rrr_.Take();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ((std::vector<uint16_t>{2}), RrrSeqs(msgs[0]));
}

TEST_F(RetxTest, RequestedPacketsCountAsRestoredOrDiscarded) {
  cir_module_t* m = Node("retx_req");
  ASSERT_NE(nullptr, m);
  // Requests outlive the flush of their slot (the expiry applies at open).
  ASSERT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RETX_REQ_KEY_EXPIRE_MSEC, 3000u));
  const cir_media_attr_t a = Attr();
  ASSERT_TRUE(Open(m, &a));
  Send(m, 1, 0);
  Send(m, 4, kTicksPerFrame);
  Send(m, 7, 2 * kTicksPerFrame);
  ASSERT_TRUE(Start(m));
  AdvanceMs(0);
  // One message per slot: before the second and before the third.
  auto msgs = rrr_.Take();
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ((std::vector<uint16_t>{2, 3}), RrrSeqs(msgs[0]));
  EXPECT_EQ((std::vector<uint16_t>{5, 6}), RrrSeqs(msgs[1]));
  Send(m, 2, 0);
  EXPECT_EQ(1u, Read([&] { return Req(m)->restored_cnt; }));
  Send(m, 2, 0);  // no longer outstanding: counts nothing more
  EXPECT_EQ(1u, Read([&] { return Req(m)->restored_cnt; }));
  EXPECT_EQ(0u, Read([&] { return Req(m)->duplicated_cnt; }));
  // 400 ms after its expected arrival the first slot is flushed; a packet
  // for it is refused as past and counts as discarded.
  int ticks = 0;
  while (Read([&] { return Req(m)->last_flushed_xseq; }) == 0 && ticks++ < 30) AdvanceMs(20);
  EXPECT_GE(ticks, 19);  // about 400 ms (the base follows the newer frames' arrival)
  ASSERT_EQ(2, Read([&] { return Req(m)->last_flushed_xseq; }));  // the first slot, with the restored 2
  Send(m, 3, 0);
  EXPECT_EQ(1u, Read([&] { return Req(m)->discarded_cnt; }));
  EXPECT_EQ(1u, Read([&] { return Req(m)->restored_cnt; }));
}

TEST_F(RetxTest, RemoteRestartEmptiesTheBufferAndTheNextFrameIsTheBase) {
  cir_module_t* m = Started("retx_req");
  ASSERT_NE(nullptr, m);
  Send(m, 10, 9000);
  Send(m, 11, 9000 + kTicksPerFrame);
  EXPECT_EQ(2, Read([&] { return cir_frame_stream_buff_get_frame_count(Req(m)->fsb); }));
  Signal(m, CIR_SIGNAL_TYPE_REMOTE_RESTARTED);
  EXPECT_EQ(3u, Out().size());  // the signal frame passed on too
  EXPECT_EQ(0, Read([&] { return cir_frame_stream_buff_get_frame_count(Req(m)->fsb); }));
  EXPECT_FALSE(Read([&] { return Req(m)->base_set; }));
  Send(m, 500, 77777);
  EXPECT_TRUE(Read([&] { return Req(m)->base_set; }));
  EXPECT_EQ(77777, Read([&] { return Req(m)->base_rtp_ts; }));
  EXPECT_EQ(1, Read([&] { return cir_frame_stream_buff_get_frame_count(Req(m)->fsb); }));
}

TEST_F(RetxTest, RequestNodeControlsAndRtt) {
  cir_module_t* m = Node("retx_req");
  ASSERT_NE(nullptr, m);
  const cir_media_attr_t a = Attr();
  ASSERT_TRUE(Open(m, &a));
  struct Case {
    int32_t key;
    uint32_t value;
    int32_t result;
  } cases[] = {
      {CIR_NODE_RETX_REQ_KEY_MAX_CON_RETRANS_CNT, 0, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_REQ_KEY_MAX_CON_RETRANS_CNT, 21, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_REQ_KEY_MAX_CON_RETRANS_CNT, 20, CIR_OK},
      {CIR_NODE_RETX_REQ_KEY_EXPIRE_MSEC, 3001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_REQ_KEY_EXPIRE_MSEC, 3000, CIR_OK},
      {CIR_NODE_RETX_REQ_KEY_MAX_FSB_FRM_CNT, 1001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_REQ_KEY_MAX_FSB_FRM_CNT, 1000, CIR_OK},
      {0x1004, 1, CIR_ERROR_INCORRECT_TYPE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, Ctrl(m, CIR_MOD_CTRL_MODIFY, c.key, c.value)) << std::hex << c.key << " " << std::dec << c.value;
  EXPECT_EQ(20u, Read([&] { return Req(m)->max_req_con_retrans_cnt; }));
  EXPECT_EQ(1000u, Read([&] { return Req(m)->max_fsb_frm_cnt; }));

  // Enable while only opened leaves the timer off until start.
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_RETX_REQ_CTRL_ENABLE));
  EXPECT_EQ(nullptr, Read([&] { return Req(m)->timer; }));
  ASSERT_TRUE(Start(m));
  EXPECT_NE(nullptr, Read([&] { return Req(m)->timer; }));
  // Disable while started stops it and empties the buffer.
  Send(m, 1, 0);
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_RETX_REQ_CTRL_DISABLE));
  EXPECT_EQ(nullptr, Read([&] { return Req(m)->timer; }));
  EXPECT_EQ(0, Read([&] { return cir_frame_stream_buff_get_frame_count(Req(m)->fsb); }));
  Send(m, 2, kTicksPerFrame);  // passed on, not kept
  EXPECT_EQ(0, Read([&] { return cir_frame_stream_buff_get_frame_count(Req(m)->fsb); }));
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_RETX_REQ_CTRL_ENABLE));
  EXPECT_NE(nullptr, Read([&] { return Req(m)->timer; }));

  // A PRETXR under 0x107 finds no handler.
  EXPECT_EQ(CIR_ERROR, Ctrl(m, CIR_MOD_CTRL_FEEDBACK, nullptr, nullptr, static_cast<size_t>(0)));

  // UPDATE_RTT moves the retransmitter's expiry to 1.5 x RTT.
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, nullptr};
  ASSERT_TRUE(cir_event_dispatch_sync_with_uint32_param(evtq_, CIR_EVENT_UPDATE_RTT, &src, 120));
  uint32_t expire = 0;
  On([&] { expire = cir_rtp_retxer_get_expire_ms(Req(m)->retxer); });
  EXPECT_EQ(180u, expire);
}

TEST_F(RetxTest, ResponseNodeAnswersStoredFrames) {
  LogCapture cap;
  cir_module_t* m = Started("retx_res");
  ASSERT_NE(nullptr, m);
  for (int64_t s = 65538; s < 65548; ++s) Send(m, s, s * kTicksPerFrame);  // low 16 bits 2..11
  Send(m, 70000, 0, kPt + 1);                                              // another payload type
  EXPECT_EQ(10u, Read([&] { return osm_mvwnd_get_count(Res(m)->wnd_pkt); }));
  EXPECT_EQ(11u, Out().size());  // every frame passed on
  ClearOut();

  // Eight numbers with max_ack_once_cnt 5: the first five are answered.
  EXPECT_EQ(CIR_OK, Request(m, {2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ((std::vector<int64_t>{65538, 65539, 65540, 65541, 65542}), Resent());
  EXPECT_EQ(8u, Read([&] { return Res(m)->req_cnt; }));
  EXPECT_EQ(5u, Read([&] { return Res(m)->res_cnt; }));
  ClearOut();

  // Older than every stored frame, across the 16-bit wrap; not stored at all.
  cap.Clear();
  EXPECT_EQ(CIR_OK, Request(m, {65533, 1, static_cast<uint16_t>(70000 & 0xffff)}));
  EXPECT_TRUE(Resent().empty());
  EXPECT_TRUE(cap.HasPart("requested seq is older than stored frames, req_seq:65533 < store_req:2"));
  EXPECT_TRUE(cap.HasPart("Failed to find a retrans req, ssrc=4660, seq=4464"));

  // retrans_direct passes the stored frame itself.
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RETX_RES_KEY_RETRANS_DIRECT, 7u));
  EXPECT_TRUE(Read([&] { return Res(m)->retrans_direct; }));
  ClearOut();
  EXPECT_EQ(CIR_OK, Request(m, {11}));
  ASSERT_EQ(1u, Out().size());
  EXPECT_EQ(65547, Out()[0]->desc.rtp_desc.xseq);

  // A malformed message is refused by the parser; other feedback is ignored.
  cir_rtcp_fb_hdr_t hdr{};
  hdr.pt = 205;
  hdr.fmt = 5;
  const uint8_t junk[4] = {0x85, 205, 0, 0};
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr), junk, sizeof(junk)));
  EXPECT_TRUE(cap.HasPart("Fail to parse flr fbm, payload_len=4"));
}

TEST_F(RetxTest, ResponseNodeKeepLimitsAndPause) {
  LogCapture cap;
  cir_module_t* m = Started("retx_res");
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_MOD_CTRL_MODIFY, CIR_NODE_RETX_RES_KEY_KEEP_CNT, 3u));
  for (int64_t s = 1; s <= 5; ++s) Send(m, s, s * kTicksPerFrame);
  EXPECT_EQ(3u, Read([&] { return osm_mvwnd_get_count(Res(m)->wnd_pkt); }));
  AdvanceMs(601);  // the three age out; newer frames are stored again
  Send(m, 6, 6 * kTicksPerFrame);
  EXPECT_EQ(1u, Read([&] { return osm_mvwnd_get_count(Res(m)->wnd_pkt); }));

  // Pause drops every stored frame; a request meanwhile is not answered.
  bool ok = false;
  On([&] { ok = m->def.ops.pause(m); });
  ASSERT_TRUE(ok);
  ClearOut();
  cap.Clear();
  EXPECT_EQ(CIR_OK, Request(m, {6}));
  EXPECT_TRUE(Out().empty());
  EXPECT_TRUE(HasAssert(cap, "_retx_res_recv_fbm_rrr", "wnd_pkt is null"));

  struct Case {
    int32_t key;
    uint32_t value;
    int32_t result;
  } cases[] = {
      {CIR_NODE_RETX_RES_KEY_ACK_ONCE_CNT, 21, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_RES_KEY_ACK_ONCE_CNT, 20, CIR_OK},
      {CIR_NODE_RETX_RES_KEY_KEEP_DUR_MS, 3001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_RETX_RES_KEY_KEEP_CNT, 3001, CIR_ERROR_INVALID_VALUE},
      {0x1005, 1, CIR_ERROR_INCORRECT_TYPE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, Ctrl(m, CIR_MOD_CTRL_MODIFY, c.key, c.value)) << std::hex << c.key << " " << std::dec << c.value;
}

TEST_F(RetxTest, PeriodicRetransmission) {
  cir_module_t* m = Started("retx_res");
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(CIR_OK, Ctrl(m, CIR_NODE_RETX_RES_CTRL_ENABLE_PERIODIC, 40u, 2u));
  ASSERT_TRUE(pretxr_.Wait(1));
  const auto announce = pretxr_.Take();
  ASSERT_EQ(1u, announce.size());
  EXPECT_EQ(16u, announce[0].size());

  Send(m, 1, 0);                            // repeats
  Signal(m, CIR_SIGNAL_TYPE_START_DTX);
  Send(m, 2, kTicksPerFrame);               // stored in DTX: never repeats
  Signal(m, CIR_SIGNAL_TYPE_START_AUDIO_CHUNK);
  ClearOut();
  std::map<int64_t, std::vector<int>> at;  // xseq -> ms after storing at which it came again
  for (int t = 10; t <= 200; t += 10) {
    AdvanceMs(10);
    for (int64_t s : Resent()) at[s].push_back(t);
    ClearOut();
  }
  EXPECT_EQ((std::vector<int>{40, 80}), at[1]);
  EXPECT_TRUE(at[2].empty());

  ASSERT_EQ(CIR_OK, Ctrl(m, CIR_NODE_RETX_RES_CTRL_DISABLE_PERIODIC));
  EXPECT_EQ(nullptr, Read([&] { return Res(m)->timer; }));
  ASSERT_TRUE(pretxr_.Wait(1));
  const auto off = pretxr_.Take();

  // Both messages as an outside dissector reads them.
  if (!cir_test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  cir_test::PcapFile pcap;
  pcap.Add(announce[0], cir_test::kRtcpPort);
  pcap.Add(off.at(0), cir_test::kRtcpPort);
  ASSERT_TRUE(pcap.Flush());
  const auto lines = cir_test::TsharkFields(pcap, {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.length", "rtcp.senderssrc"});
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("205|17|3|0x00001234", lines[0]);
  EXPECT_EQ("205|17|3|0x00001234", lines[1]);
}

}  // namespace

namespace {

// The request node of a receiver and the response node of a sender, linked
// through their RRR messages over a link (50 ms each way) that drops 5 % of
// the media packets, and as many of the feedback packets when asked, on the
// test clock.
class RetxLoopTest : public RetxTest, public ::testing::WithParamInterface<double> {
 protected:
  static constexpr uint32_t kOneWayMs = 50;
  static constexpr int64_t kRttMs = 2 * kOneWayMs;

  void SetUp() override {
    RetxTest::SetUp();
    cir_link_sim_params_t fwd{};
    fwd.base_delay_ms = kOneWayMs;
    fwd.loss = 0.05;
    cir_link_sim_params_t bwd = fwd;
    bwd.loss = GetParam();
    sim_ = cir_link_sim_create(&fwd, &bwd, 79);
    ASSERT_NE(nullptr, sim_);
    wire_ = cir_target_create("wire", this, &RetxLoopTest::OnSenderOut, nullptr);
  }
  void TearDown() override {
    RetxTest::TearDown();
    cir_target_release(wire_);
    cir_link_sim_release(sim_);
  }

  // What the response node passes on goes onto the link: RTP frames and
  // the stored frames of retransmission signal frames.
  static int32_t OnSenderOut(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<RetxLoopTest*>(user);
    cir_frame_t* pkt = f;
    if (f->desc.format == CIR_FRAME_FMT_SIGNAL) {
      if (f->desc.signal_type != CIR_SIGNAL_TYPE_REQ_RETRANS_RTP) return CIR_OK;
      memcpy(&pkt, f->desc.signal_pack->start, sizeof(pkt));
    }
    int64_t v[2] = {pkt->desc.rtp_desc.xseq, pkt->desc.rtp_desc.xts};
    const bool sent = cir_link_sim_put(self->sim_, CIR_LINK_SIM_FWD, reinterpret_cast<const uint8_t*>(v), sizeof(v),
                                       static_cast<int64_t>(kdispatch_now_ns()));
    if (!sent && f == pkt) self->first_lost_.push_back(v[0]);
    return CIR_OK;
  }
  static void OnDeliver(void* user, int32_t dir, const uint8_t* p, size_t len, int64_t arrival) {
    auto* self = static_cast<RetxLoopTest*>(user);
    if (dir == CIR_LINK_SIM_FWD) {
      int64_t v[2];
      memcpy(v, p, sizeof(v));
      self->arrivals_.push_back({v[0], arrival});
    } else {
      self->feedback_.emplace_back(p, p + len);
    }
  }

  cir_link_sim_t* sim_ = nullptr;
  cir_target_t* wire_ = nullptr;
  std::vector<int64_t> first_lost_;
  std::vector<std::pair<int64_t, int64_t>> arrivals_;  // xseq, arrival ns
  std::vector<std::vector<uint8_t>> feedback_;
};

TEST_P(RetxLoopTest, LostPacketsAreRestored) {
  cir_module_t* res = Started("retx_res");
  cir_module_t* req = Started("retx_req");
  ASSERT_NE(nullptr, res);
  ASSERT_NE(nullptr, req);
  cir_unit_detach_target(&res->unit);
  ASSERT_TRUE(cir_unit_attach_target(&res->unit, wire_));
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, nullptr};
  ASSERT_TRUE(cir_event_dispatch_sync_with_uint32_param(evtq_, CIR_EVENT_UPDATE_RTT, &src, kRttMs));

  constexpr int kFrames = 1500;  // 30 s of 20 ms frames
  std::map<int64_t, int64_t> first_arrival;
  for (int step = 0; step < 2 * kFrames + 50; ++step) {
    if (step % 2 == 0 && step / 2 < kFrames) Send(res, step / 2 + 1, (step / 2) * kTicksPerFrame);
    const int64_t now = static_cast<int64_t>(kdispatch_now_ns());
    cir_link_sim_deliver(sim_, now, &RetxLoopTest::OnDeliver, this);
    for (const auto& [xseq, at] : arrivals_) {
      Send(req, xseq, (xseq - 1) * kTicksPerFrame);
      first_arrival.emplace(xseq, at);
    }
    arrivals_.clear();
    for (auto& msg : rrr_.Take())
      cir_link_sim_put(sim_, CIR_LINK_SIM_BWD, msg.data(), msg.size(), now);
    for (auto& msg : feedback_) {
      cir_rtcp_fb_hdr_t hdr{};
      ASSERT_GT(cir_rtcp_fb_parse_hdr(msg.data(), msg.size(), &hdr), 0);
      EXPECT_EQ(CIR_OK, Ctrl(res, CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr),
                             static_cast<const uint8_t*>(msg.data()), msg.size()));
    }
    feedback_.clear();
    AdvanceMs(10);
    ClearOut();
  }

  // A loss is known when the next packet arrives; from then on it should
  // come back within 1.5 round trips (one request and its answer). A lost
  // request or answer costs the expiry (1.5 round trips) and another round
  // trip, so with lossy feedback every loss comes back within 3 round trips.
  ASSERT_GT(first_lost_.size(), 40u);
  size_t in_time = 0;
  size_t restored = 0;
  int64_t worst = 0;
  for (int64_t lost : first_lost_) {
    auto next = first_arrival.upper_bound(lost);
    auto got = first_arrival.find(lost);
    if (next == first_arrival.end() || got == first_arrival.end()) continue;
    int64_t known = INT64_MAX;
    for (auto it = next; it != first_arrival.end() && it->first <= lost + 20; ++it) known = std::min(known, it->second);
    ++restored;
    in_time += got->second - known <= kRttMs * 3 / 2 * kMs;
    worst = std::max(worst, got->second - known);
  }
  RecordProperty("lost", std::to_string(first_lost_.size()));
  RecordProperty("restored_in_time", std::to_string(in_time));
  EXPECT_EQ(first_lost_.size(), restored);
  if (GetParam() == 0)
    EXPECT_GE(static_cast<double>(in_time), 0.9 * static_cast<double>(first_lost_.size()));
  else
    EXPECT_LE(worst, 3 * kRttMs * kMs);
}

INSTANTIATE_TEST_SUITE_P(FeedbackLoss, RetxLoopTest, ::testing::Values(0.0, 0.05));

}  // namespace
