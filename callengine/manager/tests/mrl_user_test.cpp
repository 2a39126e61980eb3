#include "callengine/manager/mrl_user.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "callengine/manager/mrl_config_list.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

bool LoadText(const std::string& content) {
  static int serial = 0;
  const std::string path =
      testing::TempDir() + "mrl_user_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".cfg";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  const bool ok = mrl_config_load_shared_file(path.c_str());
  unlink(path.c_str());
  return ok;
}

mrl_user_proxy_t* Proxy(osm_array_t* a, int32_t i) { return static_cast<mrl_user_proxy_t*>(osm_array_obj_get(a, i)); }

class MrlUser : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadText(""));
    snprintf(param_.userid, sizeof(param_.userid), "alice");
    snprintf(param_.ctoken, sizeof(param_.ctoken), "tok");
    snprintf(param_.zone, sizeof(param_.zone), "example.org");
    proxies_ = osm_array_create(nullptr);
    mrl_user_proxy_t* p = mrl_user_proxy_create("198.51.100.7", 5060, 5061);
    osm_array_obj_add(proxies_, p);
    mrl_user_proxy_release(p);
    param_.proxies = proxies_;
    config_ = mrl_config_create("user-test");
  }
  void TearDown() override {
    mrl_config_release(config_);
    osm_array_release(proxies_);
  }
  mrl_user_param_t param_{};
  osm_array_t* proxies_ = nullptr;
  mrl_config_t* config_ = nullptr;
};

TEST_F(MrlUser, IncompleteRecordsAreRefused) {
  LogCapture cap(3);
  struct Case {
    const char* reason;
    void (*spoil)(mrl_user_param_t*);
  };
  static const Case kCases[] = {
      {"need proxies in param", [](mrl_user_param_t* p) { p->proxies = p->proxies6 = nullptr; }},
      {"need userid in param", [](mrl_user_param_t* p) { p->userid[0] = '\0'; }},
      {"need passwd in param", [](mrl_user_param_t* p) { p->ctoken[0] = '\0'; }},
      {"need domain in param", [](mrl_user_param_t* p) { p->zone[0] = '\0'; }},
  };
  for (const auto& c : kCases) {
    mrl_user_param_t p = param_;
    c.spoil(&p);
    EXPECT_EQ(mrl_user_create(&p, nullptr), nullptr) << c.reason;
    EXPECT_EQ(mrl_user_create(&p, config_), nullptr) << c.reason;
    EXPECT_TRUE(cap.Has("TRACF", std::string("- Fail and return mrl_user_create:") + c.reason)) << c.reason;
  }
  EXPECT_EQ(mrl_user_create(nullptr, config_), nullptr);
  EXPECT_TRUE(cap.Has("TRACF", "- Fail and return mrl_user_create:need param"));

  // Refused even when the configuration holds proxy lists.
  ASSERT_TRUE(LoadText("--user-proxy-addr=192.0.2.1:5060\n"));
  mrl_user_param_t p = param_;
  p.proxies = nullptr;
  EXPECT_EQ(mrl_user_create(&p, config_), nullptr);
}

TEST_F(MrlUser, RecordValuesWithoutConfiguration) {
  LogCapture cap(4);
  const int32_t before = osm_obj_get_refcnt(proxies_);
  mrl_user_t* user = mrl_user_create(&param_, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user->obj.label, "user");
  EXPECT_STREQ(mrl_user_get_userid(user), "alice");
  EXPECT_STREQ(mrl_user_get_ctoken(user), "tok");
  EXPECT_STREQ(mrl_user_get_zone(user), "example.org");
  EXPECT_EQ(mrl_user_get_svc_id(user), nullptr);
  EXPECT_EQ(mrl_user_get_proxies(user), proxies_);
  EXPECT_EQ(mrl_user_get_proxies6(user), nullptr);
  EXPECT_EQ(osm_obj_get_refcnt(proxies_), before + 1);
  EXPECT_TRUE(cap.HasPart("Created mrl-user"));
  EXPECT_TRUE(cap.HasPart(" - id: alice"));
  EXPECT_TRUE(cap.HasPart(" - pd: ****"));
  EXPECT_TRUE(cap.HasPart(" - zn: example.org"));
  EXPECT_TRUE(cap.HasPart(" - p1: 198.51.100.7:5060(tp:5061)"));
  EXPECT_FALSE(cap.HasPart("tok"));
  EXPECT_TRUE(mrl_user_retain(user));
  mrl_user_release(user);
  mrl_user_release(user);
  EXPECT_EQ(osm_obj_get_refcnt(proxies_), before);

  EXPECT_EQ(mrl_user_get_userid(nullptr), nullptr);
  EXPECT_EQ(mrl_user_get_ctoken(nullptr), nullptr);
  EXPECT_EQ(mrl_user_get_zone(nullptr), nullptr);
  EXPECT_EQ(mrl_user_get_svc_id(nullptr), nullptr);
  EXPECT_EQ(mrl_user_get_proxies(nullptr), nullptr);
  EXPECT_FALSE(mrl_user_retain(nullptr));
}

