// The audio puts, the echo reference and the playout pull over the call's
// real audio streams (on the media engine's stream doubles): what reaches
// the media engine's source and far-end input, with the 16-bit conversions
// checked against python3; the refusals of a stream that is not started or
// a media engine that refuses; the completions of the echo reference on the
// engine callback queue; pulled samples, short deliveries and talkers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/tests/mrl_stream_audio_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/streams/cir_audio_contributors.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_data.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"
#include "sdk/core/testing/sonavi_test_run.h"
#include "sdk/core/tests/sonavi_presn_tx.h"

namespace {

// An empty task: queued with osm_workqueue_sync it serves as a barrier, so the caller goes on only
// after the callback queue has reached it.
void nothing(void*) {}

// What the media engine's audio source handed on.
struct Capture {
  std::mutex mu;
  std::vector<std::vector<float>> frames;
  std::vector<uint32_t> rates;
  std::vector<uint32_t> types;  // sample types
  // Runs as the target's frame handler. The payload length is in bytes, so it is divided by 4 to
  // count floats. The samples are copied under the lock, so nothing here points into the frame
  // after the return. The three vectors grow together: index i in each of them describes the same
  // frame.
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* c = static_cast<Capture*>(user);
    const float* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
    const uint32_t n = cir_frame_get_payload_len(f) / 4;
    std::lock_guard<std::mutex> g(c->mu);
    c->frames.emplace_back(p, p + n);
    c->rates.push_back(cir_frame_get_desc(f)->u.audio.format.sample_rate);
    c->types.push_back(cir_frame_get_desc(f)->u.audio.format.sample_type);
    return 0;
  }
  // Returns a copy made under the lock, so a test can look through the frames without holding the
  // mutex the handler needs.
  std::vector<std::vector<float>> Frames() {
    std::lock_guard<std::mutex> g(mu);
    return frames;
  }
};

// Decoded audio of the receive stream: one value in every sample (or a
// repeated pattern), the scripted contributors, a delivered sample count
// below the asked one, or a refusal; what the stream asked for is kept.
struct Source {
  std::mutex mu;
  float value = 0.25f;
  std::vector<float> pattern;  // repeats when not empty
  int64_t deliver = -1;        // samples delivered; -1: all asked for
  bool refuse = false;
  uint32_t asked_rate = 0;
  uint32_t asked_samples = 0;
  std::vector<cir_audio_contributor_t> contributors;
  // Holds the contributor lists that Fill attaches to its frames. It is created with the source
  // and released in the destructor.
  osm_mempool_t* pool = _osm_mempool_pool_create("test.contributors", nullptr, 4, sizeof(cir_audio_contributors_t));
  ~Source() { osm_mempool_release(pool); }
  // Answers one pull of the receive stream's media-engine stream; Rx installs it. The lock spans
  // the whole call, so a test that changes several fields under the mutex has them take effect
  // together in the next pull.
  int32_t Fill(cir_frame_t* f) {
    std::lock_guard<std::mutex> g(mu);
    cir_frame_desc_t* d = cir_frame_get_desc(f);
    // The asked format is read before the refusal and before the descriptor is overwritten below.
    // A refused pull therefore still shows what was asked for.
    asked_rate = d->u.audio.format.sample_rate;
    asked_samples = d->u.audio.format.samples_per_ch;
    if (refuse) return CIR_ERROR;
    uint32_t n = d->u.audio.format.samples_per_ch;
    // The sign test comes first, so -1 is never cast to a huge unsigned number. With 480 samples
    // asked, deliver 100 gives 100, deliver 0 gives none, and deliver 1000 would stay at 480.
    if (deliver >= 0 && static_cast<uint64_t>(deliver) < n) n = static_cast<uint32_t>(deliver);
    // The count goes back through the same descriptor field that carried the request; this is how
    // a short delivery is told to the stream.
    d->u.audio.format.samples_per_ch = n;
    auto* out = reinterpret_cast<float*>(cir_frame_get_pkt(f));
    for (uint32_t i = 0; i < n; ++i) out[i] = pattern.empty() ? value : pattern[i % pattern.size()];
    // The frame is labelled 48000 Hz float whatever rate was asked, so tests that check the
    // request have to read asked_rate and not the frame.
    d->u.audio.format.sample_rate = 48000;
    d->u.audio.format.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    if (!contributors.empty()) {
      cir_audio_contributors_t* c =
          cir_audio_contributors_create(pool, static_cast<uint32_t>(contributors.size()), contributors.data());
      cir_audio_frame_set_contributors(f, c);
      osm_obj_release_default(c);
    }
    return 0;
  }
};

// Source id n is user "u<n>"; ids divisible by g_no_svc_every have no
// service id.
std::atomic<uint32_t> g_no_svc_every{50};
// The user lookup that Rx registers on the stream. Source id 0 has no user. With the default of
// 50, id 49 becomes "u49" with service "svc", while id 50 becomes "u50" with a null service id,
// which the core leaves out of the caller's list.
bool UserOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  if (q->srcid == 0) return false;
  char id[16];
  snprintf(id, sizeof id, "u%u", q->srcid);
  // The divisor comes from a global that the tests set, and it must never be 0. A value above the
  // highest id used, such as 1000, gives every talker a service id.
  q->peer = mrl_peer_id_create_with_str(id, q->srcid % g_no_svc_every.load() ? "svc" : nullptr);
  return q->peer != nullptr;
}

// Channel id n is named "ch<n>"; channel 0 has no name.
bool ChanOf(mrl_stream_t*, void* out, void*) {
  // A false answer for channel 0 leaves that talker without a channel name, which the tests later
  // see as a 0 in value1 or value2.
  auto* q = static_cast<mrl_stream_chan_name_query_t*>(out);
  if (q->chan_id == 0) return false;
  char name[16];
  snprintf(name, sizeof name, "ch%u", q->chan_id);
  q->name = osm_ostr_create_with_str(nullptr, name);
  return q->name != nullptr;
}

std::string RunPython(const std::string& program) { return sonavi_test_run_python(SONAVI_TEST_PYTHON, program); }

// Collects the completion of one echo reference request. Tests keep it on the stack and hand out
// its address, so they must wait for the queues before it goes out of scope.
struct AecResult {
  std::atomic<int32_t> calls{0};
  // Starts at a value that is neither success (1) nor failure (0), so a handler that never ran
  // cannot pass for either.
  std::atomic<int32_t> success{-1};
  std::atomic<bool> on_cbq{false};
  static void On(void* user, int32_t success) {
    auto* r = static_cast<AecResult*>(user);
    r->success = success;
    // Records whether the handler ran on the engine callback queue, since that can only be found
    // out from inside the call.
    r->on_cbq = osm_workqueue_get_current() == mrl_man_get_cbq();
    // The count is raised last. A test that waits for calls to reach 1 can then read success and
    // on_cbq, both already stored.
    r->calls.fetch_add(1);
  }
};

