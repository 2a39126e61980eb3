// The call's set-up steps and the initial-response task: the IP-policy
// table over a replaced host lookup, the task's failures and the first
// state of each role, the first request of each role at the scripted
// server on loopback (read back with protoc --decode_raw and Python's
// zlib), the state change with the peer's data from a CONN request built
// here, and the server configuration of a SETUP response built here.
#include "callengine/call/mrl_call_setup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_initresp.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_sess_evt.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess_int.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_db.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/manager/mrl_user.h"
#include "callengine/testing/mrl_sig_server.h"
#include "runtime/osm_db.h"
#include "runtime/osm_sockaddr.h"
#include "runtime/osm_workqueue.h"
#include "callengine/call/tests/mrl_call_test_man.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

using crypto_test::RunTool;
using crypto_test::ScratchDir;
using crypto_test::WriteFile;

// ---- host lookup ------------------------------------------------------------

// Families the replaced lookup answers, with documentation addresses that
// nothing is ever sent to.
enum : int { kHostV4 = 1, kHostV6 = 2 };
std::atomic<int> g_host{kHostV4};

bool fake_local(int family, osm_sockaddr_t* out) {
  memset(out, 0, sizeof *out);
  if (family == AF_INET && (g_host & kHostV4)) {
    out->addr.sin.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.10", &out->addr.sin.sin_addr);
    out->len = sizeof(sockaddr_in);
    return true;
  }
  if (family == AF_INET6 && (g_host & kHostV6)) {
    out->addr.sin6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:aa::5", &out->addr.sin6.sin6_addr);
    out->len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// ---- what the application sees ----------------------------------------------

struct Seen {
  std::mutex mu;
  std::vector<int32_t> states;
  mrl_call_cst_t released{};
  std::string xchg;  // of the last R_NEW_COMM
  bool xchg_present = false;
  uint32_t feat_cnt = 0;
  std::vector<uint32_t> feat_ids;
};
Seen* g_seen = nullptr;

void on_cst(mrl_call_cst_t* cst) {
  std::lock_guard<std::mutex> g(g_seen->mu);
  g_seen->states.push_back(cst->state);
  if (cst->state == MRL_CALL_STATE_RELEASED) g_seen->released = *cst;
  if (cst->state == MRL_CALL_STATE_R_NEW_COMM) {
    const auto& r = cst->u.r_new_comm;
    g_seen->xchg_present = r.xchg_data != nullptr;
    g_seen->xchg.assign(reinterpret_cast<const char*>(r.xchg_data), r.xchg_data ? r.xchg_data_len : 0);
    g_seen->feat_cnt = r.feat_cnt;
    g_seen->feat_ids.assign(r.feat_ids, r.feat_ids + r.feat_cnt);
  }
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    snprintf(b, sizeof(b), "%02x", c);
    out += b;
  }
  return out;
}

// Reads a length-delimited or varint field by path out of a protobuf wire
// image (Python's standard library only), prints hex for bytes and the
// number for a varint, "none" when absent. With --inflate the bytes are
// inflated with zlib first.
constexpr const char kWireWalker[] = R"PY(
import sys, zlib
def fields(b):
    i = 0
    while i < len(b):
        key = 0; s = 0
        while True:
            c = b[i]; i += 1; key |= (c & 0x7f) << s; s += 7
            if c < 0x80: break
        f, w = key >> 3, key & 7
        if w == 0:
            v = 0; s = 0
            while True:
                c = b[i]; i += 1; v |= (c & 0x7f) << s; s += 7
                if c < 0x80: break
            yield f, v
        elif w == 2:
            n = 0; s = 0
            while True:
                c = b[i]; i += 1; n |= (c & 0x7f) << s; s += 7
                if c < 0x80: break
            yield f, b[i:i + n]; i += n
        elif w == 5: yield f, b[i:i + 4]; i += 4
        elif w == 1: yield f, b[i:i + 8]; i += 8
        else: raise SystemExit("bad wire type")
data = open(sys.argv[1], "rb").read()
path = [int(x) for x in sys.argv[2].split(".")]
cur = data
for depth, p in enumerate(path):
    found = None
    for f, v in fields(cur):
        if f == p: found = v
    if found is None: print("none"); raise SystemExit(0)
    cur = found
if isinstance(cur, int): print(cur)
elif len(sys.argv) > 3 and sys.argv[3] == "--inflate": print(zlib.decompress(cur).hex())
else: print(cur.hex())
)PY";

// Writes zlib.compress(prefix + fill * count + suffix) to a file.
constexpr const char kDeflate[] = R"PY(
import sys, zlib
out, prefix, fill, count, suffix = sys.argv[1:6]
open(out, "wb").write(zlib.compress((prefix + fill * int(count) + suffix).encode()))
)PY";

class CallSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    WriteFile(dir_->file("walk.py"), std::string(kWireWalker));
    WriteFile(dir_->file("deflate.py"), std::string(kDeflate));
    ASSERT_TRUE(mrl_call_test_man_init(*dir_));
  }
  static void TearDownTestSuite() {
    mrl_man_release();
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    g_seen = new Seen();
    g_host = kHostV4;
    osm_sockaddr_set_local_lookup(fake_local);
    zone_ = osm_zone_create("setup-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
    ASSERT_NE(call_, nullptr);
  }

  void TearDown() override {
    if (call_) {
      OnCallQueue([&] {
        // The media channel outlives the call once a primary channel was made.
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
    for (mrl_user_proxy_t* p : proxies_) mrl_user_proxy_release(p);
    proxies_.clear();
    osm_sockaddr_set_local_lookup(nullptr);
    delete g_seen;
    g_seen = nullptr;
  }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(
        _mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  void Drain() {
    if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
  }

  // Stops and drops the call's proxy session. The session's hold on the
  // call goes with the session's finaliser handler; where that handler
  // leaves it, it is dropped here, so that the call's last reference goes.
  void DropSession() {
    mrl_psess_t* ps = nullptr;
    OnCallQueue([&] {
      ps = call_->psess.detach();
      if (ps) mrl_psess_stop(ps);
    });
    if (!ps) return;
    Drain();
    const int32_t before = osm_obj_get_refcnt(call_);
    OnCallQueue([&] { mrl_psess_release(ps); });
    Drain();
    // Sessions let go of the proxy session on the queue; give them a moment.
    WaitFor([&] { return osm_obj_get_refcnt(call_) < before; }, 300);
    if (osm_obj_get_refcnt(call_) == before) osm_obj_release(call_, "mrc-setup", __FILE__, __LINE__);
  }

  mrl_user_proxy_t* Proxy(const char* addr, int32_t udp = 7000, int32_t tcp = 7001) {
    mrl_user_proxy_t* p = mrl_user_proxy_create(addr, udp, tcp);
    proxies_.push_back(p);
    return p;
  }
  // A user with the given IPv4 and IPv6 proxy lists (null: no list).
  mrl_user_t* User(const std::vector<mrl_user_proxy_t*>* v4, const std::vector<mrl_user_proxy_t*>* v6) {
    mrl_user_param_t up{};
    snprintf(up.userid, sizeof(up.userid), "me");
    snprintf(up.ctoken, sizeof(up.ctoken), "tok");
    snprintf(up.zone, sizeof(up.zone), "z");
    auto list = [](const std::vector<mrl_user_proxy_t*>* in) -> osm_array_t* {
      if (!in) return nullptr;
      osm_array_t* a = osm_array_create(nullptr);
      for (mrl_user_proxy_t* p : *in) osm_array_obj_add(a, p);
      return a;
    };
    up.proxies = list(v4);
    up.proxies6 = list(v6);
    mrl_user_t* u = mrl_user_create(&up, nullptr);
    osm_array_release(up.proxies);
    osm_array_release(up.proxies6);
    return u;
  }

  // A record as the start functions fill it.
  void FillArg(mrc_initresp_arg_t* a, int32_t role, mrl_user_t* user, const std::string& comm_param) {
    mrl_call_param_init(&a->param);
    a->param.user = user;
    snprintf(a->param.comm_param, sizeof(a->param.comm_param), "%s", comm_param.c_str());
    snprintf(a->param.svc_key, sizeof(a->param.svc_key), "svc-key");
    a->param.media_capa_tx = a->param.media_capa_rx = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    a->param.media_init = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO | MRL_MEDIA_DATA;
    a->param.cb.cst = on_cst;
    a->role = role;
    a->comm_type = role == MRL_CALL_ROLE_PARTICIPANT ? MRL_CALL_COMM_TYPE_CONF : MRL_CALL_COMM_TYPE_CALL;
    snprintf(a->peer.userid, sizeof(a->peer.userid), "bob");
    snprintf(a->peer.zone, sizeof(a->peer.zone), "pz");
    snprintf(a->comm_id, sizeof(a->comm_id), "server-cid-1");
    auto& c = a->conf;
    snprintf(c.room_id, sizeof(c.room_id), "room-7");
    snprintf(c.room_svr_zone, sizeof(c.room_svr_zone), "rz");
    snprintf(c.room_svr_hn, sizeof(c.room_svr_hn), "10.1.1.1");
    c.room_svr_port = 5000;
    snprintf(c.mds_hn, sizeof(c.mds_hn), "10.2.2.2");
  }
  // Takes the parameters over as the start functions do, then posts the task.
  void Start(mrc_initresp_arg_t* a) {
    ASSERT_TRUE(mrc_priv_retain_param_obj(call_, &a->param));
    mrl_call_arg_t* rec = mrl_call_arg_alloc(call_);
    ASSERT_NE(rec, nullptr);
    *mrc_initresp_arg_of(rec) = *a;
    osm_workqueue_async(_mrl_call_get_wq(call_), mrc_task_initresp_call, rec);
    Drain();
  }
  // Starts with a fresh record for `role` over `user` (whose reference the
  // call then keeps beside the test's).
  void StartRole(int32_t role, mrl_user_t* user, const std::string& comm_param, mrc_initresp_arg_t* out = nullptr) {
    auto a = std::make_unique<mrc_initresp_arg_t>();
    FillArg(a.get(), role, user, comm_param);
    if (out) {
      a->conf.conf_type = out->conf.conf_type;
      a->xchg = out->xchg;
    }
    Start(a.get());
  }
  std::vector<int32_t> States() {
    std::lock_guard<std::mutex> g(g_seen->mu);
    return g_seen->states;
  }
  mrl_call_cst_t Released() {
    std::lock_guard<std::mutex> g(g_seen->mu);
    return g_seen->released;
  }
  std::string Walk(const std::string& body, const std::string& path, bool inflate = false) {
    const std::string f = dir_->file("body.bin");
    WriteFile(f, body);
    std::string out = RunTool(std::string(MRL_TEST_PYTHON) + " " + dir_->file("walk.py") + " " + f + " " + path +
                              (inflate ? " --inflate" : ""));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::string DecodeRaw(const std::string& bytes) {
    const std::string f = dir_->file("raw.bin");
    WriteFile(f, bytes);
    return RunTool(std::string(QRN_TEST_PROTOC) + " --decode_raw < " + f);
  }
  // Python's zlib stream of prefix + fill * count + suffix.
  std::string Deflate(const std::string& prefix, const std::string& fill, size_t count, const std::string& suffix) {
    const std::string f = dir_->file("deflated.bin");
    RunTool(std::string(MRL_TEST_PYTHON) + " " + dir_->file("deflate.py") + " " + f + " '" + prefix + "' '" + fill +
            "' " + std::to_string(count) + " '" + suffix + "'");
    const std::vector<uint8_t> b = crypto_test::ReadFile(f);
    return std::string(b.begin(), b.end());
  }
  // Every line stripped of its indentation.
  static std::string Flat(const std::string& text) {
    std::string out, line;
    for (char c : text) {
      if (c == '\n') {
        size_t k = line.find_first_not_of(' ');
        out += (k == std::string::npos ? "" : line.substr(k)) + "\n";
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  static ScratchDir* dir_;
  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  std::vector<mrl_user_proxy_t*> proxies_;
};
ScratchDir* CallSetup::dir_ = nullptr;

// ---- the IP-policy table ------------------------------------------------------

TEST_F(CallSetup, IpPolicyTable) {
  mrl_user_proxy_t* a4 = Proxy("192.0.2.1");
  mrl_user_proxy_t* b4 = Proxy("192.0.2.2");
  mrl_user_proxy_t* a6 = Proxy("[2001:db8::1]");
  const std::vector<mrl_user_proxy_t*> v4{a4, b4}, v6{a6}, none{};
  enum Lists { kBoth, kV4Only, kV6Only, kV6Empty };
  struct Case {
    int policy;
    int host;
    Lists lists;
    bool ok;
    const char* primary;   // "v4", "v6" or "" (none)
    const char* fallback;  // "v4", "v6" or ""
    const char* line;      // a line the step logs, or null
  };
  static const Case kCases[] = {
      {0, kHostV6, kBoth, true, "v4", "", "uses IPv4 proxies"},
      {1, kHostV4, kBoth, true, "v4", "", nullptr},
      {1, kHostV4 | kHostV6, kBoth, true, "v4", "", nullptr},
      {1, kHostV6, kBoth, true, "v6", "", "preferred IPv4 but only has IPv6 local address"},
      {1, kHostV6, kV4Only, true, "v4", "", "no IPv6 proxies are provided: run NAT64 translation"},
      {3, kHostV6, kBoth, true, "v6", "", "uses IPv6 proxies"},
      {3, kHostV6, kV4Only, true, "v4", "", "run NAT64 translation"},
      {3, kHostV4 | kHostV6, kBoth, true, "v4", "v6", "uses IPv6 proxies for fallback"},
      {3, kHostV4, kV4Only, true, "v4", "", "uses IPv4 proxies but has no IPv6 fallback proxies"},
      {3, kHostV4, kV6Empty, true, "v4", "", "cannot use IPv6 proxies for fallback, not available"},
      {2, kHostV4, kBoth, true, "v4", "", "preferred IPv6 but only has IPv4 local address"},
      {2, kHostV4, kV6Only, false, "", "", "prefers IPv4 but no IPv4 proxies available"},
      {2, kHostV6, kV4Only, true, "v4", "", "has only IPv6 local address but no IPv6 proxies are provided"},
      {2, kHostV4 | kHostV6, kV4Only, true, "v4", "", nullptr},
      {2, kHostV4 | kHostV6, kBoth, true, "v6", "", "uses IPv6 proxies"},
      {2, kHostV6, kBoth, true, "v6", "", "uses IPv6 proxies"},
      {4, kHostV4 | kHostV6, kBoth, true, "v6", "v4", "uses IPv4 proxies for fallback"},
      {4, kHostV6, kV6Only, true, "v6", "", "uses IPv6 proxies but has no IPv4 fallback proxies"},
      {4, kHostV4, kV6Only, false, "", "", "prefers IPv4 but no IPv4 proxies available"},
      {4, kHostV4, kBoth, true, "v4", "", "preferred IPv6 but only has IPv4 local address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "policy " << c.policy << " host " << c.host << " lists " << c.lists);
    LogCapture cap(4);
    g_host = c.host;
    const std::vector<mrl_user_proxy_t*>* l4 = c.lists == kV6Only || c.lists == kV6Empty ? nullptr : &v4;
    const std::vector<mrl_user_proxy_t*>* l6 =
        c.lists == kV4Only ? nullptr : (c.lists == kV6Empty ? &none : &v6);
    if (c.lists == kV6Empty) l4 = &v4;
    mrl_user_t* user = User(l4, l6);
    ASSERT_NE(user, nullptr);
    mrl_config_t* cfg = mrl_config_create("policy");
    const std::string text = "{\"cv6b\":" + std::to_string(c.policy) + "}";
    ASSERT_TRUE(mrl_config_apply_server_config(cfg, text.data(), text.size()));
    bool ok = false;
    std::string primary, fallback;
    OnCallQueue([&] {
      std::swap(call_->param.user, user);
      mrl_config_t* was = call_->config.detach();
      call_->config.adopt(cfg);
      cfg = was;
      ok = mrc_priv_set_conn_env(call_);
      auto kind = [&](osm_array_t* l) -> std::string {
        if (!l) return "";
        if (l == mrl_user_get_proxies(call_->param.user)) return "v4";
        if (l == mrl_user_get_proxies6(call_->param.user)) return "v6";
        return "?";
      };
      primary = kind(call_->proxies);
      fallback = kind(call_->fallback_proxies);
    });
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(primary, c.primary);
      EXPECT_EQ(fallback, c.fallback);
    }
    if (c.line) { EXPECT_TRUE(cap.HasPart(c.line)) << c.line; }
    mrl_user_release(user);
    mrl_config_release(cfg);
  }
}

// ---- the initial-response task --------------------------------------------------

// A configuration text with the server's key and the given extra members.
std::string CommParam(const std::string& key, const std::string& extra) {
  std::string s = "{\"cv6b\":0";
  if (!key.empty()) s += ",\"mpkey\":\"" + key + "\"";
  if (!extra.empty()) s += "," + extra;
  return s + "}";
}

TEST_F(CallSetup, StartFailuresReleaseWithTheirCode) {
  mrl_testing::SigServer srv;
  ASSERT_TRUE(srv.Start());
  const std::string key = srv.PubKeyBase64();
  ASSERT_FALSE(key.empty());
  struct Case {
    const char* name;
    std::string comm_param;
    int host;
    bool v4_proxies;
    int32_t state;  // the last state the application sees
    int32_t code;   // release code when RELEASED
  };
  const Case kCases[] = {
      {"no server key", CommParam("", "\"cum\":0"), kHostV4, true, MRL_CALL_STATE_RELEASED, 100},
      {"both transports off", CommParam(key, "\"cum\":-1"), kHostV4, true, MRL_CALL_STATE_RELEASED, 100},
      {"UDP alone", CommParam(key, "\"cum\":0"), kHostV4, true, MRL_CALL_STATE_I_SETUP, 0},
      {"TCP alone", CommParam(key, "\"cum\":-1,\"ctm\":0"), kHostV4, true, MRL_CALL_STATE_I_SETUP, 0},
      {"IPv6 preferred, IPv4 host, no IPv4 proxies",
       "{\"cv6b\":4,\"mpkey\":\"" + key + "\",\"cum\":0}", kHostV4, false, MRL_CALL_STATE_RELEASED, 100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    g_host = c.host;
    mrl_user_proxy_t* p = srv.NewProxy();
    proxies_.push_back(p);
    const std::vector<mrl_user_proxy_t*> v4{p}, v6{Proxy("[2001:db8::1]")};
    mrl_user_t* user = User(c.v4_proxies ? &v4 : nullptr, &v6);
    StartRole(MRL_CALL_ROLE_INITIATOR, user, c.comm_param);
    mrl_user_release(user);
    const std::vector<int32_t> st = States();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(), c.state);
    if (c.state == MRL_CALL_STATE_I_SETUP) {
      OnCallQueue([&] {
        ASSERT_NE(call_->psess, nullptr);
        EXPECT_EQ(_mrl_psess_get_delay(call_->psess, MRL_PSESS_TP_UDP) >= 0, call_->udp_delay_ms >= 0);
        EXPECT_EQ(_mrl_psess_get_delay(call_->psess, MRL_PSESS_TP_TCP) >= 0, call_->tcp_delay_ms >= 0);
      });
    }
    if (c.state == MRL_CALL_STATE_RELEASED) {
      EXPECT_EQ(st.size(), 1u) << "released at once";
      EXPECT_EQ(Released().u.released.rel_code, c.code);
      EXPECT_STREQ(Released().u.released.releaser, "initiator");
    }
  }
}

TEST_F(CallSetup, SecondStartEndsTheCall) {
  mrl_testing::SigServer srv;
  ASSERT_TRUE(srv.Start());
  mrl_user_proxy_t* p = srv.NewProxy();
  proxies_.push_back(p);
  const std::vector<mrl_user_proxy_t*> v4{p};
  mrl_user_t* user = User(&v4, nullptr);
  const std::string cp = CommParam(srv.PubKeyBase64(), "\"cum\":0");
  StartRole(MRL_CALL_ROLE_INITIATOR, user, cp);
  StartRole(MRL_CALL_ROLE_INITIATOR, user, cp);
  mrl_user_release(user);
  EXPECT_EQ(States(), (std::vector<int32_t>{MRL_CALL_STATE_I_SETUP, MRL_CALL_STATE_RELEASED}));
  EXPECT_EQ(Released().u.released.rel_code, 100);
  EXPECT_STREQ(Released().u.released.releaser, "initiator");
}

TEST_F(CallSetup, ParticipantWithoutPrimaryChannelEndsWithObjCreateFail) {
  mrl_testing::SigServer srv;
  ASSERT_TRUE(srv.Start());
  mrl_user_proxy_t* p = srv.NewProxy();
  proxies_.push_back(p);
  const std::vector<mrl_user_proxy_t*> v4{p};
  mrl_user_t* user = User(&v4, nullptr);
  // A primary channel made before leaves none to create for the conference.
  mrl_call_mchan_t* mchan = nullptr;
  OnCallQueue([&] {
    ASSERT_TRUE(mrl_call_mchan_create_primary(call_->mchan, nullptr, "earlier"));
    mchan = call_->mchan;
    mrl_call_mchan_retain(mchan);
  });
  LogCapture cap(1);
  StartRole(MRL_CALL_ROLE_PARTICIPANT, user, CommParam(srv.PubKeyBase64(), "\"cum\":0"));
  mrl_user_release(user);
  EXPECT_TRUE(cap.HasPart("failed to create a primary LUMO channel for conference"));
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_RELEASED});
  EXPECT_EQ(Released().u.released.rel_code, QUARN_REL_CODE_OBJ_CREATE_FAIL);
  EXPECT_STREQ(Released().u.released.releaser, "participant");
  OnCallQueue([&] {
    mrl_call_mchan_close(mchan);
    mrl_call_mchan_release(mchan);
  });
}

// ---- the first request at the scripted server --------------------------------

struct FirstReq {
  mrl_call_t* call;
  std::atomic<int32_t> req_id{0};
};

// The session-ready handler's part: the first request on the ready session.
int32_t send_first(void* data, mrl_psess_t* psess, qrn_sess_t* sess) {
  auto* f = static_cast<FirstReq*>(data);
  const int32_t id = mrc_priv_send_initial_req_on(f->call, psess, sess);
  f->req_id = id;
  return id > 0 ? id : -100;
}

class CallSetupWire : public CallSetup {
 protected:
  void SetUp() override {
    CallSetup::SetUp();
    ASSERT_TRUE(srv_.Start());
    mrl_user_proxy_t* p = srv_.NewProxy();
    proxies_.push_back(p);
    v4_ = {p};
  }
  void TearDown() override {
    if (psess_) {
      OnCallQueue([&] { mrl_psess_stop(psess_); });
      Drain();
      OnCallQueue([&] { mrl_psess_release(psess_); });
      psess_ = nullptr;
    }
    CallSetup::TearDown();
    srv_.Stop();
  }
  // Starts the role, then puts a proxy session in place whose ready session
  // carries the call's first request, as the session-ready handler does.
  void StartAndSend(int32_t role, mrc_initresp_arg_t* extra = nullptr, const std::string& more = "") {
    mrl_user_t* user = User(&v4_, nullptr);
    StartRole(role, user, CommParam(srv_.PubKeyBase64(), "\"cum\":0" + more), extra);
    mrl_user_release(user);
    DropSession();
    first_.call = call_;
    OnCallQueue([&] {
      mrl_psess_param_t p{};
      p.data = &first_;
      p.label = call_->name;
      p.wq = call_->wq;
      p.user = call_->param.user;
      p.main_proxy = static_cast<mrl_user_proxy_t*>(osm_array_obj_get(call_->proxies, 0));
      // Protected with the server's key, as the call's own session is.
      p.svr_pub_key = osm_ostr_get_str(call_->svr_pub_key);
      p.udp_delay_ms = 0;
      p.tcp_delay_ms = -1;
      p.on_sess_init = send_first;
      p.name = "make_call";
      psess_ = mrl_psess_create(&p);
      ASSERT_NE(psess_, nullptr);
      mrl_psess_start(psess_);
    });
  }
  mrl_testing::SigServer srv_;
  std::vector<mrl_user_proxy_t*> v4_;
  mrl_psess_t* psess_ = nullptr;
  FirstReq first_;
};

TEST_F(CallSetupWire, InitiatorSendsSetupWithOfferAndFlags) {
  StartAndSend(MRL_CALL_ROLE_INITIATOR);
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_I_SETUP});
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, 1));
  const std::string body = srv_.Bodies(mrl_testing::SigServer::kSetup)[0];
  std::string offer;
  OnCallQueue([&] {
    uint8_t buf[1024];
    const size_t n = mrl_halden_encode_local(call_->halden, buf, sizeof(buf));
    offer.assign(reinterpret_cast<const char*>(buf), n);
  });
  ASSERT_FALSE(offer.empty());
  const std::string text = DecodeRaw(body);
  // quarn_cc_msg.body (2) -> cc_msg.setup_req (1): comm_type_flags (7) is
  // media_init & 7 without the data bit.
  EXPECT_NE(text.find("7: 3\n"), std::string::npos) << text;
  EXPECT_EQ(Walk(body, "2.1.7"), "3");
  EXPECT_EQ(Walk(body, "2.1.9"), Hex(offer));
  EXPECT_NE(Flat(text).find(Flat(DecodeRaw(offer))), std::string::npos) << "the offer's fields inside the SETUP";
  EXPECT_EQ(Walk(body, "2.1.23"), "none") << "no exchange data given";
}

TEST_F(CallSetupWire, ExchangeDataCompressedOnlyWhenItShrinks) {
  struct Case {
    const char* name;
    std::string data;
    bool compressed;
  };
  std::string noise(200, '\0');
  uint32_t x = 0x12345678;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const Case kCases[] = {
      {"repetitive JSON", "{\"k\":\"" + std::string(280, 'a') + "\"}", true},
      {"noise", noise, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto a = std::make_unique<mrc_initresp_arg_t>();
    memcpy(a->xchg.data, c.data.data(), c.data.size());
    a->xchg.len = c.data.size();
    const size_t before = srv_.Bodies(mrl_testing::SigServer::kSetup).size();
    StartAndSend(MRL_CALL_ROLE_INITIATOR, a.get());
    ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kSetup, before + 1));
    const std::string body = srv_.Bodies(mrl_testing::SigServer::kSetup).back();
    if (c.compressed) {
      EXPECT_EQ(Walk(body, "2.1.24"), "1");
      EXPECT_EQ(Walk(body, "2.1.23", true), Hex(c.data)) << "Python's zlib restores it";
      EXPECT_LT(Walk(body, "2.1.23").size() / 2, c.data.size());
    } else {
      EXPECT_NE(Walk(body, "2.1.24"), "1") << "not marked compressed";
      EXPECT_EQ(Walk(body, "2.1.23"), Hex(c.data));
    }
  }
}

TEST_F(CallSetupWire, ResponderSendsVerify) {
  StartAndSend(MRL_CALL_ROLE_RESPONDER);
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_R_VERIFY});
  EXPECT_STREQ(mrl_call_get_comm_id(call_), "server-cid-1");
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kVerify, 1));
  const std::string body = srv_.Bodies(mrl_testing::SigServer::kVerify)[0];
  // quarn_cc_msg.body (2) -> cc_msg.verify_req (3): comm_type_flags (7).
  EXPECT_EQ(Walk(body, "2.3.7"), "3");
  EXPECT_EQ(srv_.Bodies(mrl_testing::SigServer::kSetup).size(), 0u);
}