TEST_F(MrlUser, UnterminatedRecordFieldsAreCut) {
  memset(param_.zone, 'z', sizeof(param_.zone));
  memset(param_.svc_id, 's', sizeof(param_.svc_id));
  mrl_user_t* user = mrl_user_create(&param_, nullptr);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(std::string(mrl_user_get_zone(user)), std::string(127, 'z'));
  EXPECT_EQ(std::string(mrl_user_get_svc_id(user)), std::string(1023, 's'));
  mrl_user_release(user);
}

TEST_F(MrlUser, ConfigurationOverridesTheRecord) {
  LogCapture cap(4);
  ASSERT_TRUE(LoadText(
      "--user-id=carol\n--user-ctoken=cfgtok\n--user-zone=zone.test\n--user-svc-id=svc9\n"
      "--user-proxy-addr=192.0.2.10:5060,[2001:db8::1]:5061\n"));
  mrl_user_t* user = mrl_user_create(&param_, config_);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(mrl_user_get_userid(user), "carol");
  EXPECT_STREQ(mrl_user_get_ctoken(user), "cfgtok");
  EXPECT_STREQ(mrl_user_get_zone(user), "zone.test");
  EXPECT_STREQ(mrl_user_get_svc_id(user), "svc9");
  osm_array_t* list = mrl_user_get_proxies(user);
  ASSERT_NE(list, proxies_);
  ASSERT_EQ(osm_array_get_count(list), 2u);  // a configured list is used whole
  mrl_user_proxy_t* v4 = Proxy(list, 0);
  EXPECT_STREQ(v4->address, "192.0.2.10");
  EXPECT_EQ(mrl_user_proxy_get_af(v4), AF_INET);
  EXPECT_EQ(mrl_user_proxy_get_udp_port(v4), 5060);
  EXPECT_EQ(mrl_user_proxy_get_tcp_port(v4), 5060);
  mrl_user_proxy_t* v6 = Proxy(list, 1);
  EXPECT_STREQ(v6->address, "[2001:db8::1]");
  EXPECT_EQ(mrl_user_proxy_get_af(v6), AF_INET6);
  EXPECT_EQ(mrl_user_proxy_get_udp_port(v6), 5061);
  EXPECT_EQ(mrl_user_proxy_get_tcp_port(v6), 5061);
  EXPECT_EQ(mrl_user_get_proxies6(user), nullptr);
  EXPECT_TRUE(cap.Has("mUSER", "no ipv6 proxies"));
  EXPECT_TRUE(cap.HasPart(" - p2: [2001:db8::1]:5061(tp:5061)"));
  EXPECT_FALSE(cap.HasPart("cfgtok"));
  mrl_user_release(user);
}

TEST_F(MrlUser, MalformedConfiguredProxiesAreSkipped) {
  LogCapture cap(2);
  ASSERT_TRUE(LoadText("--user-proxy-addr=192.0.2.1,2001:db8::1:5061,,192.0.2.2:abc\n"
                       "--user-proxy-addr6=[2001:db8::2]:443\n"));
  mrl_user_t* user = mrl_user_create(&param_, config_);
  ASSERT_NE(user, nullptr);
  osm_array_t* list = mrl_user_get_proxies(user);
  ASSERT_EQ(osm_array_get_count(list), 1u);
  EXPECT_STREQ(Proxy(list, 0)->address, "192.0.2.2");
  EXPECT_EQ(Proxy(list, 0)->udp_port, 0);
  for (const char* item : {"192.0.2.1", "2001:db8::1:5061"}) {
    EXPECT_TRUE(cap.Has("mUSER", std::string("user proxy config[") + item + "] is not valid")) << item;
    EXPECT_TRUE(cap.Has("mUSER", std::string("invalid proxy address config[") + item + "]")) << item;
  }
  osm_array_t* list6 = mrl_user_get_proxies6(user);
  ASSERT_EQ(osm_array_get_count(list6), 1u);
  EXPECT_EQ(mrl_user_proxy_get_af(Proxy(list6, 0)), AF_INET6);
  EXPECT_EQ(Proxy(list6, 0)->tcp_port, 443);
  mrl_user_release(user);

  // Only invalid items: an empty list replaces the record's.
  ASSERT_TRUE(LoadText("--user-proxy-addr=nonsense,,192.0.2.9\n"));
  user = mrl_user_create(&param_, config_);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(mrl_user_get_proxies(user), nullptr);
  EXPECT_NE(mrl_user_get_proxies(user), proxies_);
  EXPECT_EQ(osm_array_get_count(mrl_user_get_proxies(user)), 0u);
  mrl_user_release(user);
}

