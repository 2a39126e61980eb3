// Test harness: the host's own address and netmask as the runtime's lookups
// see them (osm_sockaddr_get_local, osm_sockaddr_get_netmask), replaced by
// answers of the test's choosing, so that tests of address discovery run on
// 127.0.0.0/8 alone. An answer may be given per work queue: code running on
// that queue (for example a media channel's) sees its own host address, so
// two endpoints in one process can have different ones.
//
// One instance at a time; it restores the platform's lookups when it goes.
// Test-only.
#pragma once

#include "runtime/osm_workqueue.h"

namespace qrn_loopback {

class HostLookup {
 public:
  // Installs the replacements; no local address until one is set.
  HostLookup();
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // The answer for every caller without an answer of its own (IPv4 or IPv6 text).
  void Set(const char* ip, const char* netmask = "255.0.0.0");
  // The answer for code running on `queue`.
  void SetForQueue(osm_workqueue_t* queue, const char* ip, const char* netmask = "255.0.0.0");
  // No local address for anyone.
  void Clear();
};

}  // namespace qrn_loopback
