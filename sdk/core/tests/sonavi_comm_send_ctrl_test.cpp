// Controls of the local media over real streams and feature shares: what a
// control does before its stream exists (waits, is replaced, fails at the
// disconnection), the muted flags that follow the engine, the sharing
// answers, the peer mute request and the video media change.
#include "sdk/core/sonavi_comm_send_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

using SendCtrl = CommFixture;

char* Tag(const char* tag) { return const_cast<char*>(tag); }

TEST_F(SendCtrl, MuteBeforeTheStreamWaitsForItsStartOrFailsAtTheDisconnection) {
  struct Case {
    bool stream_starts;
    std::string answer;
    uint8_t muted;
  };
  const Case cases[] = {{true, "mute=1", 1}, {false, "mute=0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    comm_->disconnected = 0;
    comm_->aud_tx_muted = 0;
    OnCbq([this] { sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, nullptr); });
    ASSERT_EQ(1, sonavi_comm_mute_audio_send(comm_, 1, 0, Tag("mute"), CommAnswers::On, nullptr, nullptr));
    DrainAll();
    EXPECT_TRUE(CommAnswers::Take().empty());
    if (c.stream_starts) {
      State(Own(MRL_MEDIA_AUDIO), MRL_STREAM_STATE_STARTED);
    } else {
      Disconnect();
    }
    ASSERT_TRUE(WaitFor([&] {
      DrainAll();
      return !CommAnswers::Get().got.empty();
    }));
    EXPECT_EQ(std::vector<std::string>{c.answer}, CommAnswers::Take());
    EXPECT_EQ(c.muted, comm_->aud_tx_muted.load());
  }
}

TEST_F(SendCtrl, MutedFlagsFollowTheEnginesSuccessOnly) {
  State(Own(MRL_MEDIA_AUDIO), MRL_STREAM_STATE_STARTED);
  mrl_stream_t* rx = Stream(MRL_MEDIA_AUDIO, MRL_DIR_RECV, "room", nullptr, "me", "svc");
  State(rx, MRL_STREAM_STATE_STARTED);
  struct Case {
    const char* tag;
    bool send;
    uint8_t value;
    bool engine_fails;  // the media engine refuses the controls
    uint8_t flag;       // the flag afterwards
  };
  const Case cases[] = {{"mute", true, 1, false, 1},      {"unmute", true, 0, true, 1},
                        {"unmute", true, 0, false, 0},    {"silence", false, 1, true, 0},
                        {"silence", false, 1, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + (c.engine_fails ? " refused" : ""));
    mrl_cir_double_set_ctrl_result(c.engine_fails ? CIR_ERROR : 0);
    const uint8_t ok = c.send ? sonavi_comm_mute_audio_send(comm_, c.value, 0, Tag(c.tag), CommAnswers::On, nullptr,
                                                            nullptr)
                              : sonavi_comm_silence_all_peers_audio_playout(comm_, c.value, Tag(c.tag), CommAnswers::On);
    ASSERT_EQ(1, ok);
    ASSERT_TRUE(WaitFor([&] {
      DrainAll();
      return !CommAnswers::Get().got.empty();
    }));
    EXPECT_EQ(std::vector<std::string>{std::string(c.tag) + "=" + (c.engine_fails ? "0" : "1")},
              CommAnswers::Take());
    EXPECT_EQ(c.flag, c.send ? comm_->aud_tx_muted.load() : comm_->aud_rx_muted.load());
  }
  mrl_cir_double_set_ctrl_result(0);
  EXPECT_EQ(sonavi_test_log_count("mute audio send failed"), 1);
  EXPECT_EQ(sonavi_test_log_count("mute audio recv failed"), 1);
}

TEST_F(SendCtrl, VideoPauseThenResumeBeforeTheStreamKeepsOnlyTheResume) {
  mrl_stream_t* tx = Own(MRL_MEDIA_VIDEO);
  ASSERT_NE(nullptr, tx);
  Drain();
  // Pause the stream itself first, so that the resume that waited has
  // something to resume once the record knows the stream.
  const mrl_stream_ctrl_param_t pause{MRL_STREAM_CTRL_PAUSE, 0};
  ASSERT_TRUE(mrl_stream_ctrl(tx, &pause, nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 1; }));
  ASSERT_EQ(1, sonavi_comm_pause_video_send(comm_, SONAVI_VIDEO_PAUSE_REASON_BY_USER, 0, Tag("pause"),
                                            CommAnswers::On, nullptr, nullptr));
  ASSERT_EQ(1, sonavi_comm_resume_video_send(comm_, 0, Tag("resume"), CommAnswers::On, nullptr, nullptr));
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"pause=0"}, CommAnswers::Take());
  EXPECT_EQ(sonavi_test_log_count("mctrl[pause-resume-video-send] already exists. clearing.."), 1);
  State(tx, MRL_STREAM_STATE_STARTED);
  ASSERT_TRUE(WaitFor([&] {
    DrainAll();
    return !CommAnswers::Get().got.empty();
  }));
  EXPECT_EQ(std::vector<std::string>{"resume=1"}, CommAnswers::Take());
  EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 0; }));
}

