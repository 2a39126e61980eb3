#include "install_utils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "setup_settings.h"
#include "w32_cmdline.h"
#include "w32_desktop.h"
#include "w32_file.h"
#include "w32_msgqueue.h"
#include "w32_process.h"
#include "w32_system.h"
#include "w32_text.h"

namespace setup {

static constexpr uint64_t kPumpMs = 2000;
static constexpr uint64_t kMinFreeMiB = 500;
static constexpr int kShellAttempts = 5;
static constexpr DWORD kShellPauseMs = 3000;

static kestov::Mutex g_hooks_lock;
static std::function<uint64_t()> g_pump_now KESTOV_GUARDED_BY(g_hooks_lock);
static std::function<void(uint64_t)> g_pump_wait KESTOV_GUARDED_BY(g_hooks_lock);
static std::function<void(DWORD)> g_shell_sleep KESTOV_GUARDED_BY(g_hooks_lock);
static std::function<void(const std::u16string&)> g_log_sink KESTOV_GUARDED_BY(g_hooks_lock);

static std::u16string Text(const char16_t* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

static bool IsOneOf(const std::u16string& s, std::initializer_list<const char16_t*> names) {
  for (const char16_t* n : names) {
    if (s == n) return true;
  }
  return false;
}

// Deletes `name` inside the folder `dir_fd`, descending into folders through
// descriptors opened without following links.
static void DeleteAt(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(dir_fd, name, 0);
    return;
  }
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;  // swapped for a link or unreadable: left alone
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> entries;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name);
  }
  for (const auto& entry : entries) DeleteAt(::dirfd(dir), entry.c_str());
  ::closedir(dir);
  ::unlinkat(dir_fd, name, AT_REMOVEDIR);
}

int ChannelFromImagePath(const char16_t* path) {
  const std::u16string p = Text(path);
  if (p.find(u"Kestov Pelto Beta") != std::u16string::npos) return kChannelBeta;
  if (p.find(u"Kestov Pelto Dev") != std::u16string::npos) return kChannelDev;
  return kChannelStable;
}

void CloseStableBrowserWindows(const char16_t* executable_name) {
  const std::string name = w32::Utf16ToUtf8Lossy(Text(executable_name));
  for (const auto& p : w32::SnapshotProcesses()) {
    if (p.exe_name != name) continue;
    if (ChannelFromImagePath(w32::Utf8ToUtf16Lossy(p.image_path).c_str()) != kChannelStable) continue;
    w32::CloseTopLevelWindowsOfProcess(p.pid);
  }
}

HRESULT CreateFirstRunLink(const char16_t* target, const char16_t* link_path, const char16_t* working_folder) {
  return w32::WriteShellLink(Text(link_path), Text(target), u"pelto://welcome pelto://newtab", u"first_run",
                             Text(working_folder));
}

std::u16string DefaultAppDirForArch(const char16_t* architecture) {
  std::u16string folder;
  if (!ProgramFilesForArch(architecture, &folder)) return std::u16string();
  return folder + u"/Kestov/Kestov Pelto/Application";
}

void DeleteTree(const char16_t* path) {
  std::string native;
  if (!w32::NativePath(path, &native) || native.empty()) return;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  const size_t slash = native.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return;
  DeleteAt(parent_fd, name.c_str());
  ::close(parent_fd);
}

DWORD FileSizeOrMinusOne(const char16_t* path) {
  std::string native;
  if (!w32::NativePath(path, &native)) return 0;
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return 0;
  if (static_cast<uint64_t>(st.st_size) >= (1ull << 32)) return 0xFFFFFFFF;
  return static_cast<DWORD>(st.st_size);
}

BOOL GetDesktopShellView(DesktopShellView* view) {
  std::string opener;
  if (view == nullptr || !w32::FindDesktopShell(&opener)) return 0;
  view->opener = opener;
  return 1;
}

BOOL IsFreeSpaceTooLow(const char16_t* architecture) {
  std::u16string folder;
  if (!ProgramFilesForArch(architecture, &folder)) return 1;
  uint64_t free_bytes = 0;
  if (!w32::GetDiskFreeBytes(w32::Utf16ToUtf8Lossy(folder), &free_bytes)) free_bytes = 0;
  return (free_bytes >> 20) < kMinFreeMiB ? 1 : 0;
}

BOOL IsStableBrowserRunning(const char16_t* executable_name) {
  const std::string name = w32::Utf16ToUtf8Lossy(Text(executable_name));
  for (const auto& p : w32::SnapshotProcesses()) {
    if (p.exe_name != name) continue;
    if (ChannelFromImagePath(w32::Utf8ToUtf16Lossy(p.image_path).c_str()) == kChannelStable) return 1;
  }
  return 0;
}

