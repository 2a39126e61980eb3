// The video frame-sync buffer on the runtime's test clock: playing time,
// stretching for an incomplete frame and back, playing incomplete at the
// maximum, a lost marker, the skip to a key frame the decoder asked for,
// shrinking, the retransmission requests, their
// round-trip limit and their repeat before a round trip is known, abnormal
// timer gaps, the controls, the bound of the arrival map under late and duplicated packets, and the loss loop: encoder,
// lossy link, frame-sync buffer with its requests answered by the
// retransmission response node, and the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codecs/rvk_pd.h"
#include "media/core/cir_event.h"
#include "media/nodes/cir_node_retx_res.h"
#include "media/nodes/cir_node_vid_fsb_int.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/nodes/tests/cir_node_fbm.h"
#include "media/nodes/tests/cir_vid_rx_test_util.h"
#include "media/streams/cir_stat.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodeenv::kMs;
using nodeenv::NodeEnv;

constexpr uint32_t kSsrc = 0x77aa;
constexpr uint8_t kPt = 100;
constexpr int64_t kTicks20 = 1800;  // 20 ms at 90 kHz

using nodefbm::Fbm;
using nodefbm::RrrSeqs;

class VidFsbTest : public NodeEnv {
 protected:
  void SetUp() override {
    SetUpEnv(true);
    osm_evtq_regist_int_with_taskq(evtq_, nullptr, CIR_EVENT_FBM_RRR, Fbm::Listener, &rrr_, q_);
  }
  void TearDown() override {
    osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_FBM_RRR, Fbm::Listener);
    NodeEnv::TearDown();
  }

  // One packet of the frame at `xts`; `first` makes it the frame's start fragment.
  cir_frame_t* Pkt(int64_t xseq, int64_t xts, bool first, bool marker, bool key = false) {
    rvk3_pd_info_t pd{};
    memset(pd.refs, RVK3_PD_NO_REF, sizeof(pd.refs));
    pd.flags = RVK3_PD_R | RVK3_PD_E | RVK3_PD_B | (first ? RVK3_PD_F | RVK3_PD_P : 0) | (marker ? RVK3_PD_L : 0);
    pd.key = key ? 1 : 0;
    pd.pid = static_cast<uint16_t>(xts / kTicks20);
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 200, "test");
    uint8_t* p = cir_frame_get_payload(f);
    const uint32_t n = rvk3_pd_make(p, &pd, nullptr, 0);
    cir_frame_set_payload_len(f, n + 40);
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.rtp_desc.ssrc = kSsrc;
    f->desc.rtp_desc.pt = kPt;
    f->desc.rtp_desc.xseq = xseq;
    f->desc.rtp_desc.seq = static_cast<uint16_t>(xseq);
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.marker = marker ? 1 : 0;
    return f;
  }
  void Put(cir_module_t* m, int64_t xseq, int64_t xts, bool first, bool marker, bool key = false) {
    cir_frame_t* f = Pkt(xseq, xts, first, marker, key);
    EXPECT_EQ(CIR_OK_NO_OUTPUT, Run(m, f));
    Release(f);
  }
  cir_module_t* Opened(void* arg = nullptr) {
    cir_module_t* m = Node("nd_vid_fsb", arg);
    cir_media_attr_t a{};
    a.ssrc = kSsrc;
    a.media_type = CIR_MEDIA_TYPE_VIDEO;
    a.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
    EXPECT_TRUE(m && Open(m, &a));
    return m;
  }
  cir_module_t* Started() {
    cir_module_t* m = Opened();
    EXPECT_TRUE(m && Start(m));
    AdvanceMs(0);
    return m;
  }
  static cir_node_vid_fsb_t* F(cir_module_t* m) { return reinterpret_cast<cir_node_vid_fsb_t*>(m); }
  int64_t CurrMs(cir_module_t* m) {
    int64_t v = 0;
    On([&] { v = F(m)->curr_buff_time / kMs; });
    return v;
  }
  int32_t State(cir_module_t* m) {
    int32_t v = 0;
    On([&] { v = F(m)->state; });
    return v;
  }
  int32_t Modify(cir_module_t* m, int32_t key, uint32_t value) { return Ctrl(m, CIR_MOD_CTRL_MODIFY, key, value); }
  void Rtt(uint32_t ms) {
    const cir_event_src_t src{CIR_EVENT_SRC_STREAM, nullptr};
    cir_event_dispatch_sync_with_uint32_param(evtq_, CIR_EVENT_UPDATE_RTT, &src, ms);
  }

  Fbm rrr_;
};

