// Audio frame-sync buffer node on the runtime's test clock: frames in time
// are kept, late ones measured and dropped, the penalty's rise and hold, the
// recent delay's window, a remote restart, restored frames, reset, the
// statistics record and its log at close.
#include "media/nodes/cir_node_aud_fsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "media/nodes/tests/cir_node_env.h"
#include "runtime/osm_time.h"

namespace {

using nodeenv::kMs;

class AudFsbTest : public nodeenv::NodeEnv {
 protected:
  void SetUp() override {
    SetUpEnv(true);
    fsb_ = cir_frame_stream_buff_create(nullptr, "afsb_test");
    ASSERT_NE(nullptr, fsb_);
    On([&] { node_ = cir_node_aud_fsb_create(q_, evtq_, fsb_); });
    ASSERT_NE(nullptr, node_);
    made_.push_back(node_);
    cir_unit_attach_target(&node_->unit, sink_);
    cir_media_attr_t a{};
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.rtp.clock_rate = 48000;
    ASSERT_TRUE(Open(node_, &a));
  }
  void TearDown() override {
    NodeEnv::TearDown();
    cir_frame_stream_buff_release(fsb_);
  }

  // A received frame at (xts, xseq); `restored` as the FEC receiver marks
  // the packets it rebuilt.
  int32_t Feed(int64_t xts, int64_t xseq, bool restored = false) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "in");
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
    f->desc.rtp_desc.xts = xts;
    f->desc.rtp_desc.xseq = xseq;
    f->desc.rtp_desc.restored = restored ? 1 : 0;
    const int32_t r = Run(node_, f);
    Release(f);
    return r;
  }
  static int64_t Now() { return osm_time_get_mono_ns(); }
  void Played(int64_t xts, int64_t xseq, int64_t at) {
    On([&] { cir_node_aud_fsb_set_last_played(node_, xts, xseq, &at); });
  }
  cir_stat_aud_fsb_t Stat() {
    cir_node_aud_fsb_stat_t st{};
    On([&] { EXPECT_TRUE(node_->def.ops.getstat(node_, &st)); });
    EXPECT_EQ(CIR_NODE_STAT_KIND_AUD_FSB, st.kind);
    return st.rec;
  }
  int32_t RecentDelay(int64_t at, int32_t window_ms = 1000) {
    return cir_node_aud_fsb_get_recent_delay(node_, &at, window_ms);
  }

  cir_frame_stream_buff_t* fsb_ = nullptr;
  cir_module_t* node_ = nullptr;
};

TEST_F(AudFsbTest, CreateNeedsABuffer) {
  LogCapture cap;
  cir_module_t* m = nullptr;
  On([&] { m = cir_node_aud_fsb_create(q_, evtq_, nullptr); });
  EXPECT_EQ(nullptr, m);
  EXPECT_TRUE(cap.Has("NODE_AFSB", "Failed to create node_aud_fsb. fsb is null"));
  // Without an event queue no node is made and the buffer's reference goes back.
  cap.Clear();
  cir_frame_stream_buff_t* fsb = cir_frame_stream_buff_create(nullptr, "afsb_refused");
  On([&] { m = cir_node_aud_fsb_create(q_, nullptr, fsb); });
  EXPECT_EQ(nullptr, m);
  EXPECT_TRUE(cap.Has("NODE_AFSB", "Failed to create node_aud_fsb"));
  cir_frame_stream_buff_release(fsb);
  EXPECT_STREQ("N.nd_aud_fsb", cir_module_get_name(node_));
  EXPECT_EQ(1, node_->unit.iface.accept_signal);
}

TEST_F(AudFsbTest, FramesAfterThePlayedPositionAreKeptTheOthersDropped) {
  // Before anything is played every frame is kept, whatever its timestamp.
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(96000, 100));
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(1920, 2));
  EXPECT_EQ(2, cir_frame_stream_buff_get_frame_count(fsb_));
  Played(96000, 100, Now());
  struct Case {
    int64_t xts, xseq;
    int32_t result;
    int64_t discarded;
  } cases[] = {
      {96000, 101, CIR_OK, 1},          // the played position itself: late
      {95040, 99, CIR_OK, 2},           // older: late
      {96960, 102, CIR_QUEUED_TASK, 2},  // after it: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xts);
    EXPECT_EQ(c.result, Feed(c.xts, c.xseq));
    EXPECT_EQ(c.discarded, cir_node_aud_fsb_get_discard_count(node_));
  }
  EXPECT_EQ(3, cir_frame_stream_buff_get_frame_count(fsb_));
  EXPECT_TRUE(Out().empty());
  const cir_stat_aud_fsb_t st = Stat();
  EXPECT_EQ(5, st.rx_normal);
  EXPECT_EQ(2, st.discarded_late);
}

// Late time: the time since the report in whole ms plus the timestamp
// distance at 48 kHz.
TEST_F(AudFsbTest, LateTimeCountsTheWaitAndTheTimestampDistance) {
  LogCapture cap;
  Played(96000, 100, Now());
  AdvanceMs(15);
  EXPECT_EQ(CIR_OK, Feed(96000 - 960, 98));
  const cir_stat_aud_fsb_t st = Stat();
  EXPECT_EQ(35.f, st.late_total.last);
  EXPECT_EQ(35.f, st.late_normal.last);
  EXPECT_EQ(0u, st.late_restored.count);
  EXPECT_TRUE(cap.HasPart("\nA normal frame was discarded by late. (played frame: 100, 96000, rcved:98, 95040, "
                          "diff_ts:960).\n\tDiscard rate of normal frame:1.000(1/1)"));
  // An older frame never raises the penalty.
  EXPECT_EQ(0, RecentDelay(Now()));
}

