// Voice-quality statistics and the automatic echo-canceller adjuster, fed
// with records made here; the canceller's intensity calls go to the
// stand-ins of cir_flow_vqe_test_wraps.h. The finalised dB values are
// checked against numpy.
#include "media/flows/cir_vqe_stat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/flows/cir_vqe_stat_int.h"
#include "media/flows/tests/cir_flow_vqe_test_wraps.h"
#include "media/util/cir_audio_util_level.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using flowtest::S;

enum Kind { kNoise, kNear, kEcho };

float P(float db) { return static_cast<float>(cir_audio_util_db_to_power(db, CIR_AUDIO_SAMPLE_TYPE_FLOATS16)); }
float Db(double power) { return cir_audio_util_power_to_db(power, CIR_AUDIO_SAMPLE_TYPE_FLOATS16); }

cir_vqe_frame_info_t Rec(Kind kind, float in_power, float out_power, int32_t metrics_valid = 1, int32_t clip = 0,
                         int32_t delay = 0) {
  cir_vqe_frame_info_t r{};
  r.ext_id = CIR_FRAME_EXT_ID_VQE;
  r.ext_one = 1;
  r.clip_cnt = clip;
  r.input_power = in_power;
  r.output_power = out_power;
  r.voice = kind == kNear ? 1 : 0;
  r.echo = kind == kEcho ? 1 : 0;
  r.aec_level2 = 1000.0;  // far-end output level
  r.aec_level3 = 2000.0;  // residual echo
  r.aec_level4 = 3000.0;  // return echo
  r.aec_level5 = 11.0;    // ERL
  r.aec_level6 = 12.0;    // ERLE
  r.aec_level7 = 13.0;    // NLP
  r.aec_metric_word1 = metrics_valid;
  r.aec_delay_ms = delay;
  return r;
}

class StatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    S() = flowtest::Script{};
    stat_ = cir_vqe_stat_create(true);
    ASSERT_NE(nullptr, stat_);
  }
  void TearDown() override { cir_vqe_stat_release(stat_); }

  void Feed(const cir_vqe_frame_info_t& r, int n = 1) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(cir_vqe_stat_update(stat_, &r));
      if (adj_on_) {
        cir_vqe_adj_update(&adj_, stat_);
        float v = 0;
        if (cir_vqe_adj_get_media_volume(&adj_, &v)) volumes_.push_back({block_, v});
      }
      ++block_;
    }
  }
  void Warm() { Feed(Rec(kNoise, P(-50), P(-60)), CIR_VQE_STAT_WARMUP_BLOCKS); }
  // One 50-block period: echo blocks, then near-end blocks, then noise.
  void Period(int echo, int near_end, float in_power, float out_power, int32_t metrics_valid = 1) {
    Feed(Rec(kEcho, in_power, out_power, metrics_valid), echo);
    Feed(Rec(kNear, in_power, out_power, metrics_valid), near_end);
    Feed(Rec(kNoise, in_power, out_power, metrics_valid), 50 - echo - near_end);
  }
  cir_vqe_stat_t Get() {
    cir_vqe_stat_t st;
    memset(&st, 0x5a, sizeof(st));
    EXPECT_TRUE(cir_vqe_stat_get(stat_, &st));
    return st;
  }
  cir_vqe_stat_t Raw() { return stat_->stat; }

  cir_vqe_stat_obj_t* stat_ = nullptr;
  cir_vqe_adj_t adj_{};
  bool adj_on_ = false;
  int block_ = 0;
  struct Report {
    int block;
    float volume;
  };
  std::vector<Report> volumes_;
  int dummy_aec_ = 0;
  cir_module_t* aec() { return reinterpret_cast<cir_module_t*>(&dummy_aec_); }
};

TEST_F(StatTest, WarmUpBlocksChangeOnlyTheFrameCount) {
  Feed(Rec(kEcho, P(-10), P(-20), 1, 16, 80), CIR_VQE_STAT_WARMUP_BLOCKS);
  cir_vqe_stat_t expect{};
  expect.frame_count = CIR_VQE_STAT_WARMUP_BLOCKS;
  cir_vqe_stat_t raw = Raw();
  EXPECT_EQ(0, memcmp(&expect, &raw, sizeof(expect)));
  EXPECT_EQ(0u, stat_->echo_blocks);
  Feed(Rec(kEcho, P(-10), P(-20), 1, 16, 80));
  EXPECT_EQ(1u, Raw().sys_delay.count);
  EXPECT_FLOAT_EQ(80.f, Raw().sys_delay.last);
}

