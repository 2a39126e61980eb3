#include "stage_config.h"

#include <gtest/gtest.h>

#include "stage_settings.h"
#include "stage_test_support.h"
#include "w32_cmdline.h"

using stagetest::ScopedEnv;
using w32test::ScopedRegistry;

namespace {

std::u16string Guid(const stage::StageConfiguration& c) { return c.app_guid; }

TEST(StageSwitches, TableOfCommandLines) {
  ScopedEnv env("DaveroUpdateIsMachine", nullptr);
  struct Case {
    const char16_t* command_line;
    bool invalid;
    bool system_level;
    const char16_t* guid;
  };
  const Case cases[] = {
      {u"bootstub", false, false, stage::kAppGuid},
      {u"bootstub --cleanup", true, false, stage::kAppGuid},
      {u"bootstub --install --CleanUp --verbose-logging", true, false, stage::kAppGuid},
      {u"\"my stub\" x --ZIROZU-FRAME", true, false, stage::kAppGuid},
      {u"--cleanup --install", false, false, stage::kAppGuid},  // the program name is no switch
      {u"bootstub --cleanupx \"--cleanup \"", false, false, stage::kAppGuid},
      {u"bootstub \"--cleanup\"", true, false, stage::kAppGuid},  // quotes are removed by the split
      {u"bootstub --system-level", false, true, stage::kAppGuid},
      {u"bootstub --System-Level --zirozu-beta", false, true, stage::kAppGuidBeta},
      {u"bootstub --zirozu-beta --zirozu-dev", false, false, stage::kAppGuidDev},
      {u"bootstub --zirozu-dev --zirozu-beta", false, false, stage::kAppGuidBeta},
      {u"bootstub --zirozu-sxs", false, false, stage::kAppGuidSxs},
  };
  for (const auto& c : cases) {
    stage::StageConfiguration config;
    stage::ResetStageConfiguration(&config);
    ASSERT_TRUE(stage::ParseStageSwitches(&config, c.command_line));
    EXPECT_EQ(config.invalid_switch, c.invalid) << w32test::U8(c.command_line);
    EXPECT_EQ(config.system_level, c.system_level) << w32test::U8(c.command_line);
    EXPECT_EQ(Guid(config), std::u16string(c.guid)) << w32test::U8(c.command_line);
    EXPECT_EQ(config.command_line, c.command_line);
    EXPECT_EQ(config.argument_count, static_cast<int>(config.arguments.size()));
  }
}

TEST(StageSwitches, MachineVariableCountsOnlyAsTheOneCharacterOne) {
  struct Case {
    const char* value;
    bool system_level;
  };
  const Case cases[] = {{"1", true}, {"11", false}, {"true", false}, {"", false}, {"0", false}, {nullptr, false}};
  for (const auto& c : cases) {
    ScopedEnv env("DaveroUpdateIsMachine", c.value);
    stage::StageConfiguration config;
    stage::ResetStageConfiguration(&config);
    ASSERT_TRUE(stage::ParseStageSwitches(&config, u"bootstub --install"));
    EXPECT_EQ(config.system_level, c.system_level) << (c.value ? c.value : "(unset)");
  }
}

TEST(StageSwitches, UnsplittableCommandLineFails) {
  stage::StageConfiguration config;
  stage::ResetStageConfiguration(&config);
  w32::SetLastError(0);
  EXPECT_FALSE(stage::ParseStageSwitches(&config, nullptr));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_INVALID_PARAMETER);
}

class StageConfigurationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    w32::FreeModule(module_);
    w32::SetCommandLineW(saved_command_line_);
  }
  void SetPreference(w32::DWORD type, std::vector<uint8_t> bytes) {
    w32::HKEY key = nullptr;
    ASSERT_EQ(w32::RegCreateKeyExW(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", w32::KEY_ALL_ACCESS, &key,
                                   nullptr),
              0);
    w32::RegSetValueExW(key, u"PeltoInstallerCleanup", type, bytes.data(), static_cast<w32::DWORD>(bytes.size()));
    w32::RegCloseKey(key);
  }
  bool LoadWithPrevious(const std::string& resource) {
    w32::FreeModule(module_);
    std::vector<w32::PackEntry> entries;
    if (!resource.empty()) {
      entries.push_back(stagetest::Resource(w32::RT_RCDATA, static_cast<uint16_t>(1), resource));
    }
    entries.push_back(stagetest::Resource(u"B7", u"PELTO.PACKED.7Z", "a"));
    module_ = stagetest::MakeStageModule(dir_ / ("stub" + std::to_string(++count_)), entries);
    return module_ != nullptr && stage::LoadStageConfiguration(&config_, module_);
  }
  ScopedRegistry registry_;
  w32test::TempDir dir_;
  w32::HMODULE module_ = nullptr;
  stage::StageConfiguration config_;
  std::u16string saved_command_line_ = w32::GetCommandLineW();
  int count_ = 0;
};

TEST_F(StageConfigurationTest, CleanupPreference) {
  w32::SetCommandLineW(u"bootstub --install");
  struct Case {
    const char* what;
    w32::DWORD type;
    std::vector<uint8_t> bytes;
    bool clean_up;
  };
  const Case cases[] = {
      {"\"0\"", w32::REG_SZ, {'0', 0, 0, 0}, false},
      {"\"0\" without terminator", w32::REG_SZ, {'0', 0}, false},
      {"\"00\"", w32::REG_SZ, {'0', 0, '0', 0, 0, 0}, true},
      {"\"\"", w32::REG_SZ, {0, 0}, true},
      {"\"1\"", w32::REG_SZ, {'1', 0, 0, 0}, true},
      {"REG_DWORD 0", w32::REG_DWORD, {0, 0, 0, 0}, true},
  };
  ASSERT_TRUE(LoadWithPrevious(""));
  EXPECT_TRUE(config_.clean_up) << "no value";
  for (const auto& c : cases) {
    SetPreference(c.type, c.bytes);
    ASSERT_TRUE(LoadWithPrevious(""));
    EXPECT_EQ(config_.clean_up, c.clean_up) << c.what;
  }
}

TEST_F(StageConfigurationTest, PreviousVersionOnlyWhenTerminatedEvenText) {
  w32::SetCommandLineW(u"bootstub");
  const std::string good("1\0.\0" "2\0\0\0", 8);
  ASSERT_TRUE(LoadWithPrevious(good));
  ASSERT_NE(config_.previous_version, nullptr);
  EXPECT_EQ(std::u16string(config_.previous_version), u"1.2");
  const std::string bad[] = {std::string("1\0.\0" "2\0\0", 7), std::string("1\0.\0" "2\0", 6), std::string()};
  for (const auto& b : bad) {
    ASSERT_TRUE(LoadWithPrevious(b));
    EXPECT_EQ(config_.previous_version, nullptr) << b.size();
  }
  // Loading again resets what an earlier load set.
  ASSERT_TRUE(LoadWithPrevious(good));
  stage::ResetStageConfiguration(&config_);
  EXPECT_EQ(config_.previous_version, nullptr);
  EXPECT_TRUE(config_.arguments.empty());
  EXPECT_EQ(Guid(config_), std::u16string(stage::kAppGuid));
}

}  // namespace
