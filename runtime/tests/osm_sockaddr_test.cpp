/*
 * Checks how socket addresses are printed, compared, filled in and classed, and how a local
 * address, an address family and a netmask are found. Inputs mostly come from make, and results
 * are mostly read back as text. The later tests steer the lookups through process-wide state: a
 * resolver for each family, an environment variable, and hooks for the local address and the
 * interface list. For a local address the hook answers first, then the variable, then the host. A
 * hook stays in force until it is set to null, so each test that installs one takes it out again
 * at its end.
 */
#include "runtime/osm_sockaddr.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/tests/osm_test_log.h"

namespace {

osm_sockaddr_t make(const char* ip, uint16_t port, uint32_t scope = 0) {
  osm_sockaddr_t a;
  // Clears the fields that are not set below, such as the IPv6 flow label, so that two results
  // differ only in what the caller asked for.
  memset(&a, 0, sizeof(a));
  if (strchr(ip, ':')) {
    a.addr.sin6.sin6_family = AF_INET6;
    a.addr.sin6.sin6_port = htons(port);
    a.addr.sin6.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, ip, &a.addr.sin6.sin6_addr), 1) << ip;
    a.len = sizeof(sockaddr_in6);
  } else {
    a.addr.sin.sin_family = AF_INET;
    a.addr.sin.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, ip, &a.addr.sin.sin_addr), 1) << ip;
    a.len = sizeof(sockaddr_in);
  }
  return a;
}

std::string str(const osm_sockaddr_t& a) {
  char buf[64];
  osm_sockaddr_to_str(&a, buf, sizeof(buf));
  return buf;
}

TEST(OsmSockaddr, PrintsAddressesWithPorts) {
  EXPECT_EQ(str(make("192.0.2.1", 5060)), "192.0.2.1:5060");
  EXPECT_EQ(str(make("2001:db8::1", 443)), "[2001:db8::1]:443");
  char buf[64] = "junk";
  // The buffer holds "junk" beforehand, so the check fails if the function leaves it untouched.
  // The port 443 and the brackets must not appear in this form.
  osm_sockaddr_t v6 = make("2001:db8::1", 443);
  osm_sockaddr_ip_to_str(&v6, buf, sizeof(buf));
  EXPECT_STREQ(buf, "2001:db8::1");

  osm_sockaddr_t other;
  memset(&other, 0, sizeof(other));
  // A family that is neither IPv4 nor IPv6 prints as an empty string, and the old text in the
  // buffer has to go.
  other.addr.sa.sa_family = AF_UNIX;
  strcpy(buf, "junk");
  osm_sockaddr_to_str(&other, buf, sizeof(buf));
  EXPECT_STREQ(buf, "");

  char small[8];
  osm_sockaddr_t v4 = make("192.0.2.1", 5060);
  osm_sockaddr_to_str(&v4, small, sizeof(small));
  EXPECT_STREQ(small, "192.0.2");  // cut and terminated
}

TEST(OsmSockaddr, Comparison) {
  struct Case {
    osm_sockaddr_t a, b;
    bool same;
    const char* what;
  };
  // Has the same address and port as its partner in the table, but a length of 28 where make sets
  // 16, so the length alone has to make the two differ.
  osm_sockaddr_t v4_other_len = make("192.0.2.1", 80);
  v4_other_len.len = 28;
  const Case kCases[] = {
      {make("192.0.2.1", 80), make("192.0.2.1", 80), true, "same IPv4"},
      {make("192.0.2.1", 80), make("192.0.2.2", 80), false, "IPv4 address differs"},
      {make("192.0.2.1", 80), make("192.0.2.1", 81), false, "IPv4 port differs"},
      {make("192.0.2.1", 80), v4_other_len, false, "length differs"},
      {make("2001:db8::1", 443, 1), make("2001:db8::1", 443, 7), true, "IPv6 scope ignored"},
      {make("2001:db8::1", 443), make("2001:db8::2", 443), false, "IPv6 address differs"},
      {make("2001:db8::1", 443), make("2001:db8::1", 444), false, "IPv6 port differs"},
      {make("::ffff:192.0.2.1", 80), make("192.0.2.1", 80), false, "families differ"},
  };
  for (const auto& c : kCases) EXPECT_EQ(osm_sockaddr_is_same(&c.a, &c.b), c.same) << c.what;
  osm_sockaddr_t a = make("2001:db8::1", 443), b = a;
  // The flow label is ignored like the scope: a and b are equal copies until this line changes one
  // of them.
  a.addr.sin6.sin6_flowinfo = 5;
  EXPECT_TRUE(osm_sockaddr_is_same(&a, &b));
}

