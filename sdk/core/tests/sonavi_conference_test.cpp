// The conference over the real engine manager, the REST client against the
// Python HTTPS test server and the call's public functions over the double
// of the work below them: the join's
// checks, the join request, the REST outcomes, a leave before and after the
// answer, the engine's release becoming DISCONNECTED, the established path,
// the engine's conference record from the join answer, and repeated
// joins that leave nothing behind and log no credential.
#include "sdk/core/sonavi_conference.h"

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "sdk/core/sonavi_comm_feat_share.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_subgrp.h"
#include "sdk/core/tests/sonavi_call_fixture.h"
#include "runtime/osm_obj.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(sonavi_comm_share_hold) __wrap_sonavi_comm_share_hold;
extern "C" decltype(sonavi_comm_share_unhold) __wrap_sonavi_comm_share_unhold;

namespace {

class ConferenceTest : public CallFixture {
 protected:
  struct Joined {
    sonavi_conference_t* conf;
    CallEvents* events;
  };

  void TearDown() override {
    for (Joined& j : joined_) {
      if (j.conf->comm.in_use && !j.conf->comm.disconnected) sonavi_conference_leave(j.conf, SONAVI_END_REASON_NORMAL);
    }
    for (Joined& j : joined_) {
      if (j.conf->comm.in_use) {
        EXPECT_TRUE(WaitFor([&] { return j.conf->comm.disconnected.load() != 0; }, 15000));
      }
    }
    for (Joined& j : joined_) {
      EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000))
          << "the join's extra reference was given back";
      sonavi_conference_release(j.conf);
      delete j.events;
    }
    joined_.clear();
    CallFixture::TearDown();
  }

  // A valid record of "me"@"svc" for the room "room-1"@"svc-room", audio
  // and video, a DEFAULT room; the events go to `events`.
  static sonavi_conference_param_t Param(CallEvents* events) {
    sonavi_conference_param_t p;
    sonavi_conference_param_init(&p);
    p.my_id = "me";
    p.my_service_id = "svc";
    p.my_country_code = nullptr;
    p.room_id = "room-1";
    p.room_service_id = "svc-room";
    p.user_conf_data = nullptr;
    p.type = SONAVI_CONF_ROOM_DEFAULT;
    p.start_with_video = 1;
    p.disable_auto_disconn_on_bad_net = 0;
    p.vid_param.tx_capa = {2, 3, 0};
    p.vid_param.rx_prefer_video_hw_codec = 0;
    p.vid_param.rx_handler = NoFrame;
    p.vid_param.user_ptr = nullptr;
    p.scrn_shr_param.tx_capa = {3, 2, 0};
    p.scrn_shr_param.rx_handler = NoFrame;
    p.scrn_shr_param.user_ptr = nullptr;
    sonavi_comm_param_init(&p.comm_param);
    p.fs_list = nullptr;
    p.arg = events;
    p.handler = CallEvents::On;
    return p;
  }

  Joined NewConf() {
    Joined j{sonavi_conference_create(), new CallEvents};
    joined_.push_back(j);
    return j;
  }

  static mrl_call_t* Engine(sonavi_conference_t* conf) { return conf->comm.call.load(); }

  static void DrainConf(sonavi_conference_t* conf) {
    for (int i = 0; i < 3; ++i) {
      if (Engine(conf)) osm_workqueue_sync(_mrl_call_get_wq(Engine(conf)), [](void*) {}, nullptr);
      osm_workqueue_sync(mrl_man_get_cbq(), [](void*) {}, nullptr);
    }
  }

  // A conference joined with an API key whose engine call participates.
  Joined Participating(std::function<void(sonavi_conference_param_t*)> change = nullptr) {
    ServerUrl(server_->url("joingcall"));
    Joined j = NewConf();
    sonavi_conference_param_t p = Param(j.events);
    if (change) change(&p);
    EXPECT_EQ(0, sonavi_conference_join_with_api_key(j.conf, "api-key", &p));
    EXPECT_TRUE(WaitFor([&] { return Engine(j.conf) != nullptr; }, 15000));
    DrainConf(j.conf);
    return j;
  }

  std::vector<Joined> joined_;
};

// ---- the join's checks -----------------------------------------------------------

