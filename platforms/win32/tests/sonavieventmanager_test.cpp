// The event window: events posted from any thread reach their targets on
// the thread that created the window, in each poster's order, and every
// reference and copy taken for a message is given back once, whether the
// message was dispatched or refused.
#include "sonavieventmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonaviaudiomanager.h"
#include "sonavicoreeventparam.h"
#include "sonavidefine.h"
#include "w32_window_int.h"

namespace Sonavi {
namespace {

// The numbers the event window registered while the program loaded; this
// unit registers none of the names itself, so finding them shows that.
struct Numbers {
  w32::UINT audioDevice, volume, result, exception, call, conf, subGroup, presentation;
};
const Numbers& N() {
  static const Numbers numbers{w32::internal::FindRegisteredMessage(kMsgAudioDevice),
                               w32::internal::FindRegisteredMessage(kMsgAudioDeviceVolumeChange),
                               w32::internal::FindRegisteredMessage(kMsgResultHandler),
                               w32::internal::FindRegisteredMessage(kMsgDataSessionException),
                               w32::internal::FindRegisteredMessage(kMsgCall),
                               w32::internal::FindRegisteredMessage(kMsgConf),
                               w32::internal::FindRegisteredMessage(kMsgSubGroupSubscribeResult),
                               w32::internal::FindRegisteredMessage(kMsgPresentationRequestResult)};
  return numbers;
}

// What the targets saw: (poster, sequence) in arrival order, per poster,
// and whether each arrived on the window's thread.
struct Arrivals {
  std::mutex lock;
  std::vector<std::vector<uint32_t>> byPoster;
  std::thread::id expectedThread;
  int wrongThread = 0;
  void Reset(size_t posters, std::thread::id thread) {
    std::lock_guard<std::mutex> guard(lock);
    byPoster.assign(posters, {});
    expectedThread = thread;
    wrongThread = 0;
  }
  void Add(uint32_t poster, uint32_t seq) {
    std::lock_guard<std::mutex> guard(lock);
    if (std::this_thread::get_id() != expectedThread) ++wrongThread;
    if (poster < byPoster.size()) byPoster[poster].push_back(seq);
  }
};
Arrivals g_arrivals;

// A counted sender of its own: created with 1, destroyed at 0.
class Counted : public Base {
 public:
  uint32_t AddRef() override { return static_cast<uint32_t>(++m_nRef); }
  uint32_t Release() override {
    const int32_t count = --m_nRef;
    if (count == 0) {
      if (m_pDestroyed != nullptr) *m_pDestroyed = true;
      delete this;
    }
    return static_cast<uint32_t>(count);
  }
  int32_t Count() const { return m_nRef; }
  std::atomic<bool>* m_pDestroyed = nullptr;

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<int32_t> m_nRef{1};
};

class FakeCall : public Counted, public CallEventTarget {
 public:
  explicit FakeCall(uint32_t poster) : m_nPoster(poster) {}
  void HandleCallEvent(CoreEventParam* p) override {
    m_nCountAtHandle = Count();
    m_nEvents++;
    g_arrivals.Add(m_nPoster, static_cast<uint32_t>(p->m_sEvent.call_video_disabled_by_peer.reason));
  }
  uint32_t m_nPoster;
  std::atomic<int32_t> m_nCountAtHandle{0};
  std::atomic<int> m_nEvents{0};
};

class FakeConference : public Counted, public ConferenceEventTarget {
 public:
  explicit FakeConference(uint32_t poster) : m_nPoster(poster) {}
  void HandleConfEvent(CoreEventParam* p) override {
    g_arrivals.Add(m_nPoster, static_cast<uint32_t>(p->m_sEvent.conf_bad_network_detected.disconnect_after_sec));
  }
  uint32_t m_nPoster;
};

class FakeAudioDevice final : public AudioDevice, public AudioDeviceEventTarget {
 public:
  explicit FakeAudioDevice(uint32_t poster) : m_nPoster(poster) {}
  uint32_t AddRef() override { return static_cast<uint32_t>(++m_nRef); }
  uint32_t Release() override { return static_cast<uint32_t>(--m_nRef); }  // owned by the test
  bool Start() override { return false; }
  bool IsStarted() override { return false; }
  int32_t GetDataFlow() override { return 1; }
  bool SetDeviceVolume(float) override { return false; }
  bool GetDeviceVolume(float*) override { return false; }
  bool RegisterAudioDeviceDelegate(IAudioDeviceOutputDelegate*) override { return false; }
  bool RegisterAudioDeviceDelegate(IAudioDeviceInputDelegate*) override { return false; }
  bool DeregisterAudioDeviceDelegate(IAudioDeviceOutputDelegate*) override { return false; }
  bool DeregisterAudioDeviceDelegate(IAudioDeviceInputDelegate*) override { return false; }
  bool AddVolumeChangedEvent(IAudioDeviceVolumeChangedEvent*) override { return false; }
  bool RemoveVolumeChangedEvent(IAudioDeviceVolumeChangedEvent*) override { return false; }
  bool PlayWavFile(const char*, int32_t) override { return false; }
  bool StopWavFile() override { return false; }
  void ProcessVolumeChangedEvent(SAudioDeviceVolumeInfo* pInfo) override {
    EXPECT_EQ(pInfo->pAudioDevice, this);
    g_arrivals.Add(m_nPoster, static_cast<uint32_t>(pInfo->fMasterVolume));
  }
  int32_t Count() const { return m_nRef; }
  uint32_t m_nPoster;

