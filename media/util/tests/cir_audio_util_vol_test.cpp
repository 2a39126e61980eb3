/*
 * Checks the volume utility's gain ramps, sample scaling, setters and log lines. The ramp tests go
 * through RunRamp, which takes the volume's present gains, lets the real code process blocks of
 * 0.5, then has a numpy script compute the same ramp from the same start. Its state carries over
 * between calls on one volume, so a rise can start where the fall before it ended. The remaining
 * tests compare against expected values worked out from the utility's own decibel conversion, and
 * read the volume's fields directly to tell cur_gain, which ramps, from target_gain, which a
 * setter moves at once.
 */
#include "media/util/cir_audio_util_vol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_level.h"
#include "media/util/tests/cir_audio_test_ref.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr uint32_t kShort = CIR_AUDIO_SAMPLE_TYPE_SHORT;
constexpr uint32_t kFloat = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
constexpr uint32_t kFloatS16 = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
// Counts instants per channel, not samples: a stereo block of this length holds 960 values.
constexpr uint32_t kBlock = 480;  // 10 ms at 48 kHz

// The ramp of the volume utility in numpy float32, block by block with the
// silence and unity tests of process, applied to a mono FLOAT signal of 0.5.
// Input: rate, fade-in ms, fade-out ms, cur gain, target gain, blocks.
// Output: the two per-instant steps, then the samples (0.5 where a block was
// left untouched).
const char kRampScript[] =
    "rate, fin, fout = (int(x) for x in lines[0].split())\n"
    "g, t = f32(lines[1])\n"
    "blocks, n = (int(x) for x in lines[2].split())\n"
    "R = np.float32(90.309); FL = np.float32(3.05176e-5)\n"
    "def step(ms):\n"
    "    k = rate * ms // 1000\n"
    "    d = R / np.float32(k) if k else R\n"
    "    return np.float32(10.0) ** (d / np.float32(20.0))\n"
    "si, so = step(fin), step(fout)\n"
    "out_f32([si, so])\n"
    "x = np.float32(0.5); res = []\n"
    "for b in range(blocks):\n"
    "    if g < FL and t < FL:\n"
    "        g = t = np.float32(0); res += [np.float32(0)] * n; continue\n"
    "    if np.float32(0.9999695) < g < np.float32(1.0000305) and np.float32(0.9999695) < t < np.float32(1.0000305):\n"
    "        res += [x] * n; continue\n"
    "    for i in range(n):\n"
    "        if t < g:\n"
    "            g = g / so\n"
    "            if g < FL: g = np.float32(0)\n"
    "            g = max(g, t)\n"
    "        elif t > g:\n"
    "            g = g * si\n"
    "            if g < FL: g = FL\n"
    "            g = min(g, t)\n"
    "        res.append(min(max(x * g, np.float32(-1)), np.float32(1)))\n"
    "out_f32(res)\n";

// The sample vectors run in parallel, with block b starting at index b * 480 in both. When the
// model's output is unusable, ref stays empty and both steps stay 0.
struct RampRun {
  std::vector<float> ours;     // processed samples
  std::vector<bool> changed;   // process results per block
  std::vector<float> ref;      // numpy's samples
  float ref_fadein_step = 0, ref_fadeout_step = 0;
};

// Runs `blocks` blocks of 0.5 through the volume and the numpy model from
// the volume's present state.
RampRun RunRamp(cir_audio_util_vol_t* vol, int blocks) {
  // The order here matters: the gains are written to the model's input before the first process
  // call, because processing moves cur_gain. Taken afterwards, the model would start where the
  // real ramp ended.
  RampRun r;
  std::ostringstream in;
  in << vol->sample_rate << " " << vol->fadein_ms << " " << vol->fadeout_ms << "\n";
  const float gains[2] = {vol->cur_gain, vol->target_gain};
  in << cir_test::BitsLine(gains, 2) << "\n" << blocks << " " << kBlock << "\n";
  for (int b = 0; b < blocks; ++b) {
    // Processing works in place, so each block needs a fresh buffer of 0.5. A reused one would be
    // scaled twice and no longer match the model.
    std::vector<float> s(kBlock, 0.5f);
    r.changed.push_back(cir_audio_util_vol_process(vol, s.data(), kBlock));
    r.ours.insert(r.ours.end(), s.begin(), s.end());
  }
  auto out = cir_test::RunPy("vol_ramp", kRampScript, in.str());
  // The script prints once for the two steps and once for the samples, so two lines are the only
  // good result.
  if (out.size() != 2) {
    ADD_FAILURE() << "numpy model gave " << out.size() << " lines";
    return r;
  }
  auto steps = cir_test::ParseBits(out[0]);
  r.ref_fadein_step = steps.at(0);
  r.ref_fadeout_step = steps.at(1);
  r.ref = cir_test::ParseBits(out[1]);
  return r;
}

