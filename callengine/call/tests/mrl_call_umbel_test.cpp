// The call's participant-protocol client: the common part every role's
// client carries (device key, user agent from the manager's environment,
// engine version, application info, capabilities 1, 2, 3, the call's four
// handlers), the parties of the initiator, the responder and the
// participant (read back from the client's own record; the credential
// checked with Python's hashlib), no client for a call without a role, the
// conference server settings of the configuration, the debug monitor's
// mixing text from a participant's client, and the client's release with
// the call.
#include "callengine/call/mrl_call_umbel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_ca_result.h"
#include "callengine/call/mrl_call_ca_rx.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media_open.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "runtime/osm_workqueue.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_user_agent.h"
#include "signalling/umbel/qrn_umbel_int.h"

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

class CallUmbel : public ::testing::Test {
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
    zone_ = osm_zone_create("umbel-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(call_, nullptr);
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    snprintf(up.svc_id, sizeof(up.svc_id), "svc-me");
    up.proxies = osm_array_create(nullptr);
    mrl_user_proxy_t* px = mrl_user_proxy_create("127.0.0.1", 1, 1);
    osm_array_obj_add(up.proxies, px);
    osm_obj_release(px, "test", __FILE__, __LINE__);
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_obj_release(up.proxies, "test", __FILE__, __LINE__);
    ASSERT_NE(user, nullptr);
    OnCallQueue([&] {
      call_->param.user = user;
      snprintf(call_->param.app_info, sizeof(call_->param.app_info), "app-7");
      snprintf(call_->param.svc_ticket, sizeof(call_->param.svc_ticket), "ticket-1");
      snprintf(call_->comm_id, sizeof(call_->comm_id), "cid-1");
      snprintf(call_->peer_userid, sizeof(call_->peer_userid), "bob");
      snprintf(call_->peer_zone, sizeof(call_->peer_zone), "pz");
      snprintf(call_->peer_svc_id, sizeof(call_->peer_svc_id), "svc-bob");
      auto& r = call_->conf_room;
      snprintf(r.room_id, sizeof(r.room_id), "room-7");
      snprintf(r.svr_hn, sizeof(r.svr_hn), "10.1.1.1");
      r.svr_port = 5000;
      snprintf(r.svr_zone, sizeof(r.svr_zone), "rz");
      snprintf(r.mds_hn, sizeof(r.mds_hn), "10.2.2.2");
      snprintf(r.svc_id, sizeof(r.svc_id), "svc-room");
    });
  }
  void TearDown() override {
    ReleaseCall();
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }
  // A fresh call (and queue) for the next case of a table.
  void Renew() {
    TearDown();
    SetUp();
  }
  void ReleaseCall() {
    if (!call_) return;
    osm_obj_release(call_, "test", __FILE__, __LINE__);
    call_ = nullptr;
  }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  qrn_umbel_t* Client(int32_t role, int32_t conf_type = 0) {
    qrn_umbel_t* u = nullptr;
    OnCallQueue([&] {
      if (role != MRL_CALL_ROLE_UNDEF) mrl_call_set_role(call_, role);
      call_->conf_type = conf_type;
      u = _mrl_call_get_umbel(call_);
    });
    return u;
  }

  static ScratchDir* dir_;
  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
};
ScratchDir* CallUmbel::dir_ = nullptr;

struct RoleCase {
  int32_t role;
  uint32_t ue_type;
  size_t dev_slot;  // where the client keeps the device id
};
const RoleCase kRoles[] = {
    {MRL_CALL_ROLE_INITIATOR, QRN_UMBEL_UE_INITIATOR, 5},
    {MRL_CALL_ROLE_RESPONDER, QRN_UMBEL_UE_RESPONDER, 5},
    {MRL_CALL_ROLE_PARTICIPANT, QRN_UMBEL_UE_CONF, 7},
};

