// Hand-over, switch-over and network loss of a real call (initiator "me" to
// "bob") started by its initial-response task against the scripted server on
// loopback: the network-change task by state, HO and SO on the wire (read
// back with protoc --decode_raw), their results, the local and remote loss
// of the access network with the unavailable timer under the dispatch
// layer's manual clock, and the event payloads (ACCESS_NET_RECONNECTED read
// with Python's struct).
#include "callengine/call/mrl_call_netloss.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_initresp.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_release.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/call/mrl_call_setup.h"
#include "callengine/call/mrl_call_task.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/testing/mrl_media_standin.h"
#include "callengine/testing/mrl_sig_server.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_result.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_msg.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(mrl_psess_get_kind) __wrap_mrl_psess_get_kind, __real_mrl_psess_get_kind;

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;

constexpr uint32_t kHo = 0x2149, kSo = 0x2148, kUnavail = 0x2154;

// The transport kind the switch-over reads of the proxy session, when a test
// sets one (the loopback harness serves UDP sessions only).
std::atomic<int32_t> g_kind{0};

struct Evt {
  int32_t evt;
  std::string raw;  // the payload record's bytes
  std::string src;  // its source user id
};

struct Seen {
  std::mutex mu;
  std::vector<int32_t> states;
  mrl_call_cst_t released{};
  std::vector<Evt> evts;
  std::vector<int32_t> app_results;
};
Seen* g_seen = nullptr;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen->released = *cst;
}

void on_evt(mrl_call_evt_data_t* e) {
  Evt x{e->evt, {}, {}};
  if (e->data && e->evt == MRL_CALL_EVT_ACCESS_NET_UNAVAIL) {
    auto* r = static_cast<mrl_call_acc_net_unavail_t*>(e->data);
    x.raw.assign(static_cast<const char*>(e->data), sizeof(*r));
    if (r->src_userid) x.src = osm_ostr_get_str(r->src_userid);
  } else if (e->data && e->evt == MRL_CALL_EVT_ACCESS_NET_RECONNECTED) {
    auto* r = static_cast<mrl_call_acc_net_reconn_t*>(e->data);
    x.raw.assign(static_cast<const char*>(e->data), sizeof(*r));
    if (r->src_userid) x.src = osm_ostr_get_str(r->src_userid);
  }
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->evts.push_back(x);
}

void on_app_result(mrl_call_t*, const mrl_call_app_data_result_t*, int32_t result, void*) {
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->app_results.push_back(result);
}

std::string Packed(qrn_umbel_msg_t* tx) {
  uint8_t buf[4096];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  qrn_umbel_msg_release(tx);
  return std::string(reinterpret_cast<const char*>(buf), n);
}

// Final OK answers that establish the client's channel on the session.
std::string SetupOk() {
  qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
  qrn_umbel_setup_rsp_set_result(m, QRN_RESULT_OK);
  qrn_umbel_msg_t* tx = qrn_umbel_setup_rsp_get_container(m);
  qrn_umbel_msg_set_src_chan_id(tx, 77);
  return Packed(tx);
}
std::string HoOk() {
  qrn_umbel_ho_rsp_t* m = qrn_umbel_ho_rsp_create(true);
  qrn_umbel_ho_rsp_set_result(m, QRN_RESULT_OK);
  qrn_umbel_msg_t* tx = qrn_umbel_ho_rsp_get_container(m);
  qrn_umbel_msg_set_src_chan_id(tx, 78);
  return Packed(tx);
}

}  // namespace

extern "C" int32_t __wrap_mrl_psess_get_kind(mrl_psess_t* psess) {
  const int32_t k = g_kind.load();
  return k != 0 ? k : __real_mrl_psess_get_kind(psess);
}

namespace {

class NetLoss : public ::testing::Test {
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
    g_seen = new Seen();
    g_kind = 0;
    ASSERT_TRUE(srv_.Start());
    zone_ = osm_zone_create("netloss-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(call_, nullptr) << err.text;
  }

  void TearDown() override {
    if (kdispatch_testclock_enabled()) kdispatch_testclock_disable();
    if (call_) {
      OnCallQueue([&] {
        if (call_->mchan && mrl_call_mchan_get_primary(call_->mchan)) mrl_call_mchan_close(call_->mchan);
        if (call_->state != MRL_CALL_STATE_RELEASED && call_->state != MRL_CALL_STATE_IDLE)
          mrl_call_event_state_change(call_, MRL_CALL_STATE_RELEASED, nullptr, __LINE__);
      });
      DropSession();
      Drain();
      osm_obj_release(call_, "test", __FILE__, __LINE__);
      call_ = nullptr;
    }
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
    srv_.Stop();
    delete g_seen;
    g_seen = nullptr;
  }