// Returns the size of the vector when no sample is low enough. A ramp that never gets there then
// fails the caller's position check instead of passing by chance.
size_t FirstAtOrBelow(const std::vector<float>& v, float x) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] <= x) return i;
  return v.size();
}

TEST(AudioVol, InitDefaults) {
  // The capture must exist before init runs, since the completion line is logged there.
  LogCapture cap(5);
  cir_audio_util_vol_t v;
  ASSERT_TRUE(cir_audio_util_vol_init(&v, 2, 48000, kFloat, 1));
  EXPECT_EQ(0, v.mute);
  EXPECT_EQ(0.f, v.volume_db);
  EXPECT_EQ(1.f, v.cur_gain);
  EXPECT_EQ(1.f, v.target_gain);
  EXPECT_EQ(200u, v.fadein_ms);
  EXPECT_EQ(500u, v.fadeout_ms);
  // 200 ms at 48000 Hz is 9600 instants, so one step covers 90.309 / 9600, about 0.0094 dB. The
  // fade-out spreads the same range over 24000 instants, about 0.0038 dB each.
  EXPECT_EQ(cir_audio_util_db_to_gain(90.309f / 9600), v.fadein_step);
  EXPECT_EQ(cir_audio_util_db_to_gain(90.309f / 24000), v.fadeout_step);
  char line[200];
  snprintf(line, sizeof(line),
           "Vol(%p) init complete, volume:0.0(dB), mute:0, fadein time:200(ms), fadeout time:500(ms)",
           static_cast<void*>(&v));
  EXPECT_TRUE(cap.Has("vol_impl", line));

  // A fresh volume leaves the samples alone.
  float s[4] = {0.1f, -0.2f, 0.3f, 2.5f};
  // The count is 2 instants, which for two channels covers all four values. The 2.5 surviving
  // shows that a block at unity gain is skipped whole and not even clamped to 1.
  EXPECT_FALSE(cir_audio_util_vol_process(&v, s, 2));
  EXPECT_EQ(2.5f, s[3]);
}

// Mute with the default 500 ms fade-out at 48 kHz, then unmute with the
// default 200 ms fade-in, against the float32 model.
TEST(AudioVol, FadeRampsMatchNumpy) {
  cir_audio_util_vol_t v;
  cir_audio_util_vol_init(&v, 1, 48000, kFloat, 1);
  ASSERT_TRUE(cir_audio_util_vol_set_mute(&v, 1));
  EXPECT_EQ(1.f, v.cur_gain);  // fades, no jump
  // 52 blocks are 24960 instants, a little more than the 24000 the fade needs, so the end of the
  // ramp and the silence after it are both covered.
  RampRun down = RunRamp(&v, 52);
  ASSERT_EQ(down.ours.size(), down.ref.size());
  // The steps are compared as bit patterns, because an error in a step is multiplied by the
  // thousands of instants it is applied to.
  EXPECT_EQ(cir_test::Bits(down.ref_fadeout_step), cir_test::Bits(v.fadeout_step));
  EXPECT_EQ(cir_test::Bits(down.ref_fadein_step), cir_test::Bits(v.fadein_step));
  for (size_t i = 0; i < down.ours.size(); ++i) ASSERT_NEAR(down.ref[i], down.ours[i], 1e-6f) << i;
  // The gain falls by the step each instant and reaches 0 after about 24000.
  EXPECT_FLOAT_EQ(0.5f / v.fadeout_step, down.ours[0]);
  // Division alone would never bring the gain to 0. It gets there because a gain below the floor
  // of 3.05176e-5, about -90.309 dB, is cut to 0, and from unity that takes the full 24000 steps.
  const size_t zero_at = FirstAtOrBelow(down.ours, 0.f);
  EXPECT_NEAR(24000.0, static_cast<double>(zero_at), 2.0);
  EXPECT_EQ(0.f, v.cur_gain);
  // The next block is zero-filled and counts as changed.
  std::vector<float> s(kBlock, 0.5f);
  EXPECT_TRUE(cir_audio_util_vol_process(&v, s.data(), kBlock));
  for (float x : s) ASSERT_EQ(0.f, x);

  ASSERT_TRUE(cir_audio_util_vol_set_mute(&v, 0));
  // Unmuting moves only the target. The gain is still 0 here, and RunRamp passes that to the model
  // as its start.
  EXPECT_EQ(0.f, v.cur_gain);
  // 22 blocks are 10560 instants against 9600 for the rise, which leaves the last block entirely
  // at unity.
  RampRun up = RunRamp(&v, 22);
  ASSERT_EQ(up.ours.size(), up.ref.size());
  for (size_t i = 0; i < up.ours.size(); ++i) ASSERT_NEAR(up.ref[i], up.ours[i], 1e-6f) << i;
  // The rise starts at the floor and reaches unity after about 9600 instants.
  EXPECT_EQ(0.5f * 3.05176e-5f, up.ours[0]);
  size_t one_at = 0;
  while (one_at < up.ours.size() && up.ours[one_at] < 0.5f) ++one_at;
  EXPECT_NEAR(9600.0, static_cast<double>(one_at), 2.0);
  EXPECT_EQ(1.f, v.cur_gain);
  // The final block starts with both gains at 1, so process reports no change, just as for a fresh
  // volume.
  EXPECT_FALSE(up.changed.back());
  EXPECT_FALSE(cir_audio_util_vol_process(&v, s.data(), kBlock));
}