TEST_F(AudFsbTest, PenaltyRisesAtOnceAndFallsOnlyTwoSecondsLater) {
  LogCapture cap;
  const int64_t t0 = Now();
  Played(96000, 100, t0);
  AdvanceMs(30);
  const int64_t raised = Now();
  EXPECT_EQ(CIR_OK, Feed(96000, 101));
  EXPECT_EQ(30, RecentDelay(raised));
  char text[160];
  snprintf(text, sizeof text,
           "Update penalty time. played(100, 96000), rcved(101, 96000) Penalty=30msec update time(%f)",
           static_cast<double>(raised) / 1e9);
  EXPECT_TRUE(cap.Has("NODE_AFSB", text));
  // The window: the penalty for 999 ms after its update, then 0.
  EXPECT_EQ(30, RecentDelay(raised + 999 * kMs));
  EXPECT_EQ(0, RecentDelay(raised + 1000 * kMs));
  // 500 ms later a lower one (20 ms) leaves it.
  AdvanceMs(500);
  Played(96000, 100, Now() - 20 * kMs);
  EXPECT_EQ(CIR_OK, Feed(96000, 102));
  EXPECT_EQ(20.f, Stat().late_total.last);
  EXPECT_EQ(30, RecentDelay(raised));
  // 2000 ms after the update a lower one (10 ms) replaces it.
  AdvanceMs(1500);
  Played(96000, 100, Now() - 10 * kMs);
  EXPECT_EQ(CIR_OK, Feed(96000, 103));
  EXPECT_EQ(10, RecentDelay(Now()));
  EXPECT_EQ(3, cir_node_aud_fsb_get_discard_count(node_));
}

TEST_F(AudFsbTest, RemoteRestartClearsThePlayedPositionOnly) {
  LogCapture cap;
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(96960, 101));
  Played(96000, 100, Now());
  AdvanceMs(25);
  EXPECT_EQ(CIR_OK, Feed(96000, 100));
  ASSERT_EQ(25, RecentDelay(Now()));
  cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  EXPECT_EQ(CIR_OK, Run(node_, sig));
  Release(sig);
  EXPECT_TRUE(cap.Has(
      "NODE_AFSB", "Clear rtp context and stored frames[cnt=1] in aud_fsb[N.nd_aud_fsb] by signal[REMOTE_RESTARTED]"));
  ASSERT_EQ(1u, Out().size());  // the signal went on
  EXPECT_EQ(static_cast<uint32_t>(CIR_SIGNAL_TYPE_REMOTE_RESTARTED), Out()[0]->desc.signal_type);
  EXPECT_TRUE(cir_frame_stream_buff_is_empty(fsb_));
  // The peer counts again from low timestamps: kept, not late.
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(960, 1));
  EXPECT_EQ(1, cir_node_aud_fsb_get_discard_count(node_));
  EXPECT_EQ(25, RecentDelay(Now()));
  EXPECT_EQ(3, Stat().rx_normal);
}

TEST_F(AudFsbTest, RestoredFramesAreCountedApart) {
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(96000, 100, true));
  Played(96000, 100, Now());
  AdvanceMs(12);
  EXPECT_EQ(CIR_OK, Feed(96000, 100, true));
  EXPECT_EQ(CIR_OK, Feed(95040, 99));
  const cir_stat_aud_fsb_t st = Stat();
  EXPECT_EQ(2, st.rx_restored);
  EXPECT_EQ(1, st.discarded_restored);
  EXPECT_EQ(1, st.rx_normal);
  EXPECT_EQ(1, st.discarded_late);
  EXPECT_EQ(12.f, st.late_restored.last);
  EXPECT_EQ(32.f, st.late_normal.last);
  EXPECT_EQ(2u, st.late_total.count);
  EXPECT_EQ(2, cir_node_aud_fsb_get_discard_count(node_));
}

TEST_F(AudFsbTest, ResetEmptiesEverythingAndCloseLogsTheStatistics) {
  LogCapture cap;
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(96960, 101));
  Played(96000, 100, Now());
  AdvanceMs(20);
  Feed(96000, 100);
  AdvanceMs(15);
  Feed(96000, 99);
  On([&] { EXPECT_TRUE(node_->def.ops.reset(node_, false)); });
  EXPECT_TRUE(cap.Has("NODE_AFSB", "Reset rtp context and stored frames[cnt=1] in aud_fsb[N.nd_aud_fsb]"));
  EXPECT_EQ(0u, Stat().late_total.count);
  EXPECT_EQ(0, RecentDelay(Now()));
  EXPECT_TRUE(cir_frame_stream_buff_is_empty(fsb_));
  EXPECT_EQ(CIR_QUEUED_TASK, Feed(100, 1));  // nothing played any more

  // Two late frames (20 and 35 ms) in the record logged when the node goes.
  Played(96000, 100, Now());
  AdvanceMs(20);
  Feed(96000, 100);
  AdvanceMs(15);
  Feed(96000, 99);
  cap.Clear();
  Free(node_);
  made_.erase(std::find(made_.begin(), made_.end(), node_));
  const std::string want =
      "[DESCRIPTION cir_stat_aud_fsb_t] aud_fsb\n  Late time(ms) of total discarded frames: "
      "20.000000~35.000000(m=27.500,s=7.500,cnt=2)\n  Count of received normal frame: 3\n  Count of discarded "
      "frame by late: 2";
  bool found = false;
  for (const auto& l : cap.Entries()) found |= l.tag == "CIR_STAT" && l.text.rfind(want, 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace
