#include "sdk/core/sonavi_event.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

class SonaviEvent : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
  }
};

TEST_F(SonaviEvent, Names) {
  const struct {
    int32_t type;
    const char* name;
  } types[] = {{0, "CALL_WAITANSWER"},          {5, "CALL_VIDEO_ENABLED_BY_PEER"},
               {16, "DISCONNECTED"},            {29, "PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS"},
               {32, "DATA_SESS_INCOMING"},      {33, "unknown-event-type"},
               {-1, "unknown-event-type"}};
  for (const auto& c : types) EXPECT_STREQ(sonavi_event_type_str(c.type), c.name) << c.type;

  const struct {
    int32_t reason;
    const char* name;
  } reasons[] = {{1000, "BEGIN"},         {1001, "NORMAL"},
                 {1100, "undef-disconnect-reason"}, {1106, "USER_ERROR_BY_REMOTE"},
                 {1207, "MULTIDEV_DECLINE"}, {1306, "BAD_NETWORK_IN_CONFERENCE"},
                 {1403, "WRONG_ROOM_ATTR"}, {1511, "SERVICE_INCOMPATIBLE_SONAVI_VER"},
                 {1602, "NO_PERMISSION"}, {1603, "undef-disconnect-reason"}, {0, "undef-disconnect-reason"}};
  for (const auto& c : reasons) EXPECT_STREQ(sonavi_end_reason_str(c.reason), c.name) << c.reason;
  EXPECT_STREQ(quarn_rel_code_to_str(299), "UNKNOWN QUARN ERROR");
}

TEST_F(SonaviEvent, Converters) {
  const struct {
    int32_t in;
    int32_t out;
    bool logged;
  } hw[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 0, true}, {-1, 0, true}};
  for (const auto& c : hw) {
    sonavi_test_log_clear();
    EXPECT_EQ(sonavi_audio_hw_type_from_mrl_type(c.in), c.out) << c.in;
    EXPECT_EQ(sonavi_hw_type_to_mrl_type(c.in), c.out) << c.in;
    EXPECT_EQ(sonavi_test_log_count("not convertible audio HW type (" + std::to_string(c.in) + ")"),
              c.logged ? 2 : 0);
  }

  const struct {
    int32_t reason;
    uint32_t code;
    bool logged;
  } to_code[] = {{0, 51, false}, {39, 90, false}, {40, 1, true}, {-1, 1, true}, {-50, 1, true}};
  for (const auto& c : to_code) {
    sonavi_test_log_clear();
    EXPECT_EQ(sonavi_screen_sharing_stop_reason_to_mrl_code(c.reason), c.code) << c.reason;
    EXPECT_EQ(sonavi_test_log_count("cannot convert screen sharing stop reason. out of range (" +
                                    std::to_string(c.reason) + ")"),
              c.logged ? 1 : 0);
  }
  const struct {
    uint32_t code;
    int32_t reason;
  } from_code[] = {{50, -1}, {51, 0}, {90, 39}, {91, -1}, {1, -1}};
  for (const auto& c : from_code) EXPECT_EQ(sonavi_screen_sharing_stop_reason_from_mrl_code(c.code), c.reason);
  EXPECT_EQ(sonavi_test_log_count("received mrl_stream_rel_code : NORMAL (1)"), 1);

  const int32_t flags[][2] = {{7, 3}, {5, 1}, {6, 2}, {4, 0}, {3, 3}};
  for (const auto& f : flags) EXPECT_EQ(sonavi_media_type_from_flags(f[0]), f[1]) << f[0];
  const int32_t check[][2] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {-1, 0}};
  for (const auto& c : check) EXPECT_EQ(sonavi_media_type_check(c[0]), c[1]) << c[0];
  const int32_t route[][2] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-1, 2}};
  for (const auto& r : route) EXPECT_EQ(sonavi_audio_route_to_mrl(r[0]), r[1]) << r[0];
  const int32_t ns[][2] = {{0, 0}, {1, 2}, {2, 0}, {-1, 0}};
  for (const auto& n : ns) EXPECT_EQ(sonavi_ns_type_to_mrl(n[0]), n[1]) << n[0];
}

struct Report {
  int calls = 0;
  int32_t success = -1;
};

void on_result(void* user, int32_t success) {
  auto* r = static_cast<Report*>(user);
  ++r->calls;
  r->success = success;
}

TEST_F(SonaviEvent, ResultContextsKeepTheirOwnerAndReportOnce) {
  osm_ostr_t* owner = osm_ostr_create(nullptr);
  ASSERT_NE(owner, nullptr);
  const struct {
    int32_t engine_result;
    int32_t success;
  } cases[] = {{0, 1}, {1, 0}, {-3, 0}};
  for (const auto& c : cases) {
    Report r;
    sonavi_result_ctx_t* ctx = sonavi_result_ctx_create_with_desc("set shared contents", owner, on_result, &r);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(osm_obj_get_refcnt(owner), 2);
    EXPECT_STREQ(sonavi_result_ctx_get_desc(ctx), "set shared contents");
    sonavi_result_ctx_complete(ctx, c.engine_result);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(osm_obj_get_refcnt(owner), 1);
  }
  // Without owner or handler: nothing to call, nothing leaks.
  sonavi_result_ctx_t* bare = sonavi_result_ctx_create(nullptr, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(sonavi_result_ctx_get_desc(bare), nullptr);
  sonavi_result_ctx_complete(bare, 0);

  osm_ostr_release(owner);
}

}  // namespace