TEST_F(ConferenceTest, JoinRefusesWhatItCannotUse) {
  const std::string id256(256, 'm');
  struct Case {
    const char* name;
    std::function<void(sonavi_conference_param_t*)> change;
    int32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"not initialised", [](sonavi_conference_param_t* p) { p->magic = 0; }, 1,
       "Used call param without \"sonavi_conference_param_init()\""},
      {"type unset", [](sonavi_conference_param_t* p) { p->type = -1; }, 1,
       "conference param contains uninitialized value"},
      {"no room service id", [](sonavi_conference_param_t* p) { p->room_service_id = nullptr; }, 1,
       "NONNULL value contains NULL"},
      {"hardware codec unset", [](sonavi_conference_param_t* p) { p->vid_param.rx_prefer_video_hw_codec = -1; }, 1,
       "sub-struct:conference_video_param contains uninitialized value"},
      {"screen user unset",
       [](sonavi_conference_param_t* p) { p->scrn_shr_param.user_ptr = reinterpret_cast<void*>(-1); }, 1,
       "sub-struct:conference_scrn_shr_param contains uninitialized value"},
      {"comm value unset", [](sonavi_conference_param_t* p) { p->comm_param.aud_tx_ns_type = -1; }, 1,
       "sub-struct:comm_param contains uninitialized value"},
      {"256-character id", [&](sonavi_conference_param_t* p) { p->my_id = id256.c_str(); }, 1,
       "identity does not fit: my_id is 256 characters long"},
      {"my id is the room id", [](sonavi_conference_param_t* p) { p->room_id = "me"; }, 5,
       "my_id and room_id must be different"},
  };
  const size_t before = server_->seen().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    Joined j = NewConf();
    sonavi_conference_param_t p = Param(j.events);
    c.change(&p);
    EXPECT_EQ(c.code, sonavi_conference_join_with_api_key(j.conf, "api-key", &p));
    EXPECT_EQ(1, sonavi_test_log_count(c.line));
    EXPECT_FALSE(j.conf->comm.in_use);
  }
  EXPECT_EQ(before, server_->seen().size()) << "nothing was sent";
}

TEST_F(ConferenceTest, ASecondJoinOfTheObjectOrOfTheSameRoomIsRefused) {
  ServerUrl(server_->url("slowjoin"));
  const size_t before = server_->seen().size();
  Joined first = NewConf();
  sonavi_conference_param_t p = Param(first.events);
  ASSERT_EQ(0, sonavi_conference_join_with_api_key(first.conf, "api-key", &p));
  EXPECT_EQ(6, sonavi_conference_join_with_api_key(first.conf, "api-key", &p));
  EXPECT_EQ(1, sonavi_test_log_count("conference instance cannot be reused"));
  Joined second = NewConf();
  sonavi_conference_param_t q = Param(second.events);
  q.room_service_id = "another-service";  // the room is addressed within my own service anyway
  EXPECT_EQ(2, sonavi_conference_join(second.conf, "token", &q));
  EXPECT_EQ(1, sonavi_test_log_count("conference(me@svc -> room-1@svc) already exists. preventing join"));
  EXPECT_TRUE(WaitFor([&] { return server_->seen().size() == before + 1; }, 15000)) << "one join request";
}

