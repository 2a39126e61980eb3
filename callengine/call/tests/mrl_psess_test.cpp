#include "callengine/call/mrl_psess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "callengine/call/mrl_psess_int.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_stat_int.h"
#include "callengine/call/mrl_call_deps.h"
#include "callengine/testing/mrl_sig_server.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_json.h"
#include "runtime/osm_workqueue.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"

namespace {

void WqNoop(void*) {}

// A loopback UDP socket that never answers: the far end of a trial's session.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class ConnTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = osm_workqueue_create(nullptr, "trial-test-q", OSM_WQ_PRIO_DEFAULT);
    main_ = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
    fallback_ = mrl_user_proxy_create("127.0.0.2", 7002, 7003);
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(fallback_, nullptr);
  }
  void TearDown() override {
    mrl_user_proxy_release(main_);
    mrl_user_proxy_release(fallback_);
    osm_workqueue_sync(q_, WqNoop, nullptr);
    osm_workqueue_release(q_);
  }
  qrn_sess_t* Session(uint16_t port) {
    qrn_sess_tp_param_t tp{};
    tp.kind = QRN_TRANSPORT_KIND_UDP;
    tp.remote = qrn_addr_create_from_ip_str("127.0.0.1", port);
    qrn_sess_evt_handler_t evt{};
    qrn_sess_t* s = qrn_sess_create("alice", &tp, &evt, q_);
    qrn_addr_release(tp.remote);
    if (s) qrn_sess_set_finalizer(s, nullptr, nullptr);
    return s;
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }

  osm_workqueue_t* q_ = nullptr;
  mrl_user_proxy_t* main_ = nullptr;
  mrl_user_proxy_t* fallback_ = nullptr;
};

// A trial holds one reference to each proxy and to its session, and its last
// release gives every one of them back, over repeated create/release cycles
// (the leak checker sees any reference left behind).
TEST_F(ConnTrialTest, HoldsProxiesAndSessionUntilLastRelease) {
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  const int32_t main_refs = osm_obj_get_refcnt(main_);
  const int32_t fb_refs = osm_obj_get_refcnt(fallback_);
  for (int i = 0; i < 3; ++i) {
    const bool with_fallback = i != 1;
    mrl_psess_conn_trial_t* t = _mrl_psess_create_conn_trial(
        main_, with_fallback ? fallback_ : nullptr, i == 2 ? MRL_PSESS_TP_TCP : MRL_PSESS_TP_UDP, i == 2);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->obj.label, "conn-trial");
    EXPECT_EQ(osm_obj_get_refcnt(t), 1);
    EXPECT_EQ(t->sess, nullptr);
    EXPECT_FALSE(t->fallback_used);
    EXPECT_EQ(t->backup, i == 2);
    EXPECT_EQ(t->tp_kind, i == 2 ? MRL_PSESS_TP_TCP : MRL_PSESS_TP_UDP);
    EXPECT_EQ(osm_obj_get_refcnt(main_), main_refs + 1);
    EXPECT_EQ(osm_obj_get_refcnt(fallback_), fb_refs + (with_fallback ? 1 : 0));

    qrn_sess_t* s = Session(peer.port());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(_qrn_sess_retain(s, "test"));
    Flush();  // the session's own start-up work settles its references
    const int32_t sess_refs = osm_obj_get_refcnt(s);
    _mrl_psess_conn_trial_set_sess(t, s);  // the trial takes the creation reference
    EXPECT_EQ(t->sess, s);

    // A second holder keeps everything alive past the first release.
    ASSERT_TRUE(_mrl_psess_conn_trial_retain(t));
    _mrl_psess_conn_trial_release(t);
    EXPECT_EQ(osm_obj_get_refcnt(main_), main_refs + 1);
    EXPECT_EQ(osm_obj_get_refcnt(s), sess_refs);

    _mrl_psess_conn_trial_release(t);
    EXPECT_EQ(osm_obj_get_refcnt(main_), main_refs);
    EXPECT_EQ(osm_obj_get_refcnt(fallback_), fb_refs);
    EXPECT_EQ(osm_obj_get_refcnt(s), sess_refs - 1);
    _qrn_sess_release(s, "test");
  }
}

// Moving a trial to a new session gives the old session's reference back.
TEST_F(ConnTrialTest, ReplacingTheSessionReleasesTheOldOne) {
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  mrl_psess_conn_trial_t* t = _mrl_psess_create_conn_trial(main_, fallback_, MRL_PSESS_TP_UDP, false);
  ASSERT_NE(t, nullptr);
  qrn_sess_t* first = Session(peer.port());
  qrn_sess_t* second = Session(peer.port());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(_qrn_sess_retain(first, "test"));
  Flush();
  const int32_t first_refs = osm_obj_get_refcnt(first);
  _mrl_psess_conn_trial_set_sess(t, first);
  _mrl_psess_conn_trial_set_sess(t, second);
  EXPECT_EQ(osm_obj_get_refcnt(first), first_refs - 1);
  EXPECT_EQ(t->sess, second);
  _mrl_psess_conn_trial_release(t);
  _qrn_sess_release(first, "test");
}

TEST_F(ConnTrialTest, RefusesMissingProxyAndUnknownTransport) {
  LogCapture cap(1);
  const int32_t main_refs = osm_obj_get_refcnt(main_);
  EXPECT_EQ(_mrl_psess_create_conn_trial(nullptr, fallback_, MRL_PSESS_TP_UDP, false), nullptr);
  EXPECT_EQ(_mrl_psess_create_conn_trial(main_, fallback_, 0, false), nullptr);
  EXPECT_EQ(_mrl_psess_create_conn_trial(main_, nullptr, 3, false), nullptr);
  EXPECT_EQ(osm_obj_get_refcnt(main_), main_refs);
  EXPECT_TRUE(cap.HasPart("invalid connection trial"));
  // Releasing no trial is harmless.
  _mrl_psess_conn_trial_release(nullptr);
  _mrl_psess_conn_trial_set_sess(nullptr, nullptr);
}

TEST(PsessErrMap, SignallingResultsGiveReleaseCodes) {
  struct Case {
    int32_t err;
    uint32_t rel;
  };
  const Case cases[] = {
      {QRN_ERR_INVALID_MSG, QUARN_REL_CODE_PROTOCOL_ERR},
      {QRN_ERR_AUTH_FAIL, QUARN_REL_CODE_PROTOCOL_ERR},
      {QRN_ERR_BUFF_TOO_SHORT, QUARN_REL_CODE_MEM_FAIL},
      {QRN_ERR_MEM_FAIL, QUARN_REL_CODE_MEM_FAIL},
      {QRN_ERR_NET_IO_FAIL, QUARN_REL_CODE_NETWORK_UNREACHABLE},
      {QRN_ERR_OK, QUARN_REL_CODE_UNKNOWN_ERROR},
      {QRN_ERR_INVALID_PARAM, QUARN_REL_CODE_UNKNOWN_ERROR},
      {QRN_ERR_CRYPTO_FAIL, QUARN_REL_CODE_UNKNOWN_ERROR},
      {QRN_ERR_UNKNOWN, QUARN_REL_CODE_UNKNOWN_ERROR},
      {-12345, QUARN_REL_CODE_UNKNOWN_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(_mrl_psess_qrn_err_to_rel_code(c.err), c.rel) << c.err;
  EXPECT_EQ(QUARN_REL_CODE_PROTOCOL_ERR, 103u);
  EXPECT_EQ(QUARN_REL_CODE_MEM_FAIL, 102u);
  EXPECT_EQ(QUARN_REL_CODE_NETWORK_UNREACHABLE, 501u);
  EXPECT_EQ(QUARN_REL_CODE_UNKNOWN_ERROR, 1000u);

  LogCapture cap(3);
  _mrl_psess_qrn_err_to_rel_code(QRN_ERR_CRYPTO_FAIL);
  EXPECT_TRUE(cap.HasPart(std::string("not handled error returned(ret=") + qrn_err_get_name(QRN_ERR_CRYPTO_FAIL) + ")"));
}

TEST(PsessParam, DelaysAreCappedAtTenSeconds) {
  const struct {
    int32_t in, out;
  } cases[] = {{-1, -1}, {0, 0}, {300, 300}, {10000, 10000}, {10001, 10000}, {15000, 10000}, {INT32_MAX, 10000}};
  for (const auto& c : cases) EXPECT_EQ(_mrl_psess_cap_delay(c.in), c.out) << c.in;
}

TEST(PsessParam, ServerKeyIsBase64UpToTheLimit) {
  uint8_t raw[MRL_PSESS_KEY_MAX + 1];
  for (size_t i = 0; i < sizeof(raw); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 1);
  char text[2 * sizeof(raw)];
  ASSERT_GT(osm_crypto_base64_encode(raw, 65, text, sizeof(text)), 0);

  uint8_t key[MRL_PSESS_KEY_MAX];
  uint64_t len = 99;
  ASSERT_TRUE(_mrl_psess_decode_key(text, key, sizeof(key), &len));
  ASSERT_EQ(len, 65u);
  EXPECT_EQ(memcmp(key, raw, 65), 0);

  // No key at all is allowed and gives length 0.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    len = 99;
    EXPECT_TRUE(_mrl_psess_decode_key(none, key, sizeof(key), &len));
    EXPECT_EQ(len, 0u);
  }
  // Text that is not Base64, and a key over the limit, fail.
  EXPECT_FALSE(_mrl_psess_decode_key("!!!!", key, sizeof(key), &len));
  EXPECT_EQ(len, 0u);
  ASSERT_GT(osm_crypto_base64_encode(raw, sizeof(raw), text, sizeof(text)), 0);
  EXPECT_FALSE(_mrl_psess_decode_key(text, key, sizeof(key), &len));
  ASSERT_GT(osm_crypto_base64_encode(raw, MRL_PSESS_KEY_MAX, text, sizeof(text)), 0);
  EXPECT_TRUE(_mrl_psess_decode_key(text, key, sizeof(key), &len));
  EXPECT_EQ(len, static_cast<uint64_t>(MRL_PSESS_KEY_MAX));
}

TEST(PsessPlan, StartSchedulesTrialsOnMainThenBackup) {
  struct Case {
    const char* what;
    int32_t udp, tcp, wait;
    bool backup;
    std::vector<std::tuple<int32_t, int32_t, bool>> want;  // delay, transport, backup
  };
  const int32_t U = MRL_PSESS_TP_UDP;
  const int32_t T = MRL_PSESS_TP_TCP;
  const Case cases[] = {
      {"defaults", 0, -1, -1, true, {{0, U, false}}},
      {"main and backup", 0, 300, 2000, true, {{0, U, false}, {300, T, false}, {2000, U, true}, {2300, T, true}}},
      {"no backup proxy", 0, 300, 2000, false, {{0, U, false}, {300, T, false}}},
      {"wait 0 starts no backup", 0, 300, 0, true, {{0, U, false}, {300, T, false}}},
      {"capped delays", 15000, 10001, 15000, true, {{10000, U, false}, {10000, T, false}, {20000, U, true}, {20000, T, true}}},
      {"tcp only", -1, 50, 100, true, {{50, T, false}, {150, T, true}}},
      {"nothing", -1, -1, 100, true, {}},
  };
  for (const Case& c : cases) {
    mrl_psess_trial_plan_t plan[MRL_PSESS_PLAN_MAX];
    const int32_t n = _mrl_psess_plan_trials(c.udp, c.tcp, c.wait, c.backup, plan);
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size())) << c.what;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(plan[i].delay_ms, std::get<0>(c.want[i])) << c.what << " #" << i;
      EXPECT_EQ(plan[i].tp_kind, std::get<1>(c.want[i])) << c.what << " #" << i;
      EXPECT_EQ(plan[i].backup, std::get<2>(c.want[i])) << c.what << " #" << i;
    }
  }
}

class PsessParamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = osm_workqueue_create(nullptr, "psess-test-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(q_, nullptr);
    for (size_t i = 0; i < 4; ++i) {
      proxies_[i] = mrl_user_proxy_create(i % 2 ? "::1" : "127.0.0.1", 7000 + static_cast<int32_t>(2 * i),
                                          7001 + static_cast<int32_t>(2 * i));
      ASSERT_NE(proxies_[i], nullptr);
    }
    param_.label = "#mrc-test";
    param_.wq = q_;
    param_.main_proxy = proxies_[0];
    param_.backup_proxy = proxies_[1];
    param_.main_fallback = proxies_[2];
    param_.backup_fallback = proxies_[3];
    param_.udp_delay_ms = 0;
    param_.tcp_delay_ms = 15000;
    param_.backup_wait_ms = 2000;
    param_.name = "make_call";
  }
  void TearDown() override {
    for (mrl_user_proxy_t* p : proxies_) mrl_user_proxy_release(p);
    osm_workqueue_release(q_);
  }
  osm_workqueue_t* q_ = nullptr;
  mrl_user_proxy_t* proxies_[4] = {};
  mrl_psess_param_t param_{};
};

TEST_F(PsessParamTest, RecordIsTakenOverAndReleasedWithTheSession) {
  int32_t refs[4];
  for (size_t i = 0; i < 4; ++i) refs[i] = osm_obj_get_refcnt(proxies_[i]);
  uint8_t raw[32];
  for (size_t i = 0; i < sizeof(raw); ++i) raw[i] = static_cast<uint8_t>(0xa0 + i);
  char key[64];
  ASSERT_GT(osm_crypto_base64_encode(raw, sizeof(raw), key, sizeof(key)), 0);
  param_.svr_pub_key = key;

  mrl_psess_t* ps = mrl_psess_create(&param_);
  ASSERT_NE(ps, nullptr);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(osm_obj_get_refcnt(proxies_[i]), refs[i] + 1) << i;
  char want[128];
  snprintf(want, sizeof(want), "(#mrc-test,%p),127.0.0.1:(udp:7000,tcp:7001)", static_cast<void*>(ps));
  EXPECT_STREQ(mrl_psess_get_desc(ps), want);
  EXPECT_EQ(_mrl_psess_get_delay(ps, MRL_PSESS_TP_UDP), 0);
  EXPECT_EQ(_mrl_psess_get_delay(ps, MRL_PSESS_TP_TCP), 10000);
  EXPECT_EQ(_mrl_psess_get_backup_wait(ps), 2000);
  const uint8_t* k = nullptr;
  ASSERT_EQ(_mrl_psess_get_key(ps, &k), sizeof(raw));
  EXPECT_EQ(memcmp(k, raw, sizeof(raw)), 0);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, false, false), proxies_[0]);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, true, false), proxies_[1]);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, false, true), proxies_[2]);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, true, true), proxies_[3]);
  EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps), 0);
  {
    LogCapture cap(2);
    EXPECT_EQ(mrl_psess_get_kind(ps), 0);
    EXPECT_TRUE(cap.HasPart("has no active sess, cannot give transport kind"));
  }
  mrl_psess_release(ps);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(osm_obj_get_refcnt(proxies_[i]), refs[i]) << i;
}

TEST_F(PsessParamTest, BadKeyOrMissingMainProxyFailsTheCreation) {
  const int32_t main_refs = osm_obj_get_refcnt(proxies_[0]);
  {
    LogCapture cap(1);
    param_.svr_pub_key = "!!!!";
    EXPECT_EQ(mrl_psess_create(&param_), nullptr);
    EXPECT_TRUE(cap.HasPart("cannot created. public key decode failure"));
    EXPECT_EQ(osm_obj_get_refcnt(proxies_[0]), main_refs);
  }
  {
    LogCapture cap(1);
    param_.svr_pub_key = nullptr;
    param_.main_proxy = nullptr;
    EXPECT_EQ(mrl_psess_create(&param_), nullptr);
    EXPECT_EQ(mrl_psess_create(nullptr), nullptr);
    EXPECT_TRUE(cap.HasPart("invalid psess creation record"));
  }
}

TEST_F(PsessParamTest, BackupProxiesAreReplacedAndLogged) {
  mrl_psess_t* ps = mrl_psess_create(&param_);
  ASSERT_NE(ps, nullptr);
  mrl_user_proxy_t* nb = mrl_user_proxy_create("127.0.0.9", 9000, 9001);
  ASSERT_NE(nb, nullptr);
  const int32_t old_refs = osm_obj_get_refcnt(proxies_[1]);
  {
    LogCapture cap(4);
    mrl_psess_update_backup_proxy(ps, nb, nullptr);
    EXPECT_TRUE(cap.HasPart("update current backup proxy[::1:7002 ==> 127.0.0.9:9000]"));
    EXPECT_TRUE(cap.HasPart("update current fallback backup proxy[::1:7006 ==> null:0]"));
  }
  EXPECT_EQ(osm_obj_get_refcnt(proxies_[1]), old_refs - 1);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, true, false), nb);
  EXPECT_EQ(_mrl_psess_get_proxy(ps, true, true), nullptr);
  mrl_user_proxy_release(nb);
  mrl_psess_release(ps);
}

TEST(PsessGetters, NoObjectGivesAssertionAndDefault) {
  LogCapture cap(1);
  EXPECT_EQ(mrl_psess_get_active(nullptr), nullptr);
  EXPECT_EQ(mrl_psess_get_conn_try_cnt(nullptr), 0);
  EXPECT_STREQ(mrl_psess_get_desc(nullptr), "(null)");
  EXPECT_EQ(mrl_psess_get_kind(nullptr), 0);
  for (const char* t : {"psess get active fail", "psess get conn try cnt fail", "psess get-desc fail",
                        "psess get kind fail"})
    EXPECT_TRUE(cap.HasPart(t)) << t;
}

// Connection trials against silent loopback peers, their session events
// driven on the proxy session's queue.
class PsessTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    q_ = osm_workqueue_create(nullptr, "psess-trial-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(q_, nullptr);
    ASSERT_NE(main_peer_.port(), 0);
    ASSERT_NE(backup_peer_.port(), 0);
    main_ = mrl_user_proxy_create("127.0.0.1", main_peer_.port(), main_peer_.port());
    backup_ = mrl_user_proxy_create("127.0.0.1", backup_peer_.port(), backup_peer_.port());
    fallback_ = mrl_user_proxy_create("127.0.0.1", fb_peer_.port(), fb_peer_.port());
    ASSERT_TRUE(main_ && backup_ && fallback_);
    mrl_psess_param_t prm{};
    prm.data = this;
    prm.label = "#mrc-trial";
    prm.wq = q_;
    prm.main_proxy = main_;
    prm.backup_proxy = backup_;
    prm.main_fallback = fallback_;
    prm.udp_delay_ms = 0;
    prm.tcp_delay_ms = -1;
    prm.name = "make_call";
    prm.on_sess_init = [](void* d, mrl_psess_t* ps, qrn_sess_t*) {
      auto* t = static_cast<PsessTrialTest*>(d);
      if (t->stop_in_init_) mrl_psess_stop(ps);
      return t->init_ret_;
    };
    prm.on_unavailable = [](void* d, mrl_psess_t*, uint32_t code, const char* reason) {
      auto* t = static_cast<PsessTrialTest*>(d);
      t->unavail_.emplace_back(code, reason);
    };
    prm.on_activated = [](void* d, mrl_psess_t*, uint8_t is_backup, uint8_t via_fb) {
      auto* t = static_cast<PsessTrialTest*>(d);
      t->activated_.emplace_back(is_backup, via_fb);
    };
    prm.on_finalized = [](void* d, mrl_psess_t*) { static_cast<PsessTrialTest*>(d)->finalized_ = true; };
    ps_ = mrl_psess_create(&prm);
    ASSERT_NE(ps_, nullptr);
  }
  void TearDown() override {
    if (ps_) {
      OnQueue([&] { mrl_psess_stop(ps_); });
      mrl_psess_release(ps_);
      // The sessions hand back their references to the proxy session on
      // their queue; wait (bounded) for its destruction.
      for (int i = 0; i < 200 && !finalized_; ++i) {
        Flush();
        usleep(10000);
      }
      EXPECT_TRUE(finalized_);
    }
    mrl_user_proxy_release(main_);
    mrl_user_proxy_release(backup_);
    mrl_user_proxy_release(fallback_);
    osm_workqueue_release(q_);
  }
  template <typename F>
  void OnQueue(F f) {
    struct Box {
      F* f;
    } box{&f};
    osm_workqueue_sync(q_, [](void* a) { (*static_cast<Box*>(a)->f)(); }, &box);
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }
  // Starts a trial on the queue and gives its session (held by the trial).
  qrn_sess_t* Trial(bool backup, bool with_fallback, int32_t kind = MRL_PSESS_TP_UDP) {
    qrn_sess_t* s = nullptr;
    OnQueue([&] {
      s = _mrl_psess_try_connect(ps_, backup ? backup_ : main_, with_fallback ? fallback_ : nullptr, kind, backup);
    });
    EXPECT_NE(s, nullptr);
    return s;
  }
  int32_t Pending() {
    int32_t n = 0;
    OnQueue([&] { n = mrl_psess_get_conn_try_cnt(ps_); });
    return n;
  }
  void State(qrn_sess_t* s, uint32_t st) { OnQueue([&] { _mrl_psess_on_sess_state(s, st, ps_); }); }

  SilentPeer main_peer_, backup_peer_, fb_peer_;
  osm_workqueue_t* q_ = nullptr;
  mrl_user_proxy_t* main_ = nullptr;
  mrl_user_proxy_t* backup_ = nullptr;
  mrl_user_proxy_t* fallback_ = nullptr;
  mrl_psess_t* ps_ = nullptr;
  int32_t init_ret_ = 0;
  bool stop_in_init_ = false;
  std::vector<std::pair<uint32_t, std::string>> unavail_;
  std::vector<std::pair<uint8_t, uint8_t>> activated_;
  std::atomic<bool> finalized_{false};  // set on the proxy session's queue
};

