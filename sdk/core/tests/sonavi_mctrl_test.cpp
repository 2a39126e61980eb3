#include "sdk/core/sonavi_mctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callengine/manager/mrl_man.h"
#include "callengine/testing/mrl_call_state_guard.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"

namespace {

// A stand-in of a communication record: only the readiness test reads it.
struct FakeComm {
  bool ready = false;
};

struct Report {
  std::string who;  // "<user>:<success>"
  bool on_cbq;
};

std::vector<Report> g_reports;
std::vector<std::string> g_runs;  // "<name>:<first argument>"

void on_result(void* user, int32_t success) {
  g_reports.push_back({std::string(static_cast<const char*>(user)) + ":" + std::to_string(success),
                       osm_workqueue_get_current() == mrl_man_get_cbq()});
}

bool is_ready(sonavi_comm_t* comm) { return reinterpret_cast<FakeComm*>(comm)->ready; }

// Reads its first argument and reports success.
void run_ok(sonavi_mctrl_t* m) {
  const int64_t value = osm_ova_next_as<int64_t>(sonavi_mctrl_get_args(m));
  g_runs.push_back(std::string(sonavi_mctrl_get_name(m)) + ":" + std::to_string(value));
  sonavi_mctrl_fire_result(m, 1);
}

void nothing(void*) {}

class SonaviMctrl : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    owner_ = osm_ostr_create(nullptr);
    map_ = osm_hashmap_create("pended_atctrl", 4);
    ASSERT_TRUE(owner_ && map_);
    g_reports.clear();
    g_runs.clear();
  }

  void TearDown() override {
    drain();
    osm_hashmap_release(map_);
    EXPECT_EQ(osm_obj_get_refcnt(owner_), 1);  // every request is gone
    osm_ostr_release(owner_);
    sonavi_deinit();
  }

  // Runs everything posted so far, and what that posted in turn.
  static void drain() {
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
  }

  // Creates, posts and drops the local references, as the SDK entries do.
  bool post(const char* name, int64_t arg, const char* user, bool with_share = false) {
    osm_ova_t* args = osm_ova_create(sonavi_env_get_ova_pool(), 1, name);
    osm_ova_put(args, arg);
    osm_ova_next(args);  // a read before the request runs: it must rewind
    sonavi_mctrl_t* m = sonavi_mctrl_create(name, owner_, reinterpret_cast<sonavi_comm_t*>(&comm_), args, run_ok,
                                            is_ready, const_cast<char*>(user), user ? on_result : nullptr, 1,
                                            const_cast<char*>("share"), with_share ? on_result : nullptr);
    osm_ova_release(args);
    if (!m) return false;
    const bool ok = sonavi_mctrl_run(m, map_);
    sonavi_mctrl_release(m);
    return ok;
  }

  void proc_pended(uint8_t fail) {
    struct Ctx {
      osm_hashmap_t* map;
      uint8_t fail;
    } ctx{map_, fail};
    osm_workqueue_sync(
        mrl_man_get_cbq(),
        [](void* a) {
          auto* c = static_cast<Ctx*>(a);
          sonavi_mctrl_proc_pended(c->map, c->fail);
        },
        &ctx);
    drain();
  }

  osm_ostr_t* owner_ = nullptr;
  osm_hashmap_t* map_ = nullptr;
  FakeComm comm_;
};

TEST_F(SonaviMctrl, ReadyRequestRunsAtOnceWithItsArgumentsFromTheStart) {
  comm_.ready = true;
  ASSERT_TRUE(post("mute-audio-send", 42, "first", true));
  drain();
  EXPECT_EQ(g_runs, std::vector<std::string>{"mute-audio-send:42"});
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].who, "first:1");
  EXPECT_EQ(g_reports[1].who, "share:1");
  for (const auto& r : g_reports) EXPECT_TRUE(r.on_cbq);
  EXPECT_EQ(map_->count, 0u);
}

