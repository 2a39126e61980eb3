// The conference over the recording stand-in of the core: join and its
// failures, the event dispatch through the event window, the peer table,
// the media paths with per-peer levels and sub-group texts, the end tone
// (a sox-made fixture), the local controls, mute, hold, pause and device
// switching.
#include "sonaviconferenceimpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_media_fakes.h"
#include "sonavi_session_test_util.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonaviconfigs.h"
#include "sonavicoreeventparam.h"
#include "sonavinetworkhelper.h"
#include "sonavisystemhelper.h"

namespace Sonavi {
namespace {

using media_fakes::FakeCapturer;
using media_fakes::FakeDevice;
using media_fakes::FakeRender;

// Filled through its address when the suite starts and handed to StopSessionSuite at its end.
// Settle and the thread checks dereference it, so they work only between suite set-up and
// tear-down.
sonavi_test::AppThread* g_app = nullptr;
// Path of the suite's temporary folder, written by MakeSessionSuiteFolder and passed to
// StopSessionSuite when the suite ends.
std::string g_dir;

// The tests compare this with exact numbers, so they clear the fake's log just before the step
// under test. Without that, a line logged by an earlier step would be counted too.
int LogCount(const std::string& text) { return sonavi_test::CountLogged(text); }

// Waits until work in progress has reached both the core and the application. The order matters:
// the fake core is drained first because its work may queue a result for the application thread,
// and the empty task then returns only after that thread has got past what was queued before it.
// The other way round, a late result could be missed.
void Settle() {
  sonavi_fake::WaitIdle();
  g_app->Run([] {});
}

// Handed to the suite's manager by address, so it has to live as long as the suite does, which
// namespace scope gives it.
sonavi_test::NoNetwork g_network;

// A machine of the given strength for the noise-suppressor admission.
class Machine final : public SystemFacts {
 public:
  // The clock rate is the one fact that differs between machines; the core count is fixed at four.
  // With the limit the join test gives for four cores, 3000 MHz is above it and 1000 MHz below.
  explicit Machine(uint32_t mhz) : m_mhz(mhz) {}
  bool GetVersion(VersionSource*) override { return false; }
  int32_t GetProcessorArchitecture() override { return kArchitectureAmd64; }
  // Clears the whole structure before setting the cores, so no other topology field carries a
  // stray value into the admission. The second output is left untouched.
  bool GetProcessorTopology(ProcessorTopology* out, int*) override {
    *out = ProcessorTopology{};
    out->cores = 4;
    return true;
  }
  uint32_t GetMaxMhz() override { return m_mhz; }

 private:
  uint32_t m_mhz;
};

// What a video receiver was given in one call. The ids and the sub-group name are copied into
// strings, so a test can read them after the frame and its buffers are gone.
struct Seen {
  std::string user, service, subgroup;
  uint8_t noSubgroup;
  uint32_t size, width, height;
  uint64_t us, ms;
};

// Builds strings straight from both ids, so neither may be null. For the user's own camera and
// screen frames the conference is expected to pass a single space for each id.
class VideoReceiver final : public IConferenceVideoReceiver {
 public:
  void OnVideo(SVideoFrame* f, const char* u, const char* s) override {
    frames.push_back(Seen{u, s, f->szSubGroupName, f->bNoSubGroupName, f->unBufferSize, f->unWidth, f->unHeight,
                          f->ullTimestampUs, f->ullTimestampMs});
    if (onVideo) onVideo();
  }
  std::vector<Seen> frames;
  std::function<void()> onVideo;
};

class AudioReceiver final : public IConferenceAudioReceiver {
 public:
  void OnAudio(SAudioFrame* f) override {
    // Keeps just the sample count. That is enough to tell a delivered block, 160, from a failed
    // pull, which is expected to arrive as 0.
    counts.push_back(f->unFrameCount);
    // Called after the count is stored, so a receiver that deregisters itself in here has still
    // recorded the block that triggered it. The test for an empty function matters, because
    // calling an empty std::function throws.
    if (onAudio) onAudio();
  }
  std::vector<uint32_t> counts;
  std::function<void()> onAudio;
};

// One application callback in a form that can be compared in a table. The slot is the number the
// Events class gives to the callback, not the core's event type; a and b hold its integers and
// text its strings. A peer update for p1.s1, paused with reason 3, becomes slot 4, a 1, b 3, text
// "p1.s1".
struct Slot {
  int slot;
  std::thread::id thread;
  int64_t a = 0, b = 0;
  std::string text;
};

// Records callbacks without a lock. A test that sends events through the core's handler must call
// Settle before it reads the records, since those callbacks run on the application thread; tests
// that use Dispatch read them straight after the call.
class Events final : public IConferenceEvent {
 public:
  void OnConnected(SonaviConference*, const SConferenceConnectedParam* p) override { Add(0, p->bVideoHWCodec); }
  void OnDisconnected(SonaviConference*, const SConferenceDisconnectedParam* p) override {
    // The release text may be null, and a std::string must not be built from a null pointer, so
    // null is recorded as an empty text. OnPeerHold does the same with its reason.
    Add(1, p->bByRemote, p->eReason, p->szReleaseText ? p->szReleaseText : "");
  }
  void OnPeerListUpdated(SonaviConference*, const SConferenceUpdateParam* p) override {
    Add(2, static_cast<int64_t>(p->nConnectedCount), static_cast<int64_t>(p->nDisconnectedCount));
    // Copies the three arrays so that they can be checked once the callback has returned. Each
    // update replaces the one before it, unlike the slots, which keep adding up; a test that needs
    // an earlier update must look at it before sending the next.
    update.connected.assign(p->pConnected, p->pConnected + p->nConnectedCount);
    update.disconnected.assign(p->pDisconnected, p->pDisconnected + p->nDisconnectedCount);
    update.updated.assign(p->pUpdated, p->pUpdated + p->nUpdatedCount);
  }
  void OnShortDataReceived(SonaviConference*, const SConferenceShortDataParam* p) override {
    // Payload and size are taken together, so the data needs no terminating zero. Five bytes
    // "hello" of type "txt" from p1.s1 are recorded as a 5 with the text "p1.s1:txt:hello".
    Add(3, static_cast<int64_t>(p->nSize), 0,
        std::string(p->szPeerUserId) + "." + p->szPeerServiceId + ":" + p->szType + ":" +
            std::string(static_cast<const char*>(p->pData), p->nSize));
  }
  void OnPeerVideoUpdated(SonaviConference*, const SConferencePeerVideoUpdateParam* p) override {
    Add(4, p->bVideoPaused, p->eVideoPauseReason, std::string(p->szPeerUserId) + "." + p->szPeerServiceId);
  }
  void OnPeerHold(SonaviConference*, const char* r) override { Add(5, 0, 0, r ? r : ""); }
  void OnPeerUnhold(SonaviConference*) override { Add(6); }
  void OnPeerMicStatusChanged(SonaviConference*, const SPeerId* p, bool m) override {
    Add(7, m, 0, std::string(p->szUserId) + "." + p->szServiceId);
  }
  void OnAudioSendMuteRequested(SonaviConference*, const SPeerId* p, bool m) override {
    Add(8, m, 0, std::string(p->szUserId) + "." + p->szServiceId);
  }
  void OnPeerScreenShareStarted(SonaviConference*, const char* u, const char* s) override {
    Add(9, 0, 0, std::string(u) + "." + s);
  }
  void OnPeerScreenShareStopped(SonaviConference*, const char* u, const char* s, bool h, int32_t r) override {
    Add(10, h, r, std::string(u) + "." + s);
  }
  void OnAppControlMessageReceived(SonaviConference*, const char* d, int32_t n) override {
    // The length comes signed and is cast to an unsigned size, so a negative one would turn into a
    // huge string length. The test sends 4 with "ctrl".
    Add(11, n, 0, std::string(d, static_cast<size_t>(n)));
  }
  void OnBadNetworkDetected(SonaviConference*, int32_t s) override { Add(12, s); }
  void OnBadNetworkResolved(SonaviConference*) override { Add(13); }

  std::vector<Slot> slots;
  struct {
    std::vector<ConferencePeerInfo> connected, disconnected, updated;
  } update;

 private:
  // Reads the thread id here because this runs inside the callback; the value is therefore the
  // thread on which the conference called the application.
  void Add(int slot, int64_t a = 0, int64_t b = 0, const std::string& text = "") {
    slots.push_back(Slot{slot, std::this_thread::get_id(), a, b, text});
  }
};

using sonavi_test::Results;
using sonavi_test::Sox;

// ---- Fixture.

class ConferenceTest : public ::testing::Test {
 protected:
  // The folder comes first and the manager second. Each step is asserted, so a failed start stops
  // here and the tests don't run against a manager that never came up.
  static void SetUpTestSuite() {
    ASSERT_TRUE(sonavi_test::MakeSessionSuiteFolder("/tmp/sonaviconf_XXXXXX", &g_dir));
    ASSERT_TRUE(sonavi_test::StartSessionSuiteManager(&g_network, &g_app));
  }
  static void TearDownTestSuite() { sonavi_test::StopSessionSuite(&g_app, g_dir); }
  // Resetting the fake first gives each test empty join, request and log records. The server
  // address is set again every time because the join-failure test drops and changes it on the
  // manager, which all tests of the suite share.
  void SetUp() override {
    sonavi_fake::Reset();
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(sonavi_test::kSessionServerUrl));
    m_param = ConferenceJoinParam::CreateWithAPIKey("api-key");
    m_param->SetUserId("me");
    m_param->SetUserServiceId("svc");
    m_param->SetRoomId("room");
    m_param->SetRoomServiceId("room-svc");
  }
  // Runs even when SetUp stopped at its assertion. In that case the parameters were never created,
  // hence the null check.
  void TearDown() override {
    if (m_param != nullptr) m_param->Release();
    // Lets late results finish while this test's fixture still exists, so that none of them
    // arrives during the next test.
    Settle();
  }

  // A joined conference (the parameters' devices and capturer), or null.
  SonaviConferenceImpl* Joined() {
    // The caller gets the one reference made here and must release it. On a failed join it is
    // released at once, so a caller only has to check for null.
    auto* conf = new SonaviConferenceImpl(m_param);
    if (!conf->Join().bSuccess) {
      conf->Release();
      return nullptr;
    }
    return conf;
  }
  // The join made last, or an empty record when there was none. Code that calls through the
  // record's handlers therefore needs a successful join first, and after a second join it talks to
  // the newer conference.
  static sonavi_fake::ConferenceJoinRecord LastJoin() {
    auto joins = sonavi_fake::ConferenceJoins();
    return joins.empty() ? sonavi_fake::ConferenceJoinRecord{} : joins.back();
  }
  // One core event through the core's callback on a core thread, as the
  // core delivers it.
  static void Fire(sonavi_event_t* e) {
    // The handler and its argument are what the conference registered when it joined, so the event
    // takes the full way through the event window. The event is captured by pointer, and waiting
    // for the core to go idle keeps it valid until the handler has returned. That wait does not
    // cover the application thread; a test that checks callbacks calls Settle afterwards.
    const auto join = LastJoin();
    sonavi_fake::Post([join, e] { join.handler(join.arg, e); });
    sonavi_fake::WaitIdle();
  }
  // The short way: wraps the event and hands it to the conference on the calling thread, without
  // core thread or event window, so its effects can be checked at once. The wrapper is reference
  // counted and the reference from Create is given back here.
  static void Dispatch(SonaviConferenceImpl* conf, const sonavi_event_t& e) {
    CoreEventParam* p = CoreEventParam::Create(&e);
    conf->HandleConfEvent(p);
    p->Release();
  }
  // Sends an event that has nothing but its type, and for a disconnect the side that ended it.
  // Everything else stays zero, so such a disconnect has reason 0 and no release text. The type is
  // a plain integer so that undefined numbers can be sent too.
  static void State(SonaviConferenceImpl* conf, int32_t type, bool byRemote = false) {
    sonavi_event_t e{};
    e.type = type;
    if (type == SONAVI_EVENT_TYPE_DISCONNECTED) e.disconnected.by_remote = byRemote ? 1 : 0;
    Dispatch(conf, e);
  }
  // The lists are taken by value so that data() yields the writable pointer arrays the event
  // needs. They live until Dispatch returns, which is long enough because the event is handled
  // before that. The peers' own references stay with the caller.
  static void Update(SonaviConferenceImpl* conf, std::vector<sonavi_peer_info_t*> connected,
                     std::vector<sonavi_peer_info_t*> disconnected) {
    sonavi_event_t e{};
    e.type = SONAVI_EVENT_TYPE_CONF_UPDATED;
    e.conf_updated.connected_cnt = static_cast<int32_t>(connected.size());
    e.conf_updated.connected = connected.data();
    e.conf_updated.disconnected_cnt = static_cast<int32_t>(disconnected.size());
    e.conf_updated.disconnected = disconnected.data();
    Dispatch(conf, e);
  }
  // A 16 kHz block over the caller's array; nothing is copied, so samples the conference writes
  // show up in that array. With 160 samples it covers 10 ms and 640 bytes.
  static SAudioFrame Block(float* samples, uint32_t count) {
    return SAudioFrame{16000, count, 0, samples, static_cast<uint32_t>(count * sizeof(float))};
  }

  // Used for each conference a test makes and released in TearDown, after the test's local objects
  // are gone. Tests that put a device or capturer from their stack into it therefore set it back
  // to null before they return.
  ConferenceJoinParam* m_param = nullptr;
};

// ---- Join, leave and the join record.

TEST_F(ConferenceTest, JoinFailuresGiveTheirReasonAndHoldNothing) {
  // The name does two jobs: it labels the row and selects which part is made to fail. Reasons from
  // 1000 to 1003 stand for failures before the core's join gave a result, where a missing server
  // address and a missing core object share 1000. A result code of the core is passed on
  // unchanged, for example 5 as 5.
  struct Row {
    const char* name;
    int32_t code;  // the core's join result
    uint32_t reason;
  };
  static const Row rows[] = {
      {"no server url", 0, 1000}, {"input device", 0, 1001}, {"output device", 0, 1002}, {"camera", 0, 1003},
      {"core object", 0, 1000},   {"core result", 1, 1},     {"core result", 2, 2},      {"core result", 5, 5},
      {"core result", 6, 6},
  };
  for (const Row& row : rows) {
    const std::string name = row.name;
    SCOPED_TRACE(name + " " + std::to_string(row.code));
    // Takes back the failures set for the row before, so each row fails for its own reason only.
    sonavi_fake::Reset();
    FakeDevice input(1), output(2);
    FakeCapturer camera;
    m_param->SetAudioInputDevice(&input);
    m_param->SetAudioOutputDevice(&output);
    m_param->SetMyVideoCapturer(&camera);
    m_param->SetIsVideoCall(true);
    // Only the first row runs without a server address. The others set one again, as they would
    // otherwise all stop at that first check with reason 1000.
    if (name == "no server url") {
      ForgetServerUrl();
    } else {
      SonaviManager::GetInstance()->UpdateServerUrl("https://127.0.0.1:9");
    }
    // Each switch is the outcome of a comparison with the row's name, so a row turns on at most
    // one of them and turns off the rest. For "camera" both audio devices start normally, which
    // shows that they are undone when a later step fails.
    input.failStart = name == "input device";
    output.failStart = name == "output device";
    camera.failStart = name == "camera";
    sonavi_fake::SetFail("sonavi_conference_create", name == "core object");
    // Zero lets the core accept the join. Only the rows named "core result" give another code, and
    // these get as far as the core's answer.
    sonavi_fake::SetStartCode("sonavi_conference_join_with_api_key", row.code);
    auto* conf = new SonaviConferenceImpl(m_param);
    const SStartResult result = conf->Join();
    EXPECT_FALSE(result.bSuccess);
    EXPECT_EQ(result.eFailReason, row.reason);
    // A failed join must undo what it had already done: no core object is left, no device or
    // capturer still points at the conference, and each reference count is back at the caller's
    // one.
    EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
    EXPECT_FALSE(input.HasDelegate());
    EXPECT_FALSE(output.HasDelegate());
    EXPECT_EQ(input.sink, nullptr);
    EXPECT_EQ(camera.delegate, nullptr);
    EXPECT_EQ(input.refs, 1);
    EXPECT_EQ(camera.refs, 1);
    SubGroupInterface* pSubGroups = nullptr;
    // After a failed join the object still exists but has no conference behind it, so asking for
    // the sub-group interface and leaving both refuse instead of reaching the core.
    EXPECT_FALSE(conf->GetSubGroupInterface(&pSubGroups));
    EXPECT_FALSE(conf->Leave(NORMAL));
    conf->Release();
    // The devices and the camera belong to this pass of the loop and are destroyed at its end,
    // while the parameters go on to the next row.
    m_param->SetAudioInputDevice(nullptr);
    m_param->SetAudioOutputDevice(nullptr);
    m_param->SetMyVideoCapturer(nullptr);
  }
}

TEST_F(ConferenceTest, TheCoreReceivesTheJoinRecord) {
  m_param->SetStid("stid-1");
  m_param->SetUserCountryCode("82");
  m_param->SetConferenceRoomType(CONFERENCE_ROOM_TYPE_SUBGROUP);
  m_param->SetIsVideoCall(true);
  m_param->SetDisableAutoDisconnectOnBadNetwork(true);
  m_param->SetSendVideoCapability(SVideoCapability{3, 2, true});
  m_param->SetUseRxHWVidCodec(true);
  // Gives the four resolutions 100, 200, 300 and 400. The core's table has five entries, and the
  // check further down expects the one that was never set to stay 0.
  for (int32_t i = 0; i < 4; ++i) m_param->SetPreferredVideoResolutionBitrate(static_cast<EVideoResolution>(i), 100 * (i + 1));
  m_param->SetCommParam(SCommParam{800, 900, 7, 8});

  // One machine and the noise suppression it should lead to. The value is 1 only if the machine is
  // capable and the application has not disabled it: 3000 MHz gives 1, 3000 MHz with the switch
  // set gives 0, and 1000 MHz gives 0 either way.
  struct Machineroom {
    uint32_t mhz;
    bool disable;
    int32_t ns;
  };
  // 4 cores: 1250 MHz and more is capable.
  static const Machineroom kMachines[] = {{3000, false, 1}, {3000, true, 0}, {1000, false, 0}, {1000, true, 0}};
  for (const Machineroom& m : kMachines) {
    SCOPED_TRACE(std::to_string(m.mhz) + (m.disable ? " disabled" : ""));
    Machine machine(m.mhz);
    SystemHelper::SetFacts(&machine);
    m_param->SetDisableMLNS(m.disable);
    SonaviConferenceImpl* conf = Joined();
    // Removed before the assertion below. If that returned early, the global facts would still
    // point at a machine that no longer exists. It also shows that the strength is looked at
    // during the join.
    SystemHelper::SetFacts(nullptr);
    ASSERT_NE(conf, nullptr);
    const auto j = LastJoin();
    EXPECT_EQ(j.function, "sonavi_conference_join_with_api_key");
    EXPECT_EQ(j.key, "api-key");
    EXPECT_EQ(j.magic, 511);
    EXPECT_EQ(j.my_id, "me");
    EXPECT_EQ(j.my_service_id, "svc");
    EXPECT_EQ(j.my_country_code, "82");
    EXPECT_EQ(j.room_id, "room");
    EXPECT_EQ(j.room_service_id, "room-svc");
    EXPECT_EQ(j.user_conf_data, "stid-1");
    EXPECT_EQ(j.type, 1);
    EXPECT_EQ(j.start_with_video, 1);
    EXPECT_EQ(j.disable_auto_disconn_on_bad_net, 1);
    EXPECT_EQ(j.vid_param.tx_capa.resolution, 3u);
    EXPECT_EQ(j.vid_param.tx_capa.fps, 2u);
    EXPECT_EQ(j.vid_param.tx_capa.hw_codec, 1u);
    const int32_t kRes[] = {100, 200, 300, 400, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(j.vid_param.res_values[i], kRes[i]);
    EXPECT_EQ(j.vid_param.rx_prefer_video_hw_codec, 1);
    EXPECT_NE(j.vid_param.rx_handler, nullptr);
    // The core gets plain function pointers, and this pointer is how a handler finds its
    // conference again. The frame tests call the handlers in just this way.
    EXPECT_EQ(j.vid_param.user_ptr, conf);
    // No parameter was set for this capability. The values 4, 1 and 1 come from the conference
    // itself and don't follow the camera's 3, 2 and 1.
    EXPECT_EQ(j.scrn_shr_param.tx_capa.resolution, 4u);
    EXPECT_EQ(j.scrn_shr_param.tx_capa.fps, 1u);
    EXPECT_EQ(j.scrn_shr_param.tx_capa.hw_codec, 1u);
    EXPECT_NE(j.scrn_shr_param.rx_handler, nullptr);
    EXPECT_EQ(j.scrn_shr_param.user_ptr, conf);
    EXPECT_EQ(j.comm_param.aud_tx_no_src_sec, 7);
    EXPECT_EQ(j.comm_param.vid_tx_no_src_sec, 8);
    // The four numbers given as 800, 900, 7 and 8 are split here: the first two are the bandwidth
    // limits for sending and receiving, the last two the seconds without an audio or video source.
    EXPECT_EQ(j.comm_param.max_tx_link_bw_kbps, 800u);
    EXPECT_EQ(j.comm_param.max_rx_link_bw_kbps, 900u);
    EXPECT_EQ(j.comm_param.aud_tx_ns_type, m.ns);
    EXPECT_TRUE(j.fs_list_null);
    EXPECT_EQ(j.arg, conf);
    EXPECT_NE(j.handler, nullptr);
    conf->Release();
  }

  // Access-token mode uses the token entry.
  ConferenceJoinParam* token = ConferenceJoinParam::CreateWithAccessToken("tok-123", 7);
  token->SetUserId("me");
  token->SetRoomId("room");
  // The kind of parameters decides which join function the core sees and what goes in as the key.
  // The rest of the class is the same for both.
  auto* conf = new SonaviConferenceImpl(token);
  ASSERT_TRUE(conf->Join().bSuccess);
  EXPECT_EQ(LastJoin().function, "sonavi_conference_join");
  EXPECT_EQ(LastJoin().key, "tok-123");
  conf->Release();
  token->Release();
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

TEST_F(ConferenceTest, TheManagerJoinsThroughThisUnit) {
  SonaviConference* pConference = nullptr;
  const SStartResult r = SonaviManager::GetInstance()->JoinConference(m_param, &pConference);
  ASSERT_TRUE(r.bSuccess);
  ASSERT_NE(pConference, nullptr);
  ContentShareInterface* pShare = nullptr;
  DataSessionInterface* pData = nullptr;
  SubGroupInterface* pSubGroups = nullptr;
  EXPECT_TRUE(pConference->GetContentShareInterface(&pShare));
  EXPECT_TRUE(pConference->GetDataSessionInterface(&pData));
  EXPECT_TRUE(pConference->GetSubGroupInterface(&pSubGroups));
  // Each of the three getters hands out a reference, so each is given back here. The last check of
  // the test, that no core object is alive, would show one that was kept.
  pShare->Release();
  pData->Release();
  pSubGroups->Release();
  char text[64];
  EXPECT_GT(pConference->DebugMonitoringInfo(text, sizeof(text)), 0);
  EXPECT_TRUE(pConference->Leave(static_cast<EDisconnectReason>(1002)));
  const auto requests = sonavi_fake::CallRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().function, "sonavi_conference_leave");
  EXPECT_EQ(requests.back().value, 1002);
  // The armed end tone never plays here: the release gives up after
  // 3000 ms.
  using Clock = std::chrono::steady_clock;
  // A steady clock is used because a change of the system time must not stretch or shorten the
  // measured wait.
  const auto t0 = Clock::now();
  pConference->Release();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // The lower bound allows 100 ms of timer error and the upper one 1500 ms of scheduling delay, so
  // with a wait of 3000 ms the release must take from 2900 to under 4500 ms.
  EXPECT_GE(elapsed, kConferenceEndToneWaitMs - 100);
  EXPECT_LT(elapsed, kConferenceEndToneWaitMs + 1500);
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

// ---- Event dispatch.

TEST_F(ConferenceTest, EventsReachTheirSlotsOnTheApplicationThread) {
  // Sends one event for each callback from the core's side and compares the recorded slots with a
  // table in the same order. The numbers of the table are those of the Events class, which is why
  // they do not rise with the index of the event.
  Events sink;
  m_param->SetConferenceEvent(&sink);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);

  std::vector<sonavi_event_t> events(14);
  for (auto& e : events) e = sonavi_event_t{};
  events[0].type = SONAVI_EVENT_TYPE_CONF_CONNECTED;
  events[0].conf_connected.video_hw_codec = 1;
  events[1].type = SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG;
  events[1].conf_recv_app_ctrl_msg = {"ctrl", 4};
  events[2].type = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED;
  events[2].conf_bad_network_detected.disconnect_after_sec = 12;
  events[3].type = SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED;
  events[4].type = SONAVI_EVENT_TYPE_PEER_UPDATED;
  // Paused with reason 3. The receiver records it as slot 4 with a 1 and b 3, the fifth row of the
  // expected table.
  events[4].peer_updated = {"p1", "s1", 1, 3};
  events[5].type = SONAVI_EVENT_TYPE_RECV_SHORT_DATA;
  events[5].recv_short_data = {"p1", "s1", "txt", "hello", 5};
  events[6].type = SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS;
  events[6].recv_peer_mic_status = {"p2", "s2", 1};
  events[7].type = SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ;
  events[7].recv_audio_send_mute_req = {"p3", "s3", 1};
  events[8].type = SONAVI_EVENT_TYPE_RECV_PEER_HOLD;
  events[8].recv_peer_hold = {"p1", "s1", 0, "busy"};
  events[9].type = SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD;
  events[10].type = SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING;
  events[10].peer_started_screen_sharing = {"p1", "s1"};
  events[11].type = SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING;
  events[11].peer_stopped_screen_sharing = {"p1", "s1", 1, 7};
  events[12].type = SONAVI_EVENT_TYPE_CONF_UPDATED;
  events[13].type = SONAVI_EVENT_TYPE_DISCONNECTED;
  // Comes last because it ends the conference; the update before it has empty lists and so gives
  // two zero counts. Ended locally, reason 1001 and text "bye" become slot 1, a 0, b 1001.
  events[13].disconnected = {0, 1001, "bye"};
  // Each call waits for the core before the next event goes out, so the events enter the window in
  // a fixed order and the slots can be compared by position.
  for (auto& e : events) Fire(&e);
  Settle();

  struct Expect {
    int slot;
    int64_t a, b;
    const char* text;
  };
  static const Expect kExpected[] = {
      {0, 1, 0, ""},           {11, 4, 0, "ctrl"},   {12, 12, 0, ""},    {13, 0, 0, ""},
      {4, 1, 3, "p1.s1"},      {3, 5, 0, "p1.s1:txt:hello"},             {7, 1, 0, "p2.s2"},
      {8, 1, 0, "p3.s3"},      {5, 0, 0, "busy"},    {6, 0, 0, ""},      {9, 0, 0, "p1.s1"},
      {10, 1, 7, "p1.s1"},     {2, 0, 0, ""},        {1, 0, 1001, "bye"},
  };
  // Must be an assertion that stops the test: the loop below indexes the table by the number of
  // slots and would run past its end if a callback came twice.
  ASSERT_EQ(sink.slots.size(), std::size(kExpected));
  for (size_t i = 0; i < sink.slots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink.slots[i].slot, kExpected[i].slot);
    EXPECT_EQ(sink.slots[i].a, kExpected[i].a);
    EXPECT_EQ(sink.slots[i].b, kExpected[i].b);
    EXPECT_EQ(sink.slots[i].text, kExpected[i].text);
    EXPECT_EQ(sink.slots[i].thread, g_app->id());
  }
  conf->Release();
}

TEST_F(ConferenceTest, UndefinedEventsAndASinklessConference) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  // The log is cleared for each number, so the count of one proves that every single type is
  // reported exactly once, not that ten lines came from somewhere.
  for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 18}) {
    sonavi_fake::ClearLogs();
    State(conf, type);
    EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::HandleConfEvent(): Undefined event " +
                       std::to_string(type)),
              1)
        << type;
  }
  // Without a sink the state, the peer table and the end tone still move.
  float samples[160];
  SAudioFrame block = Block(samples, 160);
  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);
  // In the connected state one block means one pull from the core. The counter of 1 is the
  // reference for the end tone below, which must not raise it.
  EXPECT_TRUE(conf->WillPlay(&block));
  EXPECT_EQ(sonavi_fake::Media().audio_gets, 1u);
  sonavi_peer_info_t* peer = sonavi_fake::NewPeer("p1", "s1");
  Update(conf, {peer}, {});
  size_t count = 0;
  ConferencePeerInfo listed[2];
  EXPECT_TRUE(conf->GetPeerList(listed, 2, &count));
  EXPECT_EQ(count, 1u);
  // The remote side ends the conference, which arms the end tone. From here WillPlay writes the
  // tone itself, so the number of pulls from the core stays at 1.
  State(conf, SONAVI_EVENT_TYPE_DISCONNECTED, true);
  // Cleared so that a sample other than zero can only come from the tone, not from what the
  // earlier pull left in the array.
  memset(samples, 0, sizeof(samples));
  block = Block(samples, 160);
  EXPECT_TRUE(conf->WillPlay(&block));
  EXPECT_NE(samples[40], 0.0f);  // the end tone
  EXPECT_EQ(sonavi_fake::Media().audio_gets, 1u);
  // Forty blocks of 160 samples are 6400, more than the 4800 of the tone. With the tone finished,
  // the release on the next line has nothing to wait for; otherwise it would block until its
  // timeout.
  for (int i = 0; i < 40; ++i) conf->WillPlay(&block);  // to its end
  conf->Release();
  // The peer made by the test is released only after the conference, which gives back its own
  // reference to it in Release. Then nothing of the core may be left alive.
  sonavi_peer_info_release(peer);
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

