// The call's handlers of the server's requests and big data, on a real call
// made by the engine manager and initiated towards the scripted server on
// loopback. The server sends its requests on its session to the call's
// participant-protocol client; the requests are written in protobuf text
// and encoded by protoc --encode, and the answers are read back from the
// final responses. Every NOK the call asks its client to send is noted at
// the client's send function (wrapped), so that kinds whose NOK the client
// cannot put on the wire are seen too.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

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
#include <thread>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_ca_rx.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_state.h"
#include "callengine/call/mrl_halden.h"
#include "callengine/call/tests/mrl_call_srv_req.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "callengine/testing/mrl_sig_server.h"
#include "callengine/testing/mrl_test_call_param.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_sess.h"
#include "signalling/tests/qrn_test_tools.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_send.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(qrn_umbel_send_nok_rsp) __wrap_qrn_umbel_send_nok_rsp, __real_qrn_umbel_send_nok_rsp;

namespace {

// Every NOK the call handed to its client: (code, phrase).
std::mutex g_nok_mu;
std::vector<std::pair<uint32_t, std::string>> g_noks;

}  // namespace

extern "C" {
int32_t __wrap_qrn_umbel_send_nok_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t rel_code, const char* rel_phrase) {
  {
    std::lock_guard<std::mutex> g(g_nok_mu);
    g_noks.emplace_back(rel_code, rel_phrase ? rel_phrase : "");
  }
  return __real_qrn_umbel_send_nok_rsp(umbel, req_id, rel_code, rel_phrase);
}
}

namespace {

using crypto_test::ScratchDir;

constexpr uint64_t kServerChan = 77;
constexpr int32_t kMediaInit = MRL_MEDIA_AUDIO | MRL_MEDIA_DATA;


// What the application saw of the current call.
struct Seen {
  std::mutex mu;
  mrl_call_t* call = nullptr;
  std::vector<int32_t> states;
  mrl_call_cst_t released{};
  std::string comm_xchg;
  std::vector<uint32_t> comm_feats;
  std::vector<int32_t> evts;
  std::vector<std::string> server_data;  // RECV_APP_SERVER_DATA blocks
  // Application-data handler calls: (handler, type, body, source).
  std::vector<std::vector<std::string>> handled;
};
Seen g_seen;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  if (cst->call != g_seen.call) return;
  g_seen.states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen.released = *cst;
  if (cst->state == MRL_CALL_STATE_COMM) {
    const auto& c = cst->u.comm;
    g_seen.comm_xchg = c.xchg_data ? std::string(reinterpret_cast<const char*>(c.xchg_data), c.xchg_data_len) : "";
    g_seen.comm_feats.assign(c.feat_ids, c.feat_ids + c.feat_cnt);
  }
}
void on_evt(mrl_call_evt_data_t* evt) {
  std::lock_guard<std::mutex> g(g_seen.mu);
  if (evt->call != g_seen.call) return;
  g_seen.evts.push_back(evt->evt);
  if (evt->evt == MRL_CALL_EVT_RECV_APP_SERVER_DATA && evt->data)
    g_seen.server_data.emplace_back(static_cast<const char*>(evt->data), osm_mem_get_size(evt->data));
}
void on_mevt(mrl_call_mevt_data_t*) {}
void on_data(mrl_call_t*, mrl_call_data_evt*, void*) {}

// The application-data handlers: each notes the request and answers with
// its own name as body and type.
template <int N>
void app_handler(mrl_call_t*, void* req, void* rsp, void*) {
  static const char* const kNames[] = {"typed", "default"};
  auto* r = static_cast<mrl_call_rx_app_data_t*>(req);
  {
    std::lock_guard<std::mutex> g(g_seen.mu);
    g_seen.handled.push_back({kNames[N], r->data_type ? r->data_type : "",
                              r->data ? std::string(reinterpret_cast<const char*>(r->data), r->len) : "",
                              r->userid ? r->userid : ""});
  }
  auto* out = static_cast<mrl_call_app_data_t*>(rsp);
  out->data_type = kNames[N];
  out->data = reinterpret_cast<const uint8_t*>(kNames[N]);
  out->len = strlen(kNames[N]);
}