  // A new call and server for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(_mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  void Drain() {
    for (int i = 0; i < 3; ++i) {
      if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
  }

  // Stops and drops the call's proxy session; its hold on the call goes
  // with the session's finaliser.
  void DropSession() {
    mrl_psess_t* ps = nullptr;
    OnCallQueue([&] {
      ps = call_->psess.detach();
      if (ps) mrl_psess_stop(ps);
    });
    if (!ps) return;
    Drain();
    OnCallQueue([&] { mrl_psess_release(ps); });
    Drain();
  }

  // Starts the initiator over `proxies` entries naming the server, UDP only
  // with the configuration `extra` ("key":value pairs), and waits for its
  // SETUP at the server.
  void Start(const std::string& extra = "", int proxies = 1) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    up.proxies = osm_array_create(nullptr);
    for (int i = 0; i < proxies; ++i) {
      mrl_user_proxy_t* p = srv_.NewProxy();
      osm_array_obj_add(up.proxies, p);
      mrl_user_proxy_release(p);
    }
    mrl_user_t* user = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    ASSERT_NE(user, nullptr);
    auto a = std::make_unique<mrc_initresp_arg_t>();
    mrl_call_param_init(&a->param);
    a->param.user = user;
    std::string cp = "{\"cv6b\":0,\"mpkey\":\"" + srv_.PubKeyBase64() + "\",\"cum\":0";
    if (!extra.empty()) cp += "," + extra;
    cp += "}";
    snprintf(a->param.comm_param, sizeof(a->param.comm_param), "%s", cp.c_str());
    snprintf(a->param.svc_key, sizeof(a->param.svc_key), "svc-key");
    a->param.media_capa_tx = a->param.media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    a->param.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    a->param.cb.cst = on_cst;
    a->param.cb.evt = on_evt;
    a->role = MRL_CALL_ROLE_INITIATOR;
    a->comm_type = MRL_CALL_COMM_TYPE_CALL;
    snprintf(a->peer.userid, sizeof(a->peer.userid), "bob");
    snprintf(a->peer.zone, sizeof(a->peer.zone), "pz");
    ASSERT_TRUE(mrc_priv_retain_param_obj(call_, &a->param));
    mrl_user_release(user);
    mrl_call_arg_t* rec = mrl_call_arg_alloc(call_);
    ASSERT_NE(rec, nullptr);
    *mrc_initresp_arg_of(rec) = *a;
    osm_workqueue_async(_mrl_call_get_wq(call_), mrc_task_initresp_call, rec);
    Drain();
    ASSERT_EQ(State(), MRL_CALL_STATE_I_SETUP);
    ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, 1));
  }
  // As Start, with the SETUP answered so that the session becomes active;
  // then the call is put in COMM with its media path up.
  void StartInComm(const std::string& extra = "", int proxies = 1) {
    srv_.ScriptAnswer(mrl_testing::SigServer::kSetup, SetupOk());
    Start(extra, proxies);
    ASSERT_TRUE(WaitActive());
    Drain();
    OnCallQueue([&] {
      call_->state = MRL_CALL_STATE_COMM;
      call_->path_established = 1;
    });
  }
  bool WaitActive() {
    return WaitFor([&] {
      bool up = false;
      OnCallQueue([&] { up = call_->psess && mrl_psess_get_active(call_->psess); });
      return up;
    });
  }

  int32_t State() {
    int32_t st = -1;
    OnCallQueue([&] { st = call_->state; });
    return st;
  }
  mrl_psess_t* Psess() {
    mrl_psess_t* ps = nullptr;
    OnCallQueue([&] { ps = call_->psess; });
    return ps;
  }
  int32_t Proc() {
    int32_t p = -1;
    OnCallQueue([&] { p = call_->pending_disconn.proc; });
    return p;
  }
  void NetChanged(int32_t reason) {
    osm_error_t err{};
    ASSERT_TRUE(_mrl_call_set_network_changed(call_, reason, &err)) << err.text;
    Drain();
  }
  std::vector<Evt> Events(int32_t evt) {
    std::lock_guard<std::mutex> g(g_seen->mu);
    std::vector<Evt> out;
    for (const Evt& e : g_seen->evts)
      if (e.evt == evt) out.push_back(e);
    return out;
  }
  // Polls until `n` events of a kind reached the application, then lets the
  // call's queue settle so that a further one would have arrived too.
  std::vector<Evt> WaitEvents(int32_t evt, size_t n) {
    WaitFor([&] { return Events(evt).size() >= n; }, 5000);
    Drain();
    return Events(evt);
  }
  mrl_call_cst_t Released() {
    std::lock_guard<std::mutex> g(g_seen->mu);
    return g_seen->released;
  }
  bool WaitReleased(int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          std::lock_guard<std::mutex> g(g_seen->mu);
          return !g_seen->states.empty() && g_seen->states.back() == MRL_CALL_STATE_RELEASED;
        },
        timeout_ms);
  }
  // One audio send stream and one receive stream of the call's media sets.
  void AddStreams() {
    OnCallQueue([&] {
      tx_ = _mrl_call_add_stream(call_, MRL_MEDIA_KIND_AUDIO, 0, "me", nullptr, "bob", nullptr, nullptr, 0, 11, 0,
                                 true);
      rx_ = _mrl_call_add_stream(call_, MRL_MEDIA_KIND_AUDIO, 0, "bob", nullptr, "me", nullptr, nullptr, 0, 12, 0,
                                 true);
    });
    ASSERT_NE(tx_, nullptr);
    ASSERT_NE(rx_, nullptr);
    ASSERT_EQ(mrl_stream_get_dir(tx_), static_cast<uint32_t>(MRL_DIR_SEND));
  }
  void ReleaseStreams() {
    OnCallQueue([&] {
      mrl_stream_release(tx_);
      mrl_stream_release(rx_);
    });
    tx_ = rx_ = nullptr;
  }
  static std::vector<std::string> PauseCalls(mrl_stream_t* s) {
    std::vector<std::string> out;
    for (const std::string& c : mrl_standin_stream_record(s).calls)
      if (c.rfind("pause", 0) == 0 || c == "resume") out.push_back(c);
    return out;
  }
  std::string DecodeRaw(const std::string& bytes) {
    const std::string f = dir_->file("raw.bin");
    WriteFile(f, bytes);
    return RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw < " + f);
  }
  // local flag, reason at byte 16, as a reader of the 24 payload bytes with
  // Python's struct sees them.
  std::string PyReconn(const std::string& raw) {
    const std::string f = dir_->file("reconn.bin");
    WriteFile(f, raw);
    std::string out = RunTool(std::string(MRL_TEST_PYTHON) +
                              " -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                              "print(len(d), d[0], struct.unpack_from('<I', d, 16)[0])\" " +
                              f);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  static int CountPart(LogCapture& cap, const std::string& part) {
    int n = 0;
    for (const auto& l : cap.Lines())
      if (l.text.find(part) != std::string::npos) ++n;
    return n;
  }

  static ScratchDir* dir_;
  mrl_testing::SigServer srv_;
  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  mrl_stream_t* tx_ = nullptr;
  mrl_stream_t* rx_ = nullptr;
};
ScratchDir* NetLoss::dir_ = nullptr;

