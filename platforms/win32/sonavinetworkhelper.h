// Which kind of network (Wi-Fi or wired) carries the traffic to the server:
// a TCP connection towards the server's host and port shows the local
// address, and the interface that holds that address gives the kind.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Sonavi {

// The SDK's network-type numbers (the core's numbering).
enum : int32_t { kNetworkTypeWifi = 5, kNetworkTypeEthernet = 6 };

// A server address split as a URL: the host (brackets of an IPv6 literal
// removed) and the port (explicit, else 443 for "https", else 80).
struct ServerAddress {
  std::string host;
  uint16_t port = 0;
};
// False for a text whose authority has no host or a bad port.
bool ParseServerAddress(const char* szAddress, ServerAddress* out);

struct NetworkInterfaceInfo {
  std::string name;
  std::string address;  // numeric text of one address of the interface
  bool wireless = false;
};

// The name lookup and the interface list; tests install their own.
class NetworkFacts {
 public:
  virtual ~NetworkFacts() = default;
  // The socket address of host and port; false when the name is unknown.
  virtual bool Resolve(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* length) = 0;
  // Every address of every interface, in the system's order.
  virtual bool ListInterfaces(std::vector<NetworkInterfaceInfo>* out) = 0;
};

class NetworkHelper {
 public:
  // 5 (Wi-Fi) or 6 (Ethernet); 5 whenever the kind cannot be told. Blocks
  // for a name lookup and a connection attempt of at most about 2 seconds.
  static int32_t GetNetworkType(const char* szPingAddr);

  // Installs the facts GetNetworkType reads (null: the machine's own). For
  // tests; not synchronised with running lookups.
  static void SetFacts(NetworkFacts* pFacts);
};

}  // namespace Sonavi
