// The 1:1 call over the recording stand-in of the core: starts and their
// failures, the event dispatch through the event window, the tones by state
// (sox-made fixtures), the media paths, registrations, device switching,
// the gain control and the forwarders.
#include "sonavicallimpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sonavi_core_fake.h"
#include "sonavi_media_fakes.h"
#include "sonavi_session_test_util.h"
#include "sonavi_subgroup_test_util.h"
#include "sonavi_test_pump.h"
#include "sonavicoreeventparam.h"
#include "sonavinetworkhelper.h"
#include "sonaviwavplayer.h"

namespace Sonavi {
namespace {

// Shared by the whole suite: SetUpTestSuite has it filled through its address and
// TearDownTestSuite hands the same address back. Tests compare its id() with the thread on which a
// callback ran.
sonavi_test::AppThread* g_app = nullptr;
// Suite folder, filled in by MakeSessionSuiteFolder from the XXXXXX template. The three tone files
// are written here, and WillPlayChoosesItsSourceByState decodes them again to get its expected
// samples.
std::string g_dir;

using sonavi_test::Logged;

// The order matters. The core is first given time to finish, so that whatever it still reports has
// been posted, and then an empty task goes through the application thread behind those posts. With
// the steps swapped, an event posted late could still be waiting when the test reads its sink.
void Settle() {
  sonavi_fake::WaitIdle();
  g_app->Run([] {});
}

sonavi_test::NoNetwork g_network;

// ---- Devices, capturers, renders and listeners of the application.

using media_fakes::FakeCapturer;
using media_fakes::FakeDevice;
using media_fakes::FakeRender;
using media_fakes::See;
using media_fakes::SeenFrame;

// Records what See() takes from each frame, so a test can inspect it after the callback has
// returned. There is no lock: frames may be read once the delivering thread has been joined.
class Receiver final : public ICallVideoReceiver {
 public:
  void OnVideo(SVideoFrame* f) override {
    frames.push_back(See(f));
    // The hook runs after the frame is recorded. A hook that deregisters this receiver therefore
    // still leaves the current frame counted, which Registrations relies on when it expects a
    // fourth frame.
    if (onVideo) onVideo();
  }
  std::vector<SeenFrame> frames;
  std::function<void()> onVideo;
};

// One recorded callback. What a and b mean depends on the slot: for slot 4 they are by-remote and
// the reason, for slot 11 the peer side and the seconds. Booleans are stored as 0 or 1.
struct SlotCall {
  int slot;
  std::thread::id thread;
  int32_t state;
  int64_t a = 0, b = 0;
  std::string text;
};

// Sink that turns every callback into a SlotCall, numbered 0 to 16 in the order of the methods
// below. The vector has no lock, because the callbacks arrive on the application thread and the
// tests read it only after Settle().
class Events final : public ICallEvent {
 public:
  void OnConnected(SonaviCall* c, const SCallConnectedParam* p) override {
    Add(c, 0, p->eMediaType, p->bVideoHWCodec, std::string(p->sPeerInitData.data));
  }
  void OnWaitAnswer(SonaviCall* c) override { Add(c, 1); }
  void OnVerified(SonaviCall* c, const SCallInitData* p) override {
    Add(c, 2, p->bPreperation, 0, std::string(p->data));
  }
  void OnPreparationFinished(SonaviCall* c) override { Add(c, 3); }
  void OnDisconnected(SonaviCall* c, const SCallDisconnectedParam* p) override {
    // The release text may be null, as it is in an event that was only zero-initialised. Building
    // a std::string from null is undefined, so null is recorded as an empty text.
    Add(c, 4, p->bByRemote, p->eReason, p->szReleaseText ? p->szReleaseText : "");
  }
  void OnPeerVideoUpdated(SonaviCall* c, const SCallPeerVideoUpdateParam* p) override {
    // Both ids are joined with an @ so that one comparison covers them: user "peer" and service
    // "ps" are recorded as "peer@ps".
    Add(c, 5, p->bVideoPaused, p->eVideoPauseReason, std::string(p->szPeerUserId) + "@" + p->szPeerServiceId);
  }
  void OnShortDataReceived(SonaviCall* c, const SCallShortDataParam* p) override {
    // The payload is copied by its size and needs no terminator. Type "t" with the three bytes of
    // "abc" is recorded as "t:abc".
    Add(c, 6, static_cast<int64_t>(p->nSize), 0,
        std::string(p->szType) + ":" + std::string(static_cast<const char*>(p->pData), p->nSize));
  }
  void OnVideoEnabledByPeer(SonaviCall* c, bool b) override { Add(c, 7, b); }
  void OnVideoDisabledByPeer(SonaviCall* c, int32_t r) override { Add(c, 8, r); }
  void OnPeerHold(SonaviCall* c, const char* r) override { Add(c, 9, 0, 0, r ? r : ""); }
  void OnPeerUnhold(SonaviCall* c) override { Add(c, 10); }
  void OnNetworkUnavailable(SonaviCall* c, bool p, uint32_t s) override { Add(c, 11, p, s); }
  void OnNetworkReavailable(SonaviCall* c, bool p) override { Add(c, 12, p); }
  void OnPeerMicStatusChanged(SonaviCall* c, bool m) override { Add(c, 13, m); }
  void OnAudioSendMuteRequested(SonaviCall* c, bool m) override { Add(c, 14, m); }
  void OnPeerScreenShareStarted(SonaviCall* c) override { Add(c, 15); }
  void OnPeerScreenShareStopped(SonaviCall* c, bool h, int32_t r) override { Add(c, 16, h, r); }

  std::vector<SlotCall> calls;

 private:
  // Reads the call state while the callback is still running, so a test can tell that the call had
  // already moved to its new state before it told the sink. Reading it after Settle() would show
  // just the final state.
  void Add(SonaviCall* c, int slot, int64_t a = 0, int64_t b = 0, const std::string& text = "") {
    calls.push_back(SlotCall{slot, std::this_thread::get_id(), c->GetCallState(), a, b, text});
  }
};

using sonavi_test::Results;
using sonavi_test::Sox;

// ---- Fixture.

class CallTest : public ::testing::Test {
 protected:
  // The folder must exist before the tones are written into it, and the manager starts last. The
  // tones use different frequencies, 440, 480 and 600 Hz, so that comparing one block of samples
  // tells which file was played.
  static void SetUpTestSuite() {
    ASSERT_TRUE(sonavi_test::MakeSessionSuiteFolder("/tmp/sonavicall_XXXXXX", &g_dir));
    // One second of 16 kHz mono is 16000 samples, or 100 blocks of the 160 samples the tests ask
    // for. The rate matches the frames passed to WillPlay.
    ASSERT_EQ(Sox("-n -r 16000 -b 16 -c 1 " + g_dir + "/ring.wav synth 1 sine 440"), 0);
    ASSERT_EQ(Sox("-n -r 16000 -b 16 -c 1 " + g_dir + "/ringback.wav synth 1 sine 480"), 0);
    ASSERT_EQ(Sox("-n -r 16000 -b 16 -c 1 " + g_dir + "/hold.wav synth 1 sine 600"), 0);
    ASSERT_TRUE(sonavi_test::StartSessionSuiteManager(&g_network, &g_app));
  }
  static void TearDownTestSuite() { sonavi_test::StopSessionSuite(&g_app, g_dir); }
  // Clears what the previous test recorded or made fail in the core, then sets the server URL
  // again, since without one a start fails with reason 1000. The parameters are built afresh, so
  // changes made by a test do not leak into the next.
  void SetUp() override {
    sonavi_fake::Reset();
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(sonavi_test::kSessionServerUrl));
    m_param = CallInitParam::CreateWithAPIKey("api-key");
    m_param->SetUserId("me");
    m_param->SetUserServiceId("svc");
    m_param->SetPeerUserId("peer");
    m_param->SetPeerServiceId("peer-svc");
    m_param->SetRingTonePath((g_dir + "/ring.wav").c_str());
    m_param->SetRingBackTonePath((g_dir + "/ringback.wav").c_str());
    m_param->SetHoldTonePath((g_dir + "/hold.wav").c_str());
  }
  void TearDown() override {
    // m_param is still null if the URL assertion in SetUp returned early, hence the check. The
    // Settle() afterwards lets late events drain before the next test resets the core.
    if (m_param != nullptr) m_param->Release();
    Settle();
  }

