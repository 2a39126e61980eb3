// The participant manager and instances: the once-made manager, ids and
// labels, identity slots by role, the credential against sha256sum, the
// channel-id handshake and the instance list.
#include "signalling/umbel/qrn_umbel.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_int.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"
#include "signalling/umbel/tests/qrn_umbel_sess_pair.h"
#include "signalling/umbel/tests/qrn_umbel_test_params.h"
#include "signalling/umbel/tests/qrn_umbel_test_util.h"

namespace {

class UmbelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    mgr_ = qrn_umbel_mgr_get();
    ASSERT_NE(mgr_, nullptr);
    queue_ = osm_workqueue_create(nullptr, "umbel-test-q", 1);
    ASSERT_NE(queue_, nullptr);
    ctoken_ = "client-token\x01\x02";
    SetTestCommFull(&comm_, ctoken_);
    SetTestUeFull(&ue_);
    ue_.engine_ver = "1.0";
  }
  void TearDown() override { osm_workqueue_release(queue_); }

  qrn_umbel_t* MakeComm() { return qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, &handler_, queue_); }

  qrn_umbel_mgr_t* mgr_ = nullptr;
  osm_workqueue_t* queue_ = nullptr;
  std::string ctoken_;
  qrn_umbel_comm_param_t comm_{};
  qrn_umbel_conf_param_t conf_{};
  qrn_umbel_ue_param_t ue_{};
  qrn_umbel_handler_t handler_{};
};

// Runs first in this executable: several threads race for the first manager.
TEST(UmbelMgr, ConcurrentFirstCallsGetOneManager) {
  osm_init();
  std::vector<qrn_umbel_mgr_t*> got(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&got, i] { got[i] = qrn_umbel_mgr_get(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (auto* m : got) EXPECT_EQ(m, got[0]);
  EXPECT_EQ(qrn_umbel_mgr_get(), got[0]);
  EXPECT_STREQ(osm_workqueue_get_label(got[0]->queue), "umbel-gq");
}

TEST_F(UmbelTest, IdsFollowTheCounterAndLabelIsCut) {
  uint32_t s = mgr_->next_inst_id.load();
  qrn_umbel_t* a = MakeComm();
  qrn_umbel_t* b = MakeComm();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, uint64_t{s} + 1);
  EXPECT_EQ(b->id, uint64_t{s} + 2);
  qrn_umbel_release(a);
  qrn_umbel_release(b);

  mgr_->next_inst_id.store(1206);
  qrn_umbel_t* c = MakeComm();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->obj.label, "(1207)/abc");
  qrn_umbel_release(c);

  std::string long_cid(40, 'x');
  comm_.cid = long_cid.c_str();
  qrn_umbel_t* d = MakeComm();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(strlen(d->obj.label), 15u);
  qrn_umbel_release(d);
}

TEST_F(UmbelTest, CallSlotsByRole) {
  std::string long_text(300, 'q');
  comm_.r_zone = long_text.c_str();
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  const char* want[8] = {"abc", "alice", "bob", "iz", nullptr, "dev-9", "", ""};
  for (int i = 0; i < 8; ++i) {
    if (want[i]) {
      EXPECT_STREQ(u->str[i], want[i]) << "slot " << i;
    }
  }
  EXPECT_EQ(std::string(u->str[4]), std::string(127, 'q'));
  EXPECT_STREQ(u->stid, "st-1");
  EXPECT_STREQ(u->svc_id, "");
  EXPECT_EQ(u->capa_cnt, 3u);
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_NONE});
  EXPECT_EQ(u->peer_chan_id, 0u);
  ASSERT_NE(qrn_umbel_get_user_agent(u), nullptr);
  EXPECT_STREQ(qrn_user_agent_get_os_name(qrn_umbel_get_user_agent(u)), "linux");
  qrn_umbel_conf_param_t out{};
  EXPECT_FALSE(qrn_umbel_get_conf_param(u, &out));
  qrn_umbel_release(u);
}

TEST_F(UmbelTest, ConferenceSlotsAndOwnCopies) {
  SetTestConf(&conf_);
  conf_.room_attr_cnt = 40;  // more than fit: cut to 32
  for (uint32_t i = 0; i < 32; ++i) conf_.room_attrs[i] = i + 100;
  conf_.ctoken = comm_.ctoken;
  conf_.tgt_svc_id = "tgt";
  ue_.ue_type = QRN_UMBEL_UE_CONF;
  qrn_umbel_t* u = qrn_umbel_mgr_create_for_conf(mgr_, &conf_, &ue_, &handler_, queue_);
  ASSERT_NE(u, nullptr);
  const char* want[8] = {"conf-1", "carol", "room-7", "pz", "xz", "10.0.0.1", "10.0.0.2", "dev-9"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(u->str[i], want[i]) << "slot " << i;
  EXPECT_EQ(u->room_attr_cnt, 32u);
  EXPECT_EQ(u->room_attrs[31], 131u);

  qrn_umbel_conf_param_t out{};
  ASSERT_TRUE(qrn_umbel_get_conf_param(u, &out));
  EXPECT_EQ(out.mix_port, 4000u);
  EXPECT_STREQ(out.tgt_svc_id, "tgt");
  EXPECT_EQ(out.room_id, u->str[2]);  // the instance's own text, not a copy
  const_cast<char*>(out.room_id)[0] = 'R';
  EXPECT_EQ(u->str[2][0], 'R');
  qrn_umbel_release(u);
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string Sha256sum(const std::string& text) {
  ToolResult r = RunTool("sha256sum", text);
  return r.status == 0 ? r.output.substr(0, 64) : "sha256sum failed";
}

TEST_F(UmbelTest, CredentialIsSha256OfJoinedText) {
  qrn_umbel_t* call = MakeComm();
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->credential_len, 32u);
  EXPECT_EQ(Hex(call->credential, 32), Sha256sum("alice::bob::" + ctoken_ + "::abc"));

  // The role decides the joined slots: participant, room id, token, cid.
  conf_.cid = "c2";
  conf_.participant = "p2";
  conf_.room_id = "r2";
  conf_.ctoken = {nullptr, 0};  // no token: the separators stay
  ue_.ue_type = QRN_UMBEL_UE_CONF;
  qrn_umbel_t* conf = qrn_umbel_mgr_create_for_conf(mgr_, &conf_, &ue_, &handler_, queue_);
  ASSERT_NE(conf, nullptr);
  EXPECT_EQ(Hex(conf->credential, conf->credential_len), Sha256sum("p2::r2::::c2"));
  qrn_umbel_release(call);
  qrn_umbel_release(conf);
}

TEST_F(UmbelTest, CreationRefusesMissingArguments) {
  EXPECT_EQ(qrn_umbel_mgr_create_for_comm(nullptr, &comm_, &ue_, &handler_, queue_), nullptr);
  EXPECT_EQ(qrn_umbel_mgr_create_for_comm(mgr_, nullptr, &ue_, &handler_, queue_), nullptr);
  EXPECT_EQ(qrn_umbel_mgr_create_for_conf(mgr_, nullptr, &ue_, &handler_, queue_), nullptr);
  EXPECT_EQ(qrn_umbel_mgr_create_for_comm(mgr_, &comm_, nullptr, &handler_, queue_), nullptr);
  EXPECT_EQ(qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, nullptr, queue_), nullptr);
  EXPECT_EQ(qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, &handler_, nullptr), nullptr);
  comm_.ctoken = {nullptr, 5};  // a length without bytes
  EXPECT_EQ(MakeComm(), nullptr);
  // Null instances are tolerated.
  qrn_umbel_release(nullptr);
  qrn_umbel_unregister_events(nullptr);
  EXPECT_EQ(qrn_umbel_get_user_agent(nullptr), nullptr);
  qrn_umbel_conf_param_t out{};
  EXPECT_FALSE(qrn_umbel_get_conf_param(nullptr, &out));
  EXPECT_EQ(_qrn_umbel_chan_admit_req(nullptr, 0x2141), -1);
}

void NoteReq(qrn_umbel_t*, int32_t, uint32_t, qrn_sess*, qrn_umbel_msg_t*, void*) {}

TEST_F(UmbelTest, UnregisterClearsAllHandlers) {
  int marker = 0;
  handler_.on_rx_req = NoteReq;
  handler_.user_data = &marker;
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->handlers.on_rx_req, NoteReq);
  qrn_umbel_unregister_events(u);
  EXPECT_EQ(u->handlers.on_rx_req, nullptr);
  EXPECT_EQ(u->handlers.user_data, nullptr);
  qrn_umbel_release(u);
}

TEST_F(UmbelTest, FindByChannelIdUntilReleased) {
  qrn_umbel_t* a = MakeComm();
  qrn_umbel_t* b = MakeComm();
  ASSERT_TRUE(a && b);
  qrn_umbel_t* f = _qrn_umbel_mgr_find(mgr_, b->id);
  EXPECT_EQ(f, b);
  qrn_umbel_release(f);  // the find's reference
  uint64_t id = a->id;
  qrn_umbel_release(a);
  EXPECT_EQ(_qrn_umbel_mgr_find(mgr_, id), nullptr);
  EXPECT_EQ(_qrn_umbel_mgr_find(mgr_, 0), nullptr);
  EXPECT_EQ(_qrn_umbel_mgr_find(nullptr, b->id), nullptr);
  qrn_umbel_release(b);
}

TEST_F(UmbelTest, HandshakeAdmitsOnlyOpeningRequestsWhileEstablishing) {
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  // A message before the handshake carries no destination channel.
  qrn_umbel_conn_req_t* r0 = qrn_umbel_conn_req_create();
  _qrn_umbel_set_msg_hdr(u, qrn_umbel_conn_req_get_container(r0));
  qrn_umbel_msg_t* rx0 = UmbelUnpack(0x2144, UmbelPack(qrn_umbel_conn_req_get_container(r0)));
  ASSERT_NE(rx0, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_src_chan_id(rx0), u->id);
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(rx0), 0u);
  qrn_umbel_msg_release(rx0);
  qrn_umbel_conn_req_release(r0);

  EXPECT_EQ(_qrn_umbel_chan_admit_req(u, 0x2142), 0);  // VERIFY opens
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHING});
  struct {
    uint32_t msg_id;
    int32_t want;
  } cases[] = {{0x2144, -1}, {0x2141, 0}, {0x2142, 0}, {0x214E, 0}, {0x2155, -1}};
  for (auto& c : cases) EXPECT_EQ(_qrn_umbel_chan_admit_req(u, c.msg_id), c.want) << std::hex << c.msg_id;
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHING});

  EXPECT_FALSE(_qrn_umbel_chan_learn_peer(u, 0, false));  // id 0 does not establish
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHING});
  EXPECT_TRUE(_qrn_umbel_chan_learn_peer(u, 77, false));
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHED});
  EXPECT_EQ(u->peer_chan_id, 77u);
  EXPECT_FALSE(_qrn_umbel_chan_learn_peer(u, 88, true));  // no way back or over
  EXPECT_EQ(u->peer_chan_id, 77u);
  EXPECT_EQ(_qrn_umbel_chan_admit_req(u, 0x2144), 0);

  qrn_umbel_conn_req_t* r1 = qrn_umbel_conn_req_create();
  _qrn_umbel_set_msg_hdr(u, qrn_umbel_conn_req_get_container(r1));
  std::string packed = UmbelPack(qrn_umbel_conn_req_get_container(r1));
  qrn_umbel_msg_t* rx1 = UmbelUnpack(0x2144, packed);
  ASSERT_NE(rx1, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(rx1), 77u);
  qrn_umbel_msg_release(rx1);
  EXPECT_NE(ProtocDecode(packed).find("abc"), std::string::npos);
  qrn_umbel_conn_req_release(r1);
  qrn_umbel_release(u);
}

TEST_F(UmbelTest, StateNoneIgnoresPeerIds) {
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(_qrn_umbel_chan_learn_peer(u, 55, true));
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_NONE});
  EXPECT_EQ(u->peer_chan_id, 0u);
  qrn_umbel_release(u);
}

// ---- requests over a pair of loopback sessions ----

// What the instance told its owner, in order.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<int32_t> rx_req_ids;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    log.push_back(e);
    cv.notify_all();
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mu);
    return log;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return log.size() >= n; });
  }
};

void OnReqState(qrn_umbel_t*, qrn_sess*, int32_t, uint32_t state, qrn_result_t* result, qrn_umbel_msg_t* req,
                qrn_umbel_msg_t* rsp, void* user) {
  char e[128];
  snprintf(e, sizeof e, "state %04x %u result=%s rsp=%s", qrn_umbel_msg_get_msg_id(req), state,
           result ? (qrn_result_get_result(result) == QRN_RESULT_OK ? "OK" : "NOK") : "none",
           rsp ? "yes" : "none");
  static_cast<Events*>(user)->Add(e);
}

void OnRxReq(qrn_umbel_t*, int32_t req_id, uint32_t, qrn_sess*, qrn_umbel_msg_t* msg, void* user) {
  auto* ev = static_cast<Events*>(user);
  {
    std::lock_guard<std::mutex> g(ev->mu);
    ev->rx_req_ids.push_back(req_id);
  }
  char e[64];
  snprintf(e, sizeof e, "rx %04x", qrn_umbel_msg_get_msg_id(msg));
  ev->Add(e);
}

// A response packed for the raw tap: final or provisional, with the sender's
// channel id.
template <class Rsp, class Create, class Container, class SetResult, class Release>
std::string PackRsp(Create create, Container container, SetResult set_result, Release release, bool is_final,
                    uint64_t src_chan_id, bool with_result = true) {
  Rsp* r = create(is_final);
  qrn_umbel_msg_t* m = container(r);
  qrn_umbel_msg_set_cid(m, "abc");
  qrn_umbel_msg_set_src_chan_id(m, src_chan_id);
  if (with_result) set_result(r, QRN_RESULT_OK);
  std::string out = UmbelPack(m);
  release(r);
  return out;
}

