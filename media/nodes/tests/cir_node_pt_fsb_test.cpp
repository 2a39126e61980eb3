// The presentation frame-sync buffer on the runtime's test clock: playing
// after the buffering time, the base following newer objects, late copies of
// the played timestamp, the remaining play-out time, abnormal timer gaps,
// the buffering-time control and refused frames.
#include <gtest/gtest.h>

#include "media/nodes/cir_node_pt_fsb_int.h"
#include "media/nodes/tests/cir_node_env.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodeenv::kMs;
using nodeenv::NodeEnv;

constexpr int64_t kSec = 1000 * kMs;

class PtFsbTest : public NodeEnv {
 protected:
  void SetUp() override { SetUpEnv(true); }

  cir_module_t* Opened() {
    cir_module_t* m = Node("nd_pt_fsb");
    cir_media_attr_t a{};
    a.media_type = CIR_MEDIA_TYPE_MXTP;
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
  // A stream-transport frame of object timestamp ts (ns).
  int32_t Put(cir_module_t* m, int64_t ts, bool described = true) {
    cir_frame_t* f = cir_frame_create_data(zone_, 100, "--", __LINE__);
    cir_frame_set_payload_len(f, 100);
    f->desc.u.data.media_time = ts;
    if (!described) f->desc.format &= ~CIR_FRAME_FMT_DATA;
    const int32_t r = Run(m, f);
    Release(f);
    return r;
  }
  static cir_node_pt_fsb_t* P(cir_module_t* m) { return reinterpret_cast<cir_node_pt_fsb_t*>(m); }
  cir_stat_pt_fsb_t Stat(cir_module_t* m) {
    cir_node_pt_fsb_stat_t st{};
    On([&] { EXPECT_TRUE(m->def.ops.getstat(m, &st)); });
    EXPECT_EQ(CIR_NODE_STAT_KIND_PT_FSB, st.kind);
    return st.rec;
  }
  // Advances 10 ms at a time until something was played since `before`
  // frames had reached the sink (at most `limit` ms); the ms waited.
  int WaitPlay(int limit) { return WaitPlaySince(Out().size(), limit); }
  int WaitPlaySince(size_t before, int limit) {
    int waited = 0;
    while (Out().size() == before && waited < limit) {
      AdvanceMs(10);
      waited += 10;
    }
    return waited;
  }
};

// The first object plays 200 ms after it arrived; one 1 s later in timestamp
// and arriving on time plays at 1.2 s; one arriving 100 ms late moves the
// base a fifth of the way (20 ms) and plays 20 ms later than nominal.
TEST_F(PtFsbTest, ObjectsPlayTheBufferingTimeAfterTheirNominalArrival) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  const int64_t ts0 = 5 * kSec;
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Put(m, ts0));
  EXPECT_TRUE(cap.HasPart("Set initial base_rcvd_time,  base_rtp_ts=5000000000, base_rcvd_time="));
  EXPECT_EQ(200, WaitPlay(1000));
  AdvanceMs(800);  // 1 s after the base
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Put(m, ts0 + kSec));
  EXPECT_EQ(200, WaitPlay(1000));
  AdvanceMs(900);  // 2.1 s after the base: 100 ms late
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Put(m, ts0 + 2 * kSec));
  int64_t base = 0;
  int64_t start = 0;
  On([&] { base = P(m)->base_rcvd_time; });
  start = static_cast<int64_t>(kdispatch_now_ns());
  const int waited = WaitPlay(1000);
  // Due at base + 2.2 s with the base 20 ms later: 120 ms from now, at the
  // first 10 ms expiry from then.
  EXPECT_EQ(120, waited);
  EXPECT_EQ(2200 * kMs, start + 120 * kMs - base);
  const cir_stat_pt_fsb_t st = Stat(m);
  EXPECT_EQ(3u, st.put);
  EXPECT_EQ(3u, st.played);
}

