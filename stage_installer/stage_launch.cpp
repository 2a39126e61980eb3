#include "stage_launch.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/sync/kestov_thread_annotations.h"
#include "stage_registry.h"
#include "stage_text.h"
#include "w32_file.h"
#include "w32_process.h"

namespace stage {

static constexpr int kMaxDeleteAttempts = 100;
static constexpr DWORD kDeleteRetryPauseMs = 100;
static constexpr DWORD kExtraCodeBase = 0x30000;

static kestov::Mutex g_sleep_lock;
// Empty means w32::Sleep.
static std::function<void(DWORD)> g_retry_sleep KESTOV_GUARDED_BY(g_sleep_lock);

static void RetryPause() {
  std::function<void(DWORD)> sleep;
  {
    kestov::MutexLock guard(g_sleep_lock);
    sleep = g_retry_sleep;
  }
  if (sleep) {
    sleep(kDeleteRetryPauseMs);
  } else {
    w32::Sleep(kDeleteRetryPauseMs);
  }
}

static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool AppendCommandTail(char16_t* command, const char16_t* own_command_line) {
  if (command == nullptr) return false;
  if (own_command_line == nullptr) return true;
  const char16_t* p = own_command_line;
  if (*p == u'"') {
    ++p;
    while (*p != 0 && *p != u'"') ++p;
    if (*p == 0) return true;  // no closing quote: nothing is passed on
    ++p;
  } else {
    while (*p != 0 && !IsBlank(*p)) ++p;
  }
  if (*p == 0) return true;
  const size_t old_length = SafeLength(command, kMaxCommandLine);
  if (!IsBlank(*p) && !SafeAppend(command, kMaxCommandLine, u" ")) return false;
  if (!SafeAppend(command, kMaxCommandLine, p)) {
    command[old_length] = 0;
    return false;
  }
  return true;
}

StepResult BuildLaunchCommandLine(const StageConfiguration& configuration, const char16_t* archive_path,
                                  const char16_t* setup_path, char16_t* command) {
  bool fits = SafeCopy(command, kMaxCommandLine, u"\"") &&
              SafeAppend(command, kMaxCommandLine, setup_path) &&
              SafeAppend(command, kMaxCommandLine, u"\" --install-archive=\"") &&
              SafeAppend(command, kMaxCommandLine, archive_path) &&
              SafeAppend(command, kMaxCommandLine, u"\"");
  if (fits && configuration.previous_version != nullptr) {
    fits = SafeAppend(command, kMaxCommandLine, u" --previous-version=\"") &&
           SafeAppend(command, kMaxCommandLine, configuration.previous_version) &&
           SafeAppend(command, kMaxCommandLine, u"\"");
  }
  // A tail left off would start the setup program without the caller's
  // switches (for example at another install level): refuse instead.
  if (!fits || !AppendCommandTail(command, configuration.command_line)) {
    return {kCommandStringOverflow, 0};
  }
  return {0, 0};
}

void CleanUpWorkFiles(const char16_t* archive_path, const char16_t* setup_path,
                      const char16_t* work_folder, int* delete_attempt_counter) {
  int attempts = 0;
  auto raise = [&] { *delete_attempt_counter = std::max(*delete_attempt_counter, attempts); };
  if (archive_path != nullptr && archive_path[0] != 0) {
    RetryingDelete(archive_path, &attempts);
    raise();
  }
  if (setup_path != nullptr && setup_path[0] != 0) {
    RetryingDelete(setup_path, &attempts);
    raise();
  }
  RetryingDelete(work_folder, &attempts);
  raise();
}

StepResult LaunchSetup(const StageConfiguration& configuration, const char16_t* archive_path,
                       const char16_t* setup_path) {
  char16_t setup[kMaxPath];
  if (!SafeCopy(setup, kMaxPath, setup_path)) return {kCommandStringOverflow, 0};
  char16_t command[kMaxCommandLine];
  const StepResult built = BuildLaunchCommandLine(configuration, archive_path, setup, command);
  if (built.exit_code != 0) return built;
  return RunAndWaitHidden(setup, command, kRunSetupFailedFileNotFound, kRunSetupFailedPathNotFound,
                          kRunSetupFailedCouldNotCreateProcess);
}

bool RetryingDelete(const char16_t* path, int* attempts) {
  int ignored;
  if (attempts == nullptr) attempts = &ignored;
  *attempts = 1;
  std::string native;
  if (!w32::NativePath(path, &native)) return false;
  // A trailing separator would make the calls follow a link; work on the
  // name itself.
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  for (;;) {
    int err = 0;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
      err = errno;
    } else if (S_ISDIR(st.st_mode) ? ::rmdir(native.c_str()) == 0 : ::unlink(native.c_str()) == 0) {
      continue;  // the next look normally finds the item gone
    } else {
      err = errno;
    }
    switch (err) {
      case ENOENT:
      case ENOTDIR:
        return true;
      case ENOTEMPTY:
      case EEXIST:
      case EBUSY:
      case ETXTBSY:
      case EACCES:
      case EPERM:
        break;  // counted retry
      case EINTR:
        continue;
      default:
        w32::SetLastErrorFromErrno(err, native.c_str());
        return false;
    }
    if (*attempts >= kMaxDeleteAttempts) {
      w32::SetLastErrorFromErrno(err, native.c_str());
      return false;
    }
    ++*attempts;
    RetryPause();
  }
}