std::string VerifyRsp(bool is_final, uint64_t src) {
  return PackRsp<qrn_umbel_verify_rsp_t>(qrn_umbel_verify_rsp_create, qrn_umbel_verify_rsp_get_container,
                                         qrn_umbel_verify_rsp_set_result, qrn_umbel_verify_rsp_release, is_final,
                                         src, is_final);
}

class UmbelPairTest : public UmbelTest {
 protected:
  void SetUp() override {
    UmbelTest::SetUp();
    handler_.on_req_state = OnReqState;
    handler_.on_rx_req = OnRxReq;
    handler_.user_data = &ev_;
    pair_ = std::make_unique<UmbelSessPair>();
    ASSERT_NE(pair_->client(), nullptr);
    osm_workqueue_release(queue_);
    queue_ = pair_->queue();
    osm_workqueue_retain(queue_);
  }
  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    pair_.reset();
    UmbelTest::TearDown();
  }
  // Builds a request of the body module and sends it through the instance.
  template <class Req>
  int32_t Send(qrn_umbel_t* u, Req* (*create)(), qrn_umbel_msg_t* (*container)(Req*), void (*release)(Req*),
               uint32_t timeout_ms = 0, qrn_sess_t* sess = nullptr) {
    int32_t id = 0;
    pair_->Run([&] {
      Req* r = create();
      _qrn_umbel_set_msg_hdr(u, container(r));
      id = _qrn_umbel_send_req(u, sess ? sess : pair_->client(), timeout_ms, container(r));
      release(r);
    });
    return id;
  }
  int32_t SendVerify(qrn_umbel_t* u, uint32_t timeout_ms = 0) {
    return Send(u, qrn_umbel_verify_req_create, qrn_umbel_verify_req_get_container, qrn_umbel_verify_req_release,
                timeout_ms);
  }
  int32_t SendConn(qrn_umbel_t* u, qrn_sess_t* sess = nullptr) {
    return Send(u, qrn_umbel_conn_req_create, qrn_umbel_conn_req_get_container, qrn_umbel_conn_req_release, 0,
                sess);
  }
  // The owner lets go: no more events, then its reference goes.
  void Drop(qrn_umbel_t* u) {
    pair_->Run([&] { qrn_umbel_unregister_events(u); });
    qrn_umbel_release(u);
  }
  bool HasCtx(qrn_umbel_t* u, int32_t req_id) {
    bool has = false;
    pair_->Run([&] { has = _qrn_umbel_find_req_ctx(u, req_id) != nullptr; });
    return has;
  }
  // A raw request from the server session to the client's instances.
  int32_t SendRawConn(uint64_t dst, uint32_t timeout_ms = 0) {
    qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
    qrn_umbel_msg_t* m = qrn_umbel_conn_req_get_container(r);
    qrn_umbel_msg_set_cid(m, "abc");
    qrn_umbel_msg_set_src_chan_id(m, 4242);
    if (dst != 0) qrn_umbel_msg_set_dst_chan_id(m, dst);
    std::string body = UmbelPack(m);
    qrn_umbel_conn_req_release(r);
    return pair_->SendRaw(pair_->OpenServer(), 0x2144, body, timeout_ms);
  }

  LogCapture cap_{5};
  Events ev_;
  std::unique_ptr<UmbelSessPair> pair_;
};

// The handshake over the wire: a provisional response with a source channel
// leaves the channel establishing, the final one establishes it, the next
// request carries the peer as destination; a connection request before that
// is refused and sends nothing.
TEST_F(UmbelPairTest, ResponsesMatchAndEstablishTheChannel) {
  pair_->server_answer = [](qrn_sess_t* s, const UmbelCaptured& req) {
    if (req.msg_id == 0x2144) {
      std::string f = PackRsp<qrn_umbel_conn_rsp_t>(qrn_umbel_conn_rsp_create, qrn_umbel_conn_rsp_get_container,
                                                    qrn_umbel_conn_rsp_set_result, qrn_umbel_conn_rsp_release, true,
                                                    77);
      qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(f.data()), f.size());
      return;
    }
    std::string p = VerifyRsp(false, 77), f = VerifyRsp(true, 77);
    qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_PRSP, reinterpret_cast<const uint8_t*>(p.data()), p.size());
    qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(f.data()), f.size());
  };
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  int32_t vid = SendVerify(u);
  ASSERT_GT(vid, 0);
  EXPECT_TRUE(cap_.HasPart("umbel channel is being established. umbel=" + std::string(u->obj.label)));
  EXPECT_EQ(SendConn(u), -1);  // establishing: only set-up, verify, participate
  EXPECT_TRUE(cap_.HasPart("cannot send umbel message, channel is not yet established"));
  ASSERT_TRUE(ev_.WaitFor(3));
  std::vector<std::string> want = {"state 2142 0 result=none rsp=none", "state 2142 1 result=none rsp=yes",
                                   "state 2142 2 result=OK rsp=yes"};
  EXPECT_EQ(ev_.Get(), want);
  pair_->Run([] {});
  EXPECT_EQ(u->peer_chan_id, 77u);
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHED});
  EXPECT_TRUE(cap_.HasPart("umbel channel is established [dst-chan-id=77]"));
  EXPECT_FALSE(HasCtx(u, vid));  // gone with the final response

  ASSERT_GT(SendConn(u), 0);
  ASSERT_TRUE(pair_->WaitServerRequests(2));
  auto reqs = pair_->ServerRequests();
  EXPECT_EQ(reqs[0].msg_id, 0x2142u);
  EXPECT_EQ(reqs[1].msg_id, 0x2144u);
  qrn_umbel_msg_t* verify = UmbelUnpack(0x2142, reqs[0].body);
  qrn_umbel_msg_t* conn = UmbelUnpack(0x2144, reqs[1].body);
  ASSERT_TRUE(verify && conn);
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(verify), 0u);
  EXPECT_EQ(qrn_umbel_msg_get_src_chan_id(conn), u->id);
  EXPECT_EQ(qrn_umbel_msg_get_dst_chan_id(conn), 77u);
  qrn_umbel_msg_release(verify);
  qrn_umbel_msg_release(conn);
  ASSERT_TRUE(ev_.WaitFor(5));
  EXPECT_EQ(ev_.Get()[4], "state 2144 2 result=OK rsp=yes");
  Drop(u);
}