TEST_F(CallSetupWire, ParticipantSendsParticipate) {
  auto a = std::make_unique<mrc_initresp_arg_t>();
  a->conf.conf_type = 1;  // a multi-channel (sub-group) conference
  StartAndSend(MRL_CALL_ROLE_PARTICIPANT, a.get());
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_P_SETUP});
  ASSERT_TRUE(srv_.WaitBodies(mrl_testing::SigServer::kParticipate, 1));
  const std::string body = srv_.Bodies(mrl_testing::SigServer::kParticipate)[0];
  // quarn_cc_msg.body (2) -> cc_msg.participate_req (51): max_chan_cnt (22),
  // recv_rtp (20), unavail_to_sec, comm_type_flags (9).
  const std::string text = DecodeRaw(body);
  EXPECT_NE(text.find("22: 30\n"), std::string::npos) << text;
  EXPECT_EQ(Walk(body, "2.51.22"), "30");
  EXPECT_EQ(Walk(body, "2.51.20"), "2");
  EXPECT_EQ(Walk(body, "2.51.9"), "3");
}

// ---- the state change with the peer's data -------------------------------------

// A received CONN request carrying `ue` (compressed when `comp`) and `feats`
// feature registrations.
qrn_umbel_msg_t* ConnRequest(const std::string& ue, bool comp, uint32_t feats) {
  qrn_umbel_conn_req_t* m = qrn_umbel_conn_req_create();
  const qrn_bytes_view_t v{reinterpret_cast<const uint8_t*>(ue.data()), ue.size()};
  if (!ue.empty()) qrn_umbel_conn_req_set_ue_data(m, &v);
  if (comp) qrn_umbel_conn_req_set_ue_data_comp_type(m, QRN_COMP_TYPE_ZLIB);
  std::vector<qrn_feat_register_t*> fr;
  for (uint32_t i = 0; i < feats; ++i) fr.push_back(qrn_feat_register_create(100 + i, false, false));
  if (feats) qrn_umbel_conn_req_set_features(m, fr.data(), fr.size());
  for (qrn_feat_register_t* f : fr) qrn_feat_register_release(f);
  qrn_umbel_msg_t* tx = qrn_umbel_conn_req_get_container(m);
  uint8_t buf[8192];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  qrn_umbel_msg_release(tx);
  return qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(1, 'D'), buf, n);
}

