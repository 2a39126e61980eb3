// Receive network analyzer: payload-type routing, the entire and 4-second
// statistics with the recompute when an extreme leaves the window, reset,
// and the destroy step over fully and partly made analyzers.
#include "media/transport/cir_rtp_net_analyze_rx.h"

#include <gtest/gtest.h>

#include "media/transport/cir_rtp_net_analyze_rx_int.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint8_t kMediaPt = 111;
constexpr uint8_t kFecPt = 112;

cir_frame_rtp_desc_t Pkt(uint8_t pt, int64_t xts, int64_t xseq = 1) {
  cir_frame_rtp_desc_t d{};
  d.pt = pt;
  d.xts = xts;
  d.xseq = xseq;
  return d;
}

class NetAnalyzeRx : public ::testing::Test {
 protected:
  void SetUp() override {
    an_ = cir_rtp_net_analyze_rx_create();
    ASSERT_NE(an_, nullptr);
    // A 1 kHz clock makes timestamps read as send times in ms.
    cir_rtp_net_analyze_rx_init(an_, 1000, kMediaPt, kFecPt);
  }
  void TearDown() override { cir_rtp_net_analyze_rx_release(an_); }
  uint32_t Update(uint8_t pt, int64_t ts_ms, int64_t rx_ms) {
    cir_frame_rtp_desc_t d = Pkt(pt, ts_ms);
    const uint32_t xod = cir_rtp_net_analyze_rx_update(an_, &d, rx_ms * kMs);
    EXPECT_EQ(d.media_xod_ms, xod);
    return xod;
  }
  osm_math_stu32_t Entire() {
    osm_math_stu32_t st{};
    cir_rtp_net_analyze_rx_get_entire_xod_stat(an_, &st);
    return st;
  }
  osm_math_stu32_t Short() {
    osm_math_stu32_t st{};
    cir_rtp_net_analyze_rx_get_short_term_xod_stat(an_, &st);
    return st;
  }

  cir_rtp_net_analyze_rx_t* an_ = nullptr;
};

TEST_F(NetAnalyzeRx, TimestampToSendTimeAndPayloadTypes) {
  LogCapture cap;
  cir_rtp_net_analyze_rx_init(an_, 48000, kMediaPt, kFecPt);
  EXPECT_EQ(Update(kMediaPt, 96000, 50), 0u);
  uint32_t tx = 0;
  ASSERT_TRUE(cir_xod_get_ref_point(an_->xod_media, 0, &tx, nullptr, nullptr));
  EXPECT_EQ(tx, 2000u);  // 96000 x 1000 / 48000
  EXPECT_EQ(cir_xod_get_ref_count(an_->xod_fec), 0u);
  // The FEC type has its own tracker; 40 ms more transit than its first packet.
  EXPECT_EQ(Update(kFecPt, 48000, 100), 0u);
  EXPECT_EQ(Update(kFecPt, 48000 + 4800, 240), 40u);
  EXPECT_EQ(cir_xod_get_ref_count(an_->xod_media), 1u);
  // Any other type gives 0 and counts in both statistics.
  EXPECT_EQ(Update(96, 999999, 300), 0u);
  EXPECT_TRUE(cap.Has("NET.ANLZ.RX", "Unknown payload type, pt=96, xseq=1, xts=999999"));
  EXPECT_EQ(Entire().count, 4u);
  EXPECT_EQ(Short().count, 4u);
  EXPECT_EQ(Entire().max, 40u);
  EXPECT_EQ(Short().last, 0u);
}

