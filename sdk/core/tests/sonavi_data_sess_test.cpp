// Data sessions of a made 1:1 call over the engine data-session stand-ins:
// the make entries' refusals, results at OPENED or failure, the peer's
// refusal and the queued-data exception, sending and receiving (also from
// inside a receive callback and while the session closes on another
// thread), the context finaliser's once-per-context rule, offered
// sessions, the capability query and a conference's destination change on
// the communication record.
#include "sdk/core/sonavi_data_sess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/tests/sonavi_call_fixture.h"

namespace {

// One context handed to the core: it counts its finalisation, and a
// callback made with it after that is a fault the test reports.
struct Ctx {
  std::string name;
  std::atomic<int> finalized{0};
  std::atomic<int> late{0};
  std::atomic<int> frames{0};
  std::mutex mu;
  std::vector<std::string> seen;
  std::function<void(const void*, uint32_t)> on_frame;

  void Note(const std::string& s) {
    if (finalized.load()) ++late;
    std::lock_guard<std::mutex> g(mu);
    seen.push_back(s);
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
};

void Finalize(void* ctx) { ++static_cast<Ctx*>(ctx)->finalized; }

void OnException(void* ctx, int32_t code, bool flag) {
  static_cast<Ctx*>(ctx)->Note("exc " + std::to_string(code) + " " + (flag ? "true" : "false"));
}

void OnFrame(void* ctx, const void* data, uint32_t size, uint64_t ts, uint64_t offset, const char* uid,
             const char* sid) {
  auto* c = static_cast<Ctx*>(ctx);
  if (c->finalized.load()) ++c->late;
  ++c->frames;
  if (c->on_frame) {
    c->on_frame(data, size);
    return;
  }
  c->Note(std::string(static_cast<const char*>(data), size) + " ts=" + std::to_string(ts) +
          " off=" + std::to_string(offset) + " from=" + uid + "@" + sid);
}

class DataSess : public CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    call_ = Initiated();
    ASSERT_TRUE(sonavi_data_sess_set_ctx_finalizer(call_.call, Finalize));
  }
  void TearDown() override {
    CallFixture::TearDown();
    // The call is gone: every context the core took came back exactly once.
    for (auto& [name, ctx] : ctxs_) {
      EXPECT_EQ(ctx->taken ? 1 : 0, ctx->c.finalized.load()) << name;
      EXPECT_EQ(0, ctx->c.late.load()) << name;
    }
  }

  struct Held {
    Ctx c;
    bool taken = false;
  };
  // A context by name; `taken` once a make with it was accepted.
  Ctx* C(const std::string& name) {
    auto& h = ctxs_[name];
    if (!h) h = std::make_unique<Held>();
    h->c.name = name;
    return &h->c;
  }
  void Taken(const std::string& name) { ctxs_[name]->taken = true; }

  bool MakeSend(uint32_t id, int32_t type, const std::string& exc, const char* tag) {
    const bool ok = sonavi_make_send_data_sess(call_.call, id, type, C(exc), OnException, Tag(tag), CallAnswers::On);
    if (ok) Taken(exc);
    return ok;
  }
  bool MakeRecv(uint32_t id, const std::string& exc, const std::string& rx, const char* tag) {
    const bool ok = sonavi_make_recv_data_sess(call_.call, id, C(exc), OnException, C(rx), OnFrame, Tag(tag),
                                               CallAnswers::On);
    if (ok) {
      Taken(exc);
      Taken(rx);
    }
    return ok;
  }
  static void Settle() {
    for (int i = 0; i < 3; ++i) Drain();
  }
  // The engine session of a made session, with a reference (released by the holder).
  struct Engine_ {
    mrl_data_sess_t* s;
    explicit Engine_(mrl_data_sess_t* sess) : s(sess) {}
    Engine_(const Engine_&) = delete;
    Engine_& operator=(const Engine_&) = delete;
    ~Engine_() { Drop(); }
    void Drop() {
      if (s) mrl_data_sess_release(s);
      s = nullptr;
    }
  };
  static Engine_ Sess(int32_t dir, uint32_t id) { return Engine_{mrl_standin_data_sess_find(dir, id)}; }

  Made call_{};
  std::map<std::string, std::unique_ptr<Held>> ctxs_;
};