 private:
  std::atomic<int32_t> m_nRef{1};
};

class FakeSubGroup : public Counted, public SubGroupEventTarget {
 public:
  void ProcessSubscribeEvent(EventParam* pParam) override {
    m_nEvents++;
    pParam->Release();
  }
  std::atomic<int> m_nEvents{0};
};

// The sub-group side's record: counted, reporting its end.
class SubscribeRecord : public EventParam {
 public:
  explicit SubscribeRecord(std::atomic<int>* destroyed) : m_pDestroyed(destroyed) {}

 protected:
  ~SubscribeRecord() override { ++*m_pDestroyed; }

 private:
  std::atomic<int>* m_pDestroyed;
};

uintptr_t Tag(uint32_t poster, uint32_t seq) { return (static_cast<uintptr_t>(poster) << 32) | seq; }

class FakeResultHandler : public IResultHandler {
 public:
  void OnResult(void* pUserData, bool bSuccess) override {
    EXPECT_TRUE(bSuccess);
    const uintptr_t tag = reinterpret_cast<uintptr_t>(pUserData);
    g_arrivals.Add(static_cast<uint32_t>(tag >> 32), static_cast<uint32_t>(tag));
  }
};

class FakeExceptionHandler : public IDataSessionExceptionHandler {
 public:
  void OnDataSessionException(void* pUserData, int nCode, bool bFlag) override {
    EXPECT_TRUE(bFlag);
    const uintptr_t tag = reinterpret_cast<uintptr_t>(pUserData);
    EXPECT_EQ(static_cast<uint32_t>(nCode), static_cast<uint32_t>(tag));
    g_arrivals.Add(static_cast<uint32_t>(tag >> 32), static_cast<uint32_t>(tag));
  }
};

class FakeDeviceSink : public IAudioDeviceEvent {
 public:
  void OnDefaultDeviceChanged(const SAudioDeviceInfo* pInfo) override { Add(0, pInfo); }
  void OnDeviceAdded(const SAudioDeviceInfo* pInfo) override { Add(1, pInfo); }
  void OnDeviceRemoved(const SAudioDeviceInfo* pInfo) override { Add(2, pInfo); }
  void Add(int kind, const SAudioDeviceInfo* pInfo) {
    EXPECT_EQ(pInfo->wszName[0], u'0' + kind);
    g_arrivals.Add(static_cast<uint32_t>(pInfo->eFlow), static_cast<uint32_t>(pInfo->eFormFactor));
  }
};

class FakeVideoResultHandler : public IRequestVideoResultHandler {
 public:
  void OnRequestVideoResult(SonaviConference* pConference, SRequestVideoResult* pResult, void* pUserData) override {
    m_pConference = pConference;
    m_strUser = pResult->szPeerUserId != nullptr ? pResult->szPeerUserId : "";
    m_bSuccess = pResult->bSuccess;
    m_pUserData = pUserData;
    m_nCalls++;
  }
  SonaviConference* m_pConference = nullptr;
  std::string m_strUser;
  bool m_bSuccess = false;
  void* m_pUserData = nullptr;
  int m_nCalls = 0;
};

std::vector<std::string> Lines(int level) {
  std::vector<std::string> lines;
  for (const auto& log : sonavi_fake::Logs()) {
    if (log.level == level) lines.push_back(log.text);
  }
  return lines;
}

using sonavi_test::Logged;

sonavi_test::AppThread* g_app = nullptr;

// Before the window exists nothing is taken or posted. (Each test runs in
// a process of its own under ctest; run alone this suite comes first.)
TEST(EventWindowBeforeInitialize, PostIsRefused) {
  sonavi_fake::Reset();
  FakeCall* call = new FakeCall(0);
  CoreEventParam* record = CoreEventParam::Create(nullptr);
  EventManager::GetInstance()->Post(N().call, call, record);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::Post(): Event manager not initialized."));
  EXPECT_EQ(call->Count(), 1);
  EXPECT_EQ(record->AddRef(), 2u);  // the record still has only the poster's reference
  record->Release();
  record->Release();
  call->Release();
  EXPECT_EQ(EventManager::GetInstance()->GetWindowHandle(), nullptr);
}

class EventWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sonavi_fake::Reset();
    g_app = new sonavi_test::AppThread();
    ASSERT_TRUE(g_app->Run([] { return EventManager::Initialize(); }));
  }
  static void TearDownTestSuite() {
    delete g_app;
    g_app = nullptr;
  }
  void SetUp() override { sonavi_fake::Reset(); }
  // Everything posted so far has been dispatched.
  static void Drain() {
    g_app->Run([] { return 0; });
  }
  static HWND Window() { return EventManager::GetInstance()->GetWindowHandle(); }
};