// What one period after the warm-up leaves in the echo and near-end records.
TEST_F(StatTest, PeriodClassification) {
  struct Case {
    const char* name;
    int echo, near_end;
    int32_t metrics_valid;
    uint32_t echo_levels, near_levels;
  } cases[] = {
      {"10 echo and 1 near-end block", 10, 1, 1, 0, 0},
      {"40 echo blocks, metrics not valid", 40, 0, 0, 0, 0},
      {"40 echo blocks", 40, 0, 1, 1, 0},
      {"10 echo blocks", 10, 0, 1, 1, 0},
      {"9 echo blocks", 9, 0, 1, 0, 0},
      {"10 near-end blocks", 0, 10, 0, 0, 1},
      {"10 near-end and 1 echo block", 1, 10, 1, 0, 0},
      {"9 near-end blocks", 0, 9, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cir_vqe_stat_enable(stat_, true);
    Warm();
    Period(c.echo, c.near_end, P(-20), P(-40), c.metrics_valid);
    const cir_vqe_stat_t st = Raw();
    EXPECT_EQ(c.echo_levels, st.echo_in_level.count);
    EXPECT_EQ(c.echo_levels, st.echo_out_level.count);
    for (const osm_math_stdbl_t* r :
         {&st.res_echo_level, &st.ret_echo_level, &st.far_out_level, &st.erl, &st.erle, &st.nlp})
      EXPECT_EQ(c.echo_levels, r->count);
    EXPECT_EQ(c.near_levels, st.near_in_level.count);
    EXPECT_EQ(c.near_levels, st.near_out_level.count);
    EXPECT_EQ(static_cast<uint32_t>(50 - c.echo - c.near_end), st.noise_in_level.count);
    EXPECT_EQ(static_cast<uint32_t>(c.echo), st.sys_delay.count);
    EXPECT_FLOAT_EQ(c.echo / 50.f, stat_->echo_ratio);
    EXPECT_FLOAT_EQ(c.near_end / 50.f, stat_->near_ratio);
    EXPECT_EQ(0u, stat_->echo_blocks);
    EXPECT_EQ(0u, stat_->near_blocks);
  }
}

TEST_F(StatTest, EchoPeriodTakesTheMeansBackToItsBlocksAndTheCancellerLevels) {
  Warm();
  // 20 echo blocks at 4000, 30 noise blocks at 1000: the period mean times
  // 50 / 20 is the echo blocks' mean.
  Feed(Rec(kEcho, 4000.f, 400.f), 20);
  Feed(Rec(kNoise, 1000.f, 100.f), 30);
  const cir_vqe_stat_t st = Raw();
  ASSERT_EQ(1u, st.echo_in_level.count);
  EXPECT_NEAR((20 * 4000.0 + 30 * 1000.0) / 20, st.echo_in_level.last, 0.01);
  EXPECT_NEAR((20 * 400.0 + 30 * 100.0) / 20, st.echo_out_level.last, 0.001);
  EXPECT_EQ(1000.0, st.far_out_level.last);
  EXPECT_EQ(2000.0, st.res_echo_level.last);
  EXPECT_EQ(3000.0, st.ret_echo_level.last);
  EXPECT_EQ(11.0, st.erl.last);
  EXPECT_EQ(12.0, st.erle.last);
  EXPECT_EQ(13.0, st.nlp.last);
  // A silent period is raised to the power floor.
  Feed(Rec(kEcho, 0.f, 0.f), 50);
  EXPECT_FLOAT_EQ(kCirVqeStatPowerFloor, static_cast<float>(Raw().echo_in_level.last));
}

TEST_F(StatTest, SixteenClippedSamplesAreTenPercent) {
  Warm();
  Feed(Rec(kNear, P(-20), P(-20), 1, 16));
  Feed(Rec(kEcho, P(-20), P(-20), 1, 16, 42));
  const cir_vqe_stat_t st = Raw();
  EXPECT_EQ(10.f, st.near_clipping_ratio.last);
  EXPECT_EQ(10.f, st.echo_clipping_ratio.last);
  EXPECT_EQ(42.f, st.sys_delay.last);
}

TEST_F(StatTest, NoiseAveragesStartAtThePowerFloor) {
  EXPECT_FLOAT_EQ(kCirVqeStatPowerFloor, stat_->noise_in_ema);
  Warm();
  Feed(Rec(kNoise, 1000.f, 500.f));
  EXPECT_FLOAT_EQ(0.99f * kCirVqeStatPowerFloor + 0.01f * 1000.f, stat_->noise_in_ema);
  EXPECT_FLOAT_EQ(0.99f * kCirVqeStatPowerFloor + 0.01f * 500.f, stat_->noise_out_ema);
}

TEST_F(StatTest, DisabledStatisticsGiveAnAllZeroRecord) {
  Warm();
  Period(40, 0, P(-20), P(-30));
  cir_vqe_stat_enable(stat_, false);
  Warm();
  Period(40, 0, P(-20), P(-30));
  const cir_vqe_stat_t st = Get();
  const cir_vqe_stat_t zero{};
  EXPECT_EQ(0, memcmp(&zero, &st, sizeof(st)));
  EXPECT_EQ(0u, cir_vqe_stat_get_frame_count(stat_));
}

// The finalised record of a synthetic series against numpy: the period
// means in single precision, the running records with their single-precision
// mean and product summed in double, then dB.
TEST_F(StatTest, FinalisedLevelsMatchNumpy) {
  std::mt19937 rng(56);
  std::uniform_real_distribution<float> db(-70.f, -5.f);
  Warm();
  std::ostringstream in;
  const int periods = 8;
  for (int k = 0; k < periods; ++k) {
    const int near_end = 10 + 5 * k;
    for (int b = 0; b < 50; ++b) {
      const Kind kind = b < near_end ? kNear : kNoise;
      const float pin = P(db(rng));
      const float pout = P(db(rng));
      Feed(Rec(kind, pin, pout));
      in << (kind == kNear ? 1 : 0) << " " << cir_test::Bits(pin) << " " << cir_test::Bits(pout) << "\n";
    }
  }
  const std::string script = R"PY(
F = np.float32
floor = F(2.1379621e-4)
def welford(xs):
    mean, n, s, lo, hi = F(0), 0, 0.0, None, None
    for x in xs:
        n += 1
        lo = x if lo is None else min(lo, x)
        hi = x if hi is None else max(hi, x)
        xf = F(x)
        d = F(xf - mean)
        mean = F(mean + F(d / F(n)))
        s += float(F(F(xf - mean) * d))
    return mean, n, s, lo, hi
def db(p):
    p = float(p) * 2.0 ** -30
    return float(F(-127.0)) if p < float(F(2e-13)) else float(F(10.0 * np.log10(p)))
def final(rec):
    mean, n, s, lo, hi = rec
    sd = np.sqrt(s / n)
    s2 = (10.0 * np.log10(sd)) ** 2 * n if sd > 0 else 0.0
    return [db(lo), db(hi), db(mean), s2, n]
rows = [l.split() for l in lines if l.strip()]
near_in, near_out, noise_in, noise_out = [], [], [], []
for k in range(0, len(rows), 50):
    block = rows[k:k + 50]
    sin, sout, near = F(0), F(0), 0
    for kind, pin, pout in block:
        pin = np.array([int(pin)], dtype=np.uint32).view(np.float32)[0]
        pout = np.array([int(pout)], dtype=np.uint32).view(np.float32)[0]
        sin = F(sin + pin)
        sout = F(sout + pout)
        if kind == '1':
            near += 1
        else:
            noise_in.append(float(pin))
            noise_out.append(float(pout))
    ain, aout = F(sin / F(50)), F(sout / F(50))
    near_in.append(float(max(F(F(ain * F(50)) / F(near)), floor)))
    near_out.append(float(max(F(F(aout * F(50)) / F(near)), floor)))
for xs in (near_in, near_out, noise_in, noise_out):
    print(' '.join(repr(v) for v in final(welford(xs))))
)PY";
  const auto lines = cir_test::RunPy("vqe_stat_final", script, in.str());
  ASSERT_EQ(4u, lines.size());
  const cir_vqe_stat_t st = Get();
  const osm_math_stdbl_t* got[] = {&st.near_in_level, &st.near_out_level, &st.noise_in_level, &st.noise_out_level};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::istringstream l(lines[static_cast<size_t>(i)]);
    double lo, hi, mean, sum, n;
    l >> lo >> hi >> mean >> sum >> n;
    EXPECT_EQ(static_cast<uint32_t>(n), got[i]->count);
    EXPECT_NEAR(lo, got[i]->min, 1e-4);
    EXPECT_NEAR(hi, got[i]->max, 1e-4);
    EXPECT_NEAR(mean, got[i]->mean, 1e-4);
    EXPECT_NEAR(std::sqrt(sum / n), std::sqrt(got[i]->sum / got[i]->count), 1e-4);
  }
  EXPECT_EQ(static_cast<uint32_t>(periods), st.near_in_level.count);
  // The raw records stay powers; only the copy is in dB.
  EXPECT_GT(Raw().near_in_level.max, 1000.0);
}

TEST_F(StatTest, ConstantSeriesKeepsADeviationOfZero) {
  Warm();
  for (int k = 0; k < 3; ++k) Period(0, 50, 1e6f, 1e5f);
  const cir_vqe_stat_t st = Get();
  ASSERT_EQ(3u, st.near_in_level.count);
  EXPECT_EQ(0.0, st.near_in_level.sum);
  EXPECT_NEAR(Db(1e6), st.near_in_level.mean, 1e-4);
  const cir_vqe_stat_t empty = Get();
  EXPECT_EQ(0u, empty.echo_in_level.count);
  EXPECT_EQ(0.0, empty.echo_in_level.min);
}

TEST_F(StatTest, PrintListsRecordsThatHaveValues) {
  LogCapture log(4);
  Warm();
  Period(0, 20, P(-20), P(-25));
  cir_vqe_stat_print(stat_);
  std::string text;
  for (const auto& l : log.Entries())
    if (l.tag == "VQE_STAT" && l.text.rfind("VQE Stat", 0) == 0) text = l.text;
  ASSERT_FALSE(text.empty());
  EXPECT_NE(std::string::npos, text.find("      near_in_level( dB)["));
  EXPECT_NE(std::string::npos, text.find("near_clipping_ratio(cnt)[0.00~0.00(m=0.000,s=0.000,cnt=20)]"));
  EXPECT_EQ(std::string::npos, text.find("echo_in_level"));
  EXPECT_EQ(std::string::npos, text.find("sys_delay"));
}

