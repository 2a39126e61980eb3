// The results of a call's own participant-protocol requests: calls made by
// the engine manager run against the scripted server on loopback (or a
// proxy that never answers); reports the server cannot produce (another
// session's, provisional CONN states, switch-over results) are handed to
// the call's handler on its work queue, with messages decoded from the
// bytes the server would send. Timers run on the dispatch layer's manual
// clock where the test waits for them; RELEASE bodies are read back with
// protoc --decode_raw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_ca_result.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_server.h"
#include "callengine/testing/mrl_test_call_param.h"
#include "dispatch/kdispatch_testclock.h"
#include "runtime/osm_array.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;
using Srv = mrl_testing::SigServer;


struct Seen {
  std::mutex mu;
  mrl_call_t* call = nullptr;
  std::vector<int32_t> states;
  mrl_call_cst_t released{};
  std::string peer_data;  // the exchange data R_NEW_COMM carried
};
Seen g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  if (cst->call != g_seen.call) return;
  g_seen.states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen.released = *cst;
  if (cst->state == MRL_CALL_STATE_R_NEW_COMM && cst->u.r_new_comm.xchg_data)
    g_seen.peer_data.assign(reinterpret_cast<const char*>(cst->u.r_new_comm.xchg_data),
                            cst->u.r_new_comm.xchg_data_len);
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_evt(mrl_call_evt_data_t*) {}
std::atomic<int> g_path_events{0};
void on_evt_count(mrl_call_evt_data_t* e) {
  if (e->evt == MRL_CALL_EVT_PATH_ESTABLISHED) g_path_events++;
}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

constexpr int32_t kMedia = MRL_MEDIA_AUDIO;

// A final response packed as the server sends it; `edit` may fill body
// fields the message objects have no setter for (restored before release).
template <typename M>
std::string Pack(M* m, qrn_umbel_msg_t* tx, uint64_t src_chan, const std::function<void(CcMsg*)>& edit = {}) {
  if (src_chan) qrn_umbel_msg_set_src_chan_id(tx, src_chan);
  if (edit) edit(tx->body);
  uint8_t buf[8192];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  if (edit) edit(nullptr);
  qrn_umbel_msg_release(tx);
  (void)m;
  return std::string(reinterpret_cast<const char*>(buf), n);
}

std::string SetupOk() {
  qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
  qrn_umbel_setup_rsp_set_result(m, QRN_RESULT_OK);
  return Pack(m, qrn_umbel_setup_rsp_get_container(m), 77);
}
std::string RelOk() {
  qrn_umbel_rel_rsp_t* m = qrn_umbel_rel_rsp_create(true);
  qrn_umbel_rel_rsp_set_result(m, QRN_RESULT_OK);
  return Pack(m, qrn_umbel_rel_rsp_get_container(m), 0);
}

// The initiator's offer, from a builder of its own.
std::string InitiatorOffer() {
  mrl_config_t* cfg = mrl_config_create("initiator");
  mrl_call_param_t ip;
  mrl_call_param_init(&ip);
  ip.media_capa_tx = ip.media_capa_rx = ip.media_init = kMedia;
  mrl_halden_t* init = mrl_halden_create(nullptr, "initiator");
  mrl_halden_build_local(init, cfg, nullptr, &ip, MRL_CALL_COMM_TYPE_CALL, false, &ip, MRL_CALL_ROLE_INITIATOR);
  std::string offer(8192, '\0');
  offer.resize(mrl_halden_encode_local(init, reinterpret_cast<uint8_t*>(&offer[0]), offer.size()));
  mrl_halden_release(init);
  mrl_config_release(cfg);
  return offer;
}

// A VERIFY answer with the initiator's offer and exchange data.
std::string VerifyOk(const std::string& offer, const std::string& peer_data) {
  qrn_umbel_verify_rsp_t* m = qrn_umbel_verify_rsp_create(true);
  qrn_umbel_verify_rsp_set_result(m, QRN_RESULT_OK);
  auto* pb = reinterpret_cast<CcVerifyRsp*>(m->base.body);
  pb->has_offer = true;
  pb->offer = ProtobufCBinaryData{offer.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(offer.data()))};
  pb->has_o_ue_data = true;
  pb->o_ue_data =
      ProtobufCBinaryData{peer_data.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(peer_data.data()))};
  qrn_umbel_msg_t* tx = qrn_umbel_verify_rsp_get_container(m);
  qrn_umbel_msg_set_src_chan_id(tx, 77);
  uint8_t buf[16384];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  // The bytes are the test's: the tree must not free them.
  pb->has_offer = pb->has_o_ue_data = false;
  pb->offer = pb->o_ue_data = ProtobufCBinaryData{0, nullptr};
  qrn_umbel_msg_release(tx);
  return std::string(reinterpret_cast<const char*>(buf), n);
}

