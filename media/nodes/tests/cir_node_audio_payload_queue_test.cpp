// Audio payload queue: 20 ms frames cut from shorter and longer inputs with
// their media times, samples kept across calls and in order, the open checks,
// and the pass-through nodes.
#include <string>
#include <vector>

#include "media/nodes/cir_node_audio_payload_queue.h"
#include "media/nodes/cir_node_pass.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::NodeEnv;

// Holds copies of a captured frame's values and samples, so a test can still check them after Feed
// has released the frame.
struct Out {
  int64_t ntime;
  uint32_t ssrc;
  cir_audio_format_t format;
  std::vector<float> samples;
};

// Nodes built by Make deliver to capture_, and its callback Take appends each frame to out_.
// Nothing but a test empties out_, so a test that loops over nodes clears it before each one.
class PayloadQueueTest : public NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    attach_sink_ = false;
    capture_ = cir_target_create("capture", this, &PayloadQueueTest::Take, nullptr);
    ASSERT_NE(nullptr, capture_);
  }
  void TearDown() override {
    // The base teardown runs first, while capture_ is still held, because the units built by Make
    // are attached to it.
    NodeEnv::TearDown();
    cir_target_release(capture_);
  }
  // Runs for each frame a node puts out. `user` is the fixture pointer given to cir_target_create,
  // which is how a static function reaches out_.
  static int32_t Take(void* user, const cir_origin_t*, cir_frame_t* f) {
    const cir_frame_desc_t* d = cir_frame_get_desc(f);
    static_cast<PayloadQueueTest*>(user)->out_.push_back({d->media_time, d->ssrc, d->u.audio.format, nodetest::Payload(f)});
    return CIR_OK;
  }
  // Returns null when the node could not be created, so each test checks the result before opening
  // it.
  cir_module_t* Make(const char* name) {
    cir_module_t* m = Node(name);
    if (m) cir_unit_attach_target(&m->unit, capture_);
    return m;
  }
  // A FLOAT frame of `ms` at the rate, samples numbered from `first`.
  cir_frame_t* Frame(uint32_t bw, uint32_t ch, uint32_t ms, float first, int64_t ntime) {
    const uint32_t rate = nodetest::Rate(bw);
    // Samples per channel, in integer arithmetic: 48000 * 10 / 1000 = 480.
    const uint32_t spc = rate * ms / 1000;
    cir_frame_t* f = cir_audio_frame_create(zone_, spc * ch * 4, rate, ch, spc, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--",
                                            __LINE__);
    if (!f) return nullptr;
    auto* p = reinterpret_cast<float*>(cir_frame_get_payload(f));
    // The count runs over the interleaved samples, not per channel: in stereo with `first` 0 the
    // first pair is 0 and 1, the next 2 and 3. A lost, repeated or swapped sample therefore shows
    // up as a break in the count.
    for (uint32_t i = 0; i < spc * ch; ++i) p[i] = first + static_cast<float>(i);
    cir_frame_set_payload_len(f, spc * ch * 4);
    cir_frame_get_desc(f)->media_time = ntime;
    cir_frame_get_desc(f)->ssrc = 0x1234;
    return f;
  }
  int32_t Feed(cir_module_t* m, cir_frame_t* f) {
    const int32_t r = Run(m, f);
    nodetest::Release(f);
    return r;
  }
  // The attributes and `ok` are captured by reference and `ok` is read as soon as On returns. A
  // failed open skips the start and gives false.
  bool OpenStart(cir_module_t* m, uint32_t bw, uint32_t ch) {
    cir_media_attr_t a = nodetest::Attr(bw, ch);
    a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    bool ok = false;
    On([&] { ok = cir_module_open(m, &a) && cir_module_start(m); });
    return ok;
  }

  cir_target_t* capture_ = nullptr;
  std::vector<Out> out_;
};

constexpr int64_t kMs = OSM_NS_PER_MS;

TEST_F(PayloadQueueTest, TenMsFramesAt48kHzJoinIntoOne20MsFrame) {
  LogCapture cap;
  cir_module_t* m = Make("audio_payload_queue");
  ASSERT_NE(nullptr, m);
  ASSERT_TRUE(OpenStart(m, CIR_AUDIO_BW_TYPE_FB, 1));
  EXPECT_TRUE(cap.Has("N.ABUF", "Calc. samples to output: 960(20ms, sampling_rate=48000)"));
  // 480 of the 960 samples needed are queued, so the call succeeds without output.
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Feed(m, Frame(CIR_AUDIO_BW_TYPE_FB, 1, 10, 0.f, 100 * kMs)));
  EXPECT_TRUE(out_.empty());
  // The ramp goes on at 480, so the joined frame must read 0 to 959 without a break.
  EXPECT_EQ(CIR_OK, Feed(m, Frame(CIR_AUDIO_BW_TYPE_FB, 1, 10, 480.f, 110 * kMs)));
  ASSERT_EQ(1u, out_.size());
  EXPECT_EQ(100 * kMs, out_[0].ntime) << "the first input frame's time";
  EXPECT_EQ(0x1234u, out_[0].ssrc);
  EXPECT_EQ(48000u, out_[0].format.sample_rate);
  EXPECT_EQ(960u, out_[0].format.samples_per_ch);
  EXPECT_EQ(1u, out_[0].format.channels);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_FLOAT), out_[0].format.sample_type);
  ASSERT_EQ(960u, out_[0].samples.size());
  for (uint32_t i = 0; i < 960; ++i) ASSERT_EQ(static_cast<float>(i), out_[0].samples[i]) << i;
}

