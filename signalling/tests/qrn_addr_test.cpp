#include "signalling/qrn_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/osm_nat64.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/qrn_addr_int.h"
#include "signalling/tests/qrn_test_tools.h"

namespace {

bool ipv4_network(int family, osm_sockaddr_t* out) {
  if (family != AF_INET) return false;
  memset(out, 0, sizeof *out);
  out->addr.sin.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.10", &out->addr.sin.sin_addr);
  out->len = sizeof(sockaddr_in);
  return true;
}

bool ipv6_only_network(int family, osm_sockaddr_t* out) {
  if (family != AF_INET6) return false;
  memset(out, 0, sizeof *out);
  out->addr.sin6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8:aa::5", &out->addr.sin6.sin6_addr);
  out->len = sizeof(sockaddr_in6);
  return true;
}

// The resolver's answer for the well-known name: one IPv6 address, or a
// failure when g_answer is empty.
std::string g_answer;
sockaddr_in6 g_answer_sa;
addrinfo g_answer_ai;

int fake_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (g_answer.empty()) return EAI_NONAME;
  memset(&g_answer_sa, 0, sizeof g_answer_sa);
  g_answer_sa.sin6_family = AF_INET6;
  inet_pton(AF_INET6, g_answer.c_str(), &g_answer_sa.sin6_addr);
  memset(&g_answer_ai, 0, sizeof g_answer_ai);
  g_answer_ai.ai_family = AF_INET6;
  g_answer_ai.ai_addr = reinterpret_cast<sockaddr*>(&g_answer_sa);
  g_answer_ai.ai_addrlen = sizeof g_answer_sa;
  *res = &g_answer_ai;
  return 0;
}
void fake_freeaddrinfo(addrinfo*) {}

std::string Protoc(const std::string& args) {
  return std::string(QRN_TEST_PROTOC) + " -I" + QRN_TEST_PROTO_DIR + " " + QRN_TEST_PROTO_INCLUDES + " " + args;
}

std::string V6Bytes(const char* text) {
  uint8_t b[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, b), 1) << text;
  return HexOf(b, 16);
}

class QrnAddr : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_sockaddr_set_local_lookup(ipv4_network);
    osm_nat64_set_resolver(fake_getaddrinfo, fake_freeaddrinfo);
    g_answer.clear();
  }
  void TearDown() override {
    osm_sockaddr_set_local_lookup(nullptr);
    osm_nat64_set_resolver(nullptr, nullptr);
  }
  static std::string Packed(qrn_addr_t* a) {
    uint8_t buf[512];
    size_t n = qrn_addr_pack(a, buf, sizeof buf);
    return std::string(reinterpret_cast<char*>(buf), n);
  }
};

}  // namespace

// One single port: ver, ip, ports and port, byte for byte as protoc encodes them.
TEST_F(QrnAddr, SinglePortPacksLikeProtoc) {
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.1", 3478);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->obj.label, "qrn-addr");
  EXPECT_STREQ(qrn_addr_get_address(a), "192.0.2.1");
  EXPECT_EQ(qrn_addr_is_nat64(a), 0);
  EXPECT_EQ(qrn_addr_get_orig_ipv4(a), nullptr);
  std::string ours = Packed(a);
  ToolResult r = RunTool(Protoc("--encode=quarn_addr " + std::string(QRN_TEST_PROTO_DIR) + "/quarn_types.proto"),
                         "ver: V4 ip: \"192.0.2.1\" ports: \"3478\" port: 3478");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(HexOf(ours.data(), ours.size()), HexOf(r.output.data(), r.output.size()));

  const osm_sockaddr_t* sa = qrn_addr_get_sockaddr(a);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->len, 16u);
  EXPECT_EQ(sa->addr.sin.sin_family, AF_INET);
  EXPECT_EQ(ntohs(sa->addr.sin.sin_port), 3478);
  char text[64];
  qrn_addr_print(a, text, sizeof text);
  EXPECT_STREQ(text, "192.0.2.1:3478");
  qrn_addr_release(a);
}

