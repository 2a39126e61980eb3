// The audio device manager over the virtual Core Audio backend: listing
// with its capacity and count rules, default queries, the 512-unit text
// rule, device creation by flow, the single sink, notifications carried to
// the application's thread, and release while notifications fire.
#include "sonaviaudiomanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"
#include "sonavi_core_fake.h"
#include "sonavi_test_pump.h"

namespace Sonavi {
namespace {

namespace va = w32::virtual_audio;

// The copy keeps the recorded order, so comparing it with a full vector proves both the sequence
// and that nothing else was logged. HasLog proves presence only.
std::vector<std::string> Texts() {
  std::vector<std::string> out;
  for (const auto& log : sonavi_fake::Logs()) out.push_back(log.text);
  return out;
}
// The whole line must match, level prefix included. A line left over from an earlier step matches
// too, so tests that need a fresh answer clear the log first.
bool HasLog(const std::string& text) {
  for (const auto& t : Texts()) {
    if (t == text) return true;
  }
  return false;
}
// Building a string makes EXPECT_EQ compare the text up to its terminator instead of the addresses
// of two arrays.
std::u16string Id(const SAudioDeviceInfo& info) { return info.wszID; }
std::u16string Name(const SAudioDeviceInfo& info) { return info.wszName; }

// Records what reaches the application's sink, with the thread it ran on.
class DeviceSink : public IAudioDeviceEvent {
 public:
  // Holds copies of the record's fields, so the checks can run after the callback has returned.
  struct Event {
    std::string kind;
    std::u16string id;
    int32_t flow, formFactor;
    std::thread::id thread;
  };
  void OnDefaultDeviceChanged(const SAudioDeviceInfo* p) override { Add("default", p); }
  void OnDeviceAdded(const SAudioDeviceInfo* p) override { Add("added", p); }
  void OnDeviceRemoved(const SAudioDeviceInfo* p) override { Add("removed", p); }
  // The swap empties the store under the lock, so each call returns only what arrived since the
  // one before. A test can thus check one step at a time on the same sink.
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(m_mtx);
    std::vector<Event> out;
    out.swap(m_events);
    return out;
  }

 private:
  // Runs inside the callback, so the thread id stored is that of the delivery. The record is read
  // without a null check: a callback must bring one.
  void Add(const char* kind, const SAudioDeviceInfo* p) {
    std::lock_guard<std::mutex> guard(m_mtx);
    m_events.push_back({kind, p->wszID, p->eFlow, p->eFormFactor, std::this_thread::get_id()});
  }
  // Callbacks arrive on the application's thread while the test's own thread calls Take.
  std::mutex m_mtx;
  std::vector<Event> m_events;
};

// The defaults give an active endpoint with form factor 1, so a test spells out only what it
// varies. A capture endpoint added without a form factor carries 1 as well.
va::EndpointConfig Endpoint(const char16_t* id, const char16_t* name, w32::EDataFlow flow, uint32_t formFactor = 1,
                            w32::DWORD state = w32::DEVICE_STATE_ACTIVE) {
  va::EndpointConfig c;
  c.id = id;
  c.name = name;
  c.flow = flow;
  c.form_factor = formFactor;
  c.state = state;
  return c;
}

// The application's thread lives for the whole suite, while each test gets a new manager over an
// emptied backend.
class AudioManagerTest : public ::testing::Test {
 protected:
  // The backend is chosen before any manager exists, and the event manager is initialized on the
  // application's thread, the one on which sinks are later expected to be called.
  static void SetUpTestSuite() {
    w32::SelectAudioBackend(w32::AudioBackend::kVirtual);
    s_app = new sonavi_test::AppThread();
    ASSERT_TRUE(s_app->Run([] { return EventManager::Initialize(); }));
  }
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }
  // COM is entered first and the backend emptied before the manager is built, so no endpoint of an
  // earlier test is there when it starts.
  void SetUp() override {
    ASSERT_TRUE(w32::SUCCEEDED(w32::CoInitializeEx(nullptr, w32::COINIT_MULTITHREADED)));
    sonavi_fake::Reset();
    va::Reset();
    m_manager = new AudioManagerImpl();
  }
  // The order matters: queued events go first, then the manager, then the count of live objects is
  // read before the backend is reset, and COM is left last.
  void TearDown() override {
    Drain();  // posted events hold references to the manager
    // Null when the test has released the manager itself.
    if (m_manager != nullptr) {
      EXPECT_EQ(m_manager->Release(), 0u);
    }
    EXPECT_EQ(va::LiveObjects(), 0) << "a layer object was not released";
    va::Reset();
    w32::CoUninitialize();
  }
  // Everything posted so far has reached the application's thread.
  static void Drain() { s_app->Run([] {}); }
  // An empty log once the notifications posted so far (an endpoint's
  // arrival logs on the application's thread) have gone by.
  static void ClearLogsAfterEvents() {
    // Without this wait, a queued arrival could log after the clearing and upset a comparison of
    // the whole log.
    Drain();
    sonavi_fake::ClearLogs();
  }

  // Holds one reference, given back in TearDown. A test that releases it earlier must set this to
  // null.
  AudioManagerImpl* m_manager = nullptr;
  static inline sonavi_test::AppThread* s_app = nullptr;
};

// Of the five endpoints, three are active outputs, one is an active input, and the disabled output
// must appear neither in the list nor in the count.
TEST_F(AudioManagerTest, ListsHonourCapacityAndReportTheFullCount) {
  va::AddEndpoint(Endpoint(u"spk1", u"Speakers", w32::eRender, 1));
  va::AddEndpoint(Endpoint(u"mic1", u"Microphone \u00e9", w32::eCapture, 4));
  va::AddEndpoint(Endpoint(u"hp", u"Headphones", w32::eRender, 3));
  va::AddEndpoint(Endpoint(u"off", u"Disabled", w32::eRender, 1, w32::DEVICE_STATE_DISABLED));
  va::AddEndpoint(Endpoint(u"odd", u"Odd form", w32::eRender, 99));

  // The filled number is the smaller of the capacity and the matching endpoints: capacity 2 with
  // three outputs fills 2, capacity 8 fills 3. The reported count stays 3 in both.
  struct Case {
    bool output;
    size_t capacity;
    size_t filled;
  };
  // The list is expected in the order in which the endpoints were added.
  const std::vector<std::u16string> outputs = {u"spk1", u"hp", u"odd"};
  for (const Case c : {Case{true, 0, 0}, Case{true, 2, 2}, Case{true, 3, 3}, Case{true, 8, 3}, Case{false, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "output " << c.output << " capacity " << c.capacity);
    // Always eight records, whatever capacity is passed, so a write past the capacity lands in
    // memory the test owns and can inspect.
    std::vector<SAudioDeviceInfo> list(8);
    for (auto& info : list) std::memset(&info, 0x5a, sizeof(info));
    // A start value no case expects, so the check below proves the count was written, even at
    // capacity 0.
    size_t count = 77;
    const bool ok = c.output ? m_manager->GetAudioOutputDeviceInfoList(list.data(), c.capacity, &count)
                             : m_manager->GetAudioInputDeviceInfoList(list.data(), c.capacity, &count);
    ASSERT_TRUE(ok);
    EXPECT_EQ(count, c.output ? 3u : 1u);
    for (size_t i = 0; i < c.filled; ++i) {
      EXPECT_EQ(Id(list[i]), c.output ? outputs[i] : u"mic1");
      EXPECT_EQ(list[i].eFlow, c.output ? AUDIO_DATA_FLOW_OUTPUT : AUDIO_DATA_FLOW_INPUT);
    }
    // At capacity 2 this covers records 2 to 7: the third output is counted but must not be
    // stored.
    for (size_t i = c.filled; i < list.size(); ++i) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(&list[i])[0], 0x5a) << "record " << i << " written";
    }
  }
  std::vector<SAudioDeviceInfo> list(3);
  size_t count = 0;
  ASSERT_TRUE(m_manager->GetAudioOutputDeviceInfoList(list.data(), 3, &count));
  EXPECT_EQ(Name(list[1]), u"Headphones");
  EXPECT_EQ(list[1].eFormFactor, AUDIO_FORM_FACTOR_HEADPHONES);
  // The unknown form factor 99 becomes UNDEFINED in the record, while the log line checked next
  // keeps the raw 99.
  EXPECT_EQ(list[2].eFormFactor, AUDIO_FORM_FACTOR_UNDEFINED);
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioManagerImpl::_GetAudioDeviceInfo(): audio devicefound: Odd form "
                     "FormFactor : 99 eDataFlow : 0"));
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioManagerImpl::_GetAudioDeviceInfo(): Total number of device found3"));
  ASSERT_TRUE(m_manager->GetAudioInputDeviceInfoList(list.data(), 3, &count));
  EXPECT_EQ(Name(list[0]), u"Microphone \u00e9");

  ClearLogsAfterEvents();
  EXPECT_FALSE(m_manager->GetAudioOutputDeviceInfoList(list.data(), 3, nullptr));
  EXPECT_FALSE(m_manager->GetAudioInputDeviceInfoList(list.data(), 3, nullptr));
  // The output query logs its own entry line before the shared helper's, the input query does not,
  // hence five lines for two calls.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "[INFO] Sonavi::AudioManagerImpl::GetAudioOutputDeviceInfoList():  in ",
                         "[INFO] Sonavi::AudioManagerImpl::_GetAudioDeviceInfo():  in ",
                         "[ERROR] Sonavi::AudioManagerImpl::GetAudioOutputDeviceInfoList(): _GetAudioDeviceInfo "
                         "returned false",
                         "[INFO] Sonavi::AudioManagerImpl::_GetAudioDeviceInfo():  in ",
                         "[ERROR] Sonavi::AudioManagerImpl::GetAudioInputDeviceInfoList(): _GetAudioDeviceInfo "
                         "returned false",
                     }));
}

