// Shared contents of a call and a conference: the listener rules, the peers'
// changes reaching the listener's slots, and the requests reaching the core
// and their outcomes reaching the application's handler on the thread that
// initialised the SDK. Refused requests deliver nothing and keep nothing
// (LeakSanitizer checks the second half at exit).
#include "sonavicontentshare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_session_test_util.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonavicontentsharecall.h"
#include "sonavicontentshareconference.h"
#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "sonavimanager.h"

namespace Sonavi {
namespace {

sonavi_test::AppThread* g_app = nullptr;

using sonavi_test::Logged;

// Everything the core answered has reached the application's thread.
void Settle() {
  sonavi_fake::WaitIdle();
  g_app->Run([] {});
}

struct Slot {
  int slot;
  ContentShareInterface* pInterface;
  std::string userId, serviceId;
  int32_t ageMs;
  std::string data;  // the bytes handed over
  bool hasData;
  uint32_t size;
};

class Listener : public IContentShareEvent {
 public:
  void OnPeerSetSharedContents(ContentShareInterface* p, const char* u, const char* s, int32_t age, const void* d,
                               uint32_t n) override {
    Set(0, p, u, s, age, d, n);
  }
  void OnPeerUnsetSharedContents(ContentShareInterface* p, const char* u, const char* s) override {
    Unset(1, p, u, s);
  }
  void OnPeerSetExclusivelySharedContents(ContentShareInterface* p, const char* u, const char* s, int32_t age,
                                          const void* d, uint32_t n) override {
    Set(2, p, u, s, age, d, n);
  }
  void OnPeerUnsetExclusivelySharedContents(ContentShareInterface* p, const char* u, const char* s) override {
    Unset(3, p, u, s);
  }
  void OnPeerSetRoomSharedContents(ContentShareInterface* p, const char* u, const char* s, int32_t age,
                                   const void* d, uint32_t n) override {
    Set(4, p, u, s, age, d, n);
  }
  void OnPeerUnsetRoomSharedContents(ContentShareInterface* p, const char* u, const char* s) override {
    Unset(5, p, u, s);
  }

  std::vector<Slot> slots;
  std::function<void()> onSlot;  // runs inside each slot

 private:
  void Set(int slot, ContentShareInterface* p, const char* u, const char* s, int32_t age, const void* d,
           uint32_t n) {
    slots.push_back(Slot{slot, p, u, s, age, d != nullptr ? std::string(static_cast<const char*>(d), n) : "",
                         d != nullptr, n});
    if (onSlot) onSlot();
  }
  void Unset(int slot, ContentShareInterface* p, const char* u, const char* s) {
    slots.push_back(Slot{slot, p, u, s, 0, "", false, 0});
    if (onSlot) onSlot();
  }
};

struct Outcome {
  void* userData;
  bool success;
  std::thread::id thread;
};

class Handler : public IResultHandler {
 public:
  void OnResult(void* pUserData, bool bSuccess) override {
    outcomes.push_back(Outcome{pUserData, bSuccess, std::this_thread::get_id()});
  }
  std::vector<Outcome> outcomes;  // touched on the application's thread only
};

// A core event of the types 26 to 31 as the core hands it over, copied into
// the posted record and turned into the content-share record as the call's
// and the conference's event dispatch do. The record borrows the posted
// copy's data, so both live together.
class Posted {
 public:
  Posted(int32_t type, const char* user, const char* service, int32_t age, const std::string& data) {
    sonavi_event_t event{};
    event.type = type;
    if ((type - SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS) % 2 == 0) {
      event.set_shared_contents = {user, service, age, data.data(), static_cast<int32_t>(data.size())};
    } else {
      event.unset_shared_contents = {user, service};
    }
    m_pEvent = CoreEventParam::Create(&event);
    EXPECT_TRUE(MakeContentShareEventParam(&m_pEvent->m_sEvent, &param));
  }
  ~Posted() { m_pEvent->Release(); }
  Posted(const Posted&) = delete;
  Posted& operator=(const Posted&) = delete;

  SContentShareEventParam param{};

