// The audio receive path: the pull with its refusals, statistics and
// playback level, the talker snapshots (published by the level task, pinned
// while a pull copies them, pruned when silent), the no-pull event and the
// channel operations of the mixing receive stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/stream/mrl_stream_audio_int.h"
#include "callengine/stream/tests/mrl_stream_audio_fixture.h"
#include "media/core/cir_frame.h"
#include "media/streams/cir_audio_contributors.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// The test's source of decoded audio: fills the asked samples with one value
// and attaches the scripted contributors.
struct Source {
  std::mutex mu;
  float value = 0.25f;
  uint32_t rate = 48000;
  uint32_t sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  int32_t result = 0;
  uint32_t asked = 0;
  std::vector<cir_audio_contributor_t> contributors;
  osm_mempool_t* pool = _osm_mempool_pool_create("test.contributors", nullptr, 4, sizeof(cir_audio_contributors_t));

  ~Source() { osm_mempool_release(pool); }
  int32_t Fill(cir_frame_t* f) {
    std::lock_guard<std::mutex> g(mu);
    cir_frame_desc_t* d = cir_frame_get_desc(f);
    asked = d->u.audio.format.samples_per_ch;
    auto* out = reinterpret_cast<float*>(cir_frame_get_pkt(f));
    for (uint32_t i = 0; i < asked; ++i) out[i] = value;
    d->u.audio.format.sample_rate = rate;
    d->u.audio.format.sample_type = sample_type;
    if (!contributors.empty()) {
      cir_audio_contributors_t* c =
          cir_audio_contributors_create(pool, static_cast<uint32_t>(contributors.size()), contributors.data());
      cir_audio_frame_set_contributors(f, c);
      osm_obj_release_default(c);
    }
    return result;
  }
  void Set(std::vector<cir_audio_contributor_t> c) {
    std::lock_guard<std::mutex> g(mu);
    contributors = std::move(c);
  }
};

// The conference's queries: source id n is user "u<n>" (service id "svc"
// for odd ids), channel id n is "ch<n>", channel "room-<n>" has id n.
bool UserOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  if (q->srcid == 0) return false;
  const std::string id = "u" + std::to_string(q->srcid);
  q->peer = mrl_peer_id_create_with_str(id.c_str(), q->srcid % 2 ? "svc" : nullptr);
  return q->peer != nullptr;
}

bool ChanNameOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_chan_name_query_t*>(out);
  if (q->chan_id == 0) return false;
  q->name = osm_ostr_create_with_str(nullptr, ("ch" + std::to_string(q->chan_id)).c_str());
  return q->name != nullptr;
}

bool ChanIdOf(mrl_stream_t*, const char* name, uint32_t* id, void*) {
  if (strncmp(name, "room-", 5) != 0) return false;
  *id = static_cast<uint32_t>(atoi(name + 5));
  return true;
}

bool SrcIdOf(mrl_stream_t*, void* out, void*) {
  auto* q = static_cast<mrl_stream_srcid_query_t*>(out);
  const char* u = osm_ostr_get_str(q->userid);
  if (q->kind != 1 || !u || u[0] != 'u') return false;
  q->srcid = static_cast<uint32_t>(atoi(u + 1));
  return true;
}

cir_audio_contributor_t Talker(uint32_t ssrc, float level, uint32_t src_ch = 0, uint32_t dst_ch = 0) {
  return {ssrc, level, src_ch, dst_ch};
}

// Keeps the work queue busy for its scope.
class QueueHold {
 public:
  explicit QueueHold(osm_workqueue_t* wq) {
    osm_workqueue_async(wq, [](void* a) { static_cast<QueueHold*>(a)->Wait(); }, this);
    WaitFor([&] { return entered_.load(); });
  }
  ~QueueHold() {
    release_.store(true);
    while (!done_.load()) std::this_thread::yield();
  }
  void Wait() {
    entered_.store(true);
    while (!release_.load()) std::this_thread::yield();
    done_.store(true);  // the last touch of the holder
  }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> release_{false};
  std::atomic<bool> done_{false};
};