TEST_F(CallSetup, StateChangeWithPeerData) {
  auto deflate = [&](size_t n) { return Deflate("", "x", n, ""); };
  struct Case {
    const char* name;
    std::string ue;
    bool comp;
    uint32_t feats;
    bool kept;
    size_t len;
    uint32_t feat_cnt;
  };
  const Case kCases[] = {
      {"zlib to 300 bytes", deflate(300), true, 0, true, 300, 0},
      {"zlib to 301 bytes", deflate(301), true, 0, false, 0, 0},
      {"plain 300 bytes", std::string(300, 'p'), false, 2, true, 300, 2},
      {"plain 301 bytes", std::string(301, 'p'), false, 0, false, 0, 0},
      {"32 features", "", false, 32, false, 0, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.comp && c.ue.empty());
    TearDown();
    SetUp();
    qrn_umbel_msg_t* msg = ConnRequest(c.ue, c.comp, c.feats);
    ASSERT_NE(msg, nullptr);
    OnCallQueue([&] {
      call_->param.cb.cst = on_cst;
      call_->state = MRL_CALL_STATE_R_VERIFY;  // the responder's VERIFY is out
      mrc_priv_change_state_with_o_param(call_, MRL_CALL_STATE_R_NEW_COMM, msg);
    });
    Drain();
    qrn_umbel_msg_release(msg);
    ASSERT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_R_NEW_COMM}) << "the state changes in every case";
    std::lock_guard<std::mutex> g(g_seen->mu);
    EXPECT_EQ(g_seen->xchg_present, c.kept);
    EXPECT_EQ(g_seen->xchg.size(), c.len);
    if (c.kept && c.comp) { EXPECT_EQ(g_seen->xchg, std::string(300, 'x')); }
    EXPECT_EQ(g_seen->feat_cnt, c.feat_cnt);
    if (c.feat_cnt) {
      EXPECT_EQ(g_seen->feat_ids.front(), 100u);
      EXPECT_EQ(g_seen->feat_ids.back(), 100u + c.feat_cnt - 1);
    }
  }
}

