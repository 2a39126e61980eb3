// The audio stream's controls: the queue of controls waiting for STARTED,
// DTX, packet time, VSD, high priority, periodic and requested
// retransmission and the rate-control interface of the send stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/tests/mrl_stream_audio_fixture.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// Drives the control functions of audio streams and checks what reached the media-engine double,
// which records each control as an id with a list of 64-bit slots. A test creates a stream through
// the fixture, calls a control, and then compares the recorded controls, the captured log lines or
// the completion results. Fractions travel in a slot as the bit pattern of a double, so they are
// decoded before they are compared. Controls from earlier steps stay in the record, so checks
// count from a baseline or look at the last entries. Where a control finishes on the work queue,
// the test drains or waits first.
double AsDouble(uint64_t slot) {
  double d;
  // Copies the bits rather than converting the integer: 0.25 is stored as 0x3FD0000000000000, and
  // a cast would turn that into about 4.6e18.
  memcpy(&d, &slot, sizeof d);
  return d;
}

class AudioCtrlTest : public AudioFixture {
 protected:
  // The loss is a fraction while the thresholds given to Peri are percentages: 0.06 lies above a
  // threshold of 5. Callers read the recorded controls right afterwards without draining, so they
  // depend on the effect being complete when this returns.
  static void SetLoss(mrl_stream_t* s, double loss) {
    auto fn = reinterpret_cast<mrl_stream_rc_set_loss_fn>(mrl_stream_get_rc_iface(s)->fn[MRL_STREAM_RC_SET_LOSS]);
    fn(s, loss);
  }
  static uint32_t Update(mrl_stream_t* s, mrl_stream_rc_target_update_t* out) {
    auto fn = reinterpret_cast<mrl_stream_rc_update_fn>(mrl_stream_get_rc_iface(s)->fn[MRL_STREAM_RC_UPDATE]);
    return fn(s, 0, 500, out);
  }
  static mrl_audio_peri_retx_attr_t Peri(std::vector<uint32_t> thre, uint8_t enable = 1) {
    mrl_audio_peri_retx_attr_t a{};
    a.enable = enable;
    a.intv_ms = 60;
    a.thre_cnt = static_cast<uint32_t>(thre.size());
    for (size_t i = 0; i < thre.size() && i < MRL_AUDIO_PERI_RETX_MAX_THRE; ++i) a.loss_thre[i] = thre[i];
    return a;
  }
  // The periodic count the media engine was last told (0 when switched off).
  uint32_t EngineCount(mrl_stream_t* s) {
    uint32_t cnt = 0;
    for (const MrlCirCtrl& k : mrl_cir_double_ctrls(s->cstrm)) {
      // Later controls override earlier ones, so the loop has to run to the end in recorded order:
      // {60, 1} under 0x10010 followed by 0x10011 yields 0. The size check keeps slots[1] in range
      // for an 0x10010 of another shape.
      if (k.id == 0x10010 && k.slots.size() == 2) cnt = static_cast<uint32_t>(k.slots[1]);
      if (k.id == 0x10011) cnt = 0;
    }
    return cnt;
  }
};

