// The call's rate controller over the real CCFS agents: the controls and
// packs of the start sequence (seen through a recording wrapper in front of
// the agents' control entry, linked with --wrap) and what the real
// transmitter's parameter record then holds; sharing of the target among
// fixed and dynamic units, probing and loss hand-over, driven by statuses
// that the real transmitter fires into the controller's event path; the
// stored forward bandwidth; queue drain and the bit windows on the test
// clock; where SCP packets go; and two controllers sending to each other over
// the media link simulator through a drop of its capacity.
#include "callengine/mediaset/mrl_rate_control.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/manager/mrl_config_list.h"
#include "callengine/mediaset/mrl_rate_control_int.h"
#include "media/core/cir_event.h"
#include "media/core/cir_inst.h"
#include "media/testing/cir_link_sim.h"
#include "media/transport/cir_agent_ccfs_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_workqueue.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(cir_agent_ctrl) __wrap_cir_agent_ctrl, __real_cir_agent_ctrl;

namespace {

constexpr int32_t kUndefinedNet = 0, kWifi = 2;
constexpr uint32_t kTxerId = 0x11, kRxerId = 0x22;

// One control an agent of the controller was given.
struct Ctl {
  std::string agent;
  uint32_t code;
  std::vector<uint64_t> slots;
  uint32_t u(size_t i) const { return static_cast<uint32_t>(slots.at(i)); }
  double d(size_t i) const {
    double v;
    memcpy(&v, &slots.at(i), sizeof v);
    return v;
  }
};

std::mutex g_mu;
std::vector<Ctl> g_ctls;

std::vector<Ctl> TakeCtls() {
  std::lock_guard<std::mutex> g(g_mu);
  std::vector<Ctl> out;
  out.swap(g_ctls);
  return out;
}

}  // namespace

// The recording wrapper of cir_agent_ctrl (the link option --wrap names it):
// records the controls of the controller's two agents, then runs the real
// control.
extern "C" int32_t __wrap_cir_agent_ctrl(cir_agent_t* agent, uint32_t code, osm_ova_t* args) {
  const char* name = agent ? cir_agent_get_name(agent) : nullptr;
  if (name && (strcmp(name, "ccfs.txer") == 0 || strcmp(name, "ccfs.rxer") == 0)) {
    Ctl c{name, code, {}};
    for (uint32_t off = 0; args && off < args->used; off += 8) {
      uint64_t v = 0;
      memcpy(&v, args->start + off, sizeof v);
      c.slots.push_back(v);
    }
    std::lock_guard<std::mutex> g(g_mu);
    g_ctls.push_back(c);
  }
  return __real_cir_agent_ctrl(agent, code, args);
}

namespace {

// A unit: a runtime object whose five operations record what they get.
struct Unit {
  osm_obj_t obj;
  uint32_t flags = 0;
  bool takes_target = false;  // media = the target given; otherwise the fixed answer below
  uint32_t media_bps = 0;
  uint32_t max_bps = 0;
  bool has_red = false;
  uint32_t red_bps = 0;
  std::vector<uint32_t> targets_kbps;
  std::vector<double> losses;
  std::vector<uint32_t> probes;
  int ends = 0;
  uint32_t answered_bps = 0;  // the media rate of the last set_bitrate answer
  uint32_t probing_bps = 0;   // the probe rate since begin_probing, 0 after end_probing

  static Unit* Make(uint32_t flags) {
    auto* u = new Unit;
    u->flags = flags;
    osm_obj_init(u, "unit", [](void* p) { delete static_cast<Unit*>(p); }, u);
    return u;
  }
  static Unit* Dynamic(uint32_t max_bps, uint32_t flags = MRL_RCTRL_UNIT_FLAG_DYNAMIC) {
    Unit* u = Make(flags);
    u->takes_target = true;
    u->max_bps = max_bps;
    return u;
  }
  static Unit* Fixed(uint32_t media, uint32_t red, uint32_t max, uint32_t flags = 0) {
    Unit* u = Make(flags);
    u->media_bps = media;
    u->red_bps = red;
    u->has_red = red > 0;
    u->max_bps = max;
    return u;
  }
  void Release() { osm_obj_release(this, "test", __FILE__, __LINE__); }

  static const mrl_rctrl_unit_iface_t* Iface() {
    static const mrl_rctrl_unit_iface_t kIface{
        [](void* o) { return static_cast<Unit*>(o)->flags; },
        [](void* o, double l) { static_cast<Unit*>(o)->losses.push_back(l); },
        [](void* o, uint32_t bps) {
          auto* u = static_cast<Unit*>(o);
          u->probes.push_back(bps);
          u->probing_bps = bps;
        },
        [](void* o) {
          auto* u = static_cast<Unit*>(o);
          u->ends++;
          u->probing_bps = 0;
        },
        [](void* o, uint32_t, uint32_t kbps, mrl_rctrl_unit_result_t* out) -> uint32_t {
          auto* u = static_cast<Unit*>(o);
          u->targets_kbps.push_back(kbps);
          out->media_bps = u->takes_target ? kbps * 1000 : u->media_bps;
          if (u->takes_target && out->media_bps > u->max_bps) out->media_bps = u->max_bps;
          out->max_bps = u->max_bps;
          out->has_red = u->has_red;
          out->red_bps = u->red_bps;
          u->answered_bps = out->media_bps;
          return 0;
        },
    };
    return &kIface;
  }
};

cir_inst_t* Engine() {
  static cir_inst_t* engine = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return engine;
}

bool LoadConfigFile(const std::string& text) {
  const std::string path = testing::TempDir() + "mrl_rctrl_" + std::to_string(getpid()) + ".cfg";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  const bool ok = mrl_config_load_shared_file(path.c_str());
  unlink(path.c_str());
  return ok;
}

class RateControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Engine(), nullptr);
    ASSERT_EQ(0, kdispatch_testclock_enable());
    wq_ = osm_workqueue_create(nullptr, "mrc-wq", 1);
    config_ = mrl_config_create("rctrl-test");
    ASSERT_TRUE(wq_ && config_);
    Net(kWifi);
    TakeCtls();
  }

  void TearDown() override {
    if (rc_) {
      OnQueue([&] { mrl_rate_control_stop(rc_); });
      Drain();
      mrl_rate_control_release(rc_);
    }
    osm_workqueue_sync(wq_, [](void*) {}, nullptr);
    for (Unit* u : units_) u->Release();
    osm_workqueue_release(wq_);
    mrl_config_release(config_);
    kdispatch_testclock_disable();
    TakeCtls();
  }

  static void Net(int32_t net) { mrl_config_set_accnet(mrl_config_get_shared(), net); }

  void Apply(const std::string& json) { ASSERT_TRUE(mrl_config_apply_server_config(config_, json.data(), json.size())); }

  void OnQueue(const std::function<void()>& fn) {
    osm_workqueue_sync(
        wq_, [](void* p) { (*static_cast<const std::function<void()>*>(p))(); }, const_cast<std::function<void()>*>(&fn));
  }

  // Everything the agents and the call's queue were given has run.
  void Drain() {
    for (int i = 0; i < 2; ++i) {
      if (rc_) osm_taskqueue_sync(rc_->taskq, [](void*) {}, nullptr);
      osm_workqueue_sync(wq_, [](void*) {}, nullptr);
    }
  }

  void Advance(int64_t ms) {
    kdispatch_testclock_advance(static_cast<uint64_t>(ms) * 1000000u);
    Drain();
  }

  void Make(int32_t call_kind = 1, int32_t version = 3) {
    OnQueue([&] {
      rc_ = mrl_rate_control_create("mrl-rctrl", nullptr, wq_, Engine(), kTxerId, kRxerId, config_, call_kind, version);
      mrl_rate_control_cb_t cb{};
      cb.on_ccfs_status = [](mrl_rate_control_t* rc, const cir_ccfs_status_t* st, void* ctx) {
        static_cast<RateControlTest*>(ctx)->statuses_++;
        mrl_rate_control_update_ccfs_status(rc, st);
      };
      cb.on_qdrain_mode = [](mrl_rate_control_t*, bool on, void* ctx) {
        static_cast<RateControlTest*>(ctx)->drain_modes_.push_back(on);
      };
      mrl_rate_control_set_callbacks(rc_, &cb, this);
    });
    ASSERT_NE(rc_, nullptr);
    ASSERT_TRUE(rc_->txer && rc_->rxer);
  }

  void Start(int32_t tp_kind = MRL_RCTRL_TP_UDP, mrl_rate_control_link_t link = {300, 2000, 0.2, 200}) {
    OnQueue([&] { mrl_rate_control_start(rc_, 200, tp_kind, &link); });
    Drain();
  }

  Unit* Attach(Unit* u, uint32_t srcid = 0) {
    units_.push_back(u);
    mrl_rctrl_unit_desc_t d{"unit", MRL_RCTRL_UNIT_DIR_SEND, srcid, srcid ? 96 : 0, 0, 0};
    OnQueue([&] { mrl_rate_control_attach_unit(rc_, u, &d, Unit::Iface()); });
    return u;
  }

  void Detach(Unit* u) {
    mrl_rctrl_unit_desc_t d{"unit", MRL_RCTRL_UNIT_DIR_SEND, 0, 0, 0, 0};
    OnQueue([&] { mrl_rate_control_detach_unit(rc_, u, &d); });
  }

  // A status of the real transmitter, through its event path to the
  // controller and the owner's callback.
  void Status(uint32_t state, bool changed, uint32_t target, uint32_t est, double loss = 0.0) {
    cir_ccfs_status_t st{state, changed ? 1u : 0u, target, est, 10, loss};
    cir_stat_t* s = cir_stat_create_with_data(nullptr, "ccfs_st", &st, sizeof st);
    ASSERT_NE(s, nullptr);
    cir_agent_fire_event_with_data_param(rc_->txer, CIR_EVENT_AGENT_UPDATED_CCFS_STATUS, s);
    cir_stat_release(s);
    Drain();
  }

  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  mrl_rate_control_t* rc_ = nullptr;
  std::vector<Unit*> units_;
  int statuses_ = 0;
  std::vector<bool> drain_modes_;
};

