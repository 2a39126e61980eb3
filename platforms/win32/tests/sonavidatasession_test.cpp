// Data sessions of a call and a conference: the sink rules, send offsets,
// receivers and received frames, results and exceptions reaching the
// application's handlers on the thread that initialised the SDK, and the
// lifetime of the contexts handed to the core: no core callback reaches a
// destroyed object, and the core's finaliser frees every context once
// (AddressSanitizer and LeakSanitizer check the rest).
#include "sonavidatasession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_session_test_util.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonavicoreeventparam.h"
#include "sonavidatasessioncall.h"
#include "sonavidatasessionconference.h"
#include "sonavidefine.h"
#include "sonavimanager.h"

namespace Sonavi {
namespace {

// Null until SetUpTestSuite passes its address to StartManagerSuite. Settle and the thread checks
// read it, so they work only inside a running suite.
sonavi_test::AppThread* g_app = nullptr;

using sonavi_test::Logged;

// Counts exact matches of the name in the fake's call log. The log runs from the last
// sonavi_fake::Reset, so a test that builds two objects without a Reset between them sees the
// calls of both added up.
int CallsOf(const std::string& function) {
  int n = 0;
  for (const auto& call : sonavi_fake::Calls()) n += call == function;
  return n;
}

// Everything the core answered has reached the application's thread.
void Settle() {
  // The order matters. The core must go idle first, so that whatever its callbacks post to the
  // application's thread is already queued; the empty task then runs behind it. The other way
  // round, an answer could be posted after the empty task had run, and the checks that follow
  // would miss it.
  sonavi_fake::WaitIdle();
  g_app->Run([] {});
}

// The thread is noted inside the callback, because that is the only place where it can be seen;
// tests compare it later with g_app->id().
struct Outcome {
  void* userData;
  bool success;
  std::thread::id thread;
};

// Takes no lock, unlike the two recorders below. The tests read outcomes only after Settle, when
// the application's thread has finished with the results.
class Handler : public IResultHandler {
 public:
  void OnResult(void* pUserData, bool bSuccess) override {
    outcomes.push_back(Outcome{pUserData, bSuccess, std::this_thread::get_id()});
  }
  std::vector<Outcome> outcomes;  // the application's thread only
};

struct Exception {
  void* userData;
  int code;
  bool flag;
  std::thread::id thread;
};

class ExceptionHandler : public IDataSessionExceptionHandler {
 public:
  void OnDataSessionException(void* pUserData, int nCode, bool bFlag) override {
    std::lock_guard<std::mutex> lock(mutex);
    exceptions.push_back(Exception{pUserData, nCode, bFlag, std::this_thread::get_id()});
  }
  // Returns a copy made under the lock, so a test can walk the list while further exceptions
  // arrive.
  std::vector<Exception> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return exceptions;
  }
  std::mutex mutex;
  std::vector<Exception> exceptions;
};

// Owns copies of the payload and both names, because SDataSessionFrame carries bare pointers and
// the tests look at the record long after the callback has returned.
struct Frame {
  DataSessionInterface* session;
  uint32_t streamId;
  std::string data, userId, serviceId;
  uint64_t timestamp, offset;
  std::thread::id thread;
};

class Receiver : public IDataSessionReceiver {
 public:
  void OnDataSessionReceived(DataSessionInterface* pSession, uint32_t unStreamId,
                             const SDataSessionFrame* pFrame) override {
    // The lock stays held until onFrame has returned. An onFrame must therefore not call Taken()
    // on the same receiver: std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    // The payload is built from pointer and size, so zero bytes inside it survive. The two sender
    // names are read as C strings and must not be null.
    frames.push_back(Frame{pSession, unStreamId,
                           std::string(static_cast<const char*>(pFrame->pData), pFrame->unSize),
                           pFrame->szSenderUserId, pFrame->szSenderServiceId, pFrame->ullTimestamp,
                           pFrame->ullOffset, std::this_thread::get_id()});
    // Runs after the frame is recorded, so the frame is kept even when the hook drops the last
    // reference to the session object.
    if (onFrame) onFrame();
  }
  std::vector<Frame> Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  std::mutex mutex;
  std::vector<Frame> frames;
  // Assigned without the lock, so a test must set it before it fires the first frame at this
  // receiver.
  std::function<void()> onFrame;
};

struct Incoming {
  DataSessionInterface* session;
  int streamId, type;
};

// Needs no lock because it runs on whichever thread calls ProcessDataSessionEvent, and the tests
// make that call themselves, directly or through g_app->Run, before they read the list.
class Sink : public IDataSessionEvent {
 public:
  void OnDataSessionIncoming(DataSessionInterface* pSession, int nStreamId, int nType) override {
    incoming.push_back(Incoming{pSession, nStreamId, nType});
    if (onIncoming) onIncoming();
  }
  std::vector<Incoming> incoming;
  std::function<void()> onIncoming;
};

enum class Kind { kCall, kConference };
const char* Name(Kind kind) { return kind == Kind::kCall ? "DataSessionCall" : "DataSessionConference"; }

// An object over a fresh core object of its kind; the test keeps one
// reference on the core object (as the call or the conference would) and
// drops it with Release.
struct Made {
  Kind kind;
  DataSessionBase* object;
  // Untyped because the two kinds have unrelated C handles; kind decides which cast and which
  // release function fit, so the two fields must stay in step.
  void* core;
  void ReleaseCore() {
    if (kind == Kind::kCall) {
      sonavi_call_release(static_cast<sonavi_call_t*>(core));
    } else {
      sonavi_conference_release(static_cast<sonavi_conference_t*>(core));
    }
  }
  // Drops the object, then the core object: the core's sessions end.
  void ReleaseAll() {
    // Takes exactly one reference from each side: the object must still be at count 1, and its own
    // reference on the core object goes with it. The closing Settle lets the finaliser run, so a
    // test may count the finalised contexts straight afterwards.
    object->Release();
    ReleaseCore();
    Settle();
  }
};

// Leaves the object with one reference and the core object with two: the one from the create call,
// kept in Made, and the one the object takes for itself.
Made Make(Kind kind) {
  if (kind == Kind::kCall) {
    sonavi_call_t* call = sonavi_call_create();
    return {kind, DataSessionCall::Create(call), call};
  }
  sonavi_conference_t* conference = sonavi_conference_create();
  return {kind, DataSessionConference::Create(conference), conference};
}

class DataSessionTest : public ::testing::Test {
 protected:
  // The manager and the application's thread are started once for the whole suite, while SetUp
  // clears the fake before each test. Tests that loop over both kinds call Reset again for the
  // second one.
  static void SetUpTestSuite() { ASSERT_TRUE(sonavi_test::StartManagerSuite(&g_app)); }
  static void TearDownTestSuite() { sonavi_test::StopManagerSuite(&g_app); }
  void SetUp() override { sonavi_fake::Reset(); }
};

TEST_F(DataSessionTest, ObjectsRetainTheirCoreObjectAndRegisterTheFinalizerOnce) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    // SetUp has run only once for both kinds. Without this Reset the finaliser count below would
    // be 2 on the second pass, and log lines of the first pass could satisfy later checks.
    sonavi_fake::Reset();
    const std::string name = Name(kind);
    Made made = Make(kind);
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::Create():  in "));
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::" + name + "():  in "));
    EXPECT_EQ(sonavi_fake::Counters(made.core).references, 2) << name;
    EXPECT_EQ(CallsOf("sonavi_data_sess_set_ctx_finalizer"), 1) << name;
    // AddRef and Release return the new count: 1 to 2, back to 1, then 0. At 0 the destructor runs
    // within the call, which is why its log line and the core count of 1 can be checked without a
    // Settle.
    EXPECT_EQ(made.object->AddRef(), 2u);
    EXPECT_EQ(made.object->Release(), 1u);
    EXPECT_EQ(made.object->Release(), 0u);
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::~" + name + "():  in "));
    EXPECT_EQ(sonavi_fake::Counters(made.core).references, 1) << name;
    // Only the core object is left to drop here; ReleaseAll would call Release on an object that
    // is already destroyed.
    made.ReleaseCore();
  }
}

