// Data sessions of a made 1:1 call over the engine's real data sessions on
// a real data transport, whose far end (mrl_dsess_far_end.h) opens the
// streams the call receives, sends on them, accepts or refuses the streams
// the call sends and records their frames: the make entries' refusals,
// results at OPENED or failure, the peer's refusal and the queued-data
// exception, sending and receiving (also from inside a receive callback and
// while the session closes on another thread), the context finaliser's
// once-per-context rule, offered sessions, the capability query and a
// conference's destination change on the communication record.
#include "sdk/core/sonavi_data_sess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "runtime/osm_ova.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/tests/sonavi_call_fixture.h"
#include "callengine/testing/mrl_call_state_guard.h"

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
  // Set by the test while frames may arrive on the callback thread: under mu.
  std::function<void(const void*, uint32_t)> on_frame;

  void SetOnFrame(std::function<void(const void*, uint32_t)> fn) {
    std::lock_guard<std::mutex> g(mu);
    on_frame = std::move(fn);
  }
  std::function<void(const void*, uint32_t)> OnFrameFn() {
    std::lock_guard<std::mutex> g(mu);
    return on_frame;
  }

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
  if (const auto fn = c->OnFrameFn()) {
    fn(data, size);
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
    ASSERT_TRUE(DataTransport(call_)) << "the data transport did not open";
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
  // The engine call's queue, the far end's packets and the callback queue ran out.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      if (far_) far_->Flush();
      Drain(call_.call);
    }
  }
  // The answers once `n` came (or 5 s passed), in arrival order.
  static std::vector<std::string> Answers(size_t n) {
    WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(CallAnswers::Get().mu);
          return CallAnswers::Get().got.size() >= n;
        },
        5000);
    return CallAnswers::Take();
  }
  // The engine session of a made session, with a reference (released by the holder).
  struct Engine_ {
    sonavi_data_sess_head_t* h = nullptr;
    mrl_data_sess_t* s = nullptr;
    Engine_() = default;
    Engine_(const Engine_&) = delete;
    Engine_& operator=(const Engine_&) = delete;
    ~Engine_() { Drop(); }
    void Drop() {
      if (h || s) sonavi_comm_release_data_sess(h, s);
      h = nullptr;
      s = nullptr;
    }
  };
  void Sess(bool tx, uint32_t id, Engine_* e) { e->h = sonavi_comm_retain_data_sess(&call_.call->comm, tx, id, &e->s); }
  // The far end opens stream `id` towards the call (its first frame carries
  // `body`), and the call has seen the offer.
  void Offer(uint32_t id, const std::string& body = "offer") {
    ASSERT_TRUE(far_->Send(id, body)) << id;
    far_->Flush();
    EXPECT_NE("", call_.events->Wait("32 " + std::to_string(id) + " ")) << id;
    Settle();
  }
  // An engine event of a made session, as its data transport hands it over
  // on the call's queue (for conditions the far end cannot raise).
  void EngineEvent(mrl_data_sess_t* s, uint32_t id, osm_ova_t* ova = nullptr) {
    struct A {
      mrl_data_sess_t* s;
      uint32_t id;
      osm_ova_t* ova;
    } a{s, id, ova};
    osm_workqueue_sync(
        _mrl_call_get_wq(Engine(call_.call)),
        [](void* p) {
          auto* a = static_cast<A*>(p);
          cir_event_t ev{};
          ev.id = a->id;
          if (a->ova) {
            ev.param_type = CIR_EVENT_PARAM_OVA;
            ev.param.ova = a->ova;
          }
          _mrl_data_sess_dispatch_cir_event(a->s, &ev);
        },
        &a);
  }
  void Exception(mrl_data_sess_t* s, int32_t exception, bool on) {
    osm_ova_t* ova = osm_ova_create(nullptr, 1, "test-exc");
    osm_ova_put<uint32_t>(ova, static_cast<uint32_t>(exception));
    osm_ova_put<uint32_t>(ova, on ? 1u : 0u);
    EngineEvent(s, CIR_EVENT_MXTP_SESS_EXCEPTION, ova);
    osm_ova_release(ova);
  }

  Made call_{};
  std::map<std::string, std::unique_ptr<Held>> ctxs_;
};

