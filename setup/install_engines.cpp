#include "install_engines.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "compat/sync/kestov_thread_annotations.h"
#include "install_utils.h"
#include "publisher_verifier.h"
#include "setup_settings.h"
#include "setup_strings.h"
#include "setup_window.h"
#include "w32_cmdline.h"
#include "w32_file.h"
#include "w32_random.h"
#include "w32_registry.h"
#include "w32_resource.h"
#include "w32_text.h"

namespace setup {

static constexpr int kStageAttempts = 3;
static constexpr size_t kMaxPath = 260;
static constexpr int SW_HIDE = 0;
static constexpr int SW_SHOWDEFAULT = 10;
static constexpr char16_t kStageParameters[] = u"--install --verbose-logging";
static constexpr char16_t kSystemLevelSwitch[] = u" --system-level";

static kestov::Mutex g_hooks_lock;
static std::function<std::u16string()> g_guid_source KESTOV_GUARDED_BY(g_hooks_lock);
static std::optional<w32::TrustSettings> g_trust_settings KESTOV_GUARDED_BY(g_hooks_lock);
static std::u16string g_first_run_shell KESTOV_GUARDED_BY(g_hooks_lock);
static std::function<void(int, const std::u16string&)> g_stage_start_hook KESTOV_GUARDED_BY(g_hooks_lock);

static w32::TrustSettings TrustSettings() {
  kestov::MutexLock guard(g_hooks_lock);
  return g_trust_settings ? *g_trust_settings : BuildTrustSettings();
}

static std::u16string FirstRunShell() {
  kestov::MutexLock guard(g_hooks_lock);
  return g_first_run_shell.empty() ? std::u16string(kFirstRunShell) : g_first_run_shell;
}

static std::u16string RandomGuidText() {
  uint8_t b[16] = {};
  if (!w32::RtlGenRandom(b, sizeof b)) return std::u16string();
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string text = u"{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
    text.push_back(static_cast<char16_t>(kHex[b[i] >> 4]));
    text.push_back(static_cast<char16_t>(kHex[b[i] & 0xF]));
  }
  text.push_back(u'}');
  return text;
}

// Steps 1-3 of both sequences: the work folder, owner-only and new.
static InstallResult MakeWorkFolder(std::u16string* work_folder) {
  std::u16string temp;
  if (!GetTempPath(&temp)) return InstallResult(RESULT_TEMP_FOLDER_FAILED, 0, {});
  const std::u16string guid = NewGuidText();
  if (guid.empty()) return InstallResult(RESULT_TEMP_FOLDER_FAILED, 0, {});
  *work_folder = temp + guid;
  if (!w32::CreateDirectoryW(work_folder->c_str(), 0700)) return InstallResult(RESULT_TEMP_FOLDER_FAILED, 0, {});
  return InstallResult();
}

// Writes resource 175 of `instance` as the installer file: created
// exclusively, never through a link, executable by its owner only; the
// resource goes out straight from the mapping. `installer` then holds a
// read-only descriptor of that same file, opened from the writing one and
// never by the path again.
static InstallResult WriteStageInstaller(const void* instance, const std::u16string& path16,
                                         InstallerFile* installer) {
  installer->Reset();
  const InstallResult failed(RESULT_EXTRACT_FAILED, 0, {});
  auto* module = static_cast<w32::HMODULE>(const_cast<void*>(instance));
  w32::HRSRC found = w32::FindResourceW(module, kStageInstallerResource, w32::RT_RCDATA);
  if (found == nullptr) return failed;
  w32::HGLOBAL loaded = w32::LoadResource(module, found);
  if (loaded == nullptr) return failed;
  const void* data = w32::LockResource(loaded);
  const size_t size = w32::SizeofResource(module, found);
  if (data == nullptr || size == 0) return failed;
  std::string path;
  if (!w32::NativePath(path16.c_str(), &path)) return failed;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed;
  // One write of the whole resource; the loop only resumes a write the
  // system cut short.
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failed;
    }
    done += static_cast<size_t>(n);
  }
  // A program cannot start while a descriptor may still write to it, so the
  // file is opened again read-only through the writing descriptor itself.
  const std::string self_fd = "/proc/self/fd/" + std::to_string(fd);
  int read_fd;
  do {
    read_fd = ::open(self_fd.c_str(), O_RDONLY | O_CLOEXEC);
  } while (read_fd < 0 && errno == EINTR);
  const bool closed = ::close(fd) == 0;
  if (read_fd < 0) return failed;
  installer->Reset(read_fd);
  if (!closed) {
    installer->Reset();
    return failed;
  }
  return InstallResult();
}

