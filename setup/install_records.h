// The records that pass between the setup program's dialog and its install
// engines, and the words for an install result: its status text and the name
// of an exit code (of the stage installer, 101-124, or of the browser's own
// setup program, 0-66).
#pragma once

#include <cstdint>
#include <string>

namespace setup {

using BOOL = int;

// Handed by value from the dialog or the silent road to an engine.
struct InstallRequest {
  const void* instance = nullptr;  // the module holding the stage installer resource
  void* owner_window = nullptr;    // receives the engine's progress messages, or none
  std::u16string text1;            // set and read by nothing
  std::u16string text2;
  std::u16string text3;
  BOOL consent = 0;                // the user's choice on usage statistics
};

enum InstallResultType : int32_t {
  RESULT_SUCCESS = 0,
  RESULT_CANCELLED = 1,
  RESULT_NETWORK_ERROR = 2,
  RESULT_TEMP_FOLDER_FAILED = 3,
  RESULT_TEMP_FILE_FAILED = 4,
  RESULT_DOWNLOAD_FAILED = 5,
  RESULT_EXTRACT_FAILED = 6,
  RESULT_SIGNATURE_FAILED = 7,
  RESULT_INSTALL_MODE_FAILED = 8,
  RESULT_INSTALLER_FAILED = 9,
};

struct InstallResult {
  InstallResultType type = RESULT_SUCCESS;
  uint32_t exit_code = 0;     // the stage installer's exit code (type 9)
  std::u16string detail;      // the signature check's error text (type 7)

  InstallResult() = default;
  InstallResult(InstallResultType t, uint32_t code, std::u16string text)
      : type(t), exit_code(code), detail(std::move(text)) {}
};

// The type's text from the string table; type 7 adds " (<detail>)"; any
// other type gives the empty text.
std::u16string StatusTextForResult(const InstallResult& result);

// The name of the result's exit code, or "UNKNOWN EXIT CODE (Exit Code: N)".
std::u16string ExitCodeName(const InstallResult& result);

}  // namespace setup
