// The recording stand-in of the core behaves as the core's contracts say:
// accepted requests complete exactly once on another thread, refused ones
// never; counters follow retain and release.
#include "sonavi_core_fake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Completion {
  std::atomic<int> calls{0};
  std::atomic<int> success{-1};
  std::thread::id thread;
};

void OnResult(void* ctx, int32_t success) {
  auto* c = static_cast<Completion*>(ctx);
  c->thread = std::this_thread::get_id();
  c->success = success;
  ++c->calls;
}

class CoreFakeTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }
};

TEST_F(CoreFakeTest, AcceptedRequestsCompleteOnTheWorker) {
  sonavi_call_t* call = sonavi_call_create();
  ASSERT_NE(call, nullptr);
  Completion local;
  Completion share;
  sonavi_fake::SetOutcome("sonavi_mute_audio_send.share", false);
  ASSERT_TRUE(sonavi_mute_audio_send(call, true, true, &local, OnResult, &share, OnResult));
  sonavi_fake::WaitIdle();
  EXPECT_EQ(local.calls, 1);
  EXPECT_EQ(local.success, 1);
  EXPECT_EQ(local.thread, sonavi_fake::WorkerThreadId());
  EXPECT_NE(local.thread, std::this_thread::get_id());
  EXPECT_EQ(share.calls, 1);
  EXPECT_EQ(share.success, 0);
  EXPECT_TRUE(sonavi_is_audio_send_muted(call));

  Completion noShare;
  ASSERT_TRUE(sonavi_mute_audio_send(call, false, false, &local, OnResult, &noShare, OnResult));
  sonavi_fake::WaitIdle();
  EXPECT_EQ(noShare.calls, 0);
  sonavi_call_release(call);
}

TEST_F(CoreFakeTest, RefusedRequestsNeverComplete) {
  sonavi_conference_t* conference = sonavi_conference_create();
  sonavi_fake::SetAccept("sonavi_set_send_ns", false);
  Completion c;
  EXPECT_FALSE(sonavi_set_send_ns(conference, true, &c, OnResult));
  EXPECT_FALSE(sonavi_set_send_ns(nullptr, true, &c, OnResult));
  sonavi_fake::WaitIdle();
  EXPECT_EQ(c.calls, 0);
  sonavi_conference_release(conference);
}

TEST_F(CoreFakeTest, CountersFollowRetainAndRelease) {
  sonavi_call_t* call = sonavi_call_create();
  EXPECT_TRUE(sonavi_call_retain(call));
  sonavi_call_release(call);
  auto counters = sonavi_fake::Counters(call);
  EXPECT_EQ(counters.retains, 1);
  EXPECT_EQ(counters.releases, 1);
  EXPECT_EQ(counters.references, 1);
  EXPECT_TRUE(counters.alive);
  sonavi_call_release(call);
  counters = sonavi_fake::Counters(call);
  EXPECT_FALSE(counters.alive);
  EXPECT_FALSE(sonavi_call_retain(call));  // already released
  EXPECT_FALSE(sonavi_call_retain(nullptr));

  sonavi_fake::SetFail("sonavi_conference_create", true);
  EXPECT_EQ(sonavi_conference_create(), nullptr);
}

// Data sessions: callbacks come from the worker, and the finaliser gets
// every context of an accepted request once, after its last callback.
struct DataSessionLog {
  std::vector<std::string> events;  // in arrival order
};
DataSessionLog g_log;
void OnFinalize(void* ctx) { g_log.events.push_back("finalize " + std::string(static_cast<const char*>(ctx))); }
void OnException(void* ctx, int32_t code, bool flag) {
  g_log.events.push_back("exception " + std::string(static_cast<const char*>(ctx)) + " " + std::to_string(code) +
                         (flag ? " 1" : " 0"));
}
void OnReceive(void* ctx, const void* data, uint32_t size, uint64_t, uint64_t, const char* user, const char*) {
  g_log.events.push_back("frame " + std::string(static_cast<const char*>(ctx)) + " " +
                         std::string(static_cast<const char*>(data), size) + " " + user);
}

TEST_F(CoreFakeTest, DataSessionsEndWithTheirContextsFinalised) {
  g_log = {};
  sonavi_call_t* call = sonavi_call_create();
  ASSERT_TRUE(sonavi_data_sess_set_ctx_finalizer(call, OnFinalize));
  EXPECT_FALSE(sonavi_data_sess_set_ctx_finalizer(nullptr, OnFinalize));
  char exc[] = "e", recv[] = "r", failedExc[] = "fe";
  Completion made, failed, refused;
  EXPECT_FALSE(sonavi_make_send_data_sess(call, 99, 0, exc, OnException, &refused, OnResult));
  EXPECT_FALSE(sonavi_make_recv_data_sess(call, 1001, exc, OnException, recv, OnReceive, &refused, OnResult));
  ASSERT_TRUE(sonavi_make_recv_data_sess(call, 100, exc, OnException, recv, OnReceive, &made, OnResult));
  // The same id and direction again: not made, its context comes back.
  ASSERT_TRUE(sonavi_make_recv_data_sess(call, 100, failedExc, OnException, nullptr, OnReceive, &failed, OnResult));
  EXPECT_FALSE(sonavi_data_sess_send(call, 100, "x", 1, 0));  // no sending session
  sonavi_fake::FireReceive(call, 100, "hi", 1, 2, "peer", "svc");
  sonavi_fake::FireException(call, 100, 1, true);
  sonavi_fake::WaitIdle();
  sonavi_call_release(call);  // the last reference: the sessions end
  sonavi_fake::FireReceive(call, 100, "late", 1, 2, "peer", "svc");
  sonavi_fake::WaitIdle();
  EXPECT_EQ(refused.calls, 0);
  EXPECT_EQ(made.success, 1);
  EXPECT_EQ(failed.success, 0);
  const std::vector<std::string> expected = {"finalize fe", "frame r hi peer", "exception e 1 1", "finalize e",
                                             "finalize r"};
  EXPECT_EQ(g_log.events, expected);
  EXPECT_EQ(sonavi_fake::FinalizedContexts().size(), 3u);
}

TEST_F(CoreFakeTest, RecordsStartUpAndLogs) {
  sonavi_init_param_t param{};
  param.base_path = "/base";
  param.os_name = "WIN";
  param.app_version = "1.2.3-abcdef01";
  param.log_flags = sonavi_make_log_flags(4, true, true, false, false);
  ASSERT_TRUE(sonavi_init(&param));
  EXPECT_FALSE(sonavi_init(&param));  // once per process
  const auto init = sonavi_fake::LastInit();
  EXPECT_EQ(init.base_path, "/base");
  EXPECT_EQ(init.log_flags, 0x34);
  EXPECT_STREQ(sonavi_env_get_os_name(), "WIN");
  EXPECT_STREQ(sonavi_env_get_app_version(), "1.2.3-abcdef01");

  sonavi_log(4, "f.cpp", "Sonavi::X::Y", 7, "[INFO] Sonavi::X::Y(): hi");
  ASSERT_EQ(sonavi_fake::Logs().size(), 1u);
  EXPECT_EQ(sonavi_fake::Logs()[0].line, 7);
  EXPECT_STREQ(sonavi_update_server_url("https://a.test"), "https://a.test");
  EXPECT_STREQ(sonavi_update_server_url(nullptr), "https://a.test");
  sonavi_update_network_type(6);
  EXPECT_EQ(sonavi_fake::LastNetworkType(), 6);
}

}  // namespace
