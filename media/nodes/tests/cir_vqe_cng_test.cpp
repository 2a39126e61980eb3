// The comfort-noise generator and node: the table, the levels (checked with
// sox on dumps), the fade-in, the table position, and where the noise goes
// in each block form.
#include "media/nodes/cir_vqe_cng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "media/nodes/cir_node_cng_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::Info;
using nodetest::Payload;
using nodetest::Release;

TEST(CngTable, LevelAndColour) {
  const int16_t* t = cir_vqe_cng_table();
  double sum = 0, energy = 0, lag = 0;
  int lo = 0, hi = 0;
  for (int i = 0; i < CIR_VQE_CNG_TABLE_SIZE; ++i) {
    sum += t[i];
    energy += static_cast<double>(t[i]) * t[i];
    if (i) lag += static_cast<double>(t[i]) * t[i - 1];
    lo = std::min<int>(lo, t[i]);
    hi = std::max<int>(hi, t[i]);
  }
  const double n = CIR_VQE_CNG_TABLE_SIZE;
  const double mean = sum / n;
  const double rms = std::sqrt(energy / n);
  EXPECT_NEAR(2953.6, rms, 0.5);
  EXPECT_NEAR(-20.9, 20 * std::log10(rms / 32768.0), 0.05);
  EXPECT_LT(std::fabs(mean), 50.0);
  EXPECT_GT(lo, -16000);
  EXPECT_LT(hi, 16000);
  EXPECT_GT(hi, 10000);
  const double corr = (lag / (n - 1) - mean * mean) / (energy / n - mean * mean);
  EXPECT_NEAR(0.77, corr, 0.01);
  // Fixed: the same table every time.
  EXPECT_EQ(t, cir_vqe_cng_table());
}

TEST(CngGenerator, RefusesChannelsAndLevels) {
  LogCapture cap(3);
  cir_vqe_cng_t g{};
  EXPECT_EQ(-99, cir_vqe_cng_init(&g, 3, -50, 0));
  EXPECT_TRUE(cap.Has("cng_impl", "Failed to init cng, Invalid channel number(3), valid range(1 ~ 2)"));
  EXPECT_EQ(-99, cir_vqe_cng_init(&g, 0, -50, 0));
  EXPECT_EQ(-99, cir_vqe_cng_init(&g, 1, -29, 0));
  EXPECT_TRUE(cap.Has("cng_impl", "Failed to init cng, Invalid noise level(-29), valid range(-100 ~ -30)"));
  EXPECT_EQ(-99, cir_vqe_cng_init(&g, 1, -101, 0));
  EXPECT_EQ(0, g.initialized);
  // Not initialised: nothing is added.
  std::vector<float> block(160, 0.f);
  cir_vqe_cng_process(&g, block.data(), 160);
  EXPECT_EQ(std::vector<float>(160, 0.f), block);
  EXPECT_EQ(0, cir_vqe_cng_init(&g, 1, -30, 0));
  EXPECT_FALSE(cir_vqe_cng_set_level(&g, -29));
  EXPECT_TRUE(cap.Has("cng_impl", "Failed to set cng level, Invalid value(-29), valid range(-100 ~ -30)"));
  EXPECT_TRUE(cir_vqe_cng_set_level(&g, -100));
}

// The position wraps: from 47900 one block takes the last 100 table samples
// and the first 60.
TEST(CngGenerator, PositionWraps) {
  cir_vqe_cng_t g{};
  ASSERT_EQ(0, cir_vqe_cng_init(&g, 1, -30, 0));
  g.pos = 47900;
  std::vector<float> block(160, 0.f);
  cir_vqe_cng_process_mono(&g, block.data());
  EXPECT_EQ(60, g.pos);
  const float gain = cir_audio_util_db_to_gain(-9.f);
  const int16_t* t = cir_vqe_cng_table();
  for (int i = 0; i < 160; ++i) {
    const int k = i < 100 ? 47900 + i : i - 100;
    EXPECT_EQ(static_cast<float>(t[k]) * gain, block[i]) << i;
  }
  // Re-initialising keeps the position.
  ASSERT_EQ(0, cir_vqe_cng_init(&g, 2, -40, 1));
  EXPECT_EQ(60, g.pos);
}