class AudioRxTest : public AudioFixture {
 protected:
  // Puts the stream in `state` the way the stream itself does: on its work
  // queue, with the atomic store the playout thread's read pairs with.
  void SetState(mrl_stream_t* s, uint32_t state) {
    Run([&] { std::atomic_ref<uint32_t>(s->state).store(state, std::memory_order_relaxed); });
  }
  // A started receive stream whose media-engine stream pulls from source_.
  mrl_stream_t* Rx(uint32_t variant = 2, bool queries = true) {
    mrl_stream_t* s = Make(MRL_DIR_RECV, variant);
    if (!s || !Open(s)) return nullptr;
    mrl_cir_double_set_pull(s->cstrm, [this](cir_frame_t* f) { return source_.Fill(f); });
    if (queries) {
      mrl_stream_register_userid_query_cb(s, UserOf, nullptr);
      mrl_stream_register_chann_name_query_cb(s, ChanNameOf, nullptr);
      mrl_stream_register_chan_id_query_cb(s, ChanIdOf, nullptr);
      mrl_stream_register_srcid_query_cb(s, SrcIdOf, nullptr);
    }
    if (!Start(s)) return nullptr;
    return s;
  }
  bool Pull(mrl_stream_t* s, uint32_t bytes = 3840) {
    buf_.sample_rate = 48000;
    buf_.samples = samples_.data();
    buf_.size = bytes;
    return mrl_stream_audio_pull(s, &buf_);
  }
  // Pulls once and waits for that pull's level task.
  bool PullAndPublish(mrl_stream_t* s) {
    const int32_t before = _mrl_audio(s)->latest_ring_idx.load();
    if (!Pull(s)) return false;
    return WaitFor([&] { return _mrl_audio(s)->latest_ring_idx.load() > before; });
  }
  std::vector<std::string> TalkerIds() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < buf_.talker_cnt; ++i) out.push_back(buf_.talkers[i].userid);
    return out;
  }
  Source source_;
  std::vector<float> samples_ = std::vector<float>(4096);
  mrl_audio_pull_buf_t buf_{};
};

TEST_F(AudioRxTest, PullAsksForTheCapacityAndFillsTheBuffer) {
  mrl_stream_t* s = Rx(1, false);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(Pull(s, 3840));
  EXPECT_EQ(960u, source_.asked);  // 20 ms at 48 kHz
  EXPECT_EQ(3840u, buf_.size);
  EXPECT_EQ(0, buf_.format);
  EXPECT_EQ(48000u, buf_.sample_rate);
  EXPECT_FLOAT_EQ(0.25f, samples_[959]);
  EXPECT_STREQ("room", buf_.src_userid);
  EXPECT_EQ(nullptr, buf_.src_svcid);
  EXPECT_EQ(0u, buf_.talker_cnt);  // no user-id query: no talkers
  const mrl_audio_io_stat_t& st = _mrl_audio(s)->io_stat;
  EXPECT_EQ(1u, st.calls);
  EXPECT_FLOAT_EQ(1.0f, st.last_periods);
  const int8_t lv = mrl_man_util_calc_audio_level(samples_.data(), 960);
  EXPECT_EQ(lv, buf_.playback_level);
  EXPECT_EQ(mrl_stream_audio_level_avg(-127, lv), buf_.avg_playback_level);
  // A 10-ms buffer counts half a period; a delivered rate of 16 kHz with 960
  // samples counts three.
  ASSERT_TRUE(Pull(s, 1920));
  EXPECT_FLOAT_EQ(0.5f, _mrl_audio(s)->io_stat.last_periods);
  source_.rate = 16000;
  ASSERT_TRUE(Pull(s, 3840));
  EXPECT_EQ(16000u, buf_.sample_rate);
  EXPECT_FLOAT_EQ(3.0f, _mrl_audio(s)->io_stat.last_periods);
}

TEST_F(AudioRxTest, RefusedPullsTouchNothing) {
  mrl_stream_t* s = Rx(1, false);
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, tx);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<bool()> pull;
    const char* line;  // part of the log line, or null
  };
  mrl_audio_pull_buf_t none{};
  const Case cases[] = {
      {"null buffer", [] {}, [&] { return mrl_stream_audio_pull(s, nullptr); }, "cannot pull audio. stream="},
      {"no capacity", [] {}, [&] { return Pull(s, 0); }, "cannot pull audio. stream="},
      {"null stream", [] {}, [&] { return mrl_stream_audio_pull(nullptr, &none); }, "cannot pull audio. stream="},
      {"send stream", [] {}, [&] { return Pull(tx); }, "cannot pull audio. invalid stream"},
      {"paused", [&] { s->paused.store(1); }, [&] { return Pull(s); }, nullptr},
      {"engine fails", [&] { source_.result = -100; }, [&] { return Pull(s); }, "cir get frame failed."},
      {"16-bit samples", [&] { source_.sample_type = CIR_AUDIO_SAMPLE_TYPE_SHORT; }, [&] { return Pull(s); },
       "not support audio sample type(1)"},
      {"stopped", [&] { SetState(s, MRL_STREAM_STATE_STOPPED); }, [&] { return Pull(s); }, "is not active. state="},
      {"stopping without fade-out", [&] { SetState(s, MRL_STREAM_STATE_STOPPING); }, [&] { return Pull(s); },
       "is not active. state="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    c.setup();
    const uint32_t calls = _mrl_audio(s)->io_stat.calls;
    EXPECT_FALSE(c.pull());
    EXPECT_EQ(calls, _mrl_audio(s)->io_stat.calls);
    if (c.line) {
      EXPECT_TRUE(cap.HasPart(c.line));
    }
    s->paused.store(0);
    SetState(s, MRL_STREAM_STATE_STARTED);
    source_.result = 0;
    source_.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  }
}

