// The audio send path and the voice-quality hooks over the media engine's
// stream doubles: capture gaps on the dispatch layer's manual clock, the
// send-duration statistics per map and sample rate, hard-network silence,
// the post-VQE level probe, the echo reference, requests pended while closed,
// hardware-loudness changes and pairing.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_frame.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

struct Evt {
  mrl_stream_t* stream;
  uint32_t evt;
  int64_t gap_ms;
  uint32_t dur[6];
  uint8_t muted;
  uint32_t dir;
  uint32_t loudness;
  uint32_t stat_calls;  // AUDIO_LOUDNESS_STAT: the statistics' call count
};

struct Recorder {
  std::mutex mu;
  std::vector<Evt> evts;
  static void On(mrl_stream_evt_t* e) {
    auto* r = static_cast<Recorder*>(e->user_data);
    Evt x{e->stream, e->evt, 0, {}, 0, 0, 0, 0};
    switch (e->evt) {
      case MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION:
        x.gap_ms = e->data.gap_ms;
        break;
      case MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT:
        memcpy(x.dur, e->data.send_dur, sizeof x.dur);
        break;
      case MRL_STREAM_EVT_AUDIO_MUTE:
        x.muted = e->data.muted;
        break;
      case MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED:
        x.dir = e->data.loudness.dir;
        x.loudness = e->data.loudness.loudness;
        break;
      case MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT: {
        const auto* b = static_cast<const mrl_audio_loudness_stat_param_t*>(e->data.block);
        x.dir = b->dir;
        x.loudness = b->loudness;
        x.stat_calls = b->stat.calls;
        break;
      }
      default:
        break;
    }
    std::lock_guard<std::mutex> g(r->mu);
    r->evts.push_back(x);
  }
  std::vector<Evt> Of(uint32_t id) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Evt> out;
    for (const Evt& e : evts)
      if (e.evt == id) out.push_back(e);
    return out;
  }
  std::vector<Evt> All() {
    std::lock_guard<std::mutex> g(mu);
    return evts;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    evts.clear();
  }
};

// Completions of either type: the results in order.
struct Done {
  std::mutex mu;
  std::vector<int32_t> got;
  static void OnVqe(uint8_t failed, void* ud) { static_cast<Done*>(ud)->Add(failed); }
  static void OnStream(int32_t result, void* ud) { static_cast<Done*>(ud)->Add(result); }
  void Add(int32_t r) {
    std::lock_guard<std::mutex> g(mu);
    got.push_back(r);
  }
  std::vector<int32_t> Wait(size_t n) {
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(mu);
      return got.size() >= n;
    }));
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
};


// What the media engine's audio source handed on: samples and their count.
struct Capture {
  std::mutex mu;
  std::vector<std::vector<float>> frames;
  std::vector<uint32_t> samples;
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* c = static_cast<Capture*>(user);
    const float* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
    const uint32_t n = cir_frame_get_payload_len(f) / 4;
    std::lock_guard<std::mutex> g(c->mu);
    c->frames.emplace_back(p, p + n);
    c->samples.push_back(cir_frame_get_desc(f)->u.audio.format.samples_per_ch);
    return 0;
  }
};

class AudioTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_reset();
    // The voice-quality controls (store, change, commit, reset) and the
    // VQE-statistics request reach the doubles.
    mrl_cir_double_accept_ctrls({CIR_STREAM_CTRL_SET_PARAM, CIR_STREAM_CTRL_MODIFY_PARAM, 0x10001, 0x10004, 0x10006});
    wq_ = osm_workqueue_create(nullptr, "atx-wq", 1);
    config_ = mrl_config_create("atx-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    for (mrl_stream_t* s : streams_) {
      Sync([&] { mrl_stream_close(s, 0); });
      EXPECT_TRUE(WaitFor([&] {
        Settle();
        bool done = false;
        Sync([&] { done = s->cstrm == nullptr || !s->subscribed; });  // the work queue changes both
        return done;
      }));
      mrl_stream_release(s);
    }
    streams_.clear();
    Sync([] {});
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
    // Completions still on their way to the callback queue.
    osm_workqueue_sync(mrl_man_get_cbq(), [](void*) {}, nullptr);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
  }

  void Sync(const std::function<void()>& fn) {
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                       const_cast<std::function<void()>*>(&fn));
  }
  // Lets the media-engine streams' events reach the streams.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      for (cir_stream_t* c : mrl_cir_double_streams()) (void)cir_stream_get_status(c);
      Sync([] {});
    }
  }
  mrl_stream_t* Make(uint32_t dir, bool with_evt = true) {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_AUDIO;
    p.src_userid = "alice";
    p.dst_userid = "bob";
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.evt_cb = with_evt ? Recorder::On : nullptr;
    p.user_data = &rec_;
    mrl_stream_t* s = mrl_stream_audio_create(&p, 3, 5, 0, 1);
    if (s) streams_.push_back(s);
    return s;
  }
  bool Open(mrl_stream_t* s) {
    mrl_stream_open_param_t op{};
    op.codec = 9;
    op.srcid = 4321;
    op.pt = 111;
    op.target_kbps = 32;
    bool ok = false;
    Sync([&] { ok = mrl_stream_open(s, &op, false); });
    Settle();
    return ok;
  }
  void Start(mrl_stream_t* s) {
    Sync([&] { mrl_stream_start(s); });
    Settle();
    ASSERT_EQ(MRL_STREAM_STATE_STARTED, s->state);
  }
  mrl_stream_t* Started(uint32_t dir, bool with_evt = true) {
    mrl_stream_t* s = Make(dir, with_evt);
    EXPECT_NE(nullptr, s);
    if (!s) return nullptr;
    EXPECT_TRUE(Open(s));
    Start(s);
    return s;
  }
  // Stops the stream and returns its send-duration statistics.
  std::vector<uint32_t> StopDurations(mrl_stream_t* s) {
    Sync([] {});  // the count tasks of the frames sent so far
    rec_.Clear();
    Sync([&] { mrl_stream_stop(s, 0, true); });
    const std::vector<Evt> d = rec_.Of(MRL_STREAM_EVT_AUDIO_SEND_DUR_STAT);
    if (d.size() != 1) {
      ADD_FAILURE() << "send-duration statistics fired " << d.size() << " times";
      return {};
    }
    return std::vector<uint32_t>(d[0].dur, d[0].dur + 6);
  }
  // One frame of n float samples (all value v) at the rate.
  static bool Send(mrl_stream_t* s, uint32_t n, int32_t rate, float v) {
    std::vector<float> buf(n, v);
    const mrl_audio_frame_t f{0, rate, buf.data(), n * 4ull};
    return mrl_stream_audio_send(s, &f);
  }
  // The voice-quality control's microphone level and mute, applied on the
  // work queue and its completions awaited.
  void SetMicLevel(mrl_stream_t* s, float level) {
    Done d;
    ASSERT_TRUE(mrl_stream_audio_iagc_inform_hw_level(s, MRL_AUDIO_HW_TYPE_MIC, level, Done::OnVqe, &d));
    EXPECT_EQ(std::vector<int32_t>{0}, d.Wait(1));
  }
  void SetMute(mrl_stream_t* s, uint8_t mute) {
    Done d;
    ASSERT_TRUE(mrl_stream_audio_set_mute(s, mute, Done::OnVqe, &d));
    EXPECT_EQ(std::vector<int32_t>{0}, d.Wait(1));
  }
  // Controls of one id and key the media-engine stream received (values).
  static std::vector<uint64_t> KeyedCtrls(cir_stream_t* c, uint32_t id, uint64_t key) {
    std::vector<uint64_t> out;
    for (const MrlCirCtrl& k : mrl_cir_double_ctrls(c))
      if (k.id == id && k.slots.size() >= 2 && k.slots[0] == key) out.push_back(k.slots[1]);
    return out;
  }
  static std::vector<MrlCirAudioCall> CallsOf(cir_stream_t* c, const std::string& fn) {
    std::vector<MrlCirAudioCall> out;
    for (const MrlCirAudioCall& k : mrl_cir_double_audio_calls(c))
      if (k.fn == fn) out.push_back(k);
    return out;
  }
  bool ManualClock() { return kdispatch_testclock_enable() == 0; }

  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  Recorder rec_;
  std::vector<mrl_stream_t*> streams_;
};

// ---- send path -----------------------------------------------------------------------

// Gaps in the capture: the first frame after start fires nothing, a frame
// 1001 ms after the previous fires AUDIO_NO_SEND_DURATION with 1001, one
// 1000 ms after does not; a paused stream takes frames without counting them
// or touching the last-send time, so the first frame after resume reports the
// paused time.
TEST_F(AudioTxTest, CaptureGapsOnTheManualClock) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  if (!ManualClock()) GTEST_SKIP() << "no manual time in this dispatch library";
  struct Step {
    uint64_t advance_ms;
    int64_t want_gap;  // 0: no event
  };
  for (const Step& st : {Step{0, 0}, Step{1001, 1001}, Step{1000, 0}, Step{999, 0}, Step{2500, 2500}}) {
    SCOPED_TRACE(testing::Message() << "advance " << st.advance_ms);
    rec_.Clear();
    kdispatch_testclock_advance(st.advance_ms * kMs);
    EXPECT_TRUE(Send(tx, 960, 48000, 0.25f));
    Sync([] {});
    const std::vector<Evt> g = rec_.Of(MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION);
    if (st.want_gap == 0) {
      EXPECT_TRUE(g.empty());
    } else {
      ASSERT_EQ(1u, g.size());
      EXPECT_EQ(st.want_gap, g[0].gap_ms);
    }
  }

  const int32_t frames_before = mrl_cir_double_input_frames(tx->cstrm);
  const uint32_t calls_before = _mrl_audio(tx)->io_stat.calls;
  const uint32_t puts_before = tx->put_cnt.load();
  Sync([&] { mrl_stream_pause(tx, 0, true); });
  Settle();
  ASSERT_TRUE(tx->paused.load());
  rec_.Clear();
  for (int i = 0; i < 3; ++i) {
    kdispatch_testclock_advance(500 * kMs);
    EXPECT_TRUE(Send(tx, 960, 48000, 0.25f));
  }
  Sync([] {});
  EXPECT_TRUE(rec_.Of(MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION).empty());
  EXPECT_EQ(calls_before, _mrl_audio(tx)->io_stat.calls);
  EXPECT_EQ(puts_before, tx->put_cnt.load());
  Sync([&] { mrl_stream_resume(tx, 0); });
  Settle();
  EXPECT_TRUE(Send(tx, 960, 48000, 0.25f));
  Sync([] {});
  const std::vector<Evt> g = rec_.Of(MRL_STREAM_EVT_AUDIO_NO_SEND_DURATION);
  ASSERT_EQ(1u, g.size());
  EXPECT_EQ(1500, g[0].gap_ms);
  EXPECT_TRUE(WaitFor([&] { return mrl_cir_double_input_frames(tx->cstrm) == frames_before + 1; }));
  // The paused frames are not in the statistics: six frames of 20 ms.
  const std::vector<uint32_t> d = StopDurations(tx);
  ASSERT_EQ(6u, d.size());
  EXPECT_EQ(120u, d[0]);
}

