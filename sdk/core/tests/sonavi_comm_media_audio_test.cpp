// The audio puts, the echo reference and the playout pull over the call's
// real audio streams (on the media engine's stream doubles): what reaches
// the media engine's source and far-end input, the completions of the echo
// reference on the engine callback queue, and pulled samples and talkers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/tests/mrl_stream_audio_fixture.h"
#include "media/core/cir_frame.h"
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

namespace {

void nothing(void*) {}

// What the media engine's audio source handed on.
struct Capture {
  std::mutex mu;
  std::vector<std::vector<float>> frames;
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* c = static_cast<Capture*>(user);
    const float* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
    const uint32_t n = cir_frame_get_payload_len(f) / 4;
    std::lock_guard<std::mutex> g(c->mu);
    c->frames.emplace_back(p, p + n);
    return 0;
  }
};

// Decoded audio of the receive stream: one value in every sample, and the
// scripted contributors.
struct Source {
  std::mutex mu;
  float value = 0.25f;
  std::vector<cir_audio_contributor_t> contributors;
  osm_mempool_t* pool = _osm_mempool_pool_create("test.contributors", nullptr, 4, sizeof(cir_audio_contributors_t));
  ~Source() { osm_mempool_release(pool); }
  int32_t Fill(cir_frame_t* f) {
    std::lock_guard<std::mutex> g(mu);
    cir_frame_desc_t* d = cir_frame_get_desc(f);
    const uint32_t n = d->u.audio.format.samples_per_ch;
    auto* out = reinterpret_cast<float*>(cir_frame_get_pkt(f));
    for (uint32_t i = 0; i < n; ++i) out[i] = value;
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

// Source id n is user "u<n>"; ids divisible by 50 have no service id.
bool UserOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  if (q->srcid == 0) return false;
  char id[16];
  snprintf(id, sizeof id, "u%u", q->srcid);
  q->peer = mrl_peer_id_create_with_str(id, q->srcid % 50 ? "svc" : nullptr);
  return q->peer != nullptr;
}

struct AecResult {
  std::atomic<int32_t> calls{0};
  std::atomic<int32_t> success{-1};
  std::atomic<bool> on_cbq{false};
  static void On(void* user, int32_t success) {
    auto* r = static_cast<AecResult*>(user);
    r->success = success;
    r->on_cbq = osm_workqueue_get_current() == mrl_man_get_cbq();
    r->calls.fetch_add(1);
  }
};

class MediaAudio : public AudioFixture {
 protected:
  void SetUp() override {
    AudioFixture::SetUp();
    sonavi_test_log_start();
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
    comm_->in_use = 1;
  }
  void TearDown() override {
    for (int i = 0; i < SONAVI_COMM_STRM_COUNT; ++i) sonavi_comm_set_stream(comm_, i, nullptr);
    Drain();
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    sonavi_test_owner_release(comm_);
    sonavi_deinit();
    AudioFixture::TearDown();
    // The media-engine streams go with their last event subscription, on
    // the event queue: none may outlive the test (nor reach the process's
    // exit).
    EXPECT_TRUE(WaitFor([] { return mrl_cir_double_streams().empty(); }));
  }
  // A started receive stream whose media-engine stream pulls from source_.
  mrl_stream_t* Rx() {
    mrl_stream_t* s = Make(MRL_DIR_RECV, 2);
    if (!s || !Open(s)) return nullptr;
    mrl_cir_double_set_pull(s->cstrm, [this](cir_frame_t* f) { return source_.Fill(f); });
    mrl_stream_register_userid_query_cb(s, UserOf, nullptr);
    if (!Start(s)) return nullptr;
    return s;
  }
  // Pulls until the stream's level task has published the talkers of a pull.
  bool PullPublished(mrl_stream_t* s, std::vector<float>* buf) {
    const int32_t before = _mrl_audio(s)->latest_ring_idx.load();
    if (sonavi_comm_get_audio_data(comm_, 48000, 0, 960, buf->data(), 3840, nullptr) != 960) return false;
    return WaitFor([&] { return _mrl_audio(s)->latest_ring_idx.load() > before; });
  }
  sonavi_comm_t* comm_ = nullptr;
  Source source_;
};

TEST_F(MediaAudio, PutsReachTheSendStreamAsFloatSamples) {
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, tx);
  sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, tx);
  Capture cap;
  cir_target_t* t = cir_target_create("cap", &cap, Capture::On, nullptr);
  ASSERT_NE(nullptr, t);
  cir_source_detach_target(tx->source);
  ASSERT_TRUE(cir_source_attach_target(tx->source, t));

  std::vector<int16_t> s16(960, 16384);
  s16[0] = -32768;
  s16[1] = 32767;
  std::vector<float> f32(960, -0.5f);
  int8_t level = 5;
  EXPECT_EQ(1920, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 1920, &level));
  EXPECT_EQ(-127, level);  // the stream has no processed level yet
  EXPECT_EQ(3840, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, f32.data(), 3840, &level));
  {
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
  const int64_t total = comm_->aput_total.load();
  EXPECT_EQ(0, sonavi_comm_put_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 1920, &level));
  EXPECT_EQ(-127, level);
  EXPECT_EQ(total + 1, comm_->aput_total.load());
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
  const Case cases[] = {{1, false, 1, "tx_enable_input_far"},
                        {0, true, 0, "tx_disable_input_far"},
                        {0, false, 1, "tx_disable_input_far"}};
  size_t calls[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_call);
    mrl_cir_double_set_audio_calls_refused(c.engine_refuses);
    AecResult r;
    ASSERT_EQ(1, _proc_user_aec_ref(comm_, c.start, &r, AecResult::On));
    ASSERT_TRUE(WaitFor([&] { return r.calls.load() == 1; }));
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
  EXPECT_EQ(960, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, SONAVI_SAMPLE_FORMAT_S16, s16.data(), 960, &level));
  std::vector<float> f32(320, 0.1f);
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
    std::lock_guard<std::mutex> g(source_.mu);
    source_.contributors.clear();
  }
  ASSERT_TRUE(PullPublished(rx, &f32));
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  ASSERT_EQ(960, sonavi_comm_get_audio_data(comm_, 48000, SONAVI_SAMPLE_FORMAT_FLOAT, 960, f32.data(), 3840,
                                            levels.get()));
  ASSERT_EQ(499, levels->count);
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

}  // namespace
