/*
 * Checks the level helpers in two ways: fixed tables of hand-worked values, then sweeps, random
 * blocks and a generated tone compared with numpy and sox. The dB conversions work against a full
 * scale set by the sample type, 32768 squared for SHORT and FLOATS16 and 1 for FLOAT, while the
 * block power is a plain mean of squares in the units of the input. A power therefore has to be
 * turned into dB with the type it was measured in.
 */
#include "media/util/cir_audio_util_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cir_test::Bits;

constexpr uint32_t kShort = CIR_AUDIO_SAMPLE_TYPE_SHORT;
constexpr uint32_t kFloat = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
constexpr uint32_t kFloatS16 = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;

TEST(AudioLevel, DbConversions) {
  EXPECT_NEAR(3.0517574e-5f, cir_audio_util_db_to_gain(-90.309f), 1e-11f);
  EXPECT_NEAR(32768.005f, cir_audio_util_db_to_gain(90.309f), 0.002f);
  EXPECT_EQ(1.f, cir_audio_util_db_to_gain(0.f));

  struct PowerCase {
    float db;
    uint32_t type;
    // The expected power is in squared sample units: 0 dB is 32768 x 32768 = 1073741824 for the
    // 16-bit scales, and 20 dB above it is 100 times that, 107374182400.
    double power;
  } powers[] = {
      {0.f, kShort, 1073741824.0}, {0.f, kFloatS16, 1073741824.0}, {0.f, kFloat, 1.0},
      {-10.f, kFloat, 0.1},        {20.f, kShort, 107374182400.0},
  };
  for (const auto& c : powers) EXPECT_NEAR(c.power, cir_audio_util_db_to_power(c.db, c.type), c.power * 1e-12) << c.db;

  struct DbCase {
    double power;
    uint32_t type;
    // Zero has no logarithm, so a power under the floor reads as -127 dB. The floor applies after
    // scaling to full scale: 1e-13 is below it for FLOAT as it stands, while the last SHORT row
    // gets there once divided by 1073741824.
    float db;
  } dbs[] = {
      {1073741824.0, kShort, 0.f},  {1073741824.0, kFloatS16, 0.f}, {1.0, kFloat, 0.f},
      {0.0, kShort, -127.f},        {0.0, kFloat, -127.f},          {0.0, kFloatS16, -127.f},
      {1e-13, kFloat, -127.f},      {0.01, kFloat, -20.f},          {107374182.4, kShort, -10.f},
      // Just below the floor in 16-bit units: 1.9e-13 x 2^30.
      {1.9e-13 * 1073741824.0, kShort, -127.f},
  };
  for (const auto& c : dbs) EXPECT_NEAR(c.db, cir_audio_util_power_to_db(c.power, c.type), 1e-5f) << c.power;
  // The floor is the float value 2e-13: that value itself is no longer below it.
  const double at_floor = static_cast<double>(2e-13f);
  EXPECT_NEAR(-126.9897f, cir_audio_util_power_to_db(at_floor, kFloat), 1e-3f);
  EXPECT_EQ(-127.f, cir_audio_util_power_to_db(std::nextafter(at_floor, 0.0), kFloat));

  struct GainCase {
    float gain;
    // By the formula 0.00003 would be about -90.46 dB, but it lies below the gain floor, so the
    // result jumps to -127 instead of sliding down to it.
    float db;
  } gains[] = {{0.00003f, -127.f}, {0.f, -127.f}, {1.f, 0.f}, {10.f, 20.f}, {0.5f, -6.0206f}};
  for (const auto& c : gains) EXPECT_NEAR(c.db, cir_audio_util_gain_to_db(c.gain), 1e-4f) << c.gain;
  // 3.05176e-5 is the first gain above the floor: about -90.309 dB.
  EXPECT_NEAR(-90.309f, cir_audio_util_gain_to_db(3.05176e-5f), 1e-3f);
}