// The three maps: all audio always; with the microphone level above 0 also
// the muted or the unmuted map; durations of several sample rates in one map
// add up; all-zero frames count as silent.
TEST_F(AudioTxTest, SendDurationStatisticsPerMapAndRate) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  // 48,000 samples at 48 kHz in 10-ms frames, 12,000 of them silent.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(Send(tx, 480, 48000, i < 25 ? 0.0f : 0.1f));
  EXPECT_EQ((std::vector<uint32_t>{1000, 250, 0, 0, 1000, 250}), StopDurations(tx));

  // Muted: the muted map; two rates in one map add up (1 s at 48 kHz and
  // 0.5 s at 16 kHz, of which 0.2 s silent).
  Start(tx);
  SetMute(tx, 1);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Send(tx, 960, 48000, 0.1f));
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(Send(tx, 320, 16000, i < 10 ? 0.0f : 0.1f));
  EXPECT_EQ((std::vector<uint32_t>{1500, 200, 1500, 200, 0, 0}), StopDurations(tx));

  // Microphone level 0: only the all-audio map.
  Start(tx);
  SetMicLevel(tx, 0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Send(tx, 960, 48000, 0.0f));
  EXPECT_EQ((std::vector<uint32_t>{200, 200, 0, 0, 0, 0}), StopDurations(tx));

  // A frame of size 0 is silent and counts nothing.
  Start(tx);
  const mrl_audio_frame_t empty{0, 48000, nullptr, 0};
  EXPECT_TRUE(mrl_stream_audio_send(tx, &empty));
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0, 0, 0}), StopDurations(tx));
}

// Each taken frame reaches the media engine's source with its samples and
// counts one put and its 20-ms periods; in hard-network mode the source
// gets zeros of the frame's length instead, and a frame larger than the zero
// block is cut to it (the sample count follows the cut length).
TEST_F(AudioTxTest, FramesReachTheSourceAndHardNetworkSendsZeros) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  Capture cap;
  cir_target_t* t = cir_target_create("cap", &cap, Capture::On, nullptr);
  ASSERT_NE(nullptr, t);
  cir_source_detach_target(tx->source);
  ASSERT_TRUE(cir_source_attach_target(tx->source, t));
  mrl_stream_audio_t* a = _mrl_audio(tx);

  EXPECT_TRUE(Send(tx, 960, 48000, 0.5f));
  EXPECT_FLOAT_EQ(1.0f, a->io_stat.last_periods);
  EXPECT_TRUE(Send(tx, 160, 16000, 0.5f));
  EXPECT_FLOAT_EQ(0.5f, a->io_stat.last_periods);
  Sync([&] { mrl_stream_switch_hard_net(tx, true); });
  ASSERT_TRUE(tx->hard_net);
  EXPECT_TRUE(Send(tx, 960, 48000, 0.5f));
  EXPECT_EQ(3u, tx->put_cnt.load());
  {
    std::lock_guard<std::mutex> g(cap.mu);
    ASSERT_EQ(3u, cap.frames.size());
    EXPECT_EQ(std::vector<float>(960, 0.5f), cap.frames[0]);
    EXPECT_EQ((std::vector<uint32_t>{960, 160, 960}), cap.samples);
    EXPECT_EQ(std::vector<float>(960, 0.0f), cap.frames[2]);
  }

  // Larger than the zero block: cut to it, with the sample count of the cut.
  LogCapture logs;
  std::vector<float> big(kMrlAudioSilenceBufSize / 4 + 2, 0.5f);
  const mrl_audio_frame_t f{0, 48000, big.data(), big.size() * 4};
  EXPECT_TRUE(mrl_stream_audio_send(tx, &f));
  EXPECT_TRUE(logs.HasPart("is in hardnet, but pre-allocated buffer size(1536000) is smaller than input sz(1536008)"));
  EXPECT_FLOAT_EQ(400.0f, a->io_stat.last_periods);  // 384,000 samples at 48 kHz
  Sync([&] { mrl_stream_switch_hard_net(tx, false); });
  cir_source_detach_target(tx->source);
  cir_target_release(t);
}

