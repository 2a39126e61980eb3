// Test helper: the RTP packets ffmpeg sends to a loopback port for an input
// and output options, received by the test's own socket (read until ffmpeg has
// exited and the socket is drained, at most 60 s; ffmpeg is ended by its pid
// when it overstays).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace cir_test {

inline std::vector<std::vector<uint8_t>> CaptureFfmpegRtp(const std::string& ffmpeg, const std::string& input,
                                                          const std::string& args) {
  std::vector<std::vector<uint8_t>> pkts;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return pkts;
  int rcv = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    close(fd);
    return pkts;
  }
  const std::string cmd = "exec " + ffmpeg + " -hide_banner -loglevel error -nostdin " + input + " " + args +
                          " -f rtp -rtpflags skip_rtcp rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                          " > /dev/null";
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    close(fd);
    return pkts;
  }
  bool exited = false;
  for (int waits = 0; waits < 600;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, exited ? 0 : 100);
    if (ready > 0) {
      uint8_t buf[2048];
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n > 12) pkts.emplace_back(buf, buf + n);
      continue;
    }
    if (exited) break;
    ++waits;
    int status = 0;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(fd);
  return pkts;
}

}  // namespace cir_test
