#include "stage_launch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "stage_registry.h"
#include "stage_settings.h"
#include "stage_test_support.h"
#include "w32_file.h"

using stagetest::RecordedArguments;
using stagetest::ScopedEnv;
using w32test::ScopedRegistry;
using w32test::U16;
using w32test::U8;

namespace {

stage::StageConfiguration Config(const char16_t* command_line, const char16_t* previous = nullptr) {
  stage::StageConfiguration c;
  stage::ResetStageConfiguration(&c);
  c.command_line = command_line;
  c.previous_version = previous;
  return c;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w32test::Run("cp '" STAGE_TEST_SETUP "' '" + setup_ + "'");
    w32test::WriteFile(archive_, "7z");
  }
  w32test::TempDir dir_;
  std::string setup_ = dir_ / "setup.exe";
  std::string archive_ = dir_ / "PELTO.PACKED.7Z";
  std::string record_ = dir_ / "record";
  ScopedEnv record_env_{"STAGE_TEST_RECORD", record_.c_str()};
  ScopedEnv exit_env_{"STAGE_TEST_EXIT", nullptr};
};

TEST_F(LaunchTest, CommandLineTextAndWhatTheChildReceives) {
  struct Case {
    const char16_t* own;
    const char16_t* previous;
    std::string tail;                // expected text behind the archive switch
    std::vector<std::string> extra;  // expected arguments behind --install-archive
  };
  const Case cases[] = {
      {u"bootstub", nullptr, "", {}},
      {u"\"C:/dl/install1.exe\" --install --system-level", nullptr, " --install --system-level",
       {"--install", "--system-level"}},
      {u"\"quoted\"x --y", nullptr, " x --y", {"x", "--y"}},  // a space goes between
      {u"\"unterminated --y", nullptr, "", {}},
      {u"stub\t--tab  \"a b\"", nullptr, "\t--tab  \"a b\"", {"--tab", "a b"}},
      {u"stub --zirozu-beta", u"1.2.3.4", " --previous-version=\"1.2.3.4\" --zirozu-beta",
       {"--previous-version=1.2.3.4", "--zirozu-beta"}},
  };
  for (const auto& c : cases) {
    ::unlink(record_.c_str());
    const stage::StageConfiguration config = Config(c.own, c.previous);
    char16_t command[stage::kMaxCommandLine];
    ASSERT_EQ(stage::BuildLaunchCommandLine(config, U16(archive_).c_str(), U16(setup_).c_str(), command).exit_code,
              0u);
    EXPECT_EQ(U8(command), "\"" + setup_ + "\" --install-archive=\"" + archive_ + "\"" + c.tail) << U8(c.own);

    const stage::StepResult r = stage::LaunchSetup(config, U16(archive_).c_str(), U16(setup_).c_str());
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.windows_error, 0u);
    std::vector<std::string> expected{"--install-archive=" + archive_};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(RecordedArguments(record_), expected) << U8(c.own);
  }
}

TEST_F(LaunchTest, ExitCodeOfTheSetupProgramPassesOn) {
  ScopedEnv code("STAGE_TEST_EXIT", "7");
  const stage::StepResult r = stage::LaunchSetup(Config(u"stub"), U16(archive_).c_str(), U16(setup_).c_str());
  EXPECT_EQ(r.exit_code, 7u);
  EXPECT_EQ(r.windows_error, 0u);
}

TEST_F(LaunchTest, TailThatDoesNotFitStartsNothing) {
  const std::u16string own = u"stub " + std::u16string(1000, u'x');
  const stage::StepResult r = stage::LaunchSetup(Config(own.c_str()), U16(archive_).c_str(), U16(setup_).c_str());
  EXPECT_EQ(r.exit_code, 105u);
  EXPECT_EQ(r.windows_error, 0u);
  EXPECT_FALSE(w32test::Exists(record_));
  // Also when only the inserted space would not fit.
  char16_t command[stage::kMaxCommandLine];
  const std::u16string full(1039, u'c');
  std::char_traits<char16_t>::copy(command, full.c_str(), full.size() + 1);
  EXPECT_FALSE(stage::AppendCommandTail(command, u"\"q\"x"));
  EXPECT_EQ(std::u16string(command), full);
  EXPECT_TRUE(stage::AppendCommandTail(command, u"\"q\""));  // nothing to append
}