// The same variable is filled twice, first as IPv4 and then as IPv6, so the second call must
// replace the family, the length and the port of the first. The lengths 16 and 28 are the sizes of
// sockaddr_in and sockaddr_in6.
TEST(OsmSockaddr, AnyAddresses) {
  osm_sockaddr_t a;
  ASSERT_TRUE(osm_sockaddr_set_any(&a, AF_INET, 5060));
  EXPECT_EQ(a.len, 16u);
  EXPECT_EQ(str(a), "0.0.0.0:5060");
  EXPECT_TRUE(osm_sockaddr_is_any(&a));
  ASSERT_TRUE(osm_sockaddr_set_any(&a, AF_INET6, 443));
  EXPECT_EQ(a.len, 28u);
  EXPECT_EQ(str(a), "[::]:443");
  EXPECT_TRUE(osm_sockaddr_is_any(&a));
  EXPECT_FALSE(osm_sockaddr_set_any(&a, AF_UNIX, 1));
  osm_sockaddr_t b = make("127.0.0.1", 1);
  EXPECT_FALSE(osm_sockaddr_is_any(&b));
  b = make("::1", 1);
  EXPECT_FALSE(osm_sockaddr_is_any(&b));
}

// The platform's own lookup, pointed at loopback resolvers: the source
// address is a loopback one, which is no usable local address.
TEST(OsmSockaddr, LocalSourceAddressTowardsTheResolver) {
  osm_sockaddr_t r4 = make("127.0.0.53", 53);
  ASSERT_TRUE(osm_sockaddr_set_resolver(&r4));
  osm_sockaddr_t local;
  ASSERT_TRUE(osm_sockaddr_get_local(AF_INET, &local));
  char buf[64];
  osm_sockaddr_ip_to_str(&local, buf, sizeof(buf));
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_FALSE(osm_sockaddr_has_local(AF_INET));

  osm_sockaddr_t r6 = make("::1", 53);
  ASSERT_TRUE(osm_sockaddr_set_resolver(&r6));
  if (osm_sockaddr_get_local(AF_INET6, &local)) {  // hosts without IPv6 give none
    osm_sockaddr_ip_to_str(&local, buf, sizeof(buf));
    EXPECT_STREQ(buf, "::1");
  }
  EXPECT_FALSE(osm_sockaddr_has_local(AF_INET6));
  EXPECT_FALSE(osm_sockaddr_get_local(AF_UNIX, &local));
  osm_sockaddr_t bad = make("127.0.0.1", 53);
  // Address and port are well formed, so the length of 3 is the only ground for refusing this
  // resolver.
  bad.len = 3;
  EXPECT_FALSE(osm_sockaddr_set_resolver(&bad));
}

// OSM_LOCAL_ADDRESS stands in for the host: its address for its family,
// none for the other; a value that is no address is said in the log and the
// host answers. A lookup of the caller's comes before the setting.
struct LocalSettingCase {
  const char* value;  // null: unset
  int family;
  const char* expect;  // the answer's address; "": none; null: the host's
  bool logged;
};
const LocalSettingCase kLocalSettings[] = {
    {nullptr, AF_INET, nullptr, false},
    {"127.0.0.1", AF_INET, "127.0.0.1", false},
    {"127.0.0.9", AF_INET, "127.0.0.9", false},
    {"::1", AF_INET6, "::1", false},
    {"127.0.0.1", AF_INET6, "", false},
    {"::1", AF_INET, "", false},
    {"localhost", AF_INET, nullptr, true},
    {"", AF_INET, nullptr, false},
};