TEST_F(AudioCtrlTest, PeriodicRetransmissionCountMovesWithAMargin) {
  struct Case {
    const char* name;
    std::vector<uint32_t> thre;
    std::vector<double> losses;
    uint32_t want;
  };
  // The rows with two losses depend on the count already reached. With thresholds 5, 10, 20, a
  // loss of 12% gives 2; 9.5% is below 10 yet keeps 2, whereas 8% is far enough below to give 1.
  // Upwards, 5.2% is not enough to pass 5 but 6% is.
  const Case cases[] = {
      {"6% rises to 1", {5, 10, 20}, {0.06}, 1},
      {"5.2% is inside the margin", {5, 10, 20}, {0.052}, 0},
      {"12% rises to 2", {5, 10, 20}, {0.12}, 2},
      {"from 2, 9.5% stays", {5, 10, 20}, {0.12, 0.095}, 2},
      {"from 2, 8% falls to 1", {5, 10, 20}, {0.12, 0.08}, 1},
      {"from 1, no loss falls to 0", {5, 10, 20}, {0.06, 0.0}, 0},
      {"a zero threshold is skipped", {5, 0, 20}, {0.12}, 1},
      {"above every threshold", {5, 10, 20}, {0.5}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_stream_t* tx = Started(MRL_DIR_SEND);
    ASSERT_NE(nullptr, tx);
    const mrl_audio_peri_retx_attr_t attr = Peri(c.thre);
    mrl_stream_audio_update_retx_rx_attr(tx, &attr);
    for (double l : c.losses) SetLoss(tx, l);
    EXPECT_EQ(c.want, EngineCount(tx));
    mrl_stream_rc_target_update_t up{};
    Update(tx, &up);
    EXPECT_EQ(c.want > 0, up.has_red);
  }
}

TEST_F(AudioCtrlTest, PeriodicRetransmissionSwitchesTheBlockFecAround) {
  // These two values come back as 0.03 and 0.01 below, so they are thousandths. Applied before the
  // stream is created, they are in place for anything it reads while opening.
  const char json[] = "{\"axlhi\": 30, \"axllo\": 10}";
  ASSERT_TRUE(mrl_config_apply_server_config(config_, json, sizeof json - 1));
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  const mrl_audio_peri_retx_attr_t attr = Peri({5, 10, 20});
  LogCapture cap;
  mrl_stream_audio_update_retx_rx_attr(tx, &attr);
  EXPECT_TRUE(cap.HasPart("update periodic retrans attr: enable=true, intv-ms=60, loss-thre=5,10,20,"));
  // Collects the two FEC thresholds in the order they were sent. Each switch sends a pair, so
  // entry at_open + 2 is the first value of the second switch.
  auto fec_thresholds = [&] {
    std::vector<std::pair<uint64_t, double>> out;
    for (const MrlCirCtrl& k : CtrlsOf(tx, 0x1003))
      if (k.slots.size() == 2 && (k.slots[0] == 0x10C2C || k.slots[0] == 0x10C2D))
        out.emplace_back(k.slots[0], AsDouble(k.slots[1]));
    return out;
  };
  const size_t at_open = fec_thresholds().size();
  SetLoss(tx, 0.06);
  EXPECT_TRUE(cap.HasPart("changed periodic retransmission count [loss:6.00] 0 -> 1"));
  EXPECT_TRUE(cap.HasPart("disable 2d-fec configuration"));
  auto got = fec_thresholds();
  ASSERT_EQ(at_open + 2, got.size());
  EXPECT_EQ(1.0, got[at_open].second);
  EXPECT_EQ(1.0, got[at_open + 1].second);
  const auto on = CtrlsOf(tx, 0x10010);
  ASSERT_EQ(1u, on.size());
  EXPECT_EQ((std::vector<uint64_t>{60, 1}), on[0].slots);
  SetLoss(tx, 0.0);
  EXPECT_TRUE(cap.HasPart("enable 2d-fec configuration"));
  got = fec_thresholds();
  ASSERT_EQ(at_open + 4, got.size());
  EXPECT_DOUBLE_EQ(0.03, got[at_open + 2].second);
  EXPECT_DOUBLE_EQ(0.01, got[at_open + 3].second);
  EXPECT_EQ(1u, CtrlsOf(tx, 0x10011).size());
  // Switching the attribute off reloads the thresholds and stops it.
  SetLoss(tx, 0.12);
  const mrl_audio_peri_retx_attr_t off = Peri({5, 10, 20}, 0);
  mrl_stream_audio_update_retx_rx_attr(tx, &off);
  EXPECT_EQ(0u, EngineCount(tx));
  // Four entries come from the first rise and fall, two more when 12% raises the count again, and
  // two when the attribute is switched off: 4 + 2 + 2 = 8.
  EXPECT_EQ(at_open + 8, fec_thresholds().size());
  // Periodic retransmission off: the loss ratio goes to the FEC control.
  SetLoss(tx, 0.25);
  const auto ratio = CtrlsOf(tx, 0x1003);
  ASSERT_FALSE(ratio.empty());
  // Only the last 0x1003 control is examined, since the threshold changes above used the same id
  // with other first slots; at() throws on a short list where [] would be undefined.
  EXPECT_EQ(0x10C2Bu, ratio.back().slots.at(0));
  EXPECT_DOUBLE_EQ(0.25, AsDouble(ratio.back().slots.at(1)));
}

TEST_F(AudioCtrlTest, MoreThanEightThresholdsAreCutToEight) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  mrl_audio_peri_retx_attr_t attr = Peri({1, 2, 3, 4, 5, 6, 7, 8});
  // Claims 12 thresholds where only 8 were filled in. The log line must list those 8, and a loss
  // of 50%, above them all, must stop at a count of 8.
  attr.thre_cnt = 12;
  LogCapture cap;
  mrl_stream_audio_update_retx_rx_attr(tx, &attr);
  EXPECT_TRUE(cap.HasPart("loss-thre=1,2,3,4,5,6,7,8,"));
  SetLoss(tx, 0.5);
  EXPECT_EQ(8u, EngineCount(tx));
}

