/*
 * Compares NoiseSuppressionImpl with the library run in a separate process, then checks its
 * defaults and its behaviour while disabled or without cores. The comparison writes noisy speech
 * to a scratch file, has the reference tool process it once per level, and holds the wrapper's
 * output against the result sample by sample. The other tests need no tool. The flag that makes
 * core creation fail is shared by the file and must be cleared after use.
 */
#include "media/vqe/audio_wrapper/webrtc_noise_suppression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "media/vqe/tests/vqe_test_support.h"

static bool g_fail_create = false;
// Depends on linking with --wrap=WebRtcNs_Create, which sends calls to the __wrap_ function.
extern "C" NsHandle* __real_WebRtcNs_Create(void);
extern "C" NsHandle* __wrap_WebRtcNs_Create(void) { return g_fail_create ? nullptr : __real_WebRtcNs_Create(); }

namespace {

using webrtc::NoiseSuppressionImpl;

TEST(NoiseSuppression, WithinOneStepOfTheLibraryForEachLevel) {
  const auto& speech = vqe_test::Speech(16000, 4.0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  const auto noise = vqe_test::Noise(speech.size(), 800, 3);
  std::vector<int16_t> in(speech.size());
  // Halving the speech leaves room for the noise within 16 bits.
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int16_t>(speech[k] / 2 + noise[k]);
  const std::string dir = vqe_test::ScratchDir();
  ASSERT_TRUE(vqe_test::WriteFile(dir + "/ns_in.s16", in));
  for (int level = 0; level <= 3; ++level) {
    ASSERT_TRUE(vqe_test::RunReference("ns " + std::to_string(level) + " " + dir + "/ns_in.s16 " + dir + "/ns_out.s16"));
    std::vector<int16_t> ref;
    ASSERT_TRUE(vqe_test::ReadFile(dir + "/ns_out.s16", &ref));
    // A new object for each level, so no noise estimate carries over from the level before.
    NoiseSuppressionImpl ns;
    ASSERT_EQ(ns.Initialize(1, 16000), 0);
    ASSERT_EQ(ns.set_level(level), 0);
    ASSERT_EQ(ns.Enable(true), 0);
    float block[160];
    int16_t out[160];
    int worst = 0;
    for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) {
      for (int k = 0; k < 160; ++k) block[k] = in[pos + k];
      // Same order as in the reference tool: analyse the untouched block, then process it in
      // place.
      ASSERT_EQ(ns.AnalyzeCaptureAudio(block), 0);
      ASSERT_EQ(ns.ProcessCaptureAudio(block), 0);
      audio_wrapper_float_s16_to_s16(block, 160, out);
      // The tool also handles whole 160-sample blocks only, so ref has a value for each index used
      // here.
      for (int k = 0; k < 160; ++k) worst = std::max(worst, std::abs(out[k] - ref[pos + k]));
    }
    EXPECT_LE(worst, 1) << "level " << level;
    const float p = ns.speech_probability();
    EXPECT_GE(p, 0.f);
    EXPECT_LE(p, 1.f);
  }
}

TEST(NoiseSuppression, StateAndEstimates) {
  NoiseSuppressionImpl ns;
  EXPECT_EQ(ns.speech_probability(), 0.f);
  EXPECT_EQ(ns.level(), 1);
  EXPECT_EQ(ns.set_level(9), 0);
  EXPECT_EQ(ns.level(), 9);  // stored as given, applied as moderate
  const auto estimate = ns.NoiseEstimate();
  // 129 is 256 / 2 + 1, the number of bins of a 256-point real transform.
  ASSERT_EQ(estimate.size(), 129u);
  for (float v : estimate) EXPECT_EQ(v, 0.f);
  std::vector<float> acc(129, 2.f);
  EXPECT_EQ(ns.AccumulateNoiseEstimate(acc.data()), 0);
  // There is no estimate to add yet, so the caller's values stay as they were.
  EXPECT_EQ(acc[5], 2.f);
  // Disabled: processing leaves the block alone.
  ASSERT_EQ(ns.Initialize(2, 32000), 0);
  // Two channels of 320 samples, 10 ms at 32 kHz.
  std::vector<float> block(640, 100.f);
  EXPECT_EQ(ns.ProcessCaptureAudio(block.data()), 0);
  EXPECT_EQ(block[639], 100.f);
  ASSERT_EQ(ns.Enable(true), 0);
  EXPECT_EQ(ns.AnalyzeCaptureAudio(block.data()), 0);
  EXPECT_EQ(ns.ProcessCaptureAudio(block.data()), 0);
  EXPECT_GE(ns.speech_probability(), 0.f);
}

TEST(NoiseSuppression, CoreCreationFailureLeavesTheInstanceUsable) {
  NoiseSuppressionImpl ns;
  ASSERT_EQ(ns.Initialize(1, 16000), 0);
  g_fail_create = true;
  EXPECT_EQ(ns.Enable(true), -1);
  g_fail_create = false;
  float block[160] = {};
  EXPECT_EQ(ns.ProcessCaptureAudio(block), 0);  // no cores: nothing to run
  EXPECT_EQ(ns.speech_probability(), 0.f);
  // With creation working again, Initialize and the next block must succeed without another
  // Enable.
  EXPECT_EQ(ns.Initialize(1, 16000), 0);
  EXPECT_EQ(ns.ProcessCaptureAudio(block), 0);
}

}  // namespace