TEST_F(CallUmbel, EveryRoleCarriesTheCommonPartAndTheCallsHandlers) {
  const char* dev_key = _mrl_man_get_dev_key();
  ASSERT_TRUE(dev_key && dev_key[0]);
  for (const RoleCase& c : kRoles) {
    SCOPED_TRACE(mrl_call_role_str(c.role));
    qrn_umbel_t* u = Client(c.role);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ue_type, c.ue_type);
    EXPECT_STREQ(u->str[c.dev_slot], dev_key);
    EXPECT_EQ(std::vector<uint32_t>(u->capas, u->capas + u->capa_cnt), (std::vector<uint32_t>{1, 2, 3}));
    qrn_user_agent_t* ua = qrn_umbel_get_user_agent(u);
    ASSERT_NE(ua, nullptr);
    EXPECT_STREQ(qrn_user_agent_get_os_name(ua), "linux");
    EXPECT_STREQ(qrn_user_agent_get_os_ver(ua), "6.1");
    EXPECT_STREQ(qrn_user_agent_get_dev_name(ua), "box");
    EXPECT_STREQ(qrn_user_agent_get_mcc_mnc(ua), "450.005");
    EXPECT_STREQ(qrn_user_agent_get_kit_ver(ua), "2.3");
    EXPECT_STREQ(qrn_user_agent_get_engine_ver(ua), mrl_man_get_version());
    EXPECT_STREQ(qrn_user_agent_get_app_ver(ua), "app-7");
    EXPECT_STREQ(qrn_user_agent_get_manufacturer(ua), "acme");
    EXPECT_EQ(u->handlers.on_req_state, &mrc_on_ca_req_state_handler);
    EXPECT_EQ(u->handlers.on_rx_req, &mrc_on_ca_rx_req_handler);
    EXPECT_EQ(u->handlers.on_rx_big_data, &mrc_on_ca_rx_big_data);
    EXPECT_EQ(u->handlers.on_big_data_result, &mrc_on_ca_big_data_result);
    EXPECT_EQ(u->handlers.user_data, call_);
    EXPECT_EQ(u->queue, _mrl_call_get_wq(call_));
    // Made once and kept.
    EXPECT_EQ(Client(MRL_CALL_ROLE_UNDEF), u);
    Renew();
  }
}

TEST_F(CallUmbel, PartiesFollowTheRole) {
  struct Case {
    int32_t role;
    int32_t conf_type;
    std::vector<std::string> slots;  // slots 0.. of the client's identity texts
    const char* svc_id;
    const char* tgt_svc_id;
    const char* stid;
    uint32_t mix_port;
    std::vector<uint32_t> room_attrs;
  };
  const std::vector<Case> cases = {
      {MRL_CALL_ROLE_INITIATOR, 0, {"cid-1", "me", "bob", "z", "pz"}, "svc-me", "svc-bob", "ticket-1", 0, {}},
      {MRL_CALL_ROLE_RESPONDER, 0, {"cid-1", "bob", "me", "pz", "z"}, "svc-me", "svc-bob", "ticket-1", 0, {}},
      // cid, participant, room, own zone, room server zone, media server
      // host, room server host; a group call has no room attribute.
      {MRL_CALL_ROLE_PARTICIPANT, 0, {"cid-1", "me", "room-7", "z", "rz", "10.2.2.2", "10.1.1.1"}, "svc-me",
       "svc-room", "", 5000, {}},
      {MRL_CALL_ROLE_PARTICIPANT, 1, {"cid-1", "me", "room-7", "z", "rz", "10.2.2.2", "10.1.1.1"}, "svc-me",
       "svc-room", "", 5000, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mrl_call_role_str(c.role)) + " type " + std::to_string(c.conf_type));
    qrn_umbel_t* u = Client(c.role, c.conf_type);
    ASSERT_NE(u, nullptr);
    for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(u->str[i], c.slots[i]) << "slot " << i;
    EXPECT_STREQ(u->svc_id, c.svc_id);
    EXPECT_STREQ(u->tgt_svc_id, c.tgt_svc_id);
    EXPECT_STREQ(u->stid, c.stid);
    EXPECT_EQ(u->mix_port, c.mix_port);
    EXPECT_EQ(std::vector<uint32_t>(u->room_attrs, u->room_attrs + u->room_attr_cnt), c.room_attrs);
    qrn_umbel_conf_param_t cp{};
    EXPECT_EQ(qrn_umbel_get_conf_param(u, &cp), c.role == MRL_CALL_ROLE_PARTICIPANT);
    // The credential is SHA-256 over slot 1 "::" slot 2 "::" the user's
    // client token "::" slot 0.
    const std::string input = c.slots[1] + "::" + c.slots[2] + "::tok::" + c.slots[0];
    int st = -1;
    std::string want = RunTool(crypto_test::Python() + " -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1]." +
                                   "encode()).hexdigest())' '" + input + "'",
                               &st);
    ASSERT_EQ(st, 0);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
    EXPECT_EQ(Hex(u->credential, u->credential_len), want);
    Renew();
  }
}

