#include "w32_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace w32 {

// The _NET_WM_PID of a window, or 0.
static pid_t WindowPid(Display* display, Window window, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    XFree(data);
  }
  return pid;
}

static std::vector<Window> Children(Display* display, Window window) {
  Window root;
  Window parent;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

int CloseTopLevelWindowsOfProcess(pid_t pid) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == 0) return 0;
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return 0;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  int asked = 0;
  for (Window top : Children(display, DefaultRootWindow(display))) {
    // A window manager may have put the client's window inside a frame.
    std::vector<Window> candidates{top};
    for (Window inner : Children(display, top)) candidates.push_back(inner);
    for (Window w : candidates) {
      if (WindowPid(display, w, pid_atom) != pid) continue;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = w;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w, False, NoEventMask, &event);
      ++asked;
      break;
    }
  }
  XFlush(display);
  XCloseDisplay(display);
  return asked;
}

bool FindDesktopShell(std::string* opener) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x == nullptr || *x == 0) && (wayland == nullptr || *wayland == 0)) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) {
        *opener = candidate;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

// The user this root process acts for, from SUDO_UID/SUDO_GID or PKEXEC_UID.
static bool DesktopUser(uid_t* uid, gid_t* gid) {
  if (::geteuid() != 0) return false;
  if (const char* sudo_uid = std::getenv("SUDO_UID"); sudo_uid != nullptr && *sudo_uid != 0) {
    const char* sudo_gid = std::getenv("SUDO_GID");
    *uid = static_cast<uid_t>(std::strtoul(sudo_uid, nullptr, 10));
    *gid = sudo_gid != nullptr ? static_cast<gid_t>(std::strtoul(sudo_gid, nullptr, 10)) : *uid;
    return *uid != 0;
  }
  if (const char* pkexec_uid = std::getenv("PKEXEC_UID"); pkexec_uid != nullptr && *pkexec_uid != 0) {
    *uid = static_cast<uid_t>(std::strtoul(pkexec_uid, nullptr, 10));
    const passwd* pw = ::getpwuid(*uid);
    *gid = pw != nullptr ? pw->pw_gid : *uid;
    return *uid != 0;
  }
  return false;
}

bool ShellOpenAsDesktopUser(const std::string& opener, const std::string& target) {
  uid_t uid = 0;
  gid_t gid = 0;
  const bool drop = DesktopUser(&uid, &gid);
  std::vector<gid_t> groups;
  if (drop) {
    if (const passwd* pw = ::getpwuid(uid)) {
      int count = 64;
      groups.resize(static_cast<size_t>(count));
      if (::getgrouplist(pw->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        ::getgrouplist(pw->pw_name, gid, groups.data(), &count);
      }
      groups.resize(static_cast<size_t>(count));
    }
    if (groups.empty()) groups.push_back(gid);
  }
  // The middle process exits at once, so the opener is nobody's child to
  // wait for.
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    if (drop && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(127);
    }
    const char* argv[] = {opener.c_str(), target.c_str(), nullptr};
    ::execv(opener.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace w32