// A subscriber of event 104 notes the pack (fid, request-age flag).
struct QuerySub {
  std::vector<std::pair<uint32_t, uint8_t>>* out;
  std::mutex* mu;
};
void OnFeatQuery(osm_evtq_event_t* e) {
  auto* s = static_cast<QuerySub*>(e->user_data);
  auto* ea = static_cast<mrl_call_evt_arg_t*>(e->data);
  osm_ova_t* ova = osm_ova_dup(nullptr, ea->ova);
  const uint32_t fid = osm_ova_next_as<uint32_t>(ova);
  const uint8_t flag = osm_ova_next_as<uint8_t>(ova);
  osm_ova_release(ova);
  std::lock_guard<std::mutex> g(*s->mu);
  s->out->emplace_back(fid, flag);
}

// A text as protobuf text format writes bytes: every byte octal-escaped.
std::string Escaped(const std::string& bytes) {
  std::string out;
  char b[8];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof(b), "\\%03o", c);
    out += b;
  }
  return out;
}

using Answer = MrlSrvAnswer;

class CaRx : public ::testing::Test {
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
    // The SETUP's OK answer establishes the client's channel on the session.
    const std::string setup_ok = Encode("hdr { src_chan_id: 77 } body { setup_rsp { result: OK } }");
    ASSERT_FALSE(setup_ok.empty());
    srv_.ScriptAnswer(mrl_testing::SigServer::kSetup, setup_ok);
    std::lock_guard<std::mutex> g(g_nok_mu);
    g_noks.clear();
  }
  void TearDown() override {
    if (call_) End();
    srv_.Stop();
    osm_sockaddr_set_local_lookup(nullptr);
  }

  static std::string Protoc(const std::string& args) {
    return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
  }
  // protoc's encoding of `text` as `type` of `proto`.
  static std::string Encode(const std::string& text, const std::string& type = "quarn_cc_msg",
                            const std::string& proto = "quarn_cc_msg.proto") {
    ToolResult r = RunTool(Protoc("--encode=" + type + " " + proto), text);
    EXPECT_EQ(r.status, 0) << text;
    return r.status == 0 ? r.output : std::string();
  }

  static void OnQueue(mrl_call_t* call, std::function<void()> fn) {
    osm_workqueue_sync(_mrl_call_get_wq(call), [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn);
  }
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
  static std::vector<std::pair<uint32_t, std::string>> Noks() {
    std::lock_guard<std::mutex> g(g_nok_mu);
    return g_noks;
  }

  // A call initiated to "bob" whose session to the server is active, moved
  // to `state` (through the state change the application sees).
  void Connect(int32_t state) {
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
    ASSERT_NE(user, nullptr);
    const size_t sessions_before = srv_.base().Sessions().size();
    const size_t setups_before = srv_.Bodies(mrl_testing::SigServer::kSetup).size();
    osm_error_t err{};
    ASSERT_TRUE(mrl_man_create_call(&call_, &err)) << err.text;
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      g_seen.call = call_;
      g_seen.states.clear();
      g_seen.released = {};
      g_seen.comm_xchg.clear();
      g_seen.comm_feats.clear();
      g_seen.evts.clear();
      g_seen.server_data.clear();
      g_seen.handled.clear();
    }
    mrl_call_param_t p;
    mrl_testing::InitTestCallParam(&p, user, srv_.PubKeyBase64(), {on_cst, on_mevt, on_evt, on_data}, kMediaInit);
    mrl_call_peer_t peer{};
    snprintf(peer.userid, sizeof(peer.userid), "bob");
    snprintf(peer.zone, sizeof(peer.zone), "pz");
    ASSERT_TRUE(mrl_call_initiate_call(call_, &p, &peer, nullptr, &err)) << err.text;
    mrl_user_release(user);
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_I_SETUP));
    ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, setups_before + 1));
    ASSERT_TRUE(WaitFor(
        [&] {
          bool active = false;
          OnQueue(call_, [&] { active = call_->psess && mrl_psess_get_active(call_->psess); });
          return active;
        },
        5000));
    // The client's channel id, as its SETUP named it.
    const std::string setup = srv_.Bodies(mrl_testing::SigServer::kSetup)[setups_before];
    qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(mrl_testing::SigServer::kSetup,
                                                          reinterpret_cast<const uint8_t*>(setup.data()), setup.size());
    ASSERT_NE(m, nullptr);
    client_chan_ = qrn_umbel_msg_get_src_chan_id(m);
    qrn_umbel_msg_release(m);
    ASSERT_NE(client_chan_, 0u);
    // The server session this call's SETUP made.
    ASSERT_TRUE(srv_.base().WaitSessions(sessions_before + 1));
    sess_ = srv_.base().Sessions()[sessions_before];
    MoveTo(state);
  }
  void MoveTo(int32_t state) {
    OnQueue(call_, [&] {
      if (call_->state == state) return;
      // A state the server's answers already took the call past (I_SETUP
      // after the SETUP's OK) is placed directly: the engine never goes back.
      if (mrl_call_state_change_allowed(call_->state, state))
        mrl_call_event_state_change(call_, state, nullptr, __LINE__);
      else
        call_->state = state;
    });
  }
  // Ends the current call at once and gives it back to the manager.
  void End() {
    OnQueue(call_, [&] {
      if (call_->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(call_);
    });
    EXPECT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      g_seen.call = nullptr;
    }
    osm_error_t err{};
    EXPECT_TRUE(mrl_man_release_call(call_, &err));
    call_ = nullptr;
  }

  // Sends the request `body_text` (the cc_msg body in text form) of kind
  // `code` from the server's session; the answer fills in later.
  std::shared_ptr<Answer> Send(char code, const std::string& body_text) {
    const std::string body = Encode("hdr { src_chan_id: " + std::to_string(kServerChan) +
                                    " dst_chan_id: " + std::to_string(client_chan_) + " } body { " + body_text + " }");
    EXPECT_FALSE(body.empty());
    return mrl_call_test_send_srv_req(srv_, sess_, code, body);
  }
  static bool Wait(const std::shared_ptr<Answer>& a, int timeout_ms = 5000) {
    return mrl_call_test_wait_srv_req(a, timeout_ms);
  }
  // The final response of a request of kind `code`, decoded; null when
  // there is none.
  static qrn_umbel_msg_t* Response(const std::shared_ptr<Answer>& a, char code) {
    std::lock_guard<std::mutex> g(a->mu);
    if (!a->done || a->state != REQ_COMPLETED || a->body.empty()) return nullptr;
    return qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(QRN_MSG_TYPE_FRSP, static_cast<uint32_t>(code)),
                                            reinterpret_cast<const uint8_t*>(a->body.data()), a->body.size());
  }
  // "OK", or "NOK <code> <phrase>", of the final response; "none" without one.
  static std::string Verdict(const std::shared_ptr<Answer>& a, char code) {
    qrn_umbel_msg_t* m = Response(a, code);
    if (!m) return "none";
    qrn_result_t* r = qrn_umbel_msg_get_result(m);
    std::string out = "OK";
    if (qrn_result_get_result(r) != QRN_RESULT_OK) {
      const char* ph = qrn_result_get_phrase(r);
      out = "NOK " + std::to_string(qrn_result_get_code(r)) + " " + (ph ? ph : "");
    }
    qrn_umbel_msg_release(m);
    return out;
  }

  // The initiator's offer, answered by a responder builder of `media`.
  std::string Answered(int32_t media) {
    std::vector<uint8_t> offer(8192);
    OnQueue(call_, [&] { offer.resize(mrl_halden_encode_local(call_->halden, offer.data(), offer.size())); });
    EXPECT_GT(offer.size(), 0u);
    mrl_config_t* cfg = mrl_config_create("responder");
    mrl_call_param_t rp;
    mrl_call_param_init(&rp);
    rp.media_capa_tx = rp.media_capa_rx = rp.media_init = media;
    mrl_halden_t* resp = mrl_halden_create(nullptr, "responder");
    mrl_halden_build_local(resp, cfg, nullptr, &rp, MRL_CALL_COMM_TYPE_CALL, false, &rp, MRL_CALL_ROLE_RESPONDER);
    const mrl_str_view_t ov{offer.data(), offer.size()};
    EXPECT_TRUE(mrl_halden_set_by_offer(resp, &ov));
    std::vector<uint8_t> answer(8192);
    answer.resize(mrl_halden_encode_nego(resp, answer.data(), answer.size()));
    mrl_halden_release(resp);
    mrl_config_release(cfg);
    return std::string(answer.begin(), answer.end());
  }

  static ScratchDir* dir_;
  mrl_testing::SigServer srv_;
  mrl_call_t* call_ = nullptr;
  uint64_t client_chan_ = 0;
  qrn_sess_t* sess_ = nullptr;
};
ScratchDir* CaRx::dir_ = nullptr;

