#include "stage_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sys/stat.h>

#include "stage_launch.h"
#include "stage_registry.h"
#include "stage_settings.h"
#include "stage_test_support.h"
#include "w32_file.h"
#include "w32_random.h"

using stagetest::RecordedArguments;
using stagetest::Resource;
using stagetest::ResourceFile;
using stagetest::ScopedEnv;
using w32test::ScopedRegistry;
using w32test::U16;
using w32test::U8;

namespace {

TEST(StagingFolder, NameModeAndRoom) {
  w32test::TempDir dir;
  const std::u16string module_folder = U16(dir.path() + "/");
  char16_t work[stage::kMaxPath];
  stage::StepResult result;
  ASSERT_TRUE(stage::MakeStagingFolder(module_folder.c_str(), work, &result));
  EXPECT_EQ(result.exit_code, 0u);
  const std::string path = U8(work);
  EXPECT_TRUE(std::regex_match(path, std::regex(std::regex_replace(dir.path(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                                   "\\$&") +
                                                "/CR_[0-9A-F]{5}\\.tmp/")))
      << path;
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A module folder of 247 characters leaves fewer than 11 behind "CR_".
  const std::u16string folder247 = u"/" + std::u16string(245, u'd') + u"/";
  ASSERT_EQ(folder247.size(), 247u);
  EXPECT_FALSE(stage::MakeStagingFolder(folder247.c_str(), work, &result));
  EXPECT_EQ(result.exit_code, 108u);
  EXPECT_EQ(result.windows_error, 0u);
  // 246 leaves room: the attempts then fail on the missing folder instead.
  const std::u16string folder246 = folder247.substr(1);
  EXPECT_FALSE(stage::MakeStagingFolder(folder246.c_str(), work, &result));
  EXPECT_EQ(result.exit_code, 109u);
}

TEST(StagingFolder, TenTakenNamesGiveUp) {
  w32test::TempDir dir;
  int calls = 0;
  w32::SetRandomSourceForTesting([&](void* buffer, size_t size) {
    ++calls;
    std::memset(buffer, 0xAB, size);
    return true;
  });
  const std::u16string module_folder = U16(dir.path() + "/");
  char16_t work[stage::kMaxPath];
  stage::StepResult result;
  ASSERT_TRUE(stage::MakeStagingFolder(module_folder.c_str(), work, &result));
  EXPECT_EQ(U8(work), dir.path() + "/CR_ABABA.tmp/");
  calls = 0;
  EXPECT_FALSE(stage::MakeStagingFolder(module_folder.c_str(), work, &result));
  EXPECT_EQ(result.exit_code, 109u);
  EXPECT_EQ(calls, 10);
  w32::SetRandomSourceForTesting(nullptr);
}

constexpr char16_t kGuid[] = u"{BBBBBBBB-2222-3333-4444-555555555555}";

class PayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cabinet_ = stagetest::MakeSetupCabinet(dir_.path());
    ::mkdir(work_.c_str(), 0700);
    stage::ResetStageConfiguration(&config_);
    config_.app_guid = kGuid;
    config_.command_line = u"bootstub --install";
  }
  void TearDown() override { w32::FreeModule(module_); }
  stage::StepResult Unpack(const std::vector<w32::PackEntry>& entries) {
    w32::FreeModule(module_);
    module_ = stagetest::MakeStageModule(dir_ / ("stub" + std::to_string(++count_)), entries);
    EXPECT_NE(module_, nullptr);
    archive_path_[0] = setup_path_[0] = 0;
    counter_ = 0;
    return stage::UnpackPayload(config_, module_, U16(work_ + "/").c_str(), archive_path_, setup_path_, &counter_);
  }
  void SetUninstallString(const std::u16string& value) {
    stagetest::CreateClientState(false, kGuid);
    w32::HKEY key = nullptr;
    ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_SET_VALUE, &key), 0);
    stage::WriteStringValue(key, u"UninstallString", value.c_str());
    stage::CloseKey(&key);
  }

  ScopedRegistry registry_;
  w32test::TempDir dir_;
  std::string work_ = dir_ / "CR_00000.tmp";
  std::string cabinet_;
  stage::StageConfiguration config_;
  w32::HMODULE module_ = nullptr;
  char16_t archive_path_[stage::kMaxPath] = {};
  char16_t setup_path_[stage::kMaxPath] = {};
  int counter_ = 0;
  int count_ = 0;
};

