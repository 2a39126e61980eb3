// The log front end: entry composition and levels, and the logging
// reference routines.
#include "sonavidefine.h"

#include <gtest/gtest.h>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

class Counted {
 public:
  uint32_t AddRef() { return ++count; }
  uint32_t Release() { return --count; }
  uint32_t count = 1;
};

class LogFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override { sonavi_fake::Reset(); }
};

TEST_F(LogFrontEndTest, EntriesCarryWordOriginLevelAndValues) {
  const char* nullText = nullptr;
  SNV_LOG_INFO("Sonavi::LogStorage::Flush", "n: " << 42 << " flag: " << true << " text: " << LogText(nullText)
                                                   << "|" << -7);
  SNV_LOG_WARN("Sonavi::SonaviCallImpl::Hold", "reason");
  SNV_LOG_ERROR("Sonavi::SonaviCallImpl::EndCall", "Core instance is null");
  SNV_LOG_ENTER("Sonavi::LogStorage::Flush");

  const auto logs = sonavi_fake::Logs();
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].level, 4);
  EXPECT_EQ(logs[0].text, "[INFO] Sonavi::LogStorage::Flush(): n: 42 flag: 1 text: |-7");
  EXPECT_EQ(logs[0].func, "Sonavi::LogStorage::Flush");
  EXPECT_NE(logs[0].file.find("sonavidefine_test.cpp"), std::string::npos);
  EXPECT_GT(logs[0].line, 0);
  EXPECT_EQ(logs[1].level, 3);
  EXPECT_EQ(logs[1].text, "[WARN] Sonavi::SonaviCallImpl::Hold(): reason");
  EXPECT_EQ(logs[2].level, 2);
  EXPECT_EQ(logs[2].text, "[ERROR] Sonavi::SonaviCallImpl::EndCall(): Core instance is null");
  EXPECT_EQ(logs[3].text, "[INFO] Sonavi::LogStorage::Flush():  in ");
}

TEST_F(LogFrontEndTest, SafeAddRefAndReleaseLogTheCount) {
  Counted object;
  Counted* pObject = &object;
  SAFE_ADDREF(pObject, "pObject");
  SAFE_RELEASE(pObject, "pObject");
  EXPECT_EQ(pObject, nullptr);
  EXPECT_EQ(object.count, 1u);

  const auto logs = sonavi_fake::Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].level, 4);
  EXPECT_EQ(logs[0].text, "[INFO] Sonavi::SAFE_ADDREF(): AddRef : pObject refCount: 2");
  EXPECT_EQ(logs[0].func, "Sonavi::SAFE_ADDREF");
  EXPECT_NE(logs[0].file.find("sonavidefine.h"), std::string::npos);
  EXPECT_EQ(logs[1].text, "[INFO] Sonavi::SAFE_RELEASE(): Release : pObject refCount: 1");
}

TEST_F(LogFrontEndTest, SafeRoutinesOnNullDoNothing) {
  Counted* pNothing = nullptr;
  SAFE_ADDREF(pNothing, "pNothing");
  SAFE_RELEASE(pNothing, "pNothing");
  EXPECT_EQ(pNothing, nullptr);
  EXPECT_TRUE(sonavi_fake::Logs().empty());
}

TEST(EventMessages, EightNamesInTableOrder) {
  static const char* const kExpected[8] = {
      "SNVK_EVENT_AUDIO_DEVICE",           "SNVK_EVENT_AUDIO_DEVICE_VOLUME_CHANGE",
      "SNVK_EVENT_RESULT_HANDLER",         "SNVK_EVENT_DATA_SESSION_EXCEPTION",
      "SNVK_EVENT_CALL",                   "SNVK_EVENT_CONF",
      "SNVK_EVENT_SUBGROUP_SUBSCRIBE_RESULT", "SNVK_EVENT_PRESENTATION_REQUEST_RESULT",
  };
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(kEventMessageNames[i], kExpected[i]);
}

}  // namespace
}  // namespace Sonavi
