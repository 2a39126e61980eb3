/*
 * Drives the mixer with constant-valued frames, so that one output sample is enough to work out
 * which tracks were added and at what gain. A frame's ssrc routes it: a frame for a plugged
 * sub-track is buffered and gives no output, while a main frame draws its own length from the
 * sub-tracks and is mixed in place. Sub-track data must therefore be fed before the main frame
 * that should contain them. Fades and disconnect conditions move on as main frames are mixed, and
 * tracks dropped that way are reported through a callback into the fixture.
 */
#include "media/util/cir_audio_util_mixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/util/cir_audio_util_level.h"
#include "media/util/cir_audio_util_mixer_int.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr uint32_t kMain = 1;
constexpr uint32_t k20ms = 960;  // samples per channel at 48 kHz

// The mixer hands back the user pointer given at creation, here the fixture's own record, so a
// test can see which tracks were dropped and in what order.
struct Disconnects {
  std::vector<uint32_t> ssrcs;
  static void Cb(void* user, uint32_t ssrc) { static_cast<Disconnects*>(user)->ssrcs.push_back(ssrc); }
};

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mz_ = osm_zone_create("mix_test");
    zone_ = cir_frame_zone_create(mz_, "mix_zone", 7, 0, 4);
    ASSERT_NE(nullptr, zone_);
    m_ = cir_audio_util_mixer_create(nullptr, Disconnects::Cb, &gone_);
    ASSERT_NE(nullptr, m_);
    const cir_audio_attr_t attr = {0, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 2};
    ASSERT_TRUE(cir_audio_util_mixer_init(m_, &attr, kMain));
  }
  // The mixer goes first, so the live-frame count then shows whether a test or the mixer left a
  // frame unreleased; the zones follow in reverse order of creation.
  void TearDown() override {
    cir_audio_util_mixer_release(m_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
    osm_obj_release_default(mz_);
  }
  // A stereo FLOAT frame of `spc` instants, every sample `value`.
  cir_frame_t* Frame(uint32_t ssrc, uint32_t spc, float value, uint32_t channels = 2) {
    // The payload takes 4 bytes per float sample: 960 stereo instants need 960 x 2 x 4 = 7680
    // bytes. The caller owns the frame and has to release it before TearDown counts the live ones.
    cir_frame_t* f = cir_audio_frame_create(zone_, spc * channels * 4, 48000, channels, spc,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", 0);
    f->desc.ssrc = ssrc;
    float* p = Samples(f);
    for (uint32_t i = 0; i < spc * channels; ++i) p[i] = value;
    cir_frame_set_payload_len(f, spc * channels * 4);
    return f;
  }
  static float* Samples(cir_frame_t* f) { return reinterpret_cast<float*>(cir_frame_get_payload(f)); }
  int32_t Feed(uint32_t ssrc, uint32_t spc, float value) {
    cir_frame_t* f = Frame(ssrc, spc, value);
    const int32_t r = cir_audio_util_mixer_process(m_, f);
    cir_frame_release(f, nullptr, "test");
    return r;
  }
  // Mixes one 20 ms main frame of `value`; returns its first sample.
  float MixMain(float value, int32_t* result = nullptr) {
    cir_frame_t* f = Frame(kMain, k20ms, value);
    const int32_t r = cir_audio_util_mixer_process(m_, f);
    if (result) *result = r;
    // The mix replaces the frame's own samples, so the value has to be read after processing and
    // before the release.
    const float first = Samples(f)[0];
    cir_frame_release(f, nullptr, "test");
    return first;
  }
  cir_audio_util_mixer_track_t* Track(uint32_t ssrc) { return _cir_audio_util_mixer_get_track(m_, ssrc); }
  // Counts samples per channel, so a stereo frame of 480 instants adds 480 and not 960. The track
  // must be plugged in, since Track gives null otherwise and the result is dereferenced here.
  uint32_t Held(uint32_t ssrc) { return cir_audio_sample_buff_get_sample_count(Track(ssrc)->asb); }

  osm_zone_t* mz_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_audio_util_mixer_t* m_ = nullptr;
  Disconnects gone_;
};

TEST_F(MixerTest, SubTrackFramesAreBufferedAndMixed) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CIR_OK_NO_OUTPUT, Feed(100, 480, 0.25f));
  EXPECT_EQ(1440u, Held(100));
  // One 20 ms main frame takes exactly 20 ms.
  cir_frame_t* f = Frame(kMain, k20ms, 0.5f);
  ASSERT_EQ(CIR_OK, cir_audio_util_mixer_process(m_, f));
  for (uint32_t i = 0; i < 2 * k20ms; ++i) ASSERT_EQ(0.75f, Samples(f)[i]) << i;
  cir_frame_release(f, nullptr, "test");
  EXPECT_EQ(480u, Held(100));
  // Less than a frame left: silence, and the data stay.
  EXPECT_EQ(0.5f, MixMain(0.5f));
  EXPECT_EQ(480u, Held(100));
  EXPECT_TRUE(gone_.ssrcs.empty());
}

