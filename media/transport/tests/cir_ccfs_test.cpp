// CCFS controller driven in virtual time with crafted CCFS_FB2 feedback:
// start values, the probing wait and time-out, throttling and its release,
// competing (estimate rises, the full-queue correction, the minimum
// competing time), rate bounds, the status record and the two parameters no
// step reads.
#include "media/transport/cir_ccfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/transport/cir_ccfs_int.h"
#include "media/transport/cir_fci.h"
#include "media/transport/tests/cir_rc_test_util.h"
#include "runtime/osm_time.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kSsrc = 0x4242;
constexpr uint8_t kPt = 100;
constexpr uint32_t kPktSize = 1000;
constexpr int64_t kIntvMs = 200;
constexpr uint32_t kClockOffsetMs = 5000;  // receiver clock = sender clock + this

// One feedback interval as the receiver saw it.
struct Cycle {
  int32_t qd_ms = 0;      // queueing delay of every packet in the interval
  uint32_t lost = 0;      // the first `lost` packets were not received
  uint32_t unreported = 0;  // the last packets sent are not in this report yet
  double send_factor = 1.0;  // packets sent = target x interval x this
};

struct Step {
  uint32_t state_before;
  cir_ccfs_fb_result_t res;
  float est_before, est_after;
  int64_t compete_time_before;
  int64_t now;
  bool ran;
};

class CcfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "ccfs_test", 5, 0, 2);
    sb_ = cir_rc_sender_base_create(nullptr, CIR_RC_SENDER_BASE_TYPE_CCFS, "ccfs");
    ASSERT_NE(nullptr, sb_);
    ASSERT_TRUE(cir_rc_sender_base_register_stream(sb_, kSsrc, kPt));
  }
  void TearDown() override {
    cir_rc_sender_base_release(sb_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release(zone_, "test", "--", __LINE__);
  }
  cir_ccfs_t* c() { return reinterpret_cast<cir_ccfs_t*>(sb_); }
  void Start(const cir_ccfs_param_t* p = nullptr) {
    cir_ccfs_param_t def;
    cir_ccfs_param_set_default(&def);
    def.kCcfsDfltFbIntvMs = kIntvMs;
    ASSERT_TRUE(cir_rc_sender_base_start(sb_, 9, 0, p ? p : &def));
  }

  // Sends one interval of packets at the current target and feeds back the
  // report for them (plus any packets left unreported before).
  Step Run(const Cycle& cy) {
    Step s{};
    s.state_before = c()->state;
    s.est_before = c()->est_fwd_bw;
    s.compete_time_before = c()->compete_time;
    const double bytes = static_cast<double>(c()->target_rate) * kIntvMs / 1000.0 * cy.send_factor;
    const uint32_t n = std::max<uint32_t>(2, static_cast<uint32_t>(bytes / kPktSize));
    std::vector<int64_t> tx_ms;
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t t = t_ms_ + static_cast<int64_t>(i) * kIntvMs / n;
      cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, kSsrc, kPt, xseq_, kPktSize);
      cir_rc_sender_base_on_tx_frame(sb_, f, t * kMs);
      cir_frame_release(f, nullptr, "test");
      pending_.push_back({xseq_++, t});
    }
    t_ms_ += kIntvMs;
    const size_t report = pending_.size() - std::min<size_t>(cy.unreported, pending_.size() - 1);
    std::vector<uint8_t> elems;
    uint32_t report_time = static_cast<uint32_t>(t_ms_ + kClockOffsetMs + 20 + cy.qd_ms);
    uint32_t prev = report_time - kIntvMs;
    for (size_t i = 0; i < report; ++i) {
      uint8_t e[2];
      int len;
      if (i < cy.lost) {
        len = cir_fci_make_ccfs_pkt_element(e, 2, 1, 0, 0);
      } else {
        const uint32_t rx = static_cast<uint32_t>(pending_[i].tx_ms + kClockOffsetMs + 20 + cy.qd_ms);
        len = cir_fci_make_ccfs_pkt_element(e, 2, 0, 0, static_cast<int32_t>(rx - prev));
        prev = rx;
      }
      elems.insert(elems.end(), e, e + len);
    }
    cir_fci_ccfs_report_block_t rb{kSsrc, static_cast<uint16_t>(report), static_cast<uint16_t>(pending_[0].xseq),
                                   elems.data(), static_cast<uint32_t>(elems.size())};
    uint8_t msg[1600] = {};
    const int len = cir_fci_make_ccfs_feedback2(msg, sizeof(msg), 1, 9, report_time, ++fbm_seq_, kIntvMs, &rb, 1);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(report));
    s.now = (t_ms_ + 40 + cy.qd_ms) * kMs;
    s.ran = cir_rc_sender_base_on_feedback(sb_, msg, static_cast<size_t>(len), CIR_RTPFB_FMT_CCFS_FB2, s.now, &s.res);
    s.est_after = c()->est_fwd_bw;
    CheckBounds();
    steps_.push_back(s);
    return s;
  }
  void CheckBounds() {
    for (float r : {c()->est_fwd_bw, c()->target_rate}) {
      EXPECT_FALSE(std::isnan(r));
      EXPECT_GE(r, 6250.0f);
      EXPECT_LE(r, 1250000.0f);
    }
  }
  // A fresh controller at an 800 kbit/s estimate after two seconds of a
  // clean link (a full loss window); returns the estimate then.
  float RestartOnCleanLink() {
    TearDown();
    SetUp();
    Start();
    c()->est_fwd_bw = c()->target_rate = 100000.0f;
    for (int i = 0; i < 10; ++i) Run(Cycle{});
    return c()->est_fwd_bw;
  }
  // Runs until `pred` holds after a cycle (at most max cycles); the cycles run.
  int RunUntil(const Cycle& cy, int max, bool (*pred)(const Step&)) {
    for (int i = 1; i <= max; ++i)
      if (pred(Run(cy))) return i;
    return -1;
  }

  struct Sent {
    int64_t xseq;
    int64_t tx_ms;
  };
  cir_frame_zone_t* zone_ = nullptr;
  cir_rc_sender_base_t* sb_ = nullptr;
  int64_t t_ms_ = 1000;
  int64_t xseq_ = 1;
  uint16_t fbm_seq_ = 0;
  std::vector<Sent> pending_;
  std::vector<Step> steps_;
};

