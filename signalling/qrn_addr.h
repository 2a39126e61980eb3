// The transport address object: a quarn_addr of the wire with its port list,
// convertible to and from text and socket addresses. On an IPv6-only network
// an IPv4 address is replaced by its NAT64 synthesis (RFC 6052) under the
// network's discovered prefix, and the IPv4 text is kept beside it.
//
// Immutable after creation except for the socket address record, which
// qrn_addr_get_sockaddr rebuilds on each call. Shared by reference counting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_types.pb.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_common.h"

typedef struct qrn_addr qrn_addr_t;

// family AF_INET (4 address bytes) or AF_INET6 (16). `port` is copied; the
// wire `port` is set when it is exactly one single port. Null on argument
// faults or allocation failure.
qrn_addr_t* qrn_addr_create(int family, const void* in_addr, size_t addr_len, const qrn_port_list_t* port);
// From a wire message: `port` wins over `ports`; one of them is required.
qrn_addr_t* qrn_addr_create_from_protobuf(const QuarnAddr* pb);
// Text with a "." is IPv4, otherwise IPv6; one single port.
qrn_addr_t* qrn_addr_create_from_ip_str(const char* ip, uint16_t port);
// IPv4 or IPv6 record with its port as one single port; null for another family.
qrn_addr_t* qrn_addr_create_from_sockaddr(const osm_sockaddr_t* sa);

const char* qrn_addr_get_address(qrn_addr_t* a);        // the ip text, owned by a
const qrn_port_list_t* qrn_addr_get_port(qrn_addr_t* a);  // borrowed
// The socket address of a single-port address, rebuilt into the object's own
// record (valid until the next call); null for several ports or a bad family.
const osm_sockaddr_t* qrn_addr_get_sockaddr(qrn_addr_t* a);
uint8_t qrn_addr_is_nat64(qrn_addr_t* a);
const char* qrn_addr_get_orig_ipv4(qrn_addr_t* a);  // null unless synthesised

// Packs the quarn_addr into out; the byte count, or 0 when it does not fit.
size_t qrn_addr_pack(qrn_addr_t* a, uint8_t* out, size_t size);
// "%s:%s" of ip and ports, or "[%s]:%s" once the socket record holds IPv6.
void qrn_addr_print(qrn_addr_t* a, char* text, size_t size);

bool qrn_addr_retain(qrn_addr_t* a);
void qrn_addr_release(qrn_addr_t* a);

// "0.0.0.0" for AF_INET, "::" for AF_INET6, null otherwise.
const char* qrn_addr_get_any_ip_str(int family);

// RFC 6052 placement of `ipv4` under the prefix of `prefix_len` bits (32, 40,
// 48, 56, 64 or 96; bits 64-71 stay zero, the suffix is zero). False for any
// other length, 0 included (no prefix).
bool qrn_addr_synthesize_nat64(const uint8_t prefix[16], int64_t prefix_len, const uint8_t ipv4[4], uint8_t out[16]);
