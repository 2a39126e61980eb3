/*
 * Keeps at most one PulseAudio daemon per test process, in a single object that both entry points
 * reach under one mutex. The first StartPulse stores the script, makes a runtime directory,
 * launches the daemon and polls its socket until a connection succeeds; later calls only check on
 * it and may restart it once. A non-empty dir is the mark that a start has been tried. Results
 * travel as strings: empty means success, anything else is the reason for failure.
 */
#include "w32_pulse_fixture.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "w32_test_server.h"

namespace w32test {

namespace {

// Runtime directories of test processes that were killed (their daemons
// went with them, but nothing removed the directory): named for a pid that
// no longer runs.
void RemoveStaleDirectories() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("w32_pulse_", 0) != 0) continue;
    // The prefix is 10 characters long and strtol stops at the next underscore, so
    // "w32_pulse_4711_ab12CD" gives 4711.
    const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
    // Signal 0 sends nothing and only tests that the pid exists. Only ESRCH counts as gone: EPERM
    // means a live process of another user, whose directory stays.
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

// The daemon and its runtime directory; both go when the test process ends.
struct Daemon {
  ServerProcess server;
  std::string dir;
  std::string socket;
  std::vector<std::string> script;
  int restarts = 0;
  pid_t owner = -1;

  ~Daemon() {
    server.Stop();
    // A forked child inherits this object, so the pid check keeps its exit from deleting the
    // directory the parent still uses.
    if (!dir.empty() && owner == ::getpid()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }

  std::string Log() const { return dir + "/daemon.log"; }

  bool Answers() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::string Ended() {
    std::string why;
    if (server.Running(&why)) return "";
    return "the PulseAudio daemon " + why + "; the end of its log:\n" + TailOfFile(Log(), 20);
  }

  std::string Start() {
    // A restart skips this block and reuses the directory and its configuration.
    if (dir.empty()) {
      RemoveStaleDirectories();
      std::string name = "/tmp/w32_pulse_" + std::to_string(::getpid()) + "_XXXXXX";
      char* path = name.data();
      if (::mkdtemp(path) == nullptr) return "cannot make a runtime directory";
      dir = path;
      owner = ::getpid();
      socket = dir + "/native";
      ::mkdir((dir + "/config").c_str(), 0700);
      ::mkdir((dir + "/state").c_str(), 0700);
    }
    ::unlink(socket.c_str());
    // The socket comes last, so that a client finds every module loaded.
    {
      // The enclosing braces close the stream, so the script is flushed to disk before the daemon
      // reads it.
      std::ofstream pa(dir + "/default.pa");
      for (const std::string& line : script) pa << line << '\n';
      pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << '\n';
      if (!pa) return "cannot write " + dir + "/default.pa";
    }
    const std::string error = server.Start(
        {"/usr/bin/pulseaudio", "-n", "-F", dir + "/default.pa", "--daemonize=no",
         "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr",
         "--log-level=notice", "--log-time=yes"},
        Log(), -1,
        {"XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "PULSE_STATE_PATH=" + dir + "/state",
         "HOME=" + dir, "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"});
    if (!error.empty()) return error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Answers()) {
      // Checked on each turn, so a daemon that dies early is reported at once and not after the
      // full 20 s.
      const std::string ended = Ended();
      if (!ended.empty()) return ended;
      if (std::chrono::steady_clock::now() > until) {
        server.Stop();
        return "the PulseAudio daemon did not answer within 20 s; the end of its log:\n" + TailOfFile(Log(), 20);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    return "";
  }
};

Daemon g_daemon;
std::mutex g_lock;

}  // namespace

std::string StartPulse(const std::vector<std::string>& script) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_daemon.dir.empty()) {
    // Only this script is ever used: a restart replays it, and the argument of later calls is
    // ignored.
    g_daemon.script = script;
    return g_daemon.Start();
  }
  const std::string ended = g_daemon.Ended();
  if (ended.empty()) return "";
  if (g_daemon.restarts > 0) return ended;
  // Counted before the attempt, so a restart that fails uses up the one allowed.
  ++g_daemon.restarts;
  std::fprintf(stderr, "pulse fixture: %sstarting it again\n", ended.c_str());
  return g_daemon.Start();
}

std::string PulseEnded() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_daemon.dir.empty() ? "" : g_daemon.Ended();
}

}  // namespace w32test