TEST_F(EventWindowTest, TheEightNamesAreRegisteredAtLoad) {
  const char* const names[] = {kMsgAudioDevice, kMsgAudioDeviceVolumeChange, kMsgResultHandler,
                               kMsgDataSessionException, kMsgCall, kMsgConf, kMsgSubGroupSubscribeResult,
                               kMsgPresentationRequestResult};
  const w32::UINT found[] = {N().audioDevice, N().volume, N().result,   N().exception,
                             N().call,        N().conf,   N().subGroup, N().presentation};
  for (int i = 0; i < 8; ++i) {
    EXPECT_GE(found[i], 0xC000u) << names[i];
    EXPECT_EQ(w32::RegisterWindowMessageA(names[i]), found[i]) << names[i];  // the same number again
    for (int j = 0; j < i; ++j) EXPECT_NE(found[i], found[j]);
  }
}

TEST_F(EventWindowTest, TheWindowIsAHiddenPopupOfTheInitializingThread) {
  w32::internal::WindowRecord record;
  ASSERT_TRUE(w32::internal::FindWindowRecord(Window(), &record));
  EXPECT_EQ(record.owner, g_app->id());
  EXPECT_EQ(record.style, w32::WS_POPUP);
  EXPECT_EQ(record.x, 20);
  EXPECT_EQ(record.y, 20);
  EXPECT_EQ(record.width, 150);
  EXPECT_EQ(record.height, 30);
  EXPECT_EQ(record.title.rfind("SonaviEventManager", 0), 0u);
}

