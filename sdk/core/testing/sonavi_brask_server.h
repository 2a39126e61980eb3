// The REST client tests' HTTPS server for the SDK core's tests: the Python
// server sdk/core/tests/brask_server.py on 127.0.0.1 with certificates of
// a test CA made for the run, and what it recorded of each request.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// One request as the server saw it.
struct SonaviBraskSeen {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool body_parses = false;

  // The value of a header, or "<none>"; "<repeated>" when sent twice.
  std::string header(const std::string& name) const;
};

class SonaviBraskServer {
 public:
  // Makes the certificates and starts the server from the scripts in
  // `script_dir`; false when either fails.
  bool start(const std::string& script_dir);
  // Ends the server (its input closes) and removes its files.
  void stop();

  // A server URL whose first path segment chooses the answer; with an empty
  // mode, the bare origin.
  std::string url(const std::string& mode, bool foreign = false) const;
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // Every request recorded so far, in arrival order.
  std::vector<SonaviBraskSeen> seen() const;
  std::filesystem::path body_file(size_t index) const {
    return dir_ / "seen" / (std::to_string(index + 1) + ".body");
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int trusted_port_ = 0, foreign_port_ = 0;
};
