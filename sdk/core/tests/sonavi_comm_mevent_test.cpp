// Media events over real streams and a real engine call: the record's own
// stream references and the peers' stream links, what waited for the audio
// send stream (in its order), the peers' pause states, screen sharing of
// the peers and the own confirmations, and the remote media events.
#include "sdk/core/sonavi_comm_mevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/sonavi_comm_iagc.h"
#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_comm_send_ctrl.h"
#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

using Mevent = CommFixture;

bool NoLevels(void*, sonavi_audio_hw_type_e, float) { return true; }

TEST_F(Mevent, OwnStreamsFollowTheirStatesAndPeersTheirVideo) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t dir;
    uint32_t set_state;
    uint32_t clear_state;
    int32_t slot;  // the record's reference, -1 for a peer's video link
  };
  const Case cases[] = {
      {"audio send", MRL_MEDIA_AUDIO, MRL_DIR_SEND, MRL_STREAM_STATE_STARTED, MRL_STREAM_STATE_STOPPED,
       SONAVI_COMM_STRM_AUD_TX},
      {"audio receive", MRL_MEDIA_AUDIO, MRL_DIR_RECV, MRL_STREAM_STATE_STARTED, MRL_STREAM_STATE_STOPPED,
       SONAVI_COMM_STRM_AUD_RX},
      {"video send", MRL_MEDIA_VIDEO, MRL_DIR_SEND, MRL_STREAM_STATE_STARTED, MRL_STREAM_STATE_STOPPED,
       SONAVI_COMM_STRM_VID_TX},
      {"presentation send", MRL_MEDIA_DATA, MRL_DIR_SEND, MRL_STREAM_STATE_OPEN, MRL_STREAM_STATE_CLOSE,
       SONAVI_COMM_STRM_PRESN_TX},
      {"peer video", MRL_MEDIA_VIDEO, MRL_DIR_RECV, MRL_STREAM_STATE_STARTED, MRL_STREAM_STATE_STOPPED, -1},
  };
  sonavi_peer_info_t* peer = nullptr;
  OnCbq([&] { peer = sonavi_comm_add_peer(comm_, "you", "svc", 3); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_stream_t* s = c.dir == MRL_DIR_SEND ? Own(c.kind) : From(c.kind, "you");
    ASSERT_NE(nullptr, s);
    auto linked = [&]() -> mrl_stream_t* {
      if (c.slot >= 0) {
        mrl_stream_t* held = sonavi_comm_retain_stream(comm_, c.slot);
        sonavi_comm_release_stream(held);
        return held;
      }
      return sonavi_peer_info_get_video_stream(peer);
    };
    // Other states change nothing.
    State(s, MRL_STREAM_STATE_STARTING);
    EXPECT_EQ(nullptr, linked());
    State(s, c.set_state);
    EXPECT_EQ(s, linked());
    State(s, c.clear_state);
    EXPECT_EQ(nullptr, linked());
  }
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(sonavi_test_log_count("Stream(VIDEO.RECV) state : STARTED"), 1);
}