TEST_F(AudioRxTest, CloseFadeOutKeepsPullsGoingWhileStopping) {
  const char json[] = "{\"arsfo\": 200}";
  ASSERT_TRUE(mrl_config_apply_server_config(config_, json, sizeof json - 1));
  mrl_stream_t* s = Rx(1, false);
  ASSERT_NE(nullptr, s);
  SetState(s, MRL_STREAM_STATE_STOPPING);
  EXPECT_TRUE(Pull(s));
  LogCapture cap;
  SetState(s, MRL_STREAM_STATE_STOPPED);
  EXPECT_FALSE(Pull(s));
  EXPECT_TRUE(cap.HasPart("enabled fadeout but not valid state to pull. state="));
  SetState(s, MRL_STREAM_STATE_STARTED);
}

TEST_F(AudioRxTest, NoPullEventAfterMoreThanASecond) {
  mrl_stream_t* s = Rx(1, false);
  ASSERT_NE(nullptr, s);
  struct Case {
    int64_t age_ms;
    bool fires;
  };
  for (const Case& c : {Case{500, false}, Case{1000, false}, Case{1500, true}}) {
    SCOPED_TRACE(c.age_ms);
    events_.Clear();
    _mrl_audio(s)->last_io_ns = osm_time_get_mono_ns() - c.age_ms * 1000000;
    ASSERT_TRUE(Pull(s));
    Drain();
    const auto got = events_.Of(MRL_STREAM_EVT_AUDIO_NO_PULL_DURATION);
    if (!c.fires) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(1u, got.size());
    EXPECT_GE(got[0].gap_ms, c.age_ms);
    EXPECT_LT(got[0].gap_ms, c.age_ms + 1000);
  }
}

TEST_F(AudioRxTest, TalkersComeFromThePreviousLevelTask) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  source_.Set({Talker(3, -20.0f, 5, 6), Talker(4, -40.0f), Talker(0, -10.0f)});
  // The work queue is held while the pulls copy, so that each pull sees the
  // snapshots of the level tasks before it only.
  {
    QueueHold hold(wq_);
    ASSERT_TRUE(Pull(s));
    EXPECT_EQ(0u, buf_.talker_cnt);  // nothing published yet
  }
  ASSERT_TRUE(WaitFor([&] { return _mrl_audio(s)->latest_ring_idx.load() == 0; }));
  {
    QueueHold hold(wq_);
    ASSERT_TRUE(Pull(s));
  }
  // Source id 0 has no user; the others in contributor order.
  ASSERT_EQ(2u, buf_.talker_cnt);
  const mrl_audio_talker_info_t& a = buf_.talkers[0];
  EXPECT_STREQ("u3", a.userid);
  EXPECT_STREQ("svc", a.svcid);
  EXPECT_STREQ("ch5", a.chan_name1);
  EXPECT_STREQ("ch6", a.chan_name2);
  EXPECT_EQ(-20, a.level);
  EXPECT_EQ(mrl_stream_audio_level_avg(-127, -20), a.avg_level);
  const mrl_audio_talker_info_t& b = buf_.talkers[1];
  EXPECT_STREQ("u4", b.userid);
  EXPECT_EQ(nullptr, b.svcid);
  EXPECT_EQ(nullptr, b.chan_name1);
  EXPECT_EQ(nullptr, b.chan_name2);
  EXPECT_EQ(-40, b.level);
  // Talker 3 moves to channel 7 (no second channel): its entry takes the new
  // names and level and keeps its place and its running average.
  const int8_t avg3 = a.avg_level;
  source_.Set({Talker(4, -40.0f), Talker(3, -10.0f, 7, 0)});
  ASSERT_TRUE(PullAndPublish(s));
  {
    QueueHold hold(wq_);
    ASSERT_TRUE(Pull(s));
  }
  ASSERT_EQ(2u, buf_.talker_cnt);
  EXPECT_STREQ("u3", buf_.talkers[0].userid);
  EXPECT_STREQ("ch7", buf_.talkers[0].chan_name1);
  EXPECT_EQ(nullptr, buf_.talkers[0].chan_name2);
  EXPECT_EQ(-10, buf_.talkers[0].level);
  EXPECT_GT(buf_.talkers[0].avg_level, avg3);
}