TEST_F(PsessTrialTest, BackupWinnerBecomesActiveAndSwapsProxies) {
  qrn_sess_t* main_sess = Trial(false, true);
  qrn_sess_t* backup_sess = Trial(true, false);
  ASSERT_TRUE(main_sess && backup_sess);
  ASSERT_TRUE(_qrn_sess_retain(main_sess, "test"));  // outlives its trial
  EXPECT_EQ(Pending(), 2);
  State(backup_sess, SESS_PROCEEDING);
  ASSERT_EQ(activated_.size(), 1u);
  EXPECT_EQ(activated_[0], std::make_pair(uint8_t{1}, uint8_t{0}));
  EXPECT_EQ(Pending(), 0);
  OnQueue([&] {
    EXPECT_EQ(mrl_psess_get_active(ps_), backup_sess);
    EXPECT_EQ(mrl_psess_get_kind(ps_), MRL_PSESS_TP_UDP);
    EXPECT_EQ(_mrl_psess_find_trial(ps_, main_sess), nullptr);
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, false, false), backup_);
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, true, false), main_);
    // With a main fallback the fallbacks swap too (the backup one was none).
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, false, true), nullptr);
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, true, true), fallback_);
  });
  // A later winner of a dropped trial changes nothing.
  State(backup_sess, SESS_ESTABLISHED);
  EXPECT_EQ(activated_.size(), 1u);
  // Events of a session whose trial ended with the activation make no
  // failure record.
  State(main_sess, SESS_ESTABLISHING);
  State(main_sess, SESS_READY);
  OnQueue([&] {
    uint32_t n = 99;
    _mrl_psess_get_failures(ps_, &n);
    EXPECT_EQ(n, 0u);
  });
  _qrn_sess_release(main_sess, "test");
  // Losing the active session is reported at once.
  OnQueue([&] { _mrl_psess_on_sess_unavailable(backup_sess, ps_); });
  ASSERT_EQ(unavail_.size(), 1u);
  EXPECT_EQ(unavail_[0], std::make_pair(uint32_t{504}, std::string("active-sess disconnected")));
}

TEST_F(PsessTrialTest, TimedOutTrialIsRetriedOnceOnItsFallback) {
  qrn_sess_t* first = Trial(false, true);
  ASSERT_NE(first, nullptr);
  State(first, SESS_TIMEDOUT);
  qrn_sess_t* second = nullptr;
  OnQueue([&] {
    mrl_psess_conn_trial_t* t = _mrl_psess_get_trial(ps_, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fallback_used);
    EXPECT_EQ(t->tp_kind, MRL_PSESS_TP_UDP);
    EXPECT_NE(t->sess, first);
    second = t->sess;
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 1);
  });
  ASSERT_NE(second, nullptr);
  // The fallback session wins: reached through fallback.
  State(second, SESS_PROCEEDING);
  ASSERT_EQ(activated_.size(), 1u);
  EXPECT_EQ(activated_[0], std::make_pair(uint8_t{0}, uint8_t{1}));
  OnQueue([&] { EXPECT_TRUE(_mrl_psess_via_fallback(ps_)); });
}

TEST_F(PsessTrialTest, InitFailureOnLastTrialReportsItsReleaseCode) {
  // Each session's own READY runs the init callback, which fails: the trial
  // moves to its fallback proxy once, then ends as the last one.
  init_ret_ = QRN_ERR_NET_IO_FAIL;
  Trial(false, true);
  size_t reports = 0;
  for (int i = 0; i < 200 && reports == 0; ++i) {
    OnQueue([&] { reports = unavail_.size(); });
    if (reports == 0) usleep(10000);
  }
  Flush();
  OnQueue([&] {
    ASSERT_EQ(unavail_.size(), 1u);
    EXPECT_EQ(unavail_[0], std::make_pair(uint32_t{501}, std::string("session connection failed")));
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 0);
    uint32_t n = 0;
    const mrl_psess_info_t* rec = _mrl_psess_get_failures(ps_, &n);
    ASSERT_EQ(n, 1u);
    // The record is of the fallback attempt.
    EXPECT_EQ(rec[0].server_port, fb_peer_.port());
    EXPECT_STREQ(rec[0].server_addr, "127.0.0.1");
    EXPECT_STREQ(rec[0].name, "make_call");
    EXPECT_EQ(rec[0].tp_kind, MRL_PSESS_TP_UDP);
  });
  EXPECT_TRUE(activated_.empty());
}

// A session-init callback that stops the proxy session and fails ends
// everything there: no fallback, no report.
TEST_F(PsessTrialTest, InitCallbackStoppingTheProxySessionEndsTheTrials) {
  init_ret_ = QRN_ERR_NET_IO_FAIL;
  stop_in_init_ = true;
  Trial(false, true);
  ASSERT_TRUE(WaitFor(
      [&] {
        bool stopped = false;
        OnQueue([&] { stopped = mrl_psess_is_stopped(ps_); });
        return stopped;
      },
      5000));
  Flush();
  OnQueue([&] {
    EXPECT_TRUE(unavail_.empty());
    EXPECT_EQ(_mrl_psess_get_trial(ps_, 0), nullptr);
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 0);
  });
}

TEST_F(PsessTrialTest, StartRunsThePlannedTrialsOnTheQueue) {
  OnQueue([&] { mrl_psess_start(ps_); });
  Flush();
  // Defaults: one UDP trial on the main proxy at once, nothing else.
  EXPECT_EQ(Pending(), 1);
  OnQueue([&] { EXPECT_EQ(mrl_psess_get_active(ps_), nullptr); });
}

// A TCP trial whose task comes after the UDP win does nothing; the pending
// count keeps the task that never made a trial. Timers run on the test clock.
class PsessStartTest : public PsessTrialTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    PsessTrialTest::SetUp();
    OnQueue([&] {
      mrl_psess_t* old = ps_;
      mrl_psess_param_t prm{};
      prm.data = this;
      prm.label = "#mrc-start";
      prm.wq = q_;
      prm.main_proxy = main_;
      prm.udp_delay_ms = 0;
      prm.tcp_delay_ms = 300;
      prm.on_activated = [](void* d, mrl_psess_t*, uint8_t b, uint8_t f) {
        static_cast<PsessStartTest*>(d)->activated_.emplace_back(b, f);
      };
      prm.on_finalized = [](void* d, mrl_psess_t*) { static_cast<PsessStartTest*>(d)->finalized_ = true; };
      ps_ = mrl_psess_create(&prm);
      ASSERT_NE(ps_, nullptr);
      mrl_psess_release(old);  // no session holds it: finalized here
    });
    EXPECT_TRUE(finalized_);
    finalized_ = false;
  }
  void TearDown() override {
    // The trials' transactions end on the test clock before real time
    // returns for the base's wait.
    if (ps_) OnQueue([&] { mrl_psess_stop(ps_); });
    for (int i = 0; i < 4; ++i) kdispatch_testclock_advance(20000 * 1000000ULL);
    kdispatch_testclock_disable();
    PsessTrialTest::TearDown();
  }
};

TEST_F(PsessStartTest, LateTrialTaskFindsTheWinnerAndDoesNothing) {
  LogCapture cap(4);
  OnQueue([&] { mrl_psess_start(ps_); });
  Flush();
  kdispatch_testclock_advance(100 * 1000000ULL);
  qrn_sess_t* udp = nullptr;
  OnQueue([&] {
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 2);
    mrl_psess_conn_trial_t* t = _mrl_psess_get_trial(ps_, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tp_kind, MRL_PSESS_TP_UDP);
    udp = t->sess;
  });
  ASSERT_NE(udp, nullptr);
  State(udp, SESS_PROCEEDING);
  EXPECT_FALSE(cap.HasPart("tcp psess connection is not necessary. already active."));
  kdispatch_testclock_advance(200 * 1000000ULL);
  Flush();
  EXPECT_TRUE(cap.HasPart("tcp psess connection is not necessary. already active."));
  OnQueue([&] {
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 1);
    EXPECT_EQ(mrl_psess_get_active(ps_), udp);
    EXPECT_EQ(_mrl_psess_get_trial(ps_, 0), nullptr);
  });
  EXPECT_EQ(activated_.size(), 1u);
}

