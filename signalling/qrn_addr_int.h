// Inside the signalling addresses: the address record. Callers hold address
// pointers and use the functions of qrn_addr.h; the module (and its tests)
// include this header.
#pragma once

#include "signalling/qrn_addr.h"

struct qrn_addr {
  osm_obj_t obj;          // label "qrn-addr"
  QuarnAddr* pb;          // owned: ver always present, ip, ports or port; trpt never set
  qrn_port_list_t port;   // the parsed port list
  osm_sockaddr_t sockaddr;  // filled by qrn_addr_get_sockaddr, empty before
  uint8_t nat64;          // 1 when synthesised from an IPv4 address
  char orig_ipv4[256];    // the source IPv4 text when nat64 is 1
};