// Refused frames: null arguments, a receive stream, a stream not yet
// started, and frames without float samples, a sample rate or data.
TEST_F(AudioTxTest, RefusedFrames) {
  LogCapture logs;
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, rx);
  ASSERT_NE(nullptr, tx);
  std::vector<float> buf(480, 0.5f);
  const mrl_audio_frame_t ok{0, 48000, buf.data(), 1920};
  EXPECT_FALSE(mrl_stream_audio_send(nullptr, &ok));
  EXPECT_FALSE(mrl_stream_audio_send(tx, nullptr));
  EXPECT_TRUE(logs.HasPart("cannot send audio. stream=(nil) frm="));
  EXPECT_FALSE(mrl_stream_audio_send(rx, &ok));
  EXPECT_TRUE(logs.HasPart("cannot send audio. invalid stream"));
  ASSERT_TRUE(Open(tx));
  EXPECT_FALSE(mrl_stream_audio_send(tx, &ok));
  EXPECT_TRUE(logs.HasPart("cannot send audio, stream is not active. state=OPEN"));
  Start(tx);
  const mrl_audio_frame_t bad[] = {
      {1, 48000, buf.data(), 1920},          {0, 0, buf.data(), 1920},        {0, -8000, buf.data(), 1920},
      {0, 48000, nullptr, 1920},             {0, 48000, buf.data(), 1ull << 32}};
  for (const mrl_audio_frame_t& f : bad) EXPECT_FALSE(mrl_stream_audio_send(tx, &f));
  EXPECT_EQ(0u, tx->put_cnt.load());
  EXPECT_TRUE(mrl_stream_audio_send(tx, &ok));
  EXPECT_EQ((std::vector<uint32_t>{10, 0, 0, 0, 10, 0}), StopDurations(tx));
}

// ---- post-VQE level probe --------------------------------------------------------------

// The processed level of each frame after the VQE is clamped to -127 .. 0 and
// truncated; its average follows the level average. Frames without a level
// are logged and leave both alone; another stream kind is refused.
TEST_F(AudioTxTest, PostVqeProbeStoresClampedLevelAndAverage) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  mrl_stream_audio_t* a = _mrl_audio(tx);
  ASSERT_NE(nullptr, a->post_vqe_target);
  cir_frame_pool_init();
  cir_frame_t* f = cir_audio_frame_create(cir_frame_pool_get_default_zone(), 3840, 48000, 1, 960,
                                          CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", 0);
  ASSERT_NE(nullptr, f);
  int8_t latest = 1, avg = 1;
  ASSERT_TRUE(mrl_stream_audio_get_latest_vqe_proc_lv(tx, &latest, &avg));
  EXPECT_EQ(-127, latest);
  EXPECT_EQ(-127, avg);

  LogCapture logs;
  EXPECT_EQ(0, cir_iface_on_media(a->post_vqe_target, nullptr, f));  // no level yet
  EXPECT_TRUE(logs.HasPart("cannot obtain vqe processed audio level (-97/"));
  struct Case {
    float db;
    int8_t want;
  };
  int8_t want_avg = -127;
  for (const Case& c : {Case{3.0f, 0}, Case{-200.0f, -127}, Case{-3.7f, -3}, Case{-20.0f, -20}, Case{0.0f, 0}}) {
    cir_audio_frame_set_audio_processed_level(f, c.db);
    EXPECT_EQ(0, cir_iface_on_media(a->post_vqe_target, nullptr, f));
    want_avg = mrl_stream_audio_level_avg(want_avg, c.want);
    latest = avg = 1;
    ASSERT_TRUE(mrl_stream_audio_get_latest_vqe_proc_lv(tx, &latest, nullptr));
    ASSERT_TRUE(mrl_stream_audio_get_latest_vqe_proc_lv(tx, nullptr, &avg));
    EXPECT_EQ(c.want, latest) << c.db;
    EXPECT_EQ(want_avg, avg) << c.db;
  }
  EXPECT_EQ(-100, _on_mediaprobe_post_vqe(rx, nullptr, f));
  EXPECT_FALSE(mrl_stream_audio_get_latest_vqe_proc_lv(nullptr, &latest, &avg));
  EXPECT_FALSE(mrl_stream_audio_get_latest_vqe_proc_lv(rx, &latest, &avg));
  EXPECT_FALSE(mrl_stream_audio_get_latest_vqe_proc_lv(tx, nullptr, nullptr));
  EXPECT_TRUE(logs.HasPart("invalid arg, buff_lv=(nil) buff_avg_lv=(nil)"));
  cir_frame_release(f, nullptr, "test");

  // Closing removes the probe target.
  Sync([&] { mrl_stream_close(tx, 0); });
  Settle();
  EXPECT_EQ(nullptr, a->post_vqe_target);
}

// ---- echo reference ---------------------------------------------------------------------

