/*
 * Finds the host's local address for a family, looks up the netmask that belongs to an address,
 * and compares, fills and prints socket addresses. A local address comes from an installed lookup,
 * else from the environment setting, else from the route the platform picks towards a stored
 * resolver; the checks for a usable family build on that answer. The resolvers and the two
 * replaceable lookups are shared by the whole process under one lock, which is held only to read
 * or change them and not while a lookup runs.
 */
#include "runtime/osm_sockaddr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_sock.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"

namespace {

// Counts addresses, not interfaces: one interface with an IPv4 and two IPv6 addresses takes three
// entries. Addresses past the sixteenth are not seen by the netmask search.
constexpr int kMaxInterfaces = 16;
const char kTag[] = "OSM_SOCKADDR";
// The setting that fixes the local source address (a test facility: a run
// on loopback depends on no host interface).
const char kLocalAddressSetting[] = "OSM_LOCAL_ADDRESS";

osm::Mutex g_settings_lock;
osm_sockaddr_t g_resolver4 OSM_GUARDED_BY(g_settings_lock);
osm_sockaddr_t g_resolver6 OSM_GUARDED_BY(g_settings_lock);
bool g_resolvers_set OSM_GUARDED_BY(g_settings_lock) = false;
osm_sockaddr_local_fn g_local_lookup OSM_GUARDED_BY(g_settings_lock) = nullptr;
osm_sockaddr_iflist_fn g_iflist_lookup OSM_GUARDED_BY(g_settings_lock) = nullptr;

// Defaults: a public DNS resolver at port 53.
void default_resolvers() OSM_REQUIRES(g_settings_lock) {
  // The defaults are filled in once, on first use. The flag keeps a later call from overwriting a
  // resolver that was set in the meantime.
  if (g_resolvers_set) return;
  g_resolvers_set = true;
  memset(&g_resolver4, 0, sizeof(g_resolver4));
  g_resolver4.addr.sin.sin_family = AF_INET;
  g_resolver4.addr.sin.sin_port = htons(53);
  inet_pton(AF_INET, "8.8.8.8", &g_resolver4.addr.sin.sin_addr);
  g_resolver4.len = sizeof(struct sockaddr_in);
  memset(&g_resolver6, 0, sizeof(g_resolver6));
  g_resolver6.addr.sin6.sin6_family = AF_INET6;
  g_resolver6.addr.sin6.sin6_port = htons(53);
  inet_pton(AF_INET6, "2001:4860:4860::8888", &g_resolver6.addr.sin6.sin6_addr);
  g_resolver6.len = sizeof(struct sockaddr_in6);
}

// Hands out a copy, so the caller can connect without holding the lock. For another family `out`
// is left untouched.
bool resolver_of(int family, osm_sockaddr_t* out) {
  osm::MutexLock g(g_settings_lock);
  default_resolvers();
  if (family == AF_INET)
    *out = g_resolver4;
  else if (family == AF_INET6)
    *out = g_resolver6;
  else
    return false;
  return true;
}

bool all_zero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// A datagram socket connected towards the resolver: connecting sends nothing,
// it only makes the platform pick the route and the source address.
bool platform_local(int family, osm_sockaddr_t* out) {
  osm_sockaddr_t resolver;
  if (!resolver_of(family, &resolver)) return false;
  // Without a queue this is a plain blocking socket, which is what the synchronous connect and the
  // address query below work on.
  osm_sock_t* s = osm_sock_create("loc-addr", nullptr, family, SOCK_DGRAM, 0, nullptr);
  if (!s) return false;
  osm_sockaddr_t local;
  memset(&local, 0, sizeof(local));
  bool ok = osm_sock_connect_sync(s, &resolver, nullptr) && osm_sock_get_local_addr(s, &local, nullptr);
  osm_sock_release(s);
  if (!ok) return false;
  *out = local;
  return true;
}

// A null or foreign address leaves `out` all zero with length 0, so a caller can pass null to mean
// "none".
void copy_ifaddr(const struct sockaddr* sa, osm_sockaddr_t* out) {
  memset(out, 0, sizeof(*out));
  if (!sa) return;
  if (sa->sa_family == AF_INET) {
    memcpy(&out->addr.sin, sa, sizeof(struct sockaddr_in));
    out->len = sizeof(struct sockaddr_in);
  } else if (sa->sa_family == AF_INET6) {
    memcpy(&out->addr.sin6, sa, sizeof(struct sockaddr_in6));
    out->len = sizeof(struct sockaddr_in6);
  }
}

int platform_iflist(osm_sockaddr_iface_t* out, int max) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int n = 0;
  // Entries that are skipped take no slot, since `n` advances only for IPv4 and IPv6 addresses.
  for (struct ifaddrs* ifa = list; ifa && n < max; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6)) continue;
    osm_sockaddr_iface_t& e = out[n++];
    e.flags = ifa->ifa_flags;
    copy_ifaddr(ifa->ifa_addr, &e.addr);
    // The broadcast field can share its storage with the peer address of a point-to-point link, so
    // it is read only when the flag says it is a broadcast address.
    copy_ifaddr((ifa->ifa_flags & IFF_BROADCAST) ? ifa->ifa_broadaddr : nullptr, &e.broadcast);
    copy_ifaddr(ifa->ifa_netmask, &e.netmask);
    // The platform may leave the netmask's family unset.
    e.netmask.addr.sa.sa_family = ifa->ifa_addr->sa_family;
    // The length follows the interface address for the same reason as the family: copy_ifaddr
    // leaves it 0 when it does not recognise the netmask's family.
    e.netmask.len = e.addr.len;
  }
  freeifaddrs(list);
  return n;
}