TEST_F(PtFsbTest, LateCopyOfThePlayedTimestampPassesAtOnce) {
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Put(m, kSec));
  WaitPlay(1000);
  AdvanceMs(30);
  const size_t before = Out().size();
  EXPECT_EQ(CIR_OK, Put(m, kSec));
  EXPECT_EQ(before + 1, Out().size());
  const cir_stat_pt_fsb_t st = Stat(m);
  EXPECT_EQ(1u, st.late);
  EXPECT_EQ(2u, st.played);
  EXPECT_EQ(1u, st.late_ms.count);
  EXPECT_EQ(30u, st.late_ms.last);
}

TEST_F(PtFsbTest, RemainingPlayOutTime) {
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  Put(m, kSec);
  WaitPlay(1000);
  // Empty: 0 at every expiry.
  for (int i = 0; i < 5; ++i) AdvanceMs(10);
  cir_stat_pt_fsb_t st = Stat(m);
  EXPECT_GE(st.remain_ms.count, 5u);
  EXPECT_EQ(0, st.remain_ms.min);
  EXPECT_EQ(0, st.remain_ms.max);
  // 300 ms of media behind the played timestamp, 50 ms after its play: 250 ms.
  Put(m, kSec + 300 * kMs);
  AdvanceMs(10);
  st = Stat(m);
  EXPECT_GT(st.remain_ms.max, 200);
  EXPECT_LE(st.remain_ms.max, 300);
}

TEST_F(PtFsbTest, TimerGapsAboveTwentyMsAreAbnormal) {
  LogCapture cap;
  cir_module_t* m = Opened();
  ASSERT_NE(nullptr, m);
  On([&] {
    _pt_fsb_schedule_timer_on_fired_at(P(m), kSec);
    _pt_fsb_schedule_timer_on_fired_at(P(m), kSec + 20 * kMs);
  });
  EXPECT_FALSE(cap.HasPart("Abnormal timer elapased"));
  On([&] { _pt_fsb_schedule_timer_on_fired_at(P(m), kSec + 41 * kMs); });
  EXPECT_TRUE(cap.Has("N.PFSB", "Abnormal timer elapased 21 msec"));
  EXPECT_EQ(1u, Stat(m).late_wakeup_ms.count);
}

TEST_F(PtFsbTest, ZeroBufferingTimePlaysAtTheNominalArrival) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_OK, Ctrl(m, CIR_NODE_PT_FSB_CTRL_CHANGE_ATTR, 0u));
  EXPECT_TRUE(cap.Has("N.PFSB", "Change buff_time_ms 200 --> 0"));
  Put(m, kSec);
  EXPECT_EQ(10, WaitPlay(1000));
  AdvanceMs(95);
  // Due at once when it arrives. The queue's timer catches up on the 95 ms
  // one expiry per pass of its loop, so the object plays at the next expiry:
  // one of those still to come (on a loaded machine they may follow the put)
  // or the next 10 ms one.
  const size_t before = Out().size();
  Put(m, kSec + 100 * kMs);
  EXPECT_LE(WaitPlaySince(before, 1000), 10);
}

TEST_F(PtFsbTest, RefusedFramesAndTimerState) {
  LogCapture cap;
  cir_module_t* m = Started();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_ERROR, Put(m, kSec, false));
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Put(m, 2 * kSec));
  WaitPlay(1000);
  EXPECT_EQ(CIR_ERROR, Put(m, kSec + 500 * kMs));  // older than what played
  EXPECT_TRUE(cap.Has("N.PFSB", "Failed to put frame to osb, reason=ERROR"));
  EXPECT_EQ(2u, Stat(m).discarded);
  bool ok = true;
  On([&] { ok = m->def.ops.resume(m); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(cap.Has("N.PFSB", "Already began the schedule timer"));
  On([&] { cir_module_stop(m); });
  On([&] {
    EXPECT_EQ(nullptr, P(m)->timer);
    EXPECT_EQ(0, P(m)->base_rcvd_time);
  });
  EXPECT_TRUE(cap.HasPart("PtFsb Stat"));
}

}  // namespace