TEST_F(SendCtrl, AudioPauseBeforeTheStreamIsAppliedAtItsStartUnlessResumed) {
  struct Case {
    bool resume_between;
    uint8_t paused;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.resume_between);
    OnCbq([&] {
      sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, nullptr);
      EXPECT_EQ(1, sonavi_comm_pause_audio_send(comm_, 3));
      if (c.resume_between) {
        EXPECT_EQ(1, sonavi_comm_resume_audio_send(comm_));
      }
    });
    mrl_stream_t* tx = Own(MRL_MEDIA_AUDIO);
    State(tx, MRL_STREAM_STATE_STARTED);
    DrainAll();
    EXPECT_EQ(c.paused, mrl_stream_get_paused(tx));
    EXPECT_EQ(0, comm_->pended_aud_pause_reason);
    if (c.paused) {
      EXPECT_EQ(3u, mrl_stream_get_pause_reason(tx));
      // With the stream running, pause and resume go to it at once.
      OnCbq([&] { EXPECT_EQ(1, sonavi_comm_resume_audio_send(comm_)); });
      EXPECT_TRUE(WaitFor([&] { return mrl_stream_get_paused(tx) == 0; }));
    }
  }
}

TEST_F(SendCtrl, SharingWithoutAShareAnswersTheShareHandlerOnly) {
  mrl_stream_t* vtx = Own(MRL_MEDIA_VIDEO);
  mrl_stream_t* atx = Own(MRL_MEDIA_AUDIO);
  State(vtx, MRL_STREAM_STATE_STARTED);
  State(atx, MRL_STREAM_STATE_STARTED);
  ASSERT_EQ(1, sonavi_comm_pause_video_send(comm_, SONAVI_VIDEO_PAUSE_REASON_CAMERA_INACTIVE, 1, Tag("pause"),
                                            CommAnswers::On, Tag("share"), CommAnswers::On));
  ASSERT_EQ(1, sonavi_comm_mute_audio_send(comm_, 1, 1, Tag("mute"), CommAnswers::On, Tag("mic-share"),
                                           CommAnswers::On));
  ASSERT_TRUE(WaitFor([&] {
    DrainAll();
    return CommAnswers::Get().got.size() >= 4;
  }));
  std::vector<std::string> got = CommAnswers::Take();
  std::sort(got.begin(), got.end());
  const std::vector<std::string> want = {"mic-share=0", "mute=1", "pause=1", "share=0"};
  EXPECT_EQ(want, got);
  EXPECT_EQ(sonavi_test_log_count("processing async result for (fs-cam is null)"), 1);
  EXPECT_EQ(sonavi_test_log_count("processing async result for (fs-mic is null)"), 1);
  EXPECT_EQ(5u, mrl_stream_get_pause_reason(vtx));
}

TEST_F(SendCtrl, PeerMuteRequestGoesThroughTheMicShare) {
  EXPECT_EQ(0, sonavi_comm_req_mute_peer_audio_send(comm_, 1, "p", "s", Tag("peer"), CommAnswers::On))
      << "no mic share";
  MakeShares();
  ASSERT_NE(nullptr, comm_->fs_mic);
  EXPECT_EQ(1, sonavi_comm_req_mute_peer_audio_send(comm_, 1, "p", "s", Tag("peer"), CommAnswers::On));
  EXPECT_EQ(1, sonavi_comm_req_mute_peer_audio_send(comm_, 0, nullptr, nullptr, Tag("all"), CommAnswers::On));
  const std::vector<MrlAppDataSent> sent = mrl_call_standin_app_data_sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(".mfs-mic-ctrl", sent[0].data_type);
  ASSERT_EQ(1u, sent[0].targets.size());
  EXPECT_EQ("p", sent[0].targets[0].first);
  EXPECT_TRUE(sent[1].targets.empty()) << "every peer";
  EXPECT_EQ(sonavi_test_log_count("succeed to request peer(to-all@(null)) mic status(0)"), 1);
  EXPECT_EQ(2, mrl_call_standin_complete_app_data(0));
  DrainAll();
  const std::vector<std::string> want = {"peer=1", "all=1"};
  EXPECT_EQ(want, CommAnswers::Take());

  // After the disconnection nothing is asked and nothing logged.
  comm_->disconnected = 1;
  sonavi_test_log_clear();
  EXPECT_EQ(0, sonavi_comm_req_mute_peer_audio_send(comm_, 1, "p", "s", Tag("late"), CommAnswers::On));
  EXPECT_EQ(sonavi_test_log_count("mic"), 0);
  EXPECT_EQ(2u, mrl_call_standin_app_data_sent().size());
}