TEST(OsmSockaddr, LocalAddressSetting) {
  osm_sockaddr_t r4 = make("127.0.0.53", 53);
  osm_sockaddr_t r6 = make("::1", 53);
  // Resolvers are set here for both families, so the host's answers do not hang on what an earlier
  // test left behind.
  ASSERT_TRUE(osm_sockaddr_set_resolver(&r4));
  ASSERT_TRUE(osm_sockaddr_set_resolver(&r6));
  LogCapture log;
  for (const LocalSettingCase& c : kLocalSettings) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // The host's own answer has to be taken while the variable is unset, because rows with a null
    // expect compare against it. The variable is set only after that.
    unsetenv("OSM_LOCAL_ADDRESS");
    osm_sockaddr_t host;
    const bool host_found = osm_sockaddr_get_local(c.family, &host);
    if (c.value) setenv("OSM_LOCAL_ADDRESS", c.value, 1);
    // Drops anything the host lookup above wrote, so the log check at the end of the loop sees the
    // second lookup alone.
    log.Clear();
    osm_sockaddr_t local;
    const bool found = osm_sockaddr_get_local(c.family, &local);
    // An empty expect means that no address may be found, while null falls through to the
    // comparison with the host. The pointer is therefore tested before its first character.
    if (c.expect && !*c.expect) {
      EXPECT_FALSE(found);
    } else if (c.expect) {
      ASSERT_TRUE(found);
      char buf[64];
      osm_sockaddr_ip_to_str(&local, buf, sizeof(buf));
      EXPECT_STREQ(buf, c.expect);
      EXPECT_EQ(local.addr.sa.sa_family, c.family);
      EXPECT_EQ(local.len, c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    } else {
      // The host may have no address for this family. Then both lookups must fail alike, and there
      // are no texts to compare.
      ASSERT_EQ(found, host_found);
      char got[64], want[64];
      if (found) {
        osm_sockaddr_ip_to_str(&local, got, sizeof(got));
        osm_sockaddr_ip_to_str(&host, want, sizeof(want));
        EXPECT_STREQ(got, want);
      }
    }
    EXPECT_EQ(log.HasPart("OSM_LOCAL_ADDRESS=localhost is no IPv4 or IPv6 address"), c.logged);
  }
  // A lookup of the caller's answers before the setting.
  setenv("OSM_LOCAL_ADDRESS", "127.0.0.9", 1);
  osm_sockaddr_set_local_lookup([](int, osm_sockaddr_t* out) {
    *out = make("127.0.0.7", 1);
    return true;
  });
  osm_sockaddr_t local;
  ASSERT_TRUE(osm_sockaddr_get_local(AF_INET, &local));
  EXPECT_EQ(str(local), "127.0.0.7:1");
  osm_sockaddr_set_local_lookup(nullptr);
  unsetenv("OSM_LOCAL_ADDRESS");
}

// Host answers injected through the lookup hook.
const char* g_local4 = nullptr;
const char* g_local6 = nullptr;
// Any family but AF_INET reads g_local6. A null global stands for a host without an address of
// that family: the result is false and *out is not written.
bool fake_local(int family, osm_sockaddr_t* out) {
  const char* ip = family == AF_INET ? g_local4 : g_local6;
  if (!ip) return false;
  *out = make(ip, 40000);
  return true;
}

