// The start of PeltoSetup: one copy at a time (an exclusive lock on a file
// named after "KestovPeltoSetup_WOW_**_WOW" in the user's runtime folder,
// held for the life of the process), then either the silent road ("/silent"
// as the first argument: the silent engine on this thread, nothing shown)
// or the install dialog.
#pragma once

#include <string>
#include <vector>

#include "install_engines.h"

namespace setup {

inline constexpr char kSingleInstanceName[] = "KestovPeltoSetup_WOW_**_WOW";
inline constexpr char16_t kSilentSwitch[] = u"/silent";
inline constexpr char16_t kSilentArchitecture[] = u"x64";

// `args` holds the program name first; silent when the next argument is
// exactly "/silent".
bool IsSilentCommandLine(const std::vector<std::u16string>& args);

// The lock file's path: XDG_RUNTIME_DIR, else a folder of the user's own
// (mode 0700) under the temporary folder; empty when neither is usable.
std::string SingleInstanceLockPath();

enum class InstanceLock { kAcquired, kHeldByAnother, kUnavailable };
// Takes the lock and keeps its descriptor open for the life of the process.
InstanceLock AcquireSingleInstanceLock();

// The silent road's runner.
class PeltoSetupSilentRunner {
 public:
  explicit PeltoSetupSilentRunner(const void* instance) : instance_(instance) {}
  // TRUE when the install ended with result type 0 or 1.
  BOOL RunSilentInstall();

 private:
  PeltoSetupMainPartsSilentStandalone engine_;
  const void* instance_;
  InstallRequest request_;
  std::u16string architecture_;
};

class CPeltoSetupApp {
 public:
  // FALSE on every road. `instance` is the module carrying the pages and
  // the stage installer.
  BOOL InitInstance(const std::vector<std::u16string>& args, const void* instance);

  // The dialog ended while the install's worker still ran: the process must
  // end without running destructors the worker still uses.
  bool worker_left_running() const { return worker_left_running_; }

 private:
  bool worker_left_running_ = false;
};

}  // namespace setup