TEST_F(DataSessionTest, OneSinkAtATime) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    Sink first, second;
    EXPECT_FALSE(made.object->RemoveDataSessionEvent());
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::RemoveDataSessionEvent(): m_pEvent is null"));
    EXPECT_TRUE(made.object->SetDataSessionEvent(&first));
    // A second sink is refused rather than swapped in. The event fed in below shows that the first
    // one stays registered, and only an explicit removal makes room for the second.
    EXPECT_FALSE(made.object->SetDataSessionEvent(&second));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::SetDataSessionEvent(): m_pEvent is not null"));
    const SDataSessionEventParam incoming{SNVK_DATA_SESS_INCOMING, 150, UNRELIABLE_BYTE};
    made.object->ProcessDataSessionEvent(&incoming);
    EXPECT_EQ(first.incoming.size(), 1u);
    EXPECT_TRUE(second.incoming.empty());
    EXPECT_TRUE(made.object->RemoveDataSessionEvent());
    EXPECT_TRUE(made.object->SetDataSessionEvent(&second));
    made.ReleaseAll();
  }
}

TEST_F(DataSessionTest, WithoutACoreObject) {
  struct Case {
    Kind kind;
    bool sinkAccepted;  // the conference's sink needs no core object
  };
  // The two kinds differ only in the sink: without a core object the call refuses it and the
  // conference takes it. The sending, receiving and unsupport requests fail for both.
  for (const Case& c : {Case{Kind::kCall, false}, Case{Kind::kConference, true}}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(c.kind);
    // The cast gives the conditional a common type; pointers to two sibling classes have none of
    // their own.
    DataSessionBase* object = c.kind == Kind::kCall ? static_cast<DataSessionBase*>(DataSessionCall::Create(nullptr))
                                                    : DataSessionConference::Create(nullptr);
    Sink sink;
    Handler handler;
    EXPECT_EQ(object->SetDataSessionEvent(&sink), c.sinkAccepted);
    EXPECT_EQ(object->RemoveDataSessionEvent(), c.sinkAccepted);
    EXPECT_EQ(Logged("[ERROR] " + origin + "::SetDataSessionEvent(): Core instance is null"), !c.sinkAccepted);
    // A handler is passed although the request cannot succeed: the false return must be the only
    // answer, and the empty outcomes list after Settle proves it.
    EXPECT_FALSE(object->MakeSendDataSession(100, RELIABLE_MESSAGE, nullptr, &handler, nullptr, nullptr));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::MakeSendDataSession(): Core instance is null"));
    EXPECT_FALSE(object->MakeReceiveDataSession(100, nullptr, nullptr, &handler, nullptr, nullptr));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::MakeReceiveDataSession(): Core instance is null"));
    EXPECT_FALSE(object->DataSessionSend(100, "x", 1, 0));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::DataSessionSend(): Core instance is null"));
    EXPECT_FALSE(object->UnsupportReceiveDataSession(100));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::UnsupportReceiveDataSession(): Core instance is null"));
    EXPECT_EQ(object->GetCurrentOffset(100), 0u);
    object->Release();
    Settle();
    EXPECT_TRUE(handler.outcomes.empty());
    EXPECT_EQ(CallsOf("sonavi_data_sess_set_ctx_finalizer"), 0);
  }
}