// Serves as listener for shared contents and for data sessions at once, so the events of both
// sub-objects land in one list and their order can be checked too.
class ShareListener final : public IContentShareEvent, public IDataSessionEvent {
 public:
  void OnPeerSetSharedContents(ContentShareInterface*, const char* u, const char*, int32_t a, const void* d,
                               uint32_t n) override {
    Add("set", u, a, d, n);
  }
  void OnPeerUnsetSharedContents(ContentShareInterface*, const char* u, const char*) override { Add("unset", u); }
  void OnPeerSetExclusivelySharedContents(ContentShareInterface*, const char* u, const char*, int32_t a,
                                          const void* d, uint32_t n) override {
    Add("set exclusive", u, a, d, n);
  }
  void OnPeerUnsetExclusivelySharedContents(ContentShareInterface*, const char* u, const char*) override {
    Add("unset exclusive", u);
  }
  void OnPeerSetRoomSharedContents(ContentShareInterface*, const char* u, const char*, int32_t a, const void* d,
                                   uint32_t n) override {
    Add("set room", u, a, d, n);
  }
  void OnPeerUnsetRoomSharedContents(ContentShareInterface*, const char* u, const char*) override {
    Add("unset room", u);
  }
  void OnDataSessionIncoming(DataSessionInterface*, int nStreamId, int nType) override {
    seen.push_back("incoming " + std::to_string(nStreamId) + " " + std::to_string(nType));
  }
  std::vector<std::string> seen;

 private:
  // Age and data are added only when there is data, so an unset gives "unset peer" and a set "set
  // peer 40 xyz". The size bounds the copy, so the data needs no terminating zero.
  void Add(const char* kind, const char* u, int32_t age = 0, const void* d = nullptr, uint32_t n = 0) {
    std::string text = std::string(kind) + " " + u;
    if (d != nullptr) text += " " + std::to_string(age) + " " + std::string(static_cast<const char*>(d), n);
    seen.push_back(text);
  }
};

TEST_F(ConferenceTest, SubObjectsAndRendersTakeTheirEvents) {
  Events sink;
  m_param->SetConferenceEvent(&sink);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  ShareListener listener;
  ContentShareInterface* share = nullptr;
  DataSessionInterface* session = nullptr;
  ASSERT_TRUE(conf->GetContentShareInterface(&share));
  ASSERT_TRUE(conf->GetDataSessionInterface(&session));
  EXPECT_TRUE(share->SetContentShareEvent(&listener));
  EXPECT_TRUE(session->SetDataSessionEvent(&listener));
  const char data[] = "xyz";
  // Of the types 26 to 31 the even ones set contents and the odd ones unset them; 32 announces a
  // data session. It is tested first because it is even as well and would otherwise be given the
  // payload of a set event.
  for (int32_t type : {26, 27, 28, 29, 30, 31, 32}) {
    sonavi_event_t e{};
    e.type = type;
    if (type == 32) {
      e.data_sess_incoming = {150, 2};
    } else if (type % 2 == 0) {
      e.set_shared_contents = {"peer", "ps", 40, data, 3};
    } else {
      e.unset_shared_contents = {"peer", "ps"};
    }
    Dispatch(conf, e);
  }
  EXPECT_EQ(listener.seen,
            (std::vector<std::string>{"set peer 40 xyz", "unset peer", "set exclusive peer 40 xyz",
                                      "unset exclusive peer", "set room peer 40 xyz", "unset room peer",
                                      "incoming 150 2"}));
  // The listener lives on the stack, so it is taken out of both sub-objects before their
  // references are given back.
  EXPECT_TRUE(share->RemoveContentShareEvent());
  EXPECT_TRUE(session->RemoveDataSessionEvent());
  share->Release();
  session->Release();

  // Sub-group events go to the sub-group object; 10 also to the sink.
  sonavi_fake::ClearLogs();
  for (int32_t type : {SONAVI_EVENT_TYPE_CONF_UPDATED, SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED,
                       SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED}) {
    State(conf, type);
  }
  EXPECT_EQ(LogCount("[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent():  in "), 3);
  // One slot after three events: only the update of the conference goes to the application as
  // well. It also shows that none of the seven events above reached the conference's own sink.
  ASSERT_EQ(sink.slots.size(), 1u);
  EXPECT_EQ(sink.slots[0].slot, 2);

  // A paused peer's renders announce their next first frame again.
  FakeRender render;
  ASSERT_TRUE(conf->AddPeerRender("p1", "s1", &render));
  struct Row {
    const char* user;
    uint8_t paused;
    int resets;
    int notFound;
  };
  // The resets add up on a single render: an update without pause leaves 0, a paused p1 makes it
  // 1, and a paused p2, which has no render, leaves it at 1 and logs the warning.
  static const Row rows[] = {{"p1", 0, 0, 0}, {"p1", 1, 1, 0}, {"p2", 1, 1, 1}};
  for (const Row& row : rows) {
    sonavi_fake::ClearLogs();
    sonavi_event_t e{};
    e.type = SONAVI_EVENT_TYPE_PEER_UPDATED;
    e.peer_updated = {row.user, "s1", row.paused, 2};
    Dispatch(conf, e);
    EXPECT_EQ(render.resets, row.resets);
    EXPECT_EQ(LogCount("[WARN] Sonavi::SonaviConferenceImpl::HandleConfEvent(): Render not found"), row.notFound);
    // The application hears of each update, even when the peer has no render to reset.
    EXPECT_EQ(sink.slots.back().slot, 4);
  }
  // One reference is the test's own and one the conference's, which it gives back when it is
  // released.
  EXPECT_EQ(render.refs, 2);
  conf->Release();
  EXPECT_EQ(render.refs, 1);
}

// ---- The peer table.

