#include "install_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "setup_strings.h"

namespace {

std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The names, written out again here from the exit-code table.
const std::map<uint32_t, std::string> kNames = {
    {0, "SUCCESS_EXIT_CODE"}, {1, "GENERIC_ERROR"}, {3, "EXISTING_VERSION_LAUNCHED"}, {4, "HIGHER_VERSION_EXISTS"},
    {5, "USER_LEVEL_INSTALL_EXISTS"}, {6, "SYSTEM_LEVEL_INSTALL_EXISTS"}, {7, "INSTALL_FAILED"},
    {8, "SETUP_PATCH_FAILED"}, {9, "OS_NOT_SUPPORTED"}, {10, "OS_ERROR"}, {11, "TEMP_DIR_FAILED"},
    {12, "UNCOMPRESSION_FAILED"}, {13, "INVALID_ARCHIVE"}, {14, "INSUFFICIENT_RIGHTS"}, {15, "PELTO_NOT_INSTALLED"},
    {16, "PELTO_RUNNING"}, {17, "UNINSTALL_CONFIRMED"}, {18, "UNINSTALL_DELETE_PROFILE"},
    {19, "UNINSTALL_SUCCESSFUL"}, {20, "UNINSTALL_FAILED"}, {21, "UNINSTALL_CANCELLED"}, {22, "UNKNOWN_STATUS"},
    {23, "RENAME_SUCCESSFUL"}, {24, "RENAME_FAILED"}, {25, "EULA_REJECTED"}, {26, "EULA_ACCEPTED"},
    {27, "EULA_ACCEPTED_OPT_IN"}, {28, "INSTALL_DIR_IN_USE"}, {29, "UNINSTALL_REQUIRES_REBOOT"},
    {31, "SAME_VERSION_REPAIR_FAILED"}, {32, "REENTRY_SYS_UPDATE"}, {33, "SXS_OPTION_NOT_SUPPORTED"},
    {42, "APPLY_DIFF_PATCH_FAILED"}, {47, "INVALID_STATE_FOR_OPTION"}, {49, "PATCH_INVALID_ARGUMENTS"},
    {50, "DIFF_PATCH_SOURCE_MISSING"}, {53, "UNSUPPORTED_OPTION"}, {54, "CPU_NOT_SUPPORTED"},
    {55, "REENABLE_UPDATES_SUCCEEDED"}, {56, "REENABLE_UPDATES_FAILED"}, {57, "UNPACKING_FAILED"},
    {60, "SETUP_SINGLETON_ACQUISITION_FAILED"}, {61, "SETUP_SINGLETON_RELEASED"},
    {62, "DELETE_OLD_VERSIONS_SUCCESS"}, {63, "DELETE_OLD_VERSIONS_TOO_MANY_ATTEMPTS"},
    {64, "STORE_DMTOKEN_FAILED"}, {65, "STORE_DMTOKEN_SUCCESS"}, {66, "MAX_INSTALL_STATUS"},
    {101, "GENERIC_INITIALIZATION_FAILURE"}, {105, "COMMAND_STRING_OVERFLOW"}, {107, "WAIT_FOR_PROCESS_FAILED"},
    {108, "PATH_STRING_OVERFLOW"}, {109, "UNABLE_TO_GET_WORK_DIRECTORY"}, {110, "UNABLE_TO_FIND_REGISTRY_KEY"},
    {111, "PATCH_NOT_FOR_INSTALLED_VERSION"}, {112, "UNABLE_TO_EXTRACT_PELTO_ARCHIVE"},
    {113, "UNABLE_TO_EXTRACT_SETUP_BL"}, {115, "UNABLE_TO_EXTRACT_SETUP_EXE"}, {116, "UNABLE_TO_EXTRACT_SETUP"},
    {117, "UNABLE_TO_SET_DIRECTORY_ACL"}, {118, "INVALID_OPTION"}, {119, "SETUP_PATCH_FAILED_FILE_NOT_FOUND"},
    {120, "SETUP_PATCH_FAILED_PATH_NOT_FOUND"}, {121, "SETUP_PATCH_FAILED_COULD_NOT_CREATE_PROCESS"},
    {122, "RUN_SETUP_FAILED_FILE_NOT_FOUND"}, {123, "RUN_SETUP_FAILED_PATH_NOT_FOUND"},
    {124, "RUN_SETUP_FAILED_COULD_NOT_CREATE_PROCESS"},
};

TEST(ExitCodeName, EveryCodeUpTo200AndTheLargest) {
  for (uint32_t code = 0; code <= 200; ++code) {
    const auto it = kNames.find(code);
    const std::string expected =
        it != kNames.end() ? it->second : "UNKNOWN EXIT CODE (Exit Code: " + std::to_string(code) + ")";
    EXPECT_EQ(Ascii(setup::ExitCodeName(setup::InstallResult(setup::RESULT_INSTALLER_FAILED, code, u""))),
              expected);
  }
  EXPECT_EQ(Ascii(setup::ExitCodeName(setup::InstallResult(setup::RESULT_INSTALLER_FAILED, 4294967295u, u""))),
            "UNKNOWN EXIT CODE (Exit Code: 4294967295)");
}

TEST(StatusTextForResult, TenTextsAndTheDetail) {
  setup::SetStringLanguage(setup::StringLanguage::kEnglish);
  const char* texts[] = {
      "Installation has completed.",
      "Installation has been canceled.",
      "Check Network Connection...",
      "Failed to create temporary directory for installation.",
      "Failed to create temporary file for KESTOV Pelto installer binary file.",
      "Failed to download KESTOV Pelto installer binary file.",
      "Failed to extract KESTOV Pelto installer binary file.",
      "Failed to verify KESTOV certificate. (Not signed. Index: 0 FileSize: 12)",
      "Failed to configure install mode.",
      "Failed to install KESTOV Pelto.",
  };
  for (int type = 0; type < 10; ++type) {
    const setup::InstallResult r(static_cast<setup::InstallResultType>(type), 0,
                                 u"Not signed. Index: 0 FileSize: 12");
    EXPECT_EQ(Ascii(setup::StatusTextForResult(r)), texts[type]) << type;
  }
  EXPECT_EQ(Ascii(setup::StatusTextForResult(setup::InstallResult(setup::RESULT_SIGNATURE_FAILED, 0, u""))),
            "Failed to verify KESTOV certificate. ()");
  EXPECT_EQ(setup::StatusTextForResult(setup::InstallResult(static_cast<setup::InstallResultType>(10), 0, u"x")),
            u"");
  setup::SetStringLanguage(setup::StringLanguage::kFromLocale);
}

TEST(StringTable, KoreanSharesTheIdsAndFollowsTheLocale) {
  setup::SetStringLanguage(setup::StringLanguage::kKorean);
  const std::u16string korean = setup::StatusTextForResult(setup::InstallResult(setup::RESULT_SUCCESS, 0, u""));
  EXPECT_FALSE(korean.empty());
  EXPECT_NE(Ascii(korean), "Installation has completed.");
  setup::SetStringLanguage(setup::StringLanguage::kFromLocale);
  ::setenv("LC_ALL", "ko_KR.UTF-8", 1);
  EXPECT_EQ(setup::LanguageFromLocale(), setup::StringLanguage::kKorean);
  EXPECT_EQ(setup::LoadSetupString(1426), korean);
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(setup::LanguageFromLocale(), setup::StringLanguage::kEnglish);
  ::unsetenv("LC_ALL");
  EXPECT_EQ(setup::LoadSetupString(9999), u"");
}

// Copying the records copies every field by value.
TEST(InstallRecords, CopiesAreIndependent) {
  setup::InstallRequest a;
  EXPECT_EQ(a.consent, 0);
  EXPECT_TRUE(a.text1.empty() && a.text2.empty() && a.text3.empty());
  a.text1 = u"x";
  setup::InstallRequest b = a;
  a.text1 = u"y";
  EXPECT_EQ(b.text1, u"x");
  setup::InstallResult r(setup::RESULT_SIGNATURE_FAILED, 3, u"detail");
  setup::InstallResult c = r;
  r.detail.clear();
  EXPECT_EQ(c.detail, u"detail");
  EXPECT_EQ(c.exit_code, 3u);
}

}  // namespace
