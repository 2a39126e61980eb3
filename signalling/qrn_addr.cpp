#include "signalling/qrn_addr.h"

#include <arpa/inet.h>

#include <cstring>

#include "signalling/proto/qrn_pb_allocator.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_nat64.h"
#include "runtime/osm_str.h"
#include "signalling/qrn_addr_int.h"

#define QRN_ADDR_TAG "QRN_MSG_TYPE"

namespace {

// Enum fields of unpacked messages hold whatever number the peer sent; in
// C++ a number outside the enumerators' range may not be read through the
// enum type, so the field's bytes are read and written as a plain integer.
int32_t ver_get(const QuarnAddr* pb) {
  int32_t v;
  static_assert(sizeof pb->ver == sizeof v);
  std::memcpy(&v, &pb->ver, sizeof v);
  return v;
}

void ver_set(QuarnAddr* pb, int32_t v) { std::memcpy(&pb->ver, &v, sizeof v); }

void addr_destroy(void* arg) {
  auto* a = static_cast<qrn_addr_t*>(arg);
  if (a->pb != nullptr) quarn_addr__free_unpacked(a->pb, &qrn_pb_allocator);
  osm_mem_release(a);
}

// The object with an initialised, empty quarn_addr.
qrn_addr_t* addr_new() {
  auto* a = static_cast<qrn_addr_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_addr_t)));
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, allocation failed");
    return nullptr;
  }
  a->pb = static_cast<QuarnAddr*>(qrn_pb_allocator_alloc(nullptr, sizeof(QuarnAddr)));
  if (a->pb == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, cannot allocate quarn-addr");
    osm_mem_release(a);
    return nullptr;
  }
  quarn_addr__init(a->pb);
  osm_obj_init(a, "qrn-addr", addr_destroy, a);
  return a;
}

// A copy of `s` in a block the message's free operation releases.
bool pb_set_str(char** field, const char* s) {
  char* copy = qrn_pb_strdup(s);
  if (copy == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, cannot allocate str");
    return false;
  }
  *field = copy;
  return true;
}

// On an IPv6-only network: the NAT64 synthesis of `v4` into `v6`. False (and
// the IPv4 address stays) on a dual-stack or IPv4 network, or when no usable
// prefix is found.
bool nat64_synthesize(const uint8_t v4[4], uint8_t v6[16]) {
  if (osm_sockaddr_select_family(AF_INET) != AF_INET6) return false;
  uint8_t prefix[16] = {0};
  int64_t prefix_len = 0;
  if (!osm_nat64_query_prefix(prefix, &prefix_len, nullptr) ||
      !qrn_addr_synthesize_nat64(prefix, prefix_len, v4, v6)) {
    OSM_LOG(OSM_LOG_CRIT, QRN_ADDR_TAG, "NAT64 address creation failed. prefix query failed");
    return false;
  }
  return true;
}

}  // namespace

qrn_addr_t* qrn_addr_create(int family, const void* in_addr, size_t addr_len, const qrn_port_list_t* port) {
  if (in_addr == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, in_addr is null");
    return nullptr;
  }
  if (port == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, port is null");
    return nullptr;
  }
  if (!((family == AF_INET && addr_len >= 4) || (family == AF_INET6 && addr_len >= 16))) {
    OSM_LOG_ASSERT("cannot create quarn addr, invalid address(family=%d, len=%zu)", family, addr_len);
    return nullptr;
  }
  uint8_t bytes[16] = {0};
  memcpy(bytes, in_addr, family == AF_INET ? 4 : 16);
  char orig[INET_ADDRSTRLEN] = "";
  uint8_t nat64 = 0;
  if (family == AF_INET) {
    uint8_t v6[16];
    if (nat64_synthesize(bytes, v6)) {
      inet_ntop(AF_INET, bytes, orig, sizeof orig);
      memcpy(bytes, v6, 16);
      family = AF_INET6;
      nat64 = 1;
    }
  }
  char ip[INET6_ADDRSTRLEN];
  if (inet_ntop(family, bytes, ip, sizeof ip) == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, invalid address(family=%d, len=%zu)", family, addr_len);
    return nullptr;
  }
  char ports[128];
  qrn_print_port(ports, sizeof ports, port);

  qrn_addr_t* a = addr_new();
  if (a == nullptr) return nullptr;
  a->pb->has_ver = 1;
  a->pb->ver = family == AF_INET ? QUARN_ADDR__IP_VER__V4 : QUARN_ADDR__IP_VER__V6;
  if (!pb_set_str(&a->pb->ip, ip) || !pb_set_str(&a->pb->ports, ports)) {
    qrn_addr_release(a);
    return nullptr;
  }
  a->port = *port;
  if (a->port.count > QRN_PORT_LIST_MAX) a->port.count = QRN_PORT_LIST_MAX;
  if (a->port.count == 1 && !a->port.entry[0].is_range) {
    a->pb->has_port = 1;
    a->pb->port = a->port.entry[0].first;
  }
  a->nat64 = nat64;
  if (nat64) osm_strlcpy(a->orig_ipv4, sizeof a->orig_ipv4, orig);
  return a;
}

