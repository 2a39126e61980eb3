// The call from start to end through the engine manager: calls made by the
// manager are initiated with a user whose proxy is the scripted server on
// loopback (protected with the server's key, UDP delay 0) or a loopback TCP
// port that refuses connections, and are disconnected and released by the
// public functions. The SETUP the server records is read back with
// protoc --decode_raw; the calls' destruction is counted where the call
// leaves the manager's list, so that every call made is seen to go.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_server.h"
#include "runtime/osm_array.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_verify.h"
#include "runtime/tests/osm_test_wait.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_mrl_man_remove_call_node) __wrap__mrl_man_remove_call_node, __real__mrl_man_remove_call_node;

namespace {

std::atomic<int> g_destroyed{0};

}  // namespace

// Where a destroyed call leaves the manager's list: counted, then done.
extern "C" {
void __wrap__mrl_man_remove_call_node(mrl_call_t* call) {
  g_destroyed++;
  __real__mrl_man_remove_call_node(call);
}
}

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;

// What the application saw of the current call.
struct Seen {
  std::mutex mu;
  mrl_call_t* call = nullptr;
  std::vector<int32_t> states;
  mrl_call_cst_t released{};
};
Seen g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  if (cst->call != g_seen.call) return;
  g_seen.states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen.released = *cst;
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

// A loopback TCP port that refuses connections: bound once, then closed.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Audio and data: the SETUP's flags carry the audio bit alone.
constexpr int32_t kMediaInit = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;

class CallFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    ASSERT_TRUE(mrl_call_test_man_init(*dir_));
  }
  static void TearDownTestSuite() {
    mrl_man_release();
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    osm_sockaddr_set_local_lookup(mrl_call_test_loopback_host);
    ASSERT_TRUE(srv_.Start());
    key_ = srv_.PubKeyBase64();
    ASSERT_FALSE(key_.empty());
  }
  void TearDown() override {
    srv_.Stop();
    osm_sockaddr_set_local_lookup(nullptr);
  }

  // A user whose one proxy is `proxy` (released here).
  static mrl_user_t* UserWith(mrl_user_proxy_t* proxy) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    osm_array_obj_add(up.proxies, proxy);
    mrl_user_proxy_release(proxy);
    mrl_user_t* u = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    return u;
  }

  // Makes a call through the manager for the application's callbacks.
  static mrl_call_t* NewCall() {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    if (!mrl_man_create_call(&call, &err)) return nullptr;
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.call = call;
    g_seen.states.clear();
    g_seen.released = {};
    return call;
  }
  // The call parameters of `user` with the server configuration `comm_param`.
  static mrl_call_param_t Params(mrl_user_t* user, const std::string& comm_param) {
    mrl_call_param_t p;
    mrl_call_param_init(&p);
    snprintf(p.comm_param, sizeof(p.comm_param), "%s", comm_param.c_str());
    p.user = user;
    snprintf(p.svc_key, sizeof(p.svc_key), "svc-key");
    snprintf(p.svc_ticket, sizeof(p.svc_ticket), "svc-ticket");
    p.cb.cst = on_cst;
    p.cb.mevt = on_mevt;
    p.cb.evt = on_evt;
    p.data.cb_event = on_data;
    p.media_capa_tx = p.media_capa_rx = kMediaInit;
    p.media_init = kMediaInit;
    p.audio.tx.max_bw = 3;
    p.audio.rx.max_bw = 1;
    p.audio.tx.codec_complexity = 5;
    return p;
  }
  // Makes a call through the manager and initiates it to "bob" with the
  // server configuration `comm_param`.
  mrl_call_t* Initiate(mrl_user_t* user, const std::string& comm_param) {
    mrl_call_t* call = NewCall();
    if (!call) return nullptr;
    const mrl_call_param_t p = Params(user, comm_param);
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "bob");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    osm_error_t err{};
    EXPECT_TRUE(mrl_call_initiate_call(call, &p, &peer, nullptr, &err))
        << err.code << "/" << err.subcode << " " << err.text;
    return call;
  }
  // Makes a call through the manager and answers "alice"'s call `comm_id`.
  mrl_call_t* Respond(mrl_user_t* user, const std::string& comm_param, const char* comm_id) {
    mrl_call_t* call = NewCall();
    if (!call) return nullptr;
    const mrl_call_param_t p = Params(user, comm_param);
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "alice");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    osm_error_t err{};
    EXPECT_TRUE(mrl_call_respond_call(call, &p, &peer, comm_id, &err))
        << err.code << "/" << err.subcode << " " << err.text;
    return call;
  }
  // Runs `fn` on the call's work queue and waits for it.
  static void OnQueue(mrl_call_t* call, std::function<void()> fn) {
    osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
  std::string UdpParam() const { return "{\"cv6b\":0,\"mpkey\":\"" + key_ + "\",\"cum\":0}"; }

  static std::vector<int32_t> States() {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return g_seen.states;
  }
  static bool WaitState(int32_t state, int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          const std::vector<int32_t> st = States();
          return std::find(st.begin(), st.end(), state) != st.end();
        },
        timeout_ms);
  }
  static mrl_call_cst_t Released() {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return g_seen.released;
  }
  // Gives the call back to the manager.
  static bool GiveBack(mrl_call_t* call) {
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      g_seen.call = nullptr;
    }
    osm_error_t err{};
    return mrl_man_release_call(call, &err);
  }
  // Waits until `n` calls were destroyed since `before`. A released call
  // whose first request is still outstanding goes once that request's
  // transaction ends (its session holds the proxy session, which holds the
  // call): up to the transaction time-out of 10 s.
  static bool WaitDestroyed(int before, int n) {
    return WaitFor([&] { return g_destroyed.load() - before >= n; }, 15000);
  }
  std::string DecodeRaw(const std::string& bytes) {
    const std::string f = dir_->file("raw.bin");
    WriteFile(f, bytes);
    return RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw < " + f);
  }

  static ScratchDir* dir_;
  mrl_testing::SigServer srv_;
  std::string key_;
};
ScratchDir* CallFlow::dir_ = nullptr;