TEST_F(ConferenceTest, TheJoinRequestNamesMyServiceAndTheRoomAndHidesTheCredential) {
  ServerUrl(server_->url("joingcall"));
  const size_t before = server_->seen().size();
  Joined j = NewConf();
  sonavi_conference_param_t p = Param(j.events);
  p.type = SONAVI_CONF_ROOM_SUBGROUP;
  p.my_country_code = "jp";
  ASSERT_EQ(0, sonavi_conference_join(j.conf, "access-token-SECRET", &p));
  ASSERT_TRUE(WaitFor([&] { return Engine(j.conf) != nullptr; }, 15000));
  DrainConf(j.conf);
  const auto seen = server_->seen();
  ASSERT_EQ(before + 1, seen.size());
  EXPECT_EQ("POST", seen.back().method);
  EXPECT_EQ("/joingcall/v2/gcall/svc/room-1/join", seen.back().path);
  EXPECT_EQ("Bearer access-token-SECRET", seen.back().header("Authorization"));
  EXPECT_EQ("\"S\"\n", Jq(seen.back().body, ".type"));
  EXPECT_EQ(0, sonavi_test_log_count("access-token-SECRET"));
  EXPECT_EQ(0, sonavi_test_log_count("joined-client-token"));
  EXPECT_EQ(1, sonavi_test_log_count("conference access-token:(19 chars)"));
  // The good answer's servers reach participation.
  const MrlCallReq r = LastReq(Engine(j.conf), "participate");
  ASSERT_EQ("participate", r.op);
  EXPECT_STREQ("room-1", r.conf.room_id);
  EXPECT_STREQ("svc", r.conf.room_svc_id);
  EXPECT_STREQ("127.0.0.1", r.conf.room_svr_hn);
  EXPECT_STREQ("kz-1", r.conf.room_svr_zone);
  EXPECT_STREQ("127.0.0.2", r.conf.mds_hn);
  EXPECT_EQ(9, r.conf.room_svr_port);
  EXPECT_EQ(1, r.conf.conf_type);
  EXPECT_EQ(0, r.conf.acc_net_unavail_cnt);
  EXPECT_EQ(MRL_CALL_ROLE_PARTICIPANT, mrl_call_get_role(Engine(j.conf)));
}

// ---- outcomes --------------------------------------------------------------------------

TEST_F(ConferenceTest, AFailedJoinDisconnectsByLocalWithItsReason) {
  struct Case {
    std::string url;
    bool refuse_participation;
    const char* event;
    bool participated;
  };
  const Case cases[] = {
      {server_->url("fail"), false, "16 remote=0 reason=1506 text=", false},
      {"https://127.0.0.1:" + std::to_string(ClosedPort()), false, "16 remote=0 reason=1509 text=", false},
      {server_->url("joinnokresto"), false, "16 remote=0 reason=1505 text=", false},
      {server_->url("joingcall"), true, "16 remote=0 reason=1103 text=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServerUrl(c.url);
    mrl_call_flow_reset();
    mrl_call_flow_refuse_param_take(c.refuse_participation);
    Joined j = NewConf();
    sonavi_conference_param_t p = Param(j.events);
    ASSERT_EQ(0, sonavi_conference_join_with_api_key(j.conf, "api-key", &p));
    EXPECT_EQ(c.event, j.events->Wait("16"));
    EXPECT_FALSE(sonavi_comm_is_registered("me", "svc", "room-1", "svc"));
    const auto reqs = mrl_call_flow_reqs();
    EXPECT_EQ(c.participated, !reqs.empty() && (reqs.back().op == "participate" || reqs.back().refused));
    mrl_call_flow_refuse_param_take(false);
    if (c.participated) ReleaseShares(reqs.back().call);
    EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000))
        << "the join's extra reference was given back";
    EXPECT_EQ(1u, j.events->Take().size());
  }
}

TEST_F(ConferenceTest, ARefusedJoinRequestDisconnectsWithAnInternalError) {
  sonavi_env_release();  // no SDK task queue: the REST client refuses
  Joined j = NewConf();
  sonavi_conference_param_t p = Param(j.events);
  EXPECT_EQ(0, sonavi_conference_join_with_api_key(j.conf, "api-key", &p));
  EXPECT_EQ("16 remote=0 reason=1103 text=", j.events->Wait("16"));
  EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000));
  EXPECT_EQ(1, sonavi_env_initialize(&init_));
}

TEST_F(ConferenceTest, ALeaveBeforeTheAnswerDisconnectsAndTheLateAnswerIsDropped) {
  ServerUrl(server_->url("slowjoin"));
  Joined j = NewConf();
  sonavi_conference_param_t p = Param(j.events);
  ASSERT_EQ(0, sonavi_conference_join_with_api_key(j.conf, "api-key", &p));
  EXPECT_EQ(1, sonavi_conference_leave(j.conf, SONAVI_END_REASON_USER_ERROR_BY_LOCAL));
  EXPECT_EQ("16 remote=0 reason=1105 text=", j.events->Wait("16"));
  EXPECT_TRUE(WaitFor([] { return sonavi_test_log_count("Already disconnected conference[") == 1; }, 15000));
  Drain();
  EXPECT_EQ(nullptr, Engine(j.conf));
  // A leave after the disconnection fires nothing.
  EXPECT_EQ(1, sonavi_conference_leave(j.conf, SONAVI_END_REASON_NORMAL));
  Drain();
  EXPECT_EQ(1u, j.events->Take().size()) << "DISCONNECTED once, nothing after it";
}