// Start and stop run on the work queue and complete with 0 only on a
// STARTED send stream whose media engine takes the switch; writes go to the
// far-end input on the caller's thread while STARTED and not paused.
TEST_F(AudioTxTest, EchoReferenceStartStopAndWrite) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  mrl_stream_t* idle = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  ASSERT_NE(nullptr, idle);
  LogCapture logs;
  Done d;
  EXPECT_FALSE(mrl_stream_audio_aec_ref_start(nullptr, Done::OnStream, &d));
  EXPECT_TRUE(mrl_stream_audio_aec_ref_start(rx, Done::OnStream, &d));
  EXPECT_EQ(std::vector<int32_t>{1}, d.Wait(1));
  EXPECT_TRUE(logs.HasPart("cannot start aec ref. invalid stream"));
  EXPECT_TRUE(mrl_stream_audio_aec_ref_start(idle, Done::OnStream, &d));
  EXPECT_EQ((std::vector<int32_t>{1, 1}), d.Wait(2));
  EXPECT_TRUE(logs.HasPart("cannot start aec ref, stream is not active. state=CLOSE"));
  EXPECT_TRUE(mrl_stream_audio_aec_ref_start(tx, Done::OnStream, &d));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), d.Wait(3));
  EXPECT_EQ(1u, CallsOf(tx->cstrm, "tx_enable_input_far").size());
  // A switch the media engine refuses is a failure.
  mrl_cir_double_answers()->audio_calls_refused = true;
  EXPECT_TRUE(mrl_stream_audio_aec_ref_stop(tx, Done::OnStream, &d));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0, 1}), d.Wait(4));
  mrl_cir_double_answers()->audio_calls_refused = false;
  EXPECT_TRUE(mrl_stream_audio_aec_ref_stop(tx, Done::OnStream, &d));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0, 1, 0}), d.Wait(5));
  EXPECT_EQ(2u, CallsOf(tx->cstrm, "tx_disable_input_far").size());

  std::vector<float> buf(480, 0.25f);
  const mrl_audio_frame_t f{0, 48000, buf.data(), 1920};
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(nullptr, &f));
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(tx, nullptr));
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(rx, &f));
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(idle, &f));
  struct Case {
    int32_t answer;
    bool want;
  };
  for (const Case& c : {Case{0, true}, Case{3, true}, Case{4, false}, Case{-1, false}}) {
    mrl_cir_double_answers()->far_audio_result = c.answer;
    EXPECT_EQ(c.want, mrl_stream_audio_aec_ref_write(tx, &f)) << c.answer;
  }
  mrl_cir_double_answers()->far_audio_result = 0;
  const std::vector<MrlCirAudioCall> w = CallsOf(tx->cstrm, "tx_put_far_audio");
  ASSERT_EQ(4u, w.size());
  EXPECT_EQ(1920, w[0].args[0]);
  EXPECT_EQ(48000, w[0].args[1]);
  EXPECT_EQ(480, w[0].args[2]);
  EXPECT_EQ(1, w[0].args[3]);
  EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOAT, w[0].args[4]);
  const mrl_audio_frame_t odd{2, 48000, buf.data(), 1920};
  EXPECT_FALSE(mrl_stream_audio_aec_ref_write(tx, &odd));
  Sync([&] { mrl_stream_pause(tx, 0, true); });
  Settle();
  EXPECT_TRUE(mrl_stream_audio_aec_ref_write(tx, &f));
  EXPECT_EQ(4u, CallsOf(tx->cstrm, "tx_put_far_audio").size());
}

// ---- requests pended while closed ------------------------------------------------------------

constexpr uint64_t kKeyMute = 0x103EA;
constexpr uint64_t kKeyNs = 0x101F5;
constexpr uint64_t kKeyMic = 0x10456;
constexpr uint64_t kKeySpk = 0x10457;
constexpr uint64_t kKeyAgcMode = 0x10455;
constexpr uint64_t kKeyAutoAec = 0x10458;

double AsDouble(uint64_t v) {
  double d;
  memcpy(&d, &v, sizeof d);
  return d;
}

