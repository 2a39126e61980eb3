// Sub-media-lines of an audio stream over the real resampler and mixer
// nodes: how many lines a set may have, the plug-in and plug-out rules and
// the stream reference a plugged source holds, a mixer that refuses the
// track, and a 16 kHz source heard in the mixer's output at 48 kHz (checked
// against speexdsp called directly and sox) until its samples run out.
#include "media/streams/cir_stream_audio_sub_ml.h"

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_obj.h"

namespace {

using cirtest::RunOn;

// Attr() opens the mixer and the set with this SSRC, and Mix() stamps its silent frames with it.
// Both must agree for those frames to count as the main track.
constexpr uint32_t kMain = 0x1000;

// What left the mixer: its samples, frame after frame.
struct MixOut {
  // Held by OnMedia while it appends and by the resampling test while it reads, because the mixer
  // runs on the stream's queue and the test on its own thread.
  std::mutex mu;
  std::vector<std::vector<float>> frames;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* o = static_cast<MixOut*>(user);
    const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
    std::lock_guard<std::mutex> g(o->mu);
    // The payload length is in bytes, so 3840 bytes give 960 floats. The samples are copied
    // because the frame still belongs to the mixer when the callback returns.
    o->frames.emplace_back(p, p + cir_frame_get_payload_len(f) / sizeof(float));
    return CIR_OK;
  }
};

// Raised by the destroy callback that SetUp hands to the stream. It runs on across the tests of
// the process, so TearDown compares it with an earlier reading and not with zero.
std::atomic<int> g_destroyed{0};