TEST_F(VidFsbTest, CompleteFramePlaysAtTheFirstExpiryTwentyMsAfterItArrived) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_VID_FSB_ST_INIT, State(m));
  AdvanceMs(5);  // the frame arrives 5 ms after an expiry
  Put(m, 1, 0, true, true);
  EXPECT_EQ(CIR_VID_FSB_ST_STABLE, State(m));
  EXPECT_TRUE(cap.Has("N.VFSB", "State transition, INIT --> STABLE"));
  AdvanceMs(15);  // the expiry 15 ms after arrival: not yet
  EXPECT_TRUE(Out().empty());
  AdvanceMs(20);  // 35 ms after arrival
  ASSERT_EQ(1u, Out().size());
  EXPECT_EQ(1, Out()[0]->desc.rtp_desc.xseq);
  // The next frame 20 ms of media later, arriving on time, follows 20 ms later.
  Put(m, 2, kTicks20, true, true);
  AdvanceMs(20);
  EXPECT_EQ(2u, Out().size());
  cir_node_vid_fsb_stat_t st{};
  On([&] { m->def.ops.getstat(m, &st); });
  EXPECT_EQ(CIR_NODE_STAT_KIND_VID_FSB, st.kind);
  EXPECT_STREQ("STABLE", st.rec.status);
  EXPECT_EQ(2u, st.rec.played_frames);
  EXPECT_EQ(2u, st.rec.put_packets);
  EXPECT_EQ(20u, st.rec.target_jitter_ms);
}

TEST_F(VidFsbTest, MissingPacketStretchesUntilItArrives) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  AdvanceMs(5);
  Put(m, 1, 0, true, false);
  Put(m, 3, 0, false, true);  // 2 is missing
  AdvanceMs(35);              // due 20 ms after arrival; lateness 35 ms -> 40 + 20
  EXPECT_EQ(CIR_VID_FSB_ST_STRETCH, State(m));
  EXPECT_EQ(60, CurrMs(m));
  EXPECT_TRUE(cap.Has("N.VFSB", "Waiting unassembled frame(frm_ts=0 ms), updated the buffering time (stretch), 20 ms --> 60 ms"));
  EXPECT_TRUE(Out().empty());
  Put(m, 2, 0, false, false);
  AdvanceMs(20);  // 55 ms: not yet due
  EXPECT_TRUE(Out().empty());
  AdvanceMs(20);
  ASSERT_EQ(3u, Out().size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i + 1, Out()[static_cast<size_t>(i)]->desc.rtp_desc.xseq);
  EXPECT_EQ(CIR_VID_FSB_ST_STABLE, State(m));
  EXPECT_EQ(60, CurrMs(m));
}

// After a loss the decoder asks for a key frame (FBM_PEI); the frames before
// the key frame that answers it cannot be decoded. Once that key frame is
// whole the buffer plays it at once, dropping the frames before it, rather
// than holding it behind an incomplete frame for up to the maximum
// buffering time. Without the decoder's request it waits as before.
TEST_F(VidFsbTest, KeyFrameTheDecoderAsksForSkipsTheFramesItCannotUse) {
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, nullptr};
  struct Case {
    const char* what;
    bool asked;
    bool restarted_after_asking;  // a request from before a restart is void
  } cases[] = {
      {"decoder asked for a key frame", true, false},
      {"no request", false, false},
      {"request before a restart", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool asked = c.asked;
    LogCapture cap;
    cir_module_t* m = Started();
    ASSERT_NE(nullptr, m);
    if (c.restarted_after_asking) {
      cir_event_dispatch_sync_with_uint32_param(evtq_, CIR_EVENT_FBM_PEI, &src, 0);
      AdvanceMs(0);
      On([&] { ASSERT_TRUE(cir_module_stop(m) && cir_module_start(m)); });
      AdvanceMs(0);
    }
    Put(m, 1, 0, true, true);  // plays
    AdvanceMs(40);
    ASSERT_EQ(1u, Out().size());
    Put(m, 2, kTicks20, true, false);  // 3 is lost: incomplete
    Put(m, 4, 2 * kTicks20, true, true);
    AdvanceMs(40);
    if (asked) cir_event_dispatch_sync_with_uint32_param(evtq_, CIR_EVENT_FBM_PEI, &src, 0);
    Put(m, 5, 3 * kTicks20, true, false, true);  // the key frame, two packets
    Put(m, 6, 3 * kTicks20, false, true);
    Put(m, 7, 4 * kTicks20, true, true);  // the frame after it
    AdvanceMs(20);
    std::vector<int64_t> out;
    for (cir_frame_t* f : Out()) out.push_back(f->desc.rtp_desc.xseq);
    if (asked) {
      EXPECT_EQ((std::vector<int64_t>{1, 5, 6}), out);
      EXPECT_TRUE(cap.Has("N.VFSB", "Skipped 2 frames the decoder cannot use to the key frame (frm_ts=60 ms), buffering time 80 ms --> 30 ms"));
      AdvanceMs(40);  // the next frame keeps its 20 ms pace after the key frame
      EXPECT_EQ(4u, Out().size());
      EXPECT_EQ(CIR_VID_FSB_ST_STABLE, State(m));
    } else {
      EXPECT_EQ((std::vector<int64_t>{1}), out) << "the incomplete frame is still waited for";
    }
    On([&] { cir_module_stop(m); });  // plays nothing more into the next case's sink
    ClearOut();
  }
}