// Joins a core instance to the real streams of the base fixture. Tests put a stream into one of
// the instance's slots, call the core's audio functions, and look at what the capture, the engine
// double or source_ recorded.
class MediaAudio : public AudioFixture {
 protected:
  // The library is initialised before the owner is created, and the base fixture comes before
  // both. The log is cleared here because tests compare exact line counts.
  void SetUp() override {
    AudioFixture::SetUp();
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    comm_ = sonavi_test_owner_create(&a);
    ASSERT_NE(nullptr, comm_);
    // Marks the instance as occupied by hand, as no call is set up here. With 0 the puts, the pull
    // and the echo reference request are refused, which EmptyInstanceRefusesEveryEntry checks.
    comm_->in_use = 1;
    // The global outlives a single test and the talker table changes it, so each test starts again
    // from 50.
    g_no_svc_every = 50;
  }
  // Takes things apart from the user side inwards: first the instance lets go of its streams, then
  // the captures leave the sources, then the queues run dry, and only then do the owner and the
  // library go. Work still queued could otherwise reach an instance that is gone.
  void TearDown() override {
    for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) sonavi_comm_set_stream(comm_, i, nullptr);
    for (Tx& t : txs_) {
      // An entry has no target when its stream had no source to attach one to.
      if (!t.target) continue;
      // Detached before the release, so the source no longer points to the target when this
      // reference goes.
      cir_source_detach_target(t.s->source);
      cir_target_release(t.target);
    }
    Drain();
    // A task on this queue may queue another one behind the first barrier. The further rounds wait
    // for such followers too.
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    sonavi_test_owner_release(comm_);
    sonavi_deinit();
    AudioFixture::TearDown();
    // The media-engine streams go with their last event subscription, on
    // the event queue: none may outlive the test (nor reach the process's
    // exit).
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
  }
  // The call's real video send stream, started (the fixture closes it).
  mrl_stream_t* VideoSend() {
    mrl_stream_param_t p{};
    p.cir = mrl_cir_double_engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = "me";
    p.dst_userid = "you";
    p.dir = MRL_DIR_SEND;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    mrl_stream_t* s = mrl_stream_video_create(&p, 1000000, nullptr, nullptr);
    if (!s) return nullptr;
    // Handed to the fixture before opening, so the stream is also cleaned up when the open or the
    // start fails and this returns null.
    streams_.push_back(s);
    mrl_stream_open_param_t op{};
    op.codec = 3;
    op.extra[1] = 30;
    bool ok = false;
    // The open runs through Run rather than directly on the test thread. Its result is read on the
    // next line, so this relies on Run returning only after the lambda has finished.
    Run([&] { ok = mrl_stream_open(s, &op, false); });
    return ok && Start(s) ? s : nullptr;
  }
  // A receive stream whose media-engine stream pulls from source_, started
  // unless asked otherwise.
  mrl_stream_t* Rx(bool start = true) {
    mrl_stream_t* s = Make(MRL_DIR_RECV, 2);
    if (!s || !Open(s)) return nullptr;
    // The source and both name lookups are installed after the open, which provides cstrm, and
    // before the start, so a started stream never pulls without them. The lambda captures the
    // fixture, whose source_ is shared by all receive streams of a test.
    mrl_cir_double_set_pull(s->cstrm, [this](cir_frame_t* f) { return source_.Fill(f); });
    mrl_stream_register_userid_query_cb(s, UserOf, nullptr);
    mrl_stream_register_chann_name_query_cb(s, ChanOf, nullptr);
    if (start && !Start(s)) return nullptr;
    return s;
  }
  // A send stream whose media-engine source hands every frame to a capture;
  // when started, its processed level after the voice-quality engine is the
  // given one (fed through the stream's own probe target).
  struct Tx {
    mrl_stream_t* s = nullptr;
    std::shared_ptr<Capture> cap;
    cir_target_t* target = nullptr;
  };
  // Builds a send stream in steps and returns an empty Tx if one fails, so callers need only check
  // t.s. A stream left unstarted gets no processed level, and the tests expect -127 from it.
  Tx SendStream(bool start = true, float processed_db = -20.0f) {
    Tx t;
    t.s = Make(MRL_DIR_SEND);
    if (!t.s || !Open(t.s) || (start && !Start(t.s))) return Tx{};
    // The target keeps only the raw pointer to the capture. The shared owner copied into txs_
    // keeps the capture alive until TearDown has detached the target, even after the test's own Tx
    // is gone.
    t.cap = std::make_shared<Capture>();
    if (t.s->source) {
      t.target = cir_target_create("cap", t.cap.get(), Capture::On, nullptr);
      // The source's present target is taken off first, so frames end in the capture instead of
      // going further into the media engine.
      cir_source_detach_target(t.s->source);
      if (t.target && !cir_source_attach_target(t.s->source, t.target)) return Tx{};
    }
    // Recorded before the level is fed, so TearDown also detaches and releases the target if one
    // of the following steps fails.
    txs_.push_back(t);
    if (start) {
      mrl_stream_audio_t* a = _mrl_audio(t.s);
      if (!a->post_vqe_target) return Tx{};
      cir_frame_pool_init();
      // 960 mono float samples take 960 * 4 = 3840 bytes. The samples are left unset, because only
      // the level attached below matters to the tests.
      cir_frame_t* f = cir_audio_frame_create(cir_frame_pool_get_default_zone(), 3840, 48000, 1, 960,
                                              CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", 0);
      if (!f) return Tx{};
      cir_audio_frame_set_audio_processed_level(f, processed_db);
      // Hands the frame straight to the stream's probe target, as if it had just left voice
      // processing. The level is then in place before the first put, which is why the tables can
      // expect exactly -20.
      const int32_t r = cir_iface_on_media(a->post_vqe_target, nullptr, f);
      // Released before the result is checked, so that the failure path gives the frame back as
      // well.
      cir_frame_release(f, nullptr, "test");
      if (r != 0) return Tx{};
    }
    return t;
  }
  // Contributors ids 1..n at level -(id % 100) dB, from channel id (named
  // "ch<id>") to channel id + 1000 for even ids, fed in batches of the media
  // engine's largest contributor list; the last batch stays the source's.
  bool FeedTalkers(mrl_stream_t* rx, uint32_t n) {
    // The receive stream must already be in the instance's slot, because the pulls go through
    // comm_. As an example, id 123 speaks at -23 dB on channel 123 with no second channel, and id
    // 124 at -24 dB on channel 124 towards 1124. With n = 0 nothing is pulled and the source stays
    // as it was.
    std::vector<float> f32(960);
    for (uint32_t first = 1; first <= n; first += CIR_AUDIO_CONTRIBUTORS_MAX) {
      std::vector<cir_audio_contributor_t> batch;
      for (uint32_t id = first; id < first + CIR_AUDIO_CONTRIBUTORS_MAX && id <= n; ++id)
        batch.push_back({id, -static_cast<float>(id % 100), id, id % 2 ? 0 : id + 1000});
      {
        std::lock_guard<std::mutex> g(source_.mu);
        source_.contributors = batch;
      }
      // Each batch has to be published before the next replaces it. Without the wait, a later list
      // could overwrite one that the level task has not taken yet, and its talkers would be
      // missing.
      if (!PullPublished(rx, &f32)) return false;
    }
    return true;
  }
  // Pulls until the stream's level task has published the talkers of a pull.
  bool PullPublished(mrl_stream_t* s, std::vector<float>* buf) {
    // The index is read before the pull. Read afterwards, it could already include this pull's
    // publication, and the wait below would then hang until its timeout.
    const int32_t before = _mrl_audio(s)->latest_ring_idx.load();
    // buf must hold 960 floats, which are the 3840 bytes passed here. A short or refused pull ends
    // the helper at once, since no publication would follow.
    if (sonavi_comm_get_audio_data(comm_, 48000, 0, 960, buf->data(), 3840, nullptr) != 960) return false;
    return WaitFor([&] { return _mrl_audio(s)->latest_ring_idx.load() > before; });
  }
  sonavi_comm_t* comm_ = nullptr;
  Source source_;
  std::vector<Tx> txs_;
};