// A mute before open completes with 0 at once, reaches the voice-quality
// control at open and is followed by AUDIO_MUTE; noise suppression likewise.
// A hardware level reported without an IAGC start stays pended; with one
// both are applied after the start. Without an event callback a mute still
// reaches the control but fires nothing.
TEST_F(AudioTxTest, RequestsBeforeOpenAreAppliedAtOpen) {
  for (bool with_evt : {true, false}) {
    SCOPED_TRACE(with_evt ? "with event callback" : "without event callback");
    rec_.Clear();
    mrl_stream_t* tx = Make(MRL_DIR_SEND, with_evt);
    ASSERT_NE(nullptr, tx);
    LogCapture logs;
    Done d;
    EXPECT_TRUE(mrl_stream_audio_set_mute(tx, 1, Done::OnVqe, &d));
    EXPECT_TRUE(mrl_stream_audio_set_ns(tx, 0, Done::OnVqe, &d));
    EXPECT_TRUE(mrl_stream_audio_iagc_inform_hw_level(tx, MRL_AUDIO_HW_TYPE_MIC, 0.75f, Done::OnVqe, &d));
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), d.Wait(3));
    EXPECT_TRUE(logs.HasPart("processing mute(1) is pended"));
    EXPECT_TRUE(logs.HasPart("processing ns-enable(0) is pended"));
    EXPECT_TRUE(logs.HasPart("processing iagc-inform-hw-lv(type=MIC,lv=0.750000) is pended"));
    const mrl_audio_pended_vqe_t& pv = _mrl_audio(tx)->pended_vqe;
    EXPECT_TRUE(pv.mute_pended && pv.ns_pended && pv.iagc_hw_pended);

    ASSERT_TRUE(Open(tx));
    Sync([] {});  // the controls and the notification posted by the open
    EXPECT_EQ(std::vector<uint64_t>{1}, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyMute));
    EXPECT_EQ(std::vector<uint64_t>{0}, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyNs));
    EXPECT_TRUE(KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyMic).empty());
    EXPECT_TRUE(pv.iagc_hw_pended);
    EXPECT_FALSE(pv.mute_pended || pv.ns_pended);
    EXPECT_TRUE(logs.HasPart("applying pended mute (1)"));
    EXPECT_FALSE(logs.HasPart("applying pended iagc hw-inform"));
    EXPECT_EQ(1, mrl_audio_vqe_is_muted(_mrl_audio(tx)->vqe));
    const std::vector<Evt> m = rec_.Of(MRL_STREAM_EVT_AUDIO_MUTE);
    if (with_evt) {
      ASSERT_EQ(1u, m.size());
      EXPECT_EQ(1, m[0].muted);
    } else {
      EXPECT_TRUE(m.empty());
    }

    Sync([&] { mrl_stream_close(tx, 0); });
    Settle();
  }

  // A pended IAGC start goes first at open, then the pended hardware level.
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  Done d;
  EXPECT_TRUE(mrl_stream_audio_iagc_inform_hw_level(tx, MRL_AUDIO_HW_TYPE_MIC, 0.75f, Done::OnVqe, &d));
  EXPECT_TRUE(mrl_stream_audio_iagc_start(tx, 0.5f, 0.25f, [](mrl_stream_t*, int32_t, float, void*) {}, Done::OnVqe,
                                          &d));
  EXPECT_EQ((std::vector<int32_t>{0, 0}), d.Wait(2));
  ASSERT_TRUE(Open(tx));
  Sync([] {});
  const std::vector<uint64_t> mic = KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyMic);
  ASSERT_EQ(2u, mic.size());
  EXPECT_DOUBLE_EQ(0.5, AsDouble(mic[0]));
  EXPECT_DOUBLE_EQ(0.75, AsDouble(mic[1]));
  const std::vector<uint64_t> spk = KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeySpk);
  ASSERT_EQ(1u, spk.size());
  EXPECT_DOUBLE_EQ(0.25, AsDouble(spk[0]));
  EXPECT_EQ(std::vector<uint64_t>{0}, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyAgcMode));
  const mrl_audio_pended_vqe_t& pv = _mrl_audio(tx)->pended_vqe;
  EXPECT_FALSE(pv.iagc_start_pended || pv.iagc_hw_pended);
}

// The level, AEC and AEC-intensity slots are applied at open in their order
// when set; after open, requests go straight to the voice-quality control,
// and an open stream without one refuses them.
TEST_F(AudioTxTest, PendedSlotsAtOpenAndRefusalsOutsideClose) {
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  mrl_audio_pended_vqe_t& pv = _mrl_audio(tx)->pended_vqe;
  pv.level_pended = 1;
  pv.level = -6.0f;
  pv.aec_pended = 1;
  pv.aec = 0;
  pv.aec_itst_pended = 1;
  pv.aec_itst = MRL_AUDIO_AEC_ITST_MAX;
  LogCapture logs;
  ASSERT_TRUE(Open(tx));
  Sync([] {});
  EXPECT_TRUE(logs.HasPart("applying pended level (-6.000000)"));
  EXPECT_TRUE(logs.HasPart("applying pended aec (0)"));
  EXPECT_TRUE(logs.HasPart("applying pended aec intensity mode (MAX)"));
  const std::vector<uint64_t> vol = KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, 0x103E9);
  ASSERT_EQ(1u, vol.size());
  EXPECT_DOUBLE_EQ(-6.0, AsDouble(vol[0]));
  EXPECT_EQ(std::vector<uint64_t>{0}, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, 0x105E5));
  EXPECT_FALSE(pv.level_pended || pv.aec_pended || pv.aec_itst_pended);

  // Open: at once, no pending.
  Done d;
  EXPECT_TRUE(mrl_stream_audio_set_ns(tx, 1, Done::OnVqe, &d));
  EXPECT_EQ(std::vector<int32_t>{0}, d.Wait(1));
  EXPECT_EQ(std::vector<uint64_t>{1}, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyNs));
  EXPECT_FALSE(logs.HasPart("is pended"));

  // Open without a voice-quality control: refused, nothing pended.
  mrl_audio_vqe_t* keep = _mrl_audio(tx)->vqe;
  ASSERT_TRUE(mrl_audio_vqe_retain(keep));
  _audio_set_vqe(_mrl_audio(tx), nullptr);
  EXPECT_FALSE(mrl_stream_audio_set_mute(tx, 1, Done::OnVqe, &d));
  EXPECT_FALSE(mrl_stream_audio_set_ns(tx, 1, Done::OnVqe, &d));
  EXPECT_FALSE(mrl_stream_audio_iagc_inform_hw_level(tx, MRL_AUDIO_HW_TYPE_MIC, 0.5f, Done::OnVqe, &d));
  EXPECT_TRUE(logs.HasPart("cannot set mute, vqe is null"));
  EXPECT_TRUE(logs.HasPart("cannot set ns, vqe is null"));
  EXPECT_TRUE(logs.HasPart("cannot inform iagc hw lv, vqe is null"));
  _audio_set_vqe(_mrl_audio(tx), keep);

  // Argument faults.
  EXPECT_FALSE(mrl_stream_audio_set_mute(nullptr, 1, nullptr, nullptr));
  EXPECT_TRUE(logs.HasPart("Invalid arg, stream=(nil)"));
  // The refusals completed nothing.
  Sync([] {});
  osm_workqueue_sync(mrl_man_get_cbq(), [](void*) {}, nullptr);
  EXPECT_EQ(1u, d.Wait(1).size());
}