 private:
  CoreEventParam* m_pEvent;
};

// The two kinds of object over a fresh core object of their kind.
enum class Kind { kCall, kConference };
struct Made {
  ContentShareBase* object;
  void* core;
};
Made Make(Kind kind) {
  if (kind == Kind::kCall) {
    sonavi_call_t* call = sonavi_call_create();
    ContentShareBase* object = ContentShareCall::Create(call);
    sonavi_call_release(call);  // the object keeps its own reference
    return {object, call};
  }
  sonavi_conference_t* conference = sonavi_conference_create();
  ContentShareBase* object = ContentShareConference::Create(conference);
  sonavi_conference_release(conference);
  return {object, conference};
}
const char* Name(Kind kind) { return kind == Kind::kCall ? "ContentShareCall" : "ContentShareConference"; }
const char* CoreName(Kind kind) { return kind == Kind::kCall ? "call" : "conference"; }

class ContentShareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(sonavi_test::StartManagerSuite(&g_app)); }
  static void TearDownTestSuite() { sonavi_test::StopManagerSuite(&g_app); }
  void SetUp() override { sonavi_fake::Reset(); }
};

TEST_F(ContentShareTest, ObjectsKeepTheirCoreObjectRetained) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string name = Name(kind);
    Made made = Make(kind);
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::Create():  in "));
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::" + name + "():  in "));
    EXPECT_EQ(sonavi_fake::Counters(made.core).references, 1) << name;
    EXPECT_EQ(made.object->AddRef(), 2u);
    EXPECT_EQ(made.object->Release(), 1u);
    EXPECT_EQ(made.object->Release(), 0u);
    EXPECT_TRUE(Logged("[INFO] Sonavi::" + name + "::~" + name + "():  in "));
    EXPECT_FALSE(sonavi_fake::Counters(made.core).alive) << name;
  }
}

TEST_F(ContentShareTest, OneListenerAtATime) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    Made made = Make(kind);
    Listener first, second;
    EXPECT_FALSE(made.object->RemoveContentShareEvent());
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::RemoveContentShareEvent(): m_pEvent is null"));
    EXPECT_TRUE(made.object->SetContentShareEvent(&first));
    EXPECT_TRUE(Logged("[INFO] " + origin + "::SetContentShareEvent():  in "));
    EXPECT_FALSE(made.object->SetContentShareEvent(&second));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::SetContentShareEvent(): m_pEvent is not null"));

    const Posted posted(SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS, "alice", "svc", 0, "");
    const SContentShareEventParam& unset = posted.param;
    made.object->ProcessContentShareEvent(&unset);
    EXPECT_EQ(first.slots.size(), 1u);
    EXPECT_TRUE(second.slots.empty());

    EXPECT_TRUE(made.object->RemoveContentShareEvent());
    made.object->ProcessContentShareEvent(&unset);  // no listener: nothing
    EXPECT_EQ(first.slots.size(), 1u);
    EXPECT_TRUE(made.object->SetContentShareEvent(&second));
    made.object->ProcessContentShareEvent(&unset);
    EXPECT_EQ(second.slots.size(), 1u);
    made.object->Release();
  }
}

TEST_F(ContentShareTest, WithoutACoreObjectEverythingIsRefused) {
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    sonavi_fake::Reset();
    const std::string origin = std::string("Sonavi::") + Name(kind);
    ContentShareBase* object = kind == Kind::kCall ? static_cast<ContentShareBase*>(ContentShareCall::Create(nullptr))
                                                   : ContentShareConference::Create(nullptr);
    Listener listener;
    Handler handler;
    EXPECT_FALSE(object->SetContentShareEvent(&listener));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::SetContentShareEvent(): Core instance is null"));
    EXPECT_FALSE(object->RemoveContentShareEvent());
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::RemoveContentShareEvent(): Core instance is null"));
    EXPECT_FALSE(object->SetSharedContents("x", 1, nullptr, &handler));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::SetSharedContents(): Core instance is null"));
    EXPECT_FALSE(object->UnsetExclusivelySharedContents(nullptr, &handler));
    EXPECT_TRUE(Logged("[ERROR] " + origin + "::UnsetExclusivelySharedContents(): Core instance is null"));
    object->Release();
    Settle();
    EXPECT_TRUE(handler.outcomes.empty());
    EXPECT_TRUE(sonavi_fake::SharedContentsRequests().empty());
  }

  // A core object already gone is not kept either.
  sonavi_call_t* call = sonavi_call_create();
  sonavi_call_release(call);
  ContentShareCall* object = ContentShareCall::Create(call);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::ContentShareCall::ContentShareCall(): Core instance retain failed"));
  EXPECT_FALSE(object->UnsetSharedContents(nullptr, nullptr));
  object->Release();
  EXPECT_EQ(sonavi_fake::Counters(call).releases, 1);  // the creator's only
}

