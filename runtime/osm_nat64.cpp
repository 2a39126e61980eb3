#include "runtime/osm_nat64.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_thread_annotations.h"

constexpr char kTag[] = "NAT64";

namespace {

constexpr const char* kWellKnownName = "ipv4only.arpa";
constexpr int kAttempts = 3;

// One row per prefix length, tried in this order: the mask selects the bits
// where the 32 bits of the IPv4 address sit for that length (bits 64 to 71
// skipped), the patterns are 192.0.0.170 and 192.0.0.171 placed there.
struct pattern_text {
  int64_t length;
  const char* mask;
  const char* p170;
  const char* p171;
};
constexpr pattern_text kPatternTexts[] = {
    {96, "::ffff:ffff", "::c000:aa", "::c000:ab"},
    {64, "::ff:ffff:ff00:0", "::c0:0:aa00:0", "::c0:0:ab00:0"},
    {56, "::ff:ff:ffff:0:0", "::c0:0:aa:0:0", "::c0:0:ab:0:0"},
    {48, "::ffff:ff:ff00:0:0", "::c000:0:aa00:0:0", "::c000:0:ab00:0:0"},
    {40, "0:0:ff:ffff:ff::", "0:0:c0:0:aa::", "0:0:c0:0:ab::"},
    {32, "0:0:ffff:ffff::", "0:0:c000:aa::", "0:0:c000:ab::"},
};
constexpr size_t kRows = sizeof(kPatternTexts) / sizeof(kPatternTexts[0]);

struct pattern_row {
  int64_t length;
  uint8_t mask[16];
  uint8_t p170[16];
  uint8_t p171[16];
};
pattern_row g_rows[kRows];
std::once_flag g_rows_once;

void parse_rows() {
  for (size_t i = 0; i < kRows; ++i) {
    const pattern_text& t = kPatternTexts[i];
    g_rows[i].length = t.length;
    // The texts are constants of this file: a parse failure is a defect here.
    bool ok = inet_pton(AF_INET6, t.mask, g_rows[i].mask) == 1 && inet_pton(AF_INET6, t.p170, g_rows[i].p170) == 1 &&
              inet_pton(AF_INET6, t.p171, g_rows[i].p171) == 1;
    if (!ok) OSM_LOG_ASSERT("bad nat64 pattern row %zu", i);
  }
}

// The resolver pair; a test hook may replace it. Read once per query so that
// one query never mixes the two pairs.
struct resolver {
  osm_nat64_getaddrinfo_fn resolve;
  osm_nat64_freeaddrinfo_fn free_answer;

  void release(struct addrinfo* res) const {
    if (res) free_answer(res);
  }
};
osm::Mutex g_resolver_lock;
resolver g_resolver OSM_GUARDED_BY(g_resolver_lock){getaddrinfo, freeaddrinfo};

resolver current_resolver() {
  osm::MutexLock g(g_resolver_lock);
  return g_resolver;
}

}  // namespace

int64_t osm_nat64_match_prefix(const uint8_t addr[16]) {
  if (!addr) return 0;
  std::call_once(g_rows_once, parse_rows);
  for (const pattern_row& row : g_rows) {
    uint8_t masked[16];
    for (int i = 0; i < 16; ++i) masked[i] = addr[i] & row.mask[i];
    if (memcmp(masked, row.p170, 16) == 0 || memcmp(masked, row.p171, 16) == 0) return row.length;
  }
  return 0;
}

bool osm_nat64_query_prefix(uint8_t prefix[16], int64_t* prefix_len, const char* name) {
  if (!prefix || !prefix_len) return false;
  const char* node = name ? name : kWellKnownName;
  const resolver r = current_resolver();

  struct addrinfo* answer = nullptr;
  const struct sockaddr_in6* found = nullptr;
  for (int trial = 1; trial <= kAttempts && !found; ++trial) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET6;
    answer = nullptr;
    int rc = r.resolve(node, nullptr, &hints, &answer);
    if (rc != 0) {
      OSM_LOG(OSM_LOG_INFO, kTag, "find_nat64_prefix / getaddrinfo error (%d)  trial=%d", rc, trial);
      r.release(answer);
      answer = nullptr;
      continue;
    }
    for (struct addrinfo* ai = answer; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET6 && ai->ai_addr && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
        found = reinterpret_cast<const struct sockaddr_in6*>(ai->ai_addr);
        break;
      }
    }
    if (!found) {
      r.release(answer);
      answer = nullptr;
    }
  }
  if (!found) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "nat64 prefix find failed");
    return false;
  }

  uint8_t addr[16];
  memcpy(addr, &found->sin6_addr, 16);
  char text[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, addr, text, sizeof(text));
  OSM_LOG(OSM_LOG_INFO, kTag, "queried nat64 addrinfo : [%s]", text);

  int64_t length = name ? 96 : osm_nat64_match_prefix(addr);
  if (length > 0) {
    for (int64_t bit = length; bit < 128; ++bit) addr[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
  memcpy(prefix, addr, 16);
  *prefix_len = length;
  r.release(answer);
  return true;
}

void osm_nat64_set_resolver(osm_nat64_getaddrinfo_fn resolve_fn, osm_nat64_freeaddrinfo_fn free_fn) {
  osm::MutexLock g(g_resolver_lock);
  if (resolve_fn && free_fn)
    g_resolver = {resolve_fn, free_fn};
  else
    g_resolver = {getaddrinfo, freeaddrinfo};
}