// Start's schedule on the test clock: each trial task makes its trial at its
// planned time (counted as trial slots in use), and delays are capped.
TEST(PsessSchedule, TrialsStartAtTheirDelays) {
  struct Case {
    const char* what;
    int32_t udp, tcp, wait;
    int32_t planned;
    std::vector<std::pair<uint64_t, int>> made_by;  // ms since start, trials made by then
  };
  const Case cases[] = {
      {"defaults", 0, -1, -1, 1, {{0, 1}, {20000, 1}}},
      {"main and backup", 0, 300, 2000, 4, {{0, 1}, {299, 1}, {300, 2}, {1999, 2}, {2000, 3}, {2299, 3}, {2300, 4}}},
      {"capped", 15000, -1, -1, 1, {{9999, 0}, {10000, 1}}},
  };
  mrl_testing::SilentProxy main_px, backup_px;
  ASSERT_TRUE(main_px.Start() && backup_px.Start());
  mrl_user_proxy_t* main = main_px.NewProxy();
  mrl_user_proxy_t* backup = backup_px.NewProxy();
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "psess-plan-q", OSM_WQ_PRIO_DEFAULT);
  std::atomic<int> finalized{0};
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  for (const Case& c : cases) {
    mrl_psess_param_t prm{};
    prm.data = &finalized;
    prm.label = c.what;
    prm.wq = q;
    prm.main_proxy = main;
    prm.backup_proxy = backup;
    prm.udp_delay_ms = c.udp;
    prm.tcp_delay_ms = c.tcp;
    prm.backup_wait_ms = c.wait;
    prm.on_sess_init = [](void*, mrl_psess_t*, qrn_sess_t*) { return 0; };  // nothing sent: no time-out
    prm.on_finalized = [](void* d, mrl_psess_t*) { ++*static_cast<std::atomic<int>*>(d); };
    mrl_psess_t* ps = mrl_psess_create(&prm);
    ASSERT_NE(ps, nullptr);
    struct Ctx {
      mrl_psess_t* ps;
      int made;
      int32_t pending;
    } ctx{ps, 0, 0};
    auto count = [](void* a) {
      auto* x = static_cast<Ctx*>(a);
      x->made = 0;
      for (int32_t i = 0; i < MRL_PSESS_TRIAL_SLOTS; ++i) x->made += _mrl_psess_get_trial(x->ps, i) ? 1 : 0;
      x->pending = mrl_psess_get_conn_try_cnt(x->ps);
    };
    osm_workqueue_sync(q, [](void* a) { mrl_psess_start(static_cast<Ctx*>(a)->ps); }, &ctx);
    uint64_t now = 0;
    for (const auto& m : c.made_by) {
      kdispatch_testclock_advance((m.first - now) * 1000000ULL);
      now = m.first;
      osm_workqueue_sync(q, WqNoop, nullptr);
      osm_workqueue_sync(q, count, &ctx);
      EXPECT_EQ(ctx.made, m.second) << c.what << " at " << m.first << " ms";
      EXPECT_EQ(ctx.pending, c.planned) << c.what << " at " << m.first << " ms";
    }
    osm_workqueue_sync(q, [](void* a) { mrl_psess_stop(static_cast<Ctx*>(a)->ps); }, &ctx);
    mrl_psess_release(ps);
  }
  kdispatch_testclock_disable();
  EXPECT_TRUE(WaitFor(
      [&] {
        osm_workqueue_sync(q, WqNoop, nullptr);
        return finalized.load() == 3;
      },
      5000));
  mrl_user_proxy_release(main);
  mrl_user_proxy_release(backup);
  osm_workqueue_release(q);
}

TEST_F(PsessTrialTest, StopEndsEveryTrial) {
  Trial(false, false);
  Trial(true, false);
  EXPECT_EQ(Pending(), 2);
  OnQueue([&] {
    LogCapture cap(4);
    mrl_psess_stop(ps_);
    EXPECT_TRUE(mrl_psess_is_stopped(ps_));
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 0);
    EXPECT_TRUE(cap.HasPart("psess stopped["));
  });
}

// ---- keep-alive, connection test, switch-over and health check ---------------
//
// The proxy session's active session runs against a scripted loopback server
// (main proxy); a second one plays the backup proxy. Every timer (keep-alive,
// transaction time-outs, the test wait and the health-check retry) runs on
// the dispatch layer's test clock; only loopback round trips are waited for.

constexpr uint64_t kMs = static_cast<uint64_t>(OSM_NS_PER_MS);

class PsessLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    q_ = osm_workqueue_create(nullptr, "psess-link-q", OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(q_, nullptr);
    ASSERT_TRUE(main_srv_.Start());
    ASSERT_TRUE(backup_srv_.Start());
    main_ = main_srv_.NewProxy();
    backup_ = backup_srv_.NewProxy();
    ASSERT_TRUE(main_ && backup_);
    stat_ = mrl_stat_create();
    prm_.data = this;
    prm_.label = "#mrc-link";
    prm_.wq = q_;
    prm_.main_proxy = main_;
    prm_.backup_proxy = backup_;
    prm_.udp_delay_ms = 0;
    prm_.tcp_delay_ms = -1;
    prm_.ka_timeout_ms = 500;
    prm_.ka_timeout_limit = 6;
    prm_.name = "make_call";
    prm_.stats = stat_;
    prm_.on_sess_init = [](void*, mrl_psess_t*, qrn_sess_t* sess) {
      const int32_t id = qrn_sess_send_req(sess, mrl_testing::SigServer::kFirstMsgId,
                                           reinterpret_cast<const uint8_t*>("setup"), 5, 0, nullptr, nullptr);
      return id > 0 ? 0 : id;
    };
    prm_.on_switch_over = [](void* d, mrl_psess_t*) { static_cast<PsessLinkTest*>(d)->switch_overs_++; };
    prm_.on_unavailable = [](void* d, mrl_psess_t*, uint32_t code, const char* reason) {
      static_cast<PsessLinkTest*>(d)->unavail_.emplace_back(code, reason);
    };
    prm_.on_finalized = [](void* d, mrl_psess_t*) { static_cast<PsessLinkTest*>(d)->finalized_ = true; };
    prm_.on_access_net_unavailable = [](void* d, mrl_psess_t* ps) {
      auto* t = static_cast<PsessLinkTest*>(d);
      t->access_net_asked_++;
      if (t->stop_in_access_net_) mrl_psess_stop(ps);
      return t->access_net_ret_;
    };
    prm_.on_ka_timeout = [](void* d, mrl_psess_t*, uint32_t remaining, uint32_t timeout_ms) {
      auto* t = static_cast<PsessLinkTest*>(d);
      t->remaining_.push_back(remaining);
      t->ka_timeout_ms_seen_ = timeout_ms;
    };
    prm_.on_ka_rsp = [](void* d, mrl_psess_t*) { static_cast<PsessLinkTest*>(d)->ka_rsps_++; };
    prm_.on_activated = [](void* d, mrl_psess_t*, uint8_t is_backup, uint8_t via_fb) {
      static_cast<PsessLinkTest*>(d)->activated_.emplace_back(is_backup, via_fb);
    };
  }
  void TearDown() override {
    if (ps_) {
      OnQueue([&] { mrl_psess_stop(ps_); });
      mrl_psess_release(ps_);
      // Transactions still running end on the test clock; then real time
      // lets the sessions give their references back.
      for (int i = 0; i < 4; ++i) kdispatch_testclock_advance(20000 * kMs);
    }
    kdispatch_testclock_disable();
    if (ps_) {
      EXPECT_TRUE(WaitFor(
          [&] {
            Flush();
            return finalized_.load();
          },
          5000));
    }
    main_srv_.Stop();
    backup_srv_.Stop();
    for (mrl_user_proxy_t* p : {main_, backup_, main_fb_, backup_fb_})
      if (p) mrl_user_proxy_release(p);
    mrl_stat_release(stat_);
    osm_workqueue_release(q_);
  }
  template <typename F>
  void OnQueue(F f) {
    struct Box {
      F* f;
    } box{&f};
    osm_workqueue_sync(q_, [](void* a) { (*static_cast<Box*>(a)->f)(); }, &box);
  }
  void Flush() { osm_workqueue_sync(q_, WqNoop, nullptr); }
  // Advances the test clock and lets the work it fired settle on the queue.
  void Advance(uint64_t ms) {
    kdispatch_testclock_advance(ms * kMs);
    Flush();
  }
  // Advances the test clock in 10 ms steps until pred holds on the queue
  // (at most max_ms): the signalling layer arms some of its timers from work
  // of its own, after an advance has returned.
  template <typename P>
  bool AdvanceUntil(P pred, uint64_t max_ms) {
    for (uint64_t t = 0; t <= max_ms; t += 10) {
      if (WaitFor(
              [&] {
                bool ok = false;
                OnQueue([&] { ok = pred(); });
                return ok;
              },
              2))
        return true;
      Advance(10);
    }
    return false;
  }
  // Polls a condition read on the proxy session's queue (loopback round trips).
  template <typename P>
  bool Until(P pred, int timeout_ms = 5000) {
    return WaitFor(
        [&] {
          bool ok = false;
          OnQueue([&] { ok = pred(); });
          return ok;
        },
        timeout_ms);
  }
  // Creates the proxy session, starts it and waits for its active session.
  void Connect() {
    ps_ = mrl_psess_create(&prm_);
    ASSERT_NE(ps_, nullptr);
    OnQueue([&] { mrl_psess_start(ps_); });
    ASSERT_TRUE(Until([&] { return mrl_psess_get_active(ps_) != nullptr; }));
    OnQueue([&] { active_ = mrl_psess_get_active(ps_); });
  }
  // Starts keep-alive (1 s) on the active session, waits for its first
  // answer and makes the main proxy silent: from now on requests time out.
  void StartKeepaliveAndSilenceMain() {
    OnQueue([&] { mrl_psess_start_keepalive(ps_, 1000, 0); });
    ASSERT_TRUE(Until([&] { return ka_rsps_ == 1; }));
    // The next request is armed by work the answer posted: let it run.
    Flush();
    Flush();
    main_srv_.SetSilent(true);
  }
  uint32_t KaSent() {
    uint32_t n = 0;
    OnQueue([&] { n = qrn_sess_get_statistics(active_)->ka_sent; });
    return n;
  }
  void KaTimeout(int32_t err) { OnQueue([&] { _mrl_psess_on_keepalive_timeout(active_, err, ps_); }); }
  mrl_psess_test_trial_t* Trial() {
    mrl_psess_test_trial_t* t = nullptr;
    OnQueue([&] { t = _mrl_psess_get_test_trial(ps_); });
    return t;
  }

  mrl_testing::SigServer main_srv_, backup_srv_;
  osm_workqueue_t* q_ = nullptr;
  mrl_user_proxy_t* main_ = nullptr;
  mrl_user_proxy_t* backup_ = nullptr;
  mrl_user_proxy_t* main_fb_ = nullptr;
  mrl_user_proxy_t* backup_fb_ = nullptr;
  mrl_stat_t* stat_ = nullptr;
  mrl_psess_param_t prm_{};
  mrl_psess_t* ps_ = nullptr;
  qrn_sess_t* active_ = nullptr;
  // What the callbacks saw (written on the queue, read there or after a sync).
  int switch_overs_ = 0;
  std::vector<std::pair<uint32_t, std::string>> unavail_;
  std::vector<uint32_t> remaining_;
  uint32_t ka_timeout_ms_seen_ = 0;
  int ka_rsps_ = 0;
  int access_net_asked_ = 0;
  uint8_t access_net_ret_ = 1;
  bool stop_in_access_net_ = false;
  std::vector<std::pair<uint8_t, uint8_t>> activated_;
  std::atomic<bool> finalized_{false};
};

