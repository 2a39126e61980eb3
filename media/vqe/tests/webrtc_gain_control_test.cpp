#include "media/vqe/audio_wrapper/webrtc_gain_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/vqe/legacy_agc.h"
#include "media/vqe/tests/vqe_test_support.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(legacy_agc_create) __wrap_legacy_agc_create, __real_legacy_agc_create;

// Core creation can be made to fail: the test links with --wrap of the
// (C++) symbol of legacy_agc_create.
static bool g_fail_create = false;
extern "C" legacy_agc_t* __wrap_legacy_agc_create(void) { return g_fail_create ? nullptr : __real_legacy_agc_create(); }

namespace {

using webrtc::GainControlImpl;

// Speech mixed with light noise, as 16 kHz SHORT samples.
std::vector<int16_t> TestSpeech(double seconds) {
  const auto& speech = vqe_test::Speech(16000, seconds);
  std::vector<int16_t> out(speech.size());
  const auto noise = vqe_test::Noise(speech.size(), 40, 7);
  for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<int16_t>(speech[k] / 2 + noise[k]);
  return out;
}

// Runs the wrapper over `in` and returns its output samples.
std::vector<int16_t> RunWrapper(GainControlImpl* gc, const std::vector<int16_t>& in) {
  std::vector<int16_t> out;
  float block[160];
  for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) {
    for (int k = 0; k < 160; ++k) block[k] = in[pos + k];
    EXPECT_EQ(gc->AnalyzeCaptureAudio(block), 0);
    EXPECT_EQ(gc->ProcessCaptureAudio(block, 0, 1), 0);
    for (int k = 0; k < 160; ++k) out.push_back(static_cast<int16_t>(block[k]));
  }
  return out;
}

bool RunReference(int core_mode, const std::vector<int16_t>& in, std::vector<int16_t>* out,
                  std::vector<int32_t>* levels) {
  const std::string dir = vqe_test::ScratchDir();
  if (!vqe_test::WriteFile(dir + "/agc_in.s16", in)) return false;
  if (!vqe_test::RunReference("agc " + std::to_string(core_mode) + " " + dir + "/agc_in.s16 " + dir + "/agc_out.s16 " +
                              dir + "/agc_levels.s32"))
    return false;
  return vqe_test::ReadFile(dir + "/agc_out.s16", out) && vqe_test::ReadFile(dir + "/agc_levels.s32", levels);
}

TEST(GainControl, FixedDigitalBitIdenticalToTheLibrary) {
  const auto in = TestSpeech(6.0);
  ASSERT_FALSE(in.empty()) << "espeak-ng and sox are needed";
  std::vector<int16_t> ref;
  std::vector<int32_t> levels;
  ASSERT_TRUE(RunReference(3, in, &ref, &levels));
  GainControlImpl gc;
  gc.Initialize(1, 16000);
  ASSERT_EQ(gc.set_mode(2), 0);
  ASSERT_EQ(gc.set_target_level_dbfs(3), 0);
  ASSERT_EQ(gc.set_compression_gain_db(9), 0);
  ASSERT_EQ(gc.enable_limiter(true), 0);
  ASSERT_EQ(gc.Enable(true), 0);
  const auto out = RunWrapper(&gc, in);
  ASSERT_EQ(out.size(), ref.size());
  size_t differing = 0;
  for (size_t k = 0; k < out.size(); ++k) differing += out[k] != ref[k];
  EXPECT_EQ(differing, 0u);
  EXPECT_NE(out, in);  // the gain did something
}