TEST_F(AudioRxTest, SnapshotHoldsTheFirst599OfSevenHundredTalkers) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  for (uint32_t first = 1; first <= 700; first += 124) {
    std::vector<cir_audio_contributor_t> batch;
    for (uint32_t id = first; id < first + 124 && id <= 700; ++id) batch.push_back(Talker(id, -30.0f));
    source_.Set(batch);
    ASSERT_TRUE(PullAndPublish(s));
  }
  source_.Set({});
  ASSERT_TRUE(PullAndPublish(s));
  ASSERT_EQ(599u, buf_.talker_cnt);
  EXPECT_STREQ("u1", buf_.talkers[0].userid);
  EXPECT_STREQ("u599", buf_.talkers[598].userid);
}

TEST_F(AudioRxTest, SilentTalkerIsPrunedOnceItsAverageReachesSilence) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  source_.Set({Talker(3, 0.0f), Talker(4, -30.0f)});
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(PullAndPublish(s));
  // Talker 3 stops; its entry stays with a falling average.
  source_.Set({Talker(4, -30.0f)});
  int8_t prev = 0;
  bool pruned = false;
  for (int i = 0; i < 1000 && !pruned; ++i) {
    ASSERT_TRUE(PullAndPublish(s));
    ASSERT_TRUE(PullAndPublish(s));
    pruned = true;
    for (uint32_t k = 0; k < buf_.talker_cnt; ++k) {
      if (std::string(buf_.talkers[k].userid) != "u3") continue;
      pruned = false;
      EXPECT_EQ(-127, buf_.talkers[k].level);
      EXPECT_LE(buf_.talkers[k].avg_level, prev);
      prev = buf_.talkers[k].avg_level;
    }
  }
  EXPECT_TRUE(pruned);
  EXPECT_EQ(-127, prev);  // it was pruned only once silent
  EXPECT_EQ((std::vector<std::string>{"u4"}), TalkerIds());
}

// The pruning pass (every 51st level task) keeps a talker that starts
// talking in that very pass, although its average is still at silence.
TEST_F(AudioRxTest, NewTalkerOnThePruningPassIsKept) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  source_.Set({Talker(3, -20.0f)});
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PullAndPublish(s));
  source_.Set({Talker(3, -20.0f), Talker(5, -10.0f)});
  ASSERT_TRUE(PullAndPublish(s));  // the 51st level task prunes
  {
    QueueHold hold(wq_);
    ASSERT_TRUE(Pull(s));
  }
  EXPECT_EQ((std::vector<std::string>{"u3", "u5"}), TalkerIds());
}

// A pull that is overtaken by ten level tasks while it copies a snapshot
// keeps reading that snapshot: the level task leaves a pinned snapshot alone
// and fills another; texts handed out stay readable for ten level tasks.
TEST_F(AudioRxTest, PinnedSnapshotSurvivesLevelTasksThatOvertakeIt) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  source_.Set({Talker(7, -12.0f, 1, 2)});
  ASSERT_TRUE(PullAndPublish(s));
  ASSERT_TRUE(PullAndPublish(s));
  ASSERT_EQ(1u, buf_.talker_cnt);
  const char* held = buf_.talkers[0].userid;
  const char* held_chan = buf_.talkers[0].chan_name1;
  // A pull stalled in the middle of its copy.
  void* pinned = _audio_rx_pin_latest(s);
  ASSERT_NE(nullptr, pinned);
  source_.Set({Talker(8, -6.0f)});
  // The held texts came from the snapshot published just before the last
  // pull; they last until its ring slot is refilled, ten level tasks after
  // it.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(PullAndPublish(s));
  EXPECT_STREQ("u7", held);
  EXPECT_STREQ("ch1", held_chan);
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(PullAndPublish(s));
  mrl_audio_pull_buf_t stalled{};
  ASSERT_EQ(1u, _audio_rx_copy_pinned(pinned, &stalled));
  EXPECT_STREQ("u7", stalled.talkers[0].userid);
  EXPECT_STREQ("ch1", stalled.talkers[0].chan_name1);
  EXPECT_STREQ("ch2", stalled.talkers[0].chan_name2);
  _audio_rx_unpin(pinned);
  // The latest pull has both: talker 7 silent, talker 8 speaking.
  ASSERT_EQ(2u, buf_.talker_cnt);
  EXPECT_EQ(-127, buf_.talkers[0].level);
  EXPECT_STREQ("u8", buf_.talkers[1].userid);
  // The spare comes back into use: the ring never holds more than eleven.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(PullAndPublish(s));
  EXPECT_LE(_audio_rx_snapshot_count(s), 11u);
}