TEST_F(NetAnalyzeRx, ExtremesLeavingTheWindowAreRecomputed) {
  struct Step {
    int64_t ts, rx;
    uint32_t xod, count, min, max;
  } const steps[] = {
      {0, 0, 0, 1, 0, 0},
      {1000, 1500, 500, 2, 0, 500},
      {2000, 2000, 0, 3, 0, 500},
      {3000, 3300, 300, 4, 0, 500},
      // The entry at 0 ms (the minimum) leaves: recomputed over 1500..5000.
      {5000, 5000, 0, 4, 0, 500},
      // The 500 at 1500 ms leaves: the maximum falls to the 300 still held.
      {5600, 5600, 0, 4, 0, 300},
      // 2000 and 3300 leave; 300 was the maximum.
      {7400, 7400, 0, 3, 0, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(Update(kMediaPt, s.ts, s.rx), s.xod) << s.rx;
    const osm_math_stu32_t st = Short();
    EXPECT_EQ(st.count, s.count) << s.rx;
    EXPECT_EQ(st.min, s.min) << s.rx;
    EXPECT_EQ(st.max, s.max) << s.rx;
    EXPECT_EQ(st.last, s.xod) << s.rx;
    EXPECT_EQ(st.mean, 0.0f);
    EXPECT_EQ(osm_mvwnd_get_count(an_->wnd_xod), s.count) << s.rx;
  }
  const osm_math_stu32_t e = Entire();
  EXPECT_EQ(e.count, 7u);
  EXPECT_EQ(e.max, 500u);
  EXPECT_NEAR(e.mean, 800.0 / 7, 1e-3);
  EXPECT_EQ(osm_array_get_count(an_->dropped), 0u);
}

TEST_F(NetAnalyzeRx, AnExtremeStaysWhileACopyRemains) {
  // Sent every 100 ms; delays 0, 50, 50, then 10: the xod is the delay.
  auto delay = [](int k) { return k == 0 ? 0 : k <= 2 ? 50 : 10; };
  for (int k = 0; k < 40; ++k)
    ASSERT_EQ(Update(kMediaPt, k * 100, k * 100 + delay(k)), static_cast<uint32_t>(delay(k)));
  EXPECT_EQ(Short().min, 0u);
  EXPECT_EQ(Short().max, 50u);
  EXPECT_EQ(Short().count, 40u);
  Update(kMediaPt, 4200, 4210);  // drops the 0 and the first 50; a 50 is left
  EXPECT_EQ(Short().min, 10u);
  EXPECT_EQ(Short().max, 50u);
  EXPECT_EQ(Short().count, 39u);
  Update(kMediaPt, 4300, 4310);  // the last 50 leaves
  EXPECT_EQ(Short().max, 10u);
  EXPECT_EQ(Short().count, osm_mvwnd_get_count(an_->wnd_xod));
}

TEST_F(NetAnalyzeRx, ResetRestartsShortTermOnly) {
  Update(kMediaPt, 0, 0);
  Update(kMediaPt, 1000, 1200);
  cir_xod_t* before = an_->xod_media;
  EXPECT_TRUE(cir_rtp_net_analyze_rx_reset(an_));
  EXPECT_NE(an_->xod_media, nullptr);
  EXPECT_EQ(cir_xod_get_ref_count(an_->xod_media), 0u);
  (void)before;
  EXPECT_EQ(Short().count, 0u);
  EXPECT_EQ(Update(kMediaPt, 1000, 1300), 0u);  // a fresh tracker's first packet
  EXPECT_EQ(Short().count, 1u);
  EXPECT_EQ(Short().min, 0u);
  EXPECT_EQ(Short().max, 0u);
  EXPECT_EQ(Entire().count, 3u);
  EXPECT_EQ(Entire().max, 200u);
}

TEST_F(NetAnalyzeRx, RefusedTimeStillCountsInEntire) {
  LogCapture cap;
  Update(kMediaPt, 0, 1000);
  Update(kMediaPt, 20, 900);  // older than the window's newest entry
  EXPECT_TRUE(cap.Has("NET.ANLZ.RX", "Failed to update mvwnd_xod, xod_ms=0, time=900000000"));
  EXPECT_EQ(Entire().count, 2u);
  EXPECT_EQ(Short().count, 1u);
}

TEST(NetAnalyzeRxArgs, MissingAnalyzerIsCritical) {
  LogCapture cap;
  cir_frame_rtp_desc_t d = Pkt(kMediaPt, 0);
  EXPECT_EQ(cir_rtp_net_analyze_rx_update(nullptr, &d, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_net_analyze_rx_update", "rtp_net_rx is invalid"));
  EXPECT_FALSE(cir_rtp_net_analyze_rx_reset(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_net_analyze_rx_reset", "rtp_net_rx is invalid"));
  cir_rtp_net_analyze_rx_init(nullptr, 48000, 0, 0);
  EXPECT_TRUE(HasAssert(cap, "cir_rtp_net_analyze_rx_init", "rtp_net_rx is invalid"));
  EXPECT_FALSE(cir_rtp_net_analyze_rx_retain(nullptr));
  cir_rtp_net_analyze_rx_release(nullptr);
}

// The destroy step: each member the analyzer holds is released exactly once.
// Extra references taken by the test show it: after the analyzer goes, each
// member held here is back at count 1 (ASan reports a double release).
TEST(NetAnalyzeRxRelease, EachMemberReleasedOnceFullOrHalfMade) {
  enum Missing { kNone, kWindowAndArray, kFecTracker, kBothTrackers };
  for (Missing m : {kNone, kWindowAndArray, kFecTracker, kBothTrackers}) {
    cir_rtp_net_analyze_rx_t* an = cir_rtp_net_analyze_rx_create();
    ASSERT_NE(an, nullptr);
    // Simulate a create that failed at the window, or a reset that failed
    // halfway, by releasing and clearing those members first.
    auto drop = [](auto*& member, auto release) {
      auto* p = member;
      member = nullptr;
      release(p);
    };
    if (m == kWindowAndArray) {
      drop(an->wnd_xod, osm_mvwnd_release);
      drop(an->dropped, osm_array_release);
    }
    if (m == kFecTracker || m == kBothTrackers) drop(an->xod_fec, cir_xod_release);
    if (m == kBothTrackers) drop(an->xod_media, cir_xod_release);
    cir_xod_t* media = an->xod_media;
    cir_xod_t* fec = an->xod_fec;
    osm_mvwnd_t* wnd = an->wnd_xod;
    osm_array_t* arr = an->dropped;
    if (media) {
      ASSERT_TRUE(cir_xod_retain(media));
    }
    if (fec) {
      ASSERT_TRUE(cir_xod_retain(fec));
    }
    if (wnd) {
      ASSERT_TRUE(osm_mvwnd_retain(wnd));
    }
    if (arr) {
      ASSERT_TRUE(osm_array_retain(arr));
    }
    // A second holder (the node) keeps the analyzer alive past the stream's release.
    ASSERT_TRUE(cir_rtp_net_analyze_rx_retain(an));
    cir_rtp_net_analyze_rx_release(an);
    if (media) {
      EXPECT_EQ(osm_obj_get_refcnt(media), 2) << m;
    }
    cir_rtp_net_analyze_rx_release(an);
    for (void* p : {static_cast<void*>(media), static_cast<void*>(fec), static_cast<void*>(wnd),
                    static_cast<void*>(arr)})
      if (p) {
        EXPECT_EQ(osm_obj_get_refcnt(p), 1) << m;
      }
    cir_xod_release(media);
    cir_xod_release(fec);
    osm_mvwnd_release(wnd);
    osm_array_release(arr);
  }
}

}  // namespace