// An empty list is a success with count 0, and capacity 0 allows a null array. A default query
// without an endpoint is a failure.
TEST_F(AudioManagerTest, NoEndpointListsNothingAndHasNoDefault) {
  size_t count = 5;
  EXPECT_TRUE(m_manager->GetAudioOutputDeviceInfoList(nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  SAudioDeviceInfo info{};
  EXPECT_FALSE(m_manager->GetDefaultAudioOutputDeviceInfo(&info));
  EXPECT_FALSE(m_manager->GetDefaultAudioInputDeviceInfo(&info));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioManagerImpl::_GetDefaultDevice(): Failed GetDefaultAudioEndpoint hr: " +
                     std::to_string(w32::E_NOTFOUND)));
}

TEST_F(AudioManagerTest, DefaultQueryFillsTheRecordButKeepsTheCallersFormFactor) {
  va::AddEndpoint(Endpoint(u"spk1", u"Speakers", w32::eRender, 1));
  va::AddEndpoint(Endpoint(u"mic1", u"Mic", w32::eCapture, 4));
  va::SetDefault(w32::eRender, w32::eMultimedia, u"spk1");
  va::SetDefault(w32::eCapture, w32::eMultimedia, u"mic1");
  va::SetDefault(w32::eCapture, w32::eConsole, u"spk1");  // the query asks for the multimedia role
  for (bool output : {true, false}) {
    SAudioDeviceInfo info{};
    // A marker that must survive the query, since the default query fills id, name and flow but
    // leaves this field alone.
    info.eFormFactor = 42;
    ASSERT_TRUE(output ? m_manager->GetDefaultAudioOutputDeviceInfo(&info)
                       : m_manager->GetDefaultAudioInputDeviceInfo(&info));
    EXPECT_EQ(Id(info), output ? u"spk1" : u"mic1");
    EXPECT_EQ(Name(info), output ? u"Speakers" : u"Mic");
    EXPECT_EQ(info.eFlow, output ? AUDIO_DATA_FLOW_OUTPUT : AUDIO_DATA_FLOW_INPUT);
    EXPECT_EQ(info.eFormFactor, 42);
  }
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioManagerImpl::_GetDefaultDevice(): Default audio device: Mic"));
}