TEST_F(ConferenceTest, PeerTableUpkeep) {
  // Follows peers through the table: joining with all their facts, being heard and seen, coming
  // again under the same id with another core object, and leaving. At the end the reference
  // counters show whether the table gave back what it took.
  Events sink;
  m_param->SetConferenceEvent(&sink);
  m_param->SetConferenceRoomType(CONFERENCE_ROOM_TYPE_SUBGROUP);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);

  sonavi_peer_info_t* a = sonavi_fake::NewPeer("a", "sa", {"red", "blue"});
  sonavi_peer_info_t* b = sonavi_fake::NewPeer("b", "sb");
  sonavi_peer_info_t* c = sonavi_fake::NewPeer("c", "sc");
  sonavi_fake::PeerFacts facts;
  facts.media_type = 7;
  facts.data_sess_support = true;
  facts.mic_muted = true;
  facts.presentation = true;
  facts.on_hold = true;
  facts.hold_reason = "lunch";
  facts.video_paused = true;
  facts.pause_reason = 4;
  // Set before the update, since the update copies the facts into the record the application gets.
  // The media type 7 of the core is expected there as 3.
  sonavi_fake::SetPeerFacts(a, facts);
  Update(conf, {a, b, c}, {});
  ASSERT_EQ(sink.update.connected.size(), 3u);
  const ConferencePeerInfo& first = sink.update.connected[0];
  EXPECT_STREQ(first.szUserId, "a");
  EXPECT_STREQ(first.szServiceId, "sa");
  EXPECT_EQ(first.eMediaType, 3);
  EXPECT_TRUE(first.bDataSupported && first.bMicMuted && first.bScreenSharing && first.bOnHold);
  EXPECT_TRUE(first.bVideoPaused);
  EXPECT_EQ(first.eVideoPauseReason, 4);
  EXPECT_STREQ(first.szHoldReason, "lunch");
  EXPECT_EQ(first.nSubGroupNameCount, 2u);
  EXPECT_STREQ(first.szSubGroupNames[1], "blue");
  EXPECT_EQ(first.pCorePeerInfo, a);
  EXPECT_STREQ(sink.update.connected[2].szUserId, "c");

  // The pause state is the core's latest knowledge of the peer.
  bool paused = false;
  int32_t reason = 0;
  EXPECT_TRUE(conf->GetPeerVideoPauseState("a", "sa", &paused, &reason));
  EXPECT_TRUE(paused);
  EXPECT_EQ(reason, 4);
  // An id that is not in the table makes the call fail; paused and reason are not checked after
  // it.
  EXPECT_FALSE(conf->GetPeerVideoPauseState("nobody", "sa", &paused, &reason));

  // Levels and tags come from playout and received video.
  sonavi_fake::SetAudioLevelEntries({{"a", "sa", -47}, {"b", "sb", 0}});
  float samples[160];
  SAudioFrame block = Block(samples, 160);
  // Playing a block is what gives the peers their levels, and the frame handled below gives "a"
  // its tag. Both are needed so that the later check for empty values has something to lose.
  conf->WillPlay(&block);
  uint8_t image[16 * 16 * 3 / 2] = {};
  sonavi_video_param_t frame{16, 16, "a", "sa", nullptr, "tag-a", 0, image, 5, 1000000};
  conf->HandleVideoFrame(&frame);
  ConferencePeerInfo listed[3];
  size_t count = 0;
  conf->GetPeerList(listed, 3, &count);
  ASSERT_EQ(count, 3u);

  // "a" again with a new core object: reported as updated, its level and
  // tags start again; "b" and "c" leave, "x" is unknown.
  sonavi_peer_info_t* a2 = sonavi_fake::NewPeer("a", "sa");
  sonavi_peer_info_t* x = sonavi_fake::NewPeer("x", "sx");
  sonavi_fake::ClearLogs();
  // The unknown peer stands between the two known ones, which shows that it is skipped with an
  // error and does not stop the list: "b" and "c" are both reported as disconnected.
  Update(conf, {a2}, {b, x, c});
  EXPECT_EQ(sink.slots.back().slot, 2);
  EXPECT_TRUE(sink.update.connected.empty());
  ASSERT_EQ(sink.update.updated.size(), 1u);
  EXPECT_EQ(sink.update.updated[0].pCorePeerInfo, a2);
  // "a" had a level from the playout above; the record made for the new core object starts at 0
  // again instead of taking it over.
  EXPECT_EQ(sink.update.updated[0].nAudioLevel, 0);
  EXPECT_FALSE(sink.update.updated[0].bNoTaggedSubGroup);
  EXPECT_STREQ(sink.update.updated[0].szTaggedSubGroupName, "");
  EXPECT_FALSE(sink.update.updated[0].bOnHold);  // the new object's facts
  ASSERT_EQ(sink.update.disconnected.size(), 2u);
  EXPECT_STREQ(sink.update.disconnected[0].szUserId, "b");
  EXPECT_STREQ(sink.update.disconnected[1].szUserId, "c");
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::_ProcessDisconnectedParam(): Unknown disconnected user"),
            1);
  // "b" left the played-audio list with its record (ASan guards the read).
  ConferencePeerInfo heard[4];
  // The list of heard peers held "a" and "b". After the update it has to drop "b", whose record is
  // gone, and keep "a", whose record was replaced.
  conf->CopyPeerList(heard, 4, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(heard[0].szUserId, "a");
  conf->GetPeerList(listed, 3, &count);
  EXPECT_EQ(count, 1u);

  // The table holds one core reference per peer and gives each back.
  EXPECT_EQ(sonavi_fake::Counters(a).retains, sonavi_fake::Counters(a).releases);
  conf->Release();
  // Covers the unknown peer too: a peer that never entered the table must not cost or lose a
  // reference. The counters are read before the test drops its own reference.
  for (sonavi_peer_info_t* p : {a, b, c, a2, x}) {
    const auto counters = sonavi_fake::Counters(p);
    EXPECT_EQ(counters.retains, counters.releases);
    sonavi_peer_info_release(p);
  }
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

// ---- Media paths.

TEST_F(ConferenceTest, WillPlayFollowsTheStateAndTheLevelRecord) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  AudioReceiver peers;
  ASSERT_TRUE(conf->RegisterPeersAudioReceiver(&peers));
  float samples[160];
  SAudioFrame block = Block(samples, 160);
  // A marker: as long as the conference is not connected, WillPlay must leave the frame as it
  // came, so the value has to survive the first call.
  samples[0] = 0.5f;

  // Not connected: nothing is pulled, the frame stays.
  EXPECT_TRUE(conf->WillPlay(&block));
  EXPECT_EQ(sonavi_fake::Media().audio_gets, 0u);
  EXPECT_EQ(samples[0], 0.5f);
  EXPECT_TRUE(peers.counts.empty());

  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);
  sonavi_peer_info_t* a = sonavi_fake::NewPeer("a", "sa");
  sonavi_peer_info_t* b = sonavi_fake::NewPeer("b", "sb");
  Update(conf, {a, b}, {});
  sonavi_fake::SetAudioReceive(true, 0.25f, -20);
  // Names "b" twice and a peer that is not in the table. The list of heard peers keeps the core's
  // order and the repeats and leaves out the unknown one, so four entries become b, a, b.
  sonavi_fake::SetAudioLevelEntries({{"b", "sb", -47}, {"ghost", "sg", -10}, {"a", "sa", 0}, {"b", "sb", -47}});
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(conf->WillPlay(&block));
  EXPECT_EQ(samples[0], 0.25f);
  // The level of the whole mix comes with the pull, apart from the levels of single peers. The
  // expected value is computed with the core's own conversion, while the peers below are compared
  // with fixed numbers, -47 as 13 and 0 as 100.
  EXPECT_EQ(conf->GetPeerAudioLevel(), sonavi_audio_level_to_percent(-20));
  EXPECT_EQ(LogCount("[WARN] Sonavi::SonaviConferenceImpl::WillPlay(): Audio participant does not exist. strId: "
                     "ghost.sg"),
            1);
  ConferencePeerInfo heard[8];
  size_t count = 0;
  EXPECT_TRUE(conf->CopyPeerList(heard, 8, &count));
  ASSERT_EQ(count, 3u);
  const char* kOrder[] = {"b", "a", "b"};
  const int32_t kLevels[] = {13, 100, 13};
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(heard[i].szUserId, kOrder[i]);
    EXPECT_EQ(heard[i].nAudioLevel, kLevels[i]);
  }
  // Capacity below the participants' number, and 0.
  EXPECT_TRUE(conf->CopyPeerList(heard, 2, &count));
  EXPECT_EQ(count, 2u);
  // Preset to a value the call would not produce, so the 0 afterwards proves that the count is
  // written even if there is no room for a single entry.
  count = 99;
  EXPECT_TRUE(conf->CopyPeerList(heard, 0, &count));
  EXPECT_EQ(count, 0u);

  // A failed pull still reaches the receivers, with count 0.
  sonavi_fake::SetAudioReceive(false, 0, -127);
  // Rebuilt before each step because the receivers were handed a frame with count 0 after a failed
  // pull; a fresh frame has its 160 samples again.
  block = Block(samples, 160);
  EXPECT_TRUE(conf->WillPlay(&block));
  ASSERT_EQ(peers.counts.size(), 2u);
  EXPECT_EQ(peers.counts[0], 160u);
  EXPECT_EQ(peers.counts[1], 0u);

  // A receiver that deregisters itself from inside its call.
  AudioReceiver leaving;
  // Changes the list of receivers while the conference is walking through it. The conference has
  // to bear that: the receiver is called once and not for the second block, and the other one
  // still gets both, which takes it from 2 to 4.
  leaving.onAudio = [&] { conf->DeregisterPeersAudioReceiver(&leaving); };
  ASSERT_TRUE(conf->RegisterPeersAudioReceiver(&leaving));
  block = Block(samples, 160);
  conf->WillPlay(&block);
  conf->WillPlay(&block);
  EXPECT_EQ(leaving.counts.size(), 1u);
  EXPECT_EQ(peers.counts.size(), 4u);
  conf->Release();
  sonavi_peer_info_release(a);
  sonavi_peer_info_release(b);
}

TEST_F(ConferenceTest, EndToneByHowTheConferenceEnded) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* how;
    int32_t leaveReason;  // 0: the remote side ended it
    bool tone;
  };
  // Leaving with 1002 and an end by the remote side play the tone, leaving with 1001 does not. The
  // zero in the last row is no reason but marks that Leave is not called at all.
  static const Row rows[] = {{"leave 1002", 1002, true}, {"leave 1001", 1001, false}, {"remote", 0, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    FakeDevice speaker(2);
    m_param->SetAudioOutputDevice(&speaker);
    SonaviConferenceImpl* conf = Joined();
    ASSERT_NE(conf, nullptr);
    State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);
    if (row.leaveReason != 0) {
      // Leave alone does not finish the conference in this test. The core's disconnect event must
      // follow, marked as local, because the reason given to Leave and not the event decides about
      // the tone here.
      EXPECT_TRUE(conf->Leave(static_cast<EDisconnectReason>(row.leaveReason)));
      State(conf, SONAVI_EVENT_TYPE_DISCONNECTED, false);
    } else {
      State(conf, SONAVI_EVENT_TYPE_DISCONNECTED, true);
    }
    // 0.3 s of tone is 4800 samples at 16 kHz: one pass, then silence.
    float samples[160];
    int tonal = 0;
    // Sixty blocks are 9600 samples, twice the length of the tone. One pass fills 4800 / 160 = 30
    // blocks; a tone that started over would be counted in all 60.
    for (int i = 0; i < 60; ++i) {
      memset(samples, 0, sizeof(samples));
      SAudioFrame block = Block(samples, 160);
      conf->WillPlay(&block);
      // Looks at two places of the block, so a tone that passes through zero at one of them is
      // still noticed.
      if (samples[40] != 0.0f || samples[80] != 0.0f) ++tonal;
    }
    EXPECT_EQ(tonal, row.tone ? 30 : 0);
    // The tone has played through: the release does not wait.
    const auto t0 = Clock::now();
    conf->Release();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1000);
    m_param->SetAudioOutputDevice(nullptr);
  }
  {
    // A render thread plays the tone; the release waits for its end.
    FakeDevice speaker(2);
    m_param->SetAudioOutputDevice(&speaker);
    SonaviConferenceImpl* conf = Joined();
    ASSERT_NE(conf, nullptr);
    State(conf, SONAVI_EVENT_TYPE_DISCONNECTED, true);
    const auto t0 = Clock::now();
    // The render thread has to run before Release, which blocks this thread until the tone has
    // ended. Started afterwards, it would find the release already timed out.
    speaker.StartPump();
    conf->Release();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The tone lasts 300 ms, so a release that really waited takes at least about that long; 250
    // leaves some room for the clock. Staying under the limit shows that the end of the tone and
    // not the timeout woke it.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, kConferenceEndToneWaitMs);
    speaker.StopPump();
    m_param->SetAudioOutputDevice(nullptr);
  }
}