// ---- the start sequence ------------------------------------------------------------------------

// (agent, code, first argument) of each control; the parameter controls
// 0x10003 of the transmitter are checked apart.
struct Step {
  const char* agent;
  uint32_t code;
  uint32_t arg;
};

std::vector<Step> Steps(const std::vector<Ctl>& ctls) {
  std::vector<Step> out;
  for (const Ctl& c : ctls) {
    if (c.agent == "ccfs.txer" && c.code == 0x10003) continue;
    out.push_back({c.agent == "ccfs.txer" ? "tx" : "rx", c.code, c.slots.empty() ? 0 : c.u(0)});
  }
  return out;
}

std::vector<Ctl> Params(const std::vector<Ctl>& ctls) {
  std::vector<Ctl> out;
  for (const Ctl& c : ctls)
    if (c.agent == "ccfs.txer" && c.code == 0x10003) out.push_back(c);
  return out;
}

bool operator==(const Step& a, const Step& b) {
  return std::string(a.agent) == b.agent && a.code == b.code && a.arg == b.arg;
}

void PrintTo(const Step& s, std::ostream* os) { *os << s.agent << ":0x" << std::hex << s.code << "=" << std::dec << s.arg; }

TEST_F(RateControlTest, StartSequenceOfControls) {
  struct Case {
    const char* name;
    int32_t tp_kind;
    int32_t version;
    const char* config;  // server configuration of the call, or null
    std::vector<Step> want;
    const char* file = nullptr;  // configuration file, or null
  };
  const std::vector<Step> rx = {{"rx", 0x10001, kRxerId}, {"rx", 0x10002, 3}, {"rx", 0x10003, 200}};
  auto with_rx = [&](std::vector<Step> tx, uint32_t version = 3) {
    std::vector<Step> all = rx;
    all[1].arg = version;
    all.insert(all.end(), tx.begin(), tx.end());
    return all;
  };
  const Case kCases[] = {
      {"udp", MRL_RCTRL_TP_UDP, 3, nullptr,
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 3}, {"tx", 0x10004, 1}, {"tx", 0x10009, 5}})},
      {"tcp", MRL_RCTRL_TP_TCP, 3, nullptr,
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 3}, {"tx", 0x10004, 0}, {"tx", 0x10009, 5}})},
      {"op mode set", MRL_RCTRL_TP_TCP, 3, nullptr,
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 3}, {"tx", 0x10004, 1}, {"tx", 0x10009, 5}}),
       "--rct-ccfs-txer-op-mode=1\n"},
      {"rtt period 9", MRL_RCTRL_TP_UDP, 3, R"({"rcrtt":9})",
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 3}, {"tx", 0x10004, 1}, {"tx", 0x10009, 9}})},
      {"rtt period 0", MRL_RCTRL_TP_UDP, 3, R"({"rcrtt":0})",
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 3}, {"tx", 0x10004, 1}})},
      {"version 2", MRL_RCTRL_TP_UDP, 2, nullptr,
       with_rx({{"tx", 0x10001, kTxerId}, {"tx", 0x10002, 2}, {"tx", 0x10004, 1}}, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.config) Apply(c.config);
    if (c.file) {
      ASSERT_TRUE(LoadConfigFile(c.file));
    }
    Make(1, c.version);
    Start(c.tp_kind);
    const std::vector<Ctl> ctls = TakeCtls();
    const std::vector<Step> got = Steps(ctls);
    EXPECT_EQ(got, c.want);
    // Every parameter control of the transmitter comes after its operation
    // mode and RTT period, before nothing else of the transmitter.
    size_t last_other = 0, first_param = ctls.size();
    for (size_t i = 0; i < ctls.size(); ++i) {
      if (ctls[i].agent != "ccfs.txer") continue;
      if (ctls[i].code == 0x10003)
        first_param = std::min(first_param, i);
      else
        last_other = i;
    }
    EXPECT_LT(last_other, first_param);
    EXPECT_EQ(mrl_rate_control_is_rtt_enabled(rc_), c.version >= 3 && (!c.config || std::string(c.config) != R"({"rcrtt":0})"));
    OnQueue([&] { mrl_rate_control_stop(rc_); });
    Drain();
    mrl_rate_control_release(rc_);
    rc_ = nullptr;
    mrl_config_release(config_);
    config_ = mrl_config_create("rctrl-test");
    if (c.file) {
      ASSERT_TRUE(LoadConfigFile(""));
    }
  }
}

// Expected parameter controls: key code, integer or double.
struct Param {
  uint32_t code;
  bool is_float;
  double value;
};

void ExpectParams(const std::vector<Ctl>& got, const std::vector<Param>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    ASSERT_EQ(got[i].slots.size(), 2u);
    EXPECT_EQ(got[i].u(0), want[i].code);
    if (want[i].is_float)
      EXPECT_EQ(got[i].d(1), want[i].value);
    else
      EXPECT_EQ(got[i].u(1), static_cast<uint32_t>(want[i].value));
  }
}