TEST_F(EventWindowTest, UnknownNumbersAndOtherMessages) {
  FakeCall* call = new FakeCall(0);
  SResultHandlerParam result{nullptr, nullptr, true};
  const w32::UINT other = w32::RegisterWindowMessageA("SNVK_TEST_OTHER_MESSAGE");
  EventManager::GetInstance()->Post(other, call, &result);
  EventManager::GetInstance()->Post(w32::WM_USER, call, &result);
  EXPECT_EQ(Lines(2), (std::vector<std::string>{"[ERROR] Sonavi::EventManager::Post(): eventType undefined",
                                                "[ERROR] Sonavi::EventManager::Post(): eventType undefined"}));
  EXPECT_EQ(call->Count(), 1);
  EventManager::GetInstance()->Post(N().result, call, nullptr);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::Post(): pEventParam is null"));
  EXPECT_EQ(call->Count(), 1);

  // A registered number that is not one of the eight, arriving at the
  // window, goes to the default procedure and its LPARAM is never touched.
  sonavi_fake::ClearLogs();
  int untouched = 12345;
  ASSERT_TRUE(w32::PostMessageA(Window(), other, 0, reinterpret_cast<w32::LPARAM>(&untouched)));
  Drain();
  EXPECT_EQ(untouched, 12345);
  EXPECT_TRUE(Lines(2).empty());
  EXPECT_EQ(EventManager::WndEventProc(Window(), w32::WM_NCCREATE, 0, 0),
            w32::DefWindowProcA(Window(), w32::WM_NCCREATE, 0, 0));
  call->Release();
}

TEST_F(EventWindowTest, ResultsAndExceptionsWithoutHandlerAreFreedAndLogged) {
  SResultHandlerParam result{nullptr, nullptr, true};
  SDataSessionExceptionParam exception{nullptr, nullptr, 1, true};
  EventManager::GetInstance()->Post(N().result, nullptr, &result);
  EventManager::GetInstance()->Post(N().exception, nullptr, &exception);
  Drain();
  EXPECT_EQ(Lines(2),
            std::vector<std::string>(2, "[ERROR] Sonavi::EventManager::WndEventProc(): IResultHandler is null"));
  // Each copy logged its making.
  int copies = 0;
  for (const auto& line : Lines(4)) copies += line == "[INFO] Sonavi::EventManager::_CopyEventParam():  in ";
  EXPECT_EQ(copies, 2);
}

TEST_F(EventWindowTest, ACallReleasedWhileItsEventIsQueuedStillReceivesIt) {
  std::atomic<bool> destroyed{false};
  FakeCall* call = new FakeCall(0);
  call->m_pDestroyed = &destroyed;
  g_arrivals.Reset(1, g_app->id());
  g_app->Block();
  sonavi_event_t event{};
  event.type = SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER;
  event.call_video_disabled_by_peer.reason = 7;
  CoreEventParam* record = CoreEventParam::Create(&event);
  EventManager::GetInstance()->Post(N().call, call, record);
  EXPECT_EQ(call->Count(), 2);
  record->Release();  // the poster's reference
  call->Release();    // the application lets go of the call
  EXPECT_FALSE(destroyed);
  g_app->Unblock();
  Drain();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(g_arrivals.byPoster[0], (std::vector<uint32_t>{7}));
  EXPECT_EQ(g_arrivals.wrongThread, 0);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SAFE_RELEASE(): Release : pWndEventParam->pSender refCount: 0"));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SAFE_RELEASE(): Release : pCoreEventParam refCount: 0"));
}