TEST_F(ConferenceTest, DidCaptureAndCapturedVideo) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  AudioReceiver mine;
  VideoReceiver myVideo, myScreen;
  ASSERT_TRUE(conf->RegisterMyAudioReceiver(&mine));
  ASSERT_TRUE(conf->RegisterMyVideoReceiver(&myVideo));
  ASSERT_TRUE(conf->RegisterMyScreenShareReceiver(&myScreen));
  float samples[160] = {};
  SAudioFrame block = Block(samples, 160);
  // The capturer's type decides the way of a frame: the camera goes to the video, screen and
  // window both to the screen share. Hence one video frame, two screen frames, and the same split
  // between the two receivers.
  FakeCapturer camera(VIDEO_CAPTURER_TYPE_CAMERA), screen(VIDEO_CAPTURER_TYPE_SCREEN),
      window(VIDEO_CAPTURER_TYPE_WINDOW);
  uint8_t image[4 * 4 * 3 / 2] = {};
  SVideoFrame frame{};
  frame.pbuffer = image;
  frame.unWidth = frame.unHeight = 4;
  frame.ullTimestampUs = 77;
  // Passed on as 0: the check below expects the core to see no rotation for this value.
  frame.eRotation = 9;

  // Before the conference connects nothing moves.
  EXPECT_TRUE(conf->DidCapture(&block));
  conf->onCapture(&camera, &frame);
  EXPECT_EQ(sonavi_fake::Media().audio_puts, 0u);
  EXPECT_EQ(sonavi_fake::Media().video.count, 0u);

  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);
  // The core reports the level of what was sent, and -47 has to come out as 13 percent, the same
  // conversion as for the peers.
  sonavi_fake::SetAudioSendLevel(-47);
  EXPECT_TRUE(conf->DidCapture(&block));
  EXPECT_EQ(conf->GetMyAudioLevel(), 13);
  EXPECT_EQ(mine.counts.size(), 1u);
  conf->onCapture(&camera, &frame);
  conf->onCapture(&screen, &frame);
  conf->onCapture(&window, &frame);
  const auto media = sonavi_fake::Media();
  EXPECT_EQ(media.video.count, 1u);
  EXPECT_EQ(media.video.tick, 77u);
  EXPECT_EQ(media.video.rotation, 0u);
  EXPECT_EQ(media.screen.count, 2u);
  ASSERT_EQ(myVideo.frames.size(), 1u);
  EXPECT_EQ(myVideo.frames[0].user, " ");
  EXPECT_EQ(myVideo.frames[0].service, " ");
  ASSERT_EQ(myScreen.frames.size(), 2u);
  EXPECT_EQ(myScreen.frames[0].user, " ");
  conf->Release();
}

TEST_F(ConferenceTest, ReceivedFramesBySubGroupRoom) {
  struct Row {
    EConferenceRoomType room;
    const char* subgroup;
    const char* tagged;
    const char* frameText;
    uint8_t frameFlag;
    const char* peerTag;
    bool peerNoTag;
  };
  // In a room with sub-groups the names are passed on, and a missing name is marked by the flag,
  // so it differs from an empty one. In a default room the names are dropped although the core
  // sent them, and the flag stays 0.
  static const Row rows[] = {
      {CONFERENCE_ROOM_TYPE_SUBGROUP, "red", "tag", "red", 0, "tag", false},
      {CONFERENCE_ROOM_TYPE_SUBGROUP, nullptr, nullptr, "", 1, "", true},
      {CONFERENCE_ROOM_TYPE_DEFAULT, "red", "tag", "", 0, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.room) + (row.subgroup ? " named" : " unnamed"));
    sonavi_fake::Reset();
    // Must be set before the join, since the parameters are what the new conference is made from.
    m_param->SetConferenceRoomType(row.room);
    SonaviConferenceImpl* conf = Joined();
    ASSERT_NE(conf, nullptr);
    sonavi_peer_info_t* a = sonavi_fake::NewPeer("a", "sa");
    Update(conf, {a}, {});
    FakeRender render, other;
    VideoReceiver peers, screens;
    ASSERT_TRUE(conf->AddPeerRender("a", "sa", &render));
    ASSERT_TRUE(conf->AddPeerScreenShareRender("b", "sb", &other));
    ASSERT_TRUE(conf->RegisterPeersVideoReceiver(&peers));
    ASSERT_TRUE(conf->RegisterPeerScreenShareReceiver(&screens));
    // An odd size: the I420 size rounds the chroma planes up.
    std::vector<uint8_t> image(5 * 3 + 2 * 3 * 2);
    sonavi_video_param_t frame{5, 3, "a", "sa", row.subgroup, row.tagged, 2, image.data(), 1234, 1000000};
    const auto join = LastJoin();
    // Goes through the handler and pointer registered at the join, as the core would call them, so
    // the registration is tested along with the handling.
    join.vid_param.rx_handler(join.vid_param.user_ptr, &frame);
    ASSERT_EQ(render.frames.size(), 1u);
    EXPECT_EQ(render.frames[0].bufferSize, 27u);
    EXPECT_EQ(render.frames[0].dataLength, 27u);
    EXPECT_EQ(render.frames[0].rotation, 2);
    EXPECT_EQ(render.frames[0].us, 1234u);
    // A video frame carries the same number in both time fields. The screen share further down
    // fills only the millisecond field and leaves the other at 0.
    EXPECT_EQ(render.frames[0].ms, 1234u);
    ASSERT_EQ(peers.frames.size(), 1u);
    EXPECT_EQ(peers.frames[0].user, "a");
    EXPECT_EQ(peers.frames[0].service, "sa");
    EXPECT_EQ(peers.frames[0].subgroup, row.frameText);
    EXPECT_EQ(peers.frames[0].noSubgroup, row.frameFlag);
    ConferencePeerInfo listed[1];
    size_t count = 0;
    conf->GetPeerList(listed, 1, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(listed[0].szTaggedSubGroupName, row.peerTag);
    EXPECT_EQ(listed[0].bNoTaggedSubGroup, row.peerNoTag);

    // A peer's screen share: its renders and the single receiver.
    sonavi_video_param_t share{4, 4, "b", "sb", "red", nullptr, 0, image.data(), 99, 1000000};
    join.scrn_shr_param.rx_handler(join.scrn_shr_param.user_ptr, &share);
    ASSERT_EQ(other.frames.size(), 1u);
    EXPECT_EQ(other.frames[0].us, 0u);
    EXPECT_EQ(other.frames[0].ms, 99u);
    ASSERT_EQ(screens.frames.size(), 1u);
    // The share was sent with the name "red", but screen shares are delivered without sub-group
    // data whatever the room is, so the text is empty and the flag 0.
    EXPECT_EQ(screens.frames[0].subgroup, "");
    EXPECT_EQ(screens.frames[0].noSubgroup, 0);
    // Still the one frame from before: a screen share must not reach the receiver for the peers'
    // video.
    EXPECT_EQ(peers.frames.size(), 1u);

    // A record without ids is dropped.
    sonavi_video_param_t broken{4, 4, nullptr, "sa", nullptr, nullptr, 0, image.data(), 1, 1000000};
    conf->HandleVideoFrame(&broken);
    EXPECT_EQ(peers.frames.size(), 1u);
    conf->Release();
    EXPECT_EQ(render.refs, 1);
    EXPECT_EQ(other.refs, 1);
    sonavi_peer_info_release(a);
  }
}

// ---- Local controls.

TEST_F(ConferenceTest, ShortData) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  SShortData data{"t", "abc", 3};
  SPeerId two[] = {{"a", "sa"}, {"b", "sb"}};
  Results results;
  struct Row {
    const char* name;
    SShortData* data;
    SPeerId* targets;
    int32_t count;
    bool accepted;
    bool toAll;
  };
  // Data goes to all peers if the targets are null or the count is 0, whichever of the two it is.
  // A negative count with targets is refused, as is missing data, and nothing is sent then.
  const Row rows[] = {
      {"null targets, count 3", &data, nullptr, 3, true, true},
      {"two targets, count 0", &data, two, 0, true, true},
      {"two targets", &data, two, 2, true, false},
      {"count -1", &data, two, -1, false, false},
      {"null data", nullptr, two, 2, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = sonavi_fake::ShortDataRequests().size();
    sonavi_fake::ClearLogs();
    EXPECT_EQ(conf->SendShortData(row.data, row.targets, row.count, nullptr, &results), row.accepted);
    const auto requests = sonavi_fake::ShortDataRequests();
    if (!row.accepted) {
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().targets_null, row.toAll);
    // For a message to all, the core gets no targets and count 0, even in the first row, where the
    // caller passed 3.
    EXPECT_EQ(requests.back().count, row.toAll ? 0 : row.count);
    EXPECT_EQ(requests.back().type, "t");
    EXPECT_EQ(requests.back().size, 3);
  }
  // The last request is still that of the row with two targets, because the two refused rows after
  // it sent nothing.
  EXPECT_EQ(sonavi_fake::ShortDataRequests().back().targets[1].second, "sb");
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(conf->SendShortData(&data, two, -1, nullptr, &results));
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::SendShortData(): Fail to allocate memory. core_target is "
                     "null"),
            1);
  EXPECT_FALSE(conf->SendShortData(nullptr, two, 2, nullptr, &results));
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::SendShortData(): Invalid argument"), 1);
  EXPECT_TRUE(conf->SendShortDataToAllPeers(&data, nullptr, &results));
  EXPECT_TRUE(sonavi_fake::ShortDataRequests().back().targets_null);
  Settle();
  // Three accepted rows and the message to all peers; the refused calls must not answer. Settle
  // comes first, since the answers arrive on another thread.
  EXPECT_EQ(results.Get().size(), 4u);
  conf->Release();
}

TEST_F(ConferenceTest, ControlsReachTheCoreWithTheirArguments) {
  // Only the microphone's state is shared with the peers. That is why muting answers twice, once
  // for the mute and once for the sharing, while pausing and resuming the video answer once
  // although they are given a second handler as well.
  m_param->SetShareMicStatus(true);
  m_param->SetShareCameraStatus(false);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  Results results;
  int first = 1, share = 2;
  struct Row {
    const char* function;
    std::function<bool()> call;
    int32_t value;
    bool flag;
    size_t answers;  // handler calls expected
  };
  const Row rows[] = {
      {"sonavi_conference_hold", [&] { return conf->Hold(nullptr, &first, &results); }, 0, false, 1},
      {"sonavi_conference_unhold", [&] { return conf->Unhold(&first, &results); }, 0, false, 1},
      {"sonavi_mute_audio_send", [&] { return conf->MuteMyAudio(&first, &results, &share, &results); }, 0, false, 2},
      {"sonavi_conference_pause_video_send",
       [&] { return conf->PauseMyVideo(&first, &results, &share, &results); }, 0, false, 1},
      {"sonavi_conference_resume_video_send",
       [&] { return conf->ResumeMyVideo(&first, &results, &share, &results); }, 0, false, 1},
      {"sonavi_conference_enable_video", [&] { return conf->DisableVideoSend(&first, &results); }, 1, false, 1},
      {"sonavi_set_send_ns", [&] { return conf->SetNoiseSuppressor(true, &first, &results); }, 0, false, 1},
      {"sonavi_conference_audio_send_set_high_priority",
       [&] { return conf->AudioSendSetHighPriority(true, &first, &results); }, 0, true, 1},
      {"sonavi_start_user_aec_ref", [&] { return conf->StartAECReferenceData(&first, &results); }, 0, false, 1},
      {"sonavi_stop_user_aec_ref", [&] { return conf->StopAECReferenceData(&first, &results); }, 0, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.function);
    const size_t answered = results.Get().size();
    EXPECT_TRUE(row.call());
    // The answers arrive after the call has returned, so both threads must be drained before they
    // are counted.
    Settle();
    EXPECT_EQ(results.Get().size() - answered, row.answers);
    const auto requests = sonavi_fake::CallRequests();
    // For muting and for the noise suppressor the last request is not compared; these two rows are
    // covered by the return value and the number of answers.
    if (std::string(row.function) != "sonavi_mute_audio_send" && std::string(row.function) != "sonavi_set_send_ns") {
      ASSERT_FALSE(requests.empty());
      EXPECT_EQ(requests.back().function, row.function);
      EXPECT_EQ(requests.back().value, row.value);
      EXPECT_EQ(requests.back().flag, row.flag);
    }
  }
  // Hold is the first row, so its request is the first one recorded. A null reason has to reach
  // the core as null, not as an empty text.
  EXPECT_TRUE(sonavi_fake::CallRequests()[0].text_null);  // Hold with a null reason
  EXPECT_TRUE(conf->IsMyAudioMuted());
  float samples[160] = {};
  SAudioFrame block = Block(samples, 160);
  // The return value is in bytes: 160 samples of 4 bytes each.
  EXPECT_EQ(conf->PutAECReferenceData(&block), 640);
  sonavi_fake::ClearLogs();
  EXPECT_EQ(conf->PutAECReferenceData(nullptr), 0);
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::PutAECReferenceData(): pFrame is null"), 1);
  sonavi_fake::SetDuration(4321);
  EXPECT_EQ(conf->GetConferenceDuration(), 4321);

  // EnableVideoSend with the capturer already set keeps it alive.
  FakeCapturer camera;
  EXPECT_FALSE(conf->EnableVideoSend(nullptr, nullptr, &results));
  EXPECT_TRUE(conf->EnableVideoSend(&camera, nullptr, &results));
  EXPECT_TRUE(conf->EnableVideoSend(&camera, nullptr, &results));
  // Two references, the test's and the conference's. Enabling a second time with the same capturer
  // must not add a third.
  EXPECT_EQ(camera.refs, 2);
  EXPECT_EQ(camera.delegate, static_cast<IVideoCaptureDelegate*>(conf));
  EXPECT_EQ(sonavi_fake::CallRequests().back().function, "sonavi_call_enable_video");
  // Refuses only the request that switches the video off. Switching it on used another core
  // function, so both ways can be controlled apart.
  sonavi_fake::SetAccept("sonavi_conference_enable_video", false);
  EXPECT_FALSE(conf->DisableVideoSend(nullptr, &results));
  EXPECT_EQ(camera.refs, 1);  // released even so
  EXPECT_EQ(camera.delegate, nullptr);
  Settle();
  conf->Release();
}

