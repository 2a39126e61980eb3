// The Windows interface's 1:1 call over the real portable core (not the
// recording stand-in): the program links the Windows layer's archive with
// the core, the call's public functions over the double of the work below
// them and the call-control stand-ins under the engine, and the REST
// client's Python HTTPS test server, whose test CA lies beside the program
// where the SDK manager looks for its CA bundle. A call made through
// SonaviCallImpl::MakeCall is acquired over REST and initiated in the
// engine; the engine's COMM state reaches OnConnected and EndCall reaches
// OnDisconnected, both on the application's thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "sdk/core/testing/sonavi_call_ctrl_double.h"
#include "callengine/testing/mrl_call_flow_double.h"
#include "runtime/tests/osm_test_wait.h"
#include "sdk/core/testing/sonavi_brask_server.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sonavi_test_pump.h"
#include "sonavicallimpl.h"
#include "sonaviconferenceimpl.h"
#include "sonavimanager.h"
#include "sonavinetworkhelper.h"

namespace Sonavi {
namespace {

namespace fs = std::filesystem;

// What reached the application, and on which thread.
class Sink final : public ICallEvent {
 public:
  void OnConnected(SonaviCall*, const SCallConnectedParam* p) override {
    Add("connected media=" + std::to_string(p->eMediaType));
  }
  void OnWaitAnswer(SonaviCall*) override { Add("waitanswer"); }
  void OnVerified(SonaviCall*, const SCallInitData*) override { Add("verified"); }
  void OnPreparationFinished(SonaviCall*) override { Add("prepared"); }
  void OnDisconnected(SonaviCall*, const SCallDisconnectedParam* p) override {
    Add("disconnected remote=" + std::to_string(p->bByRemote) + " reason=" + std::to_string(p->eReason));
  }
  void OnPeerVideoUpdated(SonaviCall*, const SCallPeerVideoUpdateParam*) override {}
  void OnShortDataReceived(SonaviCall*, const SCallShortDataParam*) override {}
  void OnVideoEnabledByPeer(SonaviCall*, bool) override {}
  void OnVideoDisabledByPeer(SonaviCall*, int32_t) override {}
  void OnPeerHold(SonaviCall*, const char*) override {}
  void OnPeerUnhold(SonaviCall*) override {}
  void OnNetworkUnavailable(SonaviCall*, bool, uint32_t) override {}
  void OnNetworkReavailable(SonaviCall*, bool) override {}
  void OnPeerMicStatusChanged(SonaviCall*, bool) override {}
  void OnAudioSendMuteRequested(SonaviCall*, bool) override {}
  void OnPeerScreenShareStarted(SonaviCall*) override {}
  void OnPeerScreenShareStopped(SonaviCall*, bool, int32_t) override {}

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

class CallOverCore : public ::testing::Test {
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
  // A made call towards "you" whose events go to `sink`; null when the start
  // failed.
  static SonaviCallImpl* Made(ICallEvent* sink) {
    CallInitParam* param = CallInitParam::CreateWithAPIKey("api-key");
    param->SetUserId("me");
    param->SetUserServiceId("svc");
    param->SetPeerUserId("you");
    param->SetPeerServiceId("svc2");
    param->SetSendVideoCapability(SVideoCapability{2, 3, false});
    param->SetRecvVideoCapability(SVideoCapability{2, 3, false});
    param->SetCallEvent(sink);
    auto* call = new SonaviCallImpl(param);
    param->Release();
    const SStartResult made = call->MakeCall();
    EXPECT_TRUE(made.bSuccess) << made.eFailReason;
    if (made.bSuccess) return call;
    call->Release();
    return nullptr;
  }
  // The engine call the core initiated for the last make, once the core has
  // seen its first state; null when none came.
  static mrl_call_t* Initiated() {
    mrl_call_t* engine = nullptr;
    if (!WaitFor(
            [&] {
              for (const MrlCallReq& r : mrl_call_flow_reqs())
                if (r.op == "initiate") engine = r.call;
              return engine != nullptr;
            },
            15000)) {
      return nullptr;
    }
    // The initiate's set-up runs on the engine call's queue after the
    // request is recorded: the engine's states are driven once the core has
    // seen the first one.
    if (!WaitFor([] { return sonavi_test_log_count("state : I_SETUP") > 0; }, 15000)) return nullptr;
    return engine;
  }
  static void TearDownTestSuite() {
    delete g_app;
    g_app = nullptr;
    NetworkHelper::SetFacts(nullptr);
    g_server->stop();
    delete g_server;
    g_server = nullptr;
  }
};

TEST_F(CallOverCore, MakeConnectAndEndReachTheApplicationThread) {
  ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("acquire").c_str()));
  mrl_call_flow_reset();
  Sink sink;
  SonaviCallImpl* call = Made(&sink);
  ASSERT_NE(call, nullptr);