  // A made call (the parameters' devices and capturer), or null.
  SonaviCallImpl* Made() {
    // The caller owns the one reference and has to release it. When the start fails, that
    // reference is dropped here, so callers need to check for null and nothing else.
    auto* call = new SonaviCallImpl(m_param);
    if (!call->MakeCall().bSuccess) {
      call->Release();
      return nullptr;
    }
    return call;
  }
  // Copies the newest start record, or gives an empty one if no call was started. With two calls
  // alive, the handlers and user pointers are those of the call started last.
  static sonavi_fake::CallStartRecord Start() {
    auto starts = sonavi_fake::CallStarts();
    return starts.empty() ? sonavi_fake::CallStartRecord{} : starts.back();
  }
  // One core event through the core's callback on a thread of its own, as
  // the core delivers it.
  static void Fire(sonavi_event_t* e) {
    // Needs a started call that is still alive, because start.arg is the call object itself. The
    // join means that answers the handler writes into e, such as keep_video_paused, can be read as
    // soon as Fire returns. Sink callbacks come later, so those need Settle().
    const auto start = Start();
    std::thread([&] { start.handler(start.arg, e); }).join();
  }
  // Goes around the core callback and the event window: HandleCallEvent runs on the test's own
  // thread, so the new state is in place on return and no Settle() is needed. The release gives up
  // the reference from Create.
  static void Dispatch(SonaviCallImpl* call, const sonavi_event_t& e) {
    CoreEventParam* p = CoreEventParam::Create(&e);
    call->HandleCallEvent(p);
    p->Release();
  }
  // Moves a call by a bare event. The types used in the tests are 0 for wait answer, 1 for
  // verified, 2 for connected and 16 for disconnected. byRemote has a meaning for the last one
  // alone; a remote end arms the end tone.
  static void State(SonaviCallImpl* call, int32_t type, bool byRemote = false) {
    sonavi_event_t e{};
    e.type = type;
    e.disconnected.by_remote = byRemote ? 1 : 0;
    // by_remote was written whatever the type. Clearing the connected payload afterwards keeps
    // that flag from being read as connected data, should the two payloads share storage.
    if (type != SONAVI_EVENT_TYPE_DISCONNECTED) memset(&e.call_connected, 0, sizeof(e.call_connected));
    Dispatch(call, e);
  }

  CallInitParam* m_param = nullptr;
};

// ---- Lifecycle and event dispatch.

TEST_F(CallTest, EventsReachTheSinkOnTheApplicationThread) {
  Events sink;
  m_param->SetCallEvent(&sink);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->GetCallState(), CALL_STATE_NONE);

  // The same event variable is refilled after each Fire, while the matching callback may not have
  // run yet. The sink can see "peer-init" only if the call copied the payload before its core
  // callback returned.
  sonavi_event_t e{};
  e.type = SONAVI_EVENT_TYPE_CALL_WAITANSWER;
  Fire(&e);
  e = sonavi_event_t{};
  e.type = SONAVI_EVENT_TYPE_CALL_CONNECTED;
  e.call_connected.media_type = 3;
  e.call_connected.video_hw_codec = 1;
  strcpy(e.call_connected.peer_init_data, "peer-init");
  Fire(&e);
  e = sonavi_event_t{};
  e.type = SONAVI_EVENT_TYPE_DISCONNECTED;
  e.disconnected.by_remote = 1;
  e.disconnected.reason = 1001;
  e.disconnected.release_text = "bye";
  Fire(&e);
  Settle();

  ASSERT_EQ(sink.calls.size(), 3u);
  const int slots[] = {1, 0, 4};
  // States as seen inside the callbacks: wait answer gives 2, connected 4 and disconnected 5. A
  // call that told its sink first and changed state afterwards would show the previous value here.
  const int32_t states[] = {2, 4, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sink.calls[i].slot, slots[i]);
    EXPECT_EQ(sink.calls[i].state, states[i]);
    EXPECT_EQ(sink.calls[i].thread, g_app->id());
  }
  EXPECT_EQ(sink.calls[1].a, 3);
  EXPECT_EQ(sink.calls[1].b, 1);
  EXPECT_EQ(sink.calls[1].text, "peer-init");
  EXPECT_EQ(sink.calls[2].a, 1);
  EXPECT_EQ(sink.calls[2].b, 1001);
  EXPECT_EQ(sink.calls[2].text, "bye");
  EXPECT_TRUE(Logged("[INFO] Sonavi::SonaviCallImpl::HandleCallEvent(): SONAVI_EVENT_TYPE_CALL_CONNECTED"));

  // Events that reach no slot.
  sink.calls.clear();
  // These types must neither crash nor invoke the sink, even though the call is already
  // disconnected. Types 30 and 31 turn up again in the shared contents test, where they reach no
  // listener either.
  for (int32_t type : {4, 9, 10, 11, 12, 13, 14, 15, 18, 30, 31}) {
    e = sonavi_event_t{};
    e.type = type;
    Fire(&e);
  }
  Settle();
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::HandleCallEvent(): Undefined sonavi event"));
  call->HandleCallEvent(nullptr);
  EXPECT_TRUE(Logged("[WARN] Sonavi::SonaviCallImpl::HandleCallEvent(): Event param was nullptr"));

  EXPECT_TRUE(call->EndCall(NORMAL));  // no end tone wait on release
  call->Release();
}

// Each row fills one event and names the slot, the two numbers and the text expected from it. The
// events are fired back to back and settled once, so matching them by index also checks that their
// order is kept.
TEST_F(CallTest, EventPayloadsReachTheirSlots) {
  Events sink;
  m_param->SetCallEvent(&sink);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  const char data[] = "abc";
  struct Row {
    int32_t type;
    // A plain function pointer is enough because the fill lambdas capture nothing. They write
    // straight into the zeroed event, so fields a row does not mention stay 0 or null.
    void (*fill)(sonavi_event_t*);
    int slot;
    int64_t a, b;
    std::string text;
  };
  const Row rows[] = {
      {1,
       [](sonavi_event_t* e) {
         e->call_verified.peer_resp_prep = 1;
         strcpy(e->call_verified.init_data, "caller");
       },
       2, 1, 0, "caller"},
      {3, [](sonavi_event_t*) {}, 3, 0, 0, ""},
      {6, [](sonavi_event_t* e) { e->call_video_disabled_by_peer.reason = 202; }, 8, 202, 0, ""},
      {7,
       [](sonavi_event_t* e) {
         e->call_net_unavailable.peer_side = 1;
         e->call_net_unavailable.release_after_sec = 30;
       },
       11, 1, 30, ""},
      {8, [](sonavi_event_t* e) { e->call_net_reavailable.peer_side = 1; }, 12, 1, 0, ""},
      {17,
       [](sonavi_event_t* e) {
         e->peer_updated.user_id = "peer";
         e->peer_updated.service_id = "ps";
         e->peer_updated.video_paused = 1;
         e->peer_updated.pause_reason = 4;
       },
       5, 1, 4, "peer@ps"},
      {20, [](sonavi_event_t* e) { e->recv_peer_mic_status.muted = 1; }, 13, 1, 0, ""},
      {21, [](sonavi_event_t* e) { e->recv_audio_send_mute_req.mute = 1; }, 14, 1, 0, ""},
      {22,
       [](sonavi_event_t* e) {
         e->recv_peer_hold.pause_rx = 1;
         e->recv_peer_hold.reason = "lunch";
       },
       9, 0, 0, "lunch"},
      {23, [](sonavi_event_t*) {}, 10, 0, 0, ""},
      {24, [](sonavi_event_t*) {}, 15, 0, 0, ""},
      {25,
       [](sonavi_event_t* e) {
         e->peer_stopped_screen_sharing.has_reason = 1;
         e->peer_stopped_screen_sharing.reason = 7;
       },
       16, 1, 7, ""},
  };
  FakeRender render;
  // The render is here for its reset counter. Of the 13 events fired below, just the peer update
  // with video_paused set may reset it, which is why the count at the end has to be exactly 1.
  call->AddPeerRender(&render);
  for (const Row& row : rows) {
    sonavi_event_t e{};
    e.type = row.type;
    row.fill(&e);
    Fire(&e);
  }
  // Short data stays outside the table because its payload points to the local array, which a
  // lambda without captures could not use. A length of 3 leaves out the terminator.
  sonavi_event_t e{};
  e.type = SONAVI_EVENT_TYPE_RECV_SHORT_DATA;
  e.recv_short_data.user_id = "peer";
  e.recv_short_data.service_id = "ps";
  e.recv_short_data.type = "t";
  e.recv_short_data.data = data;
  e.recv_short_data.len = 3;
  Fire(&e);
  Settle();
  // One callback per row and one for the short data. This is an assertion that stops the test,
  // since the loop below indexes the recorded calls by row.
  ASSERT_EQ(sink.calls.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].type);
    EXPECT_EQ(sink.calls[i].slot, rows[i].slot);
    EXPECT_EQ(sink.calls[i].a, rows[i].a);
    EXPECT_EQ(sink.calls[i].b, rows[i].b);
    EXPECT_EQ(sink.calls[i].text, rows[i].text);
  }
  EXPECT_EQ(sink.calls.back().slot, 6);
  EXPECT_EQ(sink.calls.back().text, "t:abc");
  EXPECT_EQ(render.resets, 1);  // the paused peer's first frame is announced again
  call->Release();
  EXPECT_EQ(render.refs, 1);
}

TEST_F(CallTest, WithoutASinkTheStateStillMovesAndTheEndToneIsArmed) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  State(call, SONAVI_EVENT_TYPE_DISCONNECTED, true);
  EXPECT_EQ(call->GetCallState(), CALL_STATE_DISCONNECTED);
  float samples[160];
  // 7.0 lies far outside the usual sample range of -1 to 1. A sample that still holds it shows
  // that WillPlay did not write to the buffer.
  std::fill(std::begin(samples), std::end(samples), 7.0f);
  SAudioFrame frame{16000, 160, 0, samples, sizeof(samples)};
  EXPECT_TRUE(call->WillPlay(&frame));
  EXPECT_NE(samples[10], 7.0f);  // the end tone played
  // Ending locally with NORMAL drops the tone that the remote release had armed. The next WillPlay
  // still returns true but leaves the 7.0 marker alone, and the release below has no tone to wait
  // for.
  EXPECT_TRUE(call->EndCall(NORMAL));
  std::fill(std::begin(samples), std::end(samples), 7.0f);
  EXPECT_TRUE(call->WillPlay(&frame));
  EXPECT_EQ(samples[10], 7.0f);
  call->Release();
}

