// The voice-quality flow with its real nodes (the render line's resampler
// passes frames at the flow's own rate through): espeak-ng speech through
// the whole capture chain, the far-end echo that the render side aligns and
// the echo canceller removes, and the level a quiet talker reaches in the
// gain control's digital modes. Levels are measured by sox on WAV files, or
// over the talker's active blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/flows/cir_flow_vqe.h"
#include "media/flows/tests/cir_flow_vqe_test_util.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/vqe/cir_vqe_agc.h"
#include "media/vqe/tests/vqe_test_support.h"
#include "runtime/osm_time.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(cir_vqe_agc_analyze_render) __wrap_cir_vqe_agc_analyze_render, __real_cir_vqe_agc_analyze_render;
extern "C" decltype(cir_vqe_agc_analyze) __wrap_cir_vqe_agc_analyze, __real_cir_vqe_agc_analyze;
extern "C" decltype(cir_vqe_agc_process) __wrap_cir_vqe_agc_process, __real_cir_vqe_agc_process;

// The gain control's blocks inside the line, recorded while `on`: the far
// end's lowest band before each block, what the node hands to the analysis,
// the voice flag of the processing and what the processing leaves (the test
// links with --wrap of the adapter's three calls). Only the flow's task queue
// touches it while a test waits for that queue.
struct AgcTap {
  bool on = false;
  size_t block = 0;  // floats per block
  std::vector<std::vector<float>> far, in, out;
  std::vector<int16_t> voice;
};
static AgcTap g_agc_tap;

extern "C" int32_t __wrap_cir_vqe_agc_analyze_render(cir_vqe_agc_t* agc, const float* samples) {
  if (g_agc_tap.on) g_agc_tap.far.emplace_back(samples, samples + 160);
  return __real_cir_vqe_agc_analyze_render(agc, samples);
}

extern "C" int32_t __wrap_cir_vqe_agc_analyze(cir_vqe_agc_t* agc, float* samples) {
  if (g_agc_tap.on) g_agc_tap.in.emplace_back(samples, samples + g_agc_tap.block);
  return __real_cir_vqe_agc_analyze(agc, samples);
}
extern "C" int32_t __wrap_cir_vqe_agc_process(cir_vqe_agc_t* agc, float* samples, bool echo, int16_t voice) {
  const int32_t r = __real_cir_vqe_agc_process(agc, samples, echo, voice);
  if (g_agc_tap.on) {
    g_agc_tap.out.emplace_back(samples, samples + g_agc_tap.block);
    g_agc_tap.voice.push_back(voice);
  }
  return r;
}

namespace {

using flowtest::FloatFrame;

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 960;  // 20 ms

class FlowE2E : public flowtest::FlowEnv {
 protected:
  FlowE2E() { use_node_doubles_ = false; }

  // Runs `near` (and `far` into the render line first, when given) through
  // the flow frame by frame, both stamped with the frame's time; returns the
  // joined output.
  std::vector<float> Run(const std::vector<float>& near_end, const std::vector<float>* far_end) {
    const size_t frames = near_end.size() / kFrame;
    for (size_t k = 0; k < frames; ++k) {
      const int64_t t = 1000 * kMs + static_cast<int64_t>(k) * 20 * kMs;
      if (far_end) {
        std::vector<float> f(far_end->begin() + static_cast<long>(k * kFrame),
                             far_end->begin() + static_cast<long>((k + 1) * kFrame));
        EXPECT_EQ(CIR_OK, Far(FloatFrame(zone_, kRate, 1, f, t)));
      }
      std::vector<float> n(near_end.begin() + static_cast<long>(k * kFrame),
                           near_end.begin() + static_cast<long>((k + 1) * kFrame));
      EXPECT_EQ(CIR_OK, CaptureAt(t, n));
    }
    std::vector<float> out;
    for (cir_frame_t* f : out_) {
      const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
      out.insert(out.end(), p, p + f->desc.u.audio.format.samples_per_ch);
    }
    return out;
  }