// After the decoder lost its base layer, every delta frame before the next
// key frame is useless: their lost packets are not asked for again, so the
// sender's link carries the key frame instead. A loss in a higher layer, or
// a request about a picture before the key frame played last, changes
// nothing.
TEST_F(VidFsbTest, AfterABaseLayerLossOnlyTheKeyFrameIsResent) {
  struct Case {
    const char* what;
    bool pei;
    uint16_t last_pid;
    uint8_t error_count;
    uint32_t layer;  // t in the low 16 bits, s in the high ones
    std::set<uint16_t> requested;
  } cases[] = {
      {"no request", false, 0, 0, 0, {3, 6}},
      {"base layer lost at pid 1", true, 0, 1, 0, {6}},
      {"temporal layer 1 lost", true, 0, 1, 1, {3, 6}},
      {"request from before the last key frame", true, 0xfffe, 1, 0, {3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cir_module_t* m = Started();
    ASSERT_NE(nullptr, m);
    Put(m, 1, 0, true, true, true);  // key frame, pid 0: plays
    AdvanceMs(40);
    ASSERT_EQ(1u, Out().size());
    if (c.pei) {
      cir_stat_t* obj = cir_stat_create(nullptr, "rvk", 32);
      ASSERT_NE(nullptr, obj);
      const int len = cir_fci_make_scp_hdr(static_cast<uint8_t*>(obj->data), 0, kSsrc, c.last_pid, c.error_count, c.layer);
      ASSERT_GT(len, 0);
      obj->size = static_cast<uint32_t>(len);
      const cir_event_src_t src{CIR_EVENT_SRC_STREAM, nullptr};
      cir_event_dispatch_sync_with_data_param(evtq_, CIR_EVENT_FBM_PEI, &src, obj);
      cir_stat_release(obj);
    }
    Put(m, 2, kTicks20, true, false);  // delta frame, pid 1: 3 is lost
    Put(m, 4, 2 * kTicks20, true, true);
    Put(m, 5, 3 * kTicks20, true, false, true);  // key frame, pid 3: 6 is lost
    Put(m, 7, 3 * kTicks20, false, true, true);
    Put(m, 8, 4 * kTicks20, true, true);
    AdvanceMs(20);
    std::set<uint16_t> requested;
    On([] {});  // the requests reach the listener on this queue
    for (const auto& msg : rrr_.Take())
      for (uint16_t seq : RrrSeqs(msg)) requested.insert(seq);
    EXPECT_EQ(c.requested, requested);
    On([&] { cir_module_stop(m); });
    ClearOut();
  }
}

TEST_F(VidFsbTest, IncompleteFramePlaysOnceTheMaximumIsReached) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  Put(m, 1, 0, true, false);
  Put(m, 3, 0, false, true);
  int waited = 0;
  while (Out().empty() && waited < 1000) {
    AdvanceMs(20);
    waited += 20;
  }
  EXPECT_EQ(400, CurrMs(m));
  EXPECT_GE(waited, 400);
  EXPECT_LE(waited, 440);
  EXPECT_EQ(2u, Out().size());
  EXPECT_TRUE(cap.Has("N.VFSB", "A frame is added to the stop (frm_ts=0), frm_seq=1~3 (frm_cnt:2/3)"));
  // The lost packet arriving now is older than what played: discarded.
  Put(m, 2, 0, false, false);
  cir_node_vid_fsb_stat_t st{};
  On([&] { m->def.ops.getstat(m, &st); });
  EXPECT_EQ(1u, st.rec.discarded);
}

TEST_F(VidFsbTest, LostMarkerCountsAsAssembledWhenTheNextFrameFollowsWithoutAGap) {
  // A stretch goes to the frame's lateness (20 ms, or 24 ms when a newer
  // frame moved the base 4 ms earlier) rounded up to 10 ms, plus 20 ms.
  struct Case {
    const char* what;
    bool next_frame;
    int64_t next_seq;
    bool plays_at_once;
    int64_t curr_ms;
  } cases[] = {
      {"next frame follows", true, 3, true, 20},
      {"gap before the next frame", true, 4, false, 50},
      {"no next frame", false, 0, false, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap;
    cir_module_t* m = Started();
    ASSERT_NE(nullptr, m);
    Put(m, 1, 0, true, false);
    Put(m, 2, 0, false, false);  // the marker is lost with nothing else
    if (c.next_frame) Put(m, c.next_seq, kTicks20, true, true);
    AdvanceMs(20);
    EXPECT_EQ(c.plays_at_once ? 2u : 0u, Out().size());
    EXPECT_EQ(c.plays_at_once, cap.Has("N.VFSB", "Timestamp is changed without maker and no-loss"));
    EXPECT_EQ(c.curr_ms, CurrMs(m));
    Free(m);
    made_.pop_back();
    ClearOut();
  }
}

// Frames arriving on time keep the needed buffering time at its minimum: once
// the window holds 50 values over 5 s, the buffering time (raised to 100 ms)
// goes down 2 ms per expiry to 20 ms.
TEST_F(VidFsbTest, ShrinkingWaitsForFiftyValuesOverFiveSeconds) {
  struct Case {
    int frame_ms;
    int min_start_ms;  // shrinking starts at or after this time of the first play
    int max_start_ms;
  } cases[] = {{20, 5000, 5100}, {150, 7300, 7700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame_ms);
    LogCapture cap;
    cir_module_t* m = Started();
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS, 100));
    ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS, 20));
    ASSERT_EQ(100, CurrMs(m));
    int64_t seq = 1;
    int first_play = -1;
    int shrink_at = -1;
    std::vector<int64_t> curr;
    for (int t = 0; t <= 12000; t += 10) {
      if (t % c.frame_ms == 0) Put(m, seq++, t / c.frame_ms * c.frame_ms * 90, true, true);
      AdvanceMs(10);
      if (first_play < 0 && !Out().empty()) first_play = t;
      if (shrink_at < 0 && State(m) == CIR_VID_FSB_ST_SHRINK) shrink_at = t;
      if (shrink_at >= 0 && t % 20 == 0) curr.push_back(CurrMs(m));
      ClearOut();
    }
    ASSERT_GE(first_play, 0);
    ASSERT_GE(shrink_at, 0);
    EXPECT_GE(shrink_at - first_play, c.min_start_ms - 100);
    EXPECT_LE(shrink_at - first_play, c.max_start_ms);
    EXPECT_TRUE(cap.Has("N.VFSB", "Updated the target buffering time (shrink), 100 ms --> 20 ms"));
    ASSERT_GE(curr.size(), 5u);
    EXPECT_EQ(2, curr[1] - curr[2]) << "2 ms per expiry";
    EXPECT_EQ(20, curr.back());
    EXPECT_EQ(CIR_VID_FSB_ST_STABLE, State(m));
    Free(m);
    made_.pop_back();
  }
}

