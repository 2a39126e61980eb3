#include "signalling/qrn_user_agent.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"

TEST(QrnUserAgent, OnlyOsNameSet) {
  qrn_user_agent_t* ua = qrn_user_agent_create("Windows", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(ua, nullptr);
  EXPECT_STREQ(ua->obj.label, "qrn-user-agent");
  uint8_t buf[64];
  size_t n = qrn_user_agent_pack(ua, buf, sizeof buf);
  // One field: tag 0x0a, length 7, "Windows".
  ASSERT_EQ(n, 9u);
  EXPECT_EQ(buf[0], 0x0a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 2), 7), "Windows");
  char text[512];
  qrn_user_agent_print(ua, text, sizeof text);
  EXPECT_STREQ(text,
               "OS-Name:[Windows],OS-Version:[(null)],Device-Name:[(null)],MCC.MNC:[(null)],App-Version:[(null)],"
               "Engine-Version:[(null)],App-Release-Info:[(null)],Manufacturer:[(null)]");
  qrn_user_agent_release(ua);
}

TEST(QrnUserAgent, GettersAndRoundTrip) {
  qrn_user_agent_t* ua =
      qrn_user_agent_create("os", "10.0", "pc", "450-05", "kit-3", "eng-2", "rel-1", "acme");
  ASSERT_NE(ua, nullptr);
  uint8_t buf[128];
  size_t n = qrn_user_agent_pack(ua, buf, sizeof buf);
  QuarnUserAgent* pb = quarn_user_agent__unpack(&qrn_pb_allocator, n, buf);
  ASSERT_NE(pb, nullptr);
  qrn_user_agent_t* back = qrn_user_agent_create_from_protobuf(pb);
  quarn_user_agent__free_unpacked(pb, &qrn_pb_allocator);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(qrn_user_agent_get_os_name(back), "os");
  EXPECT_STREQ(qrn_user_agent_get_os_ver(back), "10.0");
  EXPECT_STREQ(qrn_user_agent_get_dev_name(back), "pc");
  EXPECT_STREQ(qrn_user_agent_get_mcc_mnc(back), "450-05");
  EXPECT_STREQ(qrn_user_agent_get_kit_ver(back), "kit-3");   // the app_ver field
  EXPECT_STREQ(qrn_user_agent_get_engine_ver(back), "eng-2");
  EXPECT_STREQ(qrn_user_agent_get_app_ver(back), "rel-1");   // the app_release_info field
  EXPECT_STREQ(qrn_user_agent_get_manufacturer(back), "acme");
  char text[512];
  qrn_user_agent_print(back, text, sizeof text);
  EXPECT_STREQ(text,
               "OS-Name:[os],OS-Version:[10.0],Device-Name:[pc],MCC.MNC:[450-05],App-Version:[kit-3],"
               "Engine-Version:[eng-2],App-Release-Info:[rel-1],Manufacturer:[acme]");
  EXPECT_TRUE(qrn_user_agent_retain(back));
  qrn_user_agent_release(back);
  qrn_user_agent_release(back);

  LogCapture cap;
  EXPECT_EQ(qrn_user_agent_pack(ua, buf, n - 1), 0u);
  EXPECT_TRUE(cap.HasPart("cannot be packed. buffer is too small (required=" + std::to_string(n) +
                          ",buff=" + std::to_string(n - 1) + ")"));
  qrn_user_agent_release(ua);
}

TEST(QrnUserAgent, NullArguments) {
  LogCapture cap;
  struct Case {
    const char* (*fn)(qrn_user_agent_t*);
    const char* func;
    const char* msg;
  };
  const Case cases[] = {
      {qrn_user_agent_get_os_name, "qrn_user_agent_get_os_name", "cannot get os-name, ua is null"},
      {qrn_user_agent_get_os_ver, "qrn_user_agent_get_os_ver", "cannot get os-ver, ua is null"},
      {qrn_user_agent_get_dev_name, "qrn_user_agent_get_dev_name", "cannot get dev-name, ua is null"},
      {qrn_user_agent_get_mcc_mnc, "qrn_user_agent_get_mcc_mnc", "cannot get mcc-mnc, ua is null"},
      {qrn_user_agent_get_kit_ver, "qrn_user_agent_get_kit_ver", "cannot get app-info, ua is null"},
      {qrn_user_agent_get_engine_ver, "qrn_user_agent_get_engine_ver", "cannot get engine-ver, ua is null"},
      {qrn_user_agent_get_app_ver, "qrn_user_agent_get_app_ver", "cannot get app-release-info, ua is null"},
      {qrn_user_agent_get_manufacturer, "qrn_user_agent_get_manufacturer", "cannot get manufacturer, ua is null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(nullptr), nullptr);
    EXPECT_TRUE(HasAssert(cap, c.func, c.msg)) << c.msg;
  }
  EXPECT_EQ(qrn_user_agent_create_from_protobuf(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_user_agent_create_from_protobuf",
                        "cannot create user-agent from protobuf, protobuf is null"));
  char text[8];
  qrn_user_agent_print(nullptr, text, sizeof text);
  EXPECT_TRUE(cap.HasPart("cannot print user-agent, ua=(nil),buffer="));
  EXPECT_EQ(qrn_user_agent_pack(nullptr, nullptr, 0), 0u);
  EXPECT_TRUE(cap.HasPart("cannot pack user-agent, ua=(nil),buffer=(nil),buffer_sz=0"));
}