TEST_F(AudioCtrlTest, RetransmissionRefusalsAndAssertions) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV, 1);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  const mrl_audio_peri_retx_attr_t peri = Peri({5});
  const mrl_audio_reqd_retx_attr_t reqd{1, 100};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* line;
  };
  const Case cases[] = {
      {"periodic on a receive stream", [&] { mrl_stream_audio_update_retx_rx_attr(rx, &peri); },
       "is not capable of setting retrans_attr"},
      {"requested on a send stream", [&] { mrl_stream_audio_update_retx_tx_attr(tx, &reqd); },
       "is not capable of setting retrans_attr"},
      {"null stream", [&] { mrl_stream_audio_update_retx_rx_attr(nullptr, &peri); }, "Invalid arg, stream="},
      {"loss ratio without thresholds", [&] {
         const mrl_audio_peri_retx_attr_t none = Peri({});
         mrl_stream_audio_update_retx_rx_attr(tx, &none);
         SetLoss(tx, 0.3);  // periodic on, no thresholds
       },
       "Invalid periodic retransmission attr, peri_loss_thre_cnt=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One capture per row: the first two rows expect the same text, so a shared capture would let
    // the second pass on the first one's line.
    LogCapture cap;
    c.call();
    EXPECT_TRUE(cap.HasPart(c.line));
  }
}

TEST_F(AudioCtrlTest, RateControlReportsMediaAndRedundancy) {
  struct Case {
    const char* name;
    std::vector<uint32_t> thre;  // periodic retransmission when not empty
    double loss;
    int32_t fec_active;
    float fec_ratio;
    int32_t ctrl_result;
    uint8_t want_active;
    uint32_t want_red;
  };
  // Redundancy is media times the ratio or the count: 24000 * 0.5 = 12000 for FEC and 24000 * 2 =
  // 48000 for a periodic count of 2. In the last row the periodic attribute is on with count 0,
  // and the engine's active FEC must not be reported in its place.
  const Case cases[] = {
      {"FEC inactive", {}, 0, 0, 0.0f, 0, 0, 0},
      {"FEC at half", {}, 0, 1, 0.5f, 0, 1, 12000},
      {"FEC query refused", {}, 0, 1, 0.5f, -100, 0, 0},
      {"periodic count 2", {5, 10, 20}, 0.12, 0, 0.0f, 0, 1, 48000},
      {"periodic count 0", {5, 10, 20}, 0.0, 1, 0.5f, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_stream_t* tx = Make(MRL_DIR_SEND);
    ASSERT_NE(nullptr, tx);
    ASSERT_TRUE(Open(tx, 32));
    ASSERT_TRUE(Start(tx));
    auto caps = reinterpret_cast<mrl_stream_rc_caps_fn>(mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_CAPS]);
    EXPECT_EQ(0u, caps(tx));
    if (!c.thre.empty()) {
      const mrl_audio_peri_retx_attr_t attr = Peri(c.thre);
      mrl_stream_audio_update_retx_rx_attr(tx, &attr);
      SetLoss(tx, c.loss);
    }
    // The answers are set only after opening, starting and the loss update, so a control result of
    // -100 meets the query made by Update and not the setup.
    mrl_cir_double_answers()->fec_active = c.fec_active;
    mrl_cir_double_answers()->fec_ratio = c.fec_ratio;
    mrl_cir_double_answers()->ctrl_result = c.ctrl_result;
    mrl_stream_rc_target_update_t up{};
    const uint32_t red = Update(tx, &up);
    // The double is shared by all rows, so the refusal is lifted before the next row opens and
    // starts its stream.
    mrl_cir_double_answers()->ctrl_result = 0;
    EXPECT_EQ(24000u, up.media_bps);
    EXPECT_EQ(24000u, up.max_bps);
    EXPECT_EQ(c.want_active, up.has_red);
    EXPECT_EQ(c.want_red, up.red_bps);
    EXPECT_EQ(c.want_red, red);
  }
}

