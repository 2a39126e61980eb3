// Application data, handler registration, channel subscriptions and
// participants' stream requests through the public call functions, on real
// calls made by the engine manager. Calls that must reach the server are
// initiated towards the scripted server on loopback; its INFO answers are
// scripted, the INFO bodies it recorded are read back with
// protoc --decode_raw, and its own INFO requests are written in protobuf
// text and encoded with protoc --encode.
#include "callengine/call/mrl_call_app_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/tests/mrl_call_srv_req.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_server.h"
#include "callengine/testing/mrl_test_call_param.h"
#include "runtime/osm_error.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_sess.h"
#include "signalling/tests/qrn_test_tools.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"

namespace {

using crypto_test::ScratchDir;

constexpr uint64_t kServerChan = 77;
constexpr int32_t kMedia = MRL_MEDIA_AUDIO;

// What reached the application.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<mrl_call_t*> calls;  // the calls whose state changes are noted
  std::vector<std::pair<mrl_call_t*, int32_t>> states;
  // Completions: (tag, result, on the callback queue, details text).
  struct Done {
    std::string tag;
    int32_t result;
    bool on_cbq;
    std::string details;
  };
  std::vector<Done> done;
  // What handlers saw and did: (type, body, sender, nested result, sub-code).
  std::vector<std::string> handled;
};
Seen g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.states.emplace_back(cst->call, cst->state);
  g_seen.cv.notify_all();
}
void on_evt(mrl_call_evt_data_t*) {}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

void note_done(mrl_call_t* call, const std::string& tag, int32_t result, const std::string& details) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  g_seen.done.push_back({tag, result, osm_workqueue_get_current() == _mrl_call_get_cbq(call), details});
  g_seen.cv.notify_all();
}

// An application-data completion; user data names it.
void on_app_result(mrl_call_t* call, const mrl_call_app_data_result_t* d, int32_t result, void* user_data) {
  std::string details = "-";
  if (d) {
    details = std::string(d->data_type ? d->data_type : "") + "|" +
              std::string(reinterpret_cast<const char*>(d->data), d->data ? d->len : 0) + "|" +
              (d->userid ? d->userid : "") + "|" + (d->svc_id ? d->svc_id : "");
  }
  note_done(call, static_cast<const char*>(user_data), result, details);
}
void on_subscribed(mrl_call_t* call, int32_t result, int32_t reason, void* user_data) {
  note_done(call, static_cast<const char*>(user_data), result, std::to_string(reason));
}
void on_streams(mrl_call_t* call, int32_t result, osm_array_t* items, const char* desc, void* user_data) {
  note_done(call, static_cast<const char*>(user_data), result,
            std::string(desc ? desc : "") + "/" + std::to_string(items ? osm_array_get_count(items) : 0));
}
void noop_handler(mrl_call_t*, void*, void*, void*) {}

using Answer = MrlSrvAnswer;