// Step 5: every signature of the installer and its publisher, read through
// the held descriptor. A refused installer is logged with the check's reason
// and removed from the work folder; it is never started.
static InstallResult CheckStageInstaller(InstallerFile* installer, const std::u16string& path) {
  std::u16string error;
  PublisherVerifier verifier(installer->fd(), path, {kPublisherShort, kPublisherFull}, &error, TrustSettings());
  if (verifier.VerifyAllSignatures()) return InstallResult();
  installer->Reset();
  std::string native;
  const bool removed = w32::NativePath(path.c_str(), &native) && ::unlink(native.c_str()) == 0;
  WriteSetupLog(u"The stage installer " + path + (removed ? u" was refused and removed: " : u" was refused: ") +
                error);
  return InstallResult(RESULT_SIGNATURE_FAILED, 0, error);
}

// Runs the checked installer up to three times, pausing 2 s after each
// failure. Every attempt starts the file behind the held descriptor.
static InstallResult RunInstallerAttempts(const InstallerFile& installer, const std::u16string& program,
                                          std::u16string parameters) {
  parameters += kSystemLevelSwitch;
  DWORD code = 0;
  for (int attempt = 1;; ++attempt) {
    std::function<void(int, const std::u16string&)> hook;
    {
      kestov::MutexLock guard(g_hooks_lock);
      hook = g_stage_start_hook;
    }
    if (hook) hook(attempt, program);
    code = RunAndWaitFile(SW_HIDE, installer.fd(), program.c_str(), parameters.c_str());
    if (code == 0) return InstallResult();
    PumpMessagesFor2s();
    if (attempt == kStageAttempts) return InstallResult(RESULT_INSTALLER_FAILED, code, {});
  }
}

// Closes the engine's installer descriptor when a pass of the sequence ends.
class InstallerCloser {
 public:
  explicit InstallerCloser(InstallerFile* installer) : installer_(installer) {}
  ~InstallerCloser() { installer_->Reset(); }
  InstallerCloser(const InstallerCloser&) = delete;
  InstallerCloser& operator=(const InstallerCloser&) = delete;

 private:
  InstallerFile* installer_;
};

static void WriteUsageData(const std::u16string& path, BOOL consent) {
  const DWORD value = consent ? 1 : 0;
  WriteDwordValue(w32::HKEY_LOCAL_MACHINE, path.c_str(), u"usagedata", value);
  WriteDwordValue(w32::HKEY_CURRENT_USER, path.c_str(), u"usagedata", value);
}

// Dialog road, step 6: a missing key or value counts as deleted.
static bool DeleteSilentlyInstalled(const std::u16string& path) {
  w32::HKEY key = nullptr;
  LONG rc = w32::RegOpenKeyExW(w32::HKEY_LOCAL_MACHINE, path.c_str(), 0,
                               w32::KEY_SET_VALUE | w32::KEY_WOW64_32KEY, &key);
  if (rc == 0) {
    rc = w32::RegDeleteValueW(key, u"silentlyinstalled");
    w32::RegCloseKey(key);
  }
  return rc == 0 || rc == static_cast<LONG>(w32::ERROR_FILE_NOT_FOUND);
}

void InstallerFile::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool GetTempPath(std::u16string* path) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  std::u16string wide;
  if (!w32::Utf8ToUtf16(folder, &wide) || wide.size() + 1 > kMaxPath) return false;
  *path = wide;
  return true;
}