// A hole in the older of two frames is asked for at the first expiry unless
// the frame must play (at the 400 ms maximum) sooner than one round trip
// from then: 20 ms after arrival, with the base moved 4 ms earlier by the
// newer frame (a fifth of its 20 ms), 376 ms remain.
TEST_F(VidFsbTest, LossIsRequestedOnlyWhileARetransmissionCanArrive) {
  struct Case {
    uint32_t rtt_ms;
    bool asked;
  } cases[] = {{0, true}, {300, true}, {376, true}, {377, false}, {450, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rtt_ms);
    cir_module_t* m = Opened();
    ASSERT_NE(nullptr, m);
    Rtt(c.rtt_ms);
    ASSERT_TRUE(Start(m));
    AdvanceMs(0);
    Put(m, 10, 0, true, false);
    Put(m, 12, 0, false, true);
    Put(m, 13, kTicks20, true, true);
    AdvanceMs(20);
    uint32_t requested = 0;
    On([&] { requested = F(m)->stat.retrans_requests; });
    EXPECT_EQ(c.asked ? 1u : 0u, requested);
    if (c.asked) {
      ASSERT_TRUE(rrr_.Wait(1));
      const auto msgs = rrr_.Take();
      ASSERT_EQ(1u, msgs.size());
      EXPECT_EQ((std::vector<uint16_t>{11}), RrrSeqs(msgs[0]));
      cir_rtcp_fb_hdr_t hdr{};
      ASSERT_GT(cir_rtcp_fb_parse_hdr(msgs[0].data(), msgs[0].size(), &hdr), 0);
      EXPECT_EQ(kSsrc, hdr.mediasource_ssrc);
      EXPECT_EQ(0u, hdr.packetsender_ssrc);
      // The answer counts as restored.
      Put(m, 11, 0, false, false);
      cir_node_vid_fsb_stat_t st{};
      On([&] { m->def.ops.getstat(m, &st); });
      EXPECT_EQ(1u, st.rec.retrans_requests);
      EXPECT_EQ(1u, st.rec.retrans_restored);
    }
    Free(m);
    made_.pop_back();
    ClearOut();
  }
}