class CaResult : public ::testing::Test {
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
    srv_.ScriptAnswer(Srv::kRel, RelOk());
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    for (mrl_call_t* c : calls_) {
      {
        std::lock_guard<std::mutex> g(g_seen.mu);
        if (g_seen.call == c) g_seen.call = nullptr;
      }
      OnQueue(c, [&] {
        if (c->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(c);
      });
      osm_error_t err{};
      mrl_man_release_call(c, &err);
    }
    srv_.Stop();
    osm_sockaddr_set_local_lookup(nullptr);
  }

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
  // An initiated call to "bob" through `proxy` (the scripted server when none).
  mrl_call_t* Initiate(const std::string& extra = "", mrl_user_proxy_t* proxy = nullptr) {
    mrl_call_t* call = nullptr;
    osm_error_t err{};
    if (!mrl_man_create_call(&call, &err)) return nullptr;
    calls_.push_back(call);
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      g_seen.call = call;
      g_seen.states.clear();
      g_seen.released = {};
      g_seen.peer_data.clear();
    }
    mrl_user_t* user = UserWith(proxy ? proxy : srv_.NewProxy());
    mrl_call_param_t p;
    mrl_testing::InitTestCallParam(&p, user, key_, {on_cst, on_mevt, on_evt, on_data}, kMedia, extra);
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "%s", respond_to_ ? "alice" : "bob");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    if (respond_to_)
      EXPECT_TRUE(mrl_call_respond_call(call, &p, &peer, respond_to_, &err)) << err.text;
    else
      EXPECT_TRUE(mrl_call_initiate_call(call, &p, &peer, nullptr, &err)) << err.text;
    mrl_user_release(user);
    return call;
  }
  // An initiated call whose SETUP the server answered OK: I_CONNECTED.
  mrl_call_t* Connected(const std::string& extra = ",\"cum\":0") {
    srv_.ScriptAnswer(Srv::kSetup, SetupOk());
    mrl_call_t* call = Initiate(extra);
    if (!call || !WaitState(MRL_CALL_STATE_I_CONNECTED)) return nullptr;
    return call;
  }
  // The call moved on to COMM as if the peer's CONN had come.
  mrl_call_t* InComm() {
    mrl_call_t* call = Connected();
    if (!call) return nullptr;
    OnQueue(call, [&] { mrl_call_event_state_change(call, MRL_CALL_STATE_COMM, nullptr, __LINE__); });
    return WaitState(MRL_CALL_STATE_COMM) ? call : nullptr;
  }

  static void OnQueue(mrl_call_t* call, std::function<void()> fn) {
    osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
  // A report of the call's own client on the active session (or `sess`).
  static void Report(mrl_call_t* call, char code, uint32_t state, qrn_result_t* result, const std::string& rsp_bytes,
                     int32_t req_id = 900, qrn_sess_t* sess = nullptr, bool use_active = true) {
    OnQueue(call, [&] {
      qrn_umbel_msg_t* req = qrn_umbel_msg_create(qrn_umbel_msg_id(1, static_cast<uint32_t>(code)));
      qrn_umbel_msg_t* rsp =
          rsp_bytes.empty() ? nullptr
                            : qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(2, static_cast<uint32_t>(code)),
                                                               reinterpret_cast<const uint8_t*>(rsp_bytes.data()),
                                                               rsp_bytes.size());
      qrn_sess_t* s = use_active && call->psess ? mrl_psess_get_active(call->psess) : sess;
      mrc_on_ca_req_state_handler(call->umbel, s, req_id, state, result, req, rsp, call);
      qrn_umbel_msg_release(rsp);
      qrn_umbel_msg_release(req);
    });
  }
  static void Drain(mrl_call_t* call) {
    for (int i = 0; i < 3; ++i) {
      OnQueue(call, [] {});
      osm_workqueue_sync(_mrl_call_get_cbq(call), [](void*) {}, nullptr);
    }
  }

  static std::vector<int32_t> States() {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return g_seen.states;
  }
  static long Count(int32_t state) {
    const std::vector<int32_t> st = States();
    return std::count(st.begin(), st.end(), state);
  }
  static bool WaitState(int32_t state, int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          const std::vector<int32_t> st = States();
          return std::find(st.begin(), st.end(), state) != st.end();
        },
        timeout_ms);
  }
  // Manual time, moved on in steps until `state` was reached or `ms` passed.
  static bool AdvanceUntil(int32_t state, int ms) {
    if (!kdispatch_testclock_enabled()) kdispatch_testclock_enable();
    for (int t = 0; t < ms; t += 100) {
      kdispatch_testclock_advance(100ull * 1000000ull);
      if (WaitState(state, 20)) return true;
    }
    return WaitState(state, 1000);
  }
  static mrl_call_cst_t Released() {
    std::lock_guard<std::mutex> g(g_seen.mu);
    return g_seen.released;
  }
  std::string DecodeRaw(const std::string& bytes) {
    const std::string f = dir_->file("raw.bin");
    WriteFile(f, bytes);
    return RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw < " + f);
  }

  static ScratchDir* dir_;
  const char* respond_to_ = nullptr;  // a comm id: the calls made respond to it
  Srv srv_;
  std::string key_;
  std::vector<mrl_call_t*> calls_;
};
ScratchDir* CaResult::dir_ = nullptr;