std::u16string InstallFailureMessage(const InstallResult& result) {
  std::u16string text = LoadSetupString(kInstallErrorMessage);
  text += u"\n\n" + StatusTextForResult(result);
  if (result.type == RESULT_INSTALLER_FAILED) text += u"\nError Code: " + ExitCodeName(result);
  return text;
}

std::u16string NewGuidText() {
  std::function<std::u16string()> source;
  {
    kestov::MutexLock guard(g_hooks_lock);
    source = g_guid_source;
  }
  return source ? source() : RandomGuidText();
}

void SetFirstRunShellForTesting(std::u16string program) {
  kestov::MutexLock guard(g_hooks_lock);
  g_first_run_shell = std::move(program);
}

void SetStageStartHookForTesting(std::function<void(int, const std::u16string&)> hook) {
  kestov::MutexLock guard(g_hooks_lock);
  g_stage_start_hook = std::move(hook);
}

void SetGuidSourceForTesting(std::function<std::u16string()> source) {
  kestov::MutexLock guard(g_hooks_lock);
  g_guid_source = std::move(source);
}

void SetTrustSettingsForTesting(const w32::TrustSettings* settings) {
  kestov::MutexLock guard(g_hooks_lock);
  if (settings == nullptr) {
    g_trust_settings.reset();
  } else {
    g_trust_settings = *settings;
  }
}

std::u16string UpdaterKeyPath(const char16_t* word) {
  return std::u16string(u"Software\\Kestov\\PeltoUpdate\\") + word + u"\\" + kAppGuid;
}

// ---- the dialog's engine

PeltoSetupMainPartsStandalone::PeltoSetupMainPartsStandalone()
    : clients_path_(UpdaterKeyPath(u"Clients")),
      client_state_path_(UpdaterKeyPath(u"ClientState")),
      client_state_medium_path_(UpdaterKeyPath(u"ClientStateMedium")) {}

PeltoSetupMainPartsStandalone::~PeltoSetupMainPartsStandalone() = default;

InstallResult PeltoSetupMainPartsStandalone::ExtractStageInstaller(PeltoSetupMainPartsStandalone* engine) {
  return WriteStageInstaller(engine->request_.instance, engine->work_folder_ + engine->installer_file_name_,
                             &engine->installer_);
}

unsigned PeltoSetupMainPartsStandalone::InstallThreadProc(PeltoSetupMainPartsStandalone* engine) {
  for (;;) {
    const InstallResult result = RunInstallSequence(engine);
    if (result.type == RESULT_SUCCESS || result.type == RESULT_CANCELLED) break;
    if (AppMessageBox(InstallFailureMessage(result), MB_RETRYCANCEL) != IDRETRY) break;
    if (engine->work_folder_.size() > 5) DeleteTree(engine->work_folder_.c_str());
    engine->work_folder_.clear();
  }
  PostMessageW(GetMainWindow(), WM_CLOSE, 0, 0);
  return 0;
}

void PeltoSetupMainPartsStandalone::LaunchFirstRun(PeltoSetupMainPartsStandalone* engine) {
  const std::u16string app_dir = DefaultAppDirForArch(engine->architecture_.c_str());
  if (app_dir.empty()) return;
  const std::u16string link = engine->work_folder_ + kFirstRunLinkName;
  CreateFirstRunLink((app_dir + u"/pelto.exe").c_str(), link.c_str(), app_dir.c_str());
  RunAndWait(SW_SHOWDEFAULT, FirstRunShell().c_str(), w32::QuoteArgument(link).c_str());
}