TEST(AudioLevel, PowerCalc) {
  const int16_t s[] = {100, -100, 100, -100};
  EXPECT_EQ(10000.0, cir_audio_util_power_calc(s, 4, kShort));
  const int16_t full[] = {-32768, -32768, -32768, -32768, -32768};
  // Five squares of 32768 add up to 5368709120, more than 32 bits can hold, so the sum needs a
  // wider type; the mean is back at 1073741824.
  EXPECT_EQ(1073741824.0, cir_audio_util_power_calc(full, 5, kShort));
  const float f[] = {0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  EXPECT_EQ(0.25, cir_audio_util_power_calc(f, 7, kFloat));
  EXPECT_EQ(0.25, cir_audio_util_power_calc(f, 7, kFloatS16));

  LogCapture cap(5);
  EXPECT_EQ(0.0, cir_audio_util_power_calc(nullptr, 4, kShort));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_power_calc", "input is NULL"));
  EXPECT_EQ(0.0, cir_audio_util_power_calc(s, 0, kShort));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_power_calc", "num_sample cannot be zero"));
}

TEST(AudioLevel, PowerMeter) {
  cir_audio_util_power_t* m = cir_audio_util_power_create(50);
  ASSERT_NE(nullptr, m);
  float avg = -1.f;
  // A fresh meter stands at a block boundary.
  EXPECT_TRUE(cir_audio_util_power_get_average(m, &avg));
  EXPECT_EQ(0.f, avg);
  EXPECT_TRUE(cir_audio_util_power_end_of_block(m));
  double sum = 0;
  for (int i = 1; i <= 50; ++i) {
    EXPECT_TRUE(cir_audio_util_power_update(m, static_cast<float>(i)));
    sum += i;
    // The marker -1 shows that a refused read leaves the caller's variable as it was; the values
    // fed here cannot average to -1.
    avg = -1.f;
    if (i < 50) {
      EXPECT_FALSE(cir_audio_util_power_get_average(m, &avg)) << i;
      EXPECT_EQ(-1.f, avg);
      EXPECT_FALSE(cir_audio_util_power_end_of_block(m));
    }
  }
  EXPECT_TRUE(cir_audio_util_power_end_of_block(m));
  EXPECT_TRUE(cir_audio_util_power_get_average(m, &avg));
  EXPECT_FLOAT_EQ(static_cast<float>(sum / 50), avg);
  // Blocks do not overlap: the next 50 values make their own mean.
  for (int i = 0; i < 50; ++i) cir_audio_util_power_update(m, 2.f);
  EXPECT_TRUE(cir_audio_util_power_get_average(m, &avg));
  EXPECT_EQ(2.f, avg);
  // One update leaves the block open; the reset drops it, and the average then reads 0 rather than
  // the 2 of the last full block.
  cir_audio_util_power_update(m, 9.f);
  EXPECT_TRUE(cir_audio_util_power_reset(m));
  EXPECT_TRUE(cir_audio_util_power_get_average(m, &avg));
  EXPECT_EQ(0.f, avg);
  cir_audio_util_power_release(m);

  LogCapture cap(5);
  EXPECT_FALSE(cir_audio_util_power_update(nullptr, 1.f));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_power_update", "Inst is NULL"));
  EXPECT_FALSE(cir_audio_util_power_end_of_block(nullptr));
  EXPECT_FALSE(cir_audio_util_power_get_average(nullptr, &avg));
  EXPECT_FALSE(cir_audio_util_power_reset(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_power_reset", "Inst is NULL"));
  cir_audio_util_power_release(nullptr);
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_power_release", "Inst is NULL"));
}

// The result is b minus a on a 16-bit circle, taken the short way round: from 65000 to 100 the
// plain difference is -64900, and adding 65536 gives 636.
TEST(AudioLevel, Seq16Diff) {
  struct Case {
    uint32_t a, b;
    // Exactly half a circle apart, the sign is opposite to the plain difference: 0 to 32768 gives
    // -32768 and 32768 to 0 gives 32768. Bits above the low 16 do not count, so 0x10005 to 0x20007
    // is 2.
    int32_t d;
  } cases[] = {
      {65000, 100, 636},   {100, 65000, -636},  {65535, 0, 1},       {0, 65535, -1},
      {0, 32768, -32768},  {32768, 0, 32768},   {0, 32767, 32767},   {32767, 0, -32767},
      {5, 5, 0},           {0x10005, 0x20007, 2}, {0xFFFF0000u, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d, cir_util_seq16_diff(c.a, c.b)) << c.a << " -> " << c.b;
}

// The dB conversions and the block power against numpy over sweeps and
// random blocks: gains within one float step of numpy's float32 result, the
// power exactly numpy's sequential float64 sum of the same squares.
TEST(AudioLevel, MatchesNumpy) {
  std::vector<float> dbs;
  for (int i = -1000; i <= 1000; ++i) dbs.push_back(i * 0.09309f);
  std::vector<float> gains;
  // Gains run from 1e-6 to 1e4, so the sweep crosses the floor and both branches of the comparison
  // below are used.
  for (int i = 0; i <= 1000; ++i) gains.push_back(std::pow(10.f, (i - 600) / 100.f));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> si(-32768, 32767);
  std::uniform_real_distribution<float> sf(-1.f, 1.f);
  std::vector<int16_t> s16(1001);
  for (auto& v : s16) v = static_cast<int16_t>(si(rng));
  std::vector<float> f32(1003);
  for (auto& v : f32) v = sf(rng);

  std::ostringstream in;
  in << cir_test::BitsLine(dbs.data(), dbs.size()) << "\n"
     << cir_test::BitsLine(gains.data(), gains.size()) << "\n"
     << cir_test::IntLine(s16.data(), s16.size()) << "\n"
     << cir_test::BitsLine(f32.data(), f32.size()) << "\n";
  // The script picks the four input lines by position, so their order above must match. Squares of
  // the shorts are taken in int64, since 32768 squared overflows int16. cumsum adds strictly in
  // order, unlike np.sum, which can add in pairs and round differently.
  const std::string script =
      "db = f32(lines[0]); g = f32(lines[1])\n"
      "out_f32(np.float32(10.0) ** (db / np.float32(20.0)))\n"
      "out_f32(np.float32(20.0) * np.log10(g))\n"
      "s = np.array([int(x) for x in lines[2].split()], dtype=np.int64)\n"
      "f = f32(lines[3])\n"
      "print(repr(float(np.cumsum((s * s).astype(np.float64))[-1] / len(s))))\n"
      "print(repr(float(np.cumsum((f * f).astype(np.float64))[-1] / len(f))))\n";
  auto out = cir_test::RunPy("level_numpy", script, in.str());
  ASSERT_EQ(4u, out.size());
  auto ref_gain = cir_test::ParseBits(out[0]);
  auto ref_db = cir_test::ParseBits(out[1]);
  ASSERT_EQ(dbs.size(), ref_gain.size());
  ASSERT_EQ(gains.size(), ref_db.size());
  for (size_t i = 0; i < dbs.size(); ++i) {
    const float g = cir_audio_util_db_to_gain(dbs[i]);
    // Neighbouring positive floats have neighbouring bit patterns, so a difference of 1 is one
    // float step; the int64 casts keep the subtraction from wrapping.
    EXPECT_LE(std::abs(static_cast<int64_t>(Bits(g)) - static_cast<int64_t>(Bits(ref_gain[i]))), 1) << dbs[i];
  }
  for (size_t i = 0; i < gains.size(); ++i) {
    const float d = cir_audio_util_gain_to_db(gains[i]);
    if (gains[i] < 3.05176e-5f)
      EXPECT_EQ(-127.f, d);
    else
      EXPECT_NEAR(ref_db[i], d, 2e-5f) << gains[i];
  }
  // repr prints enough digits to read back the same double, so exact equality can be asked for.
  EXPECT_EQ(std::stod(out[2]), cir_audio_util_power_calc(s16.data(), s16.size(), kShort));
  EXPECT_EQ(std::stod(out[3]), cir_audio_util_power_calc(f32.data(), f32.size(), kFloat));
}

// A tone made by sox: its RMS level from `sox stats` is the dB of the block
// power for SHORT and FLOAT samples alike.
TEST(AudioLevel, ToneLevelMatchesSox) {
  const std::string raw = cir_test::TempPath("level_tone.raw");
  const std::string rawf = cir_test::TempPath("level_tone_f32.raw");
  const std::string sox = CIR_TEST_SOX;
  // -D turns off sox's dither, so no noise is added to the 16-bit samples.
  ASSERT_EQ(0, cir_test::RunCmd(sox + " -D -n -r 48000 -c 1 -b 16 -e signed-integer -t raw " + raw +
                                    " synth 1 sine 1000 vol 0.3 2>/dev/null",
                                nullptr));
  ASSERT_EQ(0, cir_test::RunCmd(sox + " -t raw -r 48000 -c 1 -b 16 -e signed-integer " + raw +
                                    " -t raw -e floating-point -b 32 " + rawf + " 2>/dev/null",
                                nullptr));
  std::string stats;
  ASSERT_EQ(0, cir_test::RunCmd(sox + " -t raw -r 48000 -c 1 -b 16 -e signed-integer " + raw + " -n stats 2>&1",
                                &stats));
  const size_t at = stats.find("RMS lev dB");
  ASSERT_NE(std::string::npos, at) << stats;
  // The label is 10 characters long, and stod skips the blanks before the number.
  const double sox_db = std::stod(stats.substr(at + 10));

  std::ifstream f(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // One second at 48000 Hz and 2 bytes per sample. The test has to stop here on another size,
  // because the vector filled below holds exactly 96000 bytes.
  ASSERT_EQ(96000u, bytes.size());
  std::vector<int16_t> s(48000);
  memcpy(s.data(), bytes.data(), bytes.size());
  const double p16 = cir_audio_util_power_calc(s.data(), 48000, kShort);
  EXPECT_NEAR(sox_db, cir_audio_util_power_to_db(p16, kShort), 0.01);
  EXPECT_NEAR(-13.47, sox_db, 0.05);  // a sine of peak 0.3: RMS 0.3 / sqrt(2)

  std::ifstream ff(rawf, std::ios::binary);
  std::vector<char> fbytes((std::istreambuf_iterator<char>(ff)), std::istreambuf_iterator<char>());
  ASSERT_EQ(192000u, fbytes.size());
  std::vector<float> fl(48000);
  memcpy(fl.data(), fbytes.data(), fbytes.size());
  const double pf = cir_audio_util_power_calc(fl.data(), 48000, kFloat);
  EXPECT_NEAR(sox_db, cir_audio_util_power_to_db(pf, kFloat), 0.01);
  // The same level in both scales.
  EXPECT_NEAR(p16 / 1073741824.0, pf, pf * 1e-6);
  std::remove(raw.c_str());
  std::remove(rawf.c_str());
}

}  // namespace
