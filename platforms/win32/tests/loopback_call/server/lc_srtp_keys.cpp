/*
 * Unpacks an offer or answer, collects its SRTP keys as Base64 strings and appends such strings to
 * a file. SrtpKeyBlocks gathers from the entity's own list first and then from each session into
 * one shared list, so a key repeated across them appears once. KeyBlockFile removes repeats again
 * over all Add calls, and its methods take the same mutex.
 */
#include "platforms/win32/tests/loopback_call/server/lc_srtp_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "runtime/osm_crypto.h"
#include "runtime/osm_mem.h"
#include "signalling/halden/hld_binary.h"
#include "signalling/halden/hld_entity.h"

namespace lcall {
namespace {

void AddBlocksOf(hld_entity_t* e, int id, std::vector<std::string>* out) {
  const size_t n = hld_entity_get_crypto_count(e, id);
  for (size_t i = 0; i < n; ++i) {
    hld_crypto_data_t d{};
    if (!hld_entity_get_crypto_data(e, id, static_cast<int>(i), &d) || !d.suite || !d.key) continue;
    if (std::strcmp(d.suite, HLD_CRYPTO_SUITE_SRTP) != 0) continue;
    const size_t len = osm_mem_get_size(d.key);
    if (len == 0) continue;
    // Four characters for every three bytes begun, plus one for a terminator: 30 key bytes need 4
    // * 10 + 1 = 41. The resize below cuts the string to the length actually written.
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    const ssize_t w = osm_crypto_base64_encode(d.key, static_cast<int>(len), &b64[0], b64.size());
    if (w <= 0) continue;
    b64.resize(static_cast<size_t>(w));
    bool seen = false;
    for (const std::string& s : *out) seen |= s == b64;
    if (!seen) out->push_back(b64);
  }
}

}  // namespace

std::vector<std::string> SrtpKeyBlocks(const std::string& entity) {
  std::vector<std::string> out;
  if (entity.empty()) return out;
  hld_entity_t* e = hld_entity_create_by_bin(nullptr, "relayed", reinterpret_cast<const uint8_t*>(entity.data()),
                                             entity.size());
  if (!e) return out;
  // The id -1 selects the entity's own list; sessions count from 0.
  AddBlocksOf(e, -1, &out);
  const int sessions = hld_entity_get_named_session_count(e);
  for (int id = 0; id < sessions; ++id) AddBlocksOf(e, id, &out);
  hld_entity_release(e);
  return out;
}

bool KeyBlockFile::Open(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) return false;
  // Created with 0600 (not widened by the umask), an older file made so too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only to a newly created file, hence the fchmod. Until fdopen
  // succeeds the descriptor has no other owner and must be closed here; afterwards fclose does it.
  if (::fchmod(fd, 0600) != 0 || !(f_ = ::fdopen(fd, "w"))) {
    ::close(fd);
    return false;
  }
  return true;
}

size_t KeyBlockFile::Add(const std::vector<std::string>& blocks) {
  std::lock_guard<std::mutex> g(mu_);
  size_t added = 0;
  for (const std::string& b : blocks) {
    // f_ is tested first so that blocks offered while no file is open are not marked as seen.
    if (!f_ || !seen_.insert(b).second) continue;
    std::fputs(b.c_str(), f_);
    std::fputc('\n', f_);
    ++added;
  }
  if (f_) std::fflush(f_);
  return added;
}

void KeyBlockFile::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

}  // namespace lcall