class CallAppData : public ::testing::Test {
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
    const std::string setup_ok = Encode("hdr { src_chan_id: 77 } body { setup_rsp { result: OK } }");
    ASSERT_FALSE(setup_ok.empty());
    srv_.ScriptAnswer(mrl_testing::SigServer::kSetup, setup_ok);
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.states.clear();
    g_seen.done.clear();
    g_seen.handled.clear();
  }
  void TearDown() override {
    for (mrl_call_t* c : calls_) End(c);
    calls_.clear();
    srv_.Stop();
    osm_sockaddr_set_local_lookup(nullptr);
  }

  static std::string Protoc(const std::string& args) {
    return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
  }
  static std::string Encode(const std::string& text) {
    ToolResult r = RunTool(Protoc("--encode=quarn_cc_msg quarn_cc_msg.proto"), text);
    EXPECT_EQ(r.status, 0) << text;
    return r.status == 0 ? r.output : std::string();
  }
  static std::string DecodeRaw(const std::string& bytes) {
    ToolResult r = RunTool(Protoc("--decode_raw"), bytes);
    EXPECT_EQ(r.status, 0);
    return r.output;
  }

  static void OnQueue(mrl_call_t* call, std::function<void()> fn) {
    osm_workqueue_sync(
        _mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
  static bool WaitState(mrl_call_t* call, int32_t state) {
    std::unique_lock<std::mutex> g(g_seen.mu);
    return g_seen.cv.wait_for(g, std::chrono::seconds(5), [&] {
      return std::find(g_seen.states.begin(), g_seen.states.end(), std::make_pair(call, state)) != g_seen.states.end();
    });
  }
  // Waits for `n` completions in all; a copy of them.
  static std::vector<Seen::Done> WaitDone(size_t n, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> g(g_seen.mu);
    g_seen.cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return g_seen.done.size() >= n; });
    return g_seen.done;
  }

  // A new call of the manager with its parameters set up but not started.
  mrl_call_t* NewCall() {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    EXPECT_TRUE(mrl_man_create_call(&call, &err)) << err.text;
    if (call) calls_.push_back(call);
    return call;
  }
  // A call initiated to "bob" on the server, its session active, in COMM.
  mrl_call_t* Connected() {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = srv_.NewProxy();
    osm_array_obj_add(up.proxies, px);
    mrl_user_proxy_release(px);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    EXPECT_NE(user, nullptr);
    const size_t sessions_before = srv_.base().Sessions().size();
    const size_t setups_before = srv_.Bodies(mrl_testing::SigServer::kSetup).size();
    mrl_call_t* call = NewCall();
    if (!call || !user) return nullptr;
    mrl_call_param_t p;
    mrl_testing::InitTestCallParam(&p, user, srv_.PubKeyBase64(), {on_cst, on_mevt, on_evt, on_data}, kMedia);
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "bob");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    osm_error_t err{};
    EXPECT_TRUE(mrl_call_initiate_call(call, &p, &peer, nullptr, &err)) << err.text;
    mrl_user_release(user);
    EXPECT_TRUE(WaitState(call, MRL_CALL_STATE_I_SETUP));
    EXPECT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, setups_before + 1));
    EXPECT_TRUE(WaitFor(
        [&] {
          bool active = false;
          OnQueue(call, [&] { active = call->psess && mrl_psess_get_active(call->psess); });
          return active;
        },
        5000));
    const std::string setup = srv_.Bodies(mrl_testing::SigServer::kSetup)[setups_before];
    qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(mrl_testing::SigServer::kSetup,
                                                          reinterpret_cast<const uint8_t*>(setup.data()), setup.size());
    EXPECT_NE(m, nullptr);
    if (m) {
      client_chan_ = qrn_umbel_msg_get_src_chan_id(m);
      qrn_umbel_msg_release(m);
    }
    EXPECT_TRUE(srv_.base().WaitSessions(sessions_before + 1));
    sess_ = srv_.base().Sessions()[sessions_before];
    OnQueue(call, [&] { mrl_call_event_state_change(call, MRL_CALL_STATE_COMM, nullptr, __LINE__); });
    return call;
  }
  void End(mrl_call_t* call) {
    bool started = false;
    OnQueue(call, [&] {
      started = call->state != MRL_CALL_STATE_IDLE;
      if (started && call->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(call);
    });
    if (started) { EXPECT_TRUE(WaitState(call, MRL_CALL_STATE_RELEASED)); }
    osm_error_t err{};
    EXPECT_TRUE(mrl_man_release_call(call, &err));
  }

  // The server's INFO request `info_text` to the call's client.
  std::shared_ptr<Answer> SendInfo(const std::string& info_text) {
    const std::string body =
        Encode("hdr { src_chan_id: " + std::to_string(kServerChan) + " dst_chan_id: " + std::to_string(client_chan_) +
               " } body { info_req { " + info_text + " } }");
    return mrl_call_test_send_srv_req(srv_, sess_, 'G', body);
  }
  // True once the request was answered (a transaction that timed out is not).
  static bool Wait(const std::shared_ptr<Answer>& a, int timeout_ms = 5000) {
    if (!mrl_call_test_wait_srv_req(a, timeout_ms)) return false;
    std::lock_guard<std::mutex> g(a->mu);
    return a->state == REQ_COMPLETED;
  }

  static ScratchDir* dir_;
  mrl_testing::SigServer srv_;
  std::vector<mrl_call_t*> calls_;
  uint64_t client_chan_ = 0;
  qrn_sess_t* sess_ = nullptr;
};
ScratchDir* CallAppData::dir_ = nullptr;

