// The participant manager and instances: the once-made manager, ids and
// labels, identity slots by role, the credential against sha256sum, the
// channel-id handshake and the instance list.
#include "signalling/umbel/qrn_umbel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "signalling/umbel/qrn_umbel_conn.h"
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
    comm_.cid = "abc";
    comm_.initiator = "alice";
    comm_.responder = "bob";
    comm_.i_zone = "iz";
    comm_.r_zone = "rz";
    comm_.ctoken = {reinterpret_cast<const uint8_t*>(ctoken_.data()), ctoken_.size()};
    comm_.stid = "st-1";
    ue_.ue_type = QRN_UMBEL_UE_INITIATOR;
    ue_.dev_id = "dev-9";
    ue_.capas[0] = 1;
    ue_.capas[1] = 2;
    ue_.capas[2] = 3;
    ue_.capa_cnt = 3;
    ue_.os_name = "linux";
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
  conf_.cid = "conf-1";
  conf_.participant = "carol";
  conf_.room_id = "room-7";
  conf_.p_zone = "pz";
  conf_.x_zone = "xz";
  conf_.dorak_ip = "10.0.0.1";
  conf_.mix_ip = "10.0.0.2";
  conf_.mix_port = 4000;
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

}  // namespace