TEST_F(ConferenceTest, WithoutACoreConferenceEveryRequestRefuses) {
  // Never joined, so there is no core conference. Each request has to notice that itself and
  // return its refusal value: false, 0 bytes for the reference data, and -1 for the duration, as 0
  // would be a valid one.
  auto* conf = new SonaviConferenceImpl(m_param);
  Results results;
  SShortData data{"t", "abc", 3};
  float samples[4] = {};
  SAudioFrame block = Block(samples, 4);
  EXPECT_FALSE(conf->Hold("r", nullptr, &results));
  EXPECT_FALSE(conf->Unhold(nullptr, &results));
  EXPECT_FALSE(conf->MuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->UnmuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->PauseMyVideo(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->ResumeMyVideo(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->IsMyAudioMuted());
  EXPECT_FALSE(conf->IsMyVideoPaused());
  EXPECT_FALSE(conf->SendShortData(&data, nullptr, 0, nullptr, &results));
  EXPECT_FALSE(conf->SendShortDataToAllPeers(&data, nullptr, &results));
  EXPECT_FALSE(conf->DisableVideoSend(nullptr, &results));
  EXPECT_FALSE(conf->SetNoiseSuppressor(true, nullptr, &results));
  EXPECT_FALSE(conf->AudioSendSetHighPriority(true, nullptr, &results));
  EXPECT_FALSE(conf->StartAECReferenceData(nullptr, &results));
  EXPECT_FALSE(conf->StopAECReferenceData(nullptr, &results));
  EXPECT_EQ(conf->PutAECReferenceData(&block), 0);
  EXPECT_EQ(conf->GetConferenceDuration(), -1);
  EXPECT_FALSE(conf->ConfigureInteractiveAudioGainControl());
  EXPECT_TRUE(sonavi_fake::CallRequests().empty());
  EXPECT_TRUE(sonavi_fake::ShortDataRequests().empty());
  // Only after this does the empty list mean that no handler was called; an answer still under way
  // would otherwise go unnoticed.
  Settle();
  EXPECT_TRUE(results.Get().empty());
  conf->Release();
}

TEST_F(ConferenceTest, RefusedRequestsLeaveNoContext) {
  FakeDevice input(1), output(2);
  m_param->SetAudioInputDevice(&input);
  m_param->SetAudioOutputDevice(&output);
  m_param->SetShareMicStatus(true);
  m_param->SetShareCameraStatus(true);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  // Set after the join, which itself needs an accepting core. From here each request gets as far
  // as the core and is turned down there, unlike in the test without a core conference.
  sonavi_fake::SetAcceptAll(false);
  Results results;
  SShortData data{"t", "abc", 3};
  SPeerId one[] = {{"a", "sa"}};
  FakeCapturer camera;
  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);  // the gain control's start
  EXPECT_FALSE(conf->Hold("r", nullptr, &results));
  EXPECT_FALSE(conf->Unhold(nullptr, &results));
  EXPECT_FALSE(conf->MuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->UnmuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->PauseMyVideo(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->ResumeMyVideo(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(conf->SendShortData(&data, one, 1, nullptr, &results));
  EXPECT_FALSE(conf->SendShortDataToAllPeers(&data, nullptr, &results));
  EXPECT_FALSE(conf->EnableVideoSend(&camera, nullptr, &results));
  EXPECT_FALSE(conf->DisableVideoSend(nullptr, &results));
  EXPECT_FALSE(conf->SetNoiseSuppressor(true, nullptr, &results));
  EXPECT_FALSE(conf->AudioSendSetHighPriority(true, nullptr, &results));
  EXPECT_FALSE(conf->StartAECReferenceData(nullptr, &results));
  EXPECT_FALSE(conf->StopAECReferenceData(nullptr, &results));
  EXPECT_FALSE(conf->SilencePeerAudio(true, nullptr, &results));
  EXPECT_FALSE(conf->StartMyScreenShare(nullptr, &results));
  EXPECT_FALSE(conf->StopMyScreenShare(nullptr, &results));
  EXPECT_FALSE(conf->StopMyScreenShare(3, nullptr, &results));
  Settle();
  // A refused request returns false and that is its whole answer: the handler must not be called
  // as well.
  EXPECT_TRUE(results.Get().empty());
  conf->Release();
  m_param->SetAudioInputDevice(nullptr);
  m_param->SetAudioOutputDevice(nullptr);
  // LeakSanitizer reports any context left behind.
}

// ---- Devices and the gain control.

TEST_F(ConferenceTest, SwitchingAudioDevices) {
  FakeDevice input(1), output(2);
  m_param->SetAudioInputDevice(&input);
  m_param->SetAudioOutputDevice(&output);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(input.refs, 2);

  // Null: the old device is deregistered and released, not stopped.
  EXPECT_TRUE(conf->SetAudioInputDevice(nullptr));
  EXPECT_EQ(input.refs, 1);
  EXPECT_EQ(input.in, nullptr);
  EXPECT_EQ(input.sink, nullptr);
  EXPECT_TRUE(input.started);
  EXPECT_TRUE(conf->SetAudioInputDevice(nullptr));

  // The device already set, the application holding its own reference.
  EXPECT_TRUE(conf->SetAudioOutputDevice(&output));
  EXPECT_EQ(output.refs, 2);
  EXPECT_EQ(output.out, static_cast<IAudioDeviceOutputDelegate*>(conf));
  EXPECT_EQ(output.sink, static_cast<IAudioDeviceVolumeChangedEvent*>(conf));
  const auto requests = sonavi_fake::CallRequests();
  EXPECT_EQ(requests.back().function, "sonavi_conference_set_audio_route");
  // The route passed to the core is the number the output device was made with.
  EXPECT_EQ(requests.back().value, 2);

  // A device that cannot start no longer calls the conference.
  FakeDevice broken(1);
  broken.failStart = true;
  sonavi_fake::ClearLogs();
  // The new device was connected before it failed to start, or may have been, so the failure has
  // to leave it without delegate and with only the caller's reference.
  EXPECT_FALSE(conf->SetAudioInputDevice(&broken));
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::SetAudioInputDevice(): StartAudioDevice fail"), 1);
  EXPECT_EQ(broken.in, nullptr);
  EXPECT_EQ(broken.refs, 1);

  // A working one is started and kept.
  FakeDevice mic(1);
  EXPECT_TRUE(conf->SetAudioInputDevice(&mic));
  EXPECT_TRUE(mic.started);
  EXPECT_EQ(mic.refs, 2);
  // Releasing the conference without leaving first must still detach both devices and give back
  // their references, because the devices may live longer than the conference.
  conf->Release();
  EXPECT_EQ(mic.refs, 1);
  EXPECT_EQ(output.refs, 1);
  EXPECT_EQ(mic.in, nullptr);
  EXPECT_EQ(output.out, nullptr);
  m_param->SetAudioInputDevice(nullptr);
  m_param->SetAudioOutputDevice(nullptr);
}

TEST_F(ConferenceTest, InteractiveGainControl) {
  FakeDevice input(1), output(2);
  input.volume = 0.3f;
  output.volume = 0.6f;
  m_param->SetAudioInputDevice(&input);
  m_param->SetAudioOutputDevice(&output);
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  // The gain control starts when the conference connects, not at the join. It is given the current
  // volumes, the input's first and the output's second.
  State(conf, SONAVI_EVENT_TYPE_CONF_CONNECTED);
  auto requests = sonavi_fake::CallRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().function, "sonavi_iagc_start");
  EXPECT_FLOAT_EQ(requests.back().level1, 0.3f);
  EXPECT_FLOAT_EQ(requests.back().level2, 0.6f);

  struct Row {
    sonavi_audio_hw_type_e type;
    float inVolume, outVolume;
  };
  // The expected volumes carry over from row to row, since the devices are not reset: after the
  // microphone alone was set to 0.1, the speaker row still expects 0.1 there. An unknown type
  // changes neither of them.
  static const Row rows[] = {{SONAVI_AUDIO_HW_TYPE_MIC, 0.1f, 0.6f},
                             {SONAVI_AUDIO_HW_TYPE_SPK, 0.1f, 0.2f},
                             {SONAVI_AUDIO_HW_TYPE_ALL, 0.9f, 0.9f},
                             {static_cast<sonavi_audio_hw_type_e>(7), 0.9f, 0.9f}};
  const float kLevels[] = {0.1f, 0.2f, 0.9f, 0.5f};
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(sonavi_fake::FireIagcRecommend(rows[i].type, kLevels[i]));
    EXPECT_FLOAT_EQ(input.volume, rows[i].inVolume);
    EXPECT_FLOAT_EQ(output.volume, rows[i].outVolume);
  }

  // A volume change reaches the core's gain control.
  output.volume = 0.4f;
  // The notification carries no value here, so the conference reads the volume from the device
  // that sent it and tells the core which of the two kinds it was.
  conf->OnNotify(&output, nullptr);
  requests = sonavi_fake::CallRequests();
  EXPECT_EQ(requests.back().function, "sonavi_iagc_inform_hw_level");
  EXPECT_EQ(requests.back().value, SONAVI_AUDIO_HW_TYPE_SPK);
  EXPECT_FLOAT_EQ(requests.back().level1, 0.4f);

  // Only an output device: the gain control stays off.
  EXPECT_TRUE(conf->SetAudioInputDevice(nullptr));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(conf->ConfigureInteractiveAudioGainControl());
  EXPECT_EQ(LogCount("[ERROR] Sonavi::SonaviConferenceImpl::ConfigureInteractiveAudioGainControl(): audio device is "
                     "not available"),
            1);
  conf->Release();
  m_param->SetAudioInputDevice(nullptr);
  m_param->SetAudioOutputDevice(nullptr);
}

// ---- Peers: video requests, mute requests, renders, capturers and screen
// sharing.

class VideoResults final : public IRequestVideoResultHandler {
 public:
  struct Answer {
    SonaviConference* conference;
    std::string user, service, subgroup, error;
    // Null texts are stored as empty strings, so these flags are what tells a missing sub-group
    // name or error from an empty one.
    bool subgroupNull, errorNull, success;
    void* userData;
    std::thread::id thread;
  };
  void OnRequestVideoResult(SonaviConference* c, SRequestVideoResult* r, void* ud) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    answers.push_back(Answer{c, r->szPeerUserId ? r->szPeerUserId : "", r->szPeerServiceId ? r->szPeerServiceId : "",
                             r->szSubGroupName ? r->szSubGroupName : "", r->szError ? r->szError : "",
                             r->szSubGroupName == nullptr, r->szError == nullptr, r->bSuccess, ud,
                             std::this_thread::get_id()});
  }
  std::vector<Answer> Get() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return answers;
  }

 private:
  std::mutex m_mtx;
  std::vector<Answer> answers;
};

// Every log line of the class starts like this; the tests add the method's name and the message.
const std::string kErr = "[ERROR] Sonavi::SonaviConferenceImpl::";
const std::string kInfo = "[INFO] Sonavi::SonaviConferenceImpl::";