const std::vector<Param> kLink = {
    {0x10003, false, 300000}, {0x10002, false, 2000000}, {0x10005, true, 0.2}, {0x10004, false, 200000}};

std::vector<Param> LinkAnd(std::vector<Param> more) {
  std::vector<Param> all = kLink;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_F(RateControlTest, TransmitterParametersFromTheConfiguration) {
  struct Case {
    const char* name;
    int32_t net;
    int32_t call_kind;
    const char* config;
    std::vector<Param> want;
    const char* log;  // a line the case must log, or null
  };
  const Case kCases[] = {
      {"1:1 call, nothing configured", kWifi, 1, nullptr, kLink,
       "CCFS trig_pr_loss_rt_max value is not set, use by default"},
      {"conference on wifi", kWifi, 2, nullptr, LinkAnd({{0x10025, true, 0.01}}),
       "CCFS trig_pr_loss_rt_max=0.010000 (ccfs_cfg=999.900024, vfec_cfg=0.010000)"},
      {"conference, kind without suffix", kUndefinedNet, 2, nullptr, LinkAnd({{0x10025, true, 0.0}}), nullptr},
      {"float and integer keys", kWifi, 1, R"({"rcttbrwd":250, "rctaqdwd":80})",
       LinkAnd({{0x1000a, false, 80}, {0x10017, true, 0.25}}), nullptr},
      {"a key the controller does not read", kWifi, 1, R"({"rcqiduwd":1234})", kLink, nullptr},
      {"the range key sets the range minimum", kWifi, 1, R"({"rctcqmwd":170})", LinkAnd({{0x1001e, false, 170}}),
       nullptr},
      {"loss maximum with the 1:1 video FEC key", kWifi, 1, R"({"rctplmwd":50, "vxflowd":30})",
       LinkAnd({{0x10025, true, 0.03}}), nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture cap(4);
    Net(c.net);
    if (c.config) Apply(c.config);
    Make(c.call_kind);
    Start();
    ExpectParams(Params(TakeCtls()), c.want);
    if (c.log) {
      EXPECT_TRUE(cap.Has("mRATE_CTRL", c.log)) << c.log;
    }
    OnQueue([&] { mrl_rate_control_stop(rc_); });
    Drain();
    mrl_rate_control_release(rc_);
    rc_ = nullptr;
    mrl_config_release(config_);
    config_ = mrl_config_create("rctrl-test");
  }
  Net(kWifi);
}

// Every per-network RCT_CCFS_* key set in a configuration file for wifi:
// 41 parameter controls in table order, then the loss maximum; the real
// transmitter then holds each value.
TEST_F(RateControlTest, EveryKeyOfAConfigurationFileReachesTheTransmitter) {
  struct Key {
    const char* alias;
    uint32_t code;  // 0: not sent
    bool is_float;
  };
  static const Key kKeys[] = {
      {"rct-ccfs-min-tar-qd-ms", 0x10006, false},        {"rct-ccfs-max-tar-qd-ms", 0x10007, false},
      {"rct-ccfs-min-qincr-detc-ms", 0x10008, false},    {"rct-ccfs-prob-time-ms", 0x10009, false},
      {"rct-ccfs-tar-qd-ms", 0x1000a, false},            {"rct-ccfs-qincr-dur-ms", 0, false},
      {"rct-ccfs-trig-comp-qincr-ms", 0x1000b, false},   {"rct-ccfs-comp-main-ms", 0x1000c, false},
      {"rct-ccfs-trig-st-co-qd-fr-mx", 0x1000d, true},   {"rct-ccfs-br-frac-wnd-ms", 0x1000e, false},
      {"rct-ccfs-qd-wnd-ms", 0x1000f, false},            {"rct-ccfs-init-wait-probe-ms", 0x10010, false},
      {"rct-ccfs-prob-qd-mx", 0x10011, false},           {"rct-ccfs-prob-brfr-mn", 0x10012, true},
      {"rct-ccfs-prob-qmrg-max", 0x10013, false},        {"rct-ccfs-trig-st-pb-qdfr-mn", 0x10014, true},
      {"rct-ccfs-trig-st-pb-brfr-mx", 0x10015, true},    {"rct-ccfs-comp-tar-br-update", 0x10016, true},
      {"rct-ccfs-thro-tar-br-rate", 0x10017, true},      {"rct-ccfs-comp-br-ct-in-rt", 0x10018, true},
      {"rct-ccfs-comp-br-ct-de-rt", 0x10019, true},      {"rct-ccfs-fwd-bwd-room", 0x1001a, true},
      {"rct-ccfs-fwd-bwd-est-ma", 0x1001b, true},        {"rct-ccfs-trig-thro-qdfr-mn", 0x1001c, true},
      {"rct-ccfs-trig-thro-brfr-mx", 0x1001d, true},     {"rct-ccfs-trig-comp-qmrg-mx", 0x1001e, false},
      {"rct-ccfs-trig-comp-qd-mn", 0x1001f, false},      {"rct-ccfs-loss-wmd-time-ms", 0x10020, false},
      {"rct-ccfs-min-trig-th-qincr-ms", 0x10021, false}, {"rct-ccfs-rapd-qincr-detc-qd", 0x10022, true},
      {"rct-ccfs-rapd-qincr-qd-ma-fac", 0x10023, true},  {"rct-ccfs-norm-qincr-qd-ma-fac", 0x10024, true},
      {"rct-ccfs-trig-pr-loss-rt-mx", 0, true},          {"rct-ccfs-est-fwd-bw-acc-fac", 0x10026, true},
      {"rct-ccfs-est-fwd-bw-frac-mn", 0x10027, true},    {"rct-ccfs-crs-traf-tar-qd-ms", 0x10028, false},
      {"rct-ccfs-comp-tar-qd-ms", 0x10029, false},       {"rct-ccfs-dflt-est-bw-in-rt", 0x1002a, true},
      {"rct-ccfs-dflt-est-bw-de-rt", 0x1002b, true},     {"rct-ccfs-dflt-br-ctrl-in-rt", 0x1002c, true},
      {"rct-ccfs-dflt-br-ctrl-de-rt", 0x1002d, true},    {"rct-ccfs-dflt-qd-fr-low", 0x1002e, true},
      {"rct-ccfs-dlft-qd-fr-hi", 0x1002f, true},
  };
  static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 43);
  std::string file;
  std::vector<Param> want = kLink;
  for (size_t i = 0; i < 43; ++i) {
    const int value = 101 + static_cast<int>(i);
    file += std::string("--") + kKeys[i].alias + "-wifi-dt=" + std::to_string(value) + "\n";
    if (kKeys[i].code) want.push_back({kKeys[i].code, kKeys[i].is_float, kKeys[i].is_float ? value / 1000.0 : value});
  }
  ASSERT_EQ(want.size(), 4u + 41u);
  want.push_back({0x10025, true, 133 / 1000.0});  // the loss maximum's own key, no 1:1 video FEC value
  ASSERT_TRUE(LoadConfigFile(file));
  Make(1);
  Start();
  ExpectParams(Params(TakeCtls()), want);

  // The transmitter's record: field n of cir_ccfs_param_t for key code
  // 0x10000 + n up to 0x1000f, + 2 up to 0x10015, + 3 beyond.
  Drain();
  const cir_ccfs_param_t params = reinterpret_cast<cir_agent_ccfs_txer_t*>(rc_->txer)->params;
  const auto* fields = reinterpret_cast<const uint8_t*>(&params);
  for (const Param& p : want) {
    const uint32_t k = p.code - 0x10000;
    const uint32_t field = k <= 0xf ? k : k <= 0x15 ? k + 2 : k + 3;
    SCOPED_TRACE("key code " + std::to_string(p.code) + ", field " + std::to_string(field));
    if (p.is_float) {
      float f;
      memcpy(&f, fields + (field - 1) * 4, 4);
      const float want_f = p.code == 0x10025 ? 0.02f : static_cast<float>(p.value);  // clamped by the transmitter
      EXPECT_EQ(f, want_f);
    } else {
      uint32_t u;
      memcpy(&u, fields + (field - 1) * 4, 4);
      EXPECT_EQ(u, static_cast<uint32_t>(p.value));
    }
  }
  ASSERT_TRUE(LoadConfigFile(""));
}

// ---- sharing, probing, loss --------------------------------------------------------------------

TEST_F(RateControlTest, SharingAmongFixedAndDynamicUnits) {
  LogCapture cap(4);
  Make();
  Start();
  Unit* fixed = Attach(Unit::Fixed(200000, 50000, 1000000));
  Unit* d1 = Attach(Unit::Dynamic(2000000));
  Unit* d2 = Attach(Unit::Dynamic(2000000));
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 1000000, 900000);
  EXPECT_EQ(statuses_, 1);
  EXPECT_EQ(fixed->targets_kbps, std::vector<uint32_t>{1000}) << "a fixed unit is offered the whole link";
  EXPECT_EQ(d1->targets_kbps, std::vector<uint32_t>{375});
  EXPECT_EQ(d2->targets_kbps, std::vector<uint32_t>{375});
  EXPECT_TRUE(cap.HasPart("[SUMMARY] media= 950kbps + red=  50kbps = 1000kbps / max=5000kbps..."));

  // Fixed units above the link target leave nothing.
  fixed->media_bps = 1200000;
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 1000000, 900000);
  EXPECT_EQ(d1->targets_kbps.back(), 0u);
  EXPECT_EQ(d2->targets_kbps.back(), 0u);

  // Within 20,000 bit/s of its maximum a unit is at maximum.
  fixed->media_bps = 180000;
  fixed->red_bps = 0;
  fixed->has_red = false;
  fixed->max_bps = 200000;
  cap.Clear();
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 1000000, 900000);
  EXPECT_TRUE(cap.HasPart("[unit..] media= 180kbps + red=   0kbps =  180kbps / max= 200kbps (MAX)"));
  EXPECT_TRUE(cap.HasPart("[unit..] media= 410kbps + red=   0kbps =  410kbps / max=2000kbps "));
  EXPECT_FALSE(cap.HasPart("max=2000kbps (MAX)"));
}