TEST_F(EventWindowTest, SubscribeAndPresentationResults) {
  std::atomic<int> destroyed{0};
  FakeSubGroup* subGroup = new FakeSubGroup();
  SubscribeRecord* record = new SubscribeRecord(&destroyed);
  EventManager::GetInstance()->Post(N().subGroup, subGroup, static_cast<EventParam*>(record));  // reference passes
  // A sender that is no sub-group object: the record is still released.
  FakeCall* notSubGroup = new FakeCall(0);
  EventManager::GetInstance()->Post(N().subGroup, notSubGroup,
                                    static_cast<EventParam*>(new SubscribeRecord(&destroyed)));
  Drain();
  EXPECT_EQ(subGroup->m_nEvents, 1);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(subGroup->Count(), 1);
  EXPECT_EQ(notSubGroup->Count(), 1);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::EventManager::WndEventProc(): pSender is not a sub-group object"));

  FakeVideoResultHandler handler;
  int conference = 0;
  auto* presentation = PresentationRequestResultEventParam::Create(
      reinterpret_cast<SonaviConference*>(&conference), &handler, &handler);
  presentation->SetResult("peer", "svc", nullptr, true, nullptr);
  g_app->Block();
  EventManager::GetInstance()->Post(N().presentation, subGroup, presentation);
  EXPECT_EQ(presentation->AddRef(), 3u);  // the poster's, the message's and this one
  EXPECT_EQ(presentation->Release(), 2u);
  g_app->Unblock();
  Drain();
  EXPECT_EQ(handler.m_nCalls, 1);
  EXPECT_EQ(handler.m_pConference, reinterpret_cast<SonaviConference*>(&conference));
  EXPECT_EQ(handler.m_strUser, "peer");
  EXPECT_TRUE(handler.m_bSuccess);
  EXPECT_EQ(handler.m_pUserData, &handler);
  EXPECT_EQ(presentation->Release(), 0u);  // the window let go of its reference
  subGroup->Release();
  notSubGroup->Release();
}