// ---- the peer's CONN ------------------------------------------------------------

// A CONN with an answer that negotiates is answered OK with the call's
// media-channel id; the call enters COMM with the peer's exchange data and
// features, opens its path (PATH_ESTABLISHED) and keeps the negotiated media.
// With and without the CONN's media-channel id.
TEST_F(CaRx, PeerConnWithUsableAnswerEntersComm) {
  for (bool with_chan : {true, false}) {
    SCOPED_TRACE(with_chan);
    ASSERT_NO_FATAL_FAILURE(Connect(MRL_CALL_STATE_I_CONNECTED));
    const std::string answer = Answered(kMediaInit);
    auto a = Send('D', "conn_req { answer: \"" + Escaped(answer) + "\" " + (with_chan ? "m_chan_id: 4242 " : "") +
                           "ue_data: \"peer-xchg\" features { fid: 5 } features { fid: 9 multiown: true } }");
    ASSERT_TRUE(Wait(a));
    EXPECT_EQ(Verdict(a, 'D'), "OK");
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_COMM));
    ASSERT_TRUE(WaitFor([] {
      std::lock_guard<std::mutex> g(g_seen.mu);
      return std::count(g_seen.evts.begin(), g_seen.evts.end(), MRL_CALL_EVT_PATH_ESTABLISHED) == 1;
    }));
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      EXPECT_EQ(g_seen.comm_xchg, "peer-xchg");
      EXPECT_EQ(g_seen.comm_feats, (std::vector<uint32_t>{5, 9}));
    }
    uint64_t chan = 0;
    OnQueue(call_, [&] {
      EXPECT_EQ(call_->state, MRL_CALL_STATE_COMM);
      EXPECT_EQ(call_->path_established, 1);
      EXPECT_EQ(call_->negoed_media & MRL_MEDIA_AUDIO, static_cast<uint32_t>(MRL_MEDIA_AUDIO));
      EXPECT_EQ(call_->no_answer_timer, nullptr);
      chan = mrl_call_mchan_get_chan_id(call_->mchan);
    });
    qrn_umbel_msg_t* rsp = Response(a, 'D');
    ASSERT_NE(rsp, nullptr);
    uint64_t got = 0;
    EXPECT_EQ(qrn_umbel_conn_rsp_get_m_chan_id(static_cast<qrn_umbel_conn_rsp_t*>(qrn_umbel_msg_get_submsg(rsp)), &got),
              chan != 0);
    EXPECT_EQ(got, chan);
    qrn_umbel_msg_release(rsp);
    EXPECT_TRUE(Noks().empty());
    End();
  }
}