// ---- hardware loudness ------------------------------------------------------------------------

// Flags 3: the receive side first, then the send side, each with its
// statistics and change events; equal loudness leaves automatic AEC alone.
// Flags 1 with LOUD while the receive side is NORMAL switches automatic AEC
// on. A reset fades in for 1000 ms when the send side is UNKNOWN, else 0.
TEST_F(AudioTxTest, HardwareLoudnessChanges) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  mrl_audio_vqe_t* tv = _mrl_audio(tx)->vqe;
  mrl_audio_vqe_t* rv = _mrl_audio(rx)->vqe;
  ASSERT_EQ(MRL_AUDIO_HW_LOUDNESS_UNKNOWN, mrl_audio_vqe_get_loudness(tv));
  const size_t auto_aec_before = KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyAutoAec).size();
  _mrl_audio(tx)->io_stat.calls = 7;
  rec_.Clear();
  LogCapture logs;
  bool ok = false;
  Sync([&] { ok = mrl_stream_audio_vqe_notify_hw_loudness(tx, rx, 3, MRL_AUDIO_HW_LOUDNESS_NORMAL, false); });
  ASSERT_TRUE(ok);
  std::vector<std::pair<mrl_stream_t*, uint32_t>> order;
  for (const Evt& e : rec_.All())
    if (e.evt == MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT || e.evt == MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED)
      order.emplace_back(e.stream, e.evt);
  const std::vector<std::pair<mrl_stream_t*, uint32_t>> want = {
      {rx, MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT}, {rx, MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED},
      {tx, MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT}, {tx, MRL_STREAM_EVT_AUDIO_LOUDNESS_CHANGED}};
  EXPECT_EQ(want, order);
  const std::vector<Evt> stats = rec_.Of(MRL_STREAM_EVT_AUDIO_LOUDNESS_STAT);
  ASSERT_EQ(2u, stats.size());
  EXPECT_EQ(uint32_t{MRL_DIR_RECV}, stats[0].dir);
  EXPECT_EQ(uint32_t{MRL_AUDIO_HW_LOUDNESS_UNKNOWN}, stats[1].loudness);
  EXPECT_EQ(7u, stats[1].stat_calls);  // the period that ends, read before the restart
  EXPECT_EQ(0u, _mrl_audio(tx)->io_stat.calls);  // a new statistics period
  // Each side asks the send stream's media engine for the VQE statistics of
  // the loudness in force until now.
  std::vector<uint64_t> vqe_stat;
  for (const MrlCirCtrl& k : mrl_cir_double_ctrls(tx->cstrm))
    if (k.id == 0x10006) vqe_stat.push_back(k.slots.at(0));
  EXPECT_EQ((std::vector<uint64_t>{MRL_AUDIO_HW_LOUDNESS_UNKNOWN, MRL_AUDIO_HW_LOUDNESS_UNKNOWN}), vqe_stat);
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_NORMAL, mrl_audio_vqe_get_loudness(tv));
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_NORMAL, mrl_audio_vqe_get_loudness(rv));
  Sync([] {});
  EXPECT_EQ(auto_aec_before, KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyAutoAec).size());
  EXPECT_TRUE(logs.HasPart("Rx loudness(0:normal, 1:loud, 2:unknown) has been changed from 2 to 0. send_stream's vqe reset:0"));
  EXPECT_TRUE(logs.HasPart("Tx loudness(0:normal, 1:loud, 2:unknown) has been changed from 2 to 0, fadein_time_ms:0, filter reset:0"));

  Sync([&] { ok = mrl_stream_audio_vqe_notify_hw_loudness(tx, rx, 1, MRL_AUDIO_HW_LOUDNESS_LOUD, false); });
  ASSERT_TRUE(ok);
  Sync([] {});
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_LOUD, mrl_audio_vqe_get_loudness(tv));
  const std::vector<uint64_t> auto_aec = KeyedCtrls(tx->cstrm, CIR_STREAM_CTRL_MODIFY_PARAM, kKeyAutoAec);
  ASSERT_GE(auto_aec.size(), auto_aec_before);
  EXPECT_EQ(std::vector<uint64_t>{1},
            std::vector<uint64_t>(auto_aec.begin() + static_cast<ptrdiff_t>(auto_aec_before), auto_aec.end()));
  EXPECT_TRUE(logs.HasPart("The loudness of tx(1) and rx(0) are different. So the auto aec intensity is enabled"));

  // Resets of the send side: 1000 ms fade-in for UNKNOWN, 0 for NORMAL.
  for (uint32_t loud : {uint32_t{MRL_AUDIO_HW_LOUDNESS_UNKNOWN}, uint32_t{MRL_AUDIO_HW_LOUDNESS_NORMAL}}) {
    const size_t before = mrl_cir_double_ctrls(tx->cstrm).size();
    Sync([&] { ok = mrl_stream_audio_vqe_notify_hw_loudness(tx, nullptr, 1, loud, true); });
    ASSERT_TRUE(ok);
    Sync([] {});
    std::vector<uint64_t> resets;
    const std::vector<MrlCirCtrl> all = mrl_cir_double_ctrls(tx->cstrm);
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].id == 0x10004) resets.push_back(all[i].slots.at(0));
    EXPECT_EQ(std::vector<uint64_t>{loud == MRL_AUDIO_HW_LOUDNESS_UNKNOWN ? 1000u : 0u}, resets) << loud;
  }

  EXPECT_FALSE(mrl_stream_audio_vqe_notify_hw_loudness(nullptr, rx, 1, 0, false));
  EXPECT_FALSE(mrl_stream_audio_vqe_notify_hw_loudness(tx, nullptr, 2, 0, false));
  EXPECT_TRUE(logs.Has("mSTREAM_A", "tx stream is null"));
  EXPECT_TRUE(logs.Has("mSTREAM_A", "rx stream is null"));
}