// ---- adjuster ------------------------------------------------------------------------

class AdjTest : public StatTest {
 protected:
  void SetUp() override {
    StatTest::SetUp();
    cir_vqe_adj_init(&adj_, aec());
    cir_vqe_adj_enable_auto_aec(&adj_, true);
    adj_on_ = true;
  }
};

TEST_F(AdjTest, DisabledAdjusterDoesNothing) {
  cir_vqe_adj_init(&adj_, aec());
  EXPECT_EQ(0, adj_.enabled);
  Warm();
  for (int k = 0; k < 5; ++k) Period(50, 0, P(-5), P(-40));
  EXPECT_FALSE(cir_vqe_adj_update(&adj_, stat_));
  EXPECT_TRUE(volumes_.empty());
  EXPECT_TRUE(S().intensity_set.empty());
  EXPECT_FLOAT_EQ(static_cast<float>(cir_audio_util_db_to_power(-30.f, CIR_AUDIO_SAMPLE_TYPE_FLOATS16)), adj_.ma_eil);
}

TEST_F(AdjTest, LoudEchoLowersTheMediaLevelToMinusSixThenItRecovers) {
  S().intensity = 6;
  Warm();
  const int echo_periods = 14;
  for (int k = 0; k < echo_periods; ++k) Period(50, 0, P(-10), P(-60));
  const int echo_end = block_;
  ASSERT_FALSE(volumes_.empty());
  float prev_db = 0.f;
  for (const Report& r : volumes_) {
    const float level = (r.volume - 1.f) * 90.309f;
    EXPECT_GE(level, prev_db - 1.f - 1e-4f) << "block " << r.block;  // at most 1 dB per echo period
    EXPECT_GE(level, -6.f - 1e-4f);
    prev_db = level;
  }
  EXPECT_NEAR(0.9336, volumes_.back().volume, 1e-4);
  EXPECT_NEAR(-6.f / 90.309f + 1.f, volumes_.back().volume, 1e-6);
  EXPECT_FLOAT_EQ(-6.f, adj_.media_level_db);

  // No echo any more: 0.1 dB back every 200 blocks.
  volumes_.clear();
  Feed(Rec(kNoise, P(-50), P(-60)), 2000);
  ASSERT_GE(volumes_.size(), 9u);
  for (size_t i = 0; i < volumes_.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(200, volumes_[i].block - volumes_[i - 1].block);
    }
    const float expect = -6.f + 0.1f * static_cast<float>(i + 1);
    EXPECT_NEAR(expect / 90.309f + 1.f, volumes_[i].volume, 1e-5) << i;
  }
  EXPECT_GT(volumes_.front().block, echo_end - 1);
}