TEST_F(RateControlTest, ProbingBeginsAndEndsOnlyOnStateChanges) {
  struct Step {
    uint32_t state;
    bool changed;
    uint32_t target, est;
    std::vector<uint32_t> probes;  // begin_probing of each probing unit, cumulative
    int ends;
    const char* log;
  };
  const Step kSteps[] = {
      {MRL_RCTRL_CCFS_DEFAULT, false, 800000, 800000, {}, 0, nullptr},
      // target equal to the estimate, then (mended) below it: nothing to probe with
      {MRL_RCTRL_CCFS_PROBING, true, 800000, 800000, {}, 0, "Not effective probe_bps(0) tar_bps:800000, est_bps:800000"},
      {MRL_RCTRL_CCFS_DEFAULT, true, 800000, 800000, {}, 1, "Probing will end from 2 units"},
      {MRL_RCTRL_CCFS_PROBING, true, 700000, 800000, {}, 1,
       "Not effective probe_bps(-100000) tar_bps:700000, est_bps:800000"},
      {MRL_RCTRL_CCFS_DEFAULT, true, 800000, 800000, {}, 2, "Probing will end from 2 units"},
      {MRL_RCTRL_CCFS_PROBING, true, 1100000, 800000, {150000}, 2,
       "Probing will begin from 2 units, probe_bps(300000) tar_bps:1100000, est_bps:800000"},
      // staying in PROBING neither begins nor ends
      {MRL_RCTRL_CCFS_PROBING, false, 1100000, 800000, {150000}, 2, nullptr},
      {MRL_RCTRL_CCFS_COMPETING, true, 900000, 850000, {150000}, 3, "Probing will end from 2 units"},
      // not changed and not leaving PROBING: nothing
      {MRL_RCTRL_CCFS_DEFAULT, true, 900000, 850000, {150000}, 3, nullptr},
  };
  LogCapture cap(4);
  Make();
  Start();
  Unit* p1 = Attach(Unit::Dynamic(5000000, MRL_RCTRL_UNIT_FLAG_DYNAMIC | MRL_RCTRL_UNIT_FLAG_PROBING));
  Unit* p2 = Attach(Unit::Fixed(100000, 0, 1000000, MRL_RCTRL_UNIT_FLAG_PROBING));
  Unit* plain = Attach(Unit::Dynamic(5000000));
  int i = 0;
  for (const Step& s : kSteps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    cap.Clear();
    Status(s.state, s.changed, s.target, s.est);
    EXPECT_EQ(p1->probes, s.probes);
    EXPECT_EQ(p2->probes, s.probes);
    EXPECT_EQ(p1->ends, s.ends);
    EXPECT_EQ(p2->ends, s.ends);
    EXPECT_TRUE(plain->probes.empty());
    EXPECT_EQ(plain->ends, 0);
    if (s.log) {
      EXPECT_TRUE(cap.Has("mRATE_CTRL", s.log)) << s.log;
    }
  }
  // While probing the units carry the estimate.
  EXPECT_EQ(plain->targets_kbps.at(5), (800u - 100u) / 2u);
}

// ---- the independent model ---------------------------------------------------------------------

// How much each unit had been given before a status.
struct UnitMarks {
  size_t targets;
  size_t probes;
  int ends;
};

std::vector<UnitMarks> Mark(const std::vector<Unit*>& us) {
  std::vector<UnitMarks> m;
  for (const Unit* u : us) m.push_back({u->targets_kbps.size(), u->probes.size(), u->ends});
  return m;
}

// What the units were given since the marks, one "target/probe/ended" per
// unit as the model prints it: "-" for no target or no probe begun.
std::string GivenSince(const std::vector<Unit*>& us, const std::vector<UnitMarks>& m) {
  std::string line;
  for (size_t i = 0; i < us.size(); ++i) {
    if (i) line += " ";
    line += us[i]->targets_kbps.size() > m[i].targets ? std::to_string(us[i]->targets_kbps.back()) : "-";
    line += "/";
    line += us[i]->probes.size() > m[i].probes ? std::to_string(us[i]->probes.back()) : "-";
    line += us[i]->ends > m[i].ends ? "/1" : "/0";
  }
  return line;
}

// The model's document: the units (each takes its target up to its maximum)
// and the statuses in the order the controller got them, each with the
// overhead the controller had measured at it (none given: 0).
std::string ModelDoc(const std::vector<Unit*>& us, const std::vector<cir_ccfs_status_t>& statuses,
                     const std::vector<uint32_t>& overheads) {
  std::string doc = "{\"units\": [";
  for (size_t i = 0; i < us.size(); ++i) {
    doc += std::string(i ? ", " : "") + "{\"dynamic\": " +
           ((us[i]->flags & MRL_RCTRL_UNIT_FLAG_DYNAMIC) ? "true" : "false") + ", \"probing\": " +
           ((us[i]->flags & MRL_RCTRL_UNIT_FLAG_PROBING) ? "true" : "false") +
           ", \"max_bps\": " + std::to_string(us[i]->max_bps) + "}";
  }
  doc += "], \"statuses\": [";
  for (size_t i = 0; i < statuses.size(); ++i) {
    const cir_ccfs_status_t& st = statuses[i];
    doc += std::string(i ? ", " : "") + "{\"state\": " + std::to_string(st.state) +
           ", \"changed\": " + (st.changed ? "true" : "false") + ", \"target\": " + std::to_string(st.target_bps) +
           ", \"est\": " + std::to_string(st.est_bps) +
           ", \"overhead\": " + std::to_string(i < overheads.size() ? overheads[i] : 0) + "}";
  }
  return doc + "]}";
}