  // The acquire answered, the engine call is initiated.
  mrl_call_t* engine = Initiated();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(g_server->seen().back().path, "/acquire/v1/call/acquire/svc2/you");

  mrl_call_flow_set_negoed_media(engine, MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO);
  mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
  ASSERT_TRUE(WaitFor([&] { return sink.Has("connected media=3"); }, 15000)) << sonavi_test_log_lines();
  EXPECT_EQ(call->GetCallState(), CALL_STATE_CONNECTED);

  ASSERT_TRUE(call->EndCall(NORMAL));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("disconnected remote=0 reason=1001"); }, 15000));
  EXPECT_EQ(call->GetCallState(), CALL_STATE_DISCONNECTED);
  for (const Sink::Seen& s : sink.Get()) EXPECT_EQ(s.thread, g_app->id()) << s.what;

  g_app->Run([call] { call->Release(); });
  // The engine call went and gave the core's call its last reference back.
  EXPECT_TRUE(WaitFor([] { return sonavi_test_log_count("CallObject Released") == 1; }, 15000));
}

// The application lets go of a call the core still runs: the object stays
// for the core's tasks, its sink (freed right after the release) hears
// nothing more, and the call is ended as an end by the application would
// end it. Both cases then run four seconds of the message loop.
TEST_F(CallOverCore, ReleasingARunningCallEndsItAndDeliversNothingMore) {
  {
    SCOPED_TRACE("released while the acquire cannot be answered");
    // Nothing listens on port 9: the acquire fails later on the core's
    // queue, which reports the call's end to the object.
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl("https://127.0.0.1:9"));
    const int released = sonavi_test_log_count("CallObject Released");
    auto* sink = new Sink;
    SonaviCallImpl* call = Made(sink);
    ASSERT_NE(call, nullptr);
    g_app->Run([call, sink] {
      EXPECT_EQ(call->Release(), 0u);
      delete sink;
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("CallObject Released") == released + 1; }, 15000))
        << sonavi_test_log_lines();
  }
  {
    SCOPED_TRACE("released in a connected call without EndCall");
    ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("acquire").c_str()));
    mrl_call_flow_reset();
    const int released = sonavi_test_log_count("CallObject Released");
    auto* sink = new Sink;
    SonaviCallImpl* call = Made(sink);
    ASSERT_NE(call, nullptr);
    mrl_call_t* engine = Initiated();
    ASSERT_NE(engine, nullptr);
    mrl_call_flow_set_negoed_media(engine, MRL_MEDIA_AUDIO);
    mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
    ASSERT_TRUE(WaitFor([&] { return sink->Has("connected media=1"); }, 15000)) << sonavi_test_log_lines();
    g_app->Run([call, sink] {
      EXPECT_EQ(call->Release(), 0u);
      delete sink;
    });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // The engine was told to disconnect, as for an end with NORMAL in a
    // connected call, and the core's call went with the engine call.
    const MrlCallReq end = mrl_call_flow_last_req(engine, "disconnect");
    EXPECT_EQ(end.op, "disconnect");
    EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("CallObject Released") == released + 1; }, 15000))
        << sonavi_test_log_lines();
  }
}