// Before any round trip is known, a request that went unanswered (the
// request or its resend lost) is asked for again while the frame still
// waits: the retransmitter's expiry stays within half the maximum buffering
// time, and the first round trip takes over.
TEST_F(VidFsbTest, UnansweredRequestIsRepeatedBeforeTheFramePlays) {
  struct Case {
    uint32_t max_ms;
    uint32_t expire_ms;
    uint32_t min_requests;  // before the frame plays
  } cases[] = {{400, 200, 2}, {600, 300, 2}, {1000, 500, 2}, {60, 40, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_ms);
    cir_module_t* m = Opened();
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS, c.max_ms));
    uint32_t expire = 0;
    On([&] { expire = cir_rtp_retxer_get_expire_ms(F(m)->retxer); });
    EXPECT_EQ(c.expire_ms, expire);
    ASSERT_TRUE(Start(m));
    AdvanceMs(0);
    Put(m, 10, 0, true, false);
    Put(m, 12, 0, false, true);
    Put(m, 13, kTicks20, true, true);
    // Never answered: the frame waits up to the maximum, then plays incomplete.
    uint32_t played = 0;
    uint32_t requested = 0;
    for (int t = 0; t < 1500 && played == 0; t += 20) {
      AdvanceMs(20);
      On([&] {
        played = F(m)->stat.played_frames;
        requested = F(m)->stat.retrans_requests;
      });
    }
    EXPECT_GE(played, 1u);
    EXPECT_GE(requested, c.min_requests);
    rrr_.Wait(requested);
    for (const auto& msg : rrr_.Take()) EXPECT_EQ((std::vector<uint16_t>{11}), RrrSeqs(msg));
    // A measured round trip replaces the bound; later changes leave it.
    Rtt(120);
    ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS, 400));
    On([&] { expire = cir_rtp_retxer_get_expire_ms(F(m)->retxer); });
    EXPECT_EQ(180u, expire);
    Free(m);
    made_.pop_back();
    ClearOut();
  }
}

TEST_F(VidFsbTest, HoleInTheNewestFrameWaitsForTheLargestExtraDelay) {
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  Put(m, 1, 0, true, false);
  Put(m, 3, 0, false, true);
  auto requested = [&] {
    uint32_t v = 0;
    On([&] { v = F(m)->stat.retrans_requests; });
    return v;
  };
  for (int i = 0; i < 4; ++i) AdvanceMs(20);  // 80 ms of the 100 ms allowed
  EXPECT_EQ(0u, requested());
  AdvanceMs(20);
  EXPECT_EQ(1u, requested());
  ASSERT_TRUE(rrr_.Wait(1));
  const auto msgs = rrr_.Take();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ((std::vector<uint16_t>{2}), RrrSeqs(msgs[0]));
  // Disabled requests stay off.
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_VID_FSB_CTRL_ENABLE_RETRANS, 0u));
  Put(m, 4, kTicks20, true, false);
  Put(m, 6, kTicks20, false, true);
  for (int i = 0; i < 10; ++i) AdvanceMs(20);
  EXPECT_EQ(1u, requested());
}

TEST_F(VidFsbTest, TimerGapsAboveFortyMsAreAbnormal) {
  LogCapture cap;
  cir_module_t* m = Opened();
  ASSERT_NE(nullptr, m);
  const int64_t t0 = 1000 * kMs;
  On([&] {
    _vid_fsb_schedule_timer_on_fired_at(F(m), t0);
    _vid_fsb_schedule_timer_on_fired_at(F(m), t0 + 40 * kMs);
  });
  EXPECT_FALSE(cap.HasPart("Abnormal timer elapased"));
  On([&] { _vid_fsb_schedule_timer_on_fired_at(F(m), t0 + 81 * kMs); });
  EXPECT_TRUE(cap.Has("N.VFSB", "Abnormal timer elapased 41 msec"));
  cir_node_vid_fsb_stat_t st{};
  On([&] { m->def.ops.getstat(m, &st); });
  EXPECT_EQ(1u, st.rec.late_wakeup_ms.count);
  EXPECT_EQ(41, st.rec.late_wakeup_ms.max);
}