// The render thread pulls at full speed while the work queue publishes a
// snapshot for each pull and the contributors change under it; every talker
// a pull reports is a whole entry of some snapshot.
TEST_F(AudioRxTest, PullsCopyWholeSnapshotsWhileLevelTasksPublish) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    uint32_t round = 0;
    while (!stop.load()) {
      std::vector<cir_audio_contributor_t> batch;
      for (uint32_t k = 0; k < 20; ++k) batch.push_back(Talker(100 + (round + k) % 50, -20.0f, k + 1, 0));
      source_.Set(batch);
      ++round;
      std::this_thread::yield();
    }
  });
  int pulls = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(Pull(s));
    ++pulls;
    for (uint32_t k = 0; k < buf_.talker_cnt; ++k) {
      const int id = atoi(buf_.talkers[k].userid + 1);
      ASSERT_GE(id, 100);
      ASSERT_LT(id, 150);
    }
    // The texts a pull hands out live for ten further level tasks; the queue
    // is drained every fifth pull so that no more than that can run before
    // the loop above has read them.
    if (i % 5 == 4) Drain();
  }
  stop.store(true);
  feeder.join();
  Drain();
  EXPECT_EQ(1000, pulls);
}

TEST_F(AudioRxTest, TalkerLogLineAtItsInterval) {
  mrl_stream_t* s = Rx();
  ASSERT_NE(nullptr, s);
  source_.Set({Talker(3, -20.0f)});
  ASSERT_TRUE(PullAndPublish(s));
  _mrl_audio(s)->tlog_intv_ms = 1000;  // the key has no server-side name
  LogCapture cap;
  ASSERT_TRUE(Pull(s));
  EXPECT_TRUE(cap.HasPart("talkers=1 u3@svc lv: (-20,avg:"));
  // Not again within the interval.
  cap.Clear();
  ASSERT_TRUE(Pull(s));
  EXPECT_FALSE(cap.HasPart("playback lv:"));
}

// ---- channel operations -------------------------------------------------------------

TEST_F(AudioRxTest, PlainReceiveStreamRefusesTheChannelFunctions) {
  mrl_stream_t* s = Rx(1);
  ASSERT_NE(nullptr, s);
  osm_array_t* list = osm_array_create(nullptr);
  osm_ostr_t* name = osm_ostr_create_with_str(nullptr, "room-3");
  osm_array_obj_add(list, name);
  osm_ostr_release(name);
  AudioResults results;
  LogCapture cap;
  EXPECT_FALSE(mrl_stream_audio_enable_chan_auto_volume_ctrl(s, list, AudioResults::On, &results));
  EXPECT_FALSE(mrl_stream_audio_disable_chan_auto_volume_ctrl(s, AudioResults::On, &results));
  EXPECT_FALSE(mrl_stream_audio_mute_chan(s, nullptr, true, AudioResults::On, &results));
  EXPECT_FALSE(mrl_stream_audio_set_talker_level(s, "u3", nullptr, true, nullptr, -3.0f, AudioResults::On, &results));
  for (const char* what : {"cannot enable channel auto vol ctrl", "cannot disable channel auto vol ctrl",
                           "cannot mute channel", "cannot set talker level"})
    EXPECT_TRUE(cap.HasPart(std::string(what) + ". not mix stream")) << what;
  Drain();
  EXPECT_TRUE(results.Now().empty());
  osm_array_release(list);
}

