#include "stage_registry.h"

#include <gtest/gtest.h>

#include "stage_test_support.h"

using w32::LONG;
using w32test::ScopedRegistry;

namespace {

constexpr char16_t kGuid[] = u"{11111111-2222-3333-4444-555555555555}";

class StageRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stagetest::CreateClientState(false, kGuid);
    ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_QUERY_VALUE | w32::KEY_SET_VALUE, &key_), 0);
  }
  void TearDown() override { stage::CloseKey(&key_); }
  void Set(const char16_t* name, w32::DWORD type, std::vector<uint8_t> bytes) {
    ASSERT_EQ(w32::RegSetValueExW(key_, name, type, bytes.data(), static_cast<w32::DWORD>(bytes.size())), 0);
  }
  ScopedRegistry registry_;
  w32::HKEY key_ = nullptr;
};

TEST_F(StageRegistryTest, ReadStringValueRules) {
  Set(u"terminated", w32::REG_SZ, {'a', 0, 'b', 0, 0, 0});
  Set(u"unterminated", w32::REG_SZ, {'a', 0, 'b', 0});
  Set(u"one-byte", w32::REG_SZ, {'a'});
  Set(u"empty", w32::REG_SZ, {});
  Set(u"dword", w32::REG_DWORD, {1, 0, 0, 0});
  Set(u"expand", w32::REG_EXPAND_SZ, {'a', 0, 0, 0});
  struct Case {
    const char16_t* name;
    w32::DWORD capacity;
    LONG rc;
    std::u16string text;
  };
  const Case cases[] = {
      {u"terminated", 3, 0, u"ab"},
      {u"unterminated", 3, 0, u"ab"},   // terminated in the buffer: there is room
      {u"unterminated", 2, 234, u""},   // no room for the terminator
      {u"terminated", 2, 234, u""},     // the data itself does not fit
      {u"one-byte", 4, 0, u""},         // shorter than two bytes: the empty text
      {u"empty", 4, 0, u""},
      {u"dword", 4, 50, u""},
      {u"expand", 4, 50, u""},
      {u"missing", 4, 2, u""},
  };
  for (const auto& c : cases) {
    char16_t buffer[8] = {u'?', u'?', 0};
    const LONG rc = stage::ReadStringValue(key_, c.name, buffer, c.capacity);
    EXPECT_EQ(rc, c.rc) << w32test::U8(c.name) << " capacity " << c.capacity;
    if (rc == 0) {
      EXPECT_EQ(std::u16string(buffer), c.text) << w32test::U8(c.name);
    }
  }
}

TEST_F(StageRegistryTest, ReadDwordValueRules) {
  Set(u"ok", w32::REG_DWORD, {0x02, 0x00, 0x03, 0x00});
  Set(u"short", w32::REG_DWORD, {1, 2});
  Set(u"long", w32::REG_DWORD, {1, 2, 3, 4, 5});
  Set(u"text", w32::REG_SZ, {'1', 0, 0, 0});
  struct Case {
    const char16_t* name;
    LONG rc;
  };
  const Case cases[] = {{u"ok", 0}, {u"short", 232}, {u"long", 232}, {u"text", 50}, {u"missing", 2}};
  for (const auto& c : cases) {
    w32::DWORD value = 0;
    EXPECT_EQ(stage::ReadDwordValue(key_, c.name, &value), c.rc) << w32test::U8(c.name);
    if (c.rc == 0) {
      EXPECT_EQ(value, 0x30002u);
    }
  }
}

TEST_F(StageRegistryTest, WritesLandAsTypedValues) {
  stage::WriteStringValue(key_, u"ap", u"x-full");
  EXPECT_EQ(stage::SetDwordValue(key_, u"InstallerResult", 1), 0);
  const std::string guid = w32test::U8(kGuid);
  EXPECT_EQ(ScopedRegistry::Jq(stagetest::ClientStateJq(false, guid, "ap") + ".data", registry_.user()), "x-full");
  EXPECT_EQ(ScopedRegistry::Jq(stagetest::ClientStateJq(false, guid, "InstallerResult") + ".data",
                               registry_.user()),
            "1");
}

TEST(ClientStateKey, MissingKeyGivesNotFoundAndCreatesNothing) {
  ScopedRegistry registry;
  w32::HKEY key = nullptr;
  EXPECT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_QUERY_VALUE, &key), 2);
  EXPECT_EQ(stage::OpenClientStateKey(true, kGuid, w32::KEY_QUERY_VALUE, &key), 2);
  EXPECT_EQ(key, nullptr);
  EXPECT_FALSE(w32test::Exists(registry.user()));
  EXPECT_FALSE(w32test::Exists(registry.machine()));

  const std::u16string long_guid(260, u'G');
  EXPECT_EQ(stage::OpenClientStateKey(false, long_guid.c_str(), w32::KEY_QUERY_VALUE, &key), 111);
}

TEST(ClientStateKey, SystemLevelOpensMachineThirtyTwoBitView) {
  ScopedRegistry registry;
  stagetest::CreateClientState(true, kGuid);
  EXPECT_EQ(ScopedRegistry::Jq(
                "has(\"Software\\\\WOW6432Node\\\\Kestov\\\\PeltoUpdate\\\\ClientState\\\\" + w32test::U8(kGuid) + "\")",
                registry.machine()),
            "true");
  w32::HKEY key = nullptr;
  EXPECT_EQ(stage::OpenClientStateKey(true, kGuid, w32::KEY_QUERY_VALUE, &key), 0);
  // A key held in the handle is closed before the next open.
  EXPECT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_QUERY_VALUE, &key), 2);
  EXPECT_EQ(key, nullptr);
}

TEST(ReadUserStringValue, OnlyFittingStringsCount) {
  ScopedRegistry registry;
  w32::HKEY key = nullptr;
  ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", w32::KEY_ALL_ACCESS, &key,
                                 nullptr),
            0);
  const uint8_t zero[] = {'0', 0, 0, 0};
  const uint8_t double_zero[] = {'0', 0, '0', 0, 0, 0};
  w32::RegSetValueExW(key, u"one", w32::REG_SZ, zero, sizeof zero);
  w32::RegSetValueExW(key, u"two", w32::REG_SZ, double_zero, sizeof double_zero);
  w32::RegCloseKey(key);
  char16_t buffer[2];
  EXPECT_TRUE(stage::ReadUserStringValue(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", u"one", buffer, 2));
  EXPECT_EQ(buffer[0], u'0');
  EXPECT_FALSE(stage::ReadUserStringValue(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", u"two", buffer, 2));
  EXPECT_FALSE(stage::ReadUserStringValue(w32::HKEY_CURRENT_USER, u"Software\\Missing", u"one", buffer, 2));
}

}  // namespace
