#include "signalling/proto/sonavi_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(SonaviUtil, ReleaseCodeNames) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0, "UNDEFINED"},          {1, "NORMAL"},
      {8, "MULTI_DEV_OTHER_DEV_REJECT"}, {9, "UNKNOWN QUARN ERROR"},
      {100, "MANDATORY_INFO_MISSING"}, {115, "REQ_TIMEOUT"},
      {121, "INVALID_TGT_SVC_ID"}, {122, "UNKNOWN QUARN ERROR"},
      {200, "INTERNAL_ERROR"},     {218, "SESS_KEEPALIVE_TIMEOUT"},
      {235, "MAX_MULTI_DEV_EXCEEDED"}, {236, "UNKNOWN QUARN ERROR"},
      {300, "RELEASE_BY_GC"},      {400, "ROOM_AUTH_ERROR"},
      {402, "UNKNOWN QUARN ERROR"}, {405, "ALONE_KICK_OUT"},
      {412, "CASTER_NOT_EXIST"},   {414, "UNKNOWN QUARN ERROR"},
      {415, "ROOM_DESTROY"},       {451, "ROOM_CHAN_ATTRS_ERROR"},
      {500, "NO_MEDIA_PACKETS"},   {508, "HLD_NEGO_FAIL"},
      {517, "CHAN_UNSUBS_FAIL_NOT_IN_CHAN"}, {518, "UNKNOWN QUARN ERROR"},
      {1000, "UNKNOWN_ERROR"},     {0xffffffffu, "UNKNOWN QUARN ERROR"},
  };
  for (const auto& c : cases) EXPECT_STREQ(quarn_rel_code_to_str(c.code), c.name) << c.code;
  EXPECT_EQ(QUARN_REL_CODE_REQ_TIMEOUT, 115u);

  // Every code from 0 to 1000 names one of the 97 codes or the unknown text.
  std::set<std::string> names;
  for (uint32_t c = 0; c <= 1000; ++c) names.insert(quarn_rel_code_to_str(c));
  EXPECT_EQ(names.size(), 97u + 1u);
}

TEST(SonaviUtil, CapaAndUserTypeToWire) {
  for (uint32_t v = 0; v < 6; ++v) {
    uint32_t want = v >= 1 && v <= 3 ? v : 0;
    EXPECT_EQ(static_cast<uint32_t>(sonavi_ue_capa_to_pb(v)), want) << v;
    EXPECT_EQ(static_cast<uint32_t>(sonavi_user_type_to_pb(v)), want) << v;
  }
  EXPECT_EQ(sonavi_ue_capa_to_pb(3), QUARN_UE_CAPA__UE_CAPA_COMP_NOTIFY_ZLIB);
  EXPECT_EQ(sonavi_user_type_to_pb(3), QUARN_USER_TYPE__SVC_PARTICIPANT);
  EXPECT_EQ(sonavi_user_type_to_pb(0xffffffffu), QUARN_USER_TYPE__USER_TYPE_UNDEFINED);
}

TEST(SonaviUtil, BoundedCopies) {
  struct Case {
    size_t size;
    const char* src;  // null: null source
    size_t src_len;
    bool null_result;
    const char* expect;  // content of the destination afterwards
  };
  // Destinations start as "########" so an untouched one shows.
  const Case lcpy[] = {
      {8, "abc", 3, false, "abc"},         {4, "abc", 3, false, "abc"},
      {3, "abc", 3, false, "ab"},          {1, "abc", 3, false, ""},
      {8, "abcdef", 2, false, "ab"},       {8, nullptr, 5, false, ""},
      {0, "abc", 3, true, "########"},
  };
  for (const auto& c : lcpy) {
    char dst[9] = "########";
    char* r = sonavi_strlcpy(dst, c.size, c.src, c.src_len);
    EXPECT_EQ(r == nullptr, c.null_result) << c.size << " " << (c.src ? c.src : "(null)");
    EXPECT_STREQ(dst, c.expect) << c.size;
  }
  EXPECT_EQ(sonavi_strlcpy(nullptr, 8, "abc", 3), nullptr);

  // A source not terminated after its length: a heap block of exactly 4
  // bytes, so any read past it is an AddressSanitizer report.
  char* raw = new char[4]{'w', 'x', 'y', 'z'};
  char dst[16];
  EXPECT_STREQ(sonavi_strlcpy(dst, sizeof(dst), raw, 4), "wxyz");
  EXPECT_STREQ(sonavi_strlcpy(dst, 3, raw, 4), "wx");
  delete[] raw;

  char d0[1] = "";
  const Case checked[] = {
      {4, "abc", 0, false, "abc"},   {3, "abc", 0, true, "########"},
      {9, "", 0, false, ""},          {8, nullptr, 0, false, "########"},
  };
  for (const auto& c : checked) {
    char d[9] = "########";
    char* r = sonavi_strcpy_checked(d, c.size, c.src);
    EXPECT_EQ(r == nullptr, c.null_result) << c.size;
    if (!c.null_result) {
      EXPECT_EQ(r, d);
    }
    EXPECT_STREQ(d, c.expect) << c.size;
  }
  EXPECT_EQ(sonavi_strcpy_checked(nullptr, 8, "a"), nullptr);
  EXPECT_EQ(sonavi_strcpy_checked(d0, 0, "a"), nullptr);
}