// A final response with source channel 0 does not establish the channel; an
// unanswered request reports its time-out without result or response and
// its context goes; a cancelled request is never reported.
TEST_F(UmbelPairTest, TimeoutCancelAndZeroChannel) {
  // The first verify is answered without a channel, the second left to time
  // out, the third answered after it was cancelled.
  std::atomic<int> n{0};
  pair_->server_answer = [&n](qrn_sess_t* s, const UmbelCaptured& req) {
    if (req.msg_id != 0x2142) return;
    if (++n == 2) return;
    std::string f = VerifyRsp(true, 0);
    qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(f.data()), f.size());
  };
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  ASSERT_GT(SendVerify(u), 0);
  ASSERT_TRUE(ev_.WaitFor(2));
  pair_->Run([] {});
  EXPECT_EQ(u->chan_state, uint32_t{QRN_UMBEL_CHAN_ESTABLISHING});
  EXPECT_EQ(u->peer_chan_id, 0u);

  int32_t tid = SendVerify(u, 300);
  ASSERT_GT(tid, 0);
  ASSERT_TRUE(ev_.WaitFor(4));
  EXPECT_EQ(ev_.Get()[3], "state 2142 3 result=none rsp=none");
  EXPECT_FALSE(HasCtx(u, tid));

  int32_t cid = 0;
  pair_->Run([&] {
    qrn_umbel_verify_req_t* r = qrn_umbel_verify_req_create();
    _qrn_umbel_set_msg_hdr(u, qrn_umbel_verify_req_get_container(r));
    cid = _qrn_umbel_send_req(u, pair_->client(), 0, qrn_umbel_verify_req_get_container(r));
    qrn_umbel_verify_req_release(r);
    qrn_umbel_cancel_req(u, cid);  // before even the trying report
  });
  ASSERT_GT(cid, 0);
  EXPECT_TRUE(cap_.HasPart("umbel[" + std::string(u->obj.label) + "] req[" + std::to_string(cid) + "] is cancelled"));
  ASSERT_TRUE(pair_->WaitServerRequests(3));
  pair_->Run([&] { qrn_umbel_cancel_req(u, cid); });
  EXPECT_TRUE(cap_.HasPart("cannot cancel request, umbel=" + std::string(u->obj.label) + ", req_id=" +
                           std::to_string(cid)));
  // Let the answer to the cancelled request arrive: nothing is reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  pair_->Run([] {});
  EXPECT_EQ(ev_.Get().size(), 4u);
  std::string label = u->obj.label;
  qrn_umbel_release(u);
  EXPECT_TRUE(cap_.HasPart("umbel[" + label + "] is released"));
}