TEST_F(MixerTest, DisconnectWhenEmpty) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  Feed(100, 480, 0.25f);
  ASSERT_TRUE(cir_audio_util_mixer_set_disconn_on_empty(m_, 100));
  // A track with a condition takes no more data; its frames are not the main track's.
  EXPECT_EQ(CIR_ERROR, Feed(100, 480, 0.25f));
  EXPECT_EQ(480u, Held(100));
  // The 480 samples left do not fill a 960-sample frame, so the track counts as empty: it adds
  // nothing to the mix and is unplugged within this call, which also runs the callback.
  EXPECT_EQ(0.5f, MixMain(0.5f));
  ASSERT_EQ(std::vector<uint32_t>{100}, gone_.ssrcs);
  EXPECT_EQ(nullptr, Track(100));
  EXPECT_EQ(0u, cir_audio_sample_buff_get_sample_count(m_->subs[0].asb));  // dropped on plug-out
  EXPECT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));  // the place is free again
}

TEST_F(MixerTest, DisconnectWhenFadedOut) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  for (int i = 0; i < 50; ++i) Feed(100, k20ms, 0.25f);  // 1 s of data
  ASSERT_TRUE(cir_audio_util_mixer_set_disconn_on_fadeout(m_, 100));
  ASSERT_TRUE(cir_audio_util_mixer_set_mute(m_, 100, 1));
  // 500 ms over 90.309 dB: -60 dB after about 332 ms, 17 frames of 20 ms.
  int frames = 0;
  uint32_t held_before_last = 0;
  while (gone_.ssrcs.empty() && frames < 50) {
    // Read before the mix, because the last one unplugs the track and Held would then follow a
    // null pointer.
    held_before_last = Held(100);
    MixMain(0.f);
    ++frames;
  }
  ASSERT_EQ(std::vector<uint32_t>{100}, gone_.ssrcs);
  EXPECT_EQ(17, frames);
  // 16 frames went before the last one, so 48000 - 16 x 960 = 32640 samples were still there, well
  // above the 19200 tested: the fade-out ended the track, not an empty buffer.
  EXPECT_GT(held_before_last, 20 * k20ms);  // left with data still buffered
}