TEST_F(CallSetup, StateChangeWithVerifyResponseData) {
  const std::string z = Deflate("{\"app\":\"", "v", 40, "\"}");
  qrn_umbel_verify_rsp_t* m = qrn_umbel_verify_rsp_create(true);
  qrn_umbel_verify_rsp_set_result(m, QRN_RESULT_OK);
  auto* pb = reinterpret_cast<CcVerifyRsp*>(m->base.body);
  pb->has_o_ue_data = true;
  pb->o_ue_data.data = reinterpret_cast<uint8_t*>(const_cast<char*>(z.data()));
  pb->o_ue_data.len = z.size();
  pb->has_o_ue_data_comp_type = true;
  pb->o_ue_data_comp_type = QUARN_COMP_TYPE__ZLIB;
  qrn_umbel_msg_t* tx = qrn_umbel_verify_rsp_get_container(m);
  uint8_t buf[4096];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  // The bytes are the test's: the tree must not free them.
  pb->has_o_ue_data = false;
  pb->o_ue_data = ProtobufCBinaryData{0, nullptr};
  qrn_umbel_msg_release(tx);
  qrn_umbel_msg_t* msg = qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(2, 'B'), buf, n);
  ASSERT_NE(msg, nullptr);
  OnCallQueue([&] {
    call_->param.cb.cst = on_cst;
    call_->state = MRL_CALL_STATE_R_VERIFY;  // the responder's VERIFY is out
    mrc_priv_change_state_with_o_param(call_, MRL_CALL_STATE_R_NEW_COMM, msg);
  });
  Drain();
  qrn_umbel_msg_release(msg);
  std::lock_guard<std::mutex> g(g_seen->mu);
  EXPECT_EQ(g_seen->xchg, "{\"app\":\"" + std::string(40, 'v') + "\"}");
}