// ---- pairing -------------------------------------------------------------------------------------

TEST_F(AudioTxTest, PairingMakesTheReceiveStreamTheEchoReference) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  LogCapture logs;
  mrl_stream_audio_pair(tx, rx);
  const std::vector<MrlCirAudioCall> p = CallsOf(tx->cstrm, "tx_make_pair");
  ASSERT_EQ(1u, p.size());
  EXPECT_EQ(reinterpret_cast<intptr_t>(rx->cstrm), p[0].args.at(0));
  mrl_stream_audio_pair(tx, nullptr);
  EXPECT_TRUE(logs.HasPart("Invalid arg, tx_stream="));
  EXPECT_EQ(1u, CallsOf(tx->cstrm, "tx_make_pair").size());
}

// ---- concurrency -------------------------------------------------------------------------------

// A capture thread sends 10-ms frames, another thread mutes, writes the echo
// reference and reads the processed level, while the work queue pauses,
// resumes, changes the loudness, stops and closes the stream under them.
// Run under the sanitizers: no report, no leak, every send answered.
TEST_F(AudioTxTest, StressSendWhileTheQueueChangesTheStream) {
  mrl_stream_t* rx = Started(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    mrl_stream_t* tx = Started(MRL_DIR_SEND);
    ASSERT_NE(nullptr, tx);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread capture([&] {
      std::vector<float> buf(480, 0.25f);
      const mrl_audio_frame_t f{0, 48000, buf.data(), buf.size() * 4};
      while (!done.load()) {
        if (mrl_stream_audio_send(tx, &f)) taken.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    std::thread app([&] {
      std::vector<float> buf(480, 0.1f);
      const mrl_audio_frame_t f{0, 48000, buf.data(), buf.size() * 4};
      uint8_t mute = 0;
      while (!done.load()) {
        mrl_stream_audio_set_mute(tx, mute ^= 1, nullptr, nullptr);
        mrl_stream_audio_aec_ref_write(tx, &f);
        int8_t lv = 0;
        mrl_stream_audio_get_latest_vqe_proc_lv(tx, &lv, nullptr);
        std::this_thread::sleep_for(std::chrono::microseconds(700));
      }
    });
    EXPECT_TRUE(WaitFor([&] { return taken.load() > 0; }));  // the capture thread is in
    for (int i = 0; i < 4; ++i) {
      Sync([&] { mrl_stream_pause(tx, 0, true); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Sync([&] { mrl_stream_resume(tx, 0); });
      Sync([&] {
        mrl_stream_audio_vqe_notify_hw_loudness(tx, rx, 3, static_cast<uint32_t>(i % 3), i % 2 == 0);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    Sync([&] { mrl_stream_close(tx, 0); });
    Settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // sends against the closed stream
    done.store(true);
    capture.join();
    app.join();
    EXPECT_EQ(MRL_STREAM_STATE_CLOSE, tx->state);
  }
}

}  // namespace