// ---- the network-change entry and task ------------------------------------

TEST_F(NetLoss, EntryRefusesNoCall) {
  osm_error_t err{};
  EXPECT_FALSE(_mrl_call_set_network_changed(nullptr, MRL_CALL_NET_RECONN_NET_CHANGED, &err));
  EXPECT_EQ(err.code, 500);
  EXPECT_EQ(err.subcode, 1);
  EXPECT_NE(std::string(err.text).find("null-call"), std::string::npos) << err.text;
  EXPECT_FALSE(_mrl_call_set_network_changed(nullptr, MRL_CALL_NET_RECONN_NONE, nullptr));
}

// A network change while SETUP is under way replaces the proxy session and
// sends SETUP again on the new session through a new client.
TEST_F(NetLoss, ChangeDuringSetupSendsSetupAgainThroughNewClient) {
  LogCapture cap(OSM_LOG_INFO);
  Start("\"ict\":700");
  mrl_psess_t* before = Psess();
  EXPECT_EQ(CountPart(cap, "created umbel("), 1);
  NetChanged(MRL_CALL_NET_RECONN_NET_CHANGED);
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, 2));
  Drain();
  EXPECT_NE(Psess(), before);
  EXPECT_TRUE(cap.HasPart("/ho call[")) << "the new session is the hand-over's";
  EXPECT_EQ(CountPart(cap, "created umbel("), 2);
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_NONE) << "the SETUP on the new session ends the hand-over";
  EXPECT_EQ(State(), MRL_CALL_STATE_I_SETUP);
  const auto bodies = srv_.Bodies(mrl_testing::SigServer::kSetup);
  EXPECT_EQ(DecodeRaw(bodies[0]).find("2 {"), DecodeRaw(bodies[1]).find("2 {")) << "the same request again";
}