TEST_F(SonaviMctrl, NewerRequestOfANameReplacesTheWaitingOne) {
  ASSERT_TRUE(post("mute-audio-send", 1, "older", true));
  ASSERT_TRUE(post("mute-audio-send", 2, "newer"));
  drain();
  EXPECT_TRUE(g_runs.empty());
  ASSERT_EQ(g_reports.size(), 2u);  // the older one failed, to both pairs
  EXPECT_EQ(g_reports[0].who, "older:0");
  EXPECT_EQ(g_reports[1].who, "share:0");
  EXPECT_EQ(sonavi_test_log_count("mctrl[mute-audio-send] already exists. clearing.."), 1);
  EXPECT_EQ(map_->count, 1u);

  comm_.ready = true;
  proc_pended(0);
  EXPECT_EQ(g_runs, std::vector<std::string>{"mute-audio-send:2"});
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_EQ(g_reports[2].who, "newer:1");
  for (const auto& r : g_reports) EXPECT_TRUE(r.on_cbq);
  EXPECT_EQ(map_->count, 0u);
  proc_pended(0);  // nothing left: nothing runs again
  EXPECT_EQ(g_runs.size(), 1u);
}

TEST_F(SonaviMctrl, FailingThePendedMapReportsEachOnceAndEmptiesIt) {
  ASSERT_TRUE(post("mute-audio-send", 1, "a"));
  ASSERT_TRUE(post("pause-video-send", 2, "b"));
  ASSERT_TRUE(post("set-send-ns", 3, nullptr));  // no pair: silent
  drain();
  EXPECT_EQ(map_->count, 3u);
  proc_pended(1);
  EXPECT_TRUE(g_runs.empty());
  std::vector<std::string> who;
  for (const auto& r : g_reports) {
    who.push_back(r.who);
    EXPECT_TRUE(r.on_cbq);
  }
  std::sort(who.begin(), who.end());
  EXPECT_EQ(who, (std::vector<std::string>{"a:0", "b:0"}));
  EXPECT_EQ(map_->count, 0u);
}

TEST_F(SonaviMctrl, RequestWithoutResultPairsRunsAndReportsNothing) {
  comm_.ready = true;
  ASSERT_TRUE(post("set-send-ns", 7, nullptr));
  drain();
  EXPECT_EQ(g_runs, std::vector<std::string>{"set-send-ns:7"});
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SonaviMctrl, RefusedRequests) {
  const std::string name31(31, 'n');
  const std::string name32(32, 'n');
  osm_ova_t* args = osm_ova_create(nullptr, 1, "args");
  auto create = [&](const char* name, void* owner, osm_ova_t* a) {
    return sonavi_mctrl_create(name, owner, reinterpret_cast<sonavi_comm_t*>(&comm_), a, run_ok, is_ready,
                               nullptr, on_result, 0, nullptr, nullptr);
  };
  sonavi_mctrl_t* ok = create(name31.c_str(), owner_, args);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(sonavi_mctrl_get_name(ok), name31);
  EXPECT_EQ(create(name32.c_str(), owner_, args), nullptr);
  EXPECT_EQ(sonavi_test_log_count("name too long"), 1);
  EXPECT_EQ(create("x", nullptr, args), nullptr);
  EXPECT_EQ(sonavi_test_log_count("cannot create mctrl[x] owner retain failed"), 1);
  EXPECT_EQ(create("y", owner_, nullptr), nullptr);
  EXPECT_EQ(sonavi_test_log_count("cannot create mctrl[y] args retain failed"), 1);
  EXPECT_EQ(osm_obj_get_refcnt(owner_), 2);  // only the accepted request holds it
  EXPECT_FALSE(sonavi_mctrl_run(ok, nullptr));
  EXPECT_EQ(sonavi_test_log_count("cannot retain hashmap. cannot run mctrl[" + name31 + "]"), 1);
  sonavi_mctrl_release(ok);
  osm_ova_release(args);
  drain();
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace
