// The sub-group object of a conference: requests reach the recording core
// as it would see them, its refusals come back as false, results arrive on
// the event window's thread and keep the sub-group table in step, engine
// events update the records and reach the application's sink, and every
// reference taken on a core object is given back.
#include "sonavisubgroupconference.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"
#include "sonavisubgroupimpl.h"

namespace Sonavi {
namespace {

using sonavi_test::CountLogged;
using sonavi_test::Logged;
using sonavi_test::LogsWith;
using sonavi_test::References;

// What a subscribe or unsubscribe handler saw, read during the call.
struct SubscribeResult {
  // This is the bare address, and no reference goes with it unless the handler's m_bKeep is set. A
  // test may dereference it after the call only while the table or that kept reference holds the
  // record; otherwise it is good for comparison alone.
  SubGroup* pSubGroup = nullptr;
  bool bSuccess = false;
  // -1 marks a reason that no handler has written, which keeps it apart from the 0 that comes with
  // success.
  int32_t nFailReason = -1;
  void* pUserData = nullptr;
  bool onWindowThread = false;
  bool objectUnlocked = false;
  // The name, the peer count and the subscribed flag are copied during the call because the record
  // may be destroyed right after it, as happens when a PRIVATE or NONE sub-group is unsubscribed
  // and no one keeps a reference.
  std::string name;
  size_t peers = 0;
  bool subscribed = false;
};

// The thread that owns the event window, shared by the tests of SubGroupConferenceTest. It is null
// while the suite that runs before the window exists is active, so Add and Settle check it before
// use.
sonavi_test::AppThread* g_app = nullptr;

// One recorder serves both interfaces, since subscribe and unsubscribe results carry the same four
// values. The object has to outlive the results it was passed for: tests call Settle before a
// local handler goes out of scope.
class SubscribeHandler : public ISubscribeSubGroupResultHandler, public IUnsubscribeSubGroupResultHandler {
 public:
  void OnSubscribeResult(SubGroup* pSubGroup, bool bSuccess, int32_t nFailReason, void* pUserData) override {
    Add(pSubGroup, bSuccess, nFailReason, pUserData);
  }
  void OnUnsubscribeResult(SubGroup* pSubGroup, bool bSuccess, int32_t nFailReason, void* pUserData) override {
    Add(pSubGroup, bSuccess, nFailReason, pUserData);
  }

  SubGroupConference* m_pObject = nullptr;  // probed for its lock from another thread
  bool m_bKeep = false;                     // takes a reference on the record
  std::vector<SubscribeResult> m_results;

