// Every declaration of the private header, called against the installed
// webrtc-audio-processing library.
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(LegacyCores, SignalProcessingRoutines) {
  // Sets up the library's routine pointers, so it comes before the other signal processing calls.
  WebRtcSpl_Init();
  // Division truncates toward zero (-3, not -4), and a zero divisor yields the largest 32-bit
  // value instead of trapping.
  EXPECT_EQ(WebRtcSpl_DivW32W16(-7, 2), -3);
  EXPECT_EQ(WebRtcSpl_DivW32W16(7, 0), 0x7FFFFFFF);
  EXPECT_EQ(WebRtcSpl_DivW32W16ResW16(100, 7), 14);
  EXPECT_EQ(WebRtcSpl_Sqrt(1 << 20), 1024);
  const int16_t v[] = {100, -200, 300, 400};
  // The last argument is a right shift: 300000 >> 2 = 75000. Each product here is a multiple of 4,
  // so shifting before or after the sum gives the same result.
  EXPECT_EQ(WebRtcSpl_DotProductWithScale(v, v, 4, 2), (10000 + 40000 + 90000 + 160000) >> 2);

  // QMF analysis and synthesis of a low tone: energy stays in the low band and
  // the round trip returns the tone (after the filters' delay).
  int16_t in[320], low[160], high[160], out[320];
  // Filter memory that carries over from block to block. It starts at zero, and analysis and
  // synthesis each need their own pair.
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  double lo = 0, hi = 0;
  for (int block = 0; block < 4; ++block) {
    // The phase counts on across blocks, so the tone has no jumps. 500 Hz at 32 kHz is 64 samples
    // per period, five periods per block.
    for (int k = 0; k < 320; ++k) in[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * (block * 320 + k) / 32000.0));
    WebRtcSpl_AnalysisQMF(in, 320, low, high, a1, a2);
    for (int k = 0; k < 160; ++k) {
      lo += low[k] * low[k];
      hi += high[k] * high[k];
    }
    WebRtcSpl_SynthesisQMF(low, high, 160, out, s1, s2);
  }
  // A factor of 1000 puts the high band at least 30 dB below the low band.
  EXPECT_GT(lo, 1000 * hi);
  double energy = 0;
  // out now holds only the last block, by which time the filters have settled. A sine of amplitude
  // 8000 has an RMS of about 5657; the tolerance covers filter ripple and the 220 samples not
  // being whole periods.
  for (int k = 100; k < 320; ++k) energy += out[k] * out[k];
  EXPECT_NEAR(std::sqrt(energy / 220), 8000 / std::sqrt(2.0), 400);

  int16_t half[16];
  int32_t state[8] = {};
  int16_t ramp[32];
  for (int k = 0; k < 32; ++k) ramp[k] = 1000;
  WebRtcSpl_DownsampleBy2(ramp, 32, half, state);
  // The filter starts from zero state and needs some samples to reach the constant input, so only
  // the last output is checked.
  EXPECT_NEAR(half[15], 1000, 40);
}

TEST(LegacyCores, NoiseSuppressor) {
  NsHandle* ns = WebRtcNs_Create();
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(WebRtcNs_Init(ns, 16000), 0);
  EXPECT_EQ(WebRtcNs_set_policy(ns, 2), 0);
  EXPECT_NE(WebRtcNs_set_policy(ns, 7), 0);
  float frame[160];
  uint32_t seed = 1;
  for (int block = 0; block < 50; ++block) {
    for (auto& f : frame) {
      // A fixed seed makes the noise repeatable. The top 12 bits give 0 to 4095, shifted to -2048
      // to 2047.
      seed = seed * 1664525u + 1013904223u;
      f = static_cast<float>(static_cast<int>(seed >> 20) - 2048);
    }
    float* bands[1] = {frame};
    // Analysis has to see the frame before Process overwrites it, as the same band pointers serve
    // as input and output.
    WebRtcNs_Analyze(ns, frame);
    WebRtcNs_Process(ns, bands, 1, bands);
  }
  double energy = 0;
  for (float f : frame) energy += f * f;
  // frame holds the last block's output. Uniform noise of this range has a mean square of 2048 *
  // 2048 / 3, about 1.4 million; a quarter of that asks for at least 6 dB of reduction.
  EXPECT_LT(energy / 160, 2048.0 * 2048 / 3 / 4);  // stationary noise is suppressed
  const float p = WebRtcNs_prior_speech_probability(ns);
  EXPECT_GE(p, 0.f);
  EXPECT_LE(p, 1.f);
  WebRtcNs_Free(ns);
}

