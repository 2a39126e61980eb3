// A server process that a test owns (a private Xvfb, a private PulseAudio
// daemon): it runs in a process group of its own, reads /dev/null, writes
// its output to a log file (or /dev/null) and holds no other descriptor of
// the test, so it never keeps ctest's pipes open; it is ended by its pid
// (with its group, which holds the helpers it starts) when the object goes,
// at the test process's normal exit, and by the kernel's parent-death
// signal when the test process dies any other way.
//
// The parent-death signal belongs to the thread that starts the server:
// start servers from a thread that lives as long as the test (the main
// thread, as gtest runs tests).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace w32test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts argv[0] (a path) with argv. Its standard output and error go to
  // `log` (created or truncated; /dev/null when empty); `keep_fd`, when not
  // -1, stays open in the server under its own number. `env` changes the
  // test's environment for the server: "NAME=value" sets, "NAME" removes.
  // "" once started, else why not.
  std::string Start(const std::vector<std::string>& argv, const std::string& log, int keep_fd = -1,
                    const std::vector<std::string>& env = {});

  // True while the server runs. Once it has ended, false, with how it ended
  // ("exited with status 1", "killed by signal 9") in *why.
  bool Running(std::string* why = nullptr);

  // Ends the server: SIGTERM to its group, SIGKILL after five seconds, and
  // reaps it. Only the process that started the server ends it (a forked
  // child of the test leaves it alone). A descriptor handed to Hold is
  // closed then too.
  void Stop();

  // Keeps `fd` open until Stop (the read end of a pipe the server writes).
  void Hold(int fd);

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t owner_ = -1;
  int held_fd_ = -1;
  std::string ended_;  // how it ended, once reaped
};

// The last `lines` lines of a text file ("" when it cannot be read).
std::string TailOfFile(const std::string& path, int lines);

}  // namespace w32test