mrl_call_app_data_t Data(const char* type, const char* bytes) {
  return mrl_call_app_data_t{type, reinterpret_cast<const uint8_t*>(bytes), strlen(bytes)};
}

// Refusals before anything is queued, and a call that is not in COMM:
// its request completes NOK on the callback queue.
TEST_F(CallAppData, SendOutsideCommAndArgumentErrors) {
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  const mrl_call_app_data_t good = Data("t", "x");
  const mrl_call_app_data_t no_bytes{"t", nullptr, 3};
  const mrl_call_app_data_t no_len{"t", reinterpret_cast<const uint8_t*>("x"), 0};
  const struct {
    const char* what;
    mrl_call_t* call;
    const mrl_call_app_data_t* data;
    const char* text;
  } refused[] = {{"no call", nullptr, &good, "null-call"},
                 {"no data", call, nullptr, "null-data"},
                 {"no bytes", call, &no_bytes, "null-data"},
                 {"no length", call, &no_len, "null-data"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    osm_error_t err{};
    EXPECT_FALSE(mrl_call_send_app_data(c.call, c.data, nullptr, on_app_result, const_cast<char*>("x"), &err));
    EXPECT_EQ(err.subcode, 1);
    EXPECT_NE(std::string(err.text).find(c.text), std::string::npos) << err.text;
  }
  osm_error_t err{};
  ASSERT_TRUE(mrl_call_send_app_data(call, &good, nullptr, on_app_result, const_cast<char*>("idle"), &err));
  const auto done = WaitDone(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].tag, "idle");
  EXPECT_EQ(done[0].result, MRL_RESULT_NOK);
  EXPECT_TRUE(done[0].on_cbq);
  EXPECT_EQ(done[0].details, "-");
}

// In COMM the request reaches the server as an INFO with body, body type
// and the targets; the server's OK answer completes it with the answer's
// body and the peer's id, its NOK answer with NOK.
TEST_F(CallAppData, SendInCommReachesServerAndCompletesWithAnswer) {
  const std::string ok = Encode(
      "hdr { src_chan_id: 77 } body { info_rsp { result: OK body: "
      "\"pong\" body_type: \"app/rsp\" } }");
  ASSERT_FALSE(ok.empty());
  srv_.ScriptAnswer(mrl_testing::SigServer::kInfo, ok);
  mrl_call_t* call = Connected();
  ASSERT_NE(call, nullptr);
  osm_array_t* targets = osm_array_create(nullptr);
  EXPECT_FALSE(mrl_call_app_data_target_array_add(nullptr, "carl", nullptr));
  EXPECT_FALSE(mrl_call_app_data_target_array_add(targets, nullptr, nullptr));
  ASSERT_TRUE(mrl_call_app_data_target_array_add(targets, "carl", "svc-c"));
  ASSERT_TRUE(mrl_call_app_data_target_array_add(targets, "dora", nullptr));
  const mrl_call_app_data_t data = Data("app/req", "payload-1");
  osm_error_t err{};
  ASSERT_TRUE(mrl_call_send_app_data(call, &data, targets, on_app_result, const_cast<char*>("ok"), &err)) << err.text;
  osm_array_release(targets);  // the call keeps its own reference while it needs one
  auto done = WaitDone(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, MRL_RESULT_OK);
  EXPECT_TRUE(done[0].on_cbq);
  EXPECT_EQ(done[0].details, "app/rsp|pong|bob|");
  const auto bodies = srv_.Bodies(mrl_testing::SigServer::kInfo);
  ASSERT_EQ(bodies.size(), 1u);
  const std::string raw = DecodeRaw(bodies[0]);
  for (const char* want : {"\"payload-1\"", "\"app/req\"", "\"carl\"", "\"svc-c\"", "\"dora\"", "\"me\""})
    EXPECT_NE(raw.find(want), std::string::npos) << want << " in\n" << raw;

  srv_.ScriptNok(mrl_testing::SigServer::kInfo);
  ASSERT_TRUE(mrl_call_send_app_data(call, &data, nullptr, on_app_result, const_cast<char*>("nok"), &err));
  done = WaitDone(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].tag, "nok");
  EXPECT_EQ(done[1].result, MRL_RESULT_NOK);
  EXPECT_EQ(done[1].details, "-");
  // No pending request is left behind.
  bool empty = false;
  OnQueue(call, [&] { empty = osm_list_is_empty(&call->app_data_reqs); });
  EXPECT_TRUE(empty);
}

