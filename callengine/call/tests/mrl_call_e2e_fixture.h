// The fixture of the end-to-end call tests: two calls of one process, an
// initiator and a responder made through the engine manager, each with a
// user whose one proxy is the scripted server in relay mode on loopback
// (protected with the server's key, UDP delay 0). The relay pairs the
// responder with the initiator by the communication id of the initiator's
// SETUP, relays CONN and RELEASE, and bridges the two calls' media channels
// and media packets, recording what it forwards. The calls' destruction is
// counted where they leave the manager's list (the program links with
// --wrap of that function); LeakSanitizer checks what is left at exit.
//
// Include it in one source file of a test program only: it defines the
// wrap and the fixture's state.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mcmmd.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/testing/mrl_sig_relay.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_array.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/lumo/qrn_lumo_msg.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_mrl_man_remove_call_node) __wrap__mrl_man_remove_call_node, __real__mrl_man_remove_call_node;

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_given_back{0};

}  // namespace

// Where a destroyed call leaves the manager's list: counted, then done.
extern "C" {
void __wrap__mrl_man_remove_call_node(mrl_call_t* call) {
  g_destroyed++;
  __real__mrl_man_remove_call_node(call);
}
}

namespace {

using crypto_test::ScratchDir;
using mrl_testing::SigRelay;


// What the application saw of each call.
struct Seen {
  std::vector<int32_t> states;
  std::vector<int32_t> events;
  mrl_call_cst_t released{};
};
std::mutex g_mu;
std::map<mrl_call_t*, Seen> g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_seen.find(cst->call);
  if (it == g_seen.end()) return;
  it->second.states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) it->second.released = *cst;
}
void on_evt(mrl_call_evt_data_t* e) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = g_seen.find(e->call);
  if (it != g_seen.end()) it->second.events.push_back(e->evt);
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

[[maybe_unused]] std::vector<uint8_t> Bytes(const osm_bytes_t* b) {
  return b ? std::vector<uint8_t>(b, b + osm_mem_get_size(b)) : std::vector<uint8_t>();
}