TEST_F(MediaAudio, PutsReachTheSendStreamAsFloatSamples) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, tx);
  // This capture lives on the test's stack and its target is not in txs_, so the test itself has
  // to detach and release the target at its end.
  Capture cap;
  cir_target_t* t = cir_target_create("cap", &cap, Capture::On, nullptr);
  ASSERT_NE(nullptr, t);
  cir_source_detach_target(tx->source);
  ASSERT_TRUE(cir_source_attach_target(tx->source, t));

  std::vector<int16_t> s16(960, 16384);
  // The two extremes show the two scales: negative samples are divided by 32768 and positive ones
  // by 32767, so both ends land exactly on -1.0 and 1.0. The sample 16384 becomes 16384 / 32767,
  // slightly above 0.5.
  s16[0] = -32768;
  s16[1] = 32767;
  std::vector<float> f32(960, -0.5f);
  // A value that no result here uses, so reading -127 afterwards proves that the put wrote the
  // level.
  int8_t level = 5;
  // The result counts the caller's bytes, not those handed on: 1920 bytes of 16-bit input are
  // answered with 1920 although 3840 bytes of floats reach the source.
  EXPECT_EQ(1920, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 1920, &level));
  EXPECT_EQ(-127, level);  // the stream has no processed level yet
  EXPECT_EQ(3840, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(), 3840, &level));
  {
    // There is no wait before this look: the test relies on the frames reaching the target before
    // the put returns.
    std::lock_guard<std::mutex> g(cap.mu);
    ASSERT_EQ(2u, cap.frames.size());
    ASSERT_EQ(960u, cap.frames[0].size());  // 1920 bytes of 16-bit: 960 floats, 3840 bytes
    EXPECT_FLOAT_EQ(-1.0f, cap.frames[0][0]);
    EXPECT_FLOAT_EQ(1.0f, cap.frames[0][1]);
    EXPECT_FLOAT_EQ(16384.0f / 32767.0f, cap.frames[0][2]);
    EXPECT_EQ(std::vector<float>(960, -0.5f), cap.frames[1]);
  }

  // A stream that is not started refuses; the put still counts.
  mrl_stream_t* idle = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, idle);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, idle);
  // The counter already holds the two puts above, so the refused one is checked as a difference.
  const int64_t total = comm_->aput_total.load();
  EXPECT_EQ(0, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 1920, &level));
  EXPECT_EQ(-127, level);
  EXPECT_EQ(total + 1, comm_->aput_total.load());
  // The target goes before cap leaves scope, since it holds a plain pointer to it.
  cir_source_detach_target(tx->source);
  cir_target_release(t);
}

TEST_F(MediaAudio, EchoReferenceOverTheSendStream) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, tx);
  struct Case {
    uint8_t start;
    bool engine_refuses;
    int32_t want_success;
    const char* engine_call;
  };
  // One start, then a stop that the engine refuses, then a stop that passes. The last row shows
  // that a refused stop does not bar a later one.
  const Case cases[] = {{1, false, 1, "tx_enable_input_far"},
                        {0, true, 0, "tx_disable_input_far"},
                        {0, false, 1, "tx_disable_input_far"}};
  // Calls seen so far by kind, indexed by the start flag. All rows share one stream, so its record
  // grows: calls[0] reaches 2 because the refused stop is recorded too, and calls[1] reaches 1.
  size_t calls[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_call);
    mrl_cir_double_set_audio_calls_refused(c.engine_refuses);
    AecResult r;
    ASSERT_EQ(1, _proc_user_aec_ref(comm_, c.start, &r, AecResult::On));
    ASSERT_TRUE(WaitFor([&] { return r.calls.load() == 1; }));
    // The count is checked again once both queues have run dry, which would reveal a second
    // completion. It also makes sure that nothing refers to r when this round ends.
    Drain();
    osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    EXPECT_EQ(1, r.calls.load());
    EXPECT_EQ(c.want_success, r.success.load());
    EXPECT_TRUE(r.on_cbq.load());
    EXPECT_EQ(++calls[c.start], CallsOf(tx, c.engine_call).size());
  }
  mrl_cir_double_set_audio_calls_refused(false);

  // The reference buffers go to the far-end input as float samples.
  std::vector<int16_t> s16(480, 1000);
  int8_t level = 5;
  // 960 bytes are 480 samples of 16 bits. The far-end input must therefore see 480 samples in 1920
  // bytes, while the caller is answered in its own 960 bytes.
  EXPECT_EQ(960, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 960, &level));
  std::vector<float> f32(320, 0.1f);
  // The level pointer may be null. Float input keeps its size: 320 samples in 1280 bytes both
  // ways.
  EXPECT_EQ(1280, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(), 1280,
                                                     nullptr));
  const std::vector<MrlCirAudioCall> w = CallsOf(tx, "tx_put_far_audio");
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ(1920, w[0].args[0]);  // bytes
  EXPECT_EQ(16000, w[0].args[1]);
  EXPECT_EQ(480, w[0].args[2]);  // samples
  EXPECT_EQ(1280, w[1].args[0]);
  EXPECT_EQ(320, w[1].args[2]);
  EXPECT_EQ(0, comm_->aput_total.load());  // the reference is not a put

  // The receive stream is no send stream: the engine refuses at once or
  // through the completion, and the handler hears about it once at most.
  mrl_stream_t* rx = Make(MRL_DIR_RECV);
  ASSERT_NE(nullptr, rx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, rx);
  AecResult r;
  // Both ways of refusing are accepted: 0 at once with a silent handler, or 1 followed by a single
  // completion that reports failure.
  const uint8_t ok = _proc_user_aec_ref(comm_, 1, &r, AecResult::On);
  if (ok) {
    ASSERT_TRUE(WaitFor([&] { return r.calls.load() == 1; }));
  }
  Drain();
  osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
  EXPECT_EQ(ok ? 1 : 0, r.calls.load());
  if (ok) {
    EXPECT_EQ(0, r.success.load());
  }
  EXPECT_EQ(0, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 960, &level));
  EXPECT_EQ(-127, level);
}