// SETUP answered OK: I_CONNECTED with the no-answer timer armed; without the
// peer's CONN the timer ends the call with NO_ANSWER after its seconds.
TEST_F(CaResult, SetupOkConnectsAndTheNoAnswerTimerEndsTheCall) {
  mrl_call_t* call = Connected(",\"cum\":0,\"noansw\":2");
  ASSERT_NE(call, nullptr);
  bool armed = false;
  OnQueue(call, [&] { armed = call->no_answer_timer != nullptr; });
  EXPECT_TRUE(armed);
  EXPECT_EQ(States(), (std::vector<int32_t>{MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_I_CONNECTED}));
  ASSERT_TRUE(AdvanceUntil(MRL_CALL_STATE_RELEASED, 3000));
  EXPECT_EQ(Count(MRL_CALL_STATE_RELEASED), 1);
  EXPECT_EQ(Released().u.released.rel_code, QUARN_REL_CODE_NO_ANSWER);
  EXPECT_STREQ(Released().u.released.rel_phrase, "no-answer timeout");
}

// The gates and the initial request's outcomes, on a call in I_SETUP with
// an active session: a report from another session (one a hand-over
// replaced) is dropped, trying and a completion without result change
// nothing, a time-out and an error response end the call.
TEST_F(CaResult, InitialRequestOutcomes) {
  struct Case {
    const char* name;
    uint32_t state;
    int32_t nok_code;  // 0: OK result, -1: no result
    bool other_sess;
    int32_t want_code;  // -1: the call stays in I_SETUP
    const char* want_phrase;
    const char* want_releaser;
    const char* want_log;  // or none
  };
  const Case cases[] = {
      {"other session", REQ_COMPLETED, 0, true, -1, nullptr, nullptr, "not from current active sess"},
      {"trying", REQ_TRYING, -1, false, -1, nullptr, nullptr, nullptr},
      {"completed without result", REQ_COMPLETED, -1, false, -1, nullptr, nullptr, nullptr},
      {"time-out", REQ_TIMEOUT, -1, false, 504, "InitReqTimeout", "initiator", nullptr},
      {"error response", REQ_COMPLETED, 403, false, 403, "InitReqErrRsp", "server-x", nullptr},
  };
  srv_.ScriptAnswer(Srv::kSetup, SetupOk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_call_t* call = Initiate(",\"cum\":0");
    ASSERT_NE(call, nullptr);
    // The session becomes active with the SETUP's answer; the call is put
    // back into I_SETUP to take the report under test on that session.
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_I_CONNECTED));
    OnQueue(call, [&] {
      mrc_priv_cancel_no_answer_tmr(call);
      call->state = MRL_CALL_STATE_I_SETUP;
    });
    qrn_result_t* r = c.nok_code > 0   ? qrn_result_create_nok(c.nok_code, "refused")
                      : c.nok_code == 0 ? qrn_result_create_ok()
                                        : nullptr;
    qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
    qrn_umbel_setup_rsp_set_result(m, c.nok_code > 0 ? QRN_RESULT_NOK : QRN_RESULT_OK);
    static char releaser[] = "server-x";
    const std::string rsp = Pack(m, qrn_umbel_setup_rsp_get_container(m), 77, [](CcMsg* b) {
      static CcMsg* held;
      if (b) held = b;
      held->setup_rsp->releaser = b ? releaser : nullptr;
    });
    int dummy = 0;
    LogCapture cap;
    Report(call, 'A', c.state, r, rsp, 900, reinterpret_cast<qrn_sess_t*>(&dummy), !c.other_sess);
    qrn_result_release(r);
    if (c.want_log) { EXPECT_TRUE(cap.HasPart(c.want_log)); }
    if (c.want_code < 0) {
      Drain(call);
      int32_t st = -1;
      OnQueue(call, [&] { st = call->state; });
      EXPECT_EQ(st, MRL_CALL_STATE_I_SETUP);
      continue;
    }
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    EXPECT_EQ(Released().u.released.rel_code, c.want_code);
    EXPECT_STREQ(Released().u.released.rel_phrase, c.want_phrase);
    EXPECT_STREQ(Released().u.released.releaser, c.want_releaser);
  }
}

