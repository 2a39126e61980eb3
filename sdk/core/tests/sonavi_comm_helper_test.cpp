/*
 * Checks the conversions between the kit's end reasons and the engine's release codes, HTTP
 * results and media release codes. They take plain values, so the tests are tables of inputs and
 * expected numbers and need no comm or call. The log is captured only where a conversion also has
 * to report a reason it cannot send.
 */
#include "sdk/core/sonavi_comm_helper.h"

#include <gtest/gtest.h>

#include "sdk/core/sonavi_event.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "callengine/testing/mrl_call_state_guard.h"

namespace {

TEST(SonaviCommHelper, EndReasonFromReleaseCode) {
  // Some codes depend on who ended the call: 513 gives 1103 locally and 1104 from the remote side.
  // Codes from 200 to 499 without their own entry, such as 300, fall back to 1305, and the others,
  // such as 0 or 600, to 1103 or 1104. The description matters for 502, where its case is ignored.
  const struct {
    uint32_t code;
    const char* desc;
    int32_t local;
    int32_t remote;
  } cases[] = {
      {1, nullptr, 1001, 1001},   {2, nullptr, 1201, 1201},   {3, nullptr, 1002, 1002},
      {4, nullptr, 1202, 1202},   {5, nullptr, 1203, 1203},   {6, nullptr, 1205, 1205},
      {7, nullptr, 1206, 1206},   {8, nullptr, 1207, 1207},   {202, nullptr, 1303, 1303},
      {400, nullptr, 1303, 1303}, {205, nullptr, 1302, 1302}, {207, nullptr, 1302, 1302},
      {231, nullptr, 1302, 1302}, {210, nullptr, 1304, 1304}, {211, nullptr, 1304, 1304},
      {215, nullptr, 1204, 1204}, {218, nullptr, 1301, 1301}, {219, nullptr, 1301, 1301},
      {501, nullptr, 1301, 1301}, {504, nullptr, 1301, 1301}, {230, nullptr, 1307, 1307},
      {512, nullptr, 1307, 1307}, {401, nullptr, 1401, 1401}, {405, nullptr, 1402, 1402},
      {413, nullptr, 1403, 1403}, {513, nullptr, 1103, 1104}, {505, nullptr, 1003, 1003},
      {514, nullptr, 1105, 1106}, {502, "AUDIO-TX-NOSRC", 1101, 1102}, {502, "audio-tx-nosrc", 1101, 1102},
      {502, "other", 1103, 1104}, {502, nullptr, 1103, 1104}, {200, nullptr, 1305, 1305},
      {300, nullptr, 1305, 1305}, {499, nullptr, 1305, 1305}, {500, nullptr, 1103, 1104},
      {600, nullptr, 1103, 1104}, {0, nullptr, 1103, 1104},   {199, nullptr, 1103, 1104},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sonavi_comm_helper_get_end_reason_from_rel_code(c.code, c.desc, false), c.local) << c.code;
    EXPECT_EQ(sonavi_comm_helper_get_end_reason_from_rel_code(c.code, c.desc, true), c.remote) << c.code;
  }
}

TEST(SonaviCommHelper, ReleaseCodeAndDescriptionFromEndReason) {
  sonavi_test_log_start();
  // Code 0 marks a reason that cannot be used to disconnect, and exactly those rows must log a
  // line.
  const struct {
    int32_t reason;
    uint32_t code;
    const char* desc;
  } cases[] = {{1001, 1, nullptr},   {1002, 3, nullptr},   {1003, 505, nullptr},
               {1101, 502, "audio-tx-nosrc"}, {1102, 502, "audio-tx-nosrc"}, {1103, 513, nullptr},
               {1104, 513, nullptr}, {1105, 514, nullptr}, {1106, 514, nullptr},
               {1201, 2, nullptr},   {1203, 0, nullptr},   {1305, 0, nullptr}};
  for (const auto& c : cases) {
    // Cleared per row so that the count below is 0 or 1 for this reason alone.
    sonavi_test_log_clear();
    EXPECT_EQ(sonavi_comm_helper_get_rel_code_from_end_reason(c.reason), c.code) << c.reason;
    EXPECT_EQ(sonavi_test_log_count(std::string(sonavi_end_reason_str(c.reason)) +
                                    " can not be a reason when kit disconnect"),
              c.code == 0 ? 1 : 0);
    const char* desc = sonavi_comm_helper_get_rel_desc_from_end_reason(c.reason);
    // The way back is read as remote, so an odd local reason moves up by one: 1101 becomes 1102,
    // while 1102 stays.
    if (c.desc) {
      EXPECT_STREQ(desc, c.desc);
      // What one side sends maps back on the other.
      EXPECT_EQ(sonavi_comm_helper_get_end_reason_from_rel_code(c.code, desc, true), c.reason + (c.reason % 2));
    } else {
      EXPECT_EQ(desc, nullptr) << c.reason;
    }
  }
}

TEST(SonaviCommHelper, HttpResultsAndVideoDisableReasons) {
  // Columns are result, HTTP status and end reason. The status decides only when the result is 0;
  // an unknown result gives 1506 even with status 200.
  const int32_t http[][3] = {{0, 200, 1001}, {0, 503, 1506}, {1, 0, 1507}, {2, 0, 1508},
                             {3, 0, 1509},   {4, 0, 1510},   {5, 0, 1506}, {-1, 200, 1506}};
  for (const auto& h : http) EXPECT_EQ(sonavi_comm_helper_get_end_reason_from_http_result(h[0], h[1]), h[2]);

  // The two sides number differently: 202 becomes 201 here, and 201 becomes 204. Reasons without a
  // counterpart give 0.
  const int32_t to_mrl[][2] = {{1, 1}, {2, 2}, {201, 204}, {202, 201}, {0, 0}, {3, 0}, {204, 0}};
  for (const auto& m : to_mrl) EXPECT_EQ(sonavi_comm_helper_to_mrl_media_rel_code(m[0]), m[1]) << m[0];
  // The reverse direction, so 201 reads back as 202 and 204 as 201.
  const int32_t from_mrl[][2] = {{1, 1}, {2, 2}, {201, 202}, {204, 201}, {202, 0}, {0, 0}};
  for (const auto& m : from_mrl) EXPECT_EQ(sonavi_comm_helper_get_disable_reason_from_rel_code(m[0]), m[1]) << m[0];
}

}  // namespace