TEST_F(QrnAddr, SeveralPortsHaveNoSinglePort) {
  qrn_port_list_t list;
  qrn_parse_port(&list, "5000-5010,6000");
  uint8_t ip[4] = {192, 0, 2, 1};
  qrn_addr_t* a = qrn_addr_create(AF_INET, ip, 4, &list);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->pb->has_port);
  EXPECT_STREQ(a->pb->ports, "5000-5010,6000");
  EXPECT_EQ(qrn_addr_get_port(a)->count, 2);
  LogCapture cap;
  EXPECT_EQ(qrn_addr_get_sockaddr(a), nullptr);
  EXPECT_TRUE(cap.Has("QRN_MSG_TYPE", "cannot obtain sockaddr, port info is not single"));
  char text[64];
  qrn_addr_print(a, text, sizeof text);
  EXPECT_STREQ(text, "192.0.2.1:5000-5010,6000");
  qrn_addr_release(a);
}

// IPv6 prints in brackets once its socket record has been made.
TEST_F(QrnAddr, Ipv6AndSockaddrRoundTrip) {
  qrn_addr_t* a = qrn_addr_create_from_ip_str("2001:db8::7", 5000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pb->ver, QUARN_ADDR__IP_VER__V6);
  char text[64];
  qrn_addr_print(a, text, sizeof text);
  EXPECT_STREQ(text, "2001:db8::7:5000");
  const osm_sockaddr_t* sa = qrn_addr_get_sockaddr(a);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->len, 28u);
  qrn_addr_print(a, text, sizeof text);
  EXPECT_STREQ(text, "[2001:db8::7]:5000");

  qrn_addr_t* b = qrn_addr_create_from_sockaddr(sa);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(qrn_addr_get_address(b), "2001:db8::7");
  EXPECT_EQ(b->pb->port, 5000u);
  osm_sockaddr_t other{};
  other.addr.sa.sa_family = AF_UNIX;
  LogCapture cap;
  EXPECT_EQ(qrn_addr_create_from_sockaddr(&other), nullptr);
  qrn_addr_release(b);
  qrn_addr_release(a);
}