// True when some unit of a model line began probing.
bool Began(const std::string& line) {
  size_t at = 0;
  while (at < line.size()) {
    const size_t slash = line.find('/', at);
    if (slash == std::string::npos) return false;
    if (line[slash + 1] != '-') return true;
    const size_t space = line.find(' ', slash);
    if (space == std::string::npos) return false;
    at = space + 1;
  }
  return false;
}

// Replays the statuses through the Python model and expects, at every
// status, what the controller gave the units. The statuses where some unit
// began and ended probing are counted into the two outputs.
void ExpectTheModelAgrees(const std::vector<Unit*>& us, const std::vector<cir_ccfs_status_t>& statuses,
                          const std::vector<std::string>& got, int* begins, int* endings,
                          const std::vector<uint32_t>& overheads = {}) {
  const std::string path = testing::TempDir() + "mrl_rctrl_model_" + std::to_string(getpid()) + ".json";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string doc = ModelDoc(us, statuses, overheads);
  fwrite(doc.data(), 1, doc.size(), f);
  fclose(f);
  FILE* p = popen((std::string(MRL_TEST_PYTHON) + " " + MRL_RCTRL_MODEL + " < " + path).c_str(), "r");
  if (!p) unlink(path.c_str());
  ASSERT_NE(p, nullptr);
  std::vector<std::string> want;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string l(buf);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    want.push_back(l);
  }
  EXPECT_EQ(pclose(p), 0);
  unlink(path.c_str());
  ASSERT_EQ(want.size(), got.size());
  *begins = *endings = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << "status " << i;
    *begins += Began(got[i]);
    *endings += got[i].find("/1") != std::string::npos;
  }
}

// 300 statuses of a seeded walk through the four states, replayed through an
// independent Python model of the sharing and probing rules: every unit gets
// the same target, probe begin and probe end at every status.
TEST_F(RateControlTest, SharingAndProbingMatchAnIndependentModel) {
  Make();
  Start();
  struct Spec {
    uint32_t max_bps, flags;
  };
  const Spec kUnits[] = {
      {100000, 0},  // the data transport: fixed, at most 100 kbps
      {3000000, MRL_RCTRL_UNIT_FLAG_DYNAMIC | MRL_RCTRL_UNIT_FLAG_PROBING},
      {800000, MRL_RCTRL_UNIT_FLAG_DYNAMIC},
      {400000, MRL_RCTRL_UNIT_FLAG_PROBING},  // fixed, probing
  };
  std::vector<Unit*> us;
  for (const Spec& sp : kUnits) us.push_back(Attach(Unit::Dynamic(sp.max_bps, sp.flags)));
  uint64_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((seed >> 33) % n);
  };
  uint32_t state = 0;
  std::vector<cir_ccfs_status_t> statuses;
  std::vector<std::string> got;
  for (int i = 0; i < 300; ++i) {
    const uint32_t prev = state;
    if (next(4) == 0) state = next(4);
    const bool changed = state != prev || next(20) == 0;
    const uint32_t target = 50000 + next(40) * 50000;
    const uint32_t est = 50000 + next(40) * 50000;
    const std::vector<UnitMarks> marks = Mark(us);
    Status(state, changed, target, est);
    got.push_back(GivenSince(us, marks));
    statuses.push_back({state, changed ? 1u : 0u, target, est, 10, 0.0});
  }
  int begins = 0, endings = 0;
  ExpectTheModelAgrees(us, statuses, got, &begins, &endings);
  EXPECT_GT(begins, 0) << "the walk begins probing somewhere";
  EXPECT_GT(endings, 0) << "the walk ends probing somewhere";
}

// ---- two calls over the simulated link ---------------------------------------------------------

constexpr uint32_t kRtpBytes = 1000;

// One call's send side: its rate controller on the call's work queue with two
// send units, a double of the data transport's (fixed: offered the whole
// target, it takes up to 100 kbps) and one dynamic, probing media unit. Each
// unit sends 1000-byte RTP packets at the rate it last answered, plus its
// probe rate while probing; the peer's two sources are registered as receive
// units.
struct CallSide {
  CallSide(uint32_t tx, uint32_t rx, uint32_t data_srcid, uint32_t media_srcid, int32_t link_dir)
      : txer_id(tx), rxer_id(rx), srcids{data_srcid, media_srcid}, dir(link_dir) {}
  uint32_t txer_id;
  uint32_t rxer_id;
  uint32_t srcids[2];  // the data transport's, the media unit's
  int32_t dir;         // the link direction of what it sends
  osm_workqueue_t* wq = nullptr;
  mrl_config_t* config = nullptr;
  mrl_rate_control_t* rc = nullptr;
  std::vector<Unit*> units;  // data transport, media
  uint16_t seq[2] = {};
  int64_t next_send[2] = {};
  std::mutex mu;
  std::vector<std::vector<uint8_t>> scp_out;  // what the agents asked to send
  // The call side's record of every status (on the work queue): the status,
  // its time, what the units were given, and the data transport's rate plus
  // the media unit's; the overhead the controller had measured at it.
  std::vector<cir_ccfs_status_t> statuses;
  std::vector<uint32_t> overheads;
  std::vector<int64_t> at_ns;
  std::vector<std::string> given;
  std::vector<uint32_t> sum_bps;
};

constexpr int32_t kPtOf[2] = {120, 96};

class RateControlLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Engine(), nullptr);
    ASSERT_EQ(0, kdispatch_testclock_enable());
    mrl_config_set_accnet(mrl_config_get_shared(), kWifi);
    fz_ = cir_frame_zone_create(nullptr, "rctrl_link", 5, 0, 8);
    ASSERT_NE(fz_, nullptr);
  }

  void TearDown() override {
    for (CallSide* s : {&a_, &b_}) {
      if (s->rc) OnQueue(s, [&] { mrl_rate_control_stop(s->rc); });
    }
    Drain();
    for (CallSide* s : {&a_, &b_}) {
      mrl_rate_control_release(s->rc);
      s->rc = nullptr;
    }
    for (CallSide* s : {&a_, &b_}) {
      if (s->wq) {
        osm_workqueue_sync(s->wq, [](void*) {}, nullptr);
        osm_workqueue_release(s->wq);
      }
      for (Unit* u : s->units) u->Release();
      mrl_config_release(s->config);
    }
    cir_link_sim_release(link_);
    osm_obj_release(fz_, "test", __FILE__, __LINE__);
    kdispatch_testclock_disable();
    TakeCtls();
  }

  static void OnQueue(CallSide* s, const std::function<void()>& fn) {
    osm_workqueue_sync(
        s->wq, [](void* p) { (*static_cast<const std::function<void()>*>(p))(); },
        const_cast<std::function<void()>*>(&fn));
  }

  // Everything both agents' queues and both calls' queues were given has run.
  void Drain() {
    for (int i = 0; i < 2; ++i) {
      for (CallSide* s : {&a_, &b_}) {
        if (s->rc) osm_taskqueue_sync(s->rc->taskq, [](void*) {}, nullptr);
      }
      for (CallSide* s : {&a_, &b_}) {
        if (s->wq) osm_workqueue_sync(s->wq, [](void*) {}, nullptr);
      }
    }
  }

  static void OnSendScp(mrl_rate_control_t*, cir_stat_t* scp, void* ctx) {
    auto* s = static_cast<CallSide*>(ctx);
    const auto* p = static_cast<const uint8_t*>(scp->data);
    std::lock_guard<std::mutex> g(s->mu);
    s->scp_out.emplace_back(p, p + scp->size);
  }

  static void OnStatus(mrl_rate_control_t* rc, const cir_ccfs_status_t* st, void* ctx) {
    auto* s = static_cast<CallSide*>(ctx);
    const std::vector<UnitMarks> marks = Mark(s->units);
    mrl_rate_control_update_ccfs_status(rc, st);
    s->statuses.push_back(*st);
    s->overheads.push_back(rc->overhead_bps);
    s->at_ns.push_back(osm_time_get_mono_ns());
    s->given.push_back(GivenSince(s->units, marks));
    s->sum_bps.push_back(s->units[0]->answered_bps + s->units[1]->answered_bps);
  }

  // The call's controller, started, with its two send units (sending 100 and
  // 200 kbps until the first status) and the peer's sources.
  void Open(CallSide* s, const CallSide& peer) {
    s->wq = osm_workqueue_create(nullptr, "mrc-wq", 1);
    s->config = mrl_config_create("rctrl-link");
    ASSERT_TRUE(s->wq && s->config);
    OnQueue(s, [&] {
      s->rc = mrl_rate_control_create("mrl-rctrl", nullptr, s->wq, Engine(), s->txer_id, s->rxer_id, s->config, 1, 3);
      mrl_rate_control_cb_t cb{};
      cb.on_send_scp = OnSendScp;
      cb.on_ccfs_status = OnStatus;
      mrl_rate_control_set_callbacks(s->rc, &cb, s);
    });
    ASSERT_NE(s->rc, nullptr);
    s->units = {Unit::Dynamic(100000, 0),
                Unit::Dynamic(2000000, MRL_RCTRL_UNIT_FLAG_DYNAMIC | MRL_RCTRL_UNIT_FLAG_PROBING)};
    s->units[0]->answered_bps = 100000;
    s->units[1]->answered_bps = 700000;
    OnQueue(s, [&] {
      const mrl_rate_control_link_t link{800, 2000, 0.2, 200};
      mrl_rate_control_start(s->rc, 200, MRL_RCTRL_TP_UDP, &link);
      const char* names[2] = {"data", "media"};
      for (int i = 0; i < 2; ++i) {
        const mrl_rctrl_unit_desc_t send{names[i], MRL_RCTRL_UNIT_DIR_SEND, s->srcids[i], kPtOf[i], 0, 0};
        mrl_rate_control_attach_unit(s->rc, s->units[i], &send, Unit::Iface());
        const mrl_rctrl_unit_desc_t recv{names[i], MRL_RCTRL_UNIT_DIR_RECV, peer.srcids[i], kPtOf[i], 0, 0};
        mrl_rate_control_attach_unit(s->rc, nullptr, &recv, nullptr);
      }
    });
  }

  // A received or sent RTP packet as a frame that owns its bytes.
  cir_frame_t* Frame(const uint8_t* pkt, size_t len) {
    cir_frame_t* view = cir_rtp_frame_create(fz_, const_cast<uint8_t*>(pkt), static_cast<uint32_t>(len), 0);
    if (!view) return nullptr;
    cir_frame_t* f = cir_frame_dup(fz_, view);
    cir_frame_release(view, nullptr, "test");
    return f;
  }

  // What each unit of the side has due by now: to its agent and into the link.
  void Send(CallSide* s, int64_t now) {
    uint8_t pkt[kRtpBytes] = {};
    for (int i = 0; i < 2; ++i) {
      const Unit* u = s->units[i];
      const uint64_t bps = std::max<uint64_t>(uint64_t{u->answered_bps} + u->probing_bps, 8000);
      while (s->next_send[i] <= now) {
        pkt[0] = 0x80;
        pkt[1] = static_cast<uint8_t>(kPtOf[i]);
        osm_be_write16(pkt, 2, ++s->seq[i]);
        osm_be_write32(pkt, 4, static_cast<uint32_t>(s->seq[i]) * 3000u);
        osm_be_write32(pkt, 8, s->srcids[i]);
        cir_frame_t* f = Frame(pkt, sizeof pkt);
        ASSERT_NE(f, nullptr);
        mrl_rate_control_put_tx_rtp(s->rc, f);
        cir_frame_release(f, nullptr, "test");
        cir_link_sim_put(link_, s->dir, pkt, sizeof pkt, now);
        s->next_send[i] += static_cast<int64_t>(kRtpBytes * 8ull * 1000000000ull / bps);
      }
    }
    std::vector<std::vector<uint8_t>> scps;
    {
      std::lock_guard<std::mutex> g(s->mu);
      scps.swap(s->scp_out);
    }
    for (const std::vector<uint8_t>& m : scps) cir_link_sim_put(link_, s->dir, m.data(), m.size(), now);
  }

  // A packet out of the link reaches the other call as the call's receive
  // path hands it on: feedback to put_scp, media stamped with its arrival.
  static void Arrive(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t arrival_ns) {
    auto* self = static_cast<RateControlLinkTest*>(user);
    CallSide* to = dir == self->a_.dir ? &self->b_ : &self->a_;
    cir_rtp_pkt_info_t info{};
    ASSERT_TRUE(cir_rtp_parse_pkt(pkt, len, &info));
    if (!info.is_rtp) {
      EXPECT_TRUE(mrl_rate_control_put_scp(to->rc, &info, pkt, static_cast<uint32_t>(len)));
      return;
    }
    cir_frame_t* f = self->Frame(pkt, len);
    ASSERT_NE(f, nullptr);
    cir_frame_get_desc(f)->media_time = arrival_ns;
    mrl_rate_control_put_rx_rtp(to->rc, f);
    cir_frame_release(f, nullptr, "test");
  }

  cir_frame_zone_t* fz_ = nullptr;
  cir_link_sim_t* link_ = nullptr;
  CallSide a_{0x11, 0x22, 0xa1, 0xa2, CIR_LINK_SIM_FWD};
  CallSide b_{0x22, 0x11, 0xb1, 0xb2, CIR_LINK_SIM_BWD};
};