// A CONN whose answer shares no medium with the offer (an entity without
// sessions) is answered NOK 508 and ends the call with 508, the initiator
// as releaser; a CONN without answer is NOK 100 "no answer".
TEST_F(CaRx, PeerConnThatDoesNotNegotiateEndsTheCall) {
  struct Case {
    const char* what;
    bool with_answer;
    const char* verdict;
    int32_t rel_code;
    const char* phrase;
  };
  const Case cases[] = {
      {"no common medium", true, "NOK 508 ", 508, ""},
      {"no answer", false, "NOK 100 no answer", 100, "no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect(MRL_CALL_STATE_I_CONNECTED));
    const std::string body =
        c.with_answer ? "conn_req { answer: \"" + Escaped(Answered(MRL_MEDIA_VIDEO)) + "\" }" : "conn_req { }";
    const size_t rels_before = srv_.Bodies(mrl_testing::SigServer::kRel).size();
    auto a = Send('D', body);
    ASSERT_TRUE(Wait(a));
    EXPECT_EQ(Verdict(a, 'D'), c.verdict);
    // Past its first request the call releases through a RELEASE to the
    // server, with the CONN's outcome.
    ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kRel, rels_before + 1));
    const std::string rel = srv_.Bodies(mrl_testing::SigServer::kRel)[rels_before];
    qrn_umbel_msg_t* m = qrn_umbel_msg_create_from_packed(mrl_testing::SigServer::kRel,
                                                          reinterpret_cast<const uint8_t*>(rel.data()), rel.size());
    ASSERT_NE(m, nullptr);
    auto* rb = static_cast<qrn_umbel_rel_req_t*>(qrn_umbel_msg_get_submsg(m));
    uint32_t code = 0;
    EXPECT_TRUE(qrn_umbel_rel_req_get_rel_code(rb, &code));
    EXPECT_EQ(code, static_cast<uint32_t>(c.rel_code));
    EXPECT_STREQ(qrn_umbel_rel_req_get_releaser(rb), "initiator");
    qrn_umbel_msg_release(m);
    OnQueue(call_, [&] {
      if (call_->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(call_);
    });
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      EXPECT_EQ(g_seen.released.u.released.rel_code, c.rel_code);
      EXPECT_STREQ(g_seen.released.u.released.releaser, "initiator");
      EXPECT_STREQ(g_seen.released.u.released.rel_phrase, c.phrase);
      EXPECT_EQ(std::count(g_seen.states.begin(), g_seen.states.end(), MRL_CALL_STATE_COMM), 0);
    }
    End();
  }
}