// ---- Starts.

TEST_F(CallTest, StartFailuresGiveTheirReasonAndHoldNothing) {
  // Every row breaks one thing and leaves the others working, so the reason can come from that
  // step alone. Reason 1000 stands for both a missing URL and a core object that cannot be
  // created, while a code from the core, here 4321, is passed on unchanged. The verify rows have
  // no capturer case because VerifyCall starts no camera.
  struct Row {
    const char* name;
    bool verify;
    uint32_t reason;
  };
  const Row rows[] = {
      {"no server url", false, 1000}, {"input device", false, 1001}, {"output device", false, 1002},
      {"capturer", false, 1003},      {"core object", false, 1000},  {"core code", false, 4321},
      {"no server url", true, 1000},  {"input device", true, 1001},  {"output device", true, 1002},
      {"core object", true, 1000},    {"core code", true, 4321},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.verify ? " (verify)" : " (make)"));
    // Removes the failures injected by the previous row. Without this, the core object failure
    // would carry over and hide the reason the next row wants to see.
    sonavi_fake::Reset();
    FakeDevice input(1), output(2);
    FakeCapturer camera;
    m_param->SetAudioInputDevice(&input);
    m_param->SetAudioOutputDevice(&output);
    m_param->SetMyVideoCapturer(&camera);
    m_param->SetIsVideoCall(true);
    const std::string name = row.name;
    if (name == "no server url") {
      // The URL lives in the manager and outlasts the row, so the other branch sets it again for
      // later rows, and the line after the loop does so for later tests.
      ForgetServerUrl();
    } else {
      SonaviManager::GetInstance()->UpdateServerUrl("https://127.0.0.1:9");
    }
    input.failStart = name == "input device";
    output.failStart = name == "output device";
    camera.failStart = name == "capturer";
    sonavi_fake::SetFail("sonavi_call_create", name == "core object");
    if (name == "core code") {
      // Both entry points get the code, so the same setup serves the make row and the verify row.
      // Each of them uses just one of the two.
      sonavi_fake::SetStartCode("sonavi_call_make_with_api_key", 4321);
      sonavi_fake::SetStartCode("sonavi_call_verify", 4321);
    }
    auto* call = new SonaviCallImpl(m_param);
    const SStartResult result = row.verify ? call->VerifyCall() : call->MakeCall();
    EXPECT_FALSE(result.bSuccess);
    EXPECT_EQ(result.eFailReason, row.reason);
    // Checked before the call is released: a failed start has to undo its own steps, including
    // devices that had already started, and must not leave that to the destructor.
    EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
    EXPECT_FALSE(input.HasDelegate());
    EXPECT_FALSE(output.HasDelegate());
    EXPECT_EQ(input.sink, nullptr);
    EXPECT_EQ(camera.delegate, nullptr);
    EXPECT_EQ(input.refs, 1);  // the parameters hold no reference
    EXPECT_EQ(camera.refs, 1);
    call->Release();
    // The parameters keep bare pointers to objects that live for one pass of the loop. They are
    // cleared before those objects go out of scope, and the counts below show that clearing
    // releases nothing either.
    m_param->SetAudioInputDevice(nullptr);
    m_param->SetAudioOutputDevice(nullptr);
    m_param->SetMyVideoCapturer(nullptr);
    EXPECT_EQ(input.refs, 1);
    EXPECT_EQ(camera.refs, 1);
  }
  SonaviManager::GetInstance()->UpdateServerUrl("https://127.0.0.1:9");
}

TEST_F(CallTest, TheCoreReceivesTheCallParameters) {
  // Access-token mode uses the token entry.
  CallInitParam* token = CallInitParam::CreateWithAccessToken("tok-123", 7);
  token->SetPeerUserId("peer");
  // A call built from an access token goes through sonavi_call_make with the token as its key,
  // while the API key parameters of the fixture lead to sonavi_call_make_with_api_key.
  auto* call = new SonaviCallImpl(token);
  ASSERT_TRUE(call->MakeCall().bSuccess);
  auto start = Start();
  EXPECT_EQ(start.function, "sonavi_call_make");
  EXPECT_EQ(start.key, "tok-123");
  call->Release();
  token->Release();

  SCallInitData init{true, "hello"};
  m_param->SetCallInitData(&init);
  m_param->SetStid("stid-1");
  m_param->SetSendVideoCapability(SVideoCapability{2, 3, true});
  m_param->SetRecvVideoCapability(SVideoCapability{1, 2, false});
  m_param->SetCommParam(SCommParam{800, 900, 7, 8});
  call = Made();
  ASSERT_NE(call, nullptr);
  start = Start();
  EXPECT_EQ(start.function, "sonavi_call_make_with_api_key");
  EXPECT_EQ(start.key, "api-key");
  EXPECT_EQ(start.my_id, "me");
  EXPECT_EQ(start.peer_id, "peer");
  EXPECT_EQ(start.peer_service_id, "peer-svc");
  EXPECT_TRUE(start.peer_country_code_null);
  EXPECT_EQ(start.user_call_data, "stid-1");
  // The init data starts with one byte for the flag, followed by the text: true and "hello" become
  // 01 and five letters, six bytes in all. The hex escape ends after 01 because h is no hex digit;
  // a text beginning with a to f would be swallowed by it.
  EXPECT_EQ(start.init_data.substr(0, 6), std::string("\x01hello", 6));
  EXPECT_EQ(start.vid_tx_cap.resolution, 2u);
  EXPECT_EQ(start.vid_tx_cap.fps, 3u);
  EXPECT_EQ(start.vid_rx_cap.resolution, 1u);
  // The screen share capability does not follow the two capabilities set above: it is 4, 1 and 1
  // although the receive side asked for 1 and 2. The verify path below sends the same resolution.
  EXPECT_EQ(start.scr_rx_cap.resolution, 4u);
  EXPECT_EQ(start.scr_rx_cap.fps, 1u);
  EXPECT_EQ(start.scr_rx_cap.hw_codec, 1u);
  // The four numbers of SCommParam land in different fields: 800 and 900 are the send and receive
  // bandwidth, 7 and 8 the audio and video limits without a source. Four distinct values expose a
  // swap.
  EXPECT_EQ(start.comm.aud_tx_no_src_sec, 7);
  EXPECT_EQ(start.comm.vid_tx_no_src_sec, 8);
  EXPECT_EQ(start.comm.max_tx_link_bw_kbps, 800u);
  EXPECT_EQ(start.comm.max_rx_link_bw_kbps, 900u);
  EXPECT_TRUE(start.fs_list_null);
  // The user pointer given to the core is the call itself. Fire depends on this when it passes
  // start.arg back to the handler.
  EXPECT_EQ(start.arg, call);
  EXPECT_EQ(sonavi_fake::LastNetworkType(), 5);
  call->Release();

  m_param->SetCcParam("b64-param");
  call = new SonaviCallImpl(m_param);
  ASSERT_TRUE(call->VerifyCall().bSuccess);
  start = Start();
  EXPECT_EQ(start.function, "sonavi_call_verify");
  EXPECT_EQ(start.b64_call_param, "b64-param");
  EXPECT_EQ(start.scr_rx_cap.resolution, 4u);
  call->Release();
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

TEST_F(CallTest, AcceptCall) {
  FakeCapturer camera;
  camera.failStart = true;
  m_param->SetMyVideoCapturer(&camera);
  m_param->SetIsVideoCall(true);
  auto* call = new SonaviCallImpl(m_param);
  ASSERT_TRUE(call->VerifyCall().bSuccess);  // verify starts no camera
  // Missing init data is refused before the core is asked, so the request list stays empty and the
  // call can still be accepted afterwards.
  SStartResult r = call->AcceptCall(3, nullptr);
  EXPECT_FALSE(r.bSuccess);
  EXPECT_EQ(r.eFailReason, 1000u);
  EXPECT_TRUE(sonavi_fake::CallRequests().empty());

  SCallInitData mine{false, "mine"};
  r = call->AcceptCall(3, &mine);
  EXPECT_FALSE(r.bSuccess);
  EXPECT_EQ(r.eFailReason, 1003u);
  // The accept goes to the core before the camera is started. When the camera then fails, the
  // accept cannot be taken back, so the call is ended with 1103 while the caller gets 1003.
  const auto requests = sonavi_fake::CallRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].function, "sonavi_call_accept");
  EXPECT_EQ(requests[0].value, 3);
  // Skips the leading flag byte of the init data and compares the text behind it.
  EXPECT_EQ(requests[0].text.substr(1, 4), "mine");
  EXPECT_EQ(requests[1].function, "sonavi_call_end");
  EXPECT_EQ(requests[1].value, 1103);
  EXPECT_EQ(camera.refs, 1);  // the call dropped it
  EXPECT_EQ(camera.delegate, nullptr);

  camera.failStart = false;
  // The failed accept dropped its capturer, so the camera has to be added again before the second
  // attempt can start it.
  EXPECT_TRUE(call->AddMyVideoCapturer(&camera));
  EXPECT_TRUE(call->AcceptCall(1, &mine).bSuccess);
  call->Release();
  Settle();  // the DISCONNECTED of the end above still held the object
  m_param->SetMyVideoCapturer(nullptr);
  EXPECT_EQ(camera.refs, 1);
}