// A UDP-only call to a proxy that never answers ends in RELEASED with 504,
// whichever comes first. As the signalling core runs it here the trial's
// time-out comes first and the request's time-out then finds no trial
// left. In the other order (the request's only time-out handed over while
// the trial runs, the request withdrawn, then the trial's time-out) the
// report changes nothing and the proxy session's report that no trial is
// left ends the call.
TEST_F(CaResult, SilentProxyEndsWith504WhicheverTimeOutComesFirst) {
  for (bool req_timeout_first : {true, false}) {
    SCOPED_TRACE(req_timeout_first);
    mrl_testing::SilentProxy px;
    ASSERT_TRUE(px.Start());
    mrl_call_t* call = Initiate(",\"cum\":0,\"ctm\":-1", px.NewProxy());
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_I_SETUP));
    ASSERT_TRUE(px.WaitDatagrams(1));
    if (req_timeout_first) {
      // The SETUP's only time-out report comes now, while its trial runs:
      // the report is handed over and the request itself withdrawn.
      int32_t left = 0, setup_id = -1;
      OnQueue(call, [&] {
        left = mrl_psess_get_conn_try_cnt(call->psess);
        setup_id = static_cast<int32_t>(osm_array_val_get(call->req_ids, 0));
      });
      ASSERT_GT(left, 0);
      ASSERT_GT(setup_id, 0);
      Report(call, 'A', REQ_TIMEOUT, nullptr, "", setup_id, nullptr, false);
      OnQueue(call, [&] { qrn_umbel_cancel_req(call->umbel, setup_id); });
      Drain(call);
      EXPECT_EQ(States().back(), MRL_CALL_STATE_I_SETUP);
      // Then the last trial times out.
      OnQueue(call, [&] {
        for (int32_t slot = 0; slot < MRL_PSESS_TRIAL_SLOTS; ++slot)
          if (mrl_psess_conn_trial_t* t = _mrl_psess_get_trial(call->psess, slot)) {
            _mrl_psess_on_sess_state(t->sess, SESS_TIMEDOUT, call->psess);
            break;
          }
      });
    }
    ASSERT_TRUE(AdvanceUntil(MRL_CALL_STATE_RELEASED, 30000)) << States().back();
    EXPECT_EQ(Released().u.released.rel_code, 504);
    EXPECT_STREQ(Released().u.released.releaser, "initiator");
    // Request first: the proxy session's report that nothing is left ends
    // the call. Session first: the request's time-out then finds no trial.
    EXPECT_STREQ(Released().u.released.rel_phrase, req_timeout_first ? "all connections failed" : "");
    EXPECT_EQ(Count(MRL_CALL_STATE_RELEASED), 1);
    kdispatch_testclock_disable();
    px.Stop();
  }
}

// A disconnect in COMM sends RELEASE with its code, phrase, releaser and
// user code and waits in TRY_RELEASE; the response, or the request's
// 2000-ms time-out, ends it in RELEASED.
TEST_F(CaResult, DisconnectInCommReleasesOnResponseOrTimeout) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    if (answered)
      srv_.ScriptAnswer(Srv::kRel, RelOk());
    else
      srv_.ScriptSilent(Srv::kRel);
    const size_t rels = srv_.Bodies(Srv::kRel).size();
    mrl_call_t* call = InComm();
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 3, "bye now", "u-42", nullptr));
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_TRY_RELEASE));
    ASSERT_TRUE(srv_.WaitBodies(Srv::kRel, rels + 1));
    // rel_req (body member 7): code 1, phrase 2, releaser 3, user code 5.
    // protoc may read the releaser's nine letters as a nested message, so
    // that field is checked on the bytes (tag 0x1a, length 9).
    const std::string body = srv_.Bodies(Srv::kRel)[rels];
    const std::string text = DecodeRaw(body);
    const size_t rel = text.find("  7 {\n");
    ASSERT_NE(rel, std::string::npos) << text;
    EXPECT_NE(text.find("    1: 3\n", rel), std::string::npos) << text;
    EXPECT_NE(text.find("    2: \"bye now\"\n", rel), std::string::npos) << text;
    EXPECT_NE(text.find("    5: \"u-42\"\n", rel), std::string::npos) << text;
    EXPECT_NE(body.find(std::string("\x1a\x09initiator")), std::string::npos);
    if (answered) {
      ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    } else {
      Drain(call);
      EXPECT_EQ(States().back(), MRL_CALL_STATE_TRY_RELEASE);
      ASSERT_TRUE(AdvanceUntil(MRL_CALL_STATE_RELEASED, 2600));
      kdispatch_testclock_disable();
    }
    EXPECT_EQ(Released().u.released.rel_code, 3);
    EXPECT_STREQ(Released().u.released.rel_phrase, "bye now");
    bool gone = false;
    OnQueue(call, [&] { gone = call->psess == nullptr; });
    EXPECT_TRUE(gone);
  }
}

// A disconnect during a switch-over waits; the switch-over's end carries it
// out with the codes it was asked with.
TEST_F(CaResult, DisconnectDuringSwitchOverRunsWhenItEnds) {
  mrl_call_t* call = InComm();
  ASSERT_NE(call, nullptr);
  OnQueue(call, [&] { call->pending_disconn.proc = MRL_CALL_PENDING_PROC_SO; });
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 7, "while so", nullptr, nullptr));
  Drain(call);
  EXPECT_EQ(States().back(), MRL_CALL_STATE_COMM);
  qrn_umbel_so_rsp_t* m = qrn_umbel_so_rsp_create(true);
  qrn_umbel_so_rsp_set_result(m, QRN_RESULT_OK);
  const std::string rsp = Pack(m, qrn_umbel_so_rsp_get_container(m), 0);
  qrn_result_t* ok = qrn_result_create_ok();
  Report(call, 'H', REQ_COMPLETED, ok, rsp);
  qrn_result_release(ok);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
  EXPECT_EQ(Released().u.released.rel_code, 7);
  EXPECT_STREQ(Released().u.released.rel_phrase, "while so");
}