TEST_F(DataSessionTest, SendOffsetsCountTheBytesSent) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    Handler handler;
    // DataSessionSend needs an open session for its stream; this one is the only stream made here,
    // so 101 further down stands for an unknown id.
    ASSERT_TRUE(made.object->MakeSendDataSession(100, RELIABLE_BYTE, nullptr, &handler, nullptr, nullptr));
    static const char kBlock[100] = {};
    // The offset is the running total after the send, not the position the block started at: 100
    // bytes give 100, and another 28 give 128.
    EXPECT_TRUE(made.object->DataSessionSend(100, kBlock, 100, 7));
    EXPECT_TRUE(Logged("[INFO] " + origin + "::DataSessionSend(): stream id: 100 offset: 100"));
    EXPECT_TRUE(made.object->DataSessionSend(100, kBlock, 28, 8));
    EXPECT_TRUE(Logged("[INFO] " + origin + "::DataSessionSend(): stream id: 100 offset: 128"));
    const auto sends = sonavi_fake::DataSends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].object, made.core);
    // Compares addresses, not contents: the caller's buffer is handed to the core as it is. The
    // size beside it is that of this one send, 28, not the total of 128.
    EXPECT_EQ(sends[1].data, kBlock);
    EXPECT_EQ(sends[1].size, 28u);
    EXPECT_EQ(sends[1].timestamp, 8u);

    // A failed send leaves the offset: the core refuses, or no session.
    sonavi_fake::SetAccept("sonavi_data_sess_send", false);
    // If the total were raised before the core had answered, these 50 bytes would leave 178; the
    // check below still expects 128.
    EXPECT_FALSE(made.object->DataSessionSend(100, kBlock, 50, 9));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::DataSessionSend(): Core api returned false"));
    sonavi_fake::SetAccept("sonavi_data_sess_send", true);
    EXPECT_FALSE(made.object->DataSessionSend(101, kBlock, 50, 9));
    EXPECT_EQ(made.object->GetCurrentOffset(100), 128u);
    EXPECT_TRUE(Logged("[INFO] " + origin + "::GetCurrentOffset(): stream id: 100 offset: 128"));
    // An unknown stream gives 0 rather than an error; the log line is what tells that no offset
    // was found.
    EXPECT_EQ(made.object->GetCurrentOffset(101), 0u);
    EXPECT_TRUE(Logged("[INFO] " + origin + "::GetCurrentOffset(): offset not found. stream id: 101"));
    made.ReleaseAll();
  }
}

