// Mixer node: open checks, the track controls and their refusals, how a
// sub-track ends in delete modes 1 and 2 (with AUDIO_PLAY_FINSHED), frames
// of unknown SSRCs, and the mix checked by numpy on WAV dumps.
#include "media/nodes/cir_node_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/nodes/tests/cir_node_env.h"

namespace {

using audiotest::FloatFrame;

constexpr uint32_t kSpc = 960;  // 20 ms at 48 kHz
// The three SSRC values in play: the mixer is opened with 0x1000 as the main one, while 17 is
// added as a sub-track and appears in decimal in the expected log texts.
constexpr uint32_t kMain = 0x1000;
constexpr uint32_t kSub = 17;

class MixerTest : public audiotest::AudioNodeEnv {
 protected:
  // The base set-up runs first, then the finish event is subscribed to. The tests read the
  // reported SSRCs from events_.got, so an empty list there means that no track has been reported
  // as finished.
  void SetUp() override {
    AudioNodeEnv::SetUp();
    Listen(CIR_EVENT_AUDIO_PLAY_FINSHED);
  }
  static cir_media_attr_t Attr() { return audiotest::FloatAttr(kMain); }
  // Gives null both when the node can't be created and when it refuses to open, so callers assert
  // on the result before using it.
  cir_module_t* Opened() {
    cir_module_t* n = Node("mixer");
    const cir_media_attr_t a = Attr();
    return n && Open(n, &a) ? n : nullptr;
  }
  // 20 ms of the samples as a frame of the SSRC through the mixer.
  int32_t Push(cir_module_t* n, uint32_t ssrc, const float* samples) {
    return Feed(n, FloatFrame(zone_, 48000, 1, samples, kSpc, ssrc));
  }
  int32_t Add(cir_module_t* n, uint32_t ssrc, uint32_t mute = 0, uint32_t solo = 0) {
    return Ctrl(n, CIR_NODE_MIXER_CTRL_ADD_TRACK, ssrc, mute, solo);
  }
};

TEST_F(MixerTest, OpenChecksTheFormat) {
  // Each copy starts from the valid attributes and breaks one field, so a refusal can be tied to
  // that field.
  cir_media_attr_t video = Attr(), no_bw = Attr(), shorts = Attr();
  video.media_type = CIR_MEDIA_TYPE_VIDEO;
  no_bw.u.audio.bw_type = CIR_AUDIO_BW_TYPE_NONE;
  shorts.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_SHORT;
  cir_module_t* n = Node("mixer");
  ASSERT_NE(nullptr, n);
  ExpectOpenRefused(n, {{nullptr, "med_attr is null"},
                        {&video, "Invalid media type(2)"},
                        {&no_bw, "Invalid bw type(0)"},
                        {&shorts, "Sample_type(SHORT) is not supported"}});
  LogCapture cap;
  // The node that has just refused four opens must still accept a valid one.
  const cir_media_attr_t a = Attr();
  EXPECT_TRUE(Open(n, &a));
  EXPECT_TRUE(cap.Has("N.MIXER", "mixer opened fs:48000, ch:1"));
}

TEST_F(MixerTest, TrackControlsAndTheirRefusals) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  {
    LogCapture cap;
    EXPECT_EQ(CIR_OK, Add(n, kSub, 0, 0));
    EXPECT_TRUE(cap.Has("N.MIXER", "Adding track succeeded, ssrc:17, mute:0, solo:0"));
    // A second add of the same SSRC is refused. It passes mute 1 so that its log line differs from
    // that of the first add.
    EXPECT_EQ(CIR_ERROR, Add(n, kSub, 1, 0));
    EXPECT_TRUE(cap.Has("N.MIXER", "Failed to adding track, ssrc:17, mute:1, solo:0"));
  }
  struct Case {
    uint32_t ssrc, control;
    // Holds both the fractional volumes and the whole-number switches; the call below converts it
    // to the type that the control takes.
    double value;
    int32_t result;
    const char* text;  // logged on failure
  } cases[] = {
      {kSub, CIR_NODE_MIXER_TRACK_SOLO, 1, CIR_OK, nullptr},
      {kSub, CIR_NODE_MIXER_TRACK_MUTE, 1, CIR_OK, nullptr},
      {kSub, CIR_NODE_MIXER_TRACK_FADE, 0, CIR_OK, nullptr},
      {kSub, CIR_NODE_MIXER_TRACK_VOLUME, -3.5, CIR_OK, nullptr},
      {kMain, CIR_NODE_MIXER_TRACK_VOLUME, 2.0, CIR_OK, nullptr},
      {99, CIR_NODE_MIXER_TRACK_SOLO, 1, CIR_ERROR, "Failed to set solo(1), ssrc:99"},
      {99, CIR_NODE_MIXER_TRACK_MUTE, 1, CIR_ERROR, "Failed to set mute(1), ssrc:99"},
      {99, CIR_NODE_MIXER_TRACK_FADE, 1, CIR_ERROR, "Failed to set fade(1), ssrc:99"},
      {99, CIR_NODE_MIXER_TRACK_VOLUME, -3.0, CIR_ERROR, "Failed to set volume(-3.0), ssrc:99"},
      {kSub, 4, 1, CIR_ERROR, "Failed to ctrl mixer, Invalid control(4) for ssrc(17)"},
  };
  // The rows run in order on one node, so settings made on the sub-track stay in force for later
  // rows. The capture is created anew for each row.
  for (const Case& c : cases) {
    LogCapture cap;
    // Volume is passed as a double, which keeps the fraction of -3.5; the other controls are
    // passed as uint32_t.
    const int32_t r = c.control == CIR_NODE_MIXER_TRACK_VOLUME
                          ? Ctrl(n, CIR_NODE_MIXER_CTRL_TRACK, c.ssrc, c.control, c.value)
                          : Ctrl(n, CIR_NODE_MIXER_CTRL_TRACK, c.ssrc, c.control, static_cast<uint32_t>(c.value));
    EXPECT_EQ(c.result, r) << c.control << " " << c.ssrc;
    if (c.text) {
      EXPECT_TRUE(cap.Has("N.MIXER", c.text)) << c.text;
    }
  }
  LogCapture cap;
  EXPECT_EQ(CIR_ERROR, Ctrl(n, CIR_NODE_MIXER_CTRL_DEL_TRACK, 99u, 0u));
  EXPECT_TRUE(cap.Has("N.MIXER", "Failed to deleting track, ssrc:99"));
  // Mode 0 succeeds here because the track still exists; the same call for SSRC 99 above fails.
  EXPECT_EQ(CIR_OK, Ctrl(n, CIR_NODE_MIXER_CTRL_DEL_TRACK, kSub, 0u));
  EXPECT_TRUE(cap.Has("N.MIXER", "Deleting track succeeded, ssrc:17"));
  EXPECT_TRUE(events_.got.empty()) << "removed at once, not finished";
  // A frame of an SSRC that is neither the main one nor a track's.
  const std::vector<float> s(kSpc, 0.1f);
  EXPECT_EQ(CIR_ERROR, Push(n, 0x4242, s.data()));
  // The sub-track's own SSRC counts as unknown once the track is deleted.
  EXPECT_EQ(CIR_ERROR, Push(n, kSub, s.data()));
  EXPECT_TRUE(Out().empty());
}