TEST_F(DataSess, StreamIdsAndTypesOutsideTheirRangesAreRefusedAtOnce) {
  // The far end opens the streams the call then receives on; 1000 passes
  // the core's check, but the transport knows no stream above 999, so its
  // sessions end with a failed result.
  Offer(100);
  EXPECT_FALSE(far_->Send(1000, "offer")) << "the transport refuses stream 1000";
  struct Case {
    uint32_t id;
    int32_t type;
    bool send;
    bool accepted;
    bool made;
  };
  const Case cases[] = {{99, 0, true, false, false},   {1001, 0, true, false, false}, {100, 4, true, false, false},
                        {100, -1, true, false, false}, {99, 0, false, false, false},  {1001, 0, false, false, false},
                        {100, 0, true, true, true},    {1000, 3, true, true, false},  {100, 0, false, true, true},
                        {1000, 0, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + (c.send ? " send type " + std::to_string(c.type) : " recv"));
    const std::string n = std::to_string(c.id) + (c.send ? "s" : "r") + std::to_string(c.type);
    const bool ok = c.send ? MakeSend(c.id, c.type, "exc" + n, "res") : MakeRecv(c.id, "exc" + n, "rx" + n, "res");
    EXPECT_EQ(c.accepted, ok);
    const std::vector<std::string> want =
        c.accepted ? std::vector<std::string>{c.made ? "res=1" : "res=0"} : std::vector<std::string>{};
    Settle();
    EXPECT_EQ(want, Answers(want.size()));
  }
  EXPECT_EQ(2, sonavi_test_log_count("invalid stream id (99) cannot make"));
  EXPECT_EQ(2, sonavi_test_log_count("data sess (1000)"));
}

TEST_F(DataSess, ASecondMakeOfARegisteredIdFails) {
  Offer(100);
  ASSERT_TRUE(MakeSend(100, 0, "a", "first"));
  EXPECT_EQ(std::vector<std::string>{"first=1"}, Answers(1));
  ASSERT_TRUE(MakeSend(100, 1, "b", "second"));
  EXPECT_EQ(std::vector<std::string>{"second=0"}, Answers(1));
  ASSERT_TRUE(MakeRecv(100, "c", "crx", "rx-first"));
  EXPECT_EQ(std::vector<std::string>{"rx-first=1"}, Answers(1));
  ASSERT_TRUE(MakeRecv(100, "d", "drx", "rx-second"));
  EXPECT_EQ(std::vector<std::string>{"rx-second=0"}, Answers(1));
  EXPECT_EQ(1, sonavi_test_log_count("cannot make tx data sess (100) already exists"));
  EXPECT_EQ(1, sonavi_test_log_count("cannot make rx data sess (100), already exists"));
  EXPECT_EQ(1, C("b")->finalized.load()) << "the refused request's context came back at once";
  // The refusal answers first and gives the contexts back right after, on
  // the core's queue: the answer may reach this thread a moment earlier.
  EXPECT_TRUE(WaitFor([&] { return C("d")->finalized.load() == 1; }, 5000));
  EXPECT_EQ(1, C("d")->finalized.load());
  EXPECT_EQ(0, C("a")->finalized.load());
}