// The answer to this event is written into the event itself during the core's callback, so it is
// checked right after Fire. The sink hears of it later, with the opposite value: keep_video_paused
// 1 arrives as false, 0 as true.
TEST_F(CallTest, VideoEnabledByPeer) {
  Events sink;
  m_param->SetCallEvent(&sink);
  FakeCapturer camera;
  m_param->SetMyVideoCapturer(&camera);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);

  // Changed after the call was made, and still effective: the call looks up the response in its
  // parameters when the event arrives instead of keeping the value from its start.
  m_param->SetResponseOnVideoEnable(RESPONSE_KEEP_VIDEO_PAUSED);
  sonavi_event_t e{};
  e.type = SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER;
  Fire(&e);
  EXPECT_EQ(e.keep_video_paused, 1);

  m_param->SetResponseOnVideoEnable(RESPONSE_ENABLE_MY_VIDEO);
  // The application asks for video but the camera does not start. The answer falls back to keeping
  // the video paused, and the call lets go of the camera.
  camera.failStart = true;
  e = sonavi_event_t{};
  e.type = SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER;
  Fire(&e);
  EXPECT_EQ(e.keep_video_paused, 1);
  EXPECT_EQ(camera.refs, 1);  // released by the call
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::FillSetTypeParam(): Enable video open device failed"));
  // The parameters made no video call, yet the call is one now: accepting
  // starts the camera, and a failing one ends the call.
  EXPECT_TRUE(call->AddMyVideoCapturer(&camera));
  SCallInitData mine{};
  EXPECT_EQ(call->AcceptCall(0, &mine).eFailReason, 1003u);
  EXPECT_EQ(camera.refs, 1);

  FakeCapturer working;
  EXPECT_TRUE(call->AddMyVideoCapturer(&working));
  e = sonavi_event_t{};
  e.type = SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER;
  Fire(&e);
  EXPECT_EQ(e.keep_video_paused, 0);
  EXPECT_TRUE(working.running);
  Settle();
  // The end of the failed accept comes back from the core as DISCONNECTED.
  ASSERT_EQ(sink.calls.size(), 4u);
  EXPECT_EQ(sink.calls[0].a, 0);
  EXPECT_EQ(sink.calls[1].a, 0);
  EXPECT_EQ(sink.calls[2].slot, 4);
  EXPECT_EQ(sink.calls[2].b, 1103);
  EXPECT_EQ(sink.calls[3].slot, 7);
  EXPECT_EQ(sink.calls[3].a, 1);

  call->Release();
  m_param->SetMyVideoCapturer(nullptr);
  EXPECT_EQ(working.refs, 1);
  EXPECT_EQ(camera.refs, 1);
}

// One object listens to both interfaces, so seen holds a single sequence across shared contents
// and data sessions. The exclusive and room callbacks note just their kind, since the plain ones
// already check the arguments.
class ShareListener final : public IContentShareEvent, public IDataSessionEvent {
 public:
  void OnPeerSetSharedContents(ContentShareInterface*, const char* u, const char*, int32_t age, const void* d,
                               uint32_t n) override {
    seen.push_back("set " + std::string(u) + " " + std::to_string(age) + " " +
                   std::string(static_cast<const char*>(d), n));
  }
  void OnPeerUnsetSharedContents(ContentShareInterface*, const char* u, const char*) override {
    seen.push_back("unset " + std::string(u));
  }
  void OnPeerSetExclusivelySharedContents(ContentShareInterface*, const char*, const char*, int32_t, const void*,
                                          uint32_t) override {
    seen.push_back("set exclusive");
  }
  void OnPeerUnsetExclusivelySharedContents(ContentShareInterface*, const char*, const char*) override {
    seen.push_back("unset exclusive");
  }
  void OnPeerSetRoomSharedContents(ContentShareInterface*, const char*, const char*, int32_t, const void*,
                                   uint32_t) override {
    seen.push_back("set room");
  }
  void OnPeerUnsetRoomSharedContents(ContentShareInterface*, const char*, const char*) override {
    seen.push_back("unset room");
  }
  void OnDataSessionIncoming(DataSessionInterface*, int nStreamId, int nType) override {
    seen.push_back("incoming " + std::to_string(nStreamId) + " " + std::to_string(nType));
  }
  std::vector<std::string> seen;
};

TEST_F(CallTest, SharedContentsAndDataSessionEventsReachTheirObjects) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  ShareListener listener;
  ContentShareInterface* share = nullptr;
  DataSessionInterface* session = nullptr;
  ASSERT_TRUE(call->GetContentShareInterface(&share));
  ASSERT_TRUE(call->GetDataSessionInterface(&session));
  EXPECT_TRUE(share->SetContentShareEvent(&listener));
  EXPECT_TRUE(session->SetDataSessionEvent(&listener));
  const char data[] = "xyz";
  // Types 26 to 31 come in pairs, an even one that sets and the odd one after it that unsets, so
  // only even types carry data. 32 is the incoming data session. Seven events give five entries
  // because 30 and 31 reach no listener.
  for (int32_t type : {26, 27, 28, 29, 30, 31, 32}) {
    sonavi_event_t e{};
    e.type = type;
    if (type == 32) {
      e.data_sess_incoming.stream_id = 150;
      e.data_sess_incoming.type = 2;
    } else {
      e.set_shared_contents.user_id = "peer";
      e.set_shared_contents.service_id = "ps";
      if (type % 2 == 0) {
        e.set_shared_contents.age_ms = 40;
        e.set_shared_contents.data = data;
        e.set_shared_contents.len = 3;
      }
    }
    Fire(&e);
  }
  Settle();
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"set peer 40 xyz", "unset peer", "set exclusive",
                                                     "unset exclusive", "incoming 150 2"}));
  // The listener lives on the stack, so it is taken out of both objects before they are released.
  // Each interface obtained above holds a reference of its own, separate from the call's.
  EXPECT_TRUE(share->RemoveContentShareEvent());
  EXPECT_TRUE(session->RemoveDataSessionEvent());
  share->Release();
  session->Release();
  call->Release();
}

// ---- Tones and audio.

TEST_F(CallTest, WillPlayChoosesItsSourceByState) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  // Decodes the first 160 samples of a file with a fresh player, giving what a tone must sound
  // like when it starts from its beginning. The size of 640 is 160 floats of 4 bytes.
  auto reference = [](const std::string& path) {
    std::vector<float> v(160);
    WavPlayer* p = WavPlayer::Create(path.c_str());
    SAudioFrame f{16000, 160, 0, v.data(), 640};
    p->GetAudioData(&f);
    p->Release();
    return v;
  };
  const std::vector<float> untouched(160, 7.0f);
  // With no other setting, the fake core answers an audio pull with samples of 0.25. A block full
  // of that value must have come from the core and not from a tone file.
  const std::vector<float> pulled(160, 0.25f);
  struct Row {
    const char* name;
    std::vector<int32_t> events;  // state events before the block
    bool peerHold;
    std::vector<float> expected;
    bool result;
  };
  // The result and the samples are separate facts. Before any event WillPlay returns false; after
  // a local disconnect it returns true and yet writes nothing. Peer hold replaces the core's audio
  // with the hold tone although the call is still connected.
  const Row rows[] = {
      {"none", {}, false, untouched, false},
      {"wait answer", {0}, false, reference(g_dir + "/ringback.wav"), true},
      {"verified", {1}, false, reference(g_dir + "/ring.wav"), true},
      {"connected", {2}, false, pulled, true},
      {"peer hold", {2}, true, reference(g_dir + "/hold.wav"), true},
      {"disconnected locally", {16}, false, untouched, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new call for each row, so the state starts at none and the tone at its first sample, which
    // is what the reference block holds.
    auto* c = new SonaviCallImpl(m_param);
    ASSERT_TRUE(c->MakeCall().bSuccess);
    for (int32_t type : row.events) State(c, type);
    if (row.peerHold) {
      sonavi_event_t e{};
      e.type = SONAVI_EVENT_TYPE_RECV_PEER_HOLD;
      e.recv_peer_hold.pause_rx = 1;
      Dispatch(c, e);
    }
    std::vector<float> block(160, 7.0f);
    SAudioFrame frame{16000, 160, 0, block.data(), 640};
    const uint64_t pulls = sonavi_fake::Media().audio_gets;
    EXPECT_EQ(c->WillPlay(&frame), row.result);
    EXPECT_EQ(block, row.expected);
    // Counts the pulls of this block alone, by difference. Tones must not pull from the core, not
    // even the hold tone that plays during a connected call.
    EXPECT_EQ(sonavi_fake::Media().audio_gets - pulls, std::string(row.name) == "connected" ? 1u : 0u);
    c->Release();
  }

  // A failed pull leaves the count at 0; the peer level follows the pull.
  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
  std::vector<float> block(160);
  SAudioFrame frame{16000, 160, 0, block.data(), 640};
  sonavi_fake::SetAudioReceive(true, 0.5f, -47);
  EXPECT_TRUE(call->WillPlay(&frame));
  EXPECT_EQ(frame.unFrameCount, 160u);
  EXPECT_EQ(call->GetPeerAudioLevel(), 13);
  // The failed pull reports its lack of data through the frame count, which drops from 160 to 0,
  // while WillPlay still returns true. The return value alone does not tell that samples are
  // there.
  sonavi_fake::SetAudioReceive(false, 0.5f, -47);
  EXPECT_TRUE(call->WillPlay(&frame));
  EXPECT_EQ(frame.unFrameCount, 0u);
  call->Release();

  // The end tone plays once after a remote release: 0.3 s in 160-sample
  // blocks, then the frame stays untouched.
  call = Made();
  ASSERT_NE(call, nullptr);
  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
  State(call, SONAVI_EVENT_TYPE_DISCONNECTED, true);
  int played = 0;
  // 0.3 s at 16 kHz is 4800 samples, or 30 blocks of 160; one more is allowed for a partly filled
  // last block. The first block that keeps its 7.0 marker ends the loop, and the bound of 100
  // stops a tone that would repeat.
  for (int i = 0; i < 100; ++i) {
    std::vector<float> b(160, 7.0f);
    SAudioFrame f{16000, 160, 0, b.data(), 640};
    EXPECT_TRUE(call->WillPlay(&f));
    if (b == untouched) break;
    ++played;
  }
  EXPECT_GE(played, 30);
  EXPECT_LE(played, 31);
  call->Release();  // the tone has played through: no wait
}