// A final response that is empty or does not decode still ends the request:
// the owner hears of it once, as an invalid-message NOK without response,
// and the context and its references go.
TEST_F(UmbelPairTest, UnreadableFinalResponseEndsTheRequest) {
  std::atomic<int> n{0};
  pair_->server_answer = [&n](qrn_sess_t* s, const UmbelCaptured& req) {
    std::string garbage = ++n == 1 ? std::string("\xff\xff\xff", 3) : std::string();
    qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(garbage.data()),
                      garbage.size());
  };
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  std::string label = u->obj.label;
  int32_t first = SendVerify(u);
  ASSERT_TRUE(ev_.WaitFor(2));
  int32_t second = SendVerify(u);
  ASSERT_TRUE(ev_.WaitFor(4));
  std::vector<std::string> want = {"state 2142 0 result=none rsp=none", "state 2142 2 result=NOK rsp=none",
                                   "state 2142 0 result=none rsp=none", "state 2142 2 result=NOK rsp=none"};
  EXPECT_EQ(ev_.Get(), want);
  EXPECT_TRUE(cap_.HasPart("cannot parse umbel body for the msg. umbel[" + label + "]/state[REQ_COMPLETED]"));
  EXPECT_TRUE(cap_.HasPart("umbel[" + label + "] cannot handle tsx state(REQ_COMPLETED). body is empty"));
  EXPECT_FALSE(HasCtx(u, first));
  EXPECT_FALSE(HasCtx(u, second));
  qrn_umbel_release(u);
  EXPECT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("umbel[" + label + "] is released"); }));
}

// A request that does not pack into 2048 bytes is refused; nothing remains
// and the instance still goes with its last reference.
TEST_F(UmbelPairTest, OversizedRequestIsRefused) {
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  std::string label = u->obj.label;
  std::string big(2100, 'o');
  int32_t id = 0;
  pair_->Run([&] {
    qrn_umbel_conn_req_t* r = qrn_umbel_conn_req_create();
    qrn_bytes_view_t answer{reinterpret_cast<const uint8_t*>(big.data()), big.size()};
    qrn_umbel_conn_req_set_answer(r, &answer);
    _qrn_umbel_set_msg_hdr(u, qrn_umbel_conn_req_get_container(r));
    id = _qrn_umbel_send_req(u, pair_->client(), 0, qrn_umbel_conn_req_get_container(r));
    qrn_umbel_conn_req_release(r);
  });
  EXPECT_EQ(id, -1);
  EXPECT_TRUE(cap_.HasPart("packing the request failed. umbel=" + label));
  pair_->Run([&] { EXPECT_EQ(u->req_head, nullptr); });
  qrn_umbel_release(u);
  EXPECT_TRUE(cap_.HasPart("umbel[" + label + "] is released"));
}

// An instance released by its owner while a request is outstanding lives
// until the request ends, and still reports it.
TEST_F(UmbelPairTest, OutstandingRequestKeepsTheInstance) {
  std::function<void()> answer;
  std::mutex mu;
  pair_->server_answer = [&](qrn_sess_t* s, const UmbelCaptured& req) {
    std::string f = VerifyRsp(true, 5);
    std::lock_guard<std::mutex> g(mu);
    answer = [s, req, f] {
      qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(f.data()), f.size());
    };
  };
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  std::string label = u->obj.label;
  ASSERT_GT(SendVerify(u), 0);
  ASSERT_TRUE(pair_->WaitServerRequests(1));
  qrn_umbel_release(u);
  EXPECT_FALSE(cap_.HasPart("umbel[" + label + "] is released"));
  pair_->Run([&] {
    std::lock_guard<std::mutex> g(mu);
    answer();
  });
  ASSERT_TRUE(ev_.WaitFor(2));
  EXPECT_EQ(ev_.Get().back(), "state 2142 2 result=OK rsp=yes");
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("umbel[" + label + "] is released"); }));
}

// Received requests: one naming the instance is delivered on its queue and
// answered through its context, which ends with the transaction; one without
// destination or naming no instance is dropped unanswered.
TEST_F(UmbelPairTest, ReceivedRequestsAreDeliveredAndAnswered) {
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  std::string label = u->obj.label;

  int32_t none = SendRawConn(0, 300);
  int32_t unknown = SendRawConn(u->id + 1000000, 300);
  ASSERT_TRUE(pair_->WaitRawState(none, REQ_TIMEOUT));
  ASSERT_TRUE(pair_->WaitRawState(unknown, REQ_TIMEOUT));
  EXPECT_TRUE(cap_.HasPart("cannot process new umbel, no new-chan handler"));
  EXPECT_TRUE(cap_.HasPart("cannot process new umbel request, no matching dst chan."));
  EXPECT_TRUE(ev_.Get().empty());

  int32_t raw = SendRawConn(u->id);
  ASSERT_TRUE(ev_.WaitFor(1));
  EXPECT_EQ(ev_.Get()[0], "rx 2144");
  int32_t req_id = 0;
  {
    std::lock_guard<std::mutex> g(ev_.mu);
    req_id = ev_.rx_req_ids[0];
  }
  EXPECT_TRUE(HasCtx(u, req_id));
  // A received request cannot be cancelled.
  pair_->Run([&] { qrn_umbel_cancel_req(u, req_id); });
  EXPECT_TRUE(HasCtx(u, req_id));
  auto answer = [&](bool is_final) {
    int32_t rc = 0;
    pair_->Run([&] {
      qrn_umbel_conn_rsp_t* r = qrn_umbel_conn_rsp_create(is_final);
      qrn_umbel_conn_rsp_set_result(r, QRN_RESULT_OK);
      _qrn_umbel_set_msg_hdr(u, qrn_umbel_conn_rsp_get_container(r));
      rc = _qrn_umbel_send_rsp(u, _qrn_umbel_find_req_ctx(u, req_id), req_id, is_final,
                               qrn_umbel_conn_rsp_get_container(r));
      qrn_umbel_conn_rsp_release(r);
    });
    return rc;
  };
  EXPECT_EQ(answer(false), 0);
  EXPECT_TRUE(HasCtx(u, req_id));  // a provisional response keeps it
  EXPECT_EQ(answer(true), 0);
  ASSERT_TRUE(pair_->WaitRawState(raw, REQ_COMPLETED));
  auto states = pair_->RawStates(raw);
  ASSERT_GE(states.size(), 2u);
  qrn_umbel_msg_t* rsp = UmbelUnpack(0x2244, states.back().second);
  ASSERT_NE(rsp, nullptr);
  EXPECT_EQ(qrn_umbel_msg_get_src_chan_id(rsp), u->id);
  EXPECT_EQ(qrn_result_get_result(qrn_umbel_msg_get_result(rsp)), QRN_RESULT_OK);
  qrn_umbel_msg_release(rsp);
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return !HasCtx(u, req_id); }));

  qrn_umbel_release(u);
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("umbel[" + label + "] is released"); }));
}