// Two calls' send sides, each with its real agents, starting at 800 kbps and
// sending to each other through a 1 Mbit/s bottleneck with 50 ms base delay
// in each direction that drops to 250 kbit/s after 12 s. Everything runs on
// the test clock in 4 ms steps, each waiting for every queue, so the run does
// not depend on thread timing. The statuses each side got, replayed through
// the model, give what its units were given; and within 5 s of the drop the
// data transport's rate plus the media unit's is at or below 250 kbit/s on
// both sides.
TEST_F(RateControlLinkTest, TwoCallsFollowTheLinkThroughACapacityDrop) {
  constexpr int64_t kStepMs = 4, kDropMs = 12000, kAfterMs = 6000;
  const cir_link_sim_params_t fast{1000000, 40000, 50, 0.0, 2, 0.0, 0.0};
  cir_link_sim_params_t slow = fast;
  slow.rate_bps = 250000;
  link_ = cir_link_sim_create(&fast, &fast, 98);
  ASSERT_NE(link_, nullptr);
  ASSERT_NO_FATAL_FAILURE(Open(&a_, b_));
  ASSERT_NO_FATAL_FAILURE(Open(&b_, a_));
  Drain();
  const int64_t t0 = osm_time_get_mono_ns();
  const int64_t drop_at = t0 + kDropMs * OSM_NS_PER_MS;
  cir_link_sim_change_at(link_, CIR_LINK_SIM_FWD, drop_at, &slow);
  cir_link_sim_change_at(link_, CIR_LINK_SIM_BWD, drop_at, &slow);
  for (CallSide* s : {&a_, &b_}) s->next_send[0] = s->next_send[1] = t0;
  for (int64_t now = t0; now < drop_at + kAfterMs * OSM_NS_PER_MS; now = osm_time_get_mono_ns()) {
    Send(&a_, now);
    Send(&b_, now);
    cir_link_sim_deliver(link_, now, Arrive, this);
    Drain();  // the agents take what arrived at the time it arrived
    kdispatch_testclock_advance(static_cast<uint64_t>(kStepMs * OSM_NS_PER_MS));
    Drain();
    if (HasFatalFailure()) return;
  }
  for (CallSide* s : {&a_, &b_}) {
    SCOPED_TRACE(s == &a_ ? "call A" : "call B");
    // Feedback every 200 ms through the whole run.
    ASSERT_GT(s->statuses.size(), static_cast<size_t>((kDropMs + kAfterMs) / 200 * 9 / 10));
    int begins = 0, endings = 0;
    ExpectTheModelAgrees(s->units, s->statuses, s->given, &begins, &endings, s->overheads);
    EXPECT_GT(begins, 0) << "the controller probes on the fast link";
    EXPECT_GT(endings, 0);
    size_t before = 0;  // the last status before the drop
    while (before + 1 < s->at_ns.size() && s->at_ns[before + 1] < drop_at) ++before;
    EXPECT_GT(s->sum_bps[before], 500000u) << "the units use most of the fast link";
    // The first status at or below the new capacity comes within 5 s of the
    // drop, and the rate stays there to the end of those 5 s.
    size_t followed = s->at_ns.size();
    for (size_t i = before + 1; i < s->at_ns.size() && followed == s->at_ns.size(); ++i)
      if (s->sum_bps[i] <= 250000) followed = i;
    ASSERT_LT(followed, s->at_ns.size()) << "the rate never followed the drop";
    EXPECT_LE(s->at_ns[followed] - drop_at, 5000 * OSM_NS_PER_MS);
    for (size_t i = followed; i < s->at_ns.size() && s->at_ns[i] <= drop_at + 5000 * OSM_NS_PER_MS; ++i)
      EXPECT_LE(s->sum_bps[i], 250000u) << "status " << i;
    if (HasFailure()) {
      for (size_t i = 0; i < s->statuses.size(); ++i) {
        const cir_ccfs_status_t& st = s->statuses[i];
        printf("%lld ms: state %u changed %u target %u est %u qdelay %d -> %s (%u bit/s)\n",
               static_cast<long long>((s->at_ns[i] - t0) / OSM_NS_PER_MS), st.state, st.changed, st.target_bps,
               st.est_bps, st.qdelay_ms, s->given[i].c_str(), s->sum_bps[i]);
      }
    }
  }
}

TEST_F(RateControlTest, AllUnitsAtMaximumSkipProbing) {
  LogCapture cap(4);
  Make();
  Start();
  Unit* u = Attach(Unit::Fixed(190000, 0, 200000, MRL_RCTRL_UNIT_FLAG_PROBING));
  Status(MRL_RCTRL_CCFS_PROBING, true, 1100000, 800000);
  EXPECT_TRUE(cap.Has("mRATE_CTRL", "Skip probing, probe_bps(300000) tar_bps:1100000, est_bps:800000"));
  EXPECT_TRUE(u->probes.empty());
  EXPECT_TRUE(cap.HasPart("/ max= 200kbps(MAX)..."));
}

TEST_F(RateControlTest, LossReachesTheUnitsAfterTheStartDelay) {
  struct Case {
    const char* name;
    int32_t net;
    const char* config;
    int64_t delay_ms;
    bool rated;
  };
  const Case kCases[] = {
      {"default delay", kWifi, nullptr, 10000, true},
      {"delay 3 s", kWifi, R"({"rctsl":3})", 3000, true},
      {"bitrate control off", kUndefinedNet, nullptr, 10000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Net(c.net);
    if (c.config) Apply(c.config);
    Make();
    Start();
    Unit* u = Attach(Unit::Dynamic(2000000));
    Advance(c.delay_ms - 200);
    Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000, 0.05);
    EXPECT_TRUE(u->losses.empty());
    Advance(200);
    Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000, 0.07);
    EXPECT_EQ(u->losses, std::vector<double>{0.07});
    EXPECT_EQ(u->targets_kbps.size(), c.rated ? 2u : 0u);
    OnQueue([&] { mrl_rate_control_stop(rc_); });
    Drain();
    mrl_rate_control_release(rc_);
    rc_ = nullptr;
    mrl_config_release(config_);
    config_ = mrl_config_create("rctrl-test");
  }
  Net(kWifi);
}

TEST_F(RateControlTest, TheLastDynamicUnitStoresTheForwardBandwidth) {
  LogCapture cap(4);
  Make();
  Start();
  Unit* fixed = Attach(Unit::Fixed(100000, 0, 200000));
  (void)fixed;
  EXPECT_TRUE(cap.Has("mRATE_CTRL", "All TX unit (BR ctrl applying) is deactivated. latest_fwd_bw=300kbps"));
  Unit* d1 = Attach(Unit::Dynamic(2000000));
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 640000, 600000);
  TakeCtls();
  cap.Clear();
  Detach(d1);
  EXPECT_TRUE(cap.Has("mRATE_CTRL", "All TX unit (BR ctrl applying) is deactivated. latest_fwd_bw=640kbps"));
  Attach(Unit::Dynamic(2000000));
  Attach(Unit::Dynamic(2000000));
  Drain();
  int restarts = 0;
  for (const Ctl& c : TakeCtls()) {
    if (c.agent != "ccfs.txer" || c.code != 0x10008) continue;
    restarts++;
    EXPECT_EQ(c.u(0), 640u);
  }
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(cap.Has("mRATE_CTRL", "Rate control will be restarted with the stored fwd bw, bw=640kbps"));
}

// ---- queue drain, packets, bit windows ---------------------------------------------------------

TEST_F(RateControlTest, QueueDrainOnTheTestClock) {
  LogCapture cap(4);
  Make();
  Start();
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000);
  ASSERT_NE(rc_->mon_timer, nullptr) << "the first status starts the monitor";
  Advance(3000);
  EXPECT_TRUE(drain_modes_.empty()) << "3000 ms of silence is not more than the trigger";
  Advance(200);
  EXPECT_EQ(drain_modes_, std::vector<bool>{true});
  EXPECT_TRUE(cap.Has("mRATE_CTRL", "Detected no fbm received, dur=3200 ms (over 3000)"));
  EXPECT_EQ(rc_->mon_timer, nullptr);
  Advance(5000);
  EXPECT_EQ(drain_modes_.size(), 1u) << "once per change";
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000);
  EXPECT_EQ(drain_modes_, (std::vector<bool>{true, false}));
  EXPECT_NE(rc_->mon_timer, nullptr);

  // A trigger of 0 (the kind without suffix) starts no monitor.
  OnQueue([&] { mrl_rate_control_stop(rc_); });
  Net(kUndefinedNet);
  Start();
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000);
  EXPECT_EQ(rc_->mon_timer, nullptr);
  Advance(10000);
  EXPECT_EQ(drain_modes_.size(), 2u);
  Net(kWifi);
}