// Mode 1: the track plays what it holds, then ends and is reported.
TEST_F(MixerTest, DeleteModeOnePlaysOutTheBuffer) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Add(n, kSub));
  const std::vector<float> sub(kSpc, 0.25f), silence(kSpc, 0.f);
  // Sub-track frames are only stored: three of them hold 2880 samples, or 60 ms, and yield no
  // output until main frames arrive.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CIR_OK_NO_OUTPUT, Push(n, kSub, sub.data()));
  EXPECT_TRUE(Out().empty());
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_MIXER_CTRL_DEL_TRACK, kSub, static_cast<uint32_t>(CIR_NODE_MIXER_DEL_ON_EMPTY)));
  EXPECT_EQ(CIR_ERROR, Push(n, kSub, sub.data())) << "a leaving track takes no more";
  LogCapture cap;
  // Each main frame draws 960 samples from the track, so three frames use up the 2880. The main
  // input is silent, so the output must equal the sub-track's samples exactly.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CIR_OK, Push(n, kMain, silence.data()));
    EXPECT_EQ(sub, audiotest::Floats(Out().back())) << i;
    EXPECT_TRUE(events_.got.empty());
  }
  // The third frame emptied the buffer without a report. The end is noticed in the fourth, which
  // finds nothing left to play and comes out silent.
  EXPECT_EQ(CIR_OK, Push(n, kMain, silence.data()));
  EXPECT_EQ(silence, audiotest::Floats(Out().back()));
  EXPECT_EQ(std::vector<uint32_t>{kSub}, events_.got);
  EXPECT_TRUE(cap.Has("N.MIXER", "sub-track(ssrc:17) has finished playing"));
  // One output for each main frame; neither the stored sub-track frames nor the refused one added
  // any.
  EXPECT_EQ(4u, Out().size());
}

