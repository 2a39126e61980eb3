// The Windows interface's conference over the real portable core (not the
// recording stand-in): the program links the Windows layer's archive with
// the core, the call's public functions over the double of the work below
// them and the call-control stand-ins under the engine, and the REST
// client's Python HTTPS test server, whose test CA lies beside the program
// where the SDK manager looks for its CA bundle. A conference joined
// through SonaviConferenceImpl::Join is joined over REST and participates
// in the engine; the engine's COMM state reaches OnConnected and a
// participants update OnPeerListUpdated on the application's thread, a
// sub-group is subscribed through the conference's sub-group interface, and
// Leave reaches OnDisconnected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "runtime/osm_array.h"
#include "runtime/tests/osm_test_wait.h"
#include "sdk/core/testing/sonavi_brask_server.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sonavi_test_pump.h"
#include "sonaviconferenceimpl.h"
#include "sonavimanager.h"
#include "sonavinetworkhelper.h"

namespace Sonavi {
namespace {

namespace fs = std::filesystem;

// What reached the application, and on which thread.
class Sink final : public IConferenceEvent, public ISubscribeSubGroupResultHandler {
 public:
  void OnConnected(SonaviConference*, const SConferenceConnectedParam* p) override {
    Add("connected hw=" + std::to_string(p->bVideoHWCodec));
  }
  void OnDisconnected(SonaviConference*, const SConferenceDisconnectedParam* p) override {
    Add("disconnected remote=" + std::to_string(p->bByRemote) + " reason=" + std::to_string(p->eReason));
  }
  void OnPeerListUpdated(SonaviConference*, const SConferenceUpdateParam* p) override {
    Add("updated connected=" + std::to_string(p->nConnectedCount));
  }
  void OnShortDataReceived(SonaviConference*, const SConferenceShortDataParam*) override {}
  void OnPeerVideoUpdated(SonaviConference*, const SConferencePeerVideoUpdateParam*) override {}
  void OnPeerHold(SonaviConference*, const char*) override {}
  void OnPeerUnhold(SonaviConference*) override {}
  void OnPeerMicStatusChanged(SonaviConference*, const SPeerId*, bool) override {}
  void OnAudioSendMuteRequested(SonaviConference*, const SPeerId*, bool) override {}
  void OnPeerScreenShareStarted(SonaviConference*, const char*, const char*) override {}
  void OnPeerScreenShareStopped(SonaviConference*, const char*, const char*, bool, int32_t) override {}
  void OnAppControlMessageReceived(SonaviConference*, const char*, int32_t) override {}
  void OnBadNetworkDetected(SonaviConference*, int32_t) override {}
  void OnBadNetworkResolved(SonaviConference*) override {}
  void OnSubscribeResult(SubGroup* g, bool ok, int32_t, void*) override {
    Add(std::string("subscribed ") + (g && g->GetSubGroupName() ? g->GetSubGroupName() : "-") + "=" +
        std::to_string(ok ? 1 : 0));
  }

  struct Seen {
    std::string what;
    std::thread::id thread;
  };
  std::vector<Seen> Get() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  bool Has(const std::string& what) {
    for (const Seen& s : Get())
      if (s.what == what) return true;
    return false;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back({what, std::this_thread::get_id()});
  }
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// No name resolves: the network type is told at once.
class NoNetwork final : public NetworkFacts {
 public:
  bool Resolve(const std::string&, uint16_t, sockaddr_storage*, socklen_t*) override { return false; }
  bool ListInterfaces(std::vector<NetworkInterfaceInfo>*) override { return false; }
};

NoNetwork g_network;
sonavi_test::AppThread* g_app = nullptr;
SonaviBraskServer* g_server = nullptr;

// The room's connected members as the conference engine reports them: the
// payload is copied into the event, whose release lets go of both lists.
void FireParticipants(mrl_call_t* engine, const std::vector<std::string>& members, uint32_t total) {
  mrl_conf_participants_update_t u{osm_array_create(nullptr), osm_array_create(nullptr), total};
  for (const std::string& m : members) {
    osm_ostr_t* uid = osm_ostr_create_with_str(nullptr, m.c_str());
    osm_ostr_t* sid = osm_ostr_create_with_str(nullptr, "svc");
    mrl_call_conf_parti_info_t* info = _mrl_call_conf_parti_info_create(nullptr, uid, sid);
    osm_ostr_release(uid);
    osm_ostr_release(sid);
    info->avail_media = 3;
    osm_array_obj_add(u.connected, info);
    _mrl_call_conf_parti_info_release(info);
  }
  _mrl_call_event_release_event(
      engine, MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE, &u, sizeof(u),
      [](void* data) {
        auto* p = static_cast<mrl_conf_participants_update_t*>(data);
        osm_array_release(p->connected);
        osm_array_release(p->disconnected);
      },
      __LINE__);
}

class ConferenceOverCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new SonaviBraskServer;
    ASSERT_TRUE(g_server->start(BRASK_TEST_DIR)) << "the test server did not start";
    // The manager reads its CA bundle beside the program: this program's
    // own folder holds the test CA there.
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    fs::create_directories(folder / "auth");
    fs::copy_file(g_server->ca_file(), folder / "auth" / "cacert.pem", fs::copy_options::overwrite_existing);
    sonavi_test_log_start();
    NetworkHelper::SetFacts(&g_network);
    g_app = new sonavi_test::AppThread();
    SManagerInitParam p{};
    ASSERT_TRUE(g_app->Run([&p] { return SonaviManager::Initialize(&p); }));
  }
  static void TearDownTestSuite() {
    delete g_app;
    g_app = nullptr;
    NetworkHelper::SetFacts(nullptr);
    g_server->stop();
    delete g_server;
    g_server = nullptr;
  }