// The accept's CONN: proceeding already gives COMM with the media channel
// set up from the provisional answer, the final OK then establishes the
// path (the loopback server sends no provisional response, so the reports
// are handed to the handler on the CONN's session). A hand-over completing
// while the accept runs resends it; a send that fails ends the call with
// 511 and the error's name.
TEST_F(CaResult, ConnProceedingGivesCommAndTheFinalOkThePath) {
  respond_to_ = "cid-2";
  srv_.ScriptAnswer(Srv::kVerify, VerifyOk(InitiatorOffer(), "{}"));
  srv_.ScriptSilent(Srv::kConn);
  mrl_call_t* call = Initiate(",\"cum\":0");
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_NEW_COMM));
  osm_error_t err{};
  ASSERT_TRUE(mrl_call_accept_call(call, MRL_MEDIA_AUDIO, nullptr, &err)) << err.text;
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_TRY_COMM));
  ASSERT_TRUE(srv_.WaitBodies(Srv::kConn, 1));
  auto conn_rsp = [](bool final_rsp) {
    qrn_umbel_conn_rsp_t* m = qrn_umbel_conn_rsp_create(final_rsp);
    qrn_umbel_conn_rsp_set_result(m, QRN_RESULT_OK);
    auto* pb = reinterpret_cast<CcConnRsp*>(m->base.body);
    pb->has_m_chan_id = true;
    pb->m_chan_id = 4343;
    qrn_umbel_msg_t* tx = qrn_umbel_conn_rsp_get_container(m);
    uint8_t buf[4096];
    const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
    qrn_umbel_msg_release(tx);
    return qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(final_rsp ? 2 : 3, 'D'), buf, n);
  };
  auto report = [&](uint32_t state, qrn_result_t* r, bool final_rsp) {
    qrn_umbel_msg_t* rsp = conn_rsp(final_rsp);
    ASSERT_NE(rsp, nullptr);
    OnQueue(call, [&] {
      qrn_umbel_msg_t* req = qrn_umbel_msg_create(qrn_umbel_msg_id(1, 'D'));
      mrc_on_ca_req_state_handler(call->umbel, mrl_psess_get_active(call->psess), 901, state, r, req, rsp, call);
      qrn_umbel_msg_release(req);
    });
    qrn_umbel_msg_release(rsp);
  };
  report(REQ_PROCEEDING, nullptr, false);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_COMM)) << Released().u.released.rel_phrase;
  uint8_t path = 9;
  bool chan = false;
  OnQueue(call, [&] {
    path = call->path_established;
    chan = mrl_call_mchan_get_initialized(call->mchan);
  });
  EXPECT_EQ(path, 0);
  EXPECT_TRUE(chan);
  qrn_result_t* ok = qrn_result_create_ok();
  report(REQ_COMPLETED, ok, true);
  qrn_result_release(ok);
  OnQueue(call, [&] { path = call->path_established; });
  EXPECT_EQ(path, 1);
  EXPECT_EQ(Count(MRL_CALL_STATE_COMM), 1);
}

TEST_F(CaResult, AcceptResentAfterHandOverThatCannotBeSentEndsWith511) {
  mrl_call_t* call = Connected();
  ASSERT_NE(call, nullptr);
  // The accept's path as a responder's: R_NEW_COMM, then the accept.
  OnQueue(call, [&] {
    call->state = MRL_CALL_STATE_R_NEW_COMM;
    mrl_call_event_state_change(call, MRL_CALL_STATE_R_TRY_COMM, nullptr, __LINE__);
  });
  qrn_result_t* ok = qrn_result_create_ok();
  Report(call, 'I', REQ_COMPLETED, ok, "");
  qrn_result_release(ok);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
  EXPECT_EQ(Released().u.released.rel_code, QUARN_REL_CODE_CONN_REQ_FAIL);
  EXPECT_NE(std::string(Released().u.released.rel_phrase).find("CONN_REQ.tx-fail("), std::string::npos)
      << Released().u.released.rel_phrase;
}

// Completions: what waits when the call is released completes once, with
// NOK; INFO requests that end remove their entries, with or without a
// completion.
struct Done {
  std::atomic<int> calls{0};
  std::atomic<int> last{-1};
};