TEST_F(DataSessionTest, MakeRequestsAnswerOnTheApplicationThread) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    for (bool receiving : {false, true}) {
      for (bool outcome : {true, false}) {
        SCOPED_TRACE(std::string(Name(kind)) + (receiving ? " receive " : " send ") + (outcome ? "ok" : "failed"));
        sonavi_fake::Reset();
        // SetOutcome and SetAccept fail at different points. SetAccept makes the core refuse the
        // call, so the request returns false at once; SetOutcome lets it be accepted and turns the
        // later answer into a failure. It has to be set before the request is made.
        sonavi_fake::SetOutcome(receiving ? "sonavi_make_recv_data_sess" : "sonavi_make_send_data_sess", outcome);
        Made made = Make(kind);
        Handler handler;
        Receiver receiver;
        int userData = 0;
        // True in all eight combinations, even where the session then fails to open: the return
        // value says only that the core took the request, and bSuccess carries the result.
        EXPECT_TRUE(receiving ? made.object->MakeReceiveDataSession(200, &receiver, &userData, &handler, nullptr,
                                                                    nullptr)
                              : made.object->MakeSendDataSession(200, UNRELIABLE_MESSAGE, &userData, &handler,
                                                                 nullptr, nullptr));
        Settle();
        ASSERT_EQ(handler.outcomes.size(), 1u);
        EXPECT_EQ(handler.outcomes[0].userData, &userData);
        EXPECT_EQ(handler.outcomes[0].success, outcome);
        EXPECT_EQ(handler.outcomes[0].thread, g_app->id());
        const auto sessions = sonavi_fake::DataSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].stream_id, 200u);
        EXPECT_EQ(sessions[0].receiving, receiving);
        if (!receiving) {
          EXPECT_EQ(sessions[0].type, UNRELIABLE_MESSAGE);
        }
        // A session that did not open has its contexts back already, while
        // the object lives on.
        EXPECT_EQ(sonavi_fake::FinalizedContexts().size(), outcome ? 0u : (receiving ? 2u : 1u));
        made.ReleaseAll();
        EXPECT_EQ(sonavi_fake::FinalizedContexts().size(), receiving ? 2u : 1u);
      }
    }
  }
}

TEST_F(DataSessionTest, RefusedMakeRequestsDeliverNothingAndKeepTheReceiver) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    Handler handler;
    ExceptionHandler exceptions;
    Receiver receiver;
    // The core refuses ids outside 100 to 1000.
    EXPECT_FALSE(made.object->MakeSendDataSession(99, RELIABLE_MESSAGE, nullptr, &handler, nullptr, &exceptions));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::MakeSendDataSession(): Core api returned false"));
    EXPECT_FALSE(made.object->MakeReceiveDataSession(1001, &receiver, nullptr, &handler, nullptr, &exceptions));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::MakeReceiveDataSession(): Core api returned false"));
    Settle();
    EXPECT_TRUE(handler.outcomes.empty());
    EXPECT_TRUE(sonavi_fake::DataSessions().empty());

    // The receiver of a refused request stays registered for its id.
    const SDataSessionFrame frame{"abc", 3, 1, 2, "peer", "svc"};
    // The frame goes straight into the object because the core has no session 1001 to fire it
    // from. A caller must therefore keep its receiver alive even after a request that returned
    // false.
    made.object->ProcessDataSessionFrame(1001, &frame);
    ASSERT_EQ(receiver.Taken().size(), 1u);
    EXPECT_EQ(receiver.Taken()[0].data, "abc");
    made.ReleaseAll();
    EXPECT_TRUE(sonavi_fake::FinalizedContexts().empty());  // freed at once, never handed over
  }
}