// A session protected with the scripted server's key (CONN_SVR_PUB_KEY as
// the server hands it out) is served: its first message is answered and
// the session becomes active, the server having taken the client's key from
// its first packet.
TEST_F(PsessLinkTest, ProtectedSessionWithTheServersKeyIsAnswered) {
  const std::string key = main_srv_.PubKeyBase64();
  ASSERT_FALSE(key.empty());
  prm_.svr_pub_key = key.c_str();
  prm_.backup_proxy = nullptr;
  Connect();
  EXPECT_EQ(main_srv_.FirstMessages(), 1u);
  OnQueue([&] {
    ASSERT_EQ(activated_.size(), 1u);
    EXPECT_EQ(activated_[0], std::make_pair(uint8_t{0}, uint8_t{0}));
  });
}

// A main proxy that leaves the first message unanswered loses to the backup
// proxy tried after the backup wait: its answer makes the backup session
// active and the proxies swap.
TEST_F(PsessLinkTest, UnansweredMainLosesToTheBackupAfterItsWait) {
  main_srv_.SetAnswerFirst(false);
  prm_.backup_wait_ms = 2000;
  ps_ = mrl_psess_create(&prm_);
  ASSERT_NE(ps_, nullptr);
  OnQueue([&] { mrl_psess_start(ps_); });
  ASSERT_TRUE(main_srv_.WaitFirstMessages(1));
  Advance(1999);
  EXPECT_EQ(backup_srv_.FirstMessages(), 0u);
  OnQueue([&] { EXPECT_EQ(mrl_psess_get_active(ps_), nullptr); });
  Advance(1);
  ASSERT_TRUE(backup_srv_.WaitFirstMessages(1));
  ASSERT_TRUE(Until([&] { return mrl_psess_get_active(ps_) != nullptr; }));
  OnQueue([&] {
    ASSERT_EQ(activated_.size(), 1u);
    EXPECT_EQ(activated_[0], std::make_pair(uint8_t{1}, uint8_t{0}));
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, false, false), backup_);
    EXPECT_EQ(_mrl_psess_get_proxy(ps_, true, false), main_);
    EXPECT_EQ(mrl_psess_get_conn_try_cnt(ps_), 0);
  });
}

// The limit's count-down: remaining = limit - count while the limit is above
// the count, then 0; the first time-out alone starts a connection test, and a
// response starts the count again.
TEST_F(PsessLinkTest, KeepaliveTimeoutsCountDownToTheLimit) {
  Connect();
  LogCapture cap(4);
  for (int i = 0; i < 8; ++i) KaTimeout(QRN_ERR_NET_IO_FAIL);
  OnQueue([&] { EXPECT_EQ(_mrl_psess_get_ka_count(ps_), 8u); });
  EXPECT_EQ(remaining_, (std::vector<uint32_t>{6, 5, 4, 3, 2, 1, 0, 0}));
  EXPECT_EQ(ka_timeout_ms_seen_, 500u);
  size_t scheduled = 0;
  for (const auto& l : cap.Lines())
    if (l.text.find("test connection scheduled for [udp]127.0.0.1:" + std::to_string(backup_srv_.port())) !=
        std::string::npos)
      scheduled++;
  EXPECT_EQ(scheduled, 1u);
  EXPECT_TRUE(unavail_.empty());  // time-outs alone never give the connection up

  OnQueue([&] { _mrl_psess_on_recv_keepalive_rsp(active_, ps_); });
  EXPECT_EQ(ka_rsps_, 1);
  OnQueue([&] { EXPECT_EQ(_mrl_psess_get_ka_count(ps_), 0u); });
  remaining_.clear();
  // A changed time-out is what the callback reports from then on.
  OnQueue([&] { mrl_psess_set_keepalive_timeout(ps_, 700); });
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  EXPECT_EQ(remaining_, std::vector<uint32_t>{6});
  EXPECT_EQ(ka_timeout_ms_seen_, 700u);
}

// Keep-alive and the p2p mark need an active session; without one they log.
TEST(PsessKeepalive, NeedsAnActiveSession) {
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "psess-ka-q", OSM_WQ_PRIO_DEFAULT);
  mrl_user_proxy_t* main = mrl_user_proxy_create("127.0.0.1", 7000, 7001);
  mrl_psess_param_t prm{};
  prm.label = "#mrc-ka";
  prm.wq = q;
  prm.main_proxy = main;
  mrl_psess_t* ps = mrl_psess_create(&prm);
  ASSERT_NE(ps, nullptr);
  {
    LogCapture cap(2);
    mrl_psess_start_keepalive(ps, 1000, 0);
    mrl_psess_mark_p2p(ps, 1);
    EXPECT_TRUE(cap.HasPart("cannot start keepalive, no active sess."));
    EXPECT_TRUE(cap.HasPart("cannot mark p2p flag, no active sess"));
  }
  {
    LogCapture cap(1);
    mrl_psess_start_keepalive(nullptr, 1000, 0);
    mrl_psess_set_keepalive_timeout(nullptr, 10);
    mrl_psess_mark_p2p(nullptr, 0);
    mrl_psess_start_health_check(nullptr, nullptr, nullptr);
    mrl_psess_stop_health_check(nullptr);
    for (const char* t : {"psess start keepalive fail", "psess set keepalive timeout fail", "psess mark p2p fail",
                          "psess start health check fail", "psess stop health check fail"})
      EXPECT_TRUE(cap.HasPart(t)) << t;
  }
  mrl_psess_release(ps);
  mrl_user_proxy_release(main);
  osm_workqueue_release(q);
}

// Without a backup proxy the first time-out restarts keep-alive (a request
// reaches the server at once) and tests nothing; the callback still fires.
TEST_F(PsessLinkTest, WithoutBackupTheFirstTimeoutOnlyRestartsKeepalive) {
  prm_.backup_proxy = nullptr;
  Connect();
  StartKeepaliveAndSilenceMain();
  LogCapture cap(4);
  Advance(1000);  // the next request goes out
  const uint32_t sent = KaSent();
  ASSERT_TRUE(AdvanceUntil([&] { return remaining_.size() == 1; }, 3000));  // and times out
  EXPECT_EQ(remaining_[0], 6u);
  EXPECT_FALSE(cap.HasPart("test connection scheduled"));
  // The restart sends at once.
  EXPECT_TRUE(Until([&] { return KaSent() > sent; })) << "keep-alive was not restarted";
  OnQueue([&] { EXPECT_EQ(_mrl_psess_get_ka_count(ps_), 1u); });
  Advance(MRL_PSESS_TEST_DELAY_MS);
  EXPECT_EQ(Trial(), nullptr);
}

// Without a backup proxy nothing can test the path, so each time-out counts
// as a failed test.
class PsessNoBackupTest : public PsessLinkTest {
 protected:
  void Begin(uint32_t limit) {
    prm_.backup_proxy = nullptr;
    prm_.ka_timeout_limit = limit;
    Connect();
    StartKeepaliveAndSilenceMain();
    Advance(1000);  // the next request goes out
  }
  // Lets `count` keep-alive requests time out; after each one below the
  // third, keep-alive must send again (it goes on while the call lives).
  void TimeOut(uint32_t count) {
    for (uint32_t n = 1; n <= count; ++n) {
      const uint32_t sent = KaSent();
      ASSERT_TRUE(AdvanceUntil([&] { return remaining_.size() == n; }, 3000)) << "time-out " << n;
      if (n < 3) { ASSERT_TRUE(Until([&] { return KaSent() > sent; })) << "keep-alive stopped after time-out " << n; }
    }
  }
};