TEST_F(ConferenceTest, ALeaveWithoutAJoinIsRefused) {
  Joined j = NewConf();
  EXPECT_EQ(0, sonavi_conference_leave(j.conf, SONAVI_END_REASON_NORMAL));
  EXPECT_EQ(1, sonavi_test_log_count("conf instance is empty"));
}

// ---- the engine's release ----------------------------------------------------------------

TEST_F(ConferenceTest, ALeaveAsksTheEngineAndItsReleaseBecomesDisconnected) {
  struct Case {
    const char* name;
    int32_t reason;
    int32_t rel_code;
    const char* log_line;
    const char* event;
  };
  const Case cases[] = {
      {"normal", SONAVI_END_REASON_NORMAL, QUARN_REL_CODE_NORMAL, nullptr, "16 remote=0 reason=1001 text="},
      {"no answer has no release code", SONAVI_END_REASON_NOANSWER, 0,
       "NOANSWER can not be a reason when kit disconnect", "16 remote=0 reason=1103 text="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    Joined j = Participating();
    mrl_call_t* ec = Engine(j.conf);
    ASSERT_NE(nullptr, ec);
    // The engine call may go with its release; the case reads its requests after.
    ASSERT_TRUE(osm_obj_retain(ec, "test", __FILE__, __LINE__));
    ASSERT_EQ(1, sonavi_conference_leave(j.conf, c.reason));
    EXPECT_EQ(c.event, j.events->Wait("16"));
    EXPECT_EQ(c.rel_code, LastReq(ec, "disconnect").rel_code);
    osm_obj_release(ec, "test", __FILE__, __LINE__);
    if (c.log_line) {
      EXPECT_EQ(1, sonavi_test_log_count(c.log_line));
    }
    EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000));
  }
}

TEST_F(ConferenceTest, TheEnginesReleaseSaysWhoEndedAndHonoursTheBadNetwork) {
  struct Case {
    const char* name;
    const char* releaser;
    int32_t rel_code;
    bool bad_network;
    const char* event;
  };
  const Case cases[] = {
      {"my own release", "participant", QUARN_REL_CODE_NORMAL, false, "16 remote=0 reason=1001 text=bye"},
      {"the server's release", "server", QUARN_REL_CODE_NORMAL, false, "16 remote=1 reason=1001 text=bye"},
      {"session fail on a bad network", "server", QUARN_REL_CODE_SESSION_FAIL, true, "16 remote=1 reason=1306 text=bye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Joined j = Participating();
    mrl_call_t* ec = Engine(j.conf);
    ASSERT_NE(nullptr, ec);
    if (c.bad_network) OnCbq([&] { j.conf->bad_network = 1; });
    mrl_call_flow_release(ec, c.rel_code, c.releaser, "", "bye");
    EXPECT_EQ(c.event, j.events->Wait("16"));
    DrainConf(j.conf);
    EXPECT_EQ(nullptr, Engine(j.conf));
    EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000));
  }
}

TEST_F(ConferenceTest, TheEstablishedPathMarksTheConferenceConnected) {
  Joined j = Participating();
  mrl_call_t* ec = Engine(j.conf);
  ASSERT_NE(nullptr, ec);
  EXPECT_EQ(0, j.conf->comm.connected);
  OnCbq([&] {
    mrl_call_evt_data_t evt{};
    evt.call = ec;
    evt.evt = MRL_CALL_EVT_PATH_ESTABLISHED;
    evt.user_data = j.conf;
    sonavi_conf::_cb_event(&evt);
  });
  EXPECT_EQ(1, j.conf->comm.connected);
}

// ---- records ------------------------------------------------------------------------------