TEST_F(QrnAddr, FromProtobuf) {
  char ip[] = "198.51.100.4", ports[] = "7000,7002";
  QuarnAddr pb;
  quarn_addr__init(&pb);
  pb.ip = ip;
  pb.ports = ports;
  pb.has_port = 1;
  pb.port = 7001;
  // `port` wins over `ports`.
  qrn_addr_t* a = qrn_addr_create_from_protobuf(&pb);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->pb->has_port);
  EXPECT_EQ(a->pb->port, 7001u);
  EXPECT_EQ(a->pb->ports, nullptr);
  EXPECT_EQ(qrn_addr_get_port(a)->count, 1);
  EXPECT_EQ(qrn_addr_get_port(a)->entry[0].first, 7001);
  EXPECT_NE(a->pb->ip, pb.ip);  // a copy
  qrn_addr_release(a);

  // Only `ports`: parsed, and `port` stays absent even for one single port.
  pb.has_port = 0;
  pb.ports = ports;
  strcpy(ports, "7000");
  a = qrn_addr_create_from_protobuf(&pb);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->pb->has_port);
  EXPECT_EQ(qrn_addr_get_port(a)->count, 1);
  LogCapture cap;
  EXPECT_EQ(qrn_addr_get_sockaddr(a), nullptr);
  qrn_addr_release(a);

  // Neither, or a port no socket can carry: refused.
  pb.ports = nullptr;
  EXPECT_EQ(qrn_addr_create_from_protobuf(&pb), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_addr_create_from_protobuf", "cannot create quarn addr, ports string is null"));
  pb.has_port = 1;
  pb.port = 70000;
  EXPECT_EQ(qrn_addr_create_from_protobuf(&pb), nullptr);
  pb.ip = nullptr;
  EXPECT_EQ(qrn_addr_create_from_protobuf(&pb), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_addr_create_from_protobuf", "cannot create quarn addr, ip of protobuf is null"));
  EXPECT_EQ(qrn_addr_create_from_protobuf(nullptr), nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_addr_create_from_protobuf", "cannot create quarn addr, protobuf_struct is null"));
}

// A received address with an unknown ip version keeps it and makes no socket address.
TEST_F(QrnAddr, UnknownVersionHasNoSockaddr) {
  char ip[] = "192.0.2.1";
  QuarnAddr pb;
  quarn_addr__init(&pb);
  pb.ip = ip;
  pb.has_ver = 1;
  pb.ver = static_cast<QuarnAddr__IpVer>(5);
  pb.has_port = 1;
  pb.port = 1;
  qrn_addr_t* a = qrn_addr_create_from_protobuf(&pb);
  ASSERT_NE(a, nullptr);
  LogCapture cap;
  EXPECT_EQ(qrn_addr_get_sockaddr(a), nullptr);
  EXPECT_TRUE(cap.Has("QRN_MSG_TYPE", "unspported address family. cannot get sockaddr."));
  qrn_addr_release(a);
}

struct Nat64Case {
  const char* answer;  // the resolver's address for the well-known name (192.0.0.170 embedded)
  const char* ipv4;
  const char* want;
};

// On an IPv6-only network the IPv4 address is replaced by its synthesis under
// the discovered prefix, for every prefix length (RFC 6052 examples).
TEST_F(QrnAddr, Nat64SynthesisOnIpv6OnlyNetwork) {
  const Nat64Case cases[] = {
      {"64:ff9b::192.0.0.170", "192.0.2.1", "64:ff9b::c000:201"},
      {"64:ff9b::192.0.0.171", "192.0.2.33", "64:ff9b::192.0.2.33"},
      {"2001:db8:c000:aa::", "192.0.2.33", "2001:db8:c000:221::"},
      {"2001:db8:1c0:0:aa::", "192.0.2.33", "2001:db8:1c0:2:21::"},
      {"2001:db8:122:c000:0:aa00::", "192.0.2.33", "2001:db8:122:c000:2:2100::"},
      {"2001:db8:122:3c0:0:aa::", "192.0.2.33", "2001:db8:122:3c0:0:221::"},
      {"2001:db8:122:344:c0:0:aa00:0", "192.0.2.33", "2001:db8:122:344:c0:2:2100:0"},
      {"2001:db8:122:344::192.0.0.170", "192.0.2.33", "2001:db8:122:344::192.0.2.33"},
  };
  osm_sockaddr_set_local_lookup(ipv6_only_network);
  for (const auto& c : cases) {
    g_answer = c.answer;
    qrn_addr_t* a = qrn_addr_create_from_ip_str(c.ipv4, 3478);
    ASSERT_NE(a, nullptr) << c.answer;
    EXPECT_EQ(qrn_addr_is_nat64(a), 1) << c.answer;
    EXPECT_STREQ(qrn_addr_get_orig_ipv4(a), c.ipv4);
    EXPECT_EQ(a->pb->ver, QUARN_ADDR__IP_VER__V6);
    EXPECT_EQ(V6Bytes(qrn_addr_get_address(a)), V6Bytes(c.want)) << c.answer << " -> " << qrn_addr_get_address(a);
    qrn_addr_release(a);

    // The same from a received message.
    char ip[16], ports[] = "3478";
    strcpy(ip, c.ipv4);
    QuarnAddr pb;
    quarn_addr__init(&pb);
    pb.ip = ip;
    pb.ports = ports;
    a = qrn_addr_create_from_protobuf(&pb);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(qrn_addr_is_nat64(a), 1);
    EXPECT_EQ(a->pb->ver, QUARN_ADDR__IP_VER__V6);
    EXPECT_EQ(V6Bytes(qrn_addr_get_address(a)), V6Bytes(c.want));
    EXPECT_STREQ(qrn_addr_get_orig_ipv4(a), c.ipv4);
    qrn_addr_release(a);
  }
  g_answer = "64:ff9b::192.0.0.170";
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.1", 3478);
  EXPECT_STREQ(qrn_addr_get_address(a), "64:ff9b::c000:201");
  qrn_addr_release(a);
}

// No answer, or an answer without a well-known address (prefix length 0):
// the IPv4 address stays.
TEST_F(QrnAddr, Nat64WithoutPrefixKeepsIpv4) {
  osm_sockaddr_set_local_lookup(ipv6_only_network);
  for (const char* answer : {"", "2001:db8::1"}) {
    g_answer = answer;
    LogCapture cap;
    qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.1", 3478);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(qrn_addr_is_nat64(a), 0);
    EXPECT_STREQ(qrn_addr_get_address(a), "192.0.2.1");
    EXPECT_EQ(a->pb->ver, QUARN_ADDR__IP_VER__V4);
    EXPECT_TRUE(cap.Has("QRN_MSG_TYPE", "NAT64 address creation failed. prefix query failed")) << answer;
    qrn_addr_release(a);
  }
}

// A dual-stack network never asks for a prefix.
TEST_F(QrnAddr, Nat64OnlyOnIpv6OnlyNetwork) {
  g_answer = "64:ff9b::192.0.0.170";
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.1", 3478);
  EXPECT_EQ(qrn_addr_is_nat64(a), 0);
  EXPECT_STREQ(qrn_addr_get_address(a), "192.0.2.1");
  qrn_addr_release(a);
}

TEST(QrnAddrNat64, SynthesisRejectsOtherLengths) {
  uint8_t prefix[16] = {0x20, 0x01, 0x0d, 0xb8}, v4[4] = {192, 0, 2, 33}, out[16];
  for (int64_t len : {0, 8, 33, 72, 100, 128})
    EXPECT_FALSE(qrn_addr_synthesize_nat64(prefix, len, v4, out)) << len;
  // Bits 64-71 stay zero even when the prefix carries bits there.
  memset(prefix, 0xff, sizeof prefix);
  ASSERT_TRUE(qrn_addr_synthesize_nat64(prefix, 56, v4, out));
  EXPECT_EQ(HexOf(out, 16), "ffffffffffffffc00000022100000000");
}

TEST_F(QrnAddr, PackTooSmallAndNullArguments) {
  qrn_addr_t* a = qrn_addr_create_from_ip_str("192.0.2.1", 3478);
  uint8_t buf[4];
  LogCapture cap;
  EXPECT_EQ(qrn_addr_pack(a, buf, sizeof buf), 0u);
  EXPECT_TRUE(cap.HasPart("cannot pack addr. buffer is too small. (packed="));
  EXPECT_EQ(qrn_addr_pack(nullptr, buf, 4), 0u);
  EXPECT_EQ(qrn_addr_pack(a, nullptr, 4), 0u);
  EXPECT_EQ(qrn_addr_pack(a, buf, 0), 0u);
  char text[8];
  qrn_addr_print(nullptr, text, sizeof text);
  qrn_addr_print(a, nullptr, 8);
  qrn_addr_print(a, text, 0);
  EXPECT_EQ(qrn_addr_get_address(nullptr), nullptr);
  EXPECT_EQ(qrn_addr_get_port(nullptr), nullptr);
  EXPECT_EQ(qrn_addr_get_sockaddr(nullptr), nullptr);
  EXPECT_FALSE(qrn_addr_retain(nullptr));
  qrn_addr_release(nullptr);
  qrn_port_list_t list{};
  EXPECT_EQ(qrn_addr_create(AF_INET, nullptr, 4, &list), nullptr);
  EXPECT_EQ(qrn_addr_create(AF_INET, buf, 4, nullptr), nullptr);
  EXPECT_EQ(qrn_addr_create(AF_INET6, buf, 4, &list), nullptr);
  EXPECT_EQ(qrn_addr_create_from_ip_str("192.0.2.300", 1), nullptr);
  const std::pair<const char*, const char*> asserts[] = {
      {"qrn_addr_pack", "cannot pack addr, msg is null"},
      {"qrn_addr_pack", "cannot pack addr, buffer is null"},
      {"qrn_addr_pack", "cannot pack addr, buffer size is too small"},
      {"qrn_addr_print", "cannot print addr, addr is null"},
      {"qrn_addr_print", "cannot print addr, buffer is null"},
      {"qrn_addr_print", "cannot print addr, buffer is too short"},
      {"qrn_addr_get_address", "cannot get address, addr is null"},
      {"qrn_addr_get_port", "cannot get address port, addr is null"},
      {"qrn_addr_get_sockaddr", "cannot get sockaddr, addr is null"},
      {"qrn_addr_retain", "cannot retain qrn-addr, addr is null"},
      {"qrn_addr_release", "cannot release qrn-addr, addr is null"},
      {"qrn_addr_create", "cannot create quarn addr, in_addr is null"},
      {"qrn_addr_create", "cannot create quarn addr, port is null"},
  };
  for (const auto& [func, msg] : asserts) EXPECT_TRUE(HasAssert(cap, func, msg)) << msg;
  EXPECT_TRUE(qrn_addr_retain(a));
  qrn_addr_release(a);
  qrn_addr_release(a);
}

TEST(QrnAddrNames, AnyIp) {
  EXPECT_STREQ(qrn_addr_get_any_ip_str(AF_INET), "0.0.0.0");
  EXPECT_STREQ(qrn_addr_get_any_ip_str(AF_INET6), "::");
  EXPECT_EQ(qrn_addr_get_any_ip_str(AF_UNIX), nullptr);
}
