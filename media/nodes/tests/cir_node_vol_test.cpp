// Volume node: the level after a -6 dB change measured by sox on WAV dumps,
// mute fading to silence, the settings' checks and saturation, settings made
// before open, frames of another format, reset, and the AUDIO_MUTE events.
#include "media/nodes/cir_node_vol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/util/cir_audio_util_level.h"

namespace {

using audiotest::FloatFrame;

// Used as the frame length throughout: 960 / 48000 s is 20 ms, so a frame index times 20 gives the
// time in ms, which is how the fade checks below pick their samples.
constexpr uint32_t kSpc = 960;  // 20 ms at 48 kHz

// Fixture for a mono 48 kHz float node. Settings reach the node in two ways: MODIFY takes effect
// at once, while SET only fills a pending record that APPLY or open takes over.
class VolTest : public audiotest::AudioNodeEnv {
 protected:
  // Listening starts before a test creates its node, so the mute event sent by open itself is
  // recorded in events_.got as well.
  void SetUp() override {
    AudioNodeEnv::SetUp();
    Listen(CIR_EVENT_AUDIO_MUTE);
  }
  static cir_media_attr_t Attr(uint32_t sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    cir_media_attr_t a = audiotest::FloatAttr();
    a.u.audio.sample_type = sample_type;
    return a;
  }
  // Gives nullptr when the node can't be created or opened, so callers assert on the result first.
  // A successful open has already left a 0 in events_.got; tests that compare later events clear
  // it beforehand.
  cir_module_t* Opened() {
    cir_module_t* n = Node("vol");
    const cir_media_attr_t a = Attr();
    return n && Open(n, &a) ? n : nullptr;
  }
  // Runs the samples through in 20 ms frames; the output's samples.
  std::vector<float> Play(cir_module_t* n, const std::vector<float>& in) {
    // Drops frames from an earlier call, so Out() holds just this run's output, also for callers
    // that inspect the frames afterwards.
    ClearOut();
    // Whole frames only: a tail shorter than kSpc would not be fed, so inputs are multiples of
    // kSpc. Failures use EXPECT because gtest's ASSERT macros can't return from a function that
    // yields a value.
    for (size_t k = 0; k + kSpc <= in.size(); k += kSpc)
      EXPECT_EQ(CIR_OK, Feed(n, FloatFrame(zone_, 48000, 1, &in[k], kSpc)));
    std::vector<float> out;
    for (cir_frame_t* f : Out()) {
      const std::vector<float> s = audiotest::Floats(f);
      out.insert(out.end(), s.begin(), s.end());
    }
    return out;
  }
  int32_t GetInt(cir_module_t* n, int32_t key) {
    // If the read fails, -1 comes back, which matches none of the values the tests expect.
    int32_t v = -1;
    EXPECT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_GET, key, &v));
    return v;
  }
  // The volume is read through a double, unlike the other settings, which GetInt reads through an
  // int32_t.
  double GetVolume(cir_module_t* n) {
    double v = -1;
    EXPECT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_GET, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), &v));
    return v;
  }

};

TEST_F(VolTest, OpenChecksTheFormat) {
  cir_media_attr_t video = Attr();
  // The rest stays a valid audio attribute, so the media type alone causes the refusal.
  video.media_type = CIR_MEDIA_TYPE_VIDEO;
  const cir_media_attr_t shorts = Attr(CIR_AUDIO_SAMPLE_TYPE_SHORT);
  cir_module_t* n = Node("vol");
  ASSERT_NE(nullptr, n);
  ExpectOpenRefused(n, {{nullptr, "med_attr is null"},
                        {&video, "Invalid media type(2)"},
                        {&shorts, "Sample_type(SHORT) is not supported"}});
  // Capturing begins after the refusals, so the lines found below come from the successful open.
  // It also shows that refused opens leave the node usable.
  LogCapture cap;
  const cir_media_attr_t a = Attr();
  EXPECT_TRUE(Open(n, &a));
  EXPECT_TRUE(cap.Has("N.VOL", "vol opened fs:48000, ch:1"));
  for (const char* part : {"node_vol open", "VOL attributes: --------------------", "Current volume: 0.000000",
                           "Mute state: 0", "Fadein time(ms): 200", "Fadeout time(ms): 500",
                           "End: --------------------"})
    EXPECT_TRUE(cap.Has("N.VOL", part)) << part;
  EXPECT_EQ(std::vector<uint32_t>{0}, events_.got);
}