TEST_F(DataSessionTest, FramesReachTheReceiverOfTheirStream) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    Receiver first, second;
    ASSERT_TRUE(made.object->MakeReceiveDataSession(300, &first, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(made.object->MakeReceiveDataSession(301, &second, nullptr, nullptr, nullptr, nullptr));
    // The receiver may call the object from inside its callback.
    first.onFrame = [&] { EXPECT_EQ(made.object->GetCurrentOffset(300), 0u); };
    // The explicit length of 3 is needed: built from the literal alone, the string would end at
    // the leading zero byte and be empty.
    sonavi_fake::FireReceive(made.core, 300, std::string("\x00\x01\x02", 3), 11, 22, "dave", "svc.d");
    sonavi_fake::FireReceive(made.core, 301, "xy", 33, 44, "erin", "svc.e");
    Settle();
    const auto frames = first.Taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].session, made.object);
    EXPECT_EQ(frames[0].streamId, 300u);
    EXPECT_EQ(frames[0].data, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(frames[0].timestamp, 11u);
    EXPECT_EQ(frames[0].offset, 22u);
    EXPECT_EQ(frames[0].userId, "dave");
    EXPECT_EQ(frames[0].serviceId, "svc.d");
    // Frames are delivered directly on the core's worker thread, unlike results and exceptions,
    // which are moved to the application's thread. A receiver has to do its own locking.
    EXPECT_EQ(frames[0].thread, sonavi_fake::WorkerThreadId());
    ASSERT_EQ(second.Taken().size(), 1u);
    EXPECT_EQ(second.Taken()[0].userId, "erin");

    // A session made without a receiver drops its frames.
    ASSERT_TRUE(made.object->MakeReceiveDataSession(302, nullptr, nullptr, nullptr, nullptr, nullptr));
    sonavi_fake::FireReceive(made.core, 302, "lost", 0, 0, "dave", "svc.d");
    Settle();
    EXPECT_TRUE(Logged("[WARN] " + origin + "::ProcessDataSessionFrame(): No receiver for nStreamId: 302"));
    const SDataSessionFrame frame{"z", 1, 0, 0, "u", "s"};
    // A stream that was never made gets the same warning as one made with a null receiver.
    made.object->ProcessDataSessionFrame(777, &frame);
    EXPECT_TRUE(Logged("[WARN] " + origin + "::ProcessDataSessionFrame(): No receiver for nStreamId: 777"));
    EXPECT_EQ(first.Taken().size(), 1u);
    made.ReleaseAll();
  }
}

TEST_F(DataSessionTest, ExceptionsReachTheHandlerOnTheApplicationThread) {
  Made made = Make(Kind::kConference);
  ExceptionHandler exceptions;
  int userData = 0;
  ASSERT_TRUE(made.object->MakeSendDataSession(400, RELIABLE_MESSAGE, nullptr, nullptr, &userData, &exceptions));
  // Three exceptions on one session show that the exception context is not used up by the first,
  // that code and flag travel independently, and that the order of firing is kept.
  sonavi_fake::FireException(made.core, 400, 0, true);
  sonavi_fake::FireException(made.core, 400, 0, false);
  sonavi_fake::FireException(made.core, 400, 1, true);
  Settle();
  const auto taken = exceptions.Taken();
  ASSERT_EQ(taken.size(), 3u);
  const int codes[] = {0, 0, 1};
  const bool flags[] = {true, false, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(taken[i].userData, &userData);
    EXPECT_EQ(taken[i].code, codes[i]);
    EXPECT_EQ(taken[i].flag, flags[i]);
    EXPECT_EQ(taken[i].thread, g_app->id());
  }

  // Without a handler the exception is dropped at the window.
  ASSERT_TRUE(made.object->MakeReceiveDataSession(401, nullptr, nullptr, nullptr, nullptr, nullptr));
  // Even without a handler the exception travels to the application's thread and is discarded
  // there, so Settle is needed before the log can be checked.
  sonavi_fake::FireException(made.core, 401, 0, true);
  Settle();
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::WndEventProc(): IResultHandler is null"));
  made.ReleaseAll();
}

