/*
 * Checks VoiceDetectionImpl frame by frame against the library's own detector, then the rules for
 * when a decision is replaced or kept. The reference decisions come from a separate tool that
 * reads the same noisy speech from a scratch file and writes one byte per frame. The remaining
 * tests use silence, which the detector reports as no voice: a decision preset to true that turns
 * false proves that the detector ran. One test sets the file's flag to make core creation fail and
 * clears it before trying again.
 */
#include "media/vqe/audio_wrapper/webrtc_voice_detection.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "media/vqe/tests/vqe_test_support.h"

static bool g_fail_create = false;
// Relies on linking with --wrap=WebRtcVad_Create; the __real_ name then reaches the library.
extern "C" VadInst* __real_WebRtcVad_Create(void);
extern "C" VadInst* __wrap_WebRtcVad_Create(void) { return g_fail_create ? nullptr : __real_WebRtcVad_Create(); }

namespace {

using webrtc::VoiceDetectionImpl;

TEST(VoiceDetection, DecisionsEqualTheLibrarysForEachLikelihood) {
  const auto& speech = vqe_test::Speech(16000, 4.0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  const auto noise = vqe_test::Noise(speech.size(), 300, 11);
  std::vector<int16_t> in(speech.size());
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int16_t>(speech[k] / 2 + noise[k]);
  const std::string dir = vqe_test::ScratchDir();
  ASSERT_TRUE(vqe_test::WriteFile(dir + "/vad_in.s16", in));
  // The order is reversed: likelihood 0 runs detector mode 3, and likelihood 3 runs mode 0.
  static const int kModeOfLikelihood[] = {3, 2, 1, 0};
  for (int likelihood = 0; likelihood <= 3; ++likelihood) {
    ASSERT_TRUE(vqe_test::RunReference("vad " + std::to_string(kModeOfLikelihood[likelihood]) + " " + dir +
                                       "/vad_in.s16 " + dir + "/vad_out.u8"));
    std::vector<uint8_t> ref;
    ASSERT_TRUE(vqe_test::ReadFile(dir + "/vad_out.u8", &ref));
    VoiceDetectionImpl vd;
    ASSERT_EQ(vd.Initialize(16000), 0);
    ASSERT_EQ(vd.set_likelihood(likelihood), 0);
    ASSERT_EQ(vd.Enable(true), 0);
    size_t voiced = 0;
    float block[160];
    // The tool writes one decision per whole 160-sample frame, so its count also keeps the reads
    // from in within bounds.
    for (size_t f = 0; f < ref.size(); ++f) {
      for (int k = 0; k < 160; ++k) block[k] = in[f * 160 + k];
      vd.ProcessCaptureAudio(block);
      ASSERT_EQ(vd.stream_has_voice() ? 1 : 0, ref[f]) << "likelihood " << likelihood << " frame " << f;
      voiced += ref[f];
    }
    // Both kinds of frame must occur; otherwise a detector stuck on one answer could match.
    EXPECT_GT(voiced, 0u);
    EXPECT_LT(voiced, ref.size());
  }
}

TEST(VoiceDetection, ExternalDecisionSkipsExactlyOneCall) {
  VoiceDetectionImpl vd;
  ASSERT_EQ(vd.Initialize(16000), 0);
  ASSERT_EQ(vd.Enable(true), 0);
  float silence[160] = {};
  vd.ProcessCaptureAudio(silence);
  EXPECT_FALSE(vd.stream_has_voice());
  // The decision from outside survives the next call, which uses up the skip; the call after that
  // runs the detector and overwrites it.
  EXPECT_EQ(vd.set_stream_has_voice(true), 0);
  vd.ProcessCaptureAudio(silence);
  EXPECT_TRUE(vd.stream_has_voice());  // skipped
  vd.ProcessCaptureAudio(silence);
  EXPECT_FALSE(vd.stream_has_voice());
}

TEST(VoiceDetection, FramesOtherThan160SamplesRunNothing) {
  VoiceDetectionImpl vd;
  ASSERT_EQ(vd.Initialize(32000), 0);  // 320-sample frames
  ASSERT_EQ(vd.Enable(true), 0);
  // Preset to true so that a run on silence would show as a change to false. The first call below
  // only uses up the skip; the second one tests the frame length.
  EXPECT_EQ(vd.set_stream_has_voice(true), 0);
  std::vector<float> block(320, 0.f);
  vd.ProcessCaptureAudio(block.data());  // the skipped call
  vd.ProcessCaptureAudio(block.data());
  EXPECT_TRUE(vd.stream_has_voice());  // unchanged: nothing ran
  EXPECT_EQ(vd.set_frame_size_ms(20), 0);
  EXPECT_EQ(vd.frame_size_ms(), 20);
  // 8000 * 20 / 1000 = 160 samples, the length the detector accepts, so the decision now changes.
  ASSERT_EQ(vd.Initialize(8000), 0);  // 20 ms at 8 kHz is 160 samples
  vd.ProcessCaptureAudio(block.data());
  EXPECT_FALSE(vd.stream_has_voice());
}

TEST(VoiceDetection, CoreCreationFailureLeavesTheInstanceUsable) {
  VoiceDetectionImpl vd;
  ASSERT_EQ(vd.Initialize(16000), 0);
  g_fail_create = true;
  EXPECT_EQ(vd.Enable(true), -1);
  g_fail_create = false;
  float silence[160] = {};
  // Without a core this call must still return normally.
  vd.ProcessCaptureAudio(silence);
  EXPECT_EQ(vd.Initialize(16000), 0);
  // The first call after this is skipped and the second must turn true into false, which shows
  // that Initialize made the core without another Enable.
  vd.set_stream_has_voice(true);
  vd.ProcessCaptureAudio(silence);
  vd.ProcessCaptureAudio(silence);
  EXPECT_FALSE(vd.stream_has_voice());
}

}  // namespace
