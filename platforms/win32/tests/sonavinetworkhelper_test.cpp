// Network type: the server address as a URL, the connection towards it and
// the interface that holds the local address. Every connection goes to a
// listener on the loopback interface through an injected resolver.
#include "sonavinetworkhelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>

#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

TEST(ServerAddressParse, Table) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  static const Case kCases[] = {
      {"https://127.0.0.1:8443/x", true, "127.0.0.1", 8443},
      {"https://api.example.test", true, "api.example.test", 443},
      {"HTTPS://127.0.0.1", true, "127.0.0.1", 80},
      {"http://server.test/path?q=1", true, "server.test", 80},
      {"httpsx://server.test", true, "server.test", 80},
      {"server.test", true, "server.test", 80},
      {"server.test:9000", true, "server.test", 9000},
      {"https://user:pw@host.test:444/p", true, "host.test", 444},
      {"https://[::1]:8443/", true, "::1", 8443},
      {"https://[::1]", true, "::1", 443},
      {"https://host.test:/x", true, "host.test", 443},
      {"https://host.test#frag", true, "host.test", 443},
      {"https://:443/", false, "", 0},
      {"https://host.test:99999", false, "", 0},
      {"https://host.test:0", false, "", 0},
      {"https://host.test:8a", false, "", 0},
      {"https://[::1/", false, "", 0},
      {"https://[::1]x", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : kCases) {
    ServerAddress address;
    ASSERT_EQ(ParseServerAddress(c.text, &address), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(address.host, c.host) << c.text;
    EXPECT_EQ(address.port, c.port) << c.text;
  }
  ServerAddress address;
  EXPECT_FALSE(ParseServerAddress(nullptr, &address));
}

// A TCP listener on 127.0.0.1 with an ephemeral port.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t length = sizeof(address_);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~LoopbackListener() { close(fd_); }
  const sockaddr_in& address() const { return address_; }
  // True when a connection waits; takes it.
  bool AcceptOne() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 1000) != 1) return false;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// A loopback port where nothing listens: connections are refused at once.
sockaddr_in ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t length = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  close(fd);
  return sa;
}

class InjectedNetwork final : public NetworkFacts {
 public:
  bool Resolve(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* length) override {
    lookups.emplace_back(host, port);
    auto it = names.find(host);
    if (it == names.end()) return false;
    // Only loopback targets are ever handed out.
    EXPECT_EQ(ntohl(it->second.sin_addr.s_addr) >> 24, 127u);
    memcpy(out, &it->second, sizeof(it->second));
    *length = sizeof(it->second);
    return true;
  }
  bool ListInterfaces(std::vector<NetworkInterfaceInfo>* out) override {
    if (!interfacesReadable) return false;
    *out = interfaces;
    return true;
  }

  std::map<std::string, sockaddr_in> names;
  std::vector<std::pair<std::string, uint16_t>> lookups;
  std::vector<NetworkInterfaceInfo> interfaces;
  bool interfacesReadable = true;
};

class NetworkTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_fake::Reset();
    NetworkHelper::SetFacts(&network_);
  }
  void TearDown() override { NetworkHelper::SetFacts(nullptr); }

  InjectedNetwork network_;
  LoopbackListener listener_;
};