// An owner that never answers a received request keeps its context until
// the session reports the end of the server transaction (10 s); then the
// context and the reference the request held go, so an instance its owner
// released is destroyed. Driven by the dispatch test clock.
//
// The stand-in server retransmits its unanswered request while the clock
// moves (at +0.5, +1.5, +3.5 ... s): every copy it sent is taken in before the
// clock passes the transaction's end, since a copy still on its way then
// would arrive after the end, open a new transaction and hand the request
// to the instance again.
TEST_F(UmbelPairTest, UnansweredReceivedRequestEndsWithItsTransaction) {
  qrn_umbel_t* u = MakeComm();
  ASSERT_NE(u, nullptr);
  std::string label = u->obj.label;
  qrn_sess_t* server = pair_->OpenServer();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  SendRawConn(u->id);
  ASSERT_TRUE(ev_.WaitFor(1));
  int32_t req_id = 0;
  {
    std::lock_guard<std::mutex> g(ev_.mu);
    req_id = ev_.rx_req_ids[0];
  }
  EXPECT_TRUE(HasCtx(u, req_id));
  Drop(u);
  pair_->Run([] {});
  EXPECT_FALSE(cap_.HasPart("umbel[" + label + "] is released"));
  // Signalling packets one session's transport logged in one direction.
  const auto packets = [&](const char* dir, qrn_sess_t* s) {
    const std::string kind = std::string(dir) + " Quarn Packet [";
    const std::string tp = std::string("transport:(") + qrn_transport_get_name(qrn_sess_get_transport(s)) + ")";
    size_t n = 0;
    for (const auto& l : cap_.Lines()) n += l.text.find(kind) != std::string::npos && l.text.find(tp) != std::string::npos;
    return n;
  };
  // Advance returns once the fired retransmissions were sent.
  kdispatch_testclock_advance(9990ull * 1000000);
  const size_t sent = packets("TX", server);
  ASSERT_TRUE(UmbelSessPair::Eventually([&] { return packets("RX", pair_->client()) >= sent; }));
  pair_->Run([] {});  // the copies taken in have been handled on the sessions' queue
  EXPECT_FALSE(cap_.HasPart("umbel[" + label + "] is released"));
  kdispatch_testclock_advance(20ull * 1000000);
  EXPECT_TRUE(UmbelSessPair::Eventually([&] { return cap_.HasPart("umbel[" + label + "] is released"); }));
  size_t delivered = 0;
  for (const auto& l : cap_.Lines()) delivered += l.text.find("RX Umbel Request Message") != std::string::npos;
  EXPECT_EQ(delivered, 1u) << "no late copy opened a second transaction";
}

// ---- a call between two instances ----

struct Party {
  Events* ev;
  const char* who;
};

void PartyReqState(qrn_umbel_t*, qrn_sess*, int32_t, uint32_t state, qrn_result_t* result, qrn_umbel_msg_t* req,
                   qrn_umbel_msg_t*, void* user) {
  auto* p = static_cast<Party*>(user);
  char e[96];
  snprintf(e, sizeof e, "%s: %04x %s%s", p->who, qrn_umbel_msg_get_msg_id(req), qrn_req_state_get_name(state),
           result ? (qrn_result_get_result(result) == QRN_RESULT_OK ? " OK" : " NOK") : "");
  p->ev->Add(e);
}