TEST_F(AudioCtrlTest, RequestedRetransmissionFollowsTheRtt) {
  mrl_stream_t* rx = Started(MRL_DIR_RECV, 1);
  ASSERT_NE(nullptr, rx);
  mrl_stream_audio_t* a = _mrl_audio(rx);
  const mrl_audio_reqd_retx_attr_t attr{1, 200};
  LogCapture cap;
  mrl_stream_audio_update_retx_tx_attr(rx, &attr);
  EXPECT_TRUE(cap.HasPart("update requested retrans attr: enable=true, rtt-thre-ms=200"));
  ASSERT_EQ(1, a->reqd_retx_active.load());
  struct Step {
    uint32_t rtt;
    uint8_t paused;
    uint32_t ctrl;  // 0: nothing sent
  };
  // With a threshold of 200, an RTT of exactly 200 does not pause; 201 does. At 500 the stream is
  // already paused and nothing is sent again, and 150 resumes it. On a receive stream 0x10010
  // pauses and 0x1000F resumes, while on a send stream the same ids carry the periodic count and
  // the packet time.
  const Step steps[] = {{200, 0, 0}, {201, 1, 0x10010}, {500, 1, 0}, {150, 0, 0x1000F}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.rtt);
    const size_t on = CtrlsOf(rx, 0x1000F).size();
    const size_t off = CtrlsOf(rx, 0x10010).size();
    mrl_stream_update_rtt(rx, st.rtt);
    Drain();
    EXPECT_EQ(st.paused, a->reqd_retx_paused.load());
    EXPECT_EQ(on + (st.ctrl == 0x1000F ? 1 : 0), CtrlsOf(rx, 0x1000F).size());
    EXPECT_EQ(off + (st.ctrl == 0x10010 ? 1 : 0), CtrlsOf(rx, 0x10010).size());
  }
  // On a 2G network (no requested retransmission) the attribute leaves it
  // inactive and RTT updates change nothing.
  mrl_config_set_accnet(config_, MRL_NET_TYPE_2G);
  mrl_stream_audio_update_retx_tx_attr(rx, &attr);
  EXPECT_EQ(0, a->reqd_retx_active.load());
  const size_t total = mrl_cir_double_ctrls(rx->cstrm).size();
  mrl_stream_update_rtt(rx, 1000);
  Drain();
  EXPECT_EQ(total, mrl_cir_double_ctrls(rx->cstrm).size());
}

TEST_F(AudioCtrlTest, CallerThreadControls) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV, 1);
  mrl_stream_t* closed = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* line;
    mrl_stream_t* on;
    uint32_t ctrl;
    std::vector<uint64_t> slots;  // empty: no control sent
  };
  const Case cases[] = {
      {"DTX on", [&] { mrl_stream_audio_set_dtx(tx, true); }, "modify DTX(on)", tx, 0x1003, {0x10C26, 1}},
      {"DTX off", [&] { mrl_stream_audio_set_dtx(tx, false); }, "modify DTX(off)", tx, 0x1003, {0x10C26, 0}},
      {"DTX on a receive stream", [&] { mrl_stream_audio_set_dtx(rx, true); }, "is not capable of setting DTX", rx,
       0x1003, {}},
      {"DTX on a closed stream", [&] { mrl_stream_audio_set_dtx(closed, true); }, "Stream is closed, stream=",
       nullptr, 0, {}},
      {"packet time", [&] { mrl_stream_audio_set_ptime(tx, 40); }, "modify ptime (40)", tx, 0x1000F, {40}},
      {"packet time 0", [&] { mrl_stream_audio_set_ptime(tx, 0); }, "is not capable of setting ptime(0)", tx,
       0x1000F, {}},
      {"packet time of a receive stream", [&] { mrl_stream_audio_set_ptime(rx, 20); },
       "is not capable of setting ptime(20)", rx, 0x1000F, {}},
      {"VSD", [&] { mrl_stream_audio_enable_vsd(rx, true); }, "modify vsd (enable)", rx, 0x1009, {1, 1}},
      {"VSD off", [&] { mrl_stream_audio_enable_vsd(tx, false); }, "modify vsd (disable)", tx, 0x1009, {1, 0}},
      {"null stream", [&] { mrl_stream_audio_enable_vsd(nullptr, true); }, "Invalid arg, stream=", nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = c.on ? CtrlsOf(c.on, c.ctrl).size() : 0;
    LogCapture cap;
    c.call();
    EXPECT_TRUE(cap.HasPart(c.line));
    if (!c.on) continue;
    const auto got = CtrlsOf(c.on, c.ctrl);
    if (c.slots.empty()) {
      EXPECT_EQ(before, got.size());
    } else {
      ASSERT_EQ(before + 1, got.size());
      std::vector<uint64_t> slots = got.back().slots;
      // Only the low 32 bits of each slot are compared, so the upper half has no say in the result
      // for these integer controls.
      for (uint64_t& v : slots) v &= 0xFFFFFFFFu;
      EXPECT_EQ(c.slots, slots);
    }
  }
}