// Creation is logged by kind; the client token, the service ticket and the
// device key appear in no line, at any level.
TEST_F(CallUmbel, CreationIsLoggedByKindWithoutSecrets) {
  struct Case {
    int32_t role;
    const char* line;
  };
  const Case cases[] = {
      {MRL_CALL_ROLE_INITIATOR, "created umbel(0x"},
      {MRL_CALL_ROLE_PARTICIPANT, "created umbel for conference(0x"},
  };
  const std::string dev_key = _mrl_man_get_dev_key();
  for (const Case& c : cases) {
    LogCapture cap(OSM_LOG_DUMP);
    ASSERT_NE(Client(c.role), nullptr);
    EXPECT_TRUE(cap.HasPart(c.line)) << c.line;
    for (const std::string& secret : {std::string("tok"), std::string("ticket-1"), dev_key})
      EXPECT_FALSE(cap.HasPart(secret)) << secret;
    Renew();
  }
}

TEST_F(CallUmbel, CallWithoutRoleGetsNoClient) {
  LogCapture cap(1);
  EXPECT_EQ(Client(MRL_CALL_ROLE_UNDEF), nullptr);
  OnCallQueue([&] { EXPECT_EQ(call_->umbel, nullptr); });
  const std::string want = std::string("umbel creation failed. not supported client role(") +
                           mrl_call_role_str(MRL_CALL_ROLE_UNDEF) + ":0)";
  bool crit = false;
  for (const CapturedLine& l : cap.Lines())
    if (l.text.find(want) != std::string::npos) crit = l.level == OSM_LOG_CRIT;
  EXPECT_TRUE(crit) << want;
}