// A volume change ramps too, and a fade time that is not the default moves
// the steps: 1000 ms in, 50 ms out at 16 kHz.
TEST(AudioVol, VolumeRampsMatchNumpy) {
  cir_audio_util_vol_t v;
  cir_audio_util_vol_init(&v, 1, 16000, kFloat, 1);
  // At 16 kHz, 1000 ms is 16000 instants of about 0.0056 dB, and 50 ms is 800 instants of about
  // 0.113 dB.
  ASSERT_TRUE(cir_audio_util_vol_set_fadein_time_ms(&v, 1000));
  ASSERT_TRUE(cir_audio_util_vol_set_fadeout_time_ms(&v, 50));
  ASSERT_TRUE(cir_audio_util_vol_set_volume(&v, -20.f));
  EXPECT_EQ(1.f, v.cur_gain);
  // A fall of 20 dB at 0.113 dB per instant takes about 178 instants, so it ends inside the first
  // block. The other three show that the gain holds at its target.
  RampRun down = RunRamp(&v, 4);
  for (size_t i = 0; i < down.ours.size(); ++i) ASSERT_NEAR(down.ref[i], down.ours[i], 1e-6f) << i;
  EXPECT_FLOAT_EQ(cir_audio_util_db_to_gain(-20.f), v.cur_gain);
  ASSERT_TRUE(cir_audio_util_vol_set_volume(&v, 6.f));
  // The rise from -20 to 6 dB is 26 dB, about 4607 instants at 0.0056 dB. Ten blocks give 4800, so
  // fewer would leave the gain short of the value checked below.
  RampRun up = RunRamp(&v, 10);
  for (size_t i = 0; i < up.ours.size(); ++i) ASSERT_NEAR(up.ref[i], up.ours[i], 1e-6f) << i;
  EXPECT_FLOAT_EQ(cir_audio_util_db_to_gain(6.f), v.cur_gain);
}

TEST(AudioVol, SaturationPerType) {
  cir_audio_util_vol_t v;
  // With no fade-in a louder volume applies at once.
  auto loud = [&v](uint32_t type) {
    // Starting again from init brings both gains back to 1, so each sample type sees the same jump
    // to 6 dB, a gain of about 1.995.
    cir_audio_util_vol_init(&v, 1, 48000, type, 1);
    cir_audio_util_vol_set_fadein_time_ms(&v, 0);
    cir_audio_util_vol_set_volume(&v, 6.f);
    EXPECT_FLOAT_EQ(cir_audio_util_db_to_gain(6.f), v.cur_gain);
  };
  loud(kShort);
  // 20000 * 1.995 is about 39905 and must clip at 32767, while 1000 gives 1995.26 and is stored as
  // 1995. The -1001 gives about -1997.26, where truncation yields -1997 and rounding down would
  // yield -1998.
  int16_t s[] = {20000, -20000, 1000, -1001};
  EXPECT_TRUE(cir_audio_util_vol_process(&v, s, 4));
  EXPECT_EQ(32767, s[0]);
  EXPECT_EQ(-32768, s[1]);
  EXPECT_EQ(static_cast<int16_t>(1000.f * v.cur_gain), s[2]);  // truncated toward zero
  EXPECT_EQ(static_cast<int16_t>(-1001.f * v.cur_gain), s[3]);
  loud(kFloat);
  // For this type full scale is 1, so 0.8 grows to about 1.6 and is clipped, on both signs.
  float f[] = {0.8f, -0.8f, 0.1f};
  EXPECT_TRUE(cir_audio_util_vol_process(&v, f, 3));
  EXPECT_EQ(1.f, f[0]);
  EXPECT_EQ(-1.f, f[1]);
  EXPECT_FLOAT_EQ(0.1f * v.cur_gain, f[2]);
  loud(kFloatS16);
  // These are floats on the 16-bit scale: they clip at 32767 and -32768 like the integers, but a
  // value in range keeps its fraction.
  float fs[] = {20000.f, -20000.f, 100.f};
  EXPECT_TRUE(cir_audio_util_vol_process(&v, fs, 3));
  EXPECT_EQ(32767.f, fs[0]);
  EXPECT_EQ(-32768.f, fs[1]);
  EXPECT_FLOAT_EQ(100.f * v.cur_gain, fs[2]);
}

