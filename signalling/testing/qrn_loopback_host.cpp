/*
 * Replaces the runtime's two address lookups with functions that answer from a table the test
 * fills in. The lookups receive no context pointer, so the table is one process-wide State guarded
 * by its mutex, and HostLookup objects merely edit it. Constructing one empties the table and
 * installs the hooks; destroying it reverses both.
 */
#include "signalling/testing/qrn_loopback_host.h"

#include <arpa/inet.h>

#include <cassert>
#include <map>
#include <mutex>
#include <optional>

#include "runtime/osm_sockaddr.h"

namespace qrn_loopback {

namespace {

struct Entry {
  osm_sockaddr_t addr;
  osm_sockaddr_t mask;
};

struct State {
  std::mutex mu;
  bool installed = false;
  std::optional<Entry> fallback;
  std::map<osm_workqueue_t*, Entry> per_queue;
};

State& state() {
  static State s;
  return s;
}

// The output is cleared first, so the port stays zero. IPv4 is tried before IPv6, and a null or
// malformed text gives false.
bool Parse(const char* ip, osm_sockaddr_t* out) {
  *out = osm_sockaddr_t{};
  if (ip == nullptr) return false;
  if (inet_pton(AF_INET, ip, &out->addr.sin.sin_addr) == 1) {
    out->addr.sin.sin_family = AF_INET;
    out->len = sizeof(sockaddr_in);
    return true;
  }
  if (inet_pton(AF_INET6, ip, &out->addr.sin6.sin6_addr) == 1) {
    out->addr.sin6.sin6_family = AF_INET6;
    out->len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::optional<Entry> Make(const char* ip, const char* netmask) {
  Entry e;
  if (!Parse(ip, &e.addr) || !Parse(netmask, &e.mask)) return std::nullopt;
  return e;
}

bool LocalLookup(int family, osm_sockaddr_t* out) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  auto it = s.per_queue.find(osm_workqueue_get_current());
  const Entry* e = it != s.per_queue.end() ? &it->second : s.fallback ? &*s.fallback : nullptr;
  if (e == nullptr || e->addr.addr.sa.sa_family != family) return false;
  *out = e->addr;
  return true;
}

// Lists the answers of all queues, whichever queue asks, fallback first. Entries beyond max are
// dropped: with a fallback, two queues and max 2, the result is 2.
int IflistLookup(osm_sockaddr_iface_t* out, int max) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  int n = 0;
  auto add = [&](const Entry& e) {
    if (n < max) out[n++] = osm_sockaddr_iface_t{0, e.addr, osm_sockaddr_t{}, e.mask};
  };
  if (s.fallback) add(*s.fallback);
  for (const auto& [q, e] : s.per_queue) add(e);
  return n;
}

}  // namespace

HostLookup::HostLookup() {
  State& s = state();
  {
    std::lock_guard<std::mutex> g(s.mu);
    assert(!s.installed);
    s.installed = true;
    s.fallback.reset();
    s.per_queue.clear();
  }
  osm_sockaddr_set_local_lookup(LocalLookup);
  osm_sockaddr_set_iflist_lookup(IflistLookup);
}

// The hooks go before the table is emptied, so new lookups no longer come here.
HostLookup::~HostLookup() {
  osm_sockaddr_set_local_lookup(nullptr);
  osm_sockaddr_set_iflist_lookup(nullptr);
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.installed = false;
  s.fallback.reset();
  s.per_queue.clear();
}

void HostLookup::Set(const char* ip, const char* netmask) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // An address or netmask that does not parse removes the fallback.
  s.fallback = Make(ip, netmask);
}

void HostLookup::SetForQueue(osm_workqueue_t* queue, const char* ip, const char* netmask) {
  std::optional<Entry> e = Make(ip, netmask);
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  // Unparsable text removes the queue's entry, so it gets the fallback again. The queue is only a
  // key and is not retained here.
  if (e)
    s.per_queue[queue] = *e;
  else
    s.per_queue.erase(queue);
}

// The hooks stay installed, so lookups now find nothing rather than the platform's addresses.
void HostLookup::Clear() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  s.fallback.reset();
  s.per_queue.clear();
}

}  // namespace qrn_loopback