// A server that stays silent (limit 2): the access-network callback is asked
// at each time-out up to the limit, and the one above it gives the connection up as a
// session failure.
TEST_F(PsessNoBackupTest, SilentServerIsGivenUpAboveTheLimit) {
  Begin(2);
  TimeOut(3);
  EXPECT_EQ(remaining_, (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(access_net_asked_, 2);
  ASSERT_EQ(unavail_.size(), 1u);
  EXPECT_EQ(unavail_[0].first, static_cast<uint32_t>(QUARN_REL_CODE_SESSION_FAIL));
  EXPECT_EQ(unavail_[0].second, "too many keepalive timeout");
}

// A server that answers again after two time-outs: keep-alive, still
// running, gets its answer, the count starts again and nothing is given up.
TEST_F(PsessNoBackupTest, ServerAnsweringAgainResetsTheCount) {
  Begin(6);
  TimeOut(2);
  main_srv_.SetSilent(false);
  ASSERT_TRUE(AdvanceUntil([&] { return ka_rsps_ == 2; }, 3000));
  OnQueue([&] { EXPECT_EQ(_mrl_psess_get_ka_count(ps_), 0u); });
  EXPECT_GE(access_net_asked_, 2);  // the request in flight may time out too
  EXPECT_TRUE(unavail_.empty());
}

// The main proxy falls silent: keep-alive times out, a second later the
// backup proxy is asked by TAP, and its answer reports one switch-over.
TEST_F(PsessLinkTest, BackupAnsweringTheTestReportsOneSwitchOver) {
  Connect();
  StartKeepaliveAndSilenceMain();
  Advance(1000);
  ASSERT_TRUE(AdvanceUntil([&] { return remaining_.size() == 1; }, 3000));
  EXPECT_EQ(Trial(), nullptr);  // the test waits a second
  Advance(MRL_PSESS_TEST_DELAY_MS - 20);
  EXPECT_EQ(Trial(), nullptr);
  EXPECT_EQ(backup_srv_.Taps(), 0u);
  LogCapture cap(4);
  Advance(20);
  ASSERT_TRUE(backup_srv_.WaitTaps(1));
  ASSERT_TRUE(Until([&] { return switch_overs_ == 1; }));
  int req = 0;
  for (const auto& l : cap.Lines())
    if (sscanf(l.text.c_str(), "[send tap] success. [req=%d]", &req) == 1) break;
  ASSERT_GT(req, 0);
  OnQueue([&] {
    EXPECT_EQ(_mrl_psess_get_test_trial(ps_), nullptr);  // ended with its result
    EXPECT_TRUE(_mrl_psess_test_concluded(ps_));
  });
  // A second OK of that test changes nothing.
  OnQueue([&] { _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req), 0, nullptr, ps_); });
  EXPECT_EQ(switch_overs_, 1);
  EXPECT_TRUE(unavail_.empty());
}

// A keep-alive response while a test trial runs ends the test: its later OK
// reports no switch-over. One during the first second's wait does not.
TEST_F(PsessLinkTest, KeepaliveResponseDuringTheTrialStopsTheTest) {
  backup_srv_.SetSilent(true);
  Connect();
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  OnQueue([&] { _mrl_psess_on_recv_keepalive_rsp(active_, ps_); });  // before the trial exists
  OnQueue([&] { EXPECT_FALSE(_mrl_psess_test_concluded(ps_)); });
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(Until([&] {
    mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
    return t && t->req_id > 0;
  }));
  mrl_psess_test_trial_t* t = Trial();
  ASSERT_NE(t, nullptr);
  const int32_t req = t->req_id;
  OnQueue([&] { _mrl_psess_on_recv_keepalive_rsp(active_, ps_); });
  OnQueue([&] {
    EXPECT_TRUE(_mrl_psess_test_concluded(ps_));
    _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req), 0, nullptr, ps_);
    EXPECT_EQ(_mrl_psess_get_test_trial(ps_), nullptr);
  });
  EXPECT_EQ(switch_overs_, 0);
}

// A test that fails once the count is above the limit gives the connection
// up with the last signalling failure's release code: here the backup
// proxy's TAP transaction times out after the seventh keep-alive time-out.
TEST_F(PsessLinkTest, FailedTestAboveTheLimitGivesTheConnectionUp) {
  backup_srv_.SetSilent(true);
  Connect();
  for (int i = 0; i < 7; ++i) KaTimeout(QRN_ERR_NET_IO_FAIL);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(Until([&] {
    mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
    return t && t->req_id > 0;
  }));
  EXPECT_TRUE(unavail_.empty());
  Advance(11000);  // the TAP transaction's time-out
  ASSERT_TRUE(Until([&] { return !unavail_.empty(); }));
  OnQueue([&] {
    ASSERT_EQ(unavail_.size(), 1u);
    EXPECT_EQ(unavail_[0], std::make_pair(uint32_t{501}, std::string("too many keepalive timeout")));
  });
  EXPECT_EQ(access_net_asked_, 0);
}

// Giving up after time-outs that carried no failure code reports 504.
TEST_F(PsessLinkTest, GivingUpWithoutFailureCodeReportsSessionFailure) {
  backup_srv_.SetSilent(true);
  Connect();
  for (int i = 0; i < 7; ++i) KaTimeout(0);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(Until([&] {
    mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
    return t && t->req_id > 0;
  }));
  const int32_t req = Trial()->req_id;
  OnQueue([&] {
    // A result of another request is logged and changes nothing.
    _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req + 1), 1, nullptr, ps_);
    EXPECT_TRUE(unavail_.empty());
    EXPECT_NE(_mrl_psess_get_test_trial(ps_), nullptr);
    _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req), 1, nullptr, ps_);
    ASSERT_EQ(unavail_.size(), 1u);
    EXPECT_EQ(unavail_[0], std::make_pair(uint32_t{504}, std::string("too many keepalive timeout")));
  });
}

// Below the limit a failed test asks the access-network callback: consent
// (or no callback) tests again a second later, refusal ends the test.
TEST_F(PsessLinkTest, FailedTestBelowTheLimitRetestsOnConsent) {
  backup_srv_.SetSilent(true);
  Connect();
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  const struct {
    uint8_t consent;
    bool retest;
  } cases[] = {{1, true}, {0, false}};
  for (const auto& c : cases) {
    Advance(MRL_PSESS_TEST_DELAY_MS);
    ASSERT_TRUE(Until([&] {
      mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
      return t && t->req_id > 0;
    })) << int{c.consent};
    access_net_ret_ = c.consent;
    const int asked = access_net_asked_;
    const int32_t req = Trial()->req_id;
    OnQueue([&] { _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req), 1, nullptr, ps_); });
    EXPECT_EQ(access_net_asked_, asked + 1);
    OnQueue([&] { EXPECT_EQ(_mrl_psess_get_test_trial(ps_), nullptr); });
  }
  Advance(MRL_PSESS_TEST_DELAY_MS);
  EXPECT_EQ(Trial(), nullptr);
  EXPECT_TRUE(unavail_.empty());
  EXPECT_EQ(switch_overs_, 0);
}

// A test session lost before its request went out is a failed test; lost
// after it, the test waits for the request's own outcome.
TEST_F(PsessLinkTest, LostTestSessionFailsTheTestOnlyBeforeItsRequest) {
  backup_srv_.SetSilent(true);
  Connect();
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  for (const bool sent : {true, false}) {
    Advance(MRL_PSESS_TEST_DELAY_MS);
    ASSERT_TRUE(Until([&] {
      mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
      return t && t->req_id > 0;
    }));
    const int asked = access_net_asked_;
    OnQueue([&] {
      mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
      if (!sent) t->req_id = -1;  // as if the session went before its READY
      _mrl_psess_on_test_sess_unavailable(t->sess, ps_);
    });
    EXPECT_EQ(access_net_asked_, asked + (sent ? 0 : 1)) << sent;
    // Without failure the test stays concluded; a failure tests again.
    OnQueue([&] { EXPECT_EQ(_mrl_psess_test_concluded(ps_), sent) << sent; });
  }
  Advance(MRL_PSESS_TEST_DELAY_MS);
  EXPECT_TRUE(Until([&] { return _mrl_psess_get_test_trial(ps_) != nullptr; }));
  EXPECT_TRUE(unavail_.empty());
}

// Stop ends a running test trial, and a test still waiting does nothing.
TEST_F(PsessLinkTest, StopEndsTheConnectionTest) {
  backup_srv_.SetSilent(true);
  Connect();
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(Until([&] { return _mrl_psess_get_test_trial(ps_) != nullptr; }));
  KaTimeout(QRN_ERR_NET_IO_FAIL);  // the count is not 0: no second test
  OnQueue([&] { _mrl_psess_on_recv_keepalive_rsp(active_, ps_); });
  KaTimeout(QRN_ERR_NET_IO_FAIL);  // a new first time-out: a test waits again
  OnQueue([&] {
    mrl_psess_stop(ps_);
    EXPECT_EQ(_mrl_psess_get_test_trial(ps_), nullptr);
  });
  LogCapture cap(4);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  EXPECT_TRUE(cap.HasPart("test connection is not necessary"));
  EXPECT_EQ(Trial(), nullptr);
  EXPECT_EQ(switch_overs_, 0);
}

// A consent given while stopping the proxy session starts no new test.
TEST_F(PsessLinkTest, StopInTheAccessNetworkCallbackStartsNoTest) {
  backup_srv_.SetSilent(true);
  Connect();
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(Until([&] {
    mrl_psess_test_trial_t* t = _mrl_psess_get_test_trial(ps_);
    return t && t->req_id > 0;
  }));
  stop_in_access_net_ = true;
  const int32_t req = Trial()->req_id;
  LogCapture cap(4);
  OnQueue([&] { _mrl_psess_on_test_msg_result(nullptr, static_cast<uint32_t>(req), 1, nullptr, ps_); });
  EXPECT_EQ(access_net_asked_, 1);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  EXPECT_EQ(Trial(), nullptr);
  EXPECT_FALSE(cap.HasPart("test connection scheduled"));
}