TEST(CngGenerator, FullScaleStaysClamped) {
  cir_vqe_cng_t g{};
  ASSERT_EQ(0, cir_vqe_cng_init(&g, 2, -30, 0));
  std::vector<float> block(320, 32767.f);
  for (int i = 160; i < 320; ++i) block[i] = -32768.f;
  for (int b = 0; b < 50; ++b) {
    cir_vqe_cng_process(&g, block.data(), 160);
    for (int i = 0; i < 160; ++i) {
      ASSERT_LE(block[i], 32767.f);
      ASSERT_GE(block[160 + i], -32768.f);
    }
  }
  EXPECT_EQ(32767.f, *std::max_element(block.begin(), block.begin() + 160));
  EXPECT_EQ(-32768.f, *std::min_element(block.begin() + 160, block.end()));
}

class CngNode : public nodetest::NodeEnv {
 protected:
  // `seconds` of silent blocks through a "cng" node at the level (the control
  // value, 30..100) from open; the first channel's output.
  std::vector<float> Noise(uint32_t bw, uint32_t channels, int32_t attenuation, double seconds, bool split = false) {
    cir_module_t* m = VqeNode("cng");
    EXPECT_EQ(0, Ctrl(m, 0x102, 0x2901, attenuation));
    EXPECT_TRUE(Start(m, bw, channels));
    EXPECT_EQ(0, Ctrl(m, 0x101));
    // Apply-all after open set the level; the fade-in began at open.
    const uint32_t n = nodetest::Spc(bw);
    std::vector<float> out;
    for (int b = 0; b < static_cast<int>(seconds * 100); ++b) {
      cir_frame_t* f = MakeBlock(bw, channels);
      Info(f)->band_split = split ? 1 : 0;
      EXPECT_EQ(CIR_OK, Run(m, f));
      const auto p = Payload(f);
      out.insert(out.end(), p.begin(), p.begin() + n);
      Release(f);
    }
    return out;
  }
};

// -30 dB: a steady RMS of about 1048 on the 16-bit scale, reached after the
// fade-in of 90.309 dB per second from open (about 0.9 s); measured by sox on
// a 16 kHz dump.
TEST_F(CngNode, LevelAfterTheFadeIn) {
  const auto out = Noise(CIR_AUDIO_BW_TYPE_WB, 1, 30, 3.0);
  const std::string wav = vqe_test::ScratchDir() + "/cng_30.wav";
  ASSERT_TRUE(nodetest::WriteWav(wav, out, 16000, 1));
  const double steady = nodetest::SoxStat(wav, "RMS     amplitude", "trim 1");
  EXPECT_NEAR(1048.0, steady, 105.0);
  // Half way through the fade the gain is -90.309 + 45 dB, about 36 dB below
  // the set level (-9 dB from the table's level).
  const double mid = nodetest::SoxStat(wav, "RMS     amplitude", "trim 0.45 0.05");
  const double expect_mid = 2953.6 * std::pow(10.0, (-90.309 + 90.309 * 0.475) / 20);
  EXPECT_NEAR(20 * std::log10(expect_mid), 20 * std::log10(mid), 1.5);
  // Full level from about 0.9 s on.
  const double at_095 = nodetest::SoxStat(wav, "RMS     amplitude", "trim 0.92 0.08");
  EXPECT_NEAR(1048.0, at_095, 105.0);
  EXPECT_LT(nodetest::SoxStat(wav, "RMS     amplitude", "trim 0.7 0.1"), 0.7 * 1048.0);
}

// -100 dB: about 0.33 (a third of one 16-bit step), and never digital silence.
TEST_F(CngNode, QuietestLevelIsNeverSilence) {
  const auto out = Noise(CIR_AUDIO_BW_TYPE_WB, 1, 100, 1.5);
  for (size_t b = 0; b < out.size() / 160; ++b)
    ASSERT_GT(nodetest::Rms(out.data() + b * 160, 160), 0.0) << "block " << b;
  const double steady = nodetest::Rms(out.data() + 8000, out.size() - 8000);
  EXPECT_NEAR(2953.6 * std::pow(10.0, -79.0 / 20), steady, 0.033);
}