// What a network change does by state, reason and the session procedure in
// progress: which session replaces the current one (with which backup wait)
// or that none does.
TEST_F(NetLoss, ChangeByStateTable) {
  struct Case {
    const char* name;
    int32_t state;
    bool path;
    int32_t proc;  // before
    int32_t reason;
    bool replaced;
    const char* sess_name;
    int32_t backup_wait;
    int32_t proc_after;
    uint32_t reasons_after;
    const char* log;
  };
  const Case kCases[] = {
      {"I_SETUP, network back", MRL_CALL_STATE_I_SETUP, false, 0, MRL_CALL_NET_RECONN_DETECT_AVAIL, true, "ho", 700,
       MRL_CALL_PENDING_PROC_HO, 2, nullptr},
      {"COMM, network back", MRL_CALL_STATE_COMM, true, 0, MRL_CALL_NET_RECONN_DETECT_AVAIL, true, "ho", -1,
       MRL_CALL_PENDING_PROC_HO, 2, nullptr},
      {"I_CONNECTED", MRL_CALL_STATE_I_CONNECTED, false, 0, MRL_CALL_NET_RECONN_NET_CHANGED, true, "ho", -1,
       MRL_CALL_PENDING_PROC_HO, 1, nullptr},
      {"R_TRY_COMM", MRL_CALL_STATE_R_TRY_COMM, false, 0, MRL_CALL_NET_RECONN_NET_CHANGED, false, nullptr, 0, 0, 0,
       "ignore handover if CC_CONN_REQ is in progress"},
      {"COMM before the path", MRL_CALL_STATE_COMM, false, 0, MRL_CALL_NET_RECONN_NET_CHANGED, false, nullptr, 0, 0,
       0, "ignore handover if CC_CONN_REQ is in progress"},
      {"switch-over running", MRL_CALL_STATE_COMM, true, MRL_CALL_PENDING_PROC_SO, MRL_CALL_NET_RECONN_NET_CHANGED,
       true, "so", -1, MRL_CALL_PENDING_PROC_SO, 0, "net changed while switch-over"},
      {"TRY_RELEASE", MRL_CALL_STATE_TRY_RELEASE, true, 0, MRL_CALL_NET_RECONN_NET_CHANGED, false, nullptr, 0, 0, 0,
       "Unexpected state on net change (INITIATOR:TRY_RELEASE)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    LogCapture cap(OSM_LOG_INFO);
    // Past the initial request the client's channel is up: SETUP was answered.
    if (c.state == MRL_CALL_STATE_I_SETUP)
      Start("\"ict\":700");
    else
      StartInComm("\"ict\":700");
    OnCallQueue([&] {
      call_->state = c.state;
      call_->path_established = c.path ? 1 : 0;
      call_->pending_disconn.proc = c.proc;
    });
    mrl_psess_t* before = Psess();
    NetChanged(c.reason);
    mrl_psess_t* after = Psess();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after != before, c.replaced);
    if (c.replaced) {
      EXPECT_TRUE(cap.HasPart(std::string("/") + c.sess_name + " call["));
      OnCallQueue([&] {
        EXPECT_EQ(_mrl_psess_get_backup_wait(after), c.backup_wait);
        EXPECT_EQ(_mrl_psess_get_delay(after, 1), 0) << "UDP as configured";
        EXPECT_LT(_mrl_psess_get_delay(after, 2), 0) << "TCP off as configured";
        if (c.proc_after == MRL_CALL_PENDING_PROC_HO) { EXPECT_GT(call_->net_changed_ns, 0); }
      });
    }
    if (c.log) { EXPECT_TRUE(cap.HasPart(c.log)) << c.log; }
    int32_t proc = -1;
    uint32_t reasons = 99;
    OnCallQueue([&] {
      proc = call_->pending_disconn.proc;
      reasons = call_->net_reconn_reason;
      call_->state = MRL_CALL_STATE_I_SETUP;  // for the tear-down's release
      call_->pending_disconn.proc = 0;
    });
    // An I_SETUP hand-over ends as soon as SETUP went on the new session.
    if (c.state != MRL_CALL_STATE_I_SETUP) { EXPECT_EQ(proc, c.proc_after); }
    EXPECT_EQ(reasons, c.reasons_after);
  }
}