// Whether OSM_LOCAL_ADDRESS answers: false when it is unset or is no
// address (said once in the log; the platform answers as without it). When
// it answers, `found` says whether it names an address of `family`: the
// other family then has none, as on a host with that one address.
bool setting_local(int family, osm_sockaddr_t* out, bool* found) {
  static std::atomic<bool> refused_logged{false};
  const char* text = getenv(kLocalAddressSetting);
  if (!text || !*text) return false;
  osm_sockaddr_t a;
  memset(&a, 0, sizeof(a));
  if (inet_pton(AF_INET, text, &a.addr.sin.sin_addr) == 1) {
    a.addr.sin.sin_family = AF_INET;
    a.len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, text, &a.addr.sin6.sin6_addr) == 1) {
    a.addr.sin6.sin6_family = AF_INET6;
    a.len = sizeof(sockaddr_in6);
  } else {
    // The exchange lets one caller through even when several threads meet the bad value at once.
    if (!refused_logged.exchange(true))
      OSM_LOG(OSM_LOG_MAJ, kTag, "%s=%s is no IPv4 or IPv6 address; the host's address is used", kLocalAddressSetting,
              text);
    return false;
  }
  *found = a.addr.sa.sa_family == family;
  if (*found) *out = a;
  return true;
}

}  // namespace

bool osm_sockaddr_get_local(int family, osm_sockaddr_t* out) {
  if (!out || (family != AF_INET && family != AF_INET6)) return false;
  osm_sockaddr_local_fn lookup;
  {
    // The pointer is copied and the lock dropped before the call: platform_local reaches
    // resolver_of, which takes this same lock.
    osm::MutexLock g(g_settings_lock);
    lookup = g_local_lookup;
  }
  osm_sockaddr_t local;
  memset(&local, 0, sizeof(local));
  bool found = false;
  // An installed lookup takes precedence, and the setting is then not read at all. When the
  // setting answers for the other family only, the result is false without asking the platform.
  if (!lookup && setting_local(family, &local, &found)) {
    if (!found) return false;
  } else {
    if (!lookup) lookup = platform_local;
    // The family is checked again because the lookup can be a replacement that fills in something
    // else.
    if (!lookup(family, &local) || local.addr.sa.sa_family != family) return false;
  }
  bool zero = family == AF_INET ? all_zero(&local.addr.sin.sin_addr, 4) : all_zero(&local.addr.sin6.sin6_addr, 16);
  // An all-zero address means no particular source was chosen, so it does not count as a local
  // address.
  if (zero) return false;
  *out = local;
  return true;
}

