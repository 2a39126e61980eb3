// The stage installer's run configuration (switches, product GUID, level,
// clean-up preference, previous version) and the result record every step
// returns.
#pragma once

#include <string>
#include <vector>

#include "w32_error.h"
#include "w32_resource.h"

namespace stage {

using w32::DWORD;

// Fixed buffer sizes, each counting the terminator.
inline constexpr size_t kMaxPath = 260;
inline constexpr size_t kMaxCommandLine = 1040;
inline constexpr size_t kMaxApValue = 128;
inline constexpr size_t kCleanupPreferenceSize = 2;

// Exit codes of the stage installer (any other exit code is the started
// setup program's).
enum StageExitCode : DWORD {
  kGenericInitializationFailure = 101,
  kCommandStringOverflow = 105,
  kWaitForProcessFailed = 107,
  kPathStringOverflow = 108,
  kUnableToGetWorkDirectory = 109,
  kUnableToFindRegistryKey = 110,
  kPatchNotForInstalledVersion = 111,
  kUnableToExtractPeltoArchive = 112,
  kUnableToExtractSetupBl = 113,  // named, never raised
  kUnableToExtractSetupExe = 115,
  kUnableToExtractSetup = 116,
  kUnableToSetDirectoryAcl = 117,  // no counterpart here: the folder is made owner-only
  kInvalidOption = 118,
  kSetupPatchFailedFileNotFound = 119,
  kSetupPatchFailedPathNotFound = 120,
  kSetupPatchFailedCouldNotCreateProcess = 121,
  kRunSetupFailedFileNotFound = 122,
  kRunSetupFailedPathNotFound = 123,
  kRunSetupFailedCouldNotCreateProcess = 124,
};

// Every step's outcome: the exit code (0 = success) and the system error or
// other diagnostic value that goes with it.
struct StepResult {
  DWORD exit_code = 0;
  DWORD windows_error = 0;
};

struct StageConfiguration {
  std::vector<std::u16string> arguments;  // the command line split; owned
  const char16_t* app_guid = nullptr;     // one of the build's GUIDs
  const char16_t* command_line = nullptr; // not owned
  int argument_count = 0;
  bool system_level = false;
  bool invalid_switch = false;
  bool clean_up = true;
  const char16_t* previous_version = nullptr;  // inside the module's resources; not owned
};

// Releases the argument list and restores every default (the browser's
// GUID, clean up on).
void ResetStageConfiguration(StageConfiguration* configuration);

// Resets, reads the previous version (resource 1 of type RT_RCDATA) and the
// clean-up preference, then parses the switches of GetCommandLineW. False
// only when the command line cannot be split (the last error says why).
bool LoadStageConfiguration(StageConfiguration* configuration, w32::HMODULE module);

// Keeps `command_line`, splits it and applies the switches; reads
// "DaveroUpdateIsMachine" when "--system-level" was not given.
bool ParseStageSwitches(StageConfiguration* configuration, const char16_t* command_line);

}  // namespace stage