// Reached through the main fallback proxy, the test asks the backup
// fallback proxy rather than the backup proxy.
TEST_F(PsessLinkTest, OverTheMainFallbackTheTestTargetsTheBackupFallback) {
  mrl_testing::SilentProxy silent_main;
  mrl_testing::SigServer main_fb_srv, backup_fb_srv;
  ASSERT_TRUE(silent_main.Start() && main_fb_srv.Start() && backup_fb_srv.Start());
  mrl_user_proxy_release(main_);
  main_ = silent_main.NewProxy();
  main_fb_ = main_fb_srv.NewProxy();
  backup_fb_ = backup_fb_srv.NewProxy();
  prm_.main_proxy = main_;
  prm_.main_fallback = main_fb_;
  prm_.backup_fallback = backup_fb_;
  ps_ = mrl_psess_create(&prm_);
  ASSERT_NE(ps_, nullptr);
  OnQueue([&] { mrl_psess_start(ps_); });
  ASSERT_TRUE(silent_main.WaitDatagrams(1));
  // The main trial times out; its fallback session wins.
  OnQueue([&] {
    mrl_psess_conn_trial_t* t = _mrl_psess_get_trial(ps_, 0);
    ASSERT_NE(t, nullptr);
    _mrl_psess_on_sess_state(t->sess, SESS_TIMEDOUT, ps_);
  });
  ASSERT_TRUE(Until([&] { return mrl_psess_get_active(ps_) != nullptr; }));
  OnQueue([&] {
    active_ = mrl_psess_get_active(ps_);
    EXPECT_TRUE(_mrl_psess_via_fallback(ps_));
  });
  KaTimeout(QRN_ERR_NET_IO_FAIL);
  Advance(MRL_PSESS_TEST_DELAY_MS);
  ASSERT_TRUE(backup_fb_srv.WaitTaps(1));
  ASSERT_TRUE(Until([&] { return switch_overs_ == 1; }));
  EXPECT_EQ(backup_srv_.Taps(), 0u);
  OnQueue([&] { mrl_psess_stop(ps_); });
}

// The server's switch-over request in a keep-alive answer reaches the
// switch-over callback; after a stop it is only logged.
TEST_F(PsessLinkTest, ServerSwitchOverRequestReachesTheCallback) {
  Connect();
  main_srv_.SwitchOverOnNextKeepalive();
  OnQueue([&] { mrl_psess_start_keepalive(ps_, 1000, 1); });
  ASSERT_TRUE(Until([&] { return switch_overs_ == 1; }));
  ASSERT_TRUE(Until([&] { return ka_rsps_ == 1; }));
  // The next answers carry no request.
  Advance(1000);
  ASSERT_TRUE(Until([&] { return ka_rsps_ == 2; }));
  EXPECT_EQ(switch_overs_, 1);
  OnQueue([&] {
    LogCapture cap(4);
    mrl_psess_stop(ps_);
    _mrl_psess_on_switch_over(active_, ps_);
    EXPECT_TRUE(cap.HasPart("is stopped, skiping sess evt"));
  });
  EXPECT_EQ(switch_overs_, 1);
}

// Health check of the main proxy: a TAP answer reports connected; a failure
// retries no sooner than 10 s after the failed session was made.
class PsessHealthTest : public PsessLinkTest {
 protected:
  void StartCheck() {
    OnQueue([&] {
      mrl_psess_start_health_check(
          ps_,
          [](void* d, mrl_psess_t*, uint8_t connected) { static_cast<PsessHealthTest*>(d)->hc_.push_back(connected); },
          this);
    });
  }
  std::vector<uint8_t> hc_;
};

TEST_F(PsessHealthTest, SuccessReportsConnected) {
  Connect();
  StartCheck();
  ASSERT_TRUE(main_srv_.WaitTaps(1));
  ASSERT_TRUE(Until([&] { return hc_.size() == 1; }));
  EXPECT_EQ(hc_[0], 1);
  OnQueue([&] {
    EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr);
    EXPECT_FALSE(_mrl_psess_hc_retry_pending(ps_));
  });
}

TEST_F(PsessHealthTest, FailureRetriesTenSecondsAfterTheFailedSession) {
  Connect();
  StartCheck();
  ASSERT_TRUE(Until([&] { return hc_.size() == 1; }));
  const struct {
    int64_t age_ms;     // of the failed session
    int64_t retry_ms;   // when the next try comes
  } cases[] = {{3000, 7000}, {12000, 0}, {0, 10000}};
  for (const auto& c : cases) {
    hc_.clear();
    const uint32_t taps = main_srv_.Taps();
    OnQueue([&] { _mrl_psess_proc_hc_fail(ps_, osm_time_get_mono_ns() - c.age_ms * static_cast<int64_t>(kMs)); });
    ASSERT_FALSE(hc_.empty()) << c.age_ms;
    EXPECT_EQ(hc_[0], 0) << c.age_ms;
    if (c.retry_ms > 0) {
      OnQueue([&] { EXPECT_TRUE(_mrl_psess_hc_retry_pending(ps_)); });
      Advance(static_cast<uint64_t>(c.retry_ms) - 1);
      OnQueue([&] { EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr) << c.age_ms; });
      EXPECT_EQ(main_srv_.Taps(), taps) << c.age_ms;
      Advance(1);
    }
    ASSERT_TRUE(main_srv_.WaitTaps(taps + 1)) << c.age_ms;
    ASSERT_TRUE(Until([&] { return hc_.size() == 2; })) << c.age_ms;
    EXPECT_EQ(hc_[1], 1) << c.age_ms;
  }
}

// A TAP request that could not be sent (0: none built) is a failure at once:
// the session goes and the retry follows the 10-second rule.
TEST_F(PsessHealthTest, UnsentRequestCountsAsFailure) {
  main_srv_.SetAnswerFirst(true);
  Connect();
  main_srv_.SetSilent(true);
  StartCheck();
  ASSERT_TRUE(Until([&] { return _mrl_psess_get_hc_sess(ps_) != nullptr; }));
  OnQueue([&] {
    qrn_sess_t* hs = _mrl_psess_get_hc_sess(ps_);
    _mrl_psess_hc_sent(ps_, hs, 0);
    EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr);
    EXPECT_TRUE(_mrl_psess_hc_retry_pending(ps_));
  });
  EXPECT_EQ(hc_, std::vector<uint8_t>{0});
  // Stopping the check cancels the retry.
  OnQueue([&] {
    mrl_psess_stop_health_check(ps_);
    EXPECT_FALSE(_mrl_psess_hc_retry_pending(ps_));
  });
  Advance(MRL_PSESS_HC_RETRY_MS);
  OnQueue([&] { EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr); });
}

// A lost health-check session with its request outstanding only goes; one
// lost before its request is a failure.
TEST_F(PsessHealthTest, LostSessionFailsOnlyWithoutARequest) {
  Connect();
  main_srv_.SetSilent(true);
  for (const bool sent : {true, false}) {
    StartCheck();
    ASSERT_TRUE(Until([&] { return _mrl_psess_get_hc_sess(ps_) != nullptr; })) << sent;
    OnQueue([&] {
      qrn_sess_t* hs = _mrl_psess_get_hc_sess(ps_);
      _mrl_psess_hc_sent(ps_, hs, sent ? 4242 : -1);  // a request id, or a send that failed
      if (sent) _mrl_psess_on_hc_sess_unavailable(hs, ps_);
      EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr) << sent;
    });
    EXPECT_EQ(hc_, sent ? std::vector<uint8_t>{} : std::vector<uint8_t>{0}) << sent;
    OnQueue([&] { mrl_psess_stop_health_check(ps_); });
    hc_.clear();
  }
}

// Without an access-network callback a failure does nothing at all.
TEST_F(PsessHealthTest, WithoutAccessNetworkCallbackAFailureDoesNothing) {
  prm_.on_access_net_unavailable = nullptr;
  Connect();
  StartCheck();
  ASSERT_TRUE(Until([&] { return hc_.size() == 1; }));
  hc_.clear();
  OnQueue([&] {
    _mrl_psess_proc_hc_fail(ps_, osm_time_get_mono_ns());
    EXPECT_FALSE(_mrl_psess_hc_retry_pending(ps_));
    EXPECT_EQ(_mrl_psess_get_hc_sess(ps_), nullptr);
  });
  EXPECT_TRUE(hc_.empty());
}

// A document time in milliseconds.
uint64_t Ms(const mrl_stat_time_t& t) { return uint64_t{t.sec} * 1000 + t.msec; }

// Stop hands the active session's connection record to the statistics once,
// with the packets it sent.
TEST_F(PsessLinkTest, StopHandsTheConnectionRecordOnce) {
  Connect();
  OnQueue([&] {
    mrl_psess_stop(ps_);
    mrl_psess_stop(ps_);
  });
  ASSERT_EQ(stat_->psess.size(), 1u);
  EXPECT_TRUE(stat_->psess_failed.empty());
  const mrl_stat_psess_entry_t& info = stat_->psess[0];
  EXPECT_STREQ(info.name, "make_call");
  EXPECT_STREQ(info.server_addr, "127.0.0.1");
  EXPECT_EQ(info.server_port, main_srv_.port());
  EXPECT_EQ(info.tp_kind, MRL_PSESS_TP_UDP);
  EXPECT_GE(Ms(info.ftm), Ms(info.ctm)) << "connected after it was created";
  EXPECT_GE(info.sent_sig_pkts, 1u);  // the first message at least
}