TEST_F(ConferenceTest, TheRecordsTextListsEveryFieldAndIsCutWhereRoomEnds) {
  CallEvents events;
  sonavi_conference_param_t p = Param(&events);
  p.vid_param.rx_handler = nullptr;
  p.scrn_shr_param.rx_handler = nullptr;
  p.arg = reinterpret_cast<void*>(0x10);
  p.handler = nullptr;
  const std::string want =
      "[my_id=me][my_service_id=svc][my_country_code=(null)][room_id=room-1][room_service_id=svc-room]"
      "[user_conf_data=(nil)][type=0][start_with_video=1][disable_auto_disconn_on_bad_net=0][fs_list=(nil)]"
      "[arg=0x10][handler=(nil)]"
      "\n[vid_param][tx_capa][max_fps=3][max_res=2][prefer_hw_codec=0][rx_prefer_video_hw_codec=0]"
      "[user_ptr=(nil)][rx_handler=(nil)]"
      "\n[scrn_shr_param][tx_capa][max_fps=2][max_res=3][prefer_hw_codec=0][user_ptr=(nil)][rx_handler=(nil)]"
      "\n[comm_param][aud_tx_no_src_sec=5][vid_tx_no_src_sec=0][max_tx_link_bw_kbps=0][max_rx_link_bw_kbps=0]"
      "[aud_tx_ns_type=0]";
  char buf[2048];
  EXPECT_EQ(want.size(), sonavi_conference_param_to_str(&p, buf, sizeof(buf)));
  EXPECT_EQ(want, buf);
  std::vector<char> small(want.size());  // one character short
  const size_t n = sonavi_conference_param_to_str(&p, small.data(), small.size());
  EXPECT_EQ(want.size() - 1, n);
  EXPECT_EQ(want.substr(0, n), std::string(small.data()));
  EXPECT_EQ(0u, sonavi_conference_param_to_str(&p, buf, 0));
}

TEST_F(ConferenceTest, TheEnginesConferenceRecordComesFromTheAnswer) {
  struct Case {
    const char* name;
    const char* data;
    bool ok;
    const char* line;
    int32_t type, want_type;
  };
  const Case cases[] = {
      {"whole", R"({"dorakAddress":"d","krestoAddress":"k","krestoZone":"z","krestoUdpPort":77})", true, nullptr, 1, 1},
      {"no port", R"({"dorakAddress":"d","krestoAddress":"k","krestoZone":"z"})", true, nullptr, 0, 0},
      {"unknown type", R"({"dorakAddress":"d","krestoAddress":"k","krestoZone":"z"})", true,
       "not supported conference room type (7)", 7, 0},
      {"no dorak", R"({"krestoAddress":"k","krestoZone":"z"})", false, "Failed to read dorakAddress", 0, 0},
      {"kresto not a text", R"({"dorakAddress":"d","krestoAddress":5,"krestoZone":"z"})", false,
       "Failed to read krestoAddress", 0, 0},
      {"no zone", R"({"dorakAddress":"d","krestoAddress":"k"})", false, "Failed to read krestoZone", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    osm_json_t* data = osm_json_create_from_str(nullptr, c.data, strlen(c.data));
    ASSERT_NE(nullptr, data);
    mrl_conf_param_t cp{};
    EXPECT_EQ(c.ok, _make_confernece_param(&cp, "room", "svc", c.type, data, 1));
    osm_json_release(data);
    EXPECT_STREQ("room", cp.room_id);
    EXPECT_STREQ("svc", cp.room_svc_id);
    if (c.line) {
      EXPECT_EQ(1, sonavi_test_log_count(c.line));
    }
    if (!c.ok) continue;
    EXPECT_STREQ("d", cp.mds_hn);
    EXPECT_STREQ("k", cp.room_svr_hn);
    EXPECT_STREQ("z", cp.room_svr_zone);
    EXPECT_EQ(std::string(c.name) == "whole" ? 77 : 0, cp.room_svr_port);
    EXPECT_EQ(c.want_type, cp.conf_type);
    EXPECT_EQ(1, cp.acc_net_unavail_cnt);
  }
  // Room ids too long for the engine's record are left out.
  const std::string long_room(128, 'r');
  mrl_conf_param_t cp{};
  EXPECT_FALSE(_make_confernece_param(&cp, long_room.c_str(), "svc", 0, nullptr, 0));
  EXPECT_STREQ("", cp.room_id);
}

// ---- repeated joins ---------------------------------------------------------------------------

TEST_F(ConferenceTest, RepeatedJoinsLeaveNothingBehindAndLogNoCredential) {
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    {
      ServerUrl(server_->url("slowjoin"));
      Joined early = NewConf();
      sonavi_conference_param_t p = Param(early.events);
      ASSERT_EQ(0, sonavi_conference_join(early.conf, "access-token-SECRET", &p));
      ASSERT_EQ(1, sonavi_conference_leave(early.conf, SONAVI_END_REASON_NORMAL));
      EXPECT_EQ("16 remote=0 reason=1001 text=", early.events->Wait("16"));
    }
    {
      Joined j = Participating();
      ASSERT_EQ(1, sonavi_conference_leave(j.conf, SONAVI_END_REASON_NORMAL));
      EXPECT_EQ("16 remote=0 reason=1001 text=", j.events->Wait("16"));
    }
    Drain();
  }
  EXPECT_EQ(0, sonavi_test_log_count("access-token-SECRET"));
  EXPECT_EQ(0, sonavi_test_log_count("api-key-SECRET"));
}

}  // namespace