// The intensity moves by one per echo period with the echo output level.
TEST_F(AdjTest, EchoOutputLevelSteersTheIntensity) {
  struct Case {
    const char* name;
    float echo_out_db;
    int32_t start;
    std::vector<int32_t> expect;
  } cases[] = {
      {"-55 dB raises it up to 6", -55.f, 2, {3, 4, 5, 6}},
      {"-70 dB lowers it down to the floor 0", -70.f, 3, {2, 1, 0}},
      {"-60 dB leaves it", -60.f, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S() = flowtest::Script{};
    S().intensity = c.start;
    cir_vqe_stat_enable(stat_, true);
    cir_vqe_adj_enable_auto_aec(&adj_, true);
    Warm();
    for (int k = 0; k < 8; ++k) Period(50, 0, P(-40), P(c.echo_out_db));
    EXPECT_EQ(c.expect, S().intensity_set);
    EXPECT_EQ(0, adj_.min_intensity);
  }
}

// The floor follows the louder of the last echo input and its average.
TEST_F(AdjTest, IntensityFloorFollowsTheEchoInput) {
  struct Case {
    float eil_db;
    int32_t floor;
  } cases[] = {{-14.f, 6}, {-16.5f, 5}, {-19.5f, 4}, {-22.5f, 3}, {-25.5f, 2}, {-28.5f, 1}, {-31.f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.eil_db);
    S() = flowtest::Script{};
    S().intensity = 0;
    cir_vqe_stat_enable(stat_, true);
    cir_vqe_adj_enable_auto_aec(&adj_, true);
    Warm();
    Period(50, 0, P(c.eil_db), P(-60));
    EXPECT_EQ(c.floor, adj_.min_intensity);
    if (c.floor)
      EXPECT_EQ(std::vector<int32_t>{c.floor}, S().intensity_set);
    else
      EXPECT_TRUE(S().intensity_set.empty());
  }
}

TEST_F(AdjTest, FloorFallsEveryTenSecondsWithoutEnoughEcho) {
  S().intensity = 0;
  Warm();
  Period(50, 0, P(-16.5f), P(-60));  // floor 5
  ASSERT_EQ(std::vector<int32_t>{5}, S().intensity_set);
  Feed(Rec(kNoise, P(-50), P(-60)), 2001);
  EXPECT_EQ((std::vector<int32_t>{5, 4, 3}), S().intensity_set);
  EXPECT_EQ(3, adj_.min_intensity);
}

TEST_F(AdjTest, EnablingRestartsTheAdjuster) {
  Warm();
  for (int k = 0; k < 4; ++k) Period(50, 0, P(-10), P(-60));
  ASSERT_LT(adj_.media_level_db, 0.f);
  cir_vqe_adj_enable_auto_aec(&adj_, true);
  EXPECT_EQ(0.f, adj_.media_level_db);
  EXPECT_EQ(0, adj_.min_intensity);
  EXPECT_EQ(0u, adj_.last_echo_count);
  EXPECT_EQ(0u, adj_.frame_count);
  EXPECT_EQ(0.f, adj_.ma_eol);
  float v = 0;
  EXPECT_FALSE(cir_vqe_adj_get_media_volume(&adj_, &v));
  EXPECT_EQ(aec(), adj_.aec);
}

}  // namespace