// Three releases of a call whose end tone is armed: with somebody playing it, with nobody playing
// it, and after a local end that cancels it. The limits are wide because thread scheduling adds to
// the measured times.
TEST_F(CallTest, ReleasingWaitsForTheEndTone) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };
  {
    // A render thread plays the 300 ms tone; the release waits for it.
    FakeDevice speaker(2);
    m_param->SetAudioOutputDevice(&speaker);
    SonaviCallImpl* call = Made();
    ASSERT_NE(call, nullptr);
    State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
    State(call, SONAVI_EVENT_TYPE_DISCONNECTED, true);
    const auto t0 = Clock::now();
    // The pump plays the output device from a thread of its own, so the tone advances while this
    // thread is blocked inside Release(). The clock starts before it, so the whole tone falls into
    // the measured time.
    speaker.StartPump();
    call->Release();
    const auto elapsed = ms(t0);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 1500);
    speaker.StopPump();
    m_param->SetAudioOutputDevice(nullptr);
  }
  {
    // Nothing plays: the wait ends after about 2000 ms.
    SonaviCallImpl* call = Made();
    ASSERT_NE(call, nullptr);
    // No output device was given, so nobody asks for blocks and the tone can never finish. Release
    // must give up on its own, or it would block forever.
    State(call, SONAVI_EVENT_TYPE_DISCONNECTED, true);
    const auto t0 = Clock::now();
    call->Release();
    const auto elapsed = ms(t0);
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 3000);
  }
  {
    // A normal local end does not wait.
    SonaviCallImpl* call = Made();
    ASSERT_NE(call, nullptr);
    State(call, SONAVI_EVENT_TYPE_DISCONNECTED, true);
    EXPECT_TRUE(call->EndCall(NORMAL));
    const auto t0 = Clock::now();
    call->Release();
    EXPECT_LT(ms(t0), 500);
  }
}

// Before the connection a captured block is refused: no put reaches the core and the own level
// stays 0. Once connected, the same block is handed over and the core's send level of -47 is
// reported as 13.
TEST_F(CallTest, DidCaptureReachesTheCoreOnlyWhenConnected) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  float samples[160] = {};
  SAudioFrame frame{16000, 160, 0, samples, sizeof(samples)};
  sonavi_fake::SetAudioSendLevel(-47);
  EXPECT_FALSE(call->DidCapture(&frame));
  EXPECT_EQ(sonavi_fake::Media().audio_puts, 0u);
  EXPECT_EQ(call->GetMyAudioLevel(), 0);
  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
  EXPECT_TRUE(call->DidCapture(&frame));
  EXPECT_EQ(sonavi_fake::Media().audio_puts, 1u);
  EXPECT_EQ(call->GetMyAudioLevel(), 13);
  call->Release();
}

// ---- Video.

// The peer's video and screen share, each with a render and a receiver of
// the call.
struct PeerOutlets {
  // Registers its own members with the call, which is possible because they are constructed before
  // this body runs. The call keeps their addresses, so the call must stop delivering before this
  // object goes away.
  explicit PeerOutlets(SonaviCallImpl* call) {
    EXPECT_TRUE(call->AddPeerRender(&render));
    EXPECT_TRUE(call->RegisterPeerVideoReceiver(&receiver));
    EXPECT_TRUE(call->AddPeerScreenShareRender(&screenRender));
    EXPECT_TRUE(call->RegisterScreenShareVideoReceiver(&screenReceiver));
  }
  // The tests unpack this struct by position as render, screenRender, receiver, screenReceiver.
  // Reordering members of the same type would still compile but swap what the names refer to.
  FakeRender render, screenRender;
  Receiver receiver, screenReceiver;
};

TEST_F(CallTest, ReceivedFramesReachRenderAndReceivers) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  PeerOutlets outlets(call);
  auto& [render, screenRender, receiver, screenReceiver] = outlets;
  const auto start = Start();
  // 641 x 481 x 2 is 616642 bytes, more than the 463043 of the largest frame below, so each size
  // fits into the same buffer.
  std::vector<uint8_t> image(641 * 481 * 2);
  struct Row {
    uint32_t w, h, size;
  };
  // The size is a full luma plane and two chroma planes whose halves are rounded up. For 641 x 481
  // that is 308321 + 2 x 321 x 241 = 463043, and for 1 x 1 it is 1 + 2 x 1 = 3. Rounding down
  // would make odd frames too small.
  for (const Row& row : {Row{641, 481, 463043}, Row{640, 480, 460800}, Row{1, 1, 3}}) {
    sonavi_video_param_t p{};
    p.width = row.w;
    p.height = row.h;
    // 5 is not passed on: both the video and the screen share frames arrive with rotation 0.
    p.rotation = 5;
    p.image = image.data();
    // Needs 33 bits on purpose. The peer video delivers it whole as milliseconds with microseconds
    // 0, while the screen share delivers its low 32 bits, 0x23456789, as microseconds.
    p.timestamp = 0x123456789ull;
    std::thread([&] { start.vid_rx_handler(start.vid_rx_user_ptr, &p); }).join();
    std::thread([&] { start.scr_rx_handler(start.scr_rx_user_ptr, &p); }).join();
    for (const auto* frames : {&render.frames, &receiver.frames, &screenRender.frames, &screenReceiver.frames}) {
      ASSERT_FALSE(frames->empty());
      const SeenFrame& f = frames->back();
      EXPECT_EQ(f.bufferSize, row.size);
      EXPECT_EQ(f.dataLength, row.size);
      EXPECT_EQ(f.width, row.w);
      EXPECT_EQ(f.rotation, 0);
      // The frame points at the core's own buffer, no copy is made. A receiver that wants the
      // pixels later has to copy them during its callback.
      EXPECT_EQ(f.image, image.data());
    }
    EXPECT_EQ(receiver.frames.back().us, 0u);
    EXPECT_EQ(receiver.frames.back().ms, 0x123456789ull);
    EXPECT_EQ(screenReceiver.frames.back().us, 0x23456789ull);
  }
  EXPECT_EQ(render.frames.size(), 3u);
  EXPECT_EQ(receiver.frames.size(), 3u);
  call->Release();
  EXPECT_EQ(render.refs, 1);
  EXPECT_EQ(screenRender.refs, 1);
}

// The application lets go of a call the core still runs while one of its
// events waits in the event window: the call is ended with NORMAL, and
// neither that event nor a frame the core hands over afterwards reaches the
// application's sink, render or receivers. The object goes once the window
// has dropped the event.
TEST_F(CallTest, ReleasingARunningCallEndsItAndDeliversNothingMore) {
  Events sink;
  m_param->SetCallEvent(&sink);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  PeerOutlets outlets(call);
  auto& [render, screenRender, receiver, screenReceiver] = outlets;
  const auto start = Start();
  std::vector<uint8_t> image(4 * 4 * 3 / 2);
  sonavi_video_param_t frame{};
  frame.width = 4;
  frame.height = 4;
  frame.image = image.data();
  // On the application's thread, so that the window holds the event until
  // the release is done.
  g_app->Run([&] {
    sonavi_event_t e{};
    e.type = SONAVI_EVENT_TYPE_CALL_WAITANSWER;
    Fire(&e);
    // Zero means the application's last reference is gone, yet the object still exists because the
    // waiting event holds it. That is what makes it valid to pass the old user pointers to the two
    // frame handlers next.
    EXPECT_EQ(call->Release(), 0u);
    std::thread([&] {
      start.vid_rx_handler(start.vid_rx_user_ptr, &frame);
      start.scr_rx_handler(start.scr_rx_user_ptr, &frame);
    }).join();
  });
  // Now the window gets to the waiting event and drops it together with the object. The checks on
  // sink, references and live core objects have to come after this.
  Settle();
  EXPECT_TRUE(sink.calls.empty());
  for (const auto* frames : {&render.frames, &receiver.frames, &screenRender.frames, &screenReceiver.frames})
    EXPECT_TRUE(frames->empty());
  const auto requests = sonavi_fake::CallRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].function, "sonavi_call_end");
  EXPECT_EQ(requests[0].value, NORMAL);
  EXPECT_EQ(render.refs, 1);
  EXPECT_EQ(screenRender.refs, 1);
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