// CONF_ROOM_SVR_ZONE, CONF_ROOM_SVR_HOSTNAME and CONF_MDS_HOSTNAME replace
// the call's texts, cut to 127 characters; CONF_ROOM_SVR_PORT the port.
TEST_F(CallUmbel, ConferenceSettingsOfTheConfigurationReplaceTheRoomServers) {
  const std::string zone127(127, 'z'), hn128(128, 'h'), mds200(200, 'm');
  const std::string cfg = dir_->file("conf.cfg");
  WriteFile(cfg, "--conf-room-svr-zone=" + zone127 + "\n--conf-room-svr-hn=" + hn128 + "\n--conf-mds-hn=" + mds200 +
                     "\n--conf-room-svr-port=6001\n");
  ASSERT_TRUE(mrl_config_load_shared_file(cfg.c_str()));
  mrl_config_t* config = mrl_config_create("umbel-test");
  ASSERT_NE(config, nullptr);
  OnCallQueue([&] { call_->config.adopt(config); });
  LogCapture cap(4);
  qrn_umbel_t* u = Client(MRL_CALL_ROLE_PARTICIPANT);
  WriteFile(cfg, std::string("\n"));
  mrl_config_load_shared_file(cfg.c_str());
  ASSERT_NE(u, nullptr);
  struct Case {
    const char* what;
    std::string got;
    std::string want;
    std::string line;
  };
  const std::string name = mrl_call_get_name(call_);
  const Case cases[] = {
      {"room server zone", call_->conf_room.svr_zone, zone127,
       "conf-call[" + name + "] updating room-svr-zone by config : rz ==> " + zone127},
      {"room server host", call_->conf_room.svr_hn, hn128.substr(0, 127),
       "conf-call[" + name + "] updating room-svr-hostname by config : 10.1.1.1 ==> " + hn128.substr(0, 127)},
      {"media server host", call_->conf_room.mds_hn, mds200.substr(0, 127),
       "conf-call[" + name + "] updating mds-hostname by config : 10.2.2.2 ==> " + mds200.substr(0, 127)},
      {"room server port", std::to_string(call_->conf_room.svr_port), "6001",
       "conf-call[" + name + "] updating room-svr-port by config : 5000 ==> 6001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_TRUE(cap.HasPart(c.line)) << c.line;
  }
  EXPECT_EQ(u->str[4], zone127);
  EXPECT_EQ(u->str[5], mds200.substr(0, 127));
  EXPECT_EQ(u->str[6], hn128.substr(0, 127));
  EXPECT_EQ(u->mix_port, 6001u);
}

// Without the settings the call's own values stay and nothing is logged.
TEST_F(CallUmbel, ConferenceValuesStayWithoutSettings) {
  mrl_config_t* config = mrl_config_create("umbel-test");
  ASSERT_NE(config, nullptr);
  OnCallQueue([&] { call_->config.adopt(config); });
  LogCapture cap(4);
  qrn_umbel_t* u = Client(MRL_CALL_ROLE_PARTICIPANT);
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(cap.HasPart("by config :"));
  EXPECT_STREQ(u->str[4], "rz");
  EXPECT_EQ(u->mix_port, 5000u);
}

// The monitor tick names the room server and the media server of a
// conference participant's client; without a conference object the field
// stays empty.
TEST_F(CallUmbel, MonitorTakesTheMixingTextFromTheClient) {
  ASSERT_NE(Client(MRL_CALL_ROLE_PARTICIPANT), nullptr);
  struct Case {
    bool with_conf;
    const char* want;
  };
  static const Case kCases[] = {{false, ""}, {true, "mix:10.1.1.1 vds:10.2.2.2"}};
  int conf_stand_in = 0;  // the tick only asks whether there is one
  for (const Case& c : kCases) {
    OnCallQueue([&] {
      if (c.with_conf) call_->conf.adopt(reinterpret_cast<mrl_conf*>(&conf_stand_in));
      mrc_priv_dbg_mon_tick(call_);
      call_->conf.detach();  // the stand-in is not the call's to release
    });
    mrl_call_dbg_mon_info_t b{};
    mrl_call_get_dbg_mon_info(call_, &b);
    EXPECT_STREQ(b.conf_mix, c.want);
  }
}

// The call's destruction unregisters its handlers from the client, then
// drops the client (LeakSanitizer sees whether it went).
TEST_F(CallUmbel, CallDestructionUnregistersAndReleasesTheClient) {
  ASSERT_NE(Client(MRL_CALL_ROLE_INITIATOR), nullptr);
  LogCapture cap(4);
  ReleaseCall();
  size_t unreg = std::string::npos, released = std::string::npos;
  const auto lines = cap.Lines();
  auto has = [](const CapturedLine& l, const char* part) { return l.text.find(part) != std::string::npos; };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (unreg == std::string::npos && has(lines[i], "event handlers are unregistered for umbel[")) unreg = i;
    if (has(lines[i], "umbel[") && has(lines[i], "] is released")) released = i;
  }
  ASSERT_NE(unreg, std::string::npos);
  ASSERT_NE(released, std::string::npos);
  EXPECT_LT(unreg, released);
}

}  // namespace