TEST_F(VidFsbTest, Controls) {
  LogCapture cap;
  cir_module_t* m = Opened();
  ASSERT_NE(nullptr, m);
  // Both buffering times to 350 ms, then the maximum to 300 ms lowers both.
  ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS, 350));
  EXPECT_EQ(350, CurrMs(m));
  ASSERT_EQ(CIR_OK, Modify(m, CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS, 300));
  EXPECT_EQ(300, CurrMs(m));
  EXPECT_TRUE(cap.Has("N.VFSB", "Modify max_buff_time_ms=400->300"));
  EXPECT_TRUE(cap.Has("N.VFSB", "Update curr_buff_time=350->300"));
  EXPECT_TRUE(cap.Has("N.VFSB", "Update tar_buff_time=350->300"));
  int64_t tar = 0;
  On([&] { tar = F(m)->tar_buff_time; });
  EXPECT_EQ(300 * kMs, tar);
  struct Case {
    int32_t key;
    uint32_t value;
    int32_t result;
  } cases[] = {
      {0x1004, 1, CIR_ERROR_NOT_SUPPORTED},
      {CIR_NODE_VID_FSB_KEY_BUF_SHRINK_UNIT_MS, 0, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_VID_FSB_KEY_BUF_SHRINK_UNIT_MS, 1000, CIR_OK},
      {CIR_NODE_VID_FSB_KEY_BUF_SHRINK_UNIT_MS, 1001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_VID_FSB_KEY_MAX_REQ_CON_RETRANS_CNT, 30, CIR_OK},
      {CIR_NODE_VID_FSB_KEY_MAX_REQ_CON_RETRANS_CNT, 31, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_VID_FSB_KEY_MAX_BUFF_TIME_MS, 1001, CIR_ERROR_INVALID_VALUE},
      {CIR_NODE_VID_FSB_KEY_MIN_BUFF_TIME_MS, 501, CIR_ERROR_INVALID_VALUE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, Modify(m, c.key, c.value)) << std::hex << c.key << " " << std::dec << c.value;
  EXPECT_TRUE(cap.Has("N.VFSB", "Invalid value, ctrl_key=4099, value=0(0.000000), should be 1(1.000000) ~ 1000(1000.000000)"));
  EXPECT_TRUE(cap.Has("N.VFSB", "Failed to control. The control key(4100) does not supported"));
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_VID_FSB_CTRL_ENABLE_RETRANS, 0u));
  EXPECT_TRUE(cap.Has("N.VFSB", "Packet retransmission is disabled"));
  // UPDATE_RTT: the round trip and the retransmitter's expiry.
  Rtt(120);
  int64_t rtt = 0;
  uint32_t expire = 0;
  On([&] {
    rtt = F(m)->rtt_ns;
    expire = cir_rtp_retxer_get_expire_ms(F(m)->retxer);
  });
  EXPECT_EQ(120 * kMs, rtt);
  EXPECT_EQ(180u, expire);
}

TEST_F(VidFsbTest, RemoteRestartAndStopForgetTheBase) {
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  Put(m, 1, 0, true, true);
  Put(m, 2, kTicks20, true, true);
  cir_frame_t* s = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  EXPECT_EQ(CIR_OK, Run(m, s));
  Release(s);
  EXPECT_EQ(1u, Out().size()) << "the signal frame passed on";
  EXPECT_EQ(CIR_VID_FSB_ST_INIT, State(m));
  On([&] {
    EXPECT_FALSE(F(m)->base_set);
    EXPECT_EQ(0, cir_frame_stream_buff_get_frame_count(F(m)->fsb));
  });
  Put(m, 500, 90000, true, true);
  On([&] { EXPECT_EQ(90000, F(m)->base_rtp_ts); });
  On([&] { cir_module_stop(m); });
  On([&] {
    EXPECT_FALSE(F(m)->base_set);
    EXPECT_EQ(nullptr, F(m)->timer);
  });
}