TEST_F(NetworkTypeTest, KindOfTheInterfaceHoldingTheLocalAddress) {
  network_.names["127.0.0.1"] = listener_.address();
  network_.names["server.test"] = listener_.address();
  struct Case {
    const char* address;
    std::vector<NetworkInterfaceInfo> interfaces;
    uint16_t port;
    int32_t type;
  };
  const Case kCases[] = {
      {"https://127.0.0.1:8443/x", {{"eth0", "127.0.0.1", false}}, 8443, kNetworkTypeEthernet},
      {"HTTPS://127.0.0.1", {{"eth0", "127.0.0.1", false}}, 80, kNetworkTypeEthernet},
      {"https://server.test", {{"wlan0", "127.0.0.1", true}}, 443, kNetworkTypeWifi},
      // The first interface holding the address decides.
      {"server.test", {{"eth1", "10.0.0.2", false}, {"wlan0", "127.0.0.1", true}, {"eth0", "127.0.0.1", false}},
       80, kNetworkTypeWifi},
      // Exact comparison: 127.0.0.12 does not hold 127.0.0.1.
      {"http://server.test", {{"eth0", "127.0.0.12", false}}, 80, kNetworkTypeWifi},
      {"http://server.test", {}, 80, kNetworkTypeWifi},
  };
  for (const Case& c : kCases) {
    network_.interfaces = c.interfaces;
    network_.lookups.clear();
    EXPECT_EQ(NetworkHelper::GetNetworkType(c.address), c.type) << c.address;
    ASSERT_EQ(network_.lookups.size(), 1u);
    EXPECT_EQ(network_.lookups[0].second, c.port) << c.address;
    EXPECT_TRUE(listener_.AcceptOne()) << c.address;
  }
}

TEST_F(NetworkTypeTest, FailuresAnswerWifi) {
  network_.interfaces = {{"eth0", "127.0.0.1", false}};
  EXPECT_EQ(NetworkHelper::GetNetworkType(nullptr), kNetworkTypeWifi);
  EXPECT_EQ(sonavi_fake::Logs().back().text, "[ERROR] Sonavi::NetworkHelper::GetNetworkType(): szPingAddr is null");

  EXPECT_EQ(NetworkHelper::GetNetworkType("https://unknown.test/api"), kNetworkTypeWifi);
  ASSERT_FALSE(network_.lookups.empty());
  EXPECT_EQ(network_.lookups.back().first, "unknown.test");
  EXPECT_EQ(sonavi_fake::Logs().back().text,
            "[ERROR] Sonavi::NetworkHelper::GetNetworkType(): get host by name failed");

  network_.names["server.test"] = listener_.address();
  network_.interfacesReadable = false;
  EXPECT_EQ(NetworkHelper::GetNetworkType("https://server.test"), kNetworkTypeWifi);
  listener_.AcceptOne();
}

TEST_F(NetworkTypeTest, NoConnectionComparesTheUnspecifiedAddress) {
  network_.names["closed.test"] = ClosedLoopbackPort();
  network_.interfaces = {{"eth0", "127.0.0.1", false}, {"eth9", "0.0.0.0", false}};
  EXPECT_EQ(NetworkHelper::GetNetworkType("https://closed.test"), kNetworkTypeEthernet);
  network_.interfaces = {{"eth0", "127.0.0.1", false}};
  EXPECT_EQ(NetworkHelper::GetNetworkType("https://closed.test"), kNetworkTypeWifi);
}

TEST_F(NetworkTypeTest, LogsHostPortLocalAddressAndResult) {
  network_.names["127.0.0.1"] = listener_.address();
  network_.interfaces = {{"eth0", "127.0.0.1", false}};
  EXPECT_EQ(NetworkHelper::GetNetworkType("https://127.0.0.1:8443/x"), kNetworkTypeEthernet);
  listener_.AcceptOne();
  std::vector<std::string> texts;
  for (const auto& entry : sonavi_fake::Logs()) texts.push_back(entry.text);
  const std::string prefix = "[INFO] Sonavi::NetworkHelper::GetNetworkType(): ";
  const std::vector<std::string> expected = {prefix + "host name: 127.0.0.1", prefix + "port: 8443",
                                             prefix + "local addr: 127.0.0.1", prefix + "networkType: 6"};
  EXPECT_EQ(texts, expected);
}

// The machine's own resolver and interface list, on loopback only.
TEST(NetworkTypeMachine, LoopbackThroughTheSystemFacts) {
  NetworkHelper::SetFacts(nullptr);
  LoopbackListener listener;
  const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(listener.address().sin_port)) + "/";
  // The loopback interface is wired.
  EXPECT_EQ(NetworkHelper::GetNetworkType(address.c_str()), kNetworkTypeEthernet);
  EXPECT_TRUE(listener.AcceptOne());
}

}  // namespace
}  // namespace Sonavi