// The gain moves once per sample instant, the same on every channel, in
// both layouts.
TEST(AudioVol, OneStepPerInstantInBothLayouts) {
  for (uint8_t interleaved : {1, 0}) {
    cir_audio_util_vol_t v;
    cir_audio_util_vol_init(&v, 2, 48000, kFloat, interleaved);
    cir_audio_util_vol_set_mute(&v, 1);
    std::vector<float> s(2 * kBlock, 0.5f);
    ASSERT_TRUE(cir_audio_util_vol_process(&v, s.data(), kBlock));
    // The expected gain is rebuilt with the same float division as the ramp, which is why exact
    // equality can be asked for. No clamp is needed: 480 steps lower the gain by only about 1.8
    // dB, to roughly 0.81.
    float g = 1.f;
    for (uint32_t i = 0; i < kBlock; ++i) {
      g = g / v.fadeout_step;
      const float l = interleaved ? s[2 * i] : s[i];
      // In the planar layout the right channel follows the whole left one. If the gain moved per
      // sample, the right channel would start near 0.81 rather than at the first step, and would
      // differ from the left.
      const float r = interleaved ? s[2 * i + 1] : s[kBlock + i];
      ASSERT_EQ(0.5f * g, l) << i;
      ASSERT_EQ(l, r) << i;
    }
    EXPECT_EQ(g, v.cur_gain);
  }
}