BOOL OpenAsDesktopUser(const char16_t* file_or_address) {
  DesktopShellView view;
  for (int attempt = 1;; ++attempt) {
    if (GetDesktopShellView(&view)) break;
    if (attempt == kShellAttempts) return 0;
    std::function<void(DWORD)> sleep;
    {
      kestov::MutexLock guard(g_hooks_lock);
      sleep = g_shell_sleep;
    }
    if (sleep) {
      sleep(kShellPauseMs);
    } else {
      w32::Sleep(kShellPauseMs);
    }
  }
  w32::ShellOpenAsDesktopUser(view.opener, w32::Utf16ToUtf8Lossy(Text(file_or_address)));
  return 1;
}

BOOL ProgramFilesForArch(const char16_t* architecture, std::u16string* folder) {
  const std::u16string arch = Text(architecture);
  const char16_t* variable = nullptr;
  if (IsOneOf(arch, {u"x64", u"arm64"})) {
    variable = u"%ProgramW6432%";
  } else if (arch == u"x86") {
    variable = u"%ProgramFiles%";
  } else {
    return 0;
  }
  std::u16string expanded = w32::ExpandEnvironmentStrings(variable);
  if (expanded == variable) expanded = w32::Utf8ToUtf16Lossy(kProgramFilesDefault);
  if (expanded.size() >= 260) expanded.resize(259);
  *folder = expanded;
  return 1;
}

void PumpMessagesFor2s() {
  std::function<uint64_t()> now;
  std::function<void(uint64_t)> wait;
  {
    kestov::MutexLock guard(g_hooks_lock);
    now = g_pump_now;
    wait = g_pump_wait;
  }
  if (!now) {
    now = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    };
  }
  if (!wait) wait = [](uint64_t ms) { w32::WaitForThreadMessage(std::chrono::milliseconds(ms)); };
  const uint64_t start = now();
  for (;;) {
    const uint64_t elapsed = now() - start;
    if (elapsed >= kPumpMs) return;
    w32::Message message;
    if (w32::PeekMessageW(&message)) {
      w32::DispatchMessageW(message);
      continue;
    }
    wait(kPumpMs - elapsed);
  }
}

static std::u16string CommandLineOf(const char16_t* program, const char16_t* parameters) {
  std::u16string command_line = w32::JoinCommandLine({Text(program)});
  if (parameters != nullptr && *parameters != 0) {
    command_line.push_back(u' ');
    command_line.append(parameters);
  }
  return command_line;
}

static DWORD WaitForExitCode(w32::ProcessInformation* process) {
  DWORD code = 0;
  if (!w32::WaitForProcessExit(process, &code)) return kRunAndWaitStartFailed;
  return code;
}

DWORD RunAndWait(int show_command, const char16_t* program, const char16_t* parameters) {
  (void)show_command;
  if (program == nullptr) return kRunAndWaitStartFailed;
  w32::ProcessInformation process;
  if (!w32::CreateProcessW(program, CommandLineOf(program, parameters).c_str(), &process)) {
    return kRunAndWaitStartFailed;
  }
  return WaitForExitCode(&process);
}

DWORD RunAndWaitFile(int show_command, int program_fd, const char16_t* program, const char16_t* parameters) {
  (void)show_command;
  if (program == nullptr || program_fd < 0) return kRunAndWaitStartFailed;
  w32::ProcessInformation process;
  if (!w32::CreateProcessFromFile(program_fd, CommandLineOf(program, parameters).c_str(), &process)) {
    return kRunAndWaitStartFailed;
  }
  return WaitForExitCode(&process);
}

void WriteSetupLog(const std::u16string& line) {
  std::function<void(const std::u16string&)> sink;
  {
    kestov::MutexLock guard(g_hooks_lock);
    sink = g_log_sink;
  }
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "PeltoSetup: %s\n", w32::Utf16ToUtf8Lossy(line).c_str());
  std::fflush(stderr);
}

void SetSetupLogForTesting(std::function<void(const std::u16string&)> sink) {
  kestov::MutexLock guard(g_hooks_lock);
  g_log_sink = std::move(sink);
}

void SetPumpClockForTesting(std::function<uint64_t()> now_ms, std::function<void(uint64_t)> wait_ms) {
  kestov::MutexLock guard(g_hooks_lock);
  g_pump_now = std::move(now_ms);
  g_pump_wait = std::move(wait_ms);
}

void SetShellSleepForTesting(std::function<void(DWORD)> sleep) {
  kestov::MutexLock guard(g_hooks_lock);
  g_shell_sleep = std::move(sleep);
}

BOOL WriteDwordValue(w32::HKEY root, const char16_t* subkey, const char16_t* name, DWORD value) {
  w32::HKEY key = nullptr;
  if (w32::RegCreateKeyExW(root, subkey, w32::KEY_ALL_ACCESS | w32::KEY_WOW64_32KEY, &key, nullptr) != 0) {
    return 0;
  }
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  w32::RegSetValueExW(key, name, w32::REG_DWORD, bytes, sizeof bytes);
  w32::RegCloseKey(key);
  return 1;
}

}  // namespace setup