TEST_F(Mevent, AudioSendStartRunsWhatWaitedInOrder) {
  // A pause, a mute, noise suppression and an IAGC start before the stream.
  OnCbq([&] { EXPECT_EQ(1, sonavi_comm_pause_audio_send(comm_, 3)); });
  EXPECT_EQ(1, sonavi_comm_mute_audio_send(comm_, 1, 0, const_cast<char*>("mute"), CommAnswers::On, nullptr, nullptr));
  EXPECT_EQ(1, sonavi_comm_set_send_ns(comm_, 1, const_cast<char*>("ns"), CommAnswers::On));
  EXPECT_EQ(1, sonavi_comm_iagc_start(comm_, 0.5f, 0.25f, nullptr, NoLevels, const_cast<char*>("iagc"),
                                      CommAnswers::On));
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty()) << "nothing answers before the stream";
  EXPECT_EQ(3, comm_->pended_aud_pause_reason);

  mrl_stream_t* tx = Own(MRL_MEDIA_AUDIO);
  ASSERT_NE(nullptr, tx);
  sonavi_test_log_clear();
  State(tx, MRL_STREAM_STATE_STARTED);
  ASSERT_TRUE(WaitFor([&] {
    DrainAll();
    return CommAnswers::Get().got.size() >= 3;
  }));
  // The pause first, then the waiting controls (in the map's order), then
  // the IAGC start; each answered by the engine's completion.
  const std::vector<std::string> answers = CommAnswers::Take();
  ASSERT_EQ(3u, answers.size());
  EXPECT_EQ("iagc=1", answers[2]);
  EXPECT_TRUE((answers[0] == "mute=1" && answers[1] == "ns=1") || (answers[0] == "ns=1" && answers[1] == "mute=1"));
  const size_t pause = LogPos("Pause audio send (reason=3)");
  const size_t mute = LogPos("not sharing mic mute status");
  const size_t iagc = LogPos("sonavi_comm_iagc_start() curr-mic-lv=0.500000");
  ASSERT_NE(std::string::npos, pause);
  ASSERT_NE(std::string::npos, mute);
  ASSERT_NE(std::string::npos, iagc);
  EXPECT_LT(pause, mute);
  EXPECT_LT(mute, iagc);
  EXPECT_EQ(0, comm_->pended_aud_pause_reason);
  EXPECT_FALSE(IagcPending());
  EXPECT_EQ(1, comm_->aud_tx_muted.load());
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 1; }));
  EXPECT_EQ(3u, mrl_stream_get_pause_reason(tx));

  // The stream stopping lets go of the running IAGC.
  State(tx, MRL_STREAM_STATE_STOPPED);
  EXPECT_EQ(nullptr, comm_->iagc);
}

TEST_F(Mevent, PeerPauseAndResumeFireOncePerChangeForTheCurrentStream) {
  OnCbq([&] { sonavi_comm_add_peer(comm_, "p", "s", 3); });
  mrl_stream_t* video = From(MRL_MEDIA_VIDEO, "p", "s");
  mrl_stream_t* other = From(MRL_MEDIA_VIDEO, "p", "s");
  mrl_stream_t* stranger = From(MRL_MEDIA_VIDEO, "ghost", "s");
  ASSERT_TRUE(video && other && stranger);
  State(video, MRL_STREAM_STATE_STARTED);
  struct Case {
    uint32_t kind;
    mrl_stream_t* stream;
    uint32_t reason;
    const char* fired;  // nullptr: nothing
  };
  const Case cases[] = {
      {MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, video, SONAVI_VIDEO_PAUSE_REASON_HOLD, "17 p@s paused=1 reason=6"},
      {MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, video, SONAVI_VIDEO_PAUSE_REASON_BY_USER, nullptr},  // repeats
      {MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE, video, 5, "17 p@s paused=0 reason=0"},
      {MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, other, 1, nullptr},     // not the current stream
      {MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, stranger, 1, nullptr},  // no such peer
      {MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, video, 9, "17 p@s paused=1 reason=2"},  // unknown reason
  };
  for (const Case& c : cases) {
    Mevt(c.kind, MRL_MEDIA_VIDEO, c.stream, MRL_STREAM_STATE_STARTED, c.reason);
    const std::vector<std::string> want = c.fired ? std::vector<std::string>{c.fired} : std::vector<std::string>{};
    EXPECT_EQ(want, TakeEvents()) << c.reason;
  }
  EXPECT_EQ(sonavi_test_log_count("already notified that peer(p@s) is paused"), 1);
  EXPECT_EQ(sonavi_test_log_count("cannot process peer pause, peer (p@s) video stream does not match"), 1);
  EXPECT_EQ(sonavi_test_log_count("peer (ghost@s) is not found. cannot fire peer-pause event"), 1);

  // The conference's stop of a peer video, then the stream's own stop.
  osm_ostr_t* uid = osm_ostr_create_with_str(nullptr, "p");
  osm_ostr_t* sid = osm_ostr_create_with_str(nullptr, "s");
  OnCbq([&] { sonavi_comm_remove_rx_video_ctx(comm_, uid, sid); });
  EXPECT_EQ(nullptr, sonavi_peer_info_get_video_stream(sonavi_comm_get_peer(comm_, "p", "s")));
  OnCbq([&] { sonavi_comm_remove_rx_video_ctx(comm_, uid, sid); });
  EXPECT_EQ(sonavi_test_log_count("peer does not have video stream, cannot remove context. (p@s)"), 1);
  State(video, MRL_STREAM_STATE_STOPPED);
  EXPECT_EQ(sonavi_test_log_count("cannot unregister peer(p@s) video stream. stream does not match (null["), 1);
  osm_ostr_release(uid);
  osm_ostr_release(sid);
}