// The call enters I_SETUP and, as soon as its protected session to the
// server is ready, sends SETUP: comm_type_flags (quarn_cc_msg.body (2) ->
// setup_req (1) -> 7) is media_init & 7 without the data bit.
TEST_F(CallFlow, InitiatedCallSendsSetupOnTheReadySession) {
  mrl_user_t* user = UserWith(srv_.NewProxy());
  mrl_call_t* call = Initiate(user, UdpParam());
  mrl_user_release(user);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_I_SETUP));
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, 1));
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_I_SETUP});
  const std::string text = DecodeRaw(srv_.Bodies(mrl_testing::SigServer::kSetup)[0]);
  const size_t setup = text.find("1 {");
  ASSERT_NE(setup, std::string::npos) << text;
  const std::string flags = "  7: " + std::to_string((kMediaInit & 7) & ~MRL_MEDIA_DATA) + "\n";
  EXPECT_EQ(flags, "  7: 1\n");
  EXPECT_NE(text.find(flags, setup), std::string::npos) << text;

  const int before = g_destroyed.load();
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 1, "done", nullptr, nullptr));
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
  EXPECT_EQ(Released().u.released.rel_code, 1);
  EXPECT_STREQ(Released().u.released.rel_phrase, "done");
  EXPECT_TRUE(GiveBack(call));
  EXPECT_TRUE(WaitDestroyed(before, 1));
}

// A TCP-only call whose proxy refuses connections ends in RELEASED with 504,
// the initiator as releaser.
TEST_F(CallFlow, TcpOnlyCallToARefusingProxyEndsWith504) {
  const uint16_t port = ClosedPort();
  ASSERT_NE(port, 0);
  mrl_user_t* user = UserWith(mrl_user_proxy_create("127.0.0.1", port, port));
  mrl_call_t* call = Initiate(user, "{\"cv6b\":0,\"mpkey\":\"" + key_ + "\",\"cum\":-1,\"ctm\":0}");
  mrl_user_release(user);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED, 10000)) << States().size();
  EXPECT_EQ(States().front(), MRL_CALL_STATE_I_SETUP);
  EXPECT_EQ(Released().u.released.rel_code, 504);
  EXPECT_STREQ(Released().u.released.releaser, "initiator");
  const int before = g_destroyed.load();
  EXPECT_TRUE(GiveBack(call));
  EXPECT_TRUE(WaitDestroyed(before, 1));
}

// 100 calls initiated and disconnected: every one reaches RELEASED and is
// destroyed, leaving no session, channel or timer behind (LeakSanitizer at
// exit; the manager refuses to stop while calls remain). The first calls
// are disconnected once their SETUP arrived, the others once in I_SETUP.
TEST_F(CallFlow, HundredInitiateAndDisconnectCyclesLeaveNothing) {
  constexpr int kCycles = 100;
  constexpr int kWithSetup = 10;
  mrl_user_t* user = UserWith(srv_.NewProxy());
  const int before = g_destroyed.load();
  int released = 0;
  for (int i = 0; i < kCycles; ++i) {
    SCOPED_TRACE(i);
    const size_t setups = srv_.Bodies(mrl_testing::SigServer::kSetup).size();
    mrl_call_t* call = Initiate(user, UdpParam());
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_I_SETUP));
    if (i < kWithSetup) { ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, setups + 1)); }
    ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 1, "cycle", nullptr, nullptr));
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    released++;
    ASSERT_TRUE(GiveBack(call));
  }
  mrl_user_release(user);
  EXPECT_EQ(released, kCycles);
  EXPECT_TRUE(WaitDestroyed(before, kCycles)) << g_destroyed.load() - before;
  EXPECT_EQ(g_destroyed.load() - before, kCycles);
}