  // The FLOAT samples as a 16-bit WAV (nodetest::WriteWav takes the 16-bit scale).
  static std::string Wav(const std::string& name, const std::vector<float>& x) {
    std::vector<float> s16(x.size());
    for (size_t i = 0; i < x.size(); ++i) s16[i] = x[i] * 32768.f;
    const std::string path = vqe_test::ScratchDir() + "/" + name + ".wav";
    EXPECT_TRUE(nodetest::WriteWav(path, s16, kRate, 1));
    return path;
  }
};

std::vector<float> SpeechFloat(double seconds) {
  const std::vector<int16_t>& s = vqe_test::Speech(static_cast<int>(kRate), seconds);
  std::vector<float> v(s.size());
  for (size_t i = 0; i < s.size(); ++i) v[i] = static_cast<float>(s[i]) / 32768.f;
  v.resize(v.size() / kFrame * kFrame);
  return v;
}

TEST_F(FlowE2E, SpeechPassesTheWholeChain) {
  const std::vector<float> speech = SpeechFloat(3.0);
  ASSERT_GE(speech.size(), static_cast<size_t>(kRate * 2));
  ASSERT_NE(nullptr, Make(CIR_AUDIO_NS_TYPE_WEBRTC, CIR_AUDIO_AEC_TYPE_LEGACY));
  ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
  const std::vector<float> out = Run(speech, nullptr);
  ASSERT_EQ(speech.size(), out.size());
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
  int voiced = 0;
  float loudest = -200.f;
  for (cir_frame_t* f : out_) {
    uint32_t signal = 0;
    ASSERT_EQ(CIR_OK, cir_audio_frame_get_signal_type(f, &signal));
    voiced += signal == CIR_AUDIO_SIGNAL_TYPE_VOICED;
    float level = 0;
    ASSERT_EQ(CIR_OK, cir_audio_frame_get_audio_processed_level(f, &level));
    loudest = std::max(loudest, level);
  }
  EXPECT_GT(voiced, static_cast<int>(out_.size() / 4));
  EXPECT_GT(loudest, -40.f);
  // The statistics saw the near-end speech.
  cir_vqe_stat_rec_t rec{};
  On([&] { flow_->def.ops.getstat(flow_, &rec); });
  EXPECT_EQ(static_cast<uint32_t>(2 * out_.size()), rec.stat.frame_count);
  EXPECT_GT(rec.stat.near_in_level.count, 0u);
  EXPECT_GT(rec.stat.near_in_level.mean, -60.f);
  // sox: same length, the speech level kept within a few dB, nothing clipped.
  const std::string in_wav = Wav("e2e_in", speech);
  const std::string out_wav = Wav("e2e_out", out);
  const double in_rms = nodetest::SoxStat(in_wav, "RMS     amplitude");
  const double out_rms = nodetest::SoxStat(out_wav, "RMS     amplitude");
  ASSERT_TRUE(std::isfinite(in_rms) && std::isfinite(out_rms));
  EXPECT_NEAR(0.0, 20 * std::log10(out_rms / in_rms), 6.0);
  EXPECT_NEAR(static_cast<double>(speech.size()) / kRate, nodetest::SoxStat(out_wav, "Length (seconds)") / 32768.0,
              1e-6);
  EXPECT_LT(nodetest::SoxStat(out_wav, "Maximum amplitude"), 32768.0);
}

// A far-end talker whose echo alone is captured: with the echo canceller the
// output falls far below the echo, without it the echo stays.
TEST_F(FlowE2E, EchoCancellerRemovesTheAlignedFarEnd) {
  const std::vector<float> far_end = SpeechFloat(4.0);
  // The echo path: 2 ms late, half the level, a little smoothing.
  std::vector<float> echo(far_end.size(), 0.f);
  for (size_t i = 97; i < far_end.size(); ++i) echo[i] = 0.35f * far_end[i - 96] + 0.15f * far_end[i - 97];
  double level[2] = {};
  for (int aec = 1; aec >= 0; --aec) {
    SCOPED_TRACE(aec);
    out_.clear();
    ASSERT_NE(nullptr, Make(CIR_AUDIO_NS_TYPE_WEBRTC, CIR_AUDIO_AEC_TYPE_LEGACY));
    ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
    if (!aec) {
      ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AEC), 0));
    }
    const std::vector<float> out = Run(echo, &far_end);
    ASSERT_EQ(echo.size(), out.size());
    EXPECT_EQ(0, F()->render_discarded);
    EXPECT_EQ(0, F()->render_zero_filled);
    // The last two seconds, once the canceller has converged.
    const std::string wav = Wav(aec ? "e2e_aec_on" : "e2e_aec_off", out);
    level[aec] = nodetest::SoxStat(wav, "RMS     amplitude", "trim 2");
    ASSERT_TRUE(std::isfinite(level[aec]));
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    out_.clear();
    Free();
  }
  const std::vector<float> tail(echo.begin() + kRate * 2, echo.end());
  const double echo_rms = nodetest::SoxStat(Wav("e2e_echo", tail), "RMS     amplitude");
  EXPECT_LT(20 * std::log10(level[1] / echo_rms), -15.0);
  EXPECT_GT(20 * std::log10(level[0] / echo_rms), -6.0);
}