 private:
  // Runs inside the result callback on the window's thread and appends to m_results without a
  // lock. Tests read that vector after Settle, when the callback has returned.
  void Add(SubGroup* pSubGroup, bool bSuccess, int32_t nFailReason, void* pUserData) {
    SubscribeResult r;
    r.pSubGroup = pSubGroup;
    r.bSuccess = bSuccess;
    r.nFailReason = nFailReason;
    r.pUserData = pUserData;
    r.onWindowThread = g_app != nullptr && std::this_thread::get_id() == g_app->id();
    // The probe has to come from a second thread. If the object's mutex is recursive, this thread
    // would get through even while its own caller held the lock, and the check would prove
    // nothing.
    if (m_pObject != nullptr) {
      // Another thread gets the object's lock while the handler runs.
      auto done = std::make_shared<std::promise<void>>();
      auto probed = done->get_future();
      SubGroupConference* pObject = m_pObject;
      // The thread is detached and shares ownership of the promise. If the lock were held by the
      // caller of this handler, a join here would wait forever; as it is, the handler can return
      // after the timeout while the promise stays valid for the late thread.
      std::thread([pObject, done] {
        pObject->GetSubGroupListLength();
        done->set_value();
      }).detach();
      // The time limit turns what would be a deadlock into objectUnlocked == false, so the test
      // fails at its own check instead of hanging.
      r.objectUnlocked = probed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // Failed requests pass no record. The name, peer count and subscribed flag then keep their
    // defaults of an empty string, 0 and false.
    if (pSubGroup != nullptr) {
      r.name = LogText(pSubGroup->GetSubGroupName());
      r.peers = pSubGroup->GetPeerListLength();
      r.subscribed = pSubGroup->IsSubscribed();
      // This reference belongs to the test from now on, which has to release it through the stored
      // address. UnsubscribeResultsByPeerUpdateType does so and expects the count to reach 0.
      if (m_bKeep) pSubGroup->AddRef();
    }
    m_results.push_back(r);
  }
};

// An IResultHandler that reads the four recorded names when it runs.
class RouteHandler : public IResultHandler {
 public:
  explicit RouteHandler(SubGroupConference* pObject) : m_pObject(pObject) {}
  void OnResult(void* pUserData, bool bSuccess) override {
    m_results.push_back(bSuccess);
    m_userData.push_back(pUserData);
    // A null object limits the record to the outcome and the user data.
    // ReleasedWhileRequestsArePending clears the pointer because it gives up its own reference on
    // the object before the results run.
    if (m_pObject == nullptr) return;
    // The order is audio, audio tag, video, video tag, the same as in the names column of
    // SendRoutesRecordTheNameBeforeTheHandlerRuns. The texts are copied into strings, so a later
    // route change can't alter what was seen here. The getters must not return null at this point,
    // which holds for an object made with a core.
    m_names.push_back({m_pObject->GetMyAudioSubGroupName(), m_pObject->GetMyAudioTaggedSubGroupName(),
                       m_pObject->GetMyVideoSubGroupName(), m_pObject->GetMyVideoTaggedSubGroupName()});
  }
  SubGroupConference* m_pObject;
  std::vector<bool> m_results;
  std::vector<void*> m_userData;
  std::vector<std::vector<std::string>> m_names;
};

// The application's sink of sub-group events.
class EventSink : public ISubGroupEvent {
 public:
  // The user ids are copied as strings, so the checks after the call don't depend on how long the
  // arrays or the peer objects live. m_first and m_second are shared with OnVideoUpdate: they hold
  // joined and left peers, or activated and inactivated ones, depending on which event came last.
  void OnPeerUpdate(SubGroupInterface* pInterface, SSubGroupPeerUpdate* pUpdate) override {
    m_pInterface = pInterface;
    m_pSubGroup = pUpdate->pSubGroup;
    m_first = Users(pUpdate->ppSubScribedPeers, pUpdate->nSubScribedPeerCnt);
    m_second = Users(pUpdate->ppUnsubScribedPeers, pUpdate->nUnsubScribedPeerCnt);
    // Read from the record itself while the sink runs, which shows whether the list was changed
    // before or after the application was told.
    m_peersDuringCall = pUpdate->pSubGroup->GetPeerListLength();
    m_nPeerUpdates++;
  }
  void OnVideoUpdate(SubGroupInterface* pInterface, SSubGroupVideoUpdate* pUpdate) override {
    m_pInterface = pInterface;
    m_pSubGroup = pUpdate->pSubGroup;
    m_first = Users(pUpdate->ppVideoActivated, pUpdate->nVideoActivatedCnt);
    m_second = Users(pUpdate->ppVideoInactivated, pUpdate->nVideoInactivatedCnt);
    // These two vectors grow from call to call, unlike m_first and m_second, which are replaced.
    // The addresses in m_objects carry no reference and serve for comparison only; SendingVideo
    // has to be read here, while the object is sure to exist.
    for (uint64_t i = 0; i < pUpdate->nVideoActivatedCnt; ++i) {
      m_sending.push_back(pUpdate->ppVideoActivated[i]->SendingVideo());
      m_objects.push_back(pUpdate->ppVideoActivated[i]);
    }
    // Takes one reference on the first activated peer, so the test can tell an object that the
    // sink kept from one that is given back after the call. The test has to release m_pKept.
    if (m_bKeepFirst && pUpdate->nVideoActivatedCnt > 0) {
      m_pKept = pUpdate->ppVideoActivated[0];
      m_pKept->AddRef();
    }
    m_nVideoUpdates++;
  }
  // With a count of 0 the array pointer is not touched, so a null array gives an empty vector.
  static std::vector<std::string> Users(SubGroupPeerInfo** ppPeers, uint64_t nCount) {
    std::vector<std::string> users;
    for (uint64_t i = 0; i < nCount; ++i) users.push_back(ppPeers[i]->UserId());
    return users;
  }
  SubGroupInterface* m_pInterface = nullptr;
  SubGroup* m_pSubGroup = nullptr;
  std::vector<std::string> m_first, m_second;
  std::vector<bool> m_sending;
  std::vector<SubGroupPeerInfo*> m_objects;
  size_t m_peersDuringCall = 0;
  bool m_bKeepFirst = false;
  SubGroupPeerInfo* m_pKept = nullptr;
  int m_nPeerUpdates = 0;
  int m_nVideoUpdates = 0;
};

// Every completion has run and every posted result has been dispatched.
void Settle() {
  // The order matters. The core's completions are what post results to the window, so they must
  // finish first; the empty task then queues behind those results. The other way round, a result
  // posted after the empty task had run would be missed.
  sonavi_fake::WaitIdle();
  if (g_app != nullptr) g_app->Run([] { return 0; });
}

// A result posted before the event window exists is dropped, and nothing it
// holds stays behind. (Each test runs in a process of its own under ctest;
// run alone this suite comes first.)
TEST(SubGroupConferenceBeforeEventWindow, AResultPostedBeforeTheWindowIsGivenBack) {
  sonavi_fake::Reset();
  sonavi_conference_t* pCore = sonavi_conference_create();
  sonavi_peer_info_t* pPeer = sonavi_fake::NewPeer("a", "x");
  sonavi_fake::SetSubscribePeers("S1", {pPeer});
  sonavi_peer_info_release(pPeer);
  SubGroupConference* pObject = SubGroupConference::Create(pCore);
  SubscribeHandler handler;
  // The core's thread waits until the application has let the object go.
  auto go = std::make_shared<std::promise<void>>();
  // A shared_future can be copied, and so can the lambda that captures it. A plain std::future
  // would make that lambda move-only.
  std::shared_future<void> released = go->get_future().share();
  // This wait has to be queued before the subscribe request. The completion of that request then
  // stays behind it on the core's thread and can't run until the test has dropped its reference.
  sonavi_fake::Post([released] { released.wait(); });
  ASSERT_TRUE(pObject->SubscribeSubGroup("S1", PUBLIC, true, nullptr, &handler));
  EXPECT_EQ(pObject->Release(), 1u);  // the request's hold keeps it
  // From here the completion can run. Its result can't be posted without a window, so the
  // request's hold is the last reference, and giving it back destroys the object. That is why the
  // destructor's log entry is expected after WaitIdle although the test never sees a count of 0.
  go->set_value();
  sonavi_fake::WaitIdle();
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::Post(): Event manager not initialized."));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::~SubGroupConference():  in "));
  EXPECT_TRUE(handler.m_results.empty());
  // The test's reference on the conference goes before the count of live objects is taken;
  // otherwise the conference itself would still be listed.
  sonavi_conference_release(pCore);
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

// The window's thread is made once for the suite, while the core conference and the object under
// test are new for each test. TearDown doubles as a reference check: a test that leaves a
// reference on the object or on something of the core fails there, even if its own expectations
// hold.
class SubGroupConferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sonavi_fake::Reset();
    g_app = new sonavi_test::AppThread();
    // Initialize runs on the application's thread, so the event window belongs to that thread. The
    // handlers compare their thread with the same id to fill onWindowThread.
    ASSERT_TRUE(g_app->Run([] { return EventManager::Initialize(); }));
  }
  static void TearDownTestSuite() {
    delete g_app;
    g_app = nullptr;
  }
  void SetUp() override {
    sonavi_fake::Reset();
    m_pCore = sonavi_conference_create();
    m_pObject = SubGroupConference::Create(m_pCore);
  }
  void TearDown() override {
    // Pending requests hold references on the object, so they have to be finished before Release
    // can be expected to return 0. The results also have to arrive while the fixture's handler
    // still exists.
    Settle();
    // A test that releases the object or the conference itself sets the pointer to null, which
    // makes TearDown skip it.
    if (m_pObject != nullptr) {
      EXPECT_EQ(m_pObject->Release(), 0u);
    }
    if (m_pCore != nullptr) sonavi_conference_release(m_pCore);
    // The peers go last, just before the check for live objects, because the test's own references
    // on them would show up there.
    for (sonavi_peer_info_t* pPeer : m_peers) sonavi_peer_info_release(pPeer);
    EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
  }

  // A peer of the test, released at its end.
  sonavi_peer_info_t* Peer(const char* user, const std::vector<std::string>& names = {}) {
    // The service id is the same for all peers of the tests, so user a appears in Table as a.svc.
    m_peers.push_back(sonavi_fake::NewPeer(user, "svc", names));
    return m_peers.back();
  }

  // Subscribes and waits for the result; the handler's last result.
  SubscribeResult Subscribe(const char* name, ESubGroupPeerUpdateType type, bool video = false,
                            const std::vector<sonavi_peer_info_t*>& peers = {}) {
    // An empty list leaves the peers set earlier for this name in place; it does not clear them.
    if (!peers.empty()) sonavi_fake::SetSubscribePeers(name, peers);
    EXPECT_TRUE(m_pObject->SubscribeSubGroup(name, type, video, nullptr, &m_handler));
    Settle();
    // m_handler collects results for the whole test, so the newest one is at the back. If none has
    // arrived, a default record with bSuccess false is returned.
    return m_handler.m_results.empty() ? SubscribeResult{} : m_handler.m_results.back();
  }

  // Returns a borrowed pointer: GetSubGroup adds a reference and the helper gives it back at once.
  // The pointer is good as long as the name stays in the table, so it must not be used after an
  // unsubscribe or an update that removes the record. An unknown name gives null.
  SubGroup* Record(const char* name) {
    SubGroup* pSubGroup = nullptr;
    if (!m_pObject->GetSubGroup(name, &pSubGroup)) return nullptr;
    pSubGroup->Release();  // the table keeps it
    return pSubGroup;
  }

