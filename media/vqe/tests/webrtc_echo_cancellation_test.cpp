/*
 * Feeds EchoCancellationImpl made-up far-end and near-end blocks and checks how much echo it
 * removes, which status codes it returns and what it keeps between calls. EchoSuppressionDb turns
 * speech into a delayed echo, sends both signals through the canceller 10 ms at a time and gives
 * the two level tests one figure in dB. The other tests use silent blocks or no audio to check
 * arguments, the drift rule and a failed start. A flag shared by the whole file makes core
 * creation fail, so a test that sets it has to clear it again.
 */
#include "media/vqe/audio_wrapper/webrtc_echo_cancellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/tests/vqe_test_support.h"

static bool g_fail_create = false;
// Takes effect when the binary is linked with --wrap=WebRtcAec_Create: calls to that name then
// land in the __wrap_ function, and the __real_ name reaches the library.
extern "C" void* __real_WebRtcAec_Create(void);
extern "C" void* __wrap_WebRtcAec_Create(void) { return g_fail_create ? nullptr : __real_WebRtcAec_Create(); }

namespace {

using webrtc::EchoCancellation;
using webrtc::EchoCancellationImpl;

// Far end = speech; near end = the far end 40 ms later through a short echo
// path. Returns the echo suppression in dB over the last 5 s of 15 s.
double EchoSuppressionDb(int rate) {
  const auto& speech = vqe_test::Speech(rate, 15.0);
  EXPECT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  // EXPECT does not leave the function, so it returns here. The 0 dB also falls below both
  // callers' limits.
  if (speech.empty()) return 0;
  // One block is 10 ms. 48 kHz gives n = 480, 3 bands and a delay of 1920 samples; 16 kHz gives
  // 160, 1 and 640.
  const size_t n = static_cast<size_t>(rate / 100);
  const size_t bands = static_cast<size_t>(rate / 16000);
  const size_t delay = static_cast<size_t>(rate / 1000 * 40);
  const float path[] = {0.4f, 0.25f, -0.1f, 0.05f};
  std::vector<float> near(speech.size(), 0.f);
  // The four taps are rate / 16000 samples apart, so the echo path lasts equally long at both
  // rates (3 samples per tap at 48 kHz). The inner condition keeps the unsigned index from going
  // below zero: at k == delay only tap 0 is added.
  for (size_t k = delay; k < speech.size(); ++k)
    for (size_t t = 0; t < 4 && t * (rate / 16000) <= k - delay; ++t)
      near[k] += path[t] * speech[k - delay - t * (rate / 16000)];

  EchoCancellationImpl ec;
  EXPECT_EQ(ec.SetFormat(1, rate), 0);
  // Metrics and delay logging are needed by the two Get calls after the loop, which return -12
  // while these are off.
  EXPECT_EQ(ec.enable_metrics(true), 0);
  EXPECT_EQ(ec.enable_delay_logging(true), 0);
  EXPECT_EQ(ec.Enable(true), 0);
  // At 16 kHz there is a single band, so no filter is made and both pointers stay null. near_split
  // does both the analysis and the synthesis of the capture signal; the far end has a filter of
  // its own.
  audio_wrapper_band_filter_t* far_split = bands > 1 ? audio_wrapper_band_filter_create(1, bands, n) : nullptr;
  audio_wrapper_band_filter_t* near_split = bands > 1 ? audio_wrapper_band_filter_create(1, bands, n) : nullptr;
  std::vector<float> far_block(n), far_bands(n), near_block(n), near_bands(n), out(n);
  double echo = 0, residual = 0;
  const size_t blocks = speech.size() / n;
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t k = 0; k < n; ++k) {
      far_block[k] = speech[b * n + k];
      near_block[k] = near[b * n + k];
    }
    if (bands > 1) {
      audio_wrapper_band_filter_analysis(far_split, far_block.data(), far_bands.data());
      audio_wrapper_band_filter_analysis(near_split, near_block.data(), near_bands.data());
    } else {
      far_bands = far_block;
      near_bands = near_block;
    }
    // The far-end block goes in before the capture block that is to be cleaned with it.
    // ProcessCaptureAudio works in place, so near_bands holds the result afterwards.
    EXPECT_EQ(ec.ProcessRenderAudio(far_bands.data()), 0);
    EXPECT_EQ(ec.ProcessCaptureAudio(near_bands.data(), 0), 0);
    if (bands > 1) {
      audio_wrapper_band_filter_synthesis(near_split, near_bands.data(), out.data());
    } else {
      out = near_bands;
    }
    // 500 blocks are 5 s. The earlier ones are left out because the canceller is still adapting to
    // the echo path.
    if (b >= blocks - 500) {
      for (size_t k = 0; k < n; ++k) {
        echo += static_cast<double>(near_block[k]) * near_block[k];
        residual += static_cast<double>(out[k]) * out[k];
      }
    }
  }
  int delay_ms = -1, median = -1, spread = -1;
  float poor = -1.f;
  // The outputs start at -1, so a delay of 0 or more shows that the call filled it in.
  EXPECT_EQ(ec.GetDelayMetrics(&delay_ms, &median, &spread, &poor), 0);
  EXPECT_GE(delay_ms, 0);
  EchoCancellation::Metrics metrics;
  EXPECT_EQ(ec.GetMetrics(&metrics), 0);
  EXPECT_EQ(metrics.further[0].instant, 0.f);
  EXPECT_EQ(metrics.trailing, 0);
  audio_wrapper_band_filter_release(far_split);
  audio_wrapper_band_filter_release(near_split);
  // The floor keeps the division finite when the output is silent. A residual with a hundredth of
  // the echo's energy gives 20 dB.
  return 10 * std::log10(echo / std::max(residual, 1e-9));
}


