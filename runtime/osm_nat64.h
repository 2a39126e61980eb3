// NAT64 prefix discovery: resolves the well-known IPv4-only name (or a name
// the caller gives) for IPv6 addresses and finds where the well-known IPv4
// addresses 192.0.0.170 / 192.0.0.171 sit in the answer, which gives the
// gateway's prefix and its length.
//
// The resolver call blocks the calling queue; callers run it from their own.
#pragma once

#include <cstdint>

struct addrinfo;

// Resolves `name` (null: "ipv4only.arpa") for IPv6 addresses, up to 3
// attempts. True when an IPv6 answer was found: *prefix_len is then 96 for a
// caller-given name, else the length of the first matching well-known
// pattern (96, 64, 56, 48, 40, 32), or 0 when the answer embeds no
// well-known address; `prefix` receives the address with every bit beyond
// the length cleared (all 128 bits kept for length 0). False for null out
// arguments or when no IPv6 answer came.
bool osm_nat64_query_prefix(uint8_t prefix[16], int64_t* prefix_len, const char* name);

// Prefix length of the first pattern row the IPv6 address matches, or 0.
int64_t osm_nat64_match_prefix(const uint8_t addr[16]);

// The resolver pair used by osm_nat64_query_prefix. Tests replace it to
// inject answers; null for either restores getaddrinfo / freeaddrinfo.
typedef int (*osm_nat64_getaddrinfo_fn)(const char* node, const char* service, const struct addrinfo* hints,
                                        struct addrinfo** res);
typedef void (*osm_nat64_freeaddrinfo_fn)(struct addrinfo* res);
void osm_nat64_set_resolver(osm_nat64_getaddrinfo_fn resolve, osm_nat64_freeaddrinfo_fn free_answer);
