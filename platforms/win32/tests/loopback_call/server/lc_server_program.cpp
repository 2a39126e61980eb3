/*
 * Start and stop helpers for a server process: signal handling, log, key loading and the ready
 * file. BlockStopSignals has to run before other threads start, and the set it returns is what
 * WaitStopSignal later waits on. ReadyLine only builds the text; WriteWholeLine puts a line on
 * disk under a temporary name and then renames it.
 */
#include "platforms/win32/tests/loopback_call/server/lc_server_program.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_keyfile.h"

namespace lcall {

sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int WaitStopSignal(const sigset_t& set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

ServerLog::~ServerLog() {
  if (writer_) osm_log_del_writer(writer_);
}

bool ServerLog::Open(const std::string& path) {
  const osm_log_param_t lp{4096, OSM_LOG_INFO, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
  osm_log_init(&lp);
  osm_log_writer_cfg_t wc{};
  wc.sync = 1;
  writer_ = osm_log_add_writer_file(path.c_str(), true, &wc);
  return writer_ != nullptr;
}

osm_crypto_ecc_t* LoadServerKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> priv;
  if (!PrivateScalarFromPem(pem, &priv)) return nullptr;
  osm_crypto_ecc_t* key = osm_crypto_ecc_create_from_private(OSM_ECC_SECP256R1, priv.data(), priv.size());
  // The raw scalar is overwritten once the key object has been created, whether or not that
  // succeeded.
  std::fill(priv.begin(), priv.end(), 0);
  return key;
}

// Keeps the slash: "out/a.log" with "k.pem" gives "out/k.pem", while "a.log" gives just "k.pem".
std::string BesideLog(const std::string& log, const std::string& name) {
  const size_t slash = log.rfind('/');
  return (slash == std::string::npos ? std::string() : log.substr(0, slash + 1)) + name;
}

std::string ReadyLine(uint16_t udp_port, uint16_t tcp_port, const std::string& pub_key, double clock_ms,
                      double unix_ms) {
  std::ostringstream ready;
  // std::fixed and the precision stay in force for unix_ms too; the default format would turn so
  // large a number into exponent form with six digits.
  ready << "{\"ports\": [" << udp_port << "], \"tcp_port\": " << tcp_port << ", \"pub_key\": \"" << pub_key
        << "\", \"clock_ms\": " << std::fixed << std::setprecision(3) << clock_ms << ", \"unix_ms\": " << unix_ms
        << "}";
  return ready.str();
}

bool WriteWholeLine(const std::string& path, const std::string& line) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fputs(line.c_str(), f) >= 0 && std::fputc('\n', f) != EOF;
  // fclose comes first in the test so that the file is closed even after a failed write. Its
  // result counts as well, since buffered text may reach the disk only here.
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace lcall