// ---- a conference end to end -------------------------------------------------------------

// The peers' answer to sharing my hold status, as the engine would send it.
extern "C" {
bool __wrap_sonavi_comm_share_hold(sonavi_comm_t* comm, uint8_t, osm_ostr_t*, void* user, sonavi_result_cb cb) {
  sonavi_comm_fire_result_async(comm, 1, "shared", user, cb);
  return true;
}
bool __wrap_sonavi_comm_share_unhold(sonavi_comm_t* comm, void* user, sonavi_result_cb cb) {
  sonavi_comm_fire_result_async(comm, 1, "shared", user, cb);
  return true;
}
}

namespace {

// Answers of result callbacks as "<tag>=<success>".
struct E2eAnswers {
  std::mutex mu;
  std::vector<std::string> got;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    got.push_back(s);
  }
  bool Has(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(got.begin(), got.end(), s) != got.end();
  }
};
E2eAnswers g_answers;

void OnResult(void* tag, int32_t success) {
  g_answers.Add(std::string(static_cast<const char*>(tag)) + "=" + std::to_string(success));
}
void OnSubgrp(void*, sonavi_subgrp_info_t*, const char* name, bool success, int32_t) {
  g_answers.Add(std::string("subscribe ") + (name ? name : "") + "=" + std::to_string(success ? 1 : 0));
}
void OnVideo(void*, const char* uid, const char* sid, const char* subgrp, bool result, const char*) {
  g_answers.Add(std::string("video ") + uid + "@" + sid + " " + (subgrp ? subgrp : "-") + "=" +
                std::to_string(result ? 1 : 0));
}

}  // namespace