TEST_F(ContentShareTest, TheConferenceDeliversEveryKindToItsSlot) {
  Made made = Make(Kind::kConference);
  Listener listener;
  ASSERT_TRUE(made.object->SetContentShareEvent(&listener));
  const std::string data("\x01\x02\x00\x03", 4);
  for (int32_t type = SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS;
       type <= SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS; ++type) {
    const Posted posted(type, "bob", "svc.bob", 1500 + type, data);
    g_app->Run([&] { made.object->ProcessContentShareEvent(&posted.param); });
  }
  ASSERT_EQ(listener.slots.size(), 6u);
  for (int kind = 0; kind < 6; ++kind) {
    const Slot& slot = listener.slots[kind];
    SCOPED_TRACE(kind);
    EXPECT_EQ(slot.slot, kind);
    EXPECT_EQ(slot.pInterface, made.object);
    EXPECT_EQ(slot.userId, "bob");
    EXPECT_EQ(slot.serviceId, "svc.bob");
    const bool set = kind % 2 == 0;
    EXPECT_EQ(slot.ageMs, set ? 1500 + 26 + kind : 0);
    EXPECT_EQ(slot.hasData, set);
    EXPECT_EQ(slot.data, set ? data : "");
    EXPECT_EQ(slot.size, set ? 4u : 0u);
    EXPECT_TRUE(Logged(std::string("[INFO] Sonavi::ContentShareConference::ProcessContentShareEvent(): ") +
                       ContentShareEventName(kind)));
  }

  // Kinds beyond the six are ignored.
  for (int32_t kind : {6, 7, -1}) {
    SContentShareEventParam param{};
    param.nKind = kind;
    made.object->ProcessContentShareEvent(&param);
  }
  EXPECT_EQ(listener.slots.size(), 6u);
  made.object->Release();
}

TEST_F(ContentShareTest, TheCallIgnoresRoomKinds) {
  Made made = Make(Kind::kCall);
  Listener listener;
  ASSERT_TRUE(made.object->SetContentShareEvent(&listener));
  for (int32_t type = SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS;
       type <= SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS; ++type) {
    const Posted posted(type, "bob", "svc", 10, "abc");
    made.object->ProcessContentShareEvent(&posted.param);
  }
  SContentShareEventParam beyond{};
  beyond.nKind = 9;
  made.object->ProcessContentShareEvent(&beyond);
  ASSERT_EQ(listener.slots.size(), 4u);
  for (int kind = 0; kind < 4; ++kind) EXPECT_EQ(listener.slots[kind].slot, kind);
  EXPECT_FALSE(Logged("[INFO] Sonavi::ContentShareCall::ProcessContentShareEvent(): "
                      "SNVK_PEER_SET_ROOM_SHARED_CONTENTS"));
  made.object->Release();
}

TEST_F(ContentShareTest, AListenerMayCallBackIntoTheObject) {
  Made made = Make(Kind::kConference);
  Listener listener;
  Handler handler;
  ASSERT_TRUE(made.object->SetContentShareEvent(&listener));
  // From inside its slot, on the application's thread: a request, then the
  // listener takes itself off and a new one is set.
  Listener next;
  listener.onSlot = [&] {
    EXPECT_TRUE(made.object->UnsetSharedContents(nullptr, &handler));
    EXPECT_TRUE(made.object->RemoveContentShareEvent());
    EXPECT_TRUE(made.object->SetContentShareEvent(&next));
  };
  const Posted posted(SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS, "carol", "svc", 1, "z");
  g_app->Run([&] { made.object->ProcessContentShareEvent(&posted.param); });
  ASSERT_EQ(listener.slots.size(), 1u);
  EXPECT_EQ(listener.slots[0].slot, 4);
  g_app->Run([&] { made.object->ProcessContentShareEvent(&posted.param); });
  EXPECT_EQ(listener.slots.size(), 1u);
  EXPECT_EQ(next.slots.size(), 1u);
  Settle();
  EXPECT_EQ(handler.outcomes.size(), 1u);
  made.object->Release();
}