TEST(AudioVol, SettersAndLines) {
  LogCapture cap(5);
  cir_audio_util_vol_t v;
  cir_audio_util_vol_init(&v, 1, 48000, kFloat, 1);
  // The setters' log lines begin with the volume's address, so the expected prefix is built from
  // this very object.
  const std::string self = [&v] {
    char b[32];
    snprintf(b, sizeof(b), "[%p]", static_cast<void*>(&v));
    return std::string(b);
  }();

  // A volume out of range is clamped and still counts as success, unlike a fade time out of range,
  // which is refused.
  EXPECT_TRUE(cir_audio_util_vol_set_volume(&v, 100.f));
  EXPECT_EQ(90.309f, cir_audio_util_vol_get_volume(&v));
  EXPECT_TRUE(cap.Has("vol_impl", "volume(100.000000) is out of range, volume will be saturated to (-90.3 ~ 90.3)dB"));
  EXPECT_FLOAT_EQ(cir_audio_util_db_to_gain(90.309f), v.target_gain);
  EXPECT_TRUE(cir_audio_util_vol_set_volume(&v, -100.f));
  EXPECT_EQ(-90.309f, cir_audio_util_vol_get_volume(&v));

  EXPECT_FALSE(cir_audio_util_vol_set_fadein_time_ms(&v, 10001));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set the time to fadein, 10001 is exceed the maximum(10000)"));
  EXPECT_FALSE(cir_audio_util_vol_set_fadeout_time_ms(&v, 10001));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set the time to fadeout, 10001 is exceed the maximum(10000)"));
  EXPECT_TRUE(cir_audio_util_vol_set_fadein_time_ms(&v, 10000));
  // The old time of 200 in this line also proves that the refused 10001 left the setting as it
  // was.
  EXPECT_TRUE(cap.Has("vol_impl", self + " The fadein time changed from 200(ms) to 10000(ms)"));
  EXPECT_EQ(cir_audio_util_db_to_gain(90.309f / 480000), v.fadein_step);

  // A zero fade-out makes the pending fall jump.
  cir_audio_util_vol_init(&v, 1, 48000, kFloat, 1);
  cap.Clear();
  cir_audio_util_vol_set_fadeout_time_ms(&v, 0);
  EXPECT_EQ(cir_audio_util_db_to_gain(90.309f), v.fadeout_step);
  // Setting the zero time above changed no gain, since both were still 1. The jump happens here,
  // when the mute creates a fall.
  EXPECT_TRUE(cir_audio_util_vol_set_mute(&v, 1));
  EXPECT_TRUE(cap.Has("vol_impl", self + " The mute state has changed from 0 to 1"));
  EXPECT_TRUE(cap.Has("vol_impl", self + " The cur_gain has changed from 1.00 to 0.00 by zero fadeout time"));
  EXPECT_EQ(0.f, v.cur_gain);
  EXPECT_EQ(1, cir_audio_util_vol_get_mute(&v));
  // A volume set while muted waits for the unmute.
  cir_audio_util_vol_set_volume(&v, -6.f);
  // The -6 dB is remembered but the target stays 0, otherwise the volume would become audible
  // while muted. It takes effect at the unmute below, as a gain of about 0.50.
  EXPECT_EQ(0.f, v.target_gain);
  cir_audio_util_vol_set_fadein_time_ms(&v, 0);
  EXPECT_TRUE(cir_audio_util_vol_set_mute(&v, 0));
  EXPECT_FLOAT_EQ(cir_audio_util_db_to_gain(-6.f), v.cur_gain);
  EXPECT_TRUE(cap.Has("vol_impl", self + " The cur_gain has changed from 0.00 to 0.50 by zero fadein time"));

  // A pending rise jumps when the fade-in time becomes 0.
  cir_audio_util_vol_init(&v, 1, 48000, kFloat, 1);
  cir_audio_util_vol_set_fadeout_time_ms(&v, 0);
  cir_audio_util_vol_set_mute(&v, 1);
  // The fade-in time is still the default here, so the unmute only sets the target to 1 and leaves
  // the rise pending for the next setter to finish.
  cir_audio_util_vol_set_mute(&v, 0);
  EXPECT_EQ(0.f, v.cur_gain);
  EXPECT_EQ(1.f, v.target_gain);
  cir_audio_util_vol_set_fadein_time_ms(&v, 0);
  EXPECT_EQ(1.f, cir_audio_util_vol_get_cur_gain(&v));

  cap.Clear();
  float s[2] = {};
  EXPECT_FALSE(cir_audio_util_vol_init(nullptr, 1, 48000, kFloat, 1));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to init, vol is null"));
  EXPECT_FALSE(cir_audio_util_vol_process(nullptr, s, 1));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to processing, vol is null"));
  EXPECT_FALSE(cir_audio_util_vol_set_volume(nullptr, 1.f));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set volume, vol is null"));
  EXPECT_FALSE(cir_audio_util_vol_set_mute(nullptr, 1));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set mute, vol is null"));
  EXPECT_FALSE(cir_audio_util_vol_set_fadein_time_ms(nullptr, 1));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set the time to fadein, vol is null"));
  EXPECT_FALSE(cir_audio_util_vol_set_fadeout_time_ms(nullptr, 1));
  EXPECT_TRUE(cap.Has("vol_impl", "Failed to set the time to fadeout, vol is null"));
  // The getters have no failure value, so for null they return 0 and report through an assert. A
  // result of 0 alone cannot be told from a real 0 dB or an unmuted state.
  EXPECT_EQ(0.f, cir_audio_util_vol_get_volume(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_vol_get_volume", "Failed to get volume, vol is null"));
  EXPECT_EQ(0.f, cir_audio_util_vol_get_cur_gain(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_vol_get_cur_gain", "Failed to get volume, vol is null"));
  EXPECT_EQ(0, cir_audio_util_vol_get_mute(nullptr));
  EXPECT_TRUE(HasAssert(cap, "cir_audio_util_vol_get_mute", "Failed to get mute, vol is null"));
}

// A rate of 0 gives fades of no instants: one step spans the range.
TEST(AudioVol, ZeroRateFadesInOneStep) {
  cir_audio_util_vol_t v;
  cir_audio_util_vol_init(&v, 1, 0, kFloat, 1);
  EXPECT_EQ(cir_audio_util_db_to_gain(90.309f), v.fadein_step);
  cir_audio_util_vol_set_mute(&v, 1);
  // Two instants are needed. One division takes the gain from 1 to about 3.05e-5, right at the
  // floor, so only the second sample is sure to be 0.
  float s[2] = {0.5f, 0.5f};
  cir_audio_util_vol_process(&v, s, 2);
  EXPECT_EQ(0.f, s[1]);
  cir_audio_util_vol_set_mute(&v, 0);
  // The first instant lifts the gain from 0 to the floor and the second multiplies it by about
  // 32768, where the target caps it at 1.
  cir_audio_util_vol_process(&v, s, 2);
  EXPECT_FALSE(std::isnan(v.cur_gain));
  EXPECT_EQ(1.f, v.cur_gain);
}

}  // namespace