TEST_F(AudioRxTest, ChannelFunctionArgumentChecks) {
  mrl_stream_t* s = Rx(2);
  mrl_stream_t* tx = Make(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  osm_array_t* empty = osm_array_create(nullptr);
  osm_array_t* many = osm_array_create(nullptr);
  for (int i = 0; i <= MRL_AUDIO_MAX_FOCUS_CHANS; ++i) {
    osm_ostr_t* n = osm_ostr_create_with_str(nullptr, ("room-" + std::to_string(i)).c_str());
    osm_array_obj_add(many, n);
    osm_ostr_release(n);
  }
  AudioResults results;
  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  const Case cases[] = {
      {"null stream", [&] { return mrl_stream_audio_mute_chan(nullptr, nullptr, true, AudioResults::On, &results); }},
      {"send stream", [&] { return mrl_stream_audio_disable_chan_auto_volume_ctrl(tx, AudioResults::On, &results); }},
      {"no list",
       [&] { return mrl_stream_audio_enable_chan_auto_volume_ctrl(s, nullptr, AudioResults::On, &results); }},
      {"empty list",
       [&] { return mrl_stream_audio_enable_chan_auto_volume_ctrl(s, empty, AudioResults::On, &results); }},
      {"101 focus channels",
       [&] { return mrl_stream_audio_enable_chan_auto_volume_ctrl(s, many, AudioResults::On, &results); }},
      {"no talker", [&] {
         return mrl_stream_audio_set_talker_level(s, nullptr, nullptr, true, nullptr, 0.0f, AudioResults::On,
                                                  &results);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
  }
  Drain();
  EXPECT_TRUE(results.Now().empty());
  EXPECT_TRUE(CallsOf(s, "rx_mix_set_focus_channel_list").empty());
  osm_array_release(empty);
  osm_array_release(many);
}

TEST_F(AudioRxTest, ChannelRequestBeforeStartRunsOnceStarted) {
  mrl_stream_t* s = Make(MRL_DIR_RECV, 2);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(Open(s));
  mrl_stream_register_chan_id_query_cb(s, ChanIdOf, nullptr);
  AudioResults results;
  LogCapture cap;
  ASSERT_TRUE(mrl_stream_audio_mute_chan(s, nullptr, true, AudioResults::On, &results));
  Drain();
  EXPECT_TRUE(cap.HasPart("cannot process audio ctrl(mute-chan). pending.."));
  EXPECT_TRUE(results.Now().empty());
  ASSERT_TRUE(Start(s));
  EXPECT_EQ((std::vector<int32_t>{0}), results.Wait(1));
  EXPECT_TRUE(cap.HasPart("running pended audio control (mute-chan)"));
  const auto calls = CallsOf(s, "rx_mix_set_mute_channel");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<int64_t>{0, 1}), calls[0].args);  // null name: the main room
}

TEST_F(AudioRxTest, ChannelOperationsReachTheMixingStream) {
  mrl_stream_t* s = Rx(2);
  ASSERT_NE(nullptr, s);
  AudioResults results;
  // Focus list: the main room, room-7 and a name the conference does not
  // know (left out).
  osm_array_t* list = osm_array_create(nullptr);
  for (const char* n : {"", "room-7", "lobby"}) {
    osm_ostr_t* o = osm_ostr_create_with_str(nullptr, n);
    osm_array_obj_add(list, o);
    osm_ostr_release(o);
  }
  ASSERT_TRUE(mrl_stream_audio_enable_chan_auto_volume_ctrl(s, list, AudioResults::On, &results));
  osm_array_release(list);
  ASSERT_TRUE(mrl_stream_audio_disable_chan_auto_volume_ctrl(s, AudioResults::On, &results));
  ASSERT_TRUE(mrl_stream_audio_mute_chan(s, "room-4", false, AudioResults::On, &results));
  ASSERT_TRUE(mrl_stream_audio_mute_chan(s, "lobby", true, AudioResults::On, &results));
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 1}), results.Wait(4));
  const auto focus = CallsOf(s, "rx_mix_set_focus_channel_list");
  ASSERT_EQ(2u, focus.size());
  EXPECT_EQ((std::vector<int64_t>{2, 0, 7}), focus[0].args);
  EXPECT_EQ((std::vector<int64_t>{0}), focus[1].args);
  const auto mute = CallsOf(s, "rx_mix_set_mute_channel");
  ASSERT_EQ(1u, mute.size());
  EXPECT_EQ((std::vector<int64_t>{4, 0}), mute[0].args);

  struct Case {
    const char* user;
    bool all;
    const char* chan;
    int32_t result;
    std::vector<int64_t> args;  // empty: the media engine is not called
  };
  const Case cases[] = {
      {"u12", true, "room-3", 0, {12, -3000, 1, 0}},  // every channel
      {"u12", false, nullptr, 0, {12, -3000, 0, 0}},  // the main room
      {"u12", false, "room-3", 0, {12, -3000, 0, 3}},
      {"u12", false, "room-0", 1, {}},  // channel id 0
      {"u12", false, "lobby", 1, {}},   // unknown channel
      {"x12", false, nullptr, 1, {}},   // unknown talker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + (c.chan ? c.chan : "-"));
    AudioResults r;
    const size_t before = CallsOf(s, "rx_mix_set_source_volume").size();
    ASSERT_TRUE(mrl_stream_audio_set_talker_level(s, c.user, nullptr, c.all, c.chan, -3.0f, AudioResults::On, &r));
    EXPECT_EQ((std::vector<int32_t>{c.result}), r.Wait(1));
    const auto vol = CallsOf(s, "rx_mix_set_source_volume");
    if (c.args.empty()) {
      EXPECT_EQ(before, vol.size());
    } else {
      ASSERT_EQ(before + 1, vol.size());
      EXPECT_EQ(c.args, vol.back().args);
    }
  }
}