// In COMM with the path up: the pending application data fails, the current
// path is disabled, HO goes on the new session with the access network's
// type and the change's time, and its OK result restarts keep-alive and
// raises ACCESS_NET_RECONNECTED.
TEST_F(NetLoss, HandOverInCommSendsHoAndItsOkReconnects) {
  srv_.ScriptAnswer(kHo, HoOk());
  StartInComm("\"kai\":1000");
  OnCallQueue([&] { ASSERT_TRUE(_mrl_call_add_app_data_req(call_, 41, on_app_result, nullptr)); });
  const uint32_t ka_before = srv_.Keepalives();
  NetChanged(MRL_CALL_NET_RECONN_NET_CHANGED);
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_HO);
  {
    std::lock_guard<std::mutex> g(g_seen->mu);
    EXPECT_EQ(g_seen->app_results, std::vector<int32_t>{MRL_RESULT_NOK});
  }
  ASSERT_TRUE(srv_.WaitBodies(kHo, 1));
  int64_t ts = 0;
  OnCallQueue([&] { ts = call_->net_changed_ns; });
  // quarn_cc_msg.body (2) -> ho_req (9): ts (2) as fixed64.
  char ts_line[64];
  snprintf(ts_line, sizeof(ts_line), "2: 0x%016llx\n", static_cast<unsigned long long>(ts));
  const std::string text = DecodeRaw(srv_.Bodies(kHo)[0]);
  EXPECT_NE(text.find(ts_line), std::string::npos) << "the change's time\n" << text;
  EXPECT_NE(text.find("  9 {\n"), std::string::npos) << text;
  ASSERT_TRUE(WaitActive()) << "the HO's answer established the new session";
  // The server's OK to the HO ends the hand-over through the call's
  // request-state handler.
  const auto ev = WaitEvents(MRL_CALL_EVT_ACCESS_NET_RECONNECTED, 1);
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_NONE);
  OnCallQueue([&] { EXPECT_EQ(call_->net_reconn_reason, 0u); });
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].src, "me");
  EXPECT_EQ(PyReconn(ev[0].raw), "24 1 1") << "local, NET_CHANGED";
  EXPECT_TRUE(srv_.WaitKeepalives(ka_before + 1)) << "keep-alive runs on the new session";
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
}

// A failed or missing HO result ends the call with the result's code, the
// phrase "Hand-over failed" and the role as releaser.
TEST_F(NetLoss, HandOverFailureEndsTheCall) {
  struct Case {
    const char* name;
    bool has_result;
    int32_t code;
  };
  const Case kCases[] = {{"NOK 486", true, 486}, {"no result", false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    LogCapture cap(OSM_LOG_INFO);
    Start();
    DropSession();
    OnCallQueue([&] {
      call_->state = MRL_CALL_STATE_COMM;
      call_->path_established = 1;
      call_->pending_disconn.proc = MRL_CALL_PENDING_PROC_HO;
    });
    qrn_result_t* r = c.has_result ? qrn_result_create_nok(c.code, "busy here") : nullptr;
    bool failed = false;
    OnCallQueue([&] { mrc_priv_proc_ho_rsp(call_, r, &failed); });
    qrn_result_release(r);
    EXPECT_TRUE(failed);
    ASSERT_TRUE(WaitReleased());
    const mrl_call_cst_t rel = Released();
    EXPECT_EQ(rel.u.released.rel_code, c.code);
    EXPECT_STREQ(rel.u.released.rel_phrase, "Hand-over failed");
    EXPECT_STREQ(rel.u.released.releaser, "initiator");
    EXPECT_TRUE(cap.HasPart("client hand-over request failed. result=[")) << c.name;
    if (!c.has_result) { EXPECT_TRUE(cap.HasPart("result=[null]")); }
    EXPECT_TRUE(Events(MRL_CALL_EVT_ACCESS_NET_RECONNECTED).empty());
  }
}

TEST_F(NetLoss, HoAnswerToUnknownRequestReportsFailure) {
  Start();
  bool failed = false;
  OnCallQueue([&] { failed = mrc_priv_send_ho_rsp(call_, nullptr, 12345); });
  EXPECT_TRUE(failed);
}

// ---- switch-over -------------------------------------------------------------

void post_switch_over(mrl_call_t* call) {
  mrl_call_arg_t* a = mrl_call_arg_alloc(call);
  ASSERT_NE(a, nullptr);
  osm_workqueue_async(_mrl_call_get_wq(call), mrc_priv_switch_over_task, a);
}

TEST_F(NetLoss, SwitchOverWithOneProxyKeepsTheSession) {
  LogCapture cap(OSM_LOG_INFO);
  StartInComm();
  mrl_psess_t* before = Psess();
  post_switch_over(call_);
  Drain();
  EXPECT_EQ(Psess(), before);
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_NONE);
  char line[256];
  snprintf(line, sizeof(line), "call[%s] has only one proxy. cannot switch-over", mrl_call_get_name(call_));
  EXPECT_TRUE(cap.Has("mCALL", line));
}

