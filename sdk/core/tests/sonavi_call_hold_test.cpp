// Hold and unhold of the 1:1 call over its real streams (the media engine's
// stream doubles and the stream-kind stand-ins), with the sharing of the
// hold status wrapped for this program (-Wl,--wrap) so that a test answers
// or refuses it: the own and the peer's hold modes decide what is paused
// and resumed, a hold before the media path waits for it, and a refused
// share leaves the media running.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/sonavi_call_int.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_comm_stream_ctrl.h"
#include "sdk/core/tests/sonavi_comm_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(sonavi_comm_share_hold) __wrap_sonavi_comm_share_hold;
extern "C" decltype(sonavi_comm_share_unhold) __wrap_sonavi_comm_share_unhold;

// The hold share, wrapped: every request is recorded and kept for the test
// to answer, or refused while the test says so.
namespace {
struct ShareReq {
  bool hold;
  uint8_t psrx;
  std::string reason;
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
bool __wrap_sonavi_comm_share_hold(sonavi_comm_t* comm, uint8_t pause_rx, osm_ostr_t* reason, void* user,
                                   sonavi_result_cb cb) {
  return take_share({true, pause_rx, reason ? osm_ostr_get_str(reason) : "(none)", user, cb, comm});
}
bool __wrap_sonavi_comm_share_unhold(sonavi_comm_t* comm, void* user, sonavi_result_cb cb) {
  return take_share({false, 0, "", user, cb, comm});
}
}

namespace {

class CallHold : public CommFixture {
 protected:
  sonavi_comm_t* CreateOwner(const sonavi_comm_init_args_t* args) override {
    call_obj_ = sonavi_call_create();
    if (!call_obj_) return nullptr;
    sonavi_comm_init_args_t a = *args;
    a.hold_handler = _on_peer_hold_status;
    a.hold_user = call_obj_;
    sonavi_comm_init(&call_obj_->comm, &a);
    return &call_obj_->comm;
  }
  void SetUp() override {
    CommFixture::SetUp();
    {
      std::lock_guard<std::mutex> g(g_share_mu);
      g_shares.clear();
      g_open_shares.clear();
      g_refuse_share = false;
    }
    comm_->connected = 1;
    OnCbq([this] { sonavi_comm_add_peer(comm_, "you", "svc", 3); });
    vtx_ = Own(MRL_MEDIA_VIDEO);
    atx_ = Own(MRL_MEDIA_AUDIO);
    prx_ = From(MRL_MEDIA_VIDEO, "you", "svc");
    arx_ = From(MRL_MEDIA_AUDIO, "you");
    ASSERT_TRUE(vtx_ && atx_ && prx_ && arx_);
    for (mrl_stream_t* s : {vtx_, atx_, prx_, arx_}) State(s, MRL_STREAM_STATE_STARTED);
  }

  // The paused flags of own video, own audio, the peer's video and the
  // audio playout.
  std::string Paused() {
    std::string s;
    for (mrl_stream_t* st : {vtx_, atx_, prx_, arx_}) s += std::to_string(mrl_stream_get_paused(st));
    return s;
  }
  void Hold(bool psrx, const char* reason = "lunch") {
    ASSERT_TRUE(sonavi_call_hold(call_obj_, reason, psrx, const_cast<char*>("hold"), CommAnswers::On));
    DrainAll();
  }
  void Unhold() {
    ASSERT_TRUE(sonavi_call_unhold(call_obj_, const_cast<char*>("unhold"), CommAnswers::On));
    DrainAll();
  }
  // Answers the open shares with `success`, on the engine callback queue.
  std::vector<ShareReq> AnswerShares(int32_t success) {
    std::vector<ShareReq> open;
    {
      std::lock_guard<std::mutex> g(g_share_mu);
      open.swap(g_open_shares);
    }
    for (const ShareReq& r : open) sonavi_comm_fire_result_async(r.comm, success ? 1 : 0, nullptr, r.user, r.cb);
    DrainAll();
    return open;
  }
  std::vector<ShareReq> Shares() {
    std::lock_guard<std::mutex> g(g_share_mu);
    return g_shares;
  }
  void PeerHolds(uint8_t on_hold, uint8_t psrx) {
    OnCbq([&] { _on_peer_hold_status(call_obj_, on_hold, nullptr, psrx); });
  }
  void PathEstablished() {
    OnCbq([this] {
      mrl_call_evt_data_t e{};
      e.call = call_;
      e.evt = MRL_CALL_EVT_PATH_ESTABLISHED;
      e.user_data = call_obj_;
      _cb_event(&e);
    });
    DrainAll();
  }