struct AddressCase {
  const char* text;
  bool valid;
  const char* address;
  int32_t port;
  int32_t af;
};

TEST(MrlUserProxy, AddressForms) {
  static const AddressCase kCases[] = {
      {"192.0.2.10:5060", true, "192.0.2.10", 5060, AF_INET},
      {"192.0.2.10:abc", true, "192.0.2.10", 0, AF_INET},
      {"192.0.2.10:5060:7", true, "192.0.2.10", 5060, AF_INET},
      {"host.example:99999999999", true, "host.example", INT32_MAX, AF_INET},
      {"[2001:db8::1]:5061", true, "[2001:db8::1]", 5061, AF_INET6},
      {"[::1]:", true, "[::1]", 0, AF_INET6},
      {"192.0.2.10", false, "", 0, 0},
      {"2001:db8::1:5061", false, "", 0, 0},
      {"[2001:db8::1]", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  LogCapture cap(2);
  for (const auto& c : kCases) {
    mrl_user_proxy_t* p = mrl_user_proxy_create("", 1, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mrl_user_proxy_set_address_str(p, c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_STREQ(p->address, c.address) << c.text;
      EXPECT_EQ(p->udp_port, c.port) << c.text;
      EXPECT_EQ(p->tcp_port, c.port) << c.text;
      EXPECT_EQ(mrl_user_proxy_get_af(p), c.af) << c.text;
    } else {
      EXPECT_STREQ(p->address, "") << c.text;  // unchanged
      EXPECT_EQ(p->udp_port, 1);
      EXPECT_EQ(p->tcp_port, 2);
      EXPECT_TRUE(cap.Has("mUSER", std::string("user proxy config[") + c.text + "] is not valid")) << c.text;
    }
    mrl_user_proxy_release(p);
  }
  // A long address part is cut to the field.
  mrl_user_proxy_t* p = mrl_user_proxy_create("", 0, 0);
  const std::string long_host = std::string(600, 'h') + ".x:80";
  EXPECT_TRUE(mrl_user_proxy_set_address_str(p, long_host.c_str()));
  EXPECT_EQ(strlen(p->address), 511u);
  EXPECT_FALSE(mrl_user_proxy_set_address_str(nullptr, "1.2.3.4:5"));
  EXPECT_FALSE(mrl_user_proxy_set_address_str(p, nullptr));
  mrl_user_proxy_release(p);
}

TEST(MrlUserProxy, CreationAndAccessors) {
  LogCapture cap(1);
  mrl_user_proxy_t* p = mrl_user_proxy_create("203.0.113.5", 3478, 443);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->obj.label, "proxy");
  EXPECT_EQ(mrl_user_proxy_get_udp_port(p), 3478);
  EXPECT_EQ(mrl_user_proxy_get_tcp_port(p), 443);
  EXPECT_TRUE(mrl_user_proxy_retain(p));
  mrl_user_proxy_release(p);
  mrl_user_proxy_release(p);

  const std::string max_len(511, 'a');
  p = mrl_user_proxy_create(max_len.c_str(), 1, 1);
  ASSERT_NE(p, nullptr);
  mrl_user_proxy_release(p);
  const std::string too_long(512, 'a');
  EXPECT_EQ(mrl_user_proxy_create(too_long.c_str(), 1, 1), nullptr);
  EXPECT_TRUE(cap.Has("mUSER", "too long ipaddr(" + too_long + ", sz=512) max=512"));

  EXPECT_EQ(mrl_user_proxy_get_af(nullptr), 0);
  EXPECT_EQ(mrl_user_proxy_get_udp_port(nullptr), -1);
  EXPECT_EQ(mrl_user_proxy_get_tcp_port(nullptr), -1);
  EXPECT_FALSE(mrl_user_proxy_retain(nullptr));
  mrl_user_proxy_release(nullptr);
}

TEST(MrlUserProxy, ToStrCutsToTheBuffer) {
  mrl_user_proxy_t* p = mrl_user_proxy_create("192.0.2.1", 5060, 5061);
  char buf[64];
  EXPECT_EQ(mrl_user_proxy_to_str(p, buf, sizeof(buf)), 30);
  EXPECT_STREQ(buf, "ip:192.0.2.1  up:5060  tp:5061");
  char small[10];
  EXPECT_EQ(mrl_user_proxy_to_str(p, small, sizeof(small)), 9);
  EXPECT_STREQ(small, "ip:192.0.");
  char untouched[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(mrl_user_proxy_to_str(p, untouched, 0), 0);
  EXPECT_STREQ(untouched, "xyz");
  EXPECT_EQ(mrl_user_proxy_to_str(nullptr, buf, sizeof(buf)), 0);
  EXPECT_EQ(mrl_user_proxy_to_str(p, nullptr, 8), 0);
  mrl_user_proxy_release(p);
}

}  // namespace