// A switch-over keeps the transport of the session that failed.
TEST_F(NetLoss, SwitchOverFromTcpSessionDisablesUdp) {
  LogCapture cap(OSM_LOG_INFO);
  StartInComm("", 2);
  mrl_psess_t* before = Psess();
  g_kind = 2;
  post_switch_over(call_);
  Drain();
  g_kind = 0;
  mrl_psess_t* after = Psess();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_SO);
  OnCallQueue([&] {
    EXPECT_EQ(call_->proxy_idx, 1);
    EXPECT_LT(_mrl_psess_get_delay(after, 1), 0) << "no UDP trials";
    EXPECT_EQ(_mrl_psess_get_delay(after, 2), 0);
    EXPECT_EQ(_mrl_psess_get_backup_wait(after), -1);
  });
  EXPECT_TRUE(cap.HasPart("/so call["));
  EXPECT_TRUE(cap.HasPart("performing switch-over.. (fallback=0)"));
  // A second failure while the switch-over runs starts none.
  post_switch_over(call_);
  Drain();
  EXPECT_EQ(Psess(), after);
}

// From a UDP session the SO goes out on the new UDP session through a new
// client; its result ends the switch-over: OK restarts keep-alive, a failure
// without releaser releases the call at once, named by its role.
TEST_F(NetLoss, SwitchOverSendsSoAndItsResultEndsIt) {
  struct Case {
    const char* name;
    bool ok;
  };
  for (const Case& c : {Case{"OK", true}, Case{"NOK without releaser", false}}) {
    SCOPED_TRACE(c.name);
    Restart();
    LogCapture cap(OSM_LOG_INFO);
    // The SO's answer leaves the new session establishing; the result below
    // is handed to the step itself.
    StartInComm("\"raas\":45,\"kai\":1000", 2);
    post_switch_over(call_);
    Drain();
    EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_SO);
    ASSERT_TRUE(srv_.WaitBodies(kSo, 1));
    Drain();
    EXPECT_EQ(CountPart(cap, "created umbel("), 2) << "the SO goes through a new client";
    const std::string text = DecodeRaw(srv_.Bodies(kSo)[0]);
    EXPECT_NE(text.find(": 45\n"), std::string::npos) << "unavail_to_sec\n" << text;
    EXPECT_NE(text.find("\"svc-key\""), std::string::npos) << text;

    qrn_result_t* r = c.ok ? qrn_result_create_ok() : qrn_result_create_nok(503, "gone");
    qrn_umbel_so_rsp_t* m = qrn_umbel_so_rsp_create(true);
    qrn_umbel_so_rsp_set_result_t(m, r);
    qrn_umbel_msg_t* rsp = qrn_umbel_so_rsp_get_container(m);
    bool failed = !c.ok;
    OnCallQueue([&] { mrc_priv_proc_so_rsp(call_, rsp, r, &failed); });
    qrn_umbel_msg_release(rsp);
    qrn_result_release(r);
    EXPECT_EQ(failed, !c.ok);
    EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_NONE);
    if (c.ok) {
      EXPECT_TRUE(cap.HasPart("client switch over process is finished."));
      EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
    } else {
      ASSERT_TRUE(WaitReleased());
      EXPECT_EQ(Released().u.released.rel_code, 503);
      EXPECT_STREQ(Released().u.released.releaser, "initiator");
      EXPECT_TRUE(srv_.Bodies(mrl_testing::SigServer::kRel).empty()) << "released at once, without RELEASE";
    }
  }
}

// ---- access network loss ------------------------------------------------------

// A local loss in COMM tells the server (UNAVAIL), pauses the send streams
// only, raises ACCESS_NET_UNAVAIL and starts the health check; the server
// answers the check, so the streams resume, the unavailable timer goes and
// a hand-over follows whose OK reports DETECT_AVAIL.
TEST_F(NetLoss, LocalLossThenHealthCheckReconnects) {
  srv_.ScriptAnswer(kHo, HoOk());
  StartInComm("\"raas\":30");
  AddStreams();
  mrl_psess_t* lost = Psess();
  OnCallQueue([&] { EXPECT_EQ(mrc_on_access_network_unavailable(call_, call_->psess), 1); });
  ASSERT_TRUE(srv_.WaitBodies(kUnavail, 1));
  EXPECT_NE(DecodeRaw(srv_.Bodies(kUnavail)[0]).find(": 30\n"), std::string::npos)
      << DecodeRaw(srv_.Bodies(kUnavail)[0]);
  Drain();
  const auto un = Events(MRL_CALL_EVT_ACCESS_NET_UNAVAIL);
  ASSERT_EQ(un.size(), 1u);
  mrl_call_acc_net_unavail_t rec{};
  memcpy(&rec, un[0].raw.data(), sizeof(rec));
  EXPECT_TRUE(rec.local);
  EXPECT_EQ(rec.release_after_sec, 30u);
  EXPECT_EQ(un[0].src, "me");

  ASSERT_TRUE(srv_.WaitTaps(1)) << "health check of the main proxy";
  ASSERT_TRUE(srv_.WaitBodies(kHo, 1)) << "the network's return leads to a hand-over";
  ASSERT_TRUE(WaitActive());
  // The server's OK to the HO ends the hand-over through the call's
  // request-state handler, with the reason the health check gave.
  const auto ev = WaitEvents(MRL_CALL_EVT_ACCESS_NET_RECONNECTED, 1);
  EXPECT_EQ(PauseCalls(tx_), (std::vector<std::string>{"pause-local", "resume"}));
  EXPECT_TRUE(PauseCalls(rx_).empty()) << "receive streams are left alone";
  OnCallQueue([&] {
    EXPECT_EQ(call_->acc_unavail_timer, nullptr);
    EXPECT_EQ(osm_array_get_count(call_->paused_streams), 0u);
    EXPECT_NE(call_->psess, lost);
    EXPECT_EQ(call_->net_reconn_reason, 0u);
  });
  EXPECT_EQ(Proc(), MRL_CALL_PENDING_PROC_NONE);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(PyReconn(ev[0].raw), "24 1 2") << "local, DETECT_AVAIL at byte 16";
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
  ReleaseStreams();
}