TEST_F(ConferenceTest, AConferenceRunsEndToEnd) {
  Joined j = Participating([](sonavi_conference_param_t* p) { p->type = SONAVI_CONF_ROOM_SUBGROUP; });
  mrl_call_t* ec = Engine(j.conf);
  ASSERT_NE(nullptr, ec);
  mrl_call_flow_set_state(ec, MRL_CALL_STATE_COMM);
  EXPECT_EQ("9", j.events->Wait("9"));
  OnCbq([&] {
    mrl_call_evt_data_t evt{ec, MRL_CALL_EVT_PATH_ESTABLISHED, nullptr, j.conf};
    sonavi_conf::_cb_event(&evt);
  });
  // The room's members: one in the sub-group "g1", one in the room only.
  mrl_conf_participants_update_t u{osm_array_create(nullptr), osm_array_create(nullptr), 3};
  for (const char* who : {"amy", "bob"}) {
    osm_ostr_t* uid = osm_ostr_create_with_str(nullptr, who);
    osm_ostr_t* sid = osm_ostr_create_with_str(nullptr, "svc");
    mrl_call_conf_parti_info_t* m = _mrl_call_conf_parti_info_create(nullptr, uid, sid);
    osm_ostr_release(uid);
    osm_ostr_release(sid);
    m->avail_media = 3;
    if (std::string(who) == "amy") {
      snprintf(m->chan_names[0], 16, "%s", "g1");
      m->chan_cnt = 1;
    }
    osm_array_obj_add(u.connected, m);
    _mrl_call_conf_parti_info_release(m);
  }
  // Through the engine's delivery: the payload is copied into the event,
  // whose release lets go of both lists.
  _mrl_call_event_release_event(
      ec, MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE, &u, sizeof(u),
      [](void* data) {
        auto* p = static_cast<mrl_conf_participants_update_t*>(data);
        osm_array_release(p->connected);
        osm_array_release(p->disconnected);
      },
      __LINE__);
  EXPECT_EQ("10", j.events->Wait("10"));
  // The sub-group, its subscription and its member.
  ASSERT_TRUE(sonavi_conference_subscribe_subgrp(j.conf, "g1", SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, true, nullptr,
                                                 OnSubgrp));
  ASSERT_TRUE(WaitFor([] { return !mrl_call_standin_chan_reqs().empty(); }, 15000));
  EXPECT_EQ(1, mrl_call_standin_complete_chan_reqs(MRL_RESULT_OK, 0));
  ASSERT_TRUE(WaitFor([] { return g_answers.Has("subscribe g1=1"); }, 15000));
  EXPECT_TRUE(mrl_call_standin_chan_participants(ec, "g1", {{"amy", "svc"}}, {}));
  EXPECT_EQ("12", j.events->Wait("12"));
  // Hold and unhold: the call-control doubles build no media sets, so the
  // hold finds no stream to pause and answers failure, and the unhold of a
  // conference not on hold answers failure too.
  ASSERT_TRUE(sonavi_conference_hold(j.conf, "busy", const_cast<char*>("hold"), OnResult));
  ASSERT_TRUE(WaitFor([] { return g_answers.Has("hold=0"); }, 15000));
  EXPECT_NE(std::string::npos, sonavi_test_log_lines().find("failed to pause streams for hold"));
  ASSERT_TRUE(sonavi_conference_unhold(j.conf, const_cast<char*>("unhold"), OnResult));
  ASSERT_TRUE(WaitFor([] { return g_answers.Has("unhold=0"); }, 15000));
  EXPECT_NE(std::string::npos, sonavi_test_log_lines().find("comm is not on hold"));
  // A peer's video through the sub-group.
  mrl_call_standin_strm_reqs_reset();
  ASSERT_TRUE(sonavi_conference_req_video_data(j.conf, "amy", "svc", "g1", 1, 3, nullptr, OnVideo));
  ASSERT_TRUE(WaitFor([] { return !mrl_call_standin_strm_reqs().empty(); }, 15000));
  EXPECT_EQ(1, mrl_call_standin_complete_strm_reqs(MRL_RESULT_OK, nullptr));
  ASSERT_TRUE(WaitFor([] { return g_answers.Has("video amy@svc g1=1"); }, 15000));
  // Short data both ways.
  mrl_call_standin_app_data_reset();
  const sonavi_short_data_target_t to[] = {{"bob", "svc"}};
  ASSERT_TRUE(sonavi_conference_send_short_data_to_peer(j.conf, to, 1, "note", "hi", 2, const_cast<char*>("sd"),
                                                        OnResult));
  ASSERT_EQ(1u, mrl_call_standin_app_data_sent().size());
  EXPECT_EQ(1, mrl_call_standin_complete_app_data(MRL_RESULT_OK));
  ASSERT_TRUE(WaitFor([] { return g_answers.Has("sd=1"); }, 15000));
  mrl_call_rx_app_data_t in{"note", reinterpret_cast<const uint8_t*>("yo"), 2, "bob", "svc"};
  OnCbq([&] { EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(ec, nullptr, &in, nullptr)); });
  EXPECT_EQ("19 bob@svc note:yo", j.events->Wait("19"));
  // Leave: the engine's release, then DISCONNECTED.
  ASSERT_EQ(1, sonavi_conference_leave(j.conf, SONAVI_END_REASON_NORMAL));
  EXPECT_EQ("16 remote=0 reason=1001 text=", j.events->Wait("16"));
  DrainConf(j.conf);
  // The events in the Parts' order.
  std::vector<std::string> order;
  {
    std::lock_guard<std::mutex> g(j.events->mu);
    for (const std::string& s : j.events->got) {
      const std::string type = s.substr(0, s.find(' '));
      if (type == "9" || type == "10" || type == "12" || type == "16" || type == "19") {
        if (order.empty() || order.back() != type) order.push_back(type);
      }
    }
  }
  EXPECT_EQ((std::vector<std::string>{"9", "10", "12", "19", "16"}), order);
  EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(j.conf) == 1; }, 15000));
}