TEST_F(EventWindowTest, APostRefusedByAFullQueueGivesEverythingBack) {
  FakeResultHandler handler;
  g_arrivals.Reset(1, g_app->id());
  g_app->Block();
  for (uint32_t seq = 0; seq < w32::kThreadQueueLimit; ++seq) {
    SResultHandlerParam result{&handler, reinterpret_cast<void*>(Tag(0, seq)), true};
    EventManager::GetInstance()->Post(N().result, nullptr, &result);
  }
  EXPECT_EQ(w32::ThreadQueueLength(g_app->id()), w32::kThreadQueueLimit);
  sonavi_fake::ClearLogs();

  FakeCall* call = new FakeCall(0);
  CoreEventParam* record = CoreEventParam::Create(nullptr);
  std::atomic<int> destroyed{0};
  SResultHandlerParam result{&handler, nullptr, true};
  EventManager::GetInstance()->Post(N().call, call, record);
  EventManager::GetInstance()->Post(N().result, call, &result);
  EventManager::GetInstance()->Post(N().subGroup, call, static_cast<EventParam*>(new SubscribeRecord(&destroyed)));
  EXPECT_EQ(Lines(2),
            std::vector<std::string>(3, "[ERROR] Sonavi::EventManager::Post(): PostMessageA failed. Err: 1816"));
  EXPECT_EQ(call->Count(), 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(record->Release(), 0u);  // only the poster's reference was left
  g_app->Unblock();
  Drain();
  EXPECT_EQ(call->m_nEvents, 0);  // nothing refused arrives later
  EXPECT_EQ(g_arrivals.byPoster[0].size(), w32::kThreadQueueLimit);
  call->Release();
}

// Eight threads post 10,000 mixed events each.
TEST_F(EventWindowTest, EightPostersEveryEventInOrderOnTheWindowThread) {
  constexpr uint32_t kPosters = 8;
  constexpr uint32_t kEach = 10000;
  sonavi_fake::SetLogRecording(false);
  g_arrivals.Reset(kPosters, g_app->id());
  AudioManagerImpl* manager = new AudioManagerImpl();
  FakeDeviceSink sink;
  ASSERT_TRUE(manager->RegisterAudioDeviceEvent(&sink));
  FakeResultHandler resultHandler;
  FakeExceptionHandler exceptionHandler;
  std::vector<FakeCall*> calls;
  std::vector<FakeConference*> conferences;
  std::vector<FakeAudioDevice*> devices;
  std::vector<std::vector<CoreEventParam*>> kept(kPosters);
  for (uint32_t p = 0; p < kPosters; ++p) {
    calls.push_back(new FakeCall(p));
    conferences.push_back(new FakeConference(p));
    devices.push_back(new FakeAudioDevice(p));
  }

  std::vector<std::thread> posters;
  for (uint32_t p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      EventManager* events = EventManager::GetInstance();
      for (uint32_t seq = 0; seq < kEach; ++seq) {
        // Stay below the queue's limit: a real poster's event would be
        // refused there.
        while (w32::ThreadQueueLength(g_app->id()) > w32::kThreadQueueLimit - 2 * kPosters) {
          std::this_thread::yield();
        }
        switch (seq % 6) {
          case 0: {
            SResultHandlerParam result{&resultHandler, reinterpret_cast<void*>(Tag(p, seq)), true};
            events->Post(N().result, nullptr, &result);
            break;
          }
          case 1: {
            SDataSessionExceptionParam exception{&exceptionHandler, reinterpret_cast<void*>(Tag(p, seq)),
                                                 static_cast<int32_t>(seq), true};
            events->Post(N().exception, nullptr, &exception);
            break;
          }
          case 2: {
            sonavi_event_t event{};
            event.type = SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER;
            event.call_video_disabled_by_peer.reason = static_cast<int32_t>(seq);
            CoreEventParam* record = CoreEventParam::Create(&event);
            events->Post(N().call, calls[p], record);
            kept[p].push_back(record);  // the poster's reference, dropped at the end
            break;
          }
          case 3: {
            sonavi_event_t event{};
            event.type = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED;
            event.conf_bad_network_detected.disconnect_after_sec = static_cast<int32_t>(seq);
            CoreEventParam* record = CoreEventParam::Create(&event);
            events->Post(N().conf, conferences[p], record);
            kept[p].push_back(record);
            break;
          }
          case 4: {
            AudioDeviceEventParam device{};
            device.eventType = static_cast<int32_t>(seq % 3);
            device.info.eFlow = static_cast<int32_t>(p);
            device.info.eFormFactor = static_cast<int32_t>(seq);
            device.info.wszName[0] = static_cast<char16_t>(u'0' + seq % 3);
            device.pManager = manager;
            events->Post(N().audioDevice, manager, &device);
            break;
          }
          case 5: {
            SAudioDeviceVolumeInfo volume{0, static_cast<float>(seq), devices[p]};
            events->Post(N().volume, devices[p], &volume);
            break;
          }
        }
      }
    });
  }
  for (auto& t : posters) t.join();
  Drain();

  EXPECT_EQ(g_arrivals.wrongThread, 0);
  for (uint32_t p = 0; p < kPosters; ++p) {
    const auto& seen = g_arrivals.byPoster[p];
    ASSERT_EQ(seen.size(), kEach) << p;
    for (uint32_t i = 0; i < kEach; ++i) ASSERT_EQ(seen[i], i) << p;
    EXPECT_EQ(calls[p]->Count(), 1);
    EXPECT_EQ(conferences[p]->Count(), 1);
    EXPECT_EQ(devices[p]->Count(), 1);
    for (CoreEventParam* record : kept[p]) ASSERT_EQ(record->Release(), 0u);
    calls[p]->Release();
    conferences[p]->Release();
    delete devices[p];
  }
  EXPECT_EQ(manager->AddRef(), 2u);
  EXPECT_EQ(manager->Release(), 1u);
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_EQ(w32::ThreadQueueLength(g_app->id()), 0u);
}

}  // namespace
}  // namespace Sonavi