// Without the network's return the call ends CONN_REL_AFTER_ACC_FAIL_SEC
// after the loss with NETWORK_UNAVAILABLE; a hand-over finishing while the
// timer runs resumes the streams and reports DETECT_AVAIL instead.
TEST_F(NetLoss, UnavailableTimerEndsTheCall) {
  LogCapture cap(OSM_LOG_INFO);
  Start("\"raas\":3");
  DropSession();
  AddStreams();
  OnCallQueue([&] {
    call_->state = MRL_CALL_STATE_COMM;
    call_->path_established = 1;
  });
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  OnCallQueue([&] { mrc_priv_proc_acc_net_unavail_local(call_); });
  EXPECT_TRUE(cap.HasPart("cannot send unavail req, no umbel/sess"));
  EXPECT_TRUE(cap.HasPart("schedule unavailable timer after 3 sec"));
  kdispatch_testclock_advance(2900ull * 1000000ull);
  Drain();
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
  kdispatch_testclock_advance(200ull * 1000000ull);
  kdispatch_testclock_disable();
  ASSERT_TRUE(WaitReleased());
  const mrl_call_cst_t rel = Released();
  EXPECT_EQ(rel.u.released.rel_code, 512);
  EXPECT_STREQ(rel.u.released.rel_phrase, "unavailable-tmr-run");
  EXPECT_STREQ(rel.u.released.releaser, "initiator");
  EXPECT_EQ(PauseCalls(tx_), std::vector<std::string>{"pause-local"});
  OnCallQueue([&] { EXPECT_EQ(call_->acc_unavail_timer, nullptr); });
  ReleaseStreams();
}

// The server falls silent in COMM, with one proxy and the access-network
// health check on (keep-alive every second, 300 ms time-out, the time-out
// limit `katoc`): the failed keep-alive itself tells the application, once,
// that its network is unavailable, with the release time.
class SilentServer : public NetLoss {
 protected:
  void SilenceInComm(int katoc) {
    StartInComm("\"raas\":30,\"kai\":1000,\"kato\":300,\"katoc\":" + std::to_string(katoc));
    AddStreams();
    OnCallQueue([&] { mrc_priv_start_sess_keepalive(call_); });
    first_ = Psess();
    srv_.SetSilent(true);
    const auto un = WaitEvents(MRL_CALL_EVT_ACCESS_NET_UNAVAIL, 1);
    ASSERT_EQ(un.size(), 1u);
    mrl_call_acc_net_unavail_t rec{};
    memcpy(&rec, un[0].raw.data(), sizeof(rec));
    EXPECT_TRUE(rec.local);
    EXPECT_EQ(rec.release_after_sec, 30u);
  }
  mrl_psess_t* first_ = nullptr;
};

// Staying silent, the call ends after the third time-out (limit 2) as a
// session failure, long before the 30 s of the unavailable timer.
TEST_F(SilentServer, EndsTheCallAsSessionFailure) {
  SilenceInComm(2);
  ASSERT_TRUE(WaitReleased(10000));
  EXPECT_EQ(Released().u.released.rel_code, 504);
  EXPECT_STREQ(Released().u.released.rel_phrase, "too many keepalive timeout");
  EXPECT_EQ(Events(MRL_CALL_EVT_ACCESS_NET_UNAVAIL).size(), 1u) << "told once";
  ReleaseStreams();
}

