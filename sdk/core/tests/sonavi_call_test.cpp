// The 1:1 call over the real engine manager, the REST client against the
// Python HTTPS test server and the call's public functions over the double
// of the work below them: making (records,
// registration, the acquire request checked with jq, REST failures, an end
// before the answer, a refused request), the engine's states and events
// becoming the application's events, end reasons, verifying pushes made
// with Python's json and base64, responder preparation on both sides, the
// call operations, and repeated calls that leave nothing behind and log no
// credential.
#include "sdk/core/sonavi_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "sdk/core/sonavi_comm_mevent.h"
#include "sdk/core/sonavi_peer_info.h"
#include "sdk/core/tests/sonavi_call_fixture.h"
#include "runtime/osm_obj.h"

namespace {

// Drives 1:1 calls through the public call functions and compares what the application would see.
// A test gets a call from New, Initiated or Verified, pushes the engine side forward with State or
// a released engine event, and reads the handler's record, where an entry starts with the event's
// type number. Wait looks for a prefix and leaves the list as it is, while Take empties it.
// Requests to the engine are read back from the double, REST requests from the test server shared
// by the suite. Work runs on queues, so a test waits or drains before it reads call fields, and
// TearDown ends and releases what New handed out.
class CallTest : public CallFixture {};

// ---- making ---------------------------------------------------------------

TEST_F(CallTest, MakeRefusesRecordsItCannotUse) {
  // The two lengths sit on either side of the limit: 255 characters are taken, 256 refused. The
  // records hold plain pointers into these strings, so they are declared outside the loop and
  // outlive the registration check at its end.
  const std::string id255(255, 'm');
  const std::string id256(256, 'm');
  struct Case {
    const char* name;
    std::function<void(sonavi_call_param_t*)> change;
    int32_t code;
    const char* line;
  };
  // A case spoils one value of a record that Param made valid, so a refusal can be traced to that
  // value. The last case is accepted and shows that the limit itself passes; its log line is the
  // one written for a usable record.
  const Case cases[] = {
      {"not initialised", [](sonavi_call_param_t* p) { p->init_marker = 0; }, 1,
       "Use call param without \"sonavi_call_param_init()\""},
      {"fs_list unset", [](sonavi_call_param_t* p) { p->fs_list = reinterpret_cast<sonavi_fs_list_t*>(-1); }, 1,
       "call param contains uninitialized value"},
      {"no handler", [](sonavi_call_param_t* p) { p->handler = nullptr; }, 1, "NONNULL value contains NULL"},
      {"video capability unset", [](sonavi_call_param_t* p) { p->vid_rx_cap.fps = UINT32_MAX; }, 1,
       "sub-struct:call_video_param contains uninitialized value"},
      {"screen user unset", [](sonavi_call_param_t* p) { p->scr_rx_user_ptr = reinterpret_cast<void*>(-1); }, 1,
       "sub-struct:call_scrn_shr_param contains uninitialized value"},
      {"comm value unset", [](sonavi_call_param_t* p) { p->comm.aud_tx_ns_type = -1; }, 1,
       "sub-struct:comm_param contains uninitialized value"},
      {"256-character id", [&](sonavi_call_param_t* p) { p->my_id = id256.c_str(); }, 1,
       "identity does not fit: my_id is 256 characters long"},
      {"16-character country code", [](sonavi_call_param_t* p) { p->peer_country_code = "abcdefghijklmnop"; }, 1,
       "identity does not fit: peer_country_code is 16 characters long"},
      {"255-character id", [&](sonavi_call_param_t* p) { p->my_id = id255.c_str(); }, 0, "call_param:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count below expects exactly one matching line, and several cases share a phrase such as
    // "contains uninitialized value", so lines of an earlier case must not be left in the log.
    sonavi_test_log_clear();
    Made m = New();
    sonavi_call_param_t p = Param(m.events);
    c.change(&p);
    EXPECT_EQ(c.code, sonavi_call_make_with_api_key(m.call, "api-key", &p));
    EXPECT_EQ(1, sonavi_test_log_count(c.line));
    EXPECT_EQ(c.code == 0, m.call->comm.in_use != 0);
    // The lookup uses p.my_id rather than "me" because two cases replace the id. A refused record
    // must leave no entry for the pair, or a later make for the same pair would get code 2.
    EXPECT_EQ(c.code == 0, sonavi_comm_is_registered(p.my_id, "svc", "you", "svc2"));
  }
}

TEST_F(CallTest, AnObjectMakesOnceAndAPairHasOneCallUntilItsDisconnection) {
  Made a = Initiated();
  sonavi_call_param_t p = Param(a.events);
  // The object is judged before the pair: this second make also names a registered pair, yet the
  // code is 6, not 2. The single "already exists" line counted below therefore comes from b alone.
  EXPECT_EQ(6, sonavi_call_make_with_api_key(a.call, "api-key", &p));
  Made b = New();
  p = Param(b.events);
  EXPECT_EQ(2, sonavi_call_make_with_api_key(b.call, "api-key", &p));
  EXPECT_EQ(1, sonavi_test_log_count("call(me@svc -> you@svc2) already exists. preventing make call"));
  EXPECT_FALSE(b.call->comm.in_use);

  ASSERT_TRUE(sonavi_call_end(a.call, SONAVI_END_REASON_NORMAL));
  // sonavi_call_end only starts the ending. The pair counts as free from the disconnection on, so
  // the make for c has to come after this event.
  EXPECT_NE("", a.events->Wait("16 "));
  Made c = New();
  p = Param(c.events);
  EXPECT_EQ(0, sonavi_call_make_with_api_key(c.call, "api-key", &p)) << "the pair is free again";
}

TEST_F(CallTest, AcquiredCallIsInitiatedAndConnects) {
  sonavi_call_init_data_t own{1, "hi"};
  Made m = New();
  sonavi_call_param_t p = Param(m.events);
  p.init_data = &own;
  ASSERT_EQ(0, sonavi_call_make(m.call, "access-token", &p));
  // The make returns before the REST answer is in. The engine call appears once the acquire has
  // been answered, so its pointer may be read only after this wait.
  ASSERT_TRUE(WaitFor([&] { return Engine(m.call) != nullptr; }, 15000));
  Drain(m.call);
  mrl_call_t* ec = Engine(m.call);

  // The acquire: the peer's ids in the path (v2 with an access token), the
  // application's text in the body.
  const std::vector<SonaviBraskSeen> seen = server_->seen();
  // The index below is the size minus one, which would wrap around on an empty list. The newest
  // entry is taken because the server is shared by the tests of the suite and may hold requests of
  // earlier ones.
  ASSERT_FALSE(seen.empty());
  const size_t last = seen.size() - 1;
  EXPECT_EQ("/acquire/v2/call/acquire/svc2/you", seen[last].path);
  EXPECT_EQ("true\n", sonavi_test_run("jq -e '.stid == \"stid-1\"' " + server_->body_file(last).string()));

  // The initiate: the target from the answer and the own init data.
  const MrlCallReq init = LastReq(ec, "initiate");
  EXPECT_EQ("you", init.peer_userid);
  // Param leaves both country codes null, so "jp" did not come from the application's record.
  EXPECT_EQ("jp", init.peer_zone);
  EXPECT_EQ("svc2", init.peer_svc_id);
  EXPECT_EQ("true\n", Jq(init.xchg, ".srps == true and .usrm == \"hi\""));
  EXPECT_EQ(MRL_CALL_ROLE_INITIATOR, mrl_call_get_role(ec));

  State(m.call, MRL_CALL_STATE_I_CONNECTED);
  EXPECT_EQ("0", m.events->Wait("0"));

  // COMM with H.264, audio, video and data, and the peer's init data.
  mrl_call_flow_set_negoed_media(ec, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO | MRL_MEDIA_DATA);
  // The state record with H.264 negotiated (which no offer/answer of this
  // test settles on) is handed to the call's state callback as the engine
  // hands it, after the engine call entered COMM.
  osm_workqueue_sync(
      _mrl_call_get_wq(ec), [](void* c) { static_cast<mrl_call_t*>(c)->state = MRL_CALL_STATE_COMM; }, ec);
  // The state record points into this string instead of owning a copy. OnCbq waits until its
  // function has run, so the string and the captured references stay valid for as long as they are
  // used there.
  const std::string xchg = R"({"srps":false,"usrm":"peer-hi"})";
  OnCbq([&] {
    mrl_call_cst_t cst{};
    cst.call = ec;
    cst.state = MRL_CALL_STATE_COMM;
    cst.user_data = m.call;
    cst.u.comm.avc_negoed = 1;
    cst.u.comm.xchg_data = reinterpret_cast<uint8_t*>(const_cast<char*>(xchg.data()));
    cst.u.comm.xchg_data_len = xchg.size();
    _cb_call_state(&cst);
  });
  // Audio counts 1 and video 2, which gives media=3; the data session is told in its own field and
  // does not add to that number. prep is 0 although the own init data offers preparation, because
  // the peer's "srps" is false.
  EXPECT_EQ("2 media=3 hw=1 data=1 prep=0 msg=peer-hi", m.events->Wait("2"));
  // The peer's record is looked up on the engine callback queue, where the state callback above
  // ran as well. A failed ASSERT in here leaves the lambda, not the test.
  OnCbq([&] {
    sonavi_peer_info_t* peer = sonavi_comm_get_peer(&m.call->comm, "you", "svc2");
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(1, sonavi_peer_info_get_data_sess_support(peer));
  });

  // The end posts the engine call's statistics.
  const size_t before = server_->seen().size();
  ASSERT_TRUE(sonavi_call_end(m.call, SONAVI_END_REASON_NORMAL));
  EXPECT_EQ("16 remote=0 reason=1001 text=", m.events->Wait("16"));
  ASSERT_TRUE(WaitFor([&] { return server_->seen().size() > before; }, 15000));
  const size_t stat = server_->seen().size() - 1;
  EXPECT_EQ("/acquire/log", server_->seen()[stat].path);
  EXPECT_EQ("true\n", sonavi_test_run("jq -e '.ci | length == 36' " + server_->body_file(stat).string()));
}

TEST_F(CallTest, RestFailuresDisconnectWithTheirEndReason) {
  struct Case {
    std::string url;
    const char* event;
  };
  // ClosedPort lets the system choose a free port, reads its number and closes the socket again,
  // so the first address refuses the connection. The other two reach the server and differ in what
  // it answers.
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(ClosedPort()), "16 remote=0 reason=1509 text="},
      {server_->url("fail"), "16 remote=0 reason=1506 text="},
      {server_->url("json"), "16 remote=0 reason=1505 text="},  // 200 without a status
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServerUrl(c.url);
    Made m = New();
    sonavi_call_param_t p = Param(m.events);
    // The make itself succeeds, because the request is answered later. The application learns of
    // the REST failure through the DISCONNECTED event and not through this return value.
    ASSERT_EQ(0, sonavi_call_make_with_api_key(m.call, "api-key", &p));
    EXPECT_EQ(c.event, m.events->Wait("16"));
    EXPECT_FALSE(sonavi_comm_is_registered("me", "svc", "you", "svc2"));
    // The extra reference is given back around the disconnection and not necessarily before the
    // event is recorded, so the count is polled. A count of 1 is the reference from
    // sonavi_call_create, which TearDown releases.
    EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(m.call) == 1; }))
        << "without an engine call the disconnection gave the extra reference back";
  }
}