TEST_F(DataSess, StreamIdsAndTypesOutsideTheirRangesAreRefusedAtOnce) {
  struct Case {
    uint32_t id;
    int32_t type;
    bool send;
    bool accepted;
  };
  const Case cases[] = {{99, 0, true, false},   {1001, 0, true, false}, {100, 4, true, false}, {100, -1, true, false},
                        {99, 0, false, false},  {1001, 0, false, false}, {100, 0, true, true},  {1000, 3, true, true},
                        {100, 0, false, true},  {1000, 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.send ? " send type " + std::to_string(c.type) : " recv"));
    const std::string n = std::to_string(c.id) + (c.send ? "s" : "r") + std::to_string(c.type);
    const bool ok = c.send ? MakeSend(c.id, c.type, "exc" + n, "res") : MakeRecv(c.id, "exc" + n, "rx" + n, "res");
    EXPECT_EQ(c.accepted, ok);
    Settle();
    EXPECT_EQ(c.accepted ? std::vector<std::string>{"res=1"} : std::vector<std::string>{}, CallAnswers::Take());
  }
  EXPECT_EQ(2, sonavi_test_log_count("invalid stream id (99) cannot make"));
}

TEST_F(DataSess, ASecondMakeOfARegisteredIdFails) {
  ASSERT_TRUE(MakeSend(100, 0, "a", "first"));
  Settle();
  ASSERT_TRUE(MakeSend(100, 1, "b", "second"));
  ASSERT_TRUE(MakeRecv(100, "c", "crx", "rx-first"));
  Settle();
  ASSERT_TRUE(MakeRecv(100, "d", "drx", "rx-second"));
  Settle();
  const std::vector<std::string> want = {"first=1", "second=0", "rx-first=1", "rx-second=0"};
  EXPECT_EQ(want, CallAnswers::Take());
  EXPECT_EQ(1, sonavi_test_log_count("cannot make tx data sess (100) already exists"));
  EXPECT_EQ(1, sonavi_test_log_count("cannot make rx data sess (100), already exists"));
  EXPECT_EQ(1, C("b")->finalized.load()) << "the refused request's context came back at once";
  EXPECT_EQ(1, C("d")->finalized.load());
  EXPECT_EQ(0, C("a")->finalized.load());
}

TEST_F(DataSess, OpenFailuresAnswerFalseAndGiveTheContextsBack) {
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"no engine session", [] { mrl_standin_data_sess_refuse_create(true); }},
      {"open refused at once", [] { mrl_standin_data_sess_set_open(MRL_STANDIN_OPEN_REFUSE); }},
      {"open failed", [] { mrl_standin_data_sess_set_open(MRL_STANDIN_OPEN_FAIL); }},
  };
  uint32_t id = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_standin_data_sess_reset();
    c.setup();
    const std::string n = std::to_string(id);
    ASSERT_TRUE(MakeSend(id, 0, "tx" + n, "tx"));
    ASSERT_TRUE(MakeRecv(id, "rxe" + n, "rx" + n, "rx"));
    Settle();
    const std::vector<std::string> want = {"tx=0", "rx=0"};
    EXPECT_EQ(want, CallAnswers::Take());
    for (const std::string& ctx : {"tx" + n, "rxe" + n, "rx" + n}) EXPECT_EQ(1, C(ctx)->finalized.load()) << ctx;
    EXPECT_EQ(nullptr, Sess(MRL_DATA_SESS_DIR_TX, id).s) << "the engine session went";
    ++id;
  }
  mrl_standin_data_sess_reset();
}

TEST_F(DataSess, APeerRefusalAnswersFalseThenTellsTheRejection) {
  mrl_standin_data_sess_set_open(MRL_STANDIN_OPEN_HOLD);
  ASSERT_TRUE(MakeSend(300, 0, "exc", "res"));
  Settle();
  Engine_ e = Sess(MRL_DATA_SESS_DIR_TX, 300);
  ASSERT_NE(nullptr, e.s);
  mrl_standin_data_sess_complete_open(e.s, false);
  Settle();
  EXPECT_TRUE(CallAnswers::Take().empty()) << "the result waits for OPENED";
  mrl_standin_data_sess_status(e.s, MRL_DATA_SESS_STATUS_CLOSING, MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID);
  Settle();
  EXPECT_EQ(std::vector<std::string>{"res=0"}, CallAnswers::Take());
  EXPECT_EQ(std::vector<std::string>{"exc 1 true"}, C("exc")->Seen());
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 300, "x", 1, 0)) << "unregistered";
  EXPECT_EQ(1, sonavi_test_log_count("tx data session is rejected by remote (300/TX300svc)"));
}

TEST_F(DataSess, QueuedDataExceptionsReachTheCallbackInOrder) {
  ASSERT_TRUE(MakeSend(400, 2, "exc", "res"));
  ASSERT_TRUE(MakeRecv(401, "rexc", "rx", "rres"));
  Settle();
  Engine_ tx = Sess(MRL_DATA_SESS_DIR_TX, 400);
  Engine_ rx = Sess(MRL_DATA_SESS_DIR_RX, 401);
  mrl_standin_data_sess_exception(tx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, true);
  mrl_standin_data_sess_exception(tx.s, MRL_DATA_SESS_EXCEPTION_OVER_RECEIVABLE_BYTES, true);
  mrl_standin_data_sess_exception(tx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, false);
  mrl_standin_data_sess_exception(rx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, true);
  Settle();
  const std::vector<std::string> want = {"exc 0 true", "exc 0 false"};
  EXPECT_EQ(want, C("exc")->Seen());
  EXPECT_EQ(std::vector<std::string>{"exc 0 true"}, C("rexc")->Seen());
  EXPECT_EQ(1, sonavi_test_log_count("unsupported marlo data sess exception type : 1 / OVER_RECEIVABLE_BYTES"));
}

TEST_F(DataSess, FramesGoOutAndComeInWithThePeersIds) {
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 500, "x", 1, 0)) << "no sending session";
  ASSERT_TRUE(MakeSend(500, 0, "exc", "res"));
  ASSERT_TRUE(MakeRecv(501, "rexc", "rx", "rres"));
  Settle();
  ASSERT_TRUE(sonavi_data_sess_send(call_.call, 500, "frame-1", 7, 11));
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 501, "x", 1, 0)) << "a receiving session does not send";
  Engine_ tx = Sess(MRL_DATA_SESS_DIR_TX, 500);
  EXPECT_EQ(std::vector<std::string>{"frame-1"}, mrl_standin_data_sess_frames(tx.s));
  Engine_ rx = Sess(MRL_DATA_SESS_DIR_RX, 501);
  EXPECT_TRUE(mrl_standin_data_sess_deliver(rx.s, "in-1", 4, 22, 33));
  EXPECT_EQ(std::vector<std::string>{"in-1 ts=22 off=33 from=you@svc2"}, C("rx")->Seen());
}

TEST_F(DataSess, AReceiveCallbackMaySendAndMakeSessions) {
  ASSERT_TRUE(MakeSend(600, 0, "exc", "res"));
  ASSERT_TRUE(MakeRecv(601, "rexc", "rx", "rres"));
  Settle();
  CallAnswers::Take();
  std::atomic<int> sent{0};
  C("rx")->on_frame = [&](const void* data, uint32_t size) {
    if (sonavi_data_sess_send(call_.call, 600, data, size, 0)) ++sent;
    if (MakeSend(602, 0, "inner", "inner")) ++sent;
  };
  Engine_ rx = Sess(MRL_DATA_SESS_DIR_RX, 601);
  // From a thread of the engine, as frames arrive.
  std::thread([&] { mrl_standin_data_sess_deliver(rx.s, "echo", 4, 0, 0); }).join();
  EXPECT_EQ(2, sent.load());
  Settle();
  EXPECT_EQ(std::vector<std::string>{"inner=1"}, CallAnswers::Take());
  C("rx")->on_frame = nullptr;
}

TEST_F(DataSess, ContextsComeBackOnceAfterTheLastCallbackAlsoWhileFramesArrive) {
  ASSERT_TRUE(MakeRecv(700, "rexc", "rx", "rres"));
  ASSERT_TRUE(MakeSend(701, 0, "exc", "res"));
  Settle();
  Engine_ rx = Sess(MRL_DATA_SESS_DIR_RX, 700);
  Engine_ tx = Sess(MRL_DATA_SESS_DIR_TX, 701);
  ASSERT_TRUE(rx.s && tx.s);
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  // An engine thread delivers frames and the application's thread sends
  // while both sessions close.
  std::thread deliver([&] {
    while (!stop.load()) mrl_standin_data_sess_deliver(rx.s, "f", 1, 0, 0);
  });
  std::thread send([&] {
    while (!stop.load())
      if (sonavi_data_sess_send(call_.call, 701, "s", 1, 0)) ++sends;
  });
  ASSERT_TRUE(WaitFor([&] { return C("rx")->frames.load() > 10 && sends.load() > 10; }));
  mrl_standin_data_sess_status(rx.s, MRL_DATA_SESS_STATUS_CLOSING);
  mrl_standin_data_sess_status(tx.s, MRL_DATA_SESS_STATUS_CLOSING);
  Settle();
  EXPECT_EQ(0, C("rx")->finalized.load()) << "the engine sessions still live";
  EXPECT_TRUE(WaitFor([] { return sonavi_test_log_count("cannot process data sess recv in call, stream-id(700)") > 0; }));
  stop = true;
  deliver.join();
  send.join();
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 701, "s", 1, 0));
  rx.Drop();
  tx.Drop();
  mrl_data_sess_t* gone_rx = mrl_standin_data_sess_find(MRL_DATA_SESS_DIR_RX, 700);
  EXPECT_EQ(nullptr, gone_rx);
  for (const char* n : {"rx", "rexc", "exc"}) EXPECT_EQ(1, C(n)->finalized.load()) << n;
  EXPECT_EQ(0, C("rx")->late.load());
}