// A record holds 511 code units and the terminator: a longer name or id
// fails the query instead of being cut silently.
TEST_F(AudioManagerTest, TextsOf512CodeUnitsFailTheQueries) {
  struct Case {
    size_t nameLength, idLength;
    bool ok;
    const char* error;
  };
  // With the terminator, 511 units take exactly the 512 places and 512 units would need 513. The
  // long name and the long id fail in separate cases because each has its own error text.
  for (const Case c : {Case{511, 20, true, nullptr}, Case{512, 20, false, "Failed to copy device name hr: "},
                       Case{20, 512, false, "Failed to copy device id hr: "}}) {
    SCOPED_TRACE(testing::Message() << "name " << c.nameLength << " id " << c.idLength);
    // The fixture's manager stays in use across the cases. Only the endpoints and the log start
    // anew, so an error found below belongs to this case.
    va::Reset();
    sonavi_fake::ClearLogs();
    const std::u16string id(c.idLength, u'i');
    const std::u16string name(c.nameLength, u'n');
    va::AddEndpoint(Endpoint(id.c_str(), name.c_str(), w32::eRender));
    // The same endpoint is listed and made the default, so both queries meet the long text.
    va::SetDefault(w32::eRender, w32::eMultimedia, id);
    std::vector<SAudioDeviceInfo> list(1);
    size_t count = 9;
    EXPECT_EQ(m_manager->GetAudioOutputDeviceInfoList(list.data(), 1, &count), c.ok);
    SAudioDeviceInfo info{};
    EXPECT_EQ(m_manager->GetDefaultAudioOutputDeviceInfo(&info), c.ok);
    if (c.ok) {
      EXPECT_EQ(Name(list[0]), name);
      EXPECT_EQ(Name(info), name);
      // The success case has no error text, and the null pointer must not reach the string
      // building below.
      continue;
    }
    EXPECT_EQ(count, 9u);  // not written on failure
    const std::string hr = std::to_string(w32::MakeHresult(0x8007007A));
    EXPECT_TRUE(HasLog(std::string("[ERROR] Sonavi::AudioManagerImpl::_GetAudioDeviceInfo(): ") + c.error + hr));
    EXPECT_TRUE(HasLog(std::string("[ERROR] Sonavi::AudioManagerImpl::_GetDefaultDevice(): ") + c.error + hr));
  }
}

TEST_F(AudioManagerTest, CreateAudioDeviceByFlow) {
  va::AddEndpoint(Endpoint(u"spk1", u"Speakers", w32::eRender));
  va::AddEndpoint(Endpoint(u"mic1", u"Mic", w32::eCapture));
  // One record is reused for both flows. The input comes last, so after the loop it still
  // describes the microphone, on which the later cases build.
  std::vector<SAudioDeviceInfo> list(1);
  size_t count = 0;
  for (bool output : {true, false}) {
    ASSERT_TRUE(output ? m_manager->GetAudioOutputDeviceInfoList(list.data(), 1, &count)
                       : m_manager->GetAudioInputDeviceInfoList(list.data(), 1, &count));
    sonavi_fake::ClearLogs();
    AudioDevice* device = m_manager->CreateAudioDevice(&list[0]);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDataFlow(), output ? AUDIO_DATA_FLOW_OUTPUT : AUDIO_DATA_FLOW_INPUT);
    EXPECT_TRUE(HasLog(std::string("[INFO] Sonavi::AudioManagerImpl::CreateAudioDevice(): audio device created: ") +
                       (output ? "Speakers" : "Mic")));
    // A result of 0 shows that the caller held the only reference to the device.
    EXPECT_EQ(device->Release(), 0u);
  }

  ClearLogsAfterEvents();
  SAudioDeviceInfo none = list[0];
  none.eFlow = AUDIO_DATA_FLOW_NONE;
  EXPECT_EQ(m_manager->CreateAudioDevice(&none), nullptr);
  // A record without a flow gives null with no error line, unlike a null record. Only a comparison
  // of the whole log can show that.
  EXPECT_EQ(Texts(), std::vector<std::string>{"[INFO] Sonavi::AudioManagerImpl::CreateAudioDevice():  in "});

  ClearLogsAfterEvents();
  EXPECT_EQ(m_manager->CreateAudioDevice(nullptr), nullptr);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"[INFO] Sonavi::AudioManagerImpl::CreateAudioDevice():  in ",
                                      "[ERROR] Sonavi::AudioManagerImpl::CreateAudioDevice(): pInfo is nullptr"}));

  SAudioDeviceInfo gone = list[0];
  // Ten units are the nine letters and the terminator. The flow is still valid, so the call gets
  // as far as initializing the device and fails there.
  std::char_traits<char16_t>::copy(gone.wszID, u"unplugged", 10);
  EXPECT_EQ(m_manager->CreateAudioDevice(&gone), nullptr);
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioManagerImpl::CreateAudioDevice(): fail to initialize audio device"));
}