// Over 60 s of 25 fps video whose packets come late (behind their frame's
// play) or twice in 2 % of the cases each, the arrival map holds no more
// than the buffer's timestamps and a few of the latest arrivals.
TEST_F(VidFsbTest, ArrivalMapStaysBoundedUnderLateAndDuplicatePackets) {
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  std::mt19937 rng(92);
  std::uniform_real_distribution<double> u(0, 1);
  std::multimap<int, std::pair<int64_t, int64_t>> later;  // due ms -> (xseq, xts)
  int64_t seq = 1;
  size_t worst_excess = 0;
  int late = 0;
  int dups = 0;
  for (int t = 0; t < 60000; t += 10) {
    if (t % 40 == 0) {
      const int64_t xts = static_cast<int64_t>(t) * 90;
      for (int k = 0; k < 3; ++k) {
        const int64_t s = seq++;
        const double r = u(rng);
        if (r < 0.02) {
          later.insert({t + 500, {s, xts}});  // past its frame's play
          ++late;
          continue;
        }
        Put(m, s, xts, k == 0, k == 2);
        if (r > 0.98) {
          later.insert({t + 30, {s, xts}});
          ++dups;
        }
      }
    }
    for (auto it = later.begin(); it != later.end() && it->first <= t;) {
      cir_frame_t* f = Pkt(it->second.first, it->second.second, false, false);
      Run(m, f);
      Release(f);
      it = later.erase(it);
    }
    AdvanceMs(10);
    ClearOut();
    On([&] {
      const size_t slots = static_cast<size_t>(cir_frame_stream_buff_get_slot_count(F(m)->fsb));
      const size_t entries = static_cast<size_t>(F(m)->map_frm_rcvd_time->count);
      if (entries > slots) worst_excess = std::max(worst_excess, entries - slots);
    });
  }
  EXPECT_GT(late, 40);
  EXPECT_GT(dups, 40);
  RecordProperty("worst_excess", std::to_string(worst_excess));
  EXPECT_LE(worst_excess, 4u);
}

// ---- the loss loop ---------------------------------------------------------------

// Sender: encoder node, its fragments through the retransmission response
// node onto a link (50 ms each way) that drops 2 % of the packets in both
// directions; receiver: the frame-sync buffer and the decoder. The buffer's
// RRR messages and the decoder's PEI messages travel back over the link, to
// the response node and the encoder. All on the test clock.
class LossLoopTest : public VidFsbTest {
 protected:
  static constexpr uint32_t kOneWayMs = 50;

  void SetUp() override {
    VidFsbTest::SetUp();
    cir_link_sim_params_t p{};
    p.base_delay_ms = kOneWayMs;
    p.loss = 0.02;
    sim_ = cir_link_sim_create(&p, &p, 92);
    ASSERT_NE(nullptr, sim_);
    wire_ = cir_target_create("wire", this, &LossLoopTest::OnSenderOut, nullptr);
    to_dec_ = cir_target_create("to_dec", this, &LossLoopTest::OnFsbOut, nullptr);
    osm_evtq_regist_int_with_taskq(evtq_, nullptr, CIR_EVENT_FBM_PEI, Fbm::Listener, &pei_, q_);
  }
  void TearDown() override {
    osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_FBM_PEI, Fbm::Listener);
    VidFsbTest::TearDown();
    for (auto& kv : inflight_) cir_frame_release(kv.second, nullptr, "wire");
    cir_target_release(wire_);
    cir_target_release(to_dec_);
    cir_link_sim_release(sim_);
  }

  // What the response node passes on goes onto the link: the frames and the
  // stored frames of retransmission signal frames (by a key into inflight_).
  static int32_t OnSenderOut(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<LossLoopTest*>(user);
    cir_frame_t* pkt = f;
    if (f->desc.format == CIR_FRAME_FMT_SIGNAL) {
      if (f->desc.signal_type != CIR_SIGNAL_TYPE_REQ_RETRANS_RTP) return CIR_OK;
      memcpy(&pkt, f->desc.signal_pack->start, sizeof(pkt));
    }
    const uint64_t key = self->next_key_++;
    if (!cir_link_sim_put(self->sim_, CIR_LINK_SIM_FWD, reinterpret_cast<const uint8_t*>(&key), sizeof(key),
                          static_cast<int64_t>(kdispatch_now_ns())))
      return CIR_OK;
    if (cir_frame_retain(pkt, nullptr, "wire")) self->inflight_[key] = pkt;
    return CIR_OK;
  }
  static int32_t OnFsbOut(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<LossLoopTest*>(user);
    self->dec_->def.ops.on_media(self->dec_, nullptr, f);
    return CIR_OK;
  }
  static void OnDeliver(void* user, int32_t dir, const uint8_t* p, size_t len, int64_t) {
    auto* self = static_cast<LossLoopTest*>(user);
    if (dir == CIR_LINK_SIM_FWD) {
      uint64_t key;
      memcpy(&key, p, sizeof(key));
      auto it = self->inflight_.find(key);
      if (it == self->inflight_.end()) return;
      self->arrived_.push_back(it->second);
      self->inflight_.erase(it);
    } else {
      self->feedback_.emplace_back(p, p + len);
    }
  }

  cir_link_sim_t* sim_ = nullptr;
  cir_target_t* wire_ = nullptr;
  cir_target_t* to_dec_ = nullptr;
  cir_module_t* dec_ = nullptr;
  uint64_t next_key_ = 1;
  std::map<uint64_t, cir_frame_t*> inflight_;
  std::vector<cir_frame_t*> arrived_;
  std::vector<std::vector<uint8_t>> feedback_;
  Fbm pei_;
};

TEST_F(LossLoopTest, NearlyEveryPictureIsDecoded) {
  constexpr int W = 320;
  constexpr int H = 240;
  constexpr int kPictures = 300;  // 20 s at 15 fps
  const auto pics = vidrx::TestPictures(W, H, 30);
  ASSERT_EQ(30u, pics.size());
  vidrx::EncoderRig rig(q_, evtq_, zone_);
  ASSERT_TRUE(rig.Start(CIR_VIDEO_CODEC_TYPE_RVK3, 600));

  cir_module_t* res = Node("retx_res");
  cir_media_attr_t sa{};
  sa.ssrc = vidrx::EncoderRig::kSsrc;
  sa.media_type = CIR_MEDIA_TYPE_VIDEO;
  sa.rtp.pt = kPt;
  ASSERT_TRUE(res && Open(res, &sa) && Start(res));
  cir_unit_detach_target(&res->unit);
  ASSERT_TRUE(cir_unit_attach_target(&res->unit, wire_));

  dec_ = Node("rvk_decoder");
  cir_media_attr_t da{};
  da.media_type = CIR_MEDIA_TYPE_VIDEO;
  da.u.video.codec_type = CIR_VIDEO_CODEC_TYPE_RVK3;
  ASSERT_TRUE(dec_ && Open(dec_, &da) && Start(dec_));
  cir_module_t* fsb = Opened();
  ASSERT_TRUE(fsb && Start(fsb));
  cir_unit_detach_target(&fsb->unit);
  ASSERT_TRUE(cir_unit_attach_target(&fsb->unit, to_dec_));
  Rtt(2 * kOneWayMs);

  std::set<uint32_t> sent_pids;
  std::set<uint32_t> decoded;
  int last_pic = -1;
  int64_t t_ms = 0;
  for (int step = 0; step < kPictures * 66 / 10 + 100; ++step, t_ms += 10) {
    const int pic = static_cast<int>(t_ms * 15 / 1000);
    if (pic < kPictures && pic != last_pic) {
      last_pic = pic;
      for (cir_frame_t* f : rig.Encode(pics[static_cast<size_t>(pic % 30)], W, H, 1000 + t_ms)) {
        f->desc.rtp_desc.pt = kPt;
        sent_pids.insert(f->desc.u.video.pic_id);
        Run(res, f);
        cir_frame_release(f, nullptr, "collector");
      }
    }
    const int64_t now = static_cast<int64_t>(kdispatch_now_ns());
    cir_link_sim_deliver(sim_, now, &LossLoopTest::OnDeliver, this);
    for (cir_frame_t* f : arrived_) {
      Run(fsb, f);
      cir_frame_release(f, nullptr, "wire");
    }
    arrived_.clear();
    for (auto& msg : rrr_.Take()) cir_link_sim_put(sim_, CIR_LINK_SIM_BWD, msg.data(), msg.size(), now);
    for (auto& msg : pei_.Take()) cir_link_sim_put(sim_, CIR_LINK_SIM_BWD, msg.data(), msg.size(), now);
    for (auto& msg : feedback_) {
      if (msg.size() > 1 && msg[1] == 206) {
        EXPECT_EQ(CIR_OK, Ctrl(rig.node(), CIR_MOD_CTRL_FEEDBACK, static_cast<const uint8_t*>(msg.data()),
                               static_cast<uint32_t>(msg.size())));
        continue;
      }
      cir_rtcp_fb_hdr_t hdr{};
      ASSERT_GT(cir_rtcp_fb_parse_hdr(msg.data(), msg.size(), &hdr), 0);
      Ctrl(res, CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr),
           static_cast<const uint8_t*>(msg.data()), msg.size());
    }
    feedback_.clear();
    AdvanceMs(10);
    for (cir_frame_t* f : Out()) decoded.insert(f->desc.u.video.pic_id);
    ClearOut();
  }
  const double share = static_cast<double>(decoded.size()) / static_cast<double>(sent_pids.size());
  RecordProperty("sent", std::to_string(sent_pids.size()));
  RecordProperty("decoded", std::to_string(decoded.size()));
  RecordProperty("lost_packets", std::to_string(cir_link_sim_dropped(sim_, CIR_LINK_SIM_FWD)));
  EXPECT_GE(cir_link_sim_dropped(sim_, CIR_LINK_SIM_FWD), 5u);
  EXPECT_GE(share, 0.95) << decoded.size() << " of " << sent_pids.size();
}

}  // namespace