TEST_F(DataSess, OfferedSessionsAreToldAndMayBeRefused) {
  mrl_standin_data_sess_incoming(Engine(call_.call), 800, "svc2", 1);
  EXPECT_EQ("32 800 type=1", call_.events->Wait("32"));
  EXPECT_TRUE(sonavi_unsupport_recv_data_sess(call_.call, 800));
  EXPECT_EQ(std::vector<std::string>{"svc/800/2"}, mrl_standin_data_sess_rejects());
  mrl_standin_data_sess_set_reject_answer(false);
  EXPECT_FALSE(sonavi_unsupport_recv_data_sess(call_.call, 801));
  EXPECT_EQ(1, sonavi_test_log_count("cannot send reject for incoming rx data sess"));
}

TEST_F(DataSess, TheCapabilityIsTheNegotiatedDataBit) {
  mrl_call_t* ec = Engine(call_.call);
  EXPECT_FALSE(sonavi_call_get_data_sess_capability(call_.call)) << "nothing negotiated yet";
  EXPECT_EQ(1, sonavi_test_log_count("cannot get negotiated media type. err=[E-ERR 500::3] not-negoed-yet"));
  mrl_call_flow_set_negoed_media(ec, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO);
  EXPECT_FALSE(sonavi_call_get_data_sess_capability(call_.call));
  mrl_call_flow_set_negoed_media(ec, MRL_MEDIA_AUDIO | MRL_MEDIA_DATA);
  EXPECT_TRUE(sonavi_call_get_data_sess_capability(call_.call));
  Made unmade = New();
  EXPECT_FALSE(sonavi_call_get_data_sess_capability(unmade.call));
  EXPECT_EQ(1, sonavi_test_log_count("call instance is empty"));
}

TEST_F(DataSess, AConferenceChangesTheDestinationOfASendingSession) {
  auto* conf = reinterpret_cast<sonavi_conference_t*>(call_.call);
  ASSERT_TRUE(MakeSend(900, 0, "exc", "res"));
  Settle();
  CallAnswers::Take();
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 900, "bob", "svc-b", Tag("dest"), CallAnswers::On));
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 901, "bob", "svc-b", Tag("none"), CallAnswers::On));
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 900, nullptr, "ignored", Tag("all"), CallAnswers::On));
  Settle();
  std::vector<std::string> got = CallAnswers::Take();
  std::sort(got.begin(), got.end());
  const std::vector<std::string> want = {"all=1", "dest=1", "none=0"};
  EXPECT_EQ(want, got);
  Engine_ tx = Sess(MRL_DATA_SESS_DIR_TX, 900);
  EXPECT_EQ("", mrl_standin_data_sess_dest(tx.s)) << "every member again";
  Made unmade = New();
  EXPECT_FALSE(sonavi_conference_data_sess_change_dest(reinterpret_cast<sonavi_conference_t*>(unmade.call), 900,
                                                       nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, sonavi_test_log_count("conf instance is empty"));
}

TEST_F(DataSess, TheDisconnectionEndsTheSessionsAndAnswersAPendingResult) {
  mrl_standin_data_sess_set_open(MRL_STANDIN_OPEN_HOLD);
  ASSERT_TRUE(MakeSend(950, 0, "exc", "res"));
  Settle();
  {
    Engine_ e = Sess(MRL_DATA_SESS_DIR_TX, 950);
    mrl_standin_data_sess_complete_open(e.s, false);
  }
  Settle();
  ASSERT_TRUE(sonavi_call_end(call_.call, SONAVI_END_REASON_NORMAL));
  EXPECT_NE("", call_.events->Wait("16"));
  Settle();
  EXPECT_EQ(std::vector<std::string>{"res=0"}, CallAnswers::Take());
  EXPECT_EQ(1, C("exc")->finalized.load());
  ASSERT_TRUE(MakeSend(951, 0, "late", "late"));
  Settle();
  EXPECT_EQ(std::vector<std::string>{"late=0"}, CallAnswers::Take()) << "the call is over";
  EXPECT_EQ(1, C("late")->finalized.load());
}

}  // namespace
