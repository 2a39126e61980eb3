// Peer video requests of a conference over the call-control stand-ins and
// the stream-kind stand-ins of the peers' video streams: each request is
// answered once with its reason, starts carry the engine's resolution and
// record the peer's requested video, failures reset it, stops check the
// sub-group the video came through, and a reconnecting member's requested
// video is asked for again.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/tests/sonavi_conf_ops_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_answers;

void OnVideo(void* ctx, const char* uid, const char* sid, const char* subgrp, bool ok, const char* reason) {
  std::lock_guard<std::mutex> g(g_mu);
  g_answers.push_back(std::string(static_cast<const char*>(ctx)) + " " + uid + "@" + sid + " " +
                      (subgrp ? subgrp : "-") + " " + (ok ? "ok" : "fail") + " " + (reason ? reason : "-"));
}
std::vector<std::string> Answers() {
  std::lock_guard<std::mutex> g(g_mu);
  std::vector<std::string> out;
  out.swap(g_answers);
  return out;
}

class PeerVideoReq : public ConfOpsFixture {
 protected:
  void SetUp() override {
    ConfOpsFixture::SetUp();
    Answers();
  }
  void Req(const char* uid, const char* subgrp, bool start, int32_t res, const char* tag = "req") {
    ASSERT_TRUE(sonavi_conference_req_video_data(conf_, uid, "svc", subgrp, start ? 1 : 0, res,
                                                 const_cast<char*>(tag), OnVideo));
    DrainAll();
  }
  int32_t ReqRes(sonavi_peer_info_t* p) {
    int32_t res = -1;
    OnCbq([&] { res = sonavi_peer_info_get_video_req_res(p); });
    return res;
  }
  std::string ReqSubgrp(sonavi_peer_info_t* p) {
    std::string s;
    OnCbq([&] {
      osm_ostr_t* o = sonavi_peer_info_get_video_req_subgrp(p);
      s = o ? osm_ostr_get_str(o) : "-";
    });
    return s;
  }
};

TEST_F(PeerVideoReq, AStartCarriesTheEnginesResolutionAndTheServerAnswers) {
  sonavi_peer_info_t* p = Peer("p");
  struct Case {
    int32_t res;
    uint32_t want;
  };
  const Case cases[] = {{0, 1}, {2, 3}, {4, 5}, {9, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.res);
    mrl_call_standin_strm_reqs_reset();
    Req("p", "grp", true, c.res);
    const auto reqs = StrmReqs();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_TRUE(reqs[0].with_completion);
    EXPECT_EQ(std::vector<std::string>{"start video p@svc grp " + std::to_string(c.want)}, Items(reqs[0]));
    EXPECT_TRUE(Answers().empty()) << "answered by the server's reply";
    EXPECT_EQ(static_cast<int32_t>(c.want), ReqRes(p));
    EXPECT_EQ("grp", ReqSubgrp(p));
    EXPECT_EQ(1, mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr));
    DrainAll();
    EXPECT_EQ(std::vector<std::string>{"req p@svc grp ok -"}, Answers());
  }
}

TEST_F(PeerVideoReq, AServerFailureResetsThePeersRequestedVideo) {
  sonavi_peer_info_t* p = Peer("p");
  Req("p", "grp", true, 3);
  ASSERT_EQ(4, ReqRes(p));
  EXPECT_EQ(1, mrl_call_standin_complete_strm_reqs(MRL_RESULT_NOK, "no-such-stream"));
  DrainAll();
  EXPECT_EQ(std::vector<std::string>{"req p@svc grp fail no-such-stream"}, Answers());
  EXPECT_EQ(0, ReqRes(p));
  EXPECT_EQ("-", ReqSubgrp(p));
}

TEST_F(PeerVideoReq, RefusedRequestsAreAnsweredAtOnceWithTheirReason) {
  sonavi_peer_info_t* p = Peer("p");
  ASSERT_NE(nullptr, PeerVideo(p, nullptr, 3));
  Peer("q");  // sends no video
  struct Case {
    const char* name;
    const char* uid;
    const char* subgrp;
    bool start;
    bool on_hold;
    bool refuse_engine;
    const char* answer;
  };
  const Case cases[] = {
      {"unknown peer", "nobody", nullptr, true, false, false, "req nobody@svc - fail not-existing-peer"},
      {"start on hold", "p", nullptr, true, true, false, "req p@svc - fail on-hold"},
      {"stop naming a subgroup", "p", "grp", false, false, false, "req p@svc grp fail subgroup-name-mismatch"},
      {"stop of no video", "q", nullptr, false, false, false, "req q@svc - fail subgroup-name-mismatch"},
      {"engine refuses a start", "p", nullptr, true, false, true, "req p@svc - fail mrl-api fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_call_standin_strm_reqs_reset();
    mrl_call_standin_refuse_strm_req(c.refuse_engine);
    OnCbq([&] { comm_->on_hold = c.on_hold ? 1 : 0; });
    Req(c.uid, c.subgrp, c.start, 2);
    EXPECT_EQ(std::vector<std::string>{c.answer}, Answers());
    EXPECT_EQ(c.refuse_engine ? 1u : 0u, StrmReqs().size());
    EXPECT_NE(nullptr, sonavi_peer_info_get_video_stream(p)) << "the video keeps flowing";
    EXPECT_EQ(0, ReqRes(p));
  }
  OnCbq([&] { comm_->on_hold = 0; });
}

TEST_F(PeerVideoReq, AStopOfTheSubgroupTheVideoCameThroughEndsIt) {
  sonavi_peer_info_t* p = Peer("p");
  ASSERT_NE(nullptr, PeerVideo(p, "grp", 3));
  Req("p", "grp", true, 2);
  mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr);
  DrainAll();
  Answers();
  mrl_call_standin_strm_reqs_reset();
  Req("p", "grp", false, 0, "stop");
  EXPECT_EQ(std::vector<std::string>{"stop p@svc grp ok -"}, Answers());
  const auto reqs = StrmReqs();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_FALSE(reqs[0].with_completion);
  EXPECT_EQ(std::vector<std::string>{"stop video p@svc grp 0"}, Items(reqs[0]));
  EXPECT_EQ(nullptr, sonavi_peer_info_get_video_stream(p));
  EXPECT_EQ(0, ReqRes(p));
}

TEST_F(PeerVideoReq, AReconnectingMemberGetsItsRequestedVideoOnceAfterItsOldStreamIsDropped) {
  sonavi_peer_info_t* p = Peer("p");
  ASSERT_NE(nullptr, PeerVideo(p, "grp", 3));
  Req("p", "grp", true, 3);
  mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr);
  DrainAll();
  mrl_call_standin_strm_reqs_reset();
  OnCbq([&] { _reconnect_video_stream(conf_, p); });
  EXPECT_EQ(nullptr, sonavi_peer_info_get_video_stream(p));
  auto reqs = StrmReqs();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(std::vector<std::string>{"start video p@svc grp 4"}, Items(reqs[0]));
  EXPECT_EQ(1, mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr));
  DrainAll();
  EXPECT_EQ(1u, StrmReqs().size()) << "nothing is retried";
}

TEST_F(PeerVideoReq, ARequestOfAConferenceNotJoinedIsRefused) {
  comm_->in_use = 0;
  EXPECT_FALSE(sonavi_conference_req_video_data(conf_, "p", "svc", nullptr, 1, 0, nullptr, OnVideo));
  EXPECT_EQ(1, sonavi_test_log_count("conf instance is empty"));
  comm_->in_use = 1;
}

}  // namespace
