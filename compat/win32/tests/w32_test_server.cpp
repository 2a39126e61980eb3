#include "w32_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace w32test {

namespace {

// How a reaped child ended.
std::string Describe(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
  return "killed by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")";
}

// The child's side, between fork and exec: only async-signal-safe calls.
[[noreturn]] void Exec(char* const* argv, char* const* envp, int out_fd, int keep_fd, pid_t parent) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The test died before the line above: nobody would end the server.
  if (::getppid() != parent) ::_exit(126);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(out_fd, STDERR_FILENO) < 0) {
    ::_exit(126);
  }
  if (keep_fd >= 0) {
    ::fcntl(keep_fd, F_SETFD, 0);
    if (keep_fd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep_fd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep_fd + 1), ~0u, 0u);
  } else {
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// The test's environment with `changes` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    for (const std::string& c : changes) changed = changed || name_of(c) == name_of(entry);
    if (!changed) out.push_back(entry);
  }
  for (const std::string& c : changes) {
    if (c.find('=') != std::string::npos) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string ServerProcess::Start(const std::vector<std::string>& argv, const std::string& log, int keep_fd,
                                 const std::vector<std::string>& env) {
  if (pid_ > 0) return "a server already runs";
  if (argv.empty()) return "no program";
  if (keep_fd >= 0 && keep_fd <= STDERR_FILENO) return "a standard stream cannot be kept";
  if (::access(argv[0].c_str(), X_OK) != 0) return argv[0] + " is not installed";
  const int out_fd = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) return "cannot open " + log + ": " + std::strerror(errno);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = EnvironmentWith(env);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) Exec(args.data(), envp.data(), out_fd, keep_fd, parent);
  ::close(out_fd);
  if (pid < 0) return std::string("cannot fork: ") + std::strerror(errno);
  ::setpgid(pid, pid);  // also here, so that the group exists before a Stop
  pid_ = pid;
  owner_ = parent;
  ended_.clear();
  return "";
}

bool ServerProcess::Running(std::string* why) {
  if (pid_ > 0) {
    siginfo_t info{};
    // Looked at without reaping: the zombie keeps the group's number while
    // the helpers left in the group are ended.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      ended_ = Describe(info);
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  if (pid_ > 0) return true;
  if (why != nullptr) *why = ended_.empty() ? "not started" : ended_;
  return false;
}

void ServerProcess::Stop() {
  if (owner_ != ::getpid()) return;
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    siginfo_t info{};
    for (;;) {
      info = {};
      const int rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if ((rc == 0 && info.si_pid == pid_) || (rc < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ended_ = "stopped";
  }
  if (held_fd_ >= 0) {
    ::close(held_fd_);
    held_fd_ = -1;
  }
}

void ServerProcess::Hold(int fd) {
  if (held_fd_ >= 0) ::close(held_fd_);
  held_fd_ = fd;
}

std::string TailOfFile(const std::string& path, int lines) {
  std::ifstream in(path);
  if (!in) return "";
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::ostringstream out;
  const size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
  for (size_t i = from; i < all.size(); ++i) out << all[i] << '\n';
  return out.str();
}

}  // namespace w32test