class CallE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    ASSERT_TRUE(mrl_call_test_man_init(*dir_));
  }
  static void TearDownTestSuite() {
    // Every call made is destroyed, nothing left for the manager's release.
    EXPECT_TRUE(WaitFor([] { return g_destroyed.load() >= g_given_back.load(); }, 25000))
        << g_destroyed.load() << " of " << g_given_back.load() << " calls destroyed";
    mrl_man_release();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    osm_sockaddr_set_local_lookup(mrl_call_test_loopback_host);
    ASSERT_TRUE(relay_.Start());
    key_ = relay_.PubKeyBase64();
    ASSERT_FALSE(key_.empty());
  }
  void TearDown() override {
    relay_.Stop();
    osm_sockaddr_set_local_lookup(nullptr);
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.clear();
  }

  mrl_user_t* UserWith(const char* id) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "%s", id);
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* proxy = relay_.NewProxy();
    osm_array_obj_add(up.proxies, proxy);
    mrl_user_proxy_release(proxy);
    mrl_user_t* u = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    return u;
  }
  static mrl_call_t* NewCall() {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    if (!mrl_man_create_call(&call, &err)) return nullptr;
    std::lock_guard<std::mutex> g(g_mu);
    g_seen[call] = Seen{};
    return call;
  }
  mrl_call_param_t Params(mrl_user_t* user, bool e2ee) const {
    mrl_call_param_t p;
    mrl_call_param_init(&p);
    snprintf(p.comm_param, sizeof(p.comm_param), "{\"cv6b\":0,\"mpkey\":\"%s\",\"cum\":0}", key_.c_str());
    p.user = user;
    snprintf(p.svc_key, sizeof(p.svc_key), "svc-key");
    snprintf(p.svc_ticket, sizeof(p.svc_ticket), "svc-ticket");
    p.cb.cst = on_cst;
    p.cb.mevt = on_mevt;
    p.cb.evt = on_evt;
    p.data.cb_event = data_cb_;
    p.data.cb_user_data = data_user_;
    p.media_capa_tx = p.media_capa_rx = p.media_init = media_;
    p.media_e2ee_enable = e2ee ? 1 : 0;
    p.audio.tx.max_bw = 3;
    p.audio.rx.max_bw = 3;
    p.audio.tx.codec_complexity = 5;
    return p;
  }
  static void OnQueue(mrl_call_t* call, std::function<void()> fn) {
    osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
  static Seen SeenOf(mrl_call_t* call) {
    std::lock_guard<std::mutex> g(g_mu);
    return g_seen[call];
  }
  static bool WaitState(mrl_call_t* call, int32_t state, int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          const Seen s = SeenOf(call);
          return std::find(s.states.begin(), s.states.end(), state) != s.states.end();
        },
        timeout_ms);
  }
  static bool WaitEvent(mrl_call_t* call, int32_t evt, int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          const Seen s = SeenOf(call);
          return std::find(s.events.begin(), s.events.end(), evt) != s.events.end();
        },
        timeout_ms);
  }
  static std::string Describe(mrl_call_t* call) {
    const Seen s = SeenOf(call);
    std::string out = "states:";
    for (int32_t st : s.states) out += std::string(" ") + mrl_call_state_str(st);
    if (!s.states.empty() && s.states.back() == MRL_CALL_STATE_RELEASED)
      out += " released " + std::to_string(s.released.u.released.rel_code) + " \"" +
             s.released.u.released.rel_phrase + "\" by " + s.released.u.released.releaser;
    return out;
  }

  // Initiator "alice" calls "bob"; bob answers through the relay and
  // accepts. Both calls are in COMM with the path established on return.
  void Connect(bool e2ee) {
    mrl_user_t* ua = UserWith("alice");
    mrl_user_t* ub = UserWith("bob");
    const size_t setups = relay_.Setups().size();
    init_ = NewCall();
    ASSERT_NE(init_, nullptr);
    mrl_call_param_t pi = Params(ua, e2ee);
    mrl_call_peer_t to_bob{};
    snprintf(to_bob.userid, sizeof(to_bob.userid), "bob");
    snprintf(to_bob.zone, sizeof(to_bob.zone), "z");
    osm_error_t err{};
    ASSERT_TRUE(mrl_call_initiate_call(init_, &pi, &to_bob, nullptr, &err)) << err.text;
    const std::vector<std::string> cids = relay_.Setups(setups + 1);
    ASSERT_EQ(cids.size(), setups + 1) << Describe(init_);
    ASSERT_TRUE(WaitState(init_, MRL_CALL_STATE_I_CONNECTED)) << Describe(init_);

    resp_ = NewCall();
    ASSERT_NE(resp_, nullptr);
    mrl_call_param_t pr = Params(ub, e2ee);
    mrl_call_peer_t from_alice{};
    snprintf(from_alice.userid, sizeof(from_alice.userid), "alice");
    snprintf(from_alice.zone, sizeof(from_alice.zone), "z");
    ASSERT_TRUE(mrl_call_respond_call(resp_, &pr, &from_alice, cids.back().c_str(), &err)) << err.text;
    mrl_user_release(ua);
    mrl_user_release(ub);
    ASSERT_TRUE(WaitState(resp_, MRL_CALL_STATE_R_NEW_COMM)) << Describe(resp_);
    ASSERT_TRUE(mrl_call_accept_call(resp_, media_, nullptr, &err)) << err.text;
    for (mrl_call_t* c : {init_, resp_}) {
      ASSERT_TRUE(WaitState(c, MRL_CALL_STATE_COMM)) << Describe(c);
      ASSERT_TRUE(WaitEvent(c, MRL_CALL_EVT_PATH_ESTABLISHED)) << Describe(c);
    }
    ASSERT_TRUE(relay_.WaitBridged(cids.back()));
  }

  // Disconnects `by` with code 1, waits for both calls to be released and
  // gives them back to the manager. They are destroyed once the server
  // transactions of the requests they received have ended (10 s after the
  // final answer), which the suite's end waits for.
  void Release(mrl_call_t* by) {
    mrl_call_t* other = by == init_ ? resp_ : init_;
    ASSERT_TRUE(mrl_call_disconnect_with_phrase(by, 1, "bye", nullptr, nullptr));
    for (mrl_call_t* c : {by, other}) ASSERT_TRUE(WaitState(c, MRL_CALL_STATE_RELEASED)) << Describe(c);
    const Seen o = SeenOf(other);
    EXPECT_EQ(o.released.u.released.rel_code, 1) << Describe(other);
    EXPECT_STREQ(o.released.u.released.releaser, by == init_ ? "initiator" : "responder") << Describe(other);
    osm_error_t err{};
    for (mrl_call_t* c : {by, other}) EXPECT_TRUE(mrl_man_release_call(c, &err));
    g_given_back += 2;
    init_ = resp_ = nullptr;
  }

  // The audio send stream (dir 1) or receive stream (dir 2) of a call.
  static mrl_stream_t* AudioStream(mrl_call_t* call, uint32_t dir) {
    mrl_stream_t* found = nullptr;
    OnQueue(call, [&] {
      mrl_media_arr_for_each(_mrl_call_get_media_arr(call), [&](mrl_media_t* m) {
        if (mrl_media_get_type(m) != MRL_MEDIA_AUDIO) return;
        mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
          if (!found && mrl_stream_get_dir(s) == dir) found = s;
        });
      });
      if (found && !mrl_stream_retain(found)) found = nullptr;
    });
    return found;
  }

  static ScratchDir* dir_;
  // The media bits of both calls' parameters and the responder's accept,
  // and the data-session events' handler with its user data.
  uint32_t media_ = MRL_MEDIA_AUDIO;
  mrl_call_data_evt_cb data_cb_ = on_data;
  void* data_user_ = nullptr;
  SigRelay relay_;
  std::string key_;
  mrl_call_t* init_ = nullptr;
  mrl_call_t* resp_ = nullptr;
};
inline ScratchDir* CallE2e::dir_ = nullptr;

}  // namespace