// Matches on the address bytes alone; the port and an IPv6 scope play no part. `netmask` is
// written only when a match is found.
bool osm_sockaddr_get_netmask(const osm_sockaddr_t* addr, osm_sockaddr_t* netmask) {
  if (!addr || !netmask) return false;
  osm_sockaddr_iflist_fn lookup;
  {
    osm::MutexLock g(g_settings_lock);
    lookup = g_iflist_lookup ? g_iflist_lookup : platform_iflist;
  }
  osm_sockaddr_iface_t list[kMaxInterfaces];
  memset(list, 0, sizeof(list));
  int n = lookup(list, kMaxInterfaces);
  // A replacement lookup may report more than it was given room for; the clamp keeps the loop
  // inside the array. A negative count from a failed lookup simply runs no iteration.
  if (n > kMaxInterfaces) n = kMaxInterfaces;
  const int family = addr->addr.sa.sa_family;
  for (int i = 0; i < n; ++i) {
    const osm_sockaddr_t& a = list[i].addr;
    if (a.addr.sa.sa_family != family) continue;
    bool same = family == AF_INET   ? memcmp(&a.addr.sin.sin_addr, &addr->addr.sin.sin_addr, 4) == 0
                : family == AF_INET6 ? memcmp(&a.addr.sin6.sin6_addr, &addr->addr.sin6.sin6_addr, 16) == 0
                                     : false;
    if (same) {
      *netmask = list[i].netmask;
      return true;
    }
  }
  return false;
}

// Stricter than osm_sockaddr_get_local: an address that reaches only this host or this link does
// not count.
bool osm_sockaddr_has_local(int family) {
  osm_sockaddr_t local;
  if (!osm_sockaddr_get_local(family, &local)) return false;
  if (family == AF_INET) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&local.addr.sin.sin_addr);
    return !(b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254));
  }
  if (family == AF_INET6) {
    const struct in6_addr& a = local.addr.sin6.sin6_addr;
    return !(IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_UNSPECIFIED(&a));
  }
  return false;
}

// A usable buffer is terminated on every path; a null address or another family yields the empty
// string.
void osm_sockaddr_ip_to_str(const osm_sockaddr_t* addr, char* buf, size_t size) {
  if (!buf || size == 0) return;
  buf[0] = '\0';
  if (!addr) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr->addr.sa.sa_family == AF_INET)
    inet_ntop(AF_INET, &addr->addr.sin.sin_addr, text, sizeof(text));
  else if (addr->addr.sa.sa_family == AF_INET6)
    inet_ntop(AF_INET6, &addr->addr.sin6.sin6_addr, text, sizeof(text));
  osm_strlcpy(buf, size, text);
}

bool osm_sockaddr_is_any(const osm_sockaddr_t* addr) {
  if (!addr) return false;
  if (addr->addr.sa.sa_family == AF_INET) return addr->addr.sin.sin_addr.s_addr == 0;
  if (addr->addr.sa.sa_family == AF_INET6) return all_zero(&addr->addr.sin6.sin6_addr, 16);
  return false;
}

// Equal means same family, address and port. For IPv6 the flow label and scope are left out, so
// one link-local address on two interfaces compares equal.
bool osm_sockaddr_is_same(const osm_sockaddr_t* a, const osm_sockaddr_t* b) {
  if (!a || !b) return false;
  if (a->len != b->len || a->addr.sa.sa_family != b->addr.sa.sa_family) return false;
  if (a->addr.sa.sa_family == AF_INET)
    return a->addr.sin.sin_addr.s_addr == b->addr.sin.sin_addr.s_addr && a->addr.sin.sin_port == b->addr.sin.sin_port;
  if (a->addr.sa.sa_family == AF_INET6)
    return a->addr.sin6.sin6_port == b->addr.sin6.sin6_port &&
           memcmp(&a->addr.sin6.sin6_addr, &b->addr.sin6.sin6_addr, 16) == 0;
  // Other families are compared over the whole record, so unused bytes must match too.
  return memcmp(a, b, sizeof(*a)) == 0;
}