TEST(GainControl, AdaptiveDigitalWithTheAnalogStepHeldBitIdentical) {
  // The first three seconds: long enough for the digital stage to adapt, short
  // of the library's first analog step on this speech.
  const auto in = TestSpeech(3.0);
  ASSERT_FALSE(in.empty()) << "espeak-ng and sox are needed";
  std::vector<int16_t> ref;
  std::vector<int32_t> levels;
  ASSERT_TRUE(RunReference(2, in, &ref, &levels));
  // Over this speech the library's analog step never moves the level, which is
  // what holding it does.
  for (size_t i = 0; i < levels.size(); ++i) ASSERT_EQ(levels[i], 127) << "frame " << i;
  GainControlImpl gc;
  gc.Initialize(1, 16000);
  ASSERT_EQ(gc.set_mode(1), 0);
  ASSERT_EQ(gc.Enable(true), 0);
  ASSERT_EQ(gc.set_analog_hold(1), 0);
  const auto out = RunWrapper(&gc, in);
  ASSERT_EQ(out.size(), ref.size());
  size_t differing = 0;
  for (size_t k = 0; k < out.size(); ++k) differing += out[k] != ref[k];
  EXPECT_EQ(differing, 0u);
  char text[256];
  EXPECT_EQ(gc.GetDecisionText(text, sizeof(text)), 4);
  EXPECT_STREQ(text, "none");
}

TEST(GainControl, ArgumentEdgeCases) {
  GainControlImpl gc;
  EXPECT_EQ(gc.set_target_level_dbfs(32), -6);
  EXPECT_EQ(gc.set_target_level_dbfs(31), 0);
  EXPECT_EQ(gc.set_compression_gain_db(91), -6);
  EXPECT_EQ(gc.set_compression_gain_db(90), 0);
  EXPECT_EQ(gc.set_mode(3), -6);
  struct Limits {
    int min, max, expected;
  };
  static const Limits kLimits[] = {{0, 65535, 0}, {-1, 10, -6}, {0, 65536, -6}, {10, 9, -6}, {0, 255, 0}};
  for (const auto& l : kLimits) EXPECT_EQ(gc.set_analog_level_limits(l.min, l.max), l.expected) << l.min << "," << l.max;
  EXPECT_EQ(gc.analog_level_maximum(), 255);
}

TEST(GainControl, AnalogLevelMustBeSetInAdaptiveAnalogMode) {
  GainControlImpl gc;
  gc.Initialize(1, 16000);
  ASSERT_EQ(gc.set_mode(0), 0);
  ASSERT_EQ(gc.Enable(true), 0);
  float block[160] = {};
  EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), -11);
  // A refused level still counts as set.
  EXPECT_EQ(gc.set_stream_analog_level(300), -6);
  EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), 0);
  EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), -11);
}

TEST(GainControl, FirstCallRaisesALowLevelAndReportsIt) {
  GainControlImpl gc;
  gc.Initialize(1, 16000);
  ASSERT_EQ(gc.set_mode(0), 0);
  ASSERT_EQ(gc.Enable(true), 0);
  float block[160];
  ASSERT_EQ(gc.set_stream_analog_level(10), 0);
  for (int k = 0; k < 160; ++k) block[k] = k % 16 < 8 ? 3000.f : -3000.f;
  EXPECT_EQ(gc.AnalyzeCaptureAudio(block), 0);
  EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), 0);
  EXPECT_EQ(gc.stream_analog_level(), 38);
  char text[256];
  gc.GetDecisionText(text, sizeof(text));
  EXPECT_STREQ(text, "micLvl:10 < initLevel:38. raise vol to 38");
  char small[6];
  gc.GetDecisionText(small, sizeof(small));
  EXPECT_STREQ(small, "micLv");
  EXPECT_FALSE(gc.stream_is_saturated());
  // Adaptive and fixed digital need no level.
  for (int mode : {1, 2}) {
    ASSERT_EQ(gc.set_mode(mode), 0);
    EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), 0) << mode;
  }
  float far[160] = {};
  EXPECT_EQ(gc.ProcessRenderAudio(far), 0);
}

TEST(GainControl, CoreCreationFailureLeavesTheInstanceUsable) {
  GainControlImpl gc;
  gc.Initialize(2, 16000);
  g_fail_create = true;
  EXPECT_EQ(gc.Enable(true), -1);
  g_fail_create = false;
  float block[320] = {};
  EXPECT_EQ(gc.set_mode(2), 0);  // re-initialises and now makes the cores
  EXPECT_EQ(gc.ProcessCaptureAudio(block, 0, 1), 0);
}

}  // namespace