InstallResult PeltoSetupMainPartsStandalone::RunInstallSequence(PeltoSetupMainPartsStandalone* engine) {
  const InstallerCloser closer(&engine->installer_);
  InstallResult result = MakeWorkFolder(&engine->work_folder_);
  if (result.type != RESULT_SUCCESS) return result;
  result = ExtractStageInstaller(engine);
  if (result.type != RESULT_SUCCESS) return result;
  result = CheckStageInstaller(&engine->installer_, engine->work_folder_ + engine->installer_file_name_);
  if (result.type != RESULT_SUCCESS) return result;
  if (!DeleteSilentlyInstalled(engine->client_state_medium_path_)) {
    return InstallResult(RESULT_INSTALL_MODE_FAILED, 0, {});
  }
  result = RunStageInstaller(engine);
  if (result.type != RESULT_SUCCESS) return result;
  LaunchFirstRun(engine);
  WriteUsageData(engine->client_state_medium_path_, engine->request_.consent);
  PostMessageW(engine->request_.owner_window, WM_APP_STATUS, kStatusCompleted, 0);
  PumpMessagesFor2s();
  return InstallResult();
}

InstallResult PeltoSetupMainPartsStandalone::RunStageInstaller(PeltoSetupMainPartsStandalone* engine) {
  PostMessageW(engine->request_.owner_window, WM_APP_STATUS, kStatusInstalling, 0);
  return RunInstallerAttempts(engine->installer_, engine->work_folder_ + engine->installer_file_name_,
                              kStageParameters);
}

BOOL PeltoSetupMainPartsStandalone::Start(std::u16string architecture, InstallRequest request) {
  architecture_ = std::move(architecture);
  request_ = std::move(request);
  worker_running_.store(true);
  std::thread([this] {
    InstallThreadProc(this);
    // Last touch of the engine: after this its owner may free it.
    worker_running_.store(false);
  }).detach();
  return 1;
}

// ---- the silent road's engine

PeltoSetupMainPartsSilentStandalone::PeltoSetupMainPartsSilentStandalone()
    : clients_path_(UpdaterKeyPath(u"Clients")), client_state_medium_path_(UpdaterKeyPath(u"ClientStateMedium")) {}

InstallResult PeltoSetupMainPartsSilentStandalone::ExtractStageInstaller(
    PeltoSetupMainPartsSilentStandalone* engine) {
  return WriteStageInstaller(engine->instance_, engine->work_folder_ + engine->installer_file_name_,
                             &engine->installer_);
}

InstallResult PeltoSetupMainPartsSilentStandalone::RunSilentInstallSequence(
    PeltoSetupMainPartsSilentStandalone* engine) {
  const InstallerCloser closer(&engine->installer_);
  InstallResult result = MakeWorkFolder(&engine->work_folder_);
  if (result.type != RESULT_SUCCESS) return result;
  result = ExtractStageInstaller(engine);
  if (result.type != RESULT_SUCCESS) return result;
  result = CheckStageInstaller(&engine->installer_, engine->work_folder_ + engine->installer_file_name_);
  if (result.type != RESULT_SUCCESS) return result;
  if (!WriteDwordValue(w32::HKEY_LOCAL_MACHINE, engine->client_state_medium_path_.c_str(), u"silentlyinstalled", 1)) {
    return InstallResult(RESULT_INSTALL_MODE_FAILED, 0, {});
  }
  result = RunStageInstaller(engine);
  if (result.type != RESULT_SUCCESS) return result;
  WriteUsageData(engine->client_state_medium_path_, engine->request_.consent);
  PumpMessagesFor2s();
  return InstallResult();
}

InstallResult PeltoSetupMainPartsSilentStandalone::RunStageInstaller(PeltoSetupMainPartsSilentStandalone* engine) {
  return RunInstallerAttempts(engine->installer_, engine->work_folder_ + engine->installer_file_name_,
                              kStageParameters);
}

BOOL PeltoSetupMainPartsSilentStandalone::Start(std::u16string architecture, InstallRequest request) {
  architecture_ = std::move(architecture);
  request_ = std::move(request);
  instance_ = request_.instance;
  request_.consent = 0;
  if (IsFreeSpaceTooLow(architecture_.c_str())) return 0;
  const InstallResult result = RunSilentInstallSequence(this);
  return result.type == RESULT_SUCCESS || result.type == RESULT_CANCELLED ? 1 : 0;
}

}  // namespace setup
