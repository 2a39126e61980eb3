// What the test tree's server programs (the 1:1 call's signalling server and
// the conference server) share at start and end: the stop signals, the log
// file, the server key from a PEM file and the ready file.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include "runtime/osm_ecc.h"
#include "runtime/osm_log.h"

namespace lcall {

// Blocks SIGTERM and SIGINT in the calling thread (and every thread started
// from it afterwards), so that only WaitStopSignal sees them.
sigset_t BlockStopSignals();
// Waits for one of the set's signals; returns it.
int WaitStopSignal(const sigset_t& set);

// The runtime's log into `path` (written as it comes, with tags), from
// Open to the object's end.
class ServerLog {
 public:
  ServerLog() = default;
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;
  bool Open(const std::string& path);

 private:
  osm_log_writer_t* writer_ = nullptr;
};

// The prime256v1 key pair of the PEM file at `path` (SEC1 or unencrypted
// PKCS#8); null when the file cannot be read or holds no such key. The
// caller releases it.
osm_crypto_ecc_t* LoadServerKey(const std::string& path);

// The file `name` in the folder of `log` (the working folder when `log`
// names none), e.g. the key file beside the log.
std::string BesideLog(const std::string& log, const std::string& name);

// The ready file's line: {"ports": [UDP], "tcp_port": N, "pub_key": "...",
// "clock_ms": ..., "unix_ms": ...}.
std::string ReadyLine(uint16_t udp_port, uint16_t tcp_port, const std::string& pub_key, double clock_ms,
                      double unix_ms);
// The line and a newline written whole, then renamed into place: a reader
// never sees half a line.
bool WriteWholeLine(const std::string& path, const std::string& line);

}  // namespace lcall