TEST_F(CcfsTest, StartValuesAndProbingWaitAndTimeout) {
  Start();
  EXPECT_EQ(6250.0f, c()->est_fwd_bw);
  EXPECT_EQ(6250.0f, c()->target_rate);
  EXPECT_EQ(CIR_CCFS_STATE_DEFAULT, c()->state);
  for (int i = 0; i < 100; ++i) Run(Cycle{});
  const int64_t first_tx = 1000 * kMs;
  int64_t probing_since = -1;
  bool probed = false;
  for (const Step& s : steps_) {
    ASSERT_TRUE(s.ran);
    if (s.res.state == CIR_CCFS_STATE_PROBING && s.state_before != CIR_CCFS_STATE_PROBING) {
      EXPECT_GT(s.now - first_tx, 4000 * kMs);
      probing_since = s.now;
      probed = true;
    }
    if (s.state_before == CIR_CCFS_STATE_PROBING && s.res.state == CIR_CCFS_STATE_PROBING) {
      EXPECT_LE(s.now - probing_since, 4000 * kMs + kIntvMs * kMs);
    }
  }
  EXPECT_TRUE(probed);
  // A clean link lets the target climb from its start.
  EXPECT_GT(c()->target_rate, 6250.0f * 1.5f);
}

TEST_F(CcfsTest, ThrottleHoldsAQuarterUntilTheQueueDrains) {
  Start();
  for (int i = 0; i < 10; ++i) Run(Cycle{});
  // From a settled 3.2 Mbit/s, so that a quarter of the estimate the losses
  // below leave stays above the minimum.
  c()->est_fwd_bw = c()->target_rate = 400000.0f;
  // The queue grows 30 ms per interval while a third of the packets is lost.
  int32_t qd = 0;
  bool throttled = false;
  for (int i = 0; i < 15 && !throttled; ++i) {
    qd += 30;
    const uint32_t n = static_cast<uint32_t>(c()->target_rate * kIntvMs / 1000 / kPktSize);
    Step s = Run(Cycle{qd, std::max<uint32_t>(1, n / 3)});
    throttled = s.res.state == CIR_CCFS_STATE_THROTTLED;
  }
  ASSERT_TRUE(throttled);
  const float saved = c()->saved_rate;
  EXPECT_EQ(saved, c()->est_fwd_bw);
  EXPECT_NEAR(saved * 0.25f, c()->target_rate, 1.0f);
  const float held = c()->target_rate;
  // A queue above the target delay that no longer grows keeps it throttled
  // at the same target.
  for (int i = 0; i < 5; ++i) {
    Step s = Run(Cycle{60});
    EXPECT_EQ(CIR_CCFS_STATE_THROTTLED, s.res.state);
    EXPECT_EQ(held, c()->target_rate);
  }
  Step s = Run(Cycle{});
  EXPECT_EQ(CIR_CCFS_STATE_DEFAULT, s.res.state);
  EXPECT_EQ(1, s.res.changed);
  EXPECT_EQ(saved, c()->target_rate);
}