  // A conference joining `room` with its events going to `sink`, after
  // `more` set the rest of its parameters; null when the join failed.
  static SonaviConferenceImpl* Joined(const char* room, Sink* sink,
                                      const std::function<void(ConferenceJoinParam*)>& more) {
    ConferenceJoinParam* param = ConferenceJoinParam::CreateWithAPIKey("api-key");
    param->SetUserId("me");
    param->SetUserServiceId("svc");
    param->SetRoomId(room);
    param->SetRoomServiceId("svc");
    more(param);
    param->SetConferenceEvent(sink);
    auto* conf = new SonaviConferenceImpl(param);
    param->Release();
    const SStartResult joined = conf->Join();
    EXPECT_TRUE(joined.bSuccess) << joined.eFailReason;
    if (joined.bSuccess) return conf;
    conf->Release();
    return nullptr;
  }
  // The engine call that participates for the join answered last, or null
  // when none came (or the conference reached `sink` first, as a failed
  // participation does).
  static mrl_call_t* Participating(Sink* sink) {
    mrl_call_t* engine = nullptr;
    WaitFor(
        [&] {
          for (const MrlCallReq& r : mrl_call_flow_reqs())
            if (r.op == "participate") engine = r.call;
          return engine != nullptr || !sink->Get().empty();
        },
        15000);
    return engine;
  }
};

TEST_F(ConferenceOverCore, JoinConnectUpdateSubscribeAndLeaveReachTheApplicationThread) {
  ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("joingcall").c_str()));
  mrl_call_flow_reset();
  mrl_call_standin_chan_reset();
  Sink sink;
  SonaviConferenceImpl* conf = Joined("room-1", &sink, [](ConferenceJoinParam* param) {
    param->SetConferenceRoomType(CONFERENCE_ROOM_TYPE_SUBGROUP);
    param->SetSendVideoCapability(SVideoCapability{2, 3, false});
  });
  ASSERT_NE(conf, nullptr);

  // The join answered, the engine call participates.
  mrl_call_t* engine = Participating(&sink);
  ASSERT_NE(engine, nullptr) << sonavi_test_log_lines();
  EXPECT_EQ(g_server->seen().back().path, "/joingcall/v1/gcall/svc/room-1/join");
  ASSERT_TRUE(WaitFor([] { return sonavi_test_log_count("state : P_SETUP") > 0; }, 15000));

  mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
  ASSERT_TRUE(WaitFor([&] { return sink.Has("connected hw=0"); }, 15000)) << sonavi_test_log_lines();

  FireParticipants(engine, {"amy", "bob"}, 3);
  ASSERT_TRUE(WaitFor([&] { return sink.Has("updated connected=2"); }, 15000)) << sonavi_test_log_lines();
  std::vector<std::string> peers;
  g_app->Run([&] {
    ConferencePeerInfo list[4] = {};
    size_t n = 0;
    if (conf->GetPeerList(list, 4, &n)) {
      for (size_t i = 0; i < n; ++i) peers.push_back(std::string(list[i].szUserId) + "@" + list[i].szServiceId);
    }
  });
  std::sort(peers.begin(), peers.end());
  EXPECT_EQ((std::vector<std::string>{"amy@svc", "bob@svc"}), peers);

  // A sub-group through the conference's sub-group interface.
  SubGroupInterface* groups = nullptr;
  ASSERT_TRUE(conf->GetSubGroupInterface(&groups));
  ASSERT_NE(nullptr, groups);
  bool asked = false;
  g_app->Run([&] { asked = groups->SubscribeSubGroup("g1", PUBLIC, true, nullptr, &sink); });
  ASSERT_TRUE(asked);
  ASSERT_TRUE(WaitFor([] { return !mrl_call_standin_chan_reqs().empty(); }, 15000));
  EXPECT_EQ("g1", mrl_call_standin_chan_reqs().back().chan);
  EXPECT_EQ(1, mrl_call_standin_complete_chan_reqs(MRL_RESULT_OK, 0));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("subscribed g1=1"); }, 15000)) << sonavi_test_log_lines();
  groups->Release();

  ASSERT_TRUE(conf->Leave(NORMAL));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("disconnected remote=0 reason=1001"); }, 15000))
      << sonavi_test_log_lines();
  for (const Sink::Seen& s : sink.Get()) EXPECT_EQ(s.thread, g_app->id()) << s.what;

  g_app->Run([conf] { conf->Release(); });
  // The engine call went and gave the core's conference its last reference back.
  EXPECT_TRUE(WaitFor([] { return sonavi_test_log_count("Conference object is released") == 1; }, 15000));
  mrl_call_standin_chan_reset();
}

// A join that gives no video capability is an audio-only join: it
// participates and connects like any other.
TEST_F(ConferenceOverCore, AnAudioOnlyJoinParticipatesAndConnects) {
  ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("joingcall").c_str()));
  mrl_call_flow_reset();
  const int released = sonavi_test_log_count("Conference object is released");
  Sink sink;
  SonaviConferenceImpl* conf = Joined("room-2", &sink, [](ConferenceJoinParam*) {});
  ASSERT_NE(conf, nullptr);
  mrl_call_t* engine = Participating(&sink);
  ASSERT_NE(engine, nullptr) << (sink.Get().empty() ? "" : sink.Get().front().what) << "\n"
                             << sonavi_test_log_lines();
  ASSERT_TRUE(WaitFor([] { return sonavi_test_log_count("state : P_SETUP") > 0; }, 15000));
  mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
  ASSERT_TRUE(WaitFor([&] { return sink.Has("connected hw=0"); }, 15000)) << sonavi_test_log_lines();

  ASSERT_TRUE(conf->Leave(NORMAL));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("disconnected remote=0 reason=1001"); }, 15000))
      << sonavi_test_log_lines();
  g_app->Run([conf] { conf->Release(); });
  EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("Conference object is released") == released + 1; },
                      15000));
}

// The application releases the conference without leaving it: during a join
// whose REST request cannot be answered, and in a connected conference.
// Nothing more reaches the freed sink (AddressSanitizer reports a use), the
// running join or conference is left as a leave by the application would
// leave it, and the object goes with the core's conference once the core's
// DISCONNECTED went through. Both cases then run four seconds of the loop.
TEST_F(ConferenceOverCore, ReleasingARunningConferenceLeavesItAndDeliversNothingMore) {
  {
    SCOPED_TRACE("released while the join cannot be answered");
    // Nothing listens on port 9: the join fails later on the core's queue,
    // which reports the conference's end to the object.
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl("https://127.0.0.1:9"));
    mrl_call_flow_reset();
    const int released = sonavi_test_log_count("Conference object is released");
    auto* sink = new Sink;
    SonaviConferenceImpl* conf = Joined("room-3", sink, [](ConferenceJoinParam*) {});
    ASSERT_NE(conf, nullptr);
    g_app->Run([conf, sink] {
      EXPECT_EQ(conf->Release(), 0u);
      delete sink;
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("Conference object is released") == released + 1; },
                        15000))
        << sonavi_test_log_lines();
  }
  {
    SCOPED_TRACE("released in a connected conference without Leave");
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("joingcall").c_str()));
    mrl_call_flow_reset();
    const int released = sonavi_test_log_count("Conference object is released");
    auto* sink = new Sink;
    SonaviConferenceImpl* conf = Joined("room-4", sink, [](ConferenceJoinParam*) {});
    ASSERT_NE(conf, nullptr);
    mrl_call_t* engine = Participating(sink);
    ASSERT_NE(engine, nullptr) << sonavi_test_log_lines();
    ASSERT_TRUE(WaitFor([] { return sonavi_test_log_count("state : P_SETUP") > 0; }, 15000));
    mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
    ASSERT_TRUE(WaitFor([&] { return sink->Has("connected hw=0"); }, 15000)) << sonavi_test_log_lines();
    g_app->Run([conf, sink] {
      EXPECT_EQ(conf->Release(), 0u);
      delete sink;
    });
    // An update the engine reports after the release reaches nobody.
    FireParticipants(engine, {"amy"}, 2);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The engine was told to disconnect, as for a leave with NORMAL, and the
    // core's conference went with the engine call.
    const MrlCallReq end = mrl_call_flow_last_req(engine, "disconnect");
    EXPECT_EQ(end.op, "disconnect");
    EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("Conference object is released") == released + 1; },
                        15000))
        << sonavi_test_log_lines();
  }
}

}  // namespace
}  // namespace Sonavi