TEST_F(CallTest, CapturedFramesGoToTheCoreByCapturerType) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  FakeCapturer camera, screen(VIDEO_CAPTURER_TYPE_SCREEN), window(VIDEO_CAPTURER_TYPE_WINDOW);
  Receiver mine;
  EXPECT_TRUE(call->RegisterMyVideoReceiver(&mine));
  std::vector<uint8_t> pixels(640 * 480 * 3 / 2);
  uint8_t* image = pixels.data();
  SVideoFrame frame{};
  frame.pbuffer = image;
  frame.unBufferSize = frame.unDataLength = static_cast<uint32_t>(pixels.size());
  frame.unWidth = 640;
  frame.unHeight = 480;
  frame.ullTimestampUs = 123456789;
  frame.ullTimestampMs = 123;
  // 7 is out of range for the core, which receives 0 instead. The application's own receiver gets
  // the capturer's frame unchanged and therefore still sees 7. The value 2 used further down
  // passes through as it is.
  frame.eRotation = 7;
  call->onCapture(&camera, &frame);  // before connection: nobody
  EXPECT_EQ(sonavi_fake::Media().video.count, 0u);
  EXPECT_TRUE(mine.frames.empty());

  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
  call->onCapture(&camera, &frame);
  auto media = sonavi_fake::Media();
  EXPECT_EQ(media.video.count, 1u);
  // The tick is taken from the microsecond field; the millisecond field would give 123.
  EXPECT_EQ(media.video.tick, 123456789u);
  EXPECT_EQ(media.video.rotation, 0u);
  EXPECT_EQ(media.video.image, image);
  ASSERT_EQ(mine.frames.size(), 1u);
  EXPECT_EQ(mine.frames[0].rotation, 7);  // the capturer's own frame

  frame.eRotation = 2;
  // Screen and window capturers both feed the core's screen channel, so its count goes to 2 while
  // the video count stays at 1. The own video receiver is not called for either.
  call->onCapture(&screen, &frame);
  call->onCapture(&window, &frame);
  media = sonavi_fake::Media();
  EXPECT_EQ(media.video.count, 1u);
  EXPECT_EQ(media.screen.count, 2u);
  EXPECT_EQ(media.screen.rotation, 2u);
  EXPECT_EQ(media.screen.tick, 123456789u);
  EXPECT_EQ(mine.frames.size(), 1u);
  call->Release();
}

TEST_F(CallTest, Registrations) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  Receiver a, b;
  EXPECT_FALSE(call->RegisterPeerVideoReceiver(nullptr));
  EXPECT_TRUE(call->RegisterPeerVideoReceiver(&a));
  // A receiver registered twice is held twice and called twice per frame: the first frame gives a
  // two entries and b one. Deregistering removes one of the two, so the next frame adds a single
  // entry, which makes three.
  EXPECT_TRUE(call->RegisterPeerVideoReceiver(&a));
  EXPECT_TRUE(call->RegisterPeerVideoReceiver(&b));
  // The own and the peer receivers are kept in separate lists, so one registered for the peer is
  // unknown here.
  EXPECT_FALSE(call->DeregisterMyVideoReceiver(&a));
  const auto start = Start();
  std::vector<uint8_t> image(6);
  sonavi_video_param_t p{};
  p.width = 2;
  p.height = 2;
  p.image = image.data();
  start.vid_rx_handler(start.vid_rx_user_ptr, &p);
  EXPECT_EQ(a.frames.size(), 2u);
  EXPECT_EQ(b.frames.size(), 1u);
  EXPECT_TRUE(call->DeregisterPeerVideoReceiver(&a));
  start.vid_rx_handler(start.vid_rx_user_ptr, &p);
  EXPECT_EQ(a.frames.size(), 3u);

  // A receiver that deregisters itself and another from inside OnVideo.
  a.onVideo = [&] {
    call->DeregisterPeerVideoReceiver(&a);
    call->DeregisterPeerVideoReceiver(&b);
  };
  start.vid_rx_handler(start.vid_rx_user_ptr, &p);
  EXPECT_EQ(a.frames.size(), 4u);
  EXPECT_FALSE(call->DeregisterPeerVideoReceiver(&a));

  Receiver s1, s2;
  EXPECT_TRUE(call->RegisterScreenShareVideoReceiver(&s1));
  // Unlike the peer video, the screen share has room for one receiver. A second is refused until
  // the first has been removed, and removing twice fails.
  EXPECT_FALSE(call->RegisterScreenShareVideoReceiver(&s2));
  EXPECT_TRUE(call->DeregisterScreenShareVideoReceiver());
  EXPECT_FALSE(call->DeregisterScreenShareVideoReceiver());

  FakeRender r1, r2, s;
  EXPECT_TRUE(call->AddPeerRender(&r1));
  // A new peer render replaces the old one, whose reference is given back at once. The screen
  // share render below behaves differently and refuses a second while one is set.
  EXPECT_TRUE(call->AddPeerRender(&r2));
  EXPECT_EQ(r1.refs, 1);
  EXPECT_EQ(r2.refs, 2);
  EXPECT_TRUE(call->AddPeerRender(&r2));  // the same render again stays held
  EXPECT_EQ(r2.refs, 2);
  EXPECT_TRUE(call->AddPeerScreenShareRender(&s));
  EXPECT_FALSE(call->AddPeerScreenShareRender(&r1));
  EXPECT_TRUE(call->RemovePeerScreenShareRender());
  EXPECT_FALSE(call->RemovePeerScreenShareRender());

  FakeCapturer c1, c2, sc;
  EXPECT_FALSE(call->AddMyVideoCapturer(nullptr));
  EXPECT_TRUE(call->AddMyVideoCapturer(&c1));
  // Adding does not replace a capturer that is already there; that takes ChangeMyVideoCapturer,
  // which detaches the old one as delegate and releases it.
  EXPECT_FALSE(call->AddMyVideoCapturer(&c2));
  EXPECT_TRUE(call->ChangeMyVideoCapturer(&c1));  // itself: kept alive throughout
  EXPECT_EQ(c1.refs, 2);
  EXPECT_TRUE(call->ChangeMyVideoCapturer(&c2));
  EXPECT_EQ(c1.refs, 1);
  EXPECT_EQ(c1.delegate, nullptr);
  EXPECT_EQ(c2.delegate, call);
  EXPECT_TRUE(call->RemoveMyVideoCapturer());
  EXPECT_FALSE(call->RemoveMyVideoCapturer());
  EXPECT_TRUE(call->SetMyScreenShareCapturer(&sc));
  // Setting the same screen capturer again must not add a reference, so the count stays at 2: one
  // of the test and one of the call. Null is accepted here and means removal, unlike in
  // AddMyVideoCapturer.
  EXPECT_TRUE(call->SetMyScreenShareCapturer(&sc));
  EXPECT_EQ(sc.refs, 2);
  EXPECT_TRUE(call->SetMyScreenShareCapturer(nullptr));
  EXPECT_EQ(sc.refs, 1);
  EXPECT_EQ(sc.delegate, nullptr);
  call->Release();
  EXPECT_EQ(r2.refs, 1);
  EXPECT_EQ(c2.refs, 1);
}

TEST_F(CallTest, EnableAndDisableVideoSend) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  Results results;
  FakeCapturer c1;
  EXPECT_TRUE(call->EnableVideoSend(&c1, &c1, &results));
  // A missing capturer is refused without touching the one already held, so the count stays at 2.
  EXPECT_FALSE(call->EnableVideoSend(nullptr, nullptr, &results));
  EXPECT_EQ(c1.refs, 2);
  sonavi_fake::SetAccept("sonavi_call_enable_video", false);
  EXPECT_FALSE(call->EnableVideoSend(&c1, nullptr, &results));
  EXPECT_EQ(c1.refs, 2);  // the same capturer again stays held
  sonavi_fake::SetAccept("sonavi_call_disable_video", false);
  EXPECT_FALSE(call->DisableVideoSend(nullptr, &results));
  EXPECT_EQ(c1.refs, 1);  // released before the core was asked
  Settle();
  // Just the first request was accepted by the core, so it alone produces an answer, carrying the
  // context pointer that was passed in. Refused requests report through their return value.
  EXPECT_EQ(results.Get(), (std::vector<std::pair<void*, bool>>{{&c1, true}}));

  FakeCapturer failing;
  failing.failStart = true;
  // The capturer is started before the core is asked. If it does not start, the call gives it back
  // and makes no resume.
  EXPECT_FALSE(call->ResumeMyVideo(&failing, nullptr, &results));
  EXPECT_EQ(failing.refs, 1);
  FakeCapturer good;
  sonavi_fake::SetAccept("sonavi_call_resume_video_send", false);
  EXPECT_FALSE(call->ResumeMyVideo(&good, nullptr, &results));  // refused resume, capturer kept
  EXPECT_EQ(good.refs, 2);
  sonavi_fake::SetAccept("sonavi_call_resume_video_send", true);
  EXPECT_TRUE(call->ResumeMyVideo(&good, nullptr, &results));  // itself again
  EXPECT_EQ(good.refs, 2);
  EXPECT_EQ(good.delegate, call);
  Settle();
  // One answer from the first enable and one from the accepted resume; the refused ones in between
  // add nothing.
  EXPECT_EQ(results.Get().size(), 2u);
  call->Release();
  EXPECT_EQ(good.refs, 1);
}