  // The table: name -> peer keys, in order.
  std::map<std::string, std::vector<std::string>> Table() {
    std::map<std::string, std::vector<std::string>> table;
    // The buffer is sized from the current length. For an empty table data() may be null, which is
    // fine because GetSubGroupList accepts a null buffer with size 0 and reports 0 written.
    std::vector<SubGroup*> records(m_pObject->GetSubGroupListLength());
    size_t written = 0;
    EXPECT_TRUE(m_pObject->GetSubGroupList(records.data(), records.size(), &written));
    for (size_t i = 0; i < written; ++i) {
      std::vector<SubGroupPeerInfo*> peers(records[i]->GetPeerListLength());
      size_t count = 0;
      // The subscript creates the entry before the peers are read, so a record without peers still
      // shows up, as in {"S1", {}}.
      std::vector<std::string>& keys = table[records[i]->GetSubGroupName()];
      if (!peers.empty()) {
        EXPECT_TRUE(records[i]->GetPeerList(peers.data(), peers.size(), &count));
      }
      for (size_t j = 0; j < count; ++j) {
        keys.push_back(std::string(peers[j]->UserId()) + "." + peers[j]->ServiceId());
        peers[j]->Release();
      }
      // GetSubGroupList and GetPeerList hand out one reference per object. Each is returned here
      // after its last use; a forgotten one would make the reference checks of TearDown fail.
      records[i]->Release();
    }
    return table;
  }

  // Calls the object directly on the test's thread, without the event window. The sink has
  // therefore run by the time Process returns, and tests check it without Settle. The arrays in
  // the event have to live for the length of this call.
  void Process(const sonavi_event_t& event) {
    CoreEventParam* pParam = CoreEventParam::Create(&event);
    m_pObject->ProcessSubGroupEvent(pParam);
    pParam->Release();
  }

  sonavi_conference_t* m_pCore = nullptr;
  SubGroupConference* m_pObject = nullptr;
  SubscribeHandler m_handler;
  std::vector<sonavi_peer_info_t*> m_peers;
};

TEST_F(SubGroupConferenceTest, CreationBindsTheMainSubGroupAndEveryNameStartsEmpty) {
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::Create():  in "));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::SubGroupConference():  in "));
  // One reference is the test's from sonavi_conference_create, the other is taken by the object.
  EXPECT_EQ(References(m_pCore), 2);
  SubGroup* pMain = nullptr;
  ASSERT_TRUE(m_pObject->GetMainSubGroup(&pMain));
  // GetMainSubGroup adds a reference for the caller: the object holds the first, so the count
  // logged is 2, and the caller has to release its own.
  EXPECT_TRUE(LogsWith("[INFO] Sonavi::SAFE_ADDREF(): AddRef : m_pMainSubGroup refCount: 2").size() == 1);
  EXPECT_EQ(pMain->GetSubGroupName(), nullptr);
  EXPECT_TRUE(pMain->IsSubscribed());
  EXPECT_EQ(References(sonavi_conference_subgrp_get_main(m_pCore)), 2);
  pMain->Release();
  EXPECT_EQ(m_pObject->GetSubGroupListLength(), 0u);
  // With a core the four names start as empty strings and not as null. RouteHandler relies on this
  // when it builds strings from them.
  for (const char* name : {m_pObject->GetMyAudioSubGroupName(), m_pObject->GetMyAudioTaggedSubGroupName(),
                           m_pObject->GetMyVideoSubGroupName(), m_pObject->GetMyVideoTaggedSubGroupName()}) {
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "");
  }
  EXPECT_TRUE(m_pObject->SetEvent(nullptr));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::SetEvent(): pEvent: 0"));
}

TEST_F(SubGroupConferenceTest, WithoutACoreConferenceEveryOperationFails) {
  // Create succeeds without a core conference; the operations check for it one by one. SetEvent
  // needs no core and still returns true.
  SubGroupConference* pObject = SubGroupConference::Create(nullptr);
  SubGroup* pSubGroup = nullptr;
  // 5 is a value the call would not produce, so finding it again afterwards shows that a refused
  // GetSubGroupList leaves the output alone.
  size_t written = 5;
  SubGroup* buffer[1] = {};
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(pObject->SetEvent(nullptr));
  EXPECT_FALSE(pObject->SubscribeSubGroup("S1", PUBLIC, false, nullptr, nullptr));
  EXPECT_FALSE(pObject->GetMainSubGroup(&pSubGroup));
  EXPECT_FALSE(pObject->GetSubGroupList(buffer, 1, &written));
  EXPECT_EQ(pObject->GetSubGroupListLength(), 0u);
  EXPECT_EQ(pObject->GetMyAudioSubGroupName(), nullptr);
  EXPECT_EQ(pObject->GetMyVideoTaggedSubGroupName(), nullptr);
  EXPECT_FALSE(pObject->AudioSendChangeSubGroup("A", nullptr, nullptr));
  EXPECT_FALSE(pObject->AudioRecvDisableAutoVolumeControl(nullptr, nullptr));
  EXPECT_EQ(pSubGroup, nullptr);
  EXPECT_EQ(written, 5u);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupConference::SubscribeSubGroup(): Core instance is null", 2));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupConference::GetMyAudioSubGroupName(): Core instance is null", 2));
  // The eight are the subscribe, the main sub-group, the list, its length, two of the name
  // getters, the audio change and the volume control call. Each logs the error once.
  EXPECT_EQ(LogsWith("Core instance is null").size(), 8u);  // every one but SetEvent
  EXPECT_TRUE(sonavi_fake::SubGroupRequests().empty());
  EXPECT_EQ(pObject->Release(), 0u);
}