StepResult RunAndWaitHidden(const char16_t* program, const char16_t* command_line,
                            DWORD file_not_found_code, DWORD path_not_found_code, DWORD other_code) {
  w32::ProcessInformation process;
  if (!w32::CreateProcessW(program, command_line, &process)) {
    const DWORD error = w32::GetLastError();
    const DWORD attributes = w32::GetFileAttributesW(program);
    if (error == w32::ERROR_FILE_NOT_FOUND) return {file_not_found_code, attributes};
    if (error == w32::ERROR_PATH_NOT_FOUND) return {path_not_found_code, attributes};
    return {other_code, error};
  }
  DWORD exit_code = 0;
  if (!w32::WaitForProcessExit(&process, &exit_code)) {
    return {kWaitForProcessFailed, w32::GetLastError()};
  }
  return {exit_code, 0};
}

void SetRetrySleepForTesting(std::function<void(DWORD)> sleep) {
  kestov::MutexLock guard(g_sleep_lock);
  g_retry_sleep = std::move(sleep);
}

void TagFullInstaller(const StageConfiguration& configuration) {
  HKEY key = nullptr;
  if (OpenClientStateKey(configuration.system_level, configuration.app_guid,
                         w32::KEY_QUERY_VALUE | w32::KEY_SET_VALUE, &key) != 0) {
    return;
  }
  char16_t ap[kMaxApValue];
  const LONG rc = ReadStringValue(key, u"ap", ap, kMaxApValue);
  if (rc == static_cast<LONG>(w32::ERROR_FILE_NOT_FOUND)) {
    ap[0] = 0;
  } else if (rc != 0) {
    CloseKey(&key);
    return;
  }
  if (!EndsWithIgnoreCase(ap, u"-full") && SafeAppend(ap, kMaxApValue, u"-full")) {
    WriteStringValue(key, u"ap", ap);
  }
  CloseKey(&key);
}

void WriteFailureResult(const StageConfiguration& configuration, const StepResult& result) {
  if (result.exit_code == 0) return;
  HKEY key = nullptr;
  if (OpenClientStateKey(configuration.system_level, configuration.app_guid,
                         w32::KEY_QUERY_VALUE | w32::KEY_SET_VALUE, &key) != 0) {
    return;
  }
  DWORD recorded = 0;
  if (ReadDwordValue(key, u"InstallerResult", &recorded) == 0 && recorded != 0) {
    CloseKey(&key);
    return;
  }
  SetDwordValue(key, u"InstallerResult", 1);
  SetDwordValue(key, u"InstallerError", result.exit_code);
  SetDwordValue(key, u"InstallerExtraCode1", result.windows_error);
  CloseKey(&key);
}

void WriteSuccessResult(const StageConfiguration& configuration, int delete_attempt_counter) {
  HKEY key = nullptr;
  if (OpenClientStateKey(configuration.system_level, configuration.app_guid,
                         w32::KEY_QUERY_VALUE | w32::KEY_SET_VALUE, &key) != 0) {
    return;
  }
  DWORD code = kExtraCodeBase;
  if (delete_attempt_counter >= 2) {
    code |= static_cast<DWORD>(delete_attempt_counter - 1) & 0xFFFF;
  }
  SetDwordValue(key, u"InstallerExtraCode1", code);
  CloseKey(&key);
}

}  // namespace stage