TEST_F(LaunchTest, StartFailures) {
  struct Case {
    std::string program;
    w32::DWORD exit_code;
    w32::DWORD error;
  };
  w32test::WriteFile(dir_ / "not-executable", "x");
  const Case cases[] = {
      {dir_ / "missing.exe", 122, w32::INVALID_FILE_ATTRIBUTES},
      {dir_ / "nofolder/setup.exe", 123, w32::INVALID_FILE_ATTRIBUTES},
      {dir_ / "not-executable", 124, w32::ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    const stage::StepResult r =
        stage::LaunchSetup(Config(u"stub"), U16(archive_).c_str(), U16(c.program).c_str());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.program;
    EXPECT_EQ(r.windows_error, c.error) << c.program;
  }
  const std::u16string long_path(260, u'p');
  EXPECT_EQ(stage::LaunchSetup(Config(u"stub"), U16(archive_).c_str(), long_path.c_str()).exit_code, 105u);
}

constexpr char16_t kGuid[] = u"{AAAAAAAA-2222-3333-4444-555555555555}";

class ResultRecordTest : public ::testing::Test {
 protected:
  std::string Jq(const std::string& value, bool system_level = false) {
    return ScopedRegistry::Jq(stagetest::ClientStateJq(system_level, U8(kGuid), value) + ".data",
                              system_level ? registry_.machine() : registry_.user());
  }
  void SetAp(const std::u16string& ap) {
    w32::HKEY key = nullptr;
    ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_SET_VALUE, &key), 0);
    stage::WriteStringValue(key, u"ap", ap.c_str());
    stage::CloseKey(&key);
  }
  stage::StageConfiguration Config(bool system_level = false) {
    stage::StageConfiguration c;
    stage::ResetStageConfiguration(&c);
    c.app_guid = kGuid;
    c.system_level = system_level;
    return c;
  }
  ScopedRegistry registry_;
};

TEST_F(ResultRecordTest, FullInstallerTag) {
  stagetest::CreateClientState(false, kGuid);
  stage::TagFullInstaller(Config());
  EXPECT_EQ(Jq("ap"), "-full");  // absent: becomes "-full"
  const std::u16string a122(122, u'a');
  const std::u16string a123(123, u'a');
  struct Case {
    std::u16string before;
    std::u16string after;
  };
  const Case cases[] = {
      {u"x64-stable", u"x64-stable-full"}, {a122, a122 + u"-full"}, {a123, a123},
      {u"stable-FULL", u"stable-FULL"},    {u"-full", u"-full"},     {u"", u"-full"},
  };
  for (const auto& c : cases) {
    SetAp(c.before);
    stage::TagFullInstaller(Config());
    EXPECT_EQ(Jq("ap"), U8(c.after)) << U8(c.before);
  }
  // Another type is left alone.
  w32::HKEY key = nullptr;
  ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_SET_VALUE, &key), 0);
  stage::SetDwordValue(key, u"ap", 5);
  stage::CloseKey(&key);
  stage::TagFullInstaller(Config());
  EXPECT_EQ(Jq("ap"), "5");
}

TEST_F(ResultRecordTest, FailureRecordedOnceAndNothingWithoutKey) {
  stage::WriteFailureResult(Config(), {112, 13});
  stage::TagFullInstaller(Config());
  EXPECT_FALSE(w32test::Exists(registry_.user()));  // no ClientState key: nothing written

  stagetest::CreateClientState(false, kGuid);
  stage::WriteFailureResult(Config(), {0, 0});
  EXPECT_EQ(Jq("InstallerResult"), "null");
  stage::WriteFailureResult(Config(), {112, 13});
  stage::WriteFailureResult(Config(), {115, 0});
  EXPECT_EQ(Jq("InstallerResult"), "1");
  EXPECT_EQ(Jq("InstallerError"), "112");
  EXPECT_EQ(Jq("InstallerExtraCode1"), "13");

  // A recorded 0 does not count as a result.
  w32::HKEY key = nullptr;
  ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_SET_VALUE, &key), 0);
  stage::SetDwordValue(key, u"InstallerResult", 0);
  stage::CloseKey(&key);
  stage::WriteFailureResult(Config(), {122, w32::INVALID_FILE_ATTRIBUTES});
  EXPECT_EQ(Jq("InstallerError"), "122");
  EXPECT_EQ(Jq("InstallerExtraCode1"), "4294967295");
}