// 15 dB leaves about 3 percent of the echo's energy; the 10 dB asked for at 48 kHz leaves a tenth.
TEST(EchoCancellation, RemovesADelayedEchoAt16kHz) { EXPECT_GE(EchoSuppressionDb(16000), 15.0); }

TEST(EchoCancellation, RemovesADelayedEchoAt48kHz) { EXPECT_GE(EchoSuppressionDb(48000), 10.0); }

TEST(EchoCancellation, SuppressionLevels) {
  EchoCancellationImpl ec;
  // Levels can be set and read back before any format is given or the canceller is enabled.
  for (int level = 0; level <= 6; ++level) {
    EXPECT_EQ(ec.set_suppression_level(level), 0);
    EXPECT_EQ(ec.suppression_level(), level);
  }
  EXPECT_EQ(ec.set_suppression_level(7), -6);
  EXPECT_EQ(ec.set_suppression_level(-1), -6);
  // Indexed by level: 0 maps to mode 0, 1 to 3 map to mode 1, and 4 to 6 map to mode 2.
  static const int kModes[] = {0, 1, 1, 1, 2, 2, 2};
  for (int level = 0; level <= 6; ++level) EXPECT_EQ(EchoCancellationImpl::NlpModeForLevel(level), kModes[level]);
  ASSERT_EQ(ec.SetFormat(2, 16000), 0);
  ASSERT_EQ(ec.Enable(true), 0);
  for (int level = 0; level <= 6; ++level) EXPECT_EQ(ec.ApplySuppressionLevel(level), 0);
  EXPECT_EQ(ec.ApplySuppressionLevel(7), -6);
}

TEST(EchoCancellation, MetricsAndDelayArguments) {
  EchoCancellationImpl ec;
  int median = 0, spread = 0;
  EXPECT_EQ(ec.GetDelayMetrics(nullptr, &spread), -5);  // before the enabled check
  EXPECT_EQ(ec.GetDelayMetrics(&median, nullptr), -5);
  EXPECT_EQ(ec.GetDelayMetrics(&median, &spread), -12);
  EchoCancellation::Metrics m;
  EXPECT_EQ(ec.GetMetrics(nullptr), -5);
  EXPECT_EQ(ec.GetMetrics(&m), -12);
  ASSERT_EQ(ec.SetFormat(1, 16000), 0);
  ASSERT_EQ(ec.Enable(true), 0);
  EXPECT_NE(ec.aec_core(), nullptr);
  EXPECT_EQ(ec.GetDelayMetrics(&median, &spread), -12);  // delay logging off
  EXPECT_EQ(ec.GetMetrics(&m), -12);
  EXPECT_FALSE(ec.are_metrics_enabled());
  // Delay logging can be switched on while the canceller runs; the next query works without
  // another Enable.
  EXPECT_EQ(ec.enable_delay_logging(true), 0);
  EXPECT_EQ(ec.GetDelayMetrics(&median, &spread), 0);
  EXPECT_EQ(ec.enable_extended_filter(true), 0);
  EXPECT_EQ(ec.Enable(false), 0);
  // Disabling makes aec_core() null, so callers should fetch the pointer again and not keep it
  // across Enable calls.
  EXPECT_EQ(ec.aec_core(), nullptr);
}

TEST(EchoCancellation, DriftMustBeSetForEveryBlock) {
  EchoCancellationImpl ec;
  ASSERT_EQ(ec.SetFormat(1, 16000), 0);
  ASSERT_EQ(ec.Enable(true), 0);
  ASSERT_EQ(ec.enable_drift_compensation(true), 0);
  float block[160] = {};
  EXPECT_EQ(ec.ProcessCaptureAudio(block, 0), -11);
  // Zero is a valid drift. What counts is that the setter was called for this block.
  ec.set_stream_drift_samples(0);
  EXPECT_EQ(ec.stream_drift_samples(), 0);
  EXPECT_EQ(ec.ProcessCaptureAudio(block, 0), 0);
  // The call before used up the drift value, so a second block without a new one is refused.
  EXPECT_EQ(ec.ProcessCaptureAudio(block, 0), -11);
}

TEST(EchoCancellation, CoreCreationFailureLeavesTheInstanceUsable) {
  EchoCancellationImpl ec;
  ASSERT_EQ(ec.SetFormat(1, 16000), 0);
  // The checks up to the reset are EXPECTs: a failing ASSERT would leave the test with the flag
  // still set for later ones.
  g_fail_create = true;
  EXPECT_EQ(ec.Enable(true), -1);
  EXPECT_FALSE(ec.is_enabled());
  g_fail_create = false;
  // The format given before the failure is still in place, so Enable alone is enough to start.
  EXPECT_EQ(ec.Enable(true), 0);
  float block[160] = {};
  EXPECT_EQ(ec.ProcessRenderAudio(block), 0);
  EXPECT_EQ(ec.ProcessCaptureAudio(block, 0), 0);
}

}  // namespace