// ---- RELEASE ------------------------------------------------------------------------

// A RELEASE is answered in any state. In COMM it ends the call with its
// code, phrase and releaser (none without one); in TRY_RELEASE the code the
// call's own disconnect stored stays.
TEST_F(CaRx, ReleaseFromTheServer) {
  struct Case {
    const char* what;
    bool own_disconnect_first;
    const char* rel_req;
    int32_t rel_code;
    const char* releaser;
    const char* phrase;
  };
  const Case cases[] = {
      {"in COMM", false, "rel_req { rel_code: 3 rel_phrase: \"bye\" releaser: \"responder\" }", 3, "responder", "bye"},
      {"without releaser", false, "rel_req { rel_code: 4 rel_phrase: \"gone\" }", 4, "", "gone"},
      {"in TRY_RELEASE", true, "rel_req { rel_code: 3 rel_phrase: \"bye\" releaser: \"responder\" }", 1, "initiator",
       "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect(MRL_CALL_STATE_COMM));
    if (c.own_disconnect_first) {
      ASSERT_TRUE(mrl_call_disconnect_with_phrase(call_, 1, "mine", nullptr, nullptr));
      ASSERT_TRUE(WaitState(MRL_CALL_STATE_TRY_RELEASE));
    }
    auto a = Send('E', c.rel_req);
    ASSERT_TRUE(Wait(a));
    EXPECT_EQ(Verdict(a, 'E'), "OK");
    if (c.own_disconnect_first) {
      OnQueue(call_, [&] { EXPECT_EQ(call_->rel_code, 1); });
      OnQueue(call_, [&] {
        if (call_->state != MRL_CALL_STATE_RELEASED) mrc_priv_instant_disconnect(call_);
      });
    }
    ASSERT_TRUE(WaitState(MRL_CALL_STATE_RELEASED));
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      EXPECT_EQ(g_seen.released.u.released.rel_code, c.rel_code);
      EXPECT_STREQ(g_seen.released.u.released.releaser, c.releaser);
      EXPECT_STREQ(g_seen.released.u.released.rel_phrase, c.phrase);
    }
    End();
  }
}

// ---- requests in COMM and in other states -------------------------------------------