TEST_F(Mevent, PeerScreenSharingStartAndStopWithReasons) {
  OnCbq([&] { sonavi_comm_add_peer(comm_, "p", "s", 3); });
  struct Case {
    uint32_t stop_code;
    const char* stopped;
  };
  const Case cases[] = {{55, "25 p@s has_reason=1 reason=4"},
                        {1, "25 p@s has_reason=0 reason=-1"},
                        {90, "25 p@s has_reason=1 reason=39"},
                        {91, "25 p@s has_reason=0 reason=-1"}};
  for (const Case& c : cases) {
    mrl_stream_t* presn = From(MRL_MEDIA_DATA, "p", "s");
    ASSERT_NE(nullptr, presn);
    State(presn, MRL_STREAM_STATE_STARTED);
    EXPECT_TRUE(sonavi_peer_info_has_presentation_stream(sonavi_comm_get_peer(comm_, "p", "s")));
    State(presn, MRL_STREAM_STATE_STOPPED, c.stop_code);
    EXPECT_FALSE(sonavi_peer_info_has_presentation_stream(sonavi_comm_get_peer(comm_, "p", "s")));
    const std::vector<std::string> want = {"24 p@s", c.stopped};
    EXPECT_EQ(want, TakeEvents()) << c.stop_code;
  }
  mrl_stream_t* unknown = From(MRL_MEDIA_DATA, "ghost", "s");
  State(unknown, MRL_STREAM_STATE_STARTED);
  State(unknown, MRL_STREAM_STATE_STOPPED, 55);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(sonavi_test_log_count("] started presentation, but no peer context is found"), 1);
  EXPECT_EQ(sonavi_test_log_count("peer(ghost@s) is not found. cannot process presentation stream stop"), 1);
}

TEST_F(Mevent, OwnPresentationStopWhileStartingAnswersTheStartWithFailure) {
  comm_->connected = 1;
  mrl_stream_t* presn = Own(MRL_MEDIA_DATA, false);
  ASSERT_NE(nullptr, presn);
  State(presn, MRL_STREAM_STATE_OPEN);
  ASSERT_EQ(1, sonavi_comm_start_screen_sharing(comm_, const_cast<char*>("start"), CommAnswers::On));
  DrainAll();
  ASSERT_EQ(1, comm_->scrn_started);
  State(presn, MRL_STREAM_STATE_STOPPED);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"start=0"}, CommAnswers::Take());
  EXPECT_EQ(sonavi_test_log_count("processing async result for (start-scrn-shr-failed)"), 1);
  EXPECT_EQ(0, comm_->scrn_started);
}

