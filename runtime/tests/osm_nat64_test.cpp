#include "runtime/osm_nat64.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

std::vector<uint8_t> v6(const char* text) {
  std::vector<uint8_t> a(16);
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
  return a;
}

std::string v6_text(const uint8_t* a) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, a, buf, sizeof(buf)) ? buf : "?";
}

// A fake resolver: answers every call with the configured list (or fails
// with `fail_code`), and remembers the names and the hints it was given.
struct FakeResolver {
  std::vector<std::string> answer_v6;  // IPv6 addresses
  bool add_v4_first = false;           // put an IPv4 entry in front
  int fail_code = 0;                   // non-zero: getaddrinfo error
  int fail_times = 0;                  // fail this many calls, then answer
  int calls = 0;
  int freed = 0;
  std::vector<std::string> names;
  std::vector<int> families;
};
FakeResolver* g_fake = nullptr;

int fake_getaddrinfo(const char* node, const char*, const struct addrinfo* hints, struct addrinfo** res) {
  FakeResolver& f = *g_fake;
  ++f.calls;
  f.names.push_back(node ? node : "");
  f.families.push_back(hints ? hints->ai_family : -1);
  *res = nullptr;
  if (f.fail_code && f.calls <= f.fail_times) return f.fail_code;
  struct addrinfo** tail = res;
  auto push = [&](int family, const void* addr) {
    auto* ai = static_cast<struct addrinfo*>(calloc(1, sizeof(struct addrinfo)));
    ai->ai_family = family;
    if (family == AF_INET6) {
      auto* sa = static_cast<sockaddr_in6*>(calloc(1, sizeof(sockaddr_in6)));
      sa->sin6_family = AF_INET6;
      memcpy(&sa->sin6_addr, addr, 16);
      ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
      ai->ai_addrlen = sizeof(sockaddr_in6);
    } else {
      auto* sa = static_cast<sockaddr_in*>(calloc(1, sizeof(sockaddr_in)));
      sa->sin_family = AF_INET;
      memcpy(&sa->sin_addr, addr, 4);
      ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
      ai->ai_addrlen = sizeof(sockaddr_in);
    }
    *tail = ai;
    tail = &ai->ai_next;
  };
  if (f.add_v4_first) {
    uint8_t v4[4] = {192, 0, 0, 170};
    push(AF_INET, v4);
  }
  for (const auto& t : f.answer_v6) push(AF_INET6, v6(t.c_str()).data());
  return *res ? 0 : EAI_NONAME;
}

void fake_freeaddrinfo(struct addrinfo* res) {
  ++g_fake->freed;
  while (res) {
    struct addrinfo* next = res->ai_next;
    free(res->ai_addr);
    free(res);
    res = next;
  }
}

class Nat64 : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    osm_nat64_set_resolver(fake_getaddrinfo, fake_freeaddrinfo);
  }
  void TearDown() override {
    osm_nat64_set_resolver(nullptr, nullptr);
    g_fake = nullptr;
  }
  FakeResolver fake_;
  LogCapture cap_{4};
};

}  // namespace