// Each row on a call of its own, with the typed handler ("t1") and the
// default handler registered unless the row says otherwise. `verdict` is
// the wire answer ("none": not answered), `nok` what the call asked its
// client to send ("": nothing).
TEST_F(CaRx, ReceivedRequestsTable) {
  const std::string query_without_fid = Encode("tdlt: true", "feature_query", "feature_share.proto");
  const std::string query_with_fid = Encode("fid: 12 tdlt: true", "feature_query", "feature_share.proto");
  ASSERT_FALSE(query_with_fid.empty());
  struct Case {
    const char* what;
    int32_t state;
    bool handlers;
    char code;
    std::string body;
    std::string verdict;
    std::string nok;
    std::vector<std::string> handled;  // handler, type, body, source
    std::string info_rsp;              // body of an INFO's answer
    bool feat_query;                   // event 104 raised (fid 12, flag 1)
    int32_t evt = -1;                  // a call event raised once, or none
  };
  const std::vector<Case> cases = {
      {"INFO to the typed handler", MRL_CALL_STATE_COMM, true, 'G',
       "info_req { body_type: \"t1\" body: \"abc\" source: \"bob\" }", "OK", "", {"typed", "t1", "abc", "bob"},
       "typed", false},
      {"INFO to the default handler", MRL_CALL_STATE_COMM, true, 'G',
       "info_req { body_type: \"t2\" body: \"xyz\" source: \"bob\" }", "OK", "", {"default", "t2", "xyz", "bob"},
       "default", false},
      {"INFO without handler", MRL_CALL_STATE_COMM, false, 'G', "info_req { body_type: \"t1\" body: \"abc\" }", "OK",
       "", {}, "", false},
      {"INFO with neither body nor type", MRL_CALL_STATE_COMM, true, 'G', "info_req { source: \"bob\" }", "OK", "", {},
       "", false},
      {"UPD", MRL_CALL_STATE_COMM, true, 'F', "upd_req { }", "NOK 112 UPDATE request is not supported",
       "112 UPDATE request is not supported", {}, "", false},
      {"FEAT_QUERY without fid", MRL_CALL_STATE_COMM, true, 'O',
       "pull_req { contents_type: FEAT_QUERY contents: \"" + Escaped(query_without_fid) + "\" }", "none",
       "112 not supported PULL_REQ", {}, "", false},
      {"PULL without contents type", MRL_CALL_STATE_COMM, true, 'O', "pull_req { }", "none", "", {}, "", false},
      {"PULL of another type", MRL_CALL_STATE_COMM, true, 'O', "pull_req { contents_type: CONFMM_INFO_REQ }", "none",
       "112 not supported PULL_REQ", {}, "", false},
      {"FEAT_QUERY with fid", MRL_CALL_STATE_COMM, true, 'O',
       "pull_req { contents_type: FEAT_QUERY contents: \"" + Escaped(query_with_fid) + "\" }", "OK", "", {}, "", true},
      {"SUBPUSH on a 1:1 call", MRL_CALL_STATE_COMM, true, 'X', "subpush_req { chan_id: 3 }", "none",
       "112 not supported SUBPUSH_REQ", {}, "", false},
      {"UNAVAIL", MRL_CALL_STATE_COMM, true, 'T', "unavail_req { src: \"bob\" will_release_after_sec: 30 }", "OK", "",
       {}, "", false, MRL_CALL_EVT_ACCESS_NET_UNAVAIL},
      {"the server's HO", MRL_CALL_STATE_COMM, true, 'I', "ho_req { ts: 1 }", "OK", "", {}, "", false,
       MRL_CALL_EVT_ACCESS_NET_RECONNECTED},
      {"PUSH without conference", MRL_CALL_STATE_COMM, true, 'P', "push_req { contents_type: CONFERENCE_INFO }", "OK",
       "", {}, "", false},
      {"INFO in I_SETUP", MRL_CALL_STATE_I_SETUP, true, 'G', "info_req { body_type: \"t1\" body: \"abc\" }",
       "NOK 101 I_SETUP", "101 I_SETUP", {}, "", false},
      {"UPD in I_SETUP", MRL_CALL_STATE_I_SETUP, true, 'F', "upd_req { }", "NOK 101 I_SETUP", "101 I_SETUP", {}, "",
       false},
      {"INFO in I_CONNECTED", MRL_CALL_STATE_I_CONNECTED, true, 'G', "info_req { body_type: \"t1\" body: \"abc\" }",
       "NOK 101 I_CONNECTED", "101 I_CONNECTED", {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(g_nok_mu);
      g_noks.clear();
    }
    ASSERT_NO_FATAL_FAILURE(Connect(c.state));
    std::vector<std::pair<uint32_t, uint8_t>> queries;
    std::mutex qmu;
    QuerySub sub{&queries, &qmu};
    OnQueue(call_, [&] {
      if (c.handlers) {
        ASSERT_TRUE(_mrl_call_add_app_data_cb(call_, "t1", app_handler<0>, nullptr));
        ASSERT_TRUE(_mrl_call_add_app_data_cb(call_, nullptr, app_handler<1>, nullptr));
      }
      osm_evtq_regist_int(call_->evtq, call_, 104, OnFeatQuery, &sub, call_->wq);
    });
    auto a = Send(c.code, c.body);
    // A request the call answers, sent after the row's: once it is answered
    // the row's request has been handled.
    auto probe = Send('F', "upd_req { }");
    ASSERT_TRUE(Wait(probe));
    if (c.verdict != "none") { ASSERT_TRUE(Wait(a)); }
    OnQueue(call_, [] {});
    EXPECT_EQ(Verdict(a, c.code), c.verdict);
    const auto noks = Noks();
    ASSERT_FALSE(noks.empty());  // the probe's
    if (c.nok.empty()) {
      EXPECT_EQ(noks.size(), 1u);
    } else {
      ASSERT_EQ(noks.size(), 2u);
      EXPECT_EQ(std::to_string(noks[0].first) + " " + noks[0].second, c.nok);
    }
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      if (c.handled.empty()) {
        EXPECT_TRUE(g_seen.handled.empty());
      } else {
        ASSERT_EQ(g_seen.handled.size(), 1u);
        EXPECT_EQ(g_seen.handled[0], c.handled);
      }
    }
    if (c.code == 'G' && c.verdict == "OK") {
      qrn_umbel_msg_t* rsp = Response(a, 'G');
      ASSERT_NE(rsp, nullptr);
      auto* body = static_cast<qrn_umbel_info_rsp_t*>(qrn_umbel_msg_get_submsg(rsp));
      const qrn_bytes_view_t v = qrn_umbel_info_rsp_get_body(body);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data), v.data ? v.length : 0), c.info_rsp);
      const char* type = qrn_umbel_info_rsp_get_body_type(body);
      EXPECT_EQ(std::string(type ? type : ""), c.info_rsp);
      qrn_umbel_msg_release(rsp);
    }
    OnQueue(call_, [&] {});
    {
      std::lock_guard<std::mutex> g(qmu);
      if (c.feat_query) {
        EXPECT_EQ(queries, (std::vector<std::pair<uint32_t, uint8_t>>{{12u, 1u}}));
      } else {
        EXPECT_TRUE(queries.empty());
      }
    }
    if (c.evt >= 0) {
      EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(g_seen.mu);
        return std::count(g_seen.evts.begin(), g_seen.evts.end(), c.evt) == 1;
      }));
    }
    OnQueue(call_, [&] { osm_evtq_unregist_int(call_->evtq, call_, 104, OnFeatQuery); });
    End();
  }
}