TEST_F(CallTest, AnEndBeforeTheAnswerDisconnectsAndTheLateAnswerIsOnlyLogged) {
  ServerUrl(server_->url("slowacquire"));
  Made m = New();
  sonavi_call_param_t p = Param(m.events);
  ASSERT_EQ(0, sonavi_call_make_with_api_key(m.call, "api-key", &p));
  // The slow answer keeps the acquire open, so this end meets a call that has no engine call yet
  // and has to disconnect it without one.
  ASSERT_TRUE(sonavi_call_end(m.call, SONAVI_END_REASON_BUSY));
  EXPECT_EQ("16 remote=0 reason=1202 text=", m.events->Wait("16"));
  // This log line marks the arrival of the late answer. Without waiting for it, the two checks
  // below could pass simply because the answer had not come yet.
  EXPECT_TRUE(WaitFor([] { return sonavi_test_log_count("Already disconnected call[") == 1; }, 15000));
  Drain();
  EXPECT_EQ(nullptr, Engine(m.call));
  EXPECT_EQ(1u, m.events->Take().size()) << "DISCONNECTED once, nothing after it";
}

TEST_F(CallTest, ARefusedAcquireDisconnectsWithAnInternalError) {
  sonavi_env_release();  // no SDK task queue: the REST client refuses
  Made m = New();
  sonavi_call_param_t p = Param(m.events);
  // Even a request the REST client turns down at once is reported by the event: the make returns 0
  // and the call then disconnects with 1103.
  EXPECT_EQ(0, sonavi_call_make_with_api_key(m.call, "api-key", &p));
  EXPECT_EQ("16 remote=0 reason=1103 text=", m.events->Wait("16"));
  // Builds the environment again from the record SetUp filled, so that TearDown and its
  // sonavi_deinit meet the state SetUp left.
  EXPECT_EQ(1, sonavi_env_initialize(&init_));
}

// ---- ending -----------------------------------------------------------------

TEST_F(CallTest, EndReasonsFollowTheEngineState) {
  struct Case {
    const char* name;
    bool callee;
    int32_t state;
    int32_t reason;
    int32_t rel_code;
    const char* phrase;
    const char* event;
  };
  // The reason asked for is fitted to the state of the call. 1001 from a caller whose call still
  // rings becomes 1201 with a cancel code, from a callee who has not answered it becomes 1002 with
  // a reject code, and 1201 once the call is in communication becomes 1001. 1101 keeps its number
  // and adds a phrase for the peer.
  const Case cases[] = {
      {"normal while ringing out", false, MRL_CALL_STATE_I_CONNECTED, 1001, QUARN_REL_CODE_CANCEL, "(none)",
       "16 remote=0 reason=1201 text="},
      {"normal before answering", true, MRL_CALL_STATE_R_NEW_COMM, 1001, QUARN_REL_CODE_REJECT, "(none)",
       "16 remote=0 reason=1002 text="},
      {"cancel in communication", false, MRL_CALL_STATE_COMM, 1201, QUARN_REL_CODE_NORMAL, "(none)",
       "16 remote=0 reason=1001 text="},
      {"no audio source", false, MRL_CALL_STATE_COMM, 1101, QUARN_REL_CODE_NO_MEDIA_SRC, "audio-tx-nosrc",
       "16 remote=0 reason=1101 text="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made m = c.callee ? Verified() : Initiated();
    mrl_call_t* ec = Engine(m.call);
    ASSERT_NE(nullptr, ec);
    // The engine call may go with its release; the case reads its requests after.
    ASSERT_TRUE(osm_obj_retain(ec, "test", __FILE__, __LINE__));
    State(m.call, c.state);
    ASSERT_TRUE(sonavi_call_end(m.call, c.reason));
    // Besides checking the event, this wait frees the pair for the next round: three of the cases
    // call from "me" to "you" again, and a make before the disconnection would be refused.
    EXPECT_EQ(c.event, m.events->Wait("16"));
    // The requests are matched by the engine call's address, and LastReq also runs through its
    // work queue, so this has to come before the test gives up its own reference.
    const MrlCallReq d = LastReq(ec, "disconnect");
    osm_obj_release(ec, "test", __FILE__, __LINE__);
    EXPECT_EQ(c.rel_code, d.rel_code);
    EXPECT_EQ(c.phrase, d.phrase);
    EXPECT_EQ("(none)", d.user_rel_code);
  }
}

TEST_F(CallTest, AReleaseIsLocalOnlyWhenTheReleaserIsTheOwnRole) {
  struct Case {
    const char* releaser;
    const char* event;
  };
  // Initiated makes the own side the initiator, so the releaser "initiator" gives remote=0. An
  // empty releaser matches no role and counts as the peer's release, like "responder".
  const Case cases[] = {
      {"initiator", "16 remote=0 reason=1001 text=bye"},
      {"responder", "16 remote=1 reason=1001 text=bye"},
      {"", "16 remote=1 reason=1001 text=bye"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.releaser);
    Made m = Initiated();
    State(m.call, MRL_CALL_STATE_COMM);
    // The release comes from the engine side with no sonavi_call_end before it, so the event's
    // reason and text are taken from the release itself.
    mrl_call_flow_release(Engine(m.call), QUARN_REL_CODE_NORMAL, c.releaser, nullptr, "bye");
    EXPECT_EQ(c.event, m.events->Wait("16"));
  }
}

// ---- verifying ---------------------------------------------------------------------

TEST_F(CallTest, VerifyRespondsWithTheSidOfThePush) {
  struct Case {
    const char* call_type;
    const char* from;
    int32_t media_type;
  };
  // Each push names a caller service of its own. The three calls live side by side until TearDown,
  // and with one common caller the second verify would meet a registered pair. A "v" push gives
  // media type 3 just like "AV"; only "a" gives 1.
  const Case cases[] = {{"AV", "svc-a", 3}, {"v", "svc-b", 3}, {"a", "svc-c", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call_type);
    Made m = New();
    // VerifyParam keeps the Base64 text in the fixture's push_ and the record points to it, so a
    // record is good only until the next VerifyParam.
    const sonavi_call_verify_param_t v = VerifyParam(m.events, Push(std::string(c.call_type) + "/" + c.from));
    ASSERT_EQ(0, sonavi_call_verify(m.call, &v));
    EXPECT_EQ(c.media_type, m.call->comm.media_type);
    // The own identity comes first in the key. Here the callee is the own side, so the pair reads
    // "you" to "me", the reverse of a made call's.
    EXPECT_TRUE(sonavi_comm_is_registered("you", "svc2", "me", c.from));
    const MrlCallReq r = LastReq(Engine(m.call), "respond");
    EXPECT_EQ("sid-77", r.comm_id);
    EXPECT_EQ("me", r.peer_userid);
    EXPECT_EQ("jp", r.peer_zone);
    EXPECT_EQ(c.from, r.peer_svc_id);
    EXPECT_EQ(MRL_CALL_ROLE_RESPONDER, mrl_call_get_role(Engine(m.call)));
  }
}

TEST_F(CallTest, VerifyRefusesPushesItCannotRead) {
  struct Case {
    const char* name;
    std::string push;
    int32_t code;
  };
  // A push whose text, JSON or caller fields cannot be used gives 3; a push that lacks just its
  // token gives 4. The "-<key>" pushes are the "AV" push with one key taken out, so the missing
  // key is the one difference.
  const Case cases[] = {
      {"no fromServiceId", Push("-fromServiceId"), 3},
      {"no fromZone", Push("-fromZone"), 3},
      {"no callType", Push("-callType"), 3},
      {"no sid", Push("-sid"), 3},
      {"not Base64", "!!!!", 3},
      {"a JSON array", Push("array"), 3},
      {"not JSON", Push("text"), 3},
      {"fromServiceId of 256 characters", Push("long-caller"), 3},
      {"no callToken", Push("-callToken"), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Made m = New();
    const sonavi_call_verify_param_t v = VerifyParam(m.events, c.push);
    EXPECT_EQ(c.code, sonavi_call_verify(m.call, &v));
    EXPECT_FALSE(m.call->comm.in_use);
    EXPECT_FALSE(sonavi_comm_is_registered("you", "svc2", "me", "svc2")) << "the map let go of it";
    EXPECT_EQ(nullptr, Engine(m.call));
  }
}

TEST_F(CallTest, AnEngineThatRefusesTheCallDisconnectsItWithAnInternalError) {
  struct Case {
    const char* op;
    bool callee;
  };
  for (const Case& c : {Case{"respond", true}, Case{"initiate", false}}) {
    SCOPED_TRACE(c.op);
    // Drops the requests of the round before, so that the last entry read below belongs to this
    // case.
    mrl_call_flow_reset();
    mrl_call_flow_refuse_param_take(true);
    Made m = New();
    if (c.callee) {
      const sonavi_call_verify_param_t v = VerifyParam(m.events, Push("AV"));
      // The push itself is readable, so the verify returns 0 although the engine refuses to
      // respond. As with a make, the refusal arrives as a DISCONNECTED event.
      EXPECT_EQ(0, sonavi_call_verify(m.call, &v));
    } else {
      sonavi_call_param_t p = Param(m.events);
      EXPECT_EQ(0, sonavi_call_make_with_api_key(m.call, "api-key", &p));
    }
    EXPECT_EQ("16 remote=0 reason=1103 text=", m.events->Wait("16"));
    // The log is not cleared between the two rounds. The count still holds because the operation's
    // name is part of the line.
    EXPECT_EQ(1, sonavi_test_log_count(std::string("Failed to ") + c.op + " call[peer:"));
    const auto reqs = mrl_call_flow_reqs();
    ASSERT_FALSE(reqs.empty());
    EXPECT_TRUE(reqs.back().refused);
    // Lifted before the engine call is let go and before the next round or TearDown uses the
    // double. The call pointer for the release is taken from the recorded request, which still
    // names the refused engine call.
    mrl_call_flow_refuse_param_take(false);
    ReleaseShares(reqs.back().call);
  }
}

// ---- responder preparation ----------------------------------------------------------

TEST_F(CallTest, ResponderPreparationPausesBothSidesUntilTheCalleeFinishes) {
  sonavi_call_init_data_t caller_data{1, "a"};
  Made caller = Initiated([&](sonavi_call_param_t* p) { p->init_data = &caller_data; });
  // Both ends live in this process as separate calls, registered as "me" to "you" and "you" to
  // "me". Nothing connects them: the test carries the caller's exchange data, the accept's
  // exchange data and the final message from one to the other by hand.
  Made callee = Verified();
  mrl_call_t* ca = Engine(caller.call);
  mrl_call_t* ce = Engine(callee.call);
  const std::string caller_xchg = LastReq(ca, "initiate").xchg;

  State(callee.call, MRL_CALL_STATE_R_NEW_COMM, &caller_xchg);
  // Wait compares prefixes, so "1" would also match types such as 16 or 19. It is enough here
  // because neither can have been recorded for this call yet.
  EXPECT_EQ("1 prep=1 msg=a", callee.events->Wait("1"));
  sonavi_call_init_data_t callee_data{1, "b"};
  ASSERT_TRUE(sonavi_call_accept(callee.call, 0, &callee_data));
  const MrlCallReq accept = LastReq(ce, "accept");
  EXPECT_EQ(3u, accept.media) << "(NOT 0) AND 3";
  EXPECT_EQ("true\n", Jq(accept.xchg, ".srps == true and .usrm == \"b\""));

  // Both reach COMM: each pauses its audio (reason 2) and video (reason 3)
  // send, which wait for their streams.
  State(caller.call, MRL_CALL_STATE_COMM, &accept.xchg);
  State(callee.call, MRL_CALL_STATE_COMM);
  // media, hw and data are 0 because this test sets no negotiated media. prep is 1 because the
  // exchange data of both sides carries "srps" as true.
  EXPECT_EQ("2 media=0 hw=0 data=0 prep=1 msg=b", caller.events->Wait("2"));
  EXPECT_EQ("2 media=0 hw=0 data=0 prep=1 msg=a", callee.events->Wait("2"));
  EXPECT_EQ(2, caller.call->comm.pended_aud_pause_reason);
  EXPECT_EQ(2, callee.call->comm.pended_aud_pause_reason);
  EXPECT_EQ(2, sonavi_test_log_count("sonavi_comm_pause_video_send() reason(INTERNAL)"));
  EXPECT_FALSE(sonavi_call_finish_preparation(caller.call)) << "only the responder finishes";
  EXPECT_EQ(1, sonavi_test_log_count("not valid state for sending call-prepared-msg. role=INITIATOR"));

  // The callee finishes: "{}" with its terminator goes to the caller.
  ASSERT_TRUE(sonavi_call_finish_preparation(callee.call));
  const auto sent = mrl_call_standin_app_data_sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(SONAVI_CALL_RSP_PREP_FIN_TYPE, sent[0].data_type);
  // The length of 3 matters: a string built from the literal alone would hold two bytes and differ
  // from the sent data, which includes the terminator.
  EXPECT_EQ(std::string("{}", 3), sent[0].data);
  EXPECT_EQ(1, mrl_call_standin_complete_app_data(0));
  EXPECT_EQ("3", callee.events->Wait("3"));

  // It arrives at the caller.
  mrl_call_rx_app_data_t req{SONAVI_CALL_RSP_PREP_FIN_TYPE, reinterpret_cast<const uint8_t*>("{}"), 3, "you", "svc2"};
  EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(ca, SONAVI_CALL_RSP_PREP_FIN_TYPE, &req, nullptr));
  EXPECT_EQ("3", caller.events->Wait("3"));
  // The handler records the event while the callback is still running, so Wait can return before
  // the code after the handler has resumed the sends. Draining lets that callback finish before
  // the fields are read.
  Drain();
  EXPECT_EQ(0, caller.call->comm.pended_aud_pause_reason) << "the audio send resumed";
  EXPECT_EQ(0, callee.call->comm.pended_aud_pause_reason);
  // One resume on each side, matching the two pauses counted above.
  EXPECT_EQ(2, sonavi_test_log_count("sonavi_comm_resume_video_send()"));
}

TEST_F(CallTest, AcceptingWithPreparationAgainstAPeerWithoutItPausesNothing) {
  Made callee = Verified();
  // The peer's "srps" is false, so preparation stays off even though the callee asks for it in its
  // accept. The accept's own exchange data then says false as well, so the two sides agree.
  const std::string xchg = R"({"srps":false,"usrm":"no-prep"})";
  State(callee.call, MRL_CALL_STATE_R_NEW_COMM, &xchg);
  EXPECT_EQ("1 prep=0 msg=no-prep", callee.events->Wait("1"));
  sonavi_call_init_data_t own{1, "x"};
  ASSERT_TRUE(sonavi_call_accept(callee.call, 1, &own));
  EXPECT_EQ(1, sonavi_test_log_count("responder prepare status cannot be activated due to peer capability"));
  const MrlCallReq accept = LastReq(Engine(callee.call), "accept");
  EXPECT_EQ(2u, accept.media) << "(NOT 1) AND 3";
  EXPECT_EQ("true\n", Jq(accept.xchg, ".srps == false"));
  State(callee.call, MRL_CALL_STATE_COMM);
  EXPECT_EQ("2 media=0 hw=0 data=0 prep=0 msg=no-prep", callee.events->Wait("2"));
  EXPECT_EQ(0, callee.call->comm.pended_aud_pause_reason);
  EXPECT_EQ(0, sonavi_test_log_count("sonavi_comm_pause_video_send()"));
  // No preparation was started, so there is none to finish, although this side is the responder.
  EXPECT_FALSE(sonavi_call_finish_preparation(callee.call));
}

// ---- events and operations ------------------------------------------------------------

TEST_F(CallTest, NetworkEventsBecomeCallEvents) {
  Made m = Initiated();
  mrl_call_t* ec = Engine(m.call);
  // The engine's first field tells whether the own side is meant, and the event turns it round:
  // false here becomes peer=1, and true in the two reconnections becomes peer=0. The 30 is passed
  // on as the seconds until release.
  const mrl_call_acc_net_unavail_t unavail{false, 30, nullptr};
  _mrl_call_event_release_event(ec, MRL_CALL_EVT_ACCESS_NET_UNAVAIL, &unavail, sizeof(unavail), nullptr, __LINE__);
  const mrl_call_acc_net_reconn_t changed{true, nullptr, MRL_CALL_NET_RECONN_NET_CHANGED};
  _mrl_call_event_release_event(ec, MRL_CALL_EVT_ACCESS_NET_RECONNECTED, &changed, sizeof(changed), nullptr,
                                __LINE__);
  const mrl_call_acc_net_reconn_t back{true, nullptr, MRL_CALL_NET_RECONN_DETECT_AVAIL};
  _mrl_call_event_release_event(ec, MRL_CALL_EVT_ACCESS_NET_RECONNECTED, &back, sizeof(back), nullptr, __LINE__);
  EXPECT_EQ("8 peer=0", m.events->Wait("8"));
  const std::vector<std::string> want = {"7 peer=1 after=30", "8 peer=0"};
  EXPECT_EQ(want, m.events->Take()) << "a reconnection without the network back is not told";
}

TEST_F(CallTest, ShortDataGoesToThePeerAndComesBackAsAnEvent) {
  Made unmade = New();
  // A refused request must not answer its result pair either. The check of the answers further
  // down sees "sd=1" alone, so no "none=" entry was added.
  EXPECT_FALSE(sonavi_call_send_short_data_to_peer(unmade.call, "t", "x", 1, Tag("none"), CallAnswers::On));
  Made m = Initiated();
  ASSERT_TRUE(sonavi_call_send_short_data_to_peer(m.call, "greeting", "hello", 5, Tag("sd"), CallAnswers::On));
  const auto sent = mrl_call_standin_app_data_sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ("greeting", sent[0].data_type);
  EXPECT_EQ("hello", sent[0].data);
  EXPECT_TRUE(sent[0].targets.empty()) << "to every party of the call";
  EXPECT_EQ(1, mrl_call_standin_complete_app_data(0));
  // The answer is delivered on the callback queue and CallAnswers has no wait of its own, so the
  // queue has to run out before Take.
  Drain();
  EXPECT_EQ(std::vector<std::string>{"sd=1"}, CallAnswers::Take());

  // The data comes with a length and no promise of a terminator: 7 is exactly "hi back". The null
  // type is what the handler's record shows as "(none)".
  mrl_call_rx_app_data_t req{nullptr, reinterpret_cast<const uint8_t*>("hi back"), 7, "you", "svc2"};
  EXPECT_TRUE(mrl_call_event_release_rx_app_req_event(Engine(m.call), nullptr, &req, nullptr));
  EXPECT_EQ("19 you@svc2 (none):hi back", m.events->Wait("19"));
}

TEST_F(CallTest, PeerVideoQueryAnswersWithoutAPeerAndFromAnEventHandler) {
  Made m = Initiated();
  // The starting values differ from the expected ones, so the checks show that the query wrote
  // both. Without a peer it still succeeds and reports false and 2.
  bool paused = true;
  int32_t reason = -1;
  ASSERT_TRUE(sonavi_call_get_peer_video_pause_state(m.call, &paused, &reason));
  EXPECT_FALSE(paused);
  EXPECT_EQ(2, reason);
  EXPECT_EQ(1, sonavi_test_log_count("cannot find peer context of call"));

  // Asked from the engine callback queue itself, the query runs in place.
  bool asked = false;
  // on_event runs inside the handler, before the event is recorded. Once Wait has returned "0",
  // the query has been made and asked can be read.
  m.events->on_event = [&](sonavi_event_t* e) {
    if (e->type == SONAVI_EVENT_TYPE_CALL_WAITANSWER)
      asked = sonavi_call_get_peer_video_pause_state(m.call, &paused, &reason);
  };
  State(m.call, MRL_CALL_STATE_I_CONNECTED);
  EXPECT_EQ("0", m.events->Wait("0"));
  EXPECT_TRUE(asked);
  // The function refers to locals of this test. TearDown ends the call after they are gone, and
  // its DISCONNECTED event would still run the function if it stayed set.
  m.events->on_event = nullptr;
}

TEST_F(CallTest, DurationAndAudioRouteNeedTheEngineCall) {
  Made unmade = New();
  // -1 stands for a call without an engine call, while 0 is an engine call that has not reached
  // communication.
  EXPECT_EQ(-1, sonavi_get_duration(unmade.call));
  EXPECT_FALSE(sonavi_call_set_audio_route(unmade.call, 1, true));

  Made m = Initiated();
  EXPECT_EQ(0, sonavi_get_duration(m.call)) << "not in communication yet";
  ASSERT_TRUE(sonavi_call_set_audio_route(m.call, 1, true));
  const MrlCallReq r = LastReq(Engine(m.call), "loudness");
  EXPECT_EQ(MRL_AUDIO_HW_TYPE_ALL, r.hw_type);
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_LOUD, r.loudness);
  EXPECT_FALSE(r.reset);
  // Route 7 is not a known one and the flag is false as well, so this request differs from the
  // first in both arguments: the loudness is unknown and the reset is set.
  ASSERT_TRUE(sonavi_call_set_audio_route(m.call, 7, false));
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_UNKNOWN, LastReq(Engine(m.call), "loudness").loudness);
  EXPECT_TRUE(LastReq(Engine(m.call), "loudness").reset);

  ASSERT_TRUE(sonavi_call_end(m.call, SONAVI_END_REASON_NORMAL));
  EXPECT_NE("", m.events->Wait("16"));
  Drain();  // the disconnection lets go of the engine call after the event
  EXPECT_FALSE(sonavi_call_set_audio_route(m.call, 1, true));
  EXPECT_EQ(-1, sonavi_get_duration(m.call));
}