TEST_F(DataSessionTest, IncomingSessionsReachTheSink) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    // The record as the event dispatch builds it from the posted event 32.
    sonavi_event_t event{};
    event.type = SONAVI_EVENT_TYPE_DATA_SESS_INCOMING;
    event.data_sess_incoming = {500, RELIABLE_BYTE};
    CoreEventParam* posted = CoreEventParam::Create(&event);
    SDataSessionEventParam param{};
    // The conversion fills param with plain values, so it stays usable after the posted event is
    // released on the next line.
    ASSERT_TRUE(MakeDataSessionEventParam(&posted->m_sEvent, &param));
    posted->Release();

    Sink sink;
    // The event is not kept for a later sink: after the second delivery the sink holds one entry,
    // not two. The missing log line shows that the sink is checked before the event is logged.
    g_app->Run([&] { made.object->ProcessDataSessionEvent(&param); });  // before a sink: lost
    EXPECT_FALSE(Logged("[INFO] " + origin + "::ProcessDataSessionEvent(): SNVK_DATA_SESS_INCOMING"));
    ASSERT_TRUE(made.object->SetDataSessionEvent(&sink));
    // The sink may answer from inside its callback.
    sink.onIncoming = [&] { EXPECT_TRUE(made.object->UnsupportReceiveDataSession(500)); };
    g_app->Run([&] { made.object->ProcessDataSessionEvent(&param); });
    ASSERT_EQ(sink.incoming.size(), 1u);
    EXPECT_EQ(sink.incoming[0].session, made.object);
    EXPECT_EQ(sink.incoming[0].streamId, 500);
    EXPECT_EQ(sink.incoming[0].type, RELIABLE_BYTE);
    EXPECT_TRUE(Logged("[INFO] " + origin + "::ProcessDataSessionEvent(): SNVK_DATA_SESS_INCOMING"));
    EXPECT_EQ(CallsOf("sonavi_unsupport_recv_data_sess"), 1);

    // An event of another type is ignored even with a sink set, so the count stays at 1.
    const SDataSessionEventParam other{1, 500, RELIABLE_BYTE};
    made.object->ProcessDataSessionEvent(&other);
    EXPECT_EQ(sink.incoming.size(), 1u);

    sonavi_fake::SetAccept("sonavi_unsupport_recv_data_sess", false);
    EXPECT_FALSE(made.object->UnsupportReceiveDataSession(500));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::UnsupportReceiveDataSession(): Core api returned false"));
    made.ReleaseAll();
  }
  sonavi_event_t other{};
  other.type = SONAVI_EVENT_TYPE_PEER_UPDATED;
  // Three distinct values make a stray write visible: a record of another type must return false
  // and leave the caller's structure as it was.
  SDataSessionEventParam untouched{7, 8, 9};
  EXPECT_FALSE(MakeDataSessionEventParam(&other, &untouched));
  EXPECT_EQ(untouched.nEventType, 7);
}