// A request that arrives on a server session other than the call's active
// one is dropped without an answer.
TEST_F(CaRx, RequestOnAnotherSessionIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Connect(MRL_CALL_STATE_COMM));
  // The call's active session is another one (as after a hand-over) while
  // the server talks on the old one.
  qrn_sess_t* active = nullptr;
  int other = 0;
  OnQueue(call_, [&] {
    active = mrl_psess_get_active(call_->psess);
    // The test keeps the session while the call points elsewhere; the
    // reference goes once the call is gone.
    ASSERT_TRUE(_qrn_sess_retain(active, "test"));
    _mrl_psess_set_active(call_->psess, reinterpret_cast<qrn_sess_t*>(&other));
  });
  auto a = Send('F', "upd_req { }");
  EXPECT_FALSE(Wait(a, 500));
  OnQueue(call_, [&] { _mrl_psess_set_active(call_->psess, active); });
  EXPECT_EQ(Verdict(a, 'F'), "none");
  EXPECT_TRUE(Noks().empty());
  // The same request on the active session is answered.
  auto b = Send('F', "upd_req { }");
  ASSERT_TRUE(Wait(b));
  EXPECT_EQ(Verdict(b, 'F'), "NOK 112 UPDATE request is not supported");
  End();
  _qrn_sess_release(active, "test");
}