// After the fade the RMS of the output is 10^(-6/20) of the input's, by sox.
TEST_F(VolTest, MinusSixDecibelsAfterTheFade) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), -6.0));
  const std::vector<float> in = audiotest::Tone(48000, 1000, 0.5, 50 * kSpc);
  const std::vector<float> out = Play(n, in);
  ASSERT_EQ(in.size(), out.size());
  // The 6 dB fall takes 6 / 90.309 of the 500 ms fade-out: skip 100 ms.
  const std::vector<float> in_tail(in.begin() + 5 * kSpc, in.end());
  const std::vector<float> out_tail(out.begin() + 5 * kSpc, out.end());
  const std::string in_wav = audiotest::Scratch("vol_in.wav");
  const std::string out_wav = audiotest::Scratch("vol_out.wav");
  ASSERT_TRUE(audiotest::WriteFloatWav(in_wav, in_tail, 48000, 1));
  ASSERT_TRUE(audiotest::WriteFloatWav(out_wav, out_tail, 48000, 1));
  const double ratio =
      audiotest::SoxStat(out_wav, "RMS     amplitude") / audiotest::SoxStat(in_wav, "RMS     amplitude");
  // 10^(-6/20) is 0.5012, so ratios from 0.499 to 0.503 pass. Taking a ratio cancels the tone's
  // own level.
  EXPECT_NEAR(0.501, ratio, 0.002);
  EXPECT_EQ(-6.0, GetVolume(n));
}

TEST_F(VolTest, MuteFadesToSilenceWithinTheFadeOutTime) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  events_.got.clear();
  LogCapture cap;
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_MUTE), 1));
  EXPECT_EQ(std::vector<uint32_t>{1}, events_.got);
  EXPECT_TRUE(cap.Has("N.VOL", "Modify mute:1"));
  // A constant input makes every change in the output a change of gain. 30 frames last 600 ms, 100
  // ms longer than the default fade-out.
  const std::vector<float> out = Play(n, std::vector<float>(30 * kSpc, 0.5f));
  ASSERT_EQ(30 * kSpc, out.size());
  EXPECT_GT(out[0], 0.4f);            // fading, not cut
  EXPECT_GT(out[kSpc * 20], 0.f);     // still falling at 400 ms
  for (size_t i = 25 * kSpc; i < out.size(); ++i) ASSERT_EQ(0.f, out[i]) << i;  // silent from 500 ms
  // The frames carry the mute flag from the first one on, even while their samples are still
  // fading.
  for (cir_frame_t* f : Out()) EXPECT_EQ(1, f->desc.u.audio.audio_mute_status);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_MUTE), 0));
  // The unmute is reported right away, before any further frame is played.
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), events_.got);
}

TEST_F(VolTest, SettingsAreCheckedAndTheVolumeSaturated) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  const double bound = static_cast<double>(CIR_AUDIO_UTIL_RANGE_DB);
  struct VolumeCase {
    double set;
    double stored;
    bool saturated;
  } volumes[] = {{100.0, bound, true}, {-100.0, -bound, true}, {12.5, 12.5, false}};
  for (const VolumeCase& c : volumes) {
    LogCapture cap;
    EXPECT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_SET, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), c.set));
    EXPECT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_APPLY));
    EXPECT_EQ(c.stored, GetVolume(n));
    char text[128];
    snprintf(text, sizeof text, "Volume dB(%f) is out of range. This value will be saturated in -90.3~90.3.", c.set);
    // Checks both directions: the warning must appear for 100 and -100 and must be absent for
    // 12.5.
    EXPECT_EQ(c.saturated, cap.Has("N.VOL", text)) << text;
    EXPECT_TRUE(cap.Has("N.VOL", "node_vol apply"));
  }
  struct IntCase {
    uint32_t id;
    int32_t key, value, result;
    // The limits are tested from both sides: 10001 and -1 are refused, 10000 and 0 accepted. The
    // logs print keys in decimal, so 0x5004 shows as 20484, one past the fade-out key 20483.
    const char* text;
  } ints[] = {
      {CIR_MOD_CTRL_MODIFY, CIR_NODE_VOL_KEY_FADEIN_MS, 10001, CIR_ERROR_INVALID_VALUE,
       "Invalid value, ctrl_key=20482, value=10001(10001.000000), should be 0(0.000000) ~ 10000(10000.000000)"},
      {CIR_MOD_CTRL_MODIFY, CIR_NODE_VOL_KEY_FADEIN_MS, 10000, CIR_OK, "Modify fadein_time_ms:10000"},
      {CIR_MOD_CTRL_SET, CIR_NODE_VOL_KEY_FADEOUT_MS, -1, CIR_ERROR_INVALID_VALUE,
       "Invalid value, ctrl_key=20483, value=-1(-1.000000), should be 0(0.000000) ~ 10000(10000.000000)"},
      {CIR_MOD_CTRL_MODIFY, CIR_NODE_VOL_KEY_FADEOUT_MS, 0, CIR_OK, "Modify fadeout_time_ms:0"},
      {CIR_MOD_CTRL_SET, CIR_NODE_VOL_KEY_MUTE, 2, CIR_ERROR_INVALID_VALUE,
       "Invalid value, ctrl_key=20481, value=2(2.000000), should be 0(0.000000) ~ 1(1.000000)"},
      {CIR_MOD_CTRL_SET, 0x5004, 1, CIR_ERROR_NOT_SUPPORTED,
       "Failed to control. The control key(20484) does not supported"},
  };
  for (const IntCase& c : ints) {
    LogCapture cap;
    EXPECT_EQ(c.result, Ctrl(n, c.id, c.key, c.value)) << c.text;
    EXPECT_TRUE(cap.Has("N.VOL", c.text)) << c.text;
  }
  EXPECT_EQ(10000, GetInt(n, CIR_NODE_VOL_KEY_FADEIN_MS));
  EXPECT_EQ(0, GetInt(n, CIR_NODE_VOL_KEY_FADEOUT_MS));
  int32_t v = 0;
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, Ctrl(n, CIR_MOD_CTRL_GET, 0x4fff, &v));
  // A volume that is no number is refused: it would make every sample one.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), NAN));
  EXPECT_EQ(12.5, GetVolume(n));
}