TEST_F(MixerTest, SoloMutesTheOthersWithFades) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 200, 0, 0));
  // The fade has to be off before the solo is set, since the solo is what mutes track 200 and
  // starts its gain change.
  ASSERT_TRUE(cir_audio_util_mixer_set_fade(m_, 200, 0));
  ASSERT_TRUE(cir_audio_util_mixer_set_solo(m_, 100, 1));
  struct Expect {
    uint32_t ssrc;
    // vol.mute is the mute in force, with the solo taken into account, while the track's own mute
    // field holds what was set for it. Keeping the two apart lets a cleared solo put things back.
    uint8_t vol_mute;
    float cur, target;
  } soloed[] = {
      {kMain, 1, 1.f, 0.f},  // fades out over 500 ms
      {100, 0, 1.f, 1.f},
      {200, 1, 0.f, 0.f},  // no fades: silent at once
  };
  for (const auto& e : soloed) {
    cir_audio_util_mixer_track_t* t = Track(e.ssrc);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(e.vol_mute, t->vol.mute) << e.ssrc;
    EXPECT_EQ(e.cur, t->vol.cur_gain) << e.ssrc;
    EXPECT_EQ(e.target, t->vol.target_gain) << e.ssrc;
    EXPECT_EQ(0, t->mute) << e.ssrc;  // the tracks' own flags stay
  }
  EXPECT_EQ(500u, Track(kMain)->vol.fadeout_ms);
  EXPECT_EQ(0u, Track(200)->vol.fadeout_ms);
  MixMain(0.5f);
  EXPECT_LT(Track(kMain)->vol.cur_gain, 1.f);
  // Clearing the solo restores each track's own mute.
  ASSERT_TRUE(cir_audio_util_mixer_set_mute(m_, 200, 1));
  ASSERT_TRUE(cir_audio_util_mixer_set_solo(m_, 100, 0));
  EXPECT_EQ(0, Track(kMain)->vol.mute);
  EXPECT_EQ(1.f, Track(kMain)->vol.target_gain);
  EXPECT_EQ(1, Track(200)->vol.mute);
  EXPECT_EQ(0, Track(100)->vol.mute);
  // A muted plug-in starts silent at once.
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 300, 1, 0));
  EXPECT_EQ(0.f, Track(300)->vol.cur_gain);
  EXPECT_EQ(500u, Track(300)->vol.fadeout_ms);
}

TEST_F(MixerTest, PlugRefusals) {
  LogCapture cap(5);
  EXPECT_FALSE(cir_audio_util_mixer_plugin_sub_track(m_, 0, 0, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to plugin sub-track, sub-track cannot use ssrc as 0"));
  EXPECT_FALSE(cir_audio_util_mixer_plugin_sub_track(m_, kMain, 0, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to plugin sub-track, ssrc(1) already registered"));
  // There are 16 places for sub-tracks; ssrc 1001 to 1016 fill them in order, so 1005 gets
  // subs[4].
  for (uint32_t s = 1001; s <= 1016; ++s) ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, s, 0, 0));
  EXPECT_FALSE(cir_audio_util_mixer_plugin_sub_track(m_, 1017, 0, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to plugin sub_track ssrc(1017) There is no empty track"));
  EXPECT_FALSE(cir_audio_util_mixer_plugin_sub_track(m_, 1005, 0, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "sub track is plugged in, ssrc(1016)"));

  // The main track is out of reach of the plug-out and disconnect calls, though its ssrc counts as
  // taken when a sub-track is plugged in.
  EXPECT_FALSE(cir_audio_util_mixer_plugout_sub_track(m_, kMain));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to plugout sub-track, ssrc(1) is not registered"));
  EXPECT_FALSE(cir_audio_util_mixer_plugout_sub_track(m_, 77));
  EXPECT_FALSE(cir_audio_util_mixer_set_disconn_on_empty(m_, kMain));
  EXPECT_TRUE(cir_audio_util_mixer_plugout_sub_track(m_, 1005));
  EXPECT_TRUE(cap.Has("mixer_impl", "sub track is plugged out, ssrc(1005)"));
  EXPECT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 1017, 0, 0));
  EXPECT_EQ(&m_->subs[4], Track(1017));  // the freed place
}

TEST_F(MixerTest, SumIsClamped) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 200, 0, 0));
  Feed(100, k20ms, 1.f);
  Feed(200, k20ms, 1.f);
  // 1 + 1 + 1 = 3 is held at 1, and further down -0.5 - 1 - 1 = -2.5 is held at -1. A main frame
  // uses up the 960 samples fed to both sub-tracks, so one step leaves nothing behind for the
  // next.
  EXPECT_EQ(1.f, MixMain(1.f));
  Feed(100, k20ms, -1.f);
  Feed(200, k20ms, -1.f);
  EXPECT_EQ(-1.f, MixMain(-0.5f));
  // Below full scale nothing is clamped.
  Feed(100, k20ms, 0.25f);
  Feed(200, k20ms, -0.5f);
  EXPECT_EQ(0.125f, MixMain(0.375f));
}