// A quiet talker (20 s of speech at -35 dBFS) through the whole line with
// the node defaults, the gain control at target 3 dB below full scale and
// compression gain 9 dB. Fixed digital: over the last 10 s the level is within
// 3 dB of what the library's own processing (its high-pass filter, echo
// canceller, noise suppressor, voice detector and gain control) makes of the
// same input. Adaptive digital: the level the changed core's own rule gives
// (see the gain-control node's test): inside the line the gain control's
// output is, block for block, our core driven as the library drives its own
// on the blocks and voice flags the line handed it, and the line's output
// level is within 3 dB of that core's. Levels on this input: fixed -26.5 dBFS
// (library -26.5); adaptive -25.9, rising from -30.6 in the first 2.5 s to
// -24.2 in the last (library -17.5, reached after 5 s).
TEST_F(FlowE2E, QuietTalkerLevelFollowsTheCoresRule) {
  constexpr size_t kBlock = kRate / 100;
  constexpr int kTarget = 3, kGain = 9;
  const std::vector<float> in = vqe_test::SpeechAtLevel(static_cast<int>(kRate), 20.0, -35.0);
  ASSERT_FALSE(in.empty()) << "espeak-ng and sox are needed";
  const std::vector<bool> active = vqe_test::ActiveBlocks(in, kBlock);
  const size_t last_half = in.size() / kBlock / 2;
  std::vector<float> unit(in.size() / kFrame * kFrame);
  for (size_t i = 0; i < unit.size(); ++i) unit[i] = in[i] / 32768.f;
  for (const int32_t mode : {CIR_VQE_AGC_MODE_ADAPTIVE_DIGITAL, CIR_VQE_AGC_MODE_FIXED_DIGITAL}) {
    SCOPED_TRACE(mode);
    ASSERT_NE(nullptr, Make(CIR_AUDIO_NS_TYPE_WEBRTC, CIR_AUDIO_AEC_TYPE_LEGACY));
    ASSERT_TRUE(OpenStart(CIR_AUDIO_BW_TYPE_FB, 1));
    ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_MODE), mode));
    ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_TARGET_DB), kTarget));
    ASSERT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_MODIFY, static_cast<int>(CIR_FLOW_VQE_KEY_AGC_GAIN_DB), kGain));
    g_agc_tap = AgcTap{};
    g_agc_tap.block = kBlock;
    g_agc_tap.on = true;
    std::vector<float> out = Run(unit, nullptr);
    g_agc_tap.on = false;
    ASSERT_EQ(unit.size(), out.size());
    for (float& v : out) v *= 32768.f;
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    out_.clear();
    Free();
    const double level = vqe_test::ActiveLevelDb(out, active, kBlock, last_half);
    if (mode == CIR_VQE_AGC_MODE_FIXED_DIGITAL) {
      std::vector<float> ref;
      ASSERT_TRUE(vqe_test::RunLibraryProcessing(static_cast<int>(kRate), mode, kTarget, kGain, true, in, &ref));
      EXPECT_NEAR(vqe_test::ActiveLevelDb(ref, active, kBlock, last_half), level, 3.0);
      continue;
    }
    ASSERT_EQ(unit.size() / kBlock, g_agc_tap.in.size());
    ASSERT_EQ(g_agc_tap.in.size(), g_agc_tap.out.size());
    ASSERT_EQ(g_agc_tap.in.size(), g_agc_tap.far.size());
    vqe_test::AdaptiveDigitalCore core(static_cast<int>(kRate), kTarget, kGain);
    ASSERT_TRUE(core.ok());
    cir_node_vqe_attr_t attr{};
    attr.bw_type = CIR_AUDIO_BW_TYPE_FB;
    attr.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
    attr.channels = 1;
    cir_audio_util_band_filter_t* merge = nullptr;
    ASSERT_TRUE(cir_node_vqe_filter_renew(&merge, &attr));
    std::vector<float> core_out;
    size_t differing = 0;
    for (size_t b = 0; b < g_agc_tap.in.size(); ++b) {
      std::vector<float> block = g_agc_tap.in[b];
      ASSERT_TRUE(core.AnalyzeRender(g_agc_tap.far[b].data()));
      ASSERT_TRUE(core.Process(block.data(), g_agc_tap.voice[b]));
      differing += block != g_agc_tap.out[b];
      cir_audio_util_band_filter_synthesis(merge, block.data(), block.data());
      core_out.insert(core_out.end(), block.begin(), block.end());
    }
    cir_node_vqe_filter_drop(&merge);
    EXPECT_EQ(0u, differing);
    EXPECT_GT(core.level(), 127);
    EXPECT_NEAR(vqe_test::ActiveLevelDb(core_out, active, kBlock, last_half), level, 3.0);
  }
}

}  // namespace
