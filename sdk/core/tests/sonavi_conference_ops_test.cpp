// The smaller operations of a joined conference over the operations
// fixture: receive screen-share pause and resume, short data, high
// priority waiting for the audio send stream, video disable and the audio
// route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "sdk/core/sonavi_mctrl.h"
#include "sdk/core/tests/sonavi_conf_ops_fixture.h"

namespace {

class ConfOps : public ConfOpsFixture {
 protected:
  void TearDown() override {
    mrl_call_standin_complete_app_data(MRL_RESULT_NOK);
    mrl_call_standin_app_data_reset();
    mrl_call_flow_reset();
    ConfOpsFixture::TearDown();
  }
};

TEST_F(ConfOps, RxScreenSharePauseAndResumeAnswers) {
  sonavi_peer_info_t* idle = Peer("idle");
  sonavi_peer_info_t* sharer = Peer("sharer");
  ASSERT_NE(nullptr, idle);
  mrl_stream_t* scr = From(MRL_MEDIA_DATA, "sharer");
  ASSERT_NE(nullptr, scr);
  OnCbq([&] {
    osm_mutex_lock(comm_->lock);
    sonavi_peer_info_set_presentation_stream(sharer, scr);
    osm_mutex_unlock(comm_->lock);
  });
  struct Step {
    bool pause;
    const char* uid;
    const char* answer;
    const char* log;  // a line the step writes, or null
  };
  const Step steps[] = {
      {true, "nobody", "t=0", "peer(nobody@svc) is not found. cannot pause rx screen sharing"},
      {false, "nobody", "t=0", "peer(nobody@svc) is not found. cannot resume rx screen sharing"},
      {true, "idle", "t=0", "peer(idle@svc) is not sharing screen. cannot pause rx screen sharing"},
      {false, "sharer", "t=1", "peer(sharer@svc) rx screen sharing is already resumed"},
      {true, "sharer", "t=1", nullptr},  // the stream control
      {true, "sharer", "t=1", "peer(sharer@svc) rx screen sharing is already paused"},
      {false, "sharer", "t=1", nullptr},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(n++));
    sonavi_test_log_clear();
    const bool ok = s.pause ? sonavi_conference_pause_rx_screen_sharing(conf_, s.uid, "svc", const_cast<char*>("t"),
                                                                        CommAnswers::On)
                            : sonavi_conference_resume_rx_screen_sharing(conf_, s.uid, "svc",
                                                                         const_cast<char*>("t"), CommAnswers::On);
    EXPECT_TRUE(ok);
    DrainAll();
    EXPECT_EQ(std::vector<std::string>{s.answer}, CommAnswers::Take());
    if (s.log) {
      EXPECT_NE(std::string::npos, LogPos(s.log));
    }
  }
  (void)idle;
}

TEST_F(ConfOps, EntriesOfAConferenceNotJoinedAreRefused) {
  comm_->in_use = 0;
  EXPECT_FALSE(sonavi_conference_pause_rx_screen_sharing(conf_, "a", "svc", nullptr, nullptr));
  EXPECT_FALSE(sonavi_conference_audio_send_set_high_priority(conf_, true, nullptr, nullptr));
  const char d[] = "x";
  EXPECT_FALSE(sonavi_conference_send_short_data_to_peer(conf_, nullptr, 0, "t", d, 1, nullptr, nullptr));
  EXPECT_FALSE(sonavi_conference_set_audio_route(conf_, 1, true));
  EXPECT_NE(std::string::npos, LogPos("conf instance is empty"));
  comm_->in_use = 1;
}

