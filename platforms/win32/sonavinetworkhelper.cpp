#include "sonavinetworkhelper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sonavidefine.h"

namespace Sonavi {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr char kOrigin[] = "Sonavi::NetworkHelper::GetNetworkType";

bool PathExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool NumericAddress(const sockaddr* sa, std::string* out) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof(text)) == nullptr) {
      return false;
    }
  } else if (sa->sa_family == AF_INET6) {
    if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof(text)) ==
        nullptr) {
      return false;
    }
  } else {
    return false;
  }
  *out = text;
  return true;
}

class MachineNetworkFacts final : public NetworkFacts {
 public:
  bool Resolve(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* length) override {
    addrinfo hints{};
    // A bracketed IPv6 literal is looked up as such; names as IPv4.
    hints.ai_family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || result == nullptr) return false;
    memcpy(out, result->ai_addr, result->ai_addrlen);
    *length = result->ai_addrlen;
    freeaddrinfo(result);
    return true;
  }

  bool ListInterfaces(std::vector<NetworkInterfaceInfo>* out) override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
      NetworkInterfaceInfo info;
      if (!NumericAddress(entry->ifa_addr, &info.address)) continue;
      info.name = entry->ifa_name;
      const std::string dir = "/sys/class/net/" + info.name;
      info.wireless = PathExists(dir + "/wireless") || PathExists(dir + "/phy80211");
      out->push_back(std::move(info));
    }
    freeifaddrs(list);
    return true;
  }
};

MachineNetworkFacts g_machineFacts;
NetworkFacts* g_facts = &g_machineFacts;

bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Connects with a bound on the wait and reads the local address; "0.0.0.0"
// when no connection is made.
std::string LocalAddressTowards(const sockaddr_storage& target, socklen_t length) {
  std::string local = target.ss_family == AF_INET6 ? "::" : "0.0.0.0";
  const int fd = socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return local;
  bool connected = false;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&target), length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t errorLength = sizeof(error);
    connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
  }
  if (connected) {
    sockaddr_storage mine{};
    socklen_t mineLength = sizeof(mine);
    std::string text;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) == 0 &&
        NumericAddress(reinterpret_cast<const sockaddr*>(&mine), &text)) {
      local = text;
      SNV_LOG_INFO(kOrigin, "local addr: " << local);
    }
  }
  close(fd);
  return local;
}

}  // namespace

int32_t NetworkHelper::GetNetworkType(const char* szPingAddr) {
  if (szPingAddr == nullptr) {
    SNV_LOG_ERROR(kOrigin, "szPingAddr is null");
    return kNetworkTypeWifi;
  }
  ServerAddress server;
  if (!ParseServerAddress(szPingAddr, &server)) {
    SNV_LOG_ERROR(kOrigin, "szPingAddr is not a server address");
    return kNetworkTypeWifi;
  }
  SNV_LOG_INFO(kOrigin, "host name: " << server.host);
  SNV_LOG_INFO(kOrigin, "port: " << server.port);

  sockaddr_storage target{};
  socklen_t length = 0;
  if (!g_facts->Resolve(server.host, server.port, &target, &length) || length > sizeof(target) ||
      (target.ss_family != AF_INET && target.ss_family != AF_INET6)) {
    SNV_LOG_ERROR(kOrigin, "get host by name failed");
    return kNetworkTypeWifi;
  }
  const std::string local = LocalAddressTowards(target, length);

  int32_t networkType = kNetworkTypeWifi;
  std::vector<NetworkInterfaceInfo> interfaces;
  if (g_facts->ListInterfaces(&interfaces)) {
    // The first interface holding exactly the local address decides.
    for (const NetworkInterfaceInfo& info : interfaces) {
      if (info.address == local) {
        networkType = info.wireless ? kNetworkTypeWifi : kNetworkTypeEthernet;
        break;
      }
    }
  }
  SNV_LOG_INFO(kOrigin, "networkType: " << networkType);
  return networkType;
}

bool ParseServerAddress(const char* szAddress, ServerAddress* out) {
  if (szAddress == nullptr) return false;
  std::string text = szAddress;
  uint16_t port = 80;
  const size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    if (text.compare(0, schemeEnd, "https") == 0 && schemeEnd == 5) port = 443;
    text = text.substr(schemeEnd + 3);
  }
  // The authority ends at a path, query or fragment; user information
  // before an '@' is not part of the host; an empty port is the default.
  std::string authority = text.substr(0, text.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);

  std::string host;
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  if (!portText.empty() && !ParsePort(portText, &port)) return false;
  out->host = host;
  out->port = port;
  return true;
}

void NetworkHelper::SetFacts(NetworkFacts* pFacts) { g_facts = pFacts != nullptr ? pFacts : &g_machineFacts; }

}  // namespace Sonavi
