#include "setup_app.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup_dialog.h"
#include "setup_window.h"

namespace setup {

// A folder of the user's own: created 0700, or an existing real folder that
// is ours and open to nobody else.
static bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

InstanceLock AcquireSingleInstanceLock() {
  const std::string path = SingleInstanceLockPath();
  if (path.empty()) return InstanceLock::kUnavailable;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return InstanceLock::kUnavailable;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? InstanceLock::kHeldByAnother : InstanceLock::kUnavailable;
  }
  // The descriptor stays open until the process ends: it is the lock.
  return InstanceLock::kAcquired;
}

BOOL CPeltoSetupApp::InitInstance(const std::vector<std::u16string>& args, const void* instance) {
  if (AcquireSingleInstanceLock() == InstanceLock::kHeldByAnother) return 0;
  if (IsSilentCommandLine(args)) {
    PeltoSetupSilentRunner runner(instance);
    runner.RunSilentInstall();
    return 0;
  }
  CPeltoSetupDlgStandalone dialog(instance);
  if (dialog.Create()) {
    SetMainWindow(dialog.hwnd());
    dialog.RunModalLoop();
    dialog.DestroyWindow();
  }
  // The dialog's destructor runs at the end of this scope; ask it first
  // whether its engine's worker is still running.
  auto* engine = dynamic_cast<PeltoSetupMainPartsStandalone*>(dialog.engine());
  worker_left_running_ = engine != nullptr && engine->WorkerRunning();
  return 0;
}

bool IsSilentCommandLine(const std::vector<std::u16string>& args) {
  return args.size() > 1 && args[1] == kSilentSwitch;
}

BOOL PeltoSetupSilentRunner::RunSilentInstall() {
  architecture_ = kSilentArchitecture;
  request_.instance = instance_;
  request_.owner_window = nullptr;
  return engine_.Start(architecture_, request_);
}

std::string SingleInstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime != nullptr && *runtime == '/') {
    folder = runtime;
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = std::string(tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp") + "/kestov-" +
             std::to_string(::getuid());
    if (!PrivateFolder(folder)) return std::string();
  }
  return folder + "/" + kSingleInstanceName;
}

}  // namespace setup