TEST_F(ConfOps, ShortDataGoesToTheTargetsOrEveryone) {
  const sonavi_short_data_target_t two[] = {{"a", "svc"}, {"b", "svc2"}};
  struct Case {
    const sonavi_short_data_target_t* targets;
    int32_t count;
    const void* data;
    int32_t size;
    bool ok;
    std::vector<std::pair<std::string, std::string>> to;
  };
  const Case cases[] = {
      {nullptr, 0, "hello", 5, true, {}},
      {two, 0, "hello", 5, true, {}},
      {two, 2, "hello", 5, true, {{"a", "svc"}, {"b", "svc2"}}},
      {two, 2, nullptr, 5, false, {}},
      {two, 2, "hello", 0, false, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(n++));
    mrl_call_standin_app_data_reset();
    EXPECT_EQ(c.ok, sonavi_conference_send_short_data_to_peer(conf_, c.targets, c.count, "kind", c.data, c.size,
                                                              const_cast<char*>("sd"), CommAnswers::On));
    const auto sent = mrl_call_standin_app_data_sent();
    if (!c.ok) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("kind", sent[0].data_type);
    EXPECT_EQ("hello", sent[0].data);
    EXPECT_EQ(c.to, sent[0].targets);
    EXPECT_EQ(1, mrl_call_standin_complete_app_data(MRL_RESULT_OK));
    DrainAll();
    EXPECT_EQ(std::vector<std::string>{"sd=1"}, CommAnswers::Take());
  }
}

TEST_F(ConfOps, HighPriorityWaitsForTheAudioSendStream) {
  ASSERT_TRUE(sonavi_conference_audio_send_set_high_priority(conf_, true, const_cast<char*>("hp"), CommAnswers::On));
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty());
  mrl_stream_t* tx = Own(MRL_MEDIA_AUDIO);
  ASSERT_NE(nullptr, tx);
  SetOwn(SONAVI_COMM_STRM_AUD_TX, tx);
  // The stream's start runs what waited for it.
  OnCbq([&] { sonavi_mctrl_proc_pended(comm_->pended_atctrl, 0); });
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"hp=1"}, CommAnswers::Take());
}

TEST_F(ConfOps, DisablingVideoStopsEveryPeerVideoThenMine) {
  sonavi_peer_info_t* a = Peer("a");
  sonavi_peer_info_t* b = Peer("b");
  ASSERT_NE(nullptr, PeerVideo(a, nullptr, 3));
  ASSERT_NE(nullptr, PeerVideo(b, "g1", 2));
  OnCbq([&] { sonavi_peer_info_set_video_req(a, 3, nullptr); });
  osm_ostr_t* g1 = osm_ostr_create_with_str(nullptr, "g1");
  OnCbq([&] { sonavi_peer_info_set_video_req(b, 2, g1); });
  osm_ostr_release(g1);
  mrl_call_flow_media_ctrl_reset();
  EXPECT_TRUE(sonavi_conference_enable_video(conf_, 201, const_cast<char*>("vd"), CommAnswers::On));
  const auto reqs = StrmReqs();
  ASSERT_FALSE(reqs.empty());
  std::vector<std::string> items;
  for (const auto& r : reqs)
    for (const auto& i : Items(r)) items.push_back(i);
  EXPECT_NE(items.end(), std::find_if(items.begin(), items.end(),
                                      [](const std::string& s) { return s.rfind("stop video a@svc", 0) == 0; }));
  EXPECT_NE(items.end(), std::find_if(items.begin(), items.end(),
                                      [](const std::string& s) { return s.rfind("stop video b@svc g1", 0) == 0; }));
  const auto ctrls = mrl_call_flow_media_ctrls();
  ASSERT_EQ(1u, ctrls.size());
  EXPECT_FALSE(ctrls[0].start);
  EXPECT_EQ(MRL_MEDIA_VIDEO, ctrls[0].media_type);
  EXPECT_EQ(204, ctrls[0].rel_code);
  mrl_call_flow_complete_media_ctrl(MRL_RESULT_OK);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"vd=1"}, CommAnswers::Take());
}

TEST_F(ConfOps, AudioRouteOfADisconnectedConferenceIsNotReported) {
  mrl_call_flow_reset();
  EXPECT_TRUE(sonavi_conference_set_audio_route(conf_, 7, false));
  OnCbq([&] { comm_->disconnected = 1; });
  EXPECT_FALSE(sonavi_conference_set_audio_route(conf_, 1, true));
  OnCbq([&] { comm_->disconnected = 0; });
  osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);  // the notification's work ran
  std::vector<std::string> got;
  for (const auto& r : mrl_call_flow_reqs()) {
    if (r.op == "loudness")
      got.push_back(std::to_string(r.hw_type) + " " + std::to_string(r.loudness) + " " + (r.reset ? "reset" : "-"));
  }
  EXPECT_EQ(std::vector<std::string>{std::to_string(MRL_AUDIO_HW_TYPE_ALL) + " 2 reset"}, got);
}

}  // namespace
