// The log front end: entry composition and levels, and the logging
// reference routines.
#include "sonavidefine.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <string>
#include <thread>
#include <vector>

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

// A value that logs while its entry is composed, a format left behind by
// one entry, a long entry after short ones, entries of another thread, and
// the argument entries: each entry is composed on its own.
TEST_F(LogFrontEndTest, EntriesAreComposedApart) {
  auto userId = [] {
    SNV_LOG_ENTER("Sonavi::SubGroupPeerInfoImpl::UserId");
    return "alice";
  };
  SNV_LOG_INFO("Sonavi::SubGroupConference::ProcessSubGroupEvent", "peer : " << userId() << " n: " << 3);
  SNV_LOG_INFO("Sonavi::Test::Hex", std::hex << 255 << " " << std::setw(6) << std::setfill('*') << 1);
  SNV_LOG_INFO("Sonavi::Test::Dec", 255 << " " << 1.5 << " " << std::string(300, 'x').size());
  std::thread([] { SNV_LOG_INFO("Sonavi::Test::Thread", "other " << 7); }).join();
  const char* nullText = nullptr;
  const void* pointer = reinterpret_cast<const void*>(0x10);
  SNV_LOG_ARG("Sonavi::Test::Arg", "szName", nullText);
  SNV_LOG_ARG("Sonavi::Test::Arg", "szName", "S1");
  SNV_LOG_ARG("Sonavi::Test::Arg", "bFlag", false);
  SNV_LOG_ARG("Sonavi::Test::Arg", "bFlag", true);
  SNV_LOG_ARG("Sonavi::Test::Arg", "pInfo", pointer);

  std::vector<std::string> texts;
  for (const auto& log : sonavi_fake::Logs()) texts.push_back(log.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[INFO] Sonavi::SubGroupPeerInfoImpl::UserId():  in ",
                       "[INFO] Sonavi::SubGroupConference::ProcessSubGroupEvent(): peer : alice n: 3",
                       "[INFO] Sonavi::Test::Hex(): ff *****1",
                       "[INFO] Sonavi::Test::Dec(): 255 1.5 300",
                       "[INFO] Sonavi::Test::Thread(): other 7",
                       "[INFO] Sonavi::Test::Arg(): szName: 0",
                       "[INFO] Sonavi::Test::Arg(): szName : S1",
                       "[INFO] Sonavi::Test::Arg(): bFlag: 0",
                       "[INFO] Sonavi::Test::Arg(): bFlag : 1",
                       "[INFO] Sonavi::Test::Arg(): pInfo : 0x10",
                   }));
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