// Mode 2 after a mute: the track ends in the frame in which its fade-out
// reaches 0.001, long before its buffer runs out.
TEST_F(MixerTest, DeleteModeTwoEndsWhenTheFadeOutIsDone) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Add(n, kSub));
  constexpr float kLevel = 0.5f;
  const std::vector<float> sub(kSpc, kLevel), silence(kSpc, 0.f);
  // Fifty frames give one second of audio, enough that the fade-out, not an empty buffer, ends the
  // track.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(CIR_OK_NO_OUTPUT, Push(n, kSub, sub.data()));
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_NODE_MIXER_CTRL_TRACK, kSub, static_cast<uint32_t>(CIR_NODE_MIXER_TRACK_MUTE), 1u));
  ASSERT_EQ(CIR_OK,
            Ctrl(n, CIR_NODE_MIXER_CTRL_DEL_TRACK, kSub, static_cast<uint32_t>(CIR_NODE_MIXER_DEL_ON_FADEOUT)));
  int ended = -1;
  // Stops at the first report. Only main frames produce output, so the loop index is also the
  // index of the output frame in which the track ended.
  for (int i = 0; i < 50 && ended < 0; ++i) {
    ASSERT_EQ(CIR_OK, Push(n, kMain, silence.data()));
    if (!events_.got.empty()) ended = i;
  }
  // Rejects -1, meaning no report came, and also 0, because the frame before the final one is read
  // below.
  ASSERT_GT(ended, 0);
  EXPECT_LT(ended, 49) << "before the buffer ran out";
  EXPECT_EQ(std::vector<uint32_t>{kSub}, events_.got);
  // The last sample of the final frame carries a gain of 0.001 or less, that
  // of the frame before more.
  const auto out = Out();
  // With a silent main track, a sample is the gain times 0.5, so a gain of 0.001 shows up as
  // 0.0005.
  EXPECT_LE(audiotest::Floats(out[static_cast<size_t>(ended)]).back(), 0.001f * kLevel);
  EXPECT_GT(audiotest::Floats(out[static_cast<size_t>(ended) - 1]).back(), 0.001f * kLevel);
  EXPECT_EQ(CIR_OK, Push(n, kMain, silence.data()));
  EXPECT_EQ(silence, audiotest::Floats(Out().back()));
}

// Main track plus one sub-track of another tone: per sample the float sum,
// clipped to -1..1, as numpy computes it from WAV dumps.
TEST_F(MixerTest, MixIsTheClippedSumOfTheTracks) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Add(n, kSub));
  constexpr int kFrames = 60;
  const std::vector<float> main_in = audiotest::Tone(48000, 440, 0.6, kSpc * kFrames);
  const std::vector<float> sub_in = audiotest::Tone(48000, 1000, 0.6, kSpc * kFrames);
  for (int k = 0; k < kFrames; ++k) {
    // The sub-track goes first, so that its 960 samples are waiting when the main frame of the
    // same index triggers the mix.
    ASSERT_EQ(CIR_OK_NO_OUTPUT, Push(n, kSub, &sub_in[k * kSpc]));
    ASSERT_EQ(CIR_OK, Push(n, kMain, &main_in[k * kSpc]));
  }
  std::vector<float> out;
  for (cir_frame_t* f : Out()) {
    const std::vector<float> s = audiotest::Floats(f);
    out.insert(out.end(), s.begin(), s.end());
  }
  // Equal lengths let output sample i be compared with input sample i.
  ASSERT_EQ(main_in.size(), out.size());
  // From one second on, past any fade-in.
  const size_t from = 50 * kSpc;
  // Cuts all three signals at sample 48000, which keeps them aligned and leaves 10 of the 60
  // frames, or 9600 samples, to compare.
  auto tail = [&](const std::vector<float>& v) { return std::vector<float>(v.begin() + from, v.end()); };
  const std::string m = audiotest::Scratch("mix_main.wav"), s = audiotest::Scratch("mix_sub.wav"),
                    o = audiotest::Scratch("mix_out.wav");
  ASSERT_TRUE(audiotest::WriteFloatWav(m, tail(main_in), 48000, 1));
  ASSERT_TRUE(audiotest::WriteFloatWav(s, tail(sub_in), 48000, 1));
  ASSERT_TRUE(audiotest::WriteFloatWav(o, tail(out), 48000, 1));
  // The reader looks for the data tag, takes the four-byte little-endian size after it and reads
  // that many bytes as 32-bit floats. The clip bounds are float32 too, as the comparison is exact,
  // with no tolerance. It prints the number of mismatches, then the number of sums beyond full
  // scale.
  const std::string script =
      "import numpy as np, sys\n"
      "def wav(p):\n"
      "    b = open(p, 'rb').read(); i = b.index(b'data'); n = int.from_bytes(b[i+4:i+8], 'little')\n"
      "    return np.frombuffer(b[i+8:i+8+n], '<f4')\n"
      "m, s, o = (wav(p) for p in sys.argv[1:4])\n"
      "want = np.clip(m + s, np.float32(-1), np.float32(1))\n"
      "print(int(np.count_nonzero(want != o)), int(np.count_nonzero(np.abs(m + s) > 1)))\n";
  const std::string py = audiotest::Scratch("mix_check.py");
  FILE* f = fopen(py.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs(script.c_str(), f);
  fclose(f);
  const std::string result = audiotest::Output(std::string(CIR_TEST_PYTHON3) + " " + py + " " + m + " " + s + " " + o);
  int mismatches = -1, clipped = -1;
  // Both numbers must parse; if the script fails to print them, its output is shown instead.
  ASSERT_EQ(2, sscanf(result.c_str(), "%d %d", &mismatches, &clipped)) << result;
  EXPECT_EQ(0, mismatches);
  // Without a sum above 1 in size, a mixer that never clips would pass the comparison as well.
  EXPECT_GT(clipped, 0) << "the sums pass full scale somewhere";
}

}  // namespace