TEST_F(MediaAudio, PullGivesSamplesAndAtMost499TalkersWithBothIds) {
  mrl_stream_t* rx = Rx();
  ASSERT_NE(nullptr, rx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
  // 16-bit and float samples.
  std::vector<int16_t> s16(960, 0x5555);
  EXPECT_EQ(960, sonavi_comm_get_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_S16, 960, s16.data(), 1920, nullptr));
  // 0.25 * 32767 is 8191.75; adding 0.5 gives 8192.25, and the cut leaves 8192.
  EXPECT_EQ(std::vector<int16_t>(960, 8192), s16);  // 0.25 * 32767 + 0.5, cut
  std::vector<float> f32(960);
  EXPECT_EQ(960, sonavi_comm_get_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, 960, f32.data(), 3840, nullptr));
  EXPECT_EQ(std::vector<float>(960, 0.25f), f32);

  // 700 talkers in batches; the stream keeps 599 of them, ids divisible by 50
  // come without a service id, and at most 499 reach the caller.
  for (uint32_t first = 1; first <= 700; first += 124) {
    std::vector<cir_audio_contributor_t> batch;
    for (uint32_t id = first; id < first + 124 && id <= 700; ++id) batch.push_back({id, -30.0f, 0, 0});
    {
      std::lock_guard<std::mutex> g(source_.mu);
      source_.contributors = batch;
    }
    ASSERT_TRUE(PullPublished(rx, &f32));
  }
  {
    // With an empty list one more pull is published, so no talker is speaking when the list is
    // read. The names collected earlier must still be there.
    std::lock_guard<std::mutex> g(source_.mu);
    source_.contributors.clear();
  }
  ASSERT_TRUE(PullPublished(rx, &f32));
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  ASSERT_EQ(960, sonavi_comm_get_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, 960, f32.data(), 3840,
                                            levels.get()));
  ASSERT_EQ(499, levels->count);
  // Follows the ids the core should have kept, in order. Ten multiples of 50 are skipped on the
  // way, so the 499 entries end at u509.
  uint32_t id = 1;
  for (int32_t i = 0; i < levels->count; ++i, ++id) {
    if (id % 50 == 0) ++id;  // no service id: left out
    char want[16];
    snprintf(want, sizeof want, "u%u", id);
    ASSERT_STREQ(want, levels->entries[i].user_id) << i;
    ASSERT_STREQ("svc", levels->entries[i].service_id) << i;
    EXPECT_EQ(0u, levels->entries[i].value1);  // main room: no channel names
    EXPECT_EQ(0u, levels->entries[i].value2);
  }
  EXPECT_GE(sonavi_test_log_count("cannot fill received audio level info. u50@(null)"), 1);
}

// ---- puts as a table -------------------------------------------------------------