TEST_F(CallSetup, StateChangeWithOtherMessageCarriesNoData) {
  LogCapture cap(2);
  qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
  qrn_umbel_msg_t* msg = qrn_umbel_setup_rsp_get_container(m);
  OnCallQueue([&] {
    call_->param.cb.cst = on_cst;
    call_->state = MRL_CALL_STATE_R_VERIFY;  // the responder's VERIFY is out
    mrc_priv_change_state_with_o_param(call_, MRL_CALL_STATE_R_NEW_COMM, msg);
  });
  Drain();
  qrn_umbel_msg_release(msg);
  EXPECT_TRUE(cap.HasPart("not valid msg to create o-param"));
  EXPECT_EQ(States(), std::vector<int32_t>{MRL_CALL_STATE_R_NEW_COMM});
  std::lock_guard<std::mutex> g(g_seen->mu);
  EXPECT_FALSE(g_seen->xchg_present);
}

// ---- server configuration of a SETUP response -------------------------------------

// A received final SETUP response with the compressed configuration `comp`.
qrn_umbel_msg_t* SetupRspWithCompCfgs(const std::string& comp) {
  qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
  qrn_umbel_setup_rsp_set_result(m, QRN_RESULT_OK);
  auto* pb = reinterpret_cast<CcSetupRsp*>(m->base.body);
  pb->has_comp_cfgs = true;
  pb->comp_cfgs.data = reinterpret_cast<uint8_t*>(const_cast<char*>(comp.data()));
  pb->comp_cfgs.len = comp.size();
  pb->has_comp_cfgs_type = true;
  pb->comp_cfgs_type = QUARN_COMP_TYPE__ZLIB;
  qrn_umbel_msg_t* tx = qrn_umbel_setup_rsp_get_container(m);
  static uint8_t buf[16384];
  const size_t n = qrn_umbel_msg_pack(tx, buf, sizeof(buf));
  // The bytes are the test's: the tree must not free them.
  pb->has_comp_cfgs = false;
  pb->comp_cfgs = ProtobufCBinaryData{0, nullptr};
  qrn_umbel_msg_release(tx);
  return qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(2, 'A'), buf, n);
}