// Any preference other than AF_INET6 tries IPv4 first. The result is 0 when neither family has a
// usable address.
int osm_sockaddr_select_family(int preferred) {
  const int first = preferred == AF_INET6 ? AF_INET6 : AF_INET;
  const int second = first == AF_INET6 ? AF_INET : AF_INET6;
  if (osm_sockaddr_has_local(first)) return first;
  if (osm_sockaddr_has_local(second)) return second;
  return 0;
}

// An unsupported family returns false before anything is cleared, leaving `addr` as it was. The
// port is given in host order.
bool osm_sockaddr_set_any(osm_sockaddr_t* addr, int family, uint16_t port) {
  if (!addr) return false;
  if (family == AF_INET) {
    memset(addr, 0, sizeof(*addr));
    addr->addr.sin.sin_family = AF_INET;
    addr->addr.sin.sin_port = htons(port);
    addr->addr.sin.sin_addr.s_addr = htonl(INADDR_ANY);
    addr->len = sizeof(struct sockaddr_in);
    return true;
  }
  if (family == AF_INET6) {
    memset(addr, 0, sizeof(*addr));
    addr->addr.sin6.sin6_family = AF_INET6;
    addr->addr.sin6.sin6_port = htons(port);
    addr->addr.sin6.sin6_addr = in6addr_any;
    addr->len = sizeof(struct sockaddr_in6);
    return true;
  }
  return false;
}

// Null brings back the platform's own interface list.
void osm_sockaddr_set_iflist_lookup(osm_sockaddr_iflist_fn fn) {
  osm::MutexLock g(g_settings_lock);
  g_iflist_lookup = fn;
}

// Null brings back the environment setting, with the platform's route after it.
void osm_sockaddr_set_local_lookup(osm_sockaddr_local_fn fn) {
  osm::MutexLock g(g_settings_lock);
  g_local_lookup = fn;
}

bool osm_sockaddr_set_resolver(const osm_sockaddr_t* resolver) {
  if (!resolver) return false;
  osm::MutexLock g(g_settings_lock);
  // The defaults go in first; otherwise the first later use would still find the flag unset and
  // overwrite the resolver stored here.
  default_resolvers();
  // Each family has its own slot, so setting one resolver keeps the other. A length that does not
  // fit the family is refused and changes nothing.
  if (resolver->addr.sa.sa_family == AF_INET && resolver->len == sizeof(struct sockaddr_in))
    g_resolver4 = *resolver;
  else if (resolver->addr.sa.sa_family == AF_INET6 && resolver->len == sizeof(struct sockaddr_in6))
    g_resolver6 = *resolver;
  else
    return false;
  return true;
}

void osm_sockaddr_to_str(const osm_sockaddr_t* addr, char* buf, size_t size) {
  if (!buf || size == 0) return;
  buf[0] = '\0';
  if (!addr) return;
  // Needs no initial value, as osm_sockaddr_ip_to_str terminates it in every case.
  char text[INET6_ADDRSTRLEN];
  osm_sockaddr_ip_to_str(addr, text, sizeof(text));
  if (addr->addr.sa.sa_family == AF_INET)
    osm_snprintf(buf, size, "%s:%u", text, static_cast<unsigned>(ntohs(addr->addr.sin.sin_port)));
  else if (addr->addr.sa.sa_family == AF_INET6)
    osm_snprintf(buf, size, "[%s]:%u", text, static_cast<unsigned>(ntohs(addr->addr.sin6.sin6_port)));
}