TEST(Nat64Match, WellKnownPatternsByPrefixLength) {
  struct Case {
    const char* addr;
    int64_t length;
  };
  static const Case kCases[] = {
      {"64:ff9b::c000:aa", 96},        {"64:ff9b::c000:ab", 96},
      {"2001:db8:1:2:c0:0:aa00:0", 64},  {"2001:db8:1:2:c0:0:ab00:0", 64},
      {"2001:db8:1:11c0:0:aa::", 56},  {"2001:db8:100:c000:0:aa00::", 48},
      {"2001:db8:c0:0:aa::", 40},     {"2001:db8:c000:aa::", 32},
      {"64:ff9b::c000:ac", 0},        {"2001:db8::1", 0},
      {"::", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(osm_nat64_match_prefix(v6(c.addr).data()), c.length) << c.addr;
  EXPECT_EQ(osm_nat64_match_prefix(nullptr), 0);
}

TEST_F(Nat64, DiscoveryCutsTheAnswerToItsPrefix) {
  struct Case {
    const char* answer;
    int64_t length;
    const char* prefix;
  };
  static const Case kCases[] = {
      {"64:ff9b::c000:aa", 96, "64:ff9b::"},
      {"2001:db8:100:c000:0:aa00::", 48, "2001:db8:100::"},
      {"2001:db8:c000:aa::", 32, "2001:db8::"},
      {"2001:db8:122:344:c0:0:aa00:0", 64, "2001:db8:122:344::"},
      {"2001:db8:1:2:3:4:5:6", 0, "2001:db8:1:2:3:4:5:6"},  // no well-known address: all 128 bits
  };
  for (const auto& c : kCases) {
    fake_.answer_v6 = {c.answer};
    fake_.calls = fake_.freed = 0;
    uint8_t prefix[16];
    int64_t length = -1;
    ASSERT_TRUE(osm_nat64_query_prefix(prefix, &length, nullptr)) << c.answer;
    EXPECT_EQ(length, c.length) << c.answer;
    EXPECT_EQ(v6_text(prefix), c.prefix) << c.answer;
    EXPECT_EQ(fake_.calls, 1);
    EXPECT_EQ(fake_.freed, 1);
  }
  EXPECT_EQ(fake_.names.back(), "ipv4only.arpa");
  EXPECT_EQ(fake_.families.back(), AF_INET6);
  EXPECT_TRUE(cap_.HasPart("queried nat64 addrinfo : [2001:db8:1:2:3:4:5:6]"));
}

TEST_F(Nat64, CallerGivenNameIsAlwaysA96Prefix) {
  fake_.answer_v6 = {"2001:db8:c000:aa:1:2:3:4"};
  uint8_t prefix[16];
  int64_t length = 0;
  ASSERT_TRUE(osm_nat64_query_prefix(prefix, &length, "nat64.example"));
  EXPECT_EQ(length, 96);
  EXPECT_EQ(v6_text(prefix), "2001:db8:c000:aa:1:2::");
  EXPECT_EQ(fake_.names.back(), "nat64.example");
}

TEST_F(Nat64, FirstIPv6EntryOfTheAnswerIsUsed) {
  fake_.add_v4_first = true;
  fake_.answer_v6 = {"64:ff9b::c000:ab", "2001:db8::1"};
  uint8_t prefix[16];
  int64_t length = 0;
  ASSERT_TRUE(osm_nat64_query_prefix(prefix, &length, nullptr));
  EXPECT_EQ(length, 96);
  EXPECT_EQ(v6_text(prefix), "64:ff9b::");
}

TEST_F(Nat64, ResolverFailuresAreRetriedThreeTimes) {
  fake_.answer_v6 = {"64:ff9b::c000:aa"};
  fake_.fail_code = EAI_AGAIN;
  fake_.fail_times = 2;
  uint8_t prefix[16];
  int64_t length = 0;
  ASSERT_TRUE(osm_nat64_query_prefix(prefix, &length, nullptr));
  EXPECT_EQ(fake_.calls, 3);
  EXPECT_EQ(length, 96);
  EXPECT_TRUE(cap_.Has("NAT64", "find_nat64_prefix / getaddrinfo error (" + std::to_string(EAI_AGAIN) + ")  trial=2"));

  // No answer at all: three attempts, then no prefix.
  fake_.calls = 0;
  fake_.fail_times = 100;
  memset(prefix, 0x5a, sizeof(prefix));
  length = 7;
  EXPECT_FALSE(osm_nat64_query_prefix(prefix, &length, nullptr));
  EXPECT_EQ(fake_.calls, 3);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(prefix[0], 0x5a);
  EXPECT_TRUE(cap_.Has("NAT64", "nat64 prefix find failed"));
}

TEST_F(Nat64, AnswerWithoutIPv6IsNoPrefix) {
  fake_.add_v4_first = true;  // an IPv4 entry only
  uint8_t prefix[16];
  int64_t length = 0;
  EXPECT_FALSE(osm_nat64_query_prefix(prefix, &length, nullptr));
  EXPECT_EQ(fake_.calls, 3);
  EXPECT_EQ(fake_.freed, 3);  // every attempt's list freed
}

TEST_F(Nat64, NullOutArgumentsAreRefused) {
  uint8_t prefix[16];
  int64_t length = 0;
  EXPECT_FALSE(osm_nat64_query_prefix(nullptr, &length, nullptr));
  EXPECT_FALSE(osm_nat64_query_prefix(prefix, nullptr, nullptr));
  EXPECT_EQ(fake_.calls, 0);
}

// The system resolver itself, in a private mount namespace whose hosts file
// maps ipv4only.arpa into 64:ff9b::/96 and whose name service reads files
// only, so no query leaves the host. Skipped where namespaces are not allowed.
TEST(Nat64System, HostsFileAnswerThroughGetaddrinfo) {
  char dir[] = "/tmp/nat64nsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string hosts = std::string(dir) + "/hosts", nss = std::string(dir) + "/nsswitch.conf",
                    resolv = std::string(dir) + "/resolv.conf";
  std::ofstream(hosts) << "127.0.0.1 localhost\n64:ff9b::c000:aa ipv4only.arpa\n";
  std::ofstream(nss) << "hosts: files\n";
  std::ofstream(resolv) << "nameserver 127.0.0.1\n";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) _exit(77);
    uint8_t prefix[16];
    int64_t length = 0;
    if (!osm_nat64_query_prefix(prefix, &length, nullptr)) _exit(1);
    if (length != 96) _exit(2);
    if (v6_text(prefix) != "64:ff9b::") _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (const auto& f : {hosts, nss, resolv}) unlink(f.c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