// A responder whose session is up and whose builder took the initiator's
// offer is moved to R_NEW_COMM; its accept moves it to R_TRY_COMM and sends
// CONN carrying the negotiated answer, once.
TEST_F(CallFlow, ResponderAcceptSendsConnWithTheNegotiatedAnswer) {
  // The initiator's offer, from a builder of its own.
  mrl_config_t* cfg = mrl_config_create("initiator");
  ASSERT_NE(cfg, nullptr);
  mrl_call_param_t ip;
  mrl_call_param_init(&ip);
  ip.media_capa_tx = ip.media_capa_rx = ip.media_init = kMediaInit;
  mrl_halden_t* init = mrl_halden_create(nullptr, "initiator");
  ASSERT_NE(init, nullptr);
  mrl_halden_build_local(init, cfg, nullptr, &ip, MRL_CALL_COMM_TYPE_CALL, false, &ip, MRL_CALL_ROLE_INITIATOR);
  std::vector<uint8_t> offer(8192);
  offer.resize(mrl_halden_encode_local(init, offer.data(), offer.size()));
  ASSERT_GT(offer.size(), 0u);
  // The VERIFY's OK answer carries that offer, which moves the call to
  // R_NEW_COMM, and establishes the client's channel on the session.
  {
    qrn_umbel_verify_rsp_t* m = qrn_umbel_verify_rsp_create(true);
    ASSERT_NE(m, nullptr);
    qrn_umbel_verify_rsp_set_result(m, QRN_RESULT_OK);
    auto* pb = reinterpret_cast<CcVerifyRsp*>(m->base.body);
    pb->has_offer = true;
    pb->offer = ProtobufCBinaryData{offer.size(), offer.data()};
    qrn_umbel_msg_t* tx = qrn_umbel_verify_rsp_get_container(m);
    qrn_umbel_msg_set_src_chan_id(tx, 77);  // the server's side of the channel
    uint8_t buf[8192 + 512];
    const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
    // The bytes are the test's: the tree must not free them.
    pb->has_offer = false;
    pb->offer = ProtobufCBinaryData{0, nullptr};
    qrn_umbel_msg_release(tx);
    ASSERT_GT(n, 0u);
    srv_.ScriptAnswer(mrl_testing::SigServer::kVerify, std::string(reinterpret_cast<const char*>(buf), n));
  }
  mrl_user_t* user = UserWith(srv_.NewProxy());
  mrl_call_t* call = Respond(user, UdpParam(), "cid-1");
  mrl_user_release(user);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_VERIFY));
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kVerify, 1));
  ASSERT_TRUE(WaitFor(
      [&] {
        bool active = false;
        OnQueue(call, [&] { active = call->psess && mrl_psess_get_active(call->psess); });
        return active;
      },
      5000));

  std::vector<uint8_t> answer(8192);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_NEW_COMM));

  osm_error_t err{};
  ASSERT_TRUE(mrl_call_accept_call(call, MRL_MEDIA_AUDIO, nullptr, &err)) << err.text;
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_TRY_COMM));
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kConn, 1))
      << States().size() << " states, last " << States().back() << ", released " << Released().u.released.rel_code
      << " " << Released().u.released.rel_phrase;
  // The answer as the builder encodes it after the accept's initial state.
  OnQueue(call, [&] { answer.resize(mrl_halden_encode_nego(call->halden, answer.data(), answer.size())); });
  ASSERT_GT(answer.size(), 0u);
  const std::string body = srv_.Bodies(mrl_testing::SigServer::kConn)[0];
  EXPECT_NE(body.find(std::string(answer.begin(), answer.end())), std::string::npos);
  // protoc reads the CONN as a message, the answer inside it.
  const std::string text = DecodeRaw(body);
  EXPECT_NE(text.find(" {\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Failed"), std::string::npos) << text;

  // A second accept in R_TRY_COMM sends nothing.
  ASSERT_TRUE(mrl_call_accept_call(call, MRL_MEDIA_AUDIO, nullptr, &err));
  OnQueue(call, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(srv_.Bodies(mrl_testing::SigServer::kConn).size(), 1u);

  mrl_halden_release(init);
  mrl_config_release(cfg);
  // Past the first request the disconnect sends RELEASE and waits in
  // TRY_RELEASE for its result, whose handling is not the call's yet: the
  // test ends the call with the step that result runs.
  const int before = g_destroyed.load();
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 1, "done", nullptr, nullptr));
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_TRY_RELEASE));
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kRel, 1));
  OnQueue(call, [&] { mrc_priv_instant_disconnect(call); });
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
  EXPECT_TRUE(GiveBack(call));
  EXPECT_TRUE(WaitDestroyed(before, 1));
}

}  // namespace