TEST(LegacyCores, VoiceDetector) {
  VadInst* vad = WebRtcVad_Create();
  ASSERT_NE(vad, nullptr);
  int16_t frame[160] = {};
  // A created detector refuses audio until Init has been called.
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, frame, 160), -1);  // not initialised
  EXPECT_EQ(WebRtcVad_Init(vad), 0);
  EXPECT_EQ(WebRtcVad_set_mode(vad, 3), 0);
  EXPECT_EQ(WebRtcVad_set_mode(vad, 4), -1);
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, frame, 160), 0);
  EXPECT_EQ(WebRtcVad_ValidRateAndFrameLength(16000, 160), 0);
  // At 16 kHz the valid lengths are 160, 320 and 480 samples (10, 20 and 30 ms). Process makes the
  // same check and returns -1.
  EXPECT_EQ(WebRtcVad_ValidRateAndFrameLength(16000, 170), -1);
  EXPECT_EQ(WebRtcVad_Process(vad, 16000, frame, 170), -1);
  WebRtcVad_Free(vad);
}

TEST(LegacyCores, EchoCancellerAndItsRecords) {
  void* aec = WebRtcAec_Create();
  ASSERT_NE(aec, nullptr);
  EXPECT_EQ(WebRtcAec_Init(aec, 16000, 48000), 0);
  // The core belongs to the canceller: it is not freed separately and is valid only until
  // WebRtcAec_Free.
  struct AecCore* core = WebRtcAec_aec_core(aec);
  ASSERT_NE(core, nullptr);
  WebRtcAec_enable_delay_agnostic(core, 1);
  EXPECT_EQ(WebRtcAec_delay_agnostic_enabled(core), 1);
  WebRtcAec_enable_extended_filter(core, 1);
  EXPECT_EQ(WebRtcAec_extended_filter_enabled(core), 1);
  WebRtcAec_enable_extended_filter(core, 0);
  EXPECT_EQ(WebRtcAec_extended_filter_enabled(core), 0);

  // Three suppression modes; the fourth is refused as a bad parameter.
  for (int16_t mode = 0; mode < 4; ++mode) {
    // The fields are suppression mode, skew mode, metrics and delay logging. The last two are on
    // for the record calls further down.
    AecConfig config = {mode, 0, 1, 1};
    EXPECT_EQ(WebRtcAec_set_config(aec, config), mode < 3 ? 0 : -1) << mode;
    if (mode == 3) {
      EXPECT_EQ(WebRtcAec_get_error_code(aec), AEC_BAD_PARAMETER_ERROR);
    }
  }
  // The loop ended on a refused config, so a valid one is set before audio is run.
  AecConfig config = {1, 0, 1, 1};
  ASSERT_EQ(WebRtcAec_set_config(aec, config), 0);

  std::vector<float> far(160), near(160);
  for (int block = 0; block < 200; ++block) {
    for (int k = 0; k < 160; ++k) {
      // Repeatable noise from -2000 to 2000; the near end is the same signal at half level with no
      // delay.
      far[k] = static_cast<float>(((block * 160 + k) * 7919 % 4001) - 2000);
      near[k] = 0.5f * far[k];
    }
    ASSERT_EQ(WebRtcAec_BufferFarend(aec, far.data(), 160), 0);
    const float* in[1] = {near.data()};
    float* out[1] = {near.data()};
    const int32_t r = WebRtcAec_Process(aec, in, 1, out, 160, 0, 0);
    // A non-zero return passes only with the warning code; an error code fails the test.
    EXPECT_TRUE(r == 0 || WebRtcAec_get_error_code(aec) == AEC_BAD_PARAMETER_WARNING);
  }
  int status = -1;
  EXPECT_EQ(WebRtcAec_get_echo_status(aec, &status), 0);
  EXPECT_TRUE(status == 0 || status == 1);

  // The metrics record is exactly four statistics of four integers.
  unsigned char buf[sizeof(AecMetrics) + 32];
  // The 32 bytes past the record act as a guard: if the library's record were larger than the
  // header's, GetMetrics would overwrite some of the 0xAB values.
  std::memset(buf, 0xAB, sizeof(buf));
  EXPECT_EQ(WebRtcAec_GetMetrics(aec, reinterpret_cast<AecMetrics*>(buf)), 0);
  for (size_t k = sizeof(AecMetrics); k < sizeof(buf); ++k) EXPECT_EQ(buf[k], 0xAB) << k;
  EXPECT_EQ(sizeof(AecMetrics), 64u);

  int median = -1, std_dev = -1;
  float fraction = -1.f;
  EXPECT_EQ(WebRtcAec_GetDelayMetrics(aec, &median, &std_dev, &fraction), 0);
  // core is still valid here because the canceller is freed after this check.
  EXPECT_GE(WebRtcAec_system_delay(core), 0);
  WebRtcAec_Free(aec);
}

}  // namespace