TEST_F(ResultRecordTest, SuccessRecordCountsDeleteRetries) {
  stagetest::CreateClientState(true, kGuid);
  struct Case {
    int counter;
    const char* code;
  };
  const Case cases[] = {{0, "196608"}, {1, "196608"}, {2, "196609"}, {3, "196610"}, {0x10002, "196609"}};
  for (const auto& c : cases) {
    stage::WriteSuccessResult(Config(true), c.counter);
    EXPECT_EQ(Jq("InstallerExtraCode1", true), c.code) << c.counter;
  }
  EXPECT_FALSE(w32test::Exists(registry_.user()));
}

class RetryingDeleteTest : public ::testing::Test {
 protected:
  void TearDown() override { stage::SetRetrySleepForTesting(nullptr); }
  w32test::TempDir dir_;
};

TEST_F(RetryingDeleteTest, DeletesItemsThemselves) {
  w32test::WriteFile(dir_ / "file", "x");
  w32test::WriteFile(dir_ / "readonly", "x");
  ::chmod((dir_ / "readonly").c_str(), 0400);
  ::mkdir((dir_ / "empty").c_str(), 0700);
  ::mkdir((dir_ / "target").c_str(), 0700);
  w32test::WriteFile(dir_ / "target/keep", "x");
  ::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str());
  ::symlink((dir_ / "target").c_str(), (dir_ / "link2").c_str());
  const std::string items[] = {dir_ / "file", dir_ / "readonly", dir_ / "empty", dir_ / "link",
                               dir_ / "link2/", dir_ / "missing", dir_ / "nofolder/missing"};
  for (const auto& item : items) {
    int attempts = 0;
    EXPECT_TRUE(stage::RetryingDelete(U16(item).c_str(), &attempts)) << item;
    EXPECT_EQ(attempts, 1) << item;
    EXPECT_FALSE(w32test::Exists(item)) << item;
  }
  EXPECT_TRUE(w32test::Exists(dir_ / "target/keep"));  // links removed, never followed
}

TEST_F(RetryingDeleteTest, CountsRetriesForAFolderThatEmpties) {
  ::mkdir((dir_ / "work").c_str(), 0700);
  w32test::WriteFile(dir_ / "work/busy", "x");
  int pauses = 0;
  stage::SetRetrySleepForTesting([&](w32::DWORD ms) {
    EXPECT_EQ(ms, 100u);
    if (++pauses == 2) ::unlink((dir_ / "work/busy").c_str());
  });
  int attempts = 0;
  EXPECT_TRUE(stage::RetryingDelete(U16(dir_ / "work/").c_str(), &attempts));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(pauses, 2);

  int counter = 1;
  ::mkdir((dir_ / "w2").c_str(), 0700);
  w32test::WriteFile(dir_ / "w2/busy", "x");
  pauses = 0;
  stage::SetRetrySleepForTesting([&](w32::DWORD) {
    if (++pauses == 4) ::unlink((dir_ / "w2/busy").c_str());
  });
  stage::CleanUpWorkFiles(u"", U16(dir_ / "gone").c_str(), U16(dir_ / "w2/").c_str(), &counter);
  EXPECT_EQ(counter, 5);
}

TEST_F(RetryingDeleteTest, GivesUpAfterOneHundredAttempts) {
  ::mkdir((dir_ / "full").c_str(), 0700);
  w32test::WriteFile(dir_ / "full/stays", "x");
  int pauses = 0;
  stage::SetRetrySleepForTesting([&](w32::DWORD) { ++pauses; });
  int attempts = 0;
  EXPECT_FALSE(stage::RetryingDelete(U16(dir_ / "full").c_str(), &attempts));
  EXPECT_EQ(attempts, 100);
  EXPECT_EQ(pauses, 99);
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_DIR_NOT_EMPTY);
}

}  // namespace