TEST_F(DataSessionTest, WhatOnlyTheCallOrOnlyTheConferenceDoes) {
  Made call = Make(Kind::kCall);
  Handler handler;
  EXPECT_TRUE(call.object->GetDataSessionCapability());
  sonavi_fake::SetAccept("sonavi_call_get_data_sess_capability", false);
  EXPECT_FALSE(call.object->GetDataSessionCapability());
  EXPECT_TRUE(Logged("[ERROR] Sonavi::DataSessionCall::GetDataSessionCapability(): Core api returned false"));
  // The call refuses this without asking the core, so no destination is recorded and the handler
  // gets no result.
  EXPECT_FALSE(call.object->GetDataSessionChangeDestination(100, "u", "s", nullptr, &handler));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::DataSessionCall::GetDataSessionChangeDestination(): No implementation"));
  EXPECT_TRUE(sonavi_fake::ChangeDests().empty());
  call.ReleaseAll();

  Made conference = Make(Kind::kConference);
  EXPECT_FALSE(conference.object->GetDataSessionCapability());
  EXPECT_TRUE(Logged("[ERROR] Sonavi::DataSessionConference::GetDataSessionCapability(): No implementation"));
  // There is no Reset between the two objects, so the count spans both: two queries by the call,
  // and none added by the conference.
  EXPECT_EQ(CallsOf("sonavi_call_get_data_sess_capability"), 2);  // the call's two only
  int userData = 0;
  EXPECT_TRUE(conference.object->GetDataSessionChangeDestination(120, "frank", "svc.f", &userData, &handler));
  // Null names are accepted and passed on as null, not turned into empty strings.
  EXPECT_TRUE(conference.object->GetDataSessionChangeDestination(121, nullptr, nullptr, nullptr, &handler));
  const auto dests = sonavi_fake::ChangeDests();
  ASSERT_EQ(dests.size(), 2u);
  EXPECT_EQ(dests[0].object, conference.core);
  EXPECT_EQ(dests[0].stream_id, 120u);
  EXPECT_EQ(dests[0].user_id, "frank");
  EXPECT_EQ(dests[0].service_id, "svc.f");
  EXPECT_TRUE(dests[1].user_id_null);
  EXPECT_TRUE(dests[1].service_id_null);
  Settle();
  ASSERT_EQ(handler.outcomes.size(), 2u);
  EXPECT_EQ(handler.outcomes[0].userData, &userData);
  EXPECT_TRUE(handler.outcomes[0].success);
  EXPECT_EQ(handler.outcomes[0].thread, g_app->id());

  sonavi_fake::SetAccept("sonavi_conference_data_sess_change_dest", false);
  EXPECT_FALSE(conference.object->GetDataSessionChangeDestination(122, "g", "s", nullptr, &handler));
  EXPECT_TRUE(
      Logged("[ERROR] Sonavi::DataSessionConference::GetDataSessionChangeDestination(): Core api returned false"));
  Settle();
  // Still the two results of the accepted requests; the refused one is answered by its return
  // value alone.
  EXPECT_EQ(handler.outcomes.size(), 2u);
  conference.ReleaseAll();
}

// Callbacks that arrive after the object is gone are dropped; the contexts
// go once the core ends its sessions.
TEST_F(DataSessionTest, CallbacksAfterTheObjectIsGoneAreDropped) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    Made made = Make(kind);
    Receiver receiver;
    ExceptionHandler exceptions;
    ASSERT_TRUE(made.object->MakeReceiveDataSession(600, &receiver, nullptr, nullptr, nullptr, &exceptions));
    // Lets the core finish opening the session before the object goes, so what follows tests late
    // callbacks and not a request still in flight.
    Settle();
    made.object->Release();
    // Firing is still valid here because the test holds its own reference on the core object, and
    // the core's session lives on with its two contexts. The callbacks must learn from those
    // contexts that the object is gone.
    sonavi_fake::FireReceive(made.core, 600, "late", 0, 0, "u", "s");
    sonavi_fake::FireException(made.core, 600, 0, true);
    Settle();
    EXPECT_TRUE(receiver.Taken().empty());
    EXPECT_TRUE(exceptions.Taken().empty());
    EXPECT_TRUE(Logged("[WARN] Sonavi::DataSessionReceiveCallback(): "
                       "Data session object is gone; frame dropped. nStreamId: 600"));
    EXPECT_TRUE(Logged("[WARN] Sonavi::DataSessionExceptionCallback(): "
                       "Data session object is gone; exception dropped. code: 0 flag: 1"));
    EXPECT_TRUE(sonavi_fake::FinalizedContexts().empty());  // the core's session still lives
    made.ReleaseCore();
    sonavi_fake::WaitIdle();
    EXPECT_EQ(sonavi_fake::FinalizedContexts().size(), 2u);
  }
}