// The engine makes no session: the transport knows no stream 1000 to send
// on, a stream the far end never opened cannot be received, and a closed
// transport makes none at all.
TEST_F(DataSess, OpenFailuresAnswerFalseAndGiveTheContextsBack) {
  struct Case {
    const char* name;
    uint32_t tx_id, rx_id;
    bool close_transport;
  };
  const Case cases[] = {
      {"no stream for the engine", 1000, 201, false},
      {"transport closed", 202, 203, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.close_transport) {
      Offer(c.rx_id);
      mrl_call_t* ec = Engine(call_.call);
      osm_workqueue_sync(
          _mrl_call_get_wq(ec), [](void* t) { mrl_mxtp_trans_close(static_cast<mrl_mxtp_trans_t*>(t)); },
          far_->near_trans());
      ASSERT_TRUE(WaitFor([&] { return mrl_mxtp_trans_get_status(far_->near_trans()) != MRL_MXTP_TRANS_OPENED; },
                          5000));
    }
    const std::string n = std::to_string(c.tx_id);
    ASSERT_TRUE(MakeSend(c.tx_id, 0, "tx" + n, "tx"));
    ASSERT_TRUE(MakeRecv(c.rx_id, "rxe" + n, "rx" + n, "rx"));
    Settle();
    const std::vector<std::string> want = {"tx=0", "rx=0"};
    EXPECT_EQ(want, Answers(2));
    for (const std::string& ctx : {"tx" + n, "rxe" + n, "rx" + n}) EXPECT_EQ(1, C(ctx)->finalized.load()) << ctx;
    Engine_ e;
    Sess(true, c.tx_id, &e);
    EXPECT_EQ(nullptr, e.s) << "no engine session is held";
  }
}

TEST_F(DataSess, APeerRefusalAnswersFalseThenTellsTheRejection) {
  ASSERT_TRUE(MakeSend(300, 0, "exc", "res"));
  // The engine session opens at once: the result comes with OPENED.
  EXPECT_EQ(std::vector<std::string>{"res=1"}, Answers(1));
  ASSERT_TRUE(sonavi_data_sess_send(call_.call, 300, "x", 1, 0));
  Engine_ e;
  Sess(true, 300, &e);
  ASSERT_NE(nullptr, e.s);
  // The far end does not know the stream and closes it.
  ASSERT_TRUE(far_->Refuse(300, MRL_DATA_SESS_CLOSE_REASON_UNKNOWN_STRM_ID));
  ASSERT_TRUE(WaitFor([] { return sonavi_test_log_count("tx data session is rejected by remote (300/TX300svc)") > 0; },
                      5000));
  Settle();
  EXPECT_TRUE(CallAnswers::Take().empty()) << "the result was already given";
  EXPECT_EQ(std::vector<std::string>{"exc 1 true"}, C("exc")->Seen());
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 300, "x", 1, 0)) << "unregistered";
  EXPECT_EQ(1, sonavi_test_log_count("tx data session is rejected by remote (300/TX300svc)"));
  // The refused engine session ends as its transport closes with the call
  // (it reports it closed), the transport lets go of it, and the context
  // comes back.
  e.Drop();
  far_->Detach();
  EXPECT_TRUE(WaitFor([&] { return C("exc")->finalized.load() == 1; }, 5000));
}

TEST_F(DataSess, QueuedDataExceptionsReachTheCallbackInOrder) {
  Offer(401);
  ASSERT_TRUE(MakeSend(400, 2, "exc", "res"));
  ASSERT_TRUE(MakeRecv(401, "rexc", "rx", "rres"));
  EXPECT_EQ(2u, Answers(2).size());
  Engine_ tx, rx;
  Sess(true, 400, &tx);
  Sess(false, 401, &rx);
  ASSERT_TRUE(tx.s && rx.s);
  Exception(tx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, true);
  Exception(tx.s, MRL_DATA_SESS_EXCEPTION_OVER_RECEIVABLE_BYTES, true);
  Exception(tx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, false);
  Exception(rx.s, MRL_DATA_SESS_EXCEPTION_TOO_LONG_QUEUED_DATA, true);
  Settle();
  const std::vector<std::string> want = {"exc 0 true", "exc 0 false"};
  EXPECT_EQ(want, C("exc")->Seen());
  EXPECT_EQ(std::vector<std::string>{"exc 0 true"}, C("rexc")->Seen());
  EXPECT_EQ(1, sonavi_test_log_count("unsupported marlo data sess exception type : 1 / OVER_RECEIVABLE_BYTES"));
}