TEST_F(MixerTest, VolumesApplyWhileMixing) {
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  ASSERT_TRUE(cir_audio_util_mixer_set_fade(m_, 100, 0));
  ASSERT_TRUE(cir_audio_util_mixer_set_fade(m_, kMain, 0));
  ASSERT_TRUE(cir_audio_util_mixer_set_volume(m_, 100, -6.0206f));
  ASSERT_TRUE(cir_audio_util_mixer_set_volume(m_, kMain, -20.f));
  Feed(100, k20ms, 0.5f);
  // -6.0206 dB is a gain of 0.5 and -20 dB one of 0.1, so the sum is 0.5 x 0.5 + 0.5 x 0.1 = 0.3.
  // Fades are off because MixMain returns the first sample, which a fade could catch still on its
  // way to the new gain.
  EXPECT_NEAR(0.25f + 0.05f, MixMain(0.5f), 1e-6f);
}

TEST_F(MixerTest, MainSsrcZeroTakesAnyFrame) {
  const cir_audio_attr_t attr = {0, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 2};
  // A second init on the same mixer replaces the main ssrc given by the fixture. With 0, a frame
  // whose ssrc belongs to no sub-track, such as 555, is taken as the main one, while 100 still
  // goes to its own buffer.
  ASSERT_TRUE(cir_audio_util_mixer_init(m_, &attr, 0));
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  Feed(100, k20ms, 0.25f);
  cir_frame_t* f = Frame(555, k20ms, 0.5f);
  EXPECT_EQ(CIR_OK, cir_audio_util_mixer_process(m_, f));
  EXPECT_EQ(0.75f, Samples(f)[0]);
  cir_frame_release(f, nullptr, "test");
}

TEST_F(MixerTest, FramesBeyondTheBlockAreRefused) {
  LogCapture cap(5);
  // 60 ms of stereo 48 kHz: 5760 samples, twice the mixing block.
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 0, 0));
  Feed(100, 2880, 0.25f);
  cir_frame_t* big = Frame(kMain, 2880, 0.5f);
  EXPECT_EQ(CIR_ERROR, cir_audio_util_mixer_process(m_, big));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to process mixing, frame of 5760 samples exceeds the mixing block(2880)"));
  // The refusal leaves everything as it was: the frame keeps its 0.5 and the sub-track its 2880
  // samples, which the next main frame then draws on.
  EXPECT_EQ(0.5f, Samples(big)[0]);
  EXPECT_EQ(2880u, Held(100));
  cir_frame_release(big, nullptr, "test");
  // 30 ms stereo is the largest frame mixed.
  cir_frame_t* f = Frame(kMain, 1440, 0.5f);
  EXPECT_EQ(CIR_OK, cir_audio_util_mixer_process(m_, f));
  EXPECT_EQ(0.75f, Samples(f)[2879]);
  cir_frame_release(f, nullptr, "test");
  // A mono main frame on the stereo mixer: the wider count decides.
  cir_frame_t* mono = Frame(kMain, 2880, 0.5f, 1);
  // 2880 mono samples alone would fit the block, but counted with the mixer's 2 channels they make
  // 5760.
  EXPECT_EQ(CIR_ERROR, cir_audio_util_mixer_process(m_, mono));
  cir_frame_release(mono, nullptr, "test");
  // A frame claiming more samples than its buffer holds.
  cir_frame_t* liar = Frame(kMain, 10, 0.5f);
  // 1440 instants fit the mixing block, so the refusal has to come from the buffer size: the claim
  // needs 11520 bytes and the frame was made for 80.
  liar->desc.u.audio.format.samples_per_ch = 1440;
  ASSERT_LT(cir_frame_get_payload_bufsize(liar), 1440u * 2 * 4);
  EXPECT_EQ(CIR_ERROR, cir_audio_util_mixer_process(m_, liar));
  cir_frame_release(liar, nullptr, "test");
  cir_frame_t* sub_liar = Frame(100, 10, 0.5f);
  sub_liar->desc.u.audio.format.samples_per_ch = 100000;
  EXPECT_EQ(CIR_ERROR, cir_audio_util_mixer_process(m_, sub_liar));
  cir_frame_release(sub_liar, nullptr, "test");
}