// A band-split stereo block at 48 kHz gets noise only in each channel's band 0.
TEST_F(CngNode, NoiseGoesToEachChannelsLowestBand) {
  cir_module_t* m = VqeNode("cng");
  EXPECT_EQ(0, Ctrl(m, 0x104, 0x2901, 30));
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 2));
  for (int b = 0; b < 20; ++b) {
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 2);
    Info(f)->band_split = 1;
    ASSERT_EQ(CIR_OK, Run(m, f));
    const auto p = Payload(f);
    for (size_t c = 0; c < 2; ++c) {
      const float* run = p.data() + c * 480;
      EXPECT_GT(nodetest::Rms(run, 160), 0.0);
      EXPECT_EQ(0.0, nodetest::Rms(run + 160, 320));
    }
    // The same noise in both channels.
    EXPECT_TRUE(std::equal(p.begin(), p.begin() + 160, p.begin() + 480));
    EXPECT_EQ(1, Info(f)->band_split);
    Release(f);
  }
}

// A full-band block gets the noise merged up to the full band, in its first
// channel only; at WB the noise goes straight into every channel.
TEST_F(CngNode, FullBandBlocks) {
  cir_module_t* fb = VqeNode("cng");
  cir_module_t* wb = VqeNode("cng");
  EXPECT_EQ(0, Ctrl(fb, 0x104, 0x2901, 30));
  EXPECT_EQ(0, Ctrl(wb, 0x104, 0x2901, 30));
  ASSERT_TRUE(Start(fb, CIR_AUDIO_BW_TYPE_FB, 2));
  ASSERT_TRUE(Start(wb, CIR_AUDIO_BW_TYPE_WB, 2));
  // The merge of the noise as band 0, with a filter of the same history.
  cir_audio_util_band_filter_t* merge = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_FB, 1, 10);
  cir_vqe_cng_t twin{};
  ASSERT_EQ(0, cir_vqe_cng_init(&twin, 2, -30, 1));
  twin.pos = reinterpret_cast<cir_node_cng_t*>(fb)->gen.pos;
  for (int b = 0; b < 120; ++b) {
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 2);
    ASSERT_EQ(CIR_OK, Run(fb, f));
    const auto p = Payload(f);
    std::vector<float> bands(480, 0.f), want(480);
    cir_vqe_cng_process_mono(&twin, bands.data());
    cir_audio_util_band_filter_synthesis(merge, bands.data(), want.data());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), p.begin()));
    EXPECT_EQ(0.0, nodetest::Rms(p.data() + 480, 480));
    EXPECT_EQ(0, Info(f)->band_split);
    Release(f);
    cir_frame_t* w = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 2);
    ASSERT_EQ(CIR_OK, Run(wb, w));
    const auto q = Payload(w);
    if (b > 100) {
      EXPECT_GT(nodetest::Rms(q.data(), 160), 500.0);
      EXPECT_TRUE(std::equal(q.begin(), q.begin() + 160, q.begin() + 160));
    }
    Release(w);
  }
  cir_audio_util_band_filter_release(merge);
}

// Reset fades in again; the table position runs on.
TEST_F(CngNode, ResetFadesInAgain) {
  cir_module_t* m = VqeNode("cng");
  EXPECT_EQ(0, Ctrl(m, 0x104, 0x2901, 30));
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  auto run = [&] {
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1);
    EXPECT_EQ(CIR_OK, Run(m, f));
    const double r = nodetest::Rms(Payload(f).data(), 160);
    Release(f);
    return r;
  };
  for (int b = 0; b < 150; ++b) run();
  EXPECT_GT(run(), 500.0);
  const int32_t pos = reinterpret_cast<cir_node_cng_t*>(m)->gen.pos;
  bool ok = false;
  On([&] { ok = m->def.ops.reset(m, false); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, reinterpret_cast<cir_node_cng_t*>(m)->gen.pos);
  EXPECT_LT(run(), 1.0);
}

}  // namespace