qrn_addr_t* qrn_addr_create_from_ip_str(const char* ip, uint16_t port) {
  if (ip == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, ip is null");
    return nullptr;
  }
  int family = strchr(ip, '.') != nullptr ? AF_INET : AF_INET6;
  uint8_t bytes[16];
  if (inet_pton(family, ip, bytes) != 1) {
    OSM_LOG_ASSERT("cannot create quarn addr, invalid ip(%s)", ip);
    return nullptr;
  }
  qrn_port_list_t list{};
  list.count = 1;
  list.entry[0].first = port;
  return qrn_addr_create(family, bytes, family == AF_INET ? 4 : 16, &list);
}

qrn_addr_t* qrn_addr_create_from_protobuf(const QuarnAddr* pb) {
  if (pb == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, protobuf_struct is null");
    return nullptr;
  }
  if (pb->ip == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, ip of protobuf is null");
    return nullptr;
  }
  if (!pb->has_port && pb->ports == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, ports string is null");
    return nullptr;
  }
  // A port from the wire that no socket can carry is refused, not cut.
  if (pb->has_port && pb->port > 65535) {
    OSM_LOG_ASSERT("cannot create quarn addr, port out of range(%u)", pb->port);
    return nullptr;
  }
  int32_t ver = ver_get(pb);
  const char* ip = pb->ip;
  char ip6[64];
  char orig[INET_ADDRSTRLEN] = "";
  uint8_t nat64 = 0;
  uint8_t v4[4];
  if (ver == QUARN_ADDR__IP_VER__V4 && inet_pton(AF_INET, pb->ip, v4) == 1) {
    uint8_t v6[16];
    if (nat64_synthesize(v4, v6) && inet_ntop(AF_INET6, v6, ip6, sizeof ip6) != nullptr) {
      osm_strlcpy(orig, sizeof orig, pb->ip);
      ip = ip6;
      ver = QUARN_ADDR__IP_VER__V6;
      nat64 = 1;
    }
  }

  qrn_addr_t* a = addr_new();
  if (a == nullptr) return nullptr;
  a->pb->has_ver = 1;
  ver_set(a->pb, ver);
  if (!pb_set_str(&a->pb->ip, ip)) {
    qrn_addr_release(a);
    return nullptr;
  }
  if (pb->has_port) {
    a->pb->has_port = 1;
    a->pb->port = pb->port;
    a->port.count = 1;
    a->port.entry[0].first = static_cast<uint16_t>(pb->port);
  } else {
    if (!pb_set_str(&a->pb->ports, pb->ports)) {
      qrn_addr_release(a);
      return nullptr;
    }
    qrn_parse_port(&a->port, pb->ports);
  }
  a->nat64 = nat64;
  if (nat64) osm_strlcpy(a->orig_ipv4, sizeof a->orig_ipv4, orig);
  return a;
}

qrn_addr_t* qrn_addr_create_from_sockaddr(const osm_sockaddr_t* sa) {
  if (sa == nullptr) {
    OSM_LOG_ASSERT("cannot create quarn addr, sockaddr is null");
    return nullptr;
  }
  qrn_port_list_t list{};
  list.count = 1;
  switch (sa->addr.sa.sa_family) {
    case AF_INET:
      list.entry[0].first = ntohs(sa->addr.sin.sin_port);
      return qrn_addr_create(AF_INET, &sa->addr.sin.sin_addr, 4, &list);
    case AF_INET6:
      list.entry[0].first = ntohs(sa->addr.sin6.sin6_port);
      return qrn_addr_create(AF_INET6, &sa->addr.sin6.sin6_addr, 16, &list);
    default:
      OSM_LOG_ASSERT("cannot create quarn addr, unsupported family(%d)", sa->addr.sa.sa_family);
      return nullptr;
  }
}

const char* qrn_addr_get_address(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot get address, addr is null");
    return nullptr;
  }
  return a->pb->ip;
}

const char* qrn_addr_get_any_ip_str(int family) {
  switch (family) {
    case AF_INET:
      return "0.0.0.0";
    case AF_INET6:
      return "::";
    default:
      return nullptr;
  }
}

const char* qrn_addr_get_orig_ipv4(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot get orig ipv4, addr is null");
    return nullptr;
  }
  return a->nat64 ? a->orig_ipv4 : nullptr;
}