TEST_F(MediaAudio, AudioPutsAsATable) {
  enum Stream { kNone, kStarted, kNotStarted, kEngineRefuses };
  struct Case {
    const char* name;
    bool aec_ref;
    // False stands for an instance that is not occupied. Only that row among the sends expects the
    // put not to be counted.
    bool in_use;
    Stream stream;
    int32_t format;
    uint32_t size;
    int32_t want_result;
    // Differs from the result where the engine refuses: the reference is converted and handed
    // over, 3840 bytes, yet the caller gets 0.
    uint64_t want_engine_bytes;  // what the media engine was handed; 0: nothing
    bool want_counted;
    int8_t want_level;
  };
  const Case cases[] = {
      {"16-bit 1920 bytes", false, true, kStarted, 1, 1920, 1920, 3840, true, -20},
      {"float 3840 bytes", false, true, kStarted, 0, 3840, 3840, 3840, true, -20},
      {"16-bit odd size", false, true, kStarted, 1, 1921, 1921, 3840, true, -20},
      {"unknown format", false, true, kStarted, 2, 1920, 0, 0, true, -127},
      {"no send stream", false, true, kNone, 1, 1920, 0, 0, true, -127},
      {"stream not started", false, true, kNotStarted, 1, 1920, 0, 0, true, -127},
      {"not in use", false, false, kStarted, 1, 1920, 0, 0, false, -127},
      {"ref 16-bit 1920 bytes", true, true, kStarted, 1, 1920, 1920, 3840, false, -20},
      {"ref float", true, true, kStarted, 0, 3840, 3840, 3840, false, -20},
      {"ref unknown format", true, true, kStarted, 7, 1920, 0, 0, false, -127},
      {"ref no send stream", true, true, kNone, 0, 1920, 0, 0, false, -127},
      {"ref stream not started", true, true, kNotStarted, 0, 3840, 0, 0, false, -127},
      {"ref media engine refuses", true, true, kEngineRefuses, 0, 3840, 0, 3840, false, -127},
      {"size beyond a signed count", false, true, kStarted, 0, 0x80000000u, 0, 0, true, -127},
      {"ref size beyond a signed count", true, true, kStarted, 0, 0x80000000u, 0, 0, false, -127},
  };
  // 1921 / 2 + 1 is 961 samples or 1922 bytes, enough for the odd size of 1921. That put is
  // answered with all 1921 bytes, but only the 960 whole samples are handed on. The rows with a
  // size of 0x80000000 far exceed the buffer, so they count on a refusal before a sample is read.
  std::vector<int16_t> s16(1921 / 2 + 1, 1000);
  std::vector<float> f32(960, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tx t;
    if (c.stream != kNone) {
      // Each row has its own stream, so its capture and its list of engine calls begin empty. The
      // row where the engine refuses also uses a started stream.
      t = SendStream(c.stream != kNotStarted);
      ASSERT_NE(nullptr, t.s);
    }
    // In the rows without a stream t.s is null, which empties the slot that the previous row
    // filled.
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, t.s);
    mrl_cir_double_answers()->far_audio_result = c.stream == kEngineRefuses ? -1 : 0;
    comm_->in_use = c.in_use ? 1 : 0;
    // The counters run on over the whole table, so each row compares differences. A refused send
    // still counts while the instance is in use; a reference never does.
    const int64_t total0 = comm_->aput_total.load();
    const int64_t cnt0 = comm_->aput_cnt.load();
    // Any format other than 0 reads the 16-bit buffer, the unknown formats included.
    const void* samples = c.format == 0 ? static_cast<const void*>(f32.data()) : s16.data();
    int8_t level = 55;
    const int32_t got = c.aec_ref ? sonavi_comm_put_aec_ref_audio_data(comm_, 48000, c.format, samples, c.size, &level)
                                  : sonavi_comm_put_audio_data(comm_, 48000, c.format, samples, c.size, &level);
    // Set back at once, before the checks, so the refusal covers only this row's call.
    mrl_cir_double_answers()->far_audio_result = 0;
    EXPECT_EQ(c.want_result, got);
    EXPECT_EQ(c.want_level, level);
    EXPECT_EQ(c.want_counted ? 1 : 0, comm_->aput_total.load() - total0);
    EXPECT_EQ(c.want_counted ? 1 : 0, comm_->aput_cnt.load() - cnt0);
    if (!t.s) continue;
    // The send reaches the media engine's source; the reference its far-end
    // input. Neither path reaches the other.
    const std::vector<std::vector<float>> sent = t.cap->Frames();
    const std::vector<MrlCirAudioCall> far = CallsOf(t.s, "tx_put_far_audio");
    EXPECT_EQ(c.want_engine_bytes && !c.aec_ref ? 1u : 0u, sent.size());
    EXPECT_EQ(c.want_engine_bytes && c.aec_ref ? 1u : 0u, far.size());
    if (!c.want_engine_bytes) continue;
    if (c.aec_ref) {
      ASSERT_EQ(1u, far.size());
      // Of the recorded arguments, 0 is the size in bytes, 1 the rate, 2 the sample count and 4
      // the sample type. For 3840 bytes the count is 960.
      EXPECT_EQ(static_cast<int64_t>(c.want_engine_bytes), far[0].args[0]);
      EXPECT_EQ(48000, far[0].args[1]);
      EXPECT_EQ(static_cast<int64_t>(c.want_engine_bytes / 4), far[0].args[2]);
      EXPECT_EQ(CIR_AUDIO_SAMPLE_TYPE_FLOAT, far[0].args[4]);
    } else {
      ASSERT_EQ(1u, sent.size());
      EXPECT_EQ(c.want_engine_bytes, sent[0].size() * 4);
      EXPECT_EQ(48000u, t.cap->rates[0]);
      EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_FLOAT), t.cap->types[0]);
      // The float path hands the caller's samples unchanged; the 16-bit path
      // the converter's floats.
      EXPECT_FLOAT_EQ(c.format == 0 ? 0.5f : 1000.0f / 32767.0f, sent[0][0]);
    }
  }
  // Without an out level nothing is written anywhere.
  Tx t = SendStream();
  ASSERT_NE(nullptr, t.s);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, t.s);
  comm_->in_use = 1;
  EXPECT_EQ(1920, sonavi_comm_put_audio_data(comm_, 16000, 1, s16.data(), 1920, nullptr));
  EXPECT_EQ(1u, t.cap->Frames().size());
  // The first accepted put has left its time, and the last one can be equal to it but not earlier.
  EXPECT_GT(comm_->aput_first_ns.load(), 0u);
  EXPECT_GE(comm_->aput_last_ns.load(), comm_->aput_first_ns.load());
}

// The 16-bit samples reach the media engine as the converter's floats, and
// the pulled floats come back as its 16-bit samples: both as python3
// computes them with single-precision rounding of every step.
TEST_F(MediaAudio, SixteenBitConversionsMatchPython) {
  // Takes both ends, their neighbours, zero and the values around it, where the scale changes
  // between 32768 and 32767.
  const std::vector<int16_t> in = {-32768, -32767, -16384, -1, 0, 1, 2, 255, 16384, 32766, 32767, -12345, 12345};
  // Reaches beyond the valid range on both sides: -2.0 must be held at -32768 and 1.5 at 32767.
  // The tiny values around zero must both come out as 0.
  const std::vector<float> pulled = {-2.0f, -1.0f, -0.99999f, -0.5f,   -1e-6f, 0.0f,      1e-6f, 0.25f,
                                     0.5f,  0.7f,  0.99999f,  1.0f,   1.5f,   -0.333f,   0.333f};
  Tx tx = SendStream();
  ASSERT_NE(nullptr, tx.s);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, tx.s);
  ASSERT_EQ(static_cast<int32_t>(in.size() * 2),
            sonavi_comm_put_audio_data(comm_, 48000, 1, in.data(), static_cast<uint32_t>(in.size() * 2), nullptr));
  const std::vector<std::vector<float>> frames = tx.cap->Frames();
  ASSERT_EQ(1u, frames.size());
  ASSERT_EQ(in.size(), frames[0].size());
  const std::vector<float>& sent = frames[0];

  mrl_stream_t* rx = Rx();
  ASSERT_NE(nullptr, rx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
  {
    std::lock_guard<std::mutex> g(source_.mu);
    // Set just before a pull of exactly pattern length, so output sample i belongs to pulled[i]
    // and the pattern does not repeat.
    source_.pattern = pulled;
  }
  std::vector<int16_t> out(pulled.size(), 0x5555);
  ASSERT_EQ(static_cast<int32_t>(pulled.size()),
            sonavi_comm_get_audio_data(comm_, 48000, 1, static_cast<uint32_t>(pulled.size()), out.data(),
                                       static_cast<uint32_t>(out.size() * 2), nullptr));

  // Python calculates in double precision, so f32 packs and unpacks each intermediate result to
  // round it to a single float. For 0.5 the steps are 16383.5, then 16384.0, then 16384. Zero
  // takes the negative branch, where int cuts -0.5 to 0.
  std::ostringstream prog;
  prog << "import struct, math\n"
          "def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]\n"
          "def to_float(v): return f32(v / 32767.0) if v > 0 else f32(v / 32768.0)\n"
          "def to_s16(v):\n"
          "  if v > 0: return 32767 if v >= 1.0 else int(f32(f32(v * 32767.0) + 0.5))\n"
          "  return -32768 if v <= -1.0 else int(f32(f32(v * 32768.0) - 0.5))\n"
          "ins = [";
  for (int16_t v : in) prog << v << ",";
  prog << "]\npulled = [";
  for (float v : pulled) {
    // The floats travel as their 32 bits, since printed decimals could lose digits and python
    // would then convert a slightly different number.
    uint32_t bits;
    memcpy(&bits, &v, 4);
    prog << "struct.unpack('<f', struct.pack('<I', " << bits << "))[0],";
  }
  prog << "]\nprint(' '.join(struct.pack('<f', to_float(v)).hex() for v in ins))\n"
          "print(' '.join(str(to_s16(v)) for v in pulled))\n";
  std::istringstream py(RunPython(prog.str()));
  // The program prints two lines, first the hex words for the input samples and then the integers.
  // They are read in that order from one stream, and a missing python result fails the extraction.
  for (size_t i = 0; i < in.size(); ++i) {
    std::string hex;
    ASSERT_TRUE(py >> hex);
    // Eight hex digits and the terminating zero. For example, 1.0f has the bits 3f800000 and is
    // written as 0000803f.
    char got[9];
    uint32_t bits;
    memcpy(&bits, &sent[i], 4);
    // Little-endian bytes of the float, as python's struct writes them.
    snprintf(got, sizeof got, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, bits >> 24);
    EXPECT_EQ(hex, got) << "sample " << in[i];
  }
  for (size_t i = 0; i < pulled.size(); ++i) {
    int want = 0;
    ASSERT_TRUE(py >> want);
    EXPECT_EQ(want, out[i]) << "pulled " << pulled[i];
  }

  // A NaN from the engine plays as silence.
  {
    std::lock_guard<std::mutex> g(source_.mu);
    source_.pattern = {std::numeric_limits<float>::quiet_NaN(), 0.5f};
  }
  // Both start at 7, so the expected 0 for the NaN must have been written and is not just a
  // leftover.
  int16_t two[2] = {7, 7};
  ASSERT_EQ(2, sonavi_comm_get_audio_data(comm_, 48000, 1, 2, two, sizeof two, nullptr));
  EXPECT_EQ(0, two[0]);
  EXPECT_EQ(16384, two[1]);
}