TEST_F(PayloadTest, ClassificationFailures) {
  const std::u16string long_name = u"PELTO" + std::u16string(300, u'X');
  struct Case {
    const char* what;
    std::vector<w32::PackEntry> entries;
    w32::DWORD exit_code;
    w32::DWORD error;
  };
  const Case cases[] = {
      {"two archives", {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"B7", u"pelto.second", "b")}, 112, 68},
      {"a name of neither kind", {Resource(u"B7", u"README", "a")}, 112, 13},
      {"neither kind after the archive", {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"B7", u"ZZZ", "z")},
       112, 13},
      {"no archive at all", {Resource(u"BL", u"SETUP.EX_", "c")}, 112, 2},
      {"only a patch", {Resource(u"B7", u"setup.patch", "p")}, 112, 2},
      {"an integer id", {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"B7", static_cast<uint16_t>(5), "i")},
       112, 2},
      {"archive name too long", {Resource(u"B7", long_name, "a")}, 112, 206},
      {"no cabinet and no patch", {Resource(u"B7", u"PELTO.PACKED.7Z", "a")}, 116, 2},
      {"a cabinet of the wrong name", {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"BL", u"cab", "c")}, 116,
       13},
      {"a broken cabinet", {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"BL", u"SETUP.EX_", "MSCF junk")},
       115, 0},
      // The patch road never looks at the cabinet; without the updater key
      // the installed setup program cannot be found.
      {"patch road without updater key",
       {Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"B7", u"SETUP.PATCH", "p"),
        Resource(u"BL", u"junk", "c")},
       110, 2},
  };
  for (const auto& c : cases) {
    const stage::StepResult r = Unpack(c.entries);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.windows_error, c.error) << c.what;
    // Only the archive may be left for the clean-up; no setup program, no cabinet.
    for (const auto& name : stagetest::ListFolder(work_)) {
      EXPECT_EQ(name, "PELTO.PACKED.7Z") << c.what;
    }
    w32test::Run("rm -f '" + work_ + "'/*");
  }
}

TEST_F(PayloadTest, ArchiveAndCabinetUnpack) {
  const std::string archive(3 * 1024 * 1024 + 7, 'z');
  const stage::StepResult r =
      Unpack({Resource(u"B7", u"Pelto.Packed.7z", archive), ResourceFile(u"BL", u"SETUP.EX_", cabinet_)});
  ASSERT_EQ(r.exit_code, 0u);
  EXPECT_EQ(U8(archive_path_), work_ + "/PELTO.PACKED.7Z");  // the stored (upper-case) name
  EXPECT_EQ(U8(setup_path_), work_ + "/setup.exe");
  EXPECT_EQ(w32test::ReadFile(work_ + "/PELTO.PACKED.7Z"), archive);
  EXPECT_EQ(w32test::ReadFile(work_ + "/setup.exe"), w32test::ReadFile(STAGE_TEST_SETUP));
  EXPECT_EQ(stagetest::ListFolder(work_), (std::vector<std::string>{"PELTO.PACKED.7Z", "setup.exe"}));
  EXPECT_EQ(counter_, 1);
}

TEST_F(PayloadTest, DamagedOrSplitCabinetGives115AndNoPartialFile) {
  const std::string full = w32test::ReadFile(cabinet_);
  const std::string cut = full.substr(0, full.size() * 2 / 3);
  const std::string split = dir_ / "split.cab";
  w32test::Run("cp '" STAGE_TEST_SETUP "' '" + (dir_ / "setup.exe") + "'");
  ASSERT_EQ(w32test::Run("cd '" + dir_.path() + "' && python3 '" STAGE_TEST_DIR
                         "/../../compat/win32/tests/make_cabinet.py' '" + split +
                         "' --next SETUP2.EX_ setup.exe=setup.exe:0xFFFE"),
            0);
  for (const std::string& cabinet : {cut, w32test::ReadFile(split)}) {
    const stage::StepResult r =
        Unpack({Resource(u"B7", u"PELTO.PACKED.7Z", "a"), Resource(u"BL", u"SETUP.EX_", cabinet)});
    EXPECT_EQ(r.exit_code, 115u);
    EXPECT_EQ(r.windows_error, 0u);
    EXPECT_EQ(stagetest::ListFolder(work_), std::vector<std::string>{"PELTO.PACKED.7Z"});
  }
}

TEST_F(PayloadTest, PatchRoadRunsInstalledSetup) {
  const std::string installed = dir_ / "installed dir/old setup.exe";
  ::mkdir((dir_ / "installed dir").c_str(), 0700);
  w32test::Run("cp '" STAGE_TEST_SETUP "' '" + installed + "'");
  SetUninstallString(U16("\"" + installed + "\""));
  config_.previous_version = u"INSTALLED DIR";
  const std::string record = dir_ / "record";
  ScopedEnv record_env("STAGE_TEST_RECORD", record.c_str());
  ScopedEnv copy_env("STAGE_TEST_NEW_SETUP", "1");
  const std::vector<w32::PackEntry> entries = {Resource(u"B7", u"PELTO.PACKED.7Z", "a"),
                                               Resource(u"B7", u"setup.patch", "patch")};
  stage::StepResult r = Unpack(entries);
  ASSERT_EQ(r.exit_code, 0u);
  EXPECT_EQ(RecordedArguments(record),
            (std::vector<std::string>{"--update-setup-exe=" + work_ + "/SETUP.PATCH",
                                      "--new-setup-exe=" + work_ + "/setup.exe", "--install"}));
  EXPECT_EQ(U8(setup_path_), work_ + "/setup.exe");
  EXPECT_EQ(stagetest::ListFolder(work_), (std::vector<std::string>{"PELTO.PACKED.7Z", "setup.exe"}));

  {
    ScopedEnv fail("STAGE_TEST_EXIT", "8");
    w32test::Run("rm -f '" + work_ + "'/*");
    r = Unpack(entries);
    EXPECT_EQ(r.exit_code, 8u);
    EXPECT_EQ(setup_path_[0], 0);
  }
  config_.previous_version = u"9.9.9.9";
  w32test::Run("rm -f '" + work_ + "'/*");
  r = Unpack(entries);
  EXPECT_EQ(r.exit_code, 111u);
  EXPECT_EQ(stagetest::ListFolder(work_), std::vector<std::string>{"PELTO.PACKED.7Z"});  // the patch is gone

  config_.previous_version = nullptr;
  SetUninstallString(U16(dir_ / "missing/setup.exe"));
  r = Unpack(entries);
  EXPECT_EQ(r.exit_code, 120u);
  EXPECT_EQ(r.windows_error, w32::INVALID_FILE_ATTRIBUTES);
}