// Open adopts the pending record: a mute set before open holds from the
// first frame and open reports it.
TEST_F(VolTest, MuteSetBeforeOpenHoldsFromTheFirstFrame) {
  cir_module_t* n = Node("vol");
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_SET, static_cast<int32_t>(CIR_NODE_VOL_KEY_MUTE), 1));
  // With no fade-out time there is no ramp, so even the first sample must be exactly 0.
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_SET, static_cast<int32_t>(CIR_NODE_VOL_KEY_FADEOUT_MS), 0));
  // SET alone reports nothing; the event comes when open takes the pending mute over.
  EXPECT_TRUE(events_.got.empty());
  const cir_media_attr_t a = Attr();
  ASSERT_TRUE(Open(n, &a));
  EXPECT_EQ(std::vector<uint32_t>{1}, events_.got);
  EXPECT_EQ(1, GetInt(n, CIR_NODE_VOL_KEY_MUTE));
  const std::vector<float> out = Play(n, std::vector<float>(kSpc, 0.5f));
  EXPECT_EQ(std::vector<float>(kSpc, 0.f), out);
  EXPECT_EQ(1, Out().at(0)->desc.u.audio.audio_mute_status);
}

TEST_F(VolTest, FramesOfAnotherFormatAreRefused) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  // Two frames' worth of samples, because the stereo case reads 960 for each of its 2 channels.
  const std::vector<float> s(2 * kSpc, 0.25f);
  cir_frame_t* shorty = FloatFrame(zone_, 48000, 1, s.data(), kSpc);
  // The frame still claims 960 float samples, 3840 bytes, but now carries 1920.
  cir_frame_set_payload_len(shorty, kSpc * 2);  // half of what it claims
  // Each frame breaks one property and keeps the others valid, so the logged text shows which
  // check refused it.
  struct Case {
    cir_frame_t* frame;
    const char* text;
  } cases[] = {
      {FloatFrame(zone_, 16000, 1, s.data(), 320), "samplerate(16000) is not match with configured bw(FB)"},
      {FloatFrame(zone_, 48000, 2, s.data(), kSpc), "channel(2) is differ with configured channel(1)"},
      {cir_audio_frame_create(zone_, kSpc * 2, 48000, 1, kSpc, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", __LINE__),
       "sample_type(SHORT) is differ with configured sample_type(FLOAT)"},
      {shorty, "Invalid payload size(1920), needed(3840)"},
  };
  for (const Case& c : cases) {
    LogCapture cap;
    EXPECT_EQ(CIR_ERROR, Run(n, c.frame));
    EXPECT_TRUE(cap.HasPart(c.text)) << c.text;
    // A refused frame still belongs to the caller, so the test releases it.
    Release(c.frame);
  }
  EXPECT_TRUE(Out().empty());
}

TEST_F(VolTest, ResetRestoresTheDefaults) {
  cir_module_t* n = Opened();
  ASSERT_NE(nullptr, n);
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), -10.0));
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_MUTE), 1));
  // SET without APPLY, so this 0 waits in the pending record while reset runs. Had reset missed
  // that record, the APPLY below would bring the 0 back in place of 200.
  ASSERT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_SET, static_cast<int32_t>(CIR_NODE_VOL_KEY_FADEIN_MS), 0));
  // Removes the 0 from open and the 1 from the mute, leaving only what reset reports.
  events_.got.clear();
  LogCapture cap;
  On([&] { EXPECT_TRUE(n->def.ops.reset(n, false)); });
  EXPECT_TRUE(cap.Has("N.VOL", "Reset volume complete"));
  EXPECT_EQ(std::vector<uint32_t>{0}, events_.got);
  EXPECT_EQ(0.0, GetVolume(n));
  EXPECT_EQ(0, GetInt(n, CIR_NODE_VOL_KEY_MUTE));
  EXPECT_EQ(200, GetInt(n, CIR_NODE_VOL_KEY_FADEIN_MS));
  EXPECT_EQ(500, GetInt(n, CIR_NODE_VOL_KEY_FADEOUT_MS));
  // The pending record was reset too: apply keeps the defaults.
  EXPECT_EQ(CIR_OK, Ctrl(n, CIR_MOD_CTRL_APPLY));
  EXPECT_EQ(200, GetInt(n, CIR_NODE_VOL_KEY_FADEIN_MS));
  const std::vector<float> in(kSpc, 0.5f);
  // Exact equality also rules out a fade-in after the mute: a 200 ms ramp would still be running
  // during this 20 ms frame.
  EXPECT_EQ(in, Play(n, in));  // unity again
}

}  // namespace