// Feedback naming an agent is the rate control's also before its start and
// after its stop (taken, not read): the peer's rate control may start first,
// and the call must not look for a stream of that number.
TEST_F(RateControlTest, ScpGoesToTheAgentItNames) {
  Make();
  uint8_t pkt[16] = {0x81, 205, 0, 3};
  auto put = [&](uint32_t media_srcid) {
    cir_rtp_pkt_info_t info{};
    info.pt = 205;
    info.hdr.rtcp.packetsender_ssrc = 0x99;
    info.hdr.rtcp.mediasource_ssrc = media_srcid;
    return mrl_rate_control_put_scp(rc_, &info, pkt, sizeof pkt);
  };
  EXPECT_TRUE(put(kTxerId)) << "before start";
  EXPECT_TRUE(put(kRxerId)) << "before start";
  EXPECT_FALSE(put(0x33)) << "before start";
  Start();
  EXPECT_TRUE(put(kTxerId));
  EXPECT_TRUE(put(kRxerId));
  EXPECT_FALSE(put(0x33));
  OnQueue([&] { mrl_rate_control_stop(rc_); });
  EXPECT_TRUE(put(kTxerId)) << "after stop";
  EXPECT_FALSE(mrl_rate_control_put_scp(nullptr, nullptr, pkt, sizeof pkt));
}

// Units that send more than they declare (resends, protection beyond its
// declared share) have the excess taken from the dynamic units' share: a
// fixed unit of 50 kbit/s and a dynamic one that sends 150 kbit/s on top of
// its target, on a link target of 500 kbit/s. Without the correction the
// dynamic unit keeps 450 kbit/s and the call sends 650; with it the share
// settles near 300 and what is sent near the link target. A status comes
// every 200 ms, as the feedback cycle gives them. A real encoder follows its
// target only after a while, so the second case sends at the target of a
// second before: that lag feeds the figure back on itself, and a figure that
// follows too fast swings the share (here between 225 and 381). The
// prompt sender's figure is whole two seconds into the call: the first
// readings are averaged, not eased in from nothing.
TEST_F(RateControlTest, WhatUnitsSendBeyondTheirRatesComesOutOfTheDynamicShare) {
  cir_frame_zone_t* fz = cir_frame_zone_create(nullptr, "rctrl_test", 5, 0, 8);
  ASSERT_NE(fz, nullptr);
  auto send = [&](uint32_t bytes) {
    while (bytes > 0) {
      const uint32_t len = bytes < 1000 ? (bytes < 12 ? 12 : bytes) : 1000;
      std::vector<uint8_t> b(len, 0);
      b[0] = 0x80;
      b[1] = 96;
      cir_frame_t* f = cir_rtp_frame_create(fz, b.data(), len, 0);
      ASSERT_NE(f, nullptr);
      mrl_rate_control_put_tx_rtp(rc_, f);
      cir_frame_release(f, nullptr, "test");
      bytes -= len < bytes ? len : bytes;
    }
  };
  constexpr uint32_t kLink = 500000, kAudio = 50000, kExtra = 150000;
  struct Case {
    const char* name;
    size_t lag_ticks;  // the encoder sends at the target of this many statuses before
    bool whole_in_2s;  // the share is settled two seconds in
  };
  for (const Case& c : {Case{"prompt sender", 0, true}, Case{"sender a second behind its target", 5, false}}) {
    SCOPED_TRACE(c.name);
    Make();
    Start();
    Attach(Unit::Fixed(kAudio, 0, kAudio));
    Unit* video = Attach(Unit::Dynamic(2000000));
    Status(MRL_RCTRL_CCFS_DEFAULT, false, kLink, kLink);
    ASSERT_EQ(video->targets_kbps.back(), 450u) << "nothing sent yet: the plain share";
    uint32_t sent = 0;
    std::vector<uint32_t> settled;
    for (int tick = 0; tick < 100; ++tick) {
      const std::vector<uint32_t>& t = video->targets_kbps;
      const uint32_t kbps = t[t.size() - 1 - std::min(c.lag_ticks, t.size() - 1)];
      send((kAudio + kbps * 1000 + kExtra) / 8 / 5);
      Advance(200);
      OnQueue([&] { sent = rc_->tx_bps; });
      Status(MRL_RCTRL_CCFS_DEFAULT, false, kLink, kLink);
      if (tick >= 50) settled.push_back(video->targets_kbps.back());
      if (tick == 9 && c.whole_in_2s) {
        EXPECT_GE(video->targets_kbps.back(), 295u) << "two seconds in";
        EXPECT_LE(video->targets_kbps.back(), 310u) << "two seconds in";
      }
    }
    const auto [lo, hi] = std::minmax_element(settled.begin(), settled.end());
    EXPECT_GE(*lo, 295u) << "the share swings down";
    EXPECT_LE(*hi, 310u) << "the share swings up";
    EXPECT_LE(sent, kLink * 103 / 100) << "the last second's send rate";
    // Probing keeps the plain share.
    Status(MRL_RCTRL_CCFS_PROBING, true, kLink, kLink);
    EXPECT_EQ(video->targets_kbps.back(), 450u);
    OnQueue([&] { mrl_rate_control_stop(rc_); });
    Drain();
    mrl_rate_control_release(rc_);
    rc_ = nullptr;
  }
  osm_obj_release(fz, "test", __FILE__, __LINE__);
}

TEST_F(RateControlTest, BitRatesAreTheBitsOfTheLastSecond) {
  cir_frame_zone_t* fz = cir_frame_zone_create(nullptr, "rctrl_test", 5, 0, 8);
  ASSERT_NE(fz, nullptr);
  auto frame = [&](uint32_t len) {
    std::vector<uint8_t> b(len, 0);
    b[0] = 0x80;
    b[1] = 96;
    b[11] = 0x42;
    return cir_rtp_frame_create(fz, b.data(), len, 0);
  };
  Make();
  Start();
  Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000);  // starts the monitor
  // Each 200 ms: 5 sent packets of 500 bytes and 2 received of 1000 bytes.
  for (int tick = 0; tick < 10; ++tick) {
    for (int i = 0; i < 5; ++i) {
      cir_frame_t* f = frame(500);
      ASSERT_NE(f, nullptr);
      mrl_rate_control_put_tx_rtp(rc_, f);
      cir_frame_release(f, nullptr, "test");
    }
    for (int i = 0; i < 2; ++i) {
      cir_frame_t* f = frame(1000);
      mrl_rate_control_put_rx_rtp(rc_, f);
      cir_frame_release(f, nullptr, "test");
    }
    Advance(200);
    // Feedback keeps coming, so no drain.
    if (tick % 5 == 4) Status(MRL_RCTRL_CCFS_DEFAULT, false, 500000, 500000);
  }
  uint32_t tx = 0, rx = 0;
  OnQueue([&] {
    tx = rc_->tx_bps;
    rx = rc_->rx_bps;
  });
  EXPECT_EQ(tx, 5u * 5u * 500u * 8u);
  EXPECT_EQ(rx, 5u * 2u * 1000u * 8u);
  // A silent second empties both windows.
  Advance(1200);
  OnQueue([&] {
    tx = rc_->tx_bps;
    rx = rc_->rx_bps;
  });
  EXPECT_EQ(tx, 0u);
  EXPECT_EQ(rx, 0u);
  OnQueue([&] { mrl_rate_control_stop(rc_); });
  Drain();
  osm_obj_release(fz, "test", __FILE__, __LINE__);
}

}  // namespace