// Requests of the application while a call is connected (a second MakeCall
// and a join, which the server or the core then refuse) leave the live call
// as it was: each start tells the network type again, unchanged, and no
// hand-over reaches the live call's engine call; the call stays connected
// and is not ended. The conference unit is installed here: this program
// makes no other join.
TEST_F(CallOverCore, RequestsDuringACallLeaveTheLiveCallAsItWas) {
  ASSERT_TRUE(SonaviManager::GetInstance()->UpdateServerUrl(g_server->url("acquire").c_str()));
  mrl_call_flow_reset();
  SetConferenceStarter(SonaviConferenceStarter());
  Sink sink;
  SonaviCallImpl* call = Made(&sink);
  ASSERT_NE(call, nullptr);
  mrl_call_t* engine = Initiated();
  ASSERT_NE(engine, nullptr);
  mrl_call_flow_set_negoed_media(engine, MRL_MEDIA_AUDIO);
  mrl_call_flow_set_state(engine, MRL_CALL_STATE_COMM);
  ASSERT_TRUE(WaitFor([&] { return sink.Has("connected media=1"); }, 15000)) << sonavi_test_log_lines();
  const int told = sonavi_test_log_count("Try to update network type");
  const int changes = sonavi_test_log_count("mrc_task_net_changed");
  const int unchanged = sonavi_test_log_count("network type unchanged: no handover");
  const int calls_released = sonavi_test_log_count("CallObject Released");
  const int confs_released = sonavi_test_log_count("Conference object is released");

  auto* other = new Sink;
  CallInitParam* second = CallInitParam::CreateWithAPIKey("api-key");
  second->SetUserId("me");
  second->SetUserServiceId("svc");
  second->SetPeerUserId("someone");
  second->SetPeerServiceId("svc2");
  second->SetCallEvent(other);
  ConferenceJoinParam* join = ConferenceJoinParam::CreateWithAPIKey("api-key");
  join->SetUserId("me");
  join->SetUserServiceId("svc");
  join->SetRoomId("room");
  join->SetRoomServiceId("svc");
  SonaviCall* made = nullptr;
  SonaviConference* joined = nullptr;
  g_app->Run([&] {
    SonaviManager::GetInstance()->MakeCall(second, &made);
    SonaviManager::GetInstance()->JoinConference(join, &joined);
  });
  second->Release();
  join->Release();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(sonavi_test_log_count("Try to update network type"), told + 2);
  EXPECT_EQ(sonavi_test_log_count("network type unchanged: no handover"), unchanged + 2);
  EXPECT_EQ(sonavi_test_log_count("mrc_task_net_changed"), changes) << sonavi_test_log_lines();
  EXPECT_EQ(call->GetCallState(), CALL_STATE_CONNECTED);
  EXPECT_FALSE(sink.Has("disconnected remote=0 reason=1001"));
  EXPECT_EQ(mrl_call_flow_last_req(engine, "disconnect").op, "");

  // The requests go; then the live call is ended as usual.
  g_app->Run([&] {
    if (made != nullptr) made->Release();
    if (joined != nullptr) joined->Release();
    delete other;
  });
  EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("Conference object is released") == confs_released + 1; },
                      15000));
  ASSERT_TRUE(call->EndCall(NORMAL));
  ASSERT_TRUE(WaitFor([&] { return sink.Has("disconnected remote=0 reason=1001"); }, 15000));
  g_app->Run([call] { call->Release(); });
  EXPECT_TRUE(WaitFor([&] { return sonavi_test_log_count("CallObject Released") >= calls_released + 2; }, 15000))
      << sonavi_test_log_lines();
  SetConferenceStarter(nullptr);
}

// The process exits while the call's acquire still waits for a server that
// accepted and never answers: the library's exit path leaves nothing running
// into the process's end. Each run is a child process of this program (this
// test again, told the port), which must exit 0 under the sanitizers.
TEST(CallExit, ExitingWhileARequestStallsEndsCleanly) {
  if (const char* port = getenv("SONAVI_EXIT_CHILD_PORT")) {
    NetworkHelper::SetFacts(&g_network);
    SManagerInitParam p{};
    if (!SonaviManager::Initialize(&p)) std::_Exit(3);
    const std::string url = std::string("https://127.0.0.1:") + port;
    if (!SonaviManager::GetInstance()->UpdateServerUrl(url.c_str())) std::_Exit(4);
    CallInitParam* param = CallInitParam::CreateWithAPIKey("api-key");
    param->SetUserId("me");
    param->SetUserServiceId("svc");
    param->SetPeerUserId("you");
    param->SetPeerServiceId("svc2");
    auto* call = new SonaviCallImpl(param);
    param->Release();
    if (!call->MakeCall().bSuccess) std::_Exit(5);
    // Give the request time to connect and start its handshake.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::exit(0);
  }

  // A loopback server that accepts and never answers.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 64), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  std::atomic<bool> stop{false};
  std::vector<int> held;
  std::thread acceptor([&] {
    while (!stop) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd >= 0) held.push_back(fd);
    }
  });

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The child's environment, made before the fork: this one and the port.
  const std::string portVar = "SONAVI_EXIT_CHILD_PORT=" + port;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(portVar.c_str()));
  env.push_back(nullptr);
  const std::string filter = "--gtest_filter=CallExit.ExitingWhileARequestStallsEndsCleanly";
  char* const argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
  int accepted = 0;
  constexpr int kRuns = 12;
  for (int i = 0; i < kRuns; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execve(self.c_str(), argv, env.data());
      _exit(127);
    }
    // Bounded: the exit waits at most for the library's own time-outs.
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "run " << i << " did not exit within 30 s";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << i << (WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                              : " exited " + std::to_string(WEXITSTATUS(status)));
    ++accepted;
  }
  EXPECT_EQ(accepted, kRuns);
  stop = true;
  shutdown(listener, SHUT_RDWR);
  // Wake a blocked accept with one last connection.
  const int waker = socket(AF_INET, SOCK_STREAM, 0);
  connect(waker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  acceptor.join();
  close(waker);
  for (int fd : held) close(fd);
  close(listener);
  // The server saw the requests: they were stalled, not refused.
  EXPECT_GE(held.size(), 1u);
}

}  // namespace
}  // namespace Sonavi