TEST_F(SubGroupConferenceTest, SubscribeResults) {
  m_handler.m_pObject = m_pObject;
  sonavi_fake::ClearLogs();
  // The return value says that the core took the request, and nothing about its success; that
  // comes with the handler. The handler is passed as user data too, which lets the test check that
  // the pointer comes back unchanged.
  ASSERT_TRUE(m_pObject->SubscribeSubGroup("S1", NONE, true, &m_handler, &m_handler));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::SubscribeSubGroup(): szSubGroupName : S1"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::SubscribeSubGroup(): eUpdateType: 0"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::SubscribeSubGroup(): bEnableVideoUpdate : 1"));
  Settle();
  ASSERT_EQ(m_handler.m_results.size(), 1u);
  SubscribeResult r = m_handler.m_results[0];
  EXPECT_TRUE(r.bSuccess);
  EXPECT_EQ(r.nFailReason, 0);
  EXPECT_EQ(r.pUserData, &m_handler);
  EXPECT_TRUE(r.onWindowThread);
  EXPECT_TRUE(r.objectUnlocked);
  EXPECT_EQ(r.name, "S1");
  EXPECT_EQ(r.peers, 0u);
  EXPECT_TRUE(r.subscribed);
  // The handler is given the very object that the table holds, and the table already has it when
  // the test looks.
  EXPECT_EQ(r.pSubGroup, Record("S1"));
  EXPECT_TRUE(
      Logged("[INFO] Sonavi::SubGroupConference::ProcessSubscribeEvent(): eType: SNVK_SUBGRP_ON_SUBSCRIBE_RESULT"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubscribeEvent(): Success: 1"));
  // A NONE subscription brings no peer array. The log gets this error entry, yet the subscription
  // counts as successful and the record has an empty list.
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupImpl::UpdatePeerListOnSubscribe(): subgrp_peers_array is nullptr", 2));
  EXPECT_EQ(Record("S1")->GetPeerUpdateType(), NONE);
  EXPECT_TRUE(Record("S1")->EnableVideoUpdate());
  // The record holds the core's info; the result record gave its own back.
  EXPECT_EQ(References(sonavi_fake::FindSubGroup(m_pCore, "S1")), 2);

  // The core holds the name already: reason 4, no record, the table as it was.
  ASSERT_TRUE(m_pObject->SubscribeSubGroup("S1", PUBLIC, false, nullptr, &m_handler));
  Settle();
  ASSERT_EQ(m_handler.m_results.size(), 2u);
  r = m_handler.m_results[1];
  EXPECT_FALSE(r.bSuccess);
  EXPECT_EQ(r.nFailReason, 4);
  EXPECT_EQ(r.pSubGroup, nullptr);
  EXPECT_EQ(Table(), (std::map<std::string, std::vector<std::string>>{{"S1", {}}}));
  EXPECT_EQ(Record("S1")->GetPeerUpdateType(), NONE);

  // A PUBLIC subscription lists the peers the core reports; without a
  // handler the error is logged and the table changes all the same.
  sonavi_fake::SetSubscribePeers("S2", {Peer("b"), Peer("a")});
  // The peers were given as b, a and the table reads a.svc, b.svc, so the order in which the core
  // reports them is not the order of the record's list.
  ASSERT_TRUE(m_pObject->SubscribeSubGroup("S2", PUBLIC, false, nullptr, nullptr));
  Settle();
  EXPECT_TRUE(Logged(
      "[ERROR] Sonavi::SubGroupConference::ProcessSubscribeEvent(): ISubscribeSubGroupResultHandler is nullptr", 2));
  EXPECT_EQ(Table(), (std::map<std::string, std::vector<std::string>>{{"S1", {}}, {"S2", {"a.svc", "b.svc"}}}));
}

// The peer update type decides what an unsubscribe does to the record. A PUBLIC one stays in the
// table, marked as unsubscribed and with its peers; PRIVATE and NONE ones leave the table and are
// destroyed unless the handler took a reference.
TEST_F(SubGroupConferenceTest, UnsubscribeResultsByPeerUpdateType) {
  struct Case {
    ESubGroupPeerUpdateType type;
    bool keep;  // the handler takes a reference on the record
    bool staysInTable;
  };
  const Case cases[] = {
      {PUBLIC, false, true},
      {PRIVATE, false, false},
      {PRIVATE, true, false},
      {NONE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " keep " << c.keep);
    Subscribe("S1", c.type, false, {Peer("a"), Peer("b")});
    // The core is given a and b in every round, but a NONE subscription doesn't list them, so 0
    // peers are expected there and 2 otherwise.
    const size_t listed = c.type == NONE ? 0u : 2u;
    ASSERT_NE(Record("S1"), nullptr);
    ASSERT_EQ(Record("S1")->GetPeerListLength(), listed);

    SubscribeHandler handler;
    handler.m_bKeep = c.keep;
    sonavi_fake::ClearLogs();
    ASSERT_TRUE(m_pObject->UnsubscribeSubGroup("S1", &handler, &handler));
    Settle();
    ASSERT_EQ(handler.m_results.size(), 1u);
    const SubscribeResult& r = handler.m_results[0];
    EXPECT_TRUE(r.bSuccess);
    EXPECT_EQ(r.pUserData, &handler);
    EXPECT_EQ(r.name, "S1");  // valid during the call
    EXPECT_FALSE(r.subscribed);
    // During the call the record is already marked as unsubscribed but still has its peers,
    // whichever type it is and whether or not it stays in the table.
    EXPECT_EQ(r.peers, listed);
    EXPECT_TRUE(
        Logged("[INFO] Sonavi::SubGroupConference::ProcessSubscribeEvent(): eType: SNVK_SUBGRP_ON_UNSUBSCRIBE_RESULT"));
    EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubscribeEvent(): UnsubFailReason: 0"));

    // The destructor's log entry stands for the destruction itself, since r.pSubGroup must not be
    // touched once the record is gone. It is read before the kept reference is released below,
    // which would add the same entry.
    const bool destroyed = Logged("[INFO] Sonavi::SubGroupImpl::~SubGroupImpl(): Release Main SubGroup: S1");
    if (c.staysInTable) {
      ASSERT_EQ(Record("S1"), r.pSubGroup);
      EXPECT_FALSE(r.pSubGroup->IsSubscribed());
      EXPECT_EQ(r.pSubGroup->GetPeerListLength(), 2u);
      EXPECT_FALSE(destroyed);
      // Its peers keep their ids and no longer read the core.
      SubGroupPeerInfo* buffer[2] = {};
      size_t written = 0;
      ASSERT_TRUE(r.pSubGroup->GetPeerList(buffer, 2, &written));
      ASSERT_EQ(written, 2u);
      EXPECT_STREQ(buffer[0]->UserId(), "a");
      EXPECT_EQ(buffer[0]->AudioVolumeSetting(), 0);
      buffer[0]->Release();
      buffer[1]->Release();
      // Leaving the room empties and removes it.
      EXPECT_EQ(m_pObject->GetSubGroupListLength(), 1u);
      // RemovePeer is called on the implementation class, so the record from the result is cast
      // down. Emptying and removing the PUBLIC record by hand also returns the table to length 0,
      // so the next round can subscribe S1 again.
      SubGroupImpl* pRecord = static_cast<SubGroupImpl*>(r.pSubGroup);
      pRecord->RemovePeer("a", "svc");
      pRecord->RemovePeer("b", "svc");
      EXPECT_TRUE(m_pObject->_RemoveSubGroup("S1"));
    } else {
      EXPECT_EQ(Record("S1"), nullptr);
      EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::_RemoveSubGroup(): SubGroup removed: S1"));
      EXPECT_EQ(destroyed, !c.keep);
      if (c.keep) {
        EXPECT_EQ(r.pSubGroup->GetPeerListLength(), listed);
        // The handler's reference is the last one, as the table has let the record go, so this
        // call destroys it. Nothing may use r.pSubGroup afterwards.
        EXPECT_EQ(r.pSubGroup->Release(), 0u);
      }
    }
    EXPECT_EQ(m_pObject->GetSubGroupListLength(), 0u);
  }
}

TEST_F(SubGroupConferenceTest, FailedAndMainUnsubscribesLeaveTheTable) {
  Subscribe("S1", PUBLIC, false, {Peer("a")});
  SubscribeHandler handler;
  // SetOutcome makes the result fail, not the request: the core accepts the call, which therefore
  // returns true, and the failure arrives through the handler with reason 2. The record stays in
  // the table and stays subscribed.
  sonavi_fake::SetOutcome("sonavi_conference_unsubscribe_subgrp", false);
  sonavi_fake::SetFailReason("sonavi_conference_unsubscribe_subgrp", 2);
  ASSERT_TRUE(m_pObject->UnsubscribeSubGroup("S1", nullptr, &handler));
  Settle();
  ASSERT_EQ(handler.m_results.size(), 1u);
  EXPECT_FALSE(handler.m_results[0].bSuccess);
  EXPECT_EQ(handler.m_results[0].nFailReason, 2);
  EXPECT_EQ(handler.m_results[0].pSubGroup, nullptr);
  ASSERT_NE(Record("S1"), nullptr);
  EXPECT_TRUE(Record("S1")->IsSubscribed());

  // The main sub-group's info has no name: nothing leaves the table.
  sonavi_fake::SetOutcome("sonavi_conference_unsubscribe_subgrp", true);
  sonavi_fake::ClearLogs();
  // The empty name stands for the main sub-group, which is not kept in the table. The removal
  // finds nothing to take out, logs MAIN in place of a name, and S1 remains as the single entry.
  ASSERT_TRUE(m_pObject->UnsubscribeSubGroup("", nullptr, nullptr));
  Settle();
  EXPECT_TRUE(
      Logged("[ERROR] Sonavi::SubGroupConference::_RemoveSubGroup(): SubGroup not found. Subgroup name: MAIN", 2));
  EXPECT_TRUE(Logged(
      "[ERROR] Sonavi::SubGroupConference::ProcessSubscribeEvent(): IUnsubscribeSubGroupResultHandler is nullptr", 2));
  EXPECT_EQ(m_pObject->GetSubGroupListLength(), 1u);
}

TEST_F(SubGroupConferenceTest, PeerUpdateHandsJoinedAndLeftPeers) {
  sonavi_peer_info_t* pA = Peer("a");
  Subscribe("S1", PUBLIC, false, {pA, Peer("b")});
  sonavi_subgrp_info_t* pInfo = sonavi_fake::FindSubGroup(m_pCore, "S1");
  ASSERT_NE(pInfo, nullptr);
  SubGroupPeerInfo* pListedA = nullptr;
  {
    SubGroupPeerInfo* buffer[1] = {};
    size_t written = 0;
    // The buffer has room for one of the two peers, so a alone is returned, with a reference. That
    // reference keeps the object alive after the record drops it and lets the test count who else
    // holds it.
    ASSERT_TRUE(Record("S1")->GetPeerList(buffer, 1, &written));
    pListedA = buffer[0];  // held by the test from here
  }

  // The core adds c and drops a before it raises the event; z is a peer
  // the record never listed.
  sonavi_peers_array_t* pBefore = sonavi_subgrp_info_get_peers(pInfo);
  sonavi_subgrp_peer_t* pEntryC = sonavi_fake::AddSubGroupPeer(pInfo, Peer("c"));
  sonavi_subgrp_info_t* pElsewhere = sonavi_fake::NewSubGroup("S9", PUBLIC, 0);
  sonavi_subgrp_peer_t* pEntryZ = sonavi_fake::AddSubGroupPeer(pElsewhere, Peer("z"));
  sonavi_subgrp_peer_t* pEntryA = sonavi_peers_array_get(pBefore, 0);
  // The array fetched beforehand still refers to a's entry after the info has lost it. Without it
  // the entry pointer put into the event below could already be dead.
  ASSERT_TRUE(sonavi_fake::RemoveSubGroupPeer(pInfo, pEntryA));

  EventSink sink;
  m_pObject->SetEvent(&sink);
  sonavi_subgrp_peer_t* joined[] = {pEntryC};
  // z comes first on purpose of the check: an entry the record doesn't list has to be skipped and
  // the rest moved up. Two entries go in, and the sink gets a count of 1 with a at index 0.
  sonavi_subgrp_peer_t* left[] = {pEntryZ, pEntryA};
  sonavi_event_t event{};
  event.type = SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED;
  event.subgrp_peer_updated = {pInfo, joined, 1, left, 2};
  sonavi_fake::ClearLogs();
  Process(event);
  EXPECT_EQ(sink.m_nPeerUpdates, 1);
  EXPECT_EQ(sink.m_pInterface, m_pObject);
  EXPECT_EQ(sink.m_pSubGroup, Record("S1"));
  EXPECT_EQ(sink.m_first, std::vector<std::string>{"c"});
  EXPECT_EQ(sink.m_second, std::vector<std::string>{"a"});  // z left out, count 1
  EXPECT_EQ(sink.m_peersDuringCall, 2u);                    // a already gone: b and c
  EXPECT_TRUE(
      Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED"));
  EXPECT_TRUE(
      Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): "
             "pCoreEventParam->m_sEvent.subgrp_peer_updated.unsubscribed_cnt : 2"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): pSubGroupImpl name S1"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): ppSubScribedPeers peer : c"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): ppUnsubScribedPeers peer : a"));
  EXPECT_TRUE(LogsWith("peer : z").empty());
  // a's object lives on in the test's hand only; c's entry is carried by
  // the record's new object.
  EXPECT_EQ(pListedA->AddRef(), 2u);
  pListedA->Release();
  EXPECT_EQ(pListedA->Release(), 0u);
  EXPECT_EQ(References(pEntryC), 2);  // the info's and the listed object's

  // Without a sink the record is updated and every fetched object given back.
  m_pObject->SetEvent(nullptr);
  ASSERT_TRUE(sonavi_fake::RemoveSubGroupPeer(pInfo, pEntryC));
  sonavi_subgrp_peer_t* gone[] = {pEntryC};
  // The new event names c as the one peer that left and has no joined array at all; a null array
  // with count 0 is valid input.
  event.subgrp_peer_updated = {pInfo, nullptr, 0, gone, 1};
  Process(event);
  EXPECT_EQ(sink.m_nPeerUpdates, 1);
  EXPECT_EQ(Table(), (std::map<std::string, std::vector<std::string>>{{"S1", {"b.svc"}}}));
  // The info has dropped the entry, so it is dead only if the record's list and the objects
  // fetched for the event have let go too. One reference left over on the path without a sink
  // would keep it alive.
  EXPECT_FALSE(sonavi_fake::Counters(pEntryC).alive);

  // The main sub-group: the sink gets the main record, the log says MAIN.
  m_pObject->SetEvent(&sink);
  sonavi_subgrp_info_t* pMain = sonavi_conference_subgrp_get_main(m_pCore);
  sonavi_subgrp_peer_t* pEntryM = sonavi_fake::AddSubGroupPeer(pMain, Peer("m"));
  sonavi_subgrp_peer_t* joinedMain[] = {pEntryM};
  event.subgrp_peer_updated = {pMain, joinedMain, 1, nullptr, 0};
  sonavi_fake::ClearLogs();
  Process(event);
  SubGroup* pMainRecord = nullptr;
  ASSERT_TRUE(m_pObject->GetMainSubGroup(&pMainRecord));
  EXPECT_EQ(sink.m_pSubGroup, pMainRecord);
  EXPECT_EQ(sink.m_first, std::vector<std::string>{"m"});
  // The new peer went to the main record, whose info has no name, and the table was not searched
  // for it or extended: its length is still 1 at the end, for S1.
  EXPECT_EQ(pMainRecord->GetPeerListLength(), 1u);
  pMainRecord->Release();
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): pSubGroupImpl name MAIN"));
  EXPECT_EQ(m_pObject->GetSubGroupListLength(), 1u);

  sonavi_peers_array_release(pBefore);
  sonavi_subgrp_info_release(pElsewhere);
}