TEST_F(CaResult, PendingCompletionsCompleteOnceWithNokOnRelease) {
  mrl_call_t* call = InComm();
  ASSERT_NE(call, nullptr);
  Done info, media;
  OnQueue(call, [&] {
    ASSERT_TRUE(_mrl_call_add_app_data_req(
        call, 901,
        [](mrl_call_t*, const mrl_call_app_data_result_t*, int32_t r, void* u) {
          static_cast<Done*>(u)->calls++;
          static_cast<Done*>(u)->last = r;
        },
        &info));
    mrc_media_ctrl_result_t* res = mrc_priv_create_media_ctrl_result(
        [](mrl_call_t*, int32_t r, void* u) {
          static_cast<Done*>(u)->calls++;
          static_cast<Done*>(u)->last = r;
        },
        &media);
    const uint32_t key = 55;
    osm_hashmap_set_objpt(call->mctrl_results, &key, sizeof(key), res);
    osm_obj_release(res, "test", __FILE__, __LINE__);
  });
  ASSERT_TRUE(mrl_call_disconnect_with_phrase(call, 1, "done", nullptr, nullptr));
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
  // A late end of the INFO finds nothing left to complete.
  qrn_result_t* ok = qrn_result_create_ok();
  Report(call, 'G', REQ_COMPLETED, ok, "", 901, nullptr, false);
  qrn_result_release(ok);
  Drain(call);
  EXPECT_EQ(info.calls.load(), 1);
  EXPECT_EQ(info.last.load(), MRL_RESULT_NOK);
  EXPECT_EQ(media.calls.load(), 1);
  EXPECT_EQ(media.last.load(), MRL_RESULT_NOK);
  OnQueue(call, [&] { EXPECT_TRUE(osm_list_is_empty(&call->app_data_reqs)); });
}

// What an INFO's completion was given.
struct InfoSeen {
  std::mutex mu;
  int calls = 0;
  int32_t result = -1;
  std::string type, data, userid;
};

TEST_F(CaResult, EndedInfoRequestsLeaveNoEntry) {
  mrl_call_t* call = InComm();
  ASSERT_NE(call, nullptr);
  constexpr int kMany = 200;
  InfoSeen seen;
  OnQueue(call, [&] {
    for (int i = 0; i < kMany; ++i) ASSERT_TRUE(_mrl_call_add_app_data_req(call, 1000 + i, nullptr, nullptr));
    ASSERT_TRUE(_mrl_call_add_app_data_req(
        call, 5000,
        [](mrl_call_t*, const mrl_call_app_data_result_t* d, int32_t r, void* u) {
          auto* s = static_cast<InfoSeen*>(u);
          std::lock_guard<std::mutex> g(s->mu);
          s->calls++;
          s->result = r;
          if (d && d->data_type) s->type = d->data_type;
          if (d && d->data) s->data.assign(reinterpret_cast<const char*>(d->data), d->len);
          if (d && d->userid) s->userid = d->userid;
        },
        &seen));
  });
  qrn_result_t* ok = qrn_result_create_ok();
  for (int i = 0; i < kMany; ++i) {
    // Trying leaves the entry; the end removes it.
    Report(call, 'G', REQ_TRYING, nullptr, "", 1000 + i);
    Report(call, 'G', i % 2 ? REQ_TIMEOUT : REQ_COMPLETED, i % 2 ? nullptr : ok, "", 1000 + i);
  }
  // The 1:1 peer's answer reaches the completion with its body and type.
  qrn_umbel_info_rsp_t* m = qrn_umbel_info_rsp_create(true);
  qrn_umbel_info_rsp_set_result(m, QRN_RESULT_OK);
  static const char kBody[] = "pong";
  const qrn_bytes_view_t body{reinterpret_cast<const uint8_t*>(kBody), 4};
  qrn_umbel_info_rsp_set_body(m, &body);
  qrn_umbel_info_rsp_set_body_type(m, "t1");
  Report(call, 'G', REQ_COMPLETED, ok, Pack(m, qrn_umbel_info_rsp_get_container(m), 0), 5000);
  qrn_result_release(ok);
  Drain(call);
  {
    std::lock_guard<std::mutex> g(seen.mu);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.result, MRL_RESULT_OK);
    EXPECT_EQ(seen.type, "t1");
    EXPECT_EQ(seen.data, "pong");
    EXPECT_EQ(seen.userid, "bob");
  }
  OnQueue(call, [&] { EXPECT_TRUE(osm_list_is_empty(&call->app_data_reqs)); });
}

// The responder's VERIFY answered with an offer: R_NEW_COMM with the peer's
// exchange data and the negotiated media applied; an offer the builder
// refuses ends the call with 508 "invalid offer", the media sets untouched.
TEST_F(CaResult, VerifyResponseOffer) {
  respond_to_ = "cid-1";
  for (bool usable : {true, false}) {
    SCOPED_TRACE(usable);
    srv_.ScriptAnswer(Srv::kVerify, VerifyOk(usable ? InitiatorOffer() : std::string("\x0a\x03zzz"), "{\"pd\":1}"));
    mrl_call_t* call = Initiate(",\"cum\":0");
    ASSERT_NE(call, nullptr);
    if (usable) {
      ASSERT_TRUE(WaitState(MRL_CALL_STATE_R_NEW_COMM));
      {
        std::lock_guard<std::mutex> g(g_seen.mu);
        EXPECT_EQ(g_seen.peer_data, "{\"pd\":1}");
      }
      uint32_t negoed = 0;
      OnQueue(call, [&] { negoed = call->negoed_media; });
      EXPECT_EQ(negoed & MRL_MEDIA_AUDIO, static_cast<uint32_t>(MRL_MEDIA_AUDIO));
      continue;
    }
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    EXPECT_EQ(Released().u.released.rel_code, QUARN_REL_CODE_HLD_NEGO_FAIL);
    EXPECT_STREQ(Released().u.released.rel_phrase, "invalid offer");
    EXPECT_STREQ(Released().u.released.releaser, "responder");
    uint32_t negoed = 1;
    OnQueue(call, [&] { negoed = call->negoed_media; });
    EXPECT_EQ(negoed, 0u);
  }
}

