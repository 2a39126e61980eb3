#include "stage_payload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "stage_launch.h"
#include "stage_registry.h"
#include "stage_text.h"
#include "w32_cabinet.h"
#include "w32_file.h"
#include "w32_random.h"

namespace stage {

static constexpr int kWorkFolderAttempts = 10;
// Behind "CR_": five digits, ".tmp", the separator and the terminator.
static constexpr size_t kWorkFolderNameRoom = 11;
static constexpr size_t kWorkFolderDigits = 5;
static constexpr size_t kWriteChunk = 0x800000;

// Rule shared by both classifiers: keep the first resource of a kind, refuse
// a second (68) or a name that does not fit (206).
static bool KeepResource(const char16_t* name, const PayloadResource& resource, char16_t* kept_name,
                         PayloadResource* kept, int32_t* error) {
  if (kept->size != 0) {
    *error = static_cast<int32_t>(w32::ERROR_TOO_MANY_NAMES);
    return false;
  }
  if (!SafeCopy(kept_name, kMaxPath, name)) {
    *error = static_cast<int32_t>(w32::ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *kept = resource;
  return true;
}

static bool VisitResourceName(w32::HMODULE module, const w32::ResourceName& type,
                              const w32::ResourceName& name, intptr_t param) {
  auto* visitor = reinterpret_cast<ResourceVisitor*>(param);
  if (name.is_integer || visitor == nullptr) return false;
  w32::HRSRC found = w32::FindResourceW(module, name, type);
  if (found == nullptr) return false;
  const DWORD size = w32::SizeofResource(module, found);
  if (size == 0) return false;
  w32::HGLOBAL loaded = w32::LoadResource(module, found);
  if (loaded == nullptr) return false;
  const void* data = w32::LockResource(loaded);
  if (data == nullptr) return false;
  return visitor->Visit(name.name.c_str(), PayloadResource{static_cast<const uint8_t*>(data), size});
}

// path = folder + name within 260 characters.
static bool JoinPath(char16_t* path, const char16_t* folder, const char16_t* name) {
  return SafeCopy(path, kMaxPath, folder) && SafeAppend(path, kMaxPath, name);
}

// The setup-patch road: the installed setup program rebuilds the setup
// program at `target_path` from the patch.
static StepResult RunSetupPatch(const StageConfiguration& configuration, const char16_t* patch_path,
                                const char16_t* target_path) {
  char16_t installed[kMaxPath];
  StepResult result = FindInstalledSetup(configuration.system_level, configuration.app_guid,
                                         configuration.previous_version, installed, kMaxPath);
  if (result.exit_code != 0) return result;
  char16_t command[kMaxCommandLine];
  const bool fits = SafeCopy(command, kMaxCommandLine, u"\"") &&
                    SafeAppend(command, kMaxCommandLine, installed) &&
                    SafeAppend(command, kMaxCommandLine, u"\" --update-setup-exe=\"") &&
                    SafeAppend(command, kMaxCommandLine, patch_path) &&
                    SafeAppend(command, kMaxCommandLine, u"\" --new-setup-exe=\"") &&
                    SafeAppend(command, kMaxCommandLine, target_path) &&
                    SafeAppend(command, kMaxCommandLine, u"\"");
  // As for the launch: a tail that does not fit is refused, not dropped.
  if (!fits || !AppendCommandTail(command, configuration.command_line)) {
    return {kCommandStringOverflow, 0};
  }
  return RunAndWaitHidden(installed, command, kSetupPatchFailedFileNotFound,
                          kSetupPatchFailedPathNotFound, kSetupPatchFailedCouldNotCreateProcess);
}

bool ArchiveResourceVisitor::Visit(const char16_t* name, const PayloadResource& resource) {
  if (StartsWithIgnoreCase(name, u"pelto")) {
    return KeepResource(name, resource, state_->archive_name, &state_->archive, &state_->error);
  }
  if (StartsWithIgnoreCase(name, u"setup")) {
    return KeepResource(name, resource, state_->setup_name, &state_->setup, &state_->error);
  }
  state_->error = static_cast<int32_t>(w32::ERROR_INVALID_DATA);
  return false;
}

bool SetupResourceVisitor::Visit(const char16_t* name, const PayloadResource& resource) {
  if (StartsWithIgnoreCase(name, u"setup")) {
    return KeepResource(name, resource, state_->setup_name, &state_->setup, &state_->error);
  }
  state_->error = static_cast<int32_t>(w32::ERROR_INVALID_DATA);
  return false;
}

void OutputFile::Close() {
  if (fd_ < 0) return;
  if (delete_on_close_) {
    std::string native;
    if (w32::NativePath(path_, &native)) ::unlink(native.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  delete_on_close_ = false;
}

bool OutputFile::Create(const char16_t* path) {
  Close();
  if (!SafeCopy(path_, kMaxPath, path)) {
    w32::SetLastError(w32::ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::string native;
  if (!w32::NativePath(path_, &native)) return false;
  do {
    fd_ = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    w32::SetLastErrorFromErrno(errno, native.c_str());
    return false;
  }
  return true;
}

int OutputFile::Duplicate() const {
  return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool EnumPayloadResources(ResourceVisitor* visitor, w32::HMODULE module, const char16_t* type) {
  return w32::EnumResourceNamesW(module, w32::ResourceName(type), VisitResourceName,
                                 reinterpret_cast<intptr_t>(visitor));
}

bool ExpandCabinetFile(const char16_t* cabinet_path, const char16_t* destination) {
  if (cabinet_path == nullptr || destination == nullptr) return false;
  const size_t split = FindLastSeparator(cabinet_path, SafeLength(cabinet_path, kMaxPath));
  if (split <= 1) return false;  // no folder part (or only the root's separator)
  std::string cabinet;
  std::string target;
  if (!w32::NativePath(cabinet_path, &cabinet) || !w32::NativePath(destination, &target)) {
    return false;
  }
  return w32::ExpandCabinetToFile(cabinet, target, nullptr);
}

StepResult FindInstalledSetup(bool system_level, const char16_t* app_guid,
                              const char16_t* previous_version, char16_t* path, DWORD capacity) {
  HKEY key = nullptr;
  LONG rc = OpenClientStateKey(system_level, app_guid, w32::KEY_QUERY_VALUE, &key);
  if (rc != 0) return {kUnableToFindRegistryKey, static_cast<DWORD>(rc)};
  rc = ReadStringValue(key, u"UninstallString", path, capacity);
  if (rc != 0) {
    CloseKey(&key);
    return {kUnableToFindRegistryKey, static_cast<DWORD>(rc)};
  }
  if (previous_version != nullptr && FindIgnoreCase(path, previous_version) == nullptr) {
    CloseKey(&key);
    return {kPatchNotForInstalledVersion, 0};
  }
  const size_t length = SafeLength(path, capacity);
  if (length >= 2 && path[0] == u'"' && path[length - 1] == u'"') {
    std::memmove(path, path + 1, (length - 2) * sizeof(char16_t));
    path[length - 2] = 0;
  }
  CloseKey(&key);
  return {0, 0};
}

bool MakeStagingFolder(const char16_t* module_folder, char16_t* work_folder, StepResult* result) {
  *result = {kPathStringOverflow, 0};
  if (!SafeCopy(work_folder, kMaxPath, module_folder) || !SafeAppend(work_folder, kMaxPath, u"CR_")) {
    return false;
  }
  const size_t name_start = SafeLength(work_folder, kMaxPath);
  if (kMaxPath - name_start < kWorkFolderNameRoom) return false;
  // No security descriptor step here: mode 0700 makes the folder the owner's
  // alone, which is what the protected access list achieves on Windows.
  *result = {kUnableToGetWorkDirectory, 0};
  for (int attempt = 0; attempt < kWorkFolderAttempts; ++attempt) {
    work_folder[name_start] = 0;
    uint8_t random[4];
    if (!w32::RtlGenRandom(random, sizeof random)) continue;
    if (!HexEncode(random, sizeof random, work_folder + name_start, kMaxPath - name_start)) continue;
    work_folder[name_start + kWorkFolderDigits] = 0;
    if (!SafeAppend(work_folder, kMaxPath, u".tmp")) continue;
    if (w32::CreateDirectoryW(work_folder, 0700)) {
      SafeAppend(work_folder, kMaxPath, u"/");
      *result = {0, 0};
      break;
    }
  }
  if (result->exit_code != 0) work_folder[name_start] = 0;
  return result->exit_code == 0;
}

StepResult UnpackPayload(const StageConfiguration& configuration, w32::HMODULE module,
                         const char16_t* work_folder, char16_t* archive_path, char16_t* setup_path,
                         int* delete_attempt_counter) {
  char16_t target_path[kMaxPath];
  if (!JoinPath(target_path, work_folder, u"setup.exe")) return {kPathStringOverflow, 0};

  ClassifierState state;
  state.error = static_cast<int32_t>(w32::ERROR_FILE_NOT_FOUND);
  ArchiveResourceVisitor archive_visitor(&state);
  if (!EnumPayloadResources(&archive_visitor, module, u"B7") || state.archive.size == 0) {
    return {kUnableToExtractPeltoArchive, static_cast<DWORD>(state.error)};
  }
  if (!JoinPath(archive_path, work_folder, state.archive_name)) {
    archive_path[0] = 0;
    return {kPathStringOverflow, 0};
  }
  if (!WriteResourceFile(state.archive, archive_path)) {
    return {kUnableToExtractPeltoArchive, w32::GetLastError()};
  }

  int attempts = 0;
  if (state.setup.size == 0) {
    state.error = static_cast<int32_t>(w32::ERROR_FILE_NOT_FOUND);
    SetupResourceVisitor setup_visitor(&state);
    if (!EnumPayloadResources(&setup_visitor, module, u"BL") || state.setup.size == 0) {
      return {kUnableToExtractSetup, static_cast<DWORD>(state.error)};
    }
    if (!JoinPath(setup_path, work_folder, state.setup_name)) {
      setup_path[0] = 0;
      return {kPathStringOverflow, 0};
    }
    if (!WriteResourceFile(state.setup, setup_path)) {
      return {kUnableToExtractSetup, w32::GetLastError()};
    }
    const bool expanded = ExpandCabinetFile(setup_path, target_path);
    RetryingDelete(setup_path, &attempts);
    *delete_attempt_counter = std::max(*delete_attempt_counter, attempts);
    if (!expanded) return {kUnableToExtractSetupExe, 0};
    SafeCopy(setup_path, kMaxPath, target_path);
    return {0, 0};
  }

  // The setup-patch road: no cabinet is looked at.
  if (!JoinPath(setup_path, work_folder, state.setup_name)) {
    setup_path[0] = 0;
    return {kPathStringOverflow, 0};
  }
  if (!WriteResourceFile(state.setup, setup_path)) {
    return {kUnableToExtractSetup, w32::GetLastError()};
  }
  const StepResult result = RunSetupPatch(configuration, setup_path, target_path);
  RetryingDelete(setup_path, &attempts);
  *delete_attempt_counter = std::max(*delete_attempt_counter, attempts);
  if (result.exit_code == 0) {
    SafeCopy(setup_path, kMaxPath, target_path);
  } else {
    setup_path[0] = 0;
  }
  return result;
}

bool WriteResourceFile(const PayloadResource& resource, const char16_t* path) {
  OutputFile file;
  if (!file.Create(path)) return false;
  const uint8_t* p = resource.data;
  size_t left = resource.size;
  while (left > 0) {
    const size_t chunk = std::min(left, kWriteChunk);
    const ssize_t n = ::write(file.descriptor(), p, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const DWORD error = n < 0 ? w32::ErrorFromErrno(errno) : w32::ERROR_WRITE_FAULT;
      file.MarkDeleteOnClose();
      file.Close();
      w32::SetLastError(error);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  file.Close();
  return true;
}

}  // namespace stage