// A subscribed sub-group's channel reaches the mixing stream, which plays
// only the channels it was given; a plain receive stream has no channels
// and the media engine is not called for it.
TEST_F(AudioRxTest, SubscribedChannelsReachTheMixingStreamOnly) {
  struct Case {
    const char* what;
    int kind;  // Rx(kind): 2 mixing, 1 plain
    std::vector<int64_t> added, removed;
  };
  const Case cases[] = {{"mixing stream", 2, {12}, {12}}, {"plain stream", 1, {}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mrl_stream_t* s = Rx(c.kind);
    ASSERT_NE(nullptr, s);
    uint32_t chan = 12;
    mrl_stream_add_recv_chan_info(s, &chan);
    mrl_stream_remove_recv_chan_info(s, &chan);
    std::vector<int64_t> added, removed;
    for (const auto& call : CallsOf(s, "rx_mix_add_channel")) added.insert(added.end(), call.args.begin(), call.args.end());
    for (const auto& call : CallsOf(s, "rx_mix_del_channel"))
      removed.insert(removed.end(), call.args.begin(), call.args.end());
    EXPECT_EQ(c.added, added);
    EXPECT_EQ(c.removed, removed);
  }
}

// The mixing stream's functions answer QUEUED_TASK when they take a request
// and a negative result (-97 from a stream that is not running) when they
// refuse it: only the first counts as done.
TEST_F(AudioRxTest, ChannelOperationsFollowTheMixingStreamsAnswer) {
  mrl_stream_t* s = Rx(2);
  ASSERT_NE(nullptr, s);
  osm_array_t* list = osm_array_create(nullptr);
  osm_ostr_t* o = osm_ostr_create_with_str(nullptr, "room-7");
  osm_array_obj_add(list, o);
  osm_ostr_release(o);
  struct Case {
    const char* name;
    std::function<bool(AudioResults*)> call;
  };
  const Case cases[] = {
      {"focus", [&](AudioResults* r) { return mrl_stream_audio_enable_chan_auto_volume_ctrl(s, list, AudioResults::On, r); }},
      {"unfocus", [&](AudioResults* r) { return mrl_stream_audio_disable_chan_auto_volume_ctrl(s, AudioResults::On, r); }},
      {"mute", [&](AudioResults* r) { return mrl_stream_audio_mute_chan(s, "room-4", true, AudioResults::On, r); }},
      {"level", [&](AudioResults* r) {
         return mrl_stream_audio_set_talker_level(s, "u12", nullptr, false, nullptr, -3.0f, AudioResults::On, r);
       }},
  };
  for (const bool refused : {false, true}) {
    mrl_cir_double_set_audio_calls_refused(refused);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (refused ? " refused" : " taken"));
      AudioResults r;
      ASSERT_TRUE(c.call(&r));
      EXPECT_EQ((std::vector<int32_t>{refused ? 1 : 0}), r.Wait(1));
    }
  }
  mrl_cir_double_set_audio_calls_refused(false);
  osm_array_release(list);
}

// Without the conference's queries the operations fail on the work queue
// and the media engine is not called.
TEST_F(AudioRxTest, ChannelOperationsFailWithoutTheQueries) {
  mrl_stream_t* s = Rx(2, false);
  ASSERT_NE(nullptr, s);
  osm_array_t* list = osm_array_create(nullptr);
  osm_ostr_t* o = osm_ostr_create_with_str(nullptr, "room-7");
  osm_array_obj_add(list, o);
  osm_ostr_release(o);
  AudioResults results;
  ASSERT_TRUE(mrl_stream_audio_enable_chan_auto_volume_ctrl(s, list, AudioResults::On, &results));
  ASSERT_TRUE(mrl_stream_audio_mute_chan(s, nullptr, true, AudioResults::On, &results));
  ASSERT_TRUE(mrl_stream_audio_set_talker_level(s, "u3", "svc", true, nullptr, 1.0f, AudioResults::On, &results));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1}), results.Wait(3));
  EXPECT_EQ(1u, mrl_cir_double_audio_calls(s->cstrm).size());  // the receive attributes only
  osm_array_release(list);
}

TEST_F(AudioRxTest, PendedChannelRequestFailsAtRelease) {
  mrl_stream_t* s = Make(MRL_DIR_RECV, 2);
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(Open(s));
  AudioResults results;
  ASSERT_TRUE(mrl_stream_audio_disable_chan_auto_volume_ctrl(s, AudioResults::On, &results));
  Drain();
  EXPECT_TRUE(results.Now().empty());
  Run([&] { mrl_stream_close(s, 0); });
  streams_.clear();
  mrl_stream_release(s);  // the last reference: the pended control fails
  EXPECT_EQ((std::vector<int32_t>{1}), results.Wait(1));
}