// One proxy session whose only trial failed and one with an active session,
// both on loopback and recording into one statistics object: the document
// has one failure entry whose failure time lies between the proxy session's
// creation and the entry's appending, and one entry with the packet totals.
TEST_F(PsessLinkTest, FailedTrialAndActiveSessionInTheDocument) {
  mrl_psess_param_t fprm = prm_;
  fprm.label = "#mrc-failing";
  fprm.name = "so";
  fprm.on_finalized = nullptr;
  mrl_psess_t* failing = nullptr;
  OnQueue([&] { failing = mrl_psess_create(&fprm); });
  ASSERT_NE(failing, nullptr);
  Advance(40);
  OnQueue([&] {
    qrn_sess_t* s = _mrl_psess_try_connect(failing, backup_, nullptr, MRL_PSESS_TP_UDP, false);
    ASSERT_NE(s, nullptr);
    _mrl_psess_on_sess_state(s, SESS_TIMEDOUT, failing);
  });
  Advance(30);
  OnQueue([&] { mrl_psess_stop(failing); });
  Connect();
  OnQueue([&] { mrl_psess_stop(ps_); });

  ASSERT_EQ(stat_->psess_failed.size(), 1u);
  ASSERT_EQ(stat_->psess.size(), 1u);
  const mrl_stat_psess_entry_t& f = stat_->psess_failed[0];
  EXPECT_GE(Ms(f.ftm), Ms(f.ctm) + 40) << "failed after the proxy session was made";
  EXPECT_LE(Ms(f.ftm) + 30, Ms(f.atm)) << "and before its record was appended";
  osm_ostr_t* text = mrl_stat_encode_stat(stat_, 0, MRL_STAT_ENCODE_JSON);
  ASSERT_NE(text, nullptr);
  osm_json_t* doc = osm_json_create_from_str(nullptr, osm_ostr_get_str(text), osm_ostr_get_len(text));
  ASSERT_NE(doc, nullptr);
  auto entry = [&](const char* key) {
    const osm_json_value_t* v = osm_json_get_value(doc, key);
    EXPECT_TRUE(v && v->type == OSM_JSON_ARRAY && osm_json_array_get_size(v->u.arr) == 1) << key;
    const osm_json_value_t* e = v ? osm_json_array_get(v->u.arr, 0) : nullptr;
    return e && e->type == OSM_JSON_OBJECT ? e->u.obj : nullptr;
  };
  auto text_of = [](osm_json_t* o, const char* key) {
    const osm_json_value_t* v = o ? osm_json_get_value(o, key) : nullptr;
    return std::string(v && v->type == OSM_JSON_STRING ? osm_ostr_get_str(v->u.str) : "");
  };
  auto ms_of = [&](osm_json_t* o, const char* key) {
    unsigned sec = 0, msec = 0;
    EXPECT_EQ(sscanf(text_of(o, key).c_str(), "%u.%3u", &sec, &msec), 2) << key;
    return uint64_t{sec} * 1000 + msec;
  };
  osm_json_t* failed = entry("psfh");
  osm_json_t* active = entry("psh");
  EXPECT_EQ(text_of(failed, "pcr"), "so");
  EXPECT_EQ(ms_of(failed, "ftm"), Ms(f.ftm));
  EXPECT_GE(ms_of(failed, "ftm"), ms_of(failed, "ctm"));
  EXPECT_EQ(text_of(active, "pcr"), "make_call");
  EXPECT_EQ(text_of(active, "sva"), "127.0.0.1");
  const osm_json_value_t* ptc = active ? osm_json_get_value(active, "ptc") : nullptr;
  ASSERT_TRUE(ptc && ptc->type == OSM_JSON_INTEGER);
  EXPECT_EQ(ptc->u.i, static_cast<int64_t>(stat_->psess[0].sent_sig_pkts));
  EXPECT_GE(ptc->u.i, 1);
  EXPECT_NE(osm_json_get_value(active, "mtc"), nullptr);
  osm_json_release(doc);
  osm_ostr_release(text);
  mrl_psess_release(failing);
  Flush();
}

// Stop without an active session hands every failure record once.
TEST_F(PsessTrialTest, StopHandsEachFailureRecordOnce) {
  mrl_stat_t* stat = mrl_stat_create();
  mrl_psess_t* ps = nullptr;
  OnQueue([&] {
    mrl_psess_param_t prm{};
    prm.label = "#mrc-fail";
    prm.wq = q_;
    prm.main_proxy = main_;
    prm.name = "so";
    prm.stats = stat;
    ps = mrl_psess_create(&prm);
    ASSERT_NE(ps, nullptr);
    for (int i = 0; i < 3; ++i) {
      qrn_sess_t* s = _mrl_psess_try_connect(ps, main_, nullptr, MRL_PSESS_TP_UDP, false);
      ASSERT_NE(s, nullptr);
      _mrl_psess_on_sess_state(s, SESS_TIMEDOUT, ps);
    }
    _mrl_psess_try_connect(ps, main_, nullptr, MRL_PSESS_TP_UDP, false);  // still running at stop
    mrl_psess_stop(ps);
    mrl_psess_stop(ps);
  });
  EXPECT_TRUE(stat->psess.empty());
  ASSERT_EQ(stat->psess_failed.size(), 3u);
  for (const mrl_stat_psess_entry_t& info : stat->psess_failed) {
    EXPECT_STREQ(info.name, "so");
    EXPECT_EQ(info.server_port, main_peer_.port());
    // A failure record's connected time is the time the trial failed.
    EXPECT_GE(Ms(info.ftm), Ms(info.ctm));
    EXPECT_LE(Ms(info.ftm), Ms(info.atm));
  }
  mrl_psess_release(ps);
  Flush();
  mrl_stat_release(stat);
}

TEST(PsessConfig, CreationRecordComesFromTheConfiguration) {
  mrl_config_t* cfg = mrl_config_create("psess-test");
  ASSERT_NE(cfg, nullptr);
  mrl_psess_param_t prm{};
  char key[64];
  ASSERT_TRUE(mrl_psess_param_from_config(&prm, cfg, key, sizeof(key)));
  // Defaults: UDP at once, no TCP, no backup wait, limit 6.
  EXPECT_EQ(prm.udp_delay_ms, 0);
  EXPECT_EQ(prm.tcp_delay_ms, -1);
  EXPECT_EQ(prm.backup_wait_ms, -1);
  EXPECT_EQ(prm.ka_timeout_limit, 6u);
  EXPECT_EQ(prm.svr_pub_key, nullptr);
  EXPECT_EQ(mrl_psess_config_keepalive_intv(cfg), 10000u);

  const std::string server = R"({"cum": 10, "ctm": 300, "ict": 2000, "kato": 700, "katoc": 3, "mpkey": "AAEC"})";
  ASSERT_TRUE(mrl_config_apply_server_config(cfg, server.data(), server.size()));
  ASSERT_TRUE(mrl_psess_param_from_config(&prm, cfg, key, sizeof(key)));
  EXPECT_EQ(prm.udp_delay_ms, 10);
  EXPECT_EQ(prm.tcp_delay_ms, 300);
  EXPECT_EQ(prm.backup_wait_ms, 2000);
  EXPECT_EQ(prm.ka_timeout_ms, 700u);
  EXPECT_EQ(prm.ka_timeout_limit, 3u);
  ASSERT_NE(prm.svr_pub_key, nullptr);
  EXPECT_STREQ(prm.svr_pub_key, "AAEC");
  // A key that does not fit its buffer is refused rather than cut.
  char small[4];
  EXPECT_FALSE(mrl_psess_param_from_config(&prm, cfg, small, sizeof(small)));
  EXPECT_EQ(prm.svr_pub_key, nullptr);
  mrl_config_release(cfg);
}

// In real time, against the scripted server playing a never-answering main
// proxy: the UDP trial's datagram arrives, and the TCP trial connects no
// earlier than its 300 ms delay after start (timers never fire early). How
// late either comes depends on the machine's load, so the upper bounds only
// rule out a trial that waited for some other timer. Which reaches the
// server first is not checked: the UDP trial starts at once, but its
// datagram leaves through the transport's own threads, which a loaded
// machine can hold back past the TCP trial's delay (598 ms against 395 ms
// once, beside fourteen busy processes); the plan's order is the trial-plan
// case's.
TEST(PsessRealTime, TcpTrialConnectsAfterItsDelay) {
  mrl_testing::SigServer proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.SetAnswerFirst(false);
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "psess-rt-q", OSM_WQ_PRIO_DEFAULT);
  mrl_user_proxy_t* main = proxy.NewProxy();
  std::atomic<bool> finalized{false};
  mrl_psess_param_t prm{};
  prm.data = &finalized;
  prm.label = "#mrc-rt";
  prm.wq = q;
  prm.main_proxy = main;
  prm.udp_delay_ms = 0;
  prm.tcp_delay_ms = 300;
  prm.backup_wait_ms = -1;
  prm.on_sess_init = [](void*, mrl_psess_t*, qrn_sess_t* sess) {
    const int32_t id = qrn_sess_send_req(sess, mrl_testing::SigServer::kFirstMsgId,
                                         reinterpret_cast<const uint8_t*>("setup"), 5, 0, nullptr, nullptr);
    return id > 0 ? 0 : id;
  };
  prm.on_finalized = [](void* d, mrl_psess_t*) { *static_cast<std::atomic<bool>*>(d) = true; };
  mrl_psess_t* ps = mrl_psess_create(&prm);
  ASSERT_NE(ps, nullptr);
  const auto started = std::chrono::steady_clock::now();
  osm_workqueue_sync(q, [](void* p) { mrl_psess_start(static_cast<mrl_psess_t*>(p)); }, ps);
  ASSERT_TRUE(WaitFor([&] { return !proxy.Datagrams().empty(); }));
  ASSERT_TRUE(WaitFor([&] { return !proxy.Connections().empty(); }));
  const auto since_start = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - started).count();
  };
  const int64_t udp_ms = since_start(proxy.Datagrams()[0]);
  const int64_t tcp_ms = since_start(proxy.Connections()[0]);
  EXPECT_LT(udp_ms, 5000);
  EXPECT_GE(tcp_ms, 300);
  EXPECT_LT(tcp_ms, 5000);
  osm_workqueue_sync(q, [](void* p) { mrl_psess_stop(static_cast<mrl_psess_t*>(p)); }, ps);
  mrl_psess_release(ps);
  // The first messages' transactions hold their sessions, and the sessions
  // the proxy session, until they time out: the test clock ends them.
  ASSERT_EQ(kdispatch_testclock_enable(), 0);
  for (int i = 0; i < 4; ++i) kdispatch_testclock_advance(20000 * kMs);
  kdispatch_testclock_disable();
  ASSERT_TRUE(WaitFor([&] { return finalized.load(); }, 5000));
  mrl_user_proxy_release(main);
  osm_workqueue_release(q);
}

}  // namespace