TEST_F(SendCtrl, VideoChangeFollowsTheEnginesAnswer) {
  struct Case {
    const char* name;
    uint8_t enable;
    int32_t reason;
    bool handler;
    bool refused;
    int32_t engine_result;
    int32_t want_rel_code;
    int32_t media_after;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"enable ok", 1, 0, true, false, MRL_RESULT_OK, 0, 3, {"vc=1"}},
      {"disable 201", 0, 201, true, false, MRL_RESULT_OK, 204, 1, {"vc=1"}},
      {"enable nok", 1, 0, true, false, MRL_RESULT_NOK, 0, 1, {"vc=0"}},
      {"disable 202", 0, 202, true, false, MRL_RESULT_OK, 201, 1, {"vc=1"}},
      {"enable without handler", 1, 0, false, false, MRL_RESULT_OK, 0, 1, {}},
      {"disable without handler", 0, 201, false, false, MRL_RESULT_OK, MRL_CALL_REL_CODE_USER, 1, {}},
      {"refused", 1, 0, true, true, MRL_RESULT_OK, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comm_->media_type = 1;
    mrl_call_flow_media_ctrl_reset();
    // The engine refuses a request without a call.
    const uint8_t ok = sonavi_comm_video_change(comm_, c.enable, c.reason, c.refused ? nullptr : call_, Tag("vc"),
                                                c.handler ? CommAnswers::On : nullptr);
    EXPECT_EQ(c.refused ? 0 : 1, ok);
    const std::vector<MrlMediaCtrl> ctrls = mrl_call_flow_media_ctrls();
    ASSERT_EQ(c.refused ? 0u : 1u, ctrls.size());
    if (!c.refused) {
      EXPECT_EQ(c.enable != 0, ctrls[0].start);
      EXPECT_EQ(MRL_MEDIA_VIDEO, ctrls[0].media_type);
      EXPECT_EQ(c.handler, ctrls[0].with_completion);
      if (!c.enable) {
        EXPECT_EQ(c.want_rel_code, ctrls[0].rel_code);
      }
    }
    EXPECT_EQ(1, comm_->media_type) << "unchanged until the engine answers";
    mrl_call_flow_complete_media_ctrl(c.engine_result);
    DrainAll();
    EXPECT_EQ(c.media_after, comm_->media_type);
    EXPECT_EQ(c.answers, CommAnswers::Take());
  }
  EXPECT_EQ(sonavi_test_log_count("cannot change video media. mrl api failed"), 1);
  EXPECT_EQ(1, osm_obj_get_refcnt(comm_)) << "every change let go of the comm";
}

TEST_F(SendCtrl, EveryControlRefusesAnEmptyInstance) {
  comm_->in_use = 0;
  EXPECT_EQ(0, sonavi_comm_mute_audio_send(comm_, 1, 0, Tag("x"), CommAnswers::On, nullptr, nullptr));
  EXPECT_EQ(0, sonavi_comm_pause_video_send(comm_, 0, 0, Tag("x"), CommAnswers::On, nullptr, nullptr));
  EXPECT_EQ(0, sonavi_comm_resume_video_send(comm_, 0, Tag("x"), CommAnswers::On, nullptr, nullptr));
  EXPECT_EQ(0, sonavi_comm_set_send_ns(comm_, 1, Tag("x"), CommAnswers::On));
  EXPECT_EQ(0, sonavi_comm_silence_all_peers_audio_playout(comm_, 1, Tag("x"), CommAnswers::On));
  EXPECT_EQ(0, sonavi_comm_req_mute_peer_audio_send(comm_, 1, nullptr, nullptr, Tag("x"), CommAnswers::On));
  EXPECT_EQ(0, sonavi_comm_video_change(comm_, 1, 0, call_, Tag("x"), CommAnswers::On));
  EXPECT_EQ(sonavi_test_log_count("instance is empty"), 7);
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty());
  comm_->in_use = 1;
}

}  // namespace