TEST_F(DataSess, FramesGoOutAndComeInWithThePeersIds) {
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 500, "x", 1, 0)) << "no sending session";
  Offer(501, "");
  ASSERT_TRUE(MakeSend(500, 0, "exc", "res"));
  ASSERT_TRUE(MakeRecv(501, "rexc", "rx", "rres"));
  EXPECT_EQ(2u, Answers(2).size());
  ASSERT_TRUE(sonavi_data_sess_send(call_.call, 500, "frame-1", 7, 11));
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 501, "x", 1, 0)) << "a receiving session does not send";
  ASSERT_TRUE(far_->Accept(500));
  EXPECT_EQ(std::vector<std::string>{"frame-1"}, far_->Frames(500, 1));
  ASSERT_TRUE(far_->Send(501, "in-1", 22));
  // The far end's opening, empty frame may reach the session too, as it was
  // parked before the session was made.
  std::string in;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& f : C("rx")->Seen())
      if (f.rfind("in-1", 0) == 0) in = f;
    return !in.empty();
  }, 5000));
  EXPECT_EQ("in-1 ts=22 off=9 from=you@svc2", in) << "its offset counts the first frame's in-band header";
  for (const std::string& f : C("rx")->Seen())
    EXPECT_TRUE(f == in || f == " ts=0 off=0 from=you@svc2") << f;
}

TEST_F(DataSess, AReceiveCallbackMaySendAndMakeSessions) {
  Offer(601, "");
  ASSERT_TRUE(MakeSend(600, 0, "exc", "res"));
  ASSERT_TRUE(MakeRecv(601, "rexc", "rx", "rres"));
  EXPECT_EQ(2u, Answers(2).size());
  std::atomic<int> sent{0};
  C("rx")->SetOnFrame([&](const void* data, uint32_t size) {
    if (size == 0) return;
    if (sonavi_data_sess_send(call_.call, 600, data, size, 0)) ++sent;
    if (MakeSend(602, 0, "inner", "inner")) ++sent;
  });
  // Delivered on the engine's thread as the frame arrives.
  ASSERT_TRUE(far_->Send(601, "echo"));
  ASSERT_TRUE(WaitFor([&] { return sent.load() == 2; }, 5000));
  EXPECT_EQ(std::vector<std::string>{"inner=1"}, Answers(1));
  ASSERT_TRUE(far_->Accept(600));
  EXPECT_EQ(std::vector<std::string>{"echo"}, far_->Frames(600, 1));
  C("rx")->SetOnFrame(nullptr);
}