// A link that delivers a third of what is sent (a start or a narrowing far
// above it) pulls the estimate half-way to the measured rate every cycle
// once the loss window holds a tenth lost; one packet lost a cycle, or one
// cycle of heavy loss in a clean window (a burst, or jitter moving packets
// between reports), keeps the usual weight: at most a tenth a cycle.
TEST_F(CcfsTest, OverrunLinkPullsTheEstimateDownFast) {
  struct Case {
    const char* name;
    int cycles;
    bool two_thirds;     // lost: two thirds of each cycle's packets, else one
    float most, least;   // bounds of the estimate after them, of the start
  } cases[] = {{"two thirds lost for five cycles", 5, true, 0.0f, 0.4f},
               {"one packet lost for four cycles", 4, false, 0.9f, 1.0f},
               {"two thirds lost in one cycle", 1, true, 0.9f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const float start = RestartOnCleanLink();
    for (int i = 0; i < k.cycles; ++i) {
      const uint32_t n = static_cast<uint32_t>(c()->target_rate * kIntvMs / 1000 / kPktSize);
      const Step s = Run(Cycle{0, k.two_thirds ? n * 2 / 3 : 1});
      EXPECT_LT(s.est_after, s.est_before) << "cycle " << i;
    }
    EXPECT_GE(c()->est_fwd_bw, start * k.most);
    EXPECT_LE(c()->est_fwd_bw, start * k.least);
  }
}

// A sender well under the estimate (an encoder under its rate, a paused
// stream) receives less than the estimate back: that lowers the estimate
// only where the link shows it is full (a loss in the cycle, a queue at its
// target delay). A link with room keeps its estimate. A sender near the
// estimate follows what arrives, as before.
TEST_F(CcfsTest, AppLimitedSenderKeepsTheEstimateOfALinkWithRoom) {
  struct Case {
    const char* name;
    Cycle cycle;
    float least, most;  // bounds of the estimate after 3 s, of the start
  } const cases[] = {
      {"clean link, a third of the target sent", {0, 0, 1, 0.35}, 0.99f, 1.01f},
      {"queue at its target delay", {60, 0, 1, 0.35}, 0.0f, 0.8f},
      {"a packet lost each cycle", {0, 1, 1, 0.35}, 0.0f, 0.8f},
      {"clean link, nine tenths of the target sent", {0, 0, 1, 0.9}, 0.0f, 0.95f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const float start = RestartOnCleanLink();
    for (int i = 0; i < 15; ++i) Run(k.cycle);
    EXPECT_GE(c()->est_fwd_bw, start * k.least);
    EXPECT_LE(c()->est_fwd_bw, start * k.most);
  }
}

TEST_F(CcfsTest, CompetingRulesAndMinimumTime) {
  Start();
  for (int i = 0; i < 10; ++i) Run(Cycle{});
  // A slowly growing queue without loss: competing cross traffic.
  int32_t qd = 40;
  bool competing = false;
  for (int i = 0; i < 40 && !competing; ++i) {
    qd += 10;
    competing = Run(Cycle{qd}).res.state == CIR_CCFS_STATE_COMPETING;
  }
  ASSERT_TRUE(competing);
  EXPECT_EQ(100, c()->target_qdelay);
  // Inside COMPETING: lossy cycles, a full queue with unreported packets
  // (an estimate rise that must be taken back), then a drained queue.
  for (int i = 0; i < 6; ++i) Run(Cycle{qd, 2});
  for (int i = 0; i < 6; ++i) Run(Cycle{150, 0, 3, 2.0});
  for (int i = 0; i < 40; ++i) Run(Cycle{});
  bool left = false;
  for (const Step& s : steps_) {
    if (s.state_before != CIR_CCFS_STATE_COMPETING) continue;
    if (s.res.state == CIR_CCFS_STATE_COMPETING) {
      if (s.est_after > s.est_before) {
        EXPECT_LT(s.res.qdelay_ms, 150) << "rise kept at a full queue";
      }
    }
    if (s.res.state == CIR_CCFS_STATE_DEFAULT) {
      EXPECT_GT(s.now - s.compete_time_before, 4000 * kMs);
      left = true;
    }
  }
  EXPECT_TRUE(left);
  EXPECT_EQ(50, c()->target_qdelay);
}

// In COMPETING a cycle with a lost packet never raises the estimate, and a
// raise at a queue-delay fraction of 1.5 or more is taken back.
TEST_F(CcfsTest, CompetingEstimateRisesOnlyWithoutLossBelowFullQueue) {
  struct Case {
    uint32_t lost;
    int32_t qd;
    bool may_rise;
  };
  const Case cases[] = {{0, 120, true}, {1, 120, false}, {0, 150, false}, {0, 200, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "lost " << k.lost << " qd " << k.qd);
    cir_rc_sender_base_stop(sb_);
    fbm_seq_ = 0;
    pending_.clear();
    Start();
    for (int i = 0; i < 3; ++i) Run(Cycle{});
    // Force the state and a low estimate so that the receive rate is a rise candidate.
    c()->state = CIR_CCFS_STATE_COMPETING;
    c()->target_qdelay = 100;
    c()->compete_time = t_ms_ * kMs;
    c()->target_rate = 60000.0f;
    c()->est_fwd_bw = 30000.0f;
    // A report that leaves packets unreported: txed > sent-and-received.
    Step s = Run(Cycle{k.qd, k.lost, 4, 1.0});
    ASSERT_TRUE(s.ran);
    if (k.may_rise)
      EXPECT_GT(s.est_after, s.est_before);
    else
      EXPECT_LE(s.est_after, s.est_before);
  }
}

TEST_F(CcfsTest, UnreadParametersChangeNothing) {
  std::vector<std::vector<uint32_t>> traces;
  for (int variant = 0; variant < 2; ++variant) {
    cir_rc_sender_base_stop(sb_);
    fbm_seq_ = 0;
    pending_.clear();
    xseq_ = 1;
    t_ms_ = 1000;
    cir_ccfs_param_t p;
    cir_ccfs_param_set_default(&p);
    p.kCcfsDfltFbIntvMs = kIntvMs;
    if (variant) {
      p.kCcfsCompBrCtrlIncrRate = 3.0f;
      p.kCcfsCompBrCtrlDecrRate = 0.1f;
    }
    Start(&p);
    std::vector<uint32_t> trace;
    for (int i = 0; i < 120; ++i) {
      const int32_t qd = (i / 20) % 2 ? 40 + 10 * (i % 20) : 0;
      Step s = Run(Cycle{qd, static_cast<uint32_t>(i % 7 == 0)});
      trace.insert(trace.end(), {s.res.state, s.res.target_bps, s.res.est_bps});
    }
    traces.push_back(trace);
  }
  EXPECT_EQ(traces[0], traces[1]);
}

TEST_F(CcfsTest, DefaultsStatusAndInvalidCycles) {
  cir_ccfs_param_t p;
  cir_ccfs_param_set_default(&p);
  const struct {
    float value;
    uint32_t bits;
  } floats[] = {{p.kCcfsTrigStopProbQDFractMin, 0x400CCCCD}, {p.kCcfsTrigStopProbBrFractMax, 0x3F666667},
                {p.kCcfsCompBrCtrlIncrRate, 0x3F828F5C},     {p.kCcfsCompBrCtrlDecrRate, 0x3F733333},
                {p.kCcfsFwdBwdEstMAFactor, 0x3F666666},      {p.kCcfsTrigThroQDFractMin, 0x400CCCCD},
                {p.kCcfsRapidQIncrQDelayMAFactor, 0x3F666666}, {p.kCcfsNormalQIncrQDelayMAFactor, 0x3E19999A},
                {p.kCcfsTrigProbLossRatioMax, 0x3CA3D70A},   {p.kCcfsEstFwdBwAcceptFactor, 0x3FA66666},
                {p.kCcfsDfltEstBwIncrRate, 0x3F866666},      {p.kCcfsDfltEstBwDecrRate, 0x3F733333},
                {p.kCcfsDfltBrCtrlIncrRate, 0x3F80A3D7},     {p.kCcfsDfltBrCtrlDecrRate, 0x3F7AE148},
                {p.kCcfsDfltBrCtrlQDFractHi, 0x3F866666}};
  for (const auto& f : floats) {
    uint32_t bits;
    memcpy(&bits, &f.value, 4);
    EXPECT_EQ(f.bits, bits);
  }
  EXPECT_EQ(100u, p.kCcfsDfltFbIntvMs);
  EXPECT_EQ(6000u, p.kCcfsBaseDelayUpdateTimeMs);
  EXPECT_STREQ("undef-ctrl-send", cir_ccfs_ctrl_send_name(7));
  EXPECT_STREQ("RESOLVE_THROTTLE", cir_ccfs_ctrl_send_name(6));
  EXPECT_STREQ("undef-state", cir_ccfs_state_name(4));

  Start();
  // A report in which nothing arrived is no cycle.
  Step s = Run(Cycle{0, 1000});
  EXPECT_FALSE(s.ran);
  EXPECT_EQ(0, s.res.changed);
  EXPECT_EQ(50000u, s.res.target_bps);
  s = Run(Cycle{});
  ASSERT_TRUE(s.ran);
  cir_stat_t* st = cir_stat_create(nullptr, "st", sizeof(cir_ccfs_stat_t));
  cir_rc_sender_base_get_stat(sb_, st);
  ASSERT_EQ(sizeof(cir_ccfs_stat_t), st->size);
  cir_ccfs_stat_t rec;
  memcpy(&rec, st->data, sizeof(rec));
  EXPECT_STREQ("DEFAULT", rec.status);
  EXPECT_EQ(2u, rec.fbm_seq);
  EXPECT_EQ(c()->target_rate * 8.0f, rec.target_bps);
  cir_stat_release(st);
  cir_stat_t* small = cir_stat_create(nullptr, "st", sizeof(cir_ccfs_stat_t) - 1);
  cir_rc_sender_base_get_stat(sb_, small);
  EXPECT_EQ(0u, small->size);
  cir_stat_release(small);
  // A stop leaves both rates at 0 until the next start.
  cir_rc_sender_base_stop(sb_);
  EXPECT_EQ(0.0f, c()->target_rate);
  EXPECT_EQ(0.0f, c()->est_fwd_bw);
}

}  // namespace