TEST_F(AudioCtrlTest, BitrateAndFecBypassSlots) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  tx->iface.set_target_bitrate(tx, 64);
  tx->iface.set_fec_bypass(tx, true);
  EXPECT_EQ(64u, tx->target_kbps);
  const auto sets = CtrlsOf(tx, 0x1003);
  // Keeps size() - 2 below from wrapping around when fewer than two controls were recorded.
  ASSERT_GE(sets.size(), 2u);
  // The setter takes kbit/s and the stream keeps that unit, while the engine control carries
  // bit/s: 64 becomes 64000.
  EXPECT_EQ((std::vector<uint64_t>{0x10C25, 64000}), sets[sets.size() - 2].slots);
  EXPECT_EQ((std::vector<uint64_t>{0x10C2F, 1}), sets.back().slots);
  EXPECT_EQ(nullptr, tx->iface.measure_rtt);
  mrl_stream_t* rx = Started(MRL_DIR_RECV, 1);
  ASSERT_NE(nullptr, rx);
  EXPECT_NE(nullptr, rx->iface.measure_rtt);
  EXPECT_EQ(nullptr, rx->iface.set_target_bitrate);
  rx->iface.measure_rtt(rx, true);  // the default period of 5 s
  rx->iface.measure_rtt(rx, false);
}

TEST_F(AudioCtrlTest, HighPriorityWaitsForStartedAndReportsTheEngine) {
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  ASSERT_TRUE(Open(tx));
  // Dies with the test body, before TearDown closes the streams, so every accepted request has to
  // be waited for here.
  AudioResults results;
  ASSERT_TRUE(mrl_stream_audio_set_high_priority(tx, true, AudioResults::On, &results));
  // Without this, an empty result could merely mean that the queue had not reached the request
  // yet.
  Drain();
  EXPECT_TRUE(results.Now().empty());
  ASSERT_TRUE(Start(tx));
  EXPECT_EQ((std::vector<int32_t>{0}), results.Wait(1));
  const auto calls = CallsOf(tx, "tx_set_high_prio_audio");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<int64_t>{1}), calls[0].args);
  // The refusal shows up only in the completion: the call still returns true because the request
  // was accepted, and the callback then gets 1. Results accumulate, hence {0, 1}.
  mrl_cir_double_answers()->audio_calls_refused = true;
  ASSERT_TRUE(mrl_stream_audio_set_high_priority(tx, false, AudioResults::On, &results));
  EXPECT_EQ((std::vector<int32_t>{0, 1}), results.Wait(2));
  mrl_cir_double_answers()->audio_calls_refused = false;
  mrl_stream_t* rx = Make(MRL_DIR_RECV, 1);
  LogCapture cap;
  EXPECT_FALSE(mrl_stream_audio_set_high_priority(rx, true, AudioResults::On, &results));
  EXPECT_TRUE(cap.HasPart("invalid arg, send_stream="));
  EXPECT_FALSE(mrl_stream_audio_set_high_priority(nullptr, true, AudioResults::On, &results));
}

}  // namespace