// Stress: the render thread pulls and the capture thread sends every 2 ms
// while the level tasks publish snapshots; another thread queues channel
// operations, mutes both streams, changes the loudness and the requested
// retransmission; the rate control moves the periodic retransmission of
// the send stream under attribute updates; then both streams stop, close
// and go away under the device threads. Clean when the sanitizers say
// nothing.
TEST_F(AudioRxTest, DeviceThreadsSurviveControlsStopCloseAndRelease) {
  mrl_stream_t* s = Rx(2);
  mrl_stream_t* tx = Started(MRL_DIR_SEND);
  ASSERT_NE(nullptr, s);
  ASSERT_NE(nullptr, tx);
  mrl_stream_audio_pair(tx, s);
  std::vector<cir_audio_contributor_t> talkers;
  for (uint32_t k = 1; k <= 40; ++k) talkers.push_back(Talker(k, -10.0f - static_cast<float>(k), k % 4, k % 3));
  source_.Set(talkers);
  ASSERT_TRUE(mrl_stream_retain(s));   // the render thread's own reference
  ASSERT_TRUE(mrl_stream_retain(tx));  // the capture thread's
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::atomic<int> sent{0};
  std::thread render([&] {
    std::vector<float> samples(960);
    auto* buf = new mrl_audio_pull_buf_t{};
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      buf->sample_rate = 48000;
      buf->samples = samples.data();
      buf->size = 3840;
      if (mrl_stream_audio_pull(s, buf)) {
        delivered.fetch_add(1);
        for (uint32_t k = 0; k < buf->talker_cnt; ++k)
          if (buf->talkers[k].userid[0] != 'u') ADD_FAILURE() << "torn talker";
      }
      next += std::chrono::milliseconds(2);
      std::this_thread::sleep_until(next);
    }
    delete buf;
    mrl_stream_release(s);
  });
  std::thread capture([&] {
    std::vector<float> pcm(480, 0.25f);
    const mrl_audio_frame_t f{0, 48000, pcm.data(), pcm.size() * 4};
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      if (mrl_stream_audio_send(tx, &f)) sent.fetch_add(1);
      next += std::chrono::milliseconds(2);
      std::this_thread::sleep_until(next);
    }
    mrl_stream_release(tx);
  });
  std::thread rate([&] {
    auto set_loss =
        reinterpret_cast<mrl_stream_rc_set_loss_fn>(mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_SET_LOSS]);
    auto update = reinterpret_cast<mrl_stream_rc_update_fn>(mrl_stream_get_rc_iface(tx)->fn[MRL_STREAM_RC_UPDATE]);
    for (int i = 0; i < 300 && !stop.load(); ++i) {
      set_loss(tx, (i % 25) / 100.0);
      mrl_stream_rc_target_update_t up{};
      update(tx, 0, 64, &up);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  AudioResults results;
  std::thread controls([&] {
    osm_array_t* list = osm_array_create(nullptr);
    osm_ostr_t* n = osm_ostr_create_with_str(nullptr, "room-2");
    osm_array_obj_add(list, n);
    osm_ostr_release(n);
    for (int i = 0; i < 150 && !stop.load(); ++i) {
      mrl_stream_audio_enable_chan_auto_volume_ctrl(s, list, AudioResults::On, &results);
      mrl_stream_audio_mute_chan(s, i % 2 ? "room-1" : nullptr, i % 2, AudioResults::On, &results);
      mrl_stream_audio_set_talker_level(s, "u3", nullptr, i % 3 == 0, "room-1", -6.0f, AudioResults::On, &results);
      mrl_stream_audio_set_mute(tx, static_cast<uint8_t>(i % 2), nullptr, nullptr);
      mrl_stream_audio_set_mute(s, static_cast<uint8_t>((i + 1) % 2), nullptr, nullptr);
      const mrl_audio_peri_retx_attr_t peri{static_cast<uint8_t>(i % 4 != 3), 60, 3, {5, 10, 20}};
      mrl_stream_audio_update_retx_rx_attr(tx, &peri);
      mrl_stream_update_rtt(s, static_cast<uint32_t>(i * 7 % 400));
      if (i % 10 == 0)
        Run([&] { mrl_stream_audio_vqe_notify_hw_loudness(tx, s, 3, static_cast<uint32_t>(i % 3), i % 20 == 0); });
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    osm_array_release(list);
  });
  ASSERT_TRUE(WaitFor([&] { return delivered.load() > 100 && sent.load() > 100; }));
  Run([&] {
    mrl_stream_stop(s, 0, true);
    mrl_stream_stop(tx, 0, true);
  });
  Run([&] {
    mrl_stream_close(s, 0);
    mrl_stream_close(tx, 0);
  });
  controls.join();
  rate.join();
  streams_.clear();
  mrl_stream_release(s);  // the device threads still hold theirs
  mrl_stream_release(tx);
  stop.store(true);
  render.join();
  capture.join();
  Drain();
  EXPECT_GT(delivered.load(), 100);
  EXPECT_GT(sent.load(), 100);
}

}  // namespace