// An answer to a conference participant's offer, made by two builders of
// the test's own (the offer's side and the answering side).
std::string ConferenceAnswer() {
  mrl_config_t* cfg = mrl_config_create("conf-answer");
  mrl_call_param_t ip;
  mrl_call_param_init(&ip);
  ip.media_capa_tx = ip.media_capa_rx = ip.media_init = kMedia;
  mrl_halden_t* off = mrl_halden_create(nullptr, "offer");
  mrl_halden_build_local(off, cfg, nullptr, &ip, MRL_CALL_COMM_TYPE_CONF, false, &ip, MRL_CALL_ROLE_PARTICIPANT);
  std::string offer(8192, '\0');
  offer.resize(mrl_halden_encode_local(off, reinterpret_cast<uint8_t*>(&offer[0]), offer.size()));
  mrl_halden_t* ans = mrl_halden_create(nullptr, "answer");
  mrl_halden_build_local(ans, cfg, nullptr, &ip, MRL_CALL_COMM_TYPE_CALL, false, &ip, MRL_CALL_ROLE_RESPONDER);
  const mrl_str_view_t ov{reinterpret_cast<const uint8_t*>(offer.data()), offer.size()};
  std::string answer(8192, '\0');
  if (mrl_halden_set_by_offer(ans, &ov))
    answer.resize(mrl_halden_encode_nego(ans, reinterpret_cast<uint8_t*>(&answer[0]), answer.size()));
  else
    answer.clear();
  mrl_halden_release(ans);
  mrl_halden_release(off);
  mrl_config_release(cfg);
  return answer;
}

// A participant's PARTICIPATE answered OK: COMM with the media opened and
// the path established (PATH_ESTABLISHED raised), and the answer's room
// contents handed to the conference (compressed contents that do not
// inflate show that they reached it with their types).
TEST_F(CaResult, ParticipateOkGivesCommWithThePathAndTheContents) {
  const std::string answer = ConferenceAnswer();
  ASSERT_FALSE(answer.empty());
  static const char kBad[] = "not zlib";
  qrn_umbel_participate_rsp_t* m = qrn_umbel_participate_rsp_create(true);
  qrn_umbel_participate_rsp_set_result(m, QRN_RESULT_OK);
  auto* pb = reinterpret_cast<CcParticipateRsp*>(m->base.body);
  pb->has_answer = true;
  pb->answer = ProtobufCBinaryData{answer.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(answer.data()))};
  pb->has_m_chan_id = true;
  pb->m_chan_id = 4242;
  pb->has_contents_type = true;
  pb->contents_type = static_cast<QuarnContentType>(QRN_CONTENT_TYPE_MEMBER_INFO);
  pb->has_contents = true;
  pb->contents = ProtobufCBinaryData{sizeof(kBad) - 1, reinterpret_cast<uint8_t*>(const_cast<char*>(kBad))};
  pb->has_comp_contents_type = true;
  pb->comp_contents_type = QUARN_COMP_TYPE__ZLIB;
  qrn_umbel_msg_t* tx = qrn_umbel_participate_rsp_get_container(m);
  qrn_umbel_msg_set_src_chan_id(tx, 77);
  uint8_t buf[16384];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  pb->has_answer = pb->has_contents = false;
  pb->answer = pb->contents = ProtobufCBinaryData{0, nullptr};
  qrn_umbel_msg_release(tx);
  ASSERT_GT(n, 0u);
  srv_.ScriptAnswer(Srv::kParticipate, std::string(reinterpret_cast<const char*>(buf), n));

  LogCapture cap;
  mrl_call_t* call = nullptr;
  osm_error_t err{};
  ASSERT_TRUE(mrl_man_create_call(&call, &err));
  calls_.push_back(call);
  {
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.call = call;
    g_seen.states.clear();
    g_seen.released = {};
  }
  mrl_user_t* user = UserWith(srv_.NewProxy());
  mrl_call_param_t p;
  mrl_testing::InitTestCallParam(&p, user, key_, {on_cst, on_mevt, on_evt_count, on_data}, kMedia);
  mrl_conf_param_t conf;
  mrl_testing::InitTestConfParam(&conf, "room-1", 0);
  g_path_events = 0;
  EXPECT_TRUE(mrl_call_participate_conference(call, &p, &conf, &err)) << err.text;
  mrl_user_release(user);
  ASSERT_TRUE(WaitState(MRL_CALL_STATE_COMM)) << Released().u.released.rel_code << " "
                                              << Released().u.released.rel_phrase;
  Drain(call);
  uint8_t path = 0;
  bool chan = false;
  OnQueue(call, [&] {
    path = call->path_established;
    chan = mrl_call_mchan_get_initialized(call->mchan);
  });
  EXPECT_EQ(path, 1);
  EXPECT_TRUE(chan) << "the media channel was set up from the answer";
  EXPECT_EQ(g_path_events.load(), 1);
  EXPECT_TRUE(cap.HasPart("cannot decompress conf_info contents"));
  EXPECT_EQ(States(), (std::vector<int32_t>{MRL_CALL_STATE_P_SETUP, MRL_CALL_STATE_COMM}));
}