// The owner answers from inside the handler, as a call engine does.
void PartyRxReq(qrn_umbel_t* u, int32_t req_id, uint32_t, qrn_sess*, qrn_umbel_msg_t* msg, void* user) {
  auto* p = static_cast<Party*>(user);
  uint32_t id = qrn_umbel_msg_get_msg_id(msg);
  p->ev->Add(std::string(p->who) + ": rx " + (id == 0x2144 ? "conn" : id == 0x2145 ? "release" : "other"));
  int32_t rc = -100;
  if (id == 0x2144) rc = qrn_umbel_send_conn_rsp(u, true, req_id, 9, 0, 30);
  if (id == 0x2145) rc = qrn_umbel_send_release_rsp(u, req_id);
  EXPECT_EQ(rc, 0) << p->who;
}

// Caller and callee run set-up, connection and release through a stand-in
// call server (the tap on the server session), which answers each side's
// opening request with the other side's channel id; from then on the two
// instances talk to each other directly.
TEST_F(UmbelPairTest, CallSetUpConnectionRelease) {
  Party pa{&ev_, "A"}, pb{&ev_, "B"};
  qrn_umbel_handler_t ha{PartyReqState, PartyRxReq, nullptr, nullptr, &pa};
  qrn_umbel_handler_t hb{PartyReqState, PartyRxReq, nullptr, nullptr, &pb};
  qrn_umbel_t* a = qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, &ha, queue_);
  ue_.ue_type = QRN_UMBEL_UE_RESPONDER;
  qrn_umbel_t* b = qrn_umbel_mgr_create_for_comm(mgr_, &comm_, &ue_, &hb, queue_);
  ASSERT_TRUE(a && b);
  qrn_sess_t* server = pair_->OpenServer();
  ASSERT_NE(server, nullptr);
  pair_->server_answer = [a, b](qrn_sess_t* s, const UmbelCaptured& req) {
    std::string f;
    if (req.msg_id == 0x2141)
      f = PackRsp<qrn_umbel_setup_rsp_t>(qrn_umbel_setup_rsp_create, qrn_umbel_setup_rsp_get_container,
                                         qrn_umbel_setup_rsp_set_result, qrn_umbel_setup_rsp_release, true, b->id);
    else if (req.msg_id == 0x2142)
      f = VerifyRsp(true, a->id);
    else
      return;  // between the instances: not the server's business
    qrn_sess_send_rsp(s, req.req_id, QRN_MSG_TYPE_FRSP, reinterpret_cast<const uint8_t*>(f.data()), f.size());
  };

  pair_->Run([&] {
    EXPECT_GT(qrn_umbel_send_setup(a, pair_->client(), 1, nullptr, false, nullptr, 0, false, nullptr, nullptr,
                                   nullptr, 0),
              0);
  });
  ASSERT_TRUE(ev_.WaitFor(2));
  pair_->Run([&] { EXPECT_GT(qrn_umbel_send_verify(b, pair_->client(), 1, nullptr, 0, false, 0), 0); });
  ASSERT_TRUE(ev_.WaitFor(4));
  pair_->Run([&] {
    EXPECT_EQ(a->peer_chan_id, b->id);
    EXPECT_EQ(b->peer_chan_id, a->id);
    EXPECT_GT(qrn_umbel_send_conn(a, pair_->client(), 9, nullptr, 0, 30, nullptr, nullptr, 0), 0);
  });
  ASSERT_TRUE(ev_.WaitFor(7));
  pair_->Run([&] {
    EXPECT_GT(qrn_umbel_send_release(b, server, 100, "bye", "bob", 0, nullptr, nullptr, false, 0), 0);
  });
  ASSERT_TRUE(ev_.WaitFor(10));
  std::vector<std::string> want = {
      "A: 2141 REQ_TRYING",   "A: 2141 REQ_COMPLETED OK", "B: 2142 REQ_TRYING", "B: 2142 REQ_COMPLETED OK",
      "A: 2144 REQ_TRYING",   "B: rx conn",               "A: 2144 REQ_COMPLETED OK",
      "B: 2145 REQ_TRYING",   "A: rx release",            "B: 2145 REQ_COMPLETED OK",
  };
  EXPECT_EQ(ev_.Get(), want);
  // Only the opening requests went to the server.
  auto reqs = pair_->ServerRequests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].msg_id, 0x2141u);
  EXPECT_EQ(reqs[1].msg_id, 0x2142u);

  std::string la = a->obj.label, lb = b->obj.label;
  Drop(a);
  Drop(b);
  EXPECT_TRUE(UmbelSessPair::Eventually(
      [&] { return cap_.HasPart("umbel[" + la + "] is released") && cap_.HasPart("umbel[" + lb + "] is released"); }));
}

}  // namespace