// Answering again before the limit (6), the keep-alive that kept trying is
// answered: the streams resume, ACCESS_NET_RECONNECTED follows and the call
// carries on on the same session, without a hand-over.
TEST_F(SilentServer, AnsweringAgainResumesTheCall) {
  SilenceInComm(6);
  srv_.SetSilent(false);
  const auto back = WaitEvents(MRL_CALL_EVT_ACCESS_NET_RECONNECTED, 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(PyReconn(back[0].raw), "24 1 2") << "local, DETECT_AVAIL at byte 16";
  EXPECT_EQ(Events(MRL_CALL_EVT_ACCESS_NET_UNAVAIL).size(), 1u) << "told once";
  EXPECT_EQ(PauseCalls(tx_), (std::vector<std::string>{"pause-local", "resume"}));
  OnCallQueue([&] { EXPECT_EQ(call_->acc_unavail_timer, nullptr); });
  EXPECT_EQ(Psess(), first_) << "the same session carries on";
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
  EXPECT_TRUE(srv_.Bodies(kHo).empty());
  ReleaseStreams();
}

TEST_F(NetLoss, HandOverDuringUnavailableTimerReportsDetectAvail) {
  Start("\"raas\":30");
  DropSession();
  AddStreams();
  OnCallQueue([&] {
    call_->state = MRL_CALL_STATE_COMM;
    call_->path_established = 1;
    mrc_priv_set_acc_net_unavailable(call_, true, "me", 30);
    EXPECT_NE(call_->acc_unavail_timer, nullptr);
    call_->pending_disconn.proc = MRL_CALL_PENDING_PROC_HO;
    call_->net_reconn_reason = MRL_CALL_NET_RECONN_NET_CHANGED;
  });
  bool failed = true;
  qrn_result_t* ok = qrn_result_create_ok();
  OnCallQueue([&] {
    mrc_priv_proc_ho_rsp(call_, ok, &failed);
    EXPECT_EQ(call_->acc_unavail_timer, nullptr);
  });
  qrn_result_release(ok);
  Drain();
  EXPECT_FALSE(failed);
  EXPECT_EQ(PauseCalls(tx_), (std::vector<std::string>{"pause-local", "resume"}));
  const auto ev = Events(MRL_CALL_EVT_ACCESS_NET_RECONNECTED);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(PyReconn(ev[0].raw), "24 1 3") << "both reasons";
  ReleaseStreams();
}

// The peer's loss pauses the send streams but arms no timer; its return
// resumes them (DETECT_AVAIL), a return with nothing paused is NET_CHANGED.
TEST_F(NetLoss, RemoteLossAndReconnection) {
  Start("\"raas\":30");
  DropSession();
  AddStreams();
  OnCallQueue([&] {
    call_->state = MRL_CALL_STATE_COMM;
    uint64_t send = 0;
    mrl_media_arr_for_each(call_->media_arr, [&](mrl_media_t* m) {
      mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { send += mrl_stream_get_dir(s) == MRL_DIR_SEND; });
    });
    mrc_priv_set_acc_net_unavailable(call_, false, "bob", 20);
    EXPECT_EQ(call_->acc_unavail_timer, nullptr);
    EXPECT_EQ(osm_array_get_count(call_->paused_streams), send) << "every send stream, no receive stream";
  });
  Drain();
  EXPECT_EQ(PauseCalls(tx_), std::vector<std::string>{"pause-local"});
  EXPECT_TRUE(PauseCalls(rx_).empty());
  const auto un = Events(MRL_CALL_EVT_ACCESS_NET_UNAVAIL);
  ASSERT_EQ(un.size(), 1u);
  mrl_call_acc_net_unavail_t rec{};
  memcpy(&rec, un[0].raw.data(), sizeof(rec));
  EXPECT_FALSE(rec.local);
  EXPECT_EQ(rec.release_after_sec, 20u);
  EXPECT_EQ(un[0].src, "bob");

  OnCallQueue([&] { mrc_priv_proc_remote_reconn(call_); });
  OnCallQueue([&] { mrc_priv_proc_remote_reconn(call_); });
  Drain();
  EXPECT_EQ(PauseCalls(tx_), (std::vector<std::string>{"pause-local", "resume"}));
  const auto ev = Events(MRL_CALL_EVT_ACCESS_NET_RECONNECTED);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].src, "bob");
  EXPECT_EQ(PyReconn(ev[0].raw), "24 0 2");
  EXPECT_EQ(PyReconn(ev[1].raw), "24 0 1");
  // A local loss with a release time of 0 arms no timer: one of interval 0
  // would end the call at once.
  OnCallQueue([&] {
    mrc_priv_set_acc_net_unavailable(call_, true, "me", 0);
    EXPECT_EQ(call_->acc_unavail_timer, nullptr);
  });
  Drain();
  EXPECT_EQ(State(), MRL_CALL_STATE_COMM);
  ReleaseStreams();
}

}  // namespace