TEST_F(SubGroupConferenceTest, VideoUpdateHandsNewObjectsThatDieAfterTheCall) {
  Subscribe("S1", PUBLIC, true, {Peer("a"), Peer("b")});
  sonavi_subgrp_info_t* pInfo = sonavi_fake::FindSubGroup(m_pCore, "S1");
  sonavi_peers_array_t* pArray = sonavi_subgrp_info_get_peers(pInfo);
  sonavi_subgrp_peer_t* pEntryA = sonavi_peers_array_get(pArray, 0);
  sonavi_subgrp_peer_t* pEntryB = sonavi_peers_array_get(pArray, 1);
  // The flag is set on the core's entry after the subscription, so the true that the sink reads
  // shows that the object handed to it reflects the entry's present state.
  sonavi_fake::SetSendingVideo(pEntryA, true);
  SubGroupPeerInfo* listed[2] = {};
  size_t written = 0;
  // Holding both listed objects serves two later checks. Their addresses can't be reused, so a
  // different address really means a new object, and neither of them can add a destructor entry to
  // the count.
  ASSERT_TRUE(Record("S1")->GetPeerList(listed, 2, &written));

  EventSink sink;
  sink.m_bKeepFirst = true;
  m_pObject->SetEvent(&sink);
  sonavi_subgrp_peer_t* on[] = {pEntryA};
  sonavi_subgrp_peer_t* off[] = {pEntryB};
  sonavi_event_t event{};
  event.type = SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED;
  event.subgrp_video_updated = {pInfo, on, 1, off, 1};
  sonavi_fake::ClearLogs();
  Process(event);
  EXPECT_EQ(sink.m_nVideoUpdates, 1);
  EXPECT_EQ(sink.m_first, std::vector<std::string>{"a"});
  EXPECT_EQ(sink.m_second, std::vector<std::string>{"b"});
  EXPECT_EQ(sink.m_sending, std::vector<bool>{true});
  ASSERT_EQ(sink.m_objects.size(), 1u);
  EXPECT_NE(sink.m_objects[0], listed[0]);
  EXPECT_EQ(Record("S1")->GetPeerListLength(), 2u);  // the list is not touched
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): ppVideoActivated peer : a"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): ppVideoInactivated peer : b"));
  // Two objects made, one destroyed after the call; the kept one lives.
  EXPECT_EQ(CountLogged("[INFO] Sonavi::SubGroupPeerInfoImpl::~SubGroupPeerInfoImpl():  in "), 1);
  EXPECT_STREQ(sink.m_pKept->UserId(), "a");
  // The sink's reference is the only one left on the kept object, so the count falls to 0 here.
  EXPECT_EQ(sink.m_pKept->Release(), 0u);

  listed[0]->Release();
  listed[1]->Release();
  sonavi_peers_array_release(pArray);
}