// The six requests of each class, and the core function each reaches.
struct Request {
  Kind kind;
  const char* operation;
  std::string function;  // empty: refused without the core
  bool hasData;
  std::function<bool(ContentShareBase*, const void*, uint32_t, void*, IResultHandler*)> call;
};

std::vector<Request> Requests() {
  using O = ContentShareBase;
  const auto set = [](bool (O::*op)(const void*, uint32_t, void*, IResultHandler*)) {
    return [op](O* o, const void* d, uint32_t n, void* u, IResultHandler* h) { return (o->*op)(d, n, u, h); };
  };
  const auto unset = [](bool (O::*op)(void*, IResultHandler*)) {
    return [op](O* o, const void*, uint32_t, void* u, IResultHandler* h) { return (o->*op)(u, h); };
  };
  std::vector<Request> requests;
  for (Kind kind : {Kind::kCall, Kind::kConference}) {
    const std::string core = std::string("sonavi_") + CoreName(kind) + "_";
    const std::string room = kind == Kind::kCall ? "" : core;
    requests.push_back({kind, "SetSharedContents", core + "set_shared_contents", true, set(&O::SetSharedContents)});
    requests.push_back(
        {kind, "UnsetSharedContents", core + "unset_shared_contents", false, unset(&O::UnsetSharedContents)});
    requests.push_back({kind, "SetExclusivelySharedContents", core + "set_exclusively_shared_contents", true,
                        set(&O::SetExclusivelySharedContents)});
    requests.push_back({kind, "UnsetExclusivelySharedContents", core + "unset_exclusively_shared_contents", false,
                        unset(&O::UnsetExclusivelySharedContents)});
    requests.push_back({kind, "SetRoomSharedContents", room.empty() ? "" : room + "set_room_shared_contents", true,
                        set(&O::SetRoomSharedContents)});
    requests.push_back({kind, "UnsetRoomSharedContents", room.empty() ? "" : room + "unset_room_shared_contents",
                        false, unset(&O::UnsetRoomSharedContents)});
  }
  return requests;
}

TEST_F(ContentShareTest, AcceptedRequestsAnswerOnTheApplicationThread) {
  static const char kData[] = "shared bytes";
  for (const Request& r : Requests()) {
    if (r.function.empty()) continue;
    SCOPED_TRACE(std::string(Name(r.kind)) + "::" + r.operation);
    for (bool outcome : {true, false}) {
      sonavi_fake::Reset();
      sonavi_fake::SetOutcome(r.function, outcome);
      Made made = Make(r.kind);
      Handler handler;
      int userData = 0;
      EXPECT_TRUE(r.call(made.object, kData, sizeof(kData), &userData, &handler));
      EXPECT_TRUE(Logged(std::string("[INFO] Sonavi::") + Name(r.kind) + "::" + r.operation + "():  in "));
      const auto requests = sonavi_fake::SharedContentsRequests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].function, r.function);
      EXPECT_EQ(requests[0].object, made.core);
      EXPECT_EQ(requests[0].data, r.hasData ? kData : nullptr);
      EXPECT_EQ(requests[0].size, r.hasData ? static_cast<int32_t>(sizeof(kData)) : 0);
      Settle();
      ASSERT_EQ(handler.outcomes.size(), 1u);
      EXPECT_EQ(handler.outcomes[0].userData, &userData);
      EXPECT_EQ(handler.outcomes[0].success, outcome);
      EXPECT_EQ(handler.outcomes[0].thread, g_app->id());
      made.object->Release();
    }
  }
}