TEST_F(CallTest, AScreenShareStartedBeforeThePathStartsWhenThePathIsUp) {
  Made m = Initiated();
  ASSERT_TRUE(sonavi_start_screen_sharing(m.call, Tag("scrn"), CallAnswers::On));
  Drain();
  EXPECT_TRUE(CallAnswers::Take().empty()) << "waits for the path";
  _mrl_call_event_release_event(Engine(m.call), MRL_CALL_EVT_PATH_ESTABLISHED, nullptr, 0, nullptr, __LINE__);
  // The path event makes the waiting start run, and its answer is queued after that. Both queues
  // are run out before the answers are taken.
  Drain(m.call);
  Drain();
  // The call has no presentation stream: the start, run now, answers so.
  EXPECT_EQ(std::vector<std::string>{"scrn=0"}, CallAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("there is no available presentation stream"));
}

// ---- repeated calls ------------------------------------------------------------------------

TEST_F(CallTest, RepeatedCallsLeaveNothingBehindAndLogNoCredential) {
  // The first two are passed to the makes below, and the third is the callToken that MakePushes
  // writes into its pushes.
  const char* secrets[] = {"api-key-SECRET", "access-token-SECRET", "push-token-SECRET", "acquired-client-token"};
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedPort());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Ended before the answer, ended with an engine call, a REST failure.
    ServerUrl(server_->url("acquire"));
    Made early = New();
    sonavi_call_param_t p = Param(early.events);
    ASSERT_EQ(0, sonavi_call_make(early.call, "access-token-SECRET", &p));
    ASSERT_TRUE(sonavi_call_end(early.call, SONAVI_END_REASON_NORMAL));
    // The next make uses the same pair, so each ending in this loop is waited for before the next
    // call is set up.
    EXPECT_NE("", early.events->Wait("16"));
    Drain();

    Made made = New();
    p = Param(made.events);
    ASSERT_EQ(0, sonavi_call_make_with_api_key(made.call, "api-key-SECRET", &p));
    // Waiting for the engine call makes this the second kind of ending; an end right after the
    // make would repeat the one before.
    ASSERT_TRUE(WaitFor([&] { return Engine(made.call) != nullptr; }, 15000));
    ASSERT_TRUE(sonavi_call_end(made.call, SONAVI_END_REASON_NORMAL));
    EXPECT_NE("", made.events->Wait("16"));

    // Switches only after the ended call's event: ServerUrl runs the callback queue out first, so
    // the statistics post of that call still goes to the working address.
    ServerUrl(closed);
    Made failed = New();
    p = Param(failed.events);
    ASSERT_EQ(0, sonavi_call_make_with_api_key(failed.call, "api-key-SECRET", &p));
    EXPECT_NE("", failed.events->Wait("16"));

    Made verified = Verified();
    ASSERT_TRUE(sonavi_call_end(verified.call, SONAVI_END_REASON_DECLINE));
    EXPECT_NE("", verified.events->Wait("16"));
  }
  // Three rounds of four calls make twelve, and each must be down to the creator's reference.
  // Waiting here also lets late work write its lines before the log is read.
  for (const Made& m : made_) EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(m.call) == 1; }, 15000));
  const std::string log = sonavi_test_log_lines();
  for (const char* s : secrets) EXPECT_EQ(std::string::npos, log.find(s)) << s;
  // The pushed parameter is Base64, so a search for the plain token would not find it there; the
  // whole text is searched for instead. The rounds all verify the same "AV" push, so the one kept
  // in push_ covers them.
  EXPECT_EQ(std::string::npos, log.find(push_)) << "the pushed parameter";
}

}  // namespace