TEST_F(SubGroupConferenceTest, ConferenceUpdatesKeepTheMembershipOfUnsubscribedSubGroups) {
  // SUB is subscribed; the core lists p3 and q in it.
  Subscribe("SUB", PUBLIC, false, {Peer("p3"), Peer("q")});
  const std::vector<std::string> kSub = {"p3.svc", "q.svc"};
  using Table_ = std::map<std::string, std::vector<std::string>>;
  struct Row {
    const char* user;
    std::vector<std::string> names;
  };
  struct Step {
    const char* what;
    std::vector<Row> connected;
    std::vector<Row> disconnected;
    Table_ after;
    // These names come from the log and follow from the peer's previous set: they are the names it
    // had before and no longer has.
    std::vector<std::string> unsubscribedLogs;  // the names logged as left
    // Counts attempts to add a peer to a record that lists it already, which happens when a name
    // of an unsubscribed sub-group stays in the peer's set.
    int duplicates;                             // "Peer already exists" entries
  };
  // The steps build on each other and can't be reordered. A connected peer brings its whole new
  // set of names, not a difference: p1 goes from {S1, S2} to {S2, S3}, so it leaves S1, is found
  // again in S2 (one duplicate) and joins S3. For subscribed SUB the names change nothing in the
  // list, though they are remembered: p2's later empty set logs SUB as left. Only a disconnect
  // takes p3 out of SUB. Records emptied this way disappear, as S4 does at the end.
  const Step steps[] = {
      {"p1 in S1 and S2", {{"p1", {"S1", "S2"}}}, {}, {{"S1", {"p1.svc"}}, {"S2", {"p1.svc"}}, {"SUB", kSub}}, {}, 0},
      {"p1 moves from S1 to S3",
       {{"p1", {"S2", "S3"}}},
       {},
       {{"S2", {"p1.svc"}}, {"S3", {"p1.svc"}}, {"SUB", kSub}},
       {"S1"},
       1},
      {"p1's set was {S2, S3}", {{"p1", {}}}, {}, {{"SUB", kSub}}, {"S2", "S3"}, 0},
      {"p2 names subscribed SUB", {{"p2", {"SUB"}}}, {}, {{"SUB", kSub}}, {}, 0},
      {"p2's set holds SUB", {{"p2", {}}}, {}, {{"SUB", kSub}}, {"SUB"}, 0},
      {"p3 and p4 in S4",
       {{"p3", {"S4", "SUB"}}, {"p4", {"S4"}}},
       {},
       {{"S4", {"p3.svc", "p4.svc"}}, {"SUB", kSub}},
       {},
       0},
      {"p3 leaves the room", {}, {{"p3", {"S4", "SUB"}}}, {{"S4", {"p4.svc"}}, {"SUB", {"q.svc"}}}, {}, 0},
      {"p4 leaves the room", {}, {{"p4", {"S4"}}}, {{"SUB", {"q.svc"}}}, {}, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::vector<sonavi_peer_info_t*> connected, disconnected;
    for (const Row& row : step.connected) connected.push_back(Peer(row.user, row.names));
    for (const Row& row : step.disconnected) disconnected.push_back(Peer(row.user, row.names));
    sonavi_event_t event{};
    event.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
    // The event points into the two vectors, so they must stay unchanged until Process returns.
    event.conf_updated.connected_cnt = static_cast<int32_t>(connected.size());
    event.conf_updated.connected = connected.data();
    event.conf_updated.disconnected_cnt = static_cast<int32_t>(disconnected.size());
    event.conf_updated.disconnected = disconnected.data();
    sonavi_fake::ClearLogs();
    Process(event);
    EXPECT_EQ(Table(), step.after);
    std::vector<std::string> unsubscribed;
    for (const std::string& text : LogsWith("ProcessSubGroupEvent(): unsubscribed ")) {
      // The name is what follows the last space: an entry ending in "unsubscribed S1" gives S1.
      // This works as long as the names used in the steps contain no spaces.
      unsubscribed.push_back(text.substr(text.rfind(' ') + 1));
    }
    EXPECT_EQ(unsubscribed, step.unsubscribedLogs);
    EXPECT_EQ(static_cast<int>(LogsWith("AddPeer(): Peer already exists. ").size()), step.duplicates);
  }
  EXPECT_TRUE(Record("SUB")->IsSubscribed());
}

TEST_F(SubGroupConferenceTest, SendRoutesRecordTheNameBeforeTheHandlerRuns) {
  using Op = bool (SubGroupConference::*)(const char*, void*, IResultHandler*);
  struct Case {
    const char* what;
    Op op;
    const char* name;
    bool outcome;
    const char* coreFunction;
    std::vector<std::string> names;  // audio, audio tag, video, video tag, as the handler reads them
  };
  // The cases run on one object and the names accumulate, so their order matters. The failed
  // change to A2 leaves A1 in place, the tags don't disturb the plain routes, and a null name at
  // the end resets the audio route to an empty string while the other three stay.
  const Case cases[] = {
      {"audio change",
       &SubGroupConference::AudioSendChangeSubGroup,
       "A1",
       true,
       "sonavi_conference_subgrp_audio_send_change_subgrp",
       {"A1", "", "", ""}},
      {"failed audio change",
       &SubGroupConference::AudioSendChangeSubGroup,
       "A2",
       false,
       "sonavi_conference_subgrp_audio_send_change_subgrp",
       {"A1", "", "", ""}},
      {"audio tag",
       &SubGroupConference::AudioSendTagSubGroupOfMainRoom,
       "T1",
       true,
       "sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room",
       {"A1", "T1", "", ""}},
      {"video change",
       &SubGroupConference::VideoSendChangeSubGroup,
       "V1",
       true,
       "sonavi_conference_subgrp_video_send_change_subgrp",
       {"A1", "T1", "V1", ""}},
      {"video tag",
       &SubGroupConference::VideoSendTagSubGroupOfMainRoom,
       "VT",
       true,
       "sonavi_conference_subgrp_video_send_change_subgrp",
       {"A1", "T1", "V1", "VT"}},
      {"audio back to the main room",
       &SubGroupConference::AudioSendChangeSubGroup,
       nullptr,
       true,
       "sonavi_conference_subgrp_audio_send_change_subgrp",
       {"", "T1", "V1", "VT"}},
  };
  RouteHandler handler(m_pObject);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sonavi_fake::SetOutcome(c.coreFunction, c.outcome);
    sonavi_fake::ClearLogs();
    ASSERT_TRUE((m_pObject->*c.op)(c.name, &handler, &handler));
    Settle();
    ASSERT_FALSE(handler.m_results.empty());
    EXPECT_EQ(handler.m_results.back(), c.outcome);
    EXPECT_EQ(handler.m_userData.back(), &handler);
    // The names are those the handler read during its call, not those the object has now. That is
    // what proves the name is stored before the application hears of the result.
    EXPECT_EQ(handler.m_names.back(), c.names);
    const auto requests = sonavi_fake::SubGroupRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().function, c.coreFunction);
    // A null name reaches the core as null and is not turned into an empty string, although the
    // recorded name becomes one.
    EXPECT_EQ(requests.back().name_null, c.name == nullptr);
    EXPECT_TRUE(Logged(std::string("[INFO] Sonavi::SubGroupConference::UpdateFromCoreResult(): bResult:  ") +
                       (c.outcome ? "1" : "0")));
    // Puts the outcome back to success, because later cases may use the same core function as the
    // one that was made to fail.
    sonavi_fake::SetOutcome(c.coreFunction, true);
  }
  EXPECT_EQ(handler.m_results.size(), std::size(cases));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::AudioSendChangeSubGroup(): szDstSubGroupName: 0"));
  EXPECT_TRUE(
      Logged("[INFO] Sonavi::SubGroupConference::UpdateFromCoreResult(): event: UPDATE_TYPE_AUD_SEND_CHANGE_SUBGROUP"));

  // An unknown route type changes nothing and leaves the copy to its owner.
  SubGroupConference::SSendRouteRequest request{nullptr, 7, m_pObject, new std::string("X")};
  SResultHandlerParam result{nullptr, nullptr, true};
  request.pResult = &result;
  m_pObject->UpdateFromCoreResult(&request);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SubGroupConference::UpdateFromCoreResult(): Undefined _EUpdateType: 7", 2));
  delete request.pName;
  EXPECT_STREQ(m_pObject->GetMyAudioSubGroupName(), "");
}

