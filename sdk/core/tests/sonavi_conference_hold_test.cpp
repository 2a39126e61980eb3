// Hold and unhold of a conference over its real streams and the
// call-control stand-ins, with the sharing of the hold status wrapped for
// this program (-Wl,--wrap) so that a test answers or refuses it: a hold
// before the media path waits for it (and is answered when the conference
// ends first), the receive streams are stopped and restored with the peer
// videos that were being received, and failed steps leave the conference
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/sonavi_comm_scrn_shr.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/tests/sonavi_conf_ops_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(sonavi_comm_share_hold) __wrap_sonavi_comm_share_hold;
extern "C" decltype(sonavi_comm_share_unhold) __wrap_sonavi_comm_share_unhold;

namespace {
struct ShareReq {
  bool hold;
  void* user;
  sonavi_result_cb cb;
  sonavi_comm_t* comm;
};
std::mutex g_share_mu;
std::vector<ShareReq> g_shares;
std::vector<ShareReq> g_open_shares;
bool g_refuse_share = false;

bool take_share(ShareReq r) {
  std::lock_guard<std::mutex> g(g_share_mu);
  g_shares.push_back(r);
  if (g_refuse_share) return false;
  g_open_shares.push_back(r);
  return true;
}
}  // namespace

extern "C" {
bool __wrap_sonavi_comm_share_hold(sonavi_comm_t* comm, uint8_t, osm_ostr_t*, void* user, sonavi_result_cb cb) {
  return take_share({true, user, cb, comm});
}
bool __wrap_sonavi_comm_share_unhold(sonavi_comm_t* comm, void* user, sonavi_result_cb cb) {
  return take_share({false, user, cb, comm});
}
}

namespace {

class ConfHold : public ConfOpsFixture {
 public:
  void SetUp() override {
    ConfOpsFixture::SetUp();
    {
      std::lock_guard<std::mutex> g(g_share_mu);
      g_shares.clear();
      g_open_shares.clear();
      g_refuse_share = false;
    }
    atx_ = Own(MRL_MEDIA_AUDIO);
    vtx_ = Own(MRL_MEDIA_VIDEO);
    ASSERT_TRUE(atx_ && vtx_);
    SetOwn(SONAVI_COMM_STRM_AUD_TX, atx_);
    SetOwn(SONAVI_COMM_STRM_VID_TX, vtx_);
  }
  void Hold(const char* tag = "hold") {
    ASSERT_TRUE(sonavi_conference_hold(conf_, "lunch", const_cast<char*>(tag), CommAnswers::On));
    DrainAll();
  }
  void Unhold(const char* tag = "unhold") {
    ASSERT_TRUE(sonavi_conference_unhold(conf_, const_cast<char*>(tag), CommAnswers::On));
    DrainAll();
  }
  void PathEstablished() {
    OnCbq([this] {
      mrl_call_evt_data_t e{};
      e.call = call_;
      e.evt = MRL_CALL_EVT_PATH_ESTABLISHED;
      e.user_data = conf_;
      sonavi_conf::_cb_event(&e);
    });
    DrainAll();
  }
  // Answers the open shares with `success` on the engine callback queue.
  size_t AnswerShares(int32_t success) {
    std::vector<ShareReq> open;
    {
      std::lock_guard<std::mutex> g(g_share_mu);
      open.swap(g_open_shares);
    }
    for (const ShareReq& r : open) sonavi_comm_fire_result_async(r.comm, success ? 1 : 0, nullptr, r.user, r.cb);
    DrainAll();
    return open.size();
  }
  std::vector<ShareReq> Shares() {
    std::lock_guard<std::mutex> g(g_share_mu);
    return g_shares;
  }
  std::string SendPaused() {
    return std::to_string(mrl_stream_get_paused(atx_)) + std::to_string(mrl_stream_get_paused(vtx_));
  }
  // A connected conference on hold, whose hold share was answered; the
  // room audio and the peers' videos were asked to stop.
  void OnHold() {
    PathEstablished();
    Hold();
    ASSERT_EQ(1u, AnswerShares(1));
    ASSERT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
    ASSERT_EQ(1, conf_->comm.on_hold);
  }

