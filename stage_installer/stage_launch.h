// Starting programs and waiting for them, passing the stage installer's own
// command line on, deleting work files with retries, and recording results
// in the updater's per-product key.
#pragma once

#include <functional>

#include "stage_config.h"

namespace stage {

// Starts the unpacked setup program with `"<setup>" --install-archive="<archive>"`,
// the previous version when there is one, and the own command line's tail;
// waits and returns {its exit code, 0}, or 105 when a text does not fit and
// 122-124 or 107 when it cannot be started or awaited.
StepResult LaunchSetup(const StageConfiguration& configuration, const char16_t* archive_path,
                       const char16_t* setup_path);

// Builds the launch's command line into `command` (1040 characters):
// {0, 0}, or {105, 0} when a part does not fit.
StepResult BuildLaunchCommandLine(const StageConfiguration& configuration, const char16_t* archive_path,
                                  const char16_t* setup_path, char16_t* command);

// Starts `program` with `command_line` (no window exists to hide here) and
// waits without a time limit. When it cannot start: {file_not_found_code,
// file attributes}, {path_not_found_code, file attributes} or {other_code,
// error}; a failed wait gives {107, error}.
StepResult RunAndWaitHidden(const char16_t* program, const char16_t* command_line,
                            DWORD file_not_found_code, DWORD path_not_found_code, DWORD other_code);

// Appends to `command` (1040 characters) everything of `own_command_line`
// behind its program name, with one space put in when the name in quotes is
// followed directly by another character. False (and `command` unchanged)
// when that does not fit; appending nothing is success.
bool AppendCommandTail(char16_t* command, const char16_t* own_command_line);

// Appends "-full" to the product's "ap" value unless it already ends so.
void TagFullInstaller(const StageConfiguration& configuration);

// Records a failure ("InstallerResult" 1, "InstallerError", "InstallerExtraCode1")
// unless a nonzero result is recorded already. Exit code 0 writes nothing.
void WriteFailureResult(const StageConfiguration& configuration, const StepResult& result);

// Records a success: "InstallerExtraCode1" = 0x30000, with the low 16 bits of
// counter - 1 when the counter is 2 or more.
void WriteSuccessResult(const StageConfiguration& configuration, int delete_attempt_counter);

// Deletes the archive and setup paths when not empty, then the work folder,
// raising the counter to the highest attempt count.
void CleanUpWorkFiles(const char16_t* archive_path, const char16_t* setup_path,
                      const char16_t* work_folder, int* delete_attempt_counter);

// Deletes a file, link or empty folder itself (never what a link points to),
// retrying up to 100 counted attempts 100 ms apart while the folder is not
// empty or the item is busy or refused. True when the item no longer
// exists; *attempts is reported in every case.
bool RetryingDelete(const char16_t* path, int* attempts);

// Replaces the 100 ms pause of RetryingDelete (tests); empty restores it.
void SetRetrySleepForTesting(std::function<void(DWORD milliseconds)> sleep);

}  // namespace stage