TEST_F(SubGroupConferenceTest, TheCoresRefusalsAndTheirLimits) {
  RouteHandler handler(m_pObject);
  // The two names lie on either side of the limit: 15 characters are accepted and 16 are refused.
  const std::string name15(15, 'n'), name16(16, 'n');
  std::vector<std::string> focus(101, "F");
  std::vector<const char*> focusNames;
  // The pointers borrow the strings in focus, so that vector must not be changed while focusNames
  // is in use. There are 101 names, one more than the core takes; the cases pass counts of 0, 100
  // and 101 over the same array.
  for (const std::string& name : focus) focusNames.push_back(name.c_str());
  SubscribeHandler subscribeHandler;
  struct Case {
    const char* op;
    std::function<bool()> call;
    bool accepted;
  };
  // The volume cases probe the limits in the same way: 110 is accepted, 111 and -1 are refused.
  // The order matters for the last case alone, as the log is cleared before every call.
  const std::vector<Case> cases = {
      {"SubscribeSubGroup",
       [&] { return m_pObject->SubscribeSubGroup(name16.c_str(), PUBLIC, false, nullptr, &subscribeHandler); }, false},
      {"SubscribeSubGroup",
       [&] { return m_pObject->SubscribeSubGroup(name15.c_str(), PUBLIC, false, nullptr, &subscribeHandler); }, true},
      {"AudioRecvSetPeerVolume",
       [&] { return m_pObject->AudioRecvSetPeerVolume("u", "s", false, "S1", 111, nullptr, &handler); }, false},
      {"AudioRecvSetPeerVolume",
       [&] { return m_pObject->AudioRecvSetPeerVolume("u", "s", false, "S1", -1, nullptr, &handler); }, false},
      {"AudioRecvSetPeerVolume",
       [&] { return m_pObject->AudioRecvSetPeerVolume("u", "s", true, nullptr, 110, nullptr, &handler); }, true},
      {"AudioRecvEnableAutoVolumeControl",
       [&] { return m_pObject->AudioRecvEnableAutoVolumeControl(focusNames.data(), 0, nullptr, &handler); }, false},
      {"AudioRecvEnableAutoVolumeControl",
       [&] { return m_pObject->AudioRecvEnableAutoVolumeControl(focusNames.data(), 101, nullptr, &handler); }, false},
      {"AudioRecvSilenceSubGroup",
       [&] { return m_pObject->AudioRecvSilenceSubGroup(nullptr, true, nullptr, &handler); }, true},
      {"AudioRecvDisableAutoVolumeControl",
       [&] { return m_pObject->AudioRecvDisableAutoVolumeControl(nullptr, &handler); }, true},
      // Last: its entries are read after the loop.
      {"AudioRecvEnableAutoVolumeControl",
       [&] { return m_pObject->AudioRecvEnableAutoVolumeControl(focusNames.data(), 100, nullptr, &handler); }, true},
  };
  size_t expectedResults = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " accepted " << c.accepted);
    sonavi_fake::ClearLogs();
    EXPECT_EQ(c.call(), c.accepted);
    EXPECT_EQ(Logged(std::string("[ERROR] Sonavi::SubGroupConference::") + c.op + "(): Core api returned false", 2),
              !c.accepted);
    // An accepted request holds the object until its result has been delivered, so the reference
    // count below is meaningful only after everything has settled.
    Settle();
    // A refused request leaves no reference on the object behind.
    EXPECT_EQ(m_pObject->AddRef(), 2u);
    m_pObject->Release();
    // A subscription reports to subscribeHandler and is left out of this count. Of the five
    // accepted calls, four therefore reach handler. Checking the total in each round also shows
    // that a refused call produces no late result.
    if (c.accepted && std::string(c.op) != "SubscribeSubGroup") ++expectedResults;
    EXPECT_EQ(handler.m_results.size(), expectedResults);
  }
  EXPECT_EQ(subscribeHandler.m_results.size(), 1u);
  EXPECT_EQ(LogsWith("AudioRecvEnableAutoVolumeControl(): szFocusSubGroups[i] : F").size(), 100u);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::AudioRecvEnableAutoVolumeControl(): nFocusSubGroupCnt : 100"));
  // The results reached the core's state.
  SubGroup* pMain = nullptr;
  ASSERT_TRUE(m_pObject->GetMainSubGroup(&pMain));
  // The silence request with a null name applied to the main sub-group, and the record reads the
  // state that the core now has.
  EXPECT_TRUE(pMain->IsAudioRecvSilenced());
  pMain->Release();

  // Outside a sub-group room the core refuses; a peer volume without a
  // sub-group name is still passed on.
  sonavi_fake::SetSubGroupRoom(m_pCore, false);
  EXPECT_FALSE(m_pObject->AudioSendChangeSubGroup("A", nullptr, &handler));
  EXPECT_FALSE(m_pObject->UnsubscribeSubGroup("S1", nullptr, &subscribeHandler));
  EXPECT_TRUE(m_pObject->AudioRecvSetPeerVolume("u", "s", true, nullptr, 50, nullptr, &handler));
  sonavi_fake::SetSubGroupRoom(m_pCore, true);
  sonavi_fake::SetConferenceVideo(m_pCore, false);
  EXPECT_FALSE(m_pObject->VideoSendTagSubGroupOfMainRoom("V", nullptr, &handler));
  sonavi_fake::SetConferenceVideo(m_pCore, true);
  // SetAccept makes the call itself return false, so no result will come. This differs from
  // SetOutcome, where the request is accepted and fails later.
  sonavi_fake::SetAccept("sonavi_conference_unsubscribe_subgrp", false);
  EXPECT_FALSE(m_pObject->UnsubscribeSubGroup(name15.c_str(), nullptr, &subscribeHandler));
  Settle();  // the handlers outlive every result
}