TEST_F(ContentShareTest, RefusedRequestsDeliverNothing) {
  for (const Request& r : Requests()) {
    if (r.function.empty()) continue;
    SCOPED_TRACE(std::string(Name(r.kind)) + "::" + r.operation);
    sonavi_fake::Reset();
    sonavi_fake::SetAccept(r.function, false);
    Made made = Make(r.kind);
    Handler handler;
    EXPECT_FALSE(r.call(made.object, "x", 1, nullptr, &handler));
    EXPECT_TRUE(Logged(std::string("[ERROR] Sonavi::") + Name(r.kind) + "::" + r.operation +
                       "(): Core api returned false"));
    Settle();
    EXPECT_TRUE(handler.outcomes.empty());
    made.object->Release();
  }
}

TEST_F(ContentShareTest, TheCallRefusesRoomRequestsWithoutTheCore) {
  Made made = Make(Kind::kCall);
  Handler handler;
  EXPECT_FALSE(made.object->SetRoomSharedContents("x", 1, nullptr, &handler));
  EXPECT_FALSE(made.object->UnsetRoomSharedContents(nullptr, &handler));
  Settle();
  EXPECT_TRUE(handler.outcomes.empty());
  EXPECT_TRUE(sonavi_fake::SharedContentsRequests().empty());
  EXPECT_TRUE(Logged("[INFO] Sonavi::ContentShareCall::SetRoomSharedContents():  in "));
  EXPECT_TRUE(Logged("[INFO] Sonavi::ContentShareCall::UnsetRoomSharedContents():  in "));
  for (const auto& log : sonavi_fake::Logs()) EXPECT_NE(log.level, kLogError) << log.text;
  made.object->Release();
}

TEST_F(ContentShareTest, AnOutcomeWithoutHandlerIsDropped) {
  Made made = Make(Kind::kCall);
  EXPECT_TRUE(made.object->UnsetSharedContents(nullptr, nullptr));
  Settle();
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::WndEventProc(): IResultHandler is null"));
  made.object->Release();
}

TEST_F(ContentShareTest, ABlockTooLargeForTheCoreIsRefused) {
  Made made = Make(Kind::kConference);
  Handler handler;
  static const char kByte = 0;
  EXPECT_FALSE(made.object->SetRoomSharedContents(&kByte, 0x80000000u, nullptr, &handler));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::ContentShareConference::SetRoomSharedContents(): unSize is too large: "
                     "2147483648"));
  EXPECT_TRUE(sonavi_fake::SharedContentsRequests().empty());
  Settle();
  EXPECT_TRUE(handler.outcomes.empty());
  made.object->Release();
}

TEST(ContentShareRecord, FromCoreEvents) {
  const std::string longId(600, 'u');
  sonavi_event_t set{};
  set.type = SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS;
  set.set_shared_contents = {longId.c_str(), nullptr, -5, "abc", 3};
  SContentShareEventParam param{};
  ASSERT_TRUE(MakeContentShareEventParam(&set, &param));
  EXPECT_EQ(param.nKind, SNVK_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS);
  EXPECT_EQ(std::string(param.szPeerUserId), longId.substr(0, 511));
  EXPECT_STREQ(param.szPeerServiceId, "");
  EXPECT_EQ(param.nAgeMs, -5);
  EXPECT_EQ(param.unSize, 3u);

  set.set_shared_contents.len = -1;  // no data for a negative length
  ASSERT_TRUE(MakeContentShareEventParam(&set, &param));
  EXPECT_EQ(param.pData, nullptr);
  EXPECT_EQ(param.unSize, 0u);

  for (int32_t type : {SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING, SONAVI_EVENT_TYPE_DATA_SESS_INCOMING}) {
    sonavi_event_t other{};
    other.type = type;
    param.nKind = 77;
    EXPECT_FALSE(MakeContentShareEventParam(&other, &param));
    EXPECT_EQ(param.nKind, 77);
  }
  EXPECT_EQ(ContentShareEventName(6), nullptr);
  EXPECT_STREQ(ContentShareEventName(3), "SNVK_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS");
}

}  // namespace
}  // namespace Sonavi