// ---- Devices and gain control.

TEST_F(CallTest, SwitchingAudioDevices) {
  FakeDevice mic(1), speaker(2);
  m_param->SetAudioInputDevice(&mic);
  m_param->SetAudioOutputDevice(&speaker);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  // Clearing the parameters after the start leaves the call's devices in place, as the checks
  // below show: the call holds them itself.
  m_param->SetAudioInputDevice(nullptr);
  m_param->SetAudioOutputDevice(nullptr);
  EXPECT_EQ(mic.in, call);
  EXPECT_EQ(speaker.out, call);
  EXPECT_EQ(mic.sink, call);
  EXPECT_TRUE(mic.started);

  // To itself while only the call holds it.
  auto* lone = new FakeDevice(1, true);
  EXPECT_TRUE(call->SetAudioInputDevice(lone));
  lone->Release();
  EXPECT_TRUE(call->SetAudioInputDevice(lone));
  EXPECT_EQ(lone->in, call);
  EXPECT_EQ(mic.refs, 1);
  EXPECT_EQ(mic.in, nullptr);
  EXPECT_EQ(mic.sink, nullptr);

  // Null: no input device.
  EXPECT_TRUE(call->SetAudioInputDevice(nullptr));
  // A device that fails to start keeps no delegate and no reference.
  FakeDevice broken(2);
  broken.failStart = true;
  // The old output is given up before the new one is tried. After the failure the call has no
  // output at all, which is why the speaker's count is back to 1 and it has to be set again below.
  EXPECT_FALSE(call->SetAudioOutputDevice(&broken));
  EXPECT_EQ(broken.out, nullptr);
  EXPECT_EQ(broken.refs, 1);
  EXPECT_EQ(speaker.refs, 1);
  EXPECT_TRUE(call->SetAudioOutputDevice(&speaker));
  const auto requests = sonavi_fake::CallRequests();
  bool routed = false;
  // Searches the whole list, as the place of the route request among the others is not part of
  // what is tested here.
  for (const auto& r : requests) routed |= r.function == "sonavi_call_set_audio_route" && r.value == 2 && !r.flag;
  EXPECT_TRUE(routed);
  call->Release();
  EXPECT_EQ(speaker.refs, 1);
  EXPECT_EQ(speaker.out, nullptr);
}

TEST_F(CallTest, InteractiveGainControl) {
  FakeDevice mic(1), speaker(2);
  mic.volume = 0.25f;
  speaker.volume = 0.75f;
  m_param->SetAudioInputDevice(&mic);
  m_param->SetAudioOutputDevice(&speaker);
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  // Gain control starts with the connection, not with the call. The start request carries the
  // current device volumes, 0.25 for the microphone and 0.75 for the speaker.
  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);
  sonavi_fake::CallRequest start;
  for (const auto& r : sonavi_fake::CallRequests()) {
    if (r.function == "sonavi_iagc_start") start = r;
  }
  EXPECT_EQ(start.level1, 0.25f);
  EXPECT_EQ(start.level2, 0.75f);
  EXPECT_TRUE(Logged("[INFO] Sonavi::SonaviCallImpl::ConfigureInteractiveAudioGainControl(): [IAGC] iagc start"));

  struct Row {
    sonavi_audio_hw_type_e type;
    float mic, speaker;
  };
  // The rows build on each other because the volumes are kept between them: after the microphone
  // row sets 0.1, the speaker row expects that 0.1 to be still there beside its own 0.2. The last
  // value, 4, is outside the known types and leads to the error in the log.
  for (const Row& row : {Row{SONAVI_AUDIO_HW_TYPE_MIC, 0.1f, 0.75f}, Row{SONAVI_AUDIO_HW_TYPE_SPK, 0.1f, 0.2f},
                         Row{SONAVI_AUDIO_HW_TYPE_ALL, 0.3f, 0.3f}, Row{SONAVI_AUDIO_HW_TYPE_NONE, 0.3f, 0.3f},
                         Row{static_cast<sonavi_audio_hw_type_e>(4), 0.3f, 0.3f}}) {
    const float level = row.type == SONAVI_AUDIO_HW_TYPE_MIC ? 0.1f : row.type == SONAVI_AUDIO_HW_TYPE_SPK ? 0.2f
                                                                                                            : 0.3f;
    EXPECT_TRUE(sonavi_fake::FireIagcRecommend(row.type, level));
    EXPECT_EQ(mic.volume, row.mic);
    EXPECT_EQ(speaker.volume, row.speaker);
  }
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::ProcessIagcRecommandEvent(): Unknown sonavi_audio_hw_type_e"));
  // A device's volume change goes to the core as its kind.
  call->OnNotify(&speaker, nullptr);
  const auto last = sonavi_fake::CallRequests().back();
  EXPECT_EQ(last.function, "sonavi_iagc_inform_hw_level");
  EXPECT_EQ(last.value, SONAVI_AUDIO_HW_TYPE_SPK);
  // Type 3 with only an output device sets that one.
  EXPECT_TRUE(call->SetAudioInputDevice(nullptr));
  // Remembers how often the removed microphone was set. Its counter, unlike its volume, shows that
  // the call did not touch it.
  const int micSets = mic.volumeSets;
  EXPECT_TRUE(call->ProcessIagcRecommandEvent(SONAVI_AUDIO_HW_TYPE_ALL, 0.9f));
  EXPECT_EQ(speaker.volume, 0.9f);
  EXPECT_EQ(mic.volumeSets, micSets);
  call->Release();
  m_param->SetAudioInputDevice(nullptr);
  m_param->SetAudioOutputDevice(nullptr);
}

// ---- Forwarders and getters.