TEST(OsmSockaddr, FamilySelectionFromTheLocalAddresses) {
  struct Case {
    const char* v4;
    const char* v6;
    int preferred;
    int chosen;
  };
  static const Case kCases[] = {
      {"192.0.2.10", "fe80::1", AF_INET6, AF_INET},  // only a link-local IPv6 address
      {"192.0.2.10", "2001:db8::10", AF_INET6, AF_INET6},
      {"192.0.2.10", "2001:db8::10", AF_INET, AF_INET},
      {"192.0.2.10", "2001:db8::10", 0, AF_INET},
      {"127.0.0.1", "2001:db8::10", AF_INET, AF_INET6},
      {"169.254.3.4", "::1", AF_INET, 0},
      {"0.1.2.3", "::", AF_INET6, 0},
      {nullptr, "2001:db8::10", AF_INET, AF_INET6},
      {"192.0.2.10", nullptr, AF_INET6, AF_INET},
      {"0.0.0.0", nullptr, AF_INET, 0},  // all zero: no local address at all
  };
  osm_sockaddr_set_local_lookup(fake_local);
  for (const auto& c : kCases) {
    g_local4 = c.v4;
    g_local6 = c.v6;
    EXPECT_EQ(osm_sockaddr_select_family(c.preferred), c.chosen)
        << (c.v4 ? c.v4 : "-") << " " << (c.v6 ? c.v6 : "-") << " pref " << c.preferred;
  }
  g_local4 = "192.0.2.10";
  osm_sockaddr_t local;
  ASSERT_TRUE(osm_sockaddr_get_local(AF_INET, &local));
  EXPECT_EQ(str(local), "192.0.2.10:40000");
  osm_sockaddr_set_local_lookup(nullptr);
}

int fake_iflist(osm_sockaddr_iface_t* out, int max) {
  const struct {
    const char* addr;
    const char* mask;
  } kIfaces[] = {{"10.1.2.3", "255.255.0.0"}, {"2001:db8::5", "ffff:ffff:ffff:ffff::"}, {"10.1.2.3", "255.0.0.0"}};
  int n = 0;
  for (const auto& i : kIfaces) {
    if (n == max) break;
    out[n].flags = IFF_UP;
    out[n].addr = make(i.addr, 0);
    out[n].netmask = make(i.mask, 0);
    ++n;
  }
  return n;
}

TEST(OsmSockaddr, NetmaskOfTheMatchingInterface) {
  osm_sockaddr_t mask;
  osm_sockaddr_t lo = make("127.0.0.1", 5000);
  // Has to run before fake_iflist is installed, since it needs the real interface list.
  ASSERT_TRUE(osm_sockaddr_get_netmask(&lo, &mask));  // the host's own loopback interface
  char buf[64];
  osm_sockaddr_ip_to_str(&mask, buf, sizeof(buf));
  EXPECT_STREQ(buf, "255.0.0.0");
  EXPECT_FALSE(osm_sockaddr_get_netmask(nullptr, &mask));
  EXPECT_FALSE(osm_sockaddr_get_netmask(&lo, nullptr));

  osm_sockaddr_set_iflist_lookup(fake_iflist);
  // The listed interfaces have port 0 and this address has port 1, so a match must not depend on
  // the port.
  osm_sockaddr_t a = make("10.1.2.3", 1);
  ASSERT_TRUE(osm_sockaddr_get_netmask(&a, &mask));
  osm_sockaddr_ip_to_str(&mask, buf, sizeof(buf));
  EXPECT_STREQ(buf, "255.255.0.0");  // the first match
  a = make("2001:db8::5", 1);
  ASSERT_TRUE(osm_sockaddr_get_netmask(&a, &mask));
  osm_sockaddr_ip_to_str(&mask, buf, sizeof(buf));
  EXPECT_STREQ(buf, "ffff:ffff:ffff:ffff::");
  a = make("10.1.2.4", 1);
  EXPECT_FALSE(osm_sockaddr_get_netmask(&a, &mask));
  // The loopback address got a mask from the host's list above and gets none now: the hook
  // replaces that list and does not add to it.
  EXPECT_FALSE(osm_sockaddr_get_netmask(&lo, &mask));
  osm_sockaddr_set_iflist_lookup(nullptr);
}

}  // namespace