  mrl_stream_t* atx_ = nullptr;
  mrl_stream_t* vtx_ = nullptr;
};

TEST_F(ConfHold, ImmediateAnswersFollowTheHoldState) {
  struct Case {
    const char* name;
    std::function<void(ConfHold*)> steps;
    std::vector<std::string> answers;
    const char* line;
  };
  const Case cases[] = {
      {"hold twice",
       [](ConfHold* t) {
         t->OnHold();
         t->Hold("again");
       },
       {"again=1"}, "comm is already on hold."},
      {"hold before the path, then again",
       [](ConfHold* t) {
         t->Hold("first");
         t->Hold("second");
       },
       {"first=1"}, "comm is not connected yet. pending hold"},
      {"hold before the path, then unhold",
       [](ConfHold* t) {
         t->Hold("held");
         t->Unhold("unheld");
       },
       {"held=1", "unheld=1"}, nullptr},
      {"unhold without a hold before the path", [](ConfHold* t) { t->Unhold(); }, {"unhold=1"},
       "comm is not holded. cannot unhold"},
      {"unhold without a hold after the path",
       [](ConfHold* t) {
         t->PathEstablished();
         t->Unhold();
       },
       {"unhold=0"}, "comm is not on hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    c.steps(this);
    EXPECT_EQ(c.answers, CommAnswers::Take());
    if (c.line) {
      EXPECT_LE(1, sonavi_test_log_count(c.line));
    }
    // Back to a conference that is neither held nor connected.
    OnCbq([this] {
      _sonavi_comm_clear_pended_hold(comm_);
      comm_->on_hold = 0;
      comm_->connected = 0;
    });
    OnCbq([this] {
      for (int32_t w : {SONAVI_COMM_STRM_AUD_TX, SONAVI_COMM_STRM_VID_TX}) {
        if (mrl_stream_get_paused(comm_->mstrm[w])) {
          sonavi_comm_resume_streams(comm_, SONAVI_COMM_STRM_CTRL_TX, nullptr, nullptr);
          break;
        }
      }
    });
    DrainAll();
    AnswerShares(1);
    CommAnswers::Take();
  }
}

TEST_F(ConfHold, APendedHoldRunsOnceWhenThePathIsEstablished) {
  Hold("first");
  Hold("second");
  EXPECT_EQ(std::vector<std::string>{"first=1"}, CommAnswers::Take()) << "clear-pended-hold";
  EXPECT_EQ("00", SendPaused());
  PathEstablished();
  EXPECT_EQ("11", SendPaused());
  ASSERT_EQ(1u, AnswerShares(1));
  EXPECT_EQ(std::vector<std::string>{"second=1"}, CommAnswers::Take());
  PathEstablished();
  EXPECT_EQ(1u, Shares().size()) << "the pended hold ran once";
}

TEST_F(ConfHold, ThePathRunsTheHoldAndTheScreenShareThatWaitedForItOnceEach) {
  Hold("held");
  ASSERT_EQ(1, sonavi_comm_start_screen_sharing(comm_, const_cast<char*>("scrn"), CommAnswers::On));
  DrainAll();
  EXPECT_TRUE(CommAnswers::Take().empty());
  EXPECT_EQ(1, sonavi_test_log_count("starting screen sharing is pended since comm is not connected"));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    PathEstablished();
    AnswerShares(1);
    auto answers = CommAnswers::Take();
    std::sort(answers.begin(), answers.end());
    // The screen share has no presentation stream here and fails; what
    // matters is that each waiting start ran once.
    const std::vector<std::string> want =
        i == 0 ? std::vector<std::string>{"held=1", "scrn=0"} : std::vector<std::string>{};
    EXPECT_EQ(want, answers);
    EXPECT_EQ(1u, Shares().size());
    EXPECT_EQ(1, sonavi_test_log_count("there is no available presentation stream"));
    EXPECT_EQ("11", SendPaused());
  }
}

TEST_F(ConfHold, AHoldBeforeThePathThenUnholdRunsNothing) {
  Hold("held");
  Unhold("unheld");
  PathEstablished();
  EXPECT_EQ("00", SendPaused());
  EXPECT_TRUE(Shares().empty());
  EXPECT_EQ((std::vector<std::string>{"held=1", "unheld=1"}), CommAnswers::Take());
}

TEST_F(ConfHold, AHoldStillPendedWhenTheConferenceEndsIsAnsweredWithFailure) {
  Hold("pended");
  // The conference ends without its engine call, which the fixture owns.
  OnCbq([this] { sonavi_comm_exchange_call(comm_, nullptr); });
  _set_conf_disconnected(conf_, SONAVI_END_REASON_NORMAL, false, nullptr);
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"pended=0"}, CommAnswers::Take());
  EXPECT_EQ(0, conf_->comm.hold_pending);
  // A hold after the end would wait for a path that never comes.
  Hold("late");
  EXPECT_EQ(std::vector<std::string>{"late=0"}, CommAnswers::Take());
  EXPECT_EQ(0, conf_->comm.hold_pending);
  PathEstablished();
  EXPECT_TRUE(Shares().empty());
  OnCbq([this] { comm_->call = call_; });
}