TEST_F(ConferenceTest, PeerVideoRequestsAnswerOnTheApplicationThread) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  std::thread::id appThread;
  g_app->Run([&appThread] { appThread = std::this_thread::get_id(); });
  VideoResults handler;
  int ud = 0;

  // The core accepts the request and later answers that it failed. This differs from SetAccept
  // further down, which makes the core turn the request down at once so that no answer follows.
  sonavi_fake::SetOutcome("sonavi_conference_req_video_data", false);
  sonavi_fake::SetVideoRequestReason("not-existing-peer");
  EXPECT_TRUE(conf->RequestPeerVideo("a", "sa", "red", VIDEO_RESOLUTION_HD, &ud, &handler));
  auto req = sonavi_fake::CallRequests().back();
  EXPECT_EQ(req.function, "sonavi_conference_req_video_data");
  // Start and stop use the same core function: 1 asks for the video and 0 stops it. The second
  // value is the resolution.
  EXPECT_EQ(req.value, 1);
  EXPECT_EQ(req.value2, VIDEO_RESOLUTION_HD);
  EXPECT_EQ(req.text3, "red");
  Settle();
  auto answers = handler.Get();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].conference, static_cast<SonaviConference*>(conf));
  EXPECT_EQ(answers[0].user, "a");
  EXPECT_EQ(answers[0].service, "sa");
  EXPECT_EQ(answers[0].subgroup, "red");
  EXPECT_EQ(answers[0].error, "not-existing-peer");
  EXPECT_FALSE(answers[0].success);
  EXPECT_EQ(answers[0].userData, &ud);
  EXPECT_EQ(answers[0].thread, appThread);

  // A stop: flag 0, resolution 5, a null sub-group name passed and logged.
  sonavi_fake::SetOutcome("sonavi_conference_req_video_data", true);
  sonavi_fake::SetVideoRequestReason("");
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(conf->StopPeerVideo("a", "sa", nullptr, &ud, &handler));
  req = sonavi_fake::CallRequests().back();
  EXPECT_EQ(req.value, 0);
  EXPECT_EQ(req.value2, 5);
  EXPECT_TRUE(req.text3_null);
  EXPECT_EQ(LogCount(kInfo + "StopPeerVideo(): Stop peer video peer_id: a service_id: sa szSubGroupName: NULL "
                             "result: 1"),
            1);
  Settle();
  answers = handler.Get();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].success);
  EXPECT_TRUE(answers[1].errorNull);
  EXPECT_TRUE(answers[1].subgroupNull);

  // A null handler is skipped; refusals free their record at once
  // (LeakSanitizer), never answer, and null ids never reach the core.
  EXPECT_TRUE(conf->RequestPeerVideo("a", "sa", nullptr, VIDEO_RESOLUTION_VGA, nullptr, nullptr));
  sonavi_fake::SetAccept("sonavi_conference_req_video_data", false);
  EXPECT_FALSE(conf->RequestPeerVideo("a", "sa", nullptr, VIDEO_RESOLUTION_VGA, &ud, &handler));
  EXPECT_FALSE(conf->StopPeerVideo("a", "sa", "red", &ud, &handler));
  const size_t sent = sonavi_fake::CallRequests().size();
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(conf->RequestPeerVideo(nullptr, "sa", nullptr, VIDEO_RESOLUTION_VGA, &ud, &handler));
  EXPECT_FALSE(conf->StopPeerVideo("a", nullptr, nullptr, &ud, &handler));
  EXPECT_EQ(LogCount(kErr + "RequestPeerVideo(): Invalid parameters"), 1);
  EXPECT_EQ(LogCount(kErr + "StopPeerVideo(): Invalid parameters"), 1);
  // The number of requests has not changed, so null ids were stopped before the core was called.
  EXPECT_EQ(sonavi_fake::CallRequests().size(), sent);
  Settle();
  EXPECT_EQ(handler.Get().size(), 2u);
  conf->Release();

  // Without a core conference.
  auto* idle = new SonaviConferenceImpl(m_param);
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(idle->RequestPeerVideo("a", "sa", nullptr, VIDEO_RESOLUTION_VGA, &ud, &handler));
  EXPECT_FALSE(idle->StopPeerVideo("a", "sa", nullptr, &ud, &handler));
  EXPECT_EQ(LogCount(kErr + "RequestPeerVideo(): m_psonavi_conference was nullptr"), 1);
  EXPECT_EQ(LogCount(kErr + "StopPeerVideo(): m_psonavi_conference was nullptr"), 1);
  idle->Release();
}

TEST_F(ConferenceTest, PeerAddressedRequestsReachTheCore) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  Results results;
  int ud = 0;
  struct Row {
    const char* name;
    const char* function;
    // Takes the conference as an argument so that one row can run against the joined conference
    // and the one that never joined.
    std::function<bool(SonaviConference*, const char*, const char*)> call;
    bool idsNull, flag;
  };
  const Row rows[] = {
      {"RequestMutePeerAudioSend", "sonavi_conference_req_mute_peer_audio_send",
       [&](SonaviConference* c, const char* u, const char* v) {
         return c->RequestMutePeerAudioSend(u, v, true, &ud, &results);
       },
       false, true},
      {"RequestMuteAllPeerAudioSend", "sonavi_conference_req_mute_peer_audio_send",
       [&](SonaviConference* c, const char*, const char*) { return c->RequestMuteAllPeerAudioSend(false, &ud, &results); },
       true, false},
      {"PausePeerScreenShare", "sonavi_conference_pause_rx_screen_sharing",
       [&](SonaviConference* c, const char* u, const char* v) { return c->PausePeerScreenShare(u, v, &ud, &results); },
       false, false},
      {"ResumePeerScreenShare", "sonavi_conference_resume_rx_screen_sharing",
       [&](SonaviConference* c, const char* u, const char* v) { return c->ResumePeerScreenShare(u, v, &ud, &results); },
       false, false},
  };
  auto* idle = new SonaviConferenceImpl(m_param);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes back the refusal that the row before left behind.
    sonavi_fake::SetAcceptAll(true);
    const size_t answered = results.Get().size();
    EXPECT_TRUE(row.call(conf, "a", "sa"));
    auto req = sonavi_fake::CallRequests().back();
    EXPECT_EQ(req.function, row.function);
    EXPECT_EQ(req.object, static_cast<const void*>(LastJoin().conference));
    // Muting all peers uses the same core function as muting one; null ids are what makes it mean
    // everybody.
    EXPECT_EQ(req.text_null, row.idsNull);
    EXPECT_EQ(req.text2_null, row.idsNull);
    if (!row.idsNull) {
      EXPECT_EQ(req.text, "a");
      EXPECT_EQ(req.text2, "sa");
    }
    EXPECT_EQ(req.flag, row.flag);
    Settle();
    ASSERT_EQ(results.Get().size(), answered + 1);
    EXPECT_EQ(results.Get().back().first, &ud);

    // Refused by the core: no answer, no context left (LeakSanitizer).
    sonavi_fake::SetAcceptAll(false);
    EXPECT_FALSE(row.call(conf, "a", "sa"));
    sonavi_fake::ClearLogs();
    EXPECT_FALSE(row.call(idle, "a", "sa"));
    EXPECT_EQ(LogCount(kErr + row.name + "(): m_psonavi_conference is null"), 1);
    // The row without ids ignores the two arguments, so passing null there would test nothing.
    if (!row.idsNull) {
      const size_t sent = sonavi_fake::CallRequests().size();
      EXPECT_FALSE(row.call(conf, nullptr, "sa"));
      EXPECT_FALSE(row.call(conf, "a", nullptr));
      EXPECT_EQ(LogCount(kErr + row.name + "(): Invalid parameters"), 2);
      EXPECT_EQ(sonavi_fake::CallRequests().size(), sent);
    }
    Settle();
    EXPECT_EQ(results.Get().size(), answered + 1);
  }
  idle->Release();
  conf->Release();
}