TEST_F(PayloadTest, UninstallStringQuotes) {
  struct Case {
    std::u16string value;
    std::u16string path;
  };
  const Case cases[] = {
      {u"\"/opt/pelto/setup.exe\"", u"/opt/pelto/setup.exe"},
      {u"/opt/pelto/setup.exe", u"/opt/pelto/setup.exe"},
      {u"\"/opt/pelto/setup.exe", u"\"/opt/pelto/setup.exe"},  // a leading quote only stays
      {u"\"\"", u""},
      {u"\"", u"\""},
  };
  for (const auto& c : cases) {
    SetUninstallString(c.value);
    char16_t path[stage::kMaxPath];
    const stage::StepResult r = stage::FindInstalledSetup(false, kGuid, nullptr, path, stage::kMaxPath);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(std::u16string(path), c.path) << U8(c.value);
  }
  w32::HKEY key = nullptr;
  ASSERT_EQ(stage::OpenClientStateKey(false, kGuid, w32::KEY_SET_VALUE, &key), 0);
  stage::SetDwordValue(key, u"UninstallString", 1);
  stage::CloseKey(&key);
  char16_t path[stage::kMaxPath];
  stage::StepResult r = stage::FindInstalledSetup(false, kGuid, nullptr, path, stage::kMaxPath);
  EXPECT_EQ(r.exit_code, 110u);
  EXPECT_EQ(r.windows_error, 50u);
  r = stage::FindInstalledSetup(true, kGuid, nullptr, path, stage::kMaxPath);
  EXPECT_EQ(r.exit_code, 110u);
  EXPECT_EQ(r.windows_error, 2u);
}

TEST_F(PayloadTest, WriteResourceFileRefusesLinksAndReportsErrors) {
  const std::string data = "payload";
  const stage::PayloadResource resource{reinterpret_cast<const uint8_t*>(data.data()),
                                        static_cast<w32::DWORD>(data.size())};
  ASSERT_TRUE(stage::WriteResourceFile(resource, U16(work_ + "/out").c_str()));
  EXPECT_EQ(w32test::ReadFile(work_ + "/out"), data);
  struct stat st;
  ASSERT_EQ(::lstat((work_ + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  w32test::WriteFile(dir_ / "victim", "keep");
  ::symlink((dir_ / "victim").c_str(), (work_ + "/link").c_str());
  EXPECT_FALSE(stage::WriteResourceFile(resource, U16(work_ + "/link").c_str()));
  EXPECT_EQ(w32test::ReadFile(dir_ / "victim"), "keep");

  EXPECT_FALSE(stage::WriteResourceFile(resource, U16(dir_ / "nofolder/out").c_str()));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_PATH_NOT_FOUND);
  const std::u16string long_path(300, u'p');
  EXPECT_FALSE(stage::WriteResourceFile(resource, long_path.c_str()));
  EXPECT_EQ(w32::GetLastError(), w32::ERROR_FILENAME_EXCED_RANGE);

  // A write that fails part way deletes the partial file.
  if (w32test::Exists("/dev/full")) {
    EXPECT_FALSE(stage::WriteResourceFile(resource, u"/dev/full"));
    EXPECT_EQ(w32::GetLastError(), w32::ERROR_DISK_FULL);
  }
}

TEST_F(PayloadTest, CabinetPathNeedsAFolder) {
  EXPECT_FALSE(stage::ExpandCabinetFile(u"SETUP.EX_", U16(work_ + "/setup.exe").c_str()));
  EXPECT_FALSE(stage::ExpandCabinetFile(u"/SETUP.EX_", U16(work_ + "/setup.exe").c_str()));
  EXPECT_TRUE(stage::ExpandCabinetFile(U16(cabinet_).c_str(), U16(work_ + "/setup.exe").c_str()));
}

}  // namespace