// One handler per data type: a typed and a default handler coexist, a
// second one of either is refused; missing arguments are refused.
TEST_F(CallAppData, OneHandlerPerDataType) {
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  const struct {
    const char* what;
    mrl_call_t* call;
    const char* type;
    mrl_call_app_data_rx_fn cb;
    bool ok;
  } steps[] = {
      {"no call", nullptr, "a", noop_handler, false},
      {"no handler", call, "a", nullptr, false},
      {"typed", call, "a", noop_handler, true},
      {"default", call, nullptr, noop_handler, true},
      {"other type", call, "b", noop_handler, true},
      {"typed again", call, "a", noop_handler, false},
      {"default again", call, nullptr, noop_handler, false},
  };
  for (const auto& s : steps) EXPECT_EQ(mrl_call_set_rx_app_data_req_cb(s.call, s.type, s.cb, nullptr), s.ok) << s.what;
  size_t n = 0;
  OnQueue(call, [&] {
    for (osm_list_t* l = call->app_data_cbs.next; l != &call->app_data_cbs; l = l->next) ++n;
  });
  EXPECT_EQ(n, 3u);
}

// A call without channel support: subscribing completes NOK 513,
// unsubscribing NOK 517; bad arguments are refused at once.
TEST_F(CallAppData, ChannelsWithoutChannelSupport) {
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  mrl_call_chan_subs_param_t param{};
  EXPECT_FALSE(mrl_call_subscribe_channel(nullptr, &param, on_subscribed, nullptr));
  EXPECT_FALSE(mrl_call_subscribe_channel(call, nullptr, on_subscribed, nullptr));
  EXPECT_FALSE(mrl_call_subscribe_channel(call, &param, on_subscribed,
                                          nullptr));  // empty name
  EXPECT_FALSE(mrl_call_unsubscribe_channel(call, "", on_subscribed, nullptr));
  EXPECT_FALSE(mrl_call_unsubscribe_channel(call, nullptr, on_subscribed, nullptr));
  EXPECT_FALSE(mrl_call_unsubscribe_channel(nullptr, "c", on_subscribed, nullptr));
  // A name that fills the field whole.
  memset(param.chan_name, 'c', sizeof(param.chan_name));
  ASSERT_TRUE(mrl_call_subscribe_channel(call, &param, on_subscribed, const_cast<char*>("sub")));
  ASSERT_TRUE(mrl_call_unsubscribe_channel(call, "chan", on_subscribed, const_cast<char*>("unsub")));
  const auto done = WaitDone(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].tag, "sub");
  EXPECT_EQ(done[0].result, MRL_RESULT_NOK);
  EXPECT_EQ(done[0].details, "513");
  EXPECT_EQ(done[1].tag, "unsub");
  EXPECT_EQ(done[1].result, MRL_RESULT_NOK);
  EXPECT_EQ(done[1].details, "517");
  EXPECT_TRUE(done[0].on_cbq && done[1].on_cbq);
}