// ---- pull as a table ---------------------------------------------------------------

TEST_F(MediaAudio, PullAsATable) {
  enum Stream { kNone, kStarted, kNotStarted };
  struct Case {
    const char* name;
    Stream stream;
    bool source_refuses;
    int64_t deliver;  // samples the media engine delivers; -1: all
    int32_t format;
    uint32_t count;
    // Rows with 2000 bytes give more room than 480 samples need. They expect zeros up to the last
    // byte, so a refusal silences the whole buffer and not only the asked part.
    uint32_t size;
    // A short delivery still reports all 480 samples, because the rest is filled with silence.
    int32_t want_result;
    // What the buffer holds afterwards. It stays untouched only when it is too small for the asked
    // samples; the other refusals here leave zeros.
    enum { kUntouched, kAllZero, kValues, kValuesThenZero } want_buf;
    bool want_pulled;  // the media engine's source was asked
  };
  const Case cases[] = {
      {"16-bit one byte short", kStarted, false, -1, 1, 480, 959, 0, Case::kUntouched, false},
      {"float one byte short", kStarted, false, -1, 0, 480, 1919, 0, Case::kUntouched, false},
      {"no receive stream", kNone, false, -1, 1, 480, 2000, 0, Case::kAllZero, false},
      {"stream not started", kNotStarted, false, -1, 1, 480, 960, 0, Case::kAllZero, false},
      {"float, stream not started", kNotStarted, false, -1, 0, 480, 1920, 0, Case::kAllZero, false},
      {"media engine has nothing", kStarted, true, -1, 1, 480, 960, 0, Case::kAllZero, true},
      {"float, media engine has nothing", kStarted, true, -1, 0, 480, 1920, 0, Case::kAllZero, true},
      {"unknown format", kStarted, false, -1, 5, 480, 2000, 0, Case::kAllZero, false},
      {"16-bit pulled", kStarted, false, -1, 1, 480, 960, 480, Case::kValues, true},
      {"float pulled", kStarted, false, -1, 0, 480, 1920, 480, Case::kValues, true},
      {"float short delivery", kStarted, false, 100, 0, 480, 1920, 480, Case::kValuesThenZero, true},
      {"16-bit short delivery", kStarted, false, 100, 1, 480, 960, 480, Case::kValuesThenZero, true},
      {"16-bit nothing delivered", kStarted, false, 0, 1, 480, 960, 480, Case::kValuesThenZero, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stream for each row keeps its pull count at 0 or 1.
    mrl_stream_t* rx = c.stream == kNone ? nullptr : Rx(c.stream == kStarted);
    if (c.stream != kNone) {
      ASSERT_NE(nullptr, rx);
    }
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
    {
      std::lock_guard<std::mutex> g(source_.mu);
      source_.refuse = c.source_refuses;
      source_.deliver = c.deliver;
      source_.value = 0.25f;
      // Cleared so that the values checked below come from this row's pull and not from an earlier
      // one.
      source_.asked_rate = 0;
      source_.asked_samples = 0;
    }
    std::vector<uint8_t> buf(c.size, 0xAB);
    EXPECT_EQ(c.want_result, sonavi_comm_get_audio_data(comm_, 16000, c.format, c.count, buf.data(), c.size, nullptr));
    if (rx) {
      // An engine that has nothing was still asked once. A small buffer, an unknown format or an
      // idle stream is turned down before the source is reached.
      EXPECT_EQ(c.want_pulled ? 1 : 0, mrl_cir_double_pulls(rx->cstrm));
      if (c.want_pulled) {
        std::lock_guard<std::mutex> g(source_.mu);
        EXPECT_EQ(c.count, source_.asked_samples);
        EXPECT_EQ(16000u, source_.asked_rate);
      }
    }
    const size_t width = c.format == 0 ? 4 : 2;
    // -1 means that everything asked for was delivered. In the 16-bit row with 100 samples, bytes
    // 0 to 199 carry values and bytes 200 to 959 must be zero.
    const size_t delivered = c.deliver < 0 ? c.count : static_cast<size_t>(c.deliver);
    for (size_t i = 0; i < c.size; ++i) {
      uint8_t want = 0xAB;
      switch (c.want_buf) {
        case Case::kUntouched: want = 0xAB; break;
        case Case::kAllZero: want = 0; break;
        case Case::kValues:
        case Case::kValuesThenZero: {
          const size_t sample = i / width;
          if (sample >= c.count) {
            want = 0xAB;  // beyond the asked samples
          } else if (sample >= delivered) {
            want = 0;
          } else if (c.format == 0) {
            const float v = 0.25f;
            // Compares against the float's bytes as they lie in memory, picked by the position
            // inside the sample.
            want = reinterpret_cast<const uint8_t*>(&v)[i % 4];
          } else {
            const int16_t v = 8192;  // 0.25 * 32767 + 0.5
            want = reinterpret_cast<const uint8_t*>(&v)[i % 2];
          }
          break;
        }
      }
      // Stops at the first wrong byte, so a bad row gives one message instead of hundreds.
      if (buf[i] != want) {
        ADD_FAILURE() << "byte " << i << " is " << int(buf[i]) << ", want " << int(want);
        break;
      }
    }
  }
  std::lock_guard<std::mutex> g(source_.mu);
  source_.refuse = false;
  source_.deliver = -1;
}

TEST_F(MediaAudio, TooSmallPullBufferStaysButTheLevelsSaySilence) {
  mrl_stream_t* rx = Rx();
  ASSERT_NE(nullptr, rx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
  // One byte less than the 480 * 2 = 960 needed. The samples stay as they are, but the level and
  // the count must still be overwritten, so they begin at values that would be noticed.
  std::vector<uint8_t> buf(959, 0xAB);
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  levels->level = 0;
  levels->count = 9;
  EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 1, 480, buf.data(), 959, levels.get()));
  EXPECT_EQ(std::vector<uint8_t>(959, 0xAB), buf);
  EXPECT_EQ(-127, levels->level);
  EXPECT_EQ(0, levels->count);
  EXPECT_EQ(0, mrl_cir_double_pulls(rx->cstrm));
  EXPECT_EQ(1, sonavi_test_log_count("Invalid buf size (959) (sample_cnt:480, sample_format:1)"));
}