// ---- big data -----------------------------------------------------------------------

// Big data as the server sends it (one fragment): a FEAT_SET reaches a
// feature share of its fid through event 101 and is answered with the
// share's verdict; USER_DATA reaches the application as a block; USER_DATA
// of size 0 raises nothing and is answered OK.
TEST_F(CaRx, BigDataTable) {
  const std::string good_set =
      Encode("fid: 5 seqno: 1 feat_data { op: SET source: \"bob\" data: \"on\" }", "feature_set",
             "feature_share.proto");
  const std::string set_without_source =
      Encode("fid: 5 seqno: 2 feat_data { op: SET data: \"on\" }", "feature_set", "feature_share.proto");
  ASSERT_FALSE(good_set.empty());
  struct Case {
    const char* what;
    std::string type;
    std::string contents;
    std::string verdict;
    std::vector<std::string> share_got;   // values the share received
    std::vector<std::string> server_data;  // RECV_APP_SERVER_DATA blocks
    // The client refuses a fragment without contents before the call sees
    // it: such a content is handed to the call's handler directly, on the
    // call's queue with the call's own client.
    bool direct = false;
  };
  const std::vector<Case> cases = {
      {"FEAT_SET taken", "FEAT_SET", good_set, "OK", {"on"}, {}},
      {"FEAT_SET refused", "FEAT_SET", set_without_source, "NOK 117 big-data-req-failed", {}, {}},
      {"USER_DATA", "USER_DATA", "hello-app", "OK", {}, {"hello-app"}},
      {"USER_DATA of size 0", "USER_DATA", "", "OK", {}, {}, true},
      {"other type", "CONFERENCE_INFO", "x", "OK", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Connect(MRL_CALL_STATE_COMM));
    struct Got {
      std::mutex mu;
      std::vector<std::string> values;
    } got;
    mrl_feat_share_param_t fp{};
    fp.fid = 5;
    fp.mode = MRL_FEAT_SHARE_MODE_INDIVIDUAL;
    fp.user_data = &got;
    fp.recv_cb = [](mrl_feat_share_recv_type_t, mrl_feat_share_data_t* d, void* u) {
      auto* g = static_cast<Got*>(u);
      std::lock_guard<std::mutex> l(g->mu);
      g->values.emplace_back(reinterpret_cast<const char*>(mrl_feat_share_data_get_ptr(d)),
                             mrl_feat_share_data_get_len(d));
    };
    mrl_feat_share_t* fs = mrl_feat_share_create_generic(call_, &fp);
    ASSERT_NE(fs, nullptr);
    if (c.direct) {
      int failed = -1, rel_code = -1;
      OnQueue(call_, [&] {
        failed = rel_code = 0;
        const qrn_bytes_view_t view{reinterpret_cast<const uint8_t*>(c.contents.data()), c.contents.size()};
        mrc_on_ca_rx_big_data(call_->umbel, 31, QRN_CONTENT_TYPE_USER_DATA, &view, &failed, &rel_code, call_);
      });
      EXPECT_EQ(failed == 0 && rel_code == 0 ? "OK" : "NOK", c.verdict);
    } else {
      auto a = Send('U', "big_data_req { msg_id: 31 frg_no: 0 frg_cnt: 1 contents_type: " + c.type +
                             (c.contents.empty() ? std::string() : " contents: \"" + Escaped(c.contents) + "\"") +
                             " }");
      ASSERT_TRUE(Wait(a));
      EXPECT_EQ(Verdict(a, 'U'), c.verdict);
    }
    OnQueue(call_, [] {});
    osm_workqueue_sync(_mrl_call_get_cbq(call_), [](void*) {}, nullptr);
    {
      std::lock_guard<std::mutex> l(got.mu);
      EXPECT_EQ(got.values, c.share_got);
    }
    {
      std::lock_guard<std::mutex> g(g_seen.mu);
      EXPECT_EQ(g_seen.server_data, c.server_data);
      EXPECT_EQ(std::count(g_seen.evts.begin(), g_seen.evts.end(), MRL_CALL_EVT_RECV_APP_SERVER_DATA),
                static_cast<long>(c.server_data.size()));
    }
    mrl_feat_share_release(fs);
    End();
  }
}

}  // namespace