// At most 50 items, at least one; a 1:1 call answers NOK "not-conf-call"
// with the request's items.
TEST_F(CallAppData, ParticipantsStreamsLimitsAndOneToOneCall) {
  mrl_call_t* call = NewCall();
  ASSERT_NE(call, nullptr);
  EXPECT_FALSE(mrl_call_request_participants_streams(nullptr, nullptr, on_streams, nullptr));
  EXPECT_FALSE(mrl_call_request_participants_streams(call, nullptr, on_streams, nullptr));
  const struct {
    size_t items;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {50, true}, {51, false}};
  size_t expected = 0;
  for (const auto& c : cases) {
    osm_array_t* items = osm_array_create(nullptr);
    for (size_t i = 0; i < c.items; ++i) {
      const std::string id = "u" + std::to_string(i);
      mrl_call_vid_strm_req_t* r = mrl_call_vid_strm_req_create(nullptr, id.c_str(), nullptr, nullptr, 0);
      ASSERT_NE(r, nullptr);
      mrl_call_vid_strm_req_array_add(items, r);
      mrl_call_vid_strm_req_release(r);
    }
    EXPECT_EQ(mrl_call_request_participants_streams(call, items, on_streams, const_cast<char*>("strm")), c.ok)
        << c.items;
    osm_array_release(items);
    if (c.ok) {
      ++expected;
      const auto done = WaitDone(expected);
      ASSERT_EQ(done.size(), expected);
      EXPECT_EQ(done.back().result, MRL_RESULT_NOK);
      EXPECT_EQ(done.back().details, "not-conf-call/" + std::to_string(c.items));
      EXPECT_TRUE(done.back().on_cbq);
    }
  }
  EXPECT_EQ(WaitDone(expected, 100).size(), expected);
}

// A received request's handler runs on the callback queue while the call's
// work queue waits for it. Sending application data or registering a
// handler on that call from the handler is refused at once with sub-code 3
// instead of stopping both queues; the INFO is still answered, and another
// call's completions keep arriving.
struct Reentry {
  mrl_call_t* call;
  std::atomic<int> send_ok{-1};
  std::atomic<int> send_subcode{-1};
  std::atomic<int> reg_ok{-1};
  std::atomic<int64_t> took_ms{-1};
};
void reentering_handler(mrl_call_t* call, void*, void* rsp, void* user_data) {
  auto* r = static_cast<Reentry*>(user_data);
  const auto t0 = std::chrono::steady_clock::now();
  const mrl_call_app_data_t data = Data("t", "from handler");
  osm_error_t err{};
  r->send_ok = mrl_call_send_app_data(call, &data, nullptr, on_app_result, const_cast<char*>("nested"), &err);
  r->send_subcode = err.subcode;
  r->reg_ok = mrl_call_set_rx_app_data_req_cb(call, "other", noop_handler, nullptr);
  r->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  auto* out = static_cast<mrl_call_app_data_t*>(rsp);
  *out = Data("rsp/t", "handled");
}

TEST_F(CallAppData, HandlerCallingBackIntoItsCallFailsInsteadOfBlocking) {
  mrl_call_t* call = Connected();
  ASSERT_NE(call, nullptr);
  mrl_call_t* other = NewCall();
  ASSERT_NE(other, nullptr);
  Reentry r;
  r.call = call;
  ASSERT_TRUE(mrl_call_set_rx_app_data_req_cb(call, "ping", reentering_handler, &r));
  auto a = SendInfo("body_type: \"ping\" body: \"hello\" source: \"bob\"");
  ASSERT_TRUE(Wait(a));
  EXPECT_EQ(r.send_ok.load(), 0);
  EXPECT_EQ(r.send_subcode.load(), 3);
  EXPECT_EQ(r.reg_ok.load(), 0);
  EXPECT_GE(r.took_ms.load(), 0);
  EXPECT_LT(r.took_ms.load(), 1000);
  {
    std::lock_guard<std::mutex> g(a->mu);
    qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(
        qrn_umbel_msg_id(QRN_MSG_TYPE_FRSP, 'G'), reinterpret_cast<const uint8_t*>(a->body.data()), a->body.size());
    ASSERT_NE(m, nullptr);
    auto* b = static_cast<qrn_umbel_info_rsp_t*>(qrn_umbel_msg_get_submsg(m));
    const qrn_bytes_view_t v = qrn_umbel_info_rsp_get_body(b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data), v.data ? v.length : 0), "handled");
    qrn_umbel_msg_release(m);
  }
  // The callback queue is free: another call's completion arrives, and the
  // same call still takes requests from outside its handler.
  const mrl_call_app_data_t data = Data("t", "x");
  osm_error_t err{};
  ASSERT_TRUE(mrl_call_send_app_data(other, &data, nullptr, on_app_result, const_cast<char*>("other"), &err));
  const auto done = WaitDone(1, 1000);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].tag, "other");
  EXPECT_TRUE(mrl_call_set_rx_app_data_req_cb(call, "other", noop_handler, nullptr));
}

}  // namespace