// Talker counts on both sides of the caller's 499 and of the stream's 599,
// with talkers that lack a service id left out; the texts are the stream's
// own, lent by pointer, and the level is the playout's.
TEST_F(MediaAudio, PullCopiesAtMost499TalkersWithBothIds) {
  struct Case {
    uint32_t talkers;
    uint32_t no_svc_every;  // ids divisible by it have no service id
    int32_t want_count;
  };
  // With 600 talkers and every third without a service id, the stream keeps ids 1 to 599; 199 of
  // these are multiples of 3, and 400 remain, below the limit of 499. For 9 talkers, ids 3, 6 and
  // 9 drop out and leave 6.
  const Case cases[] = {{0, 1000, 0},   {1, 1000, 1},   {499, 1000, 499}, {500, 1000, 499},
                        {600, 1000, 499}, {600, 3, 400}, {9, 3, 6}};
  std::vector<float> buf(960);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.talkers << " talkers, every " << c.no_svc_every);
    // Set before the stream exists, because UserOf reads it when the stream looks up its talkers.
    g_no_svc_every = c.no_svc_every;
    {
      std::lock_guard<std::mutex> g(source_.mu);
      // The previous row leaves its last batch in the source, which would otherwise add talkers to
      // this one.
      source_.contributors.clear();
    }
    mrl_stream_t* rx = Rx();
    ASSERT_NE(nullptr, rx);
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
    ASSERT_TRUE(FeedTalkers(rx, c.talkers));
    // Talkers of the last batch speak; the earlier ones are silent now.
    const uint32_t last_first =
        c.talkers == 0 ? 1 : (c.talkers - 1) / CIR_AUDIO_CONTRIBUTORS_MAX * CIR_AUDIO_CONTRIBUTORS_MAX + 1;
    auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
    // Fills the structure with a pattern that is neither zero nor silence, so fields that the pull
    // fails to write are noticed.
    memset(levels.get(), 0x7F, sizeof(*levels));
    ASSERT_EQ(960, sonavi_comm_get_audio_data(comm_, 48000, 0, 960, buf.data(), 3840, levels.get()));
    // The level must describe the samples just handed out. They are constantly 0.25, so it cannot
    // be the silent -127.
    EXPECT_EQ(mrl_man_util_calc_audio_level(buf.data(), 960), levels->level);
    EXPECT_NE(-127, levels->level);
    ASSERT_EQ(c.want_count, levels->count);
    uint32_t id = 1;
    for (int32_t i = 0; i < levels->count; ++i, ++id) {
      // One step over is enough, as two neighbouring ids are never both divisible by a number
      // above 1.
      if (id % c.no_svc_every == 0) ++id;  // no service id: left out
      const sonavi_rx_audio_level_entry_t& e = levels->entries[i];
      char want[16];
      snprintf(want, sizeof want, "u%u", id);
      ASSERT_STREQ(want, e.user_id) << i;
      ASSERT_STREQ("svc", e.service_id) << i;
      snprintf(want, sizeof want, "ch%u", id);
      // The field carries the address of a text as an integer, so it is checked against 0 before
      // it is read as a string.
      ASSERT_NE(0u, e.value1) << i;
      EXPECT_STREQ(want, reinterpret_cast<const char*>(e.value1)) << i;
      // FeedTalkers gives odd ids channel 0 as the second channel, which has no name, so the field
      // must be 0 there.
      if (id % 2) {
        EXPECT_EQ(0u, e.value2) << i;
      } else {
        snprintf(want, sizeof want, "ch%u", id + 1000);
        ASSERT_NE(0u, e.value2) << i;
        EXPECT_STREQ(want, reinterpret_cast<const char*>(e.value2)) << i;
      }
      // An id of the last batch keeps its own level, for instance -37 for 437, while an earlier
      // one has fallen to -127. If the largest list were 100, 250 talkers would put the start of
      // the last batch at 249 / 100 * 100 + 1 = 201.
      EXPECT_EQ(id >= last_first ? static_cast<int8_t>(-static_cast<int32_t>(id % 100)) : int8_t{-127}, e.level)
          << i;
    }
    // The stream itself holds up to 599 of them: the cut to 499 is the core's.
    auto direct = std::make_unique<mrl_audio_pull_buf_t>();
    direct->sample_rate = 48000;
    direct->samples = buf.data();
    // The size is in bytes: 960 samples of 4 bytes are 3840.
    direct->size = buf.size() * 4;
    ASSERT_TRUE(mrl_stream_audio_pull(rx, direct.get()));
    EXPECT_EQ(c.talkers < 599 ? c.talkers : 599u, direct->talker_cnt);
  }
  // A refused pull or no stream: no level, no talkers.
  for (bool with_stream : {true, false}) {
    {
      std::lock_guard<std::mutex> g(source_.mu);
      // First the last row's stream stays in the slot and its engine refuses; then the slot is
      // emptied. That order is needed because the second round removes the stream the first one
      // uses. Both must overwrite the 42 and the 3.
      source_.refuse = true;
    }
    if (!with_stream) sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, nullptr);
    auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
    levels->count = 42;
    levels->level = 3;
    EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 0, 160, buf.data(), 640, levels.get()));
    EXPECT_EQ(0, levels->count);
    EXPECT_EQ(-127, levels->level);
  }
  EXPECT_GE(sonavi_test_log_count("Failed to pull audio"), 1);
  EXPECT_GE(sonavi_test_log_count("audio rx stream is NULL(fill zero 640, 640)"), 1);
}