TEST_F(AudioManagerTest, OneSinkAtATime) {
  DeviceSink first, second;
  EXPECT_FALSE(m_manager->DeregisterAudioDeviceEvent());
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioManagerImpl::DeregisterAudioDeviceEvent(): m_pAudioDeviceEvent is null"));
  // Null is taken and leaves no sink.
  EXPECT_TRUE(m_manager->RegisterAudioDeviceEvent(nullptr));
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioManagerImpl::RegisterAudioDeviceEvent(): pEvent: 0"));
  EXPECT_FALSE(m_manager->DeregisterAudioDeviceEvent());
  va::AddEndpoint(Endpoint(u"a", u"A", w32::eRender));
  // The missing sink is noticed when the event is delivered, not when it is raised, so the error
  // line is there only after the wait.
  Drain();
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioManagerImpl::ProcessAudioDeviceEvent(): m_pAudioDeviceEvent is null"));

  // Succeeds because the null registration above did not take the place of a sink.
  ASSERT_TRUE(m_manager->RegisterAudioDeviceEvent(&first));
  EXPECT_FALSE(m_manager->RegisterAudioDeviceEvent(&second));
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::AudioManagerImpl::RegisterAudioDeviceEvent(): m_pAudioDeviceEvent is not null"));
  va::AddEndpoint(Endpoint(u"b", u"B", w32::eRender));
  Drain();
  // One arrival, one event, on the first sink: the refused registration changed nothing.
  EXPECT_EQ(first.Take().size(), 1u);
  EXPECT_TRUE(second.Take().empty());
  EXPECT_TRUE(m_manager->DeregisterAudioDeviceEvent());
  va::AddEndpoint(Endpoint(u"c", u"C", w32::eRender));
  Drain();
  EXPECT_TRUE(first.Take().empty());
}