TEST_F(CallSetup, CompressedServerConfiguration) {
  struct Case {
    const char* name;
    std::string comp;
    bool applied;
  };
  const Case kCases[] = {
      {"applied", Deflate("{\"noansw\":7,\"vtfps\":24}", "", 0, ""), true},
      {"inflates beyond 4096", Deflate("{\"noansw\":7,\"x\":\"", "y", 5000, "\"}"), false},
      {"not zlib", std::string("not a zlib stream"), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    LogCapture cap(4);
    qrn_umbel_msg_t* rsp = SetupRspWithCompCfgs(c.comp);
    ASSERT_NE(rsp, nullptr);
    int64_t no_answer = 0, fps = -1;
    bool have_fps = false;
    osm_db_t* db = osm_db_create(nullptr);
    ASSERT_TRUE(_osm_db_open(db, dir_->file("call.db").c_str(), dir_->path().c_str(), nullptr, 0, 0));
    ASSERT_TRUE(osm_db_set_info(db, "mrl-db", "1.0"));
    OnCallQueue([&] {
      call_->config_db.adopt(mrl_config_db_create(nullptr, db));
      call_->config.adopt(mrl_config_create("mrc-config"));
      // A value persisted before, which the configuration no longer has.
      mrl_config_t* old = mrl_config_create("old");
      const char* t = "{\"vrfps\":15}";
      mrl_config_apply_server_config(old, t, strlen(t));
      mrl_config_db_store_int(call_->config_db, old, MRL_CFG_VRX_CAP_FPS, false);
      mrl_config_release(old);
      call_->acc_unavail_watch = 1;
      mrc_priv_proc_cfgs(call_, rsp);
      mrl_config_get_int_config(call_->config, MRL_CFG_ENV_NO_ANSWER_SEC, &no_answer);
      have_fps = mrl_config_db_load_int(call_->config_db, MRL_CFG_VTX_CAP_FPS, &fps);
      int64_t gone = 0;
      EXPECT_FALSE(mrl_config_db_load_int(call_->config_db, MRL_CFG_VRX_CAP_FPS, &gone)) << "removed";
      EXPECT_EQ(call_->unavail_to_sec, 120u) << "the release time is loaded";
    });
    qrn_umbel_msg_release(rsp);
    osm_db_release(db);
    if (c.applied) {
      EXPECT_EQ(no_answer, 7);
      EXPECT_TRUE(have_fps);
      EXPECT_EQ(fps, 24);
      EXPECT_TRUE(cap.HasPart("server config:{\"noansw\":7"));
    } else {
      EXPECT_EQ(no_answer, 60) << "the default stays";
      EXPECT_FALSE(have_fps);
      EXPECT_TRUE(cap.HasPart("received invalid server config"));
    }
  }
}

// ---- small steps ---------------------------------------------------------------

TEST_F(CallSetup, ProxyIndexAndSessionProxies) {
  const std::vector<mrl_user_proxy_t*> three{Proxy("192.0.2.1"), Proxy("192.0.2.2"), Proxy("192.0.2.3")};
  mrl_user_t* user = User(&three, nullptr);
  OnCallQueue([&] {
    call_->param.user = user;
    call_->config.adopt(mrl_config_create("c"));
    ASSERT_TRUE(mrc_priv_set_conn_env(call_));
    std::vector<int32_t> seen;
    for (int i = 0; i < 4; ++i) {
      seen.push_back(call_->proxy_idx);
      mrc_priv_inc_proxy_idx(call_);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 0}));
    call_->proxies.release();
    call_->proxy_idx = 1;
    mrc_priv_inc_proxy_idx(call_);
    EXPECT_EQ(call_->proxy_idx, 1) << "no list: nothing moves";
  });
}