TEST_F(MediaAudio, EmptyInstanceRefusesEveryEntry) {
  // Cleared before anything else, while every slot used here still gets a stream that works. The
  // refusals can then only come from the instance being empty.
  comm_->in_use = 0;
  Tx tx = SendStream();
  mrl_stream_t* rx = Rx();
  ASSERT_NE(nullptr, tx.s);
  ASSERT_NE(nullptr, rx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, tx.s);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, rx);
  mrl_stream_t* vs = VideoSend();
  ASSERT_NE(nullptr, vs);
  mrl_stream_t* ps = sonavi_test_presn_tx(wq_, config_);
  ASSERT_NE(nullptr, ps);
  streams_.push_back(ps);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_VID_TX, vs);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_PRESN_TX, ps);
  std::vector<uint8_t> img(640 * 480 * 3 / 2);
  std::vector<uint8_t> buf(640, 0xAB);
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  levels->level = 0;
  levels->count = 9;
  EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 0, 160, buf.data(), 640, levels.get()));
  // Unlike a pull without a stream, this one does not even silence the buffer; only the level and
  // the count are reset.
  EXPECT_EQ(0xAB, buf[0]);
  EXPECT_EQ(-127, levels->level);
  EXPECT_EQ(0, levels->count);
  EXPECT_EQ(0, sonavi_comm_put_video_data(comm_, 1, 640, 480, 0, img.data()));
  EXPECT_EQ(0, sonavi_comm_put_screen_sharing_data(comm_, 1, 640, 480, 0, img.data()));
  EXPECT_EQ(0, _proc_user_aec_ref(comm_, 1, nullptr, nullptr));
  int8_t level = 5;
  EXPECT_EQ(0, sonavi_comm_put_audio_data(comm_, 16000, 0, buf.data(), 640, &level));
  EXPECT_EQ(-127, level);
  level = 5;
  EXPECT_EQ(0, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, 0, buf.data(), 640, &level));
  EXPECT_EQ(-127, level);
  // Lets work that was queued by mistake run first, so that the zeros below also cover late
  // effects.
  Drain();
  EXPECT_EQ(0, comm_->aput_total.load());
  EXPECT_EQ(0, comm_->vput_cnt.load());
  EXPECT_EQ(0, mrl_cir_double_input_frames(vs->cstrm));
  EXPECT_EQ(0, mrl_cir_double_input_frames(ps->cstrm));
  EXPECT_TRUE(tx.cap->Frames().empty());
  EXPECT_TRUE(CallsOf(tx.s, "tx_put_far_audio").empty());
  EXPECT_TRUE(CallsOf(tx.s, "tx_enable_input_far").empty());
  EXPECT_EQ(0, mrl_cir_double_pulls(rx->cstrm));
  // One line for each of the six calls above: the pull, the two picture puts, the echo reference
  // request and the two audio puts.
  EXPECT_EQ(6, sonavi_test_log_count("instance is empty"));
}

// ---- echo reference start and stop as a table ------------------------------------------

TEST_F(MediaAudio, EchoReferenceStartAndStop) {
  enum Stream { kNone, kStarted, kNotStarted };
  struct Case {
    const char* name;
    uint8_t start;
    Stream stream;
    bool engine_refuses;
    // A stream that is not started accepts the request and reports failure through the handler.
    // Without a stream the request itself is refused and the handler stays silent.
    int32_t want_success;  // -1: the handler never runs
  };
  const Case cases[] = {
      {"start ok", 1, kStarted, false, 1},
      {"stop ok", 0, kStarted, false, 1},
      {"start refused by the media engine", 1, kStarted, true, 0},
      {"stop refused by the media engine", 0, kStarted, true, 0},
      {"start, stream not started", 1, kNotStarted, false, 0},
      {"stop, stream not started", 0, kNotStarted, false, 0},
      {"no send stream", 1, kNone, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, as the completion's log line is expected exactly once and several rows
    // write the same text.
    sonavi_test_log_clear();
    Tx t;
    if (c.stream != kNone) {
      t = SendStream(c.stream == kStarted);
      ASSERT_NE(nullptr, t.s);
    }
    sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, t.s);
    mrl_cir_double_set_audio_calls_refused(c.engine_refuses);
    AecResult r;
    EXPECT_EQ(c.want_success >= 0 ? 1 : 0, _proc_user_aec_ref(comm_, c.start, &r, AecResult::On));
    // The completion hops from the stream's queue to the callback queue.
    if (c.want_success >= 0) {
      ASSERT_TRUE(WaitFor([&] { return r.calls.load() == 1; }));
    }
    Drain();
    osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    // Lifted only after the queues have run dry. The engine call may happen after the request has
    // returned, and an earlier reset could let it through.
    mrl_cir_double_set_audio_calls_refused(false);
    EXPECT_EQ(c.want_success >= 0 ? 1 : 0, r.calls.load());
    if (t.s) {
      // The media engine hears of it only from a started stream.
      EXPECT_EQ(c.stream == kStarted ? 1u : 0u,
                CallsOf(t.s, c.start ? "tx_enable_input_far" : "tx_disable_input_far").size());
    }
    if (c.want_success >= 0) {
      EXPECT_EQ(c.want_success, r.success.load());
      EXPECT_TRUE(r.on_cbq.load());
      // The completion names the request by its start flag, so this also checks that start and
      // stop are not mixed up on the way.
      const std::string line = std::string("_cb_user_aec_ref_result() ") +
                               (c.start ? "start_user_aec_ref" : "stop_user_aec_ref") +
                               "  result=" + (c.want_success ? "OK" : "NOK");
      EXPECT_EQ(1, sonavi_test_log_count(line));
    }
  }
  // No handler: the request still goes, and its completion reports to nobody.
  Tx t = SendStream();
  ASSERT_NE(nullptr, t.s);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, t.s);
  EXPECT_EQ(1, _proc_user_aec_ref(comm_, 1, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return CallsOf(t.s, "tx_enable_input_far").size() == 1; }));
  // The engine has been called by now, but the completion may still be on its way. Waiting here
  // makes it run with the null handler inside this test.
  Drain();
  osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
}

}  // namespace