// A receiver that drops the object's last reference from inside its own
// callback: the object goes on the core's thread while the frame's lock is
// still held, and the next frame is dropped.
TEST_F(DataSessionTest, AReceiverMayDropTheLastReference) {
  Made made = Make(Kind::kConference);
  Receiver receiver;
  // Drops the only reference, so it may run just once: a second frame reaching this hook would
  // call Release on a destroyed object.
  receiver.onFrame = [&] { made.object->Release(); };
  ASSERT_TRUE(made.object->MakeReceiveDataSession(650, &receiver, nullptr, nullptr, nullptr, nullptr));
  // Both frames are fired before anything is waited for, so the second may already be queued when
  // the first one's callback destroys the object.
  sonavi_fake::FireReceive(made.core, 650, "first", 0, 0, "u", "s");
  sonavi_fake::FireReceive(made.core, 650, "second", 0, 0, "u", "s");
  Settle();
  ASSERT_EQ(receiver.Taken().size(), 1u);
  EXPECT_EQ(receiver.Taken()[0].data, "first");
  EXPECT_TRUE(Logged("[INFO] Sonavi::DataSessionConference::~DataSessionConference():  in "));
  EXPECT_TRUE(Logged("[WARN] Sonavi::DataSessionReceiveCallback(): "
                     "Data session object is gone; frame dropped. nStreamId: 650"));
  // The callback has already released the object, so only the core object is dropped here, not
  // both through ReleaseAll.
  made.ReleaseCore();
  sonavi_fake::WaitIdle();
  EXPECT_EQ(sonavi_fake::FinalizedContexts().size(), 2u);
}

// The core keeps calling back from its thread while the application drops
// the object on its own thread.
TEST_F(DataSessionTest, ReleasingWhileTheCoreKeepsCallingBack) {
  sonavi_fake::SetLogRecording(false);
  Made made = Make(Kind::kCall);
  // These three are shared between the core's thread, the application's thread and the test's,
  // hence atomic.
  std::atomic<bool> released{false};
  std::atomic<int> afterRelease{0};
  std::atomic<int> frames{0};
  Receiver receivers[3];
  ExceptionHandler exceptions;
  for (int i = 0; i < 3; ++i) {
    receivers[i].onFrame = [&] {
      ++frames;
      if (released) ++afterRelease;
    };
    // Three receiving streams, 700 to 702, and three sending ones, 800 to 802, give 3 x 2 + 3 = 9
    // contexts, the number expected at the end.
    ASSERT_TRUE(made.object->MakeReceiveDataSession(700 + i, &receivers[i], nullptr, nullptr, nullptr, &exceptions));
    ASSERT_TRUE(made.object->MakeSendDataSession(800 + i, RELIABLE_MESSAGE, nullptr, nullptr, nullptr, &exceptions));
  }
  // The wait for 300 frames makes sure the release lands in the middle of running traffic and not
  // before the first callback.
  sonavi_fake::StartFiring(made.core);
  while (frames < 300) std::this_thread::yield();
  // The application's thread releases the object while frames arrive.
  g_app->Run([&] {
    // The flag goes up only once Release has returned, so afterRelease counts any receiver still
    // running or called beyond that point. For it to stay 0, Release must not return while another
    // thread is inside a receiver.
    made.object->Release();
    released = true;
  });
  // Waits for 200 more rounds, for example from 500 to 700, so that many callbacks really meet the
  // missing object before firing stops.
  const uint64_t rounds = sonavi_fake::Rounds();
  while (sonavi_fake::Rounds() < rounds + 200) std::this_thread::yield();
  sonavi_fake::StopFiring();
  Settle();
  EXPECT_EQ(afterRelease, 0);
  EXPECT_TRUE(sonavi_fake::FinalizedContexts().empty());

  made.ReleaseCore();  // the core ends its sessions
  sonavi_fake::WaitIdle();
  // A multiset keeps duplicates, so a context finalised twice would make the two collections
  // differ; a plain set would hide it.
  std::multiset<void*> handedOver;
  for (const auto& session : sonavi_fake::DataSessions()) {
    handedOver.insert(session.exception_ctx);
    if (session.recv_ctx != nullptr) handedOver.insert(session.recv_ctx);
  }
  const auto finalized = sonavi_fake::FinalizedContexts();
  EXPECT_EQ(handedOver.size(), 9u);
  EXPECT_EQ(std::multiset<void*>(finalized.begin(), finalized.end()), handedOver);
  // Equal sizes mean that no pointer occurs twice, which rules out the same context being handed
  // over for two sessions and finalised for both.
  EXPECT_EQ(std::set<void*>(finalized.begin(), finalized.end()).size(), finalized.size());
}

}  // namespace
}  // namespace Sonavi