TEST_F(AudioManagerTest, NotificationsReachTheSinkOnTheApplicationsThread) {
  va::AddEndpoint(Endpoint(u"spk1", u"Speakers", w32::eRender, 1));
  va::AddEndpoint(Endpoint(u"mic1", u"Mic", w32::eCapture, 4));
  Drain();  // the arrivals above go by before a sink is set
  DeviceSink sink;
  ASSERT_TRUE(m_manager->RegisterAudioDeviceEvent(&sink));
  // Of the three render roles set here, only the console one raises an event, so the four default
  // changes give two.
  va::SetDefault(w32::eRender, w32::eMultimedia, u"spk1");
  va::SetDefault(w32::eRender, w32::eCommunications, u"spk1");
  va::SetDefault(w32::eRender, w32::eConsole, u"spk1");
  va::SetDefault(w32::eCapture, w32::eConsole, u"mic1");
  // Leaving the active state counts as a removal, whether disabled or unplugged, and returning to
  // it as an arrival.
  va::SetState(u"spk1", w32::DEVICE_STATE_DISABLED);
  va::SetState(u"spk1", w32::DEVICE_STATE_ACTIVE);
  va::AddEndpoint(Endpoint(u"hs", u"Headset", w32::eCapture, 5));
  va::SetState(u"mic1", w32::DEVICE_STATE_UNPLUGGED);
  va::RemoveEndpoint(u"hs");
  va::InjectPropertyChange(u"mic1", w32::PKEY_Device_FriendlyName);  // not an event
  Drain();
  struct Expect {
    const char* kind;
    std::u16string id;
    int32_t flow, formFactor;
  };
  // The ten calls above give these seven events. Default changes carry form factor 0, while
  // arrivals and removals carry the endpoint's own, even for one already taken out.
  const std::vector<Expect> expect = {
      {"default", u"spk1", AUDIO_DATA_FLOW_OUTPUT, 0}, {"default", u"mic1", AUDIO_DATA_FLOW_INPUT, 0},
      {"removed", u"spk1", AUDIO_DATA_FLOW_OUTPUT, 1}, {"added", u"spk1", AUDIO_DATA_FLOW_OUTPUT, 1},
      {"added", u"hs", AUDIO_DATA_FLOW_INPUT, 5},      {"removed", u"mic1", AUDIO_DATA_FLOW_INPUT, 4},
      {"removed", u"hs", AUDIO_DATA_FLOW_INPUT, 5},
  };
  const auto got = sink.Take();
  // Must stop the test on a mismatch, as the loop indexes both vectors by the same number.
  ASSERT_EQ(got.size(), expect.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, expect[i].kind);
    EXPECT_EQ(got[i].id, expect[i].id);
    EXPECT_EQ(got[i].flow, expect[i].flow);
    EXPECT_EQ(got[i].formFactor, expect[i].formFactor);
    // The changes were made on the test's thread, so equality here proves the hand-over.
    EXPECT_EQ(got[i].thread, s_app->id());
  }
  EXPECT_TRUE(HasLog("[INFO] Sonavi::AudioManagerImpl::OnDeviceAdded(): OnDeviceAdded: Headset"));

  // An endpoint that cannot be described raises nothing.
  va::SetDefault(w32::eRender, w32::eConsole, u"missing");
  Drain();
  EXPECT_TRUE(sink.Take().empty());
  EXPECT_TRUE(HasLog("[ERROR] Sonavi::IMMNotificationClientImpl::OnDefaultDeviceChanged(): Fail to get device"));
  // The sink is local and the manager outlives it until TearDown, so it is taken out before the
  // test ends.
  EXPECT_TRUE(m_manager->DeregisterAudioDeviceEvent());
}

// The manager's destruction waits for a notification already running on
// the backend's thread; what was posted keeps it alive until delivered.
TEST_F(AudioManagerTest, ReleasingWhileNotificationsFireIsClean) {
  va::AddEndpoint(Endpoint(u"flip", u"Flip", w32::eRender));
  Drain();  // the arrival's event held a reference
  EXPECT_EQ(m_manager->Release(), 0u);
  m_manager = nullptr;
  // The notifier changes state without a pause, so recording would pile up lines for as long as it
  // runs.
  sonavi_fake::SetLogRecording(false);
  for (int round = 0; round < 20; ++round) {
    auto* manager = new AudioManagerImpl();
    // Lives for one round only, so it is deregistered while still in scope, before the manager is
    // released.
    DeviceSink sink;
    ASSERT_TRUE(manager->RegisterAudioDeviceEvent(&sink));
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
      // Even steps disable and odd ones activate, so successive calls keep changing the state and
      // keep notifications coming.
      for (int i = 0; !stop; ++i)
        va::SetState(u"flip", (i & 1) ? w32::DEVICE_STATE_ACTIVE : w32::DEVICE_STATE_DISABLED);
    });
    std::this_thread::yield();
    ASSERT_TRUE(manager->DeregisterAudioDeviceEvent());
    manager->Release();  // freed here or after the posted events
    // Set only after the release, so that the notifier is still running while the sink and the
    // manager go.
    stop = true;
    notifier.join();
    // Events still queued may hold the manager. Delivering them here ends its life within the
    // round, before the next one and before TearDown counts live objects.
    Drain();
  }
}

}  // namespace
}  // namespace Sonavi