TEST_F(ConferenceTest, PeerListAndPauseState) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  ConferencePeerInfo listed[5];
  // Preset so that the 0 for an empty table is known to be written by the call.
  size_t count = 9;
  EXPECT_TRUE(conf->GetPeerList(listed, 2, &count));
  EXPECT_EQ(count, 0u);
  std::vector<sonavi_peer_info_t*> peers;
  for (const char* id : {"a", "b", "c", "d", "e"}) peers.push_back(sonavi_fake::NewPeer(id, "s"));
  Update(conf, peers, {});
  // More peers than room: the list is cut to the capacity and the call still succeeds, so a caller
  // can't tell from the result that peers are missing.
  EXPECT_TRUE(conf->GetPeerList(listed, 2, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(conf->GetPeerList(listed, 5, &count));
  EXPECT_EQ(count, 5u);

  sonavi_fake::PeerFacts facts;
  facts.video_paused = true;
  facts.pause_reason = 6;
  // Changed after the table was filled. The query has to return the new values, so it must ask the
  // core's object and not the copy in the table.
  sonavi_fake::SetPeerFacts(peers[2], facts);
  bool paused = false;
  int32_t reason = 0;
  EXPECT_TRUE(conf->GetPeerVideoPauseState("c", "s", &paused, &reason));
  EXPECT_TRUE(paused);
  EXPECT_EQ(reason, 6);
  sonavi_fake::ClearLogs();
  // Each output and the id are left out once, and each time the call is refused with the same
  // error, which makes three.
  EXPECT_FALSE(conf->GetPeerVideoPauseState("c", "s", &paused, nullptr));
  EXPECT_FALSE(conf->GetPeerVideoPauseState("c", "s", nullptr, &reason));
  EXPECT_FALSE(conf->GetPeerVideoPauseState(nullptr, "s", &paused, &reason));
  EXPECT_EQ(LogCount(kErr + "GetPeerVideoPauseState(): Invalid parameters"), 3);
  EXPECT_FALSE(conf->GetPeerVideoPauseState("x", "s", &paused, &reason));
  EXPECT_EQ(LogCount(kErr + "GetPeerVideoPauseState(): failed to get core peer info. Sonavi id: x.s"), 1);
  conf->Release();
  for (sonavi_peer_info_t* p : peers) sonavi_peer_info_release(p);
}

// A render that runs an action inside its frame call (the frame thread).
class ActingRender final : public VideoRender {
 public:
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  // Only counts and never deletes, since the tests create this render on the stack.
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  bool RenderVideoFrame(SVideoFrame*) override {
    ++frames;
    // Runs while the conference is still handing out the frame, which lets a test change the list
    // of renders in the middle of that walk.
    if (action) action();
    return true;
  }
  bool RegisterRenderEvent(IVideoRenderEvent*) override { return true; }
  bool DeregisterRenderEvent() override { return true; }
  void ResetFirstFrameEvent() override {}
  bool SetVideoAspectRatioMode(EVideoAspectRatioMode) override { return true; }
  EVideoAspectRatioMode GetVideoAspectRatioMode() override { return EVideoAspectRatioMode{}; }
  void SetMirror(bool) override {}
  bool IsMirror() override { return false; }
  void SetBackgroundColor(COLORREF) override {}

  std::atomic<int32_t> refs{1};
  int frames = 0;
  std::function<void()> action;
};

TEST_F(ConferenceTest, PeerRendersAndReceivers) {
  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  FakeRender r1, r2, unused;
  VideoReceiver v1, v2;
  // Added before the peer joins.
  ASSERT_TRUE(conf->AddPeerRender("a", "sa", &r1));
  ASSERT_TRUE(conf->AddPeerRender("a", "sa", &r2));
  // Adding a render twice is allowed and not merged: it takes a second reference, three with the
  // test's own, and gets each frame twice.
  ASSERT_TRUE(conf->AddPeerRender("a", "sa", &r2));
  ASSERT_TRUE(conf->AddPeerRender("b", "sb", &unused));
  EXPECT_FALSE(conf->AddPeerRender("a", "sa", nullptr));
  EXPECT_FALSE(conf->AddPeerRender(nullptr, "sa", &r1));
  ASSERT_TRUE(conf->RegisterPeersVideoReceiver(&v1));
  ASSERT_TRUE(conf->RegisterPeersVideoReceiver(&v2));
  EXPECT_EQ(r2.refs, 3);

  sonavi_peer_info_t* a = sonavi_fake::NewPeer("a", "sa");
  Update(conf, {a}, {});
  std::vector<uint8_t> image(4 * 4 * 3 / 2);
  sonavi_video_param_t frame{4, 4, "a", "sa", nullptr, nullptr, 0, image.data(), 1, 1000000};
  const auto join = LastJoin();
  join.vid_param.rx_handler(join.vid_param.user_ptr, &frame);
  EXPECT_EQ(r1.frames.size(), 1u);
  EXPECT_EQ(r2.frames.size(), 2u);  // listed twice
  EXPECT_EQ(unused.frames.size(), 0u);
  EXPECT_EQ(v1.frames.size(), 1u);
  EXPECT_EQ(v2.frames.size(), 1u);

  // Two removals of a twice-added render, then "render not found".
  EXPECT_TRUE(conf->RemovePeerRender("a", "sa", &r2));
  // Each call removes one entry, so a render added twice needs two. The third finds the peer but
  // not the render, which is logged differently from a peer that is not known at all.
  EXPECT_TRUE(conf->RemovePeerRender("a", "sa", &r2));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(conf->RemovePeerRender("a", "sa", &r2));
  std::ostringstream text;
  text << kErr << "RemovePeerRender(): render not found" << static_cast<const void*>(&r2);
  EXPECT_EQ(LogCount(text.str()), 1);
  EXPECT_EQ(r2.refs, 1);
  EXPECT_FALSE(conf->RemovePeerRender("z", "sz", &r1));
  EXPECT_EQ(LogCount(kErr + "RemovePeerRender(): Peer not foundz.sz"), 1);
  EXPECT_TRUE(conf->DeregisterPeerVideoReceiver(&v2));
  join.vid_param.rx_handler(join.vid_param.user_ptr, &frame);
  EXPECT_EQ(r1.frames.size(), 2u);
  EXPECT_EQ(r2.frames.size(), 2u);
  EXPECT_EQ(v2.frames.size(), 1u);

  // On the frame thread, a render removes itself and the render after it:
  // the walk stops at the shortened list and calls no removed render.
  ActingRender self;
  FakeRender after;
  ASSERT_TRUE(conf->AddPeerRender("c", "sc", &self));
  ASSERT_TRUE(conf->AddPeerRender("c", "sc", &after));
  self.action = [&] {
    EXPECT_TRUE(conf->RemovePeerRender("c", "sc", &self));
    EXPECT_TRUE(conf->RemovePeerRender("c", "sc", &after));
  };
  sonavi_video_param_t fromC{4, 4, "c", "sc", nullptr, nullptr, 0, image.data(), 1, 1000000};
  // The task captures by reference, which is sound because the next line waits for it to finish
  // before any of these variables can go.
  sonavi_fake::Post([&] { join.vid_param.rx_handler(join.vid_param.user_ptr, &fromC); });
  sonavi_fake::WaitIdle();
  EXPECT_EQ(self.frames, 1);
  // The second render was removed before its turn came, so it must not be called, and the
  // reference the conference held for it is already back.
  EXPECT_EQ(after.frames.size(), 0u);
  EXPECT_EQ(self.refs, 1);
  EXPECT_EQ(after.refs, 1);

  // Releasing the conference releases every held render once.
  conf->Release();
  EXPECT_EQ(r1.refs, 1);
  EXPECT_EQ(unused.refs, 1);
  sonavi_peer_info_release(a);
}

TEST_F(ConferenceTest, ReceiverListsTakeDuplicatesAndRemoveOneAtATime) {
  // Not joined: the receiver lists belong to the object and work without a core conference.
  auto* conf = new SonaviConferenceImpl(m_param);
  AudioReceiver audio;
  VideoReceiver video;
  struct Row {
    const char* add;
    const char* remove;
    std::function<bool(bool)> reg;  // true: register, false: deregister
    std::function<bool()> regNull;
  };
  const Row rows[] = {
      {"RegisterMyAudioReceiver", "DeregisterMyAudioReceiver",
       [&](bool r) { return r ? conf->RegisterMyAudioReceiver(&audio) : conf->DeregisterMyAudioReceiver(&audio); },
       [&] { return conf->RegisterMyAudioReceiver(nullptr); }},
      {"RegisterPeersAudioReceiver", "DeregisterPeersAudioReceiver",
       [&](bool r) {
         return r ? conf->RegisterPeersAudioReceiver(&audio) : conf->DeregisterPeersAudioReceiver(&audio);
       },
       [&] { return conf->RegisterPeersAudioReceiver(nullptr); }},
      {"RegisterMyVideoReceiver", "DeregisterMyVideoReceiver",
       [&](bool r) { return r ? conf->RegisterMyVideoReceiver(&video) : conf->DeregisterMyVideoReceiver(&video); },
       [&] { return conf->RegisterMyVideoReceiver(nullptr); }},
      {"RegisterPeersVideoReceiver", "DeregisterPeerVideoReceiver",
       [&](bool r) {
         return r ? conf->RegisterPeersVideoReceiver(&video) : conf->DeregisterPeerVideoReceiver(&video);
       },
       [&] { return conf->RegisterPeersVideoReceiver(nullptr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.add);
    sonavi_fake::ClearLogs();
    EXPECT_FALSE(row.regNull());
    // Registered twice and removed twice, one entry at a time. Only the third removal fails, so
    // the error is expected exactly once.
    EXPECT_TRUE(row.reg(true));
    EXPECT_TRUE(row.reg(true));
    EXPECT_TRUE(row.reg(false));
    EXPECT_TRUE(row.reg(false));
    EXPECT_FALSE(row.reg(false));
    // The error names the receiver's address, and the audio and the video rows use different
    // objects, so the name of the method picks the one to compare with.
    const void* ptr = std::string(row.add).find("Audio") != std::string::npos ? static_cast<const void*>(&audio)
                                                                              : static_cast<const void*>(&video);
    std::ostringstream text;
    text << kErr << row.remove << "(): Remove failed. ptr : " << ptr;
    EXPECT_EQ(LogCount(text.str()), 1);
  }
  conf->Release();
}

TEST_F(ConferenceTest, MyVideoCapturerChanges) {
  auto* conf = new SonaviConferenceImpl(m_param);
  FakeCapturer first, second;
  EXPECT_FALSE(conf->AddMyVideoCapturer(nullptr));
  EXPECT_TRUE(conf->ChangeMyVideoCapturer(&first));  // none yet: simply set
  EXPECT_EQ(first.refs, 2);
  sonavi_fake::ClearLogs();
  // Adding is for an empty place only. With a capturer already set it is refused, the first one
  // stays connected and the second one keeps its single reference. Replacing takes
  // ChangeMyVideoCapturer.
  EXPECT_FALSE(conf->AddMyVideoCapturer(&second));
  EXPECT_EQ(LogCount(kErr + "AddMyVideoCapturer(): m_pVideoCapturer is not null"), 1);
  EXPECT_EQ(second.refs, 1);
  EXPECT_EQ(first.delegate, static_cast<IVideoCaptureDelegate*>(conf));
  EXPECT_FALSE(conf->ChangeMyVideoCapturer(nullptr));
  EXPECT_EQ(first.refs, 2);

  // The conference's reference is the only one left: changing to the same
  // capturer keeps it alive throughout.
  first.Release();
  EXPECT_TRUE(conf->ChangeMyVideoCapturer(&first));
  EXPECT_EQ(first.refs, 1);
  EXPECT_EQ(first.delegate, static_cast<IVideoCaptureDelegate*>(conf));
  EXPECT_TRUE(conf->RemoveMyVideoCapturer());
  // The last reference is gone. The object is still readable here because the fake lives on the
  // stack.
  EXPECT_EQ(first.refs, 0);
  EXPECT_EQ(first.delegate, nullptr);
  EXPECT_FALSE(conf->RemoveMyVideoCapturer());
  conf->Release();
}

TEST_F(ConferenceTest, ScreenShareReceiversRendersAndRequests) {
  // Before the join: the requests refuse, the tables fill.
  auto* idle = new SonaviConferenceImpl(m_param);
  Results results;
  EXPECT_FALSE(idle->StartMyScreenShare(nullptr, &results));
  EXPECT_FALSE(idle->StopMyScreenShare(nullptr, &results));
  EXPECT_FALSE(idle->StopMyScreenShare(3, nullptr, &results));
  EXPECT_FALSE(idle->PausePeerScreenShare("a", "sa", nullptr, &results));
  EXPECT_FALSE(idle->ResumePeerScreenShare("a", "sa", nullptr, &results));
  FakeRender early;
  // Renders can be added before there is a conference. Releasing the object must give them back
  // even though it never joined.
  EXPECT_TRUE(idle->AddPeerScreenShareRender("a", "sa", &early));
  idle->Release();
  EXPECT_EQ(early.refs, 1);

  SonaviConferenceImpl* conf = Joined();
  ASSERT_NE(conf, nullptr);
  VideoReceiver first, second;
  sonavi_fake::ClearLogs();
  EXPECT_TRUE(conf->RegisterPeerScreenShareReceiver(&first));
  // There is one place for this receiver, not a list: a second one is refused until the first is
  // removed, and removing from an empty place fails.
  EXPECT_FALSE(conf->RegisterPeerScreenShareReceiver(&second));
  EXPECT_TRUE(conf->DeregisterPeerScreenShareReceiver());
  EXPECT_FALSE(conf->DeregisterPeerScreenShareReceiver());
  EXPECT_TRUE(conf->RegisterPeerScreenShareReceiver(&second));
  // Registering null succeeds but leaves the place empty, so the removal after it fails and is
  // logged.
  EXPECT_TRUE(conf->RegisterMyScreenShareReceiver(nullptr));
  EXPECT_FALSE(conf->DeregisterMyScreenShareReceiver());
  EXPECT_EQ(LogCount(kErr + "DeregisterMyScreenShareReceiver(): m_pMyScreenShareReceiver is nullptr"), 1);
  EXPECT_TRUE(conf->RegisterMyScreenShareReceiver(&first));
  EXPECT_FALSE(conf->RegisterMyScreenShareReceiver(&second));
  EXPECT_EQ(LogCount(kErr + "RegisterMyScreenShareReceiver(): m_pMyScreenShareReceiver is not nullptr"), 1);
  EXPECT_TRUE(conf->DeregisterMyScreenShareReceiver());

  FakeRender render;
  EXPECT_FALSE(conf->AddPeerScreenShareRender("a", "sa", nullptr));
  EXPECT_TRUE(conf->AddPeerScreenShareRender("a", "sa", &render));
  EXPECT_TRUE(conf->AddPeerScreenShareRender("a", "sa", &render));
  std::vector<uint8_t> image(4 * 4 * 3 / 2);
  sonavi_video_param_t share{4, 4, "a", "sa", nullptr, nullptr, 0, image.data(), 7, 1000000};
  const auto join = LastJoin();
  join.scrn_shr_param.rx_handler(join.scrn_shr_param.user_ptr, &share);
  EXPECT_EQ(render.frames.size(), 2u);
  // The frame goes to the receiver registered last and not to the one removed before it, while the
  // render, which was added twice, gets it twice.
  EXPECT_EQ(second.frames.size(), 1u);
  EXPECT_EQ(first.frames.size(), 0u);
  EXPECT_TRUE(conf->RemovePeerScreenShareRender("a", "sa", &render));
  EXPECT_TRUE(conf->RemovePeerScreenShareRender("a", "sa", &render));
  sonavi_fake::ClearLogs();
  EXPECT_FALSE(conf->RemovePeerScreenShareRender("a", "sa", &render));
  // For screen shares a render that is not in the list gives false without an error line, unlike
  // the renders for the peers' video. Only an unknown peer is logged, as the next call shows.
  for (const auto& log : sonavi_fake::Logs()) EXPECT_EQ(log.text.find("[ERROR]"), std::string::npos) << log.text;
  EXPECT_FALSE(conf->RemovePeerScreenShareRender("z", "sz", &render));
  EXPECT_EQ(LogCount(kErr + "RemovePeerScreenShareRender(): User not found. id: z.sz"), 1);
  EXPECT_EQ(render.refs, 1);

  // My screen-share capturer: the same one again keeps it alive.
  FakeCapturer screen(VIDEO_CAPTURER_TYPE_SCREEN);
  EXPECT_TRUE(conf->SetMyScreenShareCapturer(nullptr));
  EXPECT_TRUE(conf->SetMyScreenShareCapturer(&screen));
  // From here the conference holds the only reference, so setting the same capturer again must
  // take the new reference before it gives up the old one.
  screen.Release();
  EXPECT_TRUE(conf->SetMyScreenShareCapturer(&screen));
  EXPECT_EQ(screen.refs, 1);
  EXPECT_EQ(screen.delegate, static_cast<IVideoCaptureDelegate*>(conf));

  // Stop reasons pass unchanged.
  EXPECT_TRUE(conf->StopMyScreenShare(40, nullptr, &results));
  EXPECT_EQ(sonavi_fake::CallRequests().back().function, "sonavi_stop_screen_sharing_with_reason");
  EXPECT_EQ(sonavi_fake::CallRequests().back().value, 40);
  EXPECT_TRUE(conf->StartMyScreenShare(nullptr, &results));
  EXPECT_EQ(sonavi_fake::CallRequests().back().function, "sonavi_start_screen_sharing");
  Settle();
  EXPECT_EQ(results.Get().size(), 2u);
  conf->Release();
  // Releasing the conference disconnects the capturer and gives back the last reference, which
  // takes the count from 1 to 0.
  EXPECT_EQ(screen.refs, 0);
  EXPECT_EQ(screen.delegate, nullptr);
}

}  // namespace
}  // namespace Sonavi