TEST_F(CallSetup, SessionProxiesByIndex) {
  // Loopback addresses only; with both transports off no trial starts.
  enum Lists { kThreeAndTwo, kOne, kOneAndTwo };
  struct Case {
    const char* name;
    Lists lists;
    int32_t idx;
    bool use_fallback;
    int main, backup, main_fb, backup_fb;  // UDP ports, 0 for none
  };
  const Case kCases[] = {
      {"index 2 of three, two fallbacks", kThreeAndTwo, 2, false, 3, 1, 4, 5},
      {"index 1, fallback choice", kThreeAndTwo, 1, true, 5, 4, 0, 0},
      {"one proxy", kOne, 0, false, 6, 0, 0, 0},
      {"one proxy, two fallbacks", kOneAndTwo, 0, false, 6, 0, 4, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    g_host = kHostV4 | kHostV6;
    const std::vector<mrl_user_proxy_t*> v4{Proxy("127.0.0.1", 1), Proxy("127.0.0.1", 2), Proxy("127.0.0.1", 3)};
    const std::vector<mrl_user_proxy_t*> v6{Proxy("[::1]", 4), Proxy("[::1]", 5)};
    const std::vector<mrl_user_proxy_t*> one{Proxy("127.0.0.1", 6)};
    mrl_user_t* user = c.lists == kOne         ? User(&one, nullptr)
                       : c.lists == kOneAndTwo ? User(&one, &v6)
                                               : User(&v4, &v6);
    OnCallQueue([&] {
      call_->param.user = user;
      call_->config.adopt(mrl_config_create("c"));
      const char* t = "{\"cv6b\":3}";
      mrl_config_apply_server_config(call_->config, t, strlen(t));
      ASSERT_TRUE(mrc_priv_set_conn_env(call_));
      call_->proxy_idx = c.idx;
      call_->psess.adopt(mrc_priv_create_msess(call_, -1, -1, -1, "make_call", c.use_fallback));
      ASSERT_NE(call_->psess, nullptr);
      auto port = [&](bool backup, bool fb) {
        mrl_user_proxy_t* p = _mrl_psess_get_proxy(call_->psess, backup, fb);
        return p ? mrl_user_proxy_get_udp_port(p) : 0;
      };
      EXPECT_EQ(port(false, false), c.main);
      EXPECT_EQ(port(true, false), c.backup);
      EXPECT_EQ(port(false, true), c.main_fb);
      EXPECT_EQ(port(true, true), c.backup_fb);
    });
  }
}

TEST_F(CallSetup, PendedAcceptIsPostedOnce) {
  LogCapture cap(4);
  OnCallQueue([&] {
    mrc_priv_proc_pended_accept(call_);
    EXPECT_FALSE(cap.HasPart("Accept is pended")) << "nothing pended";
    call_->pended_accept.flag = 1;
    call_->pended_accept.media = MRL_MEDIA_AUDIO | MRL_MEDIA_VIDEO;
    mrc_priv_proc_pended_accept(call_);
    EXPECT_EQ(call_->pended_accept.flag, 0);
  });
  Drain();
  EXPECT_TRUE(cap.HasPart("Accept is pended. processing accept.."));
}

TEST_F(CallSetup, MediaChannelNeedsAnId) {
  OnCallQueue([&] {
    mrl_call_set_role(call_, MRL_CALL_ROLE_INITIATOR);
    mrl_call_set_comm_type(call_, MRL_CALL_COMM_TYPE_CALL);
    EXPECT_FALSE(mrc_priv_setup_mchan(call_, call_, nullptr));
    qrn_umbel_conn_rsp_t* m = qrn_umbel_conn_rsp_create(true);
    qrn_umbel_msg_t* msg = qrn_umbel_conn_rsp_get_container(m);
    EXPECT_FALSE(mrc_priv_setup_mchan(call_, call_, msg)) << "a CONN response without m_chan_id";
    qrn_umbel_msg_release(msg);
    EXPECT_FALSE(mrl_call_mchan_get_initialized(call_->mchan));
  });
}

TEST_F(CallSetup, ReleaserNamesTheRole) {
  const struct {
    int32_t role;
    const char* name;
  } kCases[] = {{MRL_CALL_ROLE_INITIATOR, "initiator"},
                {MRL_CALL_ROLE_RESPONDER, "responder"},
                {MRL_CALL_ROLE_PARTICIPANT, "participant"},
                {MRL_CALL_ROLE_UNDEF, nullptr}};
  for (const auto& c : kCases) {
    OnCallQueue([&] {
      call_->role = c.role;
      osm_ostr_t* r = mrc_priv_create_releaser(call_);
      if (c.name) {
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(osm_ostr_get_str(r), c.name);
      } else {
        EXPECT_EQ(r, nullptr);
      }
      osm_ostr_release(r);
      call_->role = MRL_CALL_ROLE_UNDEF;
    });
  }
}

TEST_F(CallSetup, NoAnswerTimerOnlyInIConnected) {
  LogCapture cap(4);
  OnCallQueue([&] {
    call_->config.adopt(mrl_config_create("c"));
    const char* t = "{\"noansw\":0}";
    mrl_config_apply_server_config(call_->config, t, strlen(t));
    call_->state = MRL_CALL_STATE_I_CONNECTED;
    mrc_priv_schedule_no_answer(call_);
    EXPECT_EQ(call_->no_answer_timer, nullptr);
    const char* t2 = "{\"noansw\":30}";
    mrl_config_apply_server_config(call_->config, t2, strlen(t2));
    call_->state = MRL_CALL_STATE_R_VERIFY;
    mrc_priv_schedule_no_answer(call_);
    EXPECT_EQ(call_->no_answer_timer, nullptr);
    call_->state = MRL_CALL_STATE_IDLE;
  });
  EXPECT_TRUE(cap.HasPart("cannot schedule no-answer timer. timeout config does not exist"));
  EXPECT_TRUE(cap.HasPart("cannot schedule no-answer timer, invalid state"));
}

TEST_F(CallSetup, RetainParamObjTakesReferences) {
  const std::vector<mrl_user_proxy_t*> v4{Proxy("192.0.2.1")};
  mrl_user_t* user = User(&v4, nullptr);
  mrl_config_t* cfg = mrl_config_create("given");
  osm_array_t* fs = osm_array_create(nullptr);
  mrl_call_param_t p{};
  p.user = user;
  p.config = cfg;
  p.fs_register = fs;
  const int32_t u0 = osm_obj_get_refcnt(user), c0 = osm_obj_get_refcnt(cfg), f0 = osm_obj_get_refcnt(fs);
  {
    LogCapture cap(2);
    mrl_call_param_t no_user = p;
    no_user.user = nullptr;
    EXPECT_FALSE(mrc_priv_retain_param_obj(call_, &no_user));
    EXPECT_TRUE(cap.HasPart("initresp:cannot use given user"));
    EXPECT_EQ(osm_obj_get_refcnt(cfg), c0) << "the configuration's reference is dropped again";
    EXPECT_EQ(osm_obj_get_refcnt(fs), f0);
  }
  ASSERT_TRUE(mrc_priv_retain_param_obj(call_, &p));
  // A start made again before the first was taken holds nothing new.
  ASSERT_TRUE(mrc_priv_retain_param_obj(call_, &p));
  EXPECT_EQ(osm_obj_get_refcnt(user), u0 + 1);
  EXPECT_EQ(osm_obj_get_refcnt(cfg), c0 + 1);
  EXPECT_EQ(osm_obj_get_refcnt(fs), f0 + 1);
  EXPECT_EQ(mrl_call_get_config(call_), cfg);
  mrl_user_release(user);
  mrl_config_release(cfg);
  osm_array_release(fs);
}

}  // namespace