TEST_F(MixerTest, StatePrintAndLines) {
  LogCapture cap(5);
  ASSERT_TRUE(cir_audio_util_mixer_plugin_sub_track(m_, 100, 1, 0));
  ASSERT_TRUE(cir_audio_util_mixer_set_volume(m_, kMain, -3.f));
  ASSERT_TRUE(cir_audio_util_mixer_set_solo(m_, 100, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "The solo info of track(100) has been changed(0 -> 1)"));
  // The Mute column shows the track's own flag: the main track reads 0 although the solo of track
  // 100 silences it. M marks the main track, and a number is the sub-track's place.
  const std::string state =
      "\n\tMixer State\n"
      "\t--------------------------------\n"
      "\tCH|Solo|Mute|Vol_dB|Fade|SSRC\n"
      "\t--------------------------------\n"
      "\t M|   0|   0|  -3.0|   1|1\n"
      "\t 0|   1|   1|   0.0|   1|100\n";
  EXPECT_TRUE(cap.Has("mixer_impl", state));
  ASSERT_TRUE(cir_audio_util_mixer_set_mute(m_, 100, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "The mute info of track(100) has been changed(1 -> 0)"));
  ASSERT_TRUE(cir_audio_util_mixer_set_fade(m_, 100, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "The fade info of track(100) has been changed(1 -> 0)"));
  cap.Clear();
  ASSERT_TRUE(cir_audio_util_mixer_set_fade(m_, 100, 0));  // unchanged: still true, no line
  EXPECT_EQ(0, cap.Count("mixer_impl"));

  EXPECT_FALSE(cir_audio_util_mixer_set_volume(m_, 9, 0.f));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set volume, get track fail, ssrc:9"));
  EXPECT_FALSE(cir_audio_util_mixer_set_mute(m_, 9, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set mute info, get track fail, ssrc:9"));
  EXPECT_FALSE(cir_audio_util_mixer_set_solo(m_, 9, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set solo , get track fail, ssrc:9"));
  EXPECT_FALSE(cir_audio_util_mixer_set_fade(m_, 9, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set fade info, get track fail, ssrc:9"));
  EXPECT_EQ(CIR_ERROR, Feed(9, 480, 0.f));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to process mixing, ssrc(9) isn't registered"));

  EXPECT_EQ(CIR_ERROR, cir_audio_util_mixer_process(nullptr, nullptr));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to process mixing, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_set_volume(nullptr, 1, 0.f));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set volume, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_set_mute(nullptr, 1, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set mute info, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_set_solo(nullptr, 1, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set solo info, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_set_fade(nullptr, 1, 0));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to set fade info, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_init(nullptr, nullptr, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to init mixer, inst is null"));
  EXPECT_FALSE(cir_audio_util_mixer_init(m_, nullptr, 1));
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to init mixer, attr is null"));
  cir_audio_util_mixer_release(nullptr);
  EXPECT_TRUE(cap.Has("mixer_impl", "Failed to release mixer, inst is null"));
}

TEST(Mixer, ReleaseLineAndPool) {
  LogCapture cap(5);
  osm_mempool_t* pool = osm_ova_pool_create(nullptr, "mix_ova");
  cir_audio_util_mixer_t* m = cir_audio_util_mixer_create(pool, nullptr, nullptr);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(2, osm_obj_get_refcnt(pool));
  const cir_audio_attr_t attr = {0, 0, CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  ASSERT_TRUE(cir_audio_util_mixer_init(m, &attr, 5));
  EXPECT_EQ(18, osm_obj_get_refcnt(pool));  // the mixer and its 16 track buffers
  // Main and sub-tracks share one array with the main track first, so subs[15] is tracks[16].
  EXPECT_EQ(m->main, &m->tracks[0]);
  EXPECT_EQ(m->subs, &m->tracks[1]);
  EXPECT_EQ(16000u, cir_audio_sample_buff_get_sample_rate(m->subs[15].asb));
  cir_audio_util_mixer_release(m);
  EXPECT_TRUE(cap.Has("mixer_impl", "Release mixer succeeded"));
  // Release gives back 17 references, the mixer's own and those of its 16 buffers. The pool
  // outlives the mixer, and the test still has to release the reference it holds.
  EXPECT_EQ(1, osm_obj_get_refcnt(pool));
  osm_mempool_release(pool);
}

}  // namespace
