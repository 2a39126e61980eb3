#include "install_records.h"

#include <cstdio>

#include "setup_strings.h"

namespace setup {

struct ExitCodeRow {
  uint32_t code;
  const char16_t* name;
};

static const ExitCodeRow kExitCodeNames[] = {
    // The browser's setup program.
    {0, u"SUCCESS_EXIT_CODE"}, {1, u"GENERIC_ERROR"}, {3, u"EXISTING_VERSION_LAUNCHED"},
    {4, u"HIGHER_VERSION_EXISTS"}, {5, u"USER_LEVEL_INSTALL_EXISTS"}, {6, u"SYSTEM_LEVEL_INSTALL_EXISTS"},
    {7, u"INSTALL_FAILED"}, {8, u"SETUP_PATCH_FAILED"}, {9, u"OS_NOT_SUPPORTED"}, {10, u"OS_ERROR"},
    {11, u"TEMP_DIR_FAILED"}, {12, u"UNCOMPRESSION_FAILED"}, {13, u"INVALID_ARCHIVE"},
    {14, u"INSUFFICIENT_RIGHTS"}, {15, u"PELTO_NOT_INSTALLED"}, {16, u"PELTO_RUNNING"},
    {17, u"UNINSTALL_CONFIRMED"}, {18, u"UNINSTALL_DELETE_PROFILE"}, {19, u"UNINSTALL_SUCCESSFUL"},
    {20, u"UNINSTALL_FAILED"}, {21, u"UNINSTALL_CANCELLED"}, {22, u"UNKNOWN_STATUS"},
    {23, u"RENAME_SUCCESSFUL"}, {24, u"RENAME_FAILED"}, {25, u"EULA_REJECTED"}, {26, u"EULA_ACCEPTED"},
    {27, u"EULA_ACCEPTED_OPT_IN"}, {28, u"INSTALL_DIR_IN_USE"}, {29, u"UNINSTALL_REQUIRES_REBOOT"},
    {31, u"SAME_VERSION_REPAIR_FAILED"}, {32, u"REENTRY_SYS_UPDATE"}, {33, u"SXS_OPTION_NOT_SUPPORTED"},
    {42, u"APPLY_DIFF_PATCH_FAILED"}, {47, u"INVALID_STATE_FOR_OPTION"}, {49, u"PATCH_INVALID_ARGUMENTS"},
    {50, u"DIFF_PATCH_SOURCE_MISSING"}, {53, u"UNSUPPORTED_OPTION"}, {54, u"CPU_NOT_SUPPORTED"},
    {55, u"REENABLE_UPDATES_SUCCEEDED"}, {56, u"REENABLE_UPDATES_FAILED"}, {57, u"UNPACKING_FAILED"},
    {60, u"SETUP_SINGLETON_ACQUISITION_FAILED"}, {61, u"SETUP_SINGLETON_RELEASED"},
    {62, u"DELETE_OLD_VERSIONS_SUCCESS"}, {63, u"DELETE_OLD_VERSIONS_TOO_MANY_ATTEMPTS"},
    {64, u"STORE_DMTOKEN_FAILED"}, {65, u"STORE_DMTOKEN_SUCCESS"}, {66, u"MAX_INSTALL_STATUS"},
    // The stage installer.
    {101, u"GENERIC_INITIALIZATION_FAILURE"}, {105, u"COMMAND_STRING_OVERFLOW"},
    {107, u"WAIT_FOR_PROCESS_FAILED"}, {108, u"PATH_STRING_OVERFLOW"}, {109, u"UNABLE_TO_GET_WORK_DIRECTORY"},
    {110, u"UNABLE_TO_FIND_REGISTRY_KEY"}, {111, u"PATCH_NOT_FOR_INSTALLED_VERSION"},
    {112, u"UNABLE_TO_EXTRACT_PELTO_ARCHIVE"}, {113, u"UNABLE_TO_EXTRACT_SETUP_BL"},
    {115, u"UNABLE_TO_EXTRACT_SETUP_EXE"}, {116, u"UNABLE_TO_EXTRACT_SETUP"},
    {117, u"UNABLE_TO_SET_DIRECTORY_ACL"}, {118, u"INVALID_OPTION"},
    {119, u"SETUP_PATCH_FAILED_FILE_NOT_FOUND"}, {120, u"SETUP_PATCH_FAILED_PATH_NOT_FOUND"},
    {121, u"SETUP_PATCH_FAILED_COULD_NOT_CREATE_PROCESS"}, {122, u"RUN_SETUP_FAILED_FILE_NOT_FOUND"},
    {123, u"RUN_SETUP_FAILED_PATH_NOT_FOUND"}, {124, u"RUN_SETUP_FAILED_COULD_NOT_CREATE_PROCESS"},
};

struct StatusRow {
  InstallResultType type;
  uint32_t string_id;
};

static const StatusRow kStatusStrings[] = {
    {RESULT_SUCCESS, 1426},          {RESULT_CANCELLED, 1448},         {RESULT_NETWORK_ERROR, 1431},
    {RESULT_TEMP_FOLDER_FAILED, 1444}, {RESULT_TEMP_FILE_FAILED, 1441}, {RESULT_DOWNLOAD_FAILED, 1442},
    {RESULT_EXTRACT_FAILED, 1443},   {RESULT_SIGNATURE_FAILED, 1445},  {RESULT_INSTALL_MODE_FAILED, 1451},
    {RESULT_INSTALLER_FAILED, 1447},
};

static std::u16string Ascii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

std::u16string ExitCodeName(const InstallResult& result) {
  for (const auto& row : kExitCodeNames) {
    if (row.code == result.exit_code) return row.name;
  }
  char text[64];
  std::snprintf(text, sizeof text, "UNKNOWN EXIT CODE (Exit Code: %lu)", static_cast<unsigned long>(result.exit_code));
  return Ascii(text);
}

std::u16string StatusTextForResult(const InstallResult& result) {
  for (const auto& row : kStatusStrings) {
    if (row.type != result.type) continue;
    std::u16string text = LoadSetupString(row.string_id);
    if (result.type == RESULT_SIGNATURE_FAILED) {
      text.append(u" (");
      text.append(result.detail);
      text.push_back(u')');
    }
    return text;
  }
  return std::u16string();
}

}  // namespace setup