  sonavi_call_t* call_obj_ = nullptr;
  mrl_stream_t* vtx_ = nullptr;
  mrl_stream_t* atx_ = nullptr;
  mrl_stream_t* prx_ = nullptr;
  mrl_stream_t* arx_ = nullptr;
};

TEST_F(CallHold, ModesDecideWhatIsPausedAndResumed) {
  struct Case {
    const char* name;
    uint8_t peer_on_hold;
    uint8_t peer_psrx;
    bool psrx;
    const char* paused;  // after the hold
    int32_t hold_mode;
    int32_t hold_mode_after;  // after the unhold
  };
  const Case cases[] = {
      {"own hold, peer not holding", 0, 0, false, "1100", 1, 0},
      {"own hold with pause-receive", 0, 0, true, "1111", 3, 0},
      {"pause-receive while the peer holds", 1, 0, true, "1100", 3, 2},
      {"pause-receive while the peer paused both", 1, 1, true, "0000", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerHolds(c.peer_on_hold, c.peer_psrx);
    Hold(c.psrx);
    EXPECT_EQ(c.paused, Paused());
    const auto holds = AnswerShares(1);
    ASSERT_EQ(1u, holds.size()) << "the hold is shared";
    EXPECT_TRUE(holds[0].hold);
    EXPECT_EQ(c.psrx ? 1 : 0, holds[0].psrx);
    EXPECT_EQ("lunch", holds[0].reason);
    EXPECT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
    EXPECT_EQ(c.hold_mode, call_obj_->hold_mode);
    EXPECT_EQ(1, comm_->on_hold);

    Unhold();
    EXPECT_EQ("0000", Paused()) << "nothing stays paused that the hold paused";
    const auto unholds = AnswerShares(1);
    ASSERT_EQ(1u, unholds.size());
    EXPECT_FALSE(unholds[0].hold);
    EXPECT_EQ(std::vector<std::string>{"unhold=1"}, CommAnswers::Take());
    EXPECT_EQ(c.hold_mode_after, call_obj_->hold_mode);
    EXPECT_EQ(0, comm_->on_hold);

    // The peer lets go too: both sides are back to none.
    PeerHolds(0, 0);
    EXPECT_EQ(0, call_obj_->peer_hold_mode);
    EXPECT_EQ(0, call_obj_->hold_mode);
  }
}

TEST_F(CallHold, HoldTwiceAndUnholdWithoutHoldAnswerAtOnce) {
  Unhold();
  EXPECT_EQ(std::vector<std::string>{"unhold=1"}, CommAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("comm is not holded"));
  Hold(false);
  AnswerShares(1);
  CommAnswers::Take();
  Hold(false);
  EXPECT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("comm is already on hold."));
  EXPECT_EQ(1, sonavi_test_log_count("processing async result for (skip-hold-already-hold)"));
  EXPECT_EQ(1u, Shares().size()) << "the second hold shares nothing";
}

TEST_F(CallHold, AHoldBeforeThePathWaitsAndAnUnholdClearsIt) {
  comm_->connected = 0;
  Hold(true);
  EXPECT_TRUE(CommAnswers::Take().empty());
  EXPECT_EQ(1, sonavi_test_log_count("comm is not connected yet. pending hold"));
  Unhold();
  const std::vector<std::string> want = {"hold=1", "unhold=1"};
  EXPECT_EQ(want, CommAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("processing async result for (clear-pended-hold)"));
  EXPECT_EQ(1, sonavi_test_log_count("processing async result for (unhold-without-run)"));
  PathEstablished();
  EXPECT_EQ(0, sonavi_test_log_count("processing pended hold for call"));
  EXPECT_EQ("0000", Paused());
  EXPECT_TRUE(Shares().empty());
}

TEST_F(CallHold, AHoldBeforeThePathRunsOnceThePathIsUp) {
  comm_->connected = 0;
  Hold(false, "first");
  Hold(true, "second");  // replaces the first, which is answered
  EXPECT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
  PathEstablished();
  EXPECT_EQ(1, sonavi_test_log_count("processing pended hold for call"));
  EXPECT_EQ("1111", Paused());
  const auto holds = AnswerShares(1);
  ASSERT_EQ(1u, holds.size());
  EXPECT_EQ("second", holds[0].reason);
  EXPECT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
  PathEstablished();
  EXPECT_EQ(1, sonavi_test_log_count("processing pended hold for call")) << "once";
}

TEST_F(CallHold, ARefusedShareResumesTheStreamsAndALaterHoldWorks) {
  {
    std::lock_guard<std::mutex> g(g_share_mu);
    g_refuse_share = true;
  }
  Hold(true);
  EXPECT_EQ("0000", Paused()) << "the paused streams run again";
  EXPECT_EQ(std::vector<std::string>{"hold=0"}, CommAnswers::Take());
  EXPECT_EQ(0, comm_->on_hold);
  EXPECT_EQ(0, call_obj_->hold_mode);
  {
    std::lock_guard<std::mutex> g(g_share_mu);
    g_refuse_share = false;
  }
  Hold(false);
  EXPECT_EQ("1100", Paused());
  AnswerShares(1);
  EXPECT_EQ(std::vector<std::string>{"hold=1"}, CommAnswers::Take());
  EXPECT_EQ(1, call_obj_->hold_mode);
}

TEST_F(CallHold, AHoldStillWaitingWhenTheCallEndsIsAnsweredWithFailure) {
  comm_->connected = 0;
  Hold(false);
  // The record lets go of the engine call first: the fixture owns it.
  sonavi_comm_exchange_call(comm_, nullptr);
  OnCbq([this] { _set_call_disconnected(call_obj_, SONAVI_END_REASON_NORMAL, false, nullptr); });
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"hold=0"}, CommAnswers::Take());
  EXPECT_EQ(0, comm_->hold_pending);
  EXPECT_EQ(nullptr, comm_->hold_pended_reason);
}

TEST_F(CallHold, RequestsOfACallNotInUseAreRefused) {
  comm_->in_use = 0;
  EXPECT_FALSE(sonavi_call_hold(call_obj_, nullptr, false, nullptr, CommAnswers::On));
  EXPECT_FALSE(sonavi_call_unhold(call_obj_, nullptr, CommAnswers::On));
  EXPECT_EQ(2, sonavi_test_log_count("call instance is empty"));
  comm_->in_use = 1;
}

}  // namespace
