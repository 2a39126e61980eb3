// Socket address records: build, compare, print, and find the host's own
// source address and its netmask.
//
// The host lookups (the local source address and the interface list) go
// through replaceable functions, so tests and embedders can give answers of
// their own instead of asking the platform.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// An IPv4 or IPv6 socket address in the platform's layout and its length
// (16 for IPv4, 28 for IPv6).
typedef struct osm_sockaddr {
  union {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
    uint8_t raw[28];
  } addr;
  uint32_t len;
} osm_sockaddr_t;

static_assert(sizeof(struct sockaddr_in6) == 28, "the storage holds an IPv6 socket address");
static_assert(sizeof(socklen_t) == sizeof(uint32_t), "the length goes to the platform calls as it is");

// The any-address of AF_INET or AF_INET6 with the port (host order in); false
// for other families.
bool osm_sockaddr_set_any(osm_sockaddr_t* addr, int family, uint16_t port);
bool osm_sockaddr_is_any(const osm_sockaddr_t* addr);
// Same length and family, then IPv4: address and port; IPv6: port and the 16
// address bytes (flow information and scope ignored); others: every byte.
bool osm_sockaddr_is_same(const osm_sockaddr_t* a, const osm_sockaddr_t* b);
// "%s:%u" (IPv4) or "[%s]:%u" (IPv6); empty for other families.
void osm_sockaddr_to_str(const osm_sockaddr_t* addr, char* buf, size_t size);
// The address text alone.
void osm_sockaddr_ip_to_str(const osm_sockaddr_t* addr, char* buf, size_t size);

// The source address the host would use towards the family's resolver
// address (a datagram socket connected to it; nothing is sent). True with
// the record filled when that address is not all zero. Without a lookup of
// the caller's (below), the environment variable OSM_LOCAL_ADDRESS, an IPv4
// or IPv6 address, answers in place of the host: its address (port 0) for
// its family, none for the other; a value that is no address is logged once
// and ignored.
bool osm_sockaddr_get_local(int family, osm_sockaddr_t* out);
// A local source address exists that is not loopback, unspecified or
// link-local (IPv4 0.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16; IPv6 ::, ::1, fe80::/10).
bool osm_sockaddr_has_local(int family);
// With AF_INET6 preferred: AF_INET6 when it has a usable local address, else
// AF_INET when it has one, else 0; any other preference tries AF_INET first.
int osm_sockaddr_select_family(int preferred);
// The netmask of the first interface (of up to 16) whose address equals the
// record's. Both records are required.
bool osm_sockaddr_get_netmask(const osm_sockaddr_t* addr, osm_sockaddr_t* netmask);

// Settings: the resolver address of each family towards which the local
// source address is looked up (default: a public DNS resolver at port 53).
// False for a record of another family.
bool osm_sockaddr_set_resolver(const osm_sockaddr_t* resolver);

// Replaceable host lookups (null restores the platform's).
typedef bool (*osm_sockaddr_local_fn)(int family, osm_sockaddr_t* out);
void osm_sockaddr_set_local_lookup(osm_sockaddr_local_fn fn);

typedef struct osm_sockaddr_iface {
  uint32_t flags;  // the platform's interface flags
  osm_sockaddr_t addr;
  osm_sockaddr_t broadcast;
  osm_sockaddr_t netmask;
} osm_sockaddr_iface_t;
// Fills up to `max` entries; returns the count, or -1 on failure.
typedef int (*osm_sockaddr_iflist_fn)(osm_sockaddr_iface_t* out, int max);
void osm_sockaddr_set_iflist_lookup(osm_sockaddr_iflist_fn fn);