// `results` has one entry per input frame and `out_times` one per output frame. The two lengths
// differ because a single call can put out several frames.
TEST_F(PayloadQueueTest, LongAndUnevenInputs) {
  struct Case {
    const char* what;
    uint32_t bw, ch;
    std::vector<uint32_t> ms;  // input frame lengths
    std::vector<int32_t> results;
    std::vector<int64_t> out_times;  // ms
    uint32_t out_spc;
  } cases[] = {
      {"one 60 ms frame at 16 kHz: three frames, one time", CIR_AUDIO_BW_TYPE_WB, 1, {60}, {CIR_OK}, {0, 0, 0}, 320},
      {"30 ms stereo at 32 kHz: the rest waits, then the time of the oldest sample",
       CIR_AUDIO_BW_TYPE_SWB,
       2,
       {30, 30, 30},
       {CIR_OK, CIR_OK, CIR_OK},
       {0, 0, 0, 60},
       640},
  };
  // In the stereo case each input brings 960 samples per channel and each output takes 640. The
  // first call leaves 320; the second makes 1280, two frames that keep time 0, and empties the
  // queue; the third starts afresh at 60 and leaves 320 that are never put out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_.clear();
    cir_module_t* m = Make("audio_payload_queue");
    ASSERT_NE(nullptr, m);
    ASSERT_TRUE(OpenStart(m, c.bw, c.ch));
    const uint32_t rate = nodetest::Rate(c.bw);
    float next = 0.f;
    int64_t t = 0;
    for (size_t i = 0; i < c.ms.size(); ++i) {
      EXPECT_EQ(c.results[i], Feed(m, Frame(c.bw, c.ch, c.ms[i], next, t * kMs)));
      // Advances by all channels' samples, 32000 * 30 / 1000 * 2 = 1920 for the stereo case, so
      // the next input continues the ramp.
      next += static_cast<float>(rate * c.ms[i] / 1000 * c.ch);
      t += c.ms[i];
    }
    ASSERT_EQ(c.out_times.size(), out_.size());
    float expect = 0.f;
    for (size_t i = 0; i < out_.size(); ++i) {
      EXPECT_EQ(c.out_times[i] * kMs, out_[i].ntime) << i;
      EXPECT_EQ(c.out_spc, out_[i].format.samples_per_ch);
      EXPECT_EQ(c.ch, out_[i].format.channels);
      ASSERT_EQ(c.out_spc * c.ch, out_[i].samples.size());
      // `expect` is not reset between output frames, which extends the order check over frame
      // borders.
      for (float v : out_[i].samples) ASSERT_EQ(expect++, v) << "samples in order across calls";
    }
  }
}

// The restart happens without a new open, so the attributes from the first open must still serve.
TEST_F(PayloadQueueTest, StopDropsQueuedSamples) {
  cir_module_t* m = Make("audio_payload_queue");
  ASSERT_NE(nullptr, m);
  ASSERT_TRUE(OpenStart(m, CIR_AUDIO_BW_TYPE_FB, 1));
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Feed(m, Frame(CIR_AUDIO_BW_TYPE_FB, 1, 10, 0.f, 0)));
  bool ok = false;
  On([&] { ok = cir_module_stop(m) && cir_module_start(m); });
  ASSERT_TRUE(ok);
  // Had the 480 samples from before the stop survived, this frame would complete 960 and the call
  // would return CIR_OK.
  EXPECT_EQ(CIR_OK_NO_OUTPUT, Feed(m, Frame(CIR_AUDIO_BW_TYPE_FB, 1, 10, 1000.f, 50 * kMs)));
  EXPECT_EQ(CIR_OK, Feed(m, Frame(CIR_AUDIO_BW_TYPE_FB, 1, 10, 1480.f, 60 * kMs)));
  ASSERT_EQ(1u, out_.size());
  EXPECT_EQ(50 * kMs, out_[0].ntime);
  EXPECT_EQ(1000.f, out_[0].samples.front());
}

TEST_F(PayloadQueueTest, OpenNeedsUsableAttributes) {
  LogCapture cap;
  cir_module_t* m = Make("audio_payload_queue");
  ASSERT_NE(nullptr, m);
  // Starts as true so that the first check fails unless the open really reports a refusal.
  bool ok = true;
  On([&] { ok = cir_module_open(m, nullptr); });
  EXPECT_FALSE(ok) << "without attributes";
  EXPECT_TRUE(cap.HasPart("med_attr is null"));
  cir_media_attr_t a = nodetest::Attr(CIR_AUDIO_BW_TYPE_NONE, 1);
  On([&] { ok = cir_module_open(m, &a); });
  EXPECT_FALSE(ok) << "without a sample rate";
}

TEST_F(PayloadQueueTest, PassThroughNodesForwardFramesUnchanged) {
  for (const char* name : {"deflag", "flag"}) {
    SCOPED_TRACE(name);
    out_.clear();
    cir_module_t* m = Make(name);
    ASSERT_NE(nullptr, m);
    // The definition carries the video flag, yet the audio frame fed below must still pass.
    EXPECT_EQ(static_cast<uint32_t>(CIR_MOD_FLAG_VIDEO), m->def.flags);
    ASSERT_TRUE(OpenStart(m, CIR_AUDIO_BW_TYPE_WB, 1));
    EXPECT_EQ(CIR_OK, Feed(m, Frame(CIR_AUDIO_BW_TYPE_WB, 1, 10, 7.f, 42 * kMs)));
    ASSERT_EQ(1u, out_.size());
    EXPECT_EQ(42 * kMs, out_[0].ntime);
    // 10 ms at 16 kHz is 160 samples. They come out at once, not gathered into the 320 of a 20 ms
    // frame.
    EXPECT_EQ(160u, out_[0].samples.size());
    EXPECT_EQ(7.f, out_[0].samples[0]);
  }
}

}  // namespace
