#include "stage_main.h"

#include "stage_launch.h"
#include "stage_payload.h"
#include "stage_text.h"

namespace stage {

StepResult StageMain(w32::HMODULE module) {
  StepResult result;
  StageConfiguration configuration;
  if (!LoadStageConfiguration(&configuration, module)) {
    result = {kGenericInitializationFailure, w32::GetLastError()};
    ResetStageConfiguration(&configuration);
    return result;
  }
  if (configuration.invalid_switch) {
    ResetStageConfiguration(&configuration);
    return {kInvalidOption, 0};
  }
  char16_t module_folder[kMaxPath];
  const DWORD length = w32::GetModuleFileNameW(module, module_folder, kMaxPath);
  const size_t cut = length == 0 || length >= kMaxPath ? 0 : FindLastSeparator(module_folder, length);
  if (cut == 0) {
    // The own path cannot be used: a failure, never the {0, 0} of success.
    ResetStageConfiguration(&configuration);
    return {kPathStringOverflow, 0};
  }
  module_folder[cut] = 0;

  char16_t work_folder[kMaxPath];
  if (!MakeStagingFolder(module_folder, work_folder, &result)) {
    ResetStageConfiguration(&configuration);
    return result;
  }
  TagFullInstaller(configuration);

  int delete_attempt_counter = 0;
  char16_t archive_path[kMaxPath] = {};
  char16_t setup_path[kMaxPath] = {};
  result = UnpackPayload(configuration, module, work_folder, archive_path, setup_path,
                         &delete_attempt_counter);
  bool success = false;
  if (result.exit_code == 0) {
    result = LaunchSetup(configuration, archive_path, setup_path);
    success = result.exit_code == 0;
  }
  if (configuration.clean_up) {
    CleanUpWorkFiles(archive_path, setup_path, work_folder, &delete_attempt_counter);
  }
  if (success) {
    WriteSuccessResult(configuration, delete_attempt_counter);
  } else {
    WriteFailureResult(configuration, result);
  }
  ResetStageConfiguration(&configuration);
  return result;
}

}  // namespace stage