TEST_F(ConfHold, TheUnholdAsksAgainForThePeerVideosReceivedAtTheHold) {
  sonavi_peer_info_t* a = Peer("a");
  sonavi_peer_info_t* b = Peer("b");
  Peer("c");  // receives nothing
  ASSERT_NE(nullptr, PeerVideo(a, "grp", 3));
  ASSERT_NE(nullptr, PeerVideo(b, nullptr, 4));
  ASSERT_NE(nullptr, RoomAudio());
  OnHold();
  auto reqs = StrmReqs();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_FALSE(reqs[0].with_completion);
  auto items = Items(reqs[0]);
  std::sort(items.begin(), items.end());
  EXPECT_EQ((std::vector<std::string>{"stop audio room-1@svc - 0", "stop video a@svc grp 0", "stop video b@svc - 0"}),
            items);
  // The server stopped them: the streams are gone. B's video is stopped by
  // the application during the hold.
  OnCbq([this] { sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, nullptr); });
  ASSERT_TRUE(sonavi_conference_req_video_data(conf_, "b", "svc", nullptr, 0, 0, nullptr, nullptr));
  DrainAll();
  EXPECT_EQ(1u, StrmReqs().size()) << "a stop while on hold only edits the stored requests";
  Unhold();
  EXPECT_EQ("00", SendPaused());
  reqs = StrmReqs();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_TRUE(reqs[1].with_completion);
  EXPECT_EQ((std::vector<std::string>{"start audio room-1@svc - 0", "start video a@svc grp 3"}), Items(reqs[1]));
  EXPECT_TRUE(CommAnswers::Take().empty()) << "the share and the restore are still open";
  ASSERT_EQ(1u, AnswerShares(1));
  EXPECT_TRUE(CommAnswers::Take().empty()) << "the restore is still open";
  EXPECT_EQ(1, mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr));
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"unhold=1"}, CommAnswers::Take());
  EXPECT_EQ(0, conf_->comm.on_hold);
  EXPECT_EQ(nullptr, conf_->rvid_entries);
}

TEST_F(ConfHold, AnAudioReceiveStreamStillOpenFailsTheUnhold) {
  ASSERT_NE(nullptr, RoomAudio());
  OnHold();
  Unhold();
  EXPECT_EQ(1, sonavi_test_log_count("cannot restore rx streams, rx streams are not released"));
  EXPECT_TRUE(CommAnswers::Take().empty()) << "the share withdrawal is still open";
  ASSERT_EQ(1u, AnswerShares(1));
  EXPECT_EQ(std::vector<std::string>{"unhold=0"}, CommAnswers::Take());
  EXPECT_EQ(1, conf_->comm.on_hold) << "a later unhold tries again";
}

TEST_F(ConfHold, ARefusedHoldShareLeavesTheConferenceAsItWas) {
  sonavi_peer_info_t* a = Peer("a");
  ASSERT_NE(nullptr, PeerVideo(a, nullptr, 3));
  ASSERT_NE(nullptr, RoomAudio());
  PathEstablished();
  {
    std::lock_guard<std::mutex> g(g_share_mu);
    g_refuse_share = true;
  }
  Hold();
  EXPECT_EQ(std::vector<std::string>{"hold=0"}, CommAnswers::Take());
  EXPECT_EQ("00", SendPaused()) << "the send streams run again";
  EXPECT_TRUE(StrmReqs().empty()) << "nothing received was stopped";
  EXPECT_EQ(nullptr, conf_->rvid_entries);
  EXPECT_EQ(0, conf_->comm.on_hold);
  EXPECT_EQ(1, sonavi_test_log_count("sharing hold status(hold) has failed"));
}

TEST_F(ConfHold, RequestsOfAConferenceNotJoinedAreRefused) {
  comm_->in_use = 0;
  EXPECT_FALSE(sonavi_conference_hold(conf_, nullptr, nullptr, nullptr));
  EXPECT_FALSE(sonavi_conference_unhold(conf_, nullptr, nullptr));
  EXPECT_EQ(2, sonavi_test_log_count("conf instance is empty"));
  comm_->in_use = 1;
}

}  // namespace