class SubMlTest : public ::testing::Test {
 protected:
  // Builds a bare stream and a real mixer beside it. The mixer shares the stream's queue and
  // internal event queue, and the sink hangs directly on the mixer, so out_ holds what the mixer
  // sent with nothing in between.
  void SetUp() override {
    cirtest::InitEngine();
    q_ = cirtest::MakeQueue("subml_q");
    cir_stream_init_with_taskqueue("subml", nullptr, [](cir_stream_t*) { ++g_destroyed; },
                                   CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_RX, 1, nullptr, q_, nullptr, nullptr,
                                   nullptr, 8, nullptr, sizeof(cir_stream_t), &stream_);
    ASSERT_NE(nullptr, stream_);
    sink_ = cir_target_create("mix_out", &out_, MixOut::OnMedia, nullptr);
    On([&] {
      mixer_ = cir_mod_factory_create_node(cir_stream_get_mod_factory(stream_), "mixer", "bmod", false, q_,
                                           cir_stream_get_internal_evtq(stream_), nullptr, "main");
    });
    ASSERT_NE(nullptr, mixer_);
    cir_unit_attach_target(&mixer_->unit, sink_);
    cir_media_attr_t a = Attr();
    bool ok = false;
    // Start is tried only when open succeeded, and both run on the queue that the mixer was
    // created with.
    On([&] { ok = cir_module_open(mixer_, &a) && cir_module_start(mixer_); });
    ASSERT_TRUE(ok);
    // Listens on the same event queue that was given to the mixer above, so finished_ collects the
    // SSRC of a source whose samples have run out.
    osm_evtq_regist_int(cir_stream_get_internal_evtq(stream_), nullptr, CIR_EVENT_AUDIO_PLAY_FINSHED,
                        audiotest::U32Events::Listener, &finished_, nullptr);
  }
  // Takes things down against the order of use: sources leave their lines, then the set goes, then
  // the mixer in which the lines end. The stream follows, and the sink and the queue it ran on
  // come last.
  void TearDown() override {
    On([&] {
      for (cir_source_t* s : sources_) {
        // The result is ignored: a source that no line holds, such as one a test already plugged
        // out, yields CIR_ERROR and changes nothing.
        cir_stream_audio_sub_ml_plugout_source(stream_, set_, s, 0);
        cir_source_release(s);
      }
      if (set_) cir_stream_audio_sub_ml_release(set_);
      if (mixer_) {
        cir_module_close(mixer_);
        cir_module_release(mixer_);
      }
    });
    // Must come before the stream is released, since the event queue is reached through the stream
    // and the listener writes to a member of this fixture.
    osm_evtq_unregist_int(cir_stream_get_internal_evtq(stream_), nullptr, CIR_EVENT_AUDIO_PLAY_FINSHED,
                          audiotest::U32Events::Listener);
    // Read before the release so that a destruction which happens at once is still seen as a
    // change. The loop then waits up to 2000 steps of 1 ms, about two seconds.
    const int before = g_destroyed.load();
    cir_stream_release(stream_);
    for (int i = 0; i < 2000 && g_destroyed.load() == before; ++i) usleep(1000);
    EXPECT_EQ(before + 1, g_destroyed.load()) << "the stream went with its last reference";
    cir_target_release(sink_);
    osm_taskqueue_release(q_);
  }
  // Runs fn on the stream's queue and comes back once it is done. The callers rely on that wait,
  // because their lambdas write to locals by reference.
  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  static cir_media_attr_t Attr() { return audiotest::FloatAttr(kMain); }
  // Returns the set without storing it, so a refused count can be checked as null. A test that
  // wants TearDown to release the set assigns it to set_ itself.
  cir_stream_audio_sub_ml_t* Create(int32_t count, cir_module_t* mixer) {
    cir_stream_audio_sub_ml_t* s = nullptr;
    const cir_media_attr_t a = Attr();
    On([&] { s = cir_stream_audio_sub_ml_create(stream_, &a, count, mixer); });
    return s;
  }
  // A source of the test with its SSRC; released at the end.
  cir_source_t* Source(uint32_t ssrc) {
    cir_source_t* s =
        cir_source_create(nullptr, "file", CIR_MEDIA_TYPE_AUDIO, this, nullptr, cir_stream_get_frame_zone(stream_));
    cir_source_set_ssrc(s, ssrc);
    // Kept in the order of creation, which lets a test reach its latest source with
    // sources_.back().
    sources_.push_back(s);
    return s;
  }
  int32_t PlugIn(cir_source_t* s) {
    int32_t r = 0;
    On([&] { r = cir_stream_audio_sub_ml_plugin_source(stream_, set_, s, 0, 0); });
    return r;
  }
  // Mode 1 lets the mixer play out what it still holds of the source and then report it finished.
  // TearDown passes 0.
  int32_t PlugOut(cir_source_t* s, uint32_t mode) {
    int32_t r = 0;
    On([&] { r = cir_stream_audio_sub_ml_plugout_source(stream_, set_, s, mode); });
    return r;
  }
  // The count moves by one for a plugged source, so tests take a base value after creating the set
  // and compare against it.
  int32_t Refs() { return osm_obj_get_refcnt(stream_); }
  // One 20 ms main-track frame of silence through the mixer.
  void Mix() {
    // 960 samples of 4 bytes are 3840 bytes, and 960 / 48000 is 20 ms.
    cir_frame_t* f = cir_audio_frame_create(cir_stream_get_frame_zone(stream_), 960 * 4, 48000, 1, 960,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", __LINE__);
    // Silence in the main track adds nothing to the mix, so the output equals the sub-line's
    // samples exactly.
    memset(cir_frame_get_payload(f), 0, 960 * 4);
    cir_frame_set_payload_len(f, 960 * 4);
    f->desc.ssrc = kMain;
    // Calls the mixer's media handler directly and waits for it, so the mixed frame and a finish
    // event can be checked as soon as Mix() returns.
    On([&] { EXPECT_EQ(CIR_OK, mixer_->def.ops.on_media(mixer_, nullptr, f)); });
    cir_frame_release(f, nullptr, "test");
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_stream_t* stream_ = nullptr;
  cir_module_t* mixer_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_stream_audio_sub_ml_t* set_ = nullptr;
  std::vector<cir_source_t*> sources_;
  MixOut out_;
  audiotest::U32Events finished_;
};

// Probes the limit from both sides: 17 lines are refused and 16 accepted. The empty set then shows
// its conventions, with lines counted from index 0 and -1 standing for no match.
TEST_F(SubMlTest, SixteenLinesAtMost) {
  LogCapture cap;
  EXPECT_EQ(nullptr, Create(17, mixer_));
  EXPECT_TRUE(cap.Has("S.A.ST", "The requested num_track(17) is exceed the maximum track(16)"));
  EXPECT_EQ(nullptr, Create(2, nullptr));
  EXPECT_TRUE(cap.HasPart("nd_mixer is NULL"));
  set_ = Create(16, mixer_);
  ASSERT_NE(nullptr, set_);
  EXPECT_EQ(0, cir_stream_audio_sub_ml_get_used_count(set_));
  EXPECT_EQ(0, cir_stream_audio_sub_ml_find_empty(set_));
  EXPECT_EQ(-1, cir_stream_audio_sub_ml_find_by_ssrc(set_, 5));
  // The mixer's output stays where it was: the lines end in the mixer.
  EXPECT_EQ(sink_, cir_unit_get_target(&mixer_->unit));
  cap.Clear();
  On([&] {
    cir_stream_audio_sub_ml_start(nullptr);
    cir_stream_audio_sub_ml_stop(nullptr);
    cir_stream_audio_sub_ml_release(nullptr);
  });
  // The capture was cleared just before, so the three entries are one each from start, stop and
  // release on a null set.
  EXPECT_EQ(3, cap.Count("S.A.ST"));
  EXPECT_TRUE(cap.Has("S.A.ST", "mix is NULL"));
}

// Takes one set from empty to full and back to full again while the stream's reference count
// serves as a ledger: base, base + 1, base + 16, base + 15, base + 16. A refused call must not
// move it.
TEST_F(SubMlTest, PlugInAndOutRules) {
  set_ = Create(16, mixer_);
  ASSERT_NE(nullptr, set_);
  // Taken after the set exists, so whatever the set itself holds is already in the base.
  const int32_t base = Refs();
  LogCapture cap;
  cir_source_t* first = Source(100);
  EXPECT_EQ(CIR_OK, PlugIn(first));
  EXPECT_EQ(base + 1, Refs());
  EXPECT_TRUE(cap.Has("S.A.ST", "source plugged-in to sub-line, ssrc:100, active sub_line(1/16)"));
  EXPECT_EQ(0, cir_stream_audio_sub_ml_find_by_ssrc(set_, 100));
  // The same SSRC is refused while it is plugged in. The later check for base + 16 also proves
  // that this failure kept no reference.
  EXPECT_EQ(CIR_ERROR, PlugIn(first));
  EXPECT_TRUE(cap.Has("S.A.ST", "failed, ssrc(100) is already pluged in"));
  // SSRCs 101 to 115 join 100, which fills the sixteen lines.
  for (uint32_t i = 1; i < 16; ++i) ASSERT_EQ(CIR_OK, PlugIn(Source(100 + i)));
  EXPECT_EQ(16, cir_stream_audio_sub_ml_get_used_count(set_));
  EXPECT_EQ(-1, cir_stream_audio_sub_ml_find_empty(set_));
  EXPECT_EQ(CIR_ERROR, PlugIn(Source(200)));
  EXPECT_TRUE(cap.Has("S.A.ST", "There is no empty media-line to plug in"));
  EXPECT_EQ(base + 16, Refs());
  // Plug-outs that find no line, and SSRC 0 either way, change nothing.
  EXPECT_EQ(CIR_ERROR, PlugOut(sources_.back(), 1));
  EXPECT_TRUE(cap.Has("S.A.ST", "There is no media-line which uses ssrc(200)"));
  cir_source_t* zero = Source(0);
  EXPECT_EQ(CIR_ERROR, PlugOut(zero, 0));
  EXPECT_EQ(CIR_ERROR, PlugIn(zero));
  EXPECT_EQ(base + 16, Refs());
  struct NullCase {
    bool stream, set, source;
    const char* text;
  } nulls[] = {{false, true, true, "stream is NULL"}, {true, false, true, "sub_ml is NULL"},
               {true, true, false, "source is NULL"}};
  // Each row nulls exactly one of the three pointers, so the expected text names the argument that
  // was missing.
  for (const NullCase& c : nulls) {
    int32_t in = 0, out = 0;
    On([&] {
      in = cir_stream_audio_sub_ml_plugin_source(c.stream ? stream_ : nullptr, c.set ? set_ : nullptr,
                                                 c.source ? first : nullptr, 0, 0);
      out = cir_stream_audio_sub_ml_plugout_source(c.stream ? stream_ : nullptr, c.set ? set_ : nullptr,
                                                   c.source ? first : nullptr, 0);
    });
    EXPECT_EQ(CIR_ERROR, in);
    EXPECT_EQ(CIR_ERROR, out);
    EXPECT_TRUE(cap.Has("S.A.ST", c.text)) << c.text;
  }
  // A line freed by a plug-out takes the next source.
  EXPECT_EQ(CIR_OK, PlugOut(first, 0));
  EXPECT_TRUE(cap.Has("S.A.ST", "source plugged-out from sub-line, ssrc:100, active sub_line(15/16)"));
  EXPECT_EQ(nullptr, cir_source_get_target(first));
  EXPECT_EQ(base + 15, Refs());
  EXPECT_EQ(0, cir_stream_audio_sub_ml_find_empty(set_));
  EXPECT_EQ(CIR_OK, PlugIn(Source(300)));
  // Index 0 was the line of SSRC 100 until its plug-out, so the new source has reused it.
  EXPECT_EQ(0, cir_stream_audio_sub_ml_find_by_ssrc(set_, 300));
  EXPECT_EQ(base + 16, Refs());
}

// Gives the mixer SSRC 77 through a direct control first, so the track added by the plug-in
// clashes. The plug-in must then undo all of its steps: no reference, no used line, no SSRC entry
// and no target on the source.
TEST_F(SubMlTest, MixerThatRefusesTheTrackLeavesTheLineFree) {
  set_ = Create(2, mixer_);
  ASSERT_NE(nullptr, set_);
  int32_t r = 0;
  On([&] { r = cir_module_ctrl(mixer_, 0x30001, 77u, 0u, 0u); });  // the SSRC is the mixer's already
  ASSERT_EQ(CIR_OK, r);
  const int32_t base = Refs();
  cir_source_t* s = Source(77);
  EXPECT_EQ(CIR_ERROR, PlugIn(s));
  EXPECT_EQ(base, Refs());
  EXPECT_EQ(0, cir_stream_audio_sub_ml_get_used_count(set_));
  EXPECT_EQ(-1, cir_stream_audio_sub_ml_find_by_ssrc(set_, 77));
  EXPECT_EQ(nullptr, cir_source_get_target(s));
}

// A 16 kHz tone from a source of the test, resampled on its line to the
// stream's 48 kHz, is what the mixer puts out over silent main frames; after
// a plug-out in mode 1 it plays what it holds, then is reported finished.
TEST_F(SubMlTest, SourceIsResampledAndHeardUntilItsSamplesRunOut) {
  set_ = Create(4, mixer_);
  ASSERT_NE(nullptr, set_);
  On([&] { cir_stream_audio_sub_ml_start(set_); });
  constexpr uint32_t kSsrc = 0x77;
  cir_source_t* src = Source(kSsrc);
  const int32_t base = Refs();
  ASSERT_EQ(CIR_OK, PlugIn(src));
  // 40 frames are mixed as they arrive. Three more are sent without a main frame, so the mixer
  // still holds them when the source is plugged out.
  constexpr int kFrames = 40, kHeld = 3;
  // 20 ms at 16 kHz is 320 samples, so 43 frames make 13760.
  std::vector<float> tone(320 * (kFrames + kHeld));
  // One continuous sine over the frame borders, because the resampler carries its state from frame
  // to frame.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * i / 16000.0));
  auto send = [&](int k) {
    cir_frame_t* f = cir_audio_frame_create(cir_stream_get_frame_zone(stream_), 1280, 16000, 1, 320,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", __LINE__);
    memcpy(cir_frame_get_payload(f), &tone[static_cast<size_t>(k) * 320], 1280);
    cir_frame_set_payload_len(f, 1280);
    f->desc.ssrc = kSsrc;
    EXPECT_EQ(CIR_OK, cir_source_send_frame(src, f));  // runs on the stream's queue
    cir_frame_release(f, nullptr, "test");
  };
  for (int k = 0; k < kFrames; ++k) {
    send(k);
    Mix();
  }
  for (int k = kFrames; k < kFrames + kHeld; ++k) send(k);
  // An empty task behind the three frames: when it has run, they have been handled and lie in the
  // mixer.
  On([] {});
  ASSERT_EQ(CIR_OK, PlugOut(src, 1));
  // The reference goes back at the plug-out itself, although the mixer still has three frames to
  // play.
  EXPECT_EQ(base, Refs());
  for (int k = 0; k < kHeld; ++k) {
    Mix();
    // The finish must not be reported while held samples remain, so it is checked after each of
    // the three frames.
    EXPECT_TRUE(finished_.got.empty()) << k;
  }
  // The 44th main frame finds no samples left. It comes out silent and brings the finish event
  // with the source's SSRC.
  Mix();
  EXPECT_EQ(std::vector<uint32_t>{kSsrc}, finished_.got);

  // The output is speexdsp's conversion of the tone, sample for sample.
  int err = 0;
  // One channel at quality 3. The conversion must use the same settings as the node, or the exact
  // comparison below would fail.
  SpeexResamplerState* st = speex_resampler_init(1, 16000, 48000, 3, &err);
  std::vector<float> want;
  for (int k = 0; k < kFrames + kHeld; ++k) {
    // 320 samples become 960 at three times the rate, and one spare slot is added. out_len goes in
    // as the room available and comes back as the count written.
    std::vector<float> o(961);
    spx_uint32_t in_len = 320, out_len = 961;
    speex_resampler_process_interleaved_float(st, &tone[static_cast<size_t>(k) * 320], &in_len, o.data(), &out_len);
    want.insert(want.end(), o.begin(), o.begin() + out_len);
  }
  speex_resampler_destroy(st);
  std::vector<float> got;
  {
    std::lock_guard<std::mutex> g(out_.mu);
    ASSERT_EQ(static_cast<size_t>(kFrames + kHeld + 1), out_.frames.size());
    // Stops one short of the end, since the last of the 44 frames is the silent one and is
    // compared on its own.
    for (size_t i = 0; i + 1 < out_.frames.size(); ++i)
      got.insert(got.end(), out_.frames[i].begin(), out_.frames[i].end());
    EXPECT_EQ(std::vector<float>(960, 0.f), out_.frames.back());
  }
  ASSERT_EQ(want.size(), got.size());
  // Exact equality of floats is fair here, because the same library computed both sides and the
  // main track added only zeros.
  EXPECT_EQ(want, got);
  // sox hears 1 kHz at 48 kHz.
  const std::string wav = "/tmp/subml_" + std::to_string(getpid()) + ".wav";
  FILE* f = fopen(wav.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  const uint32_t bytes = static_cast<uint32_t>(got.size() * 2);
  // Eleven 32-bit words form the 44-byte WAV header in the host's byte order. The size field
  // leaves out the first eight bytes, so 41280 samples give 36 + 82560 = 82596.
  const uint32_t hdr32[] = {0x46464952u, 36 + bytes, 0x45564157u, 0x20746d66u, 16, 0x00010001u, 48000, 96000,
                            0x00100002u, 0x61746164u, bytes};
  fwrite(hdr32, 4, 11, f);
  for (float v : got) {
    // The tone peaks near 0.5, which scales to about 16384 and stays well inside 16 bits.
    const auto s = static_cast<int16_t>(std::lround(v * 32767.f));
    fwrite(&s, 2, 1, f);
  }
  fclose(f);
  std::string text;
  // The stat effect prints to the error stream, hence the redirection into the pipe.
  FILE* p = popen((std::string(CIR_TEST_SOX) + " " + wav + " -n stat 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  pclose(p);
  unlink(wav.c_str());
  const size_t at = text.find("Rough   frequency:");
  ASSERT_NE(std::string::npos, at) << text;
  // 18 is the length of the searched label, so atof starts right behind it and skips the blanks
  // before the number.
  EXPECT_NEAR(1000.0, atof(text.c_str() + at + 18), 10.0);
  On([&] { cir_stream_audio_sub_ml_stop(set_); });
}

}  // namespace
