// The desktop in Windows terms: closing a process's top-level windows (the
// counterpart of WM_CLOSE is the WM_DELETE_WINDOW protocol message of an X
// display) and opening a file or address through the desktop's shell
// (xdg-open) with the desktop user's rights.
#pragma once

#include <string>
#include <sys/types.h>

namespace w32 {

// Asks every top-level window whose _NET_WM_PID is `pid` to close, on the
// display named by DISPLAY; returns how many were asked (0 without a
// display). Does not wait for the process to end.
int CloseTopLevelWindowsOfProcess(pid_t pid);

// The desktop shell is there when a display is named (DISPLAY or
// WAYLAND_DISPLAY) and xdg-open is found on PATH; gives its path.
bool FindDesktopShell(std::string* opener);

// Starts `opener` with `target` and does not wait for it. When this process
// runs as root on behalf of a user (SUDO_UID and SUDO_GID, or PKEXEC_UID),
// the started process takes that user's identity before it runs.
bool ShellOpenAsDesktopUser(const std::string& opener, const std::string& target);

}  // namespace w32
