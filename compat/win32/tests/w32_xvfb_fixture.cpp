#include "w32_xvfb_fixture.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace w32test {

namespace {

// Reads the display number line the server writes once it listens.
bool ReadDisplayLine(int fd, std::string* number) {
  char text[32] = {};
  size_t have = 0;
  while (have < sizeof text - 1 && std::memchr(text, '\n', have) == nullptr) {
    const ssize_t got = ::read(fd, text + have, sizeof text - 1 - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  const auto* end = static_cast<const char*>(std::memchr(text, '\n', have));
  number->assign(text, static_cast<size_t>(end - text));
  return !number->empty();
}

// Waits until the display takes a client (bounded: ten seconds).
bool TakesClients(const std::string& display) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (Display* d = XOpenDisplay(display.c_str())) {
      XCloseDisplay(d);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ServerProcess g_server;
std::string g_display;

}  // namespace

std::string StartXvfbServer(ServerProcess* server, const std::string& geometry, std::string* display) {
  std::string why = "Xvfb did not start";
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    why = server->Start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten",
                         "tcp", "-screen", "0", geometry, "-dpi", "96"},
                        "", fds[1]);
    ::close(fds[1]);
    if (!why.empty()) {
      ::close(fds[0]);
      return why;
    }
    // The read end stays open while the server runs, so that a later write
    // of the server never meets a closed pipe.
    server->Hold(fds[0]);
    std::string number;
    if (ReadDisplayLine(fds[0], &number) && TakesClients(":" + number)) {
      *display = ":" + number;
      return "";
    }
    // The number it picked was taken at the same moment: try again.
    if (!server->Running(&why)) why = "Xvfb " + why;
    server->Stop();
  }
  return why;
}

std::string StartXvfb(const std::string& geometry) {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [&] {
    std::string screen = geometry;
    if (screen.empty()) {
      const char* env = std::getenv("W32_XVFB_SCREEN");
      screen = env != nullptr && env[0] != '\0' ? env : "1280x1024x24";
    }
    std::string display;
    error = StartXvfbServer(&g_server, screen, &display);
    if (error.empty()) {
      g_display = display;
      ::setenv("DISPLAY", display.c_str(), 1);
    }
  });
  return error;
}

std::string XvfbDisplay() { return g_display; }

}  // namespace w32test