TEST_F(CallTest, ForwardersWithoutACoreCallRefuse) {
  // Constructed but not started, so there is no core call behind it. Every row has to be refused
  // with false and a log line instead of reaching a null core object.
  auto* call = new SonaviCallImpl(m_param);
  Results results;
  SShortData data{"t", "x", 1};
  struct Row {
    const char* method;
    const char* text;
    std::function<bool()> run;
  };
  const Row rows[] = {
      {"MuteMyAudio", "m_psonavi_call is null",
       [&] { return call->MuteMyAudio(nullptr, &results, nullptr, &results); }},
      {"IsMyAudioMuted", "m_psonavi_call is null", [&] { return call->IsMyAudioMuted(); }},
      {"PauseMyVideo", "m_psonavi_call is null", [&] { return call->PauseMyVideo(nullptr, &results); }},
      {"SetNoiseSuppressor", "Core instance is null",
       [&] { return call->SetNoiseSuppressor(true, nullptr, &results); }},
      {"StartAECReferenceData", "Core instance is null",
       [&] { return call->StartAECReferenceData(nullptr, &results); }},
      {"StartMyScreenShare", "m_psonavi_call is null", [&] { return call->StartMyScreenShare(nullptr, &results); }},
      {"Hold", "m_psonavi_call is null", [&] { return call->Hold("r", true, nullptr, &results); }},
      {"SendShortData", "m_psonavi_call is null", [&] { return call->SendShortData(&data, nullptr, &results); }},
      {"EnableVideoSend", "m_psonavi_call is null", [&] { return call->EnableVideoSend(nullptr, nullptr, &results); }},
      {"UnmuteMyAudio", "m_psonavi_call is null",
       [&] { return call->UnmuteMyAudio(nullptr, &results, nullptr, &results); }},
      {"ResumeMyVideo", "m_psonavi_call is null", [&] { return call->ResumeMyVideo(nullptr, &results); }},
      {"IsMyVideoPaused", "m_psonavi_call is null", [&] { return call->IsMyVideoPaused(); }},
      {"StopAECReferenceData", "Core instance is null", [&] { return call->StopAECReferenceData(nullptr, &results); }},
      {"StopMyScreenShare", "m_psonavi_call is null", [&] { return call->StopMyScreenShare(3, nullptr, &results); }},
      {"Unhold", "m_psonavi_call is null", [&] { return call->Unhold(nullptr, &results); }},
      {"RequestMutePeerAudioSend", "m_psonavi_call is null",
       [&] { return call->RequestMutePeerAudioSend(true, nullptr, &results); }},
      {"SilencePeerAudio", "m_psonavi_call is null", [&] { return call->SilencePeerAudio(true, nullptr, &results); }},
      {"IsPeerAudioSilenced", "m_psonavi_call is null", [&] { return call->IsPeerAudioSilenced(); }},
      {"DisableVideoSend", "m_psonavi_call is null", [&] { return call->DisableVideoSend(nullptr, &results); }},
      {"GetContentShareInterface", "m_pContentShareCall is null", [&] {
         ContentShareInterface* out = nullptr;
         return call->GetContentShareInterface(&out);
       }},
      {"GetDataSessionInterface", "m_pDataSessionCall is null", [&] {
         DataSessionInterface* out = nullptr;
         return call->GetDataSessionInterface(&out);
       }},
      {"EndCall", "m_psonavi_call was null success", [&] { return call->EndCall(NORMAL); }},
      {"FinishPreperation", "m_psonavi_call is null", [&] { return call->FinishPreperation(); }},
      {"GetPeerVideoPauseState", "m_psonavi_call is null", [&] {
         bool paused;
         int32_t reason;
         return call->GetPeerVideoPauseState(&paused, &reason);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    EXPECT_FALSE(row.run());
    const std::string method = row.method;
    // These three log a warning and the others an error, so the expected prefix depends on the
    // method.
    const bool warn = method == "PauseMyVideo" || method == "ResumeMyVideo" || method == "IsMyVideoPaused";
    EXPECT_TRUE(Logged(std::string(warn ? "[WARN] " : "[ERROR] ") + "Sonavi::SonaviCallImpl::" + row.method +
                       "(): " + row.text));
  }
  EXPECT_EQ(call->GetCallDuration(), -1);
  EXPECT_EQ(call->DebugMonitoringInfo(nullptr, 0), 0);
  float samples[16] = {};
  SAudioFrame frame{16000, 16, 0, samples, sizeof(samples)};
  EXPECT_EQ(call->PutAECReferenceData(&frame), 0);
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::PutAECReferenceData(): Core instance is null"));
  // Nothing may have been sent on the quiet, and after settling no result callback may have come
  // in: the false return is the whole answer.
  EXPECT_TRUE(sonavi_fake::CallRequests().empty());
  Settle();
  EXPECT_TRUE(results.Get().empty());
  call->Release();
}

TEST_F(CallTest, RefusedRequestsLeaveNoContext) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  // With the share on, muting involves a second request with a context of its own, so the refusals
  // below cover both contexts.
  m_param->SetShareMicStatus(true);
  sonavi_fake::SetAcceptAll(false);
  Results results;
  SShortData data{"t", "x", 1};
  FakeCapturer camera;
  EXPECT_FALSE(call->MuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(call->UnmuteMyAudio(nullptr, &results, nullptr, &results));
  EXPECT_FALSE(call->PauseMyVideo(nullptr, &results));
  EXPECT_FALSE(call->ResumeMyVideo(nullptr, &results));
  EXPECT_FALSE(call->ResumeMyVideo(&camera, nullptr, &results));
  EXPECT_FALSE(call->SetNoiseSuppressor(true, nullptr, &results));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::SetNoiseSuppressor(): Core api returned false"));
  EXPECT_FALSE(call->StartAECReferenceData(nullptr, &results));
  EXPECT_TRUE(Logged("[INFO] Sonavi::SonaviCallImpl::StartAECReferenceData(): Call StartAECReferenceData Result : 0"));
  EXPECT_FALSE(call->StopAECReferenceData(nullptr, &results));
  EXPECT_FALSE(call->StartMyScreenShare(nullptr, &results));
  EXPECT_FALSE(call->StopMyScreenShare(40, nullptr, &results));
  EXPECT_FALSE(call->StopMyScreenShare(nullptr, &results));
  EXPECT_FALSE(call->Hold(nullptr, false, nullptr, &results));
  EXPECT_FALSE(call->Unhold(nullptr, &results));
  EXPECT_FALSE(call->RequestMutePeerAudioSend(true, nullptr, &results));
  EXPECT_FALSE(call->SilencePeerAudio(true, nullptr, &results));
  EXPECT_FALSE(call->SendShortData(&data, nullptr, &results));
  EXPECT_FALSE(call->EnableVideoSend(&camera, nullptr, &results));
  EXPECT_FALSE(call->DisableVideoSend(nullptr, &results));
  State(call, SONAVI_EVENT_TYPE_CALL_CONNECTED);  // the gain-control start is refused too
  Settle();
  // A context left behind by a refused request would show up as a result here. The camera's count
  // after the release shows likewise that no reference was left over from the refused resume and
  // enable.
  EXPECT_TRUE(results.Get().empty());
  call->Release();
  EXPECT_EQ(camera.refs, 1);
}

TEST_F(CallTest, AcceptedRequestsAnswerOnTheApplicationThread) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  Results results;
  int tags[4];
  EXPECT_TRUE(call->MuteMyAudio(&tags[0], &results, &tags[1], &results));  // no share: one answer
  m_param->SetShareMicStatus(true);
  // With sharing on, one call gives two answers, its own first and then the one for the share, so
  // got[2] carries tags[3]. The total of five is 1 for the mute, 2 for the unmute and 1 each for
  // the hold and the screen share stop.
  EXPECT_TRUE(call->UnmuteMyAudio(&tags[2], &results, &tags[3], &results));
  EXPECT_TRUE(call->Hold("meeting", true, &tags[0], &results));
  EXPECT_TRUE(call->StopMyScreenShare(40, &tags[1], &results));
  Settle();
  const auto got = results.Get();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].first, &tags[0]);
  EXPECT_EQ(got[2].first, &tags[3]);
  const auto requests = sonavi_fake::CallRequests();
  // Hold and StopMyScreenShare were the last two requests, so they are found by counting from the
  // end, whatever number of requests the mute calls made before.
  EXPECT_EQ(requests[requests.size() - 2].text, "meeting");
  EXPECT_TRUE(requests[requests.size() - 2].flag);
  EXPECT_EQ(requests.back().value, 40);
  // Short data the core refuses (size 0) gives false and no result.
  SShortData empty{"t", "x", 0};
  EXPECT_FALSE(call->SendShortData(&empty, nullptr, &results));
  EXPECT_FALSE(call->SendShortData(nullptr, nullptr, &results));
  Settle();
  EXPECT_EQ(results.Get().size(), 5u);
  call->Release();
}

TEST_F(CallTest, Getters) {
  SonaviCallImpl* call = Made();
  ASSERT_NE(call, nullptr);
  // Starts with values that differ from the expected ones, so the checks prove that both outputs
  // were written.
  bool paused = true;
  int32_t reason = -5;
  EXPECT_TRUE(call->GetPeerVideoPauseState(&paused, &reason));
  EXPECT_FALSE(paused);
  EXPECT_EQ(reason, 2);
  sonavi_fake::SetPeerVideoPauseState(true, true, 4);
  EXPECT_TRUE(call->GetPeerVideoPauseState(&paused, &reason));
  EXPECT_TRUE(paused);
  EXPECT_EQ(reason, 4);
  EXPECT_FALSE(call->GetPeerVideoPauseState(&paused, nullptr));
  EXPECT_TRUE(Logged("[ERROR] Sonavi::SonaviCallImpl::GetPeerVideoPauseState(): Invalid parameters"));

  sonavi_fake::SetDuration(1234);
  EXPECT_EQ(call->GetCallDuration(), 1234);
  char text[8];
  // The result counts characters without the terminator: a buffer of 8 takes 7, which cuts the
  // text off right after "[call] ".
  EXPECT_EQ(call->DebugMonitoringInfo(text, sizeof(text)), 7);
  EXPECT_EQ(std::string(text), "[call] ");

  ContentShareInterface* share1 = nullptr;
  ContentShareInterface* share2 = nullptr;
  EXPECT_TRUE(call->GetContentShareInterface(&share1));
  EXPECT_TRUE(call->GetContentShareInterface(&share2));
  // Both requests give the same object, but each adds a reference, so it has to be released twice
  // at the end.
  EXPECT_EQ(share1, share2);
  EXPECT_FALSE(call->GetContentShareInterface(nullptr));
  DataSessionInterface* session = nullptr;
  EXPECT_TRUE(call->GetDataSessionInterface(&session));
  EXPECT_FALSE(call->GetDataSessionInterface(nullptr));

  float samples[160] = {};
  SAudioFrame frame{16000, 160, 0, samples, sizeof(samples)};
  // The result is the number of bytes taken, 160 floats of 4 bytes or 640, and not the number of
  // samples. A null frame gives 0.
  EXPECT_EQ(call->PutAECReferenceData(&frame), static_cast<int32_t>(sizeof(samples)));
  EXPECT_EQ(call->PutAECReferenceData(nullptr), 0);
  EXPECT_EQ(ConvertNetworkType(0), 0);
  EXPECT_EQ(ConvertNetworkType(6), 6);
  // Values from 0 to 6 are the accepted range, checked at its ends. What lies just outside, 7 and
  // -1, becomes 0.
  EXPECT_EQ(ConvertNetworkType(7), 0);
  EXPECT_EQ(ConvertNetworkType(-1), 0);

  share1->Release();
  share2->Release();
  session->Release();
  call->Release();
  // Comes after the interfaces and the call have been released, and shows that none of them left
  // an object alive in the core.
  EXPECT_TRUE(sonavi_fake::LiveObjects().empty());
}

// Goes through the public manager instead of constructing the implementation, and checks by the
// recorded start that this path ends in the same core function. The caller owns the returned call
// and releases it.
TEST_F(CallTest, TheManagerStartsCallsThroughThisUnit) {
  SonaviCall* call = nullptr;
  const SStartResult result = SonaviManager::GetInstance()->MakeCall(m_param, &call);
  EXPECT_TRUE(result.bSuccess);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Start().function, "sonavi_call_make_with_api_key");
  call->Release();
}

}  // namespace
}  // namespace Sonavi