// The accept's CONN ending in COMM, and a hand-over completing there before
// the path was ever established: each failure ends the call with its code
// and phrase.
TEST_F(CaResult, CommFailuresEndTheCall) {
  struct Case {
    const char* name;
    char code;
    uint32_t state;
    int32_t nok_code;  // 0: OK result, -1: none
    int32_t want_code;
    const char* want_phrase;
  };
  const Case cases[] = {
      {"CONN timed out", 'D', REQ_TIMEOUT, -1, 511, "CONN_REQ_FAIL.timeout"},
      {"CONN refused", 'D', REQ_COMPLETED, 486, 486, "CONN_REQ_FAIL"},
      {"CONN without result", 'D', REQ_COMPLETED, -1, 511, "CONN_REQ_FAIL.no-result"},
      {"HO before the path", 'I', REQ_COMPLETED, 0, 511, "CONN_REQ_FAIL.no-result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_call_t* call = InComm();
    ASSERT_NE(call, nullptr);
    qrn_result_t* r = c.nok_code > 0   ? qrn_result_create_nok(c.nok_code, "no")
                      : c.nok_code == 0 ? qrn_result_create_ok()
                                        : nullptr;
    Report(call, c.code, c.state, r, "");
    qrn_result_release(r);
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    EXPECT_EQ(Released().u.released.rel_code, c.want_code);
    EXPECT_STREQ(Released().u.released.rel_phrase, c.want_phrase);
  }
}

// A PULL of FEAT_QUERY that ended raises event 103 with the request id and
// the result; a time-out gives a NOK result of 504 "pull-req-timeout".
struct QueryRsp {
  std::mutex mu;
  std::vector<std::pair<int32_t, std::string>> seen;  // request id, result text
};
void on_query_rsp(osm_evtq_event_t* e) {
  auto* q = static_cast<QueryRsp*>(e->user_data);
  auto* ea = static_cast<mrl_call_evt_arg_t*>(e->data);
  osm_ova_t* ova = osm_ova_dup(nullptr, ea->ova);
  const int32_t id = osm_ova_next_as<int32_t>(ova);
  auto* r = osm_ova_next_as<qrn_result_t*>(ova);
  char text[128] = "none";
  if (r) qrn_result_describe(r, text, sizeof(text));
  osm_ova_release(ova);
  std::lock_guard<std::mutex> g(q->mu);
  q->seen.emplace_back(id, std::string(text) + "/" + std::to_string(qrn_result_get_code(r)));
}

TEST_F(CaResult, FeatureQueryPullRaisesItsResult) {
  mrl_call_t* call = InComm();
  ASSERT_NE(call, nullptr);
  QueryRsp q;
  OnQueue(call, [&] { osm_evtq_regist_int(call->evtq, call, 103, on_query_rsp, &q, call->wq); });
  auto pull = [&](int32_t id, uint32_t state, qrn_result_t* r) {
    OnQueue(call, [&] {
      qrn_umbel_pull_req_t* m = qrn_umbel_pull_req_create();
      qrn_umbel_pull_req_set_contents_type(m, QRN_CONTENT_TYPE_FEAT_QUERY);
      qrn_umbel_msg_t* req = qrn_umbel_pull_req_get_container(m);
      mrc_on_ca_req_state_handler(call->umbel, mrl_psess_get_active(call->psess), id, state, r, req, nullptr, call);
      qrn_umbel_msg_release(req);
    });
  };
  qrn_result_t* ok = qrn_result_create_ok();
  pull(31, REQ_TRYING, nullptr);
  pull(31, REQ_COMPLETED, ok);
  pull(32, REQ_TIMEOUT, nullptr);
  qrn_result_release(ok);
  Drain(call);
  OnQueue(call, [&] { osm_evtq_unregist_int(call->evtq, call, 103, on_query_rsp); });
  std::lock_guard<std::mutex> g(q.mu);
  ASSERT_EQ(q.seen.size(), 2u);
  EXPECT_EQ(q.seen[0], std::make_pair(int32_t{31}, std::string("RESULT_OK/0")));
  EXPECT_EQ(q.seen[1].first, 32);
  EXPECT_NE(q.seen[1].second.find("pull-req-timeout"), std::string::npos) << q.seen[1].second;
  EXPECT_NE(q.seen[1].second.find("/504"), std::string::npos) << q.seen[1].second;
}

}  // namespace