TEST_F(SubGroupConferenceTest, NullArgumentsAreRefusedBeforeTheCore) {
  SubscribeHandler handler;
  // This address is never dereferenced. It is a mark that a failing GetSubGroup must leave as it
  // is, where a null start value could not show whether the call had written null.
  SubGroup* pSubGroup = reinterpret_cast<SubGroup*>(0x1);
  EXPECT_FALSE(m_pObject->SubscribeSubGroup(nullptr, PUBLIC, false, nullptr, &handler));
  EXPECT_FALSE(m_pObject->UnsubscribeSubGroup(nullptr, nullptr, &handler));
  EXPECT_FALSE(m_pObject->GetSubGroup(nullptr, &pSubGroup));
  EXPECT_EQ(pSubGroup, reinterpret_cast<SubGroup*>(0x1));
  EXPECT_TRUE(sonavi_fake::SubGroupRequests().empty());
  EXPECT_FALSE(m_pObject->GetSubGroup("absent", &pSubGroup));
  EXPECT_TRUE(
      Logged("[ERROR] Sonavi::SubGroupConference::GetSubGroup(): Subgroup not found. szSubGroupName: absent", 2));
  EXPECT_EQ(pSubGroup, reinterpret_cast<SubGroup*>(0x1));

  SubGroup* buffer[1] = {};
  size_t written = 9;
  EXPECT_FALSE(m_pObject->GetSubGroupList(buffer, 1, nullptr));
  EXPECT_FALSE(m_pObject->GetSubGroupList(nullptr, 1, &written));
  EXPECT_EQ(written, 9u);
  // A null buffer is refused when a size is given but valid with size 0; the call then succeeds
  // and writes 0 to the count.
  EXPECT_TRUE(m_pObject->GetSubGroupList(nullptr, 0, &written));
  EXPECT_EQ(written, 0u);
  Settle();
  EXPECT_EQ(m_pObject->AddRef(), 2u);
  m_pObject->Release();
}

TEST_F(SubGroupConferenceTest, TheSubGroupListFollowsTheNamesBytes) {
  // The names are added out of order. By bytes a comes before ab, its own extension, then b, and
  // last the two-byte name, whose first byte 0xC3 is greater than any ASCII letter when bytes are
  // compared as unsigned.
  for (const char* name : {"b", "\xC3\xA4", "ab", "a"}) Subscribe(name, NONE);
  EXPECT_EQ(m_pObject->GetSubGroupListLength(), 4u);  // the main one is not counted
  SubGroup* buffer[3] = {};
  size_t written = 0;
  // Four records exist but the buffer takes two. The call succeeds, returns the first two in order
  // and adds a reference to those alone.
  ASSERT_TRUE(m_pObject->GetSubGroupList(buffer, 2, &written));
  ASSERT_EQ(written, 2u);
  EXPECT_STREQ(buffer[0]->GetSubGroupName(), "a");
  EXPECT_STREQ(buffer[1]->GetSubGroupName(), "ab");
  EXPECT_EQ(buffer[0]->AddRef(), 3u);  // the table's, the list's, this one
  buffer[0]->Release();
  EXPECT_EQ(LogsWith("[INFO] Sonavi::SAFE_ADDREF(): AddRef : pDstBuffer[nIdx] refCount: 2").size(), 2u);
  buffer[0]->Release();
  buffer[1]->Release();

  std::vector<std::string> names;
  for (const auto& entry : Table()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA4"}));

  // The same record every time, one more reference each.
  SubGroup* pFirst = nullptr;
  SubGroup* pSecond = nullptr;
  ASSERT_TRUE(m_pObject->GetSubGroup("ab", &pFirst));
  ASSERT_TRUE(m_pObject->GetSubGroup("ab", &pSecond));
  EXPECT_EQ(pFirst, pSecond);
  // Three references exist: the table's and one from each lookup. The first release leaves 2, the
  // second leaves the table's.
  EXPECT_EQ(pFirst->Release(), 2u);
  EXPECT_EQ(pSecond->Release(), 1u);
}

TEST_F(SubGroupConferenceTest, ReleasedWhileRequestsArePending) {
  SubscribeHandler subscribeHandler;
  RouteHandler routeHandler(m_pObject);
  // The window thread waits, so every result stays queued behind it.
  g_app->Block();
  ASSERT_TRUE(m_pObject->SubscribeSubGroup("S1", PUBLIC, false, nullptr, &subscribeHandler));
  ASSERT_TRUE(m_pObject->AudioSendChangeSubGroup("S1", nullptr, &routeHandler));
  ASSERT_TRUE(m_pObject->AudioRecvSilenceSubGroup("S1", true, nullptr, &routeHandler));
  // No handler can run while the window's thread is blocked, so the pointer can be cleared here
  // without a race.
  routeHandler.m_pObject = nullptr;
  // The pending requests hold the object, so it outlives the test's reference. The exact count is
  // not checked.
  EXPECT_GT(m_pObject->Release(), 0u);  // the application's and the conference's reference
  m_pObject = nullptr;
  sonavi_conference_release(m_pCore);
  m_pCore = nullptr;
  // Settle can't be used here: its task would wait behind the blocked window thread and never
  // return. WaitIdle covers the core's side alone.
  sonavi_fake::WaitIdle();
  // The results have been posted but not dispatched, and they still hold the object, so its
  // destructor must not have run yet.
  EXPECT_FALSE(Logged("[INFO] Sonavi::SubGroupConference::~SubGroupConference():  in "));
  g_app->Unblock();
  Settle();
  EXPECT_EQ(subscribeHandler.m_results.size(), 1u);
  EXPECT_TRUE(subscribeHandler.m_results[0].bSuccess);
  // Both route requests reported success although the application had already released the object
  // and the conference; the object is destroyed only after these deliveries.
  EXPECT_EQ(routeHandler.m_results, (std::vector<bool>{true, true}));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SubGroupConference::~SubGroupConference():  in "));
}

}  // namespace
}  // namespace Sonavi