TEST_F(Mevent, RemoteMediaEventsBecomeApplicationEvents) {
  mrl_stream_t* video_tx = Own(MRL_MEDIA_VIDEO);
  mrl_stream_t* audio_tx = Own(MRL_MEDIA_AUDIO);
  ASSERT_TRUE(video_tx && audio_tx);
  State(video_tx, MRL_STREAM_STATE_STARTED);
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t media;
    mrl_stream_t* stream;
    uint32_t value;
    uint8_t keep_paused;
    std::vector<std::string> events;
    bool video_paused;
  };
  const Case cases[] = {
      {"unsupported", MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED, 7, nullptr, 0, 0, {"4 media=3"}, false},
      {"enabled, no answer", MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE, MRL_MEDIA_VIDEO, nullptr, 0, 0, {"5"}, false},
      {"enabled, audio", MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE, MRL_MEDIA_AUDIO, nullptr, 0, 1, {}, false},
      {"disabled", MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE, MRL_MEDIA_VIDEO, nullptr, 204, 0, {"6 reason=201"}, false},
      {"no source", MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT, MRL_MEDIA_AUDIO, audio_tx, 0, 0,
       {"18 you@svc value=1 media=1"}, false},
      {"band", MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED, MRL_MEDIA_AUDIO, audio_tx, 0, 0, {}, false},
      {"enabled, keep paused", MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE, MRL_MEDIA_VIDEO, nullptr, 0, 1, {"5"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keep_video_paused_ = c.keep_paused;
    sonavi_test_log_clear();
    Mevt(c.kind, c.media, c.stream, 0, c.value);
    DrainAll();
    EXPECT_EQ(c.events, TakeEvents());
    EXPECT_EQ(c.video_paused, WaitFor([&] { return mrl_stream_get_paused(video_tx) == 1; }, c.video_paused ? 5000 : 0));
  }
  // The pause for the user's reaction has its own reason and no answer.
  EXPECT_EQ(static_cast<uint32_t>(SONAVI_VIDEO_PAUSE_REASON_ENABLE_VIDEO_RESPONSE),
            mrl_stream_get_pause_reason(video_tx));
  EXPECT_EQ(sonavi_test_log_count("pausing video send to wait for user reaction"), 1);
  EXPECT_TRUE(CommAnswers::Take().empty());
  EXPECT_EQ(1, sonavi_comm_get_video_send_paused(comm_));
  // The no-source event went straight to the handler.
  EXPECT_EQ(sonavi_test_log_count("dispatching sonavi event : MEDIA_NO_SRC"), 0);

  // Without an event handler the remote events are dropped.
  sonavi_comm_reset_event_handler(comm_);
  Mevt(MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED, 3, nullptr);
  Mevt(MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT, MRL_MEDIA_AUDIO, audio_tx);
  comm_->disconnected = 1;
  EXPECT_EQ(0, sonavi_comm_get_video_send_paused(comm_));
  sonavi_comm_set_event_handler(comm_, this, OnEvent);
  EXPECT_TRUE(TakeEvents().empty());
}

TEST(SonaviVideoPauseReason, EngineReasonsAndNames) {
  const struct {
    uint32_t mrl;
    int32_t sdk;
    const char* name;
  } cases[] = {{0, 0, "BY_USER"},     {1, 1, "BY_INTERRUPT"},          {2, 2, "UNDEFINED"},
               {3, 3, "INTERNAL"},    {4, 4, "ENABLE_VIDEO_RESPONSE"}, {5, 5, "CAMERA_INACTIVE"},
               {6, 6, "HOLD"},        {7, 2, "UNDEFINED"},             {0xFFFFFFFFu, 2, "UNDEFINED"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.sdk, sonavi_video_pause_reason_from_mrl(c.mrl)) << c.mrl;
    EXPECT_STREQ(c.name, sonavi_video_pause_reason_str(c.sdk));
  }
  EXPECT_STREQ("unknown-vid-pause-reason", sonavi_video_pause_reason_str(7));
  EXPECT_STREQ("unknown-vid-pause-reason", sonavi_video_pause_reason_str(-1));
}

}  // namespace