TEST_F(DataSess, ContextsComeBackOnceAfterTheLastCallbackAlsoWhileFramesArrive) {
  Offer(700, "");
  ASSERT_TRUE(MakeRecv(700, "rexc", "rx", "rres"));
  ASSERT_TRUE(MakeSend(701, 0, "exc", "res"));
  EXPECT_EQ(2u, Answers(2).size());
  Engine_ rx, tx;
  Sess(false, 700, &rx);
  Sess(true, 701, &tx);
  ASSERT_TRUE(rx.s && tx.s);
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  // The far end sends frames (the engine delivers them on its thread) and
  // the application's thread sends while both sessions close.
  std::thread deliver([&] {
    while (!stop.load()) {
      far_->Send(700, "f");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread send([&] {
    while (!stop.load())
      if (sonavi_data_sess_send(call_.call, 701, "s", 1, 0)) ++sends;
  });
  ASSERT_TRUE(WaitFor([&] { return C("rx")->frames.load() > 10 && sends.load() > 10; }));
  // The far end refuses the call's stream; the receiving one closes as the
  // transport reports it.
  ASSERT_TRUE(far_->Refuse(701, MRL_DATA_SESS_CLOSE_REASON_NONE));
  EngineEvent(rx.s, CIR_EVENT_MXTP_SESS_CLOSING);
  ASSERT_TRUE(WaitFor([] { return sonavi_test_log_count("unregister tx data sess (701") > 0; }, 5000));
  Settle();
  EXPECT_EQ(0, C("rx")->finalized.load()) << "the engine sessions still live";
  stop = true;
  deliver.join();
  send.join();
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 701, "s", 1, 0));
  rx.Drop();
  tx.Drop();
  Engine_ gone;
  Sess(false, 700, &gone);
  EXPECT_EQ(nullptr, gone.s);
  // The engine sessions go with the call's release (its data transport closes).
  far_->Detach();
  for (const char* n : {"rx", "rexc", "exc"})
    EXPECT_TRUE(WaitFor([&] { return C(n)->finalized.load() == 1; }, 5000)) << n;
  EXPECT_EQ(0, C("rx")->late.load());
}

TEST_F(DataSess, OfferedSessionsAreToldAndMayBeRefused) {
  ASSERT_TRUE(far_->Send(800, "x", 0, "svc", MRL_DATA_SESS_TYPE_RELIABLE_BYTE));
  EXPECT_EQ("32 800 type=1", call_.events->Wait("32"));
  EXPECT_TRUE(sonavi_unsupport_recv_data_sess(call_.call, 800));
  // The far end's sending session is closed with the reason.
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& r : far_->Reports(800))
      if (r == "status:3:2") return true;
    return false;
  }, 5000));
  // A stream the far end never opened cannot be refused.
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
  EXPECT_EQ(std::vector<std::string>{"res=1"}, Answers(1));
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 900, "bob", "svc-b", Tag("dest"), CallAnswers::On));
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 901, "bob", "svc-b", Tag("none"), CallAnswers::On));
  ASSERT_TRUE(sonavi_conference_data_sess_change_dest(conf, 900, nullptr, "ignored", Tag("all"), CallAnswers::On));
  std::vector<std::string> got = Answers(3);
  std::sort(got.begin(), got.end());
  // A 1:1 call's engine session has no members to direct to: it answers
  // both changes with a failure, which the core passes on; the stream
  // without a session fails in the core.
  const std::vector<std::string> want = {"all=0", "dest=0", "none=0"};
  EXPECT_EQ(want, got);
  // The session still sends to its peer.
  ASSERT_TRUE(sonavi_data_sess_send(call_.call, 900, "to-all", 6, 0));
  ASSERT_TRUE(far_->Accept(900));
  EXPECT_EQ(std::vector<std::string>{"to-all"}, far_->Frames(900, 1));
  Made unmade = New();
  EXPECT_FALSE(sonavi_conference_data_sess_change_dest(reinterpret_cast<sonavi_conference_t*>(unmade.call), 900,
                                                       nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, sonavi_test_log_count("conf instance is empty"));
}

// The engine session opens at once, so the send session's result is given
// before the call ends; the end still takes the session and its context,
// and a later make is refused.
TEST_F(DataSess, TheDisconnectionEndsTheSessionsAndAnswersAPendingResult) {
  ASSERT_TRUE(MakeSend(950, 0, "exc", "res"));
  EXPECT_EQ(std::vector<std::string>{"res=1"}, Answers(1));
  ASSERT_TRUE(sonavi_call_end(call_.call, SONAVI_END_REASON_NORMAL));
  EXPECT_NE("", call_.events->Wait("16"));
  Settle();
  EXPECT_TRUE(CallAnswers::Take().empty());
  EXPECT_FALSE(sonavi_data_sess_send(call_.call, 950, "x", 1, 0));
  // The engine session goes with the call's release, and its context with it.
  far_->Detach();
  EXPECT_TRUE(WaitFor([&] { return C("exc")->finalized.load() == 1; }, 5000));
  ASSERT_TRUE(MakeSend(951, 0, "late", "late"));
  EXPECT_EQ(std::vector<std::string>{"late=0"}, Answers(1)) << "the call is over";
  // Given back right after the answer, on the core's queue.
  EXPECT_TRUE(WaitFor([&] { return C("late")->finalized.load() == 1; }, 5000));
  EXPECT_EQ(1, C("late")->finalized.load());
}

}  // namespace
