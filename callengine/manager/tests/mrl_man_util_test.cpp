#include "callengine/manager/mrl_man_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"

namespace {

// The levels of the rows after the first, in table order.
std::vector<int> TableLevels() {
  std::vector<int> levels = {90, 84, 80, 78, 76};
  for (int l = 74; l >= 0; --l) levels.push_back(l);
  return levels;
}

// A sample whose mean amplitude m = |x| / 1 * 32767 (single precision) is
// exactly `amplitude`.
float SampleFor(int amplitude) {
  const float target = static_cast<float>(amplitude);
  const float start = target / 32767.0f;
  for (int step = 0; step <= 16; ++step) {
    float up = start, down = start;
    for (int i = 0; i < step; ++i) {
      up = std::nextafter(up, 2.0f);
      down = std::nextafter(down, 0.0f);
    }
    if (up / 1.0f * 32767.0f == target) return up;
    if (down / 1.0f * 32767.0f == target) return down;
  }
  ADD_FAILURE() << "no float gives the amplitude " << amplitude;
  return start;
}

std::string Format(const char* mcc, const char* mnc, size_t size = 32) {
  mrl_man_env_t env{};
  snprintf(env.mcc, sizeof(env.mcc), "%s", mcc);
  snprintf(env.mnc, sizeof(env.mnc), "%s", mnc);
  std::string out(size + 1, '#');
  mrl_man_util_format_mcc_mnc(&env, out.data(), size);
  return out.substr(0, strnlen(out.c_str(), size + 1));
}

TEST(MrlManUtil, LevelTableIsTheFormula) {
  ASSERT_EQ(MRL_MAN_UTIL_LEVEL_ROWS, 81u);
  EXPECT_EQ(mrl_man_util_level_table[0].threshold, 0);
  EXPECT_EQ(mrl_man_util_level_table[0].level, 127);
  const std::vector<int> levels = TableLevels();
  ASSERT_EQ(levels.size(), 80u);
  for (size_t i = 0; i < levels.size(); ++i) {
    const int l = levels[i];
    const mrl_man_util_level_row_t& row = mrl_man_util_level_table[i + 1];
    const int threshold = static_cast<int>(std::floor(32767.0 * std::pow(10.0, -(l + 1) / 20.0))) + 1;
    EXPECT_EQ(row.level, l) << "row " << i + 1;
    EXPECT_EQ(row.threshold, threshold) << "row " << i + 1;
    // The smallest amplitude whose whole-dB level is l.
    EXPECT_EQ(static_cast<int>(std::floor(20.0 * std::log10(32767.0 / row.threshold))), l);
    if (row.threshold > 1) {
      EXPECT_NE(static_cast<int>(std::floor(20.0 * std::log10(32767.0 / (row.threshold - 1)))), l);
    }
  }
}

TEST(MrlManUtil, LevelAtEveryThresholdAndBelowIt) {
  for (size_t i = 1; i < MRL_MAN_UTIL_LEVEL_ROWS; ++i) {
    const mrl_man_util_level_row_t& row = mrl_man_util_level_table[i];
    const float at = SampleFor(row.threshold);
    const float below = SampleFor(row.threshold - 1);
    EXPECT_EQ(mrl_man_util_calc_audio_level(&at, 1), -row.level) << "threshold " << row.threshold;
    EXPECT_EQ(mrl_man_util_calc_audio_level(&below, 1), -mrl_man_util_level_table[i - 1].level)
        << "threshold - 1 = " << row.threshold - 1;
  }
}

TEST(MrlManUtil, LevelOfConstantBuffers) {
  struct Case {
    float value;
    uint32_t count;
    int expected;
  };
  const Case cases[] = {
      {0.0f, 480, -127}, {0.5f, 480, -6},           {-0.5f, 480, -6},           {1.0f, 480, 0},
      {2.0f, 480, 0},    {1.0f / 32767.0f, 1, -90}, {13.0f / 32767.0f, 1, -68},
  };
  for (const Case& c : cases) {
    std::vector<float> samples(c.count, c.value);
    EXPECT_EQ(mrl_man_util_calc_audio_level(samples.data(), c.count), c.expected) << c.value;
  }
  EXPECT_EQ(mrl_man_util_calc_audio_level(nullptr, 0), -127);
  const float one = 1.0f;
  EXPECT_EQ(mrl_man_util_calc_audio_level(&one, 0), -127);
}

TEST(MrlManUtil, MediaDirection) {
  EXPECT_EQ(mrl_man_util_get_media_dir(3, 2, 2), MRL_MEDIA_DIR_DUPLEX);
  EXPECT_EQ(mrl_man_util_get_media_dir(1, 0, 2), MRL_MEDIA_DIR_UNDEF);
  EXPECT_EQ(mrl_man_util_get_media_dir(7, 0, 4), MRL_MEDIA_DIR_SEND);
  EXPECT_EQ(mrl_man_util_get_media_dir(0, 1, 1), MRL_MEDIA_DIR_RECV);
}

TEST(MrlManUtil, MccMncText) {
  EXPECT_EQ(Format("450", "5"), "450.005");
  EXPECT_EQ(Format("1", ""), "001");
  EXPECT_EQ(Format("abc", ""), "000");
  EXPECT_EQ(Format("abc", "12"), "000.012");
  EXPECT_EQ(Format("", "5"), "");
  EXPECT_EQ(Format("310", "260"), "310.260");
  // Cut to size - 1 characters.
  EXPECT_EQ(Format("450", "5", 5), "450.");
  // A size of 0 writes nothing.
  char untouched[4] = {'#', '#', '#', '\0'};
  mrl_man_env_t env{};
  snprintf(env.mcc, sizeof(env.mcc), "450");
  mrl_man_util_format_mcc_mnc(&env, untouched, 0);
  EXPECT_STREQ(untouched, "###");
}

// The conversions hand the converter the destination room of `count`
// samples; their results are the converter's own.
TEST(MrlManUtil, SampleConversions) {
  const std::vector<float> floats = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 1.5f, -2.0f};
  std::vector<int16_t> shorts(floats.size(), 0x5555);
  std::vector<int16_t> reference(floats.size(), 0);
  uint32_t size = static_cast<uint32_t>(reference.size() * 2);
  ASSERT_TRUE(cir_audio_util_fmt_cnvt_sample_type(CIR_AUDIO_SAMPLE_TYPE_FLOAT, floats.data(),
                                                  static_cast<uint32_t>(floats.size()), CIR_AUDIO_SAMPLE_TYPE_SHORT,
                                                  reference.data(), &size));
  EXPECT_EQ(mrl_man_util_cnvt_pull_samples(static_cast<uint32_t>(floats.size()), floats.data(), shorts.data()),
            floats.size());
  EXPECT_EQ(shorts, reference);
  EXPECT_EQ(shorts[0], 0);
  EXPECT_GT(shorts[3], 32000);
  EXPECT_LT(shorts[4], -32000);

  std::vector<float> back(shorts.size(), -9.0f);
  EXPECT_EQ(mrl_man_util_cnvt_push_samples(static_cast<uint32_t>(shorts.size()), shorts.data(), back.data()),
            shorts.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], std::fmax(-1.0f, std::fmin(1.0f, floats[i])), 1e-4f);

  EXPECT_EQ(mrl_man_util_cnvt_pull_samples(4, nullptr, shorts.data()), 0u);
  EXPECT_EQ(mrl_man_util_cnvt_push_samples(4, shorts.data(), nullptr), 0u);
  EXPECT_EQ(mrl_man_util_cnvt_pull_samples(0, floats.data(), shorts.data()), 0u);
}

}  // namespace