const qrn_port_list_t* qrn_addr_get_port(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot get address port, addr is null");
    return nullptr;
  }
  return &a->port;
}

const osm_sockaddr_t* qrn_addr_get_sockaddr(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot get sockaddr, addr is null");
    return nullptr;
  }
  const int32_t ver = ver_get(a->pb);
  if (ver != QUARN_ADDR__IP_VER__V4 && ver != QUARN_ADDR__IP_VER__V6) {
    OSM_LOG(OSM_LOG_CRIT, QRN_ADDR_TAG, "unspported address family. cannot get sockaddr.");
    return nullptr;
  }
  if (!a->pb->has_port) {
    OSM_LOG(OSM_LOG_CRIT, QRN_ADDR_TAG, "cannot obtain sockaddr, port info is not single");
    return nullptr;
  }
  osm_sockaddr_t sa;
  memset(&sa, 0, sizeof sa);
  uint16_t port = htons(static_cast<uint16_t>(a->pb->port));
  int ok;
  if (ver == QUARN_ADDR__IP_VER__V4) {
    sa.addr.sin.sin_family = AF_INET;
    sa.addr.sin.sin_port = port;
    ok = inet_pton(AF_INET, a->pb->ip, &sa.addr.sin.sin_addr);
    sa.len = sizeof(struct sockaddr_in);
  } else {
    sa.addr.sin6.sin6_family = AF_INET6;
    sa.addr.sin6.sin6_port = port;
    ok = inet_pton(AF_INET6, a->pb->ip, &sa.addr.sin6.sin6_addr);
    sa.len = sizeof(struct sockaddr_in6);
  }
  if (ok != 1) {
    OSM_LOG(OSM_LOG_CRIT, QRN_ADDR_TAG, "cannot obtain sockaddr, invalid ip(%s)", a->pb->ip);
    return nullptr;
  }
  a->sockaddr = sa;
  return &a->sockaddr;
}

uint8_t qrn_addr_is_nat64(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot get nat64 flag, addr is null");
    return 0;
  }
  return a->nat64;
}

size_t qrn_addr_pack(qrn_addr_t* a, uint8_t* out, size_t size) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot pack addr, msg is null");
    return 0;
  }
  if (out == nullptr) {
    OSM_LOG_ASSERT("cannot pack addr, buffer is null");
    return 0;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot pack addr, buffer size is too small");
    return 0;
  }
  size_t packed = quarn_addr__get_packed_size(a->pb);
  if (packed > size) {
    OSM_LOG(OSM_LOG_CRIT, QRN_ADDR_TAG, "cannot pack addr. buffer is too small. (packed=%zu, buffer=%zu)", packed,
            size);
    return 0;
  }
  return quarn_addr__pack(a->pb, out);
}

void qrn_addr_print(qrn_addr_t* a, char* text, size_t size) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot print addr, addr is null");
    return;
  }
  if (text == nullptr) {
    OSM_LOG_ASSERT("cannot print addr, buffer is null");
    return;
  }
  if (size == 0) {
    OSM_LOG_ASSERT("cannot print addr, buffer is too short");
    return;
  }
  char ports[64];
  qrn_print_port(ports, sizeof ports, &a->port);
  const char* ip = a->pb->ip ? a->pb->ip : "";
  if (a->sockaddr.addr.sa.sa_family == AF_INET6)
    osm_snprintf(text, size, "[%s]:%s", ip, ports);
  else
    osm_snprintf(text, size, "%s:%s", ip, ports);
}

void qrn_addr_release(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot release qrn-addr, addr is null");
    return;
  }
  osm_obj_release_default(a);
}

bool qrn_addr_retain(qrn_addr_t* a) {
  if (a == nullptr) {
    OSM_LOG_ASSERT("cannot retain qrn-addr, addr is null");
    return false;
  }
  return osm_obj_retain_default(a);
}

bool qrn_addr_synthesize_nat64(const uint8_t prefix[16], int64_t prefix_len, const uint8_t ipv4[4],
                               uint8_t out[16]) {
  if (prefix == nullptr || ipv4 == nullptr || out == nullptr) return false;
  switch (prefix_len) {
    case 32:
    case 40:
    case 48:
    case 56:
    case 64:
    case 96:
      break;
    default:
      return false;
  }
  uint8_t v6[16] = {0};
  size_t at = static_cast<size_t>(prefix_len / 8);
  memcpy(v6, prefix, at);
  // The IPv4 bytes follow the prefix, skipping byte 8 (bits 64-71), which
  // stays zero; the suffix after them stays zero.
  for (int i = 0; i < 4; ++i) {
    if (at == 8) ++at;
    v6[at++] = ipv4[i];
  }
  memcpy(out, v6, 16);
  return true;
}
